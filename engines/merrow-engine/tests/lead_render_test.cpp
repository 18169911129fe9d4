/*
 * Checks how a clip's lead audio is prepared and then stretched into a window. The first tests
 * take a plan through block preparation: an unchanged plan lends out its source, gain is applied
 * at source positions, and formant work reads a wider range than it returns. The window tests then
 * render through an engine that keeps a record of the attacks found in the prepared audio, and
 * check which source ranges are prepared again after an edit. LeadWindowFixture holds one plan and
 * engine across renders, so the order of renders and edits within a test matters. The last test
 * covers the memory limit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/service/render/lead.hpp"
#include "pcm-core/regions.hpp"

namespace merrow_engine {
namespace {

// Sources, plans and expected frame numbers share this rate, so 48000 frames are one second.
constexpr std::uint32_t kLeadRate = 48000;

// A voice-like source with a syllable every 300 ms.
std::shared_ptr<const pcm_core::AudioBuffer> syllables(std::uint64_t frames) {
  auto b = std::make_shared<pcm_core::AudioBuffer>();
  b->sample_rate = kLeadRate;
  b->samples.resize(frames);
  for (std::uint64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kLeadRate;
    const double phase = std::fmod(t, 0.3);
    // Each 0.3 s period, 14400 frames, sounds for 0.2 s and is silent for 0.1 s. The level starts
    // at 0.5 and has decayed to about 0.5 * e^-1.6 = 0.10 when it is cut, so each period has one
    // sharp onset.
    const double env = phase < 0.2 ? 0.5 * std::exp(-phase * 8.0) : 0.0;
    // The sine runs on t, not on the phase within the syllable, so its cycle goes on across the
    // gaps instead of starting again.
    b->samples[i] = static_cast<float>(env * std::sin(2.0 * std::numbers::pi * 196.0 * t));
  }
  return b;
}

// The neutral plan: no gain segments, no formant plan and neutral settings. The rate is read
// before the source is moved away, since the pointer is null afterwards.
LeadRenderPlan plan_over(std::shared_ptr<const pcm_core::AudioBuffer> source) {
  LeadRenderPlan plan;
  plan.rate = source->sample_rate;
  plan.request.source = std::move(source);
  plan.formant_settings = {0.0f, 1.0f, 0.0f};
  return plan;
}

TEST(LeadBlocks, AnUnchangedPlanReturnsTheSourceFrames) {
  auto source = syllables(kLeadRate);
  const LeadRenderPlan plan = plan_over(source);
  const LeadRenderInputs inputs;
  const auto cancel = sync_core::cancel_token_new();

  auto whole = lead_block_source(plan, inputs, nullptr, 0, kLeadRate, cancel);
  ASSERT_TRUE(whole.has_value());
  // Alternative 1 holds a shared pointer to the source itself. The index is checked first because
  // std::get throws on the wrong alternative.
  ASSERT_EQ(whole->index(), 1u);
  EXPECT_EQ(std::get<1>(*whole).get(), source.get());  // borrowed, not copied

  auto part = render_prepared_blocks(plan, inputs, nullptr, 100, 600, 100, 600, cancel);
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(part->samples, pcm_core::pcm_region(*source, 100, 600)->samples);

  // The source has 48000 frames, so an end of 48001 is one past it. The range is refused, not
  // shortened.
  auto outside = lead_block_source(plan, inputs, nullptr, 0, kLeadRate + 1, cancel);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().kind, EngineErrorKind::Audio);
}

TEST(LeadBlocks, AGainOnlyPlanAppliesTheCurveAtTheWidenedStart) {
  auto source = syllables(kLeadRate);
  LeadRenderPlan plan = plan_over(source);
  // A segment is start, end and gain, counted in source frames: half level between 1000 and 3000.
  plan.gain.segments = {{1000, 3000, 0.5f}};
  const auto cancel = sync_core::cancel_token_new();
  auto widened = widen_for_formant(plan, 500, 4000);
  ASSERT_TRUE(widened.has_value());
  // Without formant work no frames outside the range are needed, so it comes back unchanged.
  EXPECT_EQ(*widened, (std::pair<std::uint64_t, std::uint64_t>{500, 4000}));
  auto out = render_prepared_blocks(plan, {}, nullptr, 500, 4000, 500, 4000, cancel);
  ASSERT_TRUE(out.has_value());
  auto expected = *pcm_core::pcm_region(*source, 500, 4000);
  // The 500 tells the curve where this buffer begins in the source. With 0 the gain would land 500
  // frames too late in the source.
  apply_gain_curve(plan.gain, expected, 500, kLeadRate);
  EXPECT_EQ(out->samples, expected.samples);
  // The output begins at frame 500, so source frame 2000 is at index 1500, inside the segment.
  // Index 10 is source frame 510, ahead of the segment, and has to be untouched.
  EXPECT_FLOAT_EQ(out->samples[2000 - 500], source->samples[2000] * 0.5f);
  EXPECT_EQ(out->samples[10], source->samples[510]);
}

TEST(LeadBlocks, FormantOutputCoversTheRequestOnAnyNumberOfThreads) {
  auto source = syllables(2 * kLeadRate);
  LeadRenderPlan plan = plan_over(source);
  // The first setting leaves its neutral 0, so together with the formant plan below the formant
  // stage really runs.
  plan.formant_settings = {3.0f, 1.0f, 0.0f};
  plan.formant =
      std::make_shared<const fx_core::FormantPlan>(*fx_core::formant_plan_with_limits(kLeadRate));
  plan.gain.segments = {{20000, 40000, 0.25f}};
  const auto cancel = sync_core::cancel_token_new();
  auto widened = widen_for_formant(plan, 20000, 70000);
  ASSERT_TRUE(widened.has_value());
  // Formant work needs audio on both sides of the request, so the range grows at each end.
  EXPECT_LT(widened->first, 20000u);
  EXPECT_GT(widened->second, 70000u);

  RenderPool single(1ull << 30, 1);
  RenderPool several(1ull << 30, 4);
  LeadRenderInputs one{nullptr, RenderEngine::Natural, &single};
  LeadRenderInputs many{nullptr, RenderEngine::Natural, &several};
  // Both the requested and the widened range are passed. The widened one is only read, and the
  // result holds the request alone: 70000 - 20000 = 50000 frames.
  auto a = render_prepared_blocks(plan, one, nullptr, 20000, 70000, widened->first, widened->second, cancel);
  auto b = render_prepared_blocks(plan, many, nullptr, 20000, 70000, widened->first, widened->second, cancel);
  ASSERT_TRUE(a.has_value()) << a.error().display();
  ASSERT_TRUE(b.has_value()) << b.error().display();
  EXPECT_EQ(a->frames(), 50000u);
  // The samples are compared exactly: how the work is divided among threads may not change even
  // the last bit.
  EXPECT_EQ(a->samples, b->samples);
  // Formant work changed the voice.
  EXPECT_NE(a->samples, pcm_core::pcm_region(*source, 20000, 70000)->samples);

  // Gain positions count from the requested start: a cut-down copy of the same render
  // without gain, times the curve, gives the same frames.
  LeadRenderPlan flat = plan;
  flat.gain = {};
  auto c = render_prepared_blocks(flat, one, nullptr, 20000, 70000, widened->first, widened->second, cancel);
  ASSERT_TRUE(c.has_value());
  apply_gain_curve(plan.gain, *c, 20000, kLeadRate);
  EXPECT_EQ(a->samples, c->samples);
}

// The original analysis is required only when there is a pitch target. With neither, the answer is
// an empty list of changes, not an error.
TEST(LeadBlocks, PitchTargetWithoutAnAnalysisFails) {
  const LeadRenderPlan plan = plan_over(syllables(1000));
  pitch_core::PitchContour target;
  target.source_frames = 1000;
  target.source_rate = kLeadRate;
  auto none = clip_pitch_changes(plan, nullptr, nullptr);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  auto failed = clip_pitch_changes(plan, &target, nullptr);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "invalid input: pitch revision has no original analysis");
}

// Pins which synthesis method each engine setting selects, by the id in the method's descriptor.
TEST(LeadBlocks, SharedSynthesisMethodsByEngine) {
  EXPECT_EQ(shared_synthesis_method(RenderEngine::Natural)->ops->descriptor().id, "td-psola-v1");
  EXPECT_EQ(shared_synthesis_method(RenderEngine::Classic)->ops->descriptor().id, "period-splice-v1");
}

// A stretched clip with a gain-only plan on an engine of its own.
struct LeadWindowFixture {
  LeadWindowFixture() {
    auto built = new_engine(default_engine_settings());
    EXPECT_TRUE(built.has_value());
    engine = std::move(*built);
    asset.sample_rate = kLeadRate;
    asset.channels = 1;
    asset.source_frames = source->frames();
    asset.fingerprint.encoded_bytes = 1234;
    // The source has 8 * 48000 = 384000 frames and is mapped onto 480000, so the clip plays 1.25
    // times as long.
    plan.request.clip.time_map =
        *resample_core::time_map_from_markers({{0, 0}, {source->frames(), source->frames() * 5 / 4}});
    // The two segments lie far apart so that a test can edit the second without touching audio
    // near the start.
    plan.gain.segments = {{48000, 60000, 0.5f}, {200000, 230000, 2.0f}};
  }

  // Renders with the plan as it stands now, so a test can edit it between calls. The callback
  // notes each range it is asked for before preparing it, which lets the tests see how much work
  // was redone.
  std::expected<ClipWindow, EngineError> render(std::uint64_t start, std::uint64_t end,
                                                LeadWindowStats& stats,
                                                std::optional<PreparedWindow>* out = nullptr) {
    LeadRenderContext context{plan, inputs, *engine, asset, RenderQuality::Preview, false,
                              std::nullopt, cancel,
                              [this](std::uint64_t s, std::uint64_t e) {
                                prepared.push_back({s, e});
                                return prepare_clip_source(*engine, plan, inputs, asset, s, e, cancel);
                              },
                              out, &stats};
    return render_clip_window(plan, kLeadRate, start, end, context);
  }

  // Members are initialised in the order they are declared, and plan is built from source, so
  // source has to stay above it.
  std::shared_ptr<const pcm_core::AudioBuffer> source = syllables(8 * kLeadRate);
  std::unique_ptr<Engine> engine;
  AudioAsset asset;
  LeadRenderPlan plan = plan_over(source);
  LeadRenderInputs inputs;
  sync_core::CancelToken cancel = sync_core::cancel_token_new();
  // Ranges collect over successive renders, so tests clear the list before the render they want to
  // judge.
  std::vector<resample_core::FrameRange> prepared;
};

TEST(LeadWindow, AOneNoteEditRebuildsOnlyItsPagesAndEqualsAFreshProfile) {
  LeadWindowFixture f;
  LeadWindowStats first;
  std::optional<PreparedWindow> out;
  auto window = f.render(0, 96000, first, &out);
  ASSERT_TRUE(window.has_value()) << window.error().display();
  EXPECT_FALSE(first.used_source_attacks);
  EXPECT_FALSE(first.record_found);
  EXPECT_TRUE(first.record_stored);
  // The pages cover the whole source, not just the window. The division rounds up: 384000 / 12288
  // is 31.25, so there are 32 pages and the last is partly filled.
  EXPECT_EQ(first.pages_analysed, (f.source->frames() + 12287) / 12288);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->start, 0u);
  EXPECT_EQ(out->end, f.source->frames());
  ASSERT_TRUE(window->stretched.has_value());

  // The same plan again: the record is found and nothing is analysed.
  LeadWindowStats again;
  f.prepared.clear();
  auto second = f.render(0, 96000, again);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(again.record_found);
  EXPECT_EQ(again.pages_analysed, 0u);
  EXPECT_TRUE(f.prepared.empty());
  EXPECT_EQ(second->stretched, window->stretched);

  // One note's gain changes: only the pages over 200000..230000 are prepared again.
  f.plan.gain.segments[1].gain = 0.05f;
  // Each render gets fresh stats, so the counts belong to that render alone.
  LeadWindowStats edited;
  f.prepared.clear();
  auto third = f.render(0, 96000, edited, &out);
  ASSERT_TRUE(third.has_value());
  // 200000 / 12288 is 16.3 and 230000 / 12288 is 18.7, so pages 16, 17 and 18 are touched. They
  // adjoin and are prepared in one call, from 16 * 12288 = 196608 to 19 * 12288 = 233472.
  EXPECT_EQ(edited.pages_analysed, 3u);
  EXPECT_EQ(f.prepared, (std::vector<resample_core::FrameRange>{{196608, 233472}}));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->start, 196608u);

  // The context serves only to form the key of the edited plan, so it needs no prepare callback
  // and no places for results.
  auto key = lead_attacks_key(LeadRenderContext{f.plan, f.inputs, *f.engine, f.asset,
                                                RenderQuality::Preview, false, std::nullopt,
                                                f.cancel, {}, nullptr, nullptr});
  ASSERT_TRUE(key.has_value());
  auto record = f.engine->artifacts.lead_attacks.get(*key);
  ASSERT_TRUE(record);
  auto lead = prepare_clip_source(*f.engine, f.plan, f.inputs, f.asset, 0, f.source->frames(), f.cancel);
  ASSERT_TRUE(lead.has_value());
  auto fresh = profile_prepared_pcm(kLeadRate, *lead, f.cancel);
  ASSERT_TRUE(fresh.has_value());
  // The record was patched page by page, while fresh comes from one pass over the whole prepared
  // lead. They have to agree, or an edit would leave attacks that differ from those of a new
  // render.
  EXPECT_EQ(*record->attacks, *fresh->attacks);
  EXPECT_EQ(record->gain, f.plan.gain);
}

TEST(LeadWindow, RecordingTransientsAndUnchangedLeadsUseTheSourceAttacks) {
  LeadWindowFixture f;
  // The gain segments are still in the plan, so the lead does differ from its source. This setting
  // alone makes the render use the source's attacks and store no record.
  f.plan.request.clip.warp_transients = WarpTransients::Recording;
  LeadWindowStats stats;
  ASSERT_TRUE(f.render(0, 48000, stats).has_value());
  EXPECT_TRUE(stats.used_source_attacks);
  EXPECT_EQ(f.engine->artifacts.lead_attacks.entry_count(), 0u);

  LeadWindowFixture g;
  // With no gain left the lead equals its source, so there is nothing to prepare and no record to
  // keep.
  g.plan.gain = {};
  LeadWindowStats plain;
  ASSERT_TRUE(g.render(0, 48000, plain).has_value());
  EXPECT_TRUE(plain.used_source_attacks);
  EXPECT_EQ(g.engine->artifacts.lead_attacks.entry_count(), 0u);
  EXPECT_TRUE(g.prepared.empty());
}

TEST(LeadWindow, ChangingTheBaseFormantPreserveMarksTheWholeSource) {
  LeadWindowFixture f;
  f.plan.formant =
      std::make_shared<const fx_core::FormantPlan>(*fx_core::formant_plan_with_limits(kLeadRate));
  f.plan.formant_settings = {2.0f, 1.0f, 0.0f};
  LeadWindowStats first;
  ASSERT_TRUE(f.render(0, 48000, first).has_value());
  // A gain edit touches only some pages, but this setting bears on every frame. The old record is
  // still found, yet the whole source is prepared again as a single range.
  f.plan.formant_settings.preserve = 0.5f;
  LeadWindowStats second;
  f.prepared.clear();
  ASSERT_TRUE(f.render(0, 48000, second).has_value());
  EXPECT_TRUE(second.record_found);
  EXPECT_EQ(f.prepared, (std::vector<resample_core::FrameRange>{{0, f.source->frames()}}));
}

TEST(LeadWindow, PreviewReuseKeepsTheCachedAttacksWhenTheEditLiesBeyondTheWindow) {
  LeadWindowFixture f;
  LeadWindowStats first;
  ASSERT_TRUE(f.render(0, 24000, first).has_value());
  f.plan.gain.segments[1].gain = 0.05f;  // far after the window's source
  LeadWindowStats stats;
  f.prepared.clear();
  // The context is built by hand because the fixture's render passes false for the reuse flag,
  // which is true here.
  LeadRenderContext context{f.plan, f.inputs, *f.engine, f.asset, RenderQuality::Preview, true,
                            std::nullopt, f.cancel,
                            [&](std::uint64_t s, std::uint64_t e) {
                              f.prepared.push_back({s, e});
                              return prepare_clip_source(*f.engine, f.plan, f.inputs, f.asset, s, e, f.cancel);
                            },
                            nullptr, &stats};
  auto window = render_clip_window(f.plan, kLeadRate, 0, 24000, context);
  ASSERT_TRUE(window.has_value());
  // The window's 24000 output frames come from about 19200 source frames, while the edited segment
  // begins at 200000. The cached attacks still hold for this window, so nothing is prepared.
  EXPECT_TRUE(stats.fast_reuse);
  EXPECT_TRUE(f.prepared.empty());
}

TEST(LeadWindow, PrepareRefusesARangeAboveTheMemoryCeiling) {
  EngineSettings settings = default_engine_settings();
  // A mono sample is a four-byte float, so 1000 bytes hold 250 frames. A range of 251 frames needs
  // 1004 bytes and is refused, while 250 fits exactly and is accepted: the ceiling itself is
  // allowed.
  settings.memory_ceiling_bytes = 1000;
  auto engine = new_engine(settings);
  ASSERT_TRUE(engine.has_value());
  const LeadRenderPlan plan = plan_over(syllables(1000));
  AudioAsset asset;
  auto out = prepare_clip_source(**engine, plan, {}, asset, 0, 251, sync_core::cancel_token_new());
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, EngineErrorKind::ImportLimit);
  EXPECT_TRUE(prepare_clip_source(**engine, plan, {}, asset, 0, 250, sync_core::cancel_token_new()).has_value());
}

}  // namespace
}  // namespace merrow_engine
