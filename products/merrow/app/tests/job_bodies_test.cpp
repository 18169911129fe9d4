/*
 * Runs the bodies of the background jobs directly and checks the events they send. A job is built
 * from a session view, ids or paths and run with the context of a test_support::BodyRun, which
 * then hands back the events, either as one expected result or as the whole list. The tests work
 * from the take that test_support::imported_take() returns, with its engine, session and folder. A
 * test that needs a different project therefore edits a copied or newly made session, and files
 * are written to that folder under names of their own.
 */
#include "merrow-app/job_bodies.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_fixtures.hpp"
#include "merrow-engine/api/project_render.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/document/project_lookup.hpp"
#include "merrow-engine/domain/project_checks.hpp"

namespace merrow {
namespace {

namespace fs = std::filesystem;
namespace me = merrow_engine;

// Success gives a marker text instead of touching an error that is not there, so a comparison
// fails with a readable message.
template <class T>
std::string error_of(const JobResult<T>& result) {
  return result ? std::string("<no error>") : result.error().text;
}
// Both a success and a failure that carries only text give nullopt, so comparing the result with a
// JobRefusal fails in either case.
template <class T>
std::optional<JobRefusal> refusal_of(const JobResult<T>& result) {
  if (result || result.error().refusal() == nullptr) return std::nullopt;
  return *result.error().refusal();
}

TEST(ImportBody, TakeWavNamesProjectAndClipAndCannotBeUndone) {
  auto& take = test_support::imported_take();
  ASSERT_NE(take.loaded, nullptr);
  const me::SessionStatus status = me::session_status_api(take.loaded->session);
  ASSERT_NE(status.project, nullptr);
  EXPECT_EQ(status.project->name, "take");
  ASSERT_EQ(status.project->tracks.size(), 1u);
  const me::Track& track = status.project->tracks.front();
  EXPECT_EQ(track.name, kLeadVocalName);
  // The ids kept beside the session must be those inside the project, because the other tests
  // address track, clip and asset through them.
  EXPECT_EQ(track.id, take.loaded->track);
  ASSERT_EQ(track.clips.size(), 1u);
  EXPECT_EQ(track.clips.front().name, "take");
  EXPECT_EQ(track.clips.front().id, take.loaded->clip);
  EXPECT_EQ(track.clips.front().asset, take.loaded->asset);
  // The history begins with the imported state, so the steps of the import itself are not offered
  // for undo.
  EXPECT_FALSE(status.can_undo);
  EXPECT_FALSE(status.can_redo);
  EXPECT_EQ(take.loaded->source, take.take);

  // Analysed (YIN, as this engine finds no runtime), measured and tuned.
  EXPECT_NE(me::find_analysis(take.loaded->session, take.loaded->asset), nullptr);
  EXPECT_EQ(take.loaded->detector, DetectorChoice::Yin);
  // The reason for the fallback has to be present, since the detector value alone does not say
  // that another one was passed over.
  EXPECT_TRUE(take.loaded->detector_fallback.has_value());
  ASSERT_FALSE(take.loaded->waveform.levels.empty());
  EXPECT_EQ(take.loaded->waveform.levels.front().size(), kImportWaveformBins);
  EXPECT_FALSE(take.loaded->contour.notes.empty());
  // Only the presence of rules is checked here; the next test checks which scale they hold.
  EXPECT_TRUE(status.project->tuning.rules.has_value());
}

// The sung phrases score well for several keys, so the estimate stays unsure: the take is
// tuned chromatically, not to a guess.
TEST(ImportBody, AKeyBelowTheConfidenceGateLocksNoScale) {
  auto& take = test_support::imported_take();
  ASSERT_NE(take.loaded, nullptr);
  const me::ContourKey& key = take.loaded->contour.key;
  ASSERT_FALSE(key.candidates.empty());
  // This and the next line are preconditions: confidence under the gate, yet a first candidate
  // scoring at least 0.45. If the take stopped meeting them, the final check could pass without
  // telling the two rules apart.
  ASSERT_LT(key.confidence, kAutoKeyMinConfidence);
  ASSERT_GE(key.candidates.front().score, 0.45f) << "a candidate the score rule would have taken";
  const me::Project& project = take.project();
  ASSERT_TRUE(project.tuning.rules.has_value());
  // The C is nominal, as a chromatic scale contains every pitch class whatever its root.
  EXPECT_EQ(project.tuning.rules->scale, harmony_core::Scale::of(harmony_core::PitchClass::C,
                                                                 harmony_core::ScaleKind::Chromatic));
}

// The stem serves as the name when it is non-empty, valid UTF-8. The bytes ff fe are not, and "/"
// and "" have no stem, so those three fall back to kVocalTakeName.
TEST(ImportBody, ProjectNameFromTheFileStem) {
  struct Case {
    fs::path path;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"/music/take.wav", "take"},          {"take", "take"},
      {"/music/Lied über.flac", "Lied über"}, {"/music/\xff\xfe.wav", std::string(kVocalTakeName)},
      {"/", std::string(kVocalTakeName)},   {"", std::string(kVocalTakeName)},
  };
  for (const Case& c : cases) EXPECT_EQ(project_name_for_audio(c.path), c.name) << c.path;
}

TEST(ImportBody, PathThatIsNotUtf8IsRefusedWithTheEnginesText) {
  // The name falls back to "Vocal Take" (above), but a project cannot record such a path:
  // the import stops with the engine's explanation instead of a broken project.
  auto& take = test_support::imported_take();
  const fs::path odd = take.dir / "\xff\xfe.wav";
  // The copy holds the same audio that imported without trouble, so its name is the only reason
  // left for the refusal.
  fs::copy_file(take.take, odd, fs::copy_options::overwrite_existing);
  auto imported = import_audio_project(*take.engine, odd, {}, JobProgress{});
  ASSERT_FALSE(imported.has_value());
  EXPECT_NE(imported.error().text.find("not valid UTF-8"), std::string::npos) << imported.error();
}

TEST(ImportBody, FailuresCarryTheirTexts) {
  auto& take = test_support::imported_take();
  auto missing = import_audio_project(*take.engine, take.dir / "none.wav", {}, JobProgress{});
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(missing.error().text.empty());
  // The job sends the failure with the path it was given.
  test_support::BodyRun run(take.engine);
  ImportJob{take.dir / "none.wav"}.run(run.context);
  auto event = run.result<JobEvent::Imported>();
  EXPECT_EQ(event.source, take.dir / "none.wav");
  // No generation was passed to BodyRun, so this is its default; the render tests pass 5 instead.
  EXPECT_EQ(event.generation, 3u);
  // The job must hand on the very text that the direct call produced for the same path.
  EXPECT_EQ(error_of(event.result), missing.error().text);
}

// The tonic is a pitch class index counted from C, so 2 is D and 7 is G.
me::ContourKeyCandidate key(std::uint8_t tonic, harmony_core::KeyMode mode, float score) {
  return {tonic, mode, score};
}

// From a confidence of 0.45 upwards, that value included, the scale follows the key or, without
// one, the first candidate; below it the result is chromatic. So D minor at 0.44 gives chromatic
// and at 0.45 D minor, while a score of 0.3 does not hold G major back.
TEST(ImportBody, ScaleFromTheContoursKey) {
  using harmony_core::KeyMode;
  using harmony_core::ScaleKind;
  const auto chromatic = harmony_core::Scale::of(harmony_core::PitchClass::C, ScaleKind::Chromatic);
  const auto d_minor = harmony_core::Scale::of(harmony_core::pitch_class_from_index(2), ScaleKind::Minor);
  const auto g_major = harmony_core::Scale::of(harmony_core::pitch_class_from_index(7), ScaleKind::Major);
  struct Case {
    const char* name;
    me::ContourKey key;
    harmony_core::Scale scale;
  };
  // The gate is the estimate's confidence; a candidate's own score (high for any tonal take)
  // locks nothing.
  const std::vector<Case> cases = {
      {"confidence 0.44", {key(2, KeyMode::Minor, 0.8f), 0.44f, {key(2, KeyMode::Minor, 0.8f)}}, chromatic},
      {"confidence 0.45", {key(2, KeyMode::Minor, 0.8f), 0.45f, {key(2, KeyMode::Minor, 0.8f)}}, d_minor},
      {"confidence 0.45 with a low score", {key(7, KeyMode::Major, 0.3f), 0.45f, {key(7, KeyMode::Major, 0.3f)}},
       g_major},
      {"no key, a well-scored first candidate at 3 %",
       {std::nullopt, 0.03f, {key(4, KeyMode::Major, 0.83f), key(1, KeyMode::Minor, 0.8f)}}, chromatic},
      {"no key, the first candidate at 0.45",
       {std::nullopt, 0.45f, {key(7, KeyMode::Major, 0.6f), key(2, KeyMode::Minor, 0.3f)}}, g_major},
      {"a confidence that is not a number", {key(2, KeyMode::Minor, 0.8f), NAN, {key(2, KeyMode::Minor, 0.8f)}},
       chromatic},
      {"nothing at all", {}, chromatic},
  };
  // Any comparison with NaN is false, so the gate has to be passed by a true "at least" test; a
  // rule that only rejected smaller values would let NaN lock a scale. The empty key checks that a
  // missing first candidate is never read.
  for (const Case& c : cases) EXPECT_EQ(import_scale_from_key(c.key), c.scale) << c.name;
}

// Opens the bundle in a job and returns its one event.
JobEvent::ProjectOpened open_in_job(const fs::path& bundle) {
  // The shared take's engine does the work, but the project comes from the bundle on disk alone.
  test_support::BodyRun run(test_support::imported_take().engine);
  OpenProjectJob{bundle}.run(run.context);
  return run.result<JobEvent::ProjectOpened>();
}

TEST(OpenBody, OpensTheLeadClipWithItsOverviewContourAndDetector) {
  auto& take = test_support::imported_take();
  // Saving works on a copy, so whatever it does to a session stays out of the shared take.
  me::ProjectSession copy = take.loaded->session;
  auto saved = me::save_project_bundle(copy, std::optional<fs::path>(take.dir / "song.merrow"), true);
  ASSERT_TRUE(saved.has_value()) << saved.error().display();
  auto event = open_in_job(*saved);
  EXPECT_EQ(event.project, *saved);
  ASSERT_TRUE(event.result.has_value()) << event.result.error();
  // The first star opens the result and the second follows the pointer it holds.
  const OpenedProject& opened = **event.result;
  // The job was given nothing but a path, so these ids must have survived the trip through the
  // bundle.
  EXPECT_EQ(opened.track, take.loaded->track);
  EXPECT_EQ(opened.clip, take.loaded->clip);
  EXPECT_EQ(opened.detector, DetectorChoice::Yin);
  ASSERT_TRUE(opened.waveform.has_value());
  // Opening uses its own bin count, separate from kImportWaveformBins, which import uses.
  EXPECT_EQ(opened.waveform->levels.front().size(), kOpenWaveformBins);
  ASSERT_TRUE(opened.contour.has_value());
  EXPECT_EQ(opened.contour->notes.size(), take.loaded->contour.notes.size());
}

TEST(OpenBody, FirstTrackWithoutClipFailsThoughALaterTrackHasOne) {
  auto& take = test_support::imported_take();
  const me::SessionStatus status = me::session_status_api(take.loaded->session);

  auto empty = me::new_project_session("Empty", 48000);
  ASSERT_TRUE(empty.has_value());
  auto empty_saved = me::save_project_bundle(*empty, std::optional<fs::path>(take.dir / "empty.merrow"), true);
  ASSERT_TRUE(empty_saved.has_value()) << empty_saved.error().display();
  // A project without tracks has a refusal of its own, distinct from the one for a first track
  // that has no clip.
  EXPECT_EQ(refusal_of(open_in_job(*empty_saved).result), JobRefusal::NoTracks);

  // The take's clip moves to a second track behind an empty one.
  me::ProjectSession session = take.loaded->session;
  me::Track backing = me::new_track("Backing");
  me::Track lead = me::new_track("Lead");
  // The id is read before the track is moved into the request below.
  const me::TrackId lead_id = lead.id;
  me::EditRequest request;
  // The edits are meant for exactly this revision of the session.
  request.expected_revision = status.revision;
  // Order matters: the old track goes first, Backing is added before Lead and so becomes the first
  // track, and Lead has to exist before a clip can be put on it.
  request.edits.push_back(me::edit::RemoveTrack{take.loaded->track});
  request.edits.push_back(me::edit::AddTrack{std::move(backing)});
  request.edits.push_back(me::edit::AddTrack{std::move(lead)});
  // The clip is copied out of the earlier status while the request is being built, so removing its
  // track does not lose it.
  request.edits.push_back(me::edit::AddClip{status.project->tracks.front().clips.front(), lead_id});
  auto applied = me::apply_edit_api(session, std::move(request));
  ASSERT_TRUE(applied.has_value()) << applied.error().display();
  auto saved = me::save_project_bundle(session, std::optional<fs::path>(take.dir / "two-tracks.merrow"), true);
  ASSERT_TRUE(saved.has_value()) << saved.error().display();
  // Only the first track is considered: the clip on Lead does not rescue the project.
  EXPECT_EQ(refusal_of(open_in_job(*saved).result), JobRefusal::NoVocalClip);

  auto broken = open_in_job(take.dir / "missing.merrow");
  // No particular refusal is expected for a missing bundle, just a failure.
  EXPECT_FALSE(broken.result.has_value());
}

TEST(GuideBody, MidiPathWinsOverAVocalPath) {
  auto& take = test_support::imported_take();
  const fs::path midi = take.dir / "guide.mid";
  ExportTarget target;
  target.settings = me::ExportSettings{0, me::ExportFormat::midi(), {}};
  target.path = midi;
  // The guide is the take's own notes exported as MIDI, so there is a valid file with notes to
  // align to.
  ASSERT_TRUE(run_export(*take.engine, take.view(), std::span(&target, 1), std::nullopt, true, {}, {}));

  test_support::BodyRun run(take.engine);
  // Both a MIDI path and a vocal path are given. The type held by the result shows which one was
  // used: GuideAlignment for MIDI, VocalReference for a recording.
  ReferenceGuideJob{take.view(), take.loaded->clip, midi, take.take, std::nullopt}.run(run.context);
  auto event = run.result<JobEvent::GuideAligned>();
  ASSERT_TRUE(event.result.has_value()) << event.result.error();
  ASSERT_TRUE(std::holds_alternative<me::GuideAlignment>((*event.result)->value));
  const auto& aligned = std::get<me::GuideAlignment>((*event.result)->value);
  EXPECT_EQ(aligned.clip, take.loaded->clip);
  // MIDI guides have their own alignment settings; a staged vocal reference is expected to carry
  // kDocumentAlignmentConfig instead.
  EXPECT_EQ(aligned.guide.settings, midi_guide_alignment());
}

TEST(GuideBody, VocalReferenceIsAnalysedNotAligned) {
  auto& take = test_support::imported_take();
  const fs::path reference = take.dir / "reference.wav";
  test_support::write_wav(reference, test_support::sung_phrases(44100));
  test_support::BodyRun run(take.engine);
  // Without a MIDI path the recording is used. The result is its path and analysis only; making it
  // the clip's guide is the work of ReferenceStagingJob.
  ReferenceGuideJob{take.view(), take.loaded->clip, std::nullopt, reference, std::nullopt}.run(
      run.context);
  auto event = run.result<JobEvent::GuideAligned>();
  ASSERT_TRUE(event.result.has_value()) << event.result.error();
  ASSERT_TRUE(std::holds_alternative<VocalReference>((*event.result)->value));
  const auto& vocal = std::get<VocalReference>((*event.result)->value);
  EXPECT_EQ(vocal.path, reference);
  EXPECT_FALSE(vocal.analysis.notes.notes.empty());
}

TEST(GuideBody, FailuresCarryTheirTexts) {
  auto& take = test_support::imported_take();
  const fs::path quiet = take.dir / "quiet.wav";
  test_support::write_wav(quiet, test_support::silence(16000, 32000));
  struct Case {
    const char* name;
    std::optional<fs::path> vocal;
    JobRefusal refusal;
  };
  // The two refusals differ: nothing to work with at all, against a readable recording in which no
  // notes were found.
  const std::vector<Case> cases = {{"no guide at all", std::nullopt, JobRefusal::NoGuide},
                                   {"a silent reference", quiet, JobRefusal::ReferenceNoNotes}};
  for (const Case& c : cases) {
    test_support::BodyRun run(take.engine);
    ReferenceGuideJob{take.view(), take.loaded->clip, std::nullopt, c.vocal, std::nullopt}.run(
        run.context);
    EXPECT_EQ(refusal_of(run.result<JobEvent::GuideAligned>().result), c.refusal) << c.name;
  }
}

// The reference analysed once, for the staging cases.
VocalReference analysed_reference(test_support::ImportedTake& take, const fs::path& path) {
  test_support::write_wav(path, test_support::sung_phrases(44100));
  test_support::BodyRun run(take.engine);
  ReferenceGuideJob{take.view(), take.loaded->clip, std::nullopt, path, std::nullopt}.run(
      run.context);
  auto event = run.result<JobEvent::GuideAligned>();
  // ASSERT cannot be used here, since it returns without a value and this function has one to
  // return. A failure is recorded, and the caller gets an empty reference.
  EXPECT_TRUE(event.result.has_value());
  if (!event.result) return {};
  return std::get<VocalReference>((*event.result)->value);
}

TEST(GuideBody, StagingAddsTheReferenceAndItsAnalysisAsTheClipsGuideToACopyOnly) {
  auto& take = test_support::imported_take();
  const VocalReference reference = analysed_reference(take, take.dir / "staged.wav");
  // The view is taken once, so the job and the comparisons below refer to the same snapshot.
  const me::SessionView view = take.view();
  test_support::BodyRun run(take.engine);
  ReferenceStagingJob{view, take.loaded->clip, reference}.run(run.context);
  auto event = run.result<JobEvent::GuideAligned>();
  ASSERT_TRUE(event.result.has_value()) << event.result.error();
  const auto& staged = std::get<StagedReference>((*event.result)->value);
  // The result names the session and revision it was built from, which ties the staged state to
  // that snapshot.
  EXPECT_EQ(staged.session_id, view.session_id);
  EXPECT_EQ(staged.revision, view.status.revision);
  EXPECT_TRUE(view.is_current()) << "the session itself is not touched";

  const me::Project& project = *staged.state.project;
  // Exactly one asset is added, and it is the last one, which the next line depends on.
  ASSERT_EQ(project.assets.size(), view.status.project->assets.size() + 1);
  const me::AudioAsset& asset = project.assets.back();
  // The asset records the canonical path, so the expectation is resolved in the same way before
  // comparing.
  EXPECT_EQ(asset.path, fs::canonical(reference.path));
  ASSERT_EQ(staged.state.analyses.count(asset.id), 1U);
  const me::AnalysisResult& analysis = *staged.state.analyses.at(asset.id);
  // The analysis is filed under the new asset's id and names that id itself, while its notes are
  // those the reference already carried.
  EXPECT_EQ(analysis.asset, asset.id);
  EXPECT_EQ(analysis.notes, reference.analysis.notes);
  EXPECT_EQ(staged.state.analyses.size(), view.analyses->size() + 1);
  const me::Clip* clip = me::find_clip(project, take.loaded->clip);
  ASSERT_NE(clip, nullptr);
  ASSERT_TRUE(clip->reference.has_value());
  // The guide appears twice, on the clip in the staged project and beside the state, and the two
  // must agree.
  EXPECT_EQ(*clip->reference, staged.guide);
  // The engine's VocalReference is a different type from the one this test passed in: it points to
  // an asset by id, where the other holds a path and an analysis.
  EXPECT_EQ(std::get<me::VocalReference>(staged.guide.source).asset, asset.id);
  EXPECT_EQ(staged.guide.settings, me::kDocumentAlignmentConfig);
}

TEST(GuideBody, StagingRefusesAReferenceGoneOrChangedSinceItsAnalysis) {
  auto& take = test_support::imported_take();
  const fs::path gone = take.dir / "gone.wav";
  const VocalReference removed = analysed_reference(take, gone);
  // The file goes only after its analysis has succeeded, so the staging job is what has to notice.
  fs::remove(gone);
  // Another recording under the analysed one's name: its analysis would describe other audio.
  const fs::path changed_path = take.dir / "changed.wav";
  const VocalReference changed = analysed_reference(take, changed_path);
  // The path stays valid and the file readable; only the content no longer fits the analysis.
  test_support::write_wav(changed_path, test_support::sung_phrases(32000));
  struct Case {
    const char* name;
    // A reference to a local of the test, which outlives the table.
    const VocalReference& reference;
    std::string text;  // empty: any text
  };
  const Case cases[] = {{"removed", removed, ""},
                        {"changed", changed, me::ProjectError::invalid(std::string(me::kAnalysisMismatchText)).display()}};
  for (const Case& c : cases) {
    test_support::BodyRun run(take.engine);
    ReferenceStagingJob{take.view(), take.loaded->clip, c.reference}.run(run.context);
    const std::string error = error_of(run.result<JobEvent::GuideAligned>().result);
    // The marker is what error_of() gives for a success, so this asks for a failure of any kind.
    EXPECT_NE(error, "<no error>") << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(error, c.text) << c.name;
    }
  }
}

