// Sections:
//   the host context's timer
//   editor thread
//   editor slots
//   the message queue
//   deliveries
//   host calls

#include "tessarynth/plugin/host_link.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <utility>
#include <vector>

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
// Set when this thread's host call queued the request to re-read every value while none
// waited: perform_now, having told each moved value, takes it back (told once).
thread_local bool t_values_restart_new = false;
// The host calls this thread is inside (outside our handler), whether one of them loads
// values or is a prepared set-up, and whether one of them moved the latency.
thread_local int t_call_depth = 0;
thread_local HostCallKind t_call_kind = HostCallKind::Plain;
thread_local bool t_call_moved_latency = false;
struct InHandler {
  bool was = std::exchange(t_in_handler, true);
  InHandler() = default;
  InHandler(const InHandler&) = delete;
  InHandler& operator=(const InHandler&) = delete;
  ~InHandler() { t_in_handler = was; }
};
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

HostLink::HostLink(std::shared_ptr<ParameterStore> store) : store_(std::move(store)) {}

HostLink::~HostLink() {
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
  std::lock_guard lock(queue_mutex_);
  queue_locked(message);
}

void HostLink::queue_editor_messages(std::span<const EditorMessage> messages) {
  if (terminated()) return;
  std::lock_guard lock(queue_mutex_);
  for (const EditorMessage& m : messages) queue_locked(m);
}

