/*
 * Runs the plugin editor on a thread of its own, from host input to presented pixels. spawn_editor
 * starts the thread, which builds the EditorApp and hands it to a FrameLoop. Each iteration takes
 * pending commands, polls the host surface for records, turns them into toolkit events, paints if
 * something calls for it and then waits. A painted frame passes from the toolkit through the glue
 * hook to the rasterizer and on to the host surface. A painting failure stops painting for good,
 * but the loop goes on taking commands until it is told to stop or close.
 */
#include "tessarynth/editor_loop.hpp"

#include <fmt/format.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "sync-core/named_thread.hpp"
#include "tessarynth/plugin_module.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth {

namespace {

using Clock = std::chrono::steady_clock;
using ui_core::Id;

// Size of the record buffer and so the most host records handled in one iteration.
constexpr std::uint32_t kPollCapacity = 64;
// Target length of an iteration that paints; wait() sleeps for what is left of it.
constexpr auto kFrameBudget = std::chrono::milliseconds(16);
constexpr auto kIdleWait = std::chrono::milliseconds(25);
constexpr float kPositionLimit = 32767.0f;

// Created on first use and shared by every editor in the process, so its thread limit holds for
// their rendering together.
tbb::task_arena& render_arena() {
  static tbb::task_arena arena(editor_render_concurrency());
  return arena;
}

// Host codes count from 1 in the order of this table: 1 is ArrowDown, 20 is Num0 and 35 is Z. Code
// 0 and codes above 35 give nothing. Reordering the table would change what the host's codes mean.
std::optional<ui_core::Key> host_key(std::uint32_t code) {
  using K = ui_core::Key;
  static constexpr std::array<K, 35> kKeys = {
      K::ArrowDown, K::ArrowLeft, K::ArrowRight, K::ArrowUp, K::Escape, K::Tab,      K::Backspace,
      K::Enter,     K::Space,     K::Insert,     K::Delete,  K::Home,   K::End,      K::PageUp,
      K::PageDown,  K::Minus,     K::Equals,     K::Period,  K::Comma,  K::Num0,     K::Num1,
      K::Num2,      K::Num3,      K::Num4,       K::Num5,    K::Num6,   K::Num7,     K::Num8,
      K::Num9,      K::A,         K::C,          K::V,       K::X,      K::Y,        K::Z};
  if (code < 1 || code > kKeys.size()) return std::nullopt;
  return kKeys[code - 1];
}

// NaN and infinity are rejected before the clamp, because std::clamp would let a NaN through.
std::optional<ui_core::Vec2> host_position(float x, float y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  return ui_core::Vec2{std::clamp(x, -kPositionLimit, kPositionLimit), std::clamp(y, -kPositionLimit, kPositionLimit)};
}

// Encodes one code point in one to four bytes; the caller has to rule out surrogates and values
// above 0x10FFFF. For example, 0x20AC takes the third branch and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// One editor thread's state, from start to end.
class FrameLoop {
 public:
  // Keeps references to handle and app, so both have to outlive the loop. surface_ stays empty
  // when the parent is not a surface descriptor, and run() then never paints.
  FrameLoop(EditorHandle& handle, EditorApp& app, const EditorStart& start, EditorLoopHooks hooks)
      : handle_(handle), app_(app), hooks_(std::move(hooks)) {
    if (const auto* d = std::get_if<FrameSurfaceDescriptor>(&start.parent)) surface_ = *d;
    std::tie(width_, height_) = cap_editor_size(start.width, start.height);
    scale_ = clamp_view_scale(start.scale);
  }

  void run() {
    if (handle_.stop_requested()) return;
    if (!surface_) {
      // The X11 child frame is built beside this loop; until it is linked the editor takes
      // its commands and shows nothing.
      fail("the X11 child frame is unavailable");
    }
    if (hooks_.glue == nullptr) fail("the frame glue is unavailable");
    ui_core::Context ctx(ui_core::ContextOptions{.paint_output = true});
    // ctx_ points at a local of run(), so it is valid only inside the loop and is cleared
    // afterwards.
    ctx_ = &ctx;
    renderer_ = raster_kit::renderer_prepare(!surface_.has_value());
    start_ = now();
    while (!handle_.stop_requested()) {
      if (!iterate()) break;
    }
    ctx_ = nullptr;
  }

