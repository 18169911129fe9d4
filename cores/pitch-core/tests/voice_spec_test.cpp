// The harmony voice check and the harmony error's texts.
#include "pitch-core/voices/voice_spec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "voice_fixtures.hpp"

namespace pitch_core::voice_spec_test {
namespace {

// Checks the limits of a valid harmony voice, which error wins when several rules are broken, and
// the texts of harmony errors, including those wrapped from other modules. Small helpers build
// settings and progressions that break chosen rules, and a table compares the outcome of
// validate_voice_spec with the full display text or "ok". Together the cases fix the order of
// checks: mix, then detune, jitter and formant, then the mode's interval, then spans, then chord
// tones.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The expected texts are written out with their prefix, so the tests pin the displayed wording as
// well as the choice of error. Chord regions and MIDI guide notes share this one.
const std::string kSpans =
    "invalid harmony voice: chords and MIDI guide notes need ordered nonoverlapping spans";
const std::string kSettings =
    "invalid harmony voice: detune, pitch variation or formant shift outside supported range";
const std::string kFixed = "invalid harmony voice: fixed harmony needs -24 to 24 semitones";
const std::string kDiatonic =
    "invalid harmony voice: diatonic harmony needs a nonzero displacement within 14 scale degrees";
const std::string kChord =
    "invalid harmony voice: chord harmony needs a nonzero register interval within 24 semitones";
const std::string kEmptyChord = "invalid harmony voice: a chord must have at least one note";
// Carries no harmony prefix because a wrapped mix error is displayed with its own text.
const std::string kMix = "stem fader must be in 0..=16 and pan in -1..=1";

// Three floats in a row: detune in cents, jitter in cents, formant shift in semitones. Swapped
// arguments compile, so keep to this order.
VoiceSettings settings_with(float fine, float jitter, float formant) {
  VoiceSettings s;
  s.fine_cents = fine;
  s.pitch_jitter_cents = jitter;
  s.formant_semitones = formant;
  return s;
}

VoiceSettings mix_with(float gain, float pan) {
  VoiceSettings s;
  s.mix.gain = gain;
  s.mix.pan = pan;
  return s;
}

// The default interval of 3 is within limits, so a case that leaves it alone can fail only on its
// regions.
ChordHarmony chords(std::vector<ChordRegion> regions, std::int8_t preferred = 3) {
  return ChordHarmony{std::move(regions), preferred};
}

ChordRegion empty_chord(std::uint64_t start, std::uint64_t end) {
  ChordRegion r = test::chord_region(start, end, harmony_core::PitchClass::C,
                                     harmony_core::ChordQuality::Major);
  // Starts from a valid chord and removes its intervals; the root alone does not count as a tone
  // for the check.
  r.chord.intervals.clear();
  return r;
}

TEST(ValidateVoiceSpecTest, RangesAndOrder) {
  const auto major =
      harmony_core::Scale::of(harmony_core::PitchClass::C, harmony_core::ScaleKind::Major);
  // Passes any pair on unchecked, so the table can build empty and reversed regions with it.
  const auto am = [](std::uint64_t s, std::uint64_t e) {
    return test::chord_region(s, e, harmony_core::PitchClass::A, harmony_core::ChordQuality::Minor);
  };
  // Cases named "x before y" break two rules at once. In "spans before tones" the chord without
  // tones comes first, at 0..100, yet the overlap with 50..200 is reported, so the spans are
  // checked ahead of the tones.
  struct Case {
    const char* name;
    VoiceSpec voice;
    std::string expected;
  };
  // Limits are inclusive: 24 semitones, 14 degrees, 100 cents, a formant shift of -12 and a gain
  // of 16 all pass. Detune is signed, but jitter is an amplitude, so -0.5 already fails. Spans are
  // half-open: 0..100 and 100..200 only touch, while a start at 99 overlaps.
  const std::vector<Case> cases = {
      {"all defaults", test::voice_of(DoubleTrack{}), "ok"},
      {"fixed 24", test::voice_of(FixedHarmony{24}), "ok"},
      {"fixed -24", test::voice_of(FixedHarmony{-24}), "ok"},
      {"fixed 25", test::voice_of(FixedHarmony{25}), kFixed},
      {"fixed -25", test::voice_of(FixedHarmony{-25}), kFixed},
      {"diatonic 0", test::voice_of(DiatonicHarmony{major, 0}), kDiatonic},
      {"diatonic 14", test::voice_of(DiatonicHarmony{major, 14}), "ok"},
      {"diatonic -14", test::voice_of(DiatonicHarmony{major, -14}), "ok"},
      {"diatonic 15", test::voice_of(DiatonicHarmony{major, 15}), kDiatonic},
      {"chord interval 0", test::voice_of(chords({}, 0)), kChord},
      {"chord interval 25", test::voice_of(chords({}, 25)), kChord},
      {"chord interval -24", test::voice_of(chords({}, -24)), "ok"},
      {"empty progression", test::voice_of(chords({})), "ok"},
      {"touching regions", test::voice_of(chords({am(0, 100), am(100, 200)})), "ok"},
      {"overlapping regions", test::voice_of(chords({am(0, 100), am(99, 200)})), kSpans},
      {"empty region", test::voice_of(chords({am(50, 50)})), kSpans},
      {"reversed region", test::voice_of(chords({am(100, 50)})), kSpans},
      {"chord without tones", test::voice_of(chords({am(0, 100), empty_chord(100, 200)})),
       kEmptyChord},
      {"spans before tones", test::voice_of(chords({empty_chord(0, 100), am(50, 200)})), kSpans},
      {"interval before spans", test::voice_of(chords({am(0, 100), am(50, 200)}, 0)), kChord},
      {"MIDI notes in order",
       test::voice_of(MidiHarmony{{test::guide_note(0, 10, 60), test::guide_note(10, 20, 62)}}),
       "ok"},
      {"MIDI notes overlapping",
       test::voice_of(MidiHarmony{{test::guide_note(0, 10, 60), test::guide_note(5, 20, 62)}}),
       kSpans},
      {"MIDI note empty", test::voice_of(MidiHarmony{{test::guide_note(7, 7, 60)}}), kSpans},
      {"contrary, any pivot", test::voice_of(ContraryHarmony{major, 255}), "ok"},
      {"fine 100", test::voice_of(DoubleTrack{}, settings_with(100.0f, 0, 0)), "ok"},
      {"fine -100.5", test::voice_of(DoubleTrack{}, settings_with(-100.5f, 0, 0)), kSettings},
      {"jitter -0.5", test::voice_of(DoubleTrack{}, settings_with(0, -0.5f, 0)), kSettings},
      {"jitter 100", test::voice_of(DoubleTrack{}, settings_with(0, 100.0f, 0)), "ok"},
      {"jitter 100.5", test::voice_of(DoubleTrack{}, settings_with(0, 100.5f, 0)), kSettings},
      {"formant -12", test::voice_of(DoubleTrack{}, settings_with(0, 0, -12.0f)), "ok"},
      {"formant 12.5", test::voice_of(DoubleTrack{}, settings_with(0, 0, 12.5f)), kSettings},
      {"formant NaN", test::voice_of(DoubleTrack{}, settings_with(0, 0, kNaN)), kSettings},
      {"fine NaN", test::voice_of(DoubleTrack{}, settings_with(kNaN, 0, 0)), kSettings},
      {"jitter NaN", test::voice_of(DoubleTrack{}, settings_with(0, kNaN, 0)), kSettings},
      {"settings before mode", test::voice_of(FixedHarmony{25}, settings_with(101.0f, 0, 0)),
       kSettings},
      {"gain 16", test::voice_of(DoubleTrack{}, mix_with(16.0f, 0)), "ok"},
      {"gain 17", test::voice_of(DoubleTrack{}, mix_with(17.0f, 0)), kMix},
      {"pan NaN", test::voice_of(DoubleTrack{}, mix_with(1.0f, kNaN)), kMix},
  };
  // NaN compares false with both bounds, so the check has to require a value inside the range;
  // testing for "too low or too high" would let the NaN cases through.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::outcome(validate_voice_spec(c.voice)), c.expected);
  }
}

TEST(ValidateVoiceSpecTest, InvalidMixIsReportedFirstAsTheMixKind) {
  // Every setting here and the interval of 99 are out of range, so the mix error can win only by
  // being checked first.
  VoiceSettings s = settings_with(500.0f, -1.0f, 99.0f);
  s.mix.gain = -1.0f;
  const auto result = validate_voice_spec(test::voice_of(FixedHarmony{99}, s));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, HarmonyErrorKind::Mix);
  // The wrapped error stays reachable, so a caller can read the precise mix failure and not only
  // its text.
  EXPECT_EQ(result.error().mix.kind, mix_core::MixErrorKind::InvalidStemMix);
  EXPECT_EQ(result.error().display(), kMix);
}

