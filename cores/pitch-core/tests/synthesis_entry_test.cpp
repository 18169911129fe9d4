// The synthesis entry: method table, input checks, pass-through, shift accuracy, limits
// and cancellation.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "pitch-core/synthesis/synthesis.hpp"
#include "synthesis_fixtures.hpp"

namespace pitch_core::synthesis_entry_test {
namespace {

// At this rate a 200 Hz tone has a period of 240 frames, which is also the default spacing of
// contour points in the fixtures.
constexpr std::uint32_t kRate = 48000;
constexpr SynthesisMethodValue kMethods[] = {SynthesisMethodValue::TdPsola,
                                             SynthesisMethodValue::PeriodSplice};

const char* name_of(SynthesisMethodValue m) {
  return m == SynthesisMethodValue::TdPsola ? "td-psola-v1" : "period-splice-v1";
}

// Flag 0 picks the natural method, and the nonzero flags tried here (1, 7 and the largest 32-bit
// value) pick the classic one. Repeated calls must compare equal, so callers can hold on to the
// result and compare it.
TEST(SynthesisMethodTest, EngineFlagPicksOneOfTwoSharedObjects) {
  const auto natural = synthesis_method_for(0);
  const auto classic = synthesis_method_for(1);
  EXPECT_EQ(natural->ops->descriptor(),
            (SynthesisMethodDescriptor{0.45, 2.25, "td-psola-v1", 0, 2050, true}));
  EXPECT_EQ(classic->ops->descriptor(),
            (SynthesisMethodDescriptor{0.25, 4.0, "period-splice-v1", 0, 1026, false}));
  EXPECT_EQ(synthesis_method_for(0), natural);
  EXPECT_EQ(synthesis_method_for(7), classic);
  EXPECT_EQ(synthesis_method_for(0xffffffffu), classic);
  EXPECT_NE(natural, classic);
}

TEST(SynthesisMethodTest, TableOperationsCarryTheirMethod) {
  // +12 semitones: only "td-psola-v1" has to limit the periods.
  const std::uint64_t frames = 9600;
  const auto pcm = test::mono_buffer(test::pulse_train(200.0, kRate, frames), kRate);
  const PitchContour contour = test::constant_contour(frames, kRate, 200.0f);
  // 1500 cents is a ratio of 2^(1500/1200), about 2.378, so 200 Hz becomes about 476 Hz. That is
  // above the 2.25 in the natural descriptor and below the 4.0 in the classic one, so only the
  // natural method counts limited periods.
  const PitchContour target = test::shifted(contour, 1500.0);  // past the natural method's range
  // No selection means the whole source, and an output rate of 0 keeps the source rate.
  const SynthesisRequest request{std::nullopt, pcm, contour, target, 0};
  const sync_core::CancelToken token;
  const auto natural = synthesis_method_for(0)->ops->synthesize_from_pcm(request, token);
  const auto classic = synthesis_method_for(1)->ops->synthesize_from_pcm(request, token);
  ASSERT_TRUE(natural && classic);
  test::expect_consistent(*natural);
  test::expect_consistent(*classic);
  EXPECT_GT(natural->stats.limited, 0u);
  EXPECT_EQ(classic->stats.limited, 0u);
  // The operation reached through the table and the free function called with the method's value
  // must do the same work, so their counters are compared as a whole.
  EXPECT_EQ(natural->stats, synthesize_from_pcm(SynthesisMethodValue::TdPsola, request, token)->stats);

  // The other route prepares the PCM and its contour once and takes the target later. It must give
  // the same samples, bit for bit, and the same counters as the direct call.
  auto source = prepare_synthesis_source(std::make_shared<const pcm_core::AudioBuffer>(pcm),
                                         std::make_shared<const PitchContour>(contour), token);
  ASSERT_TRUE(source.has_value());
  const auto from_source =
      synthesis_method_for(0)->ops->synthesize_from_source(*source, target, std::nullopt, 0, token);
  ASSERT_TRUE(from_source.has_value());
  test::expect_consistent(*from_source);
  EXPECT_EQ(from_source->pcm.samples, natural->pcm.samples);
  EXPECT_EQ(from_source->stats, natural->stats);
}

// A tenth of a second at 200 Hz. The PCM and the contours must keep the same frame count and rate,
// or the time base check would reject them before the case under test. `target` is built from
// `contour`, so it must stay declared after it. The 50 cent shift (200 to about 205.9 Hz) makes
// the two contours differ, so there is something to re-pitch.
struct EntryFixture {
  std::uint64_t frames = 4800;
  pcm_core::AudioBuffer pcm = test::mono_buffer(test::pulse_train(200.0, kRate, 4800), kRate);
  PitchContour contour = test::constant_contour(4800, kRate, 200.0f);
  PitchContour target = test::shifted(contour, 50.0);
};

TEST(SynthesizeFromPcmTest, ChecksInOrder) {
  const EntryFixture f;
  auto slow = f.pcm;
  // 7999 and 192001 are each one step outside the accepted range of 8000 to 192000 Hz.
  slow.sample_rate = 7999;
  auto fast = f.pcm;
  fast.sample_rate = 192001;
  auto nan_pcm = f.pcm;
  nan_pcm.samples[10] = std::nanf("");
  // The two bad contours break the time base in different ways: this one has the right frame count
  // at the wrong rate, the next has the right rate and one frame too many.
  const PitchContour other_rate = test::constant_contour(f.frames, 44100, 200.0f);
  const PitchContour longer = test::constant_contour(f.frames + 1, kRate, 200.0f);
  const auto cancelled = sync_core::cancel_token_new();
  sync_core::cancel(cancelled);
  const sync_core::CancelToken live;
  // The PCM error's own text is expected as it is, without the "invalid synthesis input" prefix of
  // the other checks.
  const std::string pcm_nonfinite(pcm_core::PcmError{pcm_core::PcmErrorKind::NonFiniteSample}.display());

  // Several rows break more than one input, and the text shows which check wins. Cancellation
  // beats everything; a bad source rate beats the contour mismatch it also causes; the target's
  // time base and the selection's end both beat the output rate of 7; an inverted selection beats
  // the NaN sample. Moving a check in the entry function can change these texts. The token is held
  // by reference, so both tokens are declared before the table.
  const struct {
    const char* name;
    SynthesisRequest request;
    const sync_core::CancelToken& token;
    std::string text;
  } cases[] = {
      {"cancelled first", {SourceSpan{9, 1}, slow, longer, other_rate, 1}, cancelled, "synthesis cancelled"},
      {"rate 7999", {std::nullopt, slow, f.contour, f.target, 0}, live,
       "invalid synthesis input: sample rate must be 8000 to 192000 Hz"},
      {"rate 192001", {std::nullopt, fast, f.contour, f.target, 0}, live,
       "invalid synthesis input: sample rate must be 8000 to 192000 Hz"},
      {"source contour rate", {std::nullopt, f.pcm, other_rate, f.target, 0}, live,
       "invalid synthesis input: pitch curve does not match the PCM time base"},
      {"source contour frames", {std::nullopt, f.pcm, longer, f.target, 0}, live,
       "invalid synthesis input: pitch curve does not match the PCM time base"},
      {"target frames", {std::nullopt, f.pcm, f.contour, longer, 7}, live,
       "invalid synthesis input: pitch curve does not match the PCM time base"},
      {"selection beyond", {SourceSpan{0, f.frames + 1}, f.pcm, f.contour, f.target, 7}, live,
       "invalid synthesis input: render selection is outside the source"},
      {"output 7999", {std::nullopt, f.pcm, f.contour, f.target, 7999}, live,
       "invalid synthesis input: output sample rate must be 8000 to 192000 Hz"},
      {"output 192001", {std::nullopt, f.pcm, f.contour, f.target, 192001}, live,
       "invalid synthesis input: output sample rate must be 8000 to 192000 Hz"},
      {"inverted selection", {SourceSpan{100, 50}, nan_pcm, f.contour, f.target, 0}, live,
       "synthesis result is too large to allocate"},
      {"invalid PCM, nothing to re-pitch", {std::nullopt, nan_pcm, f.contour, f.contour, 0}, live,
       pcm_nonfinite},
      {"invalid PCM, re-pitched", {std::nullopt, nan_pcm, f.contour, f.target, 0}, live,
       pcm_nonfinite},
  };
  for (const auto& c : cases) {
    // Both methods must refuse with the same text, so the checks may not depend on the method
    // chosen.
    for (SynthesisMethodValue m : kMethods) {
      const auto r = synthesize_from_pcm(m, c.request, c.token);
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().display(), c.text) << c.name << " " << name_of(m);
    }
  }
}

TEST(SynthesizeFromPcmTest, RateBoundsAndSelectionEndAreAccepted) {
  const EntryFixture f;
  const sync_core::CancelToken live;
  for (std::uint32_t rate : {8000u, 192000u}) {
    // Only the rate label changes; the samples are not resampled. The contour is rebuilt at the
    // same rate to keep the time bases equal, and passing it as source and target leaves nothing
    // to re-pitch.
    auto pcm = f.pcm;
    pcm.sample_rate = rate;
    const PitchContour c = test::constant_contour(f.frames, rate, 200.0f);
    const auto out = synthesize_from_pcm(SynthesisMethodValue::TdPsola, {std::nullopt, pcm, c, c, 0}, live);
    ASSERT_TRUE(out.has_value()) << rate;
    EXPECT_EQ(out->pcm.sample_rate, rate);  // output rate 0 is the source rate
    test::expect_consistent(*out);
  }
  for (std::uint32_t out_rate : {8000u, 192000u}) {
    const auto out = synthesize_from_pcm(SynthesisMethodValue::PeriodSplice,
                                         {SourceSpan{0, f.frames}, f.pcm, f.contour, f.target, out_rate}, live);
    ASSERT_TRUE(out.has_value()) << out_rate;
    // 4800 frames become 800 at 8000 Hz and 19200 at 192000 Hz, both exact. `f.frames` is 64 bits
    // wide, so the product is too. The selection ends exactly at the source's length, which is
    // allowed because the end is exclusive.
    EXPECT_EQ(out->pcm.frames(), f.frames * out_rate / kRate);
    test::expect_consistent(*out);
  }
}

TEST(SynthesizeFromPcmTest, IdenticalContoursPassTheSelectionThrough) {
  // One second plus 500 frames, so the selections below stop short of the source's end.
  const std::uint64_t frames = 44100 + 500;
  const auto pcm = test::stereo_twin(test::pulse_train(150.0, 44100, frames), 44100, false);
  const PitchContour contour = test::constant_contour(frames, 44100, 150.0f);
  // A separate object with equal points: pass-through has to follow from the contents, not from
  // both references naming the same contour.
  const PitchContour copy = contour;
  const sync_core::CancelToken live;
  // Equal rates: exactly the selection's samples.
  const auto same = synthesize_from_pcm(SynthesisMethodValue::TdPsola,
                                        {SourceSpan{300, 900}, pcm, contour, copy, 0}, live);
  ASSERT_TRUE(same.has_value());
  // The buffer is interleaved stereo, so frames 300 to 900 are samples 600 to 1800.
  EXPECT_EQ(same->pcm.samples, std::vector<float>(pcm.samples.begin() + 600, pcm.samples.begin() + 1800));
  // 600 is the number of frames in the selection, not the 1200 samples they hold.
  EXPECT_EQ(same->stats, (SynthesisStats{0, 600, 0, 0}));
  test::expect_consistent(*same);
  // 44.1 to 48 kHz: [0, 44100) becomes [0, 48000); both methods give the same geometry.
  for (SynthesisMethodValue m : kMethods) {
    const auto up = synthesize_from_pcm(m, {SourceSpan{0, 44100}, pcm, contour, copy, 48000}, live);
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(up->output_start, 0u);
    EXPECT_EQ(up->output_end, 48000u);
    EXPECT_EQ(up->pcm.frames(), 48000u);
    EXPECT_EQ(up->pcm.sample_rate, 48000u);
    // The counters are in source frames: 44100 are unchanged although 48000 frames come out.
    EXPECT_EQ(up->stats, (SynthesisStats{0, 44100, 0, 0}));
    test::expect_consistent(*up);
  }
  // An empty selection gives an empty buffer.
  const auto empty = synthesize_from_pcm(SynthesisMethodValue::PeriodSplice,
                                         {SourceSpan{100, 100}, pcm, contour, test::shifted(contour, 200.0), 48000},
                                         live);
  // The target here is 200 cents away, so it is the selection, not equal contours, that leaves
  // nothing to do. Start equal to end is accepted, while start beyond end is an error.
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->pcm.samples.size(), 0u);
  EXPECT_EQ(empty->stats.unchanged, 0u);
  test::expect_consistent(*empty);
}

