/*
 * Checks prepare_playback_source, which turns a buffer of one or more channels into separate left
 * and right sides at the device rate, and the PreparedResampler workspaces. Converted frames are
 * compared bit for bit with convert_sample_rate on the same signal, so the chunked route and the
 * whole-buffer route must agree. Equal rates, folding of many channels and refusals are covered
 * separately.
 */
#include <gtest/gtest.h>

#include "resample-core/resample/convert.hpp"
#include "resample-core/resample/playback_source.hpp"
#include "resample_fixtures.hpp"

namespace resample_core {
namespace resample_playback_test {

// The index k * n + c is right only for interleaved storage, so a planar buffer must not be passed
// in.
std::vector<float> channel_of(const pcm_core::AudioBuffer& interleaved, std::size_t c) {
  std::vector<float> out;
  const std::size_t n = interleaved.channel_count();
  for (std::size_t k = 0; k < interleaved.frames(); ++k) out.push_back(interleaved.samples[k * n + c]);
  return out;
}

// The vector is taken by value, so the caller's data stays intact. The minimum means it is only
// ever shortened, not padded with zeros.
std::vector<float> head(std::vector<float> v, std::size_t n) {
  v.resize(std::min(v.size(), n));
  return v;
}

// One frame is worth 1.088 frames at 48000, which becomes 2 here, while the whole conversion
// rounds the same input to 1. The mono source still fills both sides.
TEST(PlaybackSourceTest, RoundsTheFrameCountUp) {
  const pcm_core::AudioBuffer one{pcm_core::ChannelLayout::mono(), {0.5f}, 44100, false};
  auto r = prepare_playback_source(one, 48000);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->left.size(), 2u);
  EXPECT_EQ(r->right.size(), 2u);
}

// Frames equal those of the whole conversion of the same input (which rounds its length
// to nearest where this one rounds up), across chunk boundaries and the flush.
TEST(PlaybackSourceTest, FramesEqualTheWholeConversion) {
  const struct {
    std::uint32_t from, to;
  } pairs[] = {{44100, 48000}, {48000, 44100}, {96000, 8000}, {8000, 44100}};
  for (const auto& r : pairs) {
    for (pcm_core::ChannelLayout layout :
         {pcm_core::ChannelLayout::mono(), pcm_core::ChannelLayout::stereo()}) {
      // The target rate serves as the seed, so the pairs do not all run on the same noise.
      const pcm_core::AudioBuffer source = resample_test::noise_buffer(layout, 10000, r.from, r.to);
      auto prepared = prepare_playback_source(source, r.to);
      auto whole = convert_sample_rate(source, r.to);
      ASSERT_TRUE(prepared && whole);
      // Integer form of rounding up. From 44100 to 48000, 10000 frames are worth 10884.35, so g is
      // 10885 while the whole conversion has 10884. Trimming each side to the other's length
      // leaves the frames they share.
      const std::size_t g = (10000 * std::size_t{r.to} + r.from - 1) / r.from;
      ASSERT_EQ(prepared->left.size(), g);
      ASSERT_EQ(prepared->right.size(), g);
      // A mono source has only channel 0, so both prepared sides are checked against it.
      const std::size_t right = layout.channel_count() == 2 ? 1 : 0;
      const std::size_t n = whole->frames();
      EXPECT_TRUE(resample_test::same_bits(head(prepared->left, n), head(channel_of(*whole, 0), g)))
          << r.from << "->" << r.to << " channels " << layout.channel_count();
      EXPECT_TRUE(
          resample_test::same_bits(head(prepared->right, n), head(channel_of(*whole, right), g)))
          << r.from << "->" << r.to << " channels " << layout.channel_count();
    }
  }
}

// With equal rates nothing is filtered, so the sides must carry the source bits exactly.
// Interleaved and planar storage, and layouts that differ only in their label, have to give the
// same sides.
TEST(PlaybackSourceTest, EqualRatesCopyThroughTheFrameReader) {
  const pcm_core::AudioBuffer stereo =
      resample_test::noise_buffer(pcm_core::ChannelLayout::stereo(), 300, 48000);
  for (const pcm_core::AudioBuffer& in : {stereo, resample_test::to_planar(stereo)}) {
    auto r = prepare_playback_source(in, 48000);
    ASSERT_TRUE(r);
    EXPECT_TRUE(resample_test::same_bits(r->left, channel_of(stereo, 0)));
    EXPECT_TRUE(resample_test::same_bits(r->right, channel_of(stereo, 1)));
  }
  const pcm_core::AudioBuffer mono =
      resample_test::noise_buffer(pcm_core::ChannelLayout::mono(), 300, 48000);
  for (pcm_core::ChannelLayout layout :
       {pcm_core::ChannelLayout::mono(), pcm_core::ChannelLayout::channels(1)}) {
    pcm_core::AudioBuffer in = mono;
    in.layout = layout;
    auto r = prepare_playback_source(in, 48000);
    ASSERT_TRUE(r);
    EXPECT_TRUE(resample_test::same_bits(r->left, mono.samples));
    EXPECT_TRUE(resample_test::same_bits(r->right, mono.samples));
  }
  pcm_core::AudioBuffer two = stereo;
  two.layout = pcm_core::ChannelLayout::channels(2);
  auto r = prepare_playback_source(two, 48000);
  ASSERT_TRUE(r);
  EXPECT_TRUE(resample_test::same_bits(r->right, channel_of(stereo, 1)));
}

TEST(PlaybackSourceTest, MonoPreparesIntoIdenticalSides) {
  const pcm_core::AudioBuffer mono =
      resample_test::noise_buffer(pcm_core::ChannelLayout::mono(), 5000, 44100);
  auto r = prepare_playback_source(mono, 48000);
  ASSERT_TRUE(r);
  // Both sides are checked against each other at a rate that needs conversion; the equal-rate test
  // above covers only the copy.
  EXPECT_TRUE(resample_test::same_bits(r->left, r->right));
}

// Three or more channels fold to stereo: even channels into the left, odd into the right,
// each side the mean of its channels, summed in channel order.
TEST(PlaybackSourceTest, FoldsManyChannelsToStereo) {
  for (std::size_t n : {3u, 4u, 5u}) {
    const pcm_core::AudioBuffer in = resample_test::noise_buffer(
        pcm_core::ChannelLayout::channels(n), 200, 48000, static_cast<std::uint32_t>(n));
    std::vector<float> left, right;
    // With five channels the left side takes 0, 2 and 4 and the right side 1 and 3, so the
    // divisors are 3 and 2. With three channels they are 2 and 1.
    const float gl = 1.0f / static_cast<float>((n + 1) / 2);
    const float gr = 1.0f / static_cast<float>(n / 2);
    for (std::size_t k = 0; k < 200; ++k) {
      float l = 0.0f, r = 0.0f;
      // Float addition depends on its order, and the comparison below is bitwise, so the sum must
      // run in channel order. Likewise, multiplying by the reciprocal can differ in the last bit
      // from dividing by the count.
      for (std::size_t c = 0; c < n; ++c) (c % 2 == 0 ? l : r) += in.samples[k * n + c];
      left.push_back(l * gl);
      right.push_back(r * gr);
    }
    // Both storage orders must fold to the same bits.
    for (const pcm_core::AudioBuffer& stored : {in, resample_test::to_planar(in)}) {
      auto same_rate = prepare_playback_source(stored, 48000);
      ASSERT_TRUE(same_rate);
      EXPECT_TRUE(resample_test::same_bits(same_rate->left, left))
          << n << " planar " << stored.planar;
      EXPECT_TRUE(resample_test::same_bits(same_rate->right, right))
          << n << " planar " << stored.planar;
    }

    // At another rate the folded frames go through the converter like any stereo source.
    pcm_core::AudioBuffer folded{pcm_core::ChannelLayout::stereo(), {}, 48000, false};
    for (std::size_t k = 0; k < 200; ++k) {
      folded.samples.push_back(left[k]);
      folded.samples.push_back(right[k]);
    }
    auto prepared = prepare_playback_source(in, 44100);
    auto whole = convert_sample_rate(folded, 44100);
    ASSERT_TRUE(prepared && whole);
    // 200 frames come to 183.75, which rounds to 184 either way; the head call would only matter
    // if the whole conversion were shorter.
    EXPECT_TRUE(
        resample_test::same_bits(head(prepared->left, whole->frames()), channel_of(*whole, 0)));
    EXPECT_TRUE(
        resample_test::same_bits(head(prepared->right, whole->frames()), channel_of(*whole, 1)));
  }
}

// playback_frames_error reports a problem before any preparation, and prepare_playback_source must
// give the same text for the same buffer. An empty result means the buffer is acceptable, which
// holds for seven channels without samples: an empty signal is no error.
TEST(PlaybackSourceTest, RefusesMissingRateAndNoChannels) {
  const pcm_core::AudioBuffer no_rate{pcm_core::ChannelLayout::stereo(), {1, 2}, 0, false};
  const pcm_core::AudioBuffer no_channels{pcm_core::ChannelLayout::channels(0), {}, 44100, false};
  EXPECT_EQ(playback_frames_error(no_rate)->display(), "unsupported sample rate: 0");
  EXPECT_EQ(playback_frames_error(no_channels)->display(),
            "unsupported channel layout: playback needs at least one source channel");
  EXPECT_FALSE(playback_frames_error(
      pcm_core::AudioBuffer{pcm_core::ChannelLayout::channels(7), {}, 8000, false}));

  EXPECT_EQ(prepare_playback_source(no_rate, 48000).error().display(), "unsupported sample rate: 0");
  EXPECT_EQ(prepare_playback_source(no_channels, 48000).error().display(),
            "unsupported channel layout: playback needs at least one source channel");
}

TEST(PlaybackSourceTest, DeviceRateZeroCountsAsOne) {
  // At a rate of one, 44100 frames make exactly one output frame. It is centred on input frame
  // 44099, the last one, so the source has to be this long for the frame to be reached.
  const pcm_core::AudioBuffer second =
      resample_test::noise_buffer(pcm_core::ChannelLayout::mono(), 44100, 44100);
  auto r = prepare_playback_source(second, 0);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->left.size(), 1u);
}

