/*
 * Covers rendering a placed clip and the caches behind it. The fixture analyses and decodes a
 * take, builds a request from both, and sends it through render_clip with timeline positions. The
 * tests watch for work done or avoided through the lead synthesis counter, the entry counts of the
 * engine's artifact stores and the identity of returned buffers. The last test goes one level down
 * and builds the plan and window context by hand, to see which source ranges and attack pages are
 * redone after a note edit.
 */
#include <gtest/gtest.h>

#include "analysis_fixture.hpp"
#include "merrow-engine/api/clip_render.hpp"
#include "merrow-engine/service/render/gain.hpp"
#include "merrow-engine/service/render/lead.hpp"
#include "merrow-engine/service/source_decode.hpp"

namespace merrow_engine {
namespace {

// The sung take analysed, with a clip over it transposed up a semitone.
struct ClipRenderFixture : test_support::AnalysisFixture {
  // The analysis is stored first because find_analysis reads it back from the session. This
  // constructor adds no clip to the session: the request itself carries the clip, its identity
  // time map and the correction.
  ClipRenderFixture() {
    EXPECT_TRUE(analyse_and_store(*engine, *session, asset.id,
                                  {headless_detection_settings(), DetectorKind::Yin}, {}, {}));
    analysis = find_analysis(*session, asset.id);
    audio = *decode_source(*engine, session_view(*session), asset, {});
    request.render = {44100, RenderQuality::Preview, RenderEngine::Natural};
    request.method = shared_synthesis_method(RenderEngine::Natural);
    request.source = audio;
    request.clip.asset = asset.id;
    request.clip.time_map = resample_core::time_map_identity(audio->frames());
    request.analysis = analysis;
    request.correction.base.shift_semitones = 1.0f;
    request.tuning.automatic = false;
  }

  // Places the clip at timeline frame 1000 and takes the window relative to the clip's start, so 0
  // to 44100 asks for 1000 to 45100. The offset makes a mix-up of clip and timeline positions
  // show.
  std::expected<std::optional<RenderedClip>, EngineError> render(
      const ClipRenderRequest& r, std::uint64_t from = 0, std::uint64_t to = 44100,
      const sync_core::CancelToken& cancel = sync_core::cancel_token_new()) {
    return render_clip(*engine, r, asset, 1000, 1000 + audio->frames(), 1000 + from, 1000 + to,
                       cancel);
  }

  std::shared_ptr<const AnalysisResult> analysis;
  std::shared_ptr<const pcm_core::AudioBuffer> audio;
  ClipRenderRequest request;
};

TEST(ClipRender, ASecondRenderOfTheSameWindowSynthesisesNothing) {
  ClipRenderFixture f;
  ASSERT_FALSE(f.analysis->notes.notes.empty());
  // The counter is not tied to an engine, so it is compared with an earlier reading instead of
  // with zero.
  const std::uint64_t before = lead_synthesis_calls();
  auto first = f.render(f.request);
  ASSERT_TRUE(first.has_value()) << first.error().display();
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->position, 1000);
  EXPECT_EQ((*first)->pcm->frames(), 44100u);
  const std::uint64_t after_first = lead_synthesis_calls();
  EXPECT_GT(after_first, before);
  // The correction moved the voice.
  EXPECT_NE((*first)->pcm->samples,
            std::vector<float>(f.audio->samples.begin(), f.audio->samples.begin() + 44100));

