// Voice stems: render windows, the guide gate, and plan-then-render on a synthetic lead.
#include "pitch-core/voices/voice_stem.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pitch-core/synthesis/synthesis_source.hpp"
#include "pitch-core/voices/voice_plan.hpp"
#include "synthesis_fixtures.hpp"
#include "voice_fixtures.hpp"

namespace pitch_core::voice_stem_test {
namespace {

// Checks three steps of making a harmony voice: choosing which source frames to render, gating a
// buffer to guide spans, and rendering a finished stem. The window and gate tests use hand-made
// inputs whose results can be worked out by hand. The stem tests build a SyntheticLead, turn its
// notes and contour into a VoicePlan, and pass that plan with a synthesis method to
// render_voice_stem. Results are then compared with direct synthesis, with the lead itself or with
// a render of the whole voice. Positions are absolute frames of a two-second recording at 48 kHz,
// and spans are half-open.
constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kFrames = 96000;
const std::string kOutside = "invalid harmony voice: voice selection is outside the recording";
// Shared by the tests that must run to the end. A test of cancellation makes its own token,
// because cancelling this one would stop the others.
const sync_core::CancelToken kLive;

// A hand-made plan with only what the window logic reads.
VoicePlan window_plan(std::uint64_t frames, std::uint32_t rate, float formant) {
  VoicePlan plan;
  // The identity map and the curve get the same frame count, so output time equals source time and
  // a window can be compared directly with the recording's length.
  plan.timing = resample_core::time_map_identity(frames);
  plan.curve.source_frames = frames;
  plan.curve.source_rate = rate;
  plan.formant_semitones = formant;
  return plan;
}

TEST(VoiceRenderWindowTest, Examples) {
  // With a formant shift of zero no context is needed, so a valid window comes back unchanged,
  // even one of a single frame.
  const VoicePlan plain = window_plan(100000, kRate, 0.0f);
  EXPECT_EQ(*voice_render_window(plain, {20000, 20001}), (SourceSpan{20000, 20001}));
  EXPECT_EQ(*voice_render_window(plain, {0, 100000}), (SourceSpan{0, 100000}));
  // The end is exclusive: 100000 is the last valid end for 100000 frames, and 100001 is already
  // outside. A reversed span gives the same error.
  EXPECT_EQ(test::outcome(voice_render_window(plain, {0, 100001})), kOutside);
  EXPECT_EQ(test::outcome(voice_render_window(plain, {600, 500})), kOutside);

  // 48 kHz: hop 512, blocks of 16384, one frame size (2048) of context.
  const VoicePlan shifted = window_plan(100000, kRate, -3.0f);
  // Frame 20000 lies in block 1, [16384, 32768). Widening by 2048 on each side gives 14336 and
  // 34816.
  EXPECT_EQ(*voice_render_window(shifted, {20000, 20001}), (SourceSpan{14336, 34816}));
  // The last block and its context would run past the recording, so both ends are clamped to [0,
  // 100000).
  EXPECT_EQ(*voice_render_window(shifted, {0, 100000}), (SourceSpan{0, 100000}));
  // An empty window stays empty and is not widened to a block, although the plan shifts formants.
  EXPECT_EQ(*voice_render_window(shifted, {500, 500}), (SourceSpan{500, 500}));
  EXPECT_EQ(test::outcome(voice_render_window(shifted, {0, 100001})), kOutside);

  // The nonzero formant matters here: it brings in the formant step's own limits, and 4000 Hz is
  // below the lowest rate of 8000 Hz.
  const auto bad_rate = voice_render_window(window_plan(100000, 4000, 2.0f), {0, 10});
  ASSERT_FALSE(bad_rate.has_value());
  EXPECT_EQ(bad_rate.error().kind, HarmonyErrorKind::Formant);
  EXPECT_EQ(bad_rate.error().display(),
            "formant processing uses a sample rate between 8000 and 192000 Hz");
}

// Since each sample is 1.0, a gated sample equals the gain applied to it, and the tests can read
// the fade curve straight from the buffer.
pcm_core::AudioBuffer ones(std::size_t frames, std::uint32_t rate, bool stereo, bool planar) {
  pcm_core::AudioBuffer b;
  b.layout = stereo ? pcm_core::ChannelLayout::stereo() : pcm_core::ChannelLayout::mono();
  b.sample_rate = rate;
  b.planar = planar;
  b.samples.assign(frames * (stereo ? 2 : 1), 1.0f);
  return b;
}

TEST(GuideGateTest, FadesAtSpanEdgesAndSilencesOutside) {
  // Span [1000, 1100) at 48 kHz: the fade is min(99 / 2, 120) = 49 frames.
  pcm_core::AudioBuffer buffer = ones(400, kRate, false, false);
  const std::vector<GuideSpan> guides = {{1000, 1100}, {1200, 1201}};
  // The second argument is the recording frame of the buffer's first sample, so this buffer covers
  // frames 900 to 1299. The lambda below subtracts the same 900.
  ASSERT_TRUE(apply_guide_gate(buffer, 900, guides, kLive).has_value());
  const auto at = [&](std::uint64_t x) { return buffer.samples[x - 900]; };
  EXPECT_EQ(at(900), 0.0f);
  EXPECT_EQ(at(999), 0.0f);
  EXPECT_EQ(at(1000), 0.0f);
  // The gain rises with the distance from the span's first frame: 1024 - 1000 = 24 steps of 49.
  // Frame 1000 itself therefore has gain 0, and frame 1049 is the first at full level.
  EXPECT_FLOAT_EQ(at(1024), 24.0f / 49.0f);
  EXPECT_EQ(at(1049), 1.0f);
  EXPECT_EQ(at(1050), 1.0f);
  // The fade out counts back from the last frame inside the span, 1099, not from the exclusive
  // end: 1099 - 1080 = 19 steps of 49.
  EXPECT_FLOAT_EQ(at(1080), 19.0f / 49.0f);
  EXPECT_EQ(at(1099), 0.0f);
  EXPECT_EQ(at(1100), 0.0f);
  EXPECT_EQ(at(1199), 0.0f);
  EXPECT_EQ(at(1200), 1.0f);  // one frame: no room for a fade
  EXPECT_EQ(at(1201), 0.0f);
}

TEST(GuideGateTest, LongSpansFadeForTwoAndAHalfMilliseconds) {
  pcm_core::AudioBuffer buffer = ones(1000, kRate, false, false);
  // The span has 800 frames, so half its length (399) exceeds the cap, and the fade is 120 frames,
  // which is 2.5 ms at 48 kHz.
  ASSERT_TRUE(apply_guide_gate(buffer, 0, std::vector<GuideSpan>{{100, 900}}, kLive).has_value());
  EXPECT_FLOAT_EQ(buffer.samples[160], 60.0f / 120.0f);
  EXPECT_EQ(buffer.samples[220], 1.0f);
  // The last frame inside is 899. Frame 779 is 120 steps before it and still at full level; frame
  // 780 is 119 steps before it and starts the fade out.
  EXPECT_EQ(buffer.samples[779], 1.0f);
  EXPECT_FLOAT_EQ(buffer.samples[780], 119.0f / 120.0f);
  EXPECT_FLOAT_EQ(buffer.samples[839], 60.0f / 120.0f);
}

TEST(GuideGateTest, StartsInsideASpanAndScalesEveryChannel) {
  for (bool planar : {false, true}) {
    pcm_core::AudioBuffer buffer = ones(100, kRate, true, planar);
    // The buffer covers frames 1030 to 1129, so the first span ends before it and the last begins
    // after it. Neither may affect it; only the middle span sounds.
    const std::vector<GuideSpan> guides = {{0, 10}, {1000, 1100}, {1140, 1300}};
    ASSERT_TRUE(apply_guide_gate(buffer, 1030, guides, kLive).has_value());
    for (std::size_t i = 0; i < 100; ++i) {
      // index(channel, frame) hides whether the samples are planar or interleaved, so the same
      // checks serve both layouts.
      const float left = buffer.samples[buffer.index(0, i)];
      EXPECT_EQ(left, buffer.samples[buffer.index(1, i)]) << i;
      const std::uint64_t x = 1030 + i;
      if (x >= 1100 && x < 1140) {
        EXPECT_EQ(left, 0.0f) << x;
      }
    }
    // The fade is measured from the span's start, not from the buffer's: the first sample is 30
    // frames into the span and gets 30/49. Restarting the fade at the buffer would give 0 here.
    EXPECT_FLOAT_EQ(buffer.samples[buffer.index(1, 0)], 30.0f / 49.0f);
    EXPECT_EQ(buffer.samples[buffer.index(1, 20)], 1.0f);
  }
}

TEST(GuideGateTest, CancelledTokenStopsTheGate) {
  pcm_core::AudioBuffer buffer = ones(10, kRate, false, false);
  sync_core::CancelToken token;
  sync_core::cancel(token);
  // Cancellation is reported even when there are no guide spans to walk through.
  EXPECT_EQ(test::outcome(apply_guide_gate(buffer, 0, std::vector<GuideSpan>{}, token)),
            "harmony cancelled");
}

// A 200 Hz pulse train of two seconds with three notes on it, prepared for synthesis.
struct SyntheticLead {
  // The signal, notes and contour are fixed at 200 Hz and two seconds, whatever PCM the
  // constructor receives. A custom recording has to match them, and for such a lead this member is
  // not the audio in the source.
  std::vector<float> signal = test::pulse_train(200.0, kRate, kFrames);
  // The notes leave gaps of 2400 frames, at 21600 and 45600, so a window across them also covers
  // audio that belongs to no note.
  NoteSequence notes = test::sequence_of(
      {test::plain_note(1, 2400, 21600, 200.0f), test::plain_note(2, 24000, 45600, 200.0f),
       test::plain_note(3, 48000, 93600, 200.0f)},
      kFrames, 0, kRate);
  PitchContour contour = test::constant_contour(kFrames, kRate, 200.0f);
  SynthesisSource source;

