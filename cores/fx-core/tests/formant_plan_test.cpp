/*
 * Pins down the numbers that formant processing is prepared with: error codes and texts, the
 * effective shift, frame sizes, plan tables, and the block arithmetic that turns a selection into
 * sample ranges. A sample rate fixes a FormantGeometry, the geometry fixes the block length of 32
 * hops, and the range functions work on that block grid. Most cases sit on or just past a limit,
 * so that a changed comparison or an unchecked overflow shows up. Failures come back as error
 * values, and the tests check their kind.
 */
#include "fx-core/formant/formant_plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace fx_core {
namespace {

// Serves both as a bad input and, in the shift table, as the mark for an expected refusal.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Used as a PCM length so that adding context or rounding up to a block would overflow.
constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();

// The numeric values are pinned along with the texts, so reordering the enum or inserting a kind
// in the middle fails here.
TEST(FormantError, Texts) {
  const struct {
    FormantErrorKind kind;
    int number;
    const char* text;
  } cases[] = {
      {FormantErrorKind::RateOutOfRange, 0,
       "formant processing uses a sample rate between 8000 and 192000 Hz"},
      {FormantErrorKind::UnsupportedLayout, 1,
       "formant processing requires complete mono or stereo frames at the prepared rate"},
      {FormantErrorKind::SampleOutOfRange, 2,
       "sample is nonfinite or too large for the prepared transform"},
      {FormantErrorKind::SelectionOutOfRange, 3, "formant selection extends past the source PCM"},
      {FormantErrorKind::ShiftOutOfRange, 4,
       "formant shift, preservation or source envelope movement is outside its supported range"},
      {FormantErrorKind::InvalidLimits, 5,
       "invalid formant frequency limits, cepstral smoothing or gain limit"},
      {FormantErrorKind::TooLarge, 6, "formant result exceeds memory or integer position limits"},
      {FormantErrorKind::Cancelled, 7, "formant processing cancelled"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.kind), c.number);
    EXPECT_EQ(FormantError::make(c.kind).display(), c.text);
  }
  using fft_core::StftError;
  using fft_core::StftErrorKind;
  // A wrapped STFT error shows its own text, without a formant prefix.
  EXPECT_EQ(FormantError::from_stft(StftError(StftErrorKind::NonFiniteInput)).display(),
            "STFT input contains a nonfinite value");
  // The detail string given to an Fft error has to survive the wrapping.
  EXPECT_EQ(FormantError::from_stft(StftError(StftErrorKind::Fft, "no plan")).display(),
            "FFT failed: no plan");
  // Equality looks at the wrapped error: separately built errors match when their STFT kinds agree
  // and differ when they do not.
  EXPECT_EQ(FormantError::from_stft(StftError(StftErrorKind::InvalidGeometry)),
            FormantError::from_stft(StftError(StftErrorKind::InvalidGeometry)));
  EXPECT_FALSE(FormantError::from_stft(StftError(StftErrorKind::InvalidGeometry)) ==
               FormantError::from_stft(StftError(StftErrorKind::NonFiniteInput)));
}

// The result is shift - preserve x pitch envelope shift, clamped to -12..12: 6 - 1 x 4 = 2, and 12
// - 0.5 x (-24) = 24 becomes 12. Only the result is clamped; an input outside its own range is
// refused, as 12.5 is.
TEST(EffectiveFormantShift, Table) {
  const struct {
    FormantSettings settings;
    float shift;  // NaN: ShiftOutOfRange
  } cases[] = {
      {{0.0f, 1.0f, 0.0f}, 0.0f},
      {{6.0f, 1.0f, 4.0f}, 2.0f},
      {{12.0f, 0.5f, -24.0f}, 12.0f},  // 24, clamped
      {{-12.0f, 1.0f, 24.0f}, -12.0f}, // -36, clamped
      {{3.0f, 0.0f, 20.0f}, 3.0f},     // nothing undone
      {{12.5f, 1.0f, 0.0f}, kNaN},
      {{0.0f, 1.5f, 0.0f}, kNaN},
      {{0.0f, -0.1f, 0.0f}, kNaN},
      {{0.0f, 1.0f, 24.5f}, kNaN},
      {{kNaN, 1.0f, 0.0f}, kNaN},
      {{0.0f, kNaN, 0.0f}, kNaN},
      {{0.0f, 1.0f, kNaN}, kNaN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.settings.shift_semitones << ", " << c.settings.preserve
                                      << ", " << c.settings.pitch_envelope_shift_semitones);
    const auto shift = effective_formant_shift(c.settings);
    // NaN compares unequal even to itself, so the mark has to be found with isnan.
    if (std::isnan(c.shift)) {
      ASSERT_FALSE(shift.has_value());
      EXPECT_EQ(shift.error().kind, FormantErrorKind::ShiftOutOfRange);
    } else {
      ASSERT_TRUE(shift.has_value());
      EXPECT_EQ(*shift, c.shift);
    }
  }
  // Default settings mean no shift with full preservation.
  EXPECT_EQ(FormantSettings{}, (FormantSettings{0.0f, 1.0f, 0.0f}));
}

