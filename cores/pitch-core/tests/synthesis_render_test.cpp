// Pulse placement, span fades, the classic and natural renderers and the render driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "pitch-core/synthesis/synthesis.hpp"
#include "pitch-core/synthesis/synthesis_render.hpp"
#include "synthesis_fixtures.hpp"

namespace pitch_core::synthesis_render_test {
namespace {

// At this rate 200 Hz is a period of 240 frames and 1 ms is 48 frames; most numbers in these tests
// are built from those two.
constexpr std::uint32_t kRate = 48000;
// TdPsola is drawn by the natural renderer and PeriodSplice by the classic one. Tests of behaviour
// the two share loop over this list.
constexpr SynthesisMethodValue kMethods[] = {SynthesisMethodValue::TdPsola,
                                             SynthesisMethodValue::PeriodSplice};

// Used in failure messages only, to tell which method of a loop failed. Anything but TdPsola gets
// the second text.
const char* name_of(SynthesisMethodValue m) {
  return m == SynthesisMethodValue::TdPsola ? "td-psola-v1" : "period-splice-v1";
}

// Epochs every `period` frames from 0, `count` of them, in a run covering them all.
EpochRegion regular_region(std::uint64_t period, std::uint64_t count) {
  EpochRegion r;
  for (std::uint64_t i = 0; i < count; ++i) r.epochs.push_back(i * period);
  r.first_epoch = r.epochs.front();
  r.last_epoch = r.epochs.back();
  r.run_start = 0;
  r.run_end = r.last_epoch + period;
  r.max_spacing = period;
  return r;
}

// The expected tables are a semitone apart, table k standing for the ratio 2^(k/12), and a ratio
// between two takes the higher. 1.5 is just above 2^(7/12) = 1.4983 and so gets table 8, while
// 1.25 lies below 2^(4/12) = 1.26 and gets table 4. Ratios up to 1 use table 0; those beyond 4,
// and NaN, end at table 24.
TEST(ClassicRatioClassTest, FirstTableRatioNotBelowTheRatio) {
  const struct {
    double ratio;
    std::size_t table;
  } cases[] = {{0.25, 0}, {1.0, 0},  {1.0000001, 1}, {1.0594630943592953, 1}, {1.06, 2},
               {1.25, 4}, {1.5, 8},  {2.0, 12},      {2.0000001, 13},         {3.9, 24},
               {4.0, 24}, {9.0, 24}, {std::nan(""), 24}};
  for (const auto& c : cases) EXPECT_EQ(classic_ratio_class(c.ratio), c.table) << c.ratio;
  const auto bank = build_classic_bank();
  EXPECT_EQ(bank->tables[0].cutoff, 0.9);
  // The cutoff falls with the ratio: table 24 stands for ratio 4, and 0.9 / 4 = 0.225.
  EXPECT_EQ(bank->tables[24].cutoff, 0.225);
  // Two calls must give the same bank, not one built anew each time.
  EXPECT_EQ(shared_classic_bank(), shared_classic_bank());
}

// The target is two semitones above 200 Hz, about 224.5 Hz, so pulses lie about 213.8 frames apart
// over epochs 240 apart. They slowly run ahead of the epochs, and now and then two pulses in a row
// must read the same source period.
TEST(PulsePlacementTest, PeriodsFollowTheTargetAndEpochsTheirMiddle) {
  const EpochRegion region = regular_region(240, 21);
  const float target_hz = static_cast<float>(200.0 * std::exp2(2.0 / 12.0));
  const PitchContour target = test::constant_contour(6000, kRate, target_hz);
  const PulseSpan span{{480, 4320}, {480, 4320}};
  const auto pulses = place_pitch_pulses(region, span, target,
                                         synthesis_method_params(SynthesisMethodValue::PeriodSplice),
                                         sync_core::CancelToken{});
  ASSERT_TRUE(pulses.has_value());
  ASSERT_FALSE(pulses->empty());
  EXPECT_EQ(pulses->front().time, 480.0);
  // Epoch 2 is frame 480, where the span starts, so the first pulse falls exactly on it.
  EXPECT_EQ(pulses->front().epoch, 2u);
  for (std::size_t i = 0; i < pulses->size(); ++i) {
    const PitchPulse& p = (*pulses)[i];
    // The expected period divides by the float widened to double, since the contour holds floats;
    // the unrounded frequency would give a slightly different number.
    EXPECT_DOUBLE_EQ(p.period, kRate / static_cast<double>(target_hz));
    EXPECT_FALSE(p.limited);
    if (i > 0) { EXPECT_DOUBLE_EQ(p.time, (*pulses)[i - 1].time + (*pulses)[i - 1].period); }
    // The source period used is the one whose middle the pulse has not passed.
    const double e = static_cast<double>(region.epochs[p.epoch]);
    // An interval runs from e to e + 240 with its middle at e + 120; a pulse past that belongs to
    // the next one. The last interval is left out because a pulse beyond its middle has no later
    // one to move to.
    if (p.epoch + 2 < region.epochs.size()) { EXPECT_LE(p.time, e + 120.0) << i; }
    // The lower bound is the middle of the interval before. It does not hold for epoch 2, the
    // first the span can use, where no earlier interval was in play.
    if (i > 0 && p.epoch > 2) { EXPECT_GT(p.time, e - 120.0) << i; }
  }
  // Pulses run up to the span end plus one spacing and two frames.
  EXPECT_LT(pulses->back().time, 4320.0 + 242.0);
  // One more pulse would fall on or past the limit, which shows that none is missing at the end.
  EXPECT_GE(pulses->back().time + pulses->back().period, 4320.0 + 242.0);
}

// The target asks for a ratio of 500 / 200 = 2.5. The natural method stops at 2.25 and marks each
// such pulse as limited, while the classic one still follows the target. The flag is what later
// reaches the limited counter of the stats.
TEST(PulsePlacementTest, TooHighATargetIsLimitedToTheRatioRange) {
  const EpochRegion region = regular_region(240, 21);
  const PitchContour target = test::constant_contour(6000, kRate, 500.0f);  // ratio 2.5
  const PulseSpan span{{480, 4320}, {480, 4320}};
  const sync_core::CancelToken token;
  const auto natural = place_pitch_pulses(
      region, span, target, synthesis_method_params(SynthesisMethodValue::TdPsola), token);
  ASSERT_TRUE(natural.has_value());
  for (const PitchPulse& p : *natural) {
    // 106.67 frames, where the target alone would ask for 96.
    EXPECT_DOUBLE_EQ(p.period, 240.0 / 2.25);
    EXPECT_TRUE(p.limited);
  }
  const auto classic = place_pitch_pulses(
      region, span, target, synthesis_method_params(SynthesisMethodValue::PeriodSplice), token);
  ASSERT_TRUE(classic.has_value());
  for (const PitchPulse& p : *classic) {
    EXPECT_DOUBLE_EQ(p.period, 96.0);  // 240 / 2.5
    EXPECT_FALSE(p.limited);
  }
}

TEST(PulsePlacementTest, PulsesFarBeforeTheContextAreNotKept) {
  const EpochRegion region = regular_region(240, 41);
  const PitchContour target = test::constant_contour(12000, kRate, 200.0f);
  // emit_from = 6000 - (ceil(2 x 240 / 0.45) + 1) = 4932; limit = 6500 + 242.
  const PulseSpan span{{480, 9120}, {6000, 6500}};
  const auto pulses = place_pitch_pulses(region, span, target,
                                         synthesis_method_params(SynthesisMethodValue::TdPsola),
                                         sync_core::CancelToken{});
  ASSERT_TRUE(pulses.has_value());
  ASSERT_FALSE(pulses->empty());
  EXPECT_GE(pulses->front().time, 4932.0);
  // The window is one period wide, so the test also fails if a pulse that should be kept is
  // dropped.
  EXPECT_LT(pulses->front().time, 4932.0 + 240.0);
  EXPECT_LT(pulses->back().time, 6742.0);
  EXPECT_GE(pulses->back().time, 6742.0 - 240.0);
}

TEST(PulsePlacementTest, BeforeTheAnchorPulsesAreLaidBackwardsFromIt) {
  // Epochs every 240 frames from 0; the tracked ones start at index 4 (frame 960).
  const EpochRegion region = regular_region(240, 21);
  const float target_hz = 250.0f;  // periods of 192 frames
  const PitchContour target = test::constant_contour(6000, kRate, target_hz);
  const auto params = synthesis_method_params(SynthesisMethodValue::PeriodSplice);
  const sync_core::CancelToken token;
  const auto from_anchor = place_pitch_pulses(region, PulseSpan{{960, 4320}, {960, 4320}}, target, params, token);
  // The third member is the index of the anchor epoch, here frame 960, while the span itself
  // starts earlier, at 300.
  const auto extended = place_pitch_pulses(region, PulseSpan{{300, 4320}, {300, 4320}, 4}, target, params, token);
  ASSERT_TRUE(from_anchor.has_value() && extended.has_value());
  // The pulses from the anchor on are those of a span that starts there.
  const auto first_at_anchor = std::find_if(extended->begin(), extended->end(),
                                            [](const PitchPulse& p) { return p.time >= 960.0; });
  ASSERT_NE(first_at_anchor, extended->end());
  // Whole pulses are compared, with epoch, period and flag. Laying pulses before the anchor must
  // not disturb any from it on.
  EXPECT_EQ(std::vector<PitchPulse>(first_at_anchor, extended->end()), *from_anchor);
  // Before it, whole target periods back to one that starts at or before the span's start,
  // each, shorter than the source's, reading the last epoch interval that ends by its own
  // end: compressed, no period sounds sooner than the source has it.
  const std::vector<PitchPulse> before(extended->begin(), first_at_anchor);
  ASSERT_EQ(before.size(), 4u);  // 960 - 4 x 192 = 192 <= 300
  for (std::size_t i = 0; i < before.size(); ++i) {
    // Counted back from the anchor the pulses are at 768, 576, 384 and 192; the vector holds them
    // in rising order.
    EXPECT_DOUBLE_EQ(before[i].time, 960.0 - 192.0 * static_cast<double>(before.size() - i));
    EXPECT_DOUBLE_EQ(before[i].period, 192.0);
    const double e = static_cast<double>(region.epochs[before[i].epoch]);
    // Traced at both ends: the pulse at 192 ends at 384, and the last interval over by then is [0,
    // 240), epoch 0. The pulse at 768 ends at 960, just where [720, 960) does, so epoch 3 is
    // allowed.
    EXPECT_LE(e + 240.0, before[i].time + 192.0) << i;
    EXPECT_GT(e + 480.0, before[i].time + 192.0) << i;
  }
}

TEST(PulsePlacementTest, FailsWithoutTargetPitchOrWhenCancelled) {
  const EpochRegion region = regular_region(240, 21);
  const PulseSpan span{{480, 4320}, {480, 4320}};
  const auto params = synthesis_method_params(SynthesisMethodValue::TdPsola);
  // The gap of two 240-frame steps lies in the middle of the span, so placement starts well and
  // meets the missing pitch on its way.
  const PitchContour gap = test::contour_from(6000, kRate, 240, [](std::uint64_t p) {
    return p >= 2400 && p < 2880 ? std::nullopt : std::optional<float>(210.0f);
  });
  const auto absent = place_pitch_pulses(region, span, gap, params, sync_core::CancelToken{});
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().display(),
            "invalid synthesis input: target pitch is absent in an edited voiced region");

