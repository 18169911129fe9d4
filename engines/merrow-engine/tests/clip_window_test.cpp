/*
 * Exercises the steps that turn a window of a clip into PCM. plan_clip_window maps a requested
 * output range back to the source range it needs, the caller cuts that range out, and
 * render_window_direct resamples or stretches it to the requested length. slice_rendered_window
 * and render_window_region reuse PCM that is already rendered, the latter preparing just the
 * frames that are lacking. Synthetic ramps and tones serve as sources, so expected frames can be
 * worked out by hand, and failures are checked as typed errors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "merrow-engine/service/analysis_artifacts.hpp"
#include "merrow-engine/service/render/window.hpp"
#include "pcm-core/regions.hpp"
#include "resample-core/stretch/stretch_signal.hpp"
#include "resample-core/stretch/wsola_stretch.hpp"

namespace merrow_engine {
namespace {

// Steadily rising samples make a slice taken from the wrong place differ: frame 100 holds about
// 0.01 above the offset.
pcm_core::AudioBuffer ramp(std::uint64_t frames, std::uint32_t rate, float offset = 0.0f) {
  pcm_core::AudioBuffer b;
  b.sample_rate = rate;
  b.samples.resize(frames);
  for (std::uint64_t i = 0; i < frames; ++i) b.samples[i] = offset + static_cast<float>(i) * 1e-4f;
  return b;
}

// A 220 Hz sine whose level jumps to 0.8 for the first 0.02 s of each 0.25 s and is 0.2 otherwise.
// At 48000 Hz that is 960 loud frames in every 12000.
pcm_core::AudioBuffer tone(std::uint64_t frames, std::uint32_t rate) {
  pcm_core::AudioBuffer b;
  b.sample_rate = rate;
  b.samples.resize(frames);
  for (std::uint64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    // Bursts every 0.25 s give the stretch attacks to keep.
    const double env = std::fmod(t, 0.25) < 0.02 ? 0.8 : 0.2;
    b.samples[i] = static_cast<float>(env * std::sin(2.0 * std::numbers::pi * 220.0 * t));
  }
  return b;
}

// Maps source frame 0 to 0 and the source length to the render length, an even stretch. The result
// is dereferenced unchecked, so the two lengths must form a valid map.
resample_core::TimeMap stretch_map(std::uint64_t source, std::uint64_t render) {
  return *resample_core::time_map_from_markers({{0, 0}, {source, render}});
}

TEST(ClipWindow, EqualRatesAndIdentityMapUseTheRequestAsItIs) {
  const auto map = resample_core::time_map_identity(48000);
  sync_core::CancelToken cancel = sync_core::cancel_token_new();
  auto window = plan_clip_window(48000, map, {48000, 100, 900}, {}, cancel);
  ASSERT_TRUE(window.has_value());
  // With no resampling or stretching to do, no margin is added either: request, render and source
  // ranges are all 100 to 900.
  EXPECT_FALSE(window->resampling.has_value());
  EXPECT_FALSE(window->stretch.has_value());
  EXPECT_FALSE(window->stretched.has_value());
  EXPECT_EQ(window->render_start, 100u);
  EXPECT_EQ(window->render_end, 900u);
  EXPECT_EQ(window->source_start, 100u);
  EXPECT_EQ(window->source_end, 900u);
  EXPECT_EQ(window->requested_frames, 800u);
}

TEST(ClipWindow, RequestPastTheRenderLengthFails) {
  const auto map = resample_core::time_map_identity(44100);  // one second at 44.1 kHz
  sync_core::CancelToken cancel = sync_core::cancel_token_new();
  // 44100 frames at 44100 Hz last as long as 48000 frames at 48000 Hz, so an end of 48001 is one
  // too far. An end of 48000 is accepted below and maps back to render frame 44100.
  auto window = plan_clip_window(44100, map, {48000, 0, 48001}, {}, cancel);
  ASSERT_FALSE(window.has_value());
  EXPECT_EQ(window.error().kind, EngineErrorKind::ResampleWindow);
  // The resampler's own text, wrapped unchanged.
  EXPECT_EQ(window.error().display(), "resample failed: resampling selection exceeds output duration");

  auto inside = plan_clip_window(44100, map, {48000, 0, 48000}, {}, cancel);
  ASSERT_TRUE(inside.has_value());
  ASSERT_TRUE(inside->resampling.has_value());
  EXPECT_EQ(inside->render_start, 0u);
  EXPECT_EQ(inside->render_end, 44100u);
  EXPECT_EQ(inside->requested_frames, 48000u);
}

TEST(ClipWindow, ResampledIdentityWindowMatchesTheRequestLength) {
  const auto map = resample_core::time_map_identity(44100);
  sync_core::CancelToken cancel = sync_core::cancel_token_new();
  auto window = plan_clip_window(44100, map, {48000, 1000, 5000}, {}, cancel);
  ASSERT_TRUE(window.has_value());
  const auto source = ramp(44100, 44100);
  // The renderer is handed just this slice, not the whole source, so it has to be cut with the
  // bounds the plan worked out.
  auto prepared = pcm_core::pcm_region(source, window->source_start, window->source_end);
  ASSERT_TRUE(prepared.has_value());
  RenderPool pool(1ull << 30, 1);
  auto out = render_window_direct(*window, std::move(*prepared), map, pool, cancel);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  // 5000 - 1000 = 4000 frames, counted at the output rate and not at the source's 44100 Hz.
  EXPECT_EQ(out->frames(), 4000u);
  EXPECT_EQ(out->sample_rate, 48000u);
}

TEST(ClipWindow, StretchedWindowRendersTheSameOnOneOrManyThreads) {
  const std::uint32_t rate = 48000;
  const auto source = tone(2 * rate, rate);
  const auto map = stretch_map(2 * rate, 3 * rate);
  sync_core::CancelToken cancel = sync_core::cancel_token_new();
  // Attacks have to be detected before planning, because the stretch plan takes them as input.
  auto attacks = detect_source_attacks(rate, source, cancel);
  ASSERT_TRUE(attacks.has_value());
  ASSERT_FALSE(attacks->positions.empty());
  std::uint64_t high_water = 0;
  // Planning writes the end of the source range it needs through this pointer, so the variable
  // must still be alive during the call.
  StretchSource stretch{std::make_shared<const AttackList>(*attacks), &high_water};
  auto window = plan_clip_window(rate, map, {rate, 12000, 2 * rate + 5000}, stretch, cancel);
  ASSERT_TRUE(window.has_value()) << window.error().display();
  ASSERT_TRUE(window->stretch.has_value());
  ASSERT_TRUE(window->stretched.has_value());
  EXPECT_EQ(high_water, window->source_end);
  // Two seconds become three, so output frame 12000 corresponds to source frame 8000. The source
  // range may start earlier than that, but a later start would leave the beginning of the window
  // without input.
  EXPECT_LE(window->source_start, 12000u * 2 / 3);

  auto prepared = std::make_shared<const pcm_core::AudioBuffer>(
      *pcm_core::pcm_region(source, window->source_start, window->source_end));
  RenderPool single(1ull << 30, 1);
  // The thread count is the one difference between the two pools; plan and prepared buffer are
  // shared. The samples are compared exactly, so splitting the work must not change even the
  // rounding.
  RenderPool several(1ull << 30, 4);
  auto a = render_window_direct(*window, prepared, map, single, cancel);
  auto b = render_window_direct(*window, prepared, map, several, cancel);
  ASSERT_TRUE(a.has_value()) << a.error().display();
  ASSERT_TRUE(b.has_value()) << b.error().display();
  EXPECT_EQ(a->frames(), window->requested_frames);
  EXPECT_EQ(a->samples, b->samples);

  // A window on a map whose rate differs from the attack list is refused up front.
  auto other = std::make_shared<AttackList>(*attacks);
  // The positions stay as they were, so the sample rate alone causes the refusal.
  other->sample_rate = 44100;
  auto refused = plan_clip_window(rate, map, {rate, 0, 100}, {other}, cancel);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, EngineErrorKind::Stretch);
}

TEST(ClipWindow, CancelledRenderStops) {
  const auto map = resample_core::time_map_identity(1000);
  sync_core::CancelToken cancel = sync_core::cancel_token_new();
  auto window = plan_clip_window(48000, map, {48000, 0, 1000}, {}, cancel);
  ASSERT_TRUE(window.has_value());
  // Cancelled after planning, because the plan call takes the same token; the error below
  // therefore comes from the render.
  sync_core::cancel(cancel);
  RenderPool pool(1ull << 30, 1);
  auto out = render_window_direct(*window, ramp(1000, 48000), map, pool, cancel);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().display(), "operation cancelled");
}

TEST(ClipWindow, RelativeSelection) {
  struct Case {
    std::uint64_t start, end, origin;
    bool ok;
    std::uint64_t rs, re;
  };
  // 6 to 9 with origin 6 becomes 0 to 3, and the empty range 7 to 7 becomes 1 to 1. A start before
  // the origin and a reversed range fail alike, with one shared message.
  for (const Case c : {Case{6, 9, 6, true, 0, 3}, Case{5, 9, 6, false, 0, 0},
                       Case{9, 6, 0, false, 0, 0}, Case{7, 7, 6, true, 1, 1}}) {
    auto r = relative_selection(c.start, c.end, c.origin);
    ASSERT_EQ(r.has_value(), c.ok) << c.start << ".." << c.end << " @" << c.origin;
    if (c.ok) {
      EXPECT_EQ(r->first, c.rs);
      EXPECT_EQ(r->second, c.re);
    } else {
      EXPECT_EQ(r.error().kind, EngineErrorKind::InvalidInput);
      EXPECT_EQ(r.error().display(), "invalid input: PCM selection precedes its source");
    }
  }
}

TEST(ClipWindow, SlicingTheWholeWindowSharesTheBuffer) {
  auto rendered = std::make_shared<const pcm_core::AudioBuffer>(ramp(100, 48000));
  // The 100 rendered frames cover positions 50 to 150. Asking for all of them gives back the same
  // buffer without a copy.
  auto whole = slice_rendered_window(rendered, 50, 50, 150);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->get(), rendered.get());

  auto part = slice_rendered_window(rendered, 50, 60, 70);
  ASSERT_TRUE(part.has_value());
  EXPECT_NE(part->get(), rendered.get());
  ASSERT_EQ((*part)->frames(), 10u);
  // Position 60 lies 10 frames into a window that starts at 50.
  EXPECT_EQ((*part)->samples[0], rendered->samples[10]);

  // The two ways of leaving the window fail with different kinds: an end of 151 is an Audio error,
  // while a start of 40 is invalid input.
  auto past = slice_rendered_window(rendered, 50, 60, 151);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().kind, EngineErrorKind::Audio);
  auto before = slice_rendered_window(rendered, 50, 40, 60);
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error().display(), "invalid input: PCM selection precedes its source");
}

// Whole-clip PCM where frame i holds i * 1e-4; a prepared range is its slice.
struct CountingPrepare {
  pcm_core::AudioBuffer clip = ramp(400, 48000);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  // The returned function captures this, so it must not be called after the object is gone. It
  // logs a range before cutting it, so a call that fails is recorded too.
  PrepareRange op() {
    return [this](std::uint64_t s, std::uint64_t e)
               -> std::expected<pcm_core::AudioBuffer, EngineError> {
      calls.emplace_back(s, e);
      auto r = pcm_core::pcm_region(clip, s, e);
      if (!r) return std::unexpected(EngineError::from(r.error()));
      return std::move(*r);
    };
  }
};

TEST(ClipWindow, CachedWindowIsReusedAndOnlyHeadAndTailArePrepared) {
  CountingPrepare prep;
  // Cut from the same ramp that op() serves, so a result joined at the right frames equals the
  // plain slice sample for sample.
  auto cached_pcm = std::make_shared<const pcm_core::AudioBuffer>(
      *pcm_core::pcm_region(prep.clip, 20, 80));
  struct Case {
    CachedWindow cached;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> prepared;
  };
  // Cached 20 to 80 inside a request for 0 to 100 leaves 0 to 20 and 80 to 100 to prepare. Cached
  // 100 to 200 merely touches the request, so everything is prepared in one piece and the cached
  // buffer adds nothing.
  const std::vector<Case> cases = {
      {CachedWindow{20, 80, cached_pcm}, {{0, 20}, {80, 100}}},
      {CachedWindow{100, 200, cached_pcm}, {{0, 100}}},
  };
  for (const auto& c : cases) {
    prep.calls.clear();
    auto out = render_window_region(0, 100, c.cached, prep.op());
    ASSERT_TRUE(out.has_value()) << out.error().display();
    EXPECT_EQ(prep.calls, c.prepared);
    auto expected = pcm_core::pcm_region(prep.clip, 0, 100);
    EXPECT_EQ(out->samples, expected->samples);
  }

  // A cached window wider than the request is cut; nothing is prepared.
  prep.calls.clear();
  // Positions 30 to 50 are frames 10 to 30 of the cached buffer, which starts at 20.
  auto inner = render_window_region(30, 50, CachedWindow{20, 80, cached_pcm}, prep.op());
  ASSERT_TRUE(inner.has_value());
  EXPECT_TRUE(prep.calls.empty());
  EXPECT_EQ(inner->samples, pcm_core::pcm_region(prep.clip, 30, 50)->samples);

  // A prepare failure is returned unchanged.
  auto failing = [](std::uint64_t, std::uint64_t)
      -> std::expected<pcm_core::AudioBuffer, EngineError> { return std::unexpected(EngineError::cancelled()); };
  auto failed = render_window_region(0, 100, CachedWindow{20, 80, cached_pcm}, failing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, EngineErrorKind::Cancelled);
}

// A reversed range is a fault of the code that built it; it fails the call with a typed
// error and the process lives on.
TEST(ClipWindow, ReversedRangeIsAnErrorNotAnAbort) {
  // Shared by the three entry points below, which must report a reversed range with the same kind
  // and text.
  const auto expect_unordered = [](const EngineError& error) {
    EXPECT_EQ(error.kind, EngineErrorKind::InvalidInput);
    EXPECT_EQ(error.display(), "invalid input: ordered clip window");
  };

  auto reversed = ordered_window_ranges({{1, 2}, {5, 3}});
  ASSERT_FALSE(reversed.has_value());
  expect_unordered(reversed.error());
  // Touching ranges, such as 1 to 2 and 2 to 3, and the empty 4 to 4 count as ordered and come
  // back unchanged.
  auto kept = ordered_window_ranges({{1, 2}, {2, 3}, {4, 4}});
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 2}, {2, 3}, {4, 4}}));

  const auto map = resample_core::time_map_identity(48000);
  sync_core::CancelToken cancel = sync_core::cancel_token_new();
  // Both 900 and 100 lie within the 48000 frames, so their order is the sole reason for the
  // refusal.
  auto planned = plan_clip_window(48000, map, {48000, 900, 100}, {}, cancel);
  ASSERT_FALSE(planned.has_value());
  expect_unordered(planned.error());

  // Nothing is prepared for a reversed request.
  CountingPrepare prep;
  auto cached_pcm = std::make_shared<const pcm_core::AudioBuffer>(
      *pcm_core::pcm_region(prep.clip, 20, 80));
  // Read backwards, this request would enclose the cached range, so the order has to be checked
  // before a head and a tail are worked out.
  auto region = render_window_region(100, 0, CachedWindow{20, 80, cached_pcm}, prep.op());
  ASSERT_FALSE(region.has_value());
  expect_unordered(region.error());
  EXPECT_TRUE(prep.calls.empty());
}

}  // namespace
}  // namespace merrow_engine
