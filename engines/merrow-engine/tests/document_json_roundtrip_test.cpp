// Every type written in both layouts reads back equal, and what cannot read back is never
// written.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json_test_support.hpp"
#include "merrow-engine/document/document_json.hpp"

namespace merrow_engine {
namespace {

// Builds rules that use each of the four note rules the golden text spells out: three are set here
// and the other notes stay on `inherit`. The golden test below depends on these exact values, so a
// change here must be made there too.
harmony_core::TargetRules sample_rules() {
  // The mask has one bit for each semitone: 0x891 is 0x800 + 0x80 + 0x10 + 0x1, so bits 11, 7, 4
  // and 0 are set, which the golden text shows as `[0, 4, 7, 11]`.
  harmony_core::TargetRules rules = harmony_core::target_rules_for_scale(
      harmony_core::Scale::custom(harmony_core::PitchClass::Gs, 0x891));
  rules.range = {36, 96};
  rules.notes[1] = harmony_core::NoteRule::Allow;
  rules.notes[6] = harmony_core::NoteRule::Forbid;
  rules.notes[11] = harmony_core::NoteRule::Bypass;
  // 0.1 has no exact binary form, so it reads back equal only if enough digits are written.
  rules.max_shift_semitones = 0.1;
  return rules;
}

TEST(DocumentJson, EveryTypeRoundTripsInBothLayouts) {
  test_support::expect_round_trip(new_uuid());
  test_support::expect_round_trip(new_asset_id());
  test_support::expect_round_trip(new_track_id());
  test_support::expect_round_trip(new_clip_id());
  // Above the signed 64-bit range and beyond what a double holds exactly, so the number must stay
  // an unsigned integer both ways.
  test_support::expect_round_trip(pitch_core::NoteId{std::numeric_limits<std::uint64_t>::max()});
  test_support::expect_round_trip(AssetFingerprint{1234, std::string(64, 'a')});
  test_support::expect_round_trip(SampleSpan{0, std::numeric_limits<std::uint64_t>::max()});
  test_support::expect_round_trip(mix_core::StemMix{0.1F, -1.0F, true, false});
  // 1e-45F becomes the smallest positive float, a subnormal, which a reader or writer that flushed
  // tiny values to zero would lose.
  test_support::expect_round_trip(mix_core::StemMix{16.0F, 1e-45F, false, true});
  for (auto q : {RenderQuality::Preview, RenderQuality::Final}) {
    for (auto e : {RenderEngine::Natural, RenderEngine::Classic}) {
      test_support::expect_round_trip(RenderSettings{192000, q, e});
    }
  }
  using codec_core::AudioExportFormat;
  for (auto enc : {AudioExportFormat::Wav16, AudioExportFormat::Wav24, AudioExportFormat::WavFloat,
                   AudioExportFormat::Flac16, AudioExportFormat::Flac24}) {
    test_support::expect_round_trip(
        ExportSettings{8000, ExportFormat::audio(enc), codec_core::Dither::triangular(UINT64_MAX)});
  }
  // MIDI carries no audio encoding, so this covers the other shape of the format object, together
  // with the dither that has no seed.
  test_support::expect_round_trip(
      ExportSettings{44100, ExportFormat::midi(), codec_core::Dither::none()});
  test_support::expect_round_trip(TuningSettings{});
  // This pitch is the double just below 432. It takes 17 significant digits to write, and with
  // fewer it would read back as a different number.
  test_support::expect_round_trip(
      TuningSettings{*harmony_core::new_concert_pitch(431.99999999999994), sample_rules(), false});
  // Walks the kinds by their integer values and ends at Blues, so a kind added after Blues would
  // not be covered until this bound is moved.
  for (int k = 0; k <= static_cast<int>(harmony_core::ScaleKind::Blues); ++k) {
    test_support::expect_round_trip(harmony_core::Scale::of(
        harmony_core::PitchClass::B, static_cast<harmony_core::ScaleKind>(k)));
  }
  // All twelve bits set: the fullest custom scale the mask can hold.
  test_support::expect_round_trip(harmony_core::Scale::custom(harmony_core::PitchClass::C, 0xfff));
  test_support::expect_round_trip(sample_rules());
  test_support::expect_round_trip(harmony_core::TargetRegion{100, 200, sample_rules()});
}

// Pins the saved text itself, which a round trip cannot do: if reader and writer changed a key
// together, values would still read back equal. Note that `concertPitch` and `max_shift_semitones`
// follow different naming styles, and that 442.0 keeps its decimal point.
TEST(DocumentJson, PrettyTuningGolden) {
  const TuningSettings tuning{*harmony_core::new_concert_pitch(442.0), sample_rules(), true};
  EXPECT_EQ(test_support::pretty(tuning), R"({
  "concertPitch": 442.0,
  "rules": {
    "scale": {
      "tonic": "Gs",
      "kind": {
        "custom": [
          0,
          4,
          7,
          11
        ]
      }
    },
    "range": [
      36,
      96
    ],
    "notes": [
      "inherit",
      "allow",
      "inherit",
      "inherit",
      "inherit",
      "inherit",
      "forbid",
      "inherit",
      "inherit",
      "inherit",
      "inherit",
      "bypass"
    ],
    "max_shift_semitones": 0.1
  },
  "automatic": true
})");
  // The format is an object with its own `format` tag, so the key appears at two levels.
  // Triangular dither is written under the name `tpdf`.
  const ExportSettings exported{48000, ExportFormat::audio(codec_core::AudioExportFormat::Wav24),
                                codec_core::Dither::triangular(7)};
  EXPECT_EQ(test_support::pretty(exported), R"({
  "sampleRate": 48000,
  "format": {
    "format": "audio",
    "encoding": "wav24"
  },
  "dither": {
    "tpdf": {
      "seed": 7
    }
  }
})");
}