  const auto token = sync_core::cancel_token_new();
  sync_core::cancel(token);
  // The target has no gap this time, so the token is the only cause of failure.
  EXPECT_EQ(place_pitch_pulses(region, span, test::constant_contour(6000, kRate, 210.0f), params,
                               token)
                .error(),
            SynthesisError::cancelled());
}

TEST(SpanFadeTest, LengthAndSmoothstep) {
  const auto natural = synthesis_method_params(SynthesisMethodValue::TdPsola);
  const auto classic = synthesis_method_params(SynthesisMethodValue::PeriodSplice);
  // The arguments after the parameters are the rate, the epoch spacing and the span. The span here
  // is long enough that its half does not matter.
  EXPECT_EQ(span_fade_frames(natural, kRate, 240, {0, 100000}), 384u);  // 8 ms
  EXPECT_EQ(span_fade_frames(classic, kRate, 240, {0, 100000}), 240u);  // spacing above 4 ms
  // With a spacing of 100 the 4 ms minimum wins: 192 frames.
  EXPECT_EQ(span_fade_frames(classic, kRate, 100, {0, 100000}), 192u);
  // 101 / 2 is rounded down to 50, so the fades at the two ends never overlap.
  EXPECT_EQ(span_fade_frames(natural, kRate, 240, {0, 101}), 50u);  // half the span
  // Half of a single frame rounds to 0, which is raised to 1 so that the weight never divides by a
  // zero length.
  EXPECT_EQ(span_fade_frames(natural, kRate, 240, {7, 8}), 1u);
  EXPECT_EQ(span_fade_frames(natural, 100, 0, {0, 10000}), 1u);  // a fade of 0 is 1
  // The span holds frames 100 to 1100. Weights are measured from its first and last frame, both of
  // which get 0, and reach 1 after the fade length. Frame 200 is 100 / 200 = 0.5 into the fade,
  // where smoothstep gives 3 x 0.25 - 2 x 0.125 = 0.5.
  const SourceSpan span{100, 1101};
  EXPECT_EQ(span_fade_weight(span, 200, 100), 0.0);
  EXPECT_EQ(span_fade_weight(span, 200, 1100), 0.0);
  EXPECT_EQ(span_fade_weight(span, 200, 200), 0.5);
  EXPECT_EQ(span_fade_weight(span, 200, 300), 1.0);
  EXPECT_EQ(span_fade_weight(span, 200, 600), 1.0);
  EXPECT_EQ(span_fade_weight(span, 200, 1000), 0.5);  // the last frame is 1100
  // A fade of its own at each end.
  EXPECT_EQ(span_fade_weight(span, 200, 200, 200), span_fade_weight(span, 200, 200));
  EXPECT_EQ(span_fade_weight(span, 200, 20, 200), 0.5);
  EXPECT_EQ(span_fade_weight(span, 200, 20, 1080), 1.0);
  // Frame 1090 is 10 frames from the last one, half of the 20-frame fade at the end, although the
  // fade at the start is ten times longer.
  EXPECT_EQ(span_fade_weight(span, 200, 20, 1090), 0.5);
  EXPECT_EQ(span_fade_weight(span, 200, 20, 1100), 0.0);
}

// The contour is kept beside the source because tests derive their targets by shifting it.
struct Prepared {
  std::shared_ptr<const pcm_core::AudioBuffer> pcm;
  std::shared_ptr<const PitchContour> contour;
  SynthesisSource source;
};

Prepared prepare(pcm_core::AudioBuffer pcm, PitchContour contour) {
  Prepared p;
  p.pcm = std::make_shared<const pcm_core::AudioBuffer>(std::move(pcm));
  p.contour = std::make_shared<const PitchContour>(std::move(contour));
  auto source = prepare_synthesis_source(p.pcm, p.contour, sync_core::CancelToken{});
  // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
  // that returns one. If preparation fails the test is marked failed and the source stays
  // default-made.
  EXPECT_TRUE(source.has_value());
  if (source) p.source = std::move(*source);
  return p;
}

// Derives the geometry from the source's own length and rate, so that a test names only the
// selection. A successful output has its stats and PCM checked for consistency here, on behalf of
// each caller; an error is handed back for the caller to judge.
std::expected<SynthesisOutput, SynthesisError> render(SynthesisMethodValue method,
                                                      const SynthesisSource& source,
                                                      const PitchContour& target,
                                                      SourceSpan selection,
                                                      std::uint32_t output_rate = kRate) {
  const auto g = render_geometry(source.pcm->frames(), source.pcm->sample_rate, selection, output_rate);
  EXPECT_TRUE(g.has_value());
  auto out = render_synthesis_region(method, source, target, *g, sync_core::CancelToken{});
  if (out) test::expect_consistent(*out);
  return out;
}

TEST(RenderDriverTest, TinyShiftReproducesThePulseTrain) {
  // A shift of -0.01 cents over 20 periods: both methods rebuild nearly the same signal.
  const std::uint64_t frames = 24000;
  const std::vector<float> signal = test::pulse_train(200.0, kRate, frames);
  const Prepared p = prepare(test::mono_buffer(signal, kRate), test::constant_contour(frames, kRate, 200.0f));
  const PitchContour target = test::contour_from(frames, kRate, 240, [](std::uint64_t q) {
    // The shift lowers 200 Hz by about 0.0012 Hz, far more than the float step near 200, so the
    // target still differs from the source and the span [9600, 14400) is rendered, not copied.
    return std::optional<float>(q >= 9600 && q < 14400 ? static_cast<float>(200.0 * std::exp2(-0.01 / 1200.0)) : 200.0f);
  });
  for (SynthesisMethodValue m : kMethods) {
    const auto out = render(m, p.source, target, {0, frames});
    ASSERT_TRUE(out.has_value()) << name_of(m);
    // 4800 frames are edited. Without this check a renderer that merely copied the source would
    // pass the comparison below.
    EXPECT_GT(out->stats.synthesized, 4000u) << name_of(m);
    EXPECT_EQ(out->stats.limited, 0u);
    EXPECT_EQ(out->stats.uncovered, 0u);
    double worst = 0.0;
    for (std::size_t n = 0; n < frames; ++n) {
      worst = std::max(worst, std::abs(static_cast<double>(out->pcm.samples[n]) - signal[n]));
    }
    EXPECT_LT(worst, 0.03) << name_of(m);  // of a peak of 1.0
  }
}

TEST(RenderDriverTest, SplitRendersEqualOneRender) {
  // The natural renderer works in blocks of 16384 context frames: other splits give other
  // blocks, yet every frame must come out the same; so must the classic renderer's.
  const std::uint32_t rate = kRate;
  const sung_voice::SungVoice voice = sung_voice::sing({{{220.0, 247.0}, 0.6, 0.1}}, {.rate = rate});
  const Prepared p = prepare(test::mono_buffer(voice.samples, rate), test::voice_contour(voice, rate));
  // Without a region the renders would be plain copies, and the splits would agree without testing
  // anything.
  ASSERT_FALSE(p.source.regions.empty());
  const PitchContour target = test::shifted(*p.contour, 150.0);
  const std::uint64_t frames = voice.samples.size();
  for (SynthesisMethodValue m : kMethods) {
    const auto whole = render(m, p.source, target, {0, frames});
    ASSERT_TRUE(whole.has_value());
    std::vector<float> joined;
    SynthesisStats stats;
    // 20000 and 37001 are no multiples of 16384, so the blocks of the later parts begin at other
    // source frames than those of the whole render. Pulses, too, must come out the same wherever
    // the selection starts.
    for (SourceSpan part : {SourceSpan{0, 20000}, SourceSpan{20000, 37001}, SourceSpan{37001, frames}}) {
      const auto piece = render(m, p.source, target, part);
      ASSERT_TRUE(piece.has_value());
      joined.insert(joined.end(), piece->pcm.samples.begin(), piece->pcm.samples.end());
      stats.synthesized += piece->stats.synthesized;
      stats.limited += piece->stats.limited;
      stats.uncovered += piece->stats.uncovered;
    }
    // The floats must match exactly; any state that depended on the block or the selection's start
    // would show at the joins.
    EXPECT_EQ(joined, whole->pcm.samples) << name_of(m);
    EXPECT_EQ(stats.synthesized, whole->stats.synthesized) << name_of(m);
    EXPECT_EQ(stats.limited, whole->stats.limited) << name_of(m);
  }
}

TEST(RenderDriverTest, StereoGetsTheSameTreatmentOnBothChannels) {
  const sung_voice::SungVoice voice = sung_voice::sing({{{196.0}, 0.4, 0.05}}, {.rate = kRate});
  const PitchContour contour = test::voice_contour(voice, kRate);
  const PitchContour target = test::shifted(contour, -300.0);
  const Prepared mono = prepare(test::mono_buffer(voice.samples, kRate), contour);
  const std::uint64_t frames = voice.samples.size();
  for (SynthesisMethodValue m : kMethods) {
    // The mono render is the reference for both channels; the stereo sources carry the same
    // samples twice.
    const auto want = render(m, mono.source, target, {0, frames});
    ASSERT_TRUE(want.has_value());
    for (bool planar : {false, true}) {
      const Prepared stereo = prepare(test::stereo_twin(voice.samples, kRate, planar), contour);
      const auto got = render(m, stereo.source, target, {0, frames});
      ASSERT_TRUE(got.has_value());
      ASSERT_EQ(got->pcm.planar, planar);
      ASSERT_EQ(got->pcm.frames(), frames);
      // One flag for the whole buffer gives a single failure, not one per frame, and stops the
      // loop at the first difference.
      bool same = true;
      for (std::size_t n = 0; n < frames && same; ++n) {
        same = got->pcm.samples[got->pcm.index(0, n)] == want->pcm.samples[n] &&
               got->pcm.samples[got->pcm.index(1, n)] == want->pcm.samples[n];
      }
      EXPECT_TRUE(same) << name_of(m) << " planar " << planar;
      // The counters count frames, not samples, so a second channel leaves them as they are.
      EXPECT_EQ(got->stats, want->stats);
    }
  }
}

TEST(RenderDriverTest, EveryFrameOfAVoicedRunIsMovedFromItsStartToItsEnd) {
  // A run [2400, 21600) whose tracked epochs start up to a period after its start and end up
  // to one before its end: the moved voice takes over within the 2 ms edge fades (whose outer
  // frames weigh nothing), not from the first epoch to the last.
  const std::uint64_t frames = 24000;
  std::vector<float> signal = test::pulse_train(200.0, kRate, frames);
  std::fill(signal.begin(), signal.begin() + 2400, 0.0f);
  std::fill(signal.begin() + 21600, signal.end(), 0.0f);
  const PitchContour contour = test::contour_from(frames, kRate, 240, [](std::uint64_t p) {
    return p >= 2400 && p < 21600 ? std::optional<float>(200.0f) : std::nullopt;
  });
  const Prepared p = prepare(test::mono_buffer(signal, kRate), contour);
  ASSERT_EQ(p.source.regions.size(), 1u);
  // The case under test needs a first epoch later than the run's start; were it at 2400, rendering
  // from the first epoch would pass too.
  ASSERT_GT(p.source.regions[0].first_epoch, 2400u);
  // An octave down, small steps either way and seven semitones up cover pulses both wider and
  // closer than the epochs.
  for (const double cents : {-1200.0, -100.0, 100.0, 700.0}) {
    const PitchContour target = test::shifted(contour, cents);
    for (SynthesisMethodValue m : kMethods) {
      const auto out = render(m, p.source, target, {0, frames});
      ASSERT_TRUE(out.has_value());
      // The two frames taken off are the run's first and last, whose fade weight is 0. That leaves
      // 19198.
      EXPECT_EQ(out->stats.synthesized, 21600u - 2400u - 2u) << name_of(m) << ", " << cents;
      EXPECT_EQ(out->stats.uncovered, 0u) << name_of(m) << ", " << cents;
      // Past the edge fades the source is gone.
      const std::uint64_t fade = kRate * 2 / 1000;
      std::size_t kept = 0;
      for (std::uint64_t n = 2400 + fade; n < 21600 - fade; ++n) kept += out->pcm.samples[n] == signal[n];
      // A moved sample may equal the source's by chance, so 20 matches out of 19008 frames are let
      // through.
      EXPECT_LE(kept, 20u) << name_of(m) << ", " << cents;
    }
  }
}

TEST(RenderDriverTest, OnlyRunsWithoutEpochsKeepTheSourceAndCountAsUncovered) {
  // The PCM is silent in [12000, 18000): no epochs there.
  const std::uint64_t frames = 24000;
  std::vector<float> signal = test::pulse_train(200.0, kRate, frames);
  std::fill(signal.begin() + 12000, signal.begin() + 18000, 0.0f);
  // Voiced throughout: the region before the silence renders on across it, where there is
  // nothing to move, until the one after has faded in; nothing is uncovered.
  {
    const Prepared p = prepare(test::mono_buffer(signal, kRate), test::constant_contour(frames, kRate, 200.0f));
    // The contour is voiced all along, yet the silence holds no epochs and so parts the signal
    // into two regions.
    ASSERT_EQ(p.source.regions.size(), 2u);
    const PitchContour target = test::shifted(*p.contour, 100.0);
    for (SynthesisMethodValue m : kMethods) {
      const auto out = render(m, p.source, target, {0, frames});
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(out->stats.uncovered, 0u) << name_of(m);
      // The range stays 480 frames, two periods, away from either edge of the silence, where
      // neighbouring grains may still reach in.
      for (std::uint64_t n = 12480; n < 17520; ++n) {
        ASSERT_LE(std::abs(out->pcm.samples[n]), 1e-6f) << name_of(m) << " frame " << n;
      }
    }
  }
  // Unvoiced at 12000 and 18000: the silence is a run of its own without a region. Its
  // frames keep the source and are uncovered; the runs either side are moved to their ends.
  {
    // A contour point stands for 240 frames, so the two missing points make [12000, 12240) and
    // [18000, 18240) unvoiced and cut off the silent run between them.
    const PitchContour contour = test::contour_from(frames, kRate, 240, [](std::uint64_t q) {
      return q == 12000 || q == 18000 ? std::nullopt : std::optional<float>(200.0f);
    });
    const Prepared p = prepare(test::mono_buffer(signal, kRate), contour);
    ASSERT_EQ(p.source.regions.size(), 2u);
    const PitchContour target = test::shifted(contour, 100.0);
    for (SynthesisMethodValue m : kMethods) {
      const auto out = render(m, p.source, target, {0, frames});
      ASSERT_TRUE(out.has_value());
      // Only the voiced run without epochs is uncovered, 5760 frames. The two unvoiced gaps keep
      // the source as well but are not counted, as no pitch change was due there.
      EXPECT_EQ(out->stats.uncovered, 18000u - 12240u) << name_of(m);
      for (std::uint64_t n = 12000; n < 18240; ++n) {
        ASSERT_EQ(out->pcm.samples[n], signal[n]) << name_of(m) << " frame " << n;
      }
      // Each of the runs [0, 12000) and [18240, 24000) loses its two outer frames of weight 0:
      // 11998 + 5758 = 17756.
      EXPECT_EQ(out->stats.synthesized, (12000u - 2u) + (frames - 18240u - 2u)) << name_of(m);
    }
  }
}

// The natural renderer reads grains eight frames at a time (with AVX), four, or one: a mono
// and a stereo note (its channels apart: the right one later and quieter), interleaved and
// planar, moved down and up, come out bit for bit the same each way.
TEST(RenderDriverTest, EveryGrainReadWidthGivesTheSameSamples) {
  // The read width is a setting outside this test, so it is put back by a destructor, which runs
  // even when an ASSERT leaves the test early.
  struct Restore {
    GrainReadWidth width = natural_grain_read_width();
    ~Restore() { set_natural_grain_read_width(width); }
  } restore;
  const sung_voice::SungVoice voice = sung_voice::sing({{{220.0}, 0.4, 0.05}}, {.rate = kRate});
  const PitchContour contour = test::voice_contour(voice, kRate);
  const std::uint64_t frames = voice.samples.size();
  const auto stereo = [&](bool planar) {
    pcm_core::AudioBuffer b;
    b.layout = pcm_core::ChannelLayout::stereo();
    b.sample_rate = kRate;
    b.planar = planar;
    b.samples.resize(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
      b.samples[b.index(0, i)] = voice.samples[i];
      // The delay of 3 frames leaves the first three without a source sample, hence the 0 there.
      b.samples[b.index(1, i)] = i >= 3 ? 0.5f * voice.samples[i - 3] : 0.0f;
    }
    return b;
  };
  const struct {
    const char* name;
    Prepared source;
  } notes[] = {{"mono", prepare(test::mono_buffer(voice.samples, kRate), contour)},
               {"stereo", prepare(stereo(false), contour)},
               {"planar stereo", prepare(stereo(true), contour)}};
  for (const auto& note : notes) {
    for (const double cents : {-300.0, 400.0}) {
      const PitchContour target = test::shifted(contour, cents);
      // Single-frame reads are the reference for the wider ones. Only the natural method is
      // rendered, as the width concerns its grains alone.
      ASSERT_TRUE(set_natural_grain_read_width(GrainReadWidth::One));
      const auto one = render(SynthesisMethodValue::TdPsola, note.source.source, target, {0, frames});
      ASSERT_TRUE(one.has_value());
      // More than half the frames must really be synthesized, or equal outputs would say little
      // about the grain reads.
      ASSERT_GT(one->stats.synthesized, frames / 2) << note.name;
      for (const GrainReadWidth width : {GrainReadWidth::Four, GrainReadWidth::Eight}) {
        // The setter returns false when the width cannot be used on this machine; the comparison
        // is then skipped and reported, not failed.
        if (!set_natural_grain_read_width(width)) {
          std::printf("no AVX here: eight-frame reads not compared\n");
          continue;
        }
        const auto wide = render(SynthesisMethodValue::TdPsola, note.source.source, target, {0, frames});
        ASSERT_TRUE(wide.has_value());
        EXPECT_EQ(wide->pcm.samples, one->pcm.samples)
            << note.name << ", " << cents << " cents, " << static_cast<int>(width) << " frames at a time";
        EXPECT_EQ(wide->stats, one->stats);
      }
    }
  }
}

TEST(RenderDriverTest, EqualTargetReturnsTheContextUntouched) {
  const std::uint64_t frames = 9600;
  const std::vector<float> signal = test::pulse_train(200.0, kRate, frames);
  const Prepared p = prepare(test::mono_buffer(signal, kRate), test::constant_contour(frames, kRate, 200.0f));
  for (SynthesisMethodValue m : kMethods) {
    // The target is the source's own contour, so there is nothing to move: the selection comes
    // back bit for bit and its 4000 frames all go to the second counter.
    const auto out = render(m, p.source, *p.contour, {1000, 5000});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->pcm.samples, std::vector<float>(signal.begin() + 1000, signal.begin() + 5000));
    EXPECT_EQ(out->stats, (SynthesisStats{0, 4000, 0, 0}));
  }
}

