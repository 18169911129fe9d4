/*
 * Runs the plug-in's editor view behind two C-style interface tables, along with the timer that
 * the host's run loop calls for it. create_editor_view makes the view and its EditorSlot; attached
 * puts a spawned editor into that slot and registers a ViewTimer; removed, or the last release,
 * closes the editor and gives up the frame. The frame may be set before or after attached, since
 * both paths end in register_view_timer. Sizes are stored unscaled and multiplied by the scale
 * when the host or a new editor needs pixels. Editor access goes through the slot's editor_mutex.
 */
#include "tessarynth/editor/editor_view.hpp"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include "pcm-core/numeric.hpp"
#include "sync-core/named_thread.hpp"
#include "tessarynth/editor/editor_app.hpp"
#include "tessarynth/editor/editor_loop.hpp"
#include "tessarynth/editor/editor_module.hpp"
#include "tessarynth/plugin/plugin_factory.hpp"
#include "tessarynth/plugin/plugin_instance.hpp"
#include "velt-kit/child/frame_surface_calls.hpp"

namespace tessarynth {

namespace v = ::vst3_abi;

namespace {

constexpr std::string_view kX11Type = "X11EmbedWindowID";
constexpr std::string_view kSurfaceType = "OstrelFrameSurface";

struct EditorView;

// The host holds a pointer to one of these and reads the table pointer from its start, so table
// must stay first. The owner pointer lets both interfaces share the same query, add_ref and
// release functions.
struct ViewSlot {
  const void* table;
  EditorView* owner;
};

struct EditorView {
  ViewSlot view;
  ViewSlot scale_support;
  // One count for both interfaces; it starts at 1 for the pointer that create_editor_view returns.
  std::atomic<std::int64_t> references{1};
  std::shared_ptr<HostBridge> bridge;
  std::shared_ptr<EditorSlot> slot;
  // Guards width and height as a pair, so a reader cannot get the new width with the old height.
  std::mutex size_mutex;
  // Width and height are unscaled: on_size divides the host's pixels by the scale before storing
  // them.
  std::uint32_t width = kDefaultViewWidth;
  std::uint32_t height = kDefaultViewHeight;
  std::atomic<float> scale{1.0F};
  std::atomic<bool> surface_mode{false};
};

// The timer the host's run loop calls: it drains editor messages on the UI thread, and
// wakes the view's sleeping editor when the engine changed (the audio thread cannot). Each
// run costs the host's UI thread a wake of its own, so it runs at the frame rate only while
// something happens: after kQuietPasses runs with nothing to send and no engine change it
// runs every kQuietViewTimerMs (the first edit or engine change after that waits at most
// so long), and while the editor's window is hidden it wakes nothing and runs rarely.
constexpr std::uint64_t kViewTimerMs = 16;
constexpr std::uint64_t kQuietViewTimerMs = 100;
constexpr std::uint64_t kHiddenViewTimerMs = 250;
// At 16 ms a run, 30 quiet runs are about 480 ms before the timer slows down.
constexpr std::uint32_t kQuietPasses = 30;

struct ViewTimer {
  const v::ITimerHandlerVtbl* table;
  std::atomic<std::int64_t> references{1};
  std::shared_ptr<HostLink> link;
  std::shared_ptr<ParameterStore> store;
  // Weak, so a timer that the run loop still holds does not keep the slot alive.
  std::weak_ptr<EditorSlot> slot;
  // Host UI thread only:
  std::uint64_t seen = 0;          // the store's change count at the last wake
  std::uint64_t last_changes = 0;  // the store's change count at the last run
  std::uint32_t quiet = 0;         // runs in a row with nothing sent and no engine change
  std::uint64_t interval_ms = kViewTimerMs;  // as registered
};

EditorView* view_of(void* self) { return static_cast<ViewSlot*>(self)->owner; }

std::pair<std::uint32_t, std::uint32_t> logical_size(EditorView& view) {
  std::lock_guard lock(view.size_mutex);
  return {view.width, view.height};
}

std::uint32_t add_ref_counted(std::atomic<std::int64_t>& references) {
  const std::int64_t count = references.fetch_add(1) + 1;
  // Atomic addition wraps instead of being undefined, so running past the largest value shows up
  // as a negative count.
  if (count <= 0) {
    // A count past the 63-bit range: refuse the reference rather than take the host down.
    references.fetch_sub(1);
    return 0xFFFFFFFFu;
  }
  return static_cast<std::uint32_t>(count);
}

// ---- ViewTimer ----
v::tresult timer_query_interface(void* self, const std::uint8_t* iid, void** obj) {
  // Checked first because *obj is cleared next; after that, each failing return leaves null in it.
  if (obj == nullptr) return v::kInvalidArgument;
  *obj = nullptr;
  if (iid == nullptr) return v::kInvalidArgument;
  if (!v::iid_equal(iid, v::kFUnknownIid) && !v::iid_equal(iid, v::kITimerHandlerIid)) return v::kNoInterface;
  add_ref_counted(static_cast<ViewTimer*>(self)->references);
  *obj = self;
  return v::kResultOk;
}
std::uint32_t timer_add_ref(void* self) { return add_ref_counted(static_cast<ViewTimer*>(self)->references); }
std::uint32_t timer_release(void* self) {
  auto* timer = static_cast<ViewTimer*>(self);
  // fetch_sub hands back the old value, so when releases race only the one that reaches 0 deletes.
  // The timer must not be touched after this except by that one.
  const std::int64_t count = timer->references.fetch_sub(1) - 1;
  if (count == 0) delete timer;
  return static_cast<std::uint32_t>(std::max<std::int64_t>(count, 0));
}
void set_host_watch(EditorSlot& slot, bool on);

// The timer registered again at `ms`; when the run loop refuses, at the interval it had,
// else it is dropped and the editor looks again by itself.
void retime_view_timer(EditorSlot& slot, ViewTimer& timer, std::uint64_t ms) {
  void* run_loop = nullptr;
  {
    std::lock_guard lock(slot.timer_mutex);
    // Another timer, or none, in the slot means this one has been replaced or dropped, and it must
    // not register itself again.
    if (slot.timer != &timer) return;
    run_loop = slot.run_loop;
  }
  if (run_loop == nullptr) return;
  const auto& loop = v::table_of<v::IRunLoopVtbl>(run_loop);
  // Unregistered first, so the loop does not hold the same handler at two intervals. timer_mutex
  // is already released here, so these host calls run without it.
  loop.unregisterTimer(run_loop, &timer);
  if (loop.registerTimer(run_loop, &timer, ms) == v::kResultOk) {
    // interval_ms moves only on success. After a refusal it still holds the old interval, which
    // the fallback below uses and which makes the next run try again.
    timer.interval_ms = ms;
  } else if (loop.registerTimer(run_loop, &timer, timer.interval_ms) != v::kResultOk) {
    set_host_watch(slot, false);
    unregister_slot_timer(slot);
  }
}

void timer_on_timer(void* self) {
  log_caught_failures(stderr);
  v::guarded(0, [&] {
    ViewTimer& timer = *static_cast<ViewTimer*>(self);
    // Drained before the slot is looked up, so waiting messages are handled even when the slot is
    // gone.
    const std::size_t sent = timer.link->drain_editor_messages();
    const auto slot = timer.slot.lock();
    if (!slot) return 0;
    bool hidden = false;
    // Read once, so the wake test and the activity test judge the same value; a change that lands
    // later differs at the next run.
    const std::uint64_t changes = timer.store->change_count();
    {
      // The lock ends with this block because retime_view_timer can take editor_mutex again
      // through set_host_watch.
      std::lock_guard lock(slot->editor_mutex);
      hidden = slot->editor && slot->editor->hidden.load(std::memory_order_acquire);
      // seen moves only while the window is visible. If seen is 5 and the count reaches 9 while
      // hidden, last_changes becomes 9 but seen stays 5, so the first visible run still wakes the
      // editor.
      if (changes != timer.seen && !hidden) {
        timer.seen = changes;
        if (slot->editor) slot->editor->wake();
      }
    }
    const bool active = sent > 0 || changes != timer.last_changes;
    timer.last_changes = changes;
    // Capped at kQuietPasses, so a long quiet spell cannot overflow it. The 30th quiet run selects
    // 100 ms, and one active run sets it to 0 and selects 16 ms again, unless the window is
    // hidden.
    timer.quiet = active ? 0 : std::min(timer.quiet + 1, kQuietPasses);
    const std::uint64_t want = hidden                        ? kHiddenViewTimerMs
                               : timer.quiet >= kQuietPasses ? kQuietViewTimerMs
                                                             : kViewTimerMs;
    // Kept last: a failed registration can drop the timer, and nothing here uses it afterwards.
    if (want != timer.interval_ms) retime_view_timer(*slot, timer, want);
    return 0;
  });
}
constexpr v::ITimerHandlerVtbl kTimerTable = {timer_query_interface, timer_add_ref, timer_release, timer_on_timer};

// Does nothing when the slot has no editor, so it must be called after the editor is stored.
void set_host_watch(EditorSlot& slot, bool on) {
  std::lock_guard lock(slot.editor_mutex);
  if (slot.editor) slot.editor->host_watch.store(on, std::memory_order_release);
}

// The old timer and the watch flag are cleared first, so each early return leaves an editor that
// looks for changes by itself.
void register_view_timer(const std::shared_ptr<EditorSlot>& slot, const HostBridge& bridge) {
  unregister_slot_timer(*slot);
  set_host_watch(*slot, false);
  void* frame = slot_frame(*slot);
  if (frame == nullptr) return;
  void* run_loop = nullptr;
  const auto& f = v::table_of<v::FUnknownVtbl>(frame);
  // The query gives the run loop a reference of its own, so the frame can be released at once.
  // That reference goes to the slot, or is released when registration fails.
  const bool has_loop = f.queryInterface(frame, v::kIRunLoopIid.data(), &run_loop) == v::kResultOk && run_loop;
  f.release(frame);
  if (!has_loop) return;
  const std::uint64_t changes = bridge.store()->change_count();
  // The count of 1 belongs to the slot. Both change counts start at the present value, so earlier
  // changes neither wake the editor nor count as activity.
  auto* timer = new ViewTimer{&kTimerTable, 1, bridge.host_link(), bridge.store(), slot, changes, changes};
  const auto& loop = v::table_of<v::IRunLoopVtbl>(run_loop);
  if (loop.registerTimer(run_loop, timer, kViewTimerMs) != v::kResultOk) {
    timer_release(timer);
    loop.release(run_loop);
    return;
  }
  {
    std::lock_guard lock(slot->timer_mutex);
    slot->run_loop = run_loop;
    slot->timer = timer;
    slot->link = bridge.host_link();
  }
  bridge.host_link()->attach_host_timer();
  // Switched on last, so the editor stops looking by itself only once a timer is in place.
  set_host_watch(*slot, true);
}

// ---- IPlugView ----
v::tresult view_query_interface(void* self, const std::uint8_t* iid, void** obj) {
  if (obj == nullptr) return v::kInvalidArgument;
  *obj = nullptr;
  if (iid == nullptr) return v::kInvalidArgument;
  EditorView* view = view_of(self);
  void* found = nullptr;
  // Both ids give the same address whichever interface was asked, as COM-style identity requires.
  if (v::iid_equal(iid, v::kFUnknownIid) || v::iid_equal(iid, v::kIPlugViewIid)) {
    found = &view->view;
  } else if (v::iid_equal(iid, v::kIPlugViewContentScaleSupportIid)) {
    found = &view->scale_support;
  } else {
    return v::kNoInterface;
  }
  add_ref_counted(view->references);
  *obj = found;
  return v::kResultOk;
}
std::uint32_t view_add_ref(void* self) { return add_ref_counted(view_of(self)->references); }
std::uint32_t view_release(void* self) {
  EditorView* view = view_of(self);
  const std::int64_t count = view->references.fetch_sub(1) - 1;
  // The last release closes the editor too, for a host that never called removed. The delete
  // stands outside guarded, so a failure caught in the cleanup does not leak the view.
  if (count == 0) {
    v::guarded(0, [&] {
      close_slot_editor(*view->slot);
      release_slot_frame(*view->slot);
      return 0;
    });
    delete view;
  }
  return static_cast<std::uint32_t>(std::max<std::int64_t>(count, 0));
}

v::tresult is_platform_type_supported(void*, const char* type) {
  if (type == nullptr) return v::kInvalidArgument;
  const std::string_view t(type);
  return t == kX11Type || t == kSurfaceType ? v::kResultTrue : v::kResultFalse;
}

v::tresult attached(void* self, void* parent, const char* type) {
  return v::guarded(v::kResultFalse, [&] {
    EditorView& view = *view_of(self);
    // The type check also turns away a null type, so the string_view built from it below has a
    // real string.
    if (parent == nullptr || is_platform_type_supported(self, type) != v::kResultTrue) return v::kInvalidArgument;
    if (view.bridge->host_link()->terminated() || editor_running(*view.slot)) return v::kResultFalse;
    EditorStart start;
    // For a frame surface, parent points at a descriptor that is copied; for X11, the pointer
    // value is itself the window id.
    if (std::string_view(type) == kSurfaceType) {
      const auto descriptor = frame_surface_descriptor_from_parent(parent);
      if (!descriptor) return v::kInvalidArgument;
      start.parent = *descriptor;
    } else {
      // X11 window ids are 32 bits; anything wider is not a window of this display.
      const auto window = reinterpret_cast<std::uintptr_t>(parent);
      if (window > 0xFFFFFFFFu) return v::kInvalidArgument;
      start.parent = static_cast<std::uint32_t>(window);
    }
    view.bridge->next_editor_generation();
    view.surface_mode.store(std::holds_alternative<v::FrameSurfaceDescriptor>(start.parent));
    const auto [w, h] = logical_size(view);
    start.scale = view.scale.load();
    std::tie(start.width, start.height) = physical_size(w, h, start.scale);
    auto editor = spawn_editor(view.bridge, start);
    if (!editor) {
      view.surface_mode.store(false);
      return v::kResultFalse;
    }
    {
      std::lock_guard lock(view.slot->editor_mutex);
      // Both conditions were tested before the spawn but may have changed during it, so they are
      // tested again under the lock. Moving the editor into the slot leaves the local pointer
      // null, which is how the next test tells success from a lost race.
      if (view.slot->editor == nullptr && !view.bridge->host_link()->terminated()) {
        view.slot->editor = std::move(editor);
      }
    }
    if (editor) {  // lost the race: another editor or a terminate came first
      editor->close();
      view.surface_mode.store(false);
      return v::kResultFalse;
    }
    // Comes after the editor is in the slot, because set_host_watch reaches the editor only
    // through it.
    register_view_timer(view.slot, *view.bridge);
    return v::kResultOk;
  });
}

// The view keeps its size and scale, so a later attached opens at the same size.
v::tresult removed(void* self) {
  return v::guarded(v::kResultFalse, [&] {
    EditorView& view = *view_of(self);
    close_slot_editor(*view.slot);
    view.surface_mode.store(false);
    release_slot_frame(*view.slot);
    return v::kResultOk;
  });
}

v::tresult not_handled_wheel(void*, float) { return v::kResultFalse; }
v::tresult not_handled_key(void*, char16_t, std::int16_t, std::int16_t) { return v::kResultFalse; }

v::tresult get_size(void* self, v::ViewRect* rect) {
  return v::guarded(v::kResultFalse, [&] {
    if (rect == nullptr) return v::kInvalidArgument;
    EditorView& view = *view_of(self);
    const auto [w, h] = logical_size(view);
    // Scaled to pixels and capped below, because the rectangle's fields are signed 32-bit: 800 at
    // scale 1.5 is reported as 1200.
    const auto [pw, ph] = physical_size(w, h, view.scale.load());
    *rect = {0, 0, static_cast<std::int32_t>(std::min<std::uint32_t>(pw, 0x7FFFFFFF)),
             static_cast<std::int32_t>(std::min<std::uint32_t>(ph, 0x7FFFFFFF))};
    return v::kResultOk;
  });
}

std::uint32_t side_of(std::int32_t low, std::int32_t high) {
  // Subtracted in 64 bits: from -2000000000 to 2000000000 is 4000000000, too large for int32 but
  // not for the result. An empty or reversed span becomes 1.
  const std::int64_t side = static_cast<std::int64_t>(high) - low;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(side, 1, 0xFFFFFFFF));
}

v::tresult on_size(void* self, v::ViewRect* rect) {
  return v::guarded(v::kResultFalse, [&] {
    if (rect == nullptr) return v::kInvalidArgument;
    EditorView& view = *view_of(self);
    // Capped before anything is stored or sent: a host's 100000 × 100000 would otherwise
    // become a 40 GB frame inside the host.
    const auto [w, h] = cap_editor_size(side_of(rect->left, rect->right), side_of(rect->top, rect->bottom));
    // The clamp keeps the divisor at 0.5 or more, so the divisions below cannot divide by zero.
    const float s = clamp_view_scale(view.scale.load());
    {
      std::lock_guard lock(view.size_mutex);
      // 1500 pixels at scale 1.5 are stored as 1000; 1 pixel at scale 4 rounds to 0 and is lifted
      // to 1.
      view.width = std::max<std::uint32_t>(1, pcm_core::saturate_cast<std::uint32_t>(std::round(static_cast<double>(w) / s)));
      view.height = std::max<std::uint32_t>(1, pcm_core::saturate_cast<std::uint32_t>(std::round(static_cast<double>(h) / s)));
    }
    {
      std::lock_guard lock(view.slot->editor_mutex);
      // The editor gets the capped pixels, not the unscaled size stored above.
      if (view.slot->editor) view.slot->editor->send_resize(w, h);
    }
    return v::kResultOk;
  });
}

v::tresult on_focus(void* self, v::TBool state) {
  return v::guarded(v::kResultFalse, [&] {
    EditorView& view = *view_of(self);
    {
      std::lock_guard lock(view.slot->editor_mutex);
      if (view.slot->editor) view.slot->editor->send_focus(state != 0);
    }
    return v::kResultOk;
  });
}

v::tresult set_frame(void* self, void* frame) {
  return v::guarded(v::kResultFalse, [&] {
    EditorView& view = *view_of(self);
    // The timer sits on the old frame's run loop, so it goes before the frame is replaced.
    unregister_slot_timer(*view.slot);
    set_slot_frame(*view.slot, frame);
    // Covers a frame that arrives after attached. With a null frame this only leaves the watch
    // flag off.
    if (editor_running(*view.slot)) register_view_timer(view.slot, *view.bridge);
    return v::kResultOk;
  });
}

v::tresult can_resize(void*) { return v::kResultTrue; }

// Only enlarges, moving right and bottom while left and top stay; it sets no upper limit.
v::tresult check_size_constraint(void* self, v::ViewRect* rect) {
  return v::guarded(v::kResultFalse, [&] {
    if (rect == nullptr) return v::kInvalidArgument;
    const double s = clamp_view_scale(view_of(self)->scale.load());
    const auto min_w = pcm_core::saturate_cast<std::int32_t>(std::trunc(kMinViewWidth * s));
    const auto min_h = pcm_core::saturate_cast<std::int32_t>(std::trunc(kMinViewHeight * s));
    if (static_cast<std::int64_t>(rect->right) - rect->left < min_w) {
      // Added as doubles and saturated, so a left edge near the int32 maximum stops there instead
      // of wrapping.
      rect->right = pcm_core::saturate_cast<std::int32_t>(static_cast<double>(rect->left) + min_w);
    }
    if (static_cast<std::int64_t>(rect->bottom) - rect->top < min_h) {
      rect->bottom = pcm_core::saturate_cast<std::int32_t>(static_cast<double>(rect->top) + min_h);
    }
    return v::kResultTrue;
  });
}

// Asks for the stored size at the current scale, so the caller must store a new scale first.
void request_host_resize(EditorView& view) {
  void* frame = slot_frame(*view.slot);
  if (frame == nullptr) return;
  const auto [w, h] = logical_size(view);
  const auto [pw, ph] = physical_size(w, h, view.scale.load());
  v::ViewRect rect{0, 0, static_cast<std::int32_t>(std::min<std::uint32_t>(pw, 0x7FFFFFFF)),
                   static_cast<std::int32_t>(std::min<std::uint32_t>(ph, 0x7FFFFFFF))};
  const auto& f = v::table_of<v::IPlugFrameVtbl>(frame);
  // A host may call on_size from inside this call. That takes size_mutex and editor_mutex, so
  // neither may be held here.
  f.resizeView(frame, &view.view, &rect);
  f.release(frame);
}

// ---- IPlugViewContentScaleSupport ----
v::tresult set_content_scale_factor(void* self, float factor) {
  return v::guarded(v::kResultFalse, [&] {
    if (!std::isfinite(factor) || factor < 0.5F || factor > 4.0F) return v::kInvalidArgument;
    EditorView& view = *view_of(self);
    // The old factor comes back from the same atomic step that stores the new one, so two calls
    // cannot both compare against the same old value.
    const float previous = clamp_view_scale(view.scale.exchange(factor));
    {
      std::lock_guard lock(view.slot->editor_mutex);
      if (view.slot->editor) view.slot->editor->send_scale(factor);
    }
    // The editor has the new scale before the host is asked to resize. Repeating the same factor
    // asks for nothing.
    if (std::fabs(previous - clamp_view_scale(factor)) > 1.1920929e-7F) request_host_resize(view);
    return v::kResultOk;
  });
}

constexpr v::IPlugViewVtbl kViewTable = {view_query_interface, view_add_ref,     view_release, is_platform_type_supported,
                                         attached,             removed,          not_handled_wheel, not_handled_key,
                                         not_handled_key,      get_size,         on_size,      on_focus,
                                         set_frame,            can_resize,       check_size_constraint};
constexpr v::IPlugViewContentScaleSupportVtbl kScaleTable = {view_query_interface, view_add_ref, view_release,
                                                             set_content_scale_factor};

}  // namespace

