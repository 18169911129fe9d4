/*
 * Checks the studio compressor, its smoothed values and the parallel-mix node built around it. The
 * compressor turns an input frame into a detector key, follows it with a linked record and one
 * record per channel, and returns gains that the caller applies. Detector options set before the
 * first tick take effect at once; after it they become targets that glide, so several tests spend
 * one tick to choose the case. The node adds mix and listen on top, and is compared with a bare
 * compressor and, block against frame, with a twin of itself.
 */
#include "fx-core/units/studio_compressor.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>
#include <cstring>
#include <limits>
#include <utility>

#include "sync-core/checked.hpp"

namespace fx_core::studio_compressor_test {
namespace {

// For example, -20 dB gives 0.1 and 6 dB about 1.995.
float db_to_amplitude(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

// Holds the input constant and returns the last frame's result; the compressor keeps its state, so
// successive calls continue one signal.
CompressorFrame run(StudioCompressor& c, float left, float right, int frames) {
  CompressorFrame f;
  for (int i = 0; i < frames; ++i) f = studio_compressor_tick(c, left, right);
  return f;
}

TEST(StudioCompressor, SettlesOnTheStaticCurve) {
  // Threshold -20, ratio 4, knee 6: a steady -5 dB input is reduced by 11.25 dB to
  // -16.25 dB, a steady 0 dB input to -15 dB; the meter shows the reduction.
  struct Case {
    double input_db, output_db;
  };
  // Above the knee the reduction is the overshoot times 1 - 1/4: 15 dB over gives 11.25, 20 dB
  // over gives 15. The knee begins at -23 dB, so -30 dB passes unreduced.
  for (const auto& c : {Case{-5, -16.25}, Case{0, -15}, Case{-30, -30}}) {
    SCOPED_TRACE(c.input_db);
    auto comp = studio_compressor_new({-20, 4, 10, 120, 6, 0}, 48000.0F);
    const float x = db_to_amplitude(c.input_db);
    // Opposite signs on the two sides show that the detector goes by magnitude. One second leaves
    // the envelope time to settle within 1e-3 dB.
    const auto f = run(comp, x, -x, 48000);
    EXPECT_NEAR(20 * std::log10(x * f.gain[0]), c.output_db, 1e-3);
    EXPECT_EQ(f.gain[0], f.gain[1]);
    EXPECT_NEAR(comp.meter_db, c.output_db - c.input_db, 1e-3);
  }
}

TEST(StudioCompressor, RatioOneGivesTheMakeupGainAtAnyLevel) {
  auto comp = studio_compressor_new({-40, 1, 1, 50, 0, 6}, 44100.0F);
  // The levels lie on both sides of the -40 dB threshold, from -60 to 0 dB, and share one
  // compressor, so state left from one level must not matter to the next.
  for (const float level : {0.001F, 0.5F, 1.0F}) {
    const auto f = run(comp, level, level, 2000);
    EXPECT_FLOAT_EQ(f.gain[0], db_to_amplitude(6.0));
    EXPECT_FLOAT_EQ(f.gain[1], db_to_amplitude(6.0));
  }
}

TEST(StudioCompressor, MonoSumOfOppositeChannelsIsSilent) {
  auto comp = studio_compressor_new({-20, 4, 10, 120, 6, 0}, 48000.0F);
  // False selects the mono sum, which replaces the frame's input as well as feeding the detector.
  // Zero input asks for no reduction, hence unity gain.
  studio_compressor_set_channels(comp, false);
  const auto f = run(comp, 1.0F, -1.0F, 4800);
  EXPECT_EQ(f.input[0], 0.0F);
  EXPECT_EQ(f.input[1], 0.0F);
  EXPECT_EQ(f.gain[0], 1.0F);
  EXPECT_EQ(comp.meter_db, 0.0F);
}

TEST(StudioCompressor, NonfiniteInputReadsAsSilenceInTheDetector) {
  auto comp = studio_compressor_new({-20, 4, 10, 120, 6, 0}, 48000.0F);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto f = run(comp, nan, std::numeric_limits<float>::infinity(), 100);
  EXPECT_TRUE(std::isnan(f.input[0]));  // passed back as given
  // The key is zeroed before it reaches the envelope; a NaN there would otherwise stay in the
  // recursive state.
  EXPECT_EQ(f.key[0], 0.0F);
  EXPECT_EQ(f.key[1], 0.0F);
  EXPECT_EQ(f.gain[0], 1.0F);
}

TEST(StudioCompressor, OptionsBeforeTheFirstTickApplyAtOnceAndGlideAfter) {
  CompressorDetectorOptions o;
  o.rms_ms = 30.0F;
  o.rms_blend = 0.5F;
  o.stereo_link = 0.25F;
  o.listen = true;
  o.hold_ms = 10.0F;
  // Above the accepted range, as is the program amount below; they are limited to 72 and 1.
  o.range_db = 100.0F;
  o.program = 2.0F;
  o.key_low_cut_hz = 100.0F;
  o.key_high_cut_hz = -5.0F;  // off, not a failure

  auto before = studio_compressor_new({}, 48000.0F);
  studio_compressor_set_detector(before, o);
  EXPECT_EQ(before.link.current, 0.25);
  EXPECT_EQ(before.listen.current, 1.0);
  EXPECT_EQ(before.blend.current, 0.5);
  // One-pole coefficient 1 - exp(-1 / 1440) for 30 ms at 48 kHz, about 0.00069; expm1 keeps the
  // digits that subtracting from 1 would lose.
  EXPECT_DOUBLE_EQ(before.rms.current, -std::expm1(-1000.0 / (30.0 * 48000.0)));
  EXPECT_EQ(before.key.low_cut.enable, 1.0);
  EXPECT_EQ(before.key.high_cut.enable_target, 0.0);
  // The hold of 10 ms is 480 frames. The settings reach the channel records too, although full
  // linking uses the linked one, so they are ready when the link is loosened.
  for (const DynamicsRecord* r : {&before.linked, &before.left, &before.right}) {
    EXPECT_EQ(r->hold_length, 480U);
    EXPECT_EQ(r->range_db, 72.0F);
    EXPECT_EQ(r->program_amount, 1.0F);
  }

  auto after = studio_compressor_new({}, 48000.0F);
  // This single tick marks the compressor as started, so the options below move targets and leave
  // the current values where they are.
  studio_compressor_tick(after, 0.0F, 0.0F);
  studio_compressor_set_detector(after, o);
  EXPECT_EQ(after.link.current, 1.0);
  EXPECT_EQ(after.listen.current, 0.0);
  EXPECT_EQ(after.key.low_cut.enable, 0.0);
  studio_compressor_tick(after, 0.0F, 0.0F);
  EXPECT_GT(after.listen.current, 0.0);
  // One frame covers less than a hundredth of the way, so switching makes no step.
  EXPECT_LT(after.listen.current, 0.01);
  EXPECT_GT(after.link.current, 0.99);
  EXPECT_LT(after.link.current, 1.0);
}

TEST(StudioCompressor, UnlinkingSeedsTheChannelRecordsSoGainsDoNotJump) {
  auto comp = studio_compressor_new({-30, 8, 5, 200, 0, 0}, 48000.0F);
  auto f = run(comp, 0.9F, 0.05F, 9600);
  const float settled = f.gain[0];
  // Full linking lets the loud left channel set both gains. At -0.9 dB it is 29 dB over the
  // threshold, and ratio 8 takes off about 25 dB, a gain near 0.05.
  ASSERT_LT(settled, 0.2F);
  CompressorDetectorOptions o;
  o.stereo_link = 0.5F;
  studio_compressor_set_detector(comp, o);
  f = studio_compressor_tick(comp, 0.9F, 0.05F);
  // Without the seed the channel envelopes would start from no reduction and the gain would leap
  // up at this frame.
  EXPECT_EQ(comp.left.envelope_db, comp.linked.envelope_db);  // seeded, then equal steps
  EXPECT_NEAR(f.gain[0], settled, 1e-4);
  // Wider than on the left, because the quiet channel already begins to recover.
  EXPECT_NEAR(f.gain[1], settled, 1e-3);
  // Unlinked, the quiet right channel recovers while the loud left one stays reduced.
  f = run(comp, 0.9F, 0.05F, 48000);
  EXPECT_GT(f.gain[1], 2.0F * f.gain[0]);
}

TEST(StudioCompressor, ListenReachesExactlyZeroAfterRelease) {
  auto comp = studio_compressor_new({}, 48000.0F);
  // Without this tick the option would snap to 1 and no glide would be tested.
  studio_compressor_tick(comp, 0.0F, 0.0F);
  CompressorDetectorOptions o;
  o.listen = true;
  studio_compressor_set_detector(comp, o);
  EXPECT_NEAR(run(comp, 0.0F, 0.0F, 4800).listen, 1.0F, 1e-5);
  o.listen = false;
  studio_compressor_set_detector(comp, o);
  // An exponential glide by itself only nears its target, so exact zero needs a final landing on
  // it.
  EXPECT_EQ(run(comp, 0.0F, 0.0F, 48000).listen, 0.0F);
  EXPECT_EQ(comp.listen.current, 0.0);
}

TEST(StudioCompressor, SetDynamicsKeepsEnvelopesAndResetClearsThem) {
  auto comp = studio_compressor_new({-20, 4, 10, 120, 6, 0}, 48000.0F);
  run(comp, 1.0F, 1.0F, 4800);
  const float envelope = comp.linked.envelope_db;
  ASSERT_LT(envelope, -10.0F);
  // New settings go to all three records, but the running envelope is kept, so a control change
  // does not restart the detector.
  studio_compressor_set_dynamics(comp, -30, 2, 5, 300, 0, 3);
  for (const DynamicsRecord* r : {&comp.linked, &comp.left, &comp.right}) {
    EXPECT_EQ(r->settings.threshold_db, -30.0F);
    EXPECT_NEAR(r->makeup_gain, db_to_amplitude(3.0), 1e-6);
  }
  EXPECT_EQ(comp.linked.envelope_db, envelope);

  CompressorDetectorOptions o;
  o.rms_blend = 1.0F;
  o.listen = true;
  studio_compressor_set_detector(comp, o);
  // Reset clears the signal state, finishes pending glides at their targets and keeps the
  // settings. Blend and listen had not moved since the options were set, yet read 1 afterwards.
  studio_compressor_reset(comp);
  EXPECT_FALSE(comp.started);
  EXPECT_EQ(comp.linked.envelope_db, 0.0F);
  EXPECT_EQ(comp.meter_db, 0.0F);
  EXPECT_EQ(comp.blend.current, 1.0);
  EXPECT_EQ(comp.listen.current, 1.0);
  EXPECT_EQ(comp.linked.settings.threshold_db, -30.0F);
  const auto f = studio_compressor_tick(comp, 0.0F, 0.0F);
  // No reduction is left after the reset, so silence gets just the 3 dB makeup gain.
  EXPECT_EQ(f.gain[0], comp.linked.makeup_gain);
}

TEST(SmoothedValue, CoefficientEdges) {
  // 12 ms at 48 kHz are 576 frames. A zero or infinite time gives 1, which reaches the target in a
  // single step.
  EXPECT_NEAR(smoothing_coefficient(0.012, 48000.0), 1.0 - std::exp(-1.0 / 576.0), 1e-15);
  EXPECT_EQ(smoothing_coefficient(0.0, 48000.0), 1.0);
  EXPECT_EQ(smoothing_coefficient(std::numeric_limits<double>::infinity(), 48000.0), 1.0);
  EXPECT_DOUBLE_EQ(smoothing_coefficient(1.0, 0.0), 1.0 - std::exp(-1.0));  // rate at least 1
  SmoothedValue v{0.0, std::numeric_limits<double>::infinity(), 0.5};
  smoothed_step(v);
  EXPECT_TRUE(std::isinf(v.current));
  smoothed_snap(v);
  // A NaN target is not adopted: the snap leaves the current value at 2.
  SmoothedValue nan_target{2.0, std::numeric_limits<double>::quiet_NaN(), 0.5};
  smoothed_snap(nan_target);
  EXPECT_EQ(nan_target.current, 2.0);
}

// Slots 0 to 5 are the dynamics in the order studio_compressor_new takes them, slot 6 is the mix,
// slot 14 the stereo link and slot 15 listen.
std::array<double, 16> node_values(double mix, double listen) {
  return {-30, 4, 1, 100, 0, 0, mix, 0, 0, 12, 0, 0, 0, 0, 1, listen};
}

TEST(CompressorNode, ParallelMixAndListen) {
  struct Case {
    const char* name;
    double mix, listen;
  };
  // Listen switches at 0.5: 0.49 still gives the half mix, 0.5 the key, whatever the mix.
  for (const auto& c :
       {Case{"dry", 0, 0}, Case{"wet", 1, 0}, Case{"half", 0.5, 0.49}, Case{"listen", 0.5, 0.5}}) {
    SCOPED_TRACE(c.name);
    const auto values = node_values(c.mix, c.listen);
    auto node = compressor_node_new(values, 48000.0F);
    // Same dynamics as the node, so its gains show what the node must have applied.
    auto reference = studio_compressor_new({-30, 4, 1, 100, 0, 0}, 48000.0F);
    for (int i = 0; i < 2000; ++i) {
      const float l = 0.8F * std::sin(0.03F * static_cast<float>(i));
      const float r = 0.5F * std::sin(0.05F * static_cast<float>(i));
      const auto out = compressor_node_tick(node, l, r);
      const auto f = studio_compressor_tick(reference, l, r);
      if (c.listen >= 0.5) {
        ASSERT_EQ(out.first, f.key[0]);  // no key filters: the input itself
        ASSERT_EQ(out.second, r);
      } else if (c.mix == 0) {
        ASSERT_EQ(out.first, l);
      } else if (c.mix == 1) {
        ASSERT_EQ(out.first, l * f.gain[0]);
        ASSERT_EQ(out.second, r * f.gain[1]);
      } else {
        // Compared within a few units in the last place, since the node may round the mix in
        // another order; the pure dry and wet cases are exact.
        ASSERT_FLOAT_EQ(out.first, 0.5F * l + 0.5F * l * f.gain[0]);
      }
    }
  }
}

// The block call against the frame call on twin nodes: bit for bit through resting
// stretches and every glide (link, listen, key filters, RMS blend, mono), with hold, range
// and program release, non-finite input and uneven blocks.
TEST(CompressorNode, BlockCallGivesTheFrameCallsSamples) {
  auto values = std::array<double, 16>{-24, 5, 3, 80, 6, 2, 1, 0, 0, 12, 0, 0, 0, 0, 1, 0};
  CompressorNode framed = compressor_node_new(values, 48000.0F);
  CompressorNode blocked = compressor_node_new(values, 48000.0F);
  // Per change: value slot and value; each is held for a while before the next.
  const std::pair<std::size_t, double> changes[] = {
      {6, 0.6},  {14, 0.3}, {14, 1.0}, {15, 1.0}, {15, 0.0}, {7, 120.0}, {7, 0.0},
      {8, 5000}, {8, 0.0},  {10, 0.7}, {10, 0.0}, {12, 40.0}, {11, 6.0}, {13, 0.8},
      {6, 0.0},  {6, 1.0},  {0, -35.0}};
  // Uneven sizes, down to a single frame, put block borders at many points within a glide.
  const std::size_t blocks[] = {64, 1, 7, 256, 100, 33, 500};
  std::uint32_t noise = 3;
  std::vector<float> l, r, bl, br;
  std::size_t frame = 0;
  // Round 0 runs the starting values; the inclusive bound gives the last of the 17 changes its own
  // round.
  for (std::size_t k = 0; k <= std::size(changes); ++k) {
    if (k > 0) {
      values[changes[k - 1].first] = changes[k - 1].second;
      compressor_node_update(framed, values);
      compressor_node_update(blocked, values);
    }
    // Mono is switched on the compressor directly, for one round, on both twins alike.
    if (k == 5) {
      studio_compressor_set_channels(framed.compressor, false);
      studio_compressor_set_channels(blocked.compressor, false);
    } else if (k == 6) {
      studio_compressor_set_channels(framed.compressor, true);
      studio_compressor_set_channels(blocked.compressor, true);
    }
    for (std::size_t b = 0; b < 12; ++b) {
      // Starting at another size each round shifts the borders. Round 0 uses the seven sizes once
      // and the first five again, 1389 frames.
      const std::size_t n = blocks[(b + k) % std::size(blocks)];
      l.resize(n);
      r.resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        noise = noise * 1664525U + 1013904223U;
        // Rises from 0.05 to about 0.95 over 9000 frames and then drops back, so both attack and
        // release are exercised.
        const float swell = 0.05F + 0.9F * static_cast<float>((frame + i) % 9000) / 9000.0F;
        // The shift leaves 24 bits; dividing by 2^23 and subtracting 1 maps them to -1 up to just
        // below 1.
        l[i] = swell * (static_cast<float>(noise >> 8) / 8388608.0F - 1.0F);
        r[i] = frame + i == 4000 ? std::numeric_limits<float>::quiet_NaN() : 0.7F * l[i];
      }
      // The block call works in place, so it gets copies and the frame call still sees the
      // original input.
      bl = l;
      br = r;
      compressor_node_process(blocked, bl.data(), br.data(), n);
      for (std::size_t i = 0; i < n; ++i) {
        const auto [x, y] = compressor_node_tick(framed, l[i], r[i]);
        // Comparing bytes lets equal NaNs pass, which ASSERT_EQ would reject, and tells -0 from
        // +0.
        ASSERT_EQ(std::memcmp(&x, &bl[i], 4), 0) << "frame " << frame + i;
        ASSERT_EQ(std::memcmp(&y, &br[i], 4), 0) << "frame " << frame + i;
      }
      frame += n;
    }
  }
  // Equal inner state at the end shows that the twins would also go on alike.
  EXPECT_EQ(framed.compressor.linked.envelope_db, blocked.compressor.linked.envelope_db);
  EXPECT_EQ(framed.compressor.meter_db, blocked.compressor.meter_db);
  EXPECT_EQ(framed.compressor.mean_square[0], blocked.compressor.mean_square[0]);
  EXPECT_EQ(framed.compressor.key.low_cut.coefficient, blocked.compressor.key.low_cut.coefficient);
}

TEST(CompressorNode, UpdateAppliesChangedGroups) {
  auto values = node_values(1, 0);
  auto node = compressor_node_new(values, 48000.0F);
  // Starts the compressor, so the new link value is found in the target and not yet in the current
  // value.
  compressor_node_tick(node, 0.0F, 0.0F);
  values[0] = -10;   // dynamics group
  values[14] = 0.5;  // detector group
  values[6] = 0.25;
  compressor_node_update(node, values);
  EXPECT_EQ(node.compressor.linked.settings.threshold_db, -10.0F);
  EXPECT_EQ(node.compressor.link.target, 0.5);
  EXPECT_EQ(node.mix, 0.25F);
  EXPECT_EQ(node.cache[14], 0.5F);
}

TEST(CompressorNode, ShortValueListPassesTheInput) {
  // The count is cumulative, so the test looks at the difference from here.
  const std::uint64_t before = sync_core::check_failure_count("compressor node values: index out of range");
  const double few[3] = {-20, 4, 10};
  auto node = compressor_node_new(few, 48000.0F);
  // With three of 16 values the node falls back to a mix of 0, which passes the input bit for bit.
  EXPECT_EQ(node.mix, 0.0F);
  for (int i = 0; i < 500; ++i) {
    const float l = 0.9F * std::sin(0.02F * static_cast<float>(i));
    ASSERT_EQ(compressor_node_tick(node, l, -l), std::make_pair(l, -l));
  }
  // A short update is ignored; a full one takes over.
  compressor_node_update(node, few);
  EXPECT_EQ(node.mix, 0.0F);
  compressor_node_update(node, node_values(1, 0));
  EXPECT_EQ(node.mix, 1.0F);
  EXPECT_EQ(node.compressor.linked.settings.threshold_db, -30.0F);
  // One failure from the construction and one from the short update; the full update adds none.
  EXPECT_EQ(sync_core::check_failure_count("compressor node values: index out of range") - before, 2u);
}

}  // namespace
}  // namespace fx_core::studio_compressor_test
