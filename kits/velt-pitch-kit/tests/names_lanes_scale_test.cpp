// Pitch names, y to pitch, heat colours, lane clamp and text, and scale snapping.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velt-pitch-kit/records/lanes.hpp"
#include "velt-pitch-kit/records/scale_mask.hpp"
#include "velt-pitch-kit/view/pitch_names.hpp"

namespace velt_pitch_kit {
namespace {

// Stands here as an input alone, because NaN compares unequal even to itself and could not serve
// as an expected value.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(PitchName, NamesTheNearestNoteWithCents) {
  struct Case {
    float pitch;
    const char* name;
    int cents;
  };
  const Case cases[] = {
      {69.0f, "A4", 0},
      {61.3f, "C\u266f4", 30},
      {60.5f, "C\u266f4", -50},  // halves round away from zero
      {70.6f, "B4", -40},
      {63.0f, "E\u266d4", 0},
      {-3.0f, "C-1", 0},
      {200.0f, "G9", 0},
      {kNaN, "C4", 0},
      {std::numeric_limits<float>::infinity(), "C4", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pitch);
    const PitchName n = pitch_name(c.pitch);
    EXPECT_EQ(n.name, c.name);
    EXPECT_EQ(n.cents, c.cents);
  }
  // Takes a whole MIDI number, octave included, and does not clamp it as pitch_name does. The
  // octave is floor(n / 12) - 1, so -12 is still in octave -2 while -13 drops to -3; truncating
  // division would misplace the negative ones.
  EXPECT_EQ(pitch_class_name(0), "C-1");
  EXPECT_EQ(pitch_class_name(-1), "B-2");
  EXPECT_EQ(pitch_class_name(-12), "C-2");
  EXPECT_EQ(pitch_class_name(-13), "B-3");
  EXPECT_EQ(pitch_class_name(127), "G9");
  // The lowest int must not overflow: floor(-2147483648 / 12) is -178956971, one less gives the
  // octave, and the remainder 4 is E.
  EXPECT_EQ(pitch_class_name(std::numeric_limits<int>::min()), "E-178956972");
}

TEST(YToPitch, RowCentresAreWholePitchesWithinTheAxis) {
  const PlotGeometry g =
      plot_geometry(ui_core::Rect{{0, 100}, {400, 500}}, VisibleWindow{0.0, 1.0}, 20.0f);
  EXPECT_FLOAT_EQ(y_to_pitch(g, 100.0f), 96.0f);  // 96.5 clamped
  // 72.5 rows below the top is 96.5 - 72.5 = 24, the centre of the lowest row.
  EXPECT_FLOAT_EQ(y_to_pitch(g, 100.0f + 72.5f * 20.0f), 24.0f);
  EXPECT_FLOAT_EQ(y_to_pitch(g, g.pitch_to_y(60.0f)), 60.0f);
  // Five points up in a 20-point row is a quarter of a semitone, so the result is not rounded to
  // whole pitches.
  EXPECT_FLOAT_EQ(y_to_pitch(g, g.pitch_to_y(60.0f) - 5.0f), 60.25f);
  EXPECT_FLOAT_EQ(y_to_pitch(g, 1e9f), 24.0f);
}

TEST(HeatColor, RunsThroughTheStopsPerTheme) {
  const HeatColors first = heat_color(true, 0.16f);
  EXPECT_EQ(first.fill, ui_core::Color::opaque(188, 146, 110));
  EXPECT_EQ(heat_color(true, 1.04f).fill, ui_core::Color::opaque(234, 82, 74));
  EXPECT_EQ(heat_color(true, 7.0f).fill, ui_core::Color::opaque(234, 82, 74));
  // The stops spread over 0.16 to 1.04, a span of 0.88, and 0.4768 lies 0.36 of the way along,
  // exactly on a stop.
  EXPECT_EQ(heat_color(true, 0.4768f).fill, ui_core::Color::opaque(232, 158, 74));
  EXPECT_EQ(heat_color(false, 0.4768f).fill, ui_core::Color::opaque(228, 136, 46));
  EXPECT_EQ(heat_color(true, -5.0f).fill, ui_core::Color::opaque(188, 146, 110));
  // NaN finds no stop and takes the last.
  EXPECT_EQ(heat_color(false, kNaN).fill, ui_core::Color::opaque(214, 60, 56));
  // Dark: light 62 % toward (255, 250, 242), outline 36 % toward (255, 245, 232).
  EXPECT_EQ(first.light, ui_core::Color::opaque(230, 210, 192));
  EXPECT_EQ(first.outline, ui_core::Color::opaque(212, 182, 154));
  // Light: light half way to white, outline 24 % toward (24, 24, 30).
  const HeatColors light = heat_color(false, 0.16f);
  EXPECT_EQ(light.light, ui_core::Color::opaque(232, 207, 181));
  EXPECT_EQ(light.outline, ui_core::Color::opaque(164, 126, 88));
  // Between stops: half way from the first to the second in the dark theme.
  EXPECT_EQ(heat_color(true, 0.16f + 0.18f * 0.88f).fill, ui_core::Color::opaque(210, 152, 92));
}

TEST(MixOpaqueRgb, ClampsTheMixAndIsOpaque) {
  const ui_core::Color a = ui_core::Color::opaque(0, 100, 255);
  const ui_core::Color b = ui_core::Color{255, 0, 0, 128};
  // The halves 127.5 round up to 128, and the alpha of 128 in b does not reach the result.
  EXPECT_EQ(mix_opaque_rgb(a, b, 0.5f), ui_core::Color::opaque(128, 50, 128));
  EXPECT_EQ(mix_opaque_rgb(a, b, -1.0f), a);
  EXPECT_EQ(mix_opaque_rgb(a, b, 3.0f), ui_core::Color::opaque(255, 0, 0));
  EXPECT_EQ(mix_opaque_rgb(a, b, kNaN), a);
}

// Values are held to the lane's range and rounded to its step: 0.1 for gain and formant, 0.01 for
// vibrato and drift, 1 for fine. Halves round away from zero, so -12.5 cents becomes -13. A
// non-finite value takes the lane's default instead of a limit: infinite gain gives 0, not 12, and
// NaN vibrato gives 1.
TEST(LaneValueClamp, ClampsQuantisesAndDefaults) {
  struct Case {
    LaneKind kind;
    float in;
    float out;
  };
  const Case cases[] = {
      {LaneKind::Gain, 20.0f, 12.0f},       {LaneKind::Gain, 1.26f, 1.3f},
      {LaneKind::Gain, -1.25f, -1.3f},      {LaneKind::Gain, -30.0f, -24.0f},
      {LaneKind::Formant, 12.04f, 12.0f},   {LaneKind::Formant, -0.05f, -0.1f},
      {LaneKind::Vibrato, 0.456f, 0.46f},   {LaneKind::Vibrato, 3.0f, 2.0f},
      {LaneKind::Drift, -0.2f, 0.0f},       {LaneKind::Drift, 0.994f, 0.99f},
      {LaneKind::Fine, 12.4f, 12.0f},       {LaneKind::Fine, -12.5f, -13.0f},
      {LaneKind::Fine, 400.0f, 100.0f},     {LaneKind::Fine, kNaN, 0.0f},
      {LaneKind::Vibrato, kNaN, 1.0f},      {LaneKind::Gain, std::numeric_limits<float>::infinity(), 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " " << c.in);
    EXPECT_FLOAT_EQ(lane_value_clamp(c.kind, c.in), c.out);
  }
}

// The sign is chosen after rounding, so a gain of -0.04 reads +0.0 and not -0.0. Percentages show
// a decimal when they need one, and NaN vibrato reads as its default, 100%.
TEST(LaneValueText, ShortTextsPerKind) {
  struct Case {
    LaneKind kind;
    float value;
    const char* text;
  };
  const Case cases[] = {
      {LaneKind::Gain, 1.5f, "+1.5 dB"},     {LaneKind::Gain, -3.0f, "-3.0 dB"},
      {LaneKind::Gain, 0.0f, "+0.0 dB"},     {LaneKind::Gain, -0.04f, "+0.0 dB"},
      {LaneKind::Formant, 2.25f, "+2.3 st"}, {LaneKind::Formant, -12.0f, "-12.0 st"},
      {LaneKind::Fine, 12.0f, "+12\u00a2"},  {LaneKind::Fine, -7.0f, "-7\u00a2"},
      {LaneKind::Fine, 0.0f, "+0\u00a2"},    {LaneKind::Fine, -0.0f, "+0\u00a2"},
      {LaneKind::Formant, 0.0f, "+0.0 st"},  {LaneKind::Drift, 0.35f, "35%"},
      {LaneKind::Vibrato, 1.0f, "100%"},     {LaneKind::Vibrato, 0.355f, "35.5%"},
      {LaneKind::Vibrato, kNaN, "100%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lane_value_text(c.kind, c.value), c.text);
  }
  // Axis texts carry the minus sign U+2212.
  EXPECT_EQ(lane_spec(LaneKind::Gain).axis_bottom, "\u221224dB");
  EXPECT_EQ(lane_spec(LaneKind::Fine).axis_top, "+100\u00a2");
  EXPECT_EQ(lane_spec(LaneKind::Vibrato).axis_top, "200%");
}

// Classes count semitones up from C and must lie in 0 to 11: the cast would turn a negative one
// into a huge index.
ScaleMask mask_of(std::initializer_list<int> classes, std::uint8_t tonic = 0) {
  ScaleMask m;
  for (int c : classes) m.allowed[static_cast<std::size_t>(c)] = true;
  m.tonic = tonic;
  return m;
}

// The search crosses octaves, so the result can exceed 127: with C alone, 127 is 5 below 132 but 7
// above 120. Input is clamped to 0 to 127 first, and a mask with no class allowed falls back to
// plain rounding.
TEST(SnapPitchToScale, NearestAllowedPitchWithTiesGoingLow) {
  const ScaleMask c_major = mask_of({0, 2, 4, 5, 7, 9, 11});
  const ScaleMask only_c = mask_of({0});
  struct Case {
    const char* what;
    ScaleMask mask;
    float pitch;
    float out;
  };
  const Case cases[] = {
      {"C major 61.5", c_major, 61.5f, 62.0f},
      {"C major 61.0: tie goes low", c_major, 61.0f, 60.0f},
      {"C major in scale", c_major, 64.2f, 64.0f},
      {"only C at 127: 132 is nearer than 120", only_c, 127.0f, 132.0f},
      {"only C at 66: tie goes low", only_c, 66.0f, 60.0f},
      {"NaN gives 60", only_c, kNaN, 60.0f},
      {"200 is taken as 127", c_major, 200.0f, 127.0f},
      {"empty mask rounds", ScaleMask{}, 61.5f, 62.0f},
      {"empty mask clamps", ScaleMask{}, -4.0f, 0.0f},
      {"chromatic", chromatic_scale_mask(), 61.4f, 61.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FLOAT_EQ(snap_pitch_to_scale(c.mask, c.pitch), c.out);
  }
  // A plain remainder would give -1 here; the class has to wrap to 11 to be usable as a mask
  // index.
  EXPECT_EQ(pitch_class(-1), 11);
  EXPECT_TRUE(is_black_key(1));
  EXPECT_FALSE(is_black_key(4));
  EXPECT_TRUE(is_black_key(10));
}

}  // namespace
}  // namespace velt_pitch_kit
