/*
 * Checks how a buffer's channel count and planar flag decide a frame kind, two side gains and a
 * frame count, and how a single stereo frame is then read through that result. The tests build a
 * small buffer, derive its layout and pass the layout with the same samples to the reader. Ramp
 * samples make each value reveal its index. The last test pairs layouts and samples that do not
 * match, where the reader must return silence.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "playback-core/frame_layout.hpp"

namespace playback_core {
namespace {

pcm_core::AudioBuffer make(pcm_core::ChannelLayout layout, bool planar,
                           std::vector<float> samples) {
  pcm_core::AudioBuffer b;
  b.layout = layout;
  b.planar = planar;
  b.sample_rate = 48000;
  b.samples = std::move(samples);
  return b;
}

// Sample k holds k + 1, so a wrong index shows as a wrong value.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> s(n);
  for (std::size_t k = 0; k < n; ++k) s[k] = static_cast<float>(k + 1);
  return s;
}

// The expected fields run kind, left gain, right gain, channels, frames. Each gain is one over the
// number of channels folded into that side: five channels put three on the left and two on the
// right, giving 1/3 and 1/2. Frames are whole ones only, so 11 samples of five channels make 2. A
// buffer without channels becomes mono with zero frames, although it holds 4 samples.
TEST(FrameLayoutTest, BuildsKindGainsAndFramesFromTheBuffer) {
  struct Case {
    std::string what;
    pcm_core::ChannelLayout layout;
    bool planar;
    std::size_t samples;
    FrameLayout expected;
  };
  const std::vector<Case> cases = {
      {"mono", pcm_core::ChannelLayout::mono(), false, 5, {FrameKind::Mono, 1.0f, 1.0f, 1, 5}},
      {"one channel",
       pcm_core::ChannelLayout::channels(1),
       true,
       4,
       {FrameKind::Mono, 1.0f, 1.0f, 1, 4}},
      {"stereo interleaved, odd sample dropped",
       pcm_core::ChannelLayout::stereo(),
       false,
       7,
       {FrameKind::StereoInterleaved, 1.0f, 1.0f, 2, 3}},
      {"stereo planar",
       pcm_core::ChannelLayout::stereo(),
       true,
       8,
       {FrameKind::StereoPlanar, 1.0f, 1.0f, 2, 4}},
      {"two channels",
       pcm_core::ChannelLayout::channels(2),
       false,
       6,
       {FrameKind::StereoInterleaved, 1.0f, 1.0f, 2, 3}},
      {"three channels",
       pcm_core::ChannelLayout::channels(3),
       false,
       9,
       {FrameKind::FoldInterleaved, 1.0f / 2.0f, 1.0f, 3, 3}},
      {"four channels planar",
       pcm_core::ChannelLayout::channels(4),
       true,
       8,
       {FrameKind::FoldPlanar, 1.0f / 2.0f, 1.0f / 2.0f, 4, 2}},
      {"five channels",
       pcm_core::ChannelLayout::channels(5),
       false,
       11,
       {FrameKind::FoldInterleaved, 1.0f / 3.0f, 1.0f / 2.0f, 5, 2}},
      {"six channels planar",
       pcm_core::ChannelLayout::channels(6),
       true,
       12,
       {FrameKind::FoldPlanar, 1.0f / 3.0f, 1.0f / 3.0f, 6, 2}},
      {"no channels",
       pcm_core::ChannelLayout::channels(0),
       false,
       4,
       {FrameKind::Mono, 1.0f, 1.0f, 1, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame_layout_for(make(c.layout, c.planar, ramp(c.samples))), c.expected) << c.what;
  }
}

TEST(ReadDirectFrameTest, ReadsEachKindAtItsIndices) {
  struct Case {
    std::string what;
    pcm_core::ChannelLayout layout;
    bool planar;
    std::size_t samples;
    std::uint64_t frame;
    StereoFrame expected;
  };
  // Interleaved data is indexed as frame * channels + channel, planar data as channel * frames +
  // frame. For 8 stereo samples, frame 1 therefore sits at indices 2 and 3 when interleaved
  // (values 3 and 4), but at 1 and 5 when planar (values 2 and 6).
  const std::vector<Case> cases = {
      {"mono on both sides", pcm_core::ChannelLayout::mono(), false, 4, 2, {3.0f, 3.0f}},
      {"interleaved", pcm_core::ChannelLayout::stereo(), false, 8, 1, {3.0f, 4.0f}},
      {"planar", pcm_core::ChannelLayout::stereo(), true, 8, 1, {2.0f, 6.0f}},
      // frame 1 of 3 channels: samples 4, 5, 6 -> left (4 + 6) / 2, right 5 / 1
      {"three interleaved", pcm_core::ChannelLayout::channels(3), false, 9, 1, {5.0f, 5.0f}},
      // frame 0 of 5 channels: 1..5 -> left (1 + 3 + 5) / 3, right (2 + 4) / 2
      {"five interleaved", pcm_core::ChannelLayout::channels(5), false, 10, 0, {3.0f, 3.0f}},
      // 3 planar channels of 2 frames, frame 1: channels at 2, 4, 6 -> (2 + 6) / 2, 4
      {"three planar", pcm_core::ChannelLayout::channels(3), true, 6, 1, {4.0f, 4.0f}},
  };
  for (const Case& c : cases) {
    const pcm_core::AudioBuffer b = make(c.layout, c.planar, ramp(c.samples));
    // The layout must come from the same buffer as the samples, since its frame count is also the
    // planar stride.
    EXPECT_EQ(read_direct_frame(frame_layout_for(b), b.samples, c.frame), c.expected) << c.what;
  }
}

TEST(ReadDirectFrameTest, FoldSumsEvenChannelsLeftAndOddRight) {
  // Distinct channel values show which side each channel reaches.
  const pcm_core::AudioBuffer b =
      make(pcm_core::ChannelLayout::channels(4), false, {1.0f, 10.0f, 100.0f, 1000.0f});
  // Channels 0 and 2 give 1 + 100 on the left, channels 1 and 3 give 10 + 1000 on the right. Each
  // sum is halved, so a channel on the wrong side changes the digits.
  EXPECT_EQ(read_direct_frame(frame_layout_for(b), b.samples, 0),
            (StereoFrame{101.0f / 2.0f, 1010.0f / 2.0f}));
}

TEST(ReadDirectFrameTest, IndicesOutsideTheSamplesReadSilence) {
  const pcm_core::AudioBuffer stereo = make(pcm_core::ChannelLayout::stereo(), true, ramp(8));
  const FrameLayout layout = frame_layout_for(stereo);
  // Eight planar stereo samples hold frames 0 to 3. Index 4 still lies inside the samples, where
  // the right channel begins, so the frame count has to reject it.
  EXPECT_EQ(read_direct_frame(layout, stereo.samples, 4), StereoFrame{});
  // A layout that claims more frames than the samples hold never reads past them.
  const std::vector<float> short_samples = ramp(6);
  for (FrameKind kind : {FrameKind::Mono, FrameKind::StereoInterleaved, FrameKind::StereoPlanar,
                         FrameKind::FoldInterleaved, FrameKind::FoldPlanar}) {
    // Frame 50 passes the claimed count of 100, leaving the sample bounds to stop the read: the
    // lowest index any kind would use is 50, and only 6 samples exist.
    const FrameLayout wrong{kind, 0.5f, 0.5f, 3, 100};
    EXPECT_EQ(read_direct_frame(wrong, short_samples, 50), StereoFrame{})
        << static_cast<int>(kind);
  }
  // Frame 0 is within the claimed 4 frames, but with zero channels there is nothing to sum, so the
  // result is silence.
  EXPECT_EQ(read_direct_frame(FrameLayout{FrameKind::FoldInterleaved, 1, 1, 0, 4}, short_samples, 0),
            StereoFrame{});
}

}  // namespace
}  // namespace playback_core
