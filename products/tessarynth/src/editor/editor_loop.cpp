#include "tessarynth/editor/editor_loop.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <string>
#include <thread>

#include "sync-core/named_thread.hpp"
#include "tessarynth/editor/editor_module.hpp"
#include "tessarynth/editor/views/shell/editor_shell.hpp"
#include "velt-kit/child/child_frame.hpp"
#include "velt-kit/child/frame_glue.hpp"
#include "velt-kit/child/frame_surface_calls.hpp"

namespace tessarynth {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kPollCapacity = velt_kit::kFrameSurfacePollCapacity;
constexpr auto kFrameBudget = std::chrono::milliseconds(16);
// The longest wait the host's frame surface takes (its schedule call), and the wait of an
// editor no host timer watches or whose file dialog is open: such an editor looks again
// this often. Else an idle editor waits until something wakes it.
constexpr auto kLookAgain = std::chrono::milliseconds(100);
// How long a window found shown is taken to stay so before the server is asked again.
constexpr auto kViewableRecheck = std::chrono::milliseconds(250);

// The renderer's workers beside the editor thread; they start and end with the editor.
constexpr std::string_view kTileWorkerName = "tessarynth-tile";

// One editor thread's state, from start to end.
class FrameLoop {
 public:
  FrameLoop(EditorThread& editor, EditorApp& app, const EditorStart& start, EditorLoopHooks hooks)
      : editor_(editor), app_(app), hooks_(std::move(hooks)) {
    if (const auto* d = std::get_if<vst3_abi::FrameSurfaceDescriptor>(&start.parent)) {
      surface_ = velt_kit::FrameSurfaceCopy{d->context, d->present, d->poll_events, d->schedule, d->set_cursor};
    } else {
      window_ = std::get<std::uint32_t>(start.parent);
    }
    std::tie(width_, height_) = cap_editor_size(start.width, start.height);
    scale_ = clamp_view_scale(start.scale);
  }

  void run() {
    if (editor_.stop_requested()) return;
    if (!surface_) open_child();
    ui_core::Context ctx(ui_core::ContextOptions{.paint_output = true});
    ctx_ = &ctx;
    renderer_ = raster_kit::renderer_prepare(!surface_.has_value());
    renderer_.keeps_surface = true;  // pixels_ is ours and holds the last frame
    raster_kit::WorkerPool pool(static_cast<std::size_t>(editor_render_concurrency() - 1), std::string(kTileWorkerName));
    renderer_.pool = &pool;
    start_ = now();
    while (!editor_.stop_requested()) {
      if (!iterate()) break;
    }
    output_ = {};
    ctx_ = nullptr;
    renderer_.pool = nullptr;
    child_.reset();
  }

 private:
  Clock::time_point now() const { return hooks_.clock ? hooks_.clock() : Clock::now(); }

  void stage(EditorLoopStage s) const {
    if (hooks_.stage) hooks_.stage(s);
  }

  void log(std::string_view line) const {
    if (hooks_.log) {
      hooks_.log(line);
    } else {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    }
  }

  // Painting stops for good; the first reason is logged, later ones are not.
  void fail(std::string_view what) {
    if (stopped_) return;
    stopped_ = true;
    log(fmt::format("Tessarynth editor stopped painting: {}", what));
  }

  // The child window inside the host's; the working size is what the server gave, at most
  // what was asked for. Without one the editor shows nothing but stays attached.
  void open_child() {
    auto made = velt_kit::child_frame_new(window_, width_, height_);
    if (!made) {
      fail(made.error().display());
      return;
    }
    child_ = std::move(*made);
    const std::uint32_t w = std::max<std::uint32_t>(1, std::min(width_, child_->width()));
    const std::uint32_t h = std::max<std::uint32_t>(1, std::min(height_, child_->height()));
    if (w != child_->width() || h != child_->height()) (void)velt_kit::x11_resize(*child_, w, h);
    width_ = w;
    height_ = h;
    if (auto keys = velt_kit::x11_set_keyboard_input(*child_, true); !keys) log(keys.error().display());
  }