void HostLink::queue_locked(EditorMessage message) {
  message.id &= 0xFFFFu;
  if (message.kind == EditorMessageKind::RestartValues && (restart_flags_ & v::kParamValuesChanged) == 0)
    t_values_restart_new = true;
  if (message.kind == EditorMessageKind::Restart) {
    restart_flags_ |= v::kLatencyChanged;
    t_call_moved_latency = true;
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
// then its end once held kTouchHold. Any other gesture goes out as it was queued. Edits stay
// when the scope leaves them to the host's timer, and the request to re-read every value
// when it withholds that; `latency` asks the host to read the latency again, after the
// edits and before the other restarts.
std::vector<EditorMessage> HostLink::take_queued(std::chrono::steady_clock::time_point now,
                                                 const DeliveryScope& scope, bool latency) {
  std::vector<EditorMessage> out;
  std::lock_guard lock(queue_mutex_);
  if ((order_size_ == 0 || !scope.edits) && restart_flags_ == 0 && !latency) return out;  // the timer's usual look: no allocation
  out.reserve(3 * order_size_ + 3);
  std::size_t kept = scope.edits ? 0 : order_size_;
  for (std::size_t i = 0; scope.edits && i < order_size_; ++i) {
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
  // The latency goes out with the delivery's own look at it (deliver).
  std::int32_t sent = restart_flags_ & ~v::kLatencyChanged;
  if (!scope.reloads) sent &= ~v::kParamValuesChanged;
  if (latency) out.push_back({EditorMessageKind::Restart, 0, 0.0});
  if ((sent & v::kParamTitlesChanged) != 0) out.push_back({EditorMessageKind::RestartTitles, 0, 0.0});
  if ((sent & v::kParamValuesChanged) != 0) out.push_back({EditorMessageKind::RestartValues, 0, 0.0});
  restart_flags_ &= ~sent;
  return out;
}

std::size_t HostLink::queued() const {
  std::lock_guard lock(queue_mutex_);
  std::size_t n = 0;
  for (std::size_t i = 0; i < order_size_; ++i) {
    const PendingEdit& p = pending_[order_[i]];
    n += static_cast<std::size_t>(p.begin) + static_cast<std::size_t>(p.perform) + static_cast<std::size_t>(p.end);
  }
  return n + static_cast<std::size_t>(std::popcount(static_cast<std::uint32_t>(restart_flags_)));
}

// ---- deliveries ----

std::size_t HostLink::drain_editor_messages() {
  // A host call running meanwhile (the timer fires beside the host's other threads)
  // delivers as it ends: the host never re-reads values a call is still changing.
  if (host_calls_.load(std::memory_order_acquire) > 0) return 0;
  return deliver(DeliveryScope{});
}

std::size_t HostLink::deliver(const DeliveryScope& scope) {
  if (terminated()) return 0;
  // One delivery at a time, whichever thread runs it (a timer and a host call on another
  // thread may meet): a second one leaves what waits to the one under way or the next,
  // never waiting for it (it may be the host's UI thread).
  if (draining_.exchange(true, std::memory_order_acq_rel)) return 0;
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag.store(false, std::memory_order_release); }
  } done{draining_};
  // The latency the next block will have, against the figure the host has (atomics and the
  // store's short rack lock only, never a lock a load or a file read holds), and a restart
  // an activation should bring (a new guard mode, a lower latency).
  bool tell_latency = false;
  std::uint32_t latency = 0;
  if (store_ && scope.latency) {
    // A held delay goes, and a corrector switched on is counted, only where the host hears
    // of it in the same breath.
    store_->settle_held_pitch_delay();
    store_->announce_pitch_latency();
    latency = store_->reported_latency();
    tell_latency = latency_known_.load(std::memory_order_acquire) &&
                   latency_reported_.load(std::memory_order_acquire) != latency;
  }
  if (scope.latency && scope.requests) {
    std::lock_guard lock(queue_mutex_);
    if ((restart_flags_ & v::kLatencyChanged) != 0) tell_latency = true;
    restart_flags_ &= ~v::kLatencyChanged;
  }
  std::vector<EditorMessage> messages = take_queued(std::chrono::steady_clock::now(), scope, tell_latency);
  if (messages.empty() || terminated()) return messages.size();
  void* handler = component_handler();
  if (handler == nullptr) return messages.size();
  const auto& h = v::table_of<v::IComponentHandlerVtbl>(handler);
  const InHandler in_handler;
  for (const EditorMessage& m : messages) {
    if (terminated()) break;
    switch (m.kind) {
      case EditorMessageKind::BeginEdit: h.beginEdit(handler, m.id); break;
      case EditorMessageKind::PerformEdit: h.performEdit(handler, m.id, m.value); break;
      case EditorMessageKind::EndEdit: h.endEdit(handler, m.id); break;
      case EditorMessageKind::Restart:
        latency_reported_.store(latency, std::memory_order_release);
        // Told while the processor is off: the next activation gives this figure.
        if (store_ && !store_->processor_active.load(std::memory_order_acquire))
          store_->latency_told_inactive.store(latency, std::memory_order_release);
        h.restartComponent(handler, v::kLatencyChanged);
        break;
      case EditorMessageKind::RestartValues: h.restartComponent(handler, v::kParamValuesChanged); break;
      case EditorMessageKind::RestartTitles: h.restartComponent(handler, v::kParamTitlesChanged); break;
    }
  }
  release_object(handler);
  return messages.size();
}

void HostLink::perform_now(std::span<const EditorMessage> values) {
  if (t_in_handler || terminated()) return;
  void* handler = component_handler();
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

bool HostLink::in_handler() noexcept { return t_in_handler; }

void HostLink::note_latency_read(std::uint32_t latency) noexcept {
  latency_reported_.store(latency, std::memory_order_release);
  latency_known_.store(true, std::memory_order_release);
  if (!t_in_handler && on_host_thread()) {
    int activated = 1;
    restore_phase_.compare_exchange_strong(activated, 2, std::memory_order_acq_rel);
  }
}

void HostLink::note_activation() noexcept {
  if (!t_in_handler && on_host_thread()) restore_phase_.store(1, std::memory_order_release);
}

void HostLink::note_call_moved_latency() noexcept {
  if (t_call_depth > 0) t_call_moved_latency = true;
}

void HostLink::note_host_thread() noexcept { host_thread_.store(std::this_thread::get_id(), std::memory_order_release); }

void HostLink::take_host_thread(const HostLink& from) noexcept {
  const std::thread::id thread = from.host_thread_.load(std::memory_order_acquire);
  if (thread != std::thread::id{}) host_thread_.store(thread, std::memory_order_release);
}

bool HostLink::on_host_thread() const noexcept {
  const std::thread::id thread = host_thread_.load(std::memory_order_acquire);
  return thread == std::thread::id{} || thread == std::this_thread::get_id();
}

// ---- host calls ----

HostLink::HostCall::HostCall(HostLink& link, HostCallKind kind, bool value) noexcept : link_(link) {
  link_.host_calls_.fetch_add(1, std::memory_order_acq_rel);
  if (t_in_handler) return;
  if (t_call_depth++ == 0) {
    t_values_restart_new = false;
    t_call_kind = HostCallKind::Plain;
    t_call_moved_latency = false;
    // The host's values handed in a row: any other call ends the run.
    if (!value && kind != HostCallKind::Program) link_.values_in_sequence.store(0, std::memory_order_release);
    // A state counts for the loads that follow it at once (a program handed back with it),
    // not past a call of another kind (the set-up after a host's first state).
    if (kind != HostCallKind::Program && kind != HostCallKind::State) {
      link_.loads_in_sequence.store(0, std::memory_order_release);
      if (link_.on_host_thread()) link_.restore_phase_.store(0, std::memory_order_release);
    }
  }
  // Nested entries of one call: a program or a state decides what the call tells.
  if (kind == HostCallKind::Program || (kind == HostCallKind::State && t_call_kind != HostCallKind::Program) ||
      (kind == HostCallKind::Prepared && t_call_kind == HostCallKind::Plain))
    t_call_kind = kind;
}

HostLink::HostCall::~HostCall() {
  if (!t_in_handler && --t_call_depth == 0) {
    const HostCallKind kind = t_call_kind;
    // A delivery that fails (no memory for its list) leaves what waits for the next.
    v::guarded(0, [&] {
      link_.end_host_call(kind);
      return 0;
    });
    // A pick decided what the values before it were; the next run starts afresh.
    if (kind == HostCallKind::Program) link_.values_in_sequence.store(0, std::memory_order_release);
  }
  link_.host_calls_.fetch_sub(1, std::memory_order_acq_rel);
}

// The end of the host's outermost call, on the thread the host runs the controller on: what
// the call moved goes out before it returns; what else waits too when no timer of the host
// delivers. A call on any other thread (an activation on the host's process thread, a state
// read on a worker) tells nothing.
void HostLink::end_host_call(HostCallKind kind) {
  if (!on_host_thread()) return;
  const bool timer = host_timers_.load(std::memory_order_acquire) > 0;
  DeliveryScope scope;
  scope.edits = !timer;
  scope.requests = !timer;
  // A load may come inside a lock the host's restartComponent takes (Ardour 7.3 loads a
  // preset so): its values went out by performEdit, its latency waits for the next call or
  // timer, and the corrector it switched on stays out until then.
  scope.reloads = kind == HostCallKind::Plain;
  scope.latency = kind == HostCallKind::Plain && (!timer || t_call_moved_latency);
  // A session restored: its state's latency before the host renders anything.
  if (kind == HostCallKind::State && restore_phase_.load(std::memory_order_acquire) == 2) scope.latency = true;
  deliver(scope);
}

void HostLink::attach_host_timer() { host_timers_.fetch_add(1, std::memory_order_acq_rel); }
void HostLink::detach_host_timer() { host_timers_.fetch_sub(1, std::memory_order_acq_rel); }

void HostLink::clear_terminated() { terminated_.store(false, std::memory_order_release); }

void* HostLink::component_handler() {
  std::lock_guard lock(handler_mutex_);
  add_ref_object(handler_);
  return handler_;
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
  {
    std::lock_guard lock(queue_mutex_);
    for (std::size_t i = 0; i < order_size_; ++i) pending_[order_[i]] = PendingEdit{};
    order_size_ = 0;
    restart_flags_ = 0;
  }
  set_component_handler(nullptr);
}

}  // namespace tessarynth
