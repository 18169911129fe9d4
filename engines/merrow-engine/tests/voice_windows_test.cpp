#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis_fixture.hpp"
#include "merrow-engine/service/render/gain.hpp"
#include "merrow-engine/service/render/voice_windows.hpp"
#include "merrow-engine/service/source_decode.hpp"
#include "resample-core/stretch/time_map.hpp"
#include "resample-core/stretch/wsola_settings.hpp"

namespace merrow_engine {
namespace {

struct WindowsFixture : test_support::AnalysisFixture {
  WindowsFixture() {
    EXPECT_TRUE(analyse_and_store(*engine, *session, asset.id,
                                  {headless_detection_settings(), DetectorKind::Yin}, {}, {}));
    analysis = find_analysis(*session, asset.id);
    audio = *decode_source(*engine, session_view(*session), asset, {});
    prepared = *prepare_source(*engine, audio, asset, analysis, std::nullopt, {});
    request.asset = asset;
    request.source = audio;
    request.analysis = analysis;
    request.render = RenderSettings{44100, RenderQuality::Preview, RenderEngine::Natural};
    set_clip(analysis->notes);
    voice.id = 2;
    voice.asset.bytes = asset.id.uuid.bytes;
    voice.mode = pitch_core::FixedHarmony{-5};
    voice.settings.timing_jitter_frames = 400;
  }
  void set_clip(const pitch_core::NoteSequence& notes) {
    Clip clip = new_clip(asset, "Lead", 0);
    const std::uint64_t n = asset.source_frames;
    clip.time_map = *resample_core::time_map_from_markers({{0, 0}, {n / 3, n / 3 + 2000}, {n, n + 2000}});
    clip.voice_warp_transients = WarpTransients::Corrected;
    clip.notes = notes;
    request.clip = std::make_shared<const Clip>(std::move(clip));
  }
  std::shared_ptr<const pitch_core::VoicePlan> plan() {
    auto made = prepare_voice_plan(request, *analysis, voice, {});
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().display());
    return std::make_shared<const pitch_core::VoicePlan>(std::move(*made));
  }

  std::shared_ptr<const AnalysisResult> analysis;
  std::shared_ptr<const pcm_core::AudioBuffer> audio;
  std::shared_ptr<const PreparedSource> prepared;
  VoiceRenderRequest request;
  pitch_core::VoiceSpec voice;
};

TEST(VoiceWindows, PagedRefreshAfterOneNoteEditEqualsAFreshAnalysis) {
  WindowsFixture f;
  const auto settings = *resample_core::stretch_fade_curve(44100);
  const auto before = f.plan();
  auto first = stretch_window_render(*f.engine, f.request, before, *f.prepared, settings, true,
                                     nullptr, {}, {});
  ASSERT_TRUE(first.has_value()) << first.error().display();
  ASSERT_TRUE(first->pages.has_value());
  ASSERT_TRUE(first->stretched_attacks != nullptr);  // both maps warp
  const TimedVoicePlan record{*first->pages, first->attacks, first->stretched_pages,
                              first->stretched_attacks, before, voice_silenced_notes(f.request)};
  EXPECT_GT(voice_plan_size(record), 120u);

  // One note deleted from the clip's own notes.
  pitch_core::NoteSequence edited = f.analysis->notes;
  ASSERT_GE(edited.notes.size(), 3u);
  edited.notes.erase(edited.notes.begin() + 2);
  f.set_clip(edited);
  const auto after = f.plan();
  auto dirty = voice_pitch_changes(record, *f.prepared, *after, voice_silenced_notes(f.request));
  ASSERT_TRUE(dirty.has_value());
  ASSERT_FALSE(dirty->empty());

  auto refreshed = stretch_window_render(*f.engine, f.request, after, *f.prepared, settings, true,
                                         &record, *dirty, {});
  auto fresh = stretch_window_render(*f.engine, f.request, after, *f.prepared, settings, true,
                                     nullptr, {}, {});
  ASSERT_TRUE(refreshed.has_value());
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(*refreshed->attacks, *fresh->attacks);
  EXPECT_EQ(*refreshed->stretched_attacks, *fresh->stretched_attacks);
  // The stem is rendered again only over the pages the change touched (the stretched stem
  // only where its output changed).
  std::uint64_t touched = 0;
  for (const auto& p : union_voice_pages(*dirty, record.pages.page_length, f.asset.source_frames)) {
    touched += p.end - p.start;
  }
  EXPECT_LT(touched, f.asset.source_frames / 4);
  EXPECT_LT(refreshed->analysed_frames, fresh->analysed_frames);
  // The pages outside the change are the old ones, shared.
  EXPECT_EQ(refreshed->pages->pages.front(), record.pages.pages.front());

  // Nothing changed: the cached lists as they are, nothing rendered.
  auto same = stretch_window_render(*f.engine, f.request, before, *f.prepared, settings, true,
                                    &record, {}, {});
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->attacks, record.attacks);
  EXPECT_EQ(same->stretched_attacks, record.stretched_attacks);
  EXPECT_EQ(same->analysed_frames, 0u);

