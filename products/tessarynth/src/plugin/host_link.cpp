// Sections:
//   the host context's timer
//   editor thread
//   editor slots
//   the message queue
//   host calls, hooks and the link's own thread
//   the module's delivery threads

#include "tessarynth/plugin/host_link.hpp"

#include <semaphore.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>
#include <bit>
#include <chrono>
#include <vector>
#include <pthread.h>

#include "vst3-abi/guarded.hpp"
#include "vst3-abi/vst3_abi.hpp"

namespace tessarynth {

namespace v = ::vst3_abi;

namespace {
void release_object(void* object) {
  if (object != nullptr) v::table_of<v::FUnknownVtbl>(object).release(object);
}
void add_ref_object(void* object) {
  if (object != nullptr) v::table_of<v::FUnknownVtbl>(object).addRef(object);
}

// ---- the host context's timer ----

// The timer on the run loop a host context offers: a delivery from the host's own loop,
// whether or not an editor is open.
struct ContextTimer {
  const v::ITimerHandlerVtbl* table;
  std::atomic<std::int64_t> references{1};
  std::weak_ptr<HostLink> link;
};

v::tresult context_timer_query(void* self, const std::uint8_t* iid, void** obj) {
  if (obj == nullptr) return v::kInvalidArgument;
  *obj = nullptr;
  if (iid == nullptr || (!v::iid_equal(iid, v::kFUnknownIid) && !v::iid_equal(iid, v::kITimerHandlerIid))) {
    return v::kNoInterface;
  }
  static_cast<ContextTimer*>(self)->references.fetch_add(1);
  *obj = self;
  return v::kResultOk;
}
std::uint32_t context_timer_add_ref(void* self) {
  return static_cast<std::uint32_t>(static_cast<ContextTimer*>(self)->references.fetch_add(1) + 1);
}
std::uint32_t context_timer_release(void* self) {
  auto* timer = static_cast<ContextTimer*>(self);
  const std::int64_t count = timer->references.fetch_sub(1) - 1;
  if (count == 0) delete timer;
  return static_cast<std::uint32_t>(std::max<std::int64_t>(count, 0));
}
void context_timer_fire(void* self) {
  vst3_abi::guarded(0, [&] {
    if (const auto link = static_cast<ContextTimer*>(self)->link.lock()) link->drain_editor_messages();
    return 0;
  });
}
constexpr v::ITimerHandlerVtbl kContextTimerTable = {context_timer_query, context_timer_add_ref, context_timer_release,
                                                     context_timer_fire};

void* make_context_timer(const std::shared_ptr<HostLink>& link) {
  return new ContextTimer{&kContextTimerTable, 1, link};
}

// Set while this thread is inside the host's component handler on our behalf: a host call
// made from there tells the host nothing itself.
thread_local bool t_in_handler = false;
// Set when this thread asked the host to read the values or the parameters' information
// again: the host call it runs moved something to tell.
thread_local bool t_restart_queued = false;
// Set when this thread's host call queued the request to re-read every value while none
// waited: perform_now, having told each moved value, takes it back (told once).
thread_local bool t_values_restart_new = false;
struct InHandler {
  bool was = std::exchange(t_in_handler, true);
  InHandler() = default;
  InHandler(const InHandler&) = delete;
  InHandler& operator=(const InHandler&) = delete;
  ~InHandler() { t_in_handler = was; }
};

void restart_host(void* handler, std::int32_t flags) {
  const auto& h = v::table_of<v::IComponentHandlerVtbl>(handler);
  // The same order a delivery uses: the latency, the information, then the values.
  if ((flags & v::kLatencyChanged) != 0) h.restartComponent(handler, v::kLatencyChanged);
  if ((flags & v::kParamTitlesChanged) != 0) h.restartComponent(handler, v::kParamTitlesChanged);
  if ((flags & v::kParamValuesChanged) != 0) h.restartComponent(handler, v::kParamValuesChanged);
}
}  // namespace

// ---- editor thread ----

EditorThread::EditorThread() : wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

EditorThread::~EditorThread() {
  close();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void EditorThread::wake() noexcept {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_one();
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    // Non-blocking: a counter that is already set wakes the thread just as well.
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
    // After the write: a reader that sees the flag finds the count there.
    fd_signalled_.store(true, std::memory_order_release);
  }
}

void EditorThread::clear_wakes() noexcept {
  {
    std::lock_guard lock(mutex_);
    woken_ = false;
  }
  // Read only when a wake was written: an idle editor's looks make no system call here.
  if (wake_fd_ >= 0 && fd_signalled_.exchange(false, std::memory_order_acq_rel)) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &count, sizeof count);
  }
}

