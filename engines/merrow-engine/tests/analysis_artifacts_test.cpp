/*
 * Checks how attack lists are detected, cached and used when a window of audio is rendered, and
 * how positions move between sample rates. A synthetic signal with four clear onsets serves as the
 * source. The tests tell a cached result from a computed one by comparing shared pointers and by
 * counting the entries of a cache section, so each starts from an empty cache or a new engine.
 * Failed or cancelled work must leave those counts at zero.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "merrow-engine/service/analysis_artifacts.hpp"
#include "merrow-engine/service/render/voice_render.hpp"
#include "resample-core/stretch/time_map.hpp"
#include "session_fixtures.hpp"

namespace merrow_engine {
namespace {

// Four bursts of noise-like clicks over silence at 48 kHz: clear attacks.
pcm_core::AudioBuffer bursts() {
  pcm_core::AudioBuffer pcm;
  pcm.sample_rate = 48000;
  pcm.samples.assign(96000, 0.0f);
  for (std::size_t burst = 0; burst < 4; ++burst) {
    // The bursts start at 12000, 32000, 52000 and 72000. The last one ends at 76000, inside the
    // 96000 samples, so the writes stay in range.
    const std::size_t at = 12000 + burst * 20000;
    for (std::size_t i = 0; i < 4000; ++i) {
      // A sine of 0.3 radians per sample is about 2.3 kHz at this rate. The envelope falls by a
      // factor of e each 800 samples and is down to e^-5, under one percent, after 4000, so a
      // burst ends without a second sharp edge.
      pcm.samples[at + i] = 0.5f * static_cast<float>(std::sin(0.3 * static_cast<double>(i))) *
                            std::exp(-static_cast<float>(i) / 800.0f);
    }
  }
  return pcm;
}

TEST(SourceAttacks, DetectedOnceAndCachedWithTheirGeometry) {
  ArtifactCache cache(1 << 24);
  const AudioAsset asset = test_support::fixture_asset();
  const auto pcm = bursts();
  auto first = cached_source_attacks(cache, asset, pcm, 48000, {});
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_EQ((*first)->length, 96000u);
  EXPECT_EQ((*first)->sample_rate, 48000u);
  EXPECT_FALSE((*first)->positions.empty());
  auto second = cached_source_attacks(cache, asset, pcm, 48000, {});
  // The same pointer, not just equal contents, shows that the second call was answered from the
  // cache without a new detection.
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(cache.source_attacks.entry_count(), 1u);
}

TEST(SourceAttacks, AnotherRateOrACancelStoresNothing) {
  ArtifactCache cache(1 << 24);
  const AudioAsset asset = test_support::fixture_asset();
  const auto pcm = bursts();
  // The buffer is at 48000, so asking for 44100 is a mismatch and gives a Stretch error. It is
  // refused, not resampled.
  auto wrong = cached_source_attacks(cache, asset, pcm, 44100, {});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, EngineErrorKind::Stretch);
  sync_core::CancelToken token;
  // Cancelled before the call, so the outcome does not depend on timing.
  cancel(token);
  auto cancelled = cached_source_attacks(cache, asset, pcm, 48000, token);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().display(), "time stretch cancelled");
  // Covers both failures above: neither leaves an entry that a later call with valid input could
  // pick up.
  EXPECT_EQ(cache.source_attacks.entry_count(), 0u);
}

TEST(NamedSectionPairs, AGetFindsWhatItsPutStoredUnderThatKeyOnly) {
  ArtifactCache cache(1 << 24);
  const CacheKey a{{1}};
  // The keys differ in their first element only, so a lookup that ignored it would find the wrong
  // entry.
  const CacheKey b{{2}};
  auto list = std::make_shared<const AttackList>(AttackList{{10, 20}, 100, 48000});
  EXPECT_EQ(artifact_cache_get_source_attacks(cache.source_attacks, a), nullptr);
  artifact_cache_put_source_attacks(cache.source_attacks, a, list, attack_list_charge(*list));
  EXPECT_EQ(artifact_cache_get_source_attacks(cache.source_attacks, a), list);
  EXPECT_EQ(artifact_cache_get_source_attacks(cache.source_attacks, b), nullptr);

  auto digests = std::make_shared<const VoiceInputDigests>(VoiceInputDigests{a, b, a});
  // Stored under b, while the attack list went under a. Each key is therefore used in one section
  // and missing from the other, which shows up any mixing of the two.
  artifact_cache_put_voice_inputs(cache.voice_inputs, b, digests, 64);
  EXPECT_EQ(artifact_cache_get_voice_inputs(cache.voice_inputs, b), digests);
  EXPECT_EQ(artifact_cache_get_voice_inputs(cache.voice_inputs, a), nullptr);
  // A size of 0 keeps nothing; the sections are independent.
  artifact_cache_put_voice_inputs(cache.voice_inputs, a, digests, 0);
  EXPECT_EQ(artifact_cache_get_voice_inputs(cache.voice_inputs, a), nullptr);
  EXPECT_EQ(cache.source_attacks.entry_count(), 1u);
  EXPECT_EQ(cache.voice_inputs.entry_count(), 1u);
}

// A fresh engine for each instance, so its attack cache starts empty and the entry counts below
// belong to one test. The constructor uses EXPECT because ASSERT returns from its function, which
// a constructor does not allow.
struct WindowAttackFixture {
  WindowAttackFixture() {
    auto built = new_engine(default_engine_settings());
    EXPECT_TRUE(built.has_value());
    engine = std::move(*built);
  }
  std::unique_ptr<Engine> engine;
  AudioAsset asset = test_support::fixture_asset();
  std::shared_ptr<const pcm_core::AudioBuffer> pcm =
      std::make_shared<const pcm_core::AudioBuffer>(bursts());
  sync_core::CancelToken token;
};

TEST(WindowWithAttacks, TheIdentityMapReadsTheSourceThroughAndCachesItsAttacks) {
  WindowAttackFixture f;
  const auto map = resample_core::time_map_identity(96000);
  // With nullptr in place of ready-made lists the render finds the source's attacks itself and
  // stores them in the engine's cache, hence the one entry counted at the end.
  const WindowAttackRequest request{nullptr, *f.engine, f.asset, f.pcm, map, f.token};
  // The window's end is exclusive: 1000 to 5000 gives 4000 frames. Under the identity map output
  // frame i must equal source sample 1000 + i exactly, with no resampling error.
  auto out = render_window_with_attacks(request, false, WindowRequest{48000, 1000, 5000});
  ASSERT_TRUE(out) << out.error().display();
  ASSERT_EQ(out->frames(), 4000u);
  for (std::size_t i = 0; i < 4000; ++i) ASSERT_EQ(out->samples[i], f.pcm->samples[1000 + i]);
  EXPECT_EQ(f.engine->artifacts.source_attacks.entry_count(), 1u);
}

TEST(WindowWithAttacks, AStretchedWindowFollowsTheChosenListAndRefusesAnotherRate) {
  WindowAttackFixture f;
  // Markers pair a source position with an output position. The first 48000 samples are spread
  // over 60000, a stretch of 1.25; the second 48000 keep their length and only start 12000 later.
  // The output is thus 108000 frames long.
  const auto map = *resample_core::time_map_from_markers({{0, 0}, {48000, 60000}, {96000, 108000}});
  const WindowAttackRequest own{nullptr, *f.engine, f.asset, f.pcm, map, f.token};
  auto stretched = render_window_with_attacks(own, false, WindowRequest{48000, 0, 108000});
  ASSERT_TRUE(stretched) << stretched.error().display();
  EXPECT_EQ(stretched->frames(), 108000u);

  // Ready-made lists are used as given: the warped flag picks the second list, whose other
  // rate fails before any work and leaves the source's list uncomputed.
  WindowAttackFixture g;
  const auto good = std::make_shared<const AttackList>(AttackList{{12000}, 96000, 48000});
  // Differs from the good list in its rate alone, so the refusal below can come from nothing else.
  const auto wrong = std::make_shared<const AttackList>(AttackList{{12000}, 96000, 44100});
  const VoiceAttacks attacks{good, wrong};
  const WindowAttackRequest given{&attacks, *g.engine, g.asset, g.pcm, map, g.token};
  auto refused = render_window_with_attacks(given, true, WindowRequest{48000, 0, 1000});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, EngineErrorKind::Stretch);
  auto first = render_window_with_attacks(given, false, WindowRequest{48000, 0, 1000});
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(g.engine->artifacts.source_attacks.entry_count(), 0u);
}

TEST(PositionOnAnotherClock, RoundsHalfUpAndRefusesOverflow) {
  // 1 * 44100 / 48000 is 0.91875, which rounds to 1; cutting off the fraction would give 0.
  EXPECT_EQ(*convert_position_to_rate(1, 48000, 44100), 1u);
  EXPECT_EQ(*convert_position_to_rate(0, 48000, 44100), 0u);
  EXPECT_EQ(*convert_position_to_rate(48000, 48000, 44100), 44100u);
  // 2^63 * 4 is 2^65, beyond 64 bits. The conversion must report that instead of wrapping round to
  // a small position.
  auto over = convert_position_to_rate(1ull << 63, 1, 4);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().display(), "invalid input: converted position exceeds the delivery clock");
}

}  // namespace
}  // namespace merrow_engine