// The original alone (Compare's first use) tells how far it came as its cells are mixed, up
// to the whole, in its own render number, before its mix arrives.
TEST(RenderBody, TheOriginalTellsItsProgressUpToTheWhole) {
  auto& take = test_support::imported_take();
  test_support::BodyRun run(take.engine, 5);
  // A number different from the generation of 5, so that mixing up the two in an event would show.
  run.context.render_sequence = 9;
  // The third argument asks for the original and the fourth for nothing but the original, which
  // the event repeats as original_only.
  RenderJob{take.view(), std::nullopt, true, true}.run(run.context);
  std::vector<float> told;
  bool rendered = false;
  // The events are walked in order, and the flag catches progress that arrives after the mix.
  for (const JobEvent& event : run.events()) {
    if (const auto* progress = std::get_if<JobEvent::OriginalProgress>(&event.value)) {
      EXPECT_FALSE(rendered) << "progress after the mix";
      EXPECT_EQ(progress->render_sequence, 9u);
      EXPECT_EQ(progress->generation, 5u);
      told.push_back(progress->fraction);
    } else if (const auto* mix = std::get_if<JobEvent::Rendered>(&event.value)) {
      EXPECT_TRUE(mix->original_only);
      ASSERT_TRUE(mix->result.has_value()) << mix->result.error();
      rendered = true;
    }
  }
  EXPECT_TRUE(rendered);
  ASSERT_FALSE(told.empty());
  // Equal neighbours are allowed: progress may pause but must not go back.
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
  // A first report of zero would tell nothing, so the first one already has to show some progress.
  EXPECT_GT(told.front(), 0.0f);
  EXPECT_FLOAT_EQ(told.back(), 1.0f);
}

