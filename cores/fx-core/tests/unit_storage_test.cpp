/*
 * Checks the layer that sizes delay memory and the ring buffer that reads it. line_capacity turns
 * a time and a rate into a frame count, history_buffer_new builds a unit's layout from such
 * counts, and unit_storage_size adds up its bytes and allocations. The buffer tests push a rising
 * ramp, so that the value read back tells which delay was reached. Sizes that cannot be
 * represented come back as errors, and reads outside a buffer come back as silence.
 */
#include "fx-core/primitives/unit_storage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sync-core/checked.hpp"

namespace fx_core::unit_storage_test {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(LineCapacity, CeilOfTheSamplesPlusThree) {
  struct Case {
    double ms, rate;
    std::uint64_t want;
  };
  // The rule is ceil(ms * rate / 1000) + 3: 2006 ms at 48000 Hz gives 96288 + 3, and 1.01 ms gives
  // 48.48, rounded up to 49, plus 3. Negative and NaN times count as zero and still get the three
  // spare frames.
  const Case cases[] = {{0, 48000, 3},  {0, 384000, 3},   {2006, 48000, 96291}, {250, 44100, 11028},
                        {-5, 48000, 3}, {kNan, 48000, 3}, {1, 48000, 51},       {1.01, 48000, 52}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(line_capacity(c.ms, c.rate), c.want);
  }
  // Unlike NaN, an infinite time is an error and does not count as zero.
  EXPECT_EQ(line_capacity(1e300, 48000).error(), LayoutError::CapacityOverflow);
  EXPECT_EQ(line_capacity(std::numeric_limits<double>::infinity(), 48000).error(),
            LayoutError::CapacityOverflow);
  // 2^61 - 3 samples plus 3 is 2^61: one too many.
  const double edge = std::ldexp(1.0, 61) - 4096.0;  // representable, below the limit
  // At 1000 Hz a millisecond is one sample, so the time given is also the sample count.
  EXPECT_TRUE(line_capacity(edge, 1000.0).has_value());
  EXPECT_FALSE(line_capacity(std::ldexp(1.0, 61), 1000.0).has_value());
}

TEST(StorageLayoutAdd, SumsAndRefusesACarry) {
  EXPECT_EQ(storage_layout_add({{8, 1}, {0, 0}, {12, 2}}), (StorageSize{20, 3}));
  const auto max = std::numeric_limits<std::uint64_t>::max();
  // Bytes and allocations are checked separately, so a carry in either one fails. Reaching the
  // maximum exactly is still allowed, as the last case shows.
  EXPECT_EQ(storage_layout_add({{max, 1}, {1, 0}}).error(), LayoutError::CapacityOverflow);
  EXPECT_EQ(storage_layout_add({{1, max}, {0, 1}}).error(), LayoutError::CapacityOverflow);
  EXPECT_EQ(storage_layout_add({{max, max}}), (StorageSize{max, max}));
}

TEST(HistoryBufferNew, UnitStorageAtFortyEightKilohertz) {
  struct Case {
    std::uint8_t node_kind, variant;
    UnitKind kind;
    StorageSize size;
  };
  // Two equal lines of floats take 8 bytes per frame: the stereo delay's 96291 frames, as for 2006
  // ms above, make 770328. Units without lines report zero bytes and zero allocations.
  const Case cases[] = {
      {12, 0, UnitKind::StereoDelay, {770328, 2}},
      {28, 0, UnitKind::PatternDelay, {2304024, 2}},
      {13, 0, UnitKind::Room, {252776, 18}},
      {27, 0, UnitKind::AcousticRoom, {252776, 18}},
      {18, 0, UnitKind::Flanger, {8 * 963, 2}},
      {20, 0, UnitKind::StereoChorus, {8 * 3747, 2}},
      {32, 0, UnitKind::StereoDetune, {8 * 7059, 2}},
      {25, 0, UnitKind::RotarySpeaker, {2 * 4 * 4 * 363, 8}},
      {30, 0, UnitKind::Resonance, {16 * 2048, 1}},
      {21, 0, UnitKind::Limiter, {10272, 1}},
      {24, 0, UnitKind::Expander, {0, 0}},
      {24, 1, UnitKind::Expander, {1536, 1}},
      {24, 2, UnitKind::Expander, {3840, 1}},
      {24, 3, UnitKind::Expander, {7680, 1}},
      {14, 0, UnitKind::DeEsser, {0, 0}},
      {17, 0, UnitKind::StereoMotion, {0, 0}},
      {22, 0, UnitKind::DynamicEq, {0, 0}},
      {26, 0, UnitKind::StereoPhaser, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.node_kind));
    const auto layout = history_buffer_new(c.node_kind, c.variant, 48000.0F);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->kind, c.kind);
    EXPECT_EQ(unit_storage_size(*layout), c.size);
  }
  const std::uint8_t bad_kinds[] = {0, 4, 5, 10, 11, 35, 255};
  for (const std::uint8_t kind : bad_kinds) {
    EXPECT_EQ(history_buffer_new(kind, 0, 48000.0F).error(), LayoutError::InvalidShape);
  }
  // Both calls ask for variant 0, yet tag 17 reports 1: the layout's variant is not always the one
  // passed in.
  EXPECT_EQ(history_buffer_new(16, 0, 48000.0F)->variant, 0);
  EXPECT_EQ(history_buffer_new(17, 0, 48000.0F)->variant, 1);
}