  // Without a warped clip map only the stem's touched pages are rendered.
  Clip plain = *f.request.clip;
  plain.time_map = resample_core::time_map_identity(f.asset.source_frames);
  f.request.clip = std::make_shared<const Clip>(std::move(plain));
  auto stem_only = stretch_window_render(*f.engine, f.request, after, *f.prepared, settings, true,
                                         &record, *dirty, {});
  ASSERT_TRUE(stem_only.has_value());
  EXPECT_EQ(stem_only->analysed_frames, touched);
  EXPECT_EQ(*stem_only->attacks, *fresh->attacks);
}

// A preview of a window the edit does not reach reuses the cached record's attack lists
// without any analysis (and stores none); an edit that reaches the window is analysed.
TEST(VoiceWindows, APreviewReusesACachedWindowUntilAChangeReachesIt) {
  WindowsFixture f;
  f.request.harmony_preview = true;
  const VoiceExtent extent{0, 50000, 0, f.voice};
  const auto render = [&] {
    auto stem = render_clip_voices(*f.engine, f.request, extent, TrackStemMix{}, {});
    EXPECT_TRUE(stem.has_value()) << (stem ? "" : stem.error().display());
    return stem ? stem->buffer : nullptr;
  };
  const auto& cache = f.engine->artifacts;
  // An edit keeps the clip (and so the voice's origin): only its notes change.
  const auto edit_notes = [](WindowsFixture& g, const pitch_core::NoteSequence& notes) {
    Clip clip = *g.request.clip;
    clip.notes = notes;
    g.request.clip = std::make_shared<const Clip>(std::move(clip));
  };
  ASSERT_NE(render(), nullptr);
  ASSERT_EQ(cache.voice_plans.entry_count(), 1u);
  ASSERT_EQ(cache.voice_attacks.entry_count(), 1u);

  std::uint64_t before = voice_synthesis_count();
  ASSERT_NE(render(), nullptr);
  EXPECT_EQ(voice_synthesis_count(), before);  // the rendered window itself

  // The last note removed: the voice changes far past the window.
  pitch_core::NoteSequence edited = f.analysis->notes;
  ASSERT_GE(edited.notes.size(), 4u);
  edited.notes.pop_back();
  edit_notes(f, edited);
  const auto reused = render();
  ASSERT_NE(reused, nullptr);
  EXPECT_EQ(cache.voice_attacks.entry_count(), 1u);  // no analysis stored on this route
  before = voice_synthesis_count();
  EXPECT_EQ(render(), reused);
  EXPECT_EQ(voice_synthesis_count(), before);

  // The same window rendered without the preview route sounds the same.
  WindowsFixture full;
  Clip same = *f.request.clip;
  full.request.clip = std::make_shared<const Clip>(std::move(same));
  auto fresh = render_clip_voices(*full.engine, full.request, extent, TrackStemMix{}, {});
  ASSERT_TRUE(fresh.has_value()) << fresh.error().display();
  EXPECT_EQ(fresh->buffer->samples, reused->samples);

  // The second note removed as well: the change reaches the window, which is analysed anew.
  edited.notes.erase(edited.notes.begin() + 1);
  edit_notes(f, edited);
  ASSERT_NE(render(), nullptr);
  EXPECT_EQ(cache.voice_attacks.entry_count(), 2u);
}

