// The toolkit context: one per window. Each frame the shell hands it the frame's input and
// the interface code; the context runs that code in at most two passes (a pass may ask to be
// discarded and run again at once while one remains), and every pass sees all the frame's
// events. Widgets ask the context for their response, query and consume input, and keep
// values in its memory. A context is used from one thread at a time; different contexts may
// run on different threads (ImGui's one global is behind a process-wide lock).
#pragma once

#include <cstdint>
#include <limits>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui-core/geometry.hpp"
#include "ui-core/id.hpp"
#include "ui-core/input.hpp"
#include "ui-core/memory.hpp"
#include "ui-core/painter.hpp"
#include "ui-core/scratch.hpp"
#include "ui-core/text.hpp"
#include "ui-core/texture.hpp"
#include "ui-core/window.hpp"

namespace ui_core {

// Interaction thresholds, in points and seconds.
inline constexpr float kClickSlop = 6.0f;          // a release further from the press is a drag
inline constexpr double kDoubleClickTime = 0.3;    // between the two clicks
inline constexpr float kDoubleClickSlop = 6.0f;    // between the two presses

// What a widget reacts to.
struct Sense {
  bool click = false;
  bool drag = false;
  bool focusable = false;
  static constexpr Sense hover() { return {}; }
  static constexpr Sense clicks() { return {true, false, true}; }
  static constexpr Sense drags() { return {false, true, false}; }
  static constexpr Sense clicks_and_drags() { return {true, true, true}; }
};

// A widget's interaction result for one pass.
struct Response {
  Id id;
  Rect rect;
  bool enabled = true;
  bool hovered = false;
  bool pressed = false;            // the primary button went down on it this frame
  bool held = false;               // the primary button, pressed on it, is down now
  bool clicked = false;            // primary click, or Space/Enter while focused
  bool keyboard_clicked = false;   // the click came from Space or Enter
  bool secondary_clicked = false;
  bool double_clicked = false;
  bool drag_started = false;
  bool dragged = false;            // held and moved beyond the click slop
  bool drag_stopped = false;
  Vec2 drag_delta;                 // pointer motion of this frame while dragged, up to the release
  bool has_focus = false;
  bool gained_focus = false;
  bool lost_focus = false;
  bool changed = false;
  void mark_changed() { changed = true; }
};

// The role a widget plays, for the widget record (which stands in for an accessibility tree).
enum class Role : std::uint8_t {
  unknown, label, button, toggle, checkbox, radio_button, text_edit, slider, menu_item, link,
  image, scroll_area, window, separator,
};

struct WidgetRecord {
  Id id;
  Rect rect;
  Role role = Role::unknown;
  std::string label;
  std::string value;
  bool enabled = true;
  bool hovered = false;
  bool focused = false;
  bool pressed = false;
  bool clicked = false;
  bool selected = false;
};

// The pointer's shape, set by the widget under it for the kept pass.
enum class CursorIcon : std::uint8_t {
  arrow, pointing_hand, text, resize_vertical, resize_horizontal, grab, grabbing,
  resize_nwse, resize_nesw, move, not_allowed,
};

struct FrameOutput {
  int passes = 0;                          // passes run in this frame (1 or 2)
  std::vector<std::string> discard_reasons;
  std::optional<double> repaint_after;     // seconds after this frame; 0 at once; none: wait for input
  std::vector<WidgetRecord> widgets;       // of the kept pass, in call order
  // When the options ask for them (test harnesses): the kept pass's shapes in paint order
  // within a layer, and the tessellated frame.
  std::vector<ShapeRecord> shapes;
  std::vector<TextRecord> texts;
  PaintedFrame painted;
  // The glyph atlas when it changed in this frame: the whole image in the first frame and
  // after the atlas was cleared or grown, else the rectangle its new glyphs cover. A patch
  // builds on the updates before it, so every frame's update goes to the renderer in order.
  std::optional<TextureUpdate> atlas_update;
  std::vector<std::string> hover_texts;    // shown in the kept pass
  CursorIcon cursor_icon = CursorIcon::arrow;
  std::vector<std::string> open_urls;      // addresses to open in the system browser
  // Textures: new images (the latest per texture) and textures to free, in that order.
  std::vector<TextureUpdate> texture_updates;
  std::vector<std::uint64_t> texture_frees;
  // The application window: requests of the kept pass in call order, and the title bar's
  // zones it marked (none marked: the window has no move zones).
  std::vector<WindowCommand> window_commands;
  std::vector<WindowZone> window_zones;
  // The caret of the text field that takes typed text in the kept pass, in points on the
  // screen (the input method's window goes beside it); none: no field takes text, and the
  // shell turns text input off.
  std::optional<Rect> text_input;
};

struct ContextOptions {
  int max_passes = 2;  // clamped to 1..2
  bool capture_painted = false;  // fill FrameOutput::shapes and FrameOutput::painted
  bool paint_output = false;     // fill FrameOutput::painted only (a shell that draws it)
  // With paint_output: large kept meshes go by reference (PaintedFrame::meshes), for a
  // renderer that draws PaintedCommand::mesh; the frame then holds no copy of them.
  bool kept_meshes = false;
};

// The system clipboard as the shell offers it; without one, a context keeps its own.
struct Clipboard {
  std::function<std::string()> read;
  std::function<void(std::string_view)> write;
};

// The keys the focused widget keeps for itself, so that the window's own key handling leaves
// them alone: the arrows of each axis and Escape; `text`: it is a text field, which keeps
// every key pressed without Ctrl and its editing keys with it (text_field_keeps, text_edit.hpp).
struct FocusLockFilter {
  bool horizontal_arrows = false;
  bool vertical_arrows = false;
  bool escape = false;
  bool text = false;
};

class Context {
 public:
  explicit Context(ContextOptions options = {});
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Runs `ui(Context&)` for the frame, once or twice. Not from inside a frame of the same
  // context: that call is refused (counted under "a toolkit frame is not run inside another")
  // and returns an empty output, and the running frame goes on.
  template <class Fn>
  FrameOutput run_frame(const FrameInput& input, Fn&& ui) {
    return run_frame_impl(input, [](void* fn, Context& ctx) { (*static_cast<std::remove_reference_t<Fn>*>(fn))(ctx); },
                          const_cast<void*>(static_cast<const void*>(&ui)));
  }