TEST(SynthesizeFromSourceTest, ChecksAndPassThrough) {
  const EntryFixture f;
  // The prepared source already holds the PCM and its contour, so the calls below pass just the
  // target, selection, output rate and token.
  auto source = *prepare_synthesis_source(std::make_shared<const pcm_core::AudioBuffer>(f.pcm),
                                          std::make_shared<const PitchContour>(f.contour),
                                          sync_core::CancelToken{});
  const sync_core::CancelToken live;
  const auto cancelled = sync_core::cancel_token_new();
  sync_core::cancel(cancelled);
  const PitchContour longer = test::constant_contour(f.frames + 1, kRate, 200.0f);
  // The cancelled row also has a wrong target and an output rate of 1, so its text shows that
  // cancellation is looked at first. The other rows break one input each.
  const struct {
    const char* name;
    const PitchContour& target;
    std::optional<SourceSpan> selection;
    std::uint32_t rate;
    const sync_core::CancelToken& token;
    std::string text;
  } cases[] = {
      {"cancelled", longer, SourceSpan{0, 1}, 1, cancelled, "synthesis cancelled"},
      {"target time base", longer, std::nullopt, 0, live,
       "invalid synthesis input: pitch curve does not match the PCM time base"},
      {"selection beyond", f.target, SourceSpan{10, f.frames + 1}, 0, live,
       "invalid synthesis input: render selection is outside the source"},
      {"output rate", f.target, std::nullopt, 192001, live,
       "invalid synthesis input: output sample rate must be 8000 to 192000 Hz"},
      {"inverted", f.target, SourceSpan{10, 5}, 0, live, "synthesis result is too large to allocate"},
  };
  for (const auto& c : cases) {
    const auto r = synthesize_from_source(SynthesisMethodValue::TdPsola, source, c.target,
                                          c.selection, c.rate, c.token);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().display(), c.text) << c.name;
  }
  // Uses the same source after the refused calls, and with the other method, so a prepared source
  // is neither used up nor tied to one method.
  const auto same = synthesize_from_source(SynthesisMethodValue::PeriodSplice, source, f.contour,
                                           SourceSpan{0, f.frames}, 0, live);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->pcm.samples, f.pcm.samples);
  test::expect_consistent(*same);
}

