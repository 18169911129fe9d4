/*
 * Checks how render, export and tuning settings are read from JSON, written back and validated.
 * Accepted inputs are read and compared with their compact output, which shows the defaults that
 * were filled in, while refused inputs are listed in a table with their error texts. Reading
 * settles the shape of the data and the concert pitch. The sample rate range and the pairing of
 * dither with an export format are left to separate validation functions, so settings can read
 * well and still be refused afterwards. The last test ties the values of new settings to the same
 * compact form.
 */
#include "merrow-engine/document/project_settings.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json_test_support.hpp"

namespace merrow_engine {
namespace {

// Inputs that read, with the compact text they are written back as.
template <class T>
void expect_reads_as(std::string_view input, std::string_view written) {
  // The same input goes through both reading paths, since they report some errors differently and
  // could also drift apart on accepted input. Comparing the written text covers the key order and
  // the number format as well as the values.
  for (test_support::Path path : {test_support::Path::Value, test_support::Path::Text}) {
    auto v = test_support::read_as<T>(input, path);
    ASSERT_TRUE(v) << input << ": " << v.error();
    EXPECT_EQ(test_support::compact(*v), written) << input;
  }
}

TEST(SettingsJson, MissingKeysTakeTheirDefaults) {
  expect_reads_as<RenderSettings>(R"({"sampleRate": 48000, "quality": "final"})",
                                  R"({"sampleRate":48000,"quality":"final","engine":"natural"})");
  // An array gives the fields in their declared order. Trailing fields that have a default may be
  // left off, so two elements are enough here and the engine becomes natural.
  expect_reads_as<RenderSettings>(R"([48000, "final"])",
                                  R"({"sampleRate":48000,"quality":"final","engine":"natural"})");
  // The reader checks no ranges: 4000 Hz reads and is refused later by the validation.
  expect_reads_as<RenderSettings>(
      R"({"engine": "classic", "quality": {"preview": null}, "sampleRate": 4000})",
      R"({"sampleRate":4000,"quality":"preview","engine":"classic"})");
  // Dither is the only export key with a default; without a format the read fails, as the refusal
  // table shows.
  expect_reads_as<ExportSettings>(
      R"({"sampleRate": 44100, "format": {"format": "audio", "encoding": "wav24"}})",
      R"({"sampleRate":44100,"format":{"format":"audio","encoding":"wav24"},"dither":"none"})");
  // Each tuning field has a default, so an empty object is complete, and so is the empty array
  // below.
  expect_reads_as<TuningSettings>("{}",
                                  R"({"concertPitch":440.0,"rules":null,"automatic":true})");
  expect_reads_as<TuningSettings>("[]",
                                  R"({"concertPitch":440.0,"rules":null,"automatic":true})");
  // The pitch is a floating-point field: the integer 432 is accepted and comes back as 432.0.
  expect_reads_as<TuningSettings>(R"({"concertPitch": 432, "automatic": false})",
                                  R"({"concertPitch":432.0,"rules":null,"automatic":false})");
  // A null in the second place means no rules. It is needed only to reach a later element, and
  // here the third is left off and becomes true.
  expect_reads_as<TuningSettings>(R"([415.3, null])",
                                  R"({"concertPitch":415.3,"rules":null,"automatic":true})");
}

TEST(SettingsJson, ExportFormatIsTaggedByItsFormatKey) {
  const auto format_of = [](std::string_view format, test_support::Path path) {
    // Places the fragment inside full export settings, so the tagged format is read as a nested
    // field, the way it occurs in real settings.
    return test_support::read_as<ExportSettings>(
        R"({"sampleRate": 48000, "format": )" + std::string(format) + "}", path);
  };
  struct Case {
    std::string_view input;
    ExportFormat expected;
  };
  // The tag may follow the encoding, so the reader cannot decide on the first key it meets. Midi
  // ignores other keys, even nested ones, whereas audio refuses an unknown key such as `bits`. An
  // encoding may be a plain string or a map with one key and a null value. In the array form the
  // tag comes first and the encoding second.
  const Case cases[] = {
      {R"({"format": "midi", "encoding": "wav16"})", ExportFormat::midi()},
      {R"({"format": "midi", "extra": {"deep": [1]}})", ExportFormat::midi()},
      {R"({"encoding": "flac16", "format": "audio"})",
       ExportFormat::audio(codec_core::AudioExportFormat::Flac16)},
      {R"({"format": "audio", "encoding": {"wav-float": null}})",
       ExportFormat::audio(codec_core::AudioExportFormat::WavFloat)},
      {R"(["audio", "flac24"])", ExportFormat::audio(codec_core::AudioExportFormat::Flac24)},
      {R"(["midi"])", ExportFormat::midi()},
  };
  for (const Case& c : cases) {
    for (test_support::Path path : {test_support::Path::Value, test_support::Path::Text}) {
      auto s = format_of(c.input, path);
      ASSERT_TRUE(s) << c.input << ": " << s.error();
      EXPECT_EQ(s->format, c.expected) << c.input;
    }
  }
}

TEST(SettingsJson, DitherIsNoneOrSeededTpdf) {
  const auto dither_of = [](std::string_view dither) {
    return test_support::read_as<ExportSettings>(
        R"({"sampleRate": 48000, "format": ["audio", "wav16"], "dither": )" + std::string(dither) +
            "}",
        test_support::Path::Value);
  };
  // Seed 0 is a real seed: it must stay triangular dither and be written back with its seed, not
  // collapse into no dither.
  auto zero = dither_of(R"({"tpdf": {"seed": 0}})");
  ASSERT_TRUE(zero) << zero.error();
  EXPECT_EQ(zero->dither, codec_core::Dither::triangular(0));
  EXPECT_EQ(test_support::compact(zero->dither), R"({"tpdf":{"seed":0}})");
  // An unknown key beside the seed is skipped, unlike in the settings records, where an unknown
  // key is an error.
  auto skipped = dither_of(R"({"tpdf": {"seed": 7, "note": 1}})");
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->dither, codec_core::Dither::triangular(7));
  // The map form with a null value reads the same as the plain string "none".
  auto none = dither_of(R"({"none": null})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->dither, codec_core::Dither::none());
}

// These name one reader per type. Their instantiations share a signature, so rows for different
// types fit in one table, and a row picks its type through its first member.
constexpr auto kRender = &test_support::read_error<RenderSettings>;
constexpr auto kExport = &test_support::read_error<ExportSettings>;
constexpr auto kTuning = &test_support::read_error<TuningSettings>;
constexpr auto kFormat = &test_support::read_error<ExportFormat>;
constexpr auto kDither = &test_support::read_error<codec_core::Dither>;

TEST(SettingsJson, RefusalsHaveExactTexts) {
  // The path decides the wording. Text errors end with a line and column, counted from 1, while
  // errors from a parsed value have no position to give.
  const test_support::Path V = test_support::Path::Value;
  const test_support::Path T = test_support::Path::Text;
  // The columns point at where reading stopped. In `[48000, "final", "natural", 1]` the extra 1
  // stands at column 29, and a repeated key is reported at its closing quote, column 51 for
  // `quality`. The same extra element is a length error on the value path, because there the array
  // size is known. For a tagged format the tag is taken off before counting, so `["audio"]` has
  // length 0 and `["audio", "wav16", "x"]` has length 2. A missing encoding in text is reported at
  // the closing brace, column 19.
  const test_support::ErrorCase cases[] = {
      // Records: missing, unknown and mistyped keys, array lengths.
      {kRender, R"({"sampleRate": 48000})", V, "missing field `quality`"},
      {kRender, R"([48000])", V,
       "invalid length 1, expected struct RenderSettings with 3 elements"},
      {kRender, R"([48000, "final", "natural", 1])", V,
       "invalid length 4, expected fewer elements in array"},
      {kRender, R"([48000, "final", "natural", 1])", T, "trailing characters at line 1 column 29"},
      {kRender, R"({"sampleRate": 0, "quality": "final"})", V,
       "invalid value: integer `0`, expected a nonzero u32"},
      {kRender, R"("fast")", V, "invalid type: string \"fast\", expected struct RenderSettings"},
      {kRender, R"({"sampleRate": 48000, "quality": "final", "rate": 1})", V,
       "unknown field `rate`, expected one of `sampleRate`, `quality`, `engine`"},
      {kRender, R"({"sampleRate": 48000, "quality": "final", "quality": "x"})", T,
       "duplicate field `quality` at line 1 column 51"},
      {kRender, R"({"sampleRate": 48000, "quality": "final"} x)", T,
       "trailing characters at line 1 column 43"},
      // Choices without values.
      {kRender, R"({"sampleRate": 1, "quality": "best"})", V,
       "unknown variant `best`, expected `preview` or `final`"},
      {kRender, R"({"sampleRate": 1, "quality": "final", "engine": "neural"})", V,
       "unknown variant `neural`, expected `natural` or `classic`"},
      {kRender, R"({"sampleRate": 1, "quality": {"final": null, "preview": null}})", V,
       "invalid value: map, expected map with a single key"},
      {kRender, R"({"sampleRate": 1, "quality": {}})", V,
       "invalid value: map, expected map with a single key"},
      {kRender, R"({"sampleRate": 1, "quality": 3})", V,
       "invalid type: integer `3`, expected string or map"},
      {kRender, R"({"sampleRate": 1, "quality": ["final"]})", V,
       "invalid type: sequence, expected string or map"},
      {kRender, R"({"sampleRate": 1, "quality": {"final": 1}})", V,
       "invalid type: integer `1`, expected unit"},
      {kRender, R"({"sampleRate": 1, "quality": 3})", T, "expected value at line 1 column 30"},
      // The export format, tagged by "format".
      {kExport, R"({"sampleRate": 48000})", V, "missing field `format`"},
      {kFormat, R"("wav24")", V,
       "invalid type: string \"wav24\", expected internally tagged enum ExportFormat"},
      {kFormat, R"({"format": "audio"})", V, "missing field `encoding`"},
      {kFormat, R"({"format": "audio", "encoding": "wav16", "bits": 16})", V,
       "unknown field `bits`, expected `encoding`"},
      {kFormat, R"({"encoding": "wav16"})", V, "missing field `format`"},
      {kFormat, R"({"format": "ogg"})", V, "unknown variant `ogg`, expected `audio` or `midi`"},
      {kFormat, R"({"format": 1})", V, "invalid type: integer `1`, expected variant identifier"},
      {kFormat, R"({"format": "audio", "encoding": "mp3"})", V,
       "unknown variant `mp3`, expected one of `wav16`, `wav24`, `wav-float`, `flac16`, `flac24`"},
      {kFormat, R"([])", V, "missing field `format`"},
      {kFormat, R"(["audio"])", V,
       "invalid length 0, expected struct variant ExportFormat::Audio with 1 element"},
      {kFormat, R"(["audio", "wav16", "x"])", V,
       "invalid length 2, expected 1 element in sequence"},
      {kFormat, R"(["midi", 1])", V, "invalid length 1, expected 0 elements in sequence"},
      {kFormat, R"({"format": "audio", "encoding": "wav16", "format": "midi"})", T,
       "duplicate field `format` at line 1 column 49"},
      {kFormat, R"({"format": "audio"})", T, "missing field `encoding` at line 1 column 19"},
      // The dither.
      {kDither, R"("tpdf")", V, "invalid type: unit variant, expected struct variant"},
      {kDither, R"({"tpdf": {}})", V, "missing field `seed`"},
      {kDither, R"({"tpdf": [1]})", V, "invalid type: sequence, expected struct variant"},
      {kDither, R"({"tpdf": {"seed": -1}})", V, "invalid value: integer `-1`, expected u64"},
      {kDither, R"({"none": null, "tpdf": {"seed": 1}})", V,
       "invalid value: map, expected map with a single key"},
      {kDither, R"("triangular")", V, "unknown variant `triangular`, expected `none` or `tpdf`"},
      {kDither, R"(5)", V, "invalid type: integer `5`, expected string or map"},
      // The tuning settings: the concert pitch is checked while reading.
      {kTuning, R"({"concertPitch": 0})", V, "A4 needs a positive finite frequency"},
      {kTuning, R"({"concertPitch": -440.0})", V, "A4 needs a positive finite frequency"},
      {kTuning, R"([0])", V, "A4 needs a positive finite frequency"},
      {kTuning, R"({"concertPitch": null})", V, "invalid type: null, expected f64"},
      {kTuning, R"({"concertPitch": 0})", T,
       "A4 needs a positive finite frequency at line 1 column 18"},
      {kTuning, R"([440, null, true, 1])", V, "invalid length 4, expected fewer elements in array"},
      {kTuning, R"({"automatic": "yes"})", V, "invalid type: string \"yes\", expected a boolean"},
      {kTuning, R"(7)", V, "invalid type: integer `7`, expected struct TuningSettings"},
      {kTuning, R"({"tuning": 1})", V,
       "unknown field `tuning`, expected one of `concertPitch`, `rules`, `automatic`"},
  };
  test_support::expect_errors(cases);
}

TEST(SettingsChecks, SampleRatesAndDither) {
  EXPECT_TRUE(validate_render_settings(new_render_settings(48000)));
  EXPECT_TRUE(validate_export_settings(new_export_settings(48000)));
  const std::string rate_text =
      "invalid project: project sample rate must be between 8000 and 192000 Hz";
  // The first two rates lie one step outside the limits. The third, 4000, is the rate that the
  // reader accepted earlier, so the refusal has to come from here.
  for (std::uint32_t rate : {7999U, 192001U, 4000U}) {
    auto render = validate_render_settings(RenderSettings{rate, RenderQuality::Final});
    ASSERT_FALSE(render);
    EXPECT_EQ(render.error().display(), rate_text);
    // The export rate is refused with the same words, not a message about export.
    auto exported = validate_export_settings(new_export_settings(rate));
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error().display(), rate_text);
  }
  // Both limits are inclusive, and the render quality has no influence on the rate check.
  for (std::uint32_t rate : {8000U, 192000U}) {
    EXPECT_TRUE(validate_render_settings(RenderSettings{rate, RenderQuality::Preview}));
    EXPECT_TRUE(validate_export_settings(new_export_settings(rate)));
  }

