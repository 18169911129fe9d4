// The HostLink: what the instance and its editor send to the host. Every call into the
// host's component handler is made on the thread the host runs the controller on (the
// thread that gave the handler: its UI thread): its UI timer (the view's, or one on the run
// loop the host context offers) delivers what waits, and so does the end of each call the
// host makes into the plug-in on that thread. The end of a call tells what that call moved
// (its latency, every value, the parameters' information) before it returns, so a host that
// reads its copies right after the call (JUCE's, which takes a restart on its message
// thread at once and otherwise only when its loop runs) reads them right; with no timer it
// also tells what else waits (edits, what the audio thread moved). A call the host makes on
// any other thread (Ardour activates the plug-in from its process thread around an export;
// a worker reads the state) calls the host for nothing, and no thread of the plug-in's own
// ever calls the host.
//
// Inside a call the host makes to load values (a program it picks, a state), the host may
// hold a lock its restartComponent takes again (Ardour 7.3 holds its plug-in's process lock
// around a preset it loads): there the values moved are told one by one with performEdit
// (perform_now), and the latency waits for the host's next call or timer. Except for a
// session restored, which the calls themselves show: a state the host sets on its UI thread
// right after it activated the plug-in there and read its latency, with no other call
// between but a program (Ardour restores a session so, outside that lock, and makes no
// further call headless); its latency is told as it ends.
//
// The latency the host last read is the delay the audio carries: the pitch corrector's
// delay is counted only where the host is told of it (ParameterStore::announce_pitch_latency),
// and the corrector stays out of the signal until the host has read a figure that holds it.
// A host that is never told (no timer and no further call on its UI thread) keeps hearing
// the rack without the corrector until it activates the plug-in again on that thread.
//
// A host whose UI thread is busy must never lose a gesture, so nothing is dropped: performs
// of one parameter coalesce (the latest value wins), and a gesture that ends and begins
// again before the host has seen the end continues as one gesture. What waits is therefore
// bounded by the number of parameters (at most begin, perform and end for each), not by how
// long the host stays away. A touch queued whole (begin, value and end at once: a click, a
// voice load) is spread over deliveries, begin, then the value, then the end once the touch
// has been held kTouchHold, so a host recording Touch automation sees a touch with a length.
// It also keeps the editor slots of the instance's views, so terminate can close every open
// editor.
//
// Threads: queue_editor_message from any thread but the audio thread, never blocking for
// long (a short critical section); deliveries on the host's threads only (its timers, the
// end of its calls). The handler is called with no lock of ours held.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "tessarynth/plugin/parameter_store.hpp"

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

// What the end of a host call tells the host (see HostLink::HostCall).
enum class HostCallKind : std::uint8_t {
  // Every value and the latency the call moved; and, for a host without a timer, what else
  // waits (edits, what the audio thread moved).
  Plain,
  // A program picked through the program change: values by performEdit (perform_now); no
  // restart (a host may hold a lock its restartComponent takes: Ardour 7.3 does around a
  // preset it loads). The latency and the request to re-read every value wait for the next
  // call or timer.
  Program,
  // A state: as a program, but for a session restored (above), whose latency is told.
  State,
  // Set-up and activation a host prepares (setupProcessing, then setActive): it reads the
  // latency itself afterwards, so no latency is told here.
  Prepared,
};

class HostLink : public std::enable_shared_from_this<HostLink> {
 public:
  // `store`: the instance's, whose latency the host reads (none: the link tells no latency).
  explicit HostLink(std::shared_ptr<ParameterStore> store = nullptr);
  HostLink(const HostLink&) = delete;
  HostLink& operator=(const HostLink&) = delete;
  ~HostLink();

