/*
 * Checks the conversions between frequencies in hertz and fractional MIDI coordinates, where 69 is
 * the tuning pitch A4, and the constructors that guard them. new_midi_note and new_concert_pitch
 * refuse bad input, so a ConcertPitch made there is positive and finite when a conversion uses it.
 * Exact comparisons are kept for cases where rounding must not show, and tolerances for the rest.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "harmony-core/midi.hpp"

namespace harmony_core::midi_test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDenorm = std::numeric_limits<double>::denorm_min();

// A fatal ASSERT returns void and would not compile here, so EXPECT records the failure and 440 Hz
// stands in to let the test go on.
ConcertPitch a4(double hz) {
  auto p = new_concert_pitch(hz);
  EXPECT_TRUE(p.has_value()) << hz;
  return p.value_or(ConcertPitch::standard());
}

TEST(MidiNoteTest, AcceptsExactlyZeroTo127) {
  for (int v : {0, 60, 127}) {
    auto n = new_midi_note(static_cast<std::uint8_t>(v));
    ASSERT_TRUE(n) << v;
    EXPECT_EQ(n->value(), v);
  }
  for (int v : {128, 200, 255}) {
    auto n = new_midi_note(static_cast<std::uint8_t>(v));
    ASSERT_FALSE(n) << v;
    EXPECT_EQ(n.error().display(), "invalid pitch: MIDI note must be in 0..=127");
  }
}

TEST(ConcertPitchTest, NeedsPositiveFiniteFrequency) {
  EXPECT_EQ(ConcertPitch::standard().hz(), 440.0);
  EXPECT_EQ(ConcertPitch{}, ConcertPitch::standard());
  EXPECT_EQ(MidiNote{}.value(), 0);
  for (double hz : {440.0, 415.3, kDenorm}) {
    auto p = new_concert_pitch(hz);
    ASSERT_TRUE(p) << hz;
    EXPECT_EQ(p->hz(), hz);
  }
  // -0.0 equals 0.0, so a test for hz < 0 would miss both, and NaN fails every ordered comparison.
  for (double hz : {0.0, -0.0, -440.0, kInf, -kInf, kNaN}) {
    auto p = new_concert_pitch(hz);
    ASSERT_FALSE(p) << hz;
    EXPECT_EQ(p.error().display(), "invalid pitch: A4 needs a positive finite frequency");
  }
}

TEST(MidiFromFrequencyTest, ConversionTable) {
  struct Case {
    double a4;
    double hz;
    double midi;
  };
  const Case exact[] = {
      {440.0, 440.0, 69.0}, {440.0, 880.0, 81.0}, {440.0, 220.0, 57.0},
      {440.0, 110.0, 45.0}, {432.0, 432.0, 69.0}, {432.0, 864.0, 81.0},
  };
  for (const Case& c : exact) {
    auto m = midi_from_frequency(a4(c.a4), c.hz);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, c.midi) << c.a4 << " " << c.hz;
  }
  auto middle_c = midi_from_frequency(ConcertPitch::standard(), 261.6255653005986);
  ASSERT_TRUE(middle_c);
  EXPECT_NEAR(*middle_c, 60.0, 1e-12);
  // The smallest subnormal still has a finite logarithm.
  auto tiny = midi_from_frequency(ConcertPitch::standard(), kDenorm);
  ASSERT_TRUE(tiny);
  // The input is 2^-1074. Dividing it by 440 first would round to 0 and give minus infinity, so
  // the two logarithms have to be taken separately.
  EXPECT_TRUE(std::isfinite(*tiny));
}

TEST(MidiFromFrequencyTest, RefusesFrequenciesThatAreNotPositiveAndFinite) {
  for (double hz : {0.0, -0.0, -1.0, kInf, -kInf, kNaN}) {
    auto m = midi_from_frequency(ConcertPitch::standard(), hz);
    ASSERT_FALSE(m) << hz;
    EXPECT_EQ(m.error().kind, MusicTheoryErrorKind::InvalidPitch);
    EXPECT_EQ(m.error().display(), "invalid pitch: frequency must be positive and finite");
  }
}

TEST(FrequencyFromMidiTest, SixtyNineIsA4BitForBit) {
  // An A4 whose logarithm does not round-trip through exp2.
  for (double hz : {440.0, 441.3, 415.30469757994513, 1e-300}) {
    auto f = frequency_from_midi(a4(hz), 69.0);
    ASSERT_TRUE(f);
    // EXPECT_DOUBLE_EQ would forgive four ulps. For 1e-300 the logarithm is near -997, where its
    // rounding alone would disturb the last digits of the result.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*f), std::bit_cast<std::uint64_t>(hz)) << hz;
  }
}

TEST(FrequencyFromMidiTest, ConversionTableAndRoundTrip) {
  const ConcertPitch std_a4 = ConcertPitch::standard();
  // Away from 69 the result passes through log2 and exp2 and may be off by an ulp.
  EXPECT_DOUBLE_EQ(frequency_from_midi(std_a4, 81.0).value(), 880.0);
  EXPECT_DOUBLE_EQ(frequency_from_midi(std_a4, 57.0).value(), 220.0);
  EXPECT_NEAR(frequency_from_midi(std_a4, 60.0).value(), 261.6255653005986, 1e-9);
  EXPECT_NEAR(frequency_from_midi(a4(442.0), 70.0).value(), 442.0 * std::exp2(1.0 / 12.0), 1e-9);
  // Coordinates are not limited to MIDI notes: fractions, -20 (about 2.6 Hz) and 200 convert too.
  for (double m : {0.0, 12.5, 60.25, 100.0, 127.0, -20.0, 200.0}) {
    auto hz = frequency_from_midi(std_a4, m);
    ASSERT_TRUE(hz) << m;
    EXPECT_NEAR(midi_from_frequency(std_a4, *hz).value(), m, 1e-9) << m;
  }
}

// 100000 lies over 8300 octaves above A4 while a double ends near 2^1024, so a finite coordinate
// alone does not guarantee a usable frequency.
TEST(FrequencyFromMidiTest, RefusesResultsThatAreNotPositiveAndFinite) {
  // Overflow to infinity, underflow to zero, and NaN or infinite coordinates.
  for (double m : {100000.0, -100000.0, kNaN, kInf, -kInf}) {
    auto hz = frequency_from_midi(ConcertPitch::standard(), m);
    ASSERT_FALSE(hz) << m;
    EXPECT_EQ(hz.error().display(),
              "invalid pitch: MIDI coordinate has no finite positive frequency");
  }
}

}  // namespace
}  // namespace harmony_core::midi_test
