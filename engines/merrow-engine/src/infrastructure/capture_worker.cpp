/*
 * Records the microphone into a mono float WAV file with two threads. The stream thread opens,
 * holds and closes the device stream, whose callback pushes blocks into a lock-free queue; the
 * recorder thread drains the queue, mixes to mono, publishes progress under a lock and writes the
 * file at the end. start_capture_worker returns an error unless the stream is running. After that,
 * stop_capture_worker only asks for the end and capture_worker_take collects the result once it is
 * there, while finish_capture_worker does both and waits. The handle's recording has no lock, so
 * calls that start, stop or collect must not overlap.
 */
#include "merrow-engine/infrastructure/capture_worker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <span>
#include <system_error>
#include <variant>
#include <vector>

#include "codec-core/audio_export.hpp"
#include "sync-core/named_thread.hpp"
#include "sync-core/thread_channel.hpp"

namespace merrow_engine {

namespace adc = audio_device_core;

namespace {

// The callback wakes nobody, so the recorder polls: it looks every 2 ms and begins a new round
// after 45 ms without a block.
constexpr auto kReceiveTimeout = std::chrono::milliseconds(45);
constexpr auto kPollStep = std::chrono::milliseconds(2);

// The blocks between the device callback (the only producer) and the recorder (the only
// consumer): fixed slots, so the callback neither allocates nor waits.
class BlockQueue {
 public:
  // The slots get their full size here, so that push only has to copy into them.
  BlockQueue() {
    for (auto& slot : slots_) slot.samples.resize(kCaptureSlotSamples);
  }

  // Device side. A block larger than a slot is split at whole frames.
  void push(const adc::CapturedBlock& block, std::uint16_t channels) noexcept {
    const std::size_t frame = std::max<std::size_t>(channels, 1);
    // A slot holds whole frames only, or channels would shift between blocks. With 3 channels, a
    // slot of 1000 samples would take 999. At least one frame fits, because run_stream_thread
    // refuses larger channel counts.
    const std::size_t per_slot = kCaptureSlotSamples / frame * frame;
    for (std::size_t done = 0; done < block.samples;) {
      const std::size_t n = std::min(per_slot, block.samples - done);
      const std::uint64_t head = head_.load(std::memory_order_relaxed);
      // Both counters only grow, so their difference is the number of queued blocks: head 10 and
      // tail 7 mean 3. The acquire pairs with the release in pop, so a slot is refilled only after
      // the recorder has finished reading it. When the queue is full the rest of the block is lost
      // and counts as one drop, however many slots it needed.
      if (head - tail_.load(std::memory_order_acquire) >= kCaptureQueueBlocks) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      Slot& slot = slots_[head % kCaptureQueueBlocks];
      convert(block, done, n, slot.samples.data());
      slot.count = n;
      // The release makes the samples and the count visible before the recorder can see the new
      // head.
      head_.store(head + 1, std::memory_order_release);
      done += n;
    }
  }

  // Device side: the first error only, its text copied (the device promises nothing about
  // how long it lives) into a fixed buffer, so nothing allocates here.
  void report(std::string_view text) noexcept {
    if (error_claimed_.exchange(true, std::memory_order_relaxed)) return;
    // Text longer than the buffer is cut off.
    const std::size_t n = std::min(text.size(), error_buffer_.size());
    std::copy_n(text.data(), n, error_buffer_.data());
    error_size_.store(n, std::memory_order_relaxed);
    // The pointer is stored last and with release, so error() finds text and size complete as soon
    // as it sees a non-null pointer.
    error_text_.store(error_buffer_.data(), std::memory_order_release);
  }