// Deleting a note inside an already rendered window silences the voice there at once: the
// second render must not be served the window rendered before the edit.
TEST(VoiceWindows, DeletingANoteInsideARenderedWindowRendersItAnew) {
  for (const bool preview : {false, true}) {
    SCOPED_TRACE(preview ? "preview" : "full render");
    WindowsFixture f;
    f.request.harmony_preview = preview;
    const VoiceExtent extent{0, 50000, 0, f.voice};
    const auto first = render_clip_voices(*f.engine, f.request, extent, TrackStemMix{}, {});
    ASSERT_TRUE(first.has_value()) << first.error().display();

    pitch_core::NoteSequence edited = f.analysis->notes;
    ASSERT_GE(edited.notes.size(), 2u);
    const auto removed = edited.notes.front();
    ASSERT_LT(removed.range.end, extent.to);  // the deleted note lies inside the window
    edited.notes.erase(edited.notes.begin());
    Clip clip = *f.request.clip;
    clip.notes = edited;
    f.request.clip = std::make_shared<const Clip>(std::move(clip));
    const auto again = render_clip_voices(*f.engine, f.request, extent, TrackStemMix{}, {});
    ASSERT_TRUE(again.has_value()) << again.error().display();

    WindowsFixture fresh_engine;
    fresh_engine.request.clip = f.request.clip;
    fresh_engine.request.harmony_preview = preview;
    const auto fresh =
        render_clip_voices(*fresh_engine.engine, fresh_engine.request, extent, TrackStemMix{}, {});
    ASSERT_TRUE(fresh.has_value()) << fresh.error().display();
    EXPECT_NE(first->buffer->samples, fresh->buffer->samples);  // the edit is audible
    EXPECT_EQ(again->buffer->samples, fresh->buffer->samples);
  }
}

TEST(VoiceWindows, OneShotDetectionKeepsNoPages) {
  WindowsFixture f;
  const auto settings = *resample_core::stretch_fade_curve(44100);
  auto oneshot = stretch_window_render(*f.engine, f.request, f.plan(), *f.prepared, settings,
                                       false, nullptr, {}, {});
  auto paged = stretch_window_render(*f.engine, f.request, f.plan(), *f.prepared, settings, true,
                                     nullptr, {}, {});
  ASSERT_TRUE(oneshot.has_value());
  ASSERT_TRUE(paged.has_value());
  EXPECT_FALSE(oneshot->pages.has_value());
  EXPECT_FALSE(oneshot->stretched_pages.has_value());
  EXPECT_EQ(*oneshot->attacks, *paged->attacks);
  EXPECT_EQ(*oneshot->stretched_attacks, *paged->stretched_attacks);
}

TEST(VoiceWindows, PageUnionAlignsAndMerges) {
  const std::vector<pitch_core::SourceSpan> ranges = {{3000, 3100}, {100, 200}, {700, 900},
                                                      {5000, 5000}, {9990, 12000}};
  const auto pages = union_voice_pages(ranges, 256, 10000);
  const std::vector<pitch_core::SourceSpan> expected = {{0, 256}, {512, 1024}, {2816, 3328},
                                                        {9984, 10000}};
  EXPECT_EQ(pages, expected);
  EXPECT_TRUE(union_voice_pages(ranges, 0, 10000).empty());
}