TEST(VoiceSpecTest, DefaultsAndModeTags) {
  const VoiceSettings s;
  EXPECT_EQ(s.mix, (mix_core::StemMix{1.0f, 0.0f, false, false}));
  EXPECT_EQ(s.fine_cents, 0.0f);
  EXPECT_EQ(s.formant_semitones, 0.0f);
  // A default-constructed variant holds its first alternative, here FixedHarmony, so VoiceSpec has
  // to choose DoubleTrack itself.
  EXPECT_TRUE(std::holds_alternative<DoubleTrack>(VoiceSpec{}.mode));

  const auto scale = harmony_core::Scale{};
  // Listed in the order of the variant's alternatives, because the loop compares each index() with
  // the position in this list. Reordering the alternatives or adding one in between fails here.
  const std::vector<std::pair<VoiceMode, std::string>> tags = {
      {FixedHarmony{}, "fixed"},
      {DiatonicHarmony{scale, 1}, "diatonic"},
      {ChordHarmony{}, "chord"},
      {MidiHarmony{}, "midi"},
      {ContraryHarmony{scale, 60}, "contrary"},
      {DoubleTrack{}, "double-track"},
  };
  for (std::size_t i = 0; i < tags.size(); ++i) {
    EXPECT_EQ(tags[i].first.index(), i);
    EXPECT_EQ(voice_mode_tag(tags[i].first), tags[i].second);
  }
}