std::optional<v::FrameSurfaceDescriptor> frame_surface_descriptor_from_parent(const void* parent) {
  // The kit's check reads the host's declared size before anything past it.
  static_assert(sizeof(v::FrameSurfaceDescriptor) == velt_kit::kFrameSurfaceMinSize);
  if (!velt_kit::frame_surface_descriptor_from_parent(parent)) return std::nullopt;
  v::FrameSurfaceDescriptor d;
  // Copied, so the result does not depend on the host's memory afterwards. The size assertion
  // above keeps the read within the minimum size the check accepts.
  std::memcpy(&d, parent, sizeof(d));
  return d;
}

// NaN would pass through std::clamp unchanged, so non-finite values become 1 first; 8 becomes 4.
float clamp_view_scale(float scale) noexcept { return std::isfinite(scale) ? std::clamp(scale, 0.5F, 4.0F) : 1.0F; }

std::pair<std::uint32_t, std::uint32_t> physical_size(std::uint32_t width, std::uint32_t height, float scale) noexcept {
  const double s = clamp_view_scale(scale);
  auto side = [s](std::uint32_t v) {
    // 801 at 1.25 is 1001.25 and gives 1001; a side of 0 gives 1.
    return std::max<std::uint32_t>(1, pcm_core::saturate_cast<std::uint32_t>(std::round(static_cast<double>(v) * s)));
  };
  return {side(width), side(height)};
}

