/*
 * Checks how the four editable values of the peak guard are named, limited, mapped to a host's
 * 0..1 range, printed and read back from typed text. A field enum value selects the rules, and the
 * same limits and defaults have to come out of each route: the setter, the whole-struct sanitiser,
 * the normalised mapping and the formatter. Most tests run a table of rows through one function,
 * and the rows do not depend on each other.
 */
#include "fx-core/units/peak_guard.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace fx_core::peak_guard_test {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(GuardField, NamesUnitsAndRanges) {
  EXPECT_EQ(guard_field_info(GuardField::Ceiling).name, "Ceiling");
  EXPECT_EQ(guard_field_info(GuardField::Ceiling).unit, "dBFS");
  EXPECT_EQ(guard_field_info(GuardField::Ceiling, true).unit, "dBTP");
  EXPECT_EQ(guard_field_info(GuardField::Release).name, "Release");
  EXPECT_EQ(guard_field_info(GuardField::Hold).unit, "ms");
  EXPECT_EQ(guard_field_info(GuardField::AutoRelease).name, "Auto Release");
  EXPECT_EQ(guard_field_info(GuardField::AutoRelease).unit, "%");
}

// Finite values are clamped to the field's range, while NaN and infinities become its default
// instead of the nearest limit. Ceiling shows the difference: 3.0 clamps to 0.0, but +infinity
// gives -0.445528.
TEST(GuardField, SettersClampAndNonfiniteTakesTheDefault) {
  struct Case {
    GuardField field;
    float value;
    float stored;
  };
  const Case cases[] = {
      {GuardField::Release, 2.0F, 5.0F},          {GuardField::AutoRelease, 150.0F, 100.0F},
      {GuardField::Ceiling, kInf, -0.445528F},    {GuardField::Ceiling, -30.0F, -18.0F},
      {GuardField::Ceiling, 3.0F, 0.0F},          {GuardField::Release, kNan, 60.0F},
      {GuardField::Release, 4000.0F, 1000.0F},    {GuardField::Hold, -1.0F, 0.0F},
      {GuardField::Hold, kNan, 0.0F},             {GuardField::Hold, 250.0F, 100.0F},
      {GuardField::AutoRelease, -kInf, 0.0F},     {GuardField::AutoRelease, 42.5F, 42.5F},
  };
  for (const Case& c : cases) {
    // The enum is cast because a scoped enum has no stream output for the trace message.
    SCOPED_TRACE(static_cast<int>(c.field));
    SCOPED_TRACE(c.value);
    // Fresh settings for each row, so a setter that stored nothing could not pass on the value
    // left by the previous row.
    PeakGuardSettings s;
    set_guard_field(s, c.field, c.value);
    EXPECT_EQ(guard_field_value(s, c.field), c.stored);
  }
  // Breaks all four numbers at once. The last one is +infinity and must end at its default of 0,
  // not at the upper limit of 100, and the mode must survive unchanged.
  PeakGuardSettings s{kNan, 0.5F, 1000.0F, kInf, GuardMode::TruePeak};
  sanitize_peak_guard_settings(s);
  EXPECT_EQ(s, (PeakGuardSettings{-0.445528F, 5.0F, 100.0F, 0.0F, GuardMode::TruePeak}));
}