 private:
  Clock::time_point now() const { return hooks_.clock ? hooks_.clock() : Clock::now(); }

  void log(std::string_view line) const {
    if (hooks_.log) {
      hooks_.log(line);
    } else {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    }
  }

  // Painting stops for good; the first reason is logged, later ones are not.
  void fail(std::string_view what) {
    // stopped_ is never reset, so this test both keeps the first reason and silences the later
    // ones.
    if (stopped_) return;
    stopped_ = true;
    log(fmt::format("Tessarynth editor stopped painting: {}", what));
  }

  // False: leave the loop.
  bool iterate() {
    const Clock::time_point iteration = now();
    EditorCommands commands = handle_.wait_commands(0);
    // Commands left over from the last wait are older, so they only fill the gaps in the fresh
    // ones. A close from either side ends the loop before anything is applied.
    merge(commands, pending_);
    pending_ = EditorCommands{};
    if (commands.close) return false;
    apply(commands, iteration);

    bool change = false;
    events_.clear();
    if (!stopped_ && surface_) pump(change);

    bool painted = false;
    // apply() sets the deadline to this iteration's start, so a resize, scale or focus command
    // counts as due right here and is painted without delay.
    bool deadline_passed = deadline_ && *deadline_ <= now();
    if (deadline_passed) deadline_.reset();
    if (!stopped_) {
      // Before the first paint the left side is already true, so needs_repaint is not asked.
      const bool engine = !painted_once_ || app_.needs_repaint();
      if (change || !events_.empty() || !painted_once_ || deadline_passed || engine) {
        // The argument is false when only the deadline caused this paint. paint() then follows the
        // toolkit's wish for another frame only during an open gesture.
        painted = paint(engine || !events_.empty() || change);
      }
    }
    events_.clear();
    if (handle_.stop_requested()) return false;
    wait(iteration, painted);
    return !handle_.stop_requested();
  }

  // A newer value wins field by field: a fresh resize replaces an older one, while an older scale
  // survives if no fresh one came. Close is sticky.
  static void merge(EditorCommands& into, const EditorCommands& older) {
    if (!into.resize) into.resize = older.resize;
    if (!into.scale) into.scale = older.scale;
    if (!into.focus) into.focus = older.focus;
    into.close = into.close || older.close;
  }

  void apply(const EditorCommands& c, Clock::time_point at) {
    if (c.resize) {
      std::tie(width_, height_) = cap_editor_size(c.resize->first, c.resize->second);
      deadline_ = at;
      // Forces a present after a resize even if the rasterizer reports no changes.
      whole_ = true;
    }
    if (c.scale) {
      scale_ = clamp_view_scale(*c.scale);
      deadline_ = at;
    }
    if (c.focus) {
      focused_ = *c.focus;
      focus_event_ = true;
      deadline_ = at;
    }
  }

  // The host's records of this iteration, and its context values.
  void pump(bool& change) {
    records_.fill(FrameSurfaceEvent{});
    const std::uint32_t got = surface_->poll_events(surface_->context, records_.data(), kPollCapacity);
    // A returned count above 64 is cut, so the loop stays inside records_.
    const std::uint32_t n = std::min(got, kPollCapacity);
    for (std::uint32_t i = 0; i < n; ++i) {
      const FrameSurfaceEvent& r = records_[i];
      switch (static_cast<velt_kit::HostEventKind>(r.kind)) {
        // Either field can signal dark mode. With several such records in one batch the last one
        // wins.
        case velt_kit::HostEventKind::dark_mode: host_dark_ = r.value != 0 || r.x > 0.5f; break;
        case velt_kit::HostEventKind::language:
          // Values 1 to 9 pass through; others become 0.
          host_language_ = r.value >= 1 && r.value <= 9 ? static_cast<std::int32_t>(r.value) : 0;
          break;
        default:
          if (auto e = host_record_event(r)) events_.push_back(std::move(*e));
      }
    }
    // Host values go into the context's memory, where the views can read them. Resetting the
    // optional makes each report count as a change once only.
    if (host_dark_) {
      ctx_->memory().insert(Id::global(kHostDarkKey), *host_dark_);
      host_dark_.reset();
      change = true;
    }
    if (host_language_) {
      ctx_->memory().insert(Id::global(kHostLanguageKey), *host_language_);
      host_language_.reset();
      change = true;
    }
  }