std::pair<std::uint32_t, std::uint32_t> first_view_size(std::optional<velt_kit::ScreenArea> screen) noexcept {
  if (!screen) return {kDefaultViewWidth, kDefaultViewHeight};
  auto side = [](std::uint32_t available, std::uint32_t chrome, std::uint32_t wanted, std::uint32_t least) {
    // Tested before subtracting, since unsigned values would wrap when the screen is smaller than
    // the chrome.
    const std::uint32_t room = available > chrome ? available - chrome : 0;
    // With 1000 available, chrome 100, wanted 1200 and least 600, the side is 900. A tiny screen
    // still gets the least size.
    return std::clamp(room, least, wanted);
  };
  return {side(screen->width, kHostChromeWidth, kDefaultViewWidth, kMinViewWidth),
          side(screen->height, kHostChromeHeight, kDefaultViewHeight, kMinViewHeight)};
}

// Returns null before the module is initialised or once the link is terminated. Otherwise the
// caller owns the one reference.
void* create_editor_view(const std::shared_ptr<ParameterStore>& store, const std::shared_ptr<HostLink>& link) {
  if (!module_initialised() || link->terminated()) return nullptr;
  auto* view = new EditorView();
  std::tie(view->width, view->height) = first_view_size(velt_kit::x11_work_area());
  view->view = {&kViewTable, view};
  view->scale_support = {&kScaleTable, view};
  view->slot = std::make_shared<EditorSlot>();
  link->add_editor_slot(view->slot);
  view->bridge = std::make_shared<HostBridge>(store, link);
  return &view->view;
}

std::shared_ptr<HostBridge> editor_view_bridge(void* view) { return view_of(view)->bridge; }

}  // namespace tessarynth