  explicit SyntheticLead(pcm_core::AudioBuffer pcm) {
    auto prepared =
        prepare_synthesis_source(std::make_shared<const pcm_core::AudioBuffer>(std::move(pcm)),
                                 std::make_shared<const PitchContour>(contour), kLive);
    // A fatal assertion cannot be used in a constructor, so a failed preparation is recorded and
    // the source stays default-constructed.
    EXPECT_TRUE(prepared.has_value());
    if (prepared) source = std::move(*prepared);
  }
  SyntheticLead()
      : SyntheticLead(test::mono_buffer(test::pulse_train(200.0, kRate, kFrames), kRate)) {}

  VoicePlan plan(VoiceMode mode, float formant = 0.0f) const {
    VoiceSettings s;
    s.formant_semitones = formant;
    auto p = plan_voice(test::voice_of(std::move(mode), s), notes, contour, kLive, 440.0);
    // This function returns a value, which rules out ASSERT_TRUE. On failure the test is marked
    // failed and goes on with an empty plan. The error is read only when the expectation fails.
    EXPECT_TRUE(p.has_value()) << p.error().display();
    return p ? std::move(*p) : VoicePlan{};
  }
};

// Both helpers return references to the objects that synthesis_method_for points to, so tests can
// keep their addresses in tables and loops.
const SynthesisMethod& classic() { return *synthesis_method_for(1); }
const SynthesisMethod& natural() { return *synthesis_method_for(0); }

double mean_of(std::span<const float> samples) {
  // Summing in double keeps the rounding error well below the 1e-7 tolerances this mean is held
  // to.
  double sum = 0.0;
  for (float x : samples) sum += x;
  return samples.empty() ? 0.0 : sum / static_cast<double>(samples.size());
}

TEST(RenderVoiceStemTest, ZeroFormantStemIsTheSynthesisOutputLessItsOffset) {
  const SyntheticLead lead;
  const VoicePlan plan = lead.plan(FixedHarmony{3});
  const SourceSpan window{9600, 38400};
  for (const SynthesisMethod* method : {&classic(), &natural()}) {
    const auto stem = render_voice_stem(*method, lead.source, plan, window, kLive);
    ASSERT_TRUE(stem.has_value()) << stem.error().display();
    EXPECT_EQ(stem->window, window);
    EXPECT_EQ(stem->audio.layout, pcm_core::ChannelLayout::mono());
    EXPECT_EQ(stem->audio.sample_rate, kRate);
    EXPECT_EQ(stem->audio.frames(), window.end - window.start);
    const auto direct =
        method->ops->synthesize_from_source(lead.source, plan.curve, window, 0, kLive);
    ASSERT_TRUE(direct.has_value());
    // Only a slow offset separates them: no step between neighbouring frames.
    ASSERT_EQ(stem->audio.samples.size(), direct->pcm.samples.size());
    double largest = 0.0;
    double largest_step = 0.0;
    for (std::size_t i = 0; i < direct->pcm.samples.size(); ++i) {
      // The difference between stem and direct synthesis is the offset that was removed. Its size
      // and its change from one frame to the next are bounded separately, since a small offset
      // that jumped would be heard as a click.
      const double d = double(stem->audio.samples[i]) - double(direct->pcm.samples[i]);
      largest = std::max(largest, std::abs(d));
      if (i > 0) {
        const double prev = double(stem->audio.samples[i - 1]) - double(direct->pcm.samples[i - 1]);
        largest_step = std::max(largest_step, std::abs(d - prev));
      }
    }
    EXPECT_LT(largest, 0.01);
    EXPECT_LT(largest_step, 1e-5);
    // Without a formant shift the synthesis covers the requested window and no context around it.
    EXPECT_EQ(stem->selection_start, window.start);
    EXPECT_EQ(stem->output_end, window.end);
    // The notes cover 26400 of the window's 28800 frames: 12000 before the gap and 14400 after it.
    EXPECT_GT(stem->stats.synthesized, 20000u);
  }
  // A method object without a table renders as "period-splice-v1".
  const auto bare = render_voice_stem(SynthesisMethod{}, lead.source, plan, window, kLive);
  const auto splice = render_voice_stem(classic(), lead.source, plan, window, kLive);
  ASSERT_TRUE(bare && splice);
  EXPECT_EQ(bare->audio.samples, splice->audio.samples);
}

// The natural renderer's grains, laid closer or further apart than the recording's periods,
// leave an offset the recording does not have; the stem must not carry it, in any window.
TEST(RenderVoiceStemTest, AMovedVoiceCarriesNoOffsetOfItsOwn) {
  // A period shaped like a voice's: not symmetric about its peaks, no offset of its own.
  std::vector<float> tone(static_cast<std::size_t>(kFrames));
  for (std::size_t i = 0; i < tone.size(); ++i) {
    // At 200 Hz a period is 240 samples, so the tone and its two harmonics complete whole cycles
    // in 96000 frames and the recording's mean is practically zero.
    const double t = 2.0 * std::numbers::pi * 200.0 * static_cast<double>(i) / kRate;
    tone[i] = static_cast<float>(0.5 * std::sin(t) + 0.3 * std::sin(2.0 * t + 1.0) +
                                 0.1 * std::sin(3.0 * t + 2.0));
  }
  const SyntheticLead lead(test::mono_buffer(tone, kRate));
  const double recording = mean_of(tone);
  struct Case {
    const char* name;
    const SynthesisMethod* method;
    VoiceMode mode;
    float formant;
    double tolerance;  // of the mean against the recording's
  };
  // The raw natural synthesis of the fifth is 3e-5 off; the formant step's own spectral
  // processing leaves about 1e-5.
  const Case cases[] = {
      {"natural, a fifth up", &natural(), FixedHarmony{7}, 0.0f, 1e-7},
      {"natural, a third down", &natural(), FixedHarmony{-4}, 0.0f, 1e-7},
      {"natural, a third up, formants moved", &natural(), FixedHarmony{4}, 1.0f, 2e-5},
      {"classic, a fifth up", &classic(), FixedHarmony{7}, 0.0f, 1e-7},
  };
  for (const Case& c : cases) {
    const VoicePlan plan = lead.plan(c.mode, c.formant);
    const auto whole = render_voice_stem(*c.method, lead.source, plan, {0, kFrames}, kLive);
    ASSERT_TRUE(whole.has_value()) << c.name << ": " << whole.error().display();
    EXPECT_LT(std::abs(mean_of(whole->audio.samples) - recording), c.tolerance) << c.name;
    // A window renders the same samples as the whole voice.
    const SourceSpan window{30001, 61111};
    const auto part = render_voice_stem(*c.method, lead.source, plan, window, kLive);
    ASSERT_TRUE(part.has_value()) << c.name;
    const std::vector<float> slice(whole->audio.samples.begin() + 30001,
                                   whole->audio.samples.begin() + 61111);
    EXPECT_EQ(part->audio.samples, slice) << c.name;
  }
  // What is left for the stem to remove: the raw natural synthesis keeps the recording's
  // mean to 60 dB below the tone's RMS of 0.42. (The tone starts and stops at full level, and
  // its first and last partial periods are moved with the rest: their means differ from the
  // recording's. Left unmoved, they kept the whole mean to 88 dB.)
  const VoicePlan fifth = lead.plan(FixedHarmony{7});
  const auto raw = natural().ops->synthesize_from_source(lead.source, fifth.curve,
                                                         SourceSpan{0, kFrames}, 0, kLive);
  ASSERT_TRUE(raw.has_value());
  // The RMS of 0.42 is the square root of (0.25 + 0.09 + 0.01) / 2, from the three amplitudes, and
  // 60 dB below it is a thousandth, 4.2e-4.
  EXPECT_LT(std::abs(mean_of(raw->pcm.samples) - recording), 4.2e-4);
}

TEST(RenderVoiceStemTest, PlannedShiftIsHeard) {
  const SyntheticLead lead;
  const VoicePlan plan = lead.plan(FixedHarmony{3});
  const auto stem = render_voice_stem(natural(), lead.source, plan, {0, kFrames}, kLive);
  ASSERT_TRUE(stem.has_value()) << stem.error().display();
  std::size_t measured = 0;
  // The six positions lie inside the first two notes, clear of the gap between them. Three
  // semitones are 300 cents.
  const double cents =
      test::median_shift_cents(lead.signal, stem->audio.samples, kRate,
                               {6000, 12000, 18000, 28000, 34000, 40000}, &measured);
  EXPECT_GE(measured, 4u);
  EXPECT_NEAR(cents, 300.0, 10.0);
}

TEST(RenderVoiceStemTest, DoubleTrackWithoutFormantKeepsTheLeadSamples) {
  const SyntheticLead lead;
  const VoicePlan plan = lead.plan(DoubleTrack{});
  const auto stem = render_voice_stem(classic(), lead.source, plan, {1000, 47000}, kLive);
  ASSERT_TRUE(stem.has_value()) << stem.error().display();
  // The default lead's PCM and signal come from the same pulse_train call, so exact equality shows
  // that this voice passes the recording through untouched, including the gap between notes.
  const std::vector<float> slice(lead.signal.begin() + 1000, lead.signal.begin() + 47000);
  EXPECT_EQ(stem->audio.samples, slice);
}

TEST(RenderVoiceStemTest, FormantShiftedStemIsIndependentOfTheWindow) {
  const SyntheticLead lead;
  const VoicePlan plan = lead.plan(FixedHarmony{3}, 2.0f);
  const VoicePlan unshifted = lead.plan(FixedHarmony{3});
  const SourceSpan window{40000, 70000};
  const auto part = render_voice_stem(classic(), lead.source, plan, window, kLive);
  const auto whole = render_voice_stem(classic(), lead.source, plan, {0, kFrames}, kLive);
  const auto plain = render_voice_stem(classic(), lead.source, unshifted, window, kLive);
  ASSERT_TRUE(part && whole && plain);
  ASSERT_EQ(part->audio.frames(), window.end - window.start);
  EXPECT_EQ(part->audio.sample_rate, kRate);
  // The synthesis covered the formant blocks around the window plus their context:
  // blocks 2 to 4 of 16384 frames, widened by 2048 on each side.
  EXPECT_EQ(part->selection_start, 30720u);
  EXPECT_EQ(part->selection_end, 83968u);
  const std::vector<float> slice(whole->audio.samples.begin() + 40000,
                                 whole->audio.samples.begin() + 70000);
  EXPECT_EQ(part->audio.samples, slice);
  // Guards against a formant step that does nothing, which would pass the window comparison above.
  EXPECT_NE(part->audio.samples, plain->audio.samples);
  // A formant shift recolours the sound but keeps its level in the same range.
  double e_shifted = 0.0;
  double e_plain = 0.0;
  for (std::size_t i = 0; i < part->audio.samples.size(); ++i) {
    e_shifted += static_cast<double>(part->audio.samples[i]) * part->audio.samples[i];
    e_plain += static_cast<double>(plain->audio.samples[i]) * plain->audio.samples[i];
  }
  // A factor of 4 in energy is 6 dB either way.
  EXPECT_GT(e_shifted, e_plain / 4.0);
  EXPECT_LT(e_shifted, e_plain * 4.0);
}

TEST(RenderVoiceStemTest, StereoLeadKeepsItsLayout) {
  for (bool planar : {false, true}) {
    const SyntheticLead lead(
        test::stereo_twin(test::pulse_train(200.0, kRate, kFrames), kRate, planar));
    // The plan both moves the pitch and shifts the formants, so the two steps each have to handle
    // two channels in either layout.
    const VoicePlan plan = lead.plan(FixedHarmony{-2}, -1.5f);
    const auto stem = render_voice_stem(natural(), lead.source, plan, {5000, 30000}, kLive);
    ASSERT_TRUE(stem.has_value()) << stem.error().display();
    EXPECT_EQ(stem->audio.layout, pcm_core::ChannelLayout::stereo());
    EXPECT_EQ(stem->audio.planar, planar);
    ASSERT_EQ(stem->audio.frames(), 25000u);
    bool same = true;
    // Both input channels are identical, so any difference comes from the rendering. The loop
    // stops at the first mismatch to report one failure instead of thousands.
    for (std::size_t i = 0; i < 25000 && same; ++i) {
      same = stem->audio.samples[stem->audio.index(0, i)] ==
             stem->audio.samples[stem->audio.index(1, i)];
    }
    EXPECT_TRUE(same) << "planar " << planar;
  }
}

TEST(RenderVoiceStemTest, MidiVoiceSoundsOnlyInsideItsGuides) {
  const SyntheticLead lead;
  const VoicePlan plan = lead.plan(MidiHarmony{{test::guide_note(12000, 18000, 57)}}, 1.0f);
  ASSERT_TRUE(plan.guides.has_value());
  const auto stem = render_voice_stem(classic(), lead.source, plan, {10000, 20000}, kLive);
  ASSERT_TRUE(stem.has_value()) << stem.error().display();
  double inside = 0.0;
  for (std::size_t i = 0; i < 10000; ++i) {
    const std::uint64_t x = 10000 + i;
    const float s = stem->audio.samples[i];
    // The guide covers [12000, 18000). Its first and last frames, 12000 and 17999, are silent too,
    // because the fades start and end at gain 0. The zeros are exact despite the formant shift, so
    // nothing may spill past the gate.
    if (x <= 12000 || x >= 17999) {
      EXPECT_EQ(s, 0.0f) << x;
    } else {
      inside += std::fabs(s);
    }
  }
  // Keeps an all-silent stem from passing: over the 5998 frames inside, the mean magnitude must
  // exceed about 0.017.
  EXPECT_GT(inside, 100.0);
}

TEST(RenderVoiceStemTest, Failures) {
  const SyntheticLead lead;
  const VoicePlan plan = lead.plan(FixedHarmony{3});
  // A window may end exactly at the recording's last frame; one frame more is refused below.
  EXPECT_TRUE(render_voice_stem(classic(), lead.source, plan, {47000, kFrames}, kLive).has_value());
  EXPECT_EQ(
      test::outcome(render_voice_stem(classic(), lead.source, plan, {47000, kFrames + 1}, kLive)),
      kOutside);

  sync_core::CancelToken token;
  sync_core::cancel(token);
  const auto cancelled = render_voice_stem(classic(), lead.source, plan, {0, 1000}, token);
  ASSERT_FALSE(cancelled.has_value());
  // A cancelled render reports the synthesis step's error, not the "harmony cancelled" that the
  // gate gives when called on its own.
  EXPECT_EQ(cancelled.error().kind, HarmonyErrorKind::Synthesis);
  EXPECT_EQ(cancelled.error().display(), "synthesis cancelled");

  // A plan of another recording: the synthesis refuses its curve.
  VoicePlan other = plan;
  // Only the rate is changed. The frame count still fits, so the window is accepted and the error
  // comes from the synthesis.
  other.curve.source_rate = 44100;
  const auto mismatch = render_voice_stem(classic(), lead.source, other, {0, 1000}, kLive);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().display(),
            "invalid synthesis input: pitch curve does not match the PCM time base");
}

}  // namespace
}  // namespace pitch_core::voice_stem_test