// One pass with the classic engine or no formant shift; formant blocks otherwise.
TEST(VoiceWindows, StemRendersInOnePassOrInFormantBlocks) {
  WindowsFixture f;
  RenderPool pool(1u << 30, 4);
  struct Case {
    RenderEngine engine;
    float formant;
    bool blocks;
  };
  for (const Case c : {Case{RenderEngine::Natural, 0.0f, false},
                       Case{RenderEngine::Classic, 3.0f, false},
                       Case{RenderEngine::Natural, 3.0f, true}}) {
    f.request.render.engine = c.engine;
    f.voice.settings.formant_semitones = c.formant;
    const auto plan = f.plan();
    const std::uint64_t before = voice_synthesis_count();
    auto stem = render_voice_stem_window(pool, f.request, *f.prepared, *plan, 0, 120000, {});
    ASSERT_TRUE(stem.has_value()) << stem.error().display();
    EXPECT_EQ(stem->frames(), 120000u);
    const std::uint64_t pieces = voice_synthesis_count() - before;
    if (c.blocks) {
      EXPECT_GT(pieces, 1u);
    } else {
      EXPECT_EQ(pieces, 1u);
    }
  }
}

TEST(VoiceWindows, RemovedNoteSilencesTheStemWithSoftEdges) {
  WindowsFixture f;
  RenderPool pool(1u << 30, 1);
  const auto plan_all = f.plan();
  auto full = render_voice_stem_window(pool, f.request, *f.prepared, *plan_all, 0,
                                       f.asset.source_frames, {});
  ASSERT_TRUE(full.has_value());

  pitch_core::NoteSequence fewer = f.analysis->notes;
  ASSERT_GE(fewer.notes.size(), 3u);
  fewer.notes.erase(fewer.notes.begin() + 1);
  const auto removed = removed_note_ranges(&fewer, &f.analysis->notes);
  ASSERT_EQ(removed.size(), 1u);
  const FrameSpan gone = removed.front();
  f.set_clip(fewer);
  const auto plan = f.plan();
  auto stem = render_voice_stem_window(pool, f.request, *f.prepared, *plan, 0,
                                       f.asset.source_frames, {});
  ASSERT_TRUE(stem.has_value());
  const std::uint64_t edge = 265;  // round(6 ms)
  const std::uint64_t ramp_in = gone.start + edge;
  ASSERT_LT(ramp_in + edge, gone.end);
  for (std::uint64_t i = ramp_in; i < gone.end - edge; ++i) {
    ASSERT_EQ(stem->samples[i], 0.0f) << i;
  }
  // Before the range the stem sounds as it did; inside the edge it fades.
  const std::uint64_t probe = gone.start > 4 * edge ? gone.start - 4 * edge : 0;
  double loud = 0.0;
  for (std::uint64_t i = probe; i < gone.start; ++i) loud += std::abs(stem->samples[i]);
  EXPECT_GT(loud, 0.0);
}