  // Hands the last frame's output back once the caller is done with it: the next frame
  // fills its widget records (labels included) and lists in place instead of allocating.
  void recycle(FrameOutput&& last);

  Memory& memory() { return memory_; }
  const Memory& memory() const { return memory_; }

  // A call site's scratch in this context (ScratchArena::get): made on first use and kept,
  // with its storage, for the context's life; never shared with another context. A view into
  // it stays valid until the end of the frame, unless its call site refills it first.
  template <class T>
  T& scratch() { return scratch_.get<T>(); }

  // True while `run_frame` runs on this context.
  bool in_frame() const;

  // Passes.
  std::uint64_t pass_number() const;   // cumulative over the context's life, first pass 1
  int pass_index() const;              // 0 or 1 within the frame
  std::uint64_t frame_number() const;  // counts frames from 1
  std::uint64_t serial() const;        // this context's number, never given to another in the process
  bool discard_possible() const;       // another pass remains in this frame
  bool will_discard() const;           // a discard was accepted in this pass
  // Asks to discard this pass and run the frame again at once. Refused (false) when no pass
  // remains; the reason shows in the frame's output.
  bool request_discard(std::string_view reason);
  void request_repaint();
  void request_repaint_after(double seconds);

  // Widgets.
  // `layer`: where the widget is painted; a widget covered by a higher layer (an area, a
  // popup, a modal) under the pointer neither hovers nor takes the press.
  Response interact(Rect rect, Id id, Sense sense, bool enabled = true, LayerId layer = {});
  // Describes the widget last given `id` in this pass, for the widget record.
  void describe(Id id, Role role, std::string_view label, std::string_view value = {}, bool selected = false);

  // Input queries (each under the context's lock, but the frame's time: an atomic copy).
  double input_time() const;
  Rect screen_rect() const;
  bool pointer_button_down(PointerButton button) const;
  std::optional<Vec2> pointer_press_origin() const;
  std::optional<Vec2> pointer_latest_position() const;
  std::optional<Vec2> pointer_interact_position() const;
  bool primary_pressed_this_frame() const;
  bool primary_released_this_frame() const;
  std::optional<Vec2> last_release_position() const;  // of the primary button in this frame
  bool window_focused() const;
  std::optional<ViewportState> viewport() const;
  // The viewport of this frame (kRootViewport for the main window).
  std::uint64_t viewport_id() const;
  std::pair<bool, bool> viewport_maximized_fullscreen() const;
  bool escape_pressed() const;
  bool tab_or_pointer_press() const;
  // Applies the frame's input-method events to `composing`; second: any were seen.
  std::pair<bool, bool> track_input_method(bool composing) const;
  std::vector<Event> events() const;  // this pass's events not yet consumed
  Vec2 wheel_delta() const;           // summed over this pass's wheel events
  // The modifiers of this pass's last key, button or wheel event (none without one); reads
  // in place, without copying the events.
  std::optional<Modifiers> latest_event_modifiers() const;
  // The modifiers held now: those of the latest key, button or wheel event of this frame's
  // input, else of an earlier frame's (a drag's frames carry only pointer moves). Ctrl is the
  // command key.
  Modifiers held_modifiers() const;
  Vec2 consume_wheel();               // the sum, and the wheel events are gone