  struct Case {
    ExportFormat format;
    // Tells whether the format may be combined with dither; without dither the flag plays no part.
    bool ok;
  };
  // Dither belongs to the rounding to integer samples. Float audio is not rounded to integers and
  // MIDI carries no samples, so these two refuse it, while the 16 and 24 bit formats accept it. A
  // new encoding needs a row here to settle which side it is on.
  const Case cases[] = {
      {ExportFormat::audio(codec_core::AudioExportFormat::WavFloat), false},
      {ExportFormat::midi(), false},
      {ExportFormat::audio(codec_core::AudioExportFormat::Wav16), true},
      {ExportFormat::audio(codec_core::AudioExportFormat::Wav24), true},
      {ExportFormat::audio(codec_core::AudioExportFormat::Flac16), true},
      {ExportFormat::audio(codec_core::AudioExportFormat::Flac24), true},
  };
  for (const Case& c : cases) {
    const ExportSettings s{48000, c.format, codec_core::Dither::triangular(9)};
    auto r = validate_export_settings(s);
    EXPECT_EQ(r.has_value(), c.ok) << test_support::compact(c.format);
    // Only the refused rows have an error to read, so the text is checked under this condition.
    if (!r) {
      EXPECT_EQ(r.error().display(), "invalid project: dither applies to integer PCM exports");
    }
    // Without dither every format passes.
    EXPECT_TRUE(
        validate_export_settings(ExportSettings{48000, c.format, codec_core::Dither::none()}));
  }
}

TEST(SettingsDefaults, NewProjectValues) {
  EXPECT_EQ(test_support::compact(new_render_settings(44100)),
            R"({"sampleRate":44100,"quality":"final","engine":"natural"})");
  // The default pair is float audio without dither, which the validation accepts. Turning dither
  // on by default would also need an integer encoding, or new settings would be refused.
  EXPECT_EQ(
      test_support::compact(new_export_settings(44100)),
      R"({"sampleRate":44100,"format":{"format":"audio","encoding":"wav-float"},"dither":"none"})");
  const TuningSettings tuning;
  // 440 is held exactly in a double, so comparing without a tolerance works.
  EXPECT_EQ(tuning.concert_pitch.hz(), 440.0);
  EXPECT_TRUE(tuning.automatic);
  // Default tuning is written with null rules. The default rules are filled in by this function
  // when they are asked for, so code that needs the rules in force should call it and not read the
  // field.
  EXPECT_EQ(effective_target_rules(tuning), harmony_core::default_target_rules());
}

}  // namespace
}  // namespace merrow_engine
