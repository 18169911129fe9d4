/*
 * Drives an audition renderer block by block and checks, sample by sample, how a cue mixes over
 * the tracks. A cue enters through the mailbox from the ready half, is picked up by a later render
 * call, and comes back through the mailbox for reclaiming once it is spent or replaced. So the
 * tests publish first, render next and count reclaimed values last. Expected levels come from a
 * cue gain of 0.35, a track gain that drops to 0.65, and linear ramps of 288 frames.
 */
#include "playback-core/cue_render.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "mixer_fixtures.hpp"
#include "playback-core/renderer_factory.hpp"

namespace playback_core {
namespace {

constexpr std::uint64_t kFade = 288;  // 6 ms at 48 kHz

struct Audition {
  AuditionRenderer renderer;
  AuditionReady ready;
};

// An audition of one constant track at 48 kHz, rolling or paused.
Audition audition(float track_value, bool playing) {
  auto handoff = handoff_new<AuditionReady>();
  TrackSources tracks;
  tracks.push_back(
      {std::nullopt, make_pcm_source(fixtures::constant_buffer(48000, 96000, track_value))});
  TransportCommand command = TransportCommand::audition({});
  command.playing = playing ? 1 : 0;
  auto renderer = build_audition_renderer(
      [](RendererProgress) { return true; },
      AuditionRendererRequest{command, handoff.sender, std::move(tracks), 0.0, 0,
                              OutputInfo{"test", 48000, 512, 2}, std::nullopt});
  EXPECT_TRUE(renderer);
  // Building the renderer sends the ready half through the handoff, so it can be taken only after
  // the build. Both halves travel together because the tests publish on one and render with the
  // other.
  return {std::move(*renderer), std::move(*handoff.receiver.try_take())};
}

// The outer pointer is the message and the inner optional its content, so publishing nullopt is a
// real message that clears the cue. ASSERT_TRUE needs a function returning void.
void publish_cue(Audition& a, std::optional<PlayerTrack> cue) {
  ASSERT_TRUE(a.ready.cue.mailbox.publish(
      std::make_unique<std::optional<PlayerTrack>>(std::move(cue))));
}

fixtures::Block render(Audition& a, std::size_t frames) {
  // The 9.0 fill lies outside the expected levels, so a frame the renderer fails to write cannot
  // pass for silence.
  fixtures::Block b{std::vector<float>(frames, 9.0f), std::vector<float>(frames, 9.0f)};
  render_callback_block(a.renderer, b.left, b.right);
  return b;
}

float ramp_value(std::size_t frame) {
  return static_cast<float>(static_cast<double>(frame) / fixtures::kRampScale);
}

TEST(CueRender, SoundsAtItsLevelAndDucksTheTracks) {
  struct Case {
    const char* name;
    bool playing;
    float track;  // what the tracks contribute while rolling
  };
  for (const Case& c : {Case{"paused", false, 0.0f}, Case{"rolling", true, 0.5f}}) {
    Audition a = audition(0.5f, c.playing);
    publish_cue(a, fixtures::constant_track(4800, 0.5f));
    const auto out = render(a, 5000);
    // Fade-in over the first 288 frames.
    for (std::size_t k = 0; k < kFade; ++k) {
      const float x = static_cast<float>(k + 1) / static_cast<float>(kFade);
      // Cue and track both hold 0.5, so when rolling the sum stays 0.5 if duck and fade move in
      // step: at x = 0.5 it is 0.4125 + 0.0875. The paused case shows the cue's ramp alone.
      ASSERT_FLOAT_EQ(out.left[k], c.track * (1.0f - 0.35f * x) + 0.35f * 0.5f * x)
          << c.name << " " << k;
    }
    // Middle: cue at 0.35, tracks at 0.65.
    EXPECT_FLOAT_EQ(out.left[2400], c.track * 0.65f + 0.175f) << c.name;
    EXPECT_FLOAT_EQ(out.right[2400], c.track * 0.65f + 0.175f) << c.name;
    // Fade-out over the last 288 frames, then the tracks alone.
    for (std::size_t j = 0; j < kFade; ++j) {
      const float e = static_cast<float>(j + 1) / static_cast<float>(kFade);
      // j counts back from the cue's last frame, 4799, where e is 1/288; full level is last met at
      // frame 4512.
      ASSERT_FLOAT_EQ(out.left[4799 - j], c.track * (1.0f - 0.35f * e) + 0.35f * 0.5f * e)
          << c.name << " " << j;
    }
    EXPECT_EQ(out.left[4800], c.track) << c.name;
    EXPECT_EQ(a.ready.cue.mailbox.mailbox_reclaim(), 1u) << c.name << ": the spent cue";
  }
}

TEST(CueRender, ShortCueNeverReachesFullLevel) {
  Audition a = audition(0.0f, false);
  publish_cue(a, fixtures::constant_track(100, 1.0f));
  const auto out = render(a, 200);
  float peak = 0.0f;
  for (float v : out.left) peak = std::max(peak, v);
  EXPECT_GT(peak, 0.0f);
  // The cue ends after 100 of the 288 fade-in frames, so its gain can reach at most 0.35 * 100 /
  // 288, about 0.1215.
  EXPECT_LE(peak, 0.35f * 100.0f / 288.0f + 1e-6f);
  EXPECT_EQ(out.left[100], 0.0f);
}

TEST(CueRender, ReplacementCrossfadesFromWhereTheOldCueWas) {
  Audition a = audition(0.0f, false);
  publish_cue(a, fixtures::ramp_track(4800));
  // Moves the first cue to frame 1000, past its fade-in, so the crossfade starts from full level.
  render(a, 1000);
  publish_cue(a, fixtures::constant_track(4800, 0.5f));
  const auto out = render(a, 400);
  for (std::size_t k = 0; k < kFade; ++k) {
    const float x = static_cast<float>(k + 1) / static_cast<float>(kFade);
    // The old cue keeps advancing while it fades, and its ramp samples reveal the position it is
    // read from.
    const float expected = 0.35f * (0.5f * x + ramp_value(1000 + k) * (1.0f - x));
    ASSERT_NEAR(out.left[k], expected, 1e-6f) << k;
  }
  EXPECT_FLOAT_EQ(out.left[300], 0.175f);
  EXPECT_EQ(a.ready.cue.mailbox.mailbox_reclaim(), 1u);  // the first cue, faded out
}

TEST(CueRender, CuePublishedDuringACrossfadeWaitsForItsEnd) {
  Audition a = audition(0.0f, false);
  publish_cue(a, fixtures::constant_track(4800, 1.0f));
  render(a, 1000);
  publish_cue(a, fixtures::constant_track(4800, 0.5f));
  render(a, 100);
  publish_cue(a, fixtures::constant_track(4800, 0.25f));
  const auto during = render(a, 188);  // the crossfade ends on this block's last frame
  const float x_last = 1.0f;
  EXPECT_FLOAT_EQ(during.left[187], 0.35f * 0.5f * x_last);
  // The 100 and 188 frame blocks add up to exactly one crossfade, and the third cue must stay in
  // the mailbox throughout.
  EXPECT_TRUE(a.ready.cue.mailbox.has_pending()) << "third cue taken during the crossfade";

  const auto after = render(a, 2);
  EXPECT_FALSE(a.ready.cue.mailbox.has_pending());
  const float x = 1.0f / static_cast<float>(kFade);
  // The new crossfade starts on this block's first frame, from the second cue at full level: 0.35
  // * (0.25 / 288 + 0.5 * 287 / 288), about 0.1747.
  EXPECT_NEAR(after.left[0], 0.35f * (0.25f * x + 0.5f * (1.0f - x)), 1e-6f);
}

TEST(CueRender, ClearingTheCueFadesItOut) {
  Audition a = audition(0.0f, false);
  publish_cue(a, fixtures::constant_track(48000, 0.5f));
  render(a, 1000);
  publish_cue(a, std::nullopt);
  const auto out = render(a, 400);
  for (std::size_t k = 0; k < kFade; ++k) {
    const float x = static_cast<float>(k + 1) / static_cast<float>(kFade);
    ASSERT_NEAR(out.left[k], 0.35f * 0.5f * (1.0f - x), 1e-6f) << k;
  }
  EXPECT_EQ(out.left[287], 0.0f);
  EXPECT_EQ(out.left[399], 0.0f);
  // Both slots must be empty after the fade, otherwise the renderer would still hold the old cue.
  EXPECT_FALSE(a.renderer.cue.current.lease.has_value());
  EXPECT_FALSE(a.renderer.cue.previous.lease.has_value());
  EXPECT_EQ(a.ready.cue.mailbox.mailbox_reclaim(), 2u);  // the cue and the empty value
}

TEST(CueRender, OnlyTheShorterBufferReceivesTheCue) {
  Audition a = audition(0.0f, false);
  publish_cue(a, fixtures::constant_track(4800, 0.5f));
  std::vector<float> left(600, 9.0f);
  std::vector<float> right(400, 9.0f);
  render_callback_block(a.renderer, left, right);
  EXPECT_FLOAT_EQ(left[399], 0.175f);
  // Only the 400 frames both buffers have are rendered, so the rest of the longer one keeps its
  // fill.
  EXPECT_EQ(left[400], 9.0f);
  EXPECT_EQ(left[599], 9.0f);
}

}  // namespace
}  // namespace playback_core
