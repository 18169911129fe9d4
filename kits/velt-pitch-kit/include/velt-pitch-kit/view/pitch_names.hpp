// Note names with cents, the pitch under a y of the plot, and the heat colours of note bodies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui-core/color.hpp"
#include "velt-pitch-kit/records/scale_mask.hpp"
#include "velt-pitch-kit/view/canvas_view.hpp"

namespace velt_pitch_kit {

// The signature of the major key on `tonic` (any integer, taken mod 12): sharps for G, D, A,
// E, B and F♯, flats for F, B♭, E♭, A♭ and D♭, mixed for C.
Spelling major_key_spelling(int tonic);

// Pitch-class names with U+266F and U+266D: "C", "C♯" (or "D♭" in flats), "D", ...
std::string_view pitch_class_label(int pitch_class, Spelling spelling = Spelling::mixed);

// "A4" for 69, "C-1" for 0, "B-2" for -1: octave floor(midi / 12) - 1.
std::string pitch_class_name(int midi, Spelling spelling = Spelling::mixed);

struct PitchName {
  std::string name;
  std::int32_t cents = 0;  // -50..50 from the named note
};
// Clamped to 0..127 and rounded half away from zero; not finite gives ("C4", 0).
PitchName pitch_name(float pitch, Spelling spelling = Spelling::mixed);

// The continuous pitch at y, MIDI 96 at the top of the plot, clamped to 24..96.
float y_to_pitch(const PlotGeometry& geometry, float y);

struct HeatColors {
  ui_core::Color fill;
  ui_core::Color light;
  ui_core::Color outline;
};
HeatColors heat_color(bool dark, float value);

// Per channel round(a + (b - a) t), t clamped to 0..1, alpha 255 (opaque inputs).
ui_core::Color mix_opaque_rgb(ui_core::Color a, ui_core::Color b, float t);

}  // namespace velt_pitch_kit