TEST(RenderBody, EventCarriesTheOverviewOfItsMix) {
  auto& take = test_support::imported_take();
  test_support::BodyRun run(take.engine, 5);
  run.context.render_sequence = 9;
  RenderJob{take.view(), std::nullopt, true}.run(run.context);
  auto event = run.result<JobEvent::Rendered>();
  ASSERT_TRUE(event.result.has_value()) << event.result.error();
  EXPECT_EQ(event.generation, 5u);
  EXPECT_EQ(event.render_sequence, 9u);
  EXPECT_EQ(event.session_revision, take.view().status.revision);
  EXPECT_TRUE(event.with_original);
  ASSERT_NE(event.original, nullptr);
  // Original and mix must have the same length, or a position in one would not match the same
  // position in the other.
  EXPECT_EQ(event.original->frames, (*event.result)->frames);

  // The expected overview is computed here from the delivered mix with the same bin count. Same
  // input and same function should give the same numbers, hence the exact comparison below instead
  // of a tolerance.
  auto expected = me::compute_waveform(*take.engine, pcm_core::flatten_cells(**event.result), kRenderOverviewBins);
  ASSERT_TRUE(expected.has_value());
  ASSERT_NE(event.overview, nullptr);
  EXPECT_EQ(event.overview->frames, expected->frames);
  ASSERT_EQ(event.overview->levels.size(), expected->levels.size());
  EXPECT_EQ(event.overview->levels.front().size(), kRenderOverviewBins);
  for (std::size_t level = 0; level < expected->levels.size(); ++level) {
    // The sizes are compared first, because the loop below indexes both lists with the same
    // number.
    ASSERT_EQ(event.overview->levels[level].size(), expected->levels[level].size());
    for (std::size_t i = 0; i < expected->levels[level].size(); ++i) {
      const auto& a = event.overview->levels[level][i];
      const auto& b = expected->levels[level][i];
      EXPECT_TRUE(a.start_frame == b.start_frame && a.end_frame == b.end_frame && a.peak == b.peak &&
                  a.rms == b.rms)
          << level << "/" << i;
    }
  }
}

