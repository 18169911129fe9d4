/*
 * Pins down the behavior of the PCM buffer helpers: error numbers and texts, validation, the mono
 * downmix and the folding of identical stereo channels. Most tests are tables whose rows run
 * through one loop, with the row name traced so that a failure points at its case. The expected
 * results also fix which rule wins when a buffer breaks several, and how interleaved and planar
 * storage are read.
 */
#include "pcm-core/audio_buffer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace pcm_core {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The defaults give a valid rate and interleaved storage, so a row spells out only what it is
// about. Nothing is checked here, which lets rows build broken buffers too.
AudioBuffer make(ChannelLayout layout, std::vector<float> samples, std::uint32_t rate = 48000,
                 bool planar = false) {
  return AudioBuffer{layout, std::move(samples), rate, planar};
}

// Numbers and texts are compared literally, so reordering the enum or rewording a message fails
// here.
TEST(PcmError, KindsAreNumberedAndShowTheirTexts) {
  struct Case {
    PcmErrorKind kind;
    int number;
    const char* text;
  };
  const Case cases[] = {
      {PcmErrorKind::InvalidFormat, 0,
       "PCM needs a sample rate and complete mono or stereo frames"},
      {PcmErrorKind::NonFiniteSample, 1, "PCM contains a nonfinite sample"},
      {PcmErrorKind::RangeOutside, 2, "range is outside the PCM buffer"},
      {PcmErrorKind::FormatMismatch, 3, "PCM formats must share a sample rate and channel layout"},
      {PcmErrorKind::InvalidGain, 4, "gain is nonfinite or would overflow the PCM sample"},
      {PcmErrorKind::Capacity, 5, "edited PCM does not fit in memory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.kind), c.number);
    EXPECT_EQ(PcmError{c.kind}.display(), c.text);
  }
  // Fixes the storage size of the enum at one byte, at compile time.
  static_assert(sizeof(PcmErrorKind) == 1);
}

// Format problems are reported before sample problems: a buffer with no rate and a NaN is
// InvalidFormat, not NonFiniteSample. Buffers with no samples are valid as long as they have a
// rate and a mono or stereo layout.
TEST(ValidatePcm, AppliesItsRulesInOrder) {
  struct Case {
    const char* name;
    AudioBuffer buffer;
    std::optional<PcmErrorKind> expected;  // nullopt: valid
  };
  const Case cases[] = {
      {"empty mono with a rate", make(ChannelLayout::mono(), {}), std::nullopt},
      {"empty stereo with a rate", make(ChannelLayout::stereo(), {}), std::nullopt},
      {"stereo, 4 finite samples", make(ChannelLayout::stereo(), {1, 2, 3, 4}), std::nullopt},
      {"odd mono count", make(ChannelLayout::mono(), {1, 2, 3}), std::nullopt},
      {"largest finite values and a subnormal",
       make(ChannelLayout::mono(), {3.4028235e38f, -3.4028235e38f, -1e-45f}), std::nullopt},
      {"planar flag is ignored", make(ChannelLayout::stereo(), {1, 2}, 44100, true),
       std::nullopt},
      {"no sample rate", make(ChannelLayout::mono(), {0.5f}, 0), PcmErrorKind::InvalidFormat},
      {"no rate beats NaN", make(ChannelLayout::mono(), {kNaN}, 0),
       PcmErrorKind::InvalidFormat},
      {"stereo, 3 samples", make(ChannelLayout::stereo(), {1, 2, 3}),
       PcmErrorKind::InvalidFormat},
      {"incomplete frame beats NaN", make(ChannelLayout::stereo(), {kNaN, 2, 3}),
       PcmErrorKind::InvalidFormat},
      {"Channels(2) even with stereo samples", make(ChannelLayout::channels(2), {1, 2, 3, 4}),
       PcmErrorKind::InvalidFormat},
      {"Channels(1)", make(ChannelLayout::channels(1), {1}), PcmErrorKind::InvalidFormat},
      {"Channels(0), empty", make(ChannelLayout::channels(0), {}), PcmErrorKind::InvalidFormat},
      {"mono ending in +inf", make(ChannelLayout::mono(), {0, 0.25f, kInf}),
       PcmErrorKind::NonFiniteSample},
      {"stereo with -inf", make(ChannelLayout::stereo(), {0, -kInf}),
       PcmErrorKind::NonFiniteSample},
      {"NaN in the middle", make(ChannelLayout::stereo(), {0, kNaN, 1, 1}),
       PcmErrorKind::NonFiniteSample},
      {"NaN after a long finite run", make(ChannelLayout::mono(), [] {
         std::vector<float> v(1000, 0.5f);
         // Only the very last of 1000 samples is bad, so a scan that stops early or skips a
         // remainder would miss it. The minus sign gives a NaN with the other sign bit.
         v[999] = -kNaN;
         return v;
       }()),
       PcmErrorKind::NonFiniteSample},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = validate_pcm(c.buffer);
    if (!c.expected) {
      EXPECT_TRUE(result.has_value());
    } else {
      // The assertion must end the test here, because reading error() from a result that holds a
      // value is undefined.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, *c.expected);
    }
  }
}

// The same samples give different means by storage: 1, 2, 3, 4 is the pairs (1,2) and (3,4) when
// interleaved, giving 1.5 and 3.5, but (1,3) and (2,4) when planar, giving 2 and 3. Incomplete
// frames are dropped rather than refused, and zero channels give an empty result.
TEST(DownmixToMono, MeansTheChannelsOfEachFrame) {
  struct Case {
    const char* name;
    AudioBuffer in;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"stereo planar", make(ChannelLayout::stereo(), {1, 2, 3, 4}, 44100, true), {2, 3}},
      {"stereo interleaved", make(ChannelLayout::stereo(), {1, 2, 3, 4}, 44100), {1.5f, 3.5f}},
      {"odd stereo drops the trailing sample", make(ChannelLayout::stereo(), {1, 3, 5, 7, 9}),
       {2, 6}},
      // Planar channel length is the integer frame count: right starts at index 2.
      {"odd stereo planar", make(ChannelLayout::stereo(), {1, 3, 5, 7, 9}, 48000, true),
       {3, 5}},
      {"Channels(3) interleaved", make(ChannelLayout::channels(3), {1, 2, 3, 4, 5, 9}), {2, 6}},
      {"Channels(3) planar", make(ChannelLayout::channels(3), {1, 4, 2, 5, 3, 9}, 48000, true),
       {2, 6}},
      {"Channels(2) reads like stereo", make(ChannelLayout::channels(2), {1, 2, 3, 4}),
       {1.5f, 3.5f}},
      {"fewer samples than channels", make(ChannelLayout::channels(3), {1, 2}), {}},
      {"Channels(0)", make(ChannelLayout::channels(0), {1, 2, 3}), {}},
      // Float sum in channel order: (1e8 + 1) rounds back to 1e8, so the mean is 0, not 1/3.
      {"32-bit sum in channel order", make(ChannelLayout::channels(3), {1e8f, 1, -1e8f}), {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioBuffer out = downmix_to_mono(c.in);
    EXPECT_EQ(out.layout.kind, ChannelLayoutKind::Mono);
    // The rows here all have a layout other than mono, and their result has the planar flag
    // cleared even when the input was planar.
    EXPECT_FALSE(out.planar);
    EXPECT_EQ(out.sample_rate, c.in.sample_rate);
    EXPECT_EQ(out.samples, c.expected);
  }
}

// Mono input skips both validation and averaging: a zero rate, a NaN and an infinity all come out
// as they went in.
TEST(DownmixToMono, MonoIsCopiedWithoutAnyTest) {
  const AudioBuffer in = make(ChannelLayout::mono(), {1, kNaN, -kInf}, 0, true);
  const AudioBuffer out = downmix_to_mono(in);
  EXPECT_EQ(out.sample_rate, 0u);
  EXPECT_TRUE(out.planar);  // mono keeps its flag; it has no effect
  ASSERT_EQ(out.samples.size(), 3u);
  EXPECT_EQ(out.samples[0], 1.0f);
  // NaN compares unequal to itself, so this sample needs isnan instead of an equality check.
  EXPECT_TRUE(std::isnan(out.samples[1]));
  EXPECT_EQ(out.samples[2], -kInf);
}

// The downmix does not filter: the mean of infinity and 1 is infinity, and the mean of NaN and 0
// is NaN.
TEST(DownmixToMono, NonFiniteSamplesPassIntoTheMean) {
  const AudioBuffer out = downmix_to_mono(make(ChannelLayout::stereo(), {kInf, 1, kNaN, 0}));
  ASSERT_EQ(out.samples.size(), 2u);
  EXPECT_EQ(out.samples[0], kInf);
  EXPECT_TRUE(std::isnan(out.samples[1]));
}

// Only a stereo buffer whose channels agree bit for bit loses a channel: anything the two
// sides would play differently stays stereo.
TEST(FoldIdenticalStereo, FoldsOnlyChannelsThatMatchBitForBit) {
  // When `folded` is false, `mono` is not read and the buffer must come back as it was.
  struct Case {
    const char* name;
    AudioBuffer in;
    bool folded;
    std::vector<float> mono;
  };
  const Case cases[] = {
      {"interleaved, equal", make(ChannelLayout::stereo(), {0.5f, 0.5f, -1, -1, 0, 0}), true, {0.5f, -1, 0}},
      {"planar, equal", make(ChannelLayout::stereo(), {0.25f, 2, 0.25f, 2}, 48000, true), true, {0.25f, 2}},
      {"one sample differs", make(ChannelLayout::stereo(), {0.5f, 0.5f, -1, -0.999f}), false, {}},
      {"zero against minus zero", make(ChannelLayout::stereo(), {0.0f, -0.0f}), false, {}},
      {"trailing half frame", make(ChannelLayout::stereo(), {1, 1, 2}), false, {}},
      {"already mono", make(ChannelLayout::mono(), {1, 1}), false, {}},
      {"two channels by count", make(ChannelLayout::channels(2), {1, 1}), false, {}},
      {"empty stereo", make(ChannelLayout::stereo(), {}), true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The function edits its argument, so it works on a copy and the row keeps the original for
    // comparison.
    AudioBuffer buffer = c.in;
    EXPECT_EQ(fold_identical_stereo(buffer), c.folded);
    if (c.folded) {
      EXPECT_EQ(buffer.layout.kind, ChannelLayoutKind::Mono);
      EXPECT_FALSE(buffer.planar);
      EXPECT_EQ(buffer.sample_rate, c.in.sample_rate);
      EXPECT_EQ(buffer.samples, c.mono);
      // Capacity must match as well as size; merely shrinking the vector would keep the memory of
      // both channels.
      EXPECT_EQ(buffer.samples.capacity(), c.mono.size()) << "the second channel's memory goes";
    } else {
      EXPECT_EQ(buffer.layout, c.in.layout);
      EXPECT_EQ(buffer.planar, c.in.planar);
      // Compares bytes, since float equality would treat 0.0 and -0.0 as the same and miss a
      // changed sign.
      EXPECT_EQ(std::memcmp(buffer.samples.data(), c.in.samples.data(), c.in.samples.size() * sizeof(float)), 0);
    }
  }
}

}  // namespace
}  // namespace pcm_core
