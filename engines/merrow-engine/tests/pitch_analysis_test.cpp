/*
 * Checks how the engine analyses pitch: which detector an import ends up with, what is cached,
 * when a result may be stored and how sources are decoded. Most tests build an AnalysisFixture,
 * which supplies an engine, a session and one imported asset. They steer it through engine hooks
 * or counting detectors, then call the API and compare results with call counts and cache entry
 * counts. Hooks must be set before the call under test, and a test that swaps the engine loses the
 * hooks of the old one. The last test covers the error text when no ONNX Runtime library is found.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "analysis_fixture.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/service/source_decode.hpp"

namespace merrow_engine {
namespace {

// Only the bare message is given here; the error's display text puts "pitch inference failed: " in
// front, and the fallback reason is compared with that full form.
pitch_core::PitchAnalysisError inference_failure() {
  return pitch_core::PitchAnalysisError::inference("SwiftF0 session is poisoned");
}

TEST(ImportAnalysis, WithoutAnOnnxRuntimeTheImportUsesYin) {
  EngineSettings settings = default_engine_settings();
  test_support::AnalysisFixture f(settings);
  // A user-chosen library that does not exist: the only candidate, so nothing is found.
  EngineSettings missing = settings;
  missing.onnx_runtime_path = f.dir.path() / "no-such-libonnxruntime.so";
  // Only the engine is replaced. The session and asset still come from the fixture, so the import
  // below runs on the same document with different settings.
  f.engine = std::move(*new_engine(missing));
  EXPECT_FALSE(onnx_runtime_available(*f.engine));

  auto imported = analyse_imported_asset(*f.engine, *f.session, f.asset.id, {});
  ASSERT_TRUE(imported.has_value()) << imported.error().display();
  EXPECT_EQ(imported->detector, DetectorKind::Yin);
  // The reason is the locator's own text, naming where it looked.
  ASSERT_TRUE(imported->fallback_reason.has_value());
  // Only the file name is searched for, because the directory before it is the fixture's own and
  // is not fixed text.
  EXPECT_NE(imported->fallback_reason->find("no-such-libonnxruntime.so"), std::string::npos)
      << *imported->fallback_reason;
  auto stored = find_analysis(*f.session, f.asset.id);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->pitch.detector, DetectorKind::Yin);
  EXPECT_EQ(pitch_core::detector_name(stored->pitch.detector), "yin");
  EXPECT_GE(stored->notes.notes.size(), 5u);
  EXPECT_EQ(stored->fingerprint, f.asset.fingerprint);
}

TEST(ImportAnalysis, ASwiftF0FailureFallsBackToYin) {
  test_support::AnalysisFixture f;
  f.use_counting_detectors();
  // Forces the availability answer, so the import tries SwiftF0 first whether or not the machine
  // has the library.
  f.engine->hooks.onnx_runtime_found = [] { return true; };
  // The replacement supplies the detector's result, so SwiftF0 is reached and counted but returns
  // an error. This is a failure while running, unlike the previous test, where no runtime is found
  // at all.
  f.swift->replace = [] {
    return std::expected<pitch_core::PitchTrack, pitch_core::PitchAnalysisError>(
        std::unexpected(inference_failure()));
  };
  auto imported = analyse_imported_asset(*f.engine, *f.session, f.asset.id, {});
  ASSERT_TRUE(imported.has_value()) << imported.error().display();
  EXPECT_EQ(imported->detector, DetectorKind::Yin);
  EXPECT_EQ(imported->fallback_reason, "pitch inference failed: SwiftF0 session is poisoned");
  // One call each: the failed SwiftF0 run is not retried, and YIN runs once in its place.
  EXPECT_EQ(f.swift->calls.load(), 1);
  EXPECT_EQ(f.yin->calls.load(), 1);
  EXPECT_EQ(find_analysis(*f.session, f.asset.id)->pitch.detector, DetectorKind::Yin);
  // The failed SwiftF0 run cached nothing.
  EXPECT_EQ(f.engine->analysis.pitch_tracks.entry_count(), 1u);
}

TEST(ImportAnalysis, ASwiftF0AnalysisCarriesNoFallbackReason) {
  test_support::AnalysisFixture f;
  f.use_counting_detectors();
  f.engine->hooks.onnx_runtime_found = [] { return true; };
  auto imported = analyse_imported_asset(*f.engine, *f.session, f.asset.id, {});
  ASSERT_TRUE(imported.has_value()) << imported.error().display();
  EXPECT_EQ(imported->detector, DetectorKind::SwiftF0);
  EXPECT_EQ(imported->fallback_reason, std::nullopt);
  EXPECT_EQ(f.yin->calls.load(), 0);
}

TEST(ImportAnalysis, TheFallbackLineIsOneLine) {
  // Each line break character becomes one space, so "bad model\nsecond line\r" turns into "bad
  // model second line " with the trailing space kept before the bracket. An empty reason leaves
  // empty brackets rather than dropping them.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"no ONNX Runtime library was found",
       "Pitch detection: SwiftF0 is unavailable (no ONNX Runtime library was found); using YIN."},
      {"bad model\nsecond line\r",
       "Pitch detection: SwiftF0 is unavailable (bad model second line ); using YIN."},
      {"", "Pitch detection: SwiftF0 is unavailable (); using YIN."},
  };
  for (const auto& [reason, line] : cases) EXPECT_EQ(detector_fallback_line(reason), line);
}

TEST(ImportAnalysis, ACancelDuringSwiftF0EndsTheImportWithoutYin) {
  test_support::AnalysisFixture f;
  f.use_counting_detectors();
  f.engine->hooks.onnx_runtime_found = [] { return true; };
  sync_core::CancelToken token;
  // Cancels the import's own token from inside the detector run, so the cancel arrives after
  // SwiftF0 has started. A cancelled error must be told apart from an inference failure: falling
  // back here would start a second detector for an import the user has stopped.
  f.swift->replace = [&] {
    cancel(token);
    return std::expected<pitch_core::PitchTrack, pitch_core::PitchAnalysisError>(
        std::unexpected(pitch_core::PitchAnalysisError::cancelled()));
  };
  auto imported = analyse_imported_asset(*f.engine, *f.session, f.asset.id, token);
  ASSERT_FALSE(imported.has_value());
  EXPECT_EQ(imported.error().kind, EngineErrorKind::Cancelled);
  EXPECT_EQ(imported.error().display(), "operation cancelled");
  EXPECT_EQ(f.yin->calls.load(), 0);
  EXPECT_EQ(find_analysis(*f.session, f.asset.id), nullptr);
  EXPECT_EQ(f.engine->analysis.pitch_tracks.entry_count(), 0u);
}

TEST(PitchAnalysis, ASecondAnalysisRunsTheDetectorOnce) {
  test_support::AnalysisFixture f;
  f.use_counting_detectors();
  // The request names its detector, so the import's choice between SwiftF0 and YIN plays no part
  // and no runtime hook is needed.
  const AnalysisRequest request{headless_detection_settings(), DetectorKind::Yin};
  const SessionView view = session_view(*f.session);
  std::vector<std::pair<std::size_t, std::size_t>> reports;
  const pitch_core::PitchProgress record = [&](std::size_t done, std::size_t total) {
    reports.emplace_back(done, total);
  };
  auto first = analyse_asset(*f.engine, view, f.asset.id, request,
                             analysis_segmentation_settings(), {}, record);
  ASSERT_TRUE(first.has_value()) << first.error().display();
  // The detector's own reports, ending complete.
  const std::size_t frames = first->pitch.frames.size();
  // At least two reports on a real run make it distinguishable from a cache hit, which gives
  // exactly one.
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.back(), std::make_pair(frames, frames));
  // Cleared so that the comparison below sees only what the second call reports.
  reports.clear();
  auto second = analyse_asset(*f.engine, view, f.asset.id, request,
                              analysis_segmentation_settings(), {}, record);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*first, *second);
  // The cached track: one report, complete.
  EXPECT_EQ(reports, (std::vector<std::pair<std::size_t, std::size_t>>{{frames, frames}}));
  EXPECT_EQ(f.yin->calls.load(), 1);
  EXPECT_EQ(f.engine->analysis.pitch_tracks.entry_count(), 1u);
  EXPECT_EQ(f.engine->analysis.note_sequences.entry_count(), 1u);
  EXPECT_EQ(f.engine->analysis.spectra.entry_count(), 1u);
  EXPECT_EQ(f.engine->artifacts.decoded_pcm.entry_count(), 1u);

  // Only the re-attack threshold differs: the spectrum is reused, the notes are new.
  auto segmentation = analysis_segmentation_settings();
  // The value has to differ from the default threshold; an equal one would find the existing note
  // sequence and leave the count at 1.
  segmentation.reattack_db = 9.0f;
  ASSERT_TRUE(analyse_asset(*f.engine, view, f.asset.id, request, segmentation, {}, {}));
  EXPECT_EQ(f.yin->calls.load(), 1);
  EXPECT_EQ(f.engine->analysis.spectra.entry_count(), 1u);
  EXPECT_EQ(f.engine->analysis.note_sequences.entry_count(), 2u);
}

TEST(PitchAnalysis, AnEditDuringTheAnalysisRefusesTheStore) {
  test_support::AnalysisFixture f;
  f.use_counting_detectors();
  // Runs inside the detector call, after the analysis has begun and before its result is stored. A
  // rename does not touch the audio, yet it moves the project's revision, and that alone is enough
  // to refuse the store.
  f.yin->before = [&] {
    EditRequest rename;
    rename.edits.push_back(edit::RenameProject{"Renamed"});
    // An ASSERT in a lambda returns from the lambda only, so a failed edit is recorded but the
    // test body carries on.
    ASSERT_TRUE(apply_edit_api(*f.session, rename).has_value());
  };
  const AnalysisRequest request{headless_detection_settings(), DetectorKind::Yin};
  auto stored = analyse_and_store(*f.engine, *f.session, f.asset.id, request, {}, {});
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().kind, EngineErrorKind::Project);
  ASSERT_NE(stored.error().wrapped<ProjectError>(), nullptr);
  EXPECT_EQ(stored.error().wrapped<ProjectError>()->kind, ProjectErrorKind::Revision);
  EXPECT_EQ(find_analysis(*f.session, f.asset.id), nullptr);
  EXPECT_TRUE(session_view(*f.session).analyses->empty());
  // The track stays cached: the retry stores without detecting again.
  f.yin->before = nullptr;
  ASSERT_TRUE(analyse_and_store(*f.engine, *f.session, f.asset.id, request, {}, {}).has_value());
  EXPECT_EQ(f.yin->calls.load(), 1);
  EXPECT_NE(find_analysis(*f.session, f.asset.id), nullptr);
}

TEST(PitchAnalysis, RefusalsBeforeAnyDetectorIsBuilt) {
  test_support::AnalysisFixture f;
  f.use_counting_detectors();
  const SessionView view = session_view(*f.session);
  AnalysisRequest request{headless_detection_settings(), DetectorKind::SwiftF0};
  auto unknown = analyse_asset(*f.engine, view, new_asset_id(), request,
                               analysis_segmentation_settings(), {}, {});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().display(), "invalid input: unknown project asset");

  // An empty range, 500 Hz to 500 Hz. The asset id passed below is unknown as well, so getting an
  // Analysis error instead of the unknown asset message shows that the settings are checked before
  // the asset is looked up.
  request.detection.min_hz = 500.0f;
  request.detection.max_hz = 500.0f;
  auto bad = analyse_asset(*f.engine, view, new_asset_id(), request,
                           analysis_segmentation_settings(), {}, {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, EngineErrorKind::Analysis);
  EXPECT_EQ(f.builds.load(), 0);
}

TEST(PitchAnalysis, ASourceRewrittenWithOtherBytesFailsAsAProjectError) {
  test_support::AnalysisFixture f;
  // Read before the truncating open below, after which the size would be 0. Keeping the length the
  // same means that the content, not the file size, has to give the change away.
  const auto size = std::filesystem::file_size(f.take_path);
  {
    // The enclosing block closes the stream, so the zero bytes are flushed to disk before the
    // analysis opens the file.
    std::ofstream rewrite(f.take_path, std::ios::binary | std::ios::trunc);
    rewrite << std::string(size, '\0');
  }
  auto result = analyse_asset(*f.engine, session_view(*f.session), f.asset.id,
                              {headless_detection_settings(), DetectorKind::Yin},
                              analysis_segmentation_settings(), {}, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, EngineErrorKind::Project);
  EXPECT_EQ(f.engine->analysis.pitch_tracks.entry_count(), 0u);
}

TEST(PitchDetectorSlot, ConcurrentFirstRequestsBuildOneSwiftF0Detector) {
  test_support::AnalysisFixture f;
  f.use_counting_detectors();
  std::vector<std::thread> threads;
  // Sized up front so that each thread writes its own element: no lock is needed, and the vector
  // must not grow while they run.
  std::vector<std::shared_ptr<PitchDetector>> got(4);
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] { got[i] = *acquire_pitch_detector(*f.engine, DetectorKind::SwiftF0); });
  }
  // The joins must come before the checks, which read what the threads wrote.
  for (auto& t : threads) t.join();
  EXPECT_EQ(f.builds.load(), 1);
  for (const auto& d : got) EXPECT_EQ(d.get(), f.swift.get());
}

TEST(PitchDetectorSlot, AFailedBuildLeavesTheSlotEmptyForTheNextTry) {
  test_support::AnalysisFixture f;
  int attempts = 0;
  f.engine->hooks.build_detector = [&](DetectorKind)
      -> std::expected<std::shared_ptr<PitchDetector>, EngineError> {
    if (++attempts == 1) return std::unexpected(EngineError::invalid_input("no model"));
    // Shares ownership with the fixture's f.swift, so the detector outlives the temporary results
    // below. The third request therefore finds it still alive, and attempts stays at 2: one
    // failure and one build.
    return std::static_pointer_cast<PitchDetector>(f.swift);
  };
  EXPECT_FALSE(acquire_pitch_detector(*f.engine, DetectorKind::SwiftF0).has_value());
  EXPECT_TRUE(acquire_pitch_detector(*f.engine, DetectorKind::SwiftF0).has_value());
  EXPECT_TRUE(acquire_pitch_detector(*f.engine, DetectorKind::SwiftF0).has_value());
  EXPECT_EQ(attempts, 2);
}

// The SwiftF0 session holds the model and the runtime's working memory (over a hundred
// megabytes once it has run): it is shared while analyses run and let go when the last one
// is done, then opened again for the next.
TEST(PitchDetectorSlot, TheSwiftF0DetectorIsLetGoOnceNoAnalysisHoldsIt) {
  test_support::AnalysisFixture f;
  // Weak pointers let the test see when a detector is destroyed without keeping it alive itself.
  // For the same reason the hook makes a new detector each time instead of handing out the
  // fixture's, which the fixture would hold.
  std::vector<std::weak_ptr<PitchDetector>> built;
  f.engine->hooks.build_detector = [&](DetectorKind kind) -> std::expected<std::shared_ptr<PitchDetector>, EngineError> {
    auto detector = std::make_shared<test_support::CountingDetector>(kind);
    built.push_back(detector);
    return detector;
  };
  const AnalysisRequest request{headless_detection_settings(), DetectorKind::SwiftF0};
  ASSERT_TRUE(analyse_asset(*f.engine, session_view(*f.session), f.asset.id, request,
                            analysis_segmentation_settings(), {}, {}).has_value());
  ASSERT_EQ(built.size(), 1u);
  EXPECT_TRUE(built[0].expired()) << "the engine keeps the SwiftF0 session after the analysis";

  {
    // Both handles are held until the block ends, so the second request must find the first one's
    // detector. The build count is then 2: one for the finished analysis above and one shared by
    // this pair.
    auto first = acquire_pitch_detector(*f.engine, DetectorKind::SwiftF0);
    auto second = acquire_pitch_detector(*f.engine, DetectorKind::SwiftF0);
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(first->get(), second->get()) << "analyses at once share one session";
    EXPECT_EQ(built.size(), 2u);
  }
  EXPECT_TRUE(built[1].expired());
}

// Counts each request to open a source, then forwards it to the standard provider, so decoding
// itself is unchanged. The count rises before the forward, so an open that fails is counted too.
class CountingProvider final : public SourceProvider {
 public:
  std::expected<std::unique_ptr<SourceDecoder>, EngineError> open_source(
      const std::filesystem::path& path, const Engine& engine) const override {
    opens.fetch_add(1);
    return standard_source_provider()->open_source(path, engine);
  }
  // Mutable because open_source is const, and atomic so that opens from several threads are
  // counted correctly.
  mutable std::atomic<int> opens{0};
};

TEST(PitchAnalysis, ASourceTooLargeForTheDecodeCacheIsDecodedOnce) {
  test_support::AnalysisFixture f;
  EngineSettings small = default_engine_settings();
  small.cache_bytes = 1 << 20;  // decoded PCM gets 256 KiB: less than the take
  auto provider = std::make_shared<CountingProvider>();
  // The test keeps its own pointer to the provider so that it can read the count after the engine
  // has used it.
  f.engine = std::move(*new_engine_with_provider(small, provider));
  auto result = analyse_asset(*f.engine, session_view(*f.session), f.asset.id,
                              {headless_detection_settings(), DetectorKind::Yin},
                              analysis_segmentation_settings(), {}, {});
  ASSERT_TRUE(result.has_value()) << result.error().display();
  // With no cache entry to go back to, a single open means the whole analysis worked from one
  // decode.
  EXPECT_EQ(f.engine->artifacts.decoded_pcm.entry_count(), 0u);
  EXPECT_EQ(provider->opens.load(), 1);
  EXPECT_FALSE(result->notes.notes.empty());
}

TEST(SourceDecode, TheSecondDecodeIsTheSharedBufferWithoutOpeningTheFile) {
  test_support::AnalysisFixture f;
  const SessionView view = session_view(*f.session);
  auto first = decode_source(*f.engine, view, f.asset, {});
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_EQ((*first)->frames(), f.asset.source_frames);
  std::filesystem::remove(f.take_path);  // a lookup that opened the file would fail now
  auto second = decode_source(*f.engine, view, f.asset, {});
  ASSERT_TRUE(second.has_value());
  // Compares addresses, not samples. The first result is still held here, so its memory cannot
  // have been reused for a second buffer at the same address.
  EXPECT_EQ(first->get(), second->get());
}

TEST(SourceDecode, AGeometryOtherThanTheSavedOneIsRefused) {
  test_support::AnalysisFixture f;
  AudioAsset stereo = f.asset;
  stereo.channels = 2;
  // A copy of the project is changed and put into the view, leaving the session's own project
  // alone. Asset and project must both say two channels, so that the only disagreement is with the
  // file's actual PCM.
  auto project = std::make_shared<Project>(*session_view(*f.session).status.project);
  project->assets.front() = stereo;
  SessionView view = session_view(*f.session);
  view.status.project = project;
  auto decoded = decode_source(*f.engine, view, stereo, {});
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().display(),
            "invalid input: decoded asset differs from its saved PCM geometry");
  // The refused buffer must not stay in the cache, where a later lookup could return it.
  EXPECT_EQ(f.engine->artifacts.decoded_pcm.entry_count(), 0u);
}

}  // namespace
}  // namespace merrow_engine

#include "merrow-engine/infrastructure/onnx_runtime.hpp"

namespace merrow_engine {
namespace {

TEST(OnnxRuntimeLocator, AFailedSearchAsksForALibrary) {
  EngineSettings settings = default_engine_settings();
  settings.onnx_runtime_path = "/nonexistent/merrow/libonnxruntime.so.1";
  // Both calls must fail, since reading error() from an expected that holds a value is undefined.
  // The list keeps its own copies of the errors, so they outlive the temporary results they came
  // from.
  for (const auto& error : {onnx_runtime_candidates(settings).error(),
                            open_swift_f0_detector(settings).error()}) {
    EXPECT_EQ(error.kind, EngineErrorKind::Analysis);
    const std::string text = error.display();
    EXPECT_NE(text.find("/nonexistent/merrow/libonnxruntime.so.1"), std::string::npos) << text;
    constexpr std::string_view hint =
        ". Supply an ONNX Runtime library via swift_f0.onnx_runtime or --ort-library.";
    // Stops the test before the subtraction below: with a text shorter than the hint, the unsigned
    // difference would wrap round and substr would throw.
    ASSERT_GE(text.size(), hint.size());
    EXPECT_EQ(text.substr(text.size() - hint.size()), hint) << text;
  }
}

}  // namespace
}  // namespace merrow_engine
