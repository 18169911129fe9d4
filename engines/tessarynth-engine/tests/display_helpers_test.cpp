/*
 * Checks the display helpers against fixed expected values: tuner texts, expander curve points,
 * meter and audio settings, and the paint commands of the resonance graph. Many inputs sit at a
 * limit or are NaN, so the tests pin down edge behaviour as well as ordinary results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "tessarynth-engine/service/display_helpers.hpp"

namespace tessarynth_engine {
namespace {

TEST(DisplayHelpers, TunerTexts) {
  // Octaves follow note / 12 - 1, so 60 is C4 and 0 is C-1. The pairs 35/36 and 88/89 straddle the
  // ends of the named ranges; outside them the text is the general "Vocal".
  const std::tuple<std::uint8_t, std::string_view, std::string_view> notes[] = {
      {60, "C4", "Tenor"}, {0, "C-1", "Vocal"}, {69, "A4", "Alto"},  {35, "B1", "Vocal"},
      {36, "C2", "Bass"},  {88, "E6", "Soprano"}, {89, "F6", "Vocal"}, {61, "C♯4", "Tenor"},
      {54, "F♯3", "Baritone"},
  };
  for (const auto& [note, name, range] : notes) {
    EXPECT_EQ(format_note_name({0.0F, note}), name);
    EXPECT_EQ(voice_range_name({0.0F, note}), range) << int(note);
  }
  // The tolerance includes its limit of 5.
  EXPECT_TRUE(tuner_in_tune({-5.0F, 60}));
  EXPECT_FALSE(tuner_in_tune({-5.01F, 60}));
  EXPECT_EQ(voice_label("Lead", true), "\u2022 Lead");
  EXPECT_EQ(voice_label("Lead", false), "Lead");
  // An empty name gets no bullet, even when marked.
  EXPECT_EQ(voice_label("", true), "");
}

TEST(DisplayHelpers, ExpanderCurvePoints) {
  const auto defaults = module_default_values(module_descriptor(ModuleKind::Expander)).values;
  // By the knee sum below, -60 lies 20 dB under the opening threshold; 20 x (3 - 1) = 40 exceeds
  // 30, so this point shows the reduction being capped.
  EXPECT_EQ(expander_curve_points(defaults, -60.0F), std::make_pair(30.0F, 30.0F));
  const auto [open, close] = expander_curve_points(defaults, -40.0F);
  EXPECT_FLOAT_EQ(open, 1.5F);  // inside the knee: (0 + 3)^2 / 12 x (3 - 1)
  EXPECT_EQ(close, 0.0F);
  auto nan_ratio = defaults;
  // Index 1 holds the ratio; a NaN there must still give a finite point.
  nan_ratio[1] = NAN;
  EXPECT_EQ(expander_curve_points(nan_ratio, -60.0F).first, 30.0F);
}

TEST(DisplayHelpers, MetersAndDeviceSettings) {
  MeterReadouts m;
  // Set away from their resting values so that the reset has something to undo.
  m.input_db = 0.0F;
  m.reduction_db = 4.0F;
  m.clipping = true;
  m.bands[0] = {1000.0F, 3.0F};
  reset_meter_readout(m);
  EXPECT_EQ(m.input_db, -60.0F);
  EXPECT_EQ(m.peak_db, -60.0F);
  EXPECT_EQ(m.reduction_db, 0.0F);
  EXPECT_FALSE(m.clipping);
  EXPECT_EQ(m.bands, BandReadout{});

  StoredAudio a, b;
  EXPECT_FALSE(stored_audio_differs(a, b));
  b.output = "hw:0";
  EXPECT_TRUE(stored_audio_differs(a, b));
  a.output = "hw:0";
  EXPECT_FALSE(stored_audio_differs(a, b));
  b.buffer_frames = 512;
  EXPECT_TRUE(stored_audio_differs(a, b));
  EXPECT_FLOAT_EQ(buffer_latency_ms(256, 48000), 256.0F * 1000.0F / 48000.0F);
  // A zero rate counts as 1 Hz: 256 x 1000 / 1.
  EXPECT_EQ(buffer_latency_ms(256, 0), 256000.0F);

  EXPECT_EQ(split_crossovers(48000, 1400.0F, 5800.0F), std::make_pair(1400.0F, 5800.0F));
  // Both requests are out of range and land on the limits, 90 and 12500 Hz.
  EXPECT_EQ(split_crossovers(48000, 50.0F, 20000.0F).second, 12500.0F);
  EXPECT_EQ(split_crossovers(48000, 50.0F, 20000.0F).first, 90.0F);
  EXPECT_EQ(split_crossovers(48000, NAN, NAN), std::make_pair(1400.0F, 5800.0F));
  // Equal crossovers are pushed apart: the lower one drops a semitone, a factor of 2^(1/12), to
  // about 8495 Hz.
  EXPECT_FLOAT_EQ(split_crossovers(48000, 9000.0F, 9000.0F).first, 9000.0F / 1.059463094359F);
}

// Keeps paint order, so the comparisons below check the order of the labels too.
std::vector<std::string> texts(const std::vector<PaintCommand>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) {
    if (c.kind == PaintKind::Text) out.push_back(c.text);
  }
  return out;
}

TEST(DisplayHelpers, ResonanceGraph) {
  const auto values = module_default_values(module_descriptor(ModuleKind::ResonanceSuppressor)).values;
  ResonanceGraphColours colours{{{1, 0.5F, 0.25F, 1}}, {{0.5F, 0.5F, 0.5F, 1}}, {{0.65F, 0.65F, 0.65F, 1}}};
  BandReadout peaks{};
  peaks[0] = {2000.0F, 6.0F};
  peaks[1] = {3000.0F, 0.05F};  // too small to draw
  const PaintRect rect{0, 0, 200, 80};

  const auto at48 = paint_resonance_graph(rect, colours, true, 48000.0F, values, peaks);
  EXPECT_EQ(texts(at48), (std::vector<std::string>{"0", "\u22129", "\u221218", "250", "1k", "4k", "10k"}));
  EXPECT_EQ(at48.front().kind, PaintKind::FillRect);
  EXPECT_EQ(at48.front().colour, colours.accent.scaled(0.2F));
  // Only the 6 dB peak earns a circle; the 0.05 dB one and the empty bands do not.
  EXPECT_EQ(std::count_if(at48.begin(), at48.end(), [](const auto& c) { return c.kind == PaintKind::Circle; }), 1);
  // The peak's line reaches a third of the way down (6 of 18 dB) of the 64-point-high area.
  const auto peak_line = std::find_if(at48.begin(), at48.end(), [](const auto& c) { return c.kind == PaintKind::Line && c.size == 2.0F; });
  // Must stop the test here, since the next line dereferences the iterator.
  ASSERT_NE(peak_line, at48.end());
  EXPECT_FLOAT_EQ(peak_line->y1, 3.0F + 64.0F / 3.0F);

  // At this lower rate the 10k label goes, and the false flag gives a fainter fill.
  const auto at22 = paint_resonance_graph(rect, colours, false, 22050.0F, values, peaks);
  EXPECT_EQ(texts(at22), (std::vector<std::string>{"0", "\u22129", "\u221218", "250", "1k", "4k"}));
  EXPECT_EQ(at22.front().colour, colours.accent.scaled(0.08F));

  // A graph 139 wide carries no labels, while one of 6 by 6 yields no commands at all.
  EXPECT_TRUE(texts(paint_resonance_graph({0, 0, 139, 80}, colours, true, 48000.0F, values, peaks)).empty());
  EXPECT_TRUE(paint_resonance_graph({0, 0, 6, 6}, colours, true, 48000.0F, values, peaks).empty());
}

}  // namespace
}  // namespace tessarynth_engine
