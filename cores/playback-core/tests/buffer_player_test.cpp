// The buffer player through its public calls, on a hand-driven fake device (the test's
// thread plays the device's callback thread) and, once, on ALSA's "null" device.
#include "playback-core/buffer_player.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "buffer_player_fake_device.hpp"

namespace playback_core::buffer_player_test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 48000;

// Mono ramp: frame i holds i / 65536, exact in 32 bits, so a frame read in place comes out
// as the very same float.
pcm_core::AudioBuffer ramp_buffer(std::uint32_t rate, std::size_t frames) {
  pcm_core::AudioBuffer b;
  b.layout = pcm_core::ChannelLayout::mono();
  b.sample_rate = rate;
  b.samples.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    b.samples[i] = static_cast<float>(static_cast<double>(i) / 65536.0);
  }
  return b;
}

float ramp(std::size_t frame) { return static_cast<float>(static_cast<double>(frame) / 65536.0); }

std::shared_ptr<const PcmSource> ramp_source(std::size_t frames, std::uint32_t rate = kRate) {
  return make_pcm_source(ramp_buffer(rate, frames));
}

std::shared_ptr<const PcmSource> constant_source(std::size_t frames, float value,
                                                 std::uint32_t rate = kRate) {
  pcm_core::AudioBuffer b;
  b.layout = pcm_core::ChannelLayout::mono();
  b.sample_rate = rate;
  b.samples.assign(frames, value);
  return make_pcm_source(std::move(b));
}

TrackSources sources(std::vector<std::shared_ptr<const PcmSource>> list) {
  TrackSources out;
  for (auto& s : list) out.push_back(SharedTrackSource{std::nullopt, std::move(s)});
  return out;
}

OutputRequest request(bool watch_clock = false) {
  return OutputRequest{std::nullopt, 1, kRate, 512, watch_clock};
}

// Rolling, no edge fades: ramp frames come out unchanged.
TransportCommand rolling(EndMode mode = EndMode::Rewind) {
  TransportCommand c = TransportCommand::audition({1.0f});
  c.end_mode = static_cast<std::uint64_t>(mode);
  c.fade_seconds = 0.0f;
  c.playing = 1;
  return c;
}

TransportCommand paused() {
  TransportCommand c = rolling();
  c.playing = 0;
  return c;
}

struct Rig {
  std::shared_ptr<test_support::PumpedDevice> device =
      std::make_shared<test_support::PumpedDevice>();
  std::shared_ptr<test_support::PumpedHost> host =
      std::make_shared<test_support::PumpedHost>(device);

  PlayerEnvironment environment() const {
    PlayerEnvironment e;
    e.host = host;
    e.priority = nullptr;
    return e;
  }
  AuditionPlayer audition(std::shared_ptr<const PcmSource> track,
                          TransportCommand initial = TransportCommand::audition({1.0f})) {
    auto started =
        start_audition_player(request(), sources({std::move(track)}), std::move(initial), 0, 0.0,
                              environment());
    EXPECT_TRUE(started.has_value()) << started.error().display();
    return std::move(*started);
  }
};

// --- starting ---------------------------------------------------------------------------

TEST(BufferPlayerStartTest, AuditionReportsTheRunningStreamAndItsHandles) {
  Rig rig;
  auto started = start_audition_player(request(), sources({ramp_source(48000)}),
                                       TransportCommand::audition({1.0f}), 0, 0.5,
                                       rig.environment());
  ASSERT_TRUE(started.has_value()) << started.error().display();
  EXPECT_EQ(started->player.info(), (OutputInfo{"fake", kRate, 512, 2}));
  EXPECT_EQ(started->live.output_rate, kRate);
  EXPECT_EQ(started->cue.output_rate, kRate);
  // start_seconds 0.5 at 48 kHz; the audition starts paused.
  EXPECT_EQ(player_status(started->player), (PlayerStatus{24000, kRate, false, false}));
  EXPECT_EQ(stream_error_text(started->player), std::nullopt);
  EXPECT_EQ(rig.device->streams_played(), 1);
}

