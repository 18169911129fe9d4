/*
 * Implements the host object a plug-in calls to resize its view and to register timers and file
 * descriptor handlers. One heap object carries two interfaces, each with its own table pointer,
 * over a shared reference count and state. The host drives the registrations: it asks for the
 * watched descriptors, reports ready ones and runs due timers, sleeping for at most the returned
 * wait. Resize callbacks, timer and descriptor events and the release of removed handlers run
 * outside the mutex, because that code may call back into the frame and the mutex is not
 * recursive. Closing empties the frame, but the object lives until its last reference goes.
 */
#include "vst3-host-core/plug_frame.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include "vst3-abi/counted.hpp"
#include "vst3-abi/guarded.hpp"
#include "vst3-abi/vst3_abi.hpp"

namespace vst3_host_core {

namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
  void* handler;  // ITimerHandler, one reference held
  std::chrono::milliseconds interval;
  Clock::time_point due;
};
struct Watch {
  void* handler;  // IEventHandler, one reference held
  int fd;
};

// The address of each table pointer is what callers hold as the interface pointer. The mutex
// guards the fields declared after it; the count is atomic and the tables are set once at
// creation.
struct PlugFrame {
  const vst3_abi::IPlugFrameVtbl* frame_vtbl = nullptr;
  const vst3_abi::IRunLoopVtbl* loop_vtbl = nullptr;
  std::atomic<std::int64_t> refs{1};
  std::mutex mutex;
  std::shared_ptr<ResizeCallback> callback;  // taken out while it runs
  // Changes when the frame closes, so a resize still running its callback can tell that it must
  // not put it back.
  std::uint64_t callback_generation = 0;
  bool closed = false;
  std::vector<Timer> timers;
  std::vector<Watch> watches;
};

void add_ref_iface(void* object) { vst3_abi::table_of<vst3_abi::FUnknownVtbl>(object).addRef(object); }

// Finds the object from either interface pointer by looking at which table it points to, then
// steps back by that member's offset. Where loop_vtbl sits 8 bytes in, a loop pointer moves back 8
// and a frame pointer 0. A pointer to anything but these two interfaces would yield a wrong
// address.
PlugFrame* frame_from(void* self) {
  extern const vst3_abi::IPlugFrameVtbl kFrameTable;
  auto** slot = static_cast<const void**>(self);
  std::size_t offset = *slot == &kFrameTable ? offsetof(PlugFrame, frame_vtbl) : offsetof(PlugFrame, loop_vtbl);
  return reinterpret_cast<PlugFrame*>(static_cast<char*>(self) - offset);
}

std::uint32_t frame_add_ref(void* self) { return vst3_abi::add_ref_bounded(frame_from(self)->refs); }
std::uint32_t frame_release(void* self) {
  PlugFrame* f = frame_from(self);
  const std::int64_t left = vst3_abi::drop_ref(f->refs);
  // With no references left nobody else can reach the object, so the lists are walked without the
  // lock. After a close they are already empty.
  if (left == 0) {
    for (auto& t : f->timers) vst3_abi::release_interface(t.handler);
    for (auto& w : f->watches) vst3_abi::release_interface(w.handler);
    delete f;
  }
  return vst3_abi::release_result(left);
}

vst3_abi::tresult frame_query(void* self, const std::uint8_t* iid, void** obj) {
  PlugFrame* f = frame_from(self);
  return vst3_abi::answer_query(iid, obj,
                                {{&vst3_abi::kIPlugFrameIid, &f->frame_vtbl}, {&vst3_abi::kIRunLoopIid, &f->loop_vtbl}},
                                [f] { vst3_abi::add_ref_bounded(f->refs); });
}

// Subtracts in 64 bits since the 32-bit difference could overflow. An empty or inverted side gives
// 1, and INT32_MIN to INT32_MAX gives INT32_MAX, so the result still fits the signed ViewRect
// fields.
std::uint32_t saturated_side(std::int32_t low, std::int32_t high) {
  std::int64_t side = static_cast<std::int64_t>(high) - low;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(side, 1, INT32_MAX));
}