void EditorThread::send_resize(std::uint32_t width, std::uint32_t height) {
  {
    std::lock_guard lock(mutex_);
    pending_.resize = std::pair{width, height};
  }
  wake();
}

void EditorThread::send_scale(float scale) {
  {
    std::lock_guard lock(mutex_);
    pending_.scale = scale;
  }
  wake();
}

void EditorThread::send_focus(bool focus) {
  {
    std::lock_guard lock(mutex_);
    pending_.focus = focus;
  }
  wake();
}

void EditorThread::close() {
  stop_.store(true, std::memory_order_release);
  {
    std::lock_guard lock(mutex_);
    pending_.close = true;
  }
  wake();
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // never join ourselves; the thread is already on its way out
    } else {
      thread.join();
    }
  }
}

EditorCommands EditorThread::wait_commands(int timeout_ms) {
  std::unique_lock lock(mutex_);
  const auto ready = [&] { return woken_ || pending_.close || pending_.resize || pending_.scale || pending_.focus; };
  if (timeout_ms < 0) {
    wake_.wait(lock, ready);
  } else if (timeout_ms > 0) {
    wake_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
  }
  woken_ = false;
  EditorCommands out = pending_;
  const bool closing = pending_.close;
  pending_ = EditorCommands{};
  pending_.close = closing;
  return out;
}

// ---- editor slots ----

bool editor_running(EditorSlot& slot) {
  std::lock_guard lock(slot.editor_mutex);
  return slot.editor != nullptr;
}

void* slot_frame(EditorSlot& slot) {
  std::lock_guard lock(slot.frame_mutex);
  add_ref_object(slot.frame);
  return slot.frame;
}

void set_slot_frame(EditorSlot& slot, void* frame) {
  add_ref_object(frame);
  void* previous = nullptr;
  {
    std::lock_guard lock(slot.frame_mutex);
    previous = slot.frame;
    slot.frame = frame;
  }
  release_object(previous);
}

void release_slot_frame(EditorSlot& slot) { set_slot_frame(slot, nullptr); }

void unregister_slot_timer(EditorSlot& slot) {
  void* run_loop = nullptr;
  void* timer = nullptr;
  std::shared_ptr<HostLink> link;
  {
    std::lock_guard lock(slot.timer_mutex);
    run_loop = slot.run_loop;
    timer = slot.timer;
    slot.run_loop = nullptr;
    slot.timer = nullptr;
    if (timer != nullptr) link = slot.link.lock();
  }
  if (run_loop != nullptr && timer != nullptr) {
    v::table_of<v::IRunLoopVtbl>(run_loop).unregisterTimer(run_loop, timer);
  }
  release_object(timer);
  release_object(run_loop);
  if (link) link->detach_host_timer();
}

void close_slot_editor(EditorSlot& slot) {
  unregister_slot_timer(slot);
  std::unique_ptr<EditorThread> editor;
  {
    std::lock_guard lock(slot.editor_mutex);
    editor = std::move(slot.editor);
  }
  if (editor) editor->close();
}

// ---- the message queue ----

HostLink::HostLink() { wake_ready_ = ::sem_init(&wake_, 0, 0) == 0; }

HostLink::~HostLink() {
  stop_delivery_thread();
  if (wake_ready_) ::sem_destroy(&wake_);
  void* handler = nullptr;
  {
    std::lock_guard lock(handler_mutex_);
    handler = handler_;
    handler_ = nullptr;
  }
  release_object(handler);
}

void HostLink::queue_editor_message(EditorMessage message) {
  if (terminated()) return;
  {
    std::lock_guard lock(queue_mutex_);
    queue_locked(message);
  }
  ensure_delivery_thread();
}

void HostLink::queue_editor_messages(std::span<const EditorMessage> messages) {
  if (terminated()) return;
  {
    std::lock_guard lock(queue_mutex_);
    for (const EditorMessage& m : messages) queue_locked(m);
  }
  ensure_delivery_thread();
}