// One voice in the centre gives two equal sides: the event carries them as one mono channel,
// the same samples as the stereo render's left side. A panned track stays stereo.
TEST(RenderBody, AMixWithTwoEqualSidesArrivesAsMonoAndAPannedOneAsStereo) {
  auto& take = test_support::imported_take();
  me::ProjectRenderRequest edited;
  edited.source = me::RenderSource::Corrected;
  // A direct render by the engine gives the two-channel mix that the job's mono result is measured
  // against.
  const auto stereo = me::render_project_with_inserts(*take.engine, take.view(), edited, std::nullopt,
                                                      sync_core::cancel_token_new());
  ASSERT_TRUE(stereo.has_value()) << stereo.error().display();
  ASSERT_EQ(stereo->mix.channel_count(), 2u);

  test_support::BodyRun centred(take.engine);
  RenderJob{take.view(), std::nullopt, true}.run(centred.context);
  auto event = centred.result<JobEvent::Rendered>();
  ASSERT_TRUE(event.result.has_value()) << event.result.error();
  const pcm_core::AudioBuffer mono = pcm_core::flatten_cells(**event.result);
  ASSERT_EQ(mono.layout.kind, pcm_core::ChannelLayoutKind::Mono);
  ASSERT_EQ(mono.frames(), stereo->mix.frames());
  for (std::size_t k = 0; k < mono.frames(); ++k) {
    // index(0, k) finds frame k of the first channel. The samples must be identical, not just
    // close, and ASSERT stops at the first difference instead of reporting each frame.
    ASSERT_EQ(mono.samples[k], stereo->mix.samples[stereo->mix.index(0, k)]) << k;
  }
  ASSERT_NE(event.original, nullptr);
  // The original is reduced to one channel as well, not only the edited mix.
  EXPECT_EQ(event.original->channel_count(), 1u);

  // The same take with its track panned right, in a session of its own.
  const me::SessionView view = take.view();
  // The project is shared with the view, while the analyses are copied, or left empty when the
  // view has none.
  me::DocumentState state{view.status.project, view.analyses ? *view.analyses : me::AnalysisMap{}};
  // A new history gives this session its own line of edits, so the pan does not reach the shared
  // take. It starts at the view's revision.
  me::ProjectSession panned = me::new_session(
      me::new_project_history(std::make_shared<const me::DocumentState>(std::move(state)), view.status.revision));
  me::EditRequest pan;
  // The pan of 0.6 makes the two sides differ, which rules out the reduction to mono.
  pan.edits.push_back(me::edit::SetTrackMix{take.loaded->track, 0.0f, 0.6f, false, false});
  ASSERT_TRUE(me::apply_edit_api(panned, std::move(pan)).has_value());
  test_support::BodyRun right(take.engine);
  RenderJob{me::session_view(panned), std::nullopt, false}.run(right.context);
  auto panned_event = right.result<JobEvent::Rendered>();
  ASSERT_TRUE(panned_event.result.has_value()) << panned_event.result.error();
  EXPECT_EQ((*panned_event.result)->channel_count(), 2u);
}

