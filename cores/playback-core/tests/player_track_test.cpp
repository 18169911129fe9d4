/*
 * Checks how playable tracks are built from PCM sources for a 48000 Hz output. A source already at
 * that rate must come back as a SourceTrack sharing it, one at another rate as a PreparedTrack
 * with converted samples, and a buffer that cannot play as an error. The batch tests then pass
 * lists of named sources and look at their order, at the point where building stops and at the
 * tracks handed back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "playback-core/player_track.hpp"

namespace playback_core {
namespace {

// A source that counts how often its buffer is asked for.
class CountingSource final : public PcmSource {
 public:
  explicit CountingSource(pcm_core::AudioBuffer b) : buffer_(std::move(b)) {}
  const pcm_core::AudioBuffer& buffer() const noexcept override {
    // buffer() is const, so the counter is mutable; relaxed order is enough for a bare count that
    // guards no other data.
    calls.fetch_add(1, std::memory_order_relaxed);
    return buffer_;
  }
  mutable std::atomic<int> calls{0};

 private:
  pcm_core::AudioBuffer buffer_;
};

// Allocates two samples per frame whichever layout is asked for, and repeats -0.375, -0.125,
// 0.125, 0.375, so the data is neither silent nor out of range.
pcm_core::AudioBuffer stereo_at(std::uint32_t rate, std::size_t frames, bool planar = false) {
  pcm_core::AudioBuffer b;
  b.layout = pcm_core::ChannelLayout::stereo();
  b.planar = planar;
  b.sample_rate = rate;
  b.samples.resize(frames * 2);
  for (std::size_t k = 0; k < b.samples.size(); ++k) {
    b.samples[k] = 0.25f * static_cast<float>(k % 4) - 0.375f;
  }
  return b;
}

TEST(BuildPlayerTrackTest, SourceAtTheOutputRateIsReadInPlace) {
  auto source = make_pcm_source(stereo_at(48000, 10, true));
  auto track = build_player_track("vocal", source, 48000);
  ASSERT_TRUE(track) << track.error().display();
  const auto* direct = std::get_if<SourceTrack>(&*track);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(direct->source, source);  // shared, not copied
  EXPECT_EQ(direct->layout.kind, FrameKind::StereoPlanar);
  EXPECT_EQ(track_frames(*track), 10u);
}

TEST(BuildPlayerTrackTest, SourceAtAnotherRateIsPreparedWithItsName) {
  auto track = build_player_track("vocal", make_pcm_source(stereo_at(44100, 441)), 48000);
  ASSERT_TRUE(track) << track.error().display();
  const auto* prepared = std::get_if<PreparedTrack>(&*track);
  ASSERT_NE(prepared, nullptr);
  EXPECT_EQ(prepared->name, "vocal");
  // 441 frames at 44100 Hz last 10 ms, which is 480 frames at 48000 Hz.
  EXPECT_EQ(prepared->left.size(), 480u);
  EXPECT_EQ(prepared->right.size(), prepared->left.size());
  EXPECT_EQ(track_frames(*track), 480u);
}

TEST(BuildPlayerTrackTest, RefusesBuffersThatCannotPlay) {
  pcm_core::AudioBuffer no_rate = stereo_at(0, 4);
  auto a = build_player_track(std::nullopt, make_pcm_source(no_rate), 48000);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), OutputError::unsupported_sample_rate(0));
  EXPECT_EQ(a.error().display(), "unsupported sample rate: 0");

  pcm_core::AudioBuffer no_channels = stereo_at(48000, 4);
  no_channels.layout = pcm_core::ChannelLayout::channels(0);
  auto b = build_player_track(std::nullopt, make_pcm_source(no_channels), 48000);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().display(),
            "unsupported channel layout: playback needs at least one source channel");

  auto c = build_player_track(std::nullopt, nullptr, 48000);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, OutputErrorKind::InvalidInput);
}

TEST(PreparePlayerTracksTest, StopsAtTheFirstFailureAndHandsBackWhatWasBuilt) {
  auto first = std::make_shared<CountingSource>(stereo_at(48000, 8));
  auto second = std::make_shared<CountingSource>(stereo_at(0, 8));
  auto third = std::make_shared<CountingSource>(stereo_at(48000, 8));
  // The list copies the shared pointers, so third can still be inspected after sources has been
  // moved away.
  TrackSources sources{{"a", first}, {"b", second}, {"c", third}};
  auto result = prepare_player_tracks(std::move(sources), 48000);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().error, OutputError::unsupported_sample_rate(0));
  // Just "a" was built: "b" fails on its zero rate, and the zero count on the third source below
  // shows that "c" was never looked at.
  ASSERT_EQ(result.error().built.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<SourceTrack>(result.error().built[0]));
  EXPECT_EQ(third->calls.load(), 0);
}

TEST(PreparePlayerTracksTest, KeepsTheOrderOfTheEntries) {
  TrackSources sources{{"a", make_pcm_source(stereo_at(48000, 3))},
                       {"b", make_pcm_source(stereo_at(44100, 441))},
                       {"c", make_pcm_source(stereo_at(48000, 5))}};
  auto tracks = prepare_player_tracks(std::move(sources), 48000);
  ASSERT_TRUE(tracks);
  ASSERT_EQ(tracks->size(), 3u);
  EXPECT_EQ(track_frames((*tracks)[0]), 3u);
  EXPECT_EQ(track_frames((*tracks)[1]), 480u);
  EXPECT_EQ(track_frames((*tracks)[2]), 5u);
  // An empty list is a success with no tracks, not an error.
  auto none = prepare_player_tracks({}, 48000);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace playback_core
