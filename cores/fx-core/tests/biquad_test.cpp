/*
 * Checks the biquad designs and the filter that runs them. The 32-bit designs are held against
 * fixed reference numbers, while the 64-bit filter is also measured through magnitude_db, which
 * evaluates the transfer function straight from the coefficients. The clamp tests design once with
 * an out-of-range input and once with the limit it should land on, then ask for equal
 * coefficients. The remaining tests feed samples through a section and follow its per-channel
 * history across a redesign and a reset.
 */
#include "fx-core/primitives/biquad.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace fx_core {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Reference values computed separately (Python, the published cookbook formulas).
struct CookbookCase {
  const char* name;
  BiquadCoefficients got;
  // The leading denominator coefficient is taken as 1, so these five are already divided by it.
  double want[5];  // b0, b1, b2, a1, a2
};

TEST(BiquadDesign, ThirtyTwoBitSetsAreTheRoundedCookbookValues) {
  const CookbookCase cases[] = {
      {"low shelf 120 Hz +6 dB",
       biquad_low_shelf(120.0, 6.0, 48000.0, 0.707),
       {1.003863237516359, -1.9812204327556495, 0.97770249657709019, -1.9813065531134195,
        0.98147961373567905}},
      {"peaking 1 kHz -4.5 dB",
       biquad_peaking(1000.0, -4.5, 48000.0, 0.8),
       {0.96134688285813152, -1.7933332231368306, 0.84746094196822508, -1.7933332231368306,
        0.80880782482635649}},
      {"high shelf 8 kHz +3 dB at 44.1 kHz",
       biquad_high_shelf(8000.0, 3.0, 44100.0, 0.707),
       {1.2418217870116293, -0.74666662887800028, 0.2932644335584822, -0.41346885954058693,
        0.201888451232698}},
      {"high-pass 80 Hz",
       biquad_highpass(80.0, 48000.0, 0.7071),
       {0.99262247278631111, -1.9852449455726222, 0.99262247278631111, -1.9851905179604823,
        0.98529937318476246}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The references are doubles, so they are rounded to float first. EXPECT_FLOAT_EQ then allows
    // 4 units in the last place, which leaves room for a design that rounds slightly differently.
    EXPECT_FLOAT_EQ(c.got.b0, static_cast<float>(c.want[0]));
    EXPECT_FLOAT_EQ(c.got.b1, static_cast<float>(c.want[1]));
    EXPECT_FLOAT_EQ(c.got.b2, static_cast<float>(c.want[2]));
    EXPECT_FLOAT_EQ(c.got.a1, static_cast<float>(c.want[3]));
    EXPECT_FLOAT_EQ(c.got.a2, static_cast<float>(c.want[4]));
  }
}

// Gives the gain in dB at f by evaluating the transfer function on the unit circle. The variable z
// holds the inverse, e^(-jw), so it multiplies the delayed terms directly: f = 0 gives 1 and f =
// rate / 2 gives -1.
double magnitude_db(const BiquadCoefficients64& c, double f, double rate) {
  const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * f / rate);
  const auto num = c.b0 + c.b1 * z + c.b2 * z * z;
  const auto den = 1.0 + c.a1 * z + c.a2 * z * z;
  return 20.0 * std::log10(std::abs(num / den));
}

