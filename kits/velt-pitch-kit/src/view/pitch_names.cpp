/*
 * Turns pitches into note names and loudness into colours for the canvas. Names are built from a
 * pitch class label, chosen by the key's spelling, and an octave number. Colours come from a ramp
 * with one set of stops for dark themes and one for light. y_to_pitch leads from a point on the
 * plot back to a pitch.
 */
#include "velt-pitch-kit/view/pitch_names.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "pcm-core/numeric.hpp"
#include "velt-pitch-kit/records/scale_mask.hpp"

namespace velt_pitch_kit {
namespace {

// Used for mixed spelling: sharps for classes 1 and 6, flats for 3, 8 and 10.
constexpr std::array<std::string_view, 12> kClassLabels{
    "C", "C\u266f", "D", "E\u266d", "E", "F", "F\u266f", "G", "A\u266d", "A", "B\u266d", "B"};
constexpr std::array<std::string_view, 12> kSharpLabels{
    "C", "C\u266f", "D", "D\u266f", "E", "F", "F\u266f", "G", "G\u266f", "A", "A\u266f", "B"};
constexpr std::array<std::string_view, 12> kFlatLabels{
    "C", "D\u266d", "D", "E\u266d", "E", "F", "G\u266d", "G", "A\u266d", "A", "B\u266d", "B"};

struct HeatStop {
  float position;
  ui_core::Color dark;
  ui_core::Color light;
};
// Positions must ascend from 0 to 1, as heat_color takes the first stop at or above the value and
// blends from the one before it.
constexpr std::array<HeatStop, 4> kHeatStops{{
    {0.0f, ui_core::Color::opaque(188, 146, 110), ui_core::Color::opaque(208, 158, 106)},
    {0.36f, ui_core::Color::opaque(232, 158, 74), ui_core::Color::opaque(228, 136, 46)},
    {0.7f, ui_core::Color::opaque(242, 120, 54), ui_core::Color::opaque(230, 96, 38)},
    {1.0f, ui_core::Color::opaque(234, 82, 74), ui_core::Color::opaque(214, 60, 56)},
}};

}  // namespace

// The sharp keys are listed in fifths from G to F sharp and the flat ones in fourths from F to D
// flat. C has neither and gets the mixed labels.
Spelling major_key_spelling(int tonic) {
  switch (pitch_class(tonic)) {
    case 7: case 2: case 9: case 4: case 11: case 6: return Spelling::sharps;
    case 5: case 10: case 3: case 8: case 1: return Spelling::flats;
    default: return Spelling::mixed;
  }
}

std::string_view pitch_class_label(int pc, Spelling spelling) {
  const auto i = static_cast<std::size_t>(pitch_class(pc));
  switch (spelling) {
    case Spelling::sharps: return kSharpLabels[i];
    case Spelling::flats: return kFlatLabels[i];
    case Spelling::mixed: break;
  }
  return kClassLabels[i];
}

// MIDI 60 is C4, since 60 / 12 - 1 is 4.
std::string pitch_class_name(int midi, Spelling spelling) {
  // Floor division, so that -1 is in octave -2.
  const int octave = (midi >= 0 ? midi / 12 : -((-(midi + 1)) / 12) - 1) - 1;
  return fmt::format("{}{}", pitch_class_label(midi, spelling), octave);
}

PitchName pitch_name(float pitch, Spelling spelling) {
  if (!std::isfinite(pitch)) return {"C4", 0};
  const float p = pcm_core::ordered_clamp(pitch, 0.0f, 127.0f);
  const float n = std::round(p);
  // Cents are measured from the nearest whole pitch, so they lie within -50..50: 60.4 gives C4 and
  // 40, while 60.5 rounds up to C sharp 4 and gives -50.
  const auto cents = pcm_core::saturate_cast<std::int32_t>(std::round((p - n) * 100.0f));
  return {pitch_class_name(pcm_core::saturate_cast<int>(n), spelling), cents};
}

// Inverse of PlotGeometry::pitch_to_y, limited to the geometry's pitch range. The result is not
// rounded, and a row's centre gives its whole pitch.
float y_to_pitch(const PlotGeometry& g, float y) {
  const float p = 0.5f + static_cast<float>(g.top_pitch) - (y - g.plot.min.y) / std::fmax(g.row_height, 1.0f);
  return pcm_core::ordered_clamp(p, static_cast<float>(g.low_pitch),
                                 static_cast<float>(g.top_pitch));
}

ui_core::Color mix_opaque_rgb(ui_core::Color a, ui_core::Color b, float t) {
  const float f = std::isnan(t) ? 0.0f : pcm_core::ordered_clamp(t, 0.0f, 1.0f);
  const auto mix = [f](std::uint8_t x, std::uint8_t y) {
    const float v = std::round(static_cast<float>(x) + (static_cast<float>(y) - static_cast<float>(x)) * f);
    return pcm_core::saturate_cast<std::uint8_t>(v);
  };
  return ui_core::Color::opaque(mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b));
}

HeatColors heat_color(bool dark, float value) {
  // Maps 0.16..1.04 onto the ramp. A value of 0.6 becomes 0.5, which lies between the stops at
  // 0.36 and 0.7 and blends them by 0.14 / 0.34, about 0.41.
  const float v = pcm_core::ordered_clamp((value - 0.16f) / 0.88f, 0.0f, 1.0f);
  const auto stop_colour = [dark](const HeatStop& s) { return dark ? s.dark : s.light; };
  ui_core::Color base = stop_colour(kHeatStops.back());
  for (std::size_t i = 1; i < kHeatStops.size(); ++i) {
    if (kHeatStops[i].position >= v) {
      const HeatStop& prev = kHeatStops[i - 1];
      const float f = pcm_core::ordered_clamp(
          (v - prev.position) / std::fmax(kHeatStops[i].position - prev.position, 0.00001f), 0.0f,
          1.0f);
      base = mix_opaque_rgb(stop_colour(prev), stop_colour(kHeatStops[i]), f);
      break;
    }
  }
  // The second colour is a lighter tint of the base in both themes. The third is lighter in the
  // dark theme but darker in the light one.
  if (dark)
    return {base, mix_opaque_rgb(base, ui_core::Color::opaque(255, 250, 242), 0.62f),
            mix_opaque_rgb(base, ui_core::Color::opaque(255, 245, 232), 0.36f)};
  return {base, mix_opaque_rgb(base, ui_core::Color::opaque(255, 255, 255), 0.5f),
          mix_opaque_rgb(base, ui_core::Color::opaque(24, 24, 30), 0.24f)};
}

}  // namespace velt_pitch_kit
