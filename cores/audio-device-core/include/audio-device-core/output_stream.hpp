// The output stream and its audio-owner thread.
//
// A player start calls `start_output`: it spawns the audio-owner thread
// "audio-core output worker", whose body `open_output_stream` selects the device and
// format, runs the player's renderer factory, builds the stream (fixed buffer first, the
// device's default second), starts it and reports Ready, then supervises it until stop:
// it takes the data callback's playback-clock verdict and asks the real-time priority
// service to promote the callback thread (hardware PCMs only) and to release it. The
// starter waits 5 s for the final report, not counting the time between the factory's
// RendererPreparing and RendererPrepared reports.
//
// Threads: `start_output` and OutputHandle run on the engine thread; everything else here
// runs on the audio-owner thread, except the stream's two callbacks (device callback
// thread). Messages on standard error: "audio-core: {}" lines when real-time scheduling
// cannot be had or released.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "audio-device-core/device_callback.hpp"
#include "audio-device-core/device_layer.hpp"
#include "audio-device-core/output_types.hpp"
#include "audio-device-core/priority_request.hpp"
#include "sync-core/thread_channel.hpp"

namespace audio_device_core {

inline constexpr std::string_view kOutputWorkerName = "audio-core output worker";
inline constexpr std::uint64_t kStartBudgetMillis = 5000;
// How often the owner thread looks for the clock verdict while it is pending.
inline constexpr std::chrono::milliseconds kVerdictPoll{10};

struct StopMessage {};
using ReportSender = sync_core::Sender<StartReport>;
using ReportReceiver = sync_core::Receiver<StartReport>;
using StopSender = sync_core::Sender<StopMessage>;
using StopReceiver = sync_core::Receiver<StopMessage>;

// The player's renderer factory, run on the audio-owner thread once the output's format
// is known. It reports RendererPreparing first and RendererPrepared last on `reports`,
// hands the engine its ends itself, and returns the renderer the data callback will own.
using RendererFactory = std::move_only_function<std::expected<std::unique_ptr<BlockRenderer>, StartError>(
    ReportSender& reports, const OutputInfo& info)>;

// What the audio-owner thread is given (moved in).
struct OutputWorkerInputs {
  OutputRequest request;
  RendererFactory factory;
  ReportSender reports;  // consumed by the one final report (Ready or Failed)
  StopReceiver stop;
  std::shared_ptr<StreamStatus> status;
  std::shared_ptr<AudioHost> host;            // null: the ALSA host
  std::shared_ptr<PriorityRequest> priority;  // null: real-time scheduling is never asked for
};

// The thread body. Everything it has to say goes over the report channel; it returns after
// dropping the stream (the callbacks no longer run then).
void open_output_stream(OutputWorkerInputs inputs);

// Builds a stream (not yet playing) for `format` whose data callback holds `handover` and
// whose error callback records into `status`. Layer failures become Stream(text).
std::expected<std::unique_ptr<OutputStream>, StreamStartError> build_stream_for_format(
    OutputDevice& device, const StreamConfig& config, SampleFormat format,
    std::shared_ptr<CallbackHandover> handover, std::shared_ptr<StreamStatus> status);

// Sends the final report; false (report dropped) when the starter is gone.
bool send_start_report(ReportSender sender, StartReport report);

// The owner thread's half of a clock watch.
struct ClockSupervision {
  std::shared_ptr<VerdictSlot> slot;
  std::uint32_t buffer_frames = 0;
  std::uint32_t sample_rate = 0;
  bool hardware = false;  // is_hardware_pcm of the device name
};

struct NewClockWatch {
  ClockWatch watch;  // goes into the callback state
  ClockSupervision supervision;
};

// None when watch_clock is false; else both halves sharing one empty verdict slot.
std::optional<NewClockWatch> new_clock_watch(bool watch_clock, const OutputInfo& info);

// Returns when the stream must be dropped: at stop (a message or the sender's
// disappearance), or at once on a NoClock verdict (state 3 stored). A clock verdict moves
// the state from 4 to 0 and, for a hardware PCM with the callback thread's id, promotes
// that thread until stop. `clock` times the verdict polls.
void output_worker_loop(StopReceiver& stop, const ClockSupervision* supervision,
                        StreamStatus& status, PriorityRequest* priority,
                        sync_core::WaitClock& clock = sync_core::steady_wait_clock());

// The engine's hold on a running output. Dropping it sends stop, joins the audio-owner
// thread (which drops the stream first), then releases the status.
class OutputHandle {
 public:
  OutputHandle(StopSender stop, OutputInfo info, std::shared_ptr<StreamStatus> status,
               std::thread worker) noexcept;
  OutputHandle(OutputHandle&&) noexcept = default;
  OutputHandle& operator=(OutputHandle&& other) noexcept;
  OutputHandle(const OutputHandle&) = delete;
  OutputHandle& operator=(const OutputHandle&) = delete;
  ~OutputHandle();

  const OutputInfo& info() const noexcept { return info_; }
  const std::shared_ptr<StreamStatus>& status() const noexcept { return status_; }
  // Stops and joins now; later calls do nothing.
  void stop() noexcept;

 private:
  StopSender stop_;
  OutputInfo info_;
  std::shared_ptr<StreamStatus> status_;
  std::thread worker_;
};

// What a player start hands to `start_output`.
struct OutputStart {
  OutputRequest request;
  RendererFactory factory;
  std::shared_ptr<AudioHost> host;            // null: the ALSA host
  std::shared_ptr<PriorityRequest> priority;  // null: never promote
};

// Spawns the audio-owner thread and waits for its final report (5 s budget on `clock`,
// untimed between RendererPreparing and RendererPrepared). Errors: the worker's Failed
// report; Stream "could not spawn output worker: {}"; StartTimedOut 5000 (the worker is
// detached and ends by itself when its report finds nobody); OutputError Stream "output
// worker exited before the stream became ready".
std::expected<OutputHandle, StartError> start_output(
    OutputStart start, sync_core::WaitClock& clock = sync_core::steady_wait_clock());

}  // namespace audio_device_core
