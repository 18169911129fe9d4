/*
 * Exercises a pitch-tracking octave generator from detector to voices. Sine waves of known pitch
 * go in, and the tests watch the unit's lock flag, held frequency and glided frequency while it
 * runs, or measure the pitch of what comes out. Detection has an order that the tests rely on: the
 * unit locks first and holds a note only later, and a held frequency of 0 means no note. The
 * remaining tests cover exact dry output, reset, parameter extremes and the decay of the state in
 * silence.
 */
#include "fx-core/units/octave_generator.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "fx_signals.hpp"
#include "unit_sweep.hpp"

namespace fx_core::octave_generator_test {
namespace {

using Params = std::array<double, kOctaveParameters>;
constexpr float kRate = 48000.0F;

Params with(std::initializer_list<std::pair<std::size_t, double>> changes) {
  Params p = octave_defaults();
  for (const auto& [i, v] : changes) p[i] = v;
  return p;
}

// Averages the frequency over upward zero crossings after from, placing each by linear
// interpolation: samples -0.25 and 0.75 put it a quarter of a frame past the first. cycles starts
// at -1 so that it counts intervals rather than crossings. At least two crossings are needed; a
// single one gives 0/0, a NaN that fails the caller's check.
double measured_hz(const std::vector<float>& x, std::size_t from, double rate) {
  double first = -1.0, last = -1.0;
  int cycles = -1;
  for (std::size_t i = from + 1; i < x.size(); ++i) {
    if (x[i - 1] < 0.0F && x[i] >= 0.0F) {
      const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0.0) first = t;
      last = t;
      ++cycles;
    }
  }
  return cycles * rate / (last - first);
}

// The decimated rate is the rate over the decimation, as in 44100 / 14 = 3150. Window and lag
// limit keep nearly the same duration at each rate: 108 / 3000 and 144 / 4000 are both 36 ms, and
// the lag limit stays near 46 ms.
TEST(OctaveGenerator, DetectorGeometryFollowsTheRate) {
  struct Case {
    float rate;
    std::uint64_t decimation;
    double fd;
    std::uint64_t window, hop, lag_limit;
  };
  const Case cases[] = {{48000.0F, 16, 3000.0, 108, 11, 138},
                        {44100.0F, 14, 3150.0, 113, 11, 145},
                        {8000.0F, 2, 4000.0, 144, 14, 183},
                        {192000.0F, 64, 3000.0, 108, 11, 138}};
  for (const Case& c : cases) {
    const OctaveDetector d = octave_detector_new(c.rate);
    EXPECT_EQ(d.decimation, c.decimation) << c.rate;
    EXPECT_EQ(d.decimated_rate, c.fd) << c.rate;
    EXPECT_EQ(d.window, c.window) << c.rate;
    EXPECT_EQ(d.hop, c.hop) << c.rate;
    EXPECT_EQ(d.lag_limit, c.lag_limit) << c.rate;
  }
}

TEST(OctaveGenerator, VoicesRunAtHalfQuarterAndDoubleTheHeldNote) {
  const auto input = test_support::sine(3 * 48000, 110.0, kRate, 0.5);
  struct Voice {
    std::size_t level;
    double ratio;
  };
  for (const Voice v : {Voice{1, 0.5}, Voice{2, 0.25}, Voice{3, 2.0}}) {
    // Silences the dry signal and the other voices, so the crossings counted later belong to one
    // voice alone.
    Params p = with({{0, 0.0}, {1, 0.0}, {2, 0.0}, {3, 0.0}, {4, 0.0}, {5, 0.0}, {6, 0.0}, {7, 8000.0}, {14, 0.0}});
    p[v.level] = 1.0;
    OctaveGenerator unit = octave_new(p, kRate);
    std::vector<float> out;
    std::size_t locked_at = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
      out.push_back(octave_tick(unit, input[i], input[i]).first);
      // Keeps the first frame with a held note; 0 stands for none yet, which the assertion after
      // the loop turns into a failure.
      if (locked_at == 0 && unit.held_frequency > 0.0F) locked_at = i;
    }
    ASSERT_GT(locked_at, 0U);
    EXPECT_LT(locked_at, 9600U);  // held within 0.2 s
    EXPECT_NEAR(unit.held_frequency, 110.0F, 1.0F);
    // Starts half a second in, well after the latest permitted lock. The expected pitches are 55,
    // 27.5 and 220 Hz, each within one percent.
    const double hz = measured_hz(out, 24000, kRate);
    EXPECT_NEAR(hz / (110.0 * v.ratio), 1.0, 0.01) << v.ratio;
  }
}

TEST(OctaveGenerator, HoldsOnlyAfterTwoAgreeingDetections) {
  OctaveGenerator unit = octave_new(octave_defaults(), kRate);
  const auto input = test_support::sine(48000, 110.0, kRate, 0.5);
  bool seen_locked_without_note = false;
  for (const float x : input) {
    octave_tick(unit, x, x);
    // Catches the stretch between the first detection, which sets locked, and the agreeing second
    // one, which sets the held frequency. The loop stops at the first held note, so only frames
    // before it count.
    if (unit.locked && unit.held_frequency == 0.0F) seen_locked_without_note = true;
    if (unit.held_frequency > 0.0F) break;
  }
  EXPECT_TRUE(seen_locked_without_note);
  EXPECT_GT(unit.held_frequency, 0.0F);
}

// Checked at each frame, so even a brief hold fails. A 600 Hz sine also repeats every two periods,
// so a false hold at 300 Hz would be caught as well.
TEST(OctaveGenerator, RejectsPitchesAboveTheTrackingRange) {
  OctaveGenerator unit = octave_new(octave_defaults(), kRate);
  for (const float x : test_support::sine(48000, 600.0, kRate, 0.5)) {
    octave_tick(unit, x, x);
    ASSERT_EQ(unit.held_frequency, 0.0F);
  }
}