// Tells the host the new size first, then the view. The callback is moved out while it runs, so a
// nested resize finds none and goes straight to onSize. The view receives a rectangle at the
// origin with the clamped size, not the one passed in.
vst3_abi::tresult frame_resize_view(void* self, void* view, vst3_abi::ViewRect* size) {
  if (size == nullptr) return vst3_abi::kInvalidArgument;
  PlugFrame* f = frame_from(self);
  const std::uint32_t width = saturated_side(size->left, size->right);
  const std::uint32_t height = saturated_side(size->top, size->bottom);
  std::shared_ptr<ResizeCallback> callback;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(f->mutex);
    if (!f->closed) {
      callback = std::move(f->callback);
      generation = f->callback_generation;
    }
  }
  if (callback && *callback) (*callback)(width, height);
  if (callback) {
    std::lock_guard lock(f->mutex);
    // Put back unless the frame closed or got another callback meanwhile.
    if (!f->closed && !f->callback && f->callback_generation == generation) f->callback = std::move(callback);
  }
  if (view != nullptr) {
    vst3_abi::ViewRect rect{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    vst3_abi::table_of<vst3_abi::IPlugViewVtbl>(view).onSize(view, &rect);
  }
  return vst3_abi::kResultOk;
}

// Takes every entry of `handler` out of `list` under the frame's lock and drops their
// references outside it (a handler's release may call back into the frame).
template <class Entry>
vst3_abi::tresult unregister_from(PlugFrame* f, std::vector<Entry> PlugFrame::*list, void* handler) {
  if (handler == nullptr) return vst3_abi::kInvalidArgument;
  // Holds one pointer per removed entry: a handler registered three times held three references
  // and gets three releases.
  std::vector<void*> dropped;
  {
    std::lock_guard lock(f->mutex);
    auto& entries = f->*list;
    auto it = std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) {
      if (e.handler != handler) return false;
      dropped.push_back(e.handler);
      return true;
    });
    entries.erase(it, entries.end());
  }
  for (void* h : dropped) vst3_abi::release_interface(h);
  return dropped.empty() ? vst3_abi::kResultFalse : vst3_abi::kResultOk;
}

// The list owns one reference per entry. Duplicates are accepted, so one handler can watch several
// descriptors, and a closed frame refuses without taking a reference.
vst3_abi::tresult loop_register_handler(void* self, void* handler, int fd) {
  if (handler == nullptr || fd < 0) return vst3_abi::kInvalidArgument;
  PlugFrame* f = frame_from(self);
  std::lock_guard lock(f->mutex);
  if (f->closed) return vst3_abi::kResultFalse;
  add_ref_iface(handler);
  f->watches.push_back({handler, fd});
  return vst3_abi::kResultOk;
}

vst3_abi::tresult loop_unregister_handler(void* self, void* handler) {
  return unregister_from(frame_from(self), &PlugFrame::watches, handler);
}

// The interval is clamped to between 1 ms and 24 hours while still unsigned, so a huge value
// cannot turn negative in the cast. The first tick comes one full interval after registration.
vst3_abi::tresult loop_register_timer(void* self, void* handler, std::uint64_t milliseconds) {
  if (handler == nullptr) return vst3_abi::kInvalidArgument;
  PlugFrame* f = frame_from(self);
  // A zero interval would spin the loop; one millisecond is as often as it runs anyway.
  auto interval = std::chrono::milliseconds(
      static_cast<std::int64_t>(std::clamp<std::uint64_t>(milliseconds, 1, 24ull * 3600 * 1000)));
  std::lock_guard lock(f->mutex);
  if (f->closed) return vst3_abi::kResultFalse;
  add_ref_iface(handler);
  f->timers.push_back({handler, interval, Clock::now() + interval});
  return vst3_abi::kResultOk;
}

vst3_abi::tresult loop_unregister_timer(void* self, void* handler) {
  return unregister_from(frame_from(self), &PlugFrame::timers, handler);
}

}  // namespace

namespace {
extern const vst3_abi::IPlugFrameVtbl kFrameTable;
const vst3_abi::IPlugFrameVtbl kFrameTable = {
    vst3_abi::entry<"IPlugFrame::queryInterface", frame_query>,
    vst3_abi::entry<"IPlugFrame::addRef", frame_add_ref>,
    vst3_abi::entry<"IPlugFrame::release", frame_release>,
    vst3_abi::entry<"IPlugFrame::resizeView", frame_resize_view>,
};
// The first three entries are the same functions as in the frame table, so both interfaces share
// one count and answer the same queries.
const vst3_abi::IRunLoopVtbl kLoopTable = {
    vst3_abi::entry<"IRunLoop::queryInterface", frame_query>,
    vst3_abi::entry<"IRunLoop::addRef", frame_add_ref>,
    vst3_abi::entry<"IRunLoop::release", frame_release>,
    vst3_abi::entry<"IRunLoop::registerEventHandler", loop_register_handler>,
    vst3_abi::entry<"IRunLoop::unregisterEventHandler", loop_unregister_handler>,
    vst3_abi::entry<"IRunLoop::registerTimer", loop_register_timer>,
    vst3_abi::entry<"IRunLoop::unregisterTimer", loop_unregister_timer>,
};
}  // namespace