// A sung vowel with a formant-shaped harmonic spectrum: three steady notes with vibrato.
sung_voice::SungVoice vowel() {
  // `note_centres` relies on these three notes of 0.7 seconds; change the count or the length in
  // both places.
  return sung_voice::sing({{{196.0, 220.0, 174.6}, 0.7, 0.15}}, {.rate = kRate, .vibrato_cents = 25.0});
}

// Centres of YIN windows well inside every note, away from glides and the span fades.
std::vector<std::size_t> note_centres(const sung_voice::SungVoice& voice) {
  std::vector<std::size_t> centres;
  // 33600 frames a note at 48 kHz, so a fifth is 6720. Centres run from 6720 to 26400 within the
  // note in steps of 480, which gives 42 a note and at most 126 in all. The first 2048-frame
  // window then starts 5696 frames into its note.
  const std::size_t note = static_cast<std::size_t>(0.7 * kRate);
  for (std::size_t k = 0; k < 3; ++k) {
    for (std::size_t c = k * note + note / 5; c + note / 5 < (k + 1) * note; c += 480) {
      // A pitch of 0 marks an unvoiced frame, where there is no shift to measure.
      if (voice.f0[c] > 0.0) centres.push_back(c);
    }
  }
  return centres;
}

TEST(ShiftAccuracyTest, TwoHundredCentsOnASungVowel) {
  const sung_voice::SungVoice voice = vowel();
  const auto pcm = test::mono_buffer(voice.samples, kRate);
  const PitchContour contour = test::voice_contour(voice, kRate);
  const PitchContour target = test::shifted(contour, 200.0);
  const std::vector<std::size_t> centres = note_centres(voice);
  for (SynthesisMethodValue m : kMethods) {
    // Selecting everything at the source rate keeps the input and output frames aligned, which the
    // measurement needs because it compares both at the same centres.
    const auto out = synthesize_from_pcm(m, {std::nullopt, pcm, contour, target, 0}, sync_core::CancelToken{});
    ASSERT_TRUE(out.has_value()) << name_of(m);
    test::expect_consistent(*out);
    EXPECT_EQ(out->stats.limited, 0u);
    // At least three quarters of the frames must really be re-synthesized; the rest may pass
    // through, as where the voice has no pitch.
    EXPECT_GT(out->stats.synthesized, voice.samples.size() * 3 / 4) << name_of(m);
    std::size_t measured = 0;
    const double cents = test::median_shift_cents(voice.samples, out->pcm.samples, kRate, centres, &measured);
    // The median leaves out windows without a pitch on either side, so this makes sure it rests on
    // nearly all of them: with 126 centres, at least 113.
    EXPECT_GE(measured, centres.size() * 9 / 10) << name_of(m);
    // If no window could be measured the median is NaN, which also fails this check.
    EXPECT_NEAR(cents, 200.0, 5.0) << name_of(m);
  }
}