TEST(BufferPlayerStartTest, FailedStartsReportTheCauseAndLeaveNoWorkerBehind) {
  struct Case {
    const char* label;
    bool device_present;
    bool refuse_builds;
    std::vector<std::shared_ptr<const PcmSource>> tracks;
    std::uint64_t live_track;
    std::string text;
  };
  const Case cases[] = {
      {"no device", false, false, {ramp_source(100)}, 0,
       "audio device error: no default output device available"},
      {"stream refused", true, true, {ramp_source(100)}, 0,
       "audio stream error: output stream failed with fixed buffer (audio stream error: "
       "refused); default buffer also failed: audio stream error: refused"},
      {"no tracks", true, false, {}, 0, "invalid input: playback needs at least one track"},
      {"live track out of range", true, false, {ramp_source(100), ramp_source(100)}, 2,
       "invalid input: the live track cannot be configured here"},
      {"no samples", true, false, {ramp_source(0)}, 0,
       "invalid input: the playback tracks contained no playable samples"},
      {"track without a rate", true, false, {ramp_source(100, 0)}, 0, "unsupported sample rate: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto device = std::make_shared<test_support::PumpedDevice>();
    device->refuse_builds = c.refuse_builds;
    auto host = std::make_shared<test_support::PumpedHost>(c.device_present ? device : nullptr);
    std::weak_ptr<test_support::PumpedHost> host_seen = host;
    PlayerEnvironment environment;
    environment.host = std::move(host);
    environment.priority = nullptr;
    auto started = start_audition_player(request(), sources(c.tracks), paused(), c.live_track,
                                         0.0, std::move(environment));
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().display(), c.text);
    // The worker was joined: it released the host and built nothing that still runs.
    EXPECT_TRUE(host_seen.expired());
    EXPECT_EQ(device->streams_alive(), 0);
    EXPECT_EQ(device->streams_played(), 0);
  }
}

TEST(BufferPlayerStartTest, ToneStartRefusesWhatCannotSound) {
  {
    // An empty list fails before any worker runs: with no device at all, a started worker
    // would have said "no default output device available" instead.
    PlayerEnvironment environment;
    environment.host = std::make_shared<test_support::PumpedHost>(nullptr);
    environment.priority = nullptr;
    auto started = start_tone_player(request(), {}, TransportCommand::tone(), 0, environment);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().display(), "invalid input: playback needs at least one track");
  }
  struct Case {
    const char* label;
    std::shared_ptr<const PcmSource> track;
    std::string text;
  };
  const Case cases[] = {
      {"no samples", ramp_source(0),
       "invalid input: the playback tracks contained no playable samples"},
      {"track without a rate", ramp_source(100, 0), "unsupported sample rate: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Rig rig;
    auto started = start_tone_player(request(), sources({c.track}), TransportCommand::tone(), 0,
                                     rig.environment());
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().display(), c.text);
    // The stream ran (the track player's factory fails through its handoff) and was
    // stopped and joined before the error came back.
    EXPECT_EQ(rig.device->streams_played(), 1);
    EXPECT_EQ(rig.device->streams_alive(), 0);
  }
}

TEST(BufferPlayerStartTest, TonePlaysFromItsStartFrame) {
  Rig rig;
  auto player = start_tone_player(request(), sources({ramp_source(4000)}), TransportCommand::tone(),
                                  1000, rig.environment());
  ASSERT_TRUE(player.has_value()) << player.error().display();
  ASSERT_TRUE(rig.device->pump(256));
  for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(rig.device->left(i), ramp(1000 + i)) << i;
  EXPECT_EQ(player_status(*player), (PlayerStatus{1256, kRate, true, false}));
}

TEST(BufferPlayerStartTest, ANonReportingWorkerTimesOutWithoutWaitingFiveSeconds) {
  auto device = std::make_shared<test_support::PumpedDevice>();
  auto gate = std::make_shared<test_support::Gate>();
  device->selection_gate = gate;
  auto host = std::make_shared<test_support::PumpedHost>(device);
  std::weak_ptr<test_support::PumpedHost> host_seen = host;
  auto host_gone = std::make_shared<std::promise<void>>();
  host->on_destroy = [host_gone] { host_gone->set_value(); };
  std::future<void> host_destroyed = host_gone->get_future();
  test_support::ManualClock clock;
  PlayerEnvironment environment;
  environment.host = std::move(host);
  environment.priority = nullptr;
  environment.clock = &clock;

  auto pending = std::async(std::launch::async, [&] {
    return start_tone_player(request(), sources({ramp_source(100)}), TransportCommand::tone(), 0,
                             std::move(environment));
  });
  ASSERT_TRUE(gate->await_entered());
  EXPECT_TRUE(clock.await_waiter()) << "the starter never waited for the worker's report";
  clock.advance(5s);
  auto started = pending.get();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().display(), "audio stream start timed out after 5000 ms");

  // The detached worker carries on, finds nobody awaiting its report and ends unplayed.
  gate->open();
  EXPECT_EQ(host_destroyed.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(host_seen.expired());
  EXPECT_EQ(device->streams_played(), 0);
}