  // Runs one frame from app preparation to present and sets the next deadline. Exceptions end in
  // fail() and do not leave this method; the result is true even then, so wait() treats the
  // iteration as painted.
  bool paint(bool animating) {
    try {
      app_.before_frame(*ctx_);
      painted_once_ = true;
      if (focus_event_) {
        // Appended after the polled records, so the toolkit sees the focus change last in this
        // frame.
        events_.push_back(ui_core::WindowFocusEvent{focused_});
        focus_event_ = false;
      }
      input_.time = std::chrono::duration<double>(now() - start_).count();
      // The toolkit works in points: 1200 pixels at scale 2 give a 600 point wide screen.
      input_.screen = ui_core::Rect{{0, 0}, {static_cast<float>(width_) / scale_, static_cast<float>(height_) / scale_}};
      input_.pixels_per_point = scale_;
      input_.viewport = ui_core::ViewportState{.focused = focused_};
      // The events are lent to the input by swapping and taken back after the frame, which avoids
      // a copy and lets the vector's storage be reused.
      input_.events.swap(events_);
      // The toolkit's lock is held only inside run_frame; rendering and presenting run outside it.
      ui_core::FrameOutput out = ctx_->run_frame(input_, [this](ui_core::Context& c) { app_.ui(c); });
      input_.events.swap(events_);
      render_and_present(out);
      deadline_.reset();
      const bool gesture = app_.sync().gesture.open();
      if (out.repaint_after && std::isfinite(*out.repaint_after) && (animating || gesture)) {
        const double after = std::max(0.0, *out.repaint_after);
        // The one hour cap keeps a huge delay from overflowing the conversion to clock ticks.
        deadline_ = now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(after, 3600.0)));
      }
    } catch (const std::exception& e) {
      fail(e.what());
    } catch (...) {
      fail("an unknown failure");
    }
    return true;
  }

  void render_and_present(const ui_core::FrameOutput& out) {
    if (stopped_) return;
    hooks_.glue(out, primitives_, delta_);
    // Widened before multiplying, so the product is not computed in 32 bits. The buffer holds one
    // 32-bit word per pixel.
    const std::size_t words = static_cast<std::size_t>(width_) * height_;
    pixels_.resize(words);
    auto surface = raster_kit::pixel_surface_new(pixels_.data(), words, width_, height_);
    if (!surface) {
      fail(surface.error().display());
      return;
    }
    std::expected<void, raster_kit::RasterError> done;
    // execute() returns only after the rendering is done, so capturing locals by reference is
    // fine. The arena bounds how many threads take part.
    render_arena().execute([&] { done = raster_kit::render_frame(renderer_, *surface, primitives_, delta_, scale_); });
    if (!done) {
      fail(done.error().display());
      return;
    }
    const raster_kit::FrameChanges& changes = raster_kit::frame_changes(renderer_);
    if (!surface_) return;
    // The host keeps the last frame it was given: an unchanged frame is not sent again.
    if (whole_ || changes.whole || !changes.runs.empty()) {
      surface_->present(surface_->context, pixels_.data(), width_, height_, scale_);
      whole_ = false;
    }
    const std::uint32_t cursor = surface_cursor_code(out.cursor_icon);
    // last_cursor_ starts empty, so the first frame always sends a code; later ones send it only
    // on a change.
    if (cursor != last_cursor_) {
      surface_->set_cursor(surface_->context, cursor);
      last_cursor_ = cursor;
    }
  }

  // Picks the pause before the next iteration. After a paint it fills up the 16 ms budget: 5 ms
  // spent leaves 11 ms, also with a deadline 2 ms away, while a deadline 100 ms away gives 25 ms.
  // Without a paint it waits for the deadline, at most 25 ms.
  void wait(Clock::time_point iteration, bool painted) {
    const Clock::time_point t = now();
    const auto spent = t - iteration;
    const Clock::duration budget = spent >= kFrameBudget ? Clock::duration::zero() : kFrameBudget - spent;
    Clock::duration wait{};
    if (painted) {
      wait = deadline_ ? std::min<Clock::duration>(std::max<Clock::duration>(*deadline_ - t, budget), kIdleWait) : budget;
    } else {
      wait = deadline_ ? std::clamp<Clock::duration>(*deadline_ - t, Clock::duration::zero(), kIdleWait)
                       : Clock::duration(kIdleWait);
    }
    if (wait <= Clock::duration::zero()) return;
    // The cast drops fractions, so 0.4 ms would become 0; the lower bound raises it to 1.
    const auto ms = std::clamp<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count(), 1, 100);
    if (surface_) {
      surface_->schedule(surface_->context, static_cast<std::uint32_t>(ms));
    } else {
      // Commands that end this wait are kept for the next iteration, which merges them as the
      // older ones.
      pending_ = handle_.wait_commands(static_cast<int>(ms));
    }
  }

  EditorHandle& handle_;
  EditorApp& app_;
  EditorLoopHooks hooks_;
  std::optional<FrameSurfaceDescriptor> surface_;
  std::uint32_t width_ = 1, height_ = 1;
  float scale_ = 1.0f;
  bool focused_ = true;
  bool focus_event_ = false;
  bool painted_once_ = false;
  bool stopped_ = false;
  bool whole_ = true;  // the next present sends the whole frame (start, resize)
  std::optional<std::uint32_t> last_cursor_;
  std::optional<bool> host_dark_;
  std::optional<std::int32_t> host_language_;
  Clock::time_point start_{};
  // When the next paint is due although no input or change asks for one; empty means no such time
  // is set.
  std::optional<Clock::time_point> deadline_;
  EditorCommands pending_;
  ui_core::Context* ctx_ = nullptr;
  raster_kit::RasterRenderer renderer_;
  std::array<FrameSurfaceEvent, kPollCapacity> records_{};
  std::vector<ui_core::Event> events_;
  ui_core::FrameInput input_;
  std::vector<raster_kit::ClippedPrimitive> primitives_;
  raster_kit::TextureDelta delta_;
  std::vector<std::uint32_t> pixels_;
};

}  // namespace

