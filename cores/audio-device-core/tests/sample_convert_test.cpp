/*
 * Checks sample conversion and channel mapping against exact expected values, with no tolerance.
 * The first test runs each edge input through the mapping and then the conversion, for ten sample
 * formats. The second ties the silence value of a format to what converting 0.0 gives, and the
 * third tests the mapping alone, including odd channel counts and inputs that are not finite.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "audio-device-core/device_callback.hpp"
#include "audio-device-core/sample_convert.hpp"

namespace audio_device_core {
namespace {

// Expected device values of one mapped input, per format, written as integers or doubles.
struct Row {
  std::string what;
  float input;  // goes through map_output_channel first, as the callback does
  // Signed and unsigned results need separate fields, because the top of the unsigned 64-bit range
  // does not fit in a signed one.
  std::int64_t i8, i16, i32, i64;
  std::uint64_t u8, u16, u32, u64;
  double f32, f64;
};

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
// 2^63, where unsigned 64-bit samples have their zero level.
constexpr std::uint64_t kU64Mid = std::uint64_t{1} << 63;

// The mapping comes first because it is what brings the input into range: 3.0 arrives at the
// conversion as 1.0, and NaN as 0.
template <class T>
T through_callback_mapping(float x) {
  // Channel 0 of a stereo device with the sample on the left.
  return convert_sample<T>(map_output_channel(0, 2, x, 0.0f));
}

TEST(SampleConversionTest, EveryFormatOverTheEdgeValues) {
  // Signed formats scale by 2^(bits-1), and 1.0 stops at the maximum: 1.0 * 128 would be 128, but
  // 127 is expected. Unsigned values are the signed result plus the midpoint, so 0.5 gives 64 +
  // 128 = 192 in 8 bits. Truncation comes before that shift, which is why the tiny negative input
  // gives 128 and not 127. The 64-bit figures for the tiny inputs follow from the float nearest to
  // 0.00002, not from the decimal itself.
  const std::vector<Row> rows = {
      {"full scale", 1.0f, 127, 32767, 2147483647, kI64Max, 255, 65535, 4294967295u,
       ~std::uint64_t{0}, 1.0, 1.0},
      {"negative full scale", -1.0f, -128, -32768, -2147483647 - 1, kI64Min, 0, 0, 0, 0, -1.0,
       -1.0},
      // 0.00002 * 32768 = 0.65536, truncated toward zero.
      {"tiny positive", 0.00002f, 0, 0, 42949, 184467436077056, 128, 32768, 2147526597u,
       kU64Mid + 184467436077056u, 0.00002f, static_cast<double>(0.00002f)},
      {"tiny negative", -0.00002f, 0, 0, -42949, -184467436077056, 128, 32768, 2147440699u,
       kU64Mid - 184467436077056u, -0.00002f, static_cast<double>(-0.00002f)},
      {"not a number", std::nanf(""), 0, 0, 0, 0, 128, 32768, 2147483648u, kU64Mid, 0.0, 0.0},
      {"beyond full scale", 3.0f, 127, 32767, 2147483647, kI64Max, 255, 65535, 4294967295u,
       ~std::uint64_t{0}, 1.0, 1.0},
      {"half", 0.5f, 64, 16384, 1073741824, std::int64_t{1} << 62, 192, 49152, 3221225472u,
       kU64Mid + (std::uint64_t{1} << 62), 0.5, 0.5},
  };
  for (const Row& r : rows) {
    // Names the row in a failure message, as the expectations below are the same for each row.
    SCOPED_TRACE(r.what);
    EXPECT_EQ(through_callback_mapping<std::int8_t>(r.input), r.i8);
    EXPECT_EQ(through_callback_mapping<std::int16_t>(r.input), r.i16);
    EXPECT_EQ(through_callback_mapping<std::int32_t>(r.input), r.i32);
    EXPECT_EQ(through_callback_mapping<std::int64_t>(r.input), r.i64);
    EXPECT_EQ(through_callback_mapping<std::uint8_t>(r.input), r.u8);
    EXPECT_EQ(through_callback_mapping<std::uint16_t>(r.input), r.u16);
    EXPECT_EQ(through_callback_mapping<std::uint32_t>(r.input), r.u32);
    EXPECT_EQ(through_callback_mapping<std::uint64_t>(r.input), r.u64);
    // The expected value is stored as a double, and casting it back gives the original float
    // exactly.
    EXPECT_EQ(through_callback_mapping<float>(r.input), static_cast<float>(r.f32));
    EXPECT_EQ(through_callback_mapping<double>(r.input), r.f64);
  }
}

TEST(SampleConversionTest, SilenceIsZeroOrTheUnsignedMidpoint) {
  EXPECT_EQ(silence_sample<std::int8_t>(), 0);
  EXPECT_EQ(silence_sample<std::int16_t>(), 0);
  EXPECT_EQ(silence_sample<std::int32_t>(), 0);
  EXPECT_EQ(silence_sample<std::int64_t>(), 0);
  EXPECT_EQ(silence_sample<std::uint8_t>(), 128u);
  EXPECT_EQ(silence_sample<std::uint16_t>(), 32768u);
  EXPECT_EQ(silence_sample<std::uint32_t>(), 2147483648u);
  EXPECT_EQ(silence_sample<std::uint64_t>(), kU64Mid);
  EXPECT_EQ(silence_sample<float>(), 0.0f);
  EXPECT_EQ(silence_sample<double>(), 0.0);
  // Converting 0.0 gives the same value: silence and a silent render agree.
  EXPECT_EQ(convert_sample<std::uint16_t>(0.0f), silence_sample<std::uint16_t>());
  // At 64 bits both sides must be exactly 2^63; a result off by one would fail.
  EXPECT_EQ(convert_sample<std::uint64_t>(0.0f), silence_sample<std::uint64_t>());
}

TEST(ChannelMappingTest, MapsStereoOntoTheDeviceChannels) {
  struct Case {
    // The channel index counts from 0, so 5 of 6 is the last one.
    std::uint64_t channel, channels;
    float left, right, expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // From the third channel on, a device with more than two gets silence. Finite values are clamped
  // to the range -1 to 1, so -7.0 becomes -1.0. Infinity becomes 0 instead of full scale, also in
  // mono, where the mean of inf and -inf would be NaN. The last case shows that two full-scale
  // sides average to 1.0 and are not summed.
  const std::vector<Case> cases = {
      {0, 1, 0.5f, 0.25f, 0.375f},  // mono: the mean
      {0, 0, 0.5f, 0.25f, 0.375f},  // no channels counts as mono
      {0, 2, 0.5f, 0.25f, 0.5f},    {1, 2, 0.5f, 0.25f, 0.25f},
      {2, 6, 0.5f, 0.25f, 0.0f},    {5, 6, 0.5f, 0.25f, 0.0f},
      {0, 2, 2.0f, 0.0f, 1.0f},     {1, 2, 0.0f, -7.0f, -1.0f},
      {0, 2, inf, 0.0f, 0.0f},      {0, 1, inf, -inf, 0.0f},
      {0, 1, 1.0f, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    // Exact equality works here because the inputs and means, such as (0.5 + 0.25) / 2 = 0.375,
    // have exact binary forms.
    EXPECT_EQ(map_output_channel(c.channel, c.channels, c.left, c.right), c.expected)
        << "channel " << c.channel << " of " << c.channels;
  }
}

}  // namespace
}  // namespace audio_device_core
