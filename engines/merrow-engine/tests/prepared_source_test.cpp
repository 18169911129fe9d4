/*
 * Checks how a source is prepared for a frame window and kept in the engine's cache. Each test
 * builds a fresh fixture, which analyses an asset, decodes its audio and gives both to
 * prepare_source. Comparing the returned pointers and the cache's entry count then shows whether a
 * request was answered from the cache or prepared anew. The order of requests matters: a cached
 * whole preparation answers later windows, but a cached window does not answer a later whole
 * request.
 */
#include <gtest/gtest.h>

#include "analysis_fixture.hpp"
#include "merrow-engine/service/source_decode.hpp"

namespace merrow_engine {
namespace {

struct PreparedFixture : test_support::AnalysisFixture {
  // The analysis has to be stored before find_analysis can return it. gtest's ASSERT macros return
  // from the enclosing function, which a constructor cannot do with a value, so the check here is
  // an EXPECT.
  PreparedFixture() {
    EXPECT_TRUE(analyse_and_store(*engine, *session, asset.id,
                                  {headless_detection_settings(), DetectorKind::Yin}, {}, {}));
    analysis = find_analysis(*session, asset.id);
    audio = *decode_source(*engine, session_view(*session), asset, {});
  }
  std::shared_ptr<const AnalysisResult> analysis;
  std::shared_ptr<const pcm_core::AudioBuffer> audio;
};

TEST(PrepareSource, AWindowOverTheWholeSourceIsTheWholeSource) {
  PreparedFixture f;
  auto whole = prepare_source(*f.engine, f.audio, f.asset, f.analysis, std::nullopt, {});
  ASSERT_TRUE(whole.has_value()) << whole.error().display();
  EXPECT_FALSE((*whole)->source.regions.empty());
  auto same = prepare_source(*f.engine, f.audio, f.asset, f.analysis,
                             FrameRange{0, f.asset.source_frames}, {});
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->get(), whole->get());
  // Any window is served by the whole preparation.
  auto part = prepare_source(*f.engine, f.audio, f.asset, f.analysis, FrameRange{1000, 50000}, {});
  EXPECT_EQ(part->get(), whole->get());
  EXPECT_EQ(f.engine->artifacts.prepared_sources.entry_count(), 1u);
}

TEST(PrepareSource, APartialWindowIsCachedUnderItsOwnKey) {
  PreparedFixture f;
  auto part = prepare_source(*f.engine, f.audio, f.asset, f.analysis, FrameRange{1000, 50000}, {});
  ASSERT_TRUE(part.has_value()) << part.error().display();
  // The prepared region has exactly the bounds asked for.
  EXPECT_EQ((*part)->source.region_start, 1000u);
  EXPECT_EQ((*part)->source.region_end, 50000u);
  auto again = prepare_source(*f.engine, f.audio, f.asset, f.analysis, FrameRange{1000, 50000}, {});
  EXPECT_EQ(again->get(), part->get());
  // A later whole-source request prepares anew.
  auto whole = prepare_source(*f.engine, f.audio, f.asset, f.analysis, std::nullopt, {});
  ASSERT_TRUE(whole.has_value());
  EXPECT_NE(whole->get(), part->get());
  EXPECT_EQ((*whole)->source.region_end, f.asset.source_frames);
  EXPECT_EQ(f.engine->artifacts.prepared_sources.entry_count(), 2u);
}

TEST(PrepareSource, ACancelledPreparationCachesNothing) {
  PreparedFixture f;
  sync_core::CancelToken token;
  // The token is set before the call, so preparation starts already cancelled.
  cancel(token);
  auto cancelled = prepare_source(*f.engine, f.audio, f.asset, f.analysis, std::nullopt, token);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, EngineErrorKind::Cancelled);
  EXPECT_EQ(f.engine->artifacts.prepared_sources.entry_count(), 0u);
}

}  // namespace
}  // namespace merrow_engine