TEST(RenderDriverTest, RefusesContextOutsideThePreparedRangeAndCancels) {
  const std::uint64_t frames = 9600;
  auto pcm = std::make_shared<const pcm_core::AudioBuffer>(
      test::mono_buffer(test::pulse_train(200.0, kRate, frames), kRate));
  auto contour = std::make_shared<const PitchContour>(test::constant_contour(frames, kRate, 200.0f));
  // Only [2000, 6000) is prepared, although the PCM and the contour are longer. The render's
  // context must lie within that range, not merely within the source.
  const auto part = prepare_synthesis_source_range(pcm, contour, 2000, 6000, sync_core::CancelToken{});
  ASSERT_TRUE(part.has_value());
  const PitchContour target = test::shifted(*contour, 100.0);
  const auto g = [&](SourceSpan s, std::uint32_t rate) { return *render_geometry(frames, kRate, s, rate); };
  const sync_core::CancelToken live;
  const auto outside = render_synthesis_region(SynthesisMethodValue::TdPsola, *part, target,
                                               g({1000, 3000}, kRate), live);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().display(),
            "invalid synthesis input: render selection needs waveform context outside the "
            "prepared region");
  // The rate step's context reaches 17 frames past the selection.
  EXPECT_FALSE(render_synthesis_region(SynthesisMethodValue::TdPsola, *part, target,
                                       g({2000, 6000}, 44100), live));
  // At equal rates the context is exactly the prepared range, which is still allowed.
  const auto inside = render_synthesis_region(SynthesisMethodValue::TdPsola, *part, target,
                                              g({2000, 6000}, kRate), live);
  ASSERT_TRUE(inside.has_value());
  test::expect_consistent(*inside);

  const auto token = sync_core::cancel_token_new();
  sync_core::cancel(token);
  for (SynthesisMethodValue m : kMethods) {
    // The geometry is the one that has just succeeded, so the cancelled token alone explains the
    // error.
    EXPECT_EQ(render_synthesis_region(m, *part, target, g({2000, 6000}, kRate), token).error(),
              SynthesisError::cancelled());
  }
}

