/*
 * Pins the JSON text of the peak guard settings in both directions. Settings go out through a
 * compact writer, and text comes back through a reader that gives either settings or an error. The
 * errors are compared by their whole display text, so a changed field name, default or message
 * fails here.
 */
#include "tessarynth-engine/domain/peak_guard_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessarynth_engine {
namespace {

std::string written(const fx_core::PeakGuardSettings& s) {
  project_core::JsonWriter w(project_core::JsonStyle::Compact);
  write_peak_guard_settings_json(w, s);
  return *std::move(w).finish();
}

TEST(PeakGuardJson, WritesModeOnlyInTruePeakMode) {
  EXPECT_EQ(written({}),
            R"({"ceilingDb":-0.445528,"releaseMs":60.0,"holdMs":0.0,"adaptivePercent":0.0})");
  fx_core::PeakGuardSettings s{-1.5F, 120.0F, 10.0F, 25.0F, fx_core::GuardMode::TruePeak};
  const std::string text = written(s);
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test.
  EXPECT_EQ(text.rfind(R"({"mode":"truePeak","ceilingDb":-1.5,)", 0), 0U) << text;
  EXPECT_EQ(read_peak_guard_settings_json(text).value(), s);
}

TEST(PeakGuardJson, ReadsObjectsAndArraysWithDefaults) {
  struct Case {
    const char* text;
    fx_core::PeakGuardSettings settings;
  };
  // Object fields come in any order; array values go by position (mode, ceiling, release, hold,
  // adaptive) and may stop early. Whatever is left out takes its default.
  const Case cases[] = {
      {R"({"mode":"truePeak"})", {-0.445528F, 60, 0, 0, fx_core::GuardMode::TruePeak}},
      {R"({"holdMs":5,"ceilingDb":-3})", {-3, 60, 5, 0, fx_core::GuardMode::Live}},
      {R"({})", {}},
      {R"(["live",-2,100])", {-2, 100, 0, 0, fx_core::GuardMode::Live}},
      {R"(["truePeak",-2,100,4,50])", {-2, 100, 4, 50, fx_core::GuardMode::TruePeak}},
      {R"({"releaseMs":5000})", {-0.445528F, 5000, 0, 0, fx_core::GuardMode::Live}},  // not clamped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = read_peak_guard_settings_json(c.text);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(*r, c.settings);
  }
}

TEST(PeakGuardJson, RefusesUnknownRepeatedAndMistypedValues) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Columns count from 1 and point at the closing quote of the offending key or string: in
  // {"ceiling":-1} that quote is character 10.
  const Case cases[] = {
      {R"({"ceiling":-1})",
       "unknown field `ceiling`, expected one of `mode`, `ceilingDb`, `releaseMs`, `holdMs`, "
       "`adaptivePercent` at line 1 column 10"},
      {R"({"holdMs":1,"holdMs":2})", "duplicate field `holdMs` at line 1 column 20"},
      {R"({"mode":"peak"})",
       "unknown variant `peak`, expected `live` or `truePeak` at line 1 column 14"},
      {R"({"releaseMs":"60"})", "invalid type: string \"60\", expected f32 at line 1 column 17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = read_peak_guard_settings_json(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.error);
  }
}

}  // namespace
}  // namespace tessarynth_engine