// Windows are powers of two lasting about 43 to 64 ms: 512 samples at 8000 Hz is 64 ms, 2048 at
// 48000 Hz is 42.7 ms.
TEST(FormantPlanForRate, FrameSizesOfTheCommonRates) {
  const struct {
    std::uint32_t rate;
    std::size_t window;
  } cases[] = {{8000, 512},    {11025, 512},  {16000, 1024},  {22050, 1024},
               {32000, 2048},  {44100, 2048}, {48000, 2048},  {88200, 4096},
               {96000, 4096},  {176400, 8192}, {192000, 8192}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const auto geometry = formant_plan_for_rate(c.rate);
    ASSERT_TRUE(geometry.has_value());
    EXPECT_EQ(*geometry, (FormantGeometry{c.window, c.window / 4, c.window}));
    // 32 hops of a quarter window each make 8 windows per block.
    EXPECT_EQ(formant_block_len(*geometry).value(), 8 * c.window);
  }
  // The values just outside both ends must be refused by the geometry and by the full plan alike.
  for (const std::uint32_t rate : {0u, 7999u, 192001u}) {
    EXPECT_EQ(formant_plan_for_rate(rate).error().kind, FormantErrorKind::RateOutOfRange);
    EXPECT_EQ(formant_plan_with_limits(rate).error().kind, FormantErrorKind::RateOutOfRange);
  }
}

TEST(FormantPlanNew, LimitsAt8000Hz) {
  const auto with = [](float low, float high, float smoothing, float gain) {
    return formant_plan_new(8000, FormantLimits{low, high, smoothing, gain});
  };
  // The accepted sets include the inclusive ends: a low limit of 0, a high limit at half the rate
  // (4000 Hz), smoothing of 0.25 and 5 ms, and gain limits of 0.5 and 24 dB.
  EXPECT_TRUE(with(100, 3840, 3.5f, 15));
  EXPECT_TRUE(with(100, 4000, 3.5f, 15));
  EXPECT_TRUE(with(0, 4000, 0.25f, 0.5f));
  EXPECT_TRUE(with(100, 4000, 5.0f, 24.0f));
  // Each row spoils one value of the valid set 100, 4000, 3.5, 15, so a refusal points to a single
  // check. Equal low and high limits are refused too, because they leave no band.
  const FormantLimits refused[] = {
      {100, 4000.5f, 3.5f, 15}, {100, 100, 3.5f, 15},  {-1, 4000, 3.5f, 15},
      {100, 4000, 0.2f, 15},    {100, 4000, 5.1f, 15}, {100, 4000, 3.5f, 0.4f},
      {100, 4000, 3.5f, 25},    {kNaN, 4000, 3.5f, 15}, {100, kNaN, 3.5f, 15},
      {100, 4000, kNaN, 15},    {100, 4000, 3.5f, kNaN},
  };
  for (const FormantLimits& l : refused) {
    SCOPED_TRACE(::testing::Message() << l.low_hz << " " << l.high_hz << " " << l.smoothing_ms
                                      << " " << l.gain_limit_db);
    EXPECT_EQ(formant_plan_new(8000, l).error().kind, FormantErrorKind::InvalidLimits);
  }
  // The rate is checked before the limits.
  EXPECT_EQ(formant_plan_new(7999, FormantLimits{kNaN, 0, 0, 0}).error().kind,
            FormantErrorKind::RateOutOfRange);
}

TEST(FormantPlanNew, DefaultPlanAt48kHz) {
  EXPECT_EQ(formant_limits_default(48000), (FormantLimits{100.0f, 6400.0f, 3.5f, 15.0f}));
  // At 8000 Hz the default of 6400 Hz would pass half the rate, so the upper limit drops to 0.48 x
  // 8000 = 3840 Hz.
  EXPECT_EQ(formant_limits_default(8000).high_hz, 3840.0f);
  const auto plan = formant_plan_with_limits(48000);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->window, 2048u);
  EXPECT_EQ(plan->hop, 512u);
  EXPECT_EQ(plan->rate, 48000u);
  EXPECT_EQ(plan->stft.frame_size(), 2048u);
  EXPECT_EQ(plan->stft.hop, 512u);
  EXPECT_EQ(plan->geometry(), (FormantGeometry{2048, 512, 2048}));
  const EnvelopePlan& env = plan->envelope;
  EXPECT_EQ(env.frame_size, 2048u);
  EXPECT_EQ(env.lifter.size(), 169u);  // L = 168
  EXPECT_EQ(env.mirror.size(), 168u);
  // With L = 168 this is 2 x 168 + 1. The weights run from lag 0 through lag 337 inclusive, hence
  // one more entry.
  EXPECT_EQ(env.lag_end, 337u);
  EXPECT_EQ(env.lag_weights.size(), 338u);
  EXPECT_EQ(env.min_lag, 40u);
  EXPECT_EQ(env.min_period, 40.0f);
  // 100 / 23.4375 = 4.27 makes bin 5 the first inside the band, and 6400 / 23.4375 = 273.07 makes
  // bin 273 the last.
  EXPECT_EQ(env.first_bin, 5u);
  EXPECT_EQ(env.first_bin + env.band.size() - 1, 273u);
  // The 15 dB limit as a natural log: 15 x ln(10) / 20.
  EXPECT_EQ(env.gain_limit, 1.7269388f);
  EXPECT_EQ(env.transforms.size, 2048u);
}

