/*
 * Starts an output stream on a worker thread, waits for its report and keeps it playing until told
 * to stop. start_output spawns the worker, which runs open_output_stream: it picks device and
 * format, has the factory make the renderer, places the callback state in a handover, plays the
 * stream and then stays in output_worker_loop. Reports come back over a rendezvous channel, stop
 * messages go in over an unbounded one, and the stream's state is shared through StreamStatus. The
 * worker owns the stream; OutputHandle owns the stop sender and the thread.
 */
#include "audio-device-core/output_stream.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "audio-device-core/alsa_host.hpp"
#include "audio-device-core/device_selection.hpp"
#include "sync-core/named_thread.hpp"

namespace audio_device_core {

namespace {

void print_audio_core_line(std::string_view message) {
  const std::string line = fmt::format("audio-core: {}\n", message);
  // One fputs for the whole line, since stdio locks the stream per call and other threads' output
  // cannot split it.
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// The result of the send is dropped: if the starter has gone, nobody is left to tell.
void fail(ReportSender& reports, StartError error) {
  send_start_report(std::move(reports), StartFailed{std::move(error)});
}

// Remembers the latest reading of the clock inside a receive. Every reading (before each
// wait and, here, after each wake-up) is taken under the channel's lock, and a rendezvous
// sender stays blocked until that lock is released: the last reading is the time of
// receipt, whatever the sender does next (a factory may prepare for long once its
// "preparing" report is taken).
class ReceiptClock final : public sync_core::WaitClock {
 public:
  // Read once here so that last() is valid before any wait; start_output uses it as the start of
  // the timed span.
  explicit ReceiptClock(sync_core::WaitClock& inner) noexcept : inner_(inner), last_(inner.now()) {}
  MonotonicTime now() noexcept override { return last_ = inner_.now(); }
  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  MonotonicTime deadline) override {
    inner_.wait_until(cv, lock, deadline);
    last_ = inner_.now();
  }
  MonotonicTime last() const noexcept { return last_; }

 private:
  sync_core::WaitClock& inner_;
  MonotonicTime last_;
};

}  // namespace

bool send_start_report(ReportSender sender, StartReport report) {
  return sender.send(std::move(report));
}

// May be called again with the same handover after a failure, because the state stays in it until
// a callback claims it. The error callback shares ownership of the status, so it can record an
// error whatever the worker has released.
std::expected<std::unique_ptr<OutputStream>, StreamStartError> build_stream_for_format(
    OutputDevice& device, const StreamConfig& config, SampleFormat format,
    std::shared_ptr<CallbackHandover> handover, std::shared_ptr<StreamStatus> status) {
  DataCallback data = make_data_callback(format, std::move(handover), config.sample_rate);
  ErrorCallback error = [status = std::move(status)](const StreamError& e) noexcept {
    record_stream_error(*status, e);
  };
  auto stream = device.build_output_stream(config, format, std::move(data), std::move(error));
  if (!stream) return std::unexpected(StreamStartError::stream(stream.error().display()));
  return std::move(*stream);
}

// Creates one slot with two holders: the watch half goes to the callback, which delivers, and the
// supervision half stays with the worker, which takes. The hardware lookup is done here, away from
// the callback thread.
std::optional<NewClockWatch> new_clock_watch(bool watch_clock, const OutputInfo& info) {
  if (!watch_clock) return std::nullopt;
  auto slot = std::make_shared<VerdictSlot>();
  NewClockWatch both;
  both.watch.slot = slot;
  both.supervision = {std::move(slot), info.buffer_frames, info.sample_rate,
                      is_hardware_pcm(info.device_name)};
  return both;
}

// Returning from here ends the stream, as the caller then drops it. So each branch with nothing
// left to do still blocks on stop, and only a stop, a closed channel or a device without a clock
// lets it return.
void output_worker_loop(StopReceiver& stop, const ClockSupervision* supervision,
                        StreamStatus& status, PriorityRequest* priority,
                        sync_core::WaitClock& clock) {
  if (supervision == nullptr) {
    (void)stop.recv();
    return;
  }
  for (;;) {
    auto message = stop.recv_for(kVerdictPoll, clock);
    // A message and a closed channel both mean stop; only a timeout goes on to look at the slot.
    if (message || message.error() == sync_core::RecvError::Disconnected) return;
    const std::optional<ClockVerdict> verdict = supervision->slot->take();
    if (!verdict) continue;
    if (!verdict->clock) {
      // No stop is awaited here: the stream is given up at once, and the owner learns of it from
      // the status.
      status.state.store(kStreamNoClock, std::memory_order_release);
      return;
    }
    // Moves only from pending to ok, so a state the error callback has stored in the meantime is
    // not overwritten.
    std::uint8_t pending = kStreamClockPending;
    status.state.compare_exchange_strong(pending, kStreamOk, std::memory_order_acq_rel,
                                         std::memory_order_acquire);
    if (!supervision->hardware || priority == nullptr) {
      (void)stop.recv();
      return;
    }
    if (!verdict->thread_id) {
      print_audio_core_line(
          "realtime audio scheduling unavailable: the audio callback thread id could not be read");
      (void)stop.recv();
      return;
    }
    // The rate has a floor of 8000, so promote is never handed zero.
    auto grant = priority->promote(*verdict->thread_id, supervision->buffer_frames,
                                   std::max<std::uint32_t>(supervision->sample_rate, 8000));
    if (!grant) {
      print_audio_core_line(fmt::format("realtime audio scheduling unavailable: {}", grant.error()));
      (void)stop.recv();
      return;
    }
    (void)stop.recv();
    // Done before the caller drops the stream, while the callback thread still exists.
    if (auto released = priority->demote(*grant); !released) {
      print_audio_core_line(
          fmt::format("could not release realtime audio scheduling: {}", released.error()));
    }
    return;
  }
}

// Runs on the worker thread. A failure on the way is sent as a report and ends the function; since
// the inputs are held by value, the channel ends close with it.
void open_output_stream(OutputWorkerInputs in) {
  if (in.priority) {
    // Before the device is opened: the threads started from here inherit it.
    if (const std::optional<ThreadId> self = current_thread_id()) {
      if (auto left = in.priority->leave_background(*self); !left) {
        print_audio_core_line(
            fmt::format("could not give the audio threads normal priority: {}", left.error()));
      }
    }
  }
  std::shared_ptr<AudioHost> host = in.host ? std::move(in.host) : alsa_host();
  const OutputRequest& request = in.request;

  auto device = select_output_device(*host, request.device_name);
  if (!device) return fail(in.reports, StreamStartError::device(std::move(device.error())));

  std::string name;
  if (auto own = (*device)->name()) {
    name = std::move(*own);
  } else {
    // Used only when the device cannot tell its own name.
    name = request.device_name.value_or("default");
  }

  auto format = choose_output_format(**device, request.rate_mode, request.sample_rate);
  if (!format) return fail(in.reports, StreamStartError::device(std::move(format.error())));

  const std::uint32_t buffer_frames = choose_buffer_frames(request.buffer_frames, format->buffer_range);
  OutputInfo info{std::move(name), format->sample_rate, buffer_frames,
                  std::max<std::uint16_t>(format->channels, 1)};

  // The factory gets the report sender so that it can announce long preparation, during which
  // start_output stops counting time.
  auto renderer = in.factory(in.reports, info);
  if (!renderer) return fail(in.reports, std::move(renderer.error()));

  std::optional<NewClockWatch> watch = new_clock_watch(request.watch_clock, info);
  std::optional<ClockSupervision> supervision;
  auto handover = std::make_shared<CallbackHandover>();
  {
    CallbackState state;
    state.renderer = std::move(*renderer);
    if (watch) {
      state.watch = std::move(watch->watch);
      supervision = std::move(watch->supervision);
    }
    // The scratch is allocated here, so the callback needs no allocation; a larger device buffer
    // is served in several chunks.
    state.left.assign(buffer_frames, 0.0f);
    state.right.assign(buffer_frames, 0.0f);
    state.channels = info.channels;
    state.buffer_frames = buffer_frames;
    handover->state.emplace(std::move(state));
  }

  StreamConfig config{info.channels, info.sample_rate, BufferSize::fixed(buffer_frames)};
  auto stream = build_stream_for_format(**device, config, format->sample_format, handover, in.status);
  if (!stream) {
    // The retry lets the device choose its size, for those that refuse the fixed one. If both
    // fail, the report carries both errors.
    config.buffer_size = BufferSize::device_default();
    auto second = build_stream_for_format(**device, config, format->sample_format, handover, in.status);
    if (!second) {
      return fail(in.reports,
                  StreamStartError::stream(fmt::format(
                      "output stream failed with fixed buffer ({}); default buffer also failed: {}",
                      stream.error().display(), second.error().display())));
    }
    stream = std::move(second);
    // Report the buffer the device actually runs with, not the one it refused.
    if (const std::uint32_t in_use = (*stream)->buffer_frames(); in_use > 0) {
      info.buffer_frames = in_use;
      if (supervision) supervision->buffer_frames = in_use;
    }
  }
  // Still ours: the callback claims the state only once the stream plays.
  if (CallbackState& state = *handover->state; state.watch) {
    // Sets the allowance the clock watch grants for filling the device's buffer. It must precede
    // play(), after which the state may belong to the callback thread.
    state.watch->device_buffer = (*stream)->device_buffer_frames();
  }
  // Gives up the worker's share, leaving the handover to the callback.
  handover.reset();

  if (auto played = (*stream)->play(); !played) {
    // Dropped before the report, so the device is no longer held by this stream when the starter
    // hears of the failure.
    stream->reset();
    return fail(in.reports, StreamStartError::stream(fmt::format(
                                "could not start the output stream: {}", played.error().display())));
  }

  if (!send_start_report(std::move(in.reports), StartReady{info})) {
    // The starter gave up: drop the stream before the slot it may still write.
    stream->reset();
    return;
  }

  output_worker_loop(in.stop, supervision ? &*supervision : nullptr, *in.status, in.priority.get());
  // The callback may still hold the verdict slot: stop it before releasing our half.
  stream->reset();
}

OutputHandle::OutputHandle(StopSender stop, OutputInfo info, std::shared_ptr<StreamStatus> status,
                           std::thread worker) noexcept
    : stop_(std::move(stop)), info_(std::move(info)), status_(std::move(status)), worker_(std::move(worker)) {}

// Stops its own stream first: assigning over a joinable std::thread would end the program. The
// self check keeps a handle from stopping itself.
OutputHandle& OutputHandle::operator=(OutputHandle&& other) noexcept {
  if (this != &other) {
    stop();
    stop_ = std::move(other.stop_);
    info_ = std::move(other.info_);
    status_ = std::move(other.status_);
    worker_ = std::move(other.worker_);
  }
  return *this;
}

OutputHandle::~OutputHandle() { stop(); }

// Sends before joining, because the worker blocks on the stop channel; the call then lasts until
// the worker has dropped its stream. The send may find the worker already gone, so its result is
// ignored. A repeated call finds nothing to join.
void OutputHandle::stop() noexcept {
  if (stop_.valid()) (void)stop_.send(StopMessage{});
  if (worker_.joinable()) worker_.join();
  stop_.reset();
}

// Waits for a final report within a budget that runs only outside the factory's preparation. Were
// it 5000 ms and "preparing" came after 1200, the wait would be unlimited until "prepared", and
// then 3800 would remain.
std::expected<OutputHandle, StartError> start_output(OutputStart start,
                                                     sync_core::WaitClock& clock) {
  auto status = new_stream_status(start.request.watch_clock);
  auto [report_tx, report_rx] = sync_core::make_channel<StartReport>(sync_core::kRendezvous);
  auto [stop_tx, stop_rx] = sync_core::make_channel<StopMessage>(sync_core::kUnbounded);

  OutputWorkerInputs inputs{std::move(start.request), std::move(start.factory), std::move(report_tx),
                            std::move(stop_rx),       status,                    std::move(start.host),
                            std::move(start.priority)};
  std::thread worker;
  try {
    worker = sync_core::spawn_named_thread(
        std::string(kOutputWorkerName),
        [inputs = std::move(inputs)]() mutable { open_output_stream(std::move(inputs)); });
  } catch (const std::system_error& e) {
    return std::unexpected(
        StreamStartError::stream(fmt::format("could not spawn output worker: {}", e.code().message())));
  }

  std::chrono::nanoseconds budget = std::chrono::milliseconds(kStartBudgetMillis);
  bool timed = true;
  for (;;) {
    ReceiptClock receipt(clock);
    const MonotonicTime before = receipt.last();
    auto message = timed ? report_rx.recv_until(before + budget, receipt) : report_rx.recv();
    if (!message) {
      // Joining here would wait for whatever holds up the worker, perhaps a device that does not
      // answer, and defeat the time limit.
      if (message.error() == sync_core::RecvError::Timeout) {
        // Never joined: the worker ends by itself once its report finds nobody.
        worker.detach();
        // With the receiver gone, the worker's next report fails, and it drops its stream and
        // returns.
        report_rx.reset();
        stop_tx.reset();
        return std::unexpected(StreamStartError::start_timed_out(kStartBudgetMillis));
      }
      // The sender closed without a final report, so the worker is ending and the join is short.
      worker.join();
      return std::unexpected(OutputError::stream("output worker exited before the stream became ready"));
    }
    // Untimed waits cost nothing. The floor at zero keeps a late report from leaving a negative
    // budget for the next wait.
    if (timed) budget = std::max(std::chrono::nanoseconds(0), budget - (receipt.last() - before));
    if (std::holds_alternative<RendererPreparing>(*message)) {
      timed = false;
    } else if (std::holds_alternative<RendererPrepared>(*message)) {
      timed = true;
    } else if (auto* failed = std::get_if<StartFailed>(&*message)) {
      worker.join();
      return std::unexpected(std::move(failed->error));
    } else {
      // A new kind of report needs its own branch above, since std::get throws on anything but
      // StartReady.
      auto& ready = std::get<StartReady>(*message);
      return OutputHandle(std::move(stop_tx), std::move(ready.info), std::move(status), std::move(worker));
    }
  }
}

}  // namespace audio_device_core