TEST(BufferPlayerStartTest, TrackPreparationIsNotCountedAgainstTheStartBudget) {
  Rig rig;
  auto gate = std::make_shared<test_support::Gate>();
  test_support::ManualClock clock;
  PlayerEnvironment environment = rig.environment();
  environment.clock = &clock;
  auto source = std::make_shared<test_support::GatedSource>(ramp_buffer(kRate, 100), gate);

  auto pending = std::async(std::launch::async, [&] {
    return start_tone_player(request(), sources({source}), TransportCommand::tone(), 0,
                             std::move(environment));
  });
  // The factory reads the source while preparing, after its "preparing" report: the
  // starter has taken that report by now, so the time moved here is preparation time.
  ASSERT_TRUE(gate->await_entered());
  clock.advance(30s);
  gate->open();
  auto started = pending.get();
  EXPECT_TRUE(started.has_value()) << started.error().display();
}

// --- controlling a running player ----------------------------------------------------------

TEST(BufferPlayerControlTest, CommandsAndSeeksReachTheAudioThread) {
  Rig rig;
  AuditionPlayer audition = rig.audition(ramp_source(4000));
  BufferPlayer& player = audition.player;

  ASSERT_TRUE(rig.device->pump(256));  // paused: silence, playhead kept
  EXPECT_EQ(rig.device->left(100), 0.0f);
  EXPECT_EQ(player_status(player), (PlayerStatus{0, kRate, false, false}));

  send_transport_command(player, rolling());
  ASSERT_TRUE(rig.device->pump(256));
  for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(rig.device->left(i), ramp(i)) << i;
  EXPECT_EQ(player_status(player), (PlayerStatus{256, kRate, true, false}));

  // Only the later of two seeks before a block counts.
  request_seek(player, 1000);
  request_seek(player, 2000);
  ASSERT_TRUE(rig.device->pump(16));
  EXPECT_EQ(rig.device->left(0), ramp(2000));
  EXPECT_EQ(player_status(player).position, 2016u);

  // The "no request" word cannot be sent: it becomes a seek past the end (the last frame).
  send_transport_command(player, paused());
  request_seek(player, ~std::uint64_t{0});
  ASSERT_TRUE(rig.device->pump(16));
  EXPECT_EQ(player_status(player), (PlayerStatus{3999, kRate, false, false}));

  // Rolling off the end in Rewind mode: ended, no longer playing, parked at the length.
  send_transport_command(player, rolling());
  ASSERT_TRUE(rig.device->pump(16));
  EXPECT_EQ(player_status(player), (PlayerStatus{4000, kRate, false, true}));
}

