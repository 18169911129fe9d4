// The HostLink: what the editor sends to the host. Editor messages wait until the host's
// timer (or an explicit idle point on the host's main thread) drains them into the host's
// component handler. A host whose UI thread is busy must never lose a gesture, so nothing
// is dropped: performs of one parameter coalesce (the latest value wins), and a gesture that
// ends and begins again before the host has seen the end continues as one gesture. What
// waits is therefore bounded by the number of parameters (at most begin, perform and end
// for each), not by how long the host stays away. It also keeps the editor slots of the
// instance's views, so terminate can close every open editor.
//
// Threads: queue_editor_message from any thread, never blocking for long (a short
// critical section); drain_editor_messages only on the host's main thread. The handler is
// called with no lock held.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <variant>
#include <vector>

namespace tessarynth {

// Restart asks the host to re-read the latency; RestartValues to re-read every parameter
// value (after a state or program load the host's copies are stale); RestartTitles to
// re-read the parameters' information (the ceiling's unit follows the guard mode).
enum class EditorMessageKind : std::uint32_t {
  BeginEdit = 0,
  PerformEdit = 1,
  EndEdit = 2,
  Restart = 3,
  RestartValues = 4,
  RestartTitles = 5
};

struct EditorMessage {
  EditorMessageKind kind = EditorMessageKind::BeginEdit;
  std::uint32_t id = 0;
  double value = 0.0;
};
static_assert(sizeof(EditorMessage) == 16);

// Parameter ids the queue carries: the rack's and the program change after them. Messages
// for any other id are not ours to send.
inline constexpr std::uint32_t kEditorMessageIds = 226;
// The most messages that can wait at once: begin, perform and end per id and the restarts.
inline constexpr std::size_t kEditorQueueCapacity = 3 * std::size_t{kEditorMessageIds} + 3;

// Commands from the view to its editor thread. Resize, scale and focus coalesce: only the
// latest of each waits, so a send from the host's UI thread never blocks.
struct EditorCommands {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> resize;
  std::optional<float> scale;
  std::optional<bool> focus;
  bool close = false;
};

// One view's editor thread and the commands waiting for it. An idle editor thread waits
// without a timeout; what it must see wakes it: a command, or (through wake) the host's
// timer finding that the engine changed. The wake is also an
// event descriptor, so a thread waiting on its X11 connection sees it in the same poll.
class EditorThread {
 public:
  EditorThread();
  EditorThread(const EditorThread&) = delete;
  EditorThread& operator=(const EditorThread&) = delete;
  ~EditorThread();

  void send_resize(std::uint32_t width, std::uint32_t height);
  void send_scale(float scale);
  void send_focus(bool focus);
  // Stop flag, Close, join.
  void close();
  // Any thread but the audio thread: the editor thread looks at the engine again.
  void wake() noexcept;

  // The editor thread's side: waits at most `timeout_ms` (negative: until woken) for a
  // command or a wake; returns the commands that came.
  EditorCommands wait_commands(int timeout_ms);
  bool stop_requested() const noexcept { return stop_.load(std::memory_order_acquire); }
  // Readable while a wake is pending; -1 when none could be made (the editor then never
  // waits without a timeout).
  int wake_fd() const noexcept { return wake_fd_; }
  // The editor thread, before it looks: wakes so far are seen.
  void clear_wakes() noexcept;

  std::thread thread;
  // Set while the host's timer watches the engine for this editor (a host with a run loop).
  std::atomic<bool> host_watch{false};
  // Set by the editor thread while its window is not shown (a host that hides its window and
  // keeps the view): the host's timer then neither wakes it for the engine nor runs often.
  // Being shown again exposes the window, which the editor sees on its own connection.
  std::atomic<bool> hidden{false};

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  EditorCommands pending_;
  bool woken_ = false;  // under mutex_
  std::atomic<bool> fd_signalled_{false};  // a wake was written to wake_fd_ and not read yet
  std::atomic<bool> stop_{false};
  int wake_fd_ = -1;
};

struct EditorSlot {
  std::mutex frame_mutex;
  void* frame = nullptr;  // IPlugFrame with one reference held
  std::mutex editor_mutex;
  std::unique_ptr<EditorThread> editor;
  std::mutex timer_mutex;
  void* run_loop = nullptr;  // IRunLoop with one reference held
  void* timer = nullptr;     // our ViewTimer registered with it
};

bool editor_running(EditorSlot& slot);
void* slot_frame(EditorSlot& slot);  // one reference added, or null
void set_slot_frame(EditorSlot& slot, void* frame);
void release_slot_frame(EditorSlot& slot);
void unregister_slot_timer(EditorSlot& slot);
void close_slot_editor(EditorSlot& slot);

class HostLink {
 public:
  HostLink() = default;
  HostLink(const HostLink&) = delete;
  HostLink& operator=(const HostLink&) = delete;
  ~HostLink();

  void queue_editor_message(EditorMessage message);
  // All of `messages` under one lock: the host's next drain delivers the whole batch or
  // none of it, so the touches a voice load opens close in the pass that sends its values.
  void queue_editor_messages(std::span<const EditorMessage> messages);
  // `values`: a request to re-read every value or the parameters' information may go too
  // (the host's run-loop timer, the end of a state load). Inside a host's program change it
  // waits: a host may not take such a restart there.
  // Returns how many messages were taken from the queue.
  std::size_t drain_editor_messages(bool values = false);
  // Null clears. False when the handler was not kept (only after terminate it is dropped).
  bool set_component_handler(void* handler);
  void add_editor_slot(const std::shared_ptr<EditorSlot>& slot);
  void shut_down();
  void clear_terminated() noexcept { terminated_.store(false, std::memory_order_release); }
  bool terminated() const noexcept { return terminated_.load(std::memory_order_acquire); }
  // Messages waiting for the host, as they would be delivered now.
  std::size_t queued() const;

 private:
  // What waits for one id, delivered in this order: begin, the latest perform, end.
  struct PendingEdit {
    bool listed = false;  // the id is in order_
    bool begin = false;
    bool perform = false;
    bool end = false;
    double value = 0.0;
  };
  std::vector<EditorMessage> take_queued(bool with_value_restart);
  void queue_locked(EditorMessage message);  // queue_mutex_ held

  mutable std::mutex queue_mutex_;
  std::array<PendingEdit, kEditorMessageIds> pending_{};
  // Ids with something pending, in the order they were first queued.
  std::array<std::uint16_t, kEditorMessageIds> order_{};
  std::size_t order_size_ = 0;
  std::int32_t restart_flags_ = 0;
  std::mutex handler_mutex_;
  void* handler_ = nullptr;  // IComponentHandler, one reference held
  std::mutex slots_mutex_;
  std::vector<std::weak_ptr<EditorSlot>> slots_;
  std::atomic<bool> terminated_{false};
};

}  // namespace tessarynth