// Each side is brought into the range from 1 to kMaxEditorSide first, so 0 becomes 1. If the area
// is still too large only the height shrinks: with a limit of 1000 pixels, 50 by 30 would become
// 50 by 20.
std::pair<std::uint32_t, std::uint32_t> cap_editor_size(std::uint64_t width, std::uint64_t height) noexcept {
  const auto w = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(width, 1, kMaxEditorSide));
  auto h = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(height, 1, kMaxEditorSide));
  if (static_cast<std::uint64_t>(w) * h > kMaxEditorPixels) h = static_cast<std::uint32_t>(kMaxEditorPixels / w);
  return {w, h};
}

// The numbers are what set_cursor hands to the host, so they must stay in step with it. Icons not
// listed become 0.
std::uint32_t surface_cursor_code(ui_core::CursorIcon icon) noexcept {
  using C = ui_core::CursorIcon;
  switch (icon) {
    case C::pointing_hand: return 1;
    case C::text: return 2;
    case C::resize_vertical: return 3;
    case C::resize_horizontal: return 4;
    case C::grab: return 5;
    case C::grabbing: return 6;
    default: return 0;
  }
}

// Ctrl and Command both set ctrl, so shortcuts need to test only one flag.
ui_core::Modifiers host_modifiers(std::uint32_t bits) noexcept {
  return ui_core::Modifiers{
      .ctrl = (bits & (velt_kit::kHostModifierCtrl | velt_kit::kHostModifierCommand)) != 0,
      .shift = (bits & velt_kit::kHostModifierShift) != 0,
      .alt = (bits & velt_kit::kHostModifierAlt) != 0,
  };
}