  auto second = f.render(f.request);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(lead_synthesis_calls(), after_first);
  // Comparing addresses shows that the second result is the cached buffer itself; equal samples
  // alone could also come from a fresh render.
  EXPECT_EQ((*second)->pcm.get(), (*first)->pcm.get());
}

TEST(ClipRender, EveryKeyedInputMissesWhenChanged) {
  ClipRenderFixture f;
  ASSERT_TRUE(f.render(f.request).has_value());
  const std::size_t entries = f.engine->artifacts.rendered_pcm.entry_count();

  struct Change {
    const char* name;
    std::function<void(ClipRenderRequest&)> edit;
    // The defaults let entries that change the request keep the full window. The last entry does
    // the opposite: it leaves the request alone and shortens the window to 40000 frames.
    std::uint64_t from = 0, to = 44100;
  };
  // A separate copy, because the original is shared with f.request. Dropping one note is enough to
  // make it differ.
  auto other_analysis = std::make_shared<AnalysisResult>(*f.analysis);
  other_analysis->notes.notes.pop_back();
  const std::vector<Change> changes = {
      {"note edit",
       [&](ClipRenderRequest& r) {
         pitch_core::NoteEdit edit;
         edit.id = f.analysis->notes.notes.front().id;
         edit.manual_cents = 50.0f;
         // The correction and the clip each hold their own list of note edits, so the edit goes
         // into both to keep them in step.
         r.correction.note_edits.push_back(edit);
         r.clip.note_edits.push_back(edit);
       }},
      {"analysis", [&](ClipRenderRequest& r) { r.analysis = other_analysis; }},
      {"quality", [](ClipRenderRequest& r) { r.render.quality = RenderQuality::Final; }},
      {"source", [](ClipRenderRequest& r) { r.render_source = RenderSource::Original; }},
      {"window", [](ClipRenderRequest&) {}, 0, 40000},
  };
  std::size_t expected = entries;
  for (const auto& change : changes) {
    // Each change starts from a fresh copy of the base request, so the cases do not add up. The
    // store does keep growing, from entries + 1 to entries + 5; an input left out of the key would
    // hit an earlier entry and leave the count behind.
    ClipRenderRequest r = f.request;
    change.edit(r);
    auto out = f.render(r, change.from, change.to);
    ASSERT_TRUE(out.has_value()) << change.name << ": " << out.error().display();
    ++expected;
    EXPECT_EQ(f.engine->artifacts.rendered_pcm.entry_count(), expected) << change.name;
  }
}

TEST(ClipRender, ARenderFinishedAfterCancelIsReturnedButNotStored) {
  ClipRenderFixture f;
  auto cancel = sync_core::cancel_token_new();
  // The hook cancels from inside the render call, so the token is clear on entry and set before
  // the result would be stored. The lambda refers to the local token, which has to outlive the
  // render.
  f.engine->hooks.clip_window_rendered = [&] { sync_core::cancel(cancel); };
  auto out = f.render(f.request, 0, 44100, cancel);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  ASSERT_TRUE(out->has_value());
  EXPECT_EQ((*out)->pcm->frames(), 44100u);
  EXPECT_EQ(f.engine->artifacts.rendered_pcm.entry_count(), 0u);
}

TEST(ClipRender, AClipOutsideTheRangeRendersNothing) {
  ClipRenderFixture f;
  const std::uint64_t end = 1000 + f.audio->frames();
  // The clip covers frame 1000 up to, but not including, end. Both windows just touch it, one
  // beginning at end and one stopping at 1000. The answer is a success holding an empty optional,
  // not an error.
  for (auto [from, to] : {std::pair<std::uint64_t, std::uint64_t>{end, end + 500}, {0, 1000}}) {
    auto out = render_clip(*f.engine, f.request, f.asset, 1000, end, from, to, {});
    ASSERT_TRUE(out.has_value());
    EXPECT_FALSE(out->has_value());
  }
  EXPECT_EQ(f.engine->artifacts.rendered_pcm.entry_count(), 0u);
}

TEST(ClipRender, AWarpedClipRendersItsRequestedLength) {
  ClipRenderFixture f;
  const std::uint64_t frames = f.audio->frames();
  // A straight stretch to 5/4 of the length, so the call below must also place the clip over
  // frames * 5 / 4. The window from 22050 to 88200 then has to give 66150 frames, however many
  // source frames it takes.
  f.request.clip.time_map =
      *resample_core::time_map_from_markers({{0, 0}, {frames, frames * 5 / 4}});
  auto out = render_clip(*f.engine, f.request, f.asset, 0, frames * 5 / 4, 22050, 88200, {});
  ASSERT_TRUE(out.has_value()) << out.error().display();
  ASSERT_TRUE(out->has_value());
  EXPECT_EQ((*out)->pcm->frames(), 88200u - 22050u);
  EXPECT_EQ((*out)->position, 22050);
  // Rendering a warped clip leaves one attack record; the pitch edit test below builds on such a
  // record.
  EXPECT_EQ(f.engine->artifacts.lead_attacks.entry_count(), 1u);
}

}  // namespace
}  // namespace merrow_engine