// Release maps logarithmically over 5..1000 ms: 60 ms is ln(60/5) / ln(1000/5) = 2.4849 / 5.2983 =
// 0.469. The other fields are linear, so 0.5 on the -18..0 ceiling is -9. Defaults are compared
// with EXPECT_EQ because they must come back bit for bit, without logarithm rounding.
TEST(GuardField, NormalizedMappingsAndExactDefaults) {
  EXPECT_EQ(guard_field_from_normalized(GuardField::Release, 0.468999207F), 60.0F);
  EXPECT_EQ(guard_field_from_normalized(GuardField::Release, 0.0F), 5.0F);
  EXPECT_EQ(guard_field_from_normalized(GuardField::Release, 1.0F), 1000.0F);
  EXPECT_EQ(guard_field_from_normalized(GuardField::Ceiling,
                                        guard_field_to_normalized(GuardField::Ceiling, -0.445528F)),
            -0.445528F);
  EXPECT_FLOAT_EQ(guard_field_to_normalized(GuardField::Release, 60.0F), 0.468999207F);
  EXPECT_EQ(guard_field_to_normalized(GuardField::Ceiling, -18.0F), 0.0F);
  EXPECT_EQ(guard_field_to_normalized(GuardField::Ceiling, 5.0F), 1.0F);
  EXPECT_EQ(guard_field_to_normalized(GuardField::Hold, 50.0F), 0.5F);
  EXPECT_EQ(guard_field_to_normalized(GuardField::AutoRelease, kNan), 0.0F);
  EXPECT_EQ(guard_field_from_normalized(GuardField::Ceiling, 0.5F), -9.0F);
  EXPECT_EQ(guard_field_from_normalized(GuardField::Hold, 2.0F), 100.0F);
  EXPECT_EQ(guard_field_from_normalized(GuardField::AutoRelease, 0.25F), 25.0F);
  EXPECT_EQ(guard_field_from_normalized(GuardField::Release, kNan), 60.0F);
  EXPECT_EQ(guard_field_from_normalized(GuardField::Ceiling, kInf), -0.445528F);
  // Round trips through the host's normalized values.
  for (const float ms : {5.0F, 12.5F, 60.0F, 333.0F, 1000.0F}) {
    // The tolerance is relative, as the error of an exponential mapping grows with the value: 0.01
    // ms at 1000 ms, but 0.00005 ms at 5 ms.
    const float back =
        guard_field_from_normalized(GuardField::Release, guard_field_to_normalized(GuardField::Release, ms));
    EXPECT_NEAR(back, ms, ms * 1e-5F);
  }
}

TEST(GuardField, FormatTexts) {
  struct Case {
    GuardField field;
    bool true_peak;
    float value;
    const char* text;
  };
  // Values are limited before printing, so 5.0 prints as 0.00 and NaN prints the default. The
  // true-peak flag changes the ceiling's unit only; AutoRelease keeps its percent sign with the
  // flag set.
  const Case cases[] = {
      {GuardField::Ceiling, false, -0.445528F, "-0.45 dBFS"},
      {GuardField::Ceiling, true, -0.445528F, "-0.45 dBTP"},
      {GuardField::Ceiling, false, 5.0F, "0.00 dBFS"},
      {GuardField::Ceiling, false, kNan, "-0.45 dBFS"},
      {GuardField::Ceiling, true, -40.0F, "-18.00 dBTP"},
      {GuardField::Release, false, 60.0F, "60 ms"},
      {GuardField::Release, false, 1.0F, "5 ms"},
      {GuardField::Hold, false, 0.0F, "0 ms"},
      {GuardField::Hold, false, kNan, "0 ms"},
      {GuardField::AutoRelease, false, 25.0F, "25%"},
      {GuardField::AutoRelease, true, 300.0F, "100%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_guard_value(c.field, c.true_peak, c.value), c.text);
  }
}

TEST(GuardField, ParseTypedText) {
  struct Case {
    const char* unit;
    const char* text;
    std::optional<float> value;
  };
  // The unit may be missing and its case is ignored, and a dBFS field also takes dB or dBTP. A
  // number too large for float (1e40), the words nan and inf, a second number or a foreign unit
  // give nullopt. The last literal is split in two because a hex escape takes in every hex digit
  // that follows, so "\xA0" would otherwise absorb the 40.
  const Case cases[] = {
      {"dBFS", "-3 dBFS", -3.0F},   {"dBFS", "-3db", -3.0F},      {"dBFS", "-3 DBTP", -3.0F},
      {"dBFS", "-3", -3.0F},        {"dBTP", "-3 dBTP", -3.0F},   {"dBFS", "  -1.5e0 dB\t", -1.5F},
      {"ms", "120ms", 120.0F},      {"ms", "120 MS", 120.0F},     {"ms", "120 s", std::nullopt},
      {"%", "50%", 50.0F},          {"%", "50", 50.0F},           {"%", "50 %", 50.0F},
      {"ms", "", std::nullopt},     {"ms", "ms", std::nullopt},   {"ms", "1e40", std::nullopt},
      {"ms", "nan", std::nullopt},  {"ms", "inf ms", std::nullopt}, {"ms", "12 3", std::nullopt},
      {"ms", "+7", 7.0F},           {"ms", "+-7", std::nullopt},  {"dBFS", "-3 dBX", std::nullopt},
      {"ms", "\xC2\xA0" "40\xE3\x80\x80", 40.0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.unit) + " [" + c.text + "]");
    EXPECT_EQ(parse_guard_value_text(c.unit, c.text), c.value);
  }
}

}  // namespace
}  // namespace fx_core::peak_guard_test