TEST(BufferPlayerControlTest, LiveTrackReplacementCrossfadesAndRetiresTheOldTrack) {
  Rig rig;
  AuditionPlayer audition = rig.audition(ramp_source(48000), rolling());

  auto wrong_rate = replace_live_track(audition.live, constant_source(1000, 0.5f, 44100));
  ASSERT_FALSE(wrong_rate.has_value());
  EXPECT_EQ(wrong_rate.error().display(),
            "invalid input: live track sample rate differs from the output");
  auto no_rate = replace_live_track(audition.live, constant_source(1000, 0.5f, 0));
  ASSERT_FALSE(no_rate.has_value());
  EXPECT_EQ(no_rate.error().display(),
            "invalid input: live track sample rate differs from the output");

  // Two replacements before the audio thread looks: the first is freed by the second call.
  auto first = constant_source(48000, 0.25f);
  std::weak_ptr<const PcmSource> first_seen = first;
  ASSERT_TRUE(replace_live_track(audition.live, std::move(first)).has_value());
  ASSERT_TRUE(replace_live_track(audition.live, constant_source(48000, 0.5f)).has_value());
  EXPECT_TRUE(first_seen.expired());

  ASSERT_TRUE(rig.device->pump(512));
  // 8 ms at 48 kHz is 384 frames: the first frame carries 1/384 of the new track.
  const float x = 1.0f / 384.0f;
  EXPECT_FLOAT_EQ(rig.device->left(0), 0.5f * x + ramp(0) * (1.0f - x));
  EXPECT_EQ(rig.device->left(383), 0.5f);
  EXPECT_EQ(rig.device->left(511), 0.5f);
  // The original track went back through the mailbox when the crossfade ended.
  EXPECT_EQ(reclaim_retired(audition.live), 1u);
  EXPECT_EQ(reclaim_retired(audition.live), 0u);
}

TEST(BufferPlayerControlTest, CueSoundsOverAPausedPlayerAndFadesOutWhenCleared) {
  Rig rig;
  AuditionPlayer audition = rig.audition(ramp_source(4000));

  auto wrong_rate = replace_cue_source(audition.cue, constant_source(4800, 0.5f, 44100));
  ASSERT_FALSE(wrong_rate.has_value());
  EXPECT_EQ(wrong_rate.error().display(), "invalid input: cue rate differs from the output");

  ASSERT_TRUE(replace_cue_source(audition.cue, constant_source(4800, 0.5f)).has_value());
  ASSERT_TRUE(rig.device->pump(512));
  // 6 ms fades are 288 frames; past the fade-in the paused mix carries 0.35 x cue.
  EXPECT_LT(rig.device->left(10), 0.35f * 0.5f);
  EXPECT_FLOAT_EQ(rig.device->left(400), 0.35f * 0.5f);

  ASSERT_TRUE(clear_cue_source(audition.cue).has_value());
  ASSERT_TRUE(rig.device->pump(512));
  EXPECT_GT(rig.device->left(0), 0.0f);  // fading out
  EXPECT_EQ(rig.device->left(300), 0.0f);
}

TEST(BufferPlayerControlTest, DroppingThePlayerStopsTheStreamAndClosesItsMailboxes) {
  Rig rig;
  AuditionPlayer audition = rig.audition(ramp_source(4000));
  { BufferPlayer gone = std::move(audition.player); }
  EXPECT_EQ(rig.device->streams_alive(), 0);
  EXPECT_FALSE(rig.device->pump(16));

  auto live = replace_live_track(audition.live, constant_source(100, 0.5f));
  ASSERT_FALSE(live.has_value());
  EXPECT_EQ(live.error().display(), "audio stream error: the live track player has closed");
  auto cue = replace_cue_source(audition.cue, constant_source(100, 0.5f));
  ASSERT_FALSE(cue.has_value());
  EXPECT_EQ(cue.error().display(), "audio stream error: the cue output has closed");
  auto cleared = clear_cue_source(audition.cue);
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error().display(), "audio stream error: the cue output has closed");
}

TEST(BufferPlayerControlTest, AssigningOverARunningPlayerStopsItFirst) {
  Rig first;
  Rig second;
  AuditionPlayer a = first.audition(ramp_source(4000));
  AuditionPlayer b = second.audition(ramp_source(4000));
  a.player = std::move(b.player);
  EXPECT_EQ(first.device->streams_alive(), 0);
  EXPECT_EQ(second.device->streams_alive(), 1);
  EXPECT_EQ(a.player.info().sample_rate, kRate);
}

TEST(BufferPlayerControlTest, StreamErrorTextFollowsTheStreamState) {
  Rig rig;
  auto started = start_audition_player(request(/*watch_clock=*/true), sources({ramp_source(100)}),
                                       paused(), 0, 0.0, rig.environment());
  ASSERT_TRUE(started.has_value()) << started.error().display();
  // Clock verdict pending: nothing to tell yet.
  EXPECT_EQ(stream_error_text(started->player), std::nullopt);
  using audio_device_core::DeviceStreamErrorKind;
  ASSERT_TRUE(rig.device->raise(
      audio_device_core::StreamError{DeviceStreamErrorKind::DeviceNotAvailable, ""}));
  EXPECT_EQ(stream_error_text(started->player), "audio output device is no longer available");
}