  // Recorder side: hands the oldest block to `use`; false when none is queued.
  template <class F>
  bool pop(F&& use) {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    const Slot& slot = slots_[tail % kCaptureQueueBlocks];
    // The span is valid only during this call: moving the tail afterwards gives the slot back to
    // the device side.
    use(std::span<const float>(slot.samples.data(), slot.count));
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  std::optional<std::string> error() const {
    const char* text = error_text_.load(std::memory_order_acquire);
    if (text == nullptr) return std::nullopt;
    return std::string(text, error_size_.load(std::memory_order_relaxed));
  }
  std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

  // Closing does not discard blocks; those already queued can still be popped.
  void close() noexcept { closed_.store(true, std::memory_order_release); }
  bool closed() const noexcept { return closed_.load(std::memory_order_acquire); }

 private:
  struct Slot {
    std::vector<float> samples;
    std::size_t count = 0;
  };

  static void convert(const adc::CapturedBlock& block, std::size_t from, std::size_t n,
                      float* out) noexcept {
    switch (block.format) {
      case adc::SampleFormat::I16: {
        const auto* in = static_cast<const std::int16_t*>(block.data) + from;
        // Scales to -1 up to just under 1: -32768 gives -1.0 and 16384 gives 0.5.
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(in[i]) / 32768.0f;
        return;
      }
      case adc::SampleFormat::U16: {
        const auto* in = static_cast<const std::uint16_t*>(block.data) + from;
        for (std::size_t i = 0; i < n; ++i) {
          // Unsigned silence lies at 32768, so that is taken off first: 0 gives -1.0, 32768 gives
          // 0.0 and 49152 gives 0.5.
          out[i] = (static_cast<float>(in[i]) - 32768.0f) / 32768.0f;
        }
        return;
      }
      case adc::SampleFormat::F32: {
        const auto* in = static_cast<const float*>(block.data) + from;
        // Floats pass through as they are; append deals with non-finite and out-of-range values.
        std::copy(in, in + n, out);
        return;
      }
      default:  // refused before a stream is built
        std::fill(out, out + n, 0.0f);
        return;
    }
  }

  std::array<Slot, kCaptureQueueBlocks> slots_;
  // Blocks ever queued and ever taken. Only the device side writes head_ and only the recorder
  // writes tail_, so each may read its own counter relaxed; the slot is the counter modulo the
  // number of slots.
  std::atomic<std::uint64_t> head_{0};
  std::atomic<std::uint64_t> tail_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<bool> error_claimed_{false};
  std::array<char, 256> error_buffer_{};
  std::atomic<const char*> error_text_{nullptr};
  std::atomic<std::size_t> error_size_{0};
  std::atomic<bool> closed_{false};
};

struct StreamDescription {
  std::string device;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 1;
  adc::SampleFormat format = adc::SampleFormat::I16;
};

using StreamReport = std::variant<StreamDescription, std::string>;
struct StopSignal {};

bool accepted_format(adc::SampleFormat format) noexcept {
  return format == adc::SampleFormat::I16 || format == adc::SampleFormat::U16 ||
         format == adc::SampleFormat::F32;
}

// Sends one report, either a description of the running stream or an error text, and then holds
// the stream until told to stop.
void run_stream_thread(std::shared_ptr<adc::InputHost> host, std::shared_ptr<BlockQueue> queue,
                       sync_core::Sender<StreamReport> ready,
                       sync_core::Receiver<StopSignal> stop) {
  auto fail = [&](std::string text) {
    ready.send(StreamReport(std::move(text)));
    queue->close();
  };
  // A missing host is reported the same way as a missing device.
  std::unique_ptr<adc::InputDevice> device = host ? host->default_input_device() : nullptr;
  if (!device) return fail(std::string(kNoInputDeviceText));
  auto config = device->default_input_config();
  if (!config) return fail(fmt::format("microphone config unavailable: {}", config.error().text));
  if (!accepted_format(config->sample_format)) {
    return fail(fmt::format("unsupported microphone sample format: {}",
                            adc::sample_format_name(config->sample_format)));
  }
  adc::InputFormat format = *config;
  format.channels = std::max<std::uint16_t>(format.channels, 1);
  // A frame must fit a queue slot, or the device callback could never hand one on.
  if (format.channels > kCaptureSlotSamples) {
    return fail(fmt::format("unsupported microphone channel count: {}", format.channels));
  }
  // Recorder::publish divides by the rate, so it must not be zero.
  format.sample_rate = std::max<std::uint32_t>(format.sample_rate, 1);
  const std::uint16_t channels = format.channels;
  // The callbacks share ownership of the queue, so it lives at least as long as the stream can
  // call them.
  auto stream = device->build_input_stream(
      format, [queue, channels](const adc::CapturedBlock& block) { queue->push(block, channels); },
      [queue](const adc::StreamError& error) { queue->report(error.text); });
  if (!stream) return fail(fmt::format("could not open microphone stream: {}", stream.error().text));
  if (auto played = (*stream)->play(); !played) {
    stream->reset();
    return fail(fmt::format("could not start microphone: {}", played.error().text));
  }
  StreamDescription description;
  description.device = device->name().value_or("default");
  description.sample_rate = format.sample_rate;
  description.channels = format.channels;
  description.format = format.sample_format;
  ready.send(StreamReport(std::move(description)));
  ready.reset();
  (void)stop.recv();  // fires or closes
  stream->reset();    // no callback runs after this
  // Closing comes after the stream is gone, so a closed queue receives no further blocks.
  queue->close();
}

}  // namespace

// What the handle keeps of a running recording. The flags and the result are shared with the
// recorder thread, and `result` may be read only after that thread is joined. The thread must be
// joined before this is destroyed, as destroying a joinable std::thread ends the program.
struct CaptureRecording {
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<std::atomic<bool>> finished;   // the recorder has ended
  std::shared_ptr<std::atomic<bool>> succeeded;  // ... and written `result`
  std::shared_ptr<CaptureResult> result;
  std::thread recorder;
};

namespace {

struct Recorder {
  std::shared_ptr<BlockQueue> queue;
  std::shared_ptr<CaptureState> state;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<std::atomic<bool>> finished;
  std::shared_ptr<CaptureResult> result;
  sync_core::Sender<StopSignal> stop_stream;
  std::thread stream_thread;
  StreamDescription description;
  std::filesystem::path output;
  std::function<void()> repaint;