TEST(RenderBody, CancelledWhileRenderingTheOriginalSendsNothing) {
  auto& take = test_support::imported_take();
  // A fresh engine: nothing of this take is cached, so the original is really rendered.
  auto engine = test_support::yin_engine();
  std::atomic<int> windows{0};
  test_support::BodyRun run(engine);
  run.context.cancel = sync_core::cancel_token_new();
  // The hook gets its own copy of the token, so it cancels the very render that calls it.
  const sync_core::CancelToken token = run.context.cancel;
  // The first finished window triggers the cancel, so the job is stopped in the middle of its work
  // and not before it.
  engine->hooks.clip_window_rendered = [&windows, token] {
    windows.fetch_add(1);
    sync_core::cancel(token);
  };
  RenderJob{take.view(), std::nullopt, true}.run(run.context);
  // At least one window was rendered, so the empty event list below cannot come from a job that
  // never began.
  EXPECT_GT(windows.load(), 0);
  EXPECT_TRUE(run.events().empty());
}

TEST(ExportBody, CancelledTokenStillSendsTheEvent) {
  auto& take = test_support::imported_take();
  test_support::BodyRun run(take.engine);
  run.context.cancel = sync_core::cancel_token_new();
  // The token is cancelled before the job starts, so no export work should be needed to reach the
  // result.
  sync_core::cancel(run.context.cancel);
  ExportTarget target;
  target.settings = me::ExportSettings{0, me::ExportFormat::audio(codec_core::AudioExportFormat::Wav16), {}};
  target.path = take.dir / "cancelled.wav";
  ExportJob{take.view(), {target}, std::nullopt, true}.run(run.context);
  auto event = run.result<JobEvent::Exported>();
  // Unlike a cancelled render, which sends nothing, a cancelled export reports its end with a
  // text.
  EXPECT_EQ(error_of(event.result), "operation cancelled");
  // No file may be left at the destination, not even a partial one.
  EXPECT_FALSE(fs::exists(take.dir / "cancelled.wav"));
}