// An octave up lands on its pitch by both methods; past about 14 semitones only the
// natural method is limited.
TEST(ShiftAccuracyTest, AnOctaveUpLandsByBothMethodsAndOnlyTheNaturalIsLimitedBeyond) {
  const sung_voice::SungVoice voice = vowel();
  const auto pcm = test::mono_buffer(voice.samples, kRate);
  const PitchContour contour = test::voice_contour(voice, kRate);
  for (SynthesisMethodValue m : kMethods) {
    // 1200 cents is a ratio of exactly 2, still under the natural method's 2.25, so neither method
    // may limit a period.
    const auto octave = synthesize_from_pcm(m, {std::nullopt, pcm, contour, test::shifted(contour, 1200.0), 0},
                                            sync_core::CancelToken{});
    ASSERT_TRUE(octave.has_value()) << name_of(m);
    test::expect_consistent(*octave);
    EXPECT_EQ(octave->stats.limited, 0u) << name_of(m);
    std::size_t measured = 0;
    const double cents = test::median_shift_cents(voice.samples, octave->pcm.samples, kRate,
                                                  note_centres(voice), &measured);
    EXPECT_NEAR(cents, 1200.0, 10.0) << name_of(m);
    // Going past the range is not an error: the call still succeeds, and the limiting shows up in
    // the counter alone.
    const auto beyond = synthesize_from_pcm(m, {std::nullopt, pcm, contour, test::shifted(contour, 1500.0), 0},
                                            sync_core::CancelToken{});
    ASSERT_TRUE(beyond.has_value()) << name_of(m);
    if (m == SynthesisMethodValue::TdPsola) {
      EXPECT_GT(beyond->stats.limited, 0u);
    } else {
      EXPECT_EQ(beyond->stats.limited, 0u);
    }
  }
}

}  // namespace
}  // namespace pitch_core::synthesis_entry_test