void HostLink::queue_locked(EditorMessage message) {
  message.id &= 0xFFFFu;
  if (message.kind == EditorMessageKind::RestartValues || message.kind == EditorMessageKind::RestartTitles)
    t_restart_queued = true;
  if (message.kind == EditorMessageKind::RestartValues && (restart_flags_ & v::kParamValuesChanged) == 0)
    t_values_restart_new = true;
  if (message.kind == EditorMessageKind::Restart) {
    restart_flags_ |= v::kLatencyChanged;
    return;
  }
  if (message.kind == EditorMessageKind::RestartValues) {
    restart_flags_ |= v::kParamValuesChanged;
    return;
  }
  if (message.kind == EditorMessageKind::RestartTitles) {
    restart_flags_ |= v::kParamTitlesChanged;
    return;
  }
  if (message.id >= kEditorMessageIds) return;
  PendingEdit& p = pending_[message.id];
  if (!p.listed) {
    p.listed = true;
    order_[order_size_++] = static_cast<std::uint16_t>(message.id);
  }
  switch (message.kind) {
    case EditorMessageKind::BeginEdit:
      // An end the host has not seen yet followed by a new begin: the host's touch simply
      // stays open.
      if (p.end) {
        p.end = false;
      } else {
        p.begin = true;
      }
      break;
    case EditorMessageKind::PerformEdit:
      p.perform = true;
      p.value = message.value;
      break;
    case EditorMessageKind::EndEdit: p.end = true; break;
    case EditorMessageKind::Restart:
    case EditorMessageKind::RestartValues:
    case EditorMessageKind::RestartTitles: break;
  }
}

// A touch queued whole goes out over three deliveries at least: its begin, then its value,
// then its end once held kTouchHold. Any other gesture goes out as it was queued.
std::vector<EditorMessage> HostLink::take_queued(std::chrono::steady_clock::time_point now) {
  std::vector<EditorMessage> out;
  std::lock_guard lock(queue_mutex_);
  if (order_size_ == 0 && restart_flags_ == 0) return out;  // the timer's usual look: no allocation
  out.reserve(3 * order_size_ + 3);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < order_size_; ++i) {
    const std::uint16_t id = order_[i];
    PendingEdit& p = pending_[id];
    if (p.begin && p.end) {
      out.push_back({EditorMessageKind::BeginEdit, id, 0.0});
      p.begin = false;
      p.held = true;
      p.held_since = now;
    } else if (p.held) {
      if (p.perform) {
        out.push_back({EditorMessageKind::PerformEdit, id, p.value});
        p.perform = false;
      } else if (p.end && now - p.held_since >= kTouchHold) {
        out.push_back({EditorMessageKind::EndEdit, id, 0.0});
        p.end = false;
        p.held = false;
      } else if (!p.end && !p.begin) {
        p.held = false;  // the touch goes on as the editor's own gesture
      }
    } else {
      if (p.begin) out.push_back({EditorMessageKind::BeginEdit, id, 0.0});
      if (p.perform) out.push_back({EditorMessageKind::PerformEdit, id, p.value});
      if (p.end) out.push_back({EditorMessageKind::EndEdit, id, 0.0});
      p.begin = p.perform = p.end = false;
    }
    if (p.begin || p.perform || p.end || p.held) {
      order_[kept++] = id;
    } else {
      p = PendingEdit{};
    }
  }
  order_size_ = kept;
  if ((restart_flags_ & v::kLatencyChanged) != 0) out.push_back({EditorMessageKind::Restart, 0, 0.0});
  if ((restart_flags_ & v::kParamTitlesChanged) != 0) out.push_back({EditorMessageKind::RestartTitles, 0, 0.0});
  if ((restart_flags_ & v::kParamValuesChanged) != 0) out.push_back({EditorMessageKind::RestartValues, 0, 0.0});
  restart_flags_ = 0;
  return out;
}

bool HostLink::pending_locked() const { return order_size_ != 0 || restart_flags_ != 0; }