// The reuse test answers with the planned windows themselves: the clip pass on the
// stretched stem's list, the voice pass over what it reads, and the processing window the
// synthesis works on; or with nothing where the cached lists no longer hold.
TEST(VoiceWindows, TheReuseTestPlansTheWindowsTheRenderUses) {
  for (const float formant : {0.0f, 3.0f}) {
    SCOPED_TRACE(formant);
    WindowsFixture f;
    f.voice.settings.formant_semitones = formant;
    f.request.render.sample_rate = 48000;  // the request clock differs from the asset's
    const auto settings = *resample_core::stretch_fade_curve(44100);
    const auto plan = f.plan();
    auto made = stretch_window_render(*f.engine, f.request, plan, *f.prepared, settings, true,
                                      nullptr, {}, {});
    ASSERT_TRUE(made.has_value()) << made.error().display();
    const TimedVoicePlan record{*made->pages, made->attacks, made->stretched_pages,
                                made->stretched_attacks, plan, voice_silenced_notes(f.request)};
    const std::uint64_t from = 20000;
    const std::uint64_t to = 60000;

    auto reused = voice_window_render(record, f.request, *plan, {}, from, to, settings, {});
    ASSERT_TRUE(reused.has_value()) << reused.error().display();
    ASSERT_TRUE(reused->has_value());
    const VoiceWindows& w = **reused;
    ASSERT_TRUE(w.resampling.has_value());
    EXPECT_EQ(w.requested_frames, to - from);
    EXPECT_LT(w.start, from);  // 48 kHz frames on the 44.1 kHz clock
    // Both maps warp: both passes stretch, the clip pass with the stretched stem's list.
    ASSERT_TRUE(w.clip.stretched.has_value());
    ASSERT_TRUE(w.voice.has_value());
    ASSERT_TRUE(w.voice->stretched.has_value());
    ASSERT_NE(w.clip.attacks, nullptr);
    EXPECT_EQ(w.clip.attacks->length, resample_core::time_map_source_end(f.request.clip->time_map));
    for (std::uint64_t p : w.clip.attacks->positions) {
      EXPECT_NE(std::find(record.stretched_attacks->positions.begin(),
                          record.stretched_attacks->positions.end(), p),
                record.stretched_attacks->positions.end());
    }
    EXPECT_EQ(w.voice->start, w.clip.source_start);
    EXPECT_EQ(w.voice->end, w.clip.source_end);
    EXPECT_EQ(w.voice->attacks, record.attacks);
    // The processing window covers what the voice pass reads; with a formant shift it is
    // widened to whole formant blocks.
    EXPECT_LE(w.processing.start, w.voice->source_start);
    EXPECT_GE(w.processing.end, w.voice->source_end);
    const pitch_core::SourceSpan read{w.voice->source_start, w.voice->source_end};
    EXPECT_EQ(w.processing == read, formant == 0.0f);

    // Rendered as planned, it is the voice the full render makes.
    auto rendered = render_voice_stems(*f.engine, w, f.request, *f.prepared, *plan, settings, {});
    ASSERT_TRUE(rendered.has_value()) << rendered.error().display();
    EXPECT_EQ(rendered->frames(), to - from);
    WindowsFixture full;
    full.voice = f.voice;
    full.request = f.request;
    full.request.harmony_preview = false;
    auto fresh = render_clip_voices(*full.engine, full.request, VoiceExtent{from, to, 0, f.voice},
                                    TrackStemMix{}, {});
    ASSERT_TRUE(fresh.has_value()) << fresh.error().display();
    EXPECT_EQ(fresh->buffer->samples, rendered->samples);

    // A change at the first stem frame: the passes need it, so the window is not reusable.
    const std::vector<pitch_core::SourceSpan> early = {{0, 10}};
    auto refused = voice_window_render(record, f.request, *plan, early, from, to, settings, {});
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(refused->has_value());
    // A change past everything the window reads leaves it reusable.
    const std::uint64_t stem_end = resample_core::time_map_source_end(plan->timing);
    const std::vector<pitch_core::SourceSpan> late = {{stem_end - 10, stem_end}};
    auto still = voice_window_render(record, f.request, *plan, late, from, to, settings, {});
    ASSERT_TRUE(still.has_value());
    EXPECT_TRUE(still->has_value());

    // Both maps warp but the record has no stretched lists: not reusable.
    TimedVoicePlan bare = record;
    bare.stretched_pages.reset();
    bare.stretched_attacks = nullptr;
    auto no_lists = voice_window_render(bare, f.request, *plan, {}, from, to, settings, {});
    ASSERT_TRUE(no_lists.has_value());
    EXPECT_FALSE(no_lists->has_value());
  }
}

}  // namespace
}  // namespace merrow_engine