TEST(RateFilter, EachKindHasItsGainWhereTheCookbookPutsIt) {
  constexpr double rate = 48000.0;
  const auto peak = rate_filter_new(RateFilterKind::Peaking, 1000.0, 7.5, 0.8, rate);
  // A peaking filter reaches its full gain at its centre, hence the tight tolerance; 20 Hz is far
  // enough below to be nearly flat but not exactly so.
  EXPECT_NEAR(magnitude_db(peak.coefficients, 1000.0, rate), 7.5, 1e-9);
  EXPECT_NEAR(magnitude_db(peak.coefficients, 20.0, rate), 0.0, 0.05);

  const auto low = rate_filter_new(RateFilterKind::LowShelf, 120.0, -9.0, 0.707, rate);
  // A low shelf has its full gain at DC, and the corner has half of it in dB: -9 gives -4.5.
  EXPECT_NEAR(magnitude_db(low.coefficients, 0.0, rate), -9.0, 1e-9);
  EXPECT_NEAR(magnitude_db(low.coefficients, 120.0, rate), -4.5, 1e-6);  // half gain at f0
  EXPECT_NEAR(magnitude_db(low.coefficients, 20000.0, rate), 0.0, 0.01);

  const auto high = rate_filter_new(RateFilterKind::HighShelf, 8000.0, 12.0, 0.707, rate);
  // The high shelf mirrors this, with its full gain at half the sample rate and 12 / 2 = 6 dB at
  // the corner.
  EXPECT_NEAR(magnitude_db(high.coefficients, rate / 2.0, rate), 12.0, 1e-9);
  EXPECT_NEAR(magnitude_db(high.coefficients, 8000.0, rate), 6.0, 1e-6);
  EXPECT_NEAR(magnitude_db(high.coefficients, 50.0, rate), 0.0, 0.01);
}

TEST(RateFilter, MatchesTheThirtyTwoBitDesignBeforeRounding) {
  const auto section = rate_filter_new(RateFilterKind::LowShelf, 120.0, 6.0, 0.707, 48000.0);
  // Same inputs and references as the low shelf in the 32-bit test. A float near 1 is off by up to
  // about 6e-8, so a tolerance of 1e-13 fails if any step of the design is done in float.
  EXPECT_NEAR(section.coefficients.b0, 1.003863237516359, 1e-13);
  EXPECT_NEAR(section.coefficients.b1, -1.9812204327556495, 1e-13);
  EXPECT_NEAR(section.coefficients.b2, 0.97770249657709019, 1e-13);
  EXPECT_NEAR(section.coefficients.a1, -1.9813065531134195, 1e-13);
  EXPECT_NEAR(section.coefficients.a2, 0.98147961373567905, 1e-13);
}

struct ClampCase {
  const char* name;
  double f, gain, q, rate;      // given
  double cf, cgain, cq, crate;  // what the design must equal
};

TEST(RateFilter, ClampsEveryInput) {
  // The rate is settled first, because the top frequency is 0.45 of the clamped rate: 0.45 x 48000
  // = 21600, but a rate of 2000 becomes 8000 and gives 3600. Non-finite values differ by input: an
  // infinite frequency or gain goes to the nearest limit, while an infinite rate or Q takes the
  // same fallback as NaN.
  const ClampCase cases[] = {
      {"rate NaN", 1000, 6, 1, kNan, 1000, 6, 1, 48000},
      {"rate inf", 1000, 6, 1, kInf, 1000, 6, 1, 48000},
      {"rate low", 1000, 6, 1, 1000, 1000, 6, 1, 8000},
      {"rate high", 1000, 6, 1, 1e6, 1000, 6, 1, 384000},
      {"frequency low", 5, 6, 1, 48000, 20, 6, 1, 48000},
      {"frequency high", 30000, 6, 1, 48000, 21600, 6, 1, 48000},
      {"frequency above 0.45 rate after rate clamp", 5000, 6, 1, 2000, 3600, 6, 1, 8000},
      {"frequency +inf", kInf, 6, 1, 48000, 21600, 6, 1, 48000},
      {"frequency NaN", kNan, 6, 1, 48000, 20, 6, 1, 48000},
      {"gain high", 1000, 40, 1, 48000, 1000, 24, 1, 48000},
      {"gain low", 1000, -40, 1, 48000, 1000, -24, 1, 48000},
      {"gain -inf", 1000, -kInf, 1, 48000, 1000, -24, 1, 48000},
      {"gain NaN", 1000, kNan, 1, 48000, 1000, 0, 1, 48000},
      {"Q low", 1000, 6, 0.0, 48000, 1000, 6, 0.1, 48000},
      {"Q high", 1000, 6, 100, 48000, 1000, 6, 24, 48000},
      {"Q NaN", 1000, 6, kNan, 48000, 1000, 6, 0.707, 48000},
      {"Q inf", 1000, 6, kInf, 48000, 1000, 6, 0.707, 48000},
  };
  for (const auto kind :
       {RateFilterKind::Peaking, RateFilterKind::LowShelf, RateFilterKind::HighShelf}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " kind " << static_cast<int>(kind));
      const auto got = rate_filter_new(kind, c.f, c.gain, c.q, c.rate);
      const auto want = rate_filter_new(kind, c.cf, c.cgain, c.cq, c.crate);
      EXPECT_EQ(got.rate, c.crate);
      // Exact equality is fair here, since both designs run the same arithmetic once the inputs
      // are clamped.
      EXPECT_EQ(got.coefficients.b0, want.coefficients.b0);
      EXPECT_EQ(got.coefficients.b1, want.coefficients.b1);
      EXPECT_EQ(got.coefficients.b2, want.coefficients.b2);
      EXPECT_EQ(got.coefficients.a1, want.coefficients.a1);
      EXPECT_EQ(got.coefficients.a2, want.coefficients.a2);
      // Two equal infinities would pass the comparisons above, so finiteness is checked apart.
      EXPECT_TRUE(std::isfinite(got.coefficients.b0) && std::isfinite(got.coefficients.a2));
    }
  }
}