// The caller owns the initial reference. The result is the frame interface pointer, which the
// functions below take as their frame argument.
void* host_plug_frame_new(ResizeCallback callback) {
  auto* f = new PlugFrame();
  f->frame_vtbl = &kFrameTable;
  f->loop_vtbl = &kLoopTable;
  if (callback) f->callback = std::make_shared<ResizeCallback>(std::move(callback));
  return &f->frame_vtbl;
}

// Detaches everything under the lock and releases it afterwards. The caller's own reference is not
// dropped, and a second call finds nothing left to release.
void close_plug_frame(void* frame) {
  if (frame == nullptr) return;
  PlugFrame* f = frame_from(frame);
  std::shared_ptr<ResizeCallback> callback;
  std::vector<Timer> timers;
  std::vector<Watch> watches;
  {
    std::lock_guard lock(f->mutex);
    f->closed = true;
    ++f->callback_generation;
    callback = std::move(f->callback);
    timers = std::move(f->timers);
    watches = std::move(f->watches);
  }
  for (auto& t : timers) vst3_abi::release_interface(t.handler);
  for (auto& w : watches) vst3_abi::release_interface(w.handler);
}

// Runs each timer due at `now` once and returns the wait until the next one, or nullopt when none
// remain. A 10 ms timer due at 100 and run at 135 fires once and is next due at 145. A timer
// unregistered by an earlier handler in the same pass still gets this tick.
std::optional<std::chrono::milliseconds> run_plug_frame_timers(void* frame, Clock::time_point now) {
  if (frame == nullptr) return std::nullopt;
  PlugFrame* f = frame_from(frame);
  std::vector<void*> due;
  {
    std::lock_guard lock(f->mutex);
    for (auto& t : f->timers) {
      if (t.due > now) continue;
      add_ref_iface(t.handler);
      due.push_back(t.handler);
      // Late ticks are not replayed: the next one is an interval from now.
      t.due = now + t.interval;
    }
  }
  // A timer may unregister itself or others while it runs: each holds its own reference.
  for (void* h : due) {
    vst3_abi::table_of<vst3_abi::ITimerHandlerVtbl>(h).onTimer(h);
    vst3_abi::release_interface(h);
  }
  std::lock_guard lock(f->mutex);
  if (f->timers.empty()) return std::nullopt;
  auto next = std::min_element(f->timers.begin(), f->timers.end(),
                               [](const Timer& a, const Timer& b) { return a.due < b.due; })->due;
  // Measured from the current time, since the handlers may have taken a while. Rounding up turns
  // 2.3 ms into 3, so the caller does not wake before the timer is due; an overdue one gives 0.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
  return std::max(wait, std::chrono::milliseconds(0));
}

// One element per registration, so a descriptor with two handlers appears twice.
std::vector<int> plug_frame_watched_fds(void* frame) {
  std::vector<int> fds;
  if (frame == nullptr) return fds;
  PlugFrame* f = frame_from(frame);
  std::lock_guard lock(f->mutex);
  for (const auto& w : f->watches) fds.push_back(w.fd);
  return fds;
}

// Calls each handler watching this descriptor, holding an extra reference so that one unregistered
// midway stays alive for its call. A descriptor nobody watches does nothing.
void plug_frame_fd_ready(void* frame, int fd) {
  if (frame == nullptr) return;
  PlugFrame* f = frame_from(frame);
  std::vector<void*> ready;
  {
    std::lock_guard lock(f->mutex);
    for (const auto& w : f->watches) {
      if (w.fd != fd) continue;
      add_ref_iface(w.handler);
      ready.push_back(w.handler);
    }
  }
  for (void* h : ready) {
    vst3_abi::table_of<vst3_abi::IEventHandlerVtbl>(h).onFDIsSet(h, fd);
    vst3_abi::release_interface(h);
  }
}

std::size_t plug_frame_timer_count(void* frame) {
  if (frame == nullptr) return 0;
  PlugFrame* f = frame_from(frame);
  std::lock_guard lock(f->mutex);
  return f->timers.size();
}

// Narrower than frame_query: the run loop id gives false here, though the object answers for it.
bool is_plug_frame_iid(const std::uint8_t* iid) {
  return iid != nullptr &&
         (vst3_abi::iid_equal(iid, vst3_abi::kFUnknownIid) || vst3_abi::iid_equal(iid, vst3_abi::kIPlugFrameIid));
}

}  // namespace vst3_host_core
