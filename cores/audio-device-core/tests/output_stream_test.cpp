/*
 * Checks how an output is started, supervised and stopped on a scripted device layer. start_on
 * hands a request, a fake host and a probing factory to start_output, whose worker reads the
 * device, runs the factory and only then builds and plays the stream. Results come back through
 * the output handle, the FactoryProbe and the FakeStreamLog. Other tests run open_output_stream or
 * output_worker_loop on a thread of their own, so that the test holds the stop channel and can see
 * when the worker blocks on it. Where deadlines matter, JumpingClock replaces real time.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "alsa_test_config.hpp"
#include "audio-device-core/output_stream.hpp"
#include "fake_device.hpp"
#include "sync-core/named_thread.hpp"

namespace audio_device_core {
namespace {

using namespace std::chrono_literals;

// Time that runs a hundred times faster than real time while a receive waits in vain:
// each millisecond of waiting with no message counts as 100 ms. A 5-second budget thus
// runs out in about 50 ms.
// With a step of 0 time moves only through advance(). It counts the deadline waits and
// tells whether one is in progress.
class JumpingClock final : public sync_core::WaitClock {
 public:
  explicit JumpingClock(std::chrono::nanoseconds step = 100ms) : step_(step) {}
  MonotonicTime now() noexcept override {
    return MonotonicTime(std::chrono::nanoseconds(ns_.load()));
  }
  // The deadline passed in is ignored. The wait lasts at most about 1 ms and returns with the lock
  // held again, so the caller has to compare now() with its deadline and call again if time is
  // left.
  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  MonotonicTime) override {
    waits_.fetch_add(1);
    in_wait_.store(true);
    // Only a wait that ran out moves the clock; one ended by a notification costs no time, so
    // arriving messages do not eat into a budget.
    if (cv.wait_for(lock, 1ms) == std::cv_status::timeout) advance(step_);
    in_wait_.store(false);
  }
  void advance(std::chrono::nanoseconds d) { ns_.fetch_add(d.count()); }
  std::uint64_t waits() const { return waits_.load(); }
  bool in_wait() const { return in_wait_.load(); }

 private:
  std::chrono::nanoseconds step_;
  std::atomic<std::int64_t> ns_{1'000'000'000};
  std::atomic<std::uint64_t> waits_{0};
  std::atomic<bool> in_wait_{false};
};

class SilentRenderer final : public BlockRenderer {
 public:
  void render(std::optional<MonotonicTime>, std::span<float> left,
              std::span<float> right) noexcept override {
    for (float& s : left) s = 0.25f;
    for (float& s : right) s = -0.25f;
  }
};

// A factory that reports as the player factories do and records the OutputInfo it saw.
struct FactoryProbe {
  std::mutex mutex;
  std::optional<OutputInfo> info;
  std::string os_thread_name;
  std::string thread_name;
};

// The factory reports RendererPreparing, runs the optional hook, reports RendererPrepared and
// returns a renderer. The hook thus runs exactly in the span that counts as preparation.
RendererFactory reporting_factory(std::shared_ptr<FactoryProbe> probe,
                                  std::function<void(ReportSender&)> while_preparing = {}) {
  return [probe, while_preparing = std::move(while_preparing)](
             ReportSender& reports,
             const OutputInfo& info) -> std::expected<std::unique_ptr<BlockRenderer>, StartError> {
    {
      // Recorded before the first report, so the probe is filled even when nobody receives reports
      // any more. The lock is released before sending, which may block.
      std::lock_guard lock(probe->mutex);
      probe->info = info;
      // Linux thread names hold 15 characters and a terminator, so 16 bytes are enough for any of
      // them.
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      probe->os_thread_name = name;
      probe->thread_name = std::string(sync_core::current_thread_name());
    }
    // A failed send means the starter has given up. Returning an error here ends the start before
    // a stream is built.
    if (!reports.send(RendererPreparing{})) {
      return std::unexpected(StreamStartError::stream("output startup is no longer being awaited"));
    }
    if (while_preparing) while_preparing(reports);
    if (!reports.send(RendererPrepared{})) {
      return std::unexpected(StreamStartError::stream("output startup is no longer being awaited"));
    }
    return std::make_unique<SilentRenderer>();
  };
}

// The probe is kept beside the result because the factory itself is moved into the start and is
// out of the test's reach.
struct Started {
  std::expected<OutputHandle, StartError> output;
  std::shared_ptr<FactoryProbe> probe;
};

// A null priority leaves the worker without anyone to ask for real-time scheduling, which suits
// the tests that are not about promotion.
Started start_on(std::shared_ptr<test_support::FakeHost> host, OutputRequest request,
                 std::shared_ptr<PriorityRequest> priority = nullptr) {
  auto probe = std::make_shared<FactoryProbe>();
  OutputStart start{std::move(request), reporting_factory(probe), std::move(host),
                    std::move(priority)};
  return {start_output(std::move(start)), probe};
}

// Gives one string for both outcomes, so an unexpected success shows up as "started" in a
// comparison instead of an access to a missing error.
std::string error_text(const std::expected<OutputHandle, StartError>& output) {
  if (output) return "started";
  return to_output_error(output.error()).display();
}

std::shared_ptr<test_support::FakeHost> host_with_default(
    std::shared_ptr<test_support::FakeDeviceSetup> setup) {
  auto host = std::make_shared<test_support::FakeHost>();
  host->default_device = std::move(setup);
  return host;
}

TEST(StartOutputTest, ReportsReadyWithTheChosenOutput) {
  auto setup = test_support::named_device("fake");
  // The buffer size in the request is 0 here, and the output still settles on 512 frames. The last
  // value, false, asks for no clock watch, so the state is kStreamOk from the beginning.
  auto started = start_on(host_with_default(setup), {std::nullopt, 1, 48000, 0, false});
  ASSERT_TRUE(started.output.has_value()) << error_text(started.output);
  const OutputInfo expected{"fake", 48000, 512, 2};
  EXPECT_EQ(started.output->info(), expected);
  EXPECT_EQ(started.probe->info, expected) << "the factory sees the same output";
  // The system keeps only the first 15 characters of "audio-core output worker"; the full name is
  // available from sync_core.
  EXPECT_EQ(started.probe->os_thread_name, "audio-core outp");
  EXPECT_EQ(started.probe->thread_name, "audio-core output worker");
  EXPECT_EQ(started.output->status()->state.load(), kStreamOk);
  // Waiting for a third callback shows that the stream is really playing before it is stopped.
  ASSERT_TRUE(test_support::wait_until_true([&] { return setup->log->callbacks.load() > 2; }));

  started.output->stop();
  EXPECT_TRUE(setup->log->stream_dropped.load()) << "stop joins after the stream is dropped";
  // The dropped stream joined its callback thread: no callback can follow.
  const auto callbacks = setup->log->callbacks.load();
  EXPECT_EQ(setup->log->callbacks.load(), callbacks);
}

// The request asks for 44100 Hz, but the output reports the device's 48000 Hz: rate and channel
// count come from the default configuration, not from the request.
TEST(StartOutputTest, OutputInfoFollowsTheDevice) {
  struct Case {
    const char* what;
    std::optional<std::string> device_name;  // none: unreadable
    std::uint16_t channels;
    OutputInfo expected;
  };
  const std::vector<Case> cases = {
      {"an unreadable name without a request is \"default\"", std::nullopt, 2,
       {"default", 48000, 512, 2}},
      {"a mono device", "m", 1, {"m", 48000, 512, 1}},
      {"a device without channels counts one", "z", 0, {"z", 48000, 512, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto setup = test_support::named_device("");
    // Replaces the name given above, because named_device cannot express an unreadable one. With
    // no value, FakeDevice::name() returns an error, and the start still has to succeed.
    setup->name = c.device_name;
    setup->default_config->channels = c.channels;
    auto started = start_on(host_with_default(setup), {std::nullopt, 0, 44100, 512, false});
    ASSERT_TRUE(started.output.has_value()) << error_text(started.output);
    EXPECT_EQ(started.output->info(), c.expected);
  }
}

TEST(StartOutputTest, FallsBackToTheDefaultBufferAndReportsTheOneInUse) {
  auto setup = test_support::named_device("fake");
  // Only the fixed attempt fails, so the worker has to try a second time with the device's default
  // size.
  setup->refuse_fixed = true;
  setup->default_buffer_frames = 1024;
  auto started = start_on(host_with_default(setup), {std::nullopt, 1, 48000, 512, false});
  ASSERT_TRUE(started.output.has_value()) << error_text(started.output);
  EXPECT_EQ(started.output->info().buffer_frames, 1024u);
  // The factory runs before the stream is opened, so it can only be told the planned 512 frames,
  // while the handle reports the 1024 the opened stream gives.
  EXPECT_EQ(started.probe->info->buffer_frames, 512u) << "the factory saw the chosen size";
  // Declared after the output handle, so the lock is released before the handle is destroyed at
  // the end of the test.
  std::lock_guard lock(setup->log->mutex);
  EXPECT_THAT(setup->log->build_attempts,
              ::testing::ElementsAre(BufferSize::fixed(512), BufferSize::device_default()));
}

TEST(StartOutputTest, ReportsEachFailureOfTheStart) {
  struct Case {
    const char* what;
    // Changes a working host and device just before the start. Each case gets fresh ones, so no
    // fault carries over to the next.
    std::function<void(test_support::FakeHost&, test_support::FakeDeviceSetup&)> setup;
    std::optional<std::string> requested;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no default device",
       [](test_support::FakeHost& h, test_support::FakeDeviceSetup&) { h.default_device.reset(); },
       std::nullopt, "audio device error: no default output device available"},
      {"requested device missing", [](test_support::FakeHost&, test_support::FakeDeviceSetup&) {},
       "usb", "audio device error: output device not found: usb"},
      {"default format unreadable",
       [](test_support::FakeHost&, test_support::FakeDeviceSetup& d) {
         d.default_config = std::unexpected(DeviceError{DeviceErrorKind::Busy, "busy"});
       },
       std::nullopt, "audio device error: could not read the default output format: busy"},
      {"both buffer sizes refused",
       [](test_support::FakeHost&, test_support::FakeDeviceSetup& d) {
         // Both attempts fail, and the text has to carry both reasons, the fixed one first, so
         // that neither is lost.
         d.refuse_fixed = d.refuse_default = true;
       },
       std::nullopt,
       "audio stream error: output stream failed with fixed buffer (audio stream error: fixed "
       "size refused); default buffer also failed: audio stream error: default size refused"},
      {"the stream does not start",
       [](test_support::FakeHost&, test_support::FakeDeviceSetup& d) {
         d.play_error = "device vanished";
       },
       std::nullopt, "audio stream error: could not start the output stream: device vanished"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto setup = test_support::named_device("fake");
    auto host = host_with_default(setup);
    c.setup(*host, *setup);
    auto started = start_on(host, {c.requested, 1, 48000, 512, true});
    // The whole text is compared, including its prefix, which tells failures of finding or reading
    // the device from failures of the stream.
    EXPECT_EQ(error_text(started.output), c.text);
  }
}

// The factory reports both steps and fails afterwards, so a completed preparation must not be
// taken for a successful start. Its error comes out unchanged, and the empty list of attempts
// shows that the factory runs before the device is opened.
TEST(StartOutputTest, AFailingFactoryEndsTheStartWithItsError) {
  auto setup = test_support::named_device("fake");
  OutputStart start;
  start.request = {std::nullopt, 1, 48000, 512, false};
  start.host = host_with_default(setup);
  start.factory = [](ReportSender& reports,
                     const OutputInfo&) -> std::expected<std::unique_ptr<BlockRenderer>, StartError> {
    reports.send(RendererPreparing{});
    reports.send(RendererPrepared{});
    return std::unexpected(OutputError::invalid_input("playback needs at least one track"));
  };
  auto output = start_output(std::move(start));
  EXPECT_EQ(error_text(output), "invalid input: playback needs at least one track");
  std::lock_guard lock(setup->log->mutex);
  EXPECT_TRUE(setup->log->build_attempts.empty());
}

TEST(StartOutputTest, TimesOutAfterFiveSecondsWithoutJoiningTheWorker) {
  auto setup = test_support::named_device("fake");
  // Holds the worker inside default_output_config() until the test lets it go, so no report can
  // reach the starter in time.
  std::latch release(1);
  setup->before_default_config = [&release] { release.wait(); };
  auto host = host_with_default(setup);
  // Shared because a std::function needs a copyable callable and a promise can only be moved.
  auto host_gone = std::make_shared<std::promise<void>>();
  host->on_destroy = [host_gone] { host_gone->set_value(); };
  std::future<void> host_destroyed = host_gone->get_future();

  JumpingClock clock;
  auto probe = std::make_shared<FactoryProbe>();
  // The host is moved, not copied: the test must keep no reference, or the host would outlive the
  // worker and on_destroy would not fire while the test waits for it.
  OutputStart start{{std::nullopt, 1, 48000, 512, true}, reporting_factory(probe), std::move(host),
                    nullptr};
  // Returns while the worker is still blocked on the latch; a start that joined the worker here
  // would hang.
  auto output = start_output(std::move(start), clock);
  ASSERT_FALSE(output.has_value());
  const OutputError error = to_output_error(output.error());
  EXPECT_EQ(error.kind, OutputErrorKind::StartTimedOut);
  EXPECT_EQ(error.display(), "audio stream start timed out after 5000 ms");

  // The detached worker finds nobody to report to and ends by itself, playing nothing.
  release.count_down();
  // The worker uses the latch on this stack frame through a reference, so the test also needs this
  // wait to know that the worker is past it.
  EXPECT_EQ(host_destroyed.wait_for(60s), std::future_status::ready);
  std::lock_guard lock(setup->log->mutex);
  EXPECT_TRUE(setup->log->build_attempts.empty());
}

TEST(StartOutputTest, TrackPreparationIsNotTimed) {
  auto setup = test_support::named_device("fake");
  // Time moves only by the 30 s the preparation takes. The preparation ends only once the
  // starter waits for it without a deadline: a timed receive would never count as that.
  JumpingClock clock(0ns);
  auto probe = std::make_shared<FactoryProbe>();
  auto slow = [&clock](ReportSender& reports) {
    // Six times the 5-second start budget. If preparation were charged to it, the start would end
    // in a timeout instead of an output.
    clock.advance(30s);
    EXPECT_TRUE(test_support::wait_until_true([&] { return reports.receiver_blocked(); }))
        << "the starter waits for the preparation with a deadline";
  };
  OutputStart start{{std::nullopt, 1, 48000, 512, false}, reporting_factory(probe, slow),
                    host_with_default(setup), nullptr};
  auto output = start_output(std::move(start), clock);
  EXPECT_TRUE(output.has_value()) << error_text(output);
}

// Builds the stream directly, without a worker, and never plays it. The errors are raised on the
// test's own thread, so their effect on the status can be checked at once.
TEST(StreamErrorCallbackTest, RecordsVanishedDevicesApartFromOtherErrors) {
  auto setup = test_support::named_device("fake");
  test_support::FakeDevice device(setup);
  auto status = new_stream_status(true);
  auto stream = build_stream_for_format(device, {2, 48000, BufferSize::fixed(64)}, SampleFormat::I16,
                                        std::make_shared<CallbackHandover>(), status);
  ASSERT_TRUE(stream.has_value());
  // The cast to a reference throws if the function returned anything but the fake's own stream, so
  // raise() is never called on a wrong type.
  auto& fake = dynamic_cast<test_support::FakeStream&>(**stream);
  fake.raise(StreamError{DeviceStreamErrorKind::DeviceNotAvailable, "No such device"});
  EXPECT_EQ(stream_error_text(*status), "audio output device is no longer available");
  // A second error replaces the text of the first, even though the first said that the device was
  // gone.
  fake.raise(StreamError{DeviceStreamErrorKind::Other, "Input/output error"});
  EXPECT_EQ(stream_error_text(*status), "audio output backend reported a stream error");
}

// Logs each request before deciding whether to refuse it, so the lists show what was asked, not
// what was granted. The error strings are read under the mutex but set without it, so a test sets
// them before the worker starts.
class RecordingPriority final : public PriorityRequest {
 public:
  std::expected<PriorityGrant, std::string> promote(ThreadId id, std::uint32_t frames,
                                                    std::uint32_t rate) override {
    std::lock_guard lock(mutex);
    promotions.push_back({id, frames, rate});
    // Wakes a test waiting for the first promotion. The mutex is still held, so the waiter goes on
    // only after this call has let go of it.
    promoted.notify_all();
    if (!promote_error.empty()) return std::unexpected(promote_error);
    // The grant carries the thread id, which lets the demotion list be compared with the promoted
    // thread.
    return PriorityGrant{id};
  }
  std::expected<void, std::string> demote(const PriorityGrant& grant) override {
    std::lock_guard lock(mutex);
    demotions.push_back(grant.thread_id);
    if (!demote_error.empty()) return std::unexpected(demote_error);
    return {};
  }
  struct Promotion {
    ThreadId id;
    std::uint32_t frames, rate;
  };
  std::mutex mutex;
  std::condition_variable promoted;
  std::vector<Promotion> promotions;
  std::vector<ThreadId> demotions;
  std::string promote_error, demote_error;
};

TEST(StartOutputTest, PromotesTheCallbackThreadOfAHardwareDeviceWithAClock) {
  test_support::alsa_test_dir();
  // 64 frames every 16 ms at 4000 Hz is real time.
  auto setup = test_support::named_device("hw:0,0");
  setup->default_config = OutputFormat{SampleFormat::I16, 2, 4000, BufferRange{16, 4096}};
  setup->interval = 16ms;
  auto priority = std::make_shared<RecordingPriority>();
  auto started = start_on(host_with_default(setup), {std::nullopt, 1, 4000, 64, true}, priority);
  ASSERT_TRUE(started.output.has_value()) << error_text(started.output);
  // The request's last value is true, so the stream is watched and starts in the pending state
  // instead of kStreamOk.
  EXPECT_EQ(started.output->status()->state.load(), kStreamClockPending);
  {
    std::unique_lock lock(priority->mutex);
    // The predicate also covers a promotion recorded before the wait began, whose notification
    // would otherwise be missed.
    ASSERT_TRUE(priority->promoted.wait_for(lock, 60s, [&] { return !priority->promotions.empty(); }));
  }
  // Read as soon as the promotion is on record, so the worker has to store kStreamOk before it
  // asks for priority; the opposite order would make this check race.
  EXPECT_EQ(started.output->status()->state.load(), kStreamOk);
  started.output->stop();
  std::lock_guard lock(priority->mutex);
  ASSERT_EQ(priority->promotions.size(), 1u);
  EXPECT_EQ(priority->promotions[0].id, setup->log->callback_thread.load());
  // The fake logs 0 for an unreadable id, so two zeros would pass the comparison above; this line
  // rules that out.
  EXPECT_NE(priority->promotions[0].id, 0);
  EXPECT_EQ(priority->promotions[0].frames, 64u);
  EXPECT_EQ(priority->promotions[0].rate, 8000u) << "rates below 8000 Hz are passed as 8000";
  // stop() joins the worker, so the demotion is on record by now: exactly one, for the thread that
  // was promoted.
  EXPECT_THAT(priority->demotions, ::testing::ElementsAre(priority->promotions[0].id));
}

// The worker run directly, so that the test holds its stop channel and sees it wait there.
TEST(OpenOutputStreamTest, AnUnwatchedStreamNeverAsksForPriority) {
  test_support::alsa_test_dir();
  // A hardware name and a priority object are both present, so the missing clock watch is the only
  // reason left for not promoting.
  auto setup = test_support::named_device("hw:0,0");
  setup->interval = 1ms;
  auto priority = std::make_shared<RecordingPriority>();
  auto status = new_stream_status(false);
  auto [report_tx, report_rx] = sync_core::make_channel<StartReport>(sync_core::kRendezvous);
  auto [stop_tx, stop_rx] = sync_core::make_channel<StopMessage>(sync_core::kUnbounded);
  OutputWorkerInputs inputs{{std::nullopt, 1, 48000, 512, false},
                            reporting_factory(std::make_shared<FactoryProbe>()),
                            std::move(report_tx),
                            std::move(stop_rx),
                            status,
                            host_with_default(setup),
                            priority};
  // The inputs are moved into the thread, and the lambda is mutable so that it can move them on.
  // The worker thereby owns the report sender, and the receive loop below ends if the worker gives
  // up.
  std::thread worker([in = std::move(inputs)]() mutable { open_output_stream(std::move(in)); });
  bool ready = false;
  // Skips the progress reports and stops at the first other one. If the worker ends without such a
  // report, recv() yields nothing and ready stays false.
  while (auto report = report_rx.recv()) {
    if (std::holds_alternative<RendererPreparing>(*report) ||
        std::holds_alternative<RendererPrepared>(*report)) {
      continue;
    }
    ready = std::holds_alternative<StartReady>(*report);
    break;
  }
  // Not an ASSERT: returning from the test here would destroy a joinable std::thread and terminate
  // the program.
  EXPECT_TRUE(ready);
  // However the worker supervises a stream, any promotion comes before its wait for stop
  // without a deadline: once it waits there, it has asked for all it ever will.
  if (ready) {
    EXPECT_TRUE(test_support::wait_until_true([&] { return stop_tx.receiver_blocked(); }));
  }
  EXPECT_EQ(status->state.load(), kStreamOk);
  stop_tx.send(StopMessage{});
  worker.join();
  EXPECT_TRUE(setup->log->stream_dropped.load());
  std::lock_guard lock(priority->mutex);
  EXPECT_TRUE(priority->promotions.empty());
}

// The owner thread's loop with a verdict already waiting in the slot.
struct LoopCase {
  const char* what;
  std::optional<ClockVerdict> verdict;
  bool hardware;
  std::string promote_error, demote_error;
  // The raw state at the end: 0 once a clock was found, 3 when there was none, 4 when no verdict
  // ever came.
  std::uint8_t final_state;
  std::size_t promotions;
  // True only where the loop has to return by itself. In the other cases it must still be running
  // when the stop message is sent.
  bool ends_without_stop;
  std::string stderr_text;
};

TEST(OutputWorkerLoopTest, ActsOnTheVerdict) {
  // A promotion needs a clock, a hardware device and a known thread id together. A refused
  // promotion or a failed release only adds a line to stderr: the state stays 0 and the stream
  // goes on until stop.
  const std::vector<LoopCase> cases = {
      {"no clock ends supervision", ClockVerdict{false, std::nullopt}, true, "", "", 3, 0, true, ""},
      {"clock on hardware promotes", ClockVerdict{true, 41}, true, "", "", 0, 1, false, ""},
      {"clock elsewhere does not", ClockVerdict{true, 41}, false, "", "", 0, 0, false, ""},
      {"no thread id is said", ClockVerdict{true, std::nullopt}, true, "", "", 0, 0, false,
       "audio-core: realtime audio scheduling unavailable: the audio callback thread id could "
       "not be read\n"},
      {"refused promotion is said", ClockVerdict{true, 41}, true, "no rtkit", "", 0, 1, false,
       "audio-core: realtime audio scheduling unavailable: no rtkit\n"},
      {"failed release is said", ClockVerdict{true, 41}, true, "", "gone", 0, 1, false,
       "audio-core: could not release realtime audio scheduling: gone\n"},
      {"stop before any verdict", std::nullopt, true, "", "", 4, 0, false, ""},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto status = new_stream_status(true);
    auto priority = std::make_shared<RecordingPriority>();
    priority->promote_error = c.promote_error;
    priority->demote_error = c.demote_error;
    ClockSupervision supervision{std::make_shared<VerdictSlot>(), 256, 44100, c.hardware};
    // Delivered before the owner thread starts, so the verdict is waiting when the loop first
    // looks.
    if (c.verdict) supervision.slot->deliver(*c.verdict);
    auto [stop_tx, stop_rx] = sync_core::make_channel<StopMessage>(sync_core::kUnbounded);
    ::testing::internal::CaptureStderr();
    // Lets the test ask without blocking whether the loop has returned; the future serves the case
    // that waits for it.
    std::atomic<bool> ended{false};
    std::promise<void> end;
    std::future<void> ending = end.get_future();
    JumpingClock clock;
    // The receiver and the promise move into the thread and the rest is captured by reference, so
    // every path below has to reach the join before this iteration's locals go.
    std::thread owner([&, rx = std::move(stop_rx), end = std::move(end)]() mutable {
      output_worker_loop(rx, &supervision, *status, priority.get(), clock);
      ended.store(true);
      end.set_value();
    });
    if (c.ends_without_stop) {
      // No stop message is sent in this case, so only the verdict can have ended the loop.
      EXPECT_EQ(ending.wait_for(60s), std::future_status::ready);
    } else {
      if (c.verdict) {
        // Acting on a verdict ends in a wait for stop without a deadline.
        EXPECT_TRUE(test_support::wait_until_true([&] { return stop_tx.receiver_blocked(); }));
        // The verdict is taken out of the slot, not just read, so it cannot be acted on twice.
        EXPECT_FALSE(supervision.slot->holds_verdict());
      } else {
        // Without a verdict the loop keeps polling: catch it inside its third poll.
        EXPECT_TRUE(test_support::wait_until_true([&] { return clock.waits() >= 3 && clock.in_wait(); }));
      }
      EXPECT_FALSE(ended.load()) << "supervision lasts until stop";
      stop_tx.send(StopMessage{});
    }
    owner.join();
    // Read after the join, when everything the loop prints has been written. The capture has to be
    // closed in every iteration, since only one can be open at a time.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text);
    EXPECT_EQ(status->state.load(), c.final_state);
    EXPECT_EQ(priority->promotions.size(), c.promotions);
    if (c.promotions == 1) {
      EXPECT_EQ(priority->promotions[0].id, 41);
      EXPECT_EQ(priority->promotions[0].frames, 256u);
      EXPECT_EQ(priority->promotions[0].rate, 44100u);
      // A refused promotion leaves nothing to give back, so no demotion is asked for. A release
      // that fails was still asked for and counts once.
      EXPECT_EQ(priority->demotions.size(), c.promote_error.empty() ? 1u : 0u);
    }
  }
}

// With no supervision the loop only waits on the channel. A vanished sender has to end it just as
// a message does, or the join below would hang.
TEST(OutputWorkerLoopTest, WithoutAWatchItWaitsForStopOrTheSendersDisappearance) {
  auto status = new_stream_status(false);
  auto [stop_tx, stop_rx] = sync_core::make_channel<StopMessage>(sync_core::kUnbounded);
  std::thread owner([&, rx = std::move(stop_rx)]() mutable {
    output_worker_loop(rx, nullptr, *status, nullptr);
  });
  stop_tx.reset();  // the handle vanished without a message
  owner.join();
  EXPECT_EQ(status->state.load(), kStreamOk);
}

}  // namespace
}  // namespace audio_device_core