TEST(ExportBody, BounceDeliversItsDestination) {
  auto& take = test_support::imported_take();
  test_support::BodyRun run(take.engine);
  ExportTarget target;
  target.path = take.dir / "bounce.flac";
  const me::ExportSettings settings{44100, me::ExportFormat::audio(codec_core::AudioExportFormat::Flac24), {}};
  // The target supplies just the destination here; rate and format are passed separately as the
  // bounce settings.
  BounceJob{take.view(), target, settings, std::nullopt}.run(run.context);
  std::vector<float> fractions;
  std::vector<JobEvent::Exported> results;
  for (JobEvent& event : run.events()) {
    if (auto* p = std::get_if<JobEvent::Progress>(&event.value)) {
      EXPECT_EQ(p->stage, JobStage::Exporting);
      fractions.push_back(p->fraction);
    } else if (auto* e = std::get_if<JobEvent::Exported>(&event.value)) {
      // The events are collected, not checked on the spot, so that a second Exported event would
      // be caught by the count below.
      results.push_back(std::move(*e));
    }
  }
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results.front().result.has_value()) << results.front().result.error();
  // The result lists the written files, here the single destination.
  EXPECT_EQ(*results.front().result, std::vector<fs::path>{target.path});
  EXPECT_TRUE(fs::is_regular_file(target.path));
  ASSERT_FALSE(fractions.empty());
  // The last progress report has to reach the whole.
  EXPECT_FLOAT_EQ(fractions.back(), 1.0f);
}