  void queue_editor_message(EditorMessage message);
  // All of `messages` under one lock: the host's next drain delivers the whole batch or
  // none of it, so the touches a voice load opens close in the pass that sends its values.
  void queue_editor_messages(std::span<const EditorMessage> messages);
  // A delivery from a timer of the host's UI thread: a latency the host has not heard of,
  // then what waits. Leaves everything to the end of a host call running meanwhile. Returns
  // how many messages were taken from the queue.
  std::size_t drain_editor_messages();
  // Inside a host call that loaded values (a voice picked through the program change, a
  // state): tells the host of each value the load moved, by performEdit without a touch, on
  // the caller's thread before the call returns, so a host that reads its copies right
  // after the call (JUCE's, with or without its loop) reads them right, and so does one
  // that holds a lock its restartComponent takes (performEdit is the call a host takes from
  // its UI thread at any time). The request to re-read every value the load queued is
  // taken back then (told once); without a handler yet it stays for the first delivery.
  // Never from inside one of our deliveries.
  void perform_now(std::span<const EditorMessage> values);
  // True while this thread is inside the host's component handler on our behalf (a host
  // call made from there answers one of ours).
  static bool in_handler() noexcept;
  // Every host-facing entry of the instance runs inside one of these: the outermost one on
  // a thread, as it ends, delivers as its kind says. Calls the host makes from inside our
  // delivery (its handler calling back) deliver nothing.
  class HostCall {
   public:
    // `value`: the host hands a parameter value (setParamNormalized of a rack parameter).
    explicit HostCall(HostLink& link, HostCallKind kind = HostCallKind::Plain, bool value = false) noexcept;
    ~HostCall();
    HostCall(const HostCall&) = delete;
    HostCall& operator=(const HostCall&) = delete;

   private:
    HostLink& link_;
  };
  // getLatencySamples answered `latency`: the figure the host now has.
  void note_latency_read(std::uint32_t latency) noexcept;
  // Inside a host call: the call moved the latency (a host with a timer hears of it as the
  // call ends all the same).
  static void note_call_moved_latency() noexcept;
  // setActive(true) returned on the host's UI thread (outside our handler): a state that
  // follows it there once the host read the latency is a session restored.
  void note_activation() noexcept;
  // The host gave its handler on this thread: the one it runs the controller on.
  void note_host_thread() noexcept;
  void take_host_thread(const HostLink& from) noexcept;
  // Whether this is the thread the host runs the controller on (true while none is known).
  bool on_host_thread() const noexcept;
  // A timer of the host's UI thread calls drain_editor_messages (a view's, or one on the
  // run loop the host context offers): while one is attached, the end of a host call tells
  // only what the call moved for the host to read again (a latency figure, every value, the
  // parameters' information) and leaves edits and asked-for restarts to it.
  void attach_host_timer();
  void detach_host_timer();
  // Registers a timer that delivers on the run loop the host context offers (IRunLoop), if
  // it offers one; the host's main thread, at initialize. Undone by shut_down.
  void use_context_run_loop(void* host_context);
  // The context timer's interval.
  static constexpr std::uint64_t kContextTimerMs = 16;
  // What tells a program pick from a host handing its values back (see edit_controller.cpp):
  // the host's values handed in a row, with no call of another kind between, and the
  // parameter it set last; and the states it loaded with no call of another kind since.
  // Host threads only.
  std::atomic<std::uint64_t> values_in_sequence{0};
  std::atomic<std::uint32_t> last_value_id{0};
  std::atomic<std::uint64_t> loads_in_sequence{0};
  // Null clears. False when the handler was not kept (only after terminate it is dropped).
  bool set_component_handler(void* handler);
  // The handler the host gave, with one reference added for the caller (or null).
  void* component_handler();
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
  // What one delivery may send.
  struct DeliveryScope {
    bool edits = true;     // begins, performs and ends
    bool latency = true;   // the latency compared with the figure the host has
    bool reloads = true;   // the request to re-read every value
    bool requests = true;  // with latency: a restart asked for whatever the figure (an activation wanted)
  };
  std::size_t deliver(const DeliveryScope& scope);
  void end_host_call(HostCallKind kind);
  std::vector<EditorMessage> take_queued(std::chrono::steady_clock::time_point now, const DeliveryScope& scope,
                                         bool latency);
  void queue_locked(EditorMessage message);  // queue_mutex_ held

  std::shared_ptr<ParameterStore> store_;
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

  // The latency the host read or was last told of, once it read one.
  std::atomic<bool> latency_known_{false};
  std::atomic<std::uint32_t> latency_reported_{0};
  std::atomic<bool> draining_{false};  // a delivery is under way
  // Host calls running now.
  std::atomic<std::int32_t> host_calls_{0};
  std::atomic<std::thread::id> host_thread_{};
  // Where the host's UI thread is in restoring a session: 0 nothing, 1 activated, 2 then
  // read the latency (a state now is a restore).
  std::atomic<int> restore_phase_{0};
  std::atomic<std::int32_t> host_timers_{0};
  std::mutex context_mutex_;
  void* context_loop_ = nullptr;   // IRunLoop with one reference held
  void* context_timer_ = nullptr;  // our timer registered with it
};

}  // namespace tessarynth