  // False: leave the loop.
  bool iterate() {
    const Clock::time_point iteration = now();
    stage(EditorLoopStage::Commands);
    editor_.clear_wakes();
    EditorCommands commands = editor_.wait_commands(0);
    merge(commands, pending_);
    pending_ = EditorCommands{};
    if (commands.close) return false;
    apply(commands, iteration);

    bool change = false;
    bool input_ok = true;
    events_.clear();
    stage(EditorLoopStage::Input);
    if (!stopped_) input_ok = surface_ ? pump_surface(change) : pump_child(change);

    bool painted = false;
    const bool deadline_passed = deadline_ && *deadline_ <= now();
    if (deadline_passed) deadline_.reset();
    if (!stopped_ && input_ok) {
      // Input (an expose among it) means the window is shown.
      const bool input = change || !events_.empty() || !painted_once_;
      if (input) editor_.hidden.store(false, std::memory_order_release);
      const bool hidden = editor_.hidden.load(std::memory_order_acquire);
      const bool engine = !hidden && (!painted_once_ || app_.needs_repaint());
      const bool wanted = input || deadline_passed || engine;
      if (wanted && !input && (hidden || !viewable())) {
        // A hidden window paints nothing, and its animations and live screens stop: the editor
        // sleeps until being shown again exposes the window, which repaints all.
        editor_.hidden.store(true, std::memory_order_release);
        app_.sync().changes_seen = app_.sync().bridge->store()->change_count();
        deadline_.reset();
      } else if (wanted) {
        paint(engine || !events_.empty() || change);
        painted = true;
      }
    }
    events_.clear();
    if (editor_.stop_requested()) return false;
    stage(EditorLoopStage::Wait);
    wait(iteration, painted);
    return !editor_.stop_requested();
  }

  static void merge(EditorCommands& into, const EditorCommands& older) {
    if (!into.resize) into.resize = older.resize;
    if (!into.scale) into.scale = older.scale;
    if (!into.focus) into.focus = older.focus;
    into.close = into.close || older.close;
  }

  // A child size set by the embedder is kept: the window is resized only here, on the
  // view's command.
  void apply(const EditorCommands& c, Clock::time_point at) {
    if (c.resize) {
      std::tie(width_, height_) = cap_editor_size(c.resize->first, c.resize->second);
      if (child_ && !stopped_) {
        if (auto r = velt_kit::x11_resize(*child_, width_, height_); !r) fail(r.error().display());
      }
      deadline_ = at;
      whole_ = true;
    }
    if (c.scale) {
      scale_ = clamp_view_scale(*c.scale);
      deadline_ = at;
      whole_ = true;  // the host is told the new scale even when no pixel changed
    }
    if (c.focus) {
      focused_ = *c.focus;
      focus_event_ = true;
      deadline_ = at;
    }
  }

  // The host's records of this iteration, and its context values.
  bool pump_surface(bool& change) {
    records_.fill(FrameSurfaceEvent{});
    const std::uint32_t n = velt_kit::frame_surface_poll_events(*surface_, records_);
    velt_kit::HostNotices notices;
    velt_kit::host_records_to_events(std::span(records_.data(), n), events_, notices);
    if (notices.dark) {
      ctx_->memory().insert(ui_core::Id::global(kHostDarkKey), *notices.dark);
      change = true;
    }
    if (notices.language) {
      const std::uint32_t l = *notices.language;
      ctx_->memory().insert(ui_core::Id::global(kHostLanguageKey), l >= 1 && l <= 9 ? static_cast<std::int32_t>(l) : 0);
      change = true;
    }
    return true;
  }

  // False: this iteration paints nothing (the pump's input is gone with its error).
  bool pump_child(bool& change) {
    if (!child_) return false;
    child_input_.frame.events.clear();
    auto pumped = velt_kit::x11_pump_events(*child_, scale_, child_input_);
    if (!pumped) {
      if (child_->closed()) fail(pumped.error().display());
      return false;
    }
    events_.swap(child_input_.frame.events);
    if (velt_kit::x11_take_redraw_request(*child_)) {
      change = true;
      whole_ = true;
    }
    return true;
  }

  // Whether the child window is shown, asked of the server (a round trip) at most every
  // kViewableRecheck while it is: a host hides its window with no event to the child.
  bool viewable() {
    if (!child_) return true;
    const Clock::time_point t = now();
    if (viewable_at_ && t - *viewable_at_ < kViewableRecheck) return true;
    if (!velt_kit::x11_viewable(*child_)) {
      viewable_at_.reset();
      return false;
    }
    viewable_at_ = t;
    return true;
  }