TEST(HarmonyErrorTest, TextsAndWrappedErrors) {
  const NotesError notes = NotesError::overlap();
  const auto theory = harmony_core::MusicTheoryError::invalid_pitch("MIDI note must be in 0..=127");
  const CorrectionError correction = CorrectionError::cancelled();
  const SynthesisError synthesis = SynthesisError::invalid_input(kMismatchedChangeClocksReason);
  const auto formant = fx_core::FormantError::make(fx_core::FormantErrorKind::RateOutOfRange);
  const auto stretch = resample_core::StretchError::unsupported_ratio(0, 101);
  const mix_core::MixError mix{mix_core::MixErrorKind::StemFormat};
  struct Case {
    HarmonyError error;
    std::string text;
    std::string_view name;
  };
  // Wrapped errors show the inner text alone, without a harmony prefix; debug_name still names the
  // wrapping kind. A cancelled correction therefore reads "correction cancelled" and not "harmony
  // cancelled".
  const std::vector<Case> cases = {
      {HarmonyError::invalid(kTimingOffsetReason),
       "invalid harmony voice: timing offset outside the sample clock", "Invalid"},
      {HarmonyError::no_eligible_target(NoteId{42}),
       "harmony note NoteId(42) has no eligible target in range", "NoEligibleTarget"},
      {HarmonyError::cancelled(), "harmony cancelled", "Cancelled"},
      {HarmonyError::from_notes(notes), "vocal notes overlap", "Notes"},
      {HarmonyError::from_theory(theory), "invalid pitch: MIDI note must be in 0..=127", "Theory"},
      {HarmonyError::from_correction(correction), "correction cancelled", "Correction"},
      {HarmonyError::from_synthesis(synthesis),
       "invalid synthesis input: mismatched pitch change clocks", "Synthesis"},
      {HarmonyError::from_formant(formant),
       "formant processing uses a sample rate between 8000 and 192000 Hz", "Formant"},
      {HarmonyError::from_stretch(stretch),
       "time stretch on source frames 0..101 exceeds the supported 1/4 to 4 times duration",
       "Stretch"},
      {HarmonyError::from_mix(mix), "stem PCM must be finite mono or stereo at the mix sample rate",
       "Mix"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.text);
    EXPECT_EQ(c.error.debug_name(), c.name);
  }
  // These two look up cases by position, 1 for the missing target and 6 for synthesis, so a row
  // inserted before them shifts the numbers.
  EXPECT_EQ(cases[1].error.note, NoteId{42});
  EXPECT_EQ(cases[6].error.synthesis, synthesis);
}

}  // namespace
}  // namespace pitch_core::voice_spec_test