namespace merrow_engine {
namespace {

TEST(ClipRender, APitchEditRebuildsTheLeadAttacksOnlyWhereItSoundsDifferent) {
  ClipRenderFixture f;
  const std::uint64_t frames = f.audio->frames();
  f.request.clip.time_map =
      *resample_core::time_map_from_markers({{0, 0}, {frames, frames * 5 / 4}});
  // This render of the unedited clip has to come first: it leaves the attack record that the
  // edited render finds and updates.
  ASSERT_TRUE(render_clip(*f.engine, f.request, f.asset, 0, frames * 5 / 4, 0, 44100, {}).has_value());

  const auto& notes = f.analysis->notes.notes;
  ASSERT_GE(notes.size(), 3u);
  pitch_core::NoteEdit edit;
  edit.id = notes[notes.size() / 2].id;
  edit.manual_cents = 80.0f;
  f.request.correction.note_edits.push_back(edit);
  f.request.clip.note_edits.push_back(edit);

  LeadRenderRequest lead;
  lead.source = f.audio;
  // Clip and correction are copied after the edit was added, so the plan describes the edited
  // voice.
  lead.clip = f.request.clip;
  lead.correction = f.request.correction;
  lead.analysis = f.analysis;
  lead.tuning = f.request.tuning;
  const auto cancel = sync_core::cancel_token_new();
  auto plan = build_lead_render_plan(lead, cancel);
  ASSERT_TRUE(plan.has_value());
  const LeadRenderInputs inputs{f.request.method, RenderEngine::Natural, &f.engine->render_pool};
  auto key = lead_render_key(*f.engine, f.request, f.asset, 0, 44100);
  ASSERT_TRUE(key.has_value());
  LeadWindowStats stats;
  std::vector<resample_core::FrameRange> prepared;
  // The prepare callback notes each range before passing it on, which shows how much source the
  // window asked for. Stats is handed over by address and filled during the render, so it has to
  // live as long as the context is used.
  const LeadRenderContext context{*plan, inputs, *f.engine, f.asset, RenderQuality::Preview, false,
                                  key->second, cancel,
                                  [&](std::uint64_t s, std::uint64_t e) {
                                    prepared.push_back({s, e});
                                    return prepare_clip_source(*f.engine, *plan, inputs, f.asset, s, e, cancel);
                                  },
                                  nullptr, &stats};
  ASSERT_TRUE(render_clip_window(*plan, 44100, 0, 44100, context).has_value());
  EXPECT_TRUE(stats.record_found);
  // Division rounded up, so a partial last page counts: 11264 frames give 1 page and 11265 give 2.
  const std::uint64_t all_pages = (frames + 11263) / 11264;
  // The resynthesis of a voiced run changes from the edited note to the run's end; the
  // phrase before it keeps its pages.
  const auto& edited = notes[notes.size() / 2].range;
  EXPECT_GT(stats.pages_analysed, 0u);
  EXPECT_LT(stats.pages_analysed, all_pages);
  // One range that starts after frame 0 and covers the edited note: the redone part is a single
  // stretch and the opening of the clip is not prepared again.
  ASSERT_EQ(prepared.size(), 1u);
  EXPECT_GT(prepared.front().start, 0u);
  EXPECT_LE(prepared.front().start, edited.start);
  EXPECT_GE(prepared.front().end, edited.end);

  // The updated record is compared with attacks profiled from the whole edited clip, so the pages
  // that were kept must agree with a full rebuild, not just the ones analysed again.
  auto record = f.engine->artifacts.lead_attacks.get(*lead_attacks_key(context));
  ASSERT_TRUE(record);
  auto whole = prepare_clip_source(*f.engine, *plan, inputs, f.asset, 0, frames, cancel);
  ASSERT_TRUE(whole.has_value());
  auto fresh = profile_prepared_pcm(44100, *whole, cancel);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(*record->attacks, *fresh->attacks);
}

}  // namespace
}  // namespace merrow_engine