  void paint(bool animating) {
    try {
      stage(EditorLoopStage::Toolkit);
      app_.before_frame(*ctx_);
      painted_once_ = true;
      // The host's focus loss waits for a held button's release, as the child's own does:
      // hosts move the focus on the very click that starts a drag.
      if (focus_event_ && (focused_ || !child_ || !velt_kit::x11_pointer_held(*child_))) {
        events_.push_back(ui_core::WindowFocusEvent{focused_});
        focus_event_ = false;
      }
      input_.time = std::chrono::duration<double>(now() - start_).count();
      input_.screen = ui_core::Rect{{0, 0}, {static_cast<float>(width_) / scale_, static_cast<float>(height_) / scale_}};
      input_.pixels_per_point = scale_;
      input_.viewport = ui_core::ViewportState{.focused = focused_};
      input_.events.swap(events_);
      // The toolkit's lock is held only inside run_frame; rendering and presenting run outside it.
      // Kept until the next frame, which is written into its storage: a steady frame
      // allocates nothing for its records and painted lists.
      ctx_->recycle(std::move(output_));
      output_ = ctx_->run_frame(input_, [this](ui_core::Context& c) { app_.ui(c); });
      const ui_core::FrameOutput& out = output_;
      input_.events.swap(events_);
      stage(EditorLoopStage::Render);
      render_and_present(out);
      deadline_.reset();
      // Animation frames only while the engine runs or the user is in a gesture: a stopped
      // host's editor sleeps.
      const bool gesture = app_.sync().gesture.open();
      if (out.repaint_after && std::isfinite(*out.repaint_after) && (animating || gesture)) {
        const double after = std::clamp(*out.repaint_after, 0.0, 3600.0);
        deadline_ = now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(after));
      }
      // Live screens come to rest once the audio has stopped for the hold: look again then.
      if (app_.sync().last_snapshot && app_.sync().last_snapshot->live) {
        const Clock::time_point rest = now() + kLiveHold;
        if (!deadline_ || *deadline_ > rest) deadline_ = rest;
      }
    } catch (const std::exception& e) {
      fail(e.what());
    } catch (...) {
      fail("an unknown failure");
    }
  }

  void render_and_present(const ui_core::FrameOutput& out) {
    if (stopped_) return;
    velt_kit::glue_frame(glue_, out);
    const std::size_t words = static_cast<std::size_t>(width_) * height_;
    pixels_.resize(words);
    auto surface = raster_kit::pixel_surface_new(pixels_.data(), words, width_, height_);
    if (!surface) {
      fail(surface.error().display());
      return;
    }
    const std::expected<void, raster_kit::RasterError> done =
        raster_kit::render_frame(renderer_, *surface, velt_kit::glued_primitives(glue_), glue_.delta, scale_);
    if (!done) {
      fail(done.error().display());
      return;
    }
    const raster_kit::FrameChanges& changes = raster_kit::frame_changes(renderer_);
    // The host keeps the last frame it was given: an unchanged frame is not sent again.
    const bool whole = whole_ || changes.whole;
    if (!whole && changes.runs.empty()) {
      sync_cursor(out);
      return;
    }
    if (surface_) {
      velt_kit::frame_surface_present(*surface_, pixels_, width_, height_, scale_);
    } else if (child_) {
      present_child(changes, whole);
    }
    if (hooks_.presented && !stopped_) hooks_.presented(pixels_, width_, height_, whole || surface_.has_value());
    whole_ = false;
    sync_cursor(out);
  }

  // Only the changed runs go to the X server, unless the whole window needs them.
  void present_child(const raster_kit::FrameChanges& changes, bool whole) {
    std::expected<void, velt_kit::ChildFrameError> sent;
    if (whole) {
      sent = velt_kit::copy_frame_to_surface(*child_, pixels_);
    } else {
      rects_.clear();
      for (const raster_kit::ChangedRun& run : changes.runs) {
        const std::uint32_t y = run.band * static_cast<std::uint32_t>(raster_kit::kTileSize);
        const std::uint32_t rows = std::min<std::uint32_t>(height_ - y, static_cast<std::uint32_t>(raster_kit::kTileSize));
        rects_.push_back({run.x0, y, run.x1 - run.x0, rows});
      }
      sent = velt_kit::copy_frame_rects(*child_, pixels_, rects_);
    }
    if (!sent) fail(sent.error().display());
  }

  void sync_cursor(const ui_core::FrameOutput& out) {
    if (!surface_) return;
    const std::uint32_t cursor = velt_kit::frame_surface_cursor_code(out.cursor_icon);
    if (cursor == last_cursor_) return;
    velt_kit::frame_surface_set_cursor(*surface_, cursor);
    last_cursor_ = cursor;
  }