TEST(RateFilter, RunsDirectFormOnePerChannel) {
  auto section = rate_filter_new(RateFilterKind::Peaking, 1000.0, 6.0, 1.0, 48000.0);
  const auto c = section.coefficients;
  // Impulse on the left only: the first three outputs are b0, b1 - a1 b0 and
  // b2 - a1 y1 - a2 y0; the right channel stays silent.
  const double y0 = rate_filter_process(section, 0, 1.0);
  const double y1 = rate_filter_process(section, 0, 0.0);
  const double y2 = rate_filter_process(section, 0, 0.0);
  EXPECT_EQ(y0, c.b0);
  // The filter may add its terms in another order, so a few units of rounding are allowed. The
  // first output is 1.0 x b0 and has nothing to round.
  EXPECT_DOUBLE_EQ(y1, c.b1 - c.a1 * y0);
  EXPECT_DOUBLE_EQ(y2, c.b2 - c.a1 * y1 - c.a2 * y0);
  EXPECT_EQ(rate_filter_process(section, 1, 0.0), 0.0);

  // A steady DC input settles to the DC gain of a low shelf.
  auto low = rate_filter_new(RateFilterKind::LowShelf, 120.0, 6.0, 0.707, 48000.0);
  std::pair<float, float> out{};
  // One second at 48 kHz lets the 120 Hz shelf settle. The channels get different levels and
  // signs, so mixing them up would show: +6 dB is a factor of about 1.995, giving about 0.499 and
  // -0.998.
  for (int i = 0; i < 48000; ++i) out = rate_filter_process_frame(low, 0.25F, -0.5F);
  EXPECT_NEAR(out.first, 0.25 * std::pow(10.0, 6.0 / 20.0), 1e-5);
  EXPECT_NEAR(out.second, -0.5 * std::pow(10.0, 6.0 / 20.0), 1e-5);
}

TEST(RateFilter, RedesignKeepsTheHistory) {
  auto gliding = rate_filter_new(RateFilterKind::LowShelf, 120.0, 0.0, 0.707, 44100.0);
  // A full copy, history included, so both sections start equal and then see the same samples.
  auto steady = gliding;
  for (int i = 0; i < 64; ++i) {
    const double x = std::sin(0.05 * i);
    rate_filter_process(gliding, 0, x);
    rate_filter_process(steady, 0, x);
  }
  // The same design again changes nothing: the next outputs match the untouched copy.
  shelf_gain_design(gliding, RateFilterKind::LowShelf, 120.0, 0.0, 0.707);
  // The redesign call takes no rate, so it has to use the one stored in the section.
  EXPECT_EQ(gliding.rate, 44100.0);
  EXPECT_EQ(rate_filter_process(gliding, 0, 0.3), rate_filter_process(steady, 0, 0.3));

  // A new gain takes the new coefficients and the old history.
  const BiquadHistory before = gliding.history[0];
  // 50 dB is past the limit, so the result is compared with a fresh design at 24 dB.
  shelf_gain_design(gliding, RateFilterKind::LowShelf, 120.0, 50.0, 0.707);
  const auto fresh = rate_filter_new(RateFilterKind::LowShelf, 120.0, 24.0, 0.707, 44100.0);
  EXPECT_EQ(gliding.coefficients.b0, fresh.coefficients.b0);
  EXPECT_EQ(gliding.history[0].y1, before.y1);
  const auto& c = gliding.coefficients;
  const double want =
      c.b0 * 0.1 + c.b1 * before.x1 + c.b2 * before.x2 - c.a1 * before.y1 - c.a2 * before.y2;
  EXPECT_EQ(rate_filter_process(gliding, 0, 0.1), want);

  rate_filter_reset(gliding);
  // With old samples still in the history, a zero input would give a nonzero output.
  EXPECT_EQ(rate_filter_process(gliding, 0, 0.0), 0.0);
}