  std::vector<float> take;
  // The longest take in mono frames, set at the start of run().
  std::uint64_t limit = 0;

  Recorder() = default;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder() {
    // Reached with a running stream only when the recorder failed on its way.
    stop_stream.reset();
    if (stream_thread.joinable()) stream_thread.join();
  }

  void notify() const {
    if (repaint) repaint();
  }

  // One block mixed down to mono and appended up to the limit; returns its peak.
  float append(std::span<const float> samples) {
    const std::size_t n = std::max<std::size_t>(description.channels, 1);
    const float divisor = static_cast<float>(n);
    float peak = 0.0f;
    // Stops at the limit, and ignores a partial frame at the end of the block.
    for (std::size_t f = 0; f + n <= samples.size() && take.size() < limit; f += n) {
      float sum = 0.0f;
      for (std::size_t c = 0; c < n; ++c) {
        // A NaN or infinite sample counts as silence but still takes part in the average: stereo
        // 0.5 and NaN give 0.25.
        if (std::isfinite(samples[f + c])) sum += samples[f + c];
      }
      const float value = std::clamp(sum / divisor, -1.0f, 1.0f);
      take.push_back(value);
      peak = std::max(peak, std::abs(value));
    }
    return peak;
  }

  void publish(float level) {
    {
      std::lock_guard lock(state->lock);
      state->values.sample_rate = description.sample_rate;
      // The take is mono, so samples are frames: 24000 at 48000 Hz are 0.5 seconds.
      state->values.seconds =
          static_cast<double>(take.size()) / static_cast<double>(description.sample_rate);
      state->values.level = level;
      state->values.dropped_blocks = queue->dropped();
      // Once a message is set it stays until the next recording resets the values.
      if (!state->values.message) {
        if (auto error = queue->error()) {
          state->values.message = fmt::format("microphone stream error: {}", *error);
        }
      }
    }
    // Called after the lock is released, so a repaint callback may take a snapshot without
    // deadlock.
    notify();
  }

  void finish_state() {
    {
      std::lock_guard lock(state->lock);
      state->values.level = 0.0f;
      state->values.active = false;
    }
    notify();
  }

  CaptureResult run() {
    // Widened before the multiplication, so the product is not computed in 32 bits.
    limit = static_cast<std::uint64_t>(description.sample_rate) * kCaptureMaxSeconds;
    auto consume = [&] {
      float level = 0.0f;
      const bool got = queue->pop([&](std::span<const float> block) { level = append(block); });
      if (got) {
        // Reaching the limit ends the recording through the same flag as a stop request.
        if (take.size() >= limit) stop_flag->store(true, std::memory_order_release);
        publish(level);
      }
      return got;
    };
    while (!stop_flag->load(std::memory_order_acquire)) {
      bool got = false;
      const auto deadline = std::chrono::steady_clock::now() + kReceiveTimeout;
      // The stop flag is checked here too, so a request is noticed at the next poll and not only
      // after the whole timeout.
      while (!(got = consume()) && !queue->closed() &&
             !stop_flag->load(std::memory_order_acquire) &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPollStep);
      }
      // Closed with nothing left to pop means the stream ended by itself. A closed queue that
      // still gave a block goes round again.
      if (!got && queue->closed()) break;
    }
    // The stream stops first, then whatever it queued before stopping is taken.
    stop_stream.send(StopSignal{});
    stop_stream.reset();
    if (stream_thread.joinable()) stream_thread.join();
    // With the stream thread joined nothing is added any more, so this ends when the queue is
    // empty or the take is full.
    while (take.size() < limit && consume()) {
    }
    // Sets the level to zero and picks up drops or an error that came in after the last block.
    publish(0.0f);