std::size_t HostLink::queued() const {
  std::lock_guard lock(queue_mutex_);
  std::size_t n = 0;
  for (std::size_t i = 0; i < order_size_; ++i) {
    const PendingEdit& p = pending_[order_[i]];
    n += static_cast<std::size_t>(p.begin) + static_cast<std::size_t>(p.perform) + static_cast<std::size_t>(p.end);
  }
  return n + static_cast<std::size_t>(std::popcount(static_cast<std::uint32_t>(restart_flags_)));
}

std::size_t HostLink::drain_editor_messages() {
  if (terminated()) return 0;
  // One delivery at a time, whichever thread runs it (the link's own thread and a host timer
  // may meet while a timer is attached): a second one leaves what waits to the one under way
  // or the next pass, never waiting for it (it may be the host's UI thread).
  if (draining_.exchange(true, std::memory_order_acq_rel)) return 0;
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag.store(false, std::memory_order_release); }
  } done{draining_};
  {
    std::lock_guard hooks(hooks_mutex_);
    if (hooks_.before_delivery != nullptr) hooks_.before_delivery(hooks_.context);
    if (hooks_.latency_now != nullptr && latency_known_.load(std::memory_order_acquire)) {
      const std::uint32_t now = hooks_.latency_now(hooks_.context);
      if (latency_reported_.exchange(now, std::memory_order_acq_rel) != now) {
        std::lock_guard lock(queue_mutex_);
        restart_flags_ |= v::kLatencyChanged;
      }
    }
  }
  // A host call began meanwhile (the link's thread looked before the hooks; a timer runs
  // beside the host's other threads): what waits goes out once it returned, so the host
  // never re-reads values the call is still changing, nor loses the counts of its sequence.
  if (host_calls_.load(std::memory_order_acquire) > 0) return 0;
  values_since_delivery.store(0, std::memory_order_release);
  loads_since_delivery.store(0, std::memory_order_release);
  std::vector<EditorMessage> messages = take_queued(std::chrono::steady_clock::now());
  if (messages.empty() || terminated()) return messages.size();
  void* handler = nullptr;
  {
    std::lock_guard lock(handler_mutex_);
    handler = handler_;
    add_ref_object(handler);
  }
  if (handler == nullptr) return messages.size();
  const auto& h = v::table_of<v::IComponentHandlerVtbl>(handler);
  const InHandler in_handler;
  for (const EditorMessage& m : messages) {
    if (terminated()) break;
    switch (m.kind) {
      case EditorMessageKind::BeginEdit: h.beginEdit(handler, m.id); break;
      case EditorMessageKind::PerformEdit: h.performEdit(handler, m.id, m.value); break;
      case EditorMessageKind::EndEdit: h.endEdit(handler, m.id); break;
      case EditorMessageKind::Restart: h.restartComponent(handler, v::kLatencyChanged); break;
      case EditorMessageKind::RestartValues: h.restartComponent(handler, v::kParamValuesChanged); break;
      case EditorMessageKind::RestartTitles: h.restartComponent(handler, v::kParamTitlesChanged); break;
    }
  }
  release_object(handler);
  return messages.size();
}

void HostLink::tell_host_now(bool latency) {
  if (t_in_handler || terminated()) return;
  std::int32_t flags = 0;
  if (latency) {
    std::lock_guard hooks(hooks_mutex_);
    if (hooks_.latency_now != nullptr && latency_known_.load(std::memory_order_acquire)) {
      const std::uint32_t now = hooks_.latency_now(hooks_.context);
      if (latency_reported_.exchange(now, std::memory_order_acq_rel) != now) flags |= v::kLatencyChanged;
    }
  }
  // Only what this call moved: a restart someone else queued waits for its delivery.
  if (!std::exchange(t_restart_queued, false) && flags == 0) return;
  void* handler = nullptr;
  {
    std::lock_guard lock(handler_mutex_);
    handler = handler_;
    add_ref_object(handler);
  }
  {
    std::lock_guard lock(queue_mutex_);
    // A restart asked for an activation (a lower latency, a new guard mode) stays with the
    // deliveries; a latency the host has not read was found above.
    flags |= restart_flags_ & (v::kParamTitlesChanged | v::kParamValuesChanged);
    // No handler yet: a delivery tells the host once it set one.
    if (handler == nullptr) {
      restart_flags_ |= flags;
      return;
    }
    restart_flags_ &= ~flags;
  }
  if (flags != 0) {
    const InHandler in_handler;
    restart_host(handler, flags);
  }
  release_object(handler);
}

