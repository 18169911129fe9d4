// The editor views' pure helpers: module colours and contrast, value texts in other
// languages, the repaint delay in seconds and the level meter's mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tessarynth/editor/plugin_catalog.hpp"
#include "tessarynth/editor/views/panels/level_meter.hpp"
#include "tessarynth/editor/views/panels/palette.hpp"
#include "tessarynth/editor/views/screens/value_text.hpp"

namespace tessarynth::editor_views_helpers_test {
namespace {

// Feeds small pure functions literal inputs and compares their results, largely through tables of
// cases whose failure messages name the offending input. The colour tests check parsing and
// contrast adjustment, using the luminance and contrast functions to judge the outcome. The text
// and meter tests cover conversion, clamping and the handling of unusable input. Each test builds
// its own inputs, so none depends on another having run; the two constants here supply the
// non-finite meter readings.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ModuleColour, HashesAndCaseParseAlikeAndBadTextsFallBack) {
  const ui_core::Color purple = ui_core::Color::opaque(0xA8, 0x55, 0xF7);
  struct Case {
    const char* text;
    ui_core::Color want;
  };
  // Purple is both a valid result and the fallback, so the rows that parse to other colours are
  // the ones that tell the two apart. Leading hashes are dropped, then exactly six hex digits must
  // remain. "# 12345" has six characters after the hash, but the space is not a digit.
  const Case cases[] = {
      {"#a855f7", purple},
      {"#A855F7", purple},
      {"A855F7", purple},
      {"##A855F7", purple},
      {"#22d3EE", ui_core::Color::opaque(0x22, 0xD3, 0xEE)},
      {"000000", ui_core::Color::opaque(0, 0, 0)},
      {"#A855F", purple},
      {"#A855F7FF", purple},
      {"#GG0000", purple},
      {"", purple},
      {"#", purple},
      {"# 12345", purple},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_module_colour(c.text), c.want) << c.text;
  // A non-fallback colour proves the digits are read, not defaulted.
  EXPECT_EQ(parse_module_colour("#0a0B0c"), ui_core::Color::opaque(10, 11, 12));
}

TEST(ModuleColour, EnsureContrastReachesFourAndAHalfTowardTheRightEnd) {
  const ui_core::Color purple = ui_core::Color::opaque(0xA8, 0x55, 0xF7);
  // #A855F7 reads 4.52:1 on #15171E already; a lighter panel makes it step.
  EXPECT_EQ(ensure_contrast(purple, ui_core::Color::opaque(0x15, 0x17, 0x1E)), purple);
  const ui_core::Color dark = ui_core::Color::opaque(0x2A, 0x2D, 0x36);
  // Purple on this panel is about 3.5:1. Had it already reached 4.5, the colour would come back
  // unchanged and the brightness check below would fail for the wrong reason.
  ASSERT_LT(contrast_ratio(purple, dark), 4.5);
  const ui_core::Color white = ui_core::Color::opaque(255, 255, 255);

  const ui_core::Color on_dark = ensure_contrast(purple, dark);
  EXPECT_GE(contrast_ratio(on_dark, dark), 4.5);
  EXPECT_GT(relative_luminance(on_dark), relative_luminance(purple));

  // On white the same purple is about 4:1 and has to darken instead.
  const ui_core::Color on_white = ensure_contrast(purple, white);
  EXPECT_GE(contrast_ratio(on_white, white), 4.5);
  EXPECT_LT(relative_luminance(on_white), relative_luminance(purple));

  // Already readable: unchanged, its own alpha kept.
  const ui_core::Color readable{200, 200, 200, 220};
  ASSERT_GE(contrast_ratio(readable, dark), 4.5);
  EXPECT_EQ(ensure_contrast(readable, dark), readable);

  // Against a grey near 0.4 luminance nothing reaches 4.5: the steps stop at the bright end
  // (rounding holds 252, where a step no longer changes the colour).
  const ui_core::Color grey = ui_core::Color::opaque(168, 168, 168);
  // This grey's luminance is about 0.39, so the steps go toward white, yet even pure white on it
  // gives just about 2.4:1.
  const ui_core::Color ended = ensure_contrast(grey, grey);
  EXPECT_LT(contrast_ratio(ended, grey), 4.5);
  EXPECT_GE(std::min({ended.r, ended.g, ended.b}), 252);
  EXPECT_EQ(ended.a, 255);
  // The background decides the direction, not the text: 190 grey has a luminance of about 0.51, so
  // the lighter 200 grey must darken past the background itself before it gains contrast.
  const ui_core::Color black_end =
      ensure_contrast(ui_core::Color::opaque(200, 200, 200), ui_core::Color::opaque(190, 190, 190));
  EXPECT_GE(contrast_ratio(black_end, ui_core::Color::opaque(190, 190, 190)), 4.5);
  EXPECT_LT(black_end.r, 190);
}

TEST(ModuleColour, BackgroundAtLuminanceFourTenthsMovesTowardWhite) {
  // Find a grey at or just under 0.4 luminance (the rule is "above 0.4: toward black").
  ui_core::Color bg = ui_core::Color::opaque(0, 0, 0);
  // Luminance rises with v, so the last assignment wins and leaves the brightest grey within the
  // limit: 169, at about 0.397, while 170 is about 0.402.
  for (int v = 0; v < 256; ++v) {
    const auto c = static_cast<std::uint8_t>(v);
    if (relative_luminance(ui_core::Color::opaque(c, c, c)) <= 0.4) bg = ui_core::Color::opaque(c, c, c);
  }
  // Starting from the background's own colour gives a ratio of 1, so a step is certain to be
  // needed and its direction shows in the luminance.
  const ui_core::Color fg = ui_core::Color::opaque(bg.r, bg.g, bg.b);
  const ui_core::Color fixed = ensure_contrast(fg, bg);
  EXPECT_GT(relative_luminance(fixed), relative_luminance(bg));
}

TEST(ValueText, NumbersAndUnitsFollowTheLanguage) {
  struct Case {
    velt_kit::Language language;
    const char* text;
    const char* want;
  };
  // The leading number and the rest are handled apart: the decimal point follows the language even
  // when the suffix, such as ":1", has no translation. Both the ASCII hyphen and U+2212 count as a
  // sign and are kept as written. An unknown unit passes through unchanged.
  const Case cases[] = {
      {velt_kit::Language::de, "12.5 dB", "12,5 dB"},
      {velt_kit::Language::en, "12.5 dB", "12.5 dB"},
      {velt_kit::Language::de, "\u22123.0 dB", "\u22123,0 dB"},
      {velt_kit::Language::en, "\u22123.0 dB", "\u22123.0 dB"},
      {velt_kit::Language::de, "1,5 dB", "1,5 dB"},  // the comma ends the number; unknown suffix
      {velt_kit::Language::fr, "-18 dBFS", "-18 dBFS"},
      {velt_kit::Language::de, "-0.3 dBTP", "-0,3 dBTP"},
      {velt_kit::Language::de, "440", "440"},
      {velt_kit::Language::de, "0.5", "0,5"},
      {velt_kit::Language::de, "45%", "45 %"},
      {velt_kit::Language::fr, "4.5:1", "4,5:1"},
      {velt_kit::Language::de, "3.5 st", "3,5 HT"},
      {velt_kit::Language::zh_cn, "350 ms", "350 ms"},
      {velt_kit::Language::de, "350 furlongs", "350 furlongs"},
      {velt_kit::Language::en, "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(localize_value_text(plugin_catalog(c.language), c.text), c.want)
        << c.text << " in " << velt_kit::language_code(c.language);
  // A text without a number is a catalogue key.
  EXPECT_EQ(localize_value_text(plugin_catalog(velt_kit::Language::zh_cn), "Signal flow"),
            plugin_text(velt_kit::Language::zh_cn, "Signal flow"));
  // Guards the check above, which would also pass if both lookups merely handed back the key.
  EXPECT_NE(localize_value_text(plugin_catalog(velt_kit::Language::zh_cn), "Signal flow"), "Signal flow");
}

// The pair is whole seconds and nanoseconds: 1 s + 500,000,000 ns = 1.5 s.
TEST(RepaintDelay, InTheToolkitsSeconds) { EXPECT_DOUBLE_EQ(repaint_delay_seconds({1, 500'000'000}), 1.5); }

TEST(LevelMeter, DecibelsMapLinearlyAndBadReadingsAreEmpty) {
  struct Case {
    float db;
    float fraction;
  };
  // The scale runs from -60 dB to 0 dB, so -6 dB gives 54 / 60 = 0.9. Finite values past either
  // end are clamped, but +infinity must read empty rather than full, so it can't simply go through
  // the clamp.
  const Case cases[] = {{-60.0f, 0.0f}, {-70.0f, 0.0f}, {kNaN, 0.0f}, {-kInf, 0.0f}, {kInf, 0.0f},
                        {-30.0f, 0.5f}, {0.0f, 1.0f},   {6.0f, 1.0f}, {-6.0f, 0.9f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(meter_fraction_from_db(c.db), c.fraction) << c.db;

  EXPECT_TRUE(level_meter_from_db(-1.0f, -0.05f).clip);
  EXPECT_FALSE(level_meter_from_db(-1.0f, -0.06f).clip);
  // -0.3 dB maps to 59.7 / 60 = 0.995, a peak that does count as clipping when given as a fraction
  // in the next test. The decibel path therefore can't take its clip flag from the mapped fraction
  // by that rule.
  EXPECT_FALSE(level_meter_from_db(-1.0f, -0.3f).clip);  // near full, still not clipping
  for (const float bad : {kNaN, kInf, -kInf}) {
    const LevelMeter m = level_meter_from_db(bad, bad);
    EXPECT_EQ(m.level, 0.0f);
    EXPECT_EQ(m.peak, 0.0f);
    EXPECT_FALSE(m.clip) << bad;
  }
}

TEST(LevelMeter, FractionsClampLevelUnderPeakAndSettersHoldTheirRanges) {
  // When the level exceeds the peak, the level is lowered to it; the peak is not raised.
  LevelMeter m = level_meter_from_fractions(0.9f, 0.5f);
  EXPECT_FLOAT_EQ(m.level, 0.5f);
  EXPECT_FLOAT_EQ(m.peak, 0.5f);
  EXPECT_FALSE(m.clip);
  EXPECT_TRUE(level_meter_from_fractions(0.2f, 0.995f).clip);
  EXPECT_FALSE(level_meter_from_fractions(kNaN, kNaN).clip);
  EXPECT_EQ(level_meter_from_fractions(-1.0f, 2.0f).level, 0.0f);
  EXPECT_EQ(level_meter_from_fractions(-1.0f, 2.0f).peak, 1.0f);

  struct Case {
    float value;
    float thickness, length, label_width;
  };
  // One value goes through all three setters: thickness is held to 6..28, length is at least 40
  // and label width at least 0. So -3 becomes 6, 40 and 0.
  const Case cases[] = {{5.0f, 6.0f, 40.0f, 5.0f},    {30.0f, 28.0f, 40.0f, 30.0f}, {12.0f, 12.0f, 40.0f, 12.0f},
                        {100.0f, 28.0f, 100.0f, 100.0f}, {-3.0f, 6.0f, 40.0f, 0.0f}};
  for (const Case& c : cases) {
    // A fresh meter for each row keeps an ignored value from passing on the previous row's result.
    LevelMeter x;
    level_meter_thickness(x, c.value);
    level_meter_length(x, c.value);
    level_meter_label_width(x, c.value);
    EXPECT_EQ(x.thickness, c.thickness) << c.value;
    EXPECT_EQ(x.length, c.length) << c.value;
    EXPECT_EQ(x.label_width, c.label_width) << c.value;
  }
  // Non-finite values are ignored rather than clamped, so the defaults survive. Infinity would
  // otherwise satisfy the length's lower bound.
  LevelMeter kept;
  level_meter_thickness(kept, kNaN);
  level_meter_length(kept, kInf);
  level_meter_label_width(kept, kNaN);
  EXPECT_EQ(kept.thickness, 12.0f);
  EXPECT_EQ(kept.length, 160.0f);
  EXPECT_EQ(kept.label_width, 0.0f);
}

TEST(ValueTexts, PlaceholderFilledIntoABufferIsCutToIt) {
  // The buffer is reused across the calls, so each result must end at its own length and not show
  // text left by a longer one before it.
  std::array<char, 16> out{};
  EXPECT_EQ(fill_placeholder_into(out, "YOURS ({count})", "{count}", "12"), "YOURS (12)");
  EXPECT_EQ(fill_placeholder_into(out, "{n}+{n}", "{n}", "ab"), "ab+ab");
  EXPECT_EQ(fill_placeholder_into(out, "no placeholder", "{n}", "x"), "no placeholder");
  // The full text would be 21 characters; the cut keeps 16, filling the buffer with no room held
  // back for a terminator.
  EXPECT_EQ(fill_placeholder_into(out, "FACTORY ({count}) and more", "{count}", "28"), "FACTORY (28) and");
  // An empty placeholder matches nothing, so the text is copied as it is.
  EXPECT_EQ(fill_placeholder_into(out, "{count}", "", "x"), "{count}");
}

}  // namespace
}  // namespace tessarynth::editor_views_helpers_test