TEST(BiquadHighpass, NonfiniteInputGivesTheIdentity) {
  const double bad[] = {kNan, kInf, -kInf};
  for (const double v : bad) {
    // One argument is bad at a time, so each of the three is shown to be enough to give the
    // identity, where b0 = 1 passes the input through unchanged.
    for (const auto& c : {biquad_highpass(v, 48000.0, 0.7), biquad_highpass(100.0, v, 0.7),
                          biquad_highpass(100.0, 48000.0, v)}) {
      EXPECT_EQ(c.b0, 1.0F);
      EXPECT_EQ(c.b1, 0.0F);
      EXPECT_EQ(c.b2, 0.0F);
      EXPECT_EQ(c.a1, 0.0F);
      EXPECT_EQ(c.a2, 0.0F);
    }
  }
}

bool same(const BiquadCoefficients& a, const BiquadCoefficients& b) {
  return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}

TEST(BiquadHighpass, ClampsRateFrequencyAndQ) {
  struct Case {
    const char* name;
    BiquadCoefficients got, want;
  };
  // The lower frequency limit is the larger of 1e-6 of the rate and 1e-4. At 48000 the first gives
  // 0.048; at a rate of 10 it would be 1e-5, so 1e-4 takes over. The upper limit is 0.499 x 48000
  // = 23952.
  const Case cases[] = {
      {"rate below 1", biquad_highpass(0.2, 0.0, 0.7), biquad_highpass(0.2, 1.0, 0.7)},
      {"frequency above 0.499 rate", biquad_highpass(30000.0, 48000.0, 0.7),
       biquad_highpass(23952.0, 48000.0, 0.7)},
      {"frequency below 1e-6 rate", biquad_highpass(0.0, 48000.0, 0.7),
       biquad_highpass(0.048, 48000.0, 0.7)},
      {"frequency below 1e-4 at a tiny rate", biquad_highpass(-5.0, 10.0, 0.7),
       biquad_highpass(1e-4, 10.0, 0.7)},
      {"Q low", biquad_highpass(100.0, 48000.0, 0.0), biquad_highpass(100.0, 48000.0, 1e-4)},
      {"Q high", biquad_highpass(100.0, 48000.0, 1e9), biquad_highpass(100.0, 48000.0, 1e4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(same(c.got, c.want));
    EXPECT_TRUE(std::isfinite(c.got.b0) && std::isfinite(c.got.a1) && std::isfinite(c.got.a2));
  }
  // Independent of the formula: no DC, and |H| = Q at the corner.
  const auto hp = biquad_highpass(1000.0, 48000.0, 2.0);
  // At DC the delayed terms all have weight 1, so the numerator is the plain sum of the b
  // coefficients and must vanish.
  EXPECT_NEAR(hp.b0 + hp.b1 + hp.b2, 0.0, 1e-6);
  const BiquadCoefficients64 wide{hp.b0, hp.b1, hp.b2, hp.a1, hp.a2};
  // Q = 2 puts the corner at about +6.02 dB. The coefficients were rounded to float before being
  // widened, so the tolerance is looser than for the 64-bit designs.
  EXPECT_NEAR(magnitude_db(wide, 1000.0, 48000.0), 20.0 * std::log10(2.0), 1e-3);
}

}  // namespace
}  // namespace fx_core
