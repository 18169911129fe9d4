// The HostLink: what the instance and its editor send to the host. Messages wait until a
// delivery hands them to the host's component handler, and a delivery never happens inside
// a call the host is making into the plug-in (a host may hold its own locks there): the
// host's run-loop timer delivers (the view's, or one the host context offers), and a host
// without one is served by the link's own thread once no host call runs. A host whose UI
// thread is busy must never lose a gesture, so nothing is dropped: performs of one
// parameter coalesce (the latest value wins), and a gesture that ends and begins again
// before the host has seen the end continues as one gesture. What waits is therefore
// bounded by the number of parameters (at most begin, perform and end for each), not by how
// long the host stays away. A touch queued whole (begin, value and end at once: a click, a
// voice load) is spread over deliveries, begin, then the value, then the end once the touch
// has been held kTouchHold, so a host recording Touch automation sees a touch with a length.
// It also keeps the editor slots of the instance's views, so terminate can close every open
// editor.
//
// Threads: queue_editor_message from any thread but the audio thread, never blocking for
// long (a short critical section); deliveries on the host's UI thread (its timers) or the
// link's own thread. The handler is called with no lock of ours held.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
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

#include <semaphore.h>

#include "sync-core/nonblocking.hpp"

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
// How long a touch queued whole stays open before its end goes out: a host recording Touch
// automation writes nothing for a touch without a length. Well under the second within
// which every touch ends.
inline constexpr std::chrono::milliseconds kTouchHold{250};
// How long the link's own thread lets the host be, after the host's last call into the
// plug-in returned, before it delivers: a host's sequence of calls (a value, then a state)
// runs back to back.
inline constexpr std::chrono::milliseconds kHostSettle{10};
// How often the link's own thread looks while something waits (a held touch, a host call's
// sequence to settle); otherwise it sleeps until woken.
inline constexpr std::chrono::milliseconds kDeliveryPoll{15};

// What a delivery asks of the instance, on the delivering thread, with the link's hook lock
// held (the instance clears the hooks before it goes): the work left for after the host's
// call returned, and the latency the next process call will have.
struct DeliveryHooks {
  void* context = nullptr;
  void (*before_delivery)(void* context) = nullptr;
  std::uint32_t (*latency_now)(void* context) = nullptr;
};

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

class HostLink;

struct EditorSlot {
  std::mutex frame_mutex;
  void* frame = nullptr;  // IPlugFrame with one reference held
  std::mutex editor_mutex;
  std::unique_ptr<EditorThread> editor;
  std::mutex timer_mutex;
  void* run_loop = nullptr;  // IRunLoop with one reference held
  void* timer = nullptr;     // our ViewTimer registered with it
  std::weak_ptr<HostLink> link;  // the link the timer delivers for (attached while registered)
};

bool editor_running(EditorSlot& slot);
void* slot_frame(EditorSlot& slot);  // one reference added, or null
void set_slot_frame(EditorSlot& slot, void* frame);
void release_slot_frame(EditorSlot& slot);
void unregister_slot_timer(EditorSlot& slot);
void close_slot_editor(EditorSlot& slot);

// How long stop_delivery_thread waits for a delivery under way.
inline constexpr std::chrono::milliseconds kDeliveryStopWait{500};

// Module exit: joins every delivery thread a stopped link handed over, waiting at most
// `wait` for those still inside a delivery. False when one had not ended (it is left to end
// by itself; the module is never unmapped under it).
bool join_delivery_threads(std::chrono::milliseconds wait);
// Delivery threads running anywhere in the module (a link's own or handed over).
std::size_t delivery_threads_running() noexcept;

class HostLink : public std::enable_shared_from_this<HostLink> {
 public:
  HostLink();
  HostLink(const HostLink&) = delete;
  HostLink& operator=(const HostLink&) = delete;
  ~HostLink();

  void queue_editor_message(EditorMessage message);
  // All of `messages` under one lock: the host's next drain delivers the whole batch or
  // none of it, so the touches a voice load opens close in the pass that sends its values.
  void queue_editor_messages(std::span<const EditorMessage> messages);
  // A delivery: the instance's hooks, a latency the host has not heard of, then what waits.
  // Only from a host timer or the link's own thread, never inside a host call. Returns how
  // many messages were taken from the queue.
  std::size_t drain_editor_messages();
  // At the end of a host call that set a value and so changed what the host must read again
  // (every value, the parameters' information, and with `latency` a latency it has not
  // read): tells it on the
  // caller's thread before the call returns, so a host that reads its copies right after the
  // call (JUCE's, which takes a restart on its message thread at once and otherwise only
  // when its loop runs) reads them right. Never while one of our deliveries runs on this
  // thread (the host calling in from its handler, perhaps holding its own locks): then the
  // next delivery tells it. Edits and touches always wait for a delivery. What a program or
  // a state moved is told by perform_now, its latency by a delivery: Ardour loads both
  // holding the lock its restartComponent takes.
  void tell_host_now(bool latency);
  // Inside a host call that loaded values (a voice picked through the program change, a
  // state): tells the host of each value the load moved, by performEdit without a touch, on
  // the caller's thread before the call returns, so a host that reads its copies right
  // after the call (JUCE's, with or without its loop) reads them right. Not a restart: a
  // host may load a program or a preset holding a lock its restartComponent takes again
  // (Ardour 7.3 holds the plug-in's process lock around both and its restartComponent
  // waits for it: the call would never return), while performEdit is the call a host takes
  // from its UI thread at any time. The request to re-read every value the load queued is
  // taken back then (told once); without a handler yet it stays for the first delivery.
  // Never from inside one of our deliveries.
  void perform_now(std::span<const EditorMessage> values);
  // True while this thread is inside the host's component handler on our behalf (a host
  // call made from there answers one of ours).
  static bool in_handler() noexcept;
  // Every host-facing entry of the instance runs inside one of these: the link's own thread
  // delivers only while none runs.
  class HostCall {
   public:
    explicit HostCall(HostLink& link) noexcept;
    ~HostCall();
    HostCall(const HostCall&) = delete;
    HostCall& operator=(const HostCall&) = delete;

