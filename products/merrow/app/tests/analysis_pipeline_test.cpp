/*
 * Checks which work an analysis repeats and which detector it ends up using. Each test builds its
 * own PipelineFixture, runs an analysis on the fixture's engine and session, then reads the
 * counters of file opens and detector calls and the entry counts of the engine's caches. Tests
 * about reuse run the same asset twice and compare the counts after each run; tests about fallback
 * switch the model runtime on or replace the model detector's answer, then look at the flag, the
 * reason and what the session stored.
 */
#include "merrow-app/analysis_pipeline.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "merrow-engine/api/session_api.hpp"
#include "pipeline_fixture.hpp"

namespace merrow {
namespace {

// The progress events a job sent, as (done fraction) in order.
std::vector<float> progress_fractions(sync_core::Receiver<JobEvent>& receiver) {
  std::vector<float> out;
  // Reading empties the channel, so a later call returns just the events sent since this one. An
  // event of another type makes std::get throw, which fails the test.
  while (auto event = receiver.try_recv()) {
    const auto& p = std::get<JobEvent::Progress>(event->value);
    EXPECT_EQ(p.stage, JobStage::Analysing);
    out.push_back(p.fraction);
  }
  return out;
}

TEST(AnalysisPipeline, ASecondAnalysisComputesNothingAndReportsOnceAsComplete) {
  test_support::PipelineFixture f;
  auto [sender, receiver] = sync_core::make_channel<JobEvent>(sync_core::kUnbounded);
  JobProgress progress(sender, {}, 1);

  auto first = analyse_asset_with_fallback(*f.engine, *f.session, f.asset.id, {}, progress);
  ASSERT_TRUE(first.has_value()) << first.error().display();
  // The fixture's model runtime was not switched on, so YIN ran and the result is flagged.
  EXPECT_TRUE(first->fallback);
  const auto first_fractions = progress_fractions(receiver);
  // A computed analysis reports at least one step before the final 1.0, unlike the cached run
  // below, which sends 1.0 alone.
  ASSERT_GE(first_fractions.size(), 2u);
  EXPECT_EQ(first_fractions.back(), 1.0f);
  EXPECT_EQ(f.provider->opens.load(), 1);
  EXPECT_EQ(f.yin->calls.load(), 1);

  JobProgress again(sender, {}, 1);
  auto second = analyse_asset_with_fallback(*f.engine, *f.session, f.asset.id, {}, again);
  ASSERT_TRUE(second.has_value()) << second.error().display();
  EXPECT_EQ(f.provider->opens.load(), 1);
  EXPECT_EQ(f.yin->calls.load(), 1);
  EXPECT_EQ(progress_fractions(receiver), std::vector<float>{1.0f});
  // Still one entry: the second run found the first one's results under the same key instead of
  // storing them again.
  EXPECT_EQ(f.engine->analysis.spectra.entry_count(), 1u);
  EXPECT_EQ(f.engine->analysis.note_sequences.entry_count(), 1u);
}

TEST(AnalysisPipeline, ChangedSettingsRecomputeOnlyTheStagesTheyReach) {
  test_support::PipelineFixture f;
  const auto view = merrow_engine::session_view(*f.session);
  const auto notes = merrow_engine::analysis_segmentation_settings();
  auto request = default_analysis_request(merrow_engine::DetectorKind::Yin);
  ASSERT_TRUE(merrow_engine::analyse_asset(*f.engine, view, f.asset.id, request, notes, {}, {}));

  // A new confidence threshold: a new pitch key, so new spectra and notes; the decode stays.
  request.detection.confidence_threshold = 0.6f;
  ASSERT_TRUE(merrow_engine::analyse_asset(*f.engine, view, f.asset.id, request, notes, {}, {}));
  // YIN ran twice on a single open, because the second run took the audio from the decoded_pcm
  // cache.
  EXPECT_EQ(f.provider->opens.load(), 1);
  EXPECT_EQ(f.engine->artifacts.decoded_pcm.entry_count(), 1u);
  EXPECT_EQ(f.yin->calls.load(), 2);
  // Two entries, not one: the result for the old threshold stays cached beside the new one.
  EXPECT_EQ(f.engine->analysis.pitch_tracks.entry_count(), 2u);
  EXPECT_EQ(f.engine->analysis.spectra.entry_count(), 2u);
  EXPECT_EQ(f.engine->analysis.note_sequences.entry_count(), 2u);

}

TEST(AnalysisPipeline, NewNoteSettingsReuseThePitchTrackAndSpectraWithoutTheDecode) {
  // A cache too small to keep the decoded take: a stage that needed the audio would open
  // the file again.
  test_support::PipelineFixture f(1 << 20);
  const auto view = merrow_engine::session_view(*f.session);
  const auto request = default_analysis_request(merrow_engine::DetectorKind::Yin);
  auto notes = merrow_engine::analysis_segmentation_settings();
  ASSERT_TRUE(merrow_engine::analyse_asset(*f.engine, view, f.asset.id, request, notes, {}, {}));
  // The premise of the test: had the decoded take been kept, a stage could read the audio again
  // and the open count would still be 1.
  ASSERT_EQ(f.engine->artifacts.decoded_pcm.entry_count(), 0u);
  ASSERT_EQ(f.provider->opens.load(), 1);

  // Only the note segmentation changes, so the counts below should grow for note_sequences alone,
  // from 1 to 2.
  notes.change_cents = 60.0f;
  auto resegmented =
      merrow_engine::analyse_asset(*f.engine, view, f.asset.id, request, notes, {}, {});
  ASSERT_TRUE(resegmented.has_value()) << resegmented.error().display();
  EXPECT_EQ(f.provider->opens.load(), 1);
  EXPECT_EQ(f.yin->calls.load(), 1);
  EXPECT_EQ(f.engine->analysis.spectra.entry_count(), 1u);
  EXPECT_EQ(f.engine->analysis.note_sequences.entry_count(), 2u);
}

TEST(AnalysisPipeline, AFailingModelDetectorFallsBackToYinWithTheFlag) {
  test_support::PipelineFixture f;
  f.model_runtime = true;
  // The error text holds a line break on purpose: the fallback reason expected below is a single
  // line, with a space in its place.
  f.model->replace = [] {
    return std::expected<pitch_core::PitchTrack, pitch_core::PitchAnalysisError>(
        std::unexpected(pitch_core::PitchAnalysisError::inference("session lost\nits model")));
  };
  auto analysed = analyse_asset_with_fallback(*f.engine, *f.session, f.asset.id, {});
  ASSERT_TRUE(analysed.has_value()) << analysed.error().display();
  EXPECT_TRUE(analysed->fallback);
  EXPECT_EQ(analysed->fallback_reason, "pitch inference failed: session lost its model");
  // One call each: the model is not retried before YIN takes over.
  EXPECT_EQ(f.model->calls.load(), 1);
  EXPECT_EQ(f.yin->calls.load(), 1);
  auto stored = merrow_engine::find_analysis(*f.session, f.asset.id);
  // Stops the test on null, since the next line dereferences the pointer.
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->pitch.detector, merrow_engine::DetectorKind::Yin);
}

TEST(AnalysisPipeline, AWorkingModelDetectorIsNotAFallback) {
  test_support::PipelineFixture f;
  f.model_runtime = true;
  auto analysed = analyse_asset_with_fallback(*f.engine, *f.session, f.asset.id, {});
  ASSERT_TRUE(analysed.has_value()) << analysed.error().display();
  EXPECT_FALSE(analysed->fallback);
  EXPECT_EQ(analysed->fallback_reason, std::nullopt);
  EXPECT_EQ(f.model->calls.load(), 1);
  EXPECT_EQ(f.yin->calls.load(), 0);
  EXPECT_NE(merrow_engine::find_analysis(*f.session, f.asset.id), nullptr);
}

TEST(AnalysisPipeline, WithoutTheModelRuntimeYinIsTheOnlyAttemptAndFlagged) {
  test_support::PipelineFixture f;
  auto analysed = analyse_asset_with_fallback(*f.engine, *f.session, f.asset.id, {});
  ASSERT_TRUE(analysed.has_value()) << analysed.error().display();
  EXPECT_TRUE(analysed->fallback);
  EXPECT_EQ(analysed->fallback_reason, merrow_engine::kNoOnnxRuntimeText);
  EXPECT_EQ(f.model->calls.load(), 0);
}

TEST(AnalysisPipeline, ACancelledModelAttemptEndsTheAnalysis) {
  test_support::PipelineFixture f;
  f.model_runtime = true;
  auto token = sync_core::cancel_token_new();
  // Cancels the token while the detector is running. Unlike the inference error above, a cancelled
  // attempt must not lead to YIN: the user's stop would otherwise start a second analysis.
  f.model->replace = [&] {
    sync_core::cancel(token);
    return std::expected<pitch_core::PitchTrack, pitch_core::PitchAnalysisError>(
        std::unexpected(pitch_core::PitchAnalysisError::cancelled()));
  };
  auto analysed = analyse_asset_with_fallback(*f.engine, *f.session, f.asset.id, token);
  ASSERT_FALSE(analysed.has_value());
  EXPECT_EQ(analysed.error().kind, merrow_engine::EngineErrorKind::Cancelled);
  EXPECT_EQ(analysed.error().display(), "operation cancelled");
  EXPECT_EQ(f.yin->calls.load(), 0);
  // Neither the session nor the pitch cache may keep anything from the cancelled run, or a later
  // analysis could find it.
  EXPECT_EQ(merrow_engine::find_analysis(*f.session, f.asset.id), nullptr);
  EXPECT_EQ(f.engine->analysis.pitch_tracks.entry_count(), 0u);
}

TEST(AnalysisPipeline, AnUnknownAssetFailsBeforeAnyFileIsOpened) {
  test_support::PipelineFixture f;
  f.model_runtime = true;
  // A freshly made id belongs to no asset of the session. The model runtime is on, so the zero
  // counts below show that the id is refused before the model attempt gets going.
  auto analysed =
      analyse_asset_with_fallback(*f.engine, *f.session, merrow_engine::new_asset_id(), {});
  ASSERT_FALSE(analysed.has_value());
  EXPECT_EQ(analysed.error().display(), "invalid input: unknown project asset");
  EXPECT_EQ(f.provider->opens.load(), 0);
  EXPECT_EQ(f.builds.load(), 0);
}

}  // namespace
}  // namespace merrow
