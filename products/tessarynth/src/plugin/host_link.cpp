#include "tessarynth/plugin/host_link.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <bit>
#include <chrono>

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
}  // namespace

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
  {
    std::lock_guard lock(slot.timer_mutex);
    run_loop = slot.run_loop;
    timer = slot.timer;
    slot.run_loop = nullptr;
    slot.timer = nullptr;
  }
  if (run_loop != nullptr && timer != nullptr) {
    v::table_of<v::IRunLoopVtbl>(run_loop).unregisterTimer(run_loop, timer);
  }
  release_object(timer);
  release_object(run_loop);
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

std::vector<EditorMessage> HostLink::take_queued(bool with_value_restart) {
  std::vector<EditorMessage> out;
  std::lock_guard lock(queue_mutex_);
  if (order_size_ == 0 && restart_flags_ == 0) return out;  // the timer's usual look: no allocation
  out.reserve(3 * order_size_ + 1);
  for (std::size_t i = 0; i < order_size_; ++i) {
    const std::uint16_t id = order_[i];
    PendingEdit& p = pending_[id];
    if (p.begin) out.push_back({EditorMessageKind::BeginEdit, id, 0.0});
    if (p.perform) out.push_back({EditorMessageKind::PerformEdit, id, p.value});
    if (p.end) out.push_back({EditorMessageKind::EndEdit, id, 0.0});
    p = PendingEdit{};
  }
  order_size_ = 0;
  if ((restart_flags_ & v::kLatencyChanged) != 0) out.push_back({EditorMessageKind::Restart, 0, 0.0});
  if (with_value_restart && (restart_flags_ & v::kParamTitlesChanged) != 0) {
    out.push_back({EditorMessageKind::RestartTitles, 0, 0.0});
  }
  if (with_value_restart && (restart_flags_ & v::kParamValuesChanged) != 0) {
    out.push_back({EditorMessageKind::RestartValues, 0, 0.0});
  }
  restart_flags_ &= with_value_restart ? 0 : v::kParamValuesChanged | v::kParamTitlesChanged;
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

std::size_t HostLink::drain_editor_messages(bool values) {
  std::vector<EditorMessage> messages = take_queued(values);
  if (messages.empty() || terminated()) return messages.size();
  void* handler = nullptr;
  {
    std::lock_guard lock(handler_mutex_);
    handler = handler_;
    add_ref_object(handler);
  }
  if (handler == nullptr) return messages.size();
  const auto& h = v::table_of<v::IComponentHandlerVtbl>(handler);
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
  take_queued(true);
  set_component_handler(nullptr);
}

}  // namespace tessarynth