// Calls both renderers directly, past the driver and the pulse placement, which check the token
// themselves and would hide a renderer that does not.
TEST(RenderDriverTest, RenderersPollTheToken) {
  const EpochRegion region = regular_region(240, 21);
  const auto pcm = test::mono_buffer(test::pulse_train(200.0, kRate, 5040), kRate);
  // Two pulses laid by hand, 230 frames apart, both reading from epoch 2 (frame 480). They give
  // the renderers work to do if the token is ignored.
  const std::vector<PitchPulse> pulses = {{480.0, 230.0, 2, false}, {710.0, 230.0, 2, false}};
  const RegionRender input{pulses, region, {{480, 4320}, {480, 4320}}, 240, kRate};
  const auto g = *render_geometry(5040, kRate, {0, 5040}, kRate);
  auto working = *make_working_region(pcm, g);
  const auto token = sync_core::cancel_token_new();
  sync_core::cancel(token);
  const auto bank = build_classic_bank();
  EXPECT_EQ(render_classic_region(*bank, synthesis_pcm_view(pcm), input, working, token).error(),
            SynthesisError::cancelled());
  EXPECT_EQ(render_natural_region(synthesis_pcm_view(pcm), input, working, token).error(),
            SynthesisError::cancelled());
  // Both calls were given the same region, so one comparison shows that neither wrote a sample
  // before it noticed the token.
  EXPECT_EQ(working.pcm.samples, pcm.samples);
}

}  // namespace
}  // namespace pitch_core::synthesis_render_test