// --- the audio thread's promise ----------------------------------------------------------

// The engine thread sends commands, seeks, replaces the live track, publishes and clears
// cues and reclaims while the audio thread renders: the audio thread never allocates or
// frees, and everything it gives back is freed on the engine side.
TEST(BufferPlayerAudioThreadTest, NeitherAllocatesNorFreesWhileTheEngineControlsThePlayer) {
  Rig rig;
  std::vector<std::weak_ptr<const PcmSource>> published;
  std::optional<AuditionPlayer> audition;
  audition.emplace(rig.audition(ramp_source(48000), rolling()));

  const std::uint64_t before = alloc_guard::audio_section_violations();
  std::uint64_t reclaimed = 0;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> blocks{0};
  std::thread audio([&] {
    alloc_guard::AudioSection section;
    while (!stop.load(std::memory_order_acquire)) {
      if (rig.device->pump(128)) blocks.fetch_add(1, std::memory_order_acq_rel);
    }
  });

  for (int i = 0; i < 400; ++i) {
    TransportCommand c = rolling(i % 3 == 0 ? EndMode::Wrap : EndMode::Rewind);
    c.track_gains = {0.5f + 0.001f * static_cast<float>(i)};
    if (i % 5 == 0) c.loop_region = FrameRange{1000, 9000};
    send_transport_command(audition->player, std::move(c));
    request_seek(audition->player, static_cast<std::uint64_t>(i) * 97);
    if (i % 4 == 0) {
      auto live = constant_source(2000, 0.25f);
      published.push_back(live);
      ASSERT_TRUE(replace_live_track(audition->live, std::move(live)).has_value());
    }
    if (i % 6 == 0) {
      auto cue = constant_source(600, 0.5f);
      published.push_back(cue);
      ASSERT_TRUE(replace_cue_source(audition->cue, std::move(cue)).has_value());
    }
    if (i % 9 == 0) {
      ASSERT_TRUE(clear_cue_source(audition->cue).has_value());
    }
    reclaimed += reclaim_retired(audition->live);
    (void)player_status(audition->player);
    // Let the audio thread run a few blocks between engine steps.
    const std::uint64_t seen = blocks.load(std::memory_order_acquire);
    while (blocks.load(std::memory_order_acquire) < seen + 2) std::this_thread::yield();
  }
  stop.store(true, std::memory_order_release);
  audio.join();

  EXPECT_EQ(alloc_guard::audio_section_violations(), before);
  EXPECT_GT(reclaimed, 0u);  // replaced live tracks did come back through the mailbox
  audition.reset();  // player, then the engine's mailbox ends
  for (const auto& source : published) EXPECT_TRUE(source.expired());
}

// --- a real ALSA device ---------------------------------------------------------------------

// ALSA's "null" device swallows samples as fast as they come: the clock watch finds no
// playback clock and the stream ends while the handle lives on.
TEST(BufferPlayerAlsaTest, NullDeviceWithoutAClockEndsTheStreamButKeepsTheHandle) {
  OutputRequest on_null{std::string("null"), 1, kRate, 512, true};
  auto started = start_audition_player(std::move(on_null), sources({ramp_source(48000)}),
                                       rolling(), 0, 0.0);
  ASSERT_TRUE(started.has_value()) << started.error().display();
  EXPECT_EQ(started->player.info().device_name, "null");

  std::optional<std::string_view> text;
  for (int i = 0; i < 1000 && !text; ++i) {
    std::this_thread::sleep_for(10ms);
    text = stream_error_text(started->player);
  }
  EXPECT_EQ(text, "audio output device is consuming samples without a playback clock");
  // The stream is gone, so the audio side's mailbox ends are too.
  for (int i = 0; i < 500; ++i) {
    auto live = replace_live_track(started->live, ramp_source(100));
    if (!live) {
      EXPECT_EQ(live.error().display(), "audio stream error: the live track player has closed");
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  send_transport_command(started->player, paused());  // reaches nobody, fails nothing
  request_seek(started->player, 10);
}

}  // namespace
}  // namespace playback_core::buffer_player_test