   private:
    HostLink& link_;
  };
  void set_delivery_hooks(const DeliveryHooks& hooks);
  void clear_delivery_hooks();
  // The latency the host read (getLatencySamples) or was last told of.
  void note_latency_read(std::uint32_t latency) noexcept;
  // While on (an active processor), the link's own thread is kept running, so the audio
  // thread can wake it.
  void watch_audio(bool on);
  // The audio thread moved the latency: the link's own thread delivers (a host without a
  // timer must hear of it too). Any thread; never blocks, locks or allocates (a semaphore
  // post: a futex wake at most, only when the thread sleeps).
  void wake_thread() noexcept MERROW_NONBLOCKING;
  // A timer of the host's UI thread calls drain_editor_messages (a view's, or one on the
  // run loop the host context offers): while one is attached the link's own thread
  // delivers nothing.
  void attach_host_timer();
  void detach_host_timer();
  // Registers a timer that delivers on the run loop the host context offers (IRunLoop), if
  // it offers one; the host's main thread, at initialize. Undone by shut_down.
  void use_context_run_loop(void* host_context);
  // The context timer's interval.
  static constexpr std::uint64_t kContextTimerMs = 16;
  // Stops the link's own thread: no delivery starts after it, and one under way ends at its
  // next message. Waits at most kDeliveryStopWait, on our own condition only, for a delivery
  // held inside the host (its handler may wait on a lock the caller holds); a thread that
  // has not ended by then is handed to the module, which joins it at module exit
  // (join_delivery_threads). Never from the audio thread.
  void stop_delivery_thread();
  // A program pick waiting for the end of the host's call sequence, and what tells a pick
  // from a restore (see edit_controller.cpp). Counters, host threads only.
  std::atomic<std::uint64_t> values_since_delivery{0};
  std::atomic<std::uint32_t> last_value_id{0};  // the parameter the host set last
  std::atomic<std::uint64_t> loads_since_delivery{0};
  // Null clears. False when the handler was not kept (only after terminate it is dropped).
  bool set_component_handler(void* handler);
  void add_editor_slot(const std::shared_ptr<EditorSlot>& slot);
  void shut_down();
  // initialize: the link serves the host again.
  void clear_terminated();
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
    bool held = false;  // a touch queued whole whose begin went out at held_since
    double value = 0.0;
    std::chrono::steady_clock::time_point held_since{};
  };
  std::vector<EditorMessage> take_queued(std::chrono::steady_clock::time_point now);
  void queue_locked(EditorMessage message);  // queue_mutex_ held
  bool has_ui_timer();
  void ensure_delivery_thread();
  void delivery_loop();
  bool pending_locked() const;  // queue_mutex_ held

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

  std::mutex hooks_mutex_;
  DeliveryHooks hooks_{};  // under hooks_mutex_
  std::atomic<bool> latency_known_{false};
  std::atomic<std::uint32_t> latency_reported_{0};
  // Host calls running now, and when the last one returned (steady clock, ns).
  std::atomic<std::int32_t> host_calls_{0};
  std::atomic<std::int64_t> host_call_left_ns_{0};
  // The link's own thread: its wake and its state, under thread_mutex_.
  std::mutex thread_mutex_;
  // The link's own thread sleeps on this; everything that has something for it posts.
  sem_t wake_{};
  bool wake_ready_ = false;
  std::atomic<bool> draining_{false};  // a delivery is under way
  std::condition_variable thread_idle_;
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> thread_done_;  // set by thread_ as its very last step
  std::atomic<std::int32_t> host_timers_{0};
  std::mutex context_mutex_;
  void* context_loop_ = nullptr;   // IRunLoop with one reference held
  void* context_timer_ = nullptr;  // our timer registered with it
  bool thread_stop_ = false;
  bool thread_delivering_ = false;
  bool audio_watch_ = false;
  bool poke_ = false;
};

}  // namespace tessarynth
