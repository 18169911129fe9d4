/*
 * Tests the code that runs on the audio callback thread without any device: buffers are plain
 * vectors, and most times are passed in as values. A CallbackState built around a ramp renderer is
 * either filled from directly or put into a CallbackHandover, from which the first callback to run
 * claims it. The clock tests step run_clock_watch through made-up time until it returns false,
 * then take the verdict from the slot it shares with its owner. Allocation is checked by comparing
 * the guard's violation count before and after a guarded section.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "audio-device-core/device_callback.hpp"

namespace audio_device_core {
namespace {

using namespace std::chrono_literals;

// Renders a ramp that encodes the frame number (left = f / 1024, right = -f / 2048, both
// wrapping below 1) and records what each call was given. Never allocates while rendering.
class RampRenderer final : public BlockRenderer {
 public:
  // The records are fixed arrays, so keeping them needs no allocation. Calls beyond the 64th are
  // still counted and rendered, but their time and size are not kept.
  static constexpr std::size_t kMaxCalls = 64;
  void render(std::optional<MonotonicTime> device_time, std::span<float> left,
              std::span<float> right) noexcept override {
    if (calls < kMaxCalls) {
      times[calls] = device_time;
      sizes[calls] = left.size();
    }
    ++calls;
    for (std::size_t i = 0; i < left.size(); ++i, ++frame) {
      left[i] = left_at(frame);
      right[i] = right_at(frame);
    }
  }
  // Dividing by a power of two is exact in float here, so tests can compare samples with ==
  // instead of a tolerance. The two periods differ, which makes swapped channels visible after
  // frame 0.
  static float left_at(std::uint64_t f) { return static_cast<float>(f % 1024) / 1024.0f; }
  static float right_at(std::uint64_t f) { return -static_cast<float>(f % 2048) / 2048.0f; }

  std::uint64_t frame = 0;
  std::size_t calls = 0;
  std::optional<MonotonicTime> times[kMaxCalls];
  std::size_t sizes[kMaxCalls] = {};
};

struct StateWithRamp {
  CallbackState state;
  // Not owning: `state` owns the renderer. Moving the state moves only the owning pointer, so this
  // one stays valid for as long as the state's new holder lives.
  RampRenderer* ramp = nullptr;
};

// `render_frames` sizes the two render buffers and `buffer_frames` is the separate chunk limit, so
// a test can make either one the smaller. Zero render frames give empty buffers.
StateWithRamp make_state(std::uint64_t channels, std::size_t render_frames,
                         std::uint64_t buffer_frames) {
  StateWithRamp s;
  auto ramp = std::make_unique<RampRenderer>();
  s.ramp = ramp.get();
  s.state.renderer = std::move(ramp);
  s.state.left.assign(render_frames, 0.0f);
  s.state.right.assign(render_frames, 0.0f);
  s.state.channels = channels;
  s.state.buffer_frames = buffer_frames;
  return s;
}

const MonotonicTime kT0 = MonotonicTime(std::chrono::seconds(1000));

TEST(FillOutputBufferTest, CutsTheBufferIntoRenderSizedChunksStampedWithTheirTime) {
  auto s = make_state(2, 512, 512);
  // Prefilled with 9.0, which the ramp never produces, so a sample that was not written fails the
  // comparison.
  std::vector<float> out(1024 * 2, 9.0f);
  fill_output_buffer<float>(out, s.state, kT0, 48000);

  ASSERT_EQ(s.ramp->calls, 2u);
  EXPECT_EQ(s.ramp->sizes[0], 512u);
  EXPECT_EQ(s.ramp->sizes[1], 512u);
  EXPECT_EQ(s.ramp->times[0], kT0);
  ASSERT_TRUE(s.ramp->times[1].has_value());
  const auto offset = *s.ramp->times[1] - kT0;
  // The second chunk starts 512 frames after the first: 512 / 48000 s is about 10666667 ns. One
  // nanosecond of tolerance allows for rounding.
  EXPECT_NEAR(static_cast<double>(offset.count()), 512.0 / 48000.0 * 1e9, 1.0);
  for (std::size_t f = 0; f < 1024; ++f) {
    ASSERT_EQ(out[2 * f], RampRenderer::left_at(f)) << f;
    ASSERT_EQ(out[2 * f + 1], RampRenderer::right_at(f)) << f;
  }
}

// Each chunk is the smallest of the render buffer, `buffer_frames` and what is left. In the first
// case 1000 frames with a limit of 256 give three full chunks (768 frames) and a last one of 232.
// In the second the render buffers of 100 frames are the limit, which gives 100, 100 and 50.
TEST(FillOutputBufferTest, ChunkLimitIsTheSmallestOfBufferFramesAndRenderBuffers) {
  struct Case {
    std::size_t render_frames;
    std::uint64_t buffer_frames;
    std::size_t device_frames;
    std::vector<std::size_t> chunks;
  };
  const std::vector<Case> cases = {
      {512, 256, 1000, {256, 256, 256, 232}},
      {100, 512, 250, {100, 100, 50}},
      {512, 512, 512, {512}},
      {512, 512, 3, {3}},
  };
  for (const Case& c : cases) {
    auto s = make_state(2, c.render_frames, c.buffer_frames);
    std::vector<std::int16_t> out(c.device_frames * 2);
    fill_output_buffer<std::int16_t>(out, s.state, std::nullopt, 48000);
    ASSERT_EQ(s.ramp->calls, c.chunks.size());
    for (std::size_t k = 0; k < c.chunks.size(); ++k) {
      EXPECT_EQ(s.ramp->sizes[k], c.chunks[k]);
      EXPECT_FALSE(s.ramp->times[k].has_value()) << "no playback instant, no device time";
    }
  }
}

TEST(FillOutputBufferTest, MapsOntoMonoAndWideDevices) {
  auto mono = make_state(1, 64, 64);
  std::vector<float> one(64);
  fill_output_buffer<float>(one, mono.state, kT0, 48000);
  for (std::size_t f = 0; f < 64; ++f) {
    // Mono is the mean of both sides. At frame 32 that is (0.03125 - 0.015625) * 0.5 = 0.0078125.
    EXPECT_EQ(one[f], (RampRenderer::left_at(f) + RampRenderer::right_at(f)) * 0.5f);
  }

  auto six = make_state(6, 64, 64);
  // Prefilled with 123, so channels 2 to 5 pass only if silence is really written to them and not
  // if they are skipped.
  std::vector<std::int16_t> wide(64 * 6, 123);
  fill_output_buffer<std::int16_t>(wide, six.state, kT0, 48000);
  for (std::size_t f = 0; f < 64; ++f) {
    EXPECT_EQ(wide[6 * f], convert_sample<std::int16_t>(RampRenderer::left_at(f)));
    EXPECT_EQ(wide[6 * f + 1], convert_sample<std::int16_t>(RampRenderer::right_at(f)));
    for (std::size_t c = 2; c < 6; ++c) EXPECT_EQ(wide[6 * f + c], 0);
  }
}

TEST(FillOutputBufferTest, PartialTrailingFrameAndMissingRenderBuffersAreSilence) {
  auto s = make_state(2, 64, 64);
  // 21 samples on two channels are ten whole frames and one sample left over. No frame can fill
  // that last sample, so it must get silence, which for unsigned 16-bit is the midpoint 32768 and
  // not 0.
  std::vector<std::uint16_t> out(2 * 10 + 1, 7);
  fill_output_buffer<std::uint16_t>(out, s.state, kT0, 48000);
  EXPECT_EQ(out.back(), 32768u);
  EXPECT_EQ(out[0], convert_sample<std::uint16_t>(0.0f));

  // With empty render buffers the chunk limit is zero and rendering could never get through the
  // device buffer. The whole buffer must become silence without a call to the renderer.
  auto empty = make_state(2, 0, 512);
  std::vector<std::uint8_t> silent(32, 7);
  fill_output_buffer<std::uint8_t>(silent, empty.state, kT0, 48000);
  EXPECT_EQ(empty.ramp->calls, 0u);
  for (auto v : silent) EXPECT_EQ(v, 128u);
}

// Two callbacks share one handover that holds a single state. Which one wins is decided by the
// order of the calls, not by the order in which they were made: the first to run claims the state,
// and the other finds nothing to render.
template <class T>
void expect_silence_before_claim(SampleFormat format, T silence) {
  auto handover = std::make_shared<CallbackHandover>();
  handover->state.emplace(make_state(2, 64, 64).state);
  DataCallback winner = make_data_callback(format, handover, 48000);
  DataCallback loser = make_data_callback(format, handover, 48000);
  // The fill value 7 is not silence in any format tested, so a callback that leaves its buffer
  // untouched is caught.
  std::vector<T> a(64, T{7});
  std::vector<T> b(64, T{7});
  winner(DeviceBuffer{a.data(), a.size(), format}, {});
  loser(DeviceBuffer{b.data(), b.size(), format}, {});
  EXPECT_FALSE(handover->state.has_value()) << "the claim moves the state out";
  for (T v : b) EXPECT_EQ(v, silence) << sample_format_name(format);
  EXPECT_NE(a, b) << "the winner renders";
}

// Silence is 0 for signed and float formats and half the range for unsigned ones: 2^7 = 128 for 8
// bits, 2^15 = 32768 for 16 bits, and so on up to 2^63.
TEST(DataCallbackTest, OnlyTheClaimingCallbackRendersTheOthersPlaySilence) {
  expect_silence_before_claim<std::int8_t>(SampleFormat::I8, 0);
  expect_silence_before_claim<std::int16_t>(SampleFormat::I16, 0);
  expect_silence_before_claim<std::int32_t>(SampleFormat::I32, 0);
  expect_silence_before_claim<std::int64_t>(SampleFormat::I64, 0);
  expect_silence_before_claim<std::uint8_t>(SampleFormat::U8, 128);
  expect_silence_before_claim<std::uint16_t>(SampleFormat::U16, 32768);
  expect_silence_before_claim<std::uint32_t>(SampleFormat::U32, 2147483648u);
  expect_silence_before_claim<std::uint64_t>(SampleFormat::U64, std::uint64_t{1} << 63);
  expect_silence_before_claim<float>(SampleFormat::F32, 0.0f);
  expect_silence_before_claim<double>(SampleFormat::F64, 0.0);
}

TEST(DataCallbackTest, DeviceTimeFollowsTheReportedDelay) {
  struct Case {
    std::optional<std::chrono::nanoseconds> delay;  // playback - callback
    bool stamped;
  };
  // A delay of exactly 2 s is still accepted and one nanosecond more is not. Negative delays and a
  // missing timing give no stamp either, yet the buffer is rendered in all five cases.
  const std::vector<Case> cases = {{std::nullopt, false}, {5ms, true}, {2s, true},
                                   {2s + 1ns, false},     {-1ms, false}};
  for (const Case& c : cases) {
    auto handover = std::make_shared<CallbackHandover>();
    auto s = make_state(2, 64, 64);
    RampRenderer* ramp = s.ramp;
    handover->state.emplace(std::move(s.state));
    DataCallback cb = make_data_callback(SampleFormat::F32, handover, 48000);
    // 128 samples are 64 stereo frames, just one render buffer, so each callback makes exactly one
    // render call.
    std::vector<float> out(128);
    CallbackTiming timing;
    if (c.delay) {
      timing.callback = kT0;
      timing.playback = kT0 + *c.delay;
    }
    // The callback reads the clock somewhere between these two readings, so its stamp must lie
    // between them once the delay is added. A stamp built on kT0 would be the device's clock
    // instead.
    const auto before = std::chrono::steady_clock::now();
    cb(DeviceBuffer{out.data(), out.size(), SampleFormat::F32}, timing);
    const auto after = std::chrono::steady_clock::now();
    ASSERT_EQ(ramp->calls, 1u);
    EXPECT_EQ(ramp->times[0].has_value(), c.stamped);
    if (c.stamped) {
      // Stamped from the callback's own now, not from the device's clock.
      EXPECT_GE(*ramp->times[0], before + *c.delay);
      EXPECT_LE(*ramp->times[0], after + *c.delay);
    }
  }
}

TEST(PlaybackInstantTest, AddsAReasonableDelayOnly) {
  EXPECT_EQ(playback_instant(kT0, std::nullopt), std::nullopt);
  EXPECT_EQ(playback_instant(kT0, 0ns), kT0);
  EXPECT_EQ(playback_instant(kT0, 2s), kT0 + 2s);
  EXPECT_EQ(playback_instant(kT0, 2s + 1ns), std::nullopt);
  EXPECT_EQ(playback_instant(kT0, -1ns), std::nullopt);
  // Adding 1 ns to the largest time would overflow. The result must be no instant, not one that
  // has wrapped around.
  const MonotonicTime end = MonotonicTime::max();
  EXPECT_EQ(playback_instant(end, 1ns), std::nullopt);
}

// Drives a watch with callbacks of `frames` every `interval` until it delivers.
struct WatchRun {
  // Empty if the watch had not decided after 1000 callbacks.
  std::optional<ClockVerdict> verdict;
  std::chrono::nanoseconds decided_after{0};
};

// run_clock_watch returns false once it has delivered. The loop leaves before adding another
// interval, so `decided_after` is the time of the deciding callback measured from the first one.
WatchRun run_watch(std::uint64_t frames, std::chrono::nanoseconds interval, std::uint32_t rate,
                   std::optional<ThreadId> thread_id = 77) {
  ClockWatch watch;
  watch.thread_id = thread_id;
  watch.slot = std::make_shared<VerdictSlot>();
  MonotonicTime now = kT0;
  for (int i = 0; i < 1000; ++i, now += interval) {
    if (!run_clock_watch(watch, frames, rate, now)) break;
  }
  return {watch.slot->take(), now - kT0};
}

TEST(ClockWatchTest, JudgesTwoAgreeingWindows) {
  struct Case {
    const char* what;
    std::uint64_t frames;
    std::chrono::nanoseconds interval;
    std::uint32_t rate;
    bool clock;
  };
  // At 48 kHz 100 ms is 4800 frames. The first case takes about 40960 in that time, over eight
  // times too many. 512 frames every 10.7 ms are about 47850 a second, close to real time. Being
  // slow is never held against a device: 64 frames every 10 ms are only 6400 a second.
  const std::vector<Case> cases = {
      {"4096 frames every 10 ms at 48 kHz: too fast", 4096, 10ms, 48000, false},
      {"512 frames every 10.7 ms at 48 kHz: real time", 512, 10700us, 48000, true},
      {"a device far behind real time still has a clock", 64, 10ms, 48000, true},
      {"1024 frames every 1 ms at 44.1 kHz: too fast", 1024, 1ms, 44100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WatchRun run = run_watch(c.frames, c.interval, c.rate);
    ASSERT_TRUE(run.verdict.has_value());
    EXPECT_EQ(run.verdict->clock, c.clock);
    // The thread id is passed on only with a verdict that there is a clock.
    EXPECT_EQ(run.verdict->thread_id, c.clock ? std::optional<ThreadId>(77) : std::nullopt);
    // Two windows of at least 100 ms each.
    EXPECT_GE(run.decided_after, 200ms);
    // A window closes on a callback, so it runs a little past 100 ms. With callbacks every 10.7 ms
    // it takes 107 ms, and two in a row take 214 ms.
    EXPECT_LT(run.decided_after, 260ms);
  }
}

// A deep-buffered device (a sound server's) takes its whole buffer at once when it starts,
// and a server may then pull that much again into its own buffer as it begins to play: two
// bursts in two windows, which are not a missing clock. A device taking samples far faster
// than real time still has none.
TEST(ClockWatchTest, BurstsUpToTheDeviceBufferAreNotAMissingClock) {
  struct Case {
    const char* what;
    std::uint64_t device_buffer;
    std::chrono::nanoseconds interval;  // between steady callbacks of 1200 frames
    bool clock;
  };
  // 1200 frames every 25 ms are exactly real time, but each burst adds 12000, so a window of 4800
  // due frames sees over three times that unless the buffer is counted. The last case takes 12000
  // frames per 100 ms, less than its 96000-frame buffer. It gains 72000 frames a second on real
  // time, so its excess outgrows the buffer only after about 1.3 s, and a single window cannot
  // settle it.
  const std::vector<Case> cases = {
      {"a 250 ms buffer filled, then pulled ahead once", 12000, 25ms, true},
      {"the same bursts without the buffer counted", 0, 25ms, false},
      {"a 250 ms buffer taking 1200 frames every 2 ms", 12000, 2ms, false},
      {"a 2 s buffer taking 1200 frames every 10 ms", 96000, 10ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClockWatch watch;
    watch.device_buffer = c.device_buffer;
    watch.slot = std::make_shared<VerdictSlot>();
    MonotonicTime now = kT0;
    // Ten callbacks at the same instant, 12000 frames in all. It returns false as soon as the
    // watch has delivered, so that no callback follows the verdict.
    const auto burst = [&] {
      for (int i = 0; i < 10; ++i)
        if (!run_clock_watch(watch, 1200, 48000, now)) return false;
      return true;
    };
    bool running = burst();  // the fill at start
    for (int i = 1; running && i < 2000; ++i) {
      now += c.interval;
      // Just after the first window closed (at 100 ms), the buffer's worth again.
      running = i == 5 ? burst() : run_clock_watch(watch, 1200, 48000, now);
    }
    const auto verdict = watch.slot->take();
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(verdict->clock, c.clock);
  }
}

TEST(ClockWatchTest, NeedsFourCallbacksPerWindowAndStartsAgainOnDisagreement) {
  // One callback per 60 ms: a window closes only once four callbacks are counted.
  const WatchRun slow = run_watch(2880, 60ms, 48000);
  ASSERT_TRUE(slow.verdict.has_value());
  EXPECT_TRUE(slow.verdict->clock);
  // 100 ms have passed after two callbacks, but each window waits for four, so two windows take at
  // least 8 * 60 = 480 ms.
  EXPECT_GE(slow.decided_after, 8 * 60ms);

  // First window too fast, then real time: the second window disagrees and a third one
  // must confirm it.
  ClockWatch watch;
  watch.slot = std::make_shared<VerdictSlot>();  // no thread id: it could not be had
  MonotonicTime now = kT0;
  int steps = 0;
  for (; steps < 1000; ++steps, now += 10ms) {
    // At 48 kHz 10 ms are 480 frames, so the first 100 ms run at ten times real time and the rest
    // exactly at it. The windows read fast, real, real, and only the last two agree, which takes
    // at least 300 ms.
    const std::uint64_t frames = now - kT0 <= 100ms ? 4800 : 480;
    if (!run_clock_watch(watch, frames, 48000, now)) break;
  }
  const std::optional<ClockVerdict> verdict = watch.slot->take();
  ASSERT_TRUE(verdict.has_value());
  EXPECT_TRUE(verdict->clock);
  EXPECT_EQ(verdict->thread_id, std::nullopt) << "the id could not be had";
  EXPECT_GE(now - kT0, 300ms);
}

TEST(ClockWatchTest, AnOwnerPollingTheSlotTakesTheVerdictOnce) {
  ClockWatch watch;
  watch.thread_id = 5;
  watch.slot = std::make_shared<VerdictSlot>();
  std::shared_ptr<VerdictSlot> slot = watch.slot;
  // Written by the owner thread alone and read here after both joins, so it needs no lock of its
  // own.
  std::optional<ClockVerdict> taken;
  std::thread owner([&] {
    // Polls as the audio-owner thread does; the callback never waits for it.
    while (!(taken = slot->take())) std::this_thread::yield();
  });
  std::thread callback([&] {
    MonotonicTime now = kT0;
    while (run_clock_watch(watch, 512, 48000, now)) now += 10700us;
  });
  callback.join();
  owner.join();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(*taken, (ClockVerdict{true, 5}));
  EXPECT_FALSE(slot->holds_verdict());
  EXPECT_EQ(slot->take(), std::nullopt) << "a verdict is taken once";
}

TEST(DataCallbackTest, NeverAllocatesOrFreesOnTheCallbackThread) {
  auto handover = std::make_shared<CallbackHandover>();
  {
    // The inner scope ends the setup, with all its allocations and the moved-from state, before
    // anything is measured.
    auto s = make_state(2, 256, 256);
    s.state.watch.emplace();
    s.state.watch->slot = std::make_shared<VerdictSlot>();
    handover->state.emplace(std::move(s.state));
  }
  DataCallback cb = make_data_callback(SampleFormat::I16, handover, 48000);
  // 1024 stereo frames in chunks of 256 make four render calls per callback, 200 over the fifty
  // callbacks.
  std::vector<std::int16_t> out(1024 * 2);
  // A second watch, driven by made-up time. Fifty quick callbacks need not last the 200 ms a
  // verdict takes, so the watch inside the state may never reach delivery.
  ClockWatch watch;
  watch.slot = std::make_shared<VerdictSlot>();
  const std::uint64_t before = alloc_guard::audio_section_violations();
  {
    const alloc_guard::AudioSection audio;
    const auto now = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
      cb(DeviceBuffer{out.data(), out.size(), SampleFormat::I16},
         CallbackTiming{now, now + 3ms});
    }
    // The watch's whole life up to the delivery of its verdict.
    MonotonicTime t = kT0;
    while (run_clock_watch(watch, 4096, 48000, t)) t += 10ms;
  }
  // Compared after the section has closed, so whatever the assertions allocate is not counted.
  EXPECT_EQ(alloc_guard::audio_section_violations(), before);
  EXPECT_TRUE(watch.slot->holds_verdict());
}

}  // namespace
}  // namespace audio_device_core
