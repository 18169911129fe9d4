/*
 * Tests of the project render path, from the choice of clips and voices through lead and voice
 * synthesis and cached cells to the stereo mixdown. A fixture writes a sung take to disk, imports
 * and analyses it once, and then hands the engine immutable views of small hand-built projects.
 * The ProjectRender tests mostly go through an engine, and check reuse by rendering a project,
 * editing it and comparing the mix sample for sample with that of an engine that has rendered
 * nothing. The TrackRender tests call the mixing helpers directly on synthetic stems whose lengths
 * and positions can be worked out by hand. Tests that count synthesis build their own fixture,
 * since the shared one carries its engine from test to test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>

#include "analysis_fixture.hpp"
#include "merrow-engine/api/project_render.hpp"
#include "merrow-engine/context/artifact_cache.hpp"
#include "merrow-engine/service/render/lead.hpp"
#include "merrow-engine/service/render/mixdown.hpp"
#include "merrow-engine/service/render/selection.hpp"
#include "merrow-engine/service/source_decode.hpp"

namespace merrow_engine {
namespace {

// A sung take on disk, imported and analysed, and projects over it built by hand: engine
// operations read nothing but the view.
struct ProjectFixture {
  // Takes the buffer through a 16-bit WAV and the importer, so the asset describes a file that
  // exists on disk rather than the buffer passed in. The engine has to exist before the import,
  // which reads its decode limits and packet capacity from the engine's settings.
  explicit ProjectFixture(pcm_core::AudioBuffer take, EngineSettings settings = default_engine_settings())
      : dir("project-render") {
    path = dir.path() / "take.wav";
    codec_core::AudioExportRequest out;
    out.destination = path;
    out.format = codec_core::AudioExportFormat::Wav16;
    EXPECT_TRUE(codec_core::write_audio_file_atomic(out, take, true, {}).has_value());
    settings_ = settings;
    engine = make_engine(settings);
    auto imported = import_audio_source(path, engine_decode_limits(engine->settings()),
                                        engine->settings().packet_capacity_frames, {});
    EXPECT_TRUE(imported.has_value());
    asset = *imported;
    auto project = new_project("Song", 44100);
    project->assets.push_back(asset);
    ProjectSession session = new_session(std::move(*new_history_from_project(std::move(*project))));
    // The session serves only to run the analysis. The result is fetched into a shared pointer
    // below, so it stays usable after the session ends with the constructor.
    EXPECT_TRUE(analyse_and_store(*engine, session, asset.id,
                                  {headless_detection_settings(), DetectorKind::Yin}, {}, {}));
    analysis = find_analysis(session, asset.id);
  }

  // Tests call this for a second engine with the same settings, whose render then serves as the
  // reference for one that reused earlier work.
  static std::unique_ptr<Engine> make_engine(EngineSettings settings) {
    auto built = new_engine(settings);
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
  }

  // A project with one track per entry, each holding one clip of the take at that position.
  Project project(std::initializer_list<std::uint64_t> positions) const {
    // Track i of the result belongs to entry i of the positions, which the tests rely on when they
    // index tracks. An empty list gives a project that has the asset but no tracks.
    Project p = *new_project("Song", 44100);
    p.assets.push_back(asset);
    int n = 0;
    for (std::uint64_t at : positions) {
      Track t = new_track("Track " + std::to_string(++n));
      Clip c = new_clip(asset, "Take", at);
      c.warp_transients = WarpTransients::Recording;
      t.clips.push_back(c);
      p.tracks.push_back(t);
    }
    // A shift other than the default gives the lead correction work to do. The cell test resets
    // the correction to get a take left as sung.
    p.correction.shift_semitones = 1.0f;
    p.tuning.automatic = false;
    return p;
  }

  // Copies the project into the view, so a later edit to p changes nothing until a new view is
  // made. The map holds one analysis, found by the asset's id.
  SessionView view(const Project& p) const {
    SessionView v;
    v.status.project = std::make_shared<const Project>(p);
    v.analyses = std::make_shared<const AnalysisMap>(AnalysisMap{{asset.id, analysis}});
    return v;
  }

  // With no engine given the fixture's own is used. Passing another one renders the same project
  // without whatever the fixture's engine has kept.
  std::expected<ProjectRenderOutput, EngineError> render(const Project& p,
                                                         ProjectRenderRequest request = {},
                                                         Engine* on = nullptr) const {
    return render_project_simple(on != nullptr ? *on : *engine, view(p), request, {});
  }

  // The seed is fixed, so two voices made here with one id are identical and their renders can be
  // compared exactly. Voices on one clip need different ids, because requests name a voice by id.
  pitch_core::VoiceSpec third_above(std::uint64_t id = 7) const {
    pitch_core::VoiceSpec voice;
    voice.id = id;
    voice.asset.bytes = asset.id.uuid.bytes;
    voice.mode = pitch_core::FixedHarmony{4};
    voice.settings.seed = 3;
    return voice;
  }

  // Declared before the engine, so it is destroyed after it; the take's WAV lies inside.
  scratch_dir::ScratchDir dir;
  std::filesystem::path path;
  EngineSettings settings_;
  std::unique_ptr<Engine> engine;
  AudioAsset asset;
  std::shared_ptr<const AnalysisResult> analysis;
};

// Built on first use and then shared by the tests that call it, which saves repeating the import
// and analysis. Anything an earlier test rendered may already be in its engine, and a hook set on
// it would outlast the test, so counting tests must not use it.
ProjectFixture& short_take() {
  static ProjectFixture f(test_support::sung_take());
  return f;
}

// Puts in front the prefix that the engine's display text has for an invalid input error, so that
// the shared text constants can be compared with it.
std::string invalid_input(std::string_view text) { return "invalid input: " + std::string(text); }

// Peak of the left and right samples of mix frames [from, to).
double peak_of(const pcm_core::AudioBuffer& mix, std::uint64_t from, std::uint64_t to) {
  double p = 0.0;
  // Frame i of the interleaved mix is samples 2i and 2i + 1, so frames [3, 5) are samples 6 to 9.
  // The end is cut to the buffer, and a span wholly past it gives 0, so a check for silence is
  // only worth something once the length of the mix is known.
  for (std::uint64_t i = from * 2; i < std::min<std::uint64_t>(to * 2, mix.samples.size()); ++i) {
    p = std::max(p, static_cast<double>(std::abs(mix.samples[i])));
  }
  return p;
}

// Each case breaks one rule and is otherwise servable, so that the text returned shows which check
// refused it.
TEST(ProjectRender, RefusesRequestsItCannotServe) {
  ProjectFixture& f = short_take();
  Project two = f.project({0, 1000});
  Project empty = f.project({});
  const TrackId first = two.tracks[0].id;
  const ClipId second_clip = two.tracks[1].clips[0].id;
  // Gives the first clip voice 7, so the cases naming 7 fail for their other setting and the case
  // naming 8 fails because the clip lacks it.
  two.tracks[0].clips[0].voices.push_back(f.third_above());
  const ClipId voiced = two.tracks[0].clips[0].id;

  struct Case {
    const char* name;
    const Project* project;
    ProjectRenderRequest request;
    std::string_view text;
  };
  ProjectRenderRequest unknown_track;
  // A default id, which neither track of the project carries.
  unknown_track.track = TrackId{};
  ProjectRenderRequest wrong_track;
  wrong_track.track = first;
  // Both ids exist in the project, but the clip lies on the second track.
  wrong_track.clip = second_clip;
  ProjectRenderRequest voice_without_clip;
  voice_without_clip.voice = 7;
  ProjectRenderRequest voice_of_original;
  voice_of_original.clip = voiced;
  voice_of_original.voice = 7;
  voice_of_original.source = RenderSource::Original;
  ProjectRenderRequest missing_voice;
  missing_voice.clip = voiced;
  missing_voice.voice = 8;
  // Copies the clip selection and then names a voice the clip does have, which leaves lead_only as
  // the sole reason to refuse.
  ProjectRenderRequest lead_only_voice = missing_voice;
  lead_only_voice.voice = 7;
  lead_only_voice.lead_only = true;
  ProjectRenderRequest empty_range;
  // Start equals end, so the range holds no frame. It is refused with the same text as a project
  // without clips, whose length would be zero.
  empty_range.range = FrameSpan64{500, 500};
  const Case cases[] = {
      {"no clips and no range", &empty, {}, kEmptyRenderRangeText},
      {"empty range", &two, empty_range, kEmptyRenderRangeText},
      {"unknown track", &two, unknown_track, kUnknownTrackOrClipText},
      {"clip on another track", &two, wrong_track, kClipNotOnTrackText},
      {"voice without a clip", &two, voice_without_clip, kSelectHarmonyVoiceText},
      {"voice of the original", &two, voice_of_original, kSelectHarmonyVoiceText},
      {"voice the clip lacks", &two, missing_voice, kSelectHarmonyVoiceText},
      {"voice with lead only", &two, lead_only_voice, kSelectHarmonyVoiceText},
  };
  for (const auto& c : cases) {
    auto out = f.render(*c.project, c.request);
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_EQ(out.error().display(), invalid_input(c.text)) << c.name;
  }

  Project lost = f.project({0});
  // The clip still refers to the take by id, but the project no longer lists that asset.
  lost.assets.clear();
  auto absent = f.render(lost);
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().display(), invalid_input(kClipAssetAbsentText));

  ProjectRenderRequest ranged;
  ranged.range = FrameSpan64{0, 2000};
  // The render covers [0, 2000) and the metering asks for [1000, 3000), so its last 1000 frames
  // would have no audio to measure.
  auto metered = render_project_mix(*f.engine, f.view(two), ranged, FrameSpan64{1000, 3000},
                                    InsertSource{}, {});
  ASSERT_FALSE(metered.has_value());
  EXPECT_EQ(metered.error().display(), invalid_input(kMeteringOutsideText));
}

TEST(ProjectRender, LimitsAndCancellationEndTheRender) {
  ProjectFixture& f = short_take();
  Project p = f.project({0});
  ProjectRenderRequest wide;
  // 2^28 frames of 2 channels at 4 bytes each come to 2^31 bytes. The project itself is short, so
  // it is the requested length alone that meets the limit.
  wide.range = FrameSpan64{0, std::uint64_t{1} << 28};  // 2 GiB of stereo floats
  auto limit = f.render(p, wide);
  ASSERT_FALSE(limit.has_value());
  EXPECT_EQ(limit.error().kind, EngineErrorKind::ImportLimit);

  auto cancel = sync_core::cancel_token_new();
  // Cancelled before the render starts, so the outcome does not depend on timing.
  sync_core::cancel(cancel);
  auto cancelled = render_project_simple(*f.engine, f.view(p), {}, cancel);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, EngineErrorKind::Cancelled);
}

// Calls the voice selection directly. The clip starts at project frame 1000 and is n frames long.
// In an extent, from and to count frames of the voice itself, while at is the project frame where
// the kept part begins.
TEST(ProjectRender, VoiceExtentsFollowOffsetsMuteAndSolo) {
  ProjectFixture& f = short_take();
  Clip clip = new_clip(f.asset, "Take", 1000);
  const std::uint64_t n = f.asset.source_frames;
  const auto voice = [&](std::uint64_t id, std::int64_t offset, bool mute = false, bool solo = false) {
    pitch_core::VoiceSpec v = f.third_above(id);
    v.settings.offset_frames = offset;
    v.settings.mix.mute = mute;
    v.settings.mix.solo = solo;
    return v;
  };
  // Replaces the clip's voices on every call, so no case sees those of the one before. Returns the
  // ids in the order selected, along with the extents they came from.
  const auto ids = [&](std::vector<pitch_core::VoiceSpec> voices, FrameSpan64 range,
                       std::optional<std::uint64_t> named = std::nullopt) {
    clip.voices = std::move(voices);
    ProjectRenderRequest request;
    request.voice = named;
    auto extents = select_voice_extents(clip, f.asset, 1000, 1000 + n, request, range.start,
                                        range.end, 44100, true);
    EXPECT_TRUE(extents.has_value());
    std::vector<std::uint64_t> out;
    for (const auto& e : *extents) out.push_back(e.voice.id);
    return std::pair{out, *extents};
  };
  // A voice moved 2000 frames earlier ends 2000 frames before the clip does.
  auto [early, early_extents] = ids({voice(1, -2000)}, {0, 1000 + n});
  ASSERT_EQ(early, std::vector<std::uint64_t>{1});
  // It sounds over [-1000, n - 1000): the range keeps its frames 1000..n, from project frame 0.
  EXPECT_EQ(early_extents[0].from, 1000u);
  // The voice starts at 1000 - 2000 = -1000, so project frame 0 is its frame 1000. It runs to its
  // own last frame, which puts its end at project frame n - 1000, inside the range.
  EXPECT_EQ(early_extents[0].to, n);
  EXPECT_EQ(early_extents[0].at, 0u);
  // With offset 500 the voice starts at 1500, so a range from 2000 skips its first 500 frames.
  auto [late, late_extents] = ids({voice(1, 500)}, {2000, 3000});
  ASSERT_EQ(late, std::vector<std::uint64_t>{1});
  EXPECT_EQ(late_extents[0].from, 500u);
  EXPECT_EQ(late_extents[0].at, 2000u);
  // Ends before the range: nothing.
  EXPECT_TRUE(ids({voice(1, -static_cast<std::int64_t>(n))}, {1000, 5000}).first.empty());
  EXPECT_EQ(ids({voice(1, 0, true), voice(2, 0)}, {0, 5000}).first, std::vector<std::uint64_t>{2});
  // A soloed voice silences the other one on the clip, although that one is not muted.
  EXPECT_EQ(ids({voice(1, 0), voice(2, 0, false, true)}, {0, 5000}).first,
            std::vector<std::uint64_t>{2});
  EXPECT_EQ(ids({voice(1, 0, true), voice(2, 0)}, {0, 5000}, 1).first,
            std::vector<std::uint64_t>{1});  // a named voice ignores its own mute
}

// Muting a track must not shorten the song, so the end is taken over both clips while only the
// heard one is selected.
TEST(ProjectRender, TheOutputEndsAtTheLastClipOfMutedTracksToo) {
  ProjectFixture& f = short_take();
  Project p = f.project({0, 50000});
  p.tracks[1].mute = true;
  auto selection = select_render_clips(p, ProjectRenderRequest{});
  ASSERT_TRUE(selection.has_value());
  EXPECT_EQ(selection->end, 50000 + f.asset.source_frames);
  ASSERT_EQ(selection->clips.size(), 1u);
  // The selection points into the project instead of copying its tracks, so the project has to
  // outlive it.
  EXPECT_EQ(selection->clips[0].track, &p.tracks[0]);
}

TEST(ProjectRender, MuteAndSoloChooseTheTracksHeard) {
  ProjectFixture& f = short_take();
  const std::uint64_t n = f.asset.source_frames;
  // Keeps the two clips apart by 10000 frames, so that each track can be measured in a span the
  // other never sounds in.
  const std::uint64_t gap = n + 10000;  // the second track's clip starts after the first ends
  ProjectRenderRequest request;
  request.lead_only = true;
  // An explicit range gives the same mix length in each case, whichever tracks are heard.
  request.range = FrameSpan64{0, gap + n};

  struct Case {
    const char* name;
    std::function<void(Project&)> edit;
    bool first_heard, second_heard;
  };
  const Case cases[] = {
      {"both", [](Project&) {}, true, true},
      {"first muted", [](Project& p) { p.tracks[0].mute = true; }, false, true},
      {"second soloed", [](Project& p) { p.tracks[1].solo = true; }, false, true},
      {"first soloed", [](Project& p) { p.tracks[0].solo = true; }, true, false},
      {"soloed and muted", [](Project& p) { p.tracks[0].solo = p.tracks[0].mute = true; }, false, false},
  };
  // The solo and mute case shows that mute wins on its own track while the solo still silences the
  // other one, so nothing is heard.
  for (const auto& c : cases) {
    Project p = f.project({0, gap});
    c.edit(p);
    auto out = f.render(p, request);
    ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().display();
    ASSERT_EQ(out->mix.frames(), gap + n) << c.name;
    EXPECT_EQ(peak_of(out->mix, 0, n) > 0.01, c.first_heard) << c.name;
    EXPECT_EQ(peak_of(out->mix, gap, gap + n) > 0.01, c.second_heard) << c.name;
    // Exact zero rather than a threshold: no clip covers these frames, so nothing may be added to
    // them.
    EXPECT_EQ(peak_of(out->mix, n, gap), 0.0) << c.name;
  }

  // Naming a voice ignores the mute of its track.
  Project p = f.project({0});
  p.tracks[0].mute = true;
  p.tracks[0].clips[0].voices.push_back(f.third_above());
  // Clip and voice are both needed, since a voice id has meaning only within its clip. With no
  // range given, the clip's frames [0, n) are the ones measured.
  ProjectRenderRequest voice;
  voice.clip = p.tracks[0].clips[0].id;
  voice.voice = 7;
  auto out = f.render(p, voice);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_GT(peak_of(out->mix, 0, n), 0.01);
}

// Counts every window the engine renders, lead and voice, through the test hooks.
struct RenderCounter {
  // The hooks hold this object's address, so it must stay in place and alive for as long as the
  // engine renders. Setting them replaces any hooks the engine had.
  explicit RenderCounter(Engine& engine) {
    engine.hooks.clip_window_rendered = [this] { ++lead; };
    engine.hooks.voice_rendered = [this] { ++voice; };
  }
  // Atomic because windows can be rendered on the threads of the engine's pool, so two hooks may
  // fire at once.
  std::atomic<int> lead{0};
  std::atomic<int> voice{0};
};

// Renders the same project twice, first whole and then over a range, and expects the second render
// of each pair to come from what the first one left behind.
TEST(ProjectRender, ASecondRenderOfAnUnchangedProjectSynthesisesNothing) {
  ProjectFixture f(test_support::sung_take());
  RenderCounter counter(*f.engine);
  Project p = f.project({0, 20000});
  p.tracks[0].clips[0].voices.push_back(f.third_above());
  p.tracks[1].clips[0].voices.push_back(f.third_above(9));
  for (bool ranged : {false, true}) {
    ProjectRenderRequest request;
    if (ranged) request.range = FrameSpan64{1000, 120000};
    auto first = f.render(p, request);
    ASSERT_TRUE(first.has_value()) << first.error().display();
    // The counters enter each pass at zero, as the previous one ended with a render that
    // synthesised nothing. So the first ranged render must do some synthesis of its own, even
    // after the whole render.
    EXPECT_GT(counter.lead + counter.voice, 0);
    counter.lead = counter.voice = 0;
    // These two counts belong to no engine, so they may already include other tests' work. They
    // are compared with a snapshot instead of with zero.
    const std::uint64_t leads = lead_synthesis_calls();
    const std::uint64_t voices = voice_synthesis_count();
    auto second = f.render(p, request);
    ASSERT_TRUE(second.has_value()) << second.error().display();
    EXPECT_EQ(counter.lead, 0) << "ranged " << ranged;
    EXPECT_EQ(counter.voice, 0) << "ranged " << ranged;
    EXPECT_EQ(lead_synthesis_calls(), leads);
    EXPECT_EQ(voice_synthesis_count(), voices);
    EXPECT_EQ(second->mix.samples, first->mix.samples);
  }
}

// A note deleted inside an already rendered voice window is silent in the next mix, which
// equals a fresh engine's render of the edited project.
TEST(ProjectRender, DeletingANoteUnderAHarmonyVoiceChangesTheNextMix) {
  ProjectFixture f(test_support::sung_take());
  for (bool ranged : {true, false}) {
    SCOPED_TRACE(ranged ? "ranged" : "whole");
    // Each pass starts on a new engine, so the first render below is what fills it with the
    // windows the deletion must then invalidate.
    auto engine = ProjectFixture::make_engine(f.settings_);
    Project p = f.project({0});
    Clip& clip = p.tracks[0].clips[0];
    clip.voices.push_back(f.third_above());
    // The clip gets its own copy of the analysed notes. Erasing from it edits the project alone,
    // and the analysis stays complete for the next pass.
    clip.notes = f.analysis->notes;
    ProjectRenderRequest request;
    if (ranged) request.range = FrameSpan64{0, 50000};
    auto first = f.render(p, request, engine.get());
    ASSERT_TRUE(first.has_value()) << first.error().display();

    // At least two notes, so that one remains after the erase, and a first note that ends within
    // the ranged request's 50000 frames, so that its loss falls inside the range rendered.
    ASSERT_GE(clip.notes->notes.size(), 2u);
    ASSERT_LT(clip.notes->notes.front().range.end, 50000u);
    clip.notes->notes.erase(clip.notes->notes.begin());
    auto again = f.render(p, request, engine.get());
    ASSERT_TRUE(again.has_value()) << again.error().display();
    auto fresh_engine = ProjectFixture::make_engine(f.settings_);
    auto fresh = f.render(p, request, fresh_engine.get());
    ASSERT_TRUE(fresh.has_value()) << fresh.error().display();
    // Proves that the deletion changes the mix at all. Without it, the comparison below would also
    // pass if the edit had no effect on either engine.
    EXPECT_NE(first->mix.samples, fresh->mix.samples);
    EXPECT_EQ(again->mix.samples, fresh->mix.samples);
  }
}

TEST(ProjectRender, OneAndSixPoolThreadsGiveTheSameMix) {
  std::vector<std::vector<float>> mixes;
  for (std::size_t threads : {1u, 6u}) {
    EngineSettings settings = default_engine_settings();
    settings.render_parallelism = threads;
    ProjectFixture f(test_support::sung_take(), settings);
    // Makes sure the setting reached the pool; otherwise both passes could run with the same
    // number of threads and the comparison would show nothing.
    ASSERT_EQ(f.engine->render_pool.threads(), threads);
    Project p = f.project({0, 30000});
    p.formant.shift_semitones = 2.0f;  // formant blocks on the pool
    pitch_core::VoiceSpec voice = f.third_above();
    voice.settings.formant_semitones = 3.0f;
    p.tracks[0].clips[0].voices.push_back(voice);
    ProjectRenderRequest request;  // a range at preview quality takes the fork-join route
    request.range = FrameSpan64{0, 30000 + f.asset.source_frames};
    auto out = f.render(p, request);
    ASSERT_TRUE(out.has_value()) << out.error().display();
    // Two silent mixes would also be equal, so each one has to contain sound.
    EXPECT_GT(peak_of(out->mix, 0, out->mix.frames()), 0.01);
    mixes.push_back(out->mix.samples);
  }
  ASSERT_EQ(mixes[0].size(), mixes[1].size());
  // Compares bit patterns, because float equality takes 0.0 and -0.0 for the same value and would
  // hide such a difference.
  EXPECT_TRUE(std::equal(mixes[0].begin(), mixes[0].end(), mixes[1].begin(),
                         [](float a, float b) { return std::bit_cast<std::uint32_t>(a) ==
                                                       std::bit_cast<std::uint32_t>(b); }));
}

// Renders a take of three windows, edits one note at a time, and bounds how many lead windows are
// rendered again.
TEST(ProjectRender, AOneNoteEditRendersOnlyTheWindowsItReaches) {
  pcm_core::AudioBuffer take;
  take.sample_rate = 44100;
  take.samples = sung_voice::sung_take(0.5, 5, 44100).samples;  // three windows
  ProjectFixture f(take);
  RenderCounter counter(*f.engine);
  for (float formant : {0.0f, 2.0f}) {
    Project p = f.project({0});
    p.formant.shift_semitones = formant;  // with formant blocks, whose grid is the source's
    p.tracks[0].clips[0].voices.push_back(f.third_above());
    counter.lead = 0;
    ASSERT_TRUE(f.render(p).has_value());
    const int cold_leads = counter.lead;
    // The cold render must go through at least three windows, or the small bounds below would not
    // show that any window was kept.
    ASSERT_GE(cold_leads, 3);
    counter.lead = 0;

    // A note inside the middle window, clear of its edges, and the note that starts nearest
    // after the last window edge (its reach may cross it).
    const std::uint64_t window = std::uint64_t{kRenderWindowSeconds} * 44100;
    const pitch_core::Note* middle = nullptr;
    const pitch_core::Note* edge = nullptr;
    for (const auto& note : f.analysis->notes.notes) {
      // Window 1 covers [window, 2 * window), and the note must keep one second, 44100 frames,
      // from both edges. The last note that fits is taken here, but the first one for the edge.
      if (note.range.start >= window + 44100 && note.range.end + 44100 <= 2 * window) middle = &note;
      if (note.range.start >= 2 * window && edge == nullptr) edge = &note;
    }
    ASSERT_NE(middle, nullptr);
    ASSERT_NE(edge, nullptr);
    // The second number is the most lead windows the edit may render: one for a note well inside
    // its window, two for a note whose reach may cross an edge.
    for (const auto& [note, most] : {std::pair{middle, 1}, std::pair{edge, 2}}) {
      pitch_core::NoteEdit edit;
      edit.id = note->id;
      edit.manual_cents = 40.0f;
      // Edits add up, so the second render carries both. The window of the first edit was already
      // rendered in the previous turn and should not count again.
      p.tracks[0].clips[0].note_edits.push_back(edit);

      counter.lead = counter.voice = 0;
      auto edited = f.render(p);
      ASSERT_TRUE(edited.has_value()) << edited.error().display();
      EXPECT_GE(counter.lead, 1);
      EXPECT_LE(counter.lead, most);
      // The voice follows the corrected lead, so the edit reaches it too; the project's
      // formant shift is the lead's alone, so the second pass finds the first pass's voices.
      if (formant == 0.0f) {
        EXPECT_GE(counter.voice, 1);
      } else {
        EXPECT_EQ(counter.voice, 0);
      }

      // What the kept windows hold is what a fresh engine renders for the edited project.
      auto fresh_engine = ProjectFixture::make_engine(default_engine_settings());
      auto fresh = f.render(p, {}, fresh_engine.get());
      ASSERT_TRUE(fresh.has_value()) << fresh.error().display();
      EXPECT_EQ(edited->mix.samples, fresh->mix.samples);
    }
  }
}

// Meters one render over two ranges. The request runs 5000 frames past the clip, so the tail has a
// known peak of zero while the mix is the same in both.
TEST(ProjectRender, MeteringReadsItsOwnRange) {
  ProjectFixture& f = short_take();
  const std::uint64_t n = f.asset.source_frames;
  Project p = f.project({0});
  ProjectRenderRequest request;
  request.lead_only = true;
  request.range = FrameSpan64{0, n + 5000};
  auto full = render_project_mix(*f.engine, f.view(p), request, std::nullopt, InsertSource{}, {});
  auto tail = render_project_mix(*f.engine, f.view(p), request, FrameSpan64{n, n + 5000},
                                 InsertSource{}, {});
  ASSERT_TRUE(full.has_value() && tail.has_value());
  EXPECT_GT(full->peak, 0.01);
  EXPECT_EQ(tail->peak, 0.0);  // silence after the clip
  EXPECT_EQ(tail->mix.samples, full->mix.samples);
}

// A long take's caches hold neither its source nor its cells (a budget far below one cell
// here). A render as cells after a one-note edit, while the previous render's cells are held
// (as the player holds them), takes every cell the edit did not reach as it is, synthesises
// only the windows it reaches, finds the source the previous cells keep instead of decoding
// it again, and plays what the whole mix of an export holds. So too for the first edit of a
// take left as sung, which turns the clip's pitch work on.
TEST(ProjectRender, ACellRenderAfterAOneNoteEditSharesTheCellsItDidNotReach) {
  pcm_core::AudioBuffer take;
  take.sample_rate = 44100;
  take.samples = sung_voice::sung_take(0.5, 5, 44100).samples;  // three windows
  EngineSettings settings = default_engine_settings();
  // 1 MiB. Cells and source can then be found again only through the first result, which is held
  // to the end of the pass.
  settings.cache_bytes = 1 << 20;
  ProjectFixture f(take, settings);
  const std::uint64_t window = std::uint64_t{kRenderWindowSeconds} * 44100;
  const pitch_core::Note* middle = nullptr;
  for (const auto& note : f.analysis->notes.notes) {
    if (note.range.start >= window + 44100 && note.range.end + 44100 <= 2 * window) middle = &note;
  }
  ASSERT_NE(middle, nullptr);
  for (bool as_sung : {false, true}) {
    SCOPED_TRACE(as_sung ? "as sung" : "corrected");
    auto engine = ProjectFixture::make_engine(settings);
    RenderCounter counter(*engine);
    Project p = f.project({0});
    // Default correction removes the semitone shift, so in this pass the note edit is the first
    // pitch work the clip has.
    if (as_sung) p.correction = pitch_core::CorrectionParams{};
    ProjectRenderRequest request;
    request.fold_identical_stereo = true;
    auto first = render_project_cells(*engine, f.view(p), request, std::nullopt, {});
    ASSERT_TRUE(first.has_value()) << first.error().display();
    ASSERT_GE(first->audio->cells.size(), 3u);
    // Keeping this handle also keeps the buffer's address from being reused, so an equal pointer
    // further down can only mean the same decoded source.
    auto source = decode_source(*engine, f.view(p), f.asset, {});
    ASSERT_TRUE(source.has_value());

    pitch_core::NoteEdit edit;
    edit.id = middle->id;
    edit.manual_cents = 100.0f;
    p.tracks[0].clips[0].note_edits.push_back(edit);
    counter.lead = 0;
    // Each cell is told as soon as it is mixed, in order: the very buffers handed back.
    std::vector<std::pair<std::size_t, std::shared_ptr<const pcm_core::AudioBuffer>>> told;
    auto edited = render_project_cells(*engine, f.view(p), request, std::nullopt, {},
                                       [&](std::size_t index, std::shared_ptr<const pcm_core::AudioBuffer> cell) {
                                         told.emplace_back(index, std::move(cell));
                                       });
    ASSERT_TRUE(edited.has_value()) << edited.error().display();
    EXPECT_EQ(counter.lead, 1);
    ASSERT_EQ(edited->audio->cells.size(), first->audio->cells.size());
    ASSERT_EQ(told.size(), edited->audio->cells.size());
    for (std::size_t i = 0; i < told.size(); ++i) {
      EXPECT_EQ(told[i].first, i);
      EXPECT_EQ(told[i].second, edited->audio->cells[i]) << "cell " << i;
    }
    for (std::size_t i = 0; i < first->audio->cells.size(); ++i) {
      // Compares pointers, not samples. The middle note lies at least a second inside window 1, so
      // cell 1 must be a new buffer and each other cell the very one from the first render.
      EXPECT_EQ(edited->audio->cells[i] == first->audio->cells[i], i != 1) << "cell " << i;
    }
    auto again = decode_source(*engine, f.view(p), f.asset, {});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->get(), source->get()) << "the source was decoded again";

    auto fresh_engine = ProjectFixture::make_engine(settings);
    auto whole = render_project_with_inserts(*fresh_engine, f.view(p), request, std::nullopt, {});
    ASSERT_TRUE(whole.has_value()) << whole.error().display();
    // Joins the cells into one buffer to compare with the whole mix. The layout is compared as
    // well, since folding was requested and may give mono.
    const pcm_core::AudioBuffer played = pcm_core::flatten_cells(*edited->audio);
    EXPECT_EQ(played.layout, whole->mix.layout);
    EXPECT_EQ(played.samples, whole->mix.samples);
    EXPECT_EQ(edited->peak, whole->peak);
  }
}

// ---- Track render and mixdown ----

std::shared_ptr<const pcm_core::AudioBuffer> constant(float value, std::uint64_t frames) {
  auto b = std::make_shared<pcm_core::AudioBuffer>();
  b->sample_rate = 48000;
  b->samples.assign(frames, value);
  return b;
}

// The mix settings are listed as fader, pan, mute and solo. Only track b has an active insert, so
// it should be the only track mixed and replaced.
TEST(TrackRender, InsertsReplaceTheirTracksMixOnly) {
  const TrackId a{Uuid{{1}}};
  const TrackId b{Uuid{{2}}};
  const mix_core::MixStem one{constant(0.1f, 10), 0, {1.0f, 0.0f, false, false}};
  const mix_core::MixStem muted{constant(0.2f, 10), 5, {1.0f, 0.0f, true, false}};
  // Given out of track order: the groups come back in ascending id order.
  const std::vector<TrackStem> stems = {{b, muted, std::nullopt}, {a, one, std::nullopt}};

  std::vector<TrackId> processed;
  InsertSource live;
  live.mode = InsertMode::Live;
  live.is_active = [&](const TrackId& t) { return t == b; };
  live.process = [&](const TrackId& t, const pcm_core::AudioBuffer& mix)
      -> std::expected<std::optional<pcm_core::AudioBuffer>, EngineError> {
    processed.push_back(t);
    // The insert gets the whole requested range of 20 frames, although the stem covers only frames
    // 5 to 15.
    EXPECT_EQ(mix.frames(), 20u);
    EXPECT_EQ(peak_of(mix, 0, 20), 0.0);  // the muted stem mixed as silence
    return mix;
  };

  auto none = render_tracks(stems, true, 48000, 0, 20, 1 << 20, InsertSource{}, {});
  ASSERT_TRUE(none.has_value());
  ASSERT_EQ(none->size(), 2u);
  // Without an insert source the stems pass through as given, so b still comes first here; with
  // active inserts the result is in track order.
  EXPECT_EQ((*none)[0].buffer, muted.buffer);  // input order, unchanged

  // The second argument switches inserts off as a whole, so even an active track never reaches
  // process.
  auto disabled = render_tracks(stems, false, 48000, 0, 20, 1 << 20, live, {});
  ASSERT_TRUE(disabled.has_value());
  EXPECT_TRUE(processed.empty());

  auto out = render_tracks(stems, true, 48000, 0, 20, 1 << 20, live, {});
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(processed, std::vector<TrackId>{b});
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0].buffer, one.buffer);
  // The replacement starts at the start of the range and has neutral settings. The stem's own
  // position, fader, pan and mute went into the mix given to the insert, and would count twice if
  // they were kept.
  EXPECT_EQ((*out)[1].start_frame, 0);
  EXPECT_EQ((*out)[1].mix, (mix_core::StemMix{1.0f, 0.0f, false, false}));
  EXPECT_EQ((*out)[1].buffer->frames(), 20u);

  // An export insert's failure ends the render; a live one's leaves the track as it was.
  InsertSource failing = live;
  // A copy of the live source, so track b is still the active one and only the processing step
  // differs.
  failing.process = [](const TrackId&, const pcm_core::AudioBuffer&)
      -> std::expected<std::optional<pcm_core::AudioBuffer>, EngineError> {
    return std::unexpected(EngineError::invalid_input("insert failed"));
  };
  auto kept = render_tracks(stems, true, 48000, 0, 20, 1 << 20, failing, {});
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ((*kept)[1].buffer, muted.buffer);
  failing.mode = InsertMode::Export;
  auto failed = render_tracks(stems, true, 48000, 0, 20, 1 << 20, failing, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), invalid_input("insert failed"));

  auto cancel = sync_core::cancel_token_new();
  sync_core::cancel(cancel);
  auto cancelled = render_tracks(stems, true, 48000, 0, 20, 1 << 20, live, cancel);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, EngineErrorKind::Cancelled);
}

TEST(TrackRender, MixdownFailuresCarryTheMixersKind) {
  // A fader of 17 is just above the allowed 16. The text comes back exactly as the mixer words it,
  // without the invalid input prefix.
  const std::vector<mix_core::MixStem> loud = {{constant(0.5f, 4), 0, {17.0f, 0.0f, false, false}}};
  auto out = render_project_mixdown(48000, 0, 4, loud, 1 << 20, {});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().display(), "stem fader must be in 0..=16 and pan in -1..=1");
  // 1000 stereo float frames need 8000 bytes against a budget of 100. The stem list is empty, so
  // the output size alone is refused.
  auto budget = render_project_mixdown(48000, 0, 1000, {}, 100, {});
  ASSERT_FALSE(budget.has_value());
  EXPECT_EQ(budget.error().display(), "requested stereo output exceeds the mixdown memory budget");
}

TEST(TrackRender, CellsMixWhatOneMixdownMixesAndKeepOnlyKeyedCells) {
  // A mono sweep-ish stem and a loud stereo one across cell edges, one of them over full scale.
  auto ramp = std::make_shared<pcm_core::AudioBuffer>();
  // 250 samples placed from frame -20, so the first 20 fall before the project and the rest sound
  // over [0, 230). The stereo stem covers [90, 210).
  ramp->sample_rate = 48000;
  for (int i = 0; i < 250; ++i) ramp->samples.push_back(static_cast<float>(i) / 200.0f - 0.3f);
  auto stereo = std::make_shared<pcm_core::AudioBuffer>();
  stereo->sample_rate = 48000;
  stereo->layout = pcm_core::ChannelLayout::stereo();
  for (int i = 0; i < 120; ++i) {
    stereo->samples.push_back(0.25f);
    stereo->samples.push_back(-0.5f);
  }
  const std::vector<mix_core::MixStem> stems = {
      {ramp, -20, {1.5f, -0.3f, false, false}},
      {stereo, 90, {0.8f, 0.4f, false, false}},
      {constant(0.9f, 30), 400, {1.0f, 0.0f, true, false}},  // muted
  };
  const CacheKey k1{{1}}, k2{{2}}, k3{{3}};
  // One key per stem, in the same order. An empty entry marks a stem whose content is not
  // identified, and cells in which it sounds are then not stored.
  const std::vector<std::optional<CacheKey>> keys = {k1, k2, k3};

  // The ranges are whole, off the 64-frame grid at both ends, and a single frame. Each gets its
  // own cache, so no cell from another range can help.
  for (auto [start, end] : {std::pair<std::uint64_t, std::uint64_t>{0, 300}, {37, 251}, {5, 6}}) {
    auto whole = render_project_mixdown(48000, start, end, stems, 1 << 20, {});
    ArtifactCache cache(std::uint64_t{64} << 20);
    auto cells = render_mix_cells(cache, 48000, start, end, stems, keys, 64, 1 << 20, {});
    ASSERT_TRUE(whole.has_value() && cells.has_value());
    EXPECT_EQ(cells->audio.samples, whole->audio.samples) << start << ".." << end;
    EXPECT_EQ(cells->peak, whole->peak);
    EXPECT_EQ(cells->overs, whole->overs);
    EXPECT_EQ(cells->audio.layout.kind, pcm_core::ChannelLayoutKind::Stereo);
  }

  ArtifactCache cache(std::uint64_t{64} << 20);
  ASSERT_TRUE(render_mix_cells(cache, 48000, 0, 300, stems, keys, 64, 1 << 20, {}).has_value());
  // 300 frames in cells of 64 make four full cells and one of 44.
  EXPECT_EQ(cache.mix_cells.entry_count(), 5u);  // [0,64) [64,128) ... [256,300)
  ASSERT_TRUE(render_mix_cells(cache, 48000, 0, 300, stems, keys, 64, 1 << 20, {}).has_value());
  EXPECT_EQ(cache.mix_cells.entry_count(), 5u);  // all hits

  // A new key for the stereo stem (frames 90..210) makes three new cells; changed audio under
  // an old key is never seen, which is why only keyed stems are cached.
  auto changed = keys;
  changed[1] = CacheKey{{9}};
  ASSERT_TRUE(render_mix_cells(cache, 48000, 0, 300, stems, changed, 64, 1 << 20, {}).has_value());
  // Frames 90 to 210 touch cells 1, 2 and 3, counted from 0. Those three are stored again under
  // the new key while the old ones stay, so 5 + 3 = 8.
  EXPECT_EQ(cache.mix_cells.entry_count(), 8u);
  auto unkeyed = keys;
  unkeyed[0].reset();  // the ramp sounds in cells 0..3
  ASSERT_TRUE(render_mix_cells(cache, 48000, 0, 300, stems, unkeyed, 64, 1 << 20, {}).has_value());
  // Cells 0 to 3 contain the ramp and are mixed without being stored. Cell 4 hears no stem and is
  // already there, so the count does not move.
  EXPECT_EQ(cache.mix_cells.entry_count(), 8u);
  // The budget applies to the output, 300 frames or 2400 bytes, so the request is refused even
  // though its cells are in the cache.
  auto budget = render_mix_cells(cache, 48000, 0, 300, stems, keys, 64, 100, {});
  ASSERT_FALSE(budget.has_value());
  EXPECT_EQ(budget.error().display(), "requested stereo output exceeds the mixdown memory budget");
}

// Folded, the cells give what folding the whole stereo mix gives: mono when both sides are the
// same bits in every frame (a centred mono stem, silence), else the very stereo mix, also when
// the sides first differ in a late cell.
TEST(TrackRender, FoldedCellsEqualTheWholeMixFolded) {
  auto ramp = std::make_shared<pcm_core::AudioBuffer>();
  ramp->sample_rate = 48000;
  for (int i = 0; i < 250; ++i) ramp->samples.push_back(static_cast<float>(i) / 200.0f - 0.3f);
  struct Case {
    const char* what;
    std::vector<mix_core::MixStem> stems;
    bool mono;
  };
  const std::vector<Case> cases{
      {"a centred mono stem", {{ramp, -20, {1.5f, 0.0f, false, false}}}, true},
      {"nothing heard", {{ramp, 0, {1.0f, 0.0f, true, false}}}, true},
      {"panned", {{ramp, -20, {1.0f, -0.3f, false, false}}}, false},
      {"panned only in the last cell", {{ramp, -20, {1.0f, 0.0f, false, false}}, {constant(0.5f, 20), 270, {1.0f, 0.7f, false, false}}}, false},
  };
  for (const Case& c : cases) {
    // No stem has a key, so nothing is stored and the folded render cannot pick up cells from the
    // plain one.
    const std::vector<std::optional<CacheKey>> keys(c.stems.size());
    ArtifactCache cache(std::uint64_t{64} << 20);
    auto plain = render_mix_cells(cache, 48000, 0, 300, c.stems, keys, 64, 1 << 20, {});
    auto folded = render_mix_cells(cache, 48000, 0, 300, c.stems, keys, 64, 1 << 20, {}, true);
    ASSERT_TRUE(plain.has_value() && folded.has_value()) << c.what;
    // Folds the plain mix in place and reports whether it became mono. It has to run before the
    // comparisons below, which expect the plain mix in its folded form.
    EXPECT_EQ(pcm_core::fold_identical_stereo(plain->audio), c.mono) << c.what;
    EXPECT_EQ(folded->audio.layout.kind, plain->audio.layout.kind) << c.what;
    EXPECT_EQ(folded->audio.samples, plain->audio.samples) << c.what;
    EXPECT_EQ(folded->peak, plain->peak) << c.what;
  }
}

// The value is offset * to / from, rounded. 3 * 44100 / 48000 = 2.76 gives 3, its negative gives
// -3, and 1 * 1 / 2 = 0.5 goes up to 1.
TEST(TrackRender, HarmonyOffsetsConvertWithRoundingHalfUp) {
  struct Case {
    std::int64_t offset;
    std::uint32_t from, to;
    std::int64_t expected;
  };
  for (const auto& c : {Case{1, 44100, 48000, 1}, Case{-44100, 44100, 48000, -48000},
                        Case{3, 48000, 44100, 3}, Case{-3, 48000, 44100, -3}, Case{0, 8000, 192000, 0},
                        Case{1, 2, 1, 1}}) {
    auto q = convert_harmony_offset(c.offset, c.from, c.to);
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(static_cast<std::int64_t>(*q), c.expected) << c.offset << " " << c.from << " " << c.to;
  }
  // Four times the smallest 64-bit value does not fit in 64 bits, so the conversion must report an
  // error instead of wrapping.
  auto wide = convert_harmony_offset(std::numeric_limits<std::int64_t>::min(), 1, 4);
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error().display(), invalid_input(kHarmonyOffsetClockText));
}

// Channels count from 0, so the drum channel of General MIDI is 9. That leaves 15 for notes:
// tracks 0 to 8 take 0 to 8, tracks 9 to 14 take 10 to 15, and the sixteenth starts again at 0.
TEST(TrackRender, MidiTracksSkipTheDrumChannel) {
  std::vector<MidiExportTrack> tracks;
  // A track without notes is left out altogether, so it does not use up a channel either.
  add_midi_track(tracks, "empty", {});
  EXPECT_TRUE(tracks.empty());
  for (int i = 0; i < 16; ++i) add_midi_track(tracks, "t", {pitch_core::Note{}});
  ASSERT_EQ(tracks.size(), 16u);
  EXPECT_EQ(tracks[8].channel, 8);
  EXPECT_EQ(tracks[9].channel, 10);
  EXPECT_EQ(tracks[14].channel, 15);
  EXPECT_EQ(tracks[15].channel, 0);
  for (const auto& t : tracks) EXPECT_NE(t.channel, 9);
}

}  // namespace
}  // namespace merrow_engine