TEST(OctaveGenerator, SilenceAndDryPassBitExactly) {
  OctaveGenerator unit = octave_new(octave_defaults(), kRate);
  for (int i = 0; i < 10000; ++i) {
    const auto [l, r] = octave_tick(unit, 0.0F, 0.0F);
    ASSERT_EQ(l, 0.0F);
    ASSERT_EQ(r, 0.0F);
  }
  EXPECT_FALSE(unit.locked);
  // A quiet noise below the note floor is returned bit for bit.
  test_support::Noise noise(3);
  for (int i = 0; i < 10000; ++i) {
    // Noise scaled down by 80 dB, drawn separately for each side so that a swap or blend of the
    // channels would show.
    const float a = 1e-4F * noise.next(), b = 1e-4F * noise.next();
    const auto [l, r] = octave_tick(unit, a, b);
    ASSERT_EQ(l, a);
    ASSERT_EQ(r, b);
  }
}

TEST(OctaveGenerator, NoGlideFollowsTheHeldNoteAtEveryFrame) {
  OctaveGenerator unit = octave_new(with({{14, 0.0}}), kRate);
  for (const float x : test_support::sine(24000, 110.0, kRate, 0.5)) {
    octave_tick(unit, x, x);
    if (unit.held_frequency > 0.0F) {
      // The held frequency is a float and the glided one a double. Widening is exact, so with
      // index 14 at 0 the two must be equal from the first held frame on.
      ASSERT_EQ(unit.glided_frequency, static_cast<double>(unit.held_frequency));
    }
  }
}

TEST(OctaveGenerator, ResetMatchesAFreshUnitAndNaNNeverReachesTheDetector) {
  const Params p = octave_defaults();
  OctaveGenerator used = octave_new(p, kRate);
  // The right input is NaN for the whole run while the left carries a real note. A NaN added to a
  // running sum can never be subtracted out again, so the accumulators would show any that got
  // through.
  for (const float x : test_support::sine(20000, 150.0, kRate, 0.5)) octave_tick(used, x, NAN);
  for (const auto& s : used.detector.accumulators) ASSERT_TRUE(std::isfinite(s.cross) && std::isfinite(s.lagged));
  octave_reset(used);
  OctaveGenerator fresh = octave_new(p, kRate);
  // Uses another pitch and level than the warm-up, so a note or history kept from the 150 Hz run
  // would make the outputs differ.
  for (const float x : test_support::sine(48000, 98.0, kRate, 0.4)) {
    ASSERT_EQ(octave_tick(used, x, -x), octave_tick(fresh, x, -x));
  }
}

TEST(OctaveGenerator, RobustnessSweep) {
  // Both lists follow the parameter index order, and a value left off the end would silently
  // become zero.
  const Params lo{0, 0, 0, 0, 0, 0, 0, 80, 24, 65, 0.6, -75, 1, 10, 0};
  const Params hi{1.5, 1.5, 1.5, 1.5, 1, 1, 60, 8000, 210, 440, 0.98, -12, 120, 750, 140};
  const std::array<Params, 3> sets{lo, octave_defaults(), hi};
  // The sweep knows nothing of the unit's type: the three callables build, update and tick it, and
  // the parameter count is fixed at compile time.
  test_support::robustness_sweep<kOctaveParameters>(
      sets, [](std::span<const double, kOctaveParameters> p, float rate) { return octave_new(p, rate); },
      [](OctaveGenerator& u, std::span<const double, kOctaveParameters> p) { octave_update(u, p); },
      [](OctaveGenerator& u, float l, float r) { return octave_tick(u, l, r); });
}

TEST(OctaveGenerator, NoSubnormalLeftAfterNoiseAndAMinuteOfSilence) {
  // Setting index 3 to 0.5 gives the double-frequency voice signal to carry, so its state is
  // filled before the silence.
  OctaveGenerator unit = octave_new(with({{3, 0.5}}), kRate);
  test_support::Noise noise(11);
  const auto tone = test_support::sine(48000, 120.0, kRate, 0.5);
  for (int i = 0; i < 48000; ++i) octave_tick(unit, tone[static_cast<std::size_t>(i)] + 0.1F * noise.next(), noise.next());
  for (int i = 0; i < 60 * 48000; ++i) octave_tick(unit, 0.0F, 0.0F);
  for (const auto& c : unit.detector.channels) {
    EXPECT_FALSE(test_support::subnormal(c.highpass.ic1) || test_support::subnormal(c.highpass.ic2));
    for (const SvfFilter& f : c.lowpass) EXPECT_FALSE(test_support::subnormal(f.ic1) || test_support::subnormal(f.ic2));
  }
  for (const auto& frame : unit.detector.ring) EXPECT_FALSE(test_support::any_subnormal(frame));
  // The running sums are checked apart from the ring of samples, because a sum can keep a tiny
  // remainder even when the samples themselves have become zero.
  for (const auto& s : unit.detector.accumulators) {
    EXPECT_FALSE(test_support::subnormal(s.cross) || test_support::subnormal(s.current) || test_support::subnormal(s.lagged));
  }
  EXPECT_FALSE(test_support::any_subnormal(unit.subsonic_states));
  EXPECT_FALSE(test_support::subnormal(unit.voice_lowpass_state));
  EXPECT_FALSE(test_support::subnormal(unit.envelope) || test_support::subnormal(unit.power));
}

}  // namespace
}  // namespace fx_core::octave_generator_test