bool HostLink::in_handler() noexcept { return t_in_handler; }

void HostLink::perform_now(std::span<const EditorMessage> values) {
  if (t_in_handler || terminated()) return;
  void* handler = nullptr;
  {
    std::lock_guard lock(handler_mutex_);
    handler = handler_;
    add_ref_object(handler);
  }
  if (handler == nullptr) return;  // the load's restart tells a host that sets one later
  // Told here (or nothing moved): the load's request to re-read every value is done.
  if (std::exchange(t_values_restart_new, false)) {
    std::lock_guard lock(queue_mutex_);
    restart_flags_ &= ~v::kParamValuesChanged;
  }
  if (!values.empty()) {
    const auto& h = v::table_of<v::IComponentHandlerVtbl>(handler);
    const InHandler in_handler;
    for (const EditorMessage& m : values) {
      if (terminated()) break;
      h.performEdit(handler, m.id, m.value);
    }
  }
  release_object(handler);
}

// ---- host calls, hooks and the link's own thread ----

namespace {
std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// ---- the module's delivery threads ----

namespace {
// Threads of stopped links that were still inside a delivery (or were stopped from inside
// their own): joined by a later stop or at module exit, never detached while the module
// runs, so no code of ours runs after the module's exit returned. Never destroyed: a
// thread may end after static destruction began.
struct DeliveryThreads {
  std::mutex mutex;
  std::condition_variable ended;
  struct Handed {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Handed> handed;  // under mutex
  std::atomic<std::size_t> running{0};
};
DeliveryThreads& delivery_threads() {
  static DeliveryThreads* threads = new DeliveryThreads;
  return *threads;
}

// Joins the handed threads that have ended. Under the registry's mutex.
void join_ended_locked(DeliveryThreads& threads) {
  std::erase_if(threads.handed, [](DeliveryThreads::Handed& h) {
    if (!h.done->load(std::memory_order_acquire)) return false;
    if (h.thread.joinable() && h.thread.get_id() != std::this_thread::get_id()) h.thread.join();
    return !h.thread.joinable();
  });
}

void hand_over(std::thread thread, std::shared_ptr<std::atomic<bool>> done) {
  DeliveryThreads& threads = delivery_threads();
  std::lock_guard lock(threads.mutex);
  join_ended_locked(threads);
  threads.handed.push_back({std::move(thread), std::move(done)});
}
}  // namespace

bool join_delivery_threads(std::chrono::milliseconds wait) {
  DeliveryThreads& threads = delivery_threads();
  std::unique_lock lock(threads.mutex);
  const auto all_done = [&] {
    return std::all_of(threads.handed.begin(), threads.handed.end(),
                       [](const DeliveryThreads::Handed& h) { return h.done->load(std::memory_order_acquire); });
  };
  const bool ended = threads.ended.wait_for(lock, wait, all_done);
  join_ended_locked(threads);
  if (ended) return true;
  // Still held inside a host call: it ends by itself once the host lets it go, and the
  // module (linked never to be unloaded) stays mapped under it.
  for (DeliveryThreads::Handed& h : threads.handed) {
    if (h.thread.joinable()) h.thread.detach();
  }
  threads.handed.clear();
  return false;
}

std::size_t delivery_threads_running() noexcept { return delivery_threads().running.load(std::memory_order_acquire); }

HostLink::HostCall::HostCall(HostLink& link) noexcept : link_(link) {
  if (!t_in_handler) t_restart_queued = t_values_restart_new = false;  // what this call moves is told at its end
  link_.host_calls_.fetch_add(1, std::memory_order_acq_rel);
}

HostLink::HostCall::~HostCall() {
  link_.host_call_left_ns_.store(steady_ns(), std::memory_order_release);
  // What the call left (a message, a pick to settle, counters to clear) goes out once the
  // host's sequence is over.
  if (link_.host_calls_.fetch_sub(1, std::memory_order_acq_rel) == 1) link_.ensure_delivery_thread();
}

void HostLink::set_delivery_hooks(const DeliveryHooks& hooks) {
  std::lock_guard lock(hooks_mutex_);
  hooks_ = hooks;
}

void HostLink::clear_delivery_hooks() {
  std::lock_guard lock(hooks_mutex_);
  hooks_ = DeliveryHooks{};
}

void HostLink::note_latency_read(std::uint32_t latency) noexcept {
  latency_reported_.store(latency, std::memory_order_release);
  latency_known_.store(true, std::memory_order_release);
}

void HostLink::wake_thread() noexcept MERROW_NONBLOCKING {
  if (wake_ready_) ::sem_post(&wake_);
}

void HostLink::attach_host_timer() { host_timers_.fetch_add(1, std::memory_order_acq_rel); }
void HostLink::detach_host_timer() {
  host_timers_.fetch_sub(1, std::memory_order_acq_rel);
  std::lock_guard lock(thread_mutex_);
  poke_ = true;  // what waits goes out by the link's own thread now
  wake_thread();
}

void HostLink::clear_terminated() {
  terminated_.store(false, std::memory_order_release);
  std::lock_guard lock(thread_mutex_);
  if (!thread_.joinable()) thread_stop_ = false;
}
bool HostLink::has_ui_timer() { return host_timers_.load(std::memory_order_acquire) > 0; }

void HostLink::watch_audio(bool on) {
  {
    std::lock_guard lock(thread_mutex_);
    audio_watch_ = on;
    wake_thread();
  }
  if (on) ensure_delivery_thread();
}

void HostLink::ensure_delivery_thread() {
  if (terminated()) return;
  std::lock_guard lock(thread_mutex_);
  poke_ = true;
  wake_thread();
  if (thread_.joinable() || thread_stop_) return;
  // The thread keeps the link alive; stop_delivery_thread ends it.
  std::shared_ptr<HostLink> self;
  try {
    self = shared_from_this();
  } catch (const std::bad_weak_ptr&) {
    return;  // a link no one shares (a test's own): its owner delivers
  }
  DeliveryThreads& threads = delivery_threads();
  try {
    thread_done_ = std::make_shared<std::atomic<bool>>(false);
  } catch (const std::bad_alloc&) {
    return;  // no thread: the host's timers, if any, still deliver
  }
  threads.running.fetch_add(1, std::memory_order_acq_rel);
  try {
    thread_ = std::thread([self = std::move(self), done = thread_done_]() mutable {
      ::pthread_setname_np(::pthread_self(), "tessarynth-host");
      self->delivery_loop();
      // The link may end here, on this thread, with the last reference.
      self.reset();
      DeliveryThreads& all = delivery_threads();
      {
        std::lock_guard registry_lock(all.mutex);
        done->store(true, std::memory_order_release);
        all.running.fetch_sub(1, std::memory_order_acq_rel);
      }
      all.ended.notify_all();
    });
  } catch (const std::system_error&) {
    // The system gave no thread: nothing waits for one that never ran.
    threads.running.fetch_sub(1, std::memory_order_acq_rel);
    thread_done_.reset();
  }
}

// Delivers for a host that has no timer of its own: once no host call runs and the last one
// returned kHostSettle ago. Looks every kDeliveryPoll while something waits or was poked,
// else sleeps until woken (a queued message, a host call's end, the audio thread moving the
// latency, a stop): an idle instance costs no wake-ups.
void HostLink::delivery_loop() {
  std::unique_lock lock(thread_mutex_);
  for (;;) {
    bool waiting = false;
    {
      std::lock_guard q(queue_mutex_);
      waiting = pending_locked();
    }
    if (thread_stop_) break;
    const bool soon = !has_ui_timer() && (waiting || poke_);
    lock.unlock();
    if (!wake_ready_) {
      std::this_thread::sleep_for(kDeliveryPoll);  // no semaphore: the old polling
    } else if (soon) {
      timespec until{};
      ::clock_gettime(CLOCK_MONOTONIC, &until);
      until.tv_nsec += std::chrono::duration_cast<std::chrono::nanoseconds>(kDeliveryPoll).count();
      until.tv_sec += until.tv_nsec / 1000000000;
      until.tv_nsec %= 1000000000;
      ::sem_clockwait(&wake_, CLOCK_MONOTONIC, &until);
    } else {
      ::sem_wait(&wake_);
    }
    lock.lock();
    if (thread_stop_) break;
    poke_ = false;
    if (terminated() || has_ui_timer()) continue;
    if (host_calls_.load(std::memory_order_acquire) > 0) continue;
    const std::int64_t since = steady_ns() - host_call_left_ns_.load(std::memory_order_acquire);
    if (since < std::chrono::duration_cast<std::chrono::nanoseconds>(kHostSettle).count()) {
      poke_ = true;  // look again soon
      continue;
    }
    thread_delivering_ = true;
    lock.unlock();
    drain_editor_messages();
    lock.lock();
    thread_delivering_ = false;
    thread_idle_.notify_all();
  }
  thread_delivering_ = false;
  thread_idle_.notify_all();
}

void HostLink::stop_delivery_thread() {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
  {
    std::unique_lock lock(thread_mutex_);
    thread_stop_ = true;
    wake_thread();
    if (!thread_.joinable()) return;
    done = std::move(thread_done_);
    if (thread_.get_id() == std::this_thread::get_id()) {
      // Released from inside its own delivery: it cannot join itself; the module joins it.
      hand_over(std::move(thread_), std::move(done));
      return;
    }
    // A delivery under way may wait on a lock of the host's that this very caller holds:
    // wait a while on our own condition, never for ever.
    thread_idle_.wait_for(lock, kDeliveryStopWait, [&] { return !thread_delivering_; });
    thread = std::move(thread_);
    if (thread_delivering_) {
      hand_over(std::move(thread), std::move(done));
      return;
    }
  }
  // Out of its loop at once: it only waits on the wake, which the stop posted.
  thread.join();
}

void HostLink::use_context_run_loop(void* host_context) {
  if (host_context == nullptr) return;
  void* loop = nullptr;
  const auto& unknown = v::table_of<v::FUnknownVtbl>(host_context);
  if (unknown.queryInterface(host_context, v::kIRunLoopIid.data(), &loop) != v::kResultOk || loop == nullptr) return;
  std::lock_guard lock(context_mutex_);
  if (context_loop_ != nullptr) {
    release_object(loop);
    return;
  }
  void* timer = make_context_timer(shared_from_this());
  if (v::table_of<v::IRunLoopVtbl>(loop).registerTimer(loop, timer, kContextTimerMs) != v::kResultOk) {
    context_timer_release(timer);
    release_object(loop);
    return;
  }
  context_loop_ = loop;
  context_timer_ = timer;
  attach_host_timer();
}

bool HostLink::set_component_handler(void* handler) {
  void* kept = terminated() ? nullptr : handler;
  add_ref_object(kept);
  void* previous = nullptr;
  {
    std::lock_guard lock(handler_mutex_);
    previous = handler_;
    handler_ = kept;
  }
  release_object(previous);
  return true;
}

void HostLink::add_editor_slot(const std::shared_ptr<EditorSlot>& slot) {
  std::lock_guard lock(slots_mutex_);
  std::erase_if(slots_, [](const std::weak_ptr<EditorSlot>& s) { return s.expired(); });
  slots_.push_back(slot);
}

void HostLink::shut_down() {
  terminated_.store(true, std::memory_order_release);
  std::vector<std::shared_ptr<EditorSlot>> alive;
  {
    std::lock_guard lock(slots_mutex_);
    for (auto& weak : slots_) {
      if (auto s = weak.lock()) alive.push_back(std::move(s));
    }
    slots_.clear();
  }
  for (auto& s : alive) {
    close_slot_editor(*s);
    release_slot_frame(*s);
  }
  void* loop = nullptr;
  void* timer = nullptr;
  {
    std::lock_guard lock(context_mutex_);
    loop = std::exchange(context_loop_, nullptr);
    timer = std::exchange(context_timer_, nullptr);
  }
  if (loop != nullptr && timer != nullptr) {
    v::table_of<v::IRunLoopVtbl>(loop).unregisterTimer(loop, timer);
    detach_host_timer();
  }
  release_object(timer);
  release_object(loop);
  stop_delivery_thread();
  {
    std::lock_guard lock(queue_mutex_);
    for (std::size_t i = 0; i < order_size_; ++i) pending_[order_[i]] = PendingEdit{};
    order_size_ = 0;
    restart_flags_ = 0;
  }
  set_component_handler(nullptr);
}

}  // namespace tessarynth
