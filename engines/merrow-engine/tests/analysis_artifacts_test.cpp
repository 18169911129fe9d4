#include <gtest/gtest.h>

#include <cmath>

#include "merrow-engine/service/analysis_artifacts.hpp"
#include "session_fixtures.hpp"

namespace merrow_engine {
namespace {

// Four bursts of noise-like clicks over silence at 48 kHz: clear attacks.
pcm_core::AudioBuffer bursts() {
  pcm_core::AudioBuffer pcm;
  pcm.sample_rate = 48000;
  pcm.samples.assign(96000, 0.0f);
  for (std::size_t burst = 0; burst < 4; ++burst) {
    const std::size_t at = 12000 + burst * 20000;
    for (std::size_t i = 0; i < 4000; ++i) {
      pcm.samples[at + i] = 0.5f * static_cast<float>(std::sin(0.3 * static_cast<double>(i))) *
                            std::exp(-static_cast<float>(i) / 800.0f);
    }
  }
  return pcm;
}

TEST(SourceAttacks, DetectedOnceAndCachedWithTheirGeometry) {
  ArtifactCache cache(1 << 24);
  const AudioAsset asset = testing::fixture_asset();
  const auto pcm = bursts();
  auto first = cached_source_attacks(cache, asset, pcm, 48000, {});
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_EQ((*first)->length, 96000u);
  EXPECT_EQ((*first)->sample_rate, 48000u);
  EXPECT_FALSE((*first)->positions.empty());
  auto second = cached_source_attacks(cache, asset, pcm, 48000, {});
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(cache.source_attacks.entry_count(), 1u);
}

TEST(SourceAttacks, AnotherRateOrACancelStoresNothing) {
  ArtifactCache cache(1 << 24);
  const AudioAsset asset = testing::fixture_asset();
  const auto pcm = bursts();
  auto wrong = cached_source_attacks(cache, asset, pcm, 44100, {});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, EngineErrorKind::Stretch);
  sync_core::CancelToken token;
  cancel(token);
  auto cancelled = cached_source_attacks(cache, asset, pcm, 48000, token);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().display(), "time stretch cancelled");
  EXPECT_EQ(cache.source_attacks.entry_count(), 0u);
}

TEST(PositionOnAnotherClock, RoundsHalfUpAndRefusesOverflow) {
  EXPECT_EQ(*convert_position_to_rate(1, 48000, 44100), 1u);
  EXPECT_EQ(*convert_position_to_rate(0, 48000, 44100), 0u);
  EXPECT_EQ(*convert_position_to_rate(48000, 48000, 44100), 44100u);
  auto over = convert_position_to_rate(1ull << 63, 1, 4);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().display(), "invalid input: converted position exceeds the delivery clock");
}

}  // namespace
}  // namespace merrow_engine
