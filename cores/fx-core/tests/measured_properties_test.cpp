// Measured properties of the shared dynamics and filters: the compressor's static curve,
// its attack, release and hold times, the bell's magnitude against its analytic response,
// and the band split's all-pass sum.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "fx-core/primitives/svf_filter.hpp"
#include "fx-core/units/dynamics.hpp"
#include "fx-core/units/studio_compressor.hpp"

namespace fx_core {
namespace {

double db(double linear) { return 20.0 * std::log10(linear); }

// The soft-knee curve as the textbook writes it.
double soft_knee_reduction(double level, double threshold, double ratio, double knee) {
  const double over = level - threshold;
  // The slope is negative: ratio 4 gives -0.75, so a level 20 dB over the threshold is reduced by
  // 15 dB.
  const double slope = 1.0 / ratio - 1.0;
  // The parabola meets both straight parts: 0 at the lower knee edge and slope * knee / 2 at the
  // upper one. The knee > 0 test also keeps a hard knee from dividing by zero.
  if (knee > 0.0 && std::fabs(over) < knee / 2.0) return slope * std::pow(over + knee / 2.0, 2) / (2.0 * knee);
  return over > 0.0 ? slope * over : 0.0;
}

TEST(CompressorMeasured, StaticCurveFollowsTheSoftKneeFormula) {
  for (const float knee : {0.0F, 6.0F, 12.0F}) {
    for (const float ratio : {2.0F, 4.0F, 10.0F}) {
      for (double level = -40.0; level <= 0.0; level += 0.5) {
        // A new compressor for each level keeps the previous level's gain out of the reading.
        StudioCompressor c = studio_compressor_new({-20.0F, ratio, 1.0F, 20.0F, knee, 0.0F}, 48000.0F);
        const auto x = static_cast<float>(std::pow(10.0, level / 20.0));
        CompressorFrame f;
        // Half a second is 25 times the 20 ms release, the slower of the two times, so the last
        // frame shows the settled gain.
        for (int i = 0; i < 24000; ++i) f = studio_compressor_tick(c, x, x);
        const double out = level + db(f.gain[0]);
        ASSERT_NEAR(out, level + soft_knee_reduction(level, -20.0, ratio, knee), 0.05)
            << "knee " << knee << " ratio " << ratio << " level " << level;
      }
    }
  }
}

// Frames until the gain in dB has covered 1 - 1/e of its way from `from_db` to `to_db`.
int time_constant_frames(StudioCompressor& c, float level, double from_db, double to_db) {
  for (int i = 1; i < 480000; ++i) {
    const double g = db(studio_compressor_tick(c, level, level).gain[0]);
    // Dividing by the signed distance lets one test serve both directions: an attack from 0 to -15
    // dB crosses at about -9.48 dB, a release back to 0 at about -5.52 dB.
    if ((g - from_db) / (to_db - from_db) >= 1.0 - std::exp(-1.0)) return i;
  }
  // A gain that never gets there gives -1, which fails the callers' time checks.
  return -1;
}

TEST(CompressorMeasured, AttackAndReleaseTimesWithinThreePercent) {
  for (const float attack : {1.0F, 10.0F, 50.0F}) {
    for (const float release : {30.0F, 120.0F, 800.0F}) {
      SCOPED_TRACE(attack);
      SCOPED_TRACE(release);
      // Knee 0, ratio 4, threshold -20: a 0 dB input settles at -15 dB of reduction.
      StudioCompressor c = studio_compressor_new({-20.0F, 4.0F, attack, release, 0.0F, 0.0F}, 48000.0F);
      const int a = time_constant_frames(c, 1.0F, 0.0, -15.0);
      // 48 frames make a millisecond. The extra 1 / 48 allows one frame of rounding, which matters
      // most for the shortest times.
      EXPECT_NEAR(a / 48.0, attack, 0.03 * attack + 1.0 / 48.0);
      // The attack measurement stops about 63% of the way, so four more seconds at full level
      // bring the gain down to the -15 dB from which the release is measured.
      for (int i = 0; i < 48000 * 4; ++i) studio_compressor_tick(c, 1.0F, 1.0F);
      const int r = time_constant_frames(c, 0.0F, -15.0, 0.0);
      EXPECT_NEAR(r / 48.0, release, 0.03 * release + 1.0 / 48.0);
    }
  }
}

TEST(CompressorMeasured, HoldIsExactToTheFrame) {
  for (const float hold_ms : {1.0F, 10.0F, 100.0F}) {
    SCOPED_TRACE(hold_ms);
    StudioCompressor c = studio_compressor_new({-20.0F, 4.0F, 1.0F, 50.0F, 0.0F, 0.0F}, 48000.0F);
    CompressorDetectorOptions o;
    o.hold_ms = hold_ms;
    studio_compressor_set_detector(c, o);
    float held = 1.0F;
    // 200 ms against a 1 ms attack lets the gain stop moving, and the last loud frame's value
    // becomes the reference for the exact comparison below.
    for (int i = 0; i < 9600; ++i) held = studio_compressor_tick(c, 1.0F, 1.0F).gain[0];
    const int frames = static_cast<int>(std::lround(hold_ms * 48.0F));
    for (int i = 0; i < frames; ++i) {
      ASSERT_EQ(studio_compressor_tick(c, 0.0F, 0.0F).gain[0], held) << i;
    }
    // The very next frame must already rise, so a hold that is one frame too long fails as well as
    // one that is too short.
    EXPECT_GT(studio_compressor_tick(c, 0.0F, 0.0F).gain[0], held);
  }
}

// Steady-state gain in dB of a filter run on a sine of `hz`, by projection over one second
// (a whole number of cycles for whole-hertz frequencies).
template <class Step>
double sine_gain_db(Step step, double hz, double rate = 48000.0) {
  const int settle = 48000;
  const int n = static_cast<int>(rate);
  double ci = 0.0, cq = 0.0;
  for (int i = 0; i < settle + n; ++i) {
    const double phase = 2.0 * std::numbers::pi * hz * i / rate;
    const double y = step(std::sin(phase));
    if (i >= settle) {
      // Over whole cycles the sine and cosine sums are each n / 2 times that component's
      // amplitude. Scaling their hypotenuse by 2 / n therefore gives the output amplitude whatever
      // the phase shift, and the unit input makes it the gain.
      ci += y * std::sin(phase);
      cq += y * std::cos(phase);
    }
  }
  return db(2.0 * std::hypot(ci, cq) / n);
}

TEST(SvfMeasured, BellMagnitudeEqualsTheAnalyticResponse) {
  struct Case {
    double frequency, q, gain;
  };
  for (const Case& c : {Case{1000, 1.5, 9}, Case{120, 0.5, -12}, Case{6000, 8, 18}, Case{15000, 2, -6}}) {
    for (const double at : {50.0, 300.0, 997.0, 2500.0, 7000.0, 16000.0}) {
      SvfFilter f = filter_new_for_rate(48000.0F);
      // Setting the bell also sets f.k, which the lambda reads, so this has to come before the
      // measurement. The bell is the dry input plus the band output scaled by m * f.k.
      const double m = svf_set_bell(f, c.frequency, c.q, c.gain);
      const double measured = sine_gain_db(
          [&](double x) { return x + m * f.k * svf_step(f, x).band; }, at);
      EXPECT_NEAR(measured, filter_response_db(48000.0F, c.frequency, c.q, c.gain, at), 0.01)
          << c.frequency << " Hz Q " << c.q << " " << c.gain << " dB at " << at;
    }
  }
}

TEST(SvfMeasured, BandSplitSumsToAnAllPass) {
  for (const double crossover : {120.0, 1000.0, 6000.0}) {
    SCOPED_TRACE(crossover);
    const auto make = [&] {
      SvfFilter f = filter_new_for_rate(48000.0F);
      // This Q is 1 / sqrt(2), the Butterworth value on which the Linkwitz-Riley split rests.
      filter_set_frequency_q(f, crossover, 0.7071067811865476);
      return f;
    };
    for (const double at : {31.0, 200.0, 1000.0, 4000.0, 12000.0, 20000.0}) {
      // Both filters hold state, so each tone gets a new pair.
      SvfFilter a = make(), b = make();
      EXPECT_NEAR(sine_gain_db([&](double x) {
                    const BandSplit s = band_split_tick(a, b, x);
                    return s.low + s.high;
                  }, at),
                  0.0, 1e-6)
          << at;
    }
    // Linkwitz-Riley: both bands 6 dB down at the crossover.
    SvfFilter a = make(), b = make();
    // Rounding keeps the test tone at whole hertz, as the one-second projection needs; the
    // crossovers listed above are already whole.
    const double hz = std::round(crossover);
    // -6.0206 dB is a factor of one half, so two bands in phase add up to 1 at the crossover, in
    // line with the flat sum checked above.
    EXPECT_NEAR(sine_gain_db([&](double x) { return band_split_tick(a, b, x).low; }, hz), -6.0206, 0.01);
    SvfFilter c = make(), d = make();
    EXPECT_NEAR(sine_gain_db([&](double x) { return band_split_tick(c, d, x).high; }, hz), -6.0206, 0.01);
  }
}

}  // namespace
}  // namespace fx_core