    CaptureResult out;
    out.dropped_blocks = queue->dropped();
    std::optional<std::string> message;
    {
      std::lock_guard lock(state->lock);
      message = state->values.message;
    }
    // Too short a take is not written. It counts as failed only if the stream reported an error;
    // otherwise the result keeps its default kind.
    if (take.size() < kCaptureMinFrames) {
      finish_state();
      if (message) {
        out.kind = CaptureResult::Kind::Failed;
        out.failure = *message;
      }
      return out;
    }
    pcm_core::AudioBuffer buffer;
    buffer.layout = pcm_core::ChannelLayout::mono();
    buffer.sample_rate = description.sample_rate;
    buffer.samples = std::move(take);
    codec_core::AudioExportRequest request;
    request.destination = output;
    request.format = codec_core::AudioExportFormat::WavFloat;
    auto written = codec_core::write_audio_file_atomic(request, buffer, false,
                                                       sync_core::cancel_token_new());
    // Runs after the write, so the recording still shows as active while the file is being
    // written.
    finish_state();
    if (!written) {
      out.kind = CaptureResult::Kind::Failed;
      out.failure = written.error().display();
      return out;
    }
    out.kind = CaptureResult::Kind::Written;
    out.path = output;
    // A stream error does not discard the take: the file is kept and the error goes along with it.
    out.stream_error = std::move(message);
    return out;
  }
};

// Joins a recording and takes its result.
CaptureResult join_recording(CaptureRecording& recording) {
  // Waits for the recorder to end, which includes writing the file. The result is moved out, so
  // callers drop the recording afterwards.
  if (recording.recorder.joinable()) recording.recorder.join();
  // Not set means run() threw, so `result` was never filled.
  if (!recording.succeeded->load(std::memory_order_acquire)) {
    CaptureResult failed;
    failed.kind = CaptureResult::Kind::Failed;
    failed.failure = std::string(kCapturePanickedText);
    return failed;
  }
  return std::move(*recording.result);
}

void clear_level_and_active(CaptureState& state) {
  std::lock_guard lock(state.lock);
  state.values.level = 0.0f;
  state.values.active = false;
}

}  // namespace

CaptureHandle::CaptureHandle(std::shared_ptr<audio_device_core::InputHost> host)
    : host_(std::move(host)), state_(std::make_shared<CaptureState>()) {}

CaptureHandle::~CaptureHandle() {
  // Waits for the recorder, because its thread may not be destroyed while joinable. The result is
  // discarded, but a file it wrote remains.
  if (recording_) (void)finish_capture_worker(*this);
}

std::unique_ptr<CaptureHandle> capture_state_new() {
  return capture_state_new(audio_device_core::alsa_input_host());
}

std::unique_ptr<CaptureHandle> capture_state_new(std::shared_ptr<audio_device_core::InputHost> host) {
  return std::make_unique<CaptureHandle>(std::move(host));
}

bool capture_is_active(const CaptureHandle& handle) {
  // `finished` is tested first, so an ended recording counts as inactive whatever the shared
  // values say.
  if (!handle.recording_ || handle.recording_->finished->load(std::memory_order_acquire)) {
    return false;
  }
  std::lock_guard lock(handle.state_->lock);
  return handle.state_->values.active;
}

CaptureSnapshot capture_snapshot(const CaptureState& state) {
  std::lock_guard lock(state.lock);
  return state.values;
}

std::expected<void, std::string> start_capture_worker(CaptureHandle& handle,
                                                      const std::filesystem::path& output,
                                                      std::function<void()> repaint) {
  // A finished recording that nobody collected is joined and its result dropped, so it does not
  // block a new start.
  if (handle.recording_ && handle.recording_->finished->load(std::memory_order_acquire)) {
    (void)join_recording(*handle.recording_);
    handle.recording_.reset();
  }
  if (handle.recording_) return std::unexpected(std::string(kCaptureActiveText));

  auto queue = std::make_shared<BlockQueue>();
  auto [ready_tx, ready_rx] = sync_core::make_channel<StreamReport>(1);
  auto [stop_tx, stop_rx] = sync_core::make_channel<StopSignal>(1);
  std::thread stream_thread;
  try {
    stream_thread = sync_core::spawn_named_thread(
        "merrow-mic-stream", [host = handle.host_, queue, ready = std::move(ready_tx),
                              stop = std::move(stop_rx)]() mutable {
          run_stream_thread(std::move(host), std::move(queue), std::move(ready), std::move(stop));
        });
  } catch (const std::system_error& e) {
    return std::unexpected(
        fmt::format("could not spawn Linux audio capture thread: {}", e.code().message()));
  }
  // Blocks until the stream runs or has failed. An empty report means the thread ended without
  // sending one. Up to here the shared state is untouched, so a failure leaves the last
  // recording's values on display.
  auto report = ready_rx.recv();
  if (!report || std::holds_alternative<std::string>(*report)) {
    stop_tx.reset();
    stream_thread.join();
    if (!report) return std::unexpected(std::string(kCaptureThreadExitedText));
    return std::unexpected(std::get<std::string>(std::move(*report)));
  }

  auto recording = std::make_unique<CaptureRecording>();
  recording->stop_flag = std::make_shared<std::atomic<bool>>(false);
  recording->finished = std::make_shared<std::atomic<bool>>(false);
  recording->succeeded = std::make_shared<std::atomic<bool>>(false);
  recording->result = std::make_shared<CaptureResult>();
  {
    // Reset before the recorder thread exists, or it could overwrite values that thread had
    // already published. The default rate shows until the first publish.
    std::lock_guard lock(handle.state_->lock);
    handle.state_->values = CaptureSnapshot{};
    handle.state_->values.sample_rate = kCaptureDefaultRate;
    handle.state_->values.active = true;
  }
  if (repaint) repaint();

  // Shared with the thread's function, so that the handler below can still reach the stream thread
  // if the recorder cannot be spawned.
  auto recorder = std::make_shared<Recorder>();
  recorder->queue = queue;
  recorder->state = handle.state_;
  recorder->stop_flag = recording->stop_flag;
  recorder->finished = recording->finished;
  recorder->result = recording->result;
  recorder->stop_stream = std::move(stop_tx);
  recorder->stream_thread = std::move(stream_thread);
  recorder->description = std::get<StreamDescription>(std::move(*report));
  recorder->output = output;
  recorder->repaint = std::move(repaint);
  try {
    recording->recorder = sync_core::spawn_named_thread(
        "merrow-mic", [recorder, succeeded = recording->succeeded] {
          try {
            *recorder->result = recorder->run();
            succeeded->store(true, std::memory_order_release);
          } catch (...) {
            // Out of memory for the take: reported as the worker's failure.
            recorder->finish_state();
          }
          // Set after `succeeded` and on both paths, so whoever sees `finished` can rely on the
          // outcome being settled.
          recorder->finished->store(true, std::memory_order_release);
          // Now capture_worker_take has the result: the GUI polls on its next frame.
          recorder->notify();
        });
  } catch (const std::system_error& e) {
    // The stream already runs at this point, so it has to be stopped and joined here. The
    // recording was never stored in the handle, which stays free for another start.
    clear_level_and_active(*handle.state_);
    recorder->stop_stream.reset();
    if (recorder->stream_thread.joinable()) recorder->stream_thread.join();
    return std::unexpected(fmt::format("could not spawn capture worker: {}", e.code().message()));
  }
  handle.recording_ = std::move(recording);
  return {};
}

std::optional<CaptureResult> capture_worker_take(CaptureHandle& handle) {
  // Returns at once while the recorder is still working, so it can be polled.
  if (!handle.recording_ || !handle.recording_->finished->load(std::memory_order_acquire)) {
    return std::nullopt;
  }
  CaptureResult result = join_recording(*handle.recording_);
  handle.recording_.reset();
  return result;
}

void stop_capture_worker(CaptureHandle& handle) {
  if (handle.recording_) handle.recording_->stop_flag->store(true, std::memory_order_release);
}

CaptureResult finish_capture_worker(CaptureHandle& handle) {
  if (!handle.recording_) {
    clear_level_and_active(*handle.state_);
    return CaptureResult{};
  }
  // The caller blocks until the file is written, and the recorder calls `repaint` in the meantime.
  // A repaint callback that waits for this thread would therefore deadlock.
  handle.recording_->stop_flag->store(true, std::memory_order_release);
  CaptureResult result = join_recording(*handle.recording_);
  handle.recording_.reset();
  clear_level_and_active(*handle.state_);
  return result;
}

}  // namespace merrow_engine