// Translates one host record into a toolkit event, or nothing if its kind is not an input event or
// its values are unusable. pump() handles dark mode and language itself and sends the other kinds
// here.
std::optional<ui_core::Event> host_record_event(const FrameSurfaceEvent& r) {
  using K = velt_kit::HostEventKind;
  const ui_core::Modifiers mods = host_modifiers(r.modifiers);
  switch (static_cast<K>(r.kind)) {
    case K::pointer_moved:
      if (auto p = host_position(r.x, r.y)) return ui_core::PointerMovedEvent{*p};
      return std::nullopt;
    case K::button_pressed:
    case K::button_released: {
      // Checked before the cast below, so a number above the middle button never becomes a
      // PointerButton.
      if (r.value > velt_kit::kHostButtonMiddle) return std::nullopt;
      const auto p = host_position(r.x, r.y);
      if (!p) return std::nullopt;
      return ui_core::PointerButtonEvent{*p, static_cast<ui_core::PointerButton>(r.value),
                                         static_cast<K>(r.kind) == K::button_pressed, mods};
    }
    case K::pointer_left: return ui_core::PointerGoneEvent{};
    case K::wheel:
      // Wheel values are distances and not positions, so they must be finite but are not clamped.
      if (!std::isfinite(r.x) || !std::isfinite(r.y)) return std::nullopt;
      return ui_core::WheelEvent{{r.x, r.y}, mods};
    case K::key_pressed:
    case K::key_released: {
      const auto key = host_key(r.code);
      if (!key) return std::nullopt;
      return ui_core::KeyEvent{*key, static_cast<K>(r.kind) == K::key_pressed, false, mods};
    }
    case K::text: {
      const std::uint32_t cp = r.code;
      // Drops control characters, surrogates and values beyond Unicode, which append_utf8 does not
      // check. A carriage return (0x0D) is dropped here, for instance; Enter arrives as a key
      // record.
      if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        return std::nullopt;
      }
      ui_core::TextEvent text;
      append_utf8(text.text, cp);
      return text;
    }
    default: return std::nullopt;
  }
}

int editor_render_concurrency() noexcept {
  // hardware_concurrency() may return 0 when the count is unknown; the clamp turns that into 1 and
  // stops at 4.
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 4u));
}

// Stands in when the hooks bring no views: a background and three lines of text, with no requests
// made.
void placeholder_view_tree(ui_core::Context& ctx, const EditorViewModel& model, std::vector<EditRequest>&) {
  const velt_kit::Theme& theme = velt_kit::theme_for_ctx(ctx);
  const ui_core::Rect screen = ctx.screen_rect();
  ui_core::Painter p(ctx, ui_core::LayerId{}, screen);
  p.rect_filled(screen, ui_core::Radii{}, theme.background);
  p.text({32, 32}, ctx.layout_text("Tessarynth", ui_core::FontId{.size = 28.0f}), theme.text);
  p.text({32, 76}, ctx.layout_text(model.sample_rate_text, ui_core::FontId{.size = 14.0f}), theme.text_muted);
  p.text({32, 100}, ctx.layout_text(model.host_label, ui_core::FontId{.size = 14.0f}), theme.text_muted);
}

// Returns null if there is no state constructor or the thread cannot be started. The thread holds
// its own reference to the bridge but only a raw pointer to the handle, so the handle has to stay
// alive until the thread has ended.
std::unique_ptr<EditorHandle> spawn_editor(const std::shared_ptr<HostBridge>& bridge, EditorStart start,
                                           EditorLoopHooks hooks) {
  const EditorStateConstructor constructor = editor_state_constructor();
  if (constructor == nullptr) return nullptr;
  auto handle = std::make_unique<EditorHandle>();
  EditorHandle* raw = handle.get();
  std::string name = "tessarynth-editor-" + std::to_string(bridge->editor_generation());
  try {
    handle->thread = sync_core::spawn_named_thread(std::move(name), [raw, constructor, bridge, start, hooks]() mutable {
      // Nothing leaves this thread: a failure is logged by the loop, or here as a last resort.
      try {
        // Runs on the new thread, so a failure in it ends that thread quietly and does not reach
        // the caller, who already has a handle.
        EditorInitialState initial = constructor();
        if (const auto* window = std::get_if<std::uint32_t>(&start.parent); window && initial.bank) {
          // Gives file dialogs their X11 parent, with the window id in hexadecimal: 255 becomes
          // x11:ff.
          initial.bank->dialog_parent = fmt::format("x11:{:x}", *window);
        }
        EditorApp app(bridge, std::move(initial), hooks.views != nullptr ? hooks.views : placeholder_view_tree);
        // This inner try lets on_exit run even when the loop throws.
        try {
          FrameLoop(*raw, app, start, std::move(hooks)).run();
        } catch (...) {
        }
        app.on_exit();
      } catch (...) {
      }
    });
  } catch (...) {
    return nullptr;
  }
  return handle;
}

}  // namespace tessarynth