// A save that succeeds must reopen: a float the reader refuses as null is never written as
// null, and a 32-bit float that would round to infinity is refused on reading.
TEST(DocumentJson, NonFiniteValuesNeitherWriteNorRead) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Gain is tried in the pretty layout and pan in the compact one, so the refusal is seen in both.
  for (float bad : {inf, -inf, nan}) {
    auto gain = to_json_text(mix_core::StemMix{bad, 0.0F}, project_core::JsonStyle::Pretty);
    ASSERT_FALSE(gain);
    EXPECT_EQ(gain.error().display(), "cannot write `gain`: the value is not finite");
    auto pan = to_json_text(mix_core::StemMix{1.0F, bad}, project_core::JsonStyle::Compact);
    ASSERT_FALSE(pan);
    EXPECT_EQ(pan.error().display(), "cannot write `pan`: the value is not finite");
  }
  harmony_core::TargetRules rules;
  rules.max_shift_semitones = std::numeric_limits<double>::quiet_NaN();
  // The bad number sits inside `rules`, yet the message names only the innermost key and not the
  // way to it.
  auto nested = to_json_text(TuningSettings{{}, rules, true}, project_core::JsonStyle::Pretty);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().display(),
            "cannot write `max_shift_semitones`: the value is not finite");
  rules.max_shift_semitones = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(
      to_json_text(harmony_core::TargetRegion{0, 1, rules}, project_core::JsonStyle::Compact));

  // 1e39 is an ordinary double but lies above the largest float, about 3.4e38, so narrowing it
  // would give infinity.
  EXPECT_EQ(
      test_support::read_error<mix_core::StemMix>(R"({"gain": 1e39})", test_support::Path::Value),
      "invalid value: floating point `1e+39`, expected a finite f32");
  // Column 11 is the last digit of the number, so the range is checked once the whole number has
  // been read.
  EXPECT_EQ(
      test_support::read_error<mix_core::StemMix>(R"([1, -3.5e38])", test_support::Path::Text),
      "invalid value: floating point `-3.5e+38`, expected a finite f32 at line 1 column 11");
  // The largest f32 itself still reads and writes.
  auto max = test_support::read_as<mix_core::StemMix>(R"({"gain": 3.4028235e38})",
                                                      test_support::Path::Value);
  ASSERT_TRUE(max) << max.error();
  EXPECT_EQ(max->gain, std::numeric_limits<float>::max());
  test_support::expect_round_trip(*max);
  // A 64-bit float beyond the f64 range is refused by the parser itself.
  EXPECT_NE(test_support::read_error<harmony_core::TargetRules>(R"({"max_shift_semitones": 1e400})",
                                                                test_support::Path::Value),
            "<read>");
}

}  // namespace
}  // namespace merrow_engine
