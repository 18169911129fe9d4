/*
 * Exercises the two renderer factories and the mixer state they are built around. Each factory
 * reports Preparing and Prepared as it turns sources into tracks, and passes the engine's ends
 * through a handoff. A failed audition comes back as an error with nothing in the handoff, while
 * the track factory puts a preparation failure in the handoff and still returns a silent renderer.
 * The tests play the engine: they take the handoff, send commands or publish tracks, run the
 * callback and read the output. The last group builds mixer state directly to pin down clamping,
 * start positions, strips and fade lengths.
 */
#include "playback-core/renderer_factory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "mixer_fixtures.hpp"
#include "playback-core/mixer.hpp"

namespace playback_core {
namespace {

// Records the progress reports; refuses from the `refuse_from`-th one on (0: the first).
struct Reports {
  std::vector<RendererProgress> seen;
  std::size_t refuse_from = std::numeric_limits<std::size_t>::max();

  // The returned closure holds a pointer to this Reports, so the object must outlive the sender.
  // With refuse_from 1, Preparing is stored at size 0 and Prepared is refused at size 1; a refused
  // report is not recorded.
  ReportSender sender() {
    return [this](RendererProgress p) {
      if (seen.size() >= refuse_from) return false;
      seen.push_back(p);
      return true;
    };
  }
};

const std::vector<RendererProgress> kBothReports = {RendererProgress::Preparing,
                                                    RendererProgress::Prepared};

TrackSources sources_of(std::vector<pcm_core::AudioBuffer> buffers) {
  TrackSources sources;
  for (auto& b : buffers) sources.push_back({std::nullopt, make_pcm_source(std::move(b))});
  return sources;
}

// Fixes the output at 48000 Hz, so seconds and frame counts in the audition tests convert by that
// rate. The defaults start at 0 s with track 0 live and no second live track.
AuditionRendererRequest audition_request(TrackSources tracks, HandoffSender<AuditionReady> handoff,
                                         std::uint64_t live_track = 0, double start_seconds = 0.0,
                                         std::optional<std::uint64_t> second_live_track = std::nullopt) {
  return AuditionRendererRequest{TransportCommand::audition({}), std::move(handoff),
                                 std::move(tracks), start_seconds, live_track,
                                 OutputInfo{"test", 48000, 512, 2}, second_live_track};
}

std::string error_text(const RendererFactoryError& e) {
  return std::visit([](const auto& v) { return v.display(); }, e);
}

// ---- the audition factory ----

TEST(AuditionFactory, BuildsTheRendererAndHandsTheEngineItsEnds) {
  Reports reports;
  auto handoff = handoff_new<AuditionReady>();
  auto result = build_audition_renderer(
      reports.sender(),
      audition_request(sources_of({fixtures::constant_buffer(48000, 48000, 0.25f),
                                   fixtures::constant_buffer(48000, 96000, 0.5f)}),
                       handoff.sender, 1, 0.5));
  ASSERT_TRUE(result) << error_text(result.error());
  EXPECT_EQ(reports.seen, kBothReports);

  AuditionRenderer& r = *result;
  // The longest track sets the length: 48000 and 96000 frames give 96000.
  EXPECT_EQ(r.mixer.length, 96000u);
  EXPECT_EQ(r.mixer.playhead, 24000.0);  // 0.5 s
  ASSERT_TRUE(r.mixer.live.has_value());
  EXPECT_EQ(r.mixer.live->index, 1u);
  // 8 ms at 48000 Hz is 384 frames; the cue fade below is 6 ms, 288 frames.
  EXPECT_EQ(r.mixer.live->crossfade_frames, 384u);
  EXPECT_EQ(r.cue.fade_frames, 288u);
  EXPECT_EQ(r.cue.fade_count, 288u);  // no crossfade running

  auto ready = handoff.receiver.try_take();
  ASSERT_TRUE(ready.has_value());
  // Engine and renderer must hold the same shared state object; with two separate ones, a position
  // or seek stored on one side would not be seen on the other.
  EXPECT_EQ(ready->shared, r.mixer.shared);
  EXPECT_EQ(ready->controls.output_rate, 48000u);
  EXPECT_EQ(ready->live.output_rate, 48000u);
  EXPECT_EQ(ready->cue.output_rate, 48000u);
  EXPECT_EQ(ready->live.mailbox.slot_count(), 2u);
  EXPECT_EQ(ready->cue.mailbox.slot_count(), 3u);
  EXPECT_FALSE(ready->second_live.has_value()) << "no second live track was asked for";
  EXPECT_FALSE(r.mixer.second_live.has_value());

  // The engine's ends reach this renderer: a command and a live track.
  TransportCommand play = TransportCommand::audition({});
  play.playing = 1;
  fixtures::send(ready->controls, play);
  ASSERT_TRUE(ready->live.mailbox.publish(
      std::make_unique<PlayerTrack>(fixtures::constant_track(96000, 0.75f))));
  std::vector<float> left(4), right(4);
  // One callback of four frames is enough to take up both the command and the published track. The
  // lease is still held afterwards, since 4 of the 384 crossfade frames have passed.
  render_callback_block(r, left, right);
  EXPECT_EQ(r.mixer.playing, 1);
  EXPECT_TRUE(r.mixer.live->lease.has_value());  // crossfading to the new track
}

// A second live track (the audition's original beside the edited mix) takes a replacement
// while rolling as the live one does: crossfaded over 8 ms from where the playhead is, the
// other tracks left as they are.
TEST(AuditionFactory, ASecondLiveTrackIsReplacedWhileRolling) {
  Reports reports;
  auto handoff = handoff_new<AuditionReady>();
  // Track 1 is the live one here and track 0 the second, so replacing the second must leave the
  // 0.5 of track 1 untouched in the sum.
  auto result = build_audition_renderer(
      reports.sender(),
      audition_request(sources_of({fixtures::constant_buffer(48000, 48000, 0.25f),
                                   fixtures::constant_buffer(48000, 48000, 0.5f)}),
                       handoff.sender, 1, 0.0, 0));
  ASSERT_TRUE(result) << error_text(result.error());
  AuditionRenderer& r = *result;
  ASSERT_TRUE(r.mixer.second_live.has_value());
  EXPECT_EQ(r.mixer.second_live->index, 0u);
  EXPECT_EQ(r.mixer.second_live->crossfade_frames, 384u);
  auto ready = handoff.receiver.try_take();
  ASSERT_TRUE(ready.has_value());
  ASSERT_TRUE(ready->second_live.has_value());
  EXPECT_EQ(ready->second_live->output_rate, 48000u);
  EXPECT_EQ(ready->second_live->mailbox.slot_count(), 2u);

  TransportCommand play = TransportCommand::audition({});
  play.playing = 1;
  fixtures::send(ready->controls, play);
  std::vector<float> left(1000), right(1000);
  render_callback_block(r, left, right);
  EXPECT_FLOAT_EQ(left[999], 0.75f);
  ASSERT_TRUE(ready->second_live->mailbox.publish(
      std::make_unique<PlayerTrack>(fixtures::constant_track(48000, 0.125f))));
  render_callback_block(r, left, right);
  // The new track enters at weight 1/384 on the very first frame, so 0.25 falls to 383/384 of
  // itself while 0.125 begins; track 1 adds its steady 0.5.
  EXPECT_NEAR(left[0], 0.5f + 0.25f * (383.0f / 384.0f) + 0.125f / 384.0f, 1e-6f);
  // Frame 200 lies inside the 384-frame crossfade, so the sum is between the old 0.75 and the new
  // 0.625; with weight 201/384 it is about 0.685.
  EXPECT_GT(left[200], 0.625f);
  EXPECT_LT(left[200], 0.75f);
  EXPECT_FLOAT_EQ(left[999], 0.625f);
  EXPECT_FALSE(r.mixer.second_live->lease.has_value()) << "the crossfade is over";
  EXPECT_EQ(r.mixer.playhead, 2000.0) << "the playhead went on through the replacement";
  EXPECT_EQ(ready->second_live->mailbox.mailbox_reclaim(), 1u) << "the replaced track goes back";
}

// Runs each rejected request through the whole factory: the error must be an OutputError with the
// exact text, both reports must have been made and the handoff must stay empty.
TEST(AuditionFactory, RefusesWhatItCannotPlay) {
  struct Case {
    const char* name;
    std::vector<pcm_core::AudioBuffer> buffers;
    std::uint64_t live_track;
    std::string text;
    std::optional<std::uint64_t> second_live_track = std::nullopt;
  };
  std::vector<Case> cases;
  cases.push_back({"no tracks", {}, 0, "invalid input: playback needs at least one track"});
  cases.push_back({"no samples",
                   {fixtures::constant_buffer(48000, 0, 0.0f)},
                   0,
                   "invalid input: the playback tracks contained no playable samples"});
  cases.push_back(
      {"live index out of range",
       {fixtures::constant_buffer(48000, 10, 0.1f), fixtures::constant_buffer(48000, 10, 0.1f)},
       2,
       "invalid input: the live track cannot be configured here"});
  // With track 1 live, a second index of 1 collides with it and 2 is past the end; both give the
  // same text as a bad live index.
  for (std::uint64_t second : {1u, 2u}) {
    cases.push_back(
        {second == 1 ? "second live track on the live one" : "second live index out of range",
         {fixtures::constant_buffer(48000, 10, 0.1f), fixtures::constant_buffer(48000, 10, 0.1f)},
         1,
         "invalid input: the live track cannot be configured here",
         second});
  }
  // The live track 0 has a valid rate; the zero rate on track 1 alone is enough to refuse the
  // whole audition.
  cases.push_back(
      {"a track without a rate",
       {fixtures::constant_buffer(48000, 10, 0.1f), fixtures::constant_buffer(0, 10, 0.1f)},
       0,
       "unsupported sample rate: 0"});
  for (Case& c : cases) {
    Reports reports;
    auto handoff = handoff_new<AuditionReady>();
    auto result = build_audition_renderer(
        reports.sender(),
        audition_request(sources_of(std::move(c.buffers)), handoff.sender, c.live_track, 0.0,
                         c.second_live_track));
    ASSERT_FALSE(result) << c.name;
    ASSERT_TRUE(std::holds_alternative<OutputError>(result.error())) << c.name;
    EXPECT_EQ(error_text(result.error()), c.text) << c.name;
    EXPECT_EQ(reports.seen, kBothReports) << c.name << ": Prepared follows a failure too";
    EXPECT_FALSE(handoff.receiver.try_take().has_value()) << c.name;
  }
}

// Covers three ways the waiting side can disappear: before Preparing, before Prepared, and by
// dropping its handoff receiver. The first two end in the same text; the third has its own, since
// both reports were still accepted.
TEST(AuditionFactory, StarterThatStoppedListening) {
  const auto tracks = [] { return sources_of({fixtures::constant_buffer(48000, 100, 0.1f)}); };
  {
    SCOPED_TRACE("gone before the first report");
    Reports reports;
    reports.refuse_from = 0;
    auto handoff = handoff_new<AuditionReady>();
    auto result = build_audition_renderer(reports.sender(),
                                          audition_request(tracks(), handoff.sender));
    ASSERT_FALSE(result);
    EXPECT_EQ(error_text(result.error()),
              "audio stream error: output startup is no longer being awaited");
    EXPECT_TRUE(std::holds_alternative<StreamStartError>(result.error()));
    EXPECT_FALSE(handoff.receiver.try_take().has_value());  // nothing was built
  }
  {
    SCOPED_TRACE("gone before the last report");
    Reports reports;
    // Preparing is the one report let through; the refusal of Prepared must still end the start.
    reports.refuse_from = 1;
    auto handoff = handoff_new<AuditionReady>();
    auto result = build_audition_renderer(reports.sender(),
                                          audition_request(tracks(), handoff.sender));
    ASSERT_FALSE(result);
    EXPECT_EQ(error_text(result.error()),
              "audio stream error: output startup is no longer being awaited");
  }
  {
    SCOPED_TRACE("handoff receiver gone");
    Reports reports;
    auto handoff = handoff_new<AuditionReady>();
    // The sender is copied out first, and the receiver is then moved into a local that dies at the
    // end of its block; that destruction is what makes the later handoff fail.
    HandoffSender<AuditionReady> sender = handoff.sender;
    { auto gone = std::move(handoff.receiver); }
    auto result = build_audition_renderer(reports.sender(), audition_request(tracks(), sender));
    ASSERT_FALSE(result);
    EXPECT_EQ(error_text(result.error()),
              "audio stream error: playback renderer factory never reported back");
    EXPECT_EQ(reports.seen, kBothReports);
  }
}

// Seconds times rate, rounded to the nearest frame and held within the range of uint64. Negative
// and NaN times give 0, while 1e300 and infinity give the largest value instead of an overflowing
// conversion, which would be undefined behaviour in C++.
TEST(AuditionFactory, StartFrameRoundsAndSaturates) {
  struct Case {
    double seconds;
    std::uint32_t rate;
    std::uint64_t frames;
  };
  for (const Case& c : {Case{0.5, 48000, 24000}, Case{-3.0, 48000, 0},
                        Case{1.0 / 96000.0, 48000, 1},  // half a frame rounds up
                        Case{0.4 / 48000.0, 48000, 0},
                        Case{std::numeric_limits<double>::quiet_NaN(), 48000, 0},
                        Case{1e300, 48000, std::numeric_limits<std::uint64_t>::max()},
                        Case{std::numeric_limits<double>::infinity(), 44100,
                             std::numeric_limits<std::uint64_t>::max()}}) {
    EXPECT_EQ(audition_start_frame(c.seconds, c.rate), c.frames) << c.seconds;
  }
}

// ---- the track factory ----

TrackRendererRequest track_request(TrackSources tracks, HandoffSender<TrackRendererReady> handoff,
                                   std::uint64_t start_frames = 0) {
  return TrackRendererRequest{TransportCommand::tone(), std::move(tracks), std::move(handoff),
                              start_frames, OutputInfo{"test", 48000, 512, 2}};
}

// Frame 100 is inside the 480-frame track, so the playhead is kept as asked. The renderer is
// already playing although the test sends no command, and it has no live track.
TEST(TrackFactory, BuildsAPlayingRendererAndLeavesTheResultInTheHandoff) {
  Reports reports;
  auto handoff = handoff_new<TrackRendererReady>();
  auto state = build_player_renderer(
      reports.sender(), track_request(sources_of({fixtures::constant_buffer(48000, 480, 0.5f)}),
                                      handoff.sender, 100));
  ASSERT_TRUE(state);
  EXPECT_EQ(reports.seen, kBothReports);
  EXPECT_EQ(state->playing, 1);
  EXPECT_EQ(state->playhead, 100.0);
  EXPECT_FALSE(state->live.has_value());
  auto ready = handoff.receiver.try_take();
  ASSERT_TRUE(ready.has_value());
  EXPECT_TRUE(ready->result.has_value());
  EXPECT_EQ(ready->length, 480u);
  EXPECT_EQ(ready->shared, state->shared);
  std::vector<float> left(2), right(2);
  mix_output_block(*state, left, right);
  // The very first frame is at full level: this start does not fade in from silence.
  EXPECT_EQ(left[0], 0.5f);
}

// The factory still returns a renderer when a source cannot be prepared, so the caller learns of
// the failure from the handoff's result and must not take a returned state as success.
TEST(TrackFactory, PreparationFailureTravelsInTheHandoffAndSilencesTheRenderer) {
  Reports reports;
  auto handoff = handoff_new<TrackRendererReady>();
  auto state = build_player_renderer(
      reports.sender(), track_request(sources_of({fixtures::constant_buffer(48000, 480, 0.5f),
                                                  fixtures::constant_buffer(0, 10, 0.5f),
                                                  fixtures::constant_buffer(48000, 960, 0.5f)}),
                                      handoff.sender));
  ASSERT_TRUE(state);
  EXPECT_EQ(reports.seen, kBothReports);
  EXPECT_EQ(state->tracks.size(), 1u);  // the track built before the failure
  EXPECT_EQ(state->playing, 0);
  auto ready = handoff.receiver.try_take();
  ASSERT_TRUE(ready.has_value());
  ASSERT_FALSE(ready->result.has_value());
  EXPECT_EQ(ready->result.error().display(), "unsupported sample rate: 0");
  // The length comes from the one built track; the 960-frame source behind the failure does not
  // count.
  EXPECT_EQ(ready->length, 480u);
  // Filled with 9 beforehand, so a zero afterwards proves that the mixer wrote silence and did not
  // just leave the block alone.
  std::vector<float> left(2, 9.0f), right(2, 9.0f);
  mix_output_block(*state, left, right);
  EXPECT_EQ(left[0], 0.0f);
}

TEST(TrackFactory, FailsOnlyWhenTheStarterStoppedListening) {
  for (std::size_t refuse_from : {0u, 1u}) {
    Reports reports;
    reports.refuse_from = refuse_from;
    auto handoff = handoff_new<TrackRendererReady>();
    auto state = build_player_renderer(
        reports.sender(),
        track_request(sources_of({fixtures::constant_buffer(48000, 48, 0.5f)}), handoff.sender));
    ASSERT_FALSE(state) << refuse_from;
    EXPECT_EQ(state.error().display(),
              "audio stream error: output startup is no longer being awaited");
  }
}

// ---- the mixer state at build ----

MixerParts built(std::vector<std::size_t> lengths, const TransportCommand& command,
                 std::uint64_t start = 0, std::uint32_t rate = 48000) {
  std::vector<PlayerTrack> tracks;
  for (std::size_t n : lengths) tracks.push_back(fixtures::constant_track(n, 0.1f));
  return build_mixer_state(rate, std::move(tracks), command, start);
}

TEST(MixerStateBuild, LengthAndStartingPlayhead) {
  struct Case {
    std::vector<std::size_t> lengths;
    std::uint64_t start;
    std::uint64_t length;
    double playhead;
  };
  // A start past the end is moved to the last frame: 400 against a length of 250 gives 249. With
  // no frames at all, from a zero-length track or an empty list, length and playhead are both 0,
  // so the step to length - 1 must not wrap below zero.
  for (const Case& c : {Case{{100, 250}, 400, 250, 249.0}, Case{{100, 250}, 30, 250, 30.0},
                        Case{{0}, 5, 0, 0.0}, Case{{}, 5, 0, 0.0}}) {
    MixerParts parts = built(c.lengths, TransportCommand::tone(), c.start);
    EXPECT_EQ(parts.state.length, c.length);
    EXPECT_EQ(parts.state.playhead, c.playhead);
    EXPECT_EQ(parts.state.shared->position.load(), static_cast<std::uint64_t>(c.playhead));
    EXPECT_EQ(parts.state.shared->seek.load(), kNoSeek);
  }
}

// Speed is held to 0.25..2, master gain to 0..4 and the fade to 0..0.1 s. A non-finite speed or
// gain becomes 1 and a NaN fade becomes 0, so infinity is not clamped to the upper limit.
TEST(MixerStateBuild, ClampsWhatTheEngineSends) {
  struct Case {
    const char* name;
    double speed;
    float master;
    float fade_seconds;
    double want_speed;
    float want_master;
    double want_fade;  // frames at 48000 Hz
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 0.1f is slightly above 0.1, so the limit is widened from float just as the expected 0.02f fade
  // is; writing 4800.0 would break the exact comparison.
  const double fade_cap = static_cast<double>(0.1f) * 48000.0;
  for (const Case& c : {
           Case{"fast", 8.0, 6.0f, 0.25f, 2.0, 4.0f, fade_cap},
           Case{"slow", 0.1, -1.0f, 0.02f, 0.25, 0.0f, static_cast<double>(0.02f) * 48000.0},
           Case{"not finite", std::numeric_limits<double>::infinity(), nan, nan, 1.0, 1.0f, 0.0},
           Case{"negative fade", 1.0, inf, -0.5f, 1.0, 1.0f, 0.0},
           Case{"no fade", 1.5, 0.5f, 0.0f, 1.5, 0.5f, 0.0},
       }) {
    TransportCommand command = TransportCommand::tone();
    command.speed = c.speed;
    command.master_gain = c.master;
    command.fade_seconds = c.fade_seconds;
    MixerParts parts = built({10}, command);
    EXPECT_EQ(parts.state.speed, c.want_speed) << c.name;
    EXPECT_EQ(parts.state.master_gain.current, c.want_master) << c.name;
    EXPECT_EQ(parts.state.master_gain.target, c.want_master) << c.name;
    EXPECT_EQ(parts.state.fade_frames, c.want_fade) << c.name;

    // The same values applied to a running state land as targets.
    MixerParts running = built({10}, TransportCommand::tone());
    apply_transport_command(running.state, command);
    EXPECT_EQ(running.state.speed, c.want_speed) << c.name;
    EXPECT_EQ(running.state.master_gain.target, c.want_master) << c.name;
    EXPECT_EQ(running.state.master_gain.current, 1.0f) << c.name << ": left to the ramp";
    EXPECT_EQ(running.state.fade_frames, c.want_fade) << c.name;
  }
}

TEST(MixerStateBuild, TrackGainsAndStrips) {
  TransportCommand command = TransportCommand::tone();
  command.track_gains = {0.5f, std::numeric_limits<float>::quiet_NaN(), 9.0f};
  // 70 tracks go past the 64 strips while the gains list names three, which shows the two rules
  // apart: gains exist for every track, strips for the first 64.
  MixerParts parts = built(std::vector<std::size_t>(70, 10), command);
  ASSERT_EQ(parts.state.track_gains.size(), 70u);
  EXPECT_EQ(parts.state.track_gains[0].current, 0.5f);
  EXPECT_EQ(parts.state.track_gains[1].current, 1.0f);
  EXPECT_EQ(parts.state.track_gains[2].current, 4.0f);
  EXPECT_EQ(parts.state.track_gains[3].current, 1.0f);  // missing entries mean 1
  EXPECT_EQ(parts.state.track_gains[69].coefficient, gain_ramp_coefficient(48000));
  EXPECT_EQ(parts.state.strips.size(), 64u);  // tracks 64..69 play without a strip
  for (const auto& strip : parts.state.strips) {
    ASSERT_TRUE(strip.has_value());
    EXPECT_TRUE(strip->transparent);
  }

  // A shorter list is not a partial update: track 2, at 4 until now, gets the target 1 because the
  // new list has no entry for it.
  TransportCommand fewer = TransportCommand::tone();
  fewer.track_gains = {0.0f, 0.0f};
  apply_transport_command(parts.state, fewer);
  EXPECT_EQ(parts.state.track_gains[0].target, 0.0f);
  EXPECT_EQ(parts.state.track_gains[2].target, 1.0f);
  EXPECT_EQ(parts.state.track_gains.size(), 70u);  // never resized
}

TEST(MixerStateBuild, RatesOutsideTheStripRangeLeaveStripsAbsent) {
  struct Case {
    std::uint32_t rate;
    bool strips;
  };
  // Both ends of 8000..384000 Hz are inside the range; one step beyond either end the strips
  // vector keeps an entry per track, but each is empty.
  for (const Case& c : {Case{7999, false}, Case{8000, true}, Case{384000, true},
                        Case{384001, false}}) {
    MixerParts parts = built({10, 10}, TransportCommand::tone(), 0, c.rate);
    ASSERT_EQ(parts.state.strips.size(), 2u);
    EXPECT_EQ(parts.state.strips[0].has_value(), c.strips) << c.rate;
    EXPECT_EQ(parts.state.strips[1].has_value(), c.strips) << c.rate;
  }
}

TEST(MixerStateBuild, FadeLengthsFollowTheRate) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t live;
    std::uint64_t cue;
  };
  for (const Case& c : {Case{48000, 384, 288}, Case{44100, 352, 264}, Case{100, 1, 1},
                        Case{0, 1, 1}}) {
    EXPECT_EQ(live_crossfade_frames(c.rate), c.live) << c.rate;
    EXPECT_EQ(cue_fade_frames(c.rate), c.cue) << c.rate;
  }
}

}  // namespace
}  // namespace playback_core