  // Until the deadline, or after a painted frame for the rest of the frame budget; with
  // neither, until woken (or kLookAgain where nothing would wake the editor).
  void wait(Clock::time_point iteration, bool painted) {
    const Clock::time_point t = now();
    const auto spent = t - iteration;
    const Clock::duration budget = spent >= kFrameBudget ? Clock::duration::zero() : kFrameBudget - spent;
    std::optional<Clock::duration> wait;
    if (deadline_) wait = std::max<Clock::duration>(*deadline_ - t, painted ? budget : Clock::duration::zero());
    if (!deadline_ && painted) wait = budget;
    const bool watched = editor_.host_watch.load(std::memory_order_acquire) && editor_.wake_fd() >= 0;
    if (!watched || app_.sync().bank_dialog_open()) wait = std::min<Clock::duration>(wait.value_or(kLookAgain), kLookAgain);
    if (surface_) wait = std::min<Clock::duration>(wait.value_or(kLookAgain), kLookAgain);
    if (wait && *wait <= Clock::duration::zero()) return;
    const auto ms = wait ? std::clamp<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(*wait).count(), 1,
                                                   std::int64_t{INT_MAX})
                         : std::int64_t{-1};
    if (surface_) {
      velt_kit::frame_surface_schedule(*surface_, static_cast<std::uint32_t>(std::min<std::int64_t>(ms, 100)));
    } else if (child_ && !stopped_) {
      if (wait) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*wait).count();
        velt_kit::x11_wait_events(*child_, static_cast<std::uint64_t>(ns / 1'000'000'000),
                                  static_cast<std::uint32_t>(ns % 1'000'000'000), editor_.wake_fd());
      } else {
        velt_kit::x11_wait_events(*child_, std::numeric_limits<std::uint64_t>::max(), 0, editor_.wake_fd());
      }
    } else {
      pending_ = editor_.wait_commands(static_cast<int>(ms));
    }
  }

  EditorThread& editor_;
  EditorApp& app_;
  EditorLoopHooks hooks_;
  std::optional<velt_kit::FrameSurfaceCopy> surface_;
  std::uint32_t window_ = 0;
  std::unique_ptr<velt_kit::ChildFrame> child_;
  velt_kit::ChildInput child_input_;
  std::vector<velt_kit::PixelRect> rects_;
  std::uint32_t width_ = 1, height_ = 1;
  float scale_ = 1.0f;
  bool focused_ = true;
  bool focus_event_ = false;
  bool painted_once_ = false;
  bool stopped_ = false;
  bool whole_ = true;  // the next present sends the whole frame (start, resize, expose)
  std::optional<std::uint32_t> last_cursor_;
  Clock::time_point start_{};
  std::optional<Clock::time_point> deadline_;
  std::optional<Clock::time_point> viewable_at_;  // when the window was last found shown
  EditorCommands pending_;
  ui_core::Context* ctx_ = nullptr;
  raster_kit::RasterRenderer renderer_;
  std::array<FrameSurfaceEvent, kPollCapacity> records_{};
  std::vector<ui_core::Event> events_;
  ui_core::FrameInput input_;
  ui_core::FrameOutput output_;
  velt_kit::FrameGlue glue_;
  std::vector<std::uint32_t> pixels_;
};

}  // namespace

std::pair<std::uint32_t, std::uint32_t> cap_editor_size(std::uint64_t width, std::uint64_t height) noexcept {
  const auto w = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(width, 1, kMaxEditorSide));
  auto h = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(height, 1, kMaxEditorSide));
  if (static_cast<std::uint64_t>(w) * h > kMaxEditorPixels) h = static_cast<std::uint32_t>(kMaxEditorPixels / w);
  return {w, h};
}

int editor_render_concurrency() noexcept {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 4u));
}

std::unique_ptr<EditorThread> spawn_editor(const std::shared_ptr<HostBridge>& bridge, EditorStart start,
                                           EditorLoopHooks hooks) {
  const EditorStateConstructor constructor = editor_state_constructor();
  if (constructor == nullptr) return nullptr;
  auto editor = std::make_unique<EditorThread>();
  EditorThread* raw = editor.get();
  std::string name = "tessarynth-editor-" + std::to_string(bridge->editor_generation());
  try {
    editor->thread = sync_core::spawn_named_thread(std::move(name), [raw, constructor, bridge, start, hooks]() mutable {
      // Nothing leaves this thread: a failure is logged by the loop, or here as a last resort.
      try {
        EditorInitialState initial = constructor();
        if (const auto* window = std::get_if<std::uint32_t>(&start.parent); window && initial.bank) {
          initial.bank->dialog_parent = fmt::format("x11:{:x}", *window);
        }
        EditorApp app(bridge, std::move(initial), hooks.views != nullptr ? hooks.views : show_editor);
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
  return editor;
}

}  // namespace tessarynth
