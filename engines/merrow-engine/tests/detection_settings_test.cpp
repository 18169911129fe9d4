/*
 * Pins the exact text that the settings writers produce, the limits that the detection settings
 * check enforces, and the values that describe each synthesis method. The texts are compared as
 * whole strings, so key order, spacing and number format all count. A change to a default, a key
 * or a descriptor value shows up here as a failed comparison.
 */
#include <gtest/gtest.h>

#include <limits>

#include "merrow-engine/context/detection_settings.hpp"

namespace merrow_engine {
namespace {

TEST(DetectionSettings, DefaultsWriteTheKeyObjectExactly) {
  EXPECT_EQ(serialize_pitch_detection_settings(pitch_core::PitchDetectionSettings{}),
            R"({"min_hz":46.875,"max_hz":2093.75,"confidence_threshold":0.5,)"
            R"("min_level_dbfs":-65.0,"repair_isolated_errors":true})");
}

TEST(DetectionSettings, FloatsWriteTheShortestTextOfTheirWidth) {
  pitch_core::PitchDetectionSettings s;
  // The nearest float to 0.3, widened to double, would print as 0.30000001192092896. The writer
  // has to format the value at float width to give 0.3.
  s.confidence_threshold = 0.3f;
  s.min_hz = 16.0f;
  s.max_hz = 8000.0f;
  s.repair_isolated_errors = false;
  EXPECT_EQ(serialize_pitch_detection_settings(s),
            R"({"min_hz":16.0,"max_hz":8000.0,"confidence_threshold":0.3,)"
            R"("min_level_dbfs":-65.0,"repair_isolated_errors":false})");
  EXPECT_EQ(serialize_optional_number(0.3f), "0.3");
  EXPECT_EQ(serialize_optional_number(0.3), "0.3");
  // JSON has no infinity or NaN, so both are written as null.
  EXPECT_EQ(serialize_optional_number(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(serialize_optional_number(std::numeric_limits<float>::quiet_NaN()), "null");
}

// The rows sit on the edges: a minimum of 16 passes and 15.999 fails, equal minimum and maximum
// fail, confidence may be 0 or 1, and a level of 0 passes where 0.5 fails. NaN must fail as well,
// although every ordered comparison with it is false.
TEST(DetectionSettings, RulesOfTheSettingsCheck) {
  struct Case {
    float min_hz, max_hz, confidence, level;
    bool ok;
  } cases[] = {
      {16.0f, 8000.0f, 0.5f, -65.0f, true},    {15.999f, 8000.0f, 0.5f, -65.0f, false},
      {100.0f, 100.0f, 0.5f, -65.0f, false},   {46.875f, 2093.75f, 0.0f, -65.0f, true},
      {46.875f, 2093.75f, 1.0f, -140.0f, true}, {46.875f, 2093.75f, 0.5f, 0.0f, true},
      {46.875f, 2093.75f, 0.5f, 0.5f, false},
      {std::numeric_limits<float>::quiet_NaN(), 2093.75f, 0.5f, -65.0f, false},
  };
  for (const Case& c : cases) {
    pitch_core::PitchDetectionSettings s;
    s.min_hz = c.min_hz;
    s.max_hz = c.max_hz;
    s.confidence_threshold = c.confidence;
    s.min_level_dbfs = c.level;
    const auto checked = pitch_core::validate_pitch_detection_settings(s);
    EXPECT_EQ(checked.has_value(), c.ok) << c.min_hz << " " << c.max_hz << " " << c.level;
    if (!checked) {
      EXPECT_EQ(checked.error().display(),
                "invalid pitch analysis input: invalid pitch range, confidence or level threshold");
    }
  }
}

TEST(SynthesisMethods, DescriptorsAndTheEngineChoice) {
  const auto splice = synthesis_method_descriptor(SynthesisMethod::PeriodSplice);
  EXPECT_EQ(splice.id, "period-splice-v1");
  // The ratios are compared exactly, so they must be held as doubles: 0.6 stored as a float would
  // no longer equal 0.6.
  EXPECT_EQ(splice.min_ratio, 0.25);
  EXPECT_EQ(splice.max_ratio, 4.0);
  EXPECT_EQ(splice.second_count, 4);
  EXPECT_FALSE(splice.flag);
  const auto psola = synthesis_method_descriptor(SynthesisMethod::TdPsola);
  EXPECT_EQ(psola.id, "td-psola-v1");
  EXPECT_EQ(psola.min_ratio, 0.6);
  EXPECT_EQ(psola.max_ratio, 1.85);
  EXPECT_EQ(psola.first_count, 2);
  EXPECT_EQ(psola.second_count, 8);
  EXPECT_TRUE(psola.flag);
  EXPECT_EQ(synthesis_method_for(RenderEngine::Natural), SynthesisMethod::TdPsola);
  EXPECT_EQ(synthesis_method_for(RenderEngine::Classic), SynthesisMethod::PeriodSplice);
  // The quotes are part of the result, which makes it a complete JSON string value.
  EXPECT_EQ(serialize_render_source(RenderSource::Original), "\"original\"");
  EXPECT_EQ(serialize_render_source(RenderSource::Corrected), "\"corrected\"");
}

}  // namespace
}  // namespace merrow_engine
