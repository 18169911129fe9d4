/*
 * Renders short blocks from synthetic tracks and compares the samples, and the values the mixer
 * publishes in its shared block, with expected numbers, mostly by exact equality. Ramp tracks show
 * which source frame was read, while constant tracks show which gain was applied, so transport and
 * gain can be checked apart. Commands enter through the controls' mailbox and seeks through the
 * shared block; neither acts until the next render call, so tests send first and render
 * afterwards. The live-track tests add a second mailbox, through which a replaced track travels
 * back to its publisher.
 */
#include "playback-core/mixer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "mixer_fixtures.hpp"
#include "playback-core/track_read.hpp"
#include "sync-core/mailbox.hpp"

namespace playback_core {
namespace {

// Negative, so it cannot be mistaken for a frame number in a row's expected reads.
constexpr double kSilent = -1.0;
constexpr std::uint32_t kRate = 48000;

// Sets the playhead directly in the built state instead of sending a seek. A test can thus start
// on a fractional frame or past a loop end, and no seek is left pending for the first block.
MixerParts mixer_with(std::vector<PlayerTrack> tracks, const TransportCommand& command,
                      double playhead) {
  MixerParts parts = build_mixer_state(kRate, std::move(tracks), command, 0);
  parts.state.playhead = playhead;
  return parts;
}

MixerParts ramp_mixer(std::size_t length, const TransportCommand& command, double playhead) {
  std::vector<PlayerTrack> tracks;
  tracks.push_back(fixtures::ramp_track(length));
  return mixer_with(std::move(tracks), command, playhead);
}

// With the same value in each source frame, the output divided by `value` is the gain applied
// there, wherever the playhead stands.
MixerParts constant_mixer(std::size_t length, float value, const TransportCommand& command,
                          double playhead) {
  std::vector<PlayerTrack> tracks;
  tracks.push_back(fixtures::constant_track(length, value));
  return mixer_with(std::move(tracks), command, playhead);
}

// ---- transport on a ramp track: where each frame is read ----

struct TransportCase {
  std::string name;
  std::size_t length;
  EndMode mode;
  // Half-open, and cut to the track length: {900, 5000} on 1000 frames loops 900 to 999. A loop
  // that starts past the tracks counts as no loop.
  std::optional<FrameRange> loop;
  // Half-open as well. Entering it drops the fraction: in the 0.75-speed row the playhead reaches
  // 500.5 and goes on at exactly 800. An empty range such as {600, 600} has no effect.
  std::optional<FrameRange> skip;
  // Matters in StopAt mode, where playback ends at the smaller of this and the track length: 5000
  // on a 1000-frame track ends at 1000.
  std::uint64_t stop_frame;
  double speed;
  // The playhead before the block, which may be fractional or outside the loop: 2000.25 with the
  // loop {1000, 2000} is wrapped to 1000.25 before the first read.
  double start;
  bool playing;
  std::vector<double> reads;  // the frame each output frame carries; kSilent for silence
  // The playhead after the block, with its fraction cut off: the 0.75-speed row stops at 801.5 and
  // publishes 801.
  std::uint64_t position;
  bool ended;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TransportCase. Without it a failure would print the raw bytes of the case instead of its name.
void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

class TransportTable : public ::testing::TestWithParam<TransportCase> {};

TEST_P(TransportTable, ReadsTheExpectedFrames) {
  const TransportCase& c = GetParam();
  TransportCommand command = fixtures::rolling_command(c.mode);
  command.loop_region = c.loop;
  command.skip_region = c.skip;
  command.stop_frame = c.stop_frame;
  command.speed = c.speed;
  command.playing = c.playing ? 1 : 0;
  MixerParts parts = ramp_mixer(c.length, command, c.start);

  // The whole row is one block, so jumps and ends happen inside a block. The helper fills its
  // buffers with 9 beforehand, so a zero found here was written by the mixer.
  const auto out = fixtures::render(parts.state, c.reads.size());
  for (std::size_t i = 0; i < c.reads.size(); ++i) {
    if (c.reads[i] == kSilent) {
      EXPECT_EQ(out.left[i], 0.0f) << "frame " << i;
      EXPECT_EQ(out.right[i], 0.0f) << "frame " << i;
    } else {
      // Exact comparison works because the rows use quarter-step positions, which a ramp sample
      // holds without rounding.
      EXPECT_EQ(fixtures::ramp_frame(out.left[i]), c.reads[i]) << "frame " << i;
      EXPECT_EQ(out.right[i], -out.left[i]) << "frame " << i;
    }
  }
  const PlayerSharedBlock& shared = *parts.state.shared;
  EXPECT_EQ(shared.position.load(), c.position);
  EXPECT_EQ(shared.ended.load() != 0, c.ended);
  // Reaching the end clears the playing flag, so a row that ends must publish 0 here although its
  // command asked to play.
  EXPECT_EQ(shared.playing.load() != 0, c.playing && !c.ended);
}

// A one-letter alias that keeps the rows below readable.
constexpr double S = kSilent;

// The less obvious rows combine two rules. Wrapping at 1.5 speed goes 999, 1000.5, so the next
// read is 0.5: the overshoot is kept. In the skip row the position 499.75 reads plain 499, because
// interpolating would mix in frame 500, which is skipped. A skip {150, 250} inside the loop {100,
// 200} would land past the loop end, so playback returns to 100. If the skip covers the whole loop
// there is nothing left to play, and the playhead rests at 100 in silence without ending.
INSTANTIATE_TEST_SUITE_P(
    Mixer, TransportTable,
    ::testing::Values(
        TransportCase{"hold_stops_at_the_end", 1000, EndMode::Hold, {}, {}, 0, 1.0, 996, true,
                      {996, 997, 998, 999, S, S, S, S}, 1000, true},
        TransportCase{"rewind_ends_like_hold", 1000, EndMode::Rewind, {}, {}, 0, 1.0, 998, true,
                      {998, 999, S, S}, 1000, true},
        TransportCase{"stop_at_ends_at_the_stop_frame", 1000, EndMode::StopAt, {}, {}, 500, 1.0,
                      497, true, {497, 498, 499, S, S}, 500, true},
        TransportCase{"stop_at_past_the_tracks_ends_at_their_end", 1000, EndMode::StopAt, {}, {},
                      5000, 1.0, 998, true, {998, 999, S}, 1000, true},
        TransportCase{"wrap_continues_from_frame_0", 1000, EndMode::Wrap, {}, {}, 0, 1.0, 998,
                      true, {998, 999, 0, 1}, 2, false},
        TransportCase{"wrap_keeps_the_fraction", 1000, EndMode::Wrap, {}, {}, 0, 1.5, 999, true,
                      {999, 0.5, 2, 3.5}, 5, false},
        TransportCase{"wrap_then_skip", 1000, EndMode::Wrap, {}, FrameRange{0, 10}, 0, 1.0, 999,
                      true, {999, 10, 11}, 12, false},
        TransportCase{"loop_jumps_back_to_its_start", 1000, EndMode::Hold, FrameRange{100, 200},
                      {}, 0, 1.0, 198, true, {198, 199, 100, 101}, 102, false},
        TransportCase{"loop_end_is_cut_to_the_tracks", 1000, EndMode::Hold, FrameRange{900, 5000},
                      {}, 0, 1.0, 998, true, {998, 999, 900, 901}, 902, false},
        TransportCase{"loop_past_the_tracks_is_ignored", 1000, EndMode::Hold,
                      FrameRange{2000, 3000}, {}, 0, 1.0, 998, true, {998, 999, S}, 1000, true},
        TransportCase{"playhead_past_the_loop_wraps_at_block_start", 3000, EndMode::Hold,
                      FrameRange{1000, 2000}, {}, 0, 1.0, 2000.25, true, {1000.25, 1001.25}, 1002,
                      false},
        TransportCase{"skip_jumps_over_its_range_and_never_reads_into_it", 1000, EndMode::Hold, {},
                      FrameRange{500, 800}, 0, 0.75, 499, true, {499, 499, 800, 800.75}, 801,
                      false},
        TransportCase{"block_end_inside_a_skip_jumps_over_it", 1000, EndMode::Hold, {},
                      FrameRange{500, 800}, 0, 1.0, 499, true, {499}, 800, false},
        TransportCase{"skip_reaching_the_loop_end_goes_to_the_loop_start", 1000, EndMode::Hold,
                      FrameRange{100, 200}, FrameRange{150, 250}, 0, 1.0, 148, true,
                      {148, 149, 100, 101}, 102, false},
        TransportCase{"skip_covering_the_loop_is_silent", 1000, EndMode::Hold, FrameRange{100, 200},
                      FrameRange{50, 300}, 0, 1.0, 100, true, {S, S, S}, 100, false},
        TransportCase{"empty_skip_range_is_ignored", 1000, EndMode::Hold, {}, FrameRange{600, 600},
                      0, 1.0, 599, true, {599, 600, 601}, 602, false},
        TransportCase{"paused_is_silent_and_keeps_the_playhead", 1000, EndMode::Hold, {}, {}, 0,
                      1.0, 300, false, {S, S, S}, 300, false}),
    [](const ::testing::TestParamInfo<TransportCase>& param_info) { return param_info.param.name; });

// ---- transport across blocks: seeks, restarts, commands ----

TEST(MixerTransport, HoldStaysEndedAfterASeek) {
  // The first render plays frame 999 and reaches the end. In Hold mode that end is sticky: a seek
  // still moves the position, but neither the seek nor a fresh play command starts playback again.
  MixerParts parts = ramp_mixer(1000, fixtures::rolling_command(EndMode::Hold), 999);
  fixtures::render(parts.state, 4);
  parts.state.shared->seek.store(100);
  fixtures::send(parts.controls, fixtures::rolling_command(EndMode::Hold));
  const auto out = fixtures::render(parts.state, 4);
  EXPECT_EQ(out.left, std::vector<float>(4, 0.0f));
  EXPECT_EQ(parts.state.shared->position.load(), 100u);  // moved, but still ended
  EXPECT_EQ(parts.state.shared->ended.load(), 1);
  EXPECT_EQ(parts.state.shared->playing.load(), 0);
}

// After the end the playhead stands at 1000, where a play command would have nothing to read. In
// Rewind mode the command therefore clears the end and starts at frame 0.
TEST(MixerTransport, RewindRestartsFromZeroOnPlay) {
  MixerParts parts = ramp_mixer(1000, fixtures::rolling_command(EndMode::Rewind), 999);
  fixtures::render(parts.state, 2);
  ASSERT_EQ(parts.state.shared->ended.load(), 1);
  fixtures::send(parts.controls, fixtures::rolling_command(EndMode::Rewind));
  const auto out = fixtures::render(parts.state, 3);
  EXPECT_EQ(fixtures::ramp_frame(out.left[0]), 0.0);
  EXPECT_EQ(fixtures::ramp_frame(out.left[2]), 2.0);
  EXPECT_EQ(parts.state.shared->ended.load(), 0);
}

// Counterpart of the Hold case: here a seek does clear the end. The play command that follows then
// finds no end to rewind from, so it starts at the seek target 100 and not at 0.
TEST(MixerTransport, RewindSeekClearsTheEnd) {
  MixerParts parts = ramp_mixer(1000, fixtures::rolling_command(EndMode::Rewind), 999);
  fixtures::render(parts.state, 2);
  parts.state.shared->seek.store(100);
  fixtures::render(parts.state, 2);  // the end cleared playing: paused at the seek target
  EXPECT_EQ(parts.state.shared->ended.load(), 0);
  EXPECT_EQ(parts.state.shared->position.load(), 100u);
  TransportCommand play = fixtures::rolling_command(EndMode::Rewind);
  fixtures::send(parts.controls, play);
  const auto out = fixtures::render(parts.state, 2);
  EXPECT_EQ(fixtures::ramp_frame(out.left[0]), 100.0);
}

// The target is limited to the last frame, 47999, and not to the length 48000. One real frame is
// therefore played before the end is reached, and the rest of the block is silent.
TEST(MixerTransport, FarSeekParksOnTheLastFrame) {
  MixerParts parts = ramp_mixer(48000, fixtures::rolling_command(EndMode::Hold), 0);
  parts.state.shared->seek.store(1'000'000'000'000ULL);
  const auto out = fixtures::render(parts.state, 2);
  EXPECT_EQ(fixtures::ramp_frame(out.left[0]), 47999.0);
  EXPECT_EQ(out.left[1], 0.0f);
  EXPECT_EQ(parts.state.shared->seek.load(), kNoSeek);  // taken
  EXPECT_EQ(parts.state.shared->position.load(), 48000u);
}

// A command is applied at the start of a block, before its first frame is read. Paused blocks do
// not move the playhead: it waits at 10, advances by the two rolling frames and stays at 12.
TEST(MixerTransport, PlayAndPauseCommandsTakeEffectAtTheNextBlock) {
  TransportCommand paused = fixtures::rolling_command(EndMode::Hold);
  paused.playing = 0;
  MixerParts parts = ramp_mixer(1000, paused, 10);
  EXPECT_EQ(fixtures::render(parts.state, 2).left, std::vector<float>(2, 0.0f));
  fixtures::send(parts.controls, fixtures::rolling_command(EndMode::Hold));
  auto out = fixtures::render(parts.state, 2);
  EXPECT_EQ(fixtures::ramp_frame(out.left[0]), 10.0);
  EXPECT_EQ(parts.state.shared->playing.load(), 1);
  fixtures::send(parts.controls, paused);
  out = fixtures::render(parts.state, 2);
  EXPECT_EQ(out.left, std::vector<float>(2, 0.0f));
  EXPECT_EQ(parts.state.shared->position.load(), 12u);
}

// A busy return ring keeps the spent command parked, and no new command is taken until
// it has gone back.
TEST(MixerCommands, BusyReturnRingDelaysTheNextCommand) {
  TransportCommand paused = fixtures::rolling_command(EndMode::Hold);
  paused.playing = 0;
  MixerParts parts = ramp_mixer(1000, paused, 0);
  auto& ring = parts.controls.commands.block();
  // Has to be taken before the first send: with the ring free, the render would hand the spent
  // command back at once and nothing would be parked.
  ASSERT_TRUE(sync_core::detail::ring_try_lock(ring));  // the engine side holds the ring

  fixtures::send(parts.controls, fixtures::rolling_command(EndMode::Hold));
  fixtures::render(parts.state, 1);
  // The command itself took effect; it is just its return that has to wait. The audio side keeps
  // it parked rather than blocking on the ring.
  EXPECT_EQ(parts.state.playing, 1);
  EXPECT_TRUE(parts.state.commands.parked());

  fixtures::send(parts.controls, paused);
  fixtures::render(parts.state, 1);
  EXPECT_EQ(parts.state.playing, 1) << "taken while a spent command waited";
  EXPECT_TRUE(parts.controls.commands.has_pending());

  sync_core::detail::ring_unlock(ring);
  // One render does both steps in order: the parked command goes back first, which makes room to
  // take the pending one, and that one goes back too. Hence the two commands drained below.
  fixtures::render(parts.state, 1);
  EXPECT_EQ(parts.state.playing, 0);
  EXPECT_FALSE(parts.state.commands.parked());
  EXPECT_EQ(parts.controls.commands.drain_retired_ring(), 2u);
}

TEST(MixerCommands, AppliesAtMostOneCommandPerBlock) {
  MixerParts parts = ramp_mixer(1000, fixtures::rolling_command(EndMode::Hold), 0);
  TransportCommand a = fixtures::rolling_command(EndMode::Hold);
  a.master_gain = 0.5f;
  TransportCommand b = fixtures::rolling_command(EndMode::Hold);
  b.master_gain = 0.25f;
  fixtures::send(parts.controls, a);
  fixtures::send(parts.controls, b);  // replaces a before the audio thread took it
  fixtures::render(parts.state, 1);
  // Compares the target, because after a single frame the current gain has taken just one ramp
  // step towards it.
  EXPECT_EQ(parts.state.master_gain.target, 0.25f);
}

// ---- splitting: the same samples however a range is cut into blocks ----

TEST(MixerBlocks, SplittingARunDoesNotChangeASample) {
  TransportCommand c = fixtures::rolling_command(EndMode::Wrap);
  c.loop_region = FrameRange{200, 1700};
  c.skip_region = FrameRange{900, 1000};
  c.speed = 0.75;
  c.fade_seconds = 0.004f;
  c.track_gains = {0.5f, 2.0f};
  c.master_gain = 0.8f;
  // Each run needs a mixer of its own, since rendering moves the playhead, the ramps and the strip
  // state on. Both runs must start from identical values.
  const auto build = [&c] {
    std::vector<PlayerTrack> tracks;
    tracks.push_back(fixtures::ramp_track(2000));
    tracks.push_back(fixtures::constant_track(1500, 0.125f));
    MixerParts parts = mixer_with(std::move(tracks), c, 150);
    mix_core::StemStripSettings loud = default_strip_settings();
    loud.bypass = false;
    loud.compressor_enabled = true;
    loud.middle_gain = 3.0f;
    EXPECT_TRUE(mix_core::stem_strip_apply(*parts.state.strips[0], loud));
    parts.state.track_gains[1].current = 0.0f;  // a ramp running across the blocks
    return parts;
  };
  MixerParts whole = build();
  const auto reference = fixtures::render_in_blocks(whole.state, 4000, 4000);
  // Besides the one-frame extreme, sizes that do not divide 4000 matter: 7 leaves a last block of
  // 3 frames and 129 leaves one of a single frame.
  for (std::size_t block : {1u, 7u, 128u, 129u, 1000u}) {
    MixerParts split = build();
    const auto out = fixtures::render_in_blocks(split.state, 4000, block);
    // Comparing bytes is stricter than comparing floats: it also tells -0 from +0, which == treats
    // as equal.
    EXPECT_EQ(0, std::memcmp(out.left.data(), reference.left.data(), 4000 * sizeof(float)))
        << "block " << block;
    EXPECT_EQ(0, std::memcmp(out.right.data(), reference.right.data(), 4000 * sizeof(float)))
        << "block " << block;
  }
}

// With 8 and 5 frames offered, 5 are rendered and the playhead goes from 10 to 15. The tail of the
// longer buffer keeps its 9s: it is not even silenced.
TEST(MixerBlocks, RendersOnlyTheShorterBuffer) {
  MixerParts parts = ramp_mixer(1000, fixtures::rolling_command(EndMode::Hold), 10);
  std::vector<float> left(8, 9.0f);
  std::vector<float> right(5, 9.0f);
  mix_output_block(parts.state, left, right);
  EXPECT_EQ(fixtures::ramp_frame(left[4]), 14.0);
  EXPECT_EQ(left[5], 9.0f);
  EXPECT_EQ(left[7], 9.0f);
  EXPECT_EQ(parts.state.shared->position.load(), 15u);
}

// ---- output stage: clamp and non-finite samples ----

TEST(MixerOutput, ClampsAndSilencesNonFiniteMixes) {
  struct Case {
    float a;
    float b;
    float expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case& c : {Case{1.0f, 1.0f, 1.0f}, Case{-1.0f, -0.5f, -1.0f}, Case{0.25f, 0.5f, 0.75f},
                        Case{nan, 0.5f, 0.0f}, Case{inf, 0.0f, 0.0f}}) {
    std::vector<PlayerTrack> tracks;
    tracks.push_back(fixtures::constant_track(100, c.a));
    tracks.push_back(fixtures::constant_track(100, c.b));
    MixerParts parts = mixer_with(std::move(tracks), fixtures::rolling_command(EndMode::Hold), 0);
    const auto out = fixtures::render(parts.state, 2);
    EXPECT_EQ(out.left[1], c.expected) << c.a << " + " << c.b;
  }
}

// ---- gain ramps: one-pole, 15 ms ----

TEST(MixerGains, GainChangesGlideWithAFifteenMillisecondPole) {
  struct Case {
    const char* name;
    bool master;
    float from;
    float to;
  };
  for (const Case& c : {Case{"track down", false, 1.0f, 0.0f}, Case{"track up", false, 0.0f, 2.0f},
                        Case{"master down", true, 1.0f, 0.0f}, Case{"master up", true, 0.5f, 1.0f}}) {
    TransportCommand start = fixtures::rolling_command(EndMode::Hold);
    if (c.master) {
      start.master_gain = c.from;
    } else {
      start.track_gains = {c.from};
    }
    // Built from the starting command, so the ramp rests at `from`. The command sent next moves
    // just the target, and the glide begins on the first frame of the next block.
    MixerParts parts = constant_mixer(48000, 0.25f, start, 0);
    TransportCommand change = start;
    if (c.master) {
      change.master_gain = c.to;
    } else {
      change.track_gains = {c.to};
    }
    fixtures::send(parts.controls, change);
    const auto out = fixtures::render(parts.state, 1440);

    const float k = gain_ramp_coefficient(kRate);
    float g = c.from;
    for (std::size_t i = 0; i < out.left.size(); ++i) {
      // Steps before it is used, so frame 0 already carries one step. The float expression has to
      // follow the mixer's order of operations, as the comparison allows no rounding difference.
      g += (c.to - g) * k;
      ASSERT_EQ(out.left[i], 0.25f * g) << c.name << " frame " << i;
    }
    // After 15 ms (720 frames) about 1/e of the step is left, after 30 ms about 1/e^2.
    const auto left_of_step = [&](std::size_t i) {
      // The share of the step still to go, the same for both directions: on the way from 0 to 2 a
      // gain of 1 gives (1 - 2) / (0 - 2) = 0.5.
      return (out.left[i] / 0.25f - c.to) / (c.from - c.to);
    };
    EXPECT_NEAR(left_of_step(719), std::exp(-1.0f), 0.01f) << c.name;
    EXPECT_NEAR(left_of_step(1439), std::exp(-2.0f), 0.01f) << c.name;
  }
}

// ---- edge fades ----

TEST(MixerFades, LoopEdgesFadeOverFourMilliseconds) {
  TransportCommand c = fixtures::rolling_command(EndMode::Hold);
  c.loop_region = FrameRange{1000, 3000};
  c.fade_seconds = 0.004f;
  MixerParts parts = constant_mixer(5000, 0.5f, c, 1000);
  // Read from the state because 0.004f is not exactly 0.004, so the length is close to 192 but not
  // equal to it. The expected curves below need the very same divisor to match bit for bit.
  const double f0 = parts.state.fade_frames;
  ASSERT_NEAR(f0, 192.0, 1e-3);
  // Exactly one pass of the loop, source frames 1000 to 2999. Both edges reach 0, so the jump from
  // the last frame back to the first joins two silent samples.
  const auto out = fixtures::render(parts.state, 2000);
  EXPECT_EQ(out.left[0], 0.0f);       // the loop start
  EXPECT_EQ(out.left[192], 0.5f);     // fully in
  EXPECT_EQ(out.left[1000], 0.5f);
  EXPECT_EQ(out.left[1999], 0.0f);    // the last frame before the loop end
  for (std::size_t k = 0; k <= 192; ++k) {
    // The cap at 1 covers k = 192, where the ratio may miss 1 slightly because the fade length is
    // inexact.
    ASSERT_EQ(out.left[k], 0.5f * edge_fade_curve(std::min(static_cast<double>(k) / f0, 1.0)))
        << k;
  }
  for (std::size_t k = 0; k <= 192; ++k) {  // the fade-out mirrors it, ending on 0
    ASSERT_EQ(out.left[1999 - k], 0.5f * edge_fade_curve(std::min(static_cast<double>(k) / f0, 1.0)))
        << k;
  }
}

// At double speed 192 output frames cross 384 source frames, at half speed just 96. Were the fade
// counted in source frames, the first case would reach full gain at output frame 96 and the second
// not before 384, so one of the two checks below would fail in each case.
TEST(MixerFades, FadesAreCountedInOutputFramesAndNeverPastHalfTheLoop) {
  struct Case {
    const char* name;
    double speed;
    FrameRange loop;
    std::size_t full_at;  // first output frame at full gain
  };
  for (const Case& c : {Case{"double speed", 2.0, {1000, 3000}, 192},
                        Case{"half speed", 0.5, {1000, 3000}, 192}}) {
    TransportCommand cmd = fixtures::rolling_command(EndMode::Hold);
    cmd.loop_region = c.loop;
    cmd.fade_seconds = 0.004f;
    cmd.speed = c.speed;
    MixerParts parts = constant_mixer(5000, 0.5f, cmd, 1000);
    const auto out = fixtures::render(parts.state, c.full_at + 1);
    EXPECT_LT(out.left[c.full_at - 1], 0.5f) << c.name;
    EXPECT_NEAR(out.left[c.full_at], 0.5f, 1e-6f) << c.name;
  }
}

// Two fades of 192 frames do not fit into 100, so each is shortened to 50. The lower of the two
// curves applies: k = 49 gives in = 0.98 and out_v = 1, k = 50 gives the reverse, so this loop
// touches its peak without reaching the curve's end.
TEST(MixerFades, ShortLoopFadesOverHalfItsLengthEachWay) {
  TransportCommand cmd = fixtures::rolling_command(EndMode::Hold);
  cmd.loop_region = FrameRange{1000, 1100};
  cmd.fade_seconds = 0.004f;
  MixerParts parts = constant_mixer(5000, 0.5f, cmd, 1000);
  const auto out = fixtures::render(parts.state, 100);
  for (std::size_t k = 0; k < 100; ++k) {
    const double in = static_cast<double>(k) / 50.0;
    const double out_v = static_cast<double>(99 - k) / 50.0;
    ASSERT_EQ(out.left[k], 0.5f * std::min(edge_fade_curve(std::min(in, 1.0)),
                                          edge_fade_curve(std::min(out_v, 1.0))))
        << k;
  }
}

// The track is much longer than the stop frame, so its own end plays no part. The fade is aimed at
// the last frame played, 999, and not at 1000, so that the last audible frame is already 0 when
// playback ends.
TEST(MixerFades, StopAtFadesOutBeforeTheStopFrame) {
  TransportCommand c = fixtures::rolling_command(EndMode::StopAt);
  c.stop_frame = 1000;
  c.fade_seconds = 0.004f;
  MixerParts parts = constant_mixer(5000, 0.5f, c, 700);
  const auto out = fixtures::render(parts.state, 301);
  EXPECT_EQ(out.left[0], 0.5f);             // no fade-in at the start
  EXPECT_NEAR(out.left[107], 0.5f, 1e-6f);  // frame 807: 192 frames before the last one
  EXPECT_LT(out.left[150], 0.5f);
  EXPECT_EQ(out.left[299], 0.0f);           // frame 999
  EXPECT_EQ(out.left[300], 0.0f);           // ended
}

// ---- strips and seeks ----

TEST(MixerStrips, SeekResetsEveryStrip) {
  TransportCommand c = fixtures::rolling_command(EndMode::Hold);
  MixerParts parts = constant_mixer(48000, 0.9f, c, 0);
  mix_core::StemStripSettings on = default_strip_settings();
  on.bypass = false;
  on.compressor_enabled = true;
  ASSERT_TRUE(mix_core::stem_strip_apply(*parts.state.strips[0], on));
  // A tenth of a second at 0.9, long enough for the compressor's envelope to move clearly away
  // from its resting 0. Without that the check after the seek would prove nothing.
  fixtures::render(parts.state, 4800);
  ASSERT_LT(parts.state.strips[0]->compressor.envelope_db, -1.0f);
  parts.state.shared->seek.store(0);
  // An empty block still takes the pending seek and resets the strips. As no frame follows, the
  // envelope cannot start moving again before it is read. Seeking to 0 is a real request, distinct
  // from kNoSeek.
  fixtures::render(parts.state, 0);
  EXPECT_EQ(parts.state.strips[0]->compressor.envelope_db, 0.0f);
}

TEST(MixerStrips, DefaultStripsPassSamplesBitExact) {
  MixerParts parts = ramp_mixer(1000, fixtures::rolling_command(EndMode::Hold), 0);
  // Makes sure that the samples really meet a strip; a missing one would pass them through as
  // well.
  ASSERT_TRUE(parts.state.strips[0].has_value());
  const auto out = fixtures::render(parts.state, 1000);
  for (std::size_t i = 0; i < out.left.size(); ++i)
    ASSERT_EQ(fixtures::ramp_frame(out.left[i]), double(i));
}

// Tracks read in place (interleaved stereo, the common case), more than one group of
// tracks, strips of every kind (resting ones that the mixer runs side by side, a gliding
// one, a transparent default one, none), tracks ending inside a chunk and a gain ramp: the
// mix is, bit for bit, the plain frame-by-frame sum of each track through its own strip.
TEST(MixerStrips, ManyTracksMixAsEachThroughItsOwnStrip) {
  constexpr std::size_t kTracks = 11;
  constexpr std::size_t kFrames = 3000;
  std::vector<std::shared_ptr<const PcmSource>> sources;
  for (std::size_t t = 0; t < kTracks; ++t) {
    // Tracks 3 and 7 end at 1000 and 1500. With blocks of 512 frames that is inside the second
    // block (512 to 1023) and the third (1024 to 1535), not on a boundary.
    const std::size_t length = t == 3 ? 1000 : t == 7 ? 1500 : kFrames;
    pcm_core::AudioBuffer b;
    b.layout = pcm_core::ChannelLayout::stereo();
    b.sample_rate = kRate;
    b.samples.resize(2 * length);
    for (std::size_t i = 0; i < length; ++i) {
      // Each track has its own frequency, so a track sent through another one's strip or gain
      // would change the sum.
      const auto phase = static_cast<float>(i) * (0.01f + 0.003f * static_cast<float>(t));
      b.samples[2 * i] = 0.3f * std::sin(phase);
      b.samples[2 * i + 1] = 0.2f * std::cos(1.3f * phase);
    }
    sources.push_back(make_pcm_source(std::move(b)));
  }
  // The mixer's tracks and the reference's read the same sources.
  const auto build = [&sources] {
    std::vector<PlayerTrack> built;
    for (const auto& source : sources) {
      auto track = build_player_track(std::nullopt, source, kRate);
      EXPECT_TRUE(track.has_value());
      if (track) built.push_back(std::move(*track));
    }
    return built;
  };
  const std::vector<PlayerTrack> tracks = build();
  ASSERT_EQ(tracks.size(), kTracks);
  TransportCommand c = fixtures::rolling_command(EndMode::Hold);
  c.track_gains = std::vector<float>(kTracks, 0.4f);
  MixerParts parts = mixer_with(build(), c, 0);
  MixerState& state = parts.state;
  for (std::size_t t = 0; t < kTracks; ++t) {
    if (t == 2) continue;  // the default strip: transparent
    mix_core::StemStripSettings on = default_strip_settings();
    on.bypass = false;
    on.compressor_enabled = true;
    on.compressor.threshold = -20.0f;
    on.compressor.knee = t % 2 == 0 ? 6.0f : 0.0f;
    on.low_shelf_gain = static_cast<float>(t) - 5.0f;
    on.high_shelf_gain = 2.0f;
    ASSERT_TRUE(mix_core::stem_strip_prepare(on, kRate).has_value());
    // A freshly prepared strip begins at its settings and has nothing to glide. Track 5 then gets
    // a change applied to the existing strip, which is what sets it gliding.
    state.strips[t] = mix_core::stem_strip_prepare(on, kRate).value();
    if (t == 5) {
      on.middle_gain = 9.0f;  // glides over the first blocks
      ASSERT_TRUE(mix_core::stem_strip_apply(*state.strips[t], on));
    }
  }
  state.strips[9].reset();
  state.track_gains[4].current = 0.0f;  // a ramp running across the chunks

  // Copied after the last setup change and before the first render: rendering advances filters,
  // envelopes and ramps, and the reference has to begin from the same state as the mixer.
  std::vector<std::optional<mix_core::StemStrip>> strips = state.strips;
  std::vector<GainRamp> gains = state.track_gains;
  GainRamp master = state.master_gain;
  const auto out = fixtures::render_in_blocks(state, kFrames, 512);
  for (std::size_t i = 0; i < kFrames; ++i) {
    float mix_l = 0.0f;
    float mix_r = 0.0f;
    for (std::size_t t = 0; t < kTracks; ++t) {
      GainRamp& g = gains[t];
      // A resting ramp is left alone because its step would add zero. Two cases still need the
      // step: a current gain of -0 turns into +0 when zero is added, and zero times a non-finite
      // coefficient is NaN.
      if (g.current != g.target || std::signbit(g.current) || !std::isfinite(g.coefficient)) {
        g.current += (g.target - g.current) * g.coefficient;
      }
      StereoFrame x = track_sample_at(tracks[t], static_cast<double>(i));
      // Runs for ended tracks too, so whatever a filter still gives out after the last sample
      // stays in the sum. Track 9 has no strip and goes straight to its gain.
      if (strips[t]) {
        std::tie(x.left, x.right) = mix_core::stem_strip_process_frame(*strips[t], x.left, x.right);
      }
      // Float addition depends on its order, so the tracks have to be summed from 0 upwards, the
      // order that the mixer's result matches bit for bit.
      mix_l += g.current * x.left;
      mix_r += g.current * x.right;
    }
    master.current += (master.target - master.current) * master.coefficient;
    // The finite test comes first, as std::clamp would turn an infinity into plus or minus 1 and
    // pass a NaN on.
    const auto finish = [](float v) {
      return std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
    };
    ASSERT_EQ(out.left[i], finish(mix_l * master.current)) << "frame " << i;
    ASSERT_EQ(out.right[i], finish(mix_r * master.current)) << "frame " << i;
  }
}

// ---- live track replacement ----

struct LiveMixer {
  // Holds the receiving end of the track mailbox inside its state, while the publisher beside it
  // stays with the test.
  MixerParts parts;
  sync_core::MailboxPublisher<PlayerTrack> publisher;
};

// Starts on a constant 0.25 track with no lease, so the first published track is the first
// replacement. The consumer and the publisher are moved out of the same mailbox result, one into
// the mixer and one to the caller.
LiveMixer live_mixer(const TransportCommand& c) {
  std::vector<PlayerTrack> tracks;
  tracks.push_back(fixtures::constant_track(48000, 0.25f));
  MixerParts parts = mixer_with(std::move(tracks), c, 0);
  auto mailbox = sync_core::mailbox_new<PlayerTrack>(2);
  parts.state.live = LiveTrackState{std::move(mailbox->consumer), 0, std::nullopt,
                                    live_crossfade_frames(kRate), 0, 0};
  return {std::move(parts), std::move(mailbox->publisher)};
}

// 8 ms at 48000 Hz are 384 frames. The new track's weight is (i + 1) / 384, so frame 0 is already
// slightly mixed and frame 383 is the new track alone. Both tracks are read until then; afterwards
// the lease ends and the old track can go back to the publisher.
TEST(MixerLiveTrack, ReplacementWhileRollingCrossfadesOverEightMilliseconds) {
  LiveMixer m = live_mixer(fixtures::rolling_command(EndMode::Hold));
  fixtures::render(m.parts.state, 10);
  ASSERT_TRUE(
      m.publisher.publish(std::make_unique<PlayerTrack>(fixtures::constant_track(48000, 0.75f))));
  const auto out = fixtures::render(m.parts.state, 400);
  const float length = 384.0f;
  EXPECT_EQ(out.left[0], 0.75f * (1.0f / length) + 0.25f * (1.0f - 1.0f / length));
  for (std::size_t i = 0; i < 384; ++i) {
    const float x = static_cast<float>(i + 1) / length;
    ASSERT_EQ(out.left[i], 0.75f * x + 0.25f * (1.0f - x)) << i;
  }
  EXPECT_EQ(out.left[384], 0.75f);
  EXPECT_FALSE(m.parts.state.live->lease.has_value());
  EXPECT_EQ(m.publisher.mailbox_reclaim(), 1u);  // the replaced track, freed here
}

// Nothing is audible while paused, so there is no jump to hide and the swap needs no crossfade.
// The first rolling frame is 0.75 in full, which shows that no fade was put off until playback.
TEST(MixerLiveTrack, ReplacementWhilePausedIsInstant) {
  TransportCommand paused = fixtures::rolling_command(EndMode::Hold);
  paused.playing = 0;
  LiveMixer m = live_mixer(paused);
  ASSERT_TRUE(
      m.publisher.publish(std::make_unique<PlayerTrack>(fixtures::constant_track(96000, 0.75f))));
  fixtures::render(m.parts.state, 4);
  EXPECT_FALSE(m.parts.state.live->lease.has_value());
  EXPECT_EQ(m.parts.state.length, 96000u);  // the new track's length counts at once
  EXPECT_EQ(m.publisher.mailbox_reclaim(), 1u);
  fixtures::send(m.parts.controls, fixtures::rolling_command(EndMode::Hold));
  EXPECT_EQ(fixtures::render(m.parts.state, 1).left[0], 0.75f);
}

TEST(MixerLiveTrack, PausingDropsARunningCrossfade) {
  LiveMixer m = live_mixer(fixtures::rolling_command(EndMode::Hold));
  ASSERT_TRUE(
      m.publisher.publish(std::make_unique<PlayerTrack>(fixtures::constant_track(48000, 0.75f))));
  // Just 10 of the 384 crossfade frames, so the lease must still be held when the pause arrives.
  // The paused block then finishes the replacement at once and releases the old track.
  fixtures::render(m.parts.state, 10);
  ASSERT_TRUE(m.parts.state.live->lease.has_value());
  TransportCommand paused = fixtures::rolling_command(EndMode::Hold);
  paused.playing = 0;
  fixtures::send(m.parts.controls, paused);
  fixtures::render(m.parts.state, 10);
  EXPECT_FALSE(m.parts.state.live->lease.has_value());
  EXPECT_EQ(m.publisher.mailbox_reclaim(), 1u);
}

TEST(MixerLiveTrack, PagedLiveTrackAsksForItsPagesEveryBlock) {
  TransportCommand paused = fixtures::rolling_command(EndMode::Hold);
  paused.playing = 0;
  LiveMixer m = live_mixer(paused);
  auto paged = paged_track_new(48000, 256, 2);
  ASSERT_TRUE(paged);
  auto first = std::make_unique<TrackPage>();
  first->page_index = 0;
  // Two samples for each of the page's 256 frames.
  first->samples.assign(512, 0.6f);
  ASSERT_TRUE(paged->feed.publish(std::move(first)));
  // Just the track moves into the mixer. The feed stays with the test, which uses it to supply
  // pages and to see which one is wanted.
  ASSERT_TRUE(m.publisher.publish(std::make_unique<PlayerTrack>(std::move(paged->track))));

  fixtures::render(m.parts.state, 1);  // paused: swapped in at once, and its first page taken
  EXPECT_EQ(m.parts.state.live->paged, 1);
  fixtures::send(m.parts.controls, fixtures::rolling_command(EndMode::Hold));
  // Sound in the first rolling block means that page 0 was picked up while the mixer was still
  // paused.
  EXPECT_EQ(fixtures::render(m.parts.state, 2).left[1], 0.6f);

  m.parts.state.shared->seek.store(1000);
  // Frame 1000 lies in page 3 (frames 768 to 1023), which was not supplied. The block asks for it
  // and plays silence in the meantime instead of waiting.
  const auto out = fixtures::render(m.parts.state, 2);
  EXPECT_EQ(paged->feed.wanted_page(), 3u);  // 1000 / 256
  EXPECT_EQ(out.left[0], 0.0f) << "page 3 is not resident yet";
}

// ---- the snapshot for the engine ----

TEST(MixerSnapshot, StampsBlocksWithTheirDeviceTime) {
  MixerParts parts = ramp_mixer(48000, fixtures::rolling_command(EndMode::Hold), 100);
  PlayerSharedBlock& shared = *parts.state.shared;
  const MonotonicInstant base{shared.base_seconds, shared.base_nanoseconds};
  MonotonicInstant later = base;
  later.seconds += 2;
  parts.state.device_time = later;
  fixtures::render(parts.state, 64);
  EXPECT_EQ(shared.sequence.load(), 2u);
  EXPECT_EQ(shared.block_position.load(), 100.0);
  EXPECT_EQ(shared.block_time_valid.load(), 1);
  EXPECT_EQ(shared.block_time_ns.load(), 2'000'000'000u);
  EXPECT_EQ(shared.first_audible_set.load(), 1);
  EXPECT_EQ(shared.first_audible_position.load(), 100.0);
  EXPECT_EQ(shared.first_audible_time_ns.load(), 2'000'000'000u);
  EXPECT_FALSE(parts.state.device_time.has_value());  // consumed

  // A block without a device time, then one stamped before the base instant.
  fixtures::render(parts.state, 64);
  // A device time serves one block only. Without a new one the time is marked invalid, while the
  // position is still updated.
  EXPECT_EQ(shared.block_time_valid.load(), 0);
  EXPECT_EQ(shared.block_position.load(), 164.0);
  MonotonicInstant earlier = base;
  // An instant before the base would give a negative offset, which the unsigned field cannot hold.
  // It is published as invalid with the value 0.
  earlier.seconds -= 1;
  parts.state.device_time = earlier;
  fixtures::render(parts.state, 64);
  EXPECT_EQ(shared.block_time_valid.load(), 0);
  EXPECT_EQ(shared.block_time_ns.load(), 0u);
  EXPECT_EQ(shared.sequence.load(), 6u);
  EXPECT_EQ(shared.first_audible_position.load(), 100.0);  // written once
}

TEST(MixerSnapshot, FirstAudibleWaitsForTheFirstRollingBlock) {
  TransportCommand paused = fixtures::rolling_command(EndMode::Hold);
  paused.playing = 0;
  MixerParts parts = ramp_mixer(48000, paused, 50);
  fixtures::render(parts.state, 16);
  EXPECT_EQ(parts.state.shared->audible.load(), 0);
  EXPECT_EQ(parts.state.shared->first_audible_set.load(), 0);
  fixtures::send(parts.controls, fixtures::rolling_command(EndMode::Hold));
  fixtures::render(parts.state, 16);
  EXPECT_EQ(parts.state.shared->audible.load(), 1);
  EXPECT_EQ(parts.state.shared->first_audible_position.load(), 50.0);
  // No device time was supplied, so the first audible position is recorded with its time marked as
  // unknown.
  EXPECT_EQ(parts.state.shared->first_audible_time_valid.load(), 0);
}

}  // namespace
}  // namespace playback_core
