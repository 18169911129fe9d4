/*
 * Covers how a total budget is split over the cache sections, how one section evicts, and how the
 * digests of an analysis are remembered. A section is charged by the byte count given to put and
 * also holds at most 256 entries; past either limit the least recently used entries go first. The
 * digest memo follows which analyses are alive, so its tests control how long each one is held and
 * try to reuse an address.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "merrow-engine/context/artifact_cache.hpp"
#include "merrow-engine/context/engine.hpp"
#include "session_fixtures.hpp"

namespace merrow_engine {
namespace {

// Spreads n over two bytes so that keys up to 65535 differ: 256 gives the bytes 0 and 1, where the
// low byte alone would collide with key 0.
ArtifactKey key_of(std::uint32_t n) {
  ArtifactKey key{};
  key[0] = static_cast<std::uint8_t>(n & 0xff);
  key[1] = static_cast<std::uint8_t>(n >> 8);
  key[31] = 0x5a;
  return key;
}

std::shared_ptr<const int> value(int v) { return std::make_shared<const int>(v); }

// The eight artifact budgets add up to 201326592 bytes, the total the decoded PCM test passes to
// ArtifactCache. The three analysis budgets come on top, 40265316 bytes together.
TEST(ArtifactCache, DefaultBudgetsAreTheEngineShares) {
  auto engine = new_engine(default_engine_settings());
  ASSERT_TRUE(engine.has_value());
  const ArtifactCache& c = (*engine)->artifacts;
  EXPECT_EQ(c.decoded_pcm.budget_bytes(), 67108864u);
  EXPECT_EQ(c.rendered_pcm.budget_bytes(), 33554432u);
  EXPECT_EQ(c.prepared_sources.budget_bytes(), 46006272u);
  EXPECT_EQ(c.lead_attacks.budget_bytes(), 16777216u);
  EXPECT_EQ(c.voice_attacks.budget_bytes(), 2097152u);
  EXPECT_EQ(c.voice_plans.budget_bytes(), 33554432u);
  EXPECT_EQ(c.source_attacks.budget_bytes(), 2097152u);
  EXPECT_EQ(c.voice_inputs.budget_bytes(), 131072u);
  const AnalysisSections& a = (*engine)->analysis;
  EXPECT_EQ(a.pitch_tracks.budget_bytes(), 13421772u);
  EXPECT_EQ(a.note_sequences.budget_bytes(), 13421772u);
  EXPECT_EQ(a.spectra.budget_bytes(), 13421772u);
}

TEST(ArtifactCache, EightBudgetsAddUpToTheWhole) {
  // Totals such as 1 and 7 do not split into eight equal whole shares, so the remainder must land
  // in some section. The last value is 2^62 - 1, where a share computed by multiplying first could
  // overflow.
  for (std::uint64_t a : {0ull, 1ull, 7ull, 1000ull, 201326592ull, 123456789ull, ~0ull >> 2}) {
    const ArtifactBudgets b = artifact_budgets(a);
    EXPECT_EQ(b.decoded_pcm + b.rendered_pcm + b.prepared_sources + b.lead_attacks +
                  b.voice_attacks + b.voice_plans + b.source_attacks + b.voice_inputs,
              a)
        << a;
  }
}

TEST(ArtifactCache, DecodedPcmRefusesABufferOverItsBudgetAndKeepsTheRest) {
  ArtifactCache cache(201326592);
  auto small = std::make_shared<pcm_core::AudioBuffer>();
  small->sample_rate = 44100;
  small->samples.assign(1000, 0.0f);
  cache_decoded_source(cache.decoded_pcm, key_of(1), small);

  auto exact = std::make_shared<pcm_core::AudioBuffer>();
  exact->sample_rate = 44100;
  exact->samples.reserve(16777217);  // one sample slot past 64 MiB
  exact->samples.resize(16777217);
  // 16777217 floats of 4 bytes are 67108868 bytes, 4 more than the section's 67108864, so the
  // buffer is dropped and the 4000 bytes under key 1 stay.
  cache_decoded_source(cache.decoded_pcm, key_of(2), exact);
  EXPECT_EQ(cache.decoded_pcm.get(key_of(2)), nullptr);
  EXPECT_EQ(cache.decoded_pcm.get(key_of(1)), small);

  // An empty buffer charges 0 bytes and is never kept.
  cache_decoded_source(cache.decoded_pcm, key_of(3), std::make_shared<pcm_core::AudioBuffer>());
  EXPECT_EQ(cache.decoded_pcm.get(key_of(3)), nullptr);
}

TEST(ArtifactSection, TheEntryLimitEvictsTheOldestBeforeTheBytesDo) {
  ArtifactSection<int> section(1 << 20);
  // 257 entries of 8 bytes are 2056 bytes, far below the 1048576 allowed, so it is the entry limit
  // that pushes key 0 out.
  for (std::uint32_t i = 0; i < 257; ++i) section.put(key_of(i), value(static_cast<int>(i)), 8);
  EXPECT_EQ(section.entry_count(), 256u);
  EXPECT_EQ(section.used_bytes(), 256u * 8);
  EXPECT_EQ(section.get(key_of(0)), nullptr);
  for (std::uint32_t i = 1; i < 257; ++i) {
    auto hit = section.get(key_of(i));
    ASSERT_NE(hit, nullptr) << i;
    EXPECT_EQ(*hit, static_cast<int>(i));
  }
}

TEST(ArtifactSection, AValueOfExactlyTheBudgetStaysAlone) {
  ArtifactSection<int> section(100);
  section.put(key_of(1), value(1), 30);
  section.put(key_of(2), value(2), 30);
  // 100 bytes fit the budget exactly, but not until both 30-byte entries have gone.
  section.put(key_of(3), value(3), 100);
  EXPECT_EQ(section.entry_count(), 1u);
  EXPECT_EQ(section.used_bytes(), 100u);
  EXPECT_EQ(section.get(key_of(1)), nullptr);
  EXPECT_EQ(section.get(key_of(2)), nullptr);
  EXPECT_EQ(*section.get(key_of(3)), 3);
  section.put(key_of(4), value(4), 101);  // over the budget: not kept, nothing evicted
  EXPECT_EQ(section.get(key_of(4)), nullptr);
  EXPECT_EQ(*section.get(key_of(3)), 3);
}

TEST(ArtifactSection, AGetRefreshesRecency) {
  ArtifactSection<int> section(20);
  section.put(key_of(1), value(1), 10);  // a
  section.put(key_of(2), value(2), 10);  // b
  // This get is the step under test, not just a check: it makes key 1 newer than key 2 while all
  // 20 bytes are in use.
  ASSERT_NE(section.get(key_of(1)), nullptr);
  section.put(key_of(3), value(3), 10);  // must evict one: b is now the oldest
  EXPECT_EQ(section.get(key_of(2)), nullptr);
  EXPECT_NE(section.get(key_of(1)), nullptr);
  EXPECT_NE(section.get(key_of(3)), nullptr);
}

TEST(ArtifactSection, APutUnderAnExistingKeyReplacesIt) {
  ArtifactSection<int> section(100);
  section.put(key_of(1), value(1), 40);
  section.put(key_of(1), value(2), 25);
  EXPECT_EQ(section.entry_count(), 1u);
  // The old charge of 40 is given back; otherwise the section would report 65.
  EXPECT_EQ(section.used_bytes(), 25u);
  EXPECT_EQ(*section.get(key_of(1)), 2);
}

TEST(ArtifactSection, AnEvictedValueLivesOnWhileHeld) {
  ArtifactSection<int> section(10);
  section.put(key_of(1), value(7), 10);
  auto held = section.get(key_of(1));
  // The budget holds one 10-byte value, so this put evicts key 1 while held still shares ownership
  // of it.
  section.put(key_of(2), value(8), 10);
  EXPECT_EQ(section.get(key_of(1)), nullptr);
  EXPECT_EQ(*held, 7);
}

std::shared_ptr<const AnalysisResult> separate_analysis(float hz) {
  const AudioAsset asset = test_support::fixture_asset();
  auto analysis = test_support::fixture_analysis(asset);
  for (auto& frame : analysis.pitch.frames) frame.pitch = hz;
  // Allocated apart from its control block, so its address may be reused once released.
  return std::shared_ptr<const AnalysisResult>(new AnalysisResult(std::move(analysis)));
}

TEST(DigestMemo, HashesEachLiveAnalysisOnce) {
  ArtifactCache cache(1 << 20);
  auto a = separate_analysis(220.0f);
  auto first = memoized_input_digest(cache, a);
  auto second = memoized_input_digest(cache, a);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(cache.digest_memo.computed_count(), 1u);
  EXPECT_EQ(first->pitch, *digest_pitch_track(a->pitch));
  EXPECT_EQ(first->notes, *digest_note_sequence(a->notes));
}

TEST(DigestMemo, AReusedAddressNeverServesTheOldDigests) {
  ArtifactCache cache(1 << 20);
  auto a = separate_analysis(220.0f);
  const AnalysisDigests of_a = *memoized_input_digest(cache, a);
  const void* address = a.get();
  a.reset();
  // Try to land a different analysis on the same address.
  std::shared_ptr<const AnalysisResult> b;
  // The new analysis is built before the previous b is released, so each try gets a different
  // address from the last. If no try hits the old address the test still passes, but then it shows
  // less.
  for (int attempt = 0; attempt < 64 && (b == nullptr || b.get() != address); ++attempt) {
    b = separate_analysis(330.0f);
  }
  const AnalysisDigests of_b = *memoized_input_digest(cache, b);
  EXPECT_NE(of_b.pitch, of_a.pitch);
  EXPECT_EQ(of_b.pitch, *digest_pitch_track(b->pitch));
  EXPECT_EQ(cache.digest_memo.entry_count(), 1u);  // the released analysis' entry went
}

TEST(DigestMemo, HoldsAtMost128LiveAnalyses) {
  ArtifactCache cache(1 << 20);
  std::vector<std::shared_ptr<const AnalysisResult>> alive;
  for (int i = 0; i < 129; ++i) {
    // The vector keeps each analysis alive, so an entry can leave the memo only through the limit
    // of 128.
    alive.push_back(separate_analysis(200.0f + static_cast<float>(i)));
    ASSERT_TRUE(memoized_input_digest(cache, alive.back()).has_value());
  }
  EXPECT_EQ(cache.digest_memo.entry_count(), 128u);
  // The oldest was pushed out: asking again computes it anew.
  ASSERT_TRUE(memoized_input_digest(cache, alive.front()).has_value());
  // 129 first requests plus one for the analysis that was pushed out. The newest is still
  // remembered, so asking for it below adds nothing.
  EXPECT_EQ(cache.digest_memo.computed_count(), 130u);
  ASSERT_TRUE(memoized_input_digest(cache, alive.back()).has_value());
  EXPECT_EQ(cache.digest_memo.computed_count(), 130u);
}

}  // namespace
}  // namespace merrow_engine