  // Key consumption: removes every matching press from this pass's events; true when any.
  // Shift and Alt must be present when asked and are otherwise ignored; Ctrl must be present
  // when asked and absent otherwise.
  bool consume_key(Key key, Modifiers required = {});
  bool consume_escape();
  bool consume_enter();
  bool consume_command_key();                  // Ctrl+S
  std::optional<int> consume_vertical_step();  // ArrowDown +1, else ArrowUp -1
  void consume_activation_keys();              // Space, then Enter

  // Focus.
  std::optional<Id> focused() const;
  bool has_focus(Id id) const;
  // Whether the focus should be shown: it came from the keyboard (Tab) or a request, not
  // from a press of the pointer, whose widget shows itself pressed anyway.
  bool focus_visible() const;
  void request_focus(Id id);
  void move_focus_to(Id id);
  void surrender_focus(Id id);
  bool focus_held_or_kept(Id id) const;
  void set_focus_lock_filter(Id id, FocusLockFilter filter);
  FocusLockFilter focus_lock_filter() const;  // of the focused widget, in this pass

  // Moves and scales everything painted on `layer` and where its widgets react (a sliding
  // modal, a zoomed canvas). Kept until changed; a non-finite or non-positive scale is ignored.
  void set_layer_transform(LayerId layer, LayerTransform transform);
  LayerTransform layer_transform(LayerId layer) const;

  // Shapes and wraps text (cached; colour is applied when painted).
  std::shared_ptr<const LaidOutText> layout_text(std::string_view text, FontId font,
                                                 float wrap_width = std::numeric_limits<float>::infinity());
  // Rasterises `text`'s glyphs into the glyph atlas now instead of in the frame that first
  // draws them: a view whose labels change as it moves (a panned canvas's note names) warms
  // the glyphs it can show, so that its steady frames rasterise and allocate nothing.
  void prepare_glyphs(const LaidOutText& text);
  TextSystem::CacheStats text_cache_stats() const;
  // Fonts, families and the interface language of this context's text.
  TextSystem& text_system();

  // The latest desktop theme the shell reported in this frame's events, if any.
  std::optional<SystemTheme> system_theme_reported() const;
  float pixels_per_point() const;
  // The rectangle with its edges moved to the nearest whole physical pixels.
  Rect round_to_pixels(Rect rect) const;

  // The application window. Requests and zones of a discarded pass go with it.
  void request_window_command(WindowCommand command);
  void mark_window_zone(Rect rect, WindowZoneKind kind);

  // A texture for Painter::image; `name` is for diagnostics. Its image is given through the
  // handle.
  TextureHandle create_texture(std::string_view name);
  std::size_t live_textures() const;

  void set_cursor_icon(CursorIcon icon);
  // A focused text field asks for typed text (and composed input) in this pass; `caret` is
  // on `layer`, whose transform places it on the screen.
  void request_text_input(Rect caret, LayerId layer);
  // Asks the shell to open the address in the system browser (http and https only).
  void open_url(std::string_view url);

  void set_clipboard(Clipboard clipboard);
  std::string clipboard_text() const;  // valid UTF-8
  void set_clipboard_text(std::string_view text);

  // Bytes of the glyph atlas texture (RGBA8).
  std::size_t atlas_bytes() const;
  // Bytes the draw lists hold for the frames' tessellated output (their capacity, which they
  // keep from frame to frame).
  std::size_t draw_list_bytes() const;
  // The cached groups' kept meshes: what they hold and the bytes their storage takes.
  struct KeptMeshBytes {
    std::size_t meshes = 0, vertices = 0, indices = 0;
    std::size_t vertex_bytes = 0, index_bytes = 0;  // in use (positions and colours; indices and checkpoints)
    std::size_t storage = 0;                        // their capacity, spare room included
  };
  KeptMeshBytes kept_mesh_bytes() const;
  // The next frame sends the whole glyph atlas again (for a renderer made anew).
  void resend_atlas();

  // Popups: at most one open per context.
  void open_popup(Id id);
  void close_popup(Id id);  // only when `id` is the open one
  bool is_popup_open(Id id) const;
  bool any_popup_open() const;
  // Closes whichever popup is open: a row closes the menu it stands in.
  void close_open_popup();

 private:
  friend class Painter;
  friend struct AreaAccess;
  friend class Region;
  FrameOutput run_frame_impl(const FrameInput& input, void (*call)(void*, Context&), void* fn);

  struct Impl;
  Memory memory_;
  std::unique_ptr<Impl> impl_;
  ScratchArena scratch_;  // ends first: its slots may hold what the context made
};

// Failed ImGui checks recorded since the process started (they never abort).
std::uint64_t imgui_check_failures() noexcept;

}  // namespace ui_core
