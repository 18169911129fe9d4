/*
 * Exercises convert_sample_rate on whole buffers: what it refuses, when it copies, how long the
 * result is and how accurate it is. Inputs come mostly from the seeded noise helpers, so runs are
 * repeatable. Most sample checks compare two conversions bit for bit through same_bits, and only
 * the sine test allows a numeric tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "resample-core/resample/convert.hpp"
#include "resample_fixtures.hpp"

namespace resample_core {
namespace resample_convert_test {

// The first buffer is wrong in two ways, rate 0 and three channels, so the text of the error shows
// which check runs first.
TEST(ConvertSampleRateTest, ZeroRateIsRefusedBeforeTheChannelCheck) {
  pcm_core::AudioBuffer no_rate{pcm_core::ChannelLayout::channels(3), {1, 2, 3}, 0, false};
  auto r = convert_sample_rate(no_rate, 48000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "unsupported sample rate: 0");

  // Here the source is valid and the target rate is 0. The same error with the value 0 is
  // expected, so the error does not tell which of the two rates was at fault.
  pcm_core::AudioBuffer mono{pcm_core::ChannelLayout::mono(), {1, 2, 3}, 44100, false};
  r = convert_sample_rate(mono, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ResampleError::unsupported_sample_rate(0));
}

// Equal rates bypass the layout check: five channels and even zero channels succeed here, while
// other rates refuse them. The copy also keeps the planar flag, which a real conversion clears.
// The -0.0f sample is there because only a bitwise comparison tells it from 0.0f.
TEST(ConvertSampleRateTest, EqualRatesCopyExactlyWhateverTheLayout) {
  const pcm_core::AudioBuffer cases[] = {
      resample_test::noise_buffer(pcm_core::ChannelLayout::mono(), 100, 44100),
      resample_test::to_planar(
          resample_test::noise_buffer(pcm_core::ChannelLayout::stereo(), 100, 44100)),
      resample_test::noise_buffer(pcm_core::ChannelLayout::channels(5), 40, 44100),
      pcm_core::AudioBuffer{pcm_core::ChannelLayout::channels(0), {1.0f, -0.0f}, 44100, true},
  };
  for (const pcm_core::AudioBuffer& in : cases) {
    auto out = convert_sample_rate(in, 44100);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(out->layout, in.layout);
    EXPECT_EQ(out->planar, in.planar);
    EXPECT_EQ(out->sample_rate, 44100u);
    EXPECT_TRUE(resample_test::same_bits(out->samples, in.samples));
  }
}

TEST(ConvertSampleRateTest, RefusesLayoutsOtherThanOneOrTwoChannels) {
  // The target differs from 44100 so that the equal-rate copy cannot hide the refusal. Twelve
  // samples make whole frames for both 3 and 6 channels, leaving the layout as the only fault.
  for (std::size_t n : {0u, 3u, 6u}) {
    pcm_core::AudioBuffer in{pcm_core::ChannelLayout::channels(n), std::vector<float>(12, 0.25f),
                             44100, false};
    auto r = convert_sample_rate(in, 48000);
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error().kind, ResampleErrorKind::UnsupportedChannelLayout);
    EXPECT_TRUE(r.error().display().starts_with("unsupported channel layout: "));
  }
}

TEST(ConvertSampleRateTest, ChannelsOfOneOrTwoConvertLikeMonoAndStereoAndKeepTheirLayout) {
  const pcm_core::AudioBuffer mono =
      resample_test::noise_buffer(pcm_core::ChannelLayout::mono(), 500, 44100);
  const pcm_core::AudioBuffer stereo =
      resample_test::noise_buffer(pcm_core::ChannelLayout::stereo(), 500, 44100);
  // The samples stay the same and only the layout label changes, so any difference in the output
  // would come from how the label is handled.
  pcm_core::AudioBuffer one = mono;
  one.layout = pcm_core::ChannelLayout::channels(1);
  pcm_core::AudioBuffer two = stereo;
  two.layout = pcm_core::ChannelLayout::channels(2);

  auto a = convert_sample_rate(mono, 48000);
  auto b = convert_sample_rate(one, 48000);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->layout, pcm_core::ChannelLayout::channels(1));
  EXPECT_TRUE(resample_test::same_bits(a->samples, b->samples));

  auto c = convert_sample_rate(stereo, 32000);
  auto d = convert_sample_rate(two, 32000);
  ASSERT_TRUE(c && d);
  EXPECT_EQ(d->layout, pcm_core::ChannelLayout::channels(2));
  EXPECT_TRUE(resample_test::same_bits(c->samples, d->samples));
}

// The expected length is frames * to / from, rounded to nearest. The 2.5 row is the telling one:
// halves up gives 3, whereas rounding halves to even would give 2. The 1.5 row gives 2 under both
// rules.
TEST(ConvertSampleRateTest, OutputLengthIsTheNearestFrameCountWithHalvesUp) {
  const struct {
    std::size_t frames;
    std::uint32_t from, to;
    std::size_t expected;
  } cases[] = {
      {44100, 44100, 48000, 48000},
      {1, 48000, 16000, 0},     // 1/3 frame
      {0, 44100, 48000, 0},
      {3, 4, 2, 2},             // 1.5 frames: the half goes up
      {5, 4, 2, 3},             // 2.5 frames
      {1, 44100, 48000, 1},     // 1.088 frames
      {1000, 96000, 8000, 83},  // 83.33 frames
  };
  for (const auto& c : cases) {
    const pcm_core::AudioBuffer in =
        resample_test::noise_buffer(pcm_core::ChannelLayout::mono(), c.frames, c.from);
    auto out = convert_sample_rate(in, c.to);
    ASSERT_TRUE(out) << out.error().display();
    // The input is mono, so the sample count is also the frame count.
    EXPECT_EQ(out->samples.size(), c.expected) << c.frames << " frames " << c.from << "->" << c.to;
    EXPECT_EQ(out->sample_rate, c.to);
    EXPECT_FALSE(out->planar);
  }
}

// One frame at 48000 is a third of a frame at 16000 and rounds to none. That counts as success
// with an empty buffer, not as an error, and the planar flag is cleared although the input was
// planar.
TEST(ConvertSampleRateTest, EmptyResultKeepsLayoutAndTakesTargetRate) {
  pcm_core::AudioBuffer in = resample_test::to_planar(
      resample_test::noise_buffer(pcm_core::ChannelLayout::stereo(), 1, 48000));
  auto out = convert_sample_rate(in, 16000);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->samples.empty());
  EXPECT_EQ(out->layout, pcm_core::ChannelLayout::stereo());
  EXPECT_EQ(out->sample_rate, 16000u);
  EXPECT_FALSE(out->planar);
}

TEST(ConvertSampleRateTest, StereoDropsAnIncompleteLastFrame) {
  pcm_core::AudioBuffer whole =
      resample_test::noise_buffer(pcm_core::ChannelLayout::stereo(), 300, 44100);
  pcm_core::AudioBuffer odd = whole;
  // 601 samples are 300 stereo frames plus a lone left sample. Since same_bits compares sizes
  // first, the extra sample may change neither the values nor the output length.
  odd.samples.push_back(0.75f);
  auto a = convert_sample_rate(whole, 48000);
  auto b = convert_sample_rate(odd, 48000);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(resample_test::same_bits(a->samples, b->samples));
}

TEST(ConvertSampleRateTest, PlanarInputGivesTheSameInterleavedOutput) {
  const pcm_core::AudioBuffer interleaved =
      resample_test::noise_buffer(pcm_core::ChannelLayout::stereo(), 700, 22050);
  auto a = convert_sample_rate(interleaved, 44100);
  // Both buffers hold the same frames in different storage order. The bits can only match if the
  // planar one is read by channel block and written out interleaved.
  auto b = convert_sample_rate(resample_test::to_planar(interleaved), 44100);
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(b->planar);
  EXPECT_TRUE(resample_test::same_bits(a->samples, b->samples));
}

TEST(ConvertSampleRateTest, StereoChannelsConvertIndependently) {
  // Each side of a stereo conversion equals the mono conversion of that side: the
  // channels neither mix nor swap.
  const pcm_core::AudioBuffer stereo =
      resample_test::noise_buffer(pcm_core::ChannelLayout::stereo(), 900, 48000);
  auto both = convert_sample_rate(stereo, 44100);
  ASSERT_TRUE(both);
  for (std::size_t c = 0; c < 2; ++c) {
    pcm_core::AudioBuffer side{pcm_core::ChannelLayout::mono(), {}, 48000, false};
    // In interleaved stereo, frame k of side c sits at 2k + c; the same index picks that side out
    // of the result below.
    for (std::size_t k = 0; k < 900; ++k) side.samples.push_back(stereo.samples[2 * k + c]);
    auto one = convert_sample_rate(side, 44100);
    ASSERT_TRUE(one);
    // 900 frames give 826.875, so 827 per side and 1654 stereo samples. This must hold before the
    // loop below indexes the stereo result by the mono length.
    ASSERT_EQ(one->samples.size() * 2, both->samples.size());
    std::vector<float> picked;
    for (std::size_t k = 0; k < one->samples.size(); ++k) picked.push_back(both->samples[2 * k + c]);
    EXPECT_TRUE(resample_test::same_bits(picked, one->samples)) << "channel " << c;
  }
}

// Frame k is centred on input frame (k + 1) t - 1: a 1 kHz sine comes out as the analytic
// sine at that position, within -100 dB away from the ends.
TEST(ConvertSampleRateTest, SineMatchesTheAnalyticSineAtTheExpectedDelay) {
  const struct {
    std::uint32_t from, to;
  } cases[] = {{44100, 48000}, {48000, 44100}, {44100, 16000}};
  for (const auto& c : cases) {
    const std::size_t frames = c.from / 2;
    const pcm_core::AudioBuffer in{pcm_core::ChannelLayout::mono(),
                                   resample_test::sine(1000.0, frames, c.from), c.from, false};
    auto out = convert_sample_rate(in, c.to);
    ASSERT_TRUE(out);
    const double t = static_cast<double>(c.from) / c.to;
    double err = 0.0;
    double ref = 0.0;
    const std::size_t n = out->samples.size();
    // The first and last 400 frames are left out because the filter reaches past the ends of the
    // signal there. Writing k + 400 < n avoids the unsigned wrap that n - 400 would have on a
    // short result.
    for (std::size_t k = 400; k + 400 < n; ++k) {
      // For 44100 to 48000 t is 0.91875, so frame 400 lies at 401 * 0.91875 - 1 = 367.41875 input
      // frames.
      const double centre = static_cast<double>(k + 1) * t - 1.0;
      // The factor 0.5 must equal the default amplitude of resample_test::sine, and the position
      // is divided by the source rate because it counts input frames.
      const double want = 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * centre / c.from);
      err += (out->samples[k] - want) * (out->samples[k] - want);
      ref += want * want;
    }
    // This is a ratio of energies, so -100 dB means an RMS error of 1e-5 relative to the sine.
    EXPECT_LT(10.0 * std::log10(err / ref), -100.0) << c.from << "->" << c.to;
  }
}

}  // namespace resample_convert_test
}  // namespace resample_core