TEST(HistoryBufferNew, ChorusClampsItsRateAndResonanceDecimates) {
  // A NaN rate falls back to 48000 Hz, and a rate that is too low is raised to 8000 Hz. There 78
  // ms are 624 frames, plus 3 makes 627.
  const auto chorus = history_buffer_new(20, 0, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(chorus->rate, 48000.0F);
  EXPECT_EQ(chorus->lines.rate, 48000.0);
  EXPECT_EQ(history_buffer_new(20, 0, 1000.0F)->lines.left.capacity, 627U);  // at 8000 Hz
  const auto res = history_buffer_new(30, 0, 96000.0F);
  EXPECT_EQ(res->resonance.decimation, 2U);
  EXPECT_EQ(res->resonance.analysis_rate, 48000.0);
  EXPECT_EQ(res->resonance.length, 2048U);
  // The length is the next power of two: 1161 goes up to 2048 and 211 to 256.
  EXPECT_EQ(history_buffer_new(30, 0, 44100.0F)->resonance.length, 2048U);  // ceil 1161
  EXPECT_EQ(history_buffer_new(30, 0, 8000.0F)->resonance.length, 256U);    // ceil 211
}

TEST(ResourceError, DebugTexts) {
  EXPECT_EQ(debug_text(ResourceError{LayoutError::CapacityOverflow}), "Layout(CapacityOverflow)");
  EXPECT_EQ(debug_text(ResourceError{LayoutError::InvalidShape}), "Layout(InvalidShape)");
  // The initialisers give the required size, then the retained size, then the limits, and the text
  // has to name them in that order.
  EXPECT_EQ(debug_text(ResourceError{ResourceLimitExceeded{{10, 2}, {3, 1}, {8, 4}}}),
            "LimitExceeded { required: StorageSize { bytes: 10, allocations: 2 }, retained: "
            "StorageSize { bytes: 3, allocations: 1 }, limits: ResourceLimits { maximum_bytes: "
            "8, maximum_allocations: 4 } }");
}

// Pushes 1, 2, 3 and so on, so the newest sample equals the number of pushes. As long as the delay
// is within the buffer and enough was pushed, a whole delay d reads pushes + 1 - d.
HistoryBuffer ramp(std::uint64_t capacity, int pushes) {
  HistoryBuffer b = history_buffer_zeroed(capacity);
  for (int i = 1; i <= pushes; ++i) history_push(b, static_cast<float>(i));
  return b;
}

TEST(HistoryBuffer, PushWrapsAndReadsCountBackFromTheNewest) {
  HistoryBuffer b = history_buffer_zeroed(4);
  for (int i = 0; i < 3; ++i) history_push(b, 1.0F);
  // The position is the slot the next push will write. After three pushes into four slots it is 3,
  // and the fourth push brings it back to 0.
  EXPECT_EQ(b.position, 3U);
  history_push(b, 2.0F);
  EXPECT_EQ(b.position, 0U);

  const HistoryBuffer r = ramp(16, 20);  // newest is 20 at delay 1, wrapped
  EXPECT_EQ(history_sample(r, 1), 20.0F);
  EXPECT_EQ(history_sample(r, 5), 16.0F);
  // The longest delay, equal to the capacity, reaches the oldest sample still held: 20 + 1 - 16 =
  // 5.
  EXPECT_EQ(history_sample(r, 16), 5.0F);
  EXPECT_FLOAT_EQ(history_read_linear(r, 2.25), 18.75F);
  // Catmull-Rom is exact on a straight line.
  EXPECT_FLOAT_EQ(history_read_cubic(r, 3.5), 17.5F);
  EXPECT_FLOAT_EQ(history_read_cubic(r, 13.0), 8.0F);
  EXPECT_EQ(history_read_with_input(r, 100.0F, 0.0), 100.0F);
  // Here delay 0 is the input not yet pushed and delay 1 the newest sample, so 0.5 lies halfway
  // between 100 and 20.
  EXPECT_EQ(history_read_with_input(r, 100.0F, 0.5), 60.0F);
  EXPECT_FLOAT_EQ(history_read_with_input(r, 100.0F, 2.5), 18.5F);
  const auto stereo = history_read_stereo_linear(r, r, 1.0);
  // This read counts the newest sample as delay 0, so delay 1 gives 19 where history_sample gives
  // 20. Swapping one read for the other shifts the signal by a frame.
  EXPECT_EQ(stereo.first, 19.0);
}

TEST(HistoryBuffer, CrossfadeWeights) {
  const HistoryBuffer l = ramp(32, 40);
  HistoryBuffer r = history_buffer_zeroed(32);
  for (int i = 1; i <= 40; ++i) history_push(r, static_cast<float>(-i));
  // The last argument is the weight of the second delay: 1 gives only delay 10, 41 - 10 = 31, and
  // 0 gives only delay 2, which is 39.
  const auto at_to = history_read_stereo_crossfade(l, r, 2.0, 10.0, 1.0F);
  EXPECT_EQ(at_to.first, 31.0F);  // newest 40 at delay 1
  EXPECT_EQ(at_to.second, -31.0F);
  const auto at_from = history_read_stereo_crossfade(l, r, 2.0, 10.0, 0.0F);
  EXPECT_EQ(at_from.first, 39.0F);
  EXPECT_EQ(at_from.second, -39.0F);
  // A quarter of the way from 39 to 31 is 37.
  EXPECT_FLOAT_EQ(history_read_stereo_crossfade(l, r, 2.0, 10.0, 0.25F).first, 37.0F);
}

TEST(HistoryBuffer, CubicReadsOnlyWhereAllFourNeighboursAreWritten) {
  const HistoryBuffer b = ramp(16, 40);  // newest 40 at delay 1
  // From 2 on the newer neighbour is a written sample; at 2 the read is exact.
  EXPECT_EQ(history_read_cubic(b, 2.0), 39.0F);
  EXPECT_FLOAT_EQ(history_read_cubic(b, 12.75), 28.25F);
  // For a capacity of 16 the last delay accepted is 13; 13.25 is refused below.
  EXPECT_EQ(history_read_cubic(b, 13.0), 28.0F);
  // Between 1 and 2 the newer neighbour would be the slot about to be overwritten: a unit
  // bug, counted, and silence in every build.
  const std::uint64_t before = sync_core::check_failure_count("history read outside its buffer");
  // One delay below the range, one above it and a NaN, so three failures are counted. The count is
  // taken as a difference because other tests add to it as well.
  for (const double delay : {1.5, 13.25, std::nan("")}) {
    EXPECT_EQ(history_read_cubic(b, delay), 0.0F) << delay;
  }
  EXPECT_EQ(sync_core::check_failure_count("history read outside its buffer") - before, 3u);
}

TEST(HistoryBuffer, OutsideReadsAreSilence) {
  const HistoryBuffer b = ramp(8, 3);
  EXPECT_EQ(history_sample(b, 12), 0.0F);
  EXPECT_EQ(history_read_cubic(b, 0.5), 0.0F);
  EXPECT_EQ(history_read_cubic(b, 1.5), 0.0F);
  EXPECT_EQ(history_read_linear(b, 100.0), 0.0F);
  const HistoryBuffer wrapped = ramp(16, 40);
  for (const double delay : {1.5, 13.25, std::nan("")}) {
    EXPECT_EQ(history_read_cubic(wrapped, delay), 0.0F) << delay;
  }
  // A buffer without slots accepts a push and does nothing, so there is no division by a zero
  // capacity.
  HistoryBuffer empty = history_buffer_zeroed(0);
  history_push(empty, 1.0F);
  EXPECT_TRUE(empty.samples.empty());
  EXPECT_EQ(history_sample(empty, 1), 0.0F);
  HistoryBuffer stray = ramp(4, 2);
  // A position past the end must not write outside the four slots; the push still lands where
  // delay 1 finds it.
  stray.position = 9;
  history_push(stray, 7.0F);
  EXPECT_EQ(history_sample(stray, 1), 7.0F);
}

}  // namespace
}  // namespace fx_core::unit_storage_test