TEST(FormantBlockLen, HopBounds) {
  EXPECT_EQ(formant_block_len(FormantGeometry{2048, 512, 2048}).value(), 16384u);
  // A zero hop would give empty blocks, and the range functions divide positions into blocks, so
  // it is refused.
  EXPECT_EQ(formant_block_len(FormantGeometry{0, 0, 0}).error().kind, FormantErrorKind::TooLarge);
  // The largest hop whose 32-fold still fits 64 bits: (2^59 - 1) x 32 = 2^64 - 32, while one more
  // gives 2^64 and overflows.
  const std::size_t top = (std::size_t{1} << 59) - 1;
  EXPECT_EQ(formant_block_len(FormantGeometry{0, top, 0}).value(), top * 32);
  EXPECT_EQ(formant_block_len(FormantGeometry{0, top + 1, 0}).error().kind,
            FormantErrorKind::TooLarge);
}

// Hop 512 (blocks of 16384) and context 2048.
constexpr FormantGeometry kGrid{2048, 512, 2048};

// The range grows to whole blocks first and then by 2048 frames of context on each side, cut to
// the signal: 20000..20001 lies in block 16384..32768 and becomes 14336..34816. An empty range
// comes back unchanged.
TEST(AlignRangeToBlocks, Examples) {
  const struct {
    std::size_t length, start, end;
    FormantRange window;
  } cases[] = {
      {100000, 20000, 20001, {14336, 34816}},
      {100000, 0, 100000, {0, 100000}},
      {100000, 500, 500, {500, 500}},
      {100000, 16384, 32768, {14336, 34816}},  // exact blocks still get context
      {20000, 0, 1, {0, 18432}},
      {kMax, kMax - 1, kMax, {kMax / 16384 * 16384 - 2048, kMax}},  // the end saturates
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << " " << c.start << " " << c.end);
    const auto window = align_range_to_blocks(kGrid, c.length, c.start, c.end);
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(*window, c.window);
  }
  // An end past the length is an error, although the computed window itself is cut to the length.
  EXPECT_EQ(align_range_to_blocks(kGrid, 100000, 0, 100001).error().kind,
            FormantErrorKind::SelectionOutOfRange);
  EXPECT_EQ(align_range_to_blocks(FormantGeometry{2048, 0, 2048}, 100000, 0, 10).error().kind,
            FormantErrorKind::TooLarge);
  // A reversed range that leaves the window reversed.
  EXPECT_EQ(align_range_to_blocks(kGrid, 100000, 90000, 10).error().kind,
            FormantErrorKind::SelectionOutOfRange);
}

// Here the order is reversed: the context is added first and the result then grows to whole
// blocks. 17000 - 2048 = 14952 falls into the first block, so the range starts at 0, whereas 20000
// - 2048 = 17952 stays in the second and starts at 16384.
TEST(FormantAffectedRange, Examples) {
  const struct {
    std::size_t length, start, end;
    FormantRange range;
  } cases[] = {
      {100000, 20000, 20001, {16384, 32768}},
      {100000, 17000, 17001, {0, 32768}},
      {100000, 99000, 99001, {81920, 100000}},
      {100000, 7, 7, {7, 7}},
      {kMax, kMax - 1, kMax, {(kMax - 2049) / 16384 * 16384, kMax}},  // the product overflows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << " " << c.start << " " << c.end);
    const auto range = formant_affected_range(kGrid, c.length, c.start, c.end);
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(*range, c.range);
  }
  EXPECT_EQ(formant_affected_range(kGrid, 100000, 0, 100001).error().kind,
            FormantErrorKind::SelectionOutOfRange);
  // Both ends lie in the same block, so rounding alone would hide the reversal; it still has to be
  // refused.
  EXPECT_EQ(formant_affected_range(kGrid, 100000, 20, 10).error().kind,
            FormantErrorKind::SelectionOutOfRange);
  // The selection is valid here, so the error can only come from the zero hop.
  EXPECT_EQ(formant_affected_range(FormantGeometry{2048, 0, 2048}, 100, 0, 10).error().kind,
            FormantErrorKind::TooLarge);
}

}  // namespace
}  // namespace fx_core