TEST(PlaybackSourceTest, LookAheadBeyondOneChunkCannotFlush) {
  // One frame at 44.1 kHz for a 1 Hz device needs one output frame read 44 thousand
  // frames in: the zero chunk of the flush cannot reach it.
  const pcm_core::AudioBuffer one{pcm_core::ChannelLayout::mono(), {0.5f}, 44100, false};
  // The required count is 1/44100 rounded up, so one frame is owed. Falling short of it is
  // reported as an error and not returned as a shorter result.
  auto r = prepare_playback_source(one, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "resample failed: resampler produced 0 of 1 required frames");
}

TEST(PreparedResamplerTest, WorkspacesHoldAChunkAndItsLargestOutput) {
  auto r = PreparedResampler::create(8000, 48000);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->left_input().size(), 4096u);
  EXPECT_EQ(r->right_input().size(), 4096u);
  // The ratio is 48000 / 8000 = 6, so a full chunk can yield about 24576 frames and the output
  // workspace must hold at least that many.
  EXPECT_GE(r->left_output().size(), 4096u * 6);
  EXPECT_EQ(r->look_ahead_frames(), 1u + 258u);
  // The accessors give writable views of the workspaces that process reads. Opposite signs on the
  // two sides would expose a swap.
  std::ranges::fill(r->left_input(), 0.25f);
  std::ranges::fill(r->right_input(), -0.25f);
  // SIZE_MAX sets no limit of its own, so the result is bounded by the input available and must
  // still fit the workspace.
  auto n = r->process(SIZE_MAX);
  ASSERT_TRUE(n);
  // The first chunk falls short of six frames per input frame, because its last input frames are
  // needed as look-ahead; more than five per input frame must still come out.
  EXPECT_GT(*n, 4096u * 5);
  EXPECT_LE(*n, r->left_output().size());
  // Well past the zeros before the signal a constant stays constant.
  EXPECT_NEAR(r->left_output()[*n - 1], 0.25f, 1e-6f);
  EXPECT_NEAR(r->right_output()[*n - 1], -0.25f, 1e-6f);
}

}  // namespace resample_playback_test
}  // namespace resample_core