TEST(AnalysisBodies, PitchCacheAndResegmentDeliverTheirResults) {
  auto& take = test_support::imported_take();
  {
    test_support::BodyRun run(take.engine);
    PitchCacheJob{take.view(), take.loaded->asset, DetectorChoice::Yin}.run(run.context);
    auto event = run.result<JobEvent::PitchCacheReady>();
    // The detector stands beside the result, not inside it, so it can be read even when the result
    // is an error.
    EXPECT_EQ(event.detector, DetectorChoice::Yin);
    ASSERT_TRUE(event.result.has_value()) << event.result.error();
    EXPECT_EQ((*event.result)->asset, take.loaded->asset);
    EXPECT_FALSE((*event.result)->notes.notes.empty());
  }
  {
    test_support::BodyRun run(take.engine);
    AnalysisJob{take.view(), take.loaded->clip, 0, 48000}.run(run.context);
    auto event = run.result<JobEvent::Analyzed>();
    ASSERT_TRUE(event.result.has_value()) << event.result.error();
    // The analysis names the clip it belongs to, which must be the one the job was given.
    EXPECT_EQ((*event.result)->result.clip, take.loaded->clip);
  }
}

TEST(DemoBody, WithoutARuntimeYinAnalysesAndTheDetectorByteSaysSo) {
  ::setenv("ORT_DYLIB_PATH", "/nonexistent", 1);
  // The engine is built, and the job run, while ORT_DYLIB_PATH names a file that does not exist.
  // No runtime can be loaded from there, so the analysis has to use YIN. The variable is removed
  // once the job has finished.
  auto built = me::new_engine(me::default_engine_settings());
  ASSERT_TRUE(built.has_value());
  std::shared_ptr<me::Engine> engine = std::move(*built);
  test_support::BodyRun run(engine);
  fs::create_directories(test_support::imported_take().dir / "demo");
  DemoJob{test_support::imported_take().dir / "demo"}.run(run.context);
  ::unsetenv("ORT_DYLIB_PATH");
  auto event = run.result<JobEvent::DemoLoaded>();
  ASSERT_TRUE(event.result.has_value()) << event.result.error();
  EXPECT_EQ((*event.result)->detector, DetectorChoice::Yin);
  // As with an import, the event must say why the fallback was used.
  ASSERT_TRUE((*event.result)->detector_fallback.has_value());
  // The demo gets the same bin count as an imported file.
  EXPECT_EQ((*event.result)->waveform.levels.front().size(), kImportWaveformBins);
}

}  // namespace
}  // namespace merrow
