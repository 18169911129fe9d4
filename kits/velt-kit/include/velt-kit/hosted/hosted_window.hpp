// The hosted window: a floating window inside the program's window that shows a plug-in
// editor drawing itself into a frame surface. Its own title strip (icon badge, title,
// optional subtitle pill, bypass pill, Reset and Close), the editor's latest frame as a
// texture below it (a placeholder until the first frame), and the pointer, wheel and keys
// over it forwarded to the editor as HostEvent records.
//
// The editor is reached only through `HostedEditorPort`, which the render service implements
// over its frame-surface embedding; tests use a fake. Window, texture and input state are
// per editor handle (two editors of one name never share them).
//
// Outside input is checked here: a frame is taken only when its size is sane and its buffer
// holds it; non-finite positions and deltas are dropped. Keys and text reach the editor only
// while its area has keyboard focus or holds a pointer capture begun inside it; pointer and
// wheel only while the pointer is over it (not under another window or popup).
//
// Threads: GUI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui-core/context.hpp"
#include "ui-core/painter.hpp"
#include "ui-core/texture.hpp"
#include "velt-kit/hosted/host_event.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace velt_kit {

// The render service's handle of an embedded editor (one per track's companion editor).
struct EditorHandle {
  std::uint64_t value = 0;
  friend constexpr bool operator==(EditorHandle, EditorHandle) = default;
};

struct EditorFrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Cursor codes the editor asks for.
enum class EditorCursor : std::uint32_t {
  standard = 0, pointing_hand = 1, text = 2, resize_vertical = 3, resize_horizontal = 4, grab = 5, grabbing = 6,
};

// What the hosted window needs of the editor embedding. Every call takes the editor's handle
// and does nothing (or answers its "closed" value) for a handle it does not know.
class HostedEditorPort {
 public:
  virtual ~HostedEditorPort() = default;
  // Preferred size in points; 980 x 620 when it cannot be read.
  virtual EditorFrameSize forward_editor_size(EditorHandle editor) = 0;
  virtual bool forward_editor_is_open(EditorHandle editor) = 0;
  // Area size in points and the points-to-pixels scale, sent whenever either changes.
  virtual void forward_editor_resize(EditorHandle editor, std::uint32_t width, std::uint32_t height, float scale) = 0;
  // When the editor's latest frame has a serial other than `serial`: copies its pixels
  // (R, G, B, A per pixel, rows packed from the top) into `pixels`, sets `serial` and returns
  // its size. None when unchanged, empty or unreadable. The size is the editor's word: the
  // caller checks it against the bytes before using them.
  virtual std::optional<EditorFrameSize> forward_editor_frame(EditorHandle editor, std::uint64_t& serial,
                                                              std::vector<std::uint8_t>& pixels) = 0;
  // Queues one input record for the editor and wakes it.
  virtual void forward_editor_event(EditorHandle editor, const HostEvent& event) = 0;
  // The cursor last asked for; values outside 1..6 read as 0.
  virtual std::uint32_t forward_editor_state(EditorHandle editor) = 0;
  virtual void forward_editor_focus(EditorHandle editor, bool focused) = 0;
};

// Bypass control of the title strip.
enum class HostedBypass : std::uint8_t { active = 0, bypassed = 1, none = 2 };

// Given by the caller each frame.
struct HostedWindowOptions {
  std::string subtitle;              // empty: no pill
  std::string title;
  IconId icon = 102;
  std::uint8_t language = kNoLanguage;  // kNoLanguage (10): the kit's active language
  HostedBypass bypass = HostedBypass::none;
  bool close_on_escape = false;
};

HostedWindowOptions hosted_title(HostedWindowOptions options, std::string_view text);

// What the window draws around the editor, built each frame from the options.
struct HostedChrome {
  std::string_view title;
  ui_core::Vec2 min_area{320, 220};           // the editor area never gets smaller
  ui_core::Radii area_radii{0, 0, 13, 13};     // of the editor area (the window's bottom)
  IconId icon = 102;
  Language language = Language::en;           // of the window's labels
};
HostedChrome hosted_chrome(const ui_core::Context& ctx, const HostedWindowOptions& options);

// Kept by the caller for the life of one hosted editor.
struct HostedWindowState {
  std::optional<double> open_start;
  bool reset_pending = false;
  std::optional<bool> sent_dark;          // none: not sent yet
  std::optional<Language> sent_language;
  std::uint64_t frame_serial = 0;
  ui_core::TextureHandle texture;
  std::vector<std::uint8_t> frame_pixels;  // the newest frame, until the texture takes it over
  std::uint32_t sent_width = 0;
  std::uint32_t sent_height = 0;
  float sent_scale = 0.0f;
  // The input bridge.
  bool pointer_inside = false;
  bool pointer_captured = false;
  bool focus_told = false;
  std::uint64_t bridged_frame = 0;  // the frame whose input went out (each pass sees it again)
};

struct HostedWindowResult {
  bool close_requested = false;
  bool bypass_toggled = false;
  friend constexpr bool operator==(HostedWindowResult, HostedWindowResult) = default;
};

// One frame of the window. Shows nothing and returns {} while the editor is not open.
HostedWindowResult hosted_window_ui(HostedWindowState& state, ui_core::Context& ctx, const HostedWindowOptions& options,
                                    HostedEditorPort& editor, EditorHandle handle);

// The window's id for the editor (for window_rect and forget_window).
ui_core::Id hosted_window_id(EditorHandle handle);

// ---- the pieces, for tests and the desktop shell ----

inline constexpr float kHostedStripHeight = 38.0f;
// The largest frame taken from an editor (4096 x 4096 pixels).
inline constexpr std::uint64_t kHostedMaxFramePixels = 16'777'216;

struct HostedGeometry {
  ui_core::Rect default_rect;
  ui_core::Vec2 min_size;
  ui_core::Vec2 max_size;
};
// From the screen rectangle and the editor's preferred size.
HostedGeometry hosted_geometry(ui_core::Rect screen, EditorFrameSize preferred);

// Whether `bytes` holds a frame of that size the window can show: sides above 0 and within
// the texture limit, at most kHostedMaxFramePixels, and width x height x 4 bytes present
// (computed in 64 bits).
bool hosted_frame_acceptable(EditorFrameSize size, std::size_t bytes);

// The record's key code for a toolkit key, or none for keys not forwarded.
std::optional<HostKey> host_key(ui_core::Key key);
std::uint32_t host_modifiers(ui_core::Modifiers modifiers);

// The window's six labels: 0 connecting, 1 active, 2 bypassed, 3 toggle bypass, 4 reset
// size, 5 close.
std::string_view hosted_label(Language language, std::size_t index);

}  // namespace velt_kit
