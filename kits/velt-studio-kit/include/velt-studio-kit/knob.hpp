// The rotary knob: one f32 value over a range, edited in place by a vertical (and weaker
// horizontal) drag, a double click back to its default and step keys while focused. It keeps
// nothing between frames; focus and drag state are the toolkit's under the knob's id, and the
// caller learns of a change through the response's changed flag.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/theme/theme.hpp"

namespace velt_studio_kit {

inline constexpr std::uint32_t kKnobMaxDecimals = 18;

// Built fresh each frame (the caller's value must outlive the call to knob_ui).
struct Knob {
  float* value = nullptr;
  std::string_view label;
  std::optional<float> label_width;  // the knob's own width when absent
  bool wrap_label = false;           // up to two rows instead of one
  std::optional<std::string_view> unit;
  std::uint32_t decimals = 1;
  std::function<std::string(double)> formatter;  // replaces the built-in value text
  std::optional<std::uint64_t> id_source;         // a stable id under the region's id
  float min = 0.0f;
  float max = 1.0f;
  std::optional<float> default_value;
  float diameter = 46.0f;
  bool is_signed = false;  // value arc from zero, "+" before positive values
};

Knob knob_new(float& value, std::string_view label, float min, float max);
// Builders: non-finite numbers leave the record unchanged.
Knob knob_default_value(Knob knob, float value);
Knob knob_decimals(Knob knob, std::uint32_t decimals);  // at most 18
Knob knob_diameter(Knob knob, float diameter);          // clamped to 30..96
Knob knob_unit(Knob knob, std::string_view unit);
Knob knob_signed(Knob knob, bool is_signed);
Knob knob_id_source(Knob knob, std::uint64_t source);
Knob knob_label_width(Knob knob, float width);
Knob knob_wrap_label(Knob knob, bool wrap);
Knob knob_formatter(Knob knob, std::function<std::string(double)> formatter);

// The range in double precision; only for finite bounds, min <= max and a finite span.
struct KnobScale {
  double min = 0.0;
  double max = 0.0;
  double span = 0.0;
  float min_f = 0.0f;
  float max_f = 0.0f;
};
std::optional<KnobScale> knob_scale(float min, float max);

// x clamped into the range: infinities to their end, NaN as 0 clamped.
double knob_clamp(const KnobScale& scale, float x);
// 0..1 along the range; 0 when the span is 0.
float knob_fraction(const KnobScale& scale, float x);

struct KnobStep {
  bool changed = false;
  float value = 0.0f;
};
// x moved by delta (a fraction of the range); unchanged for a zero or non-finite delta or an
// empty span. Ends at exactly the f32 bounds.
KnobStep knob_apply_drag(const KnobScale& scale, float x, double delta);
// Reads and consumes one step key of the frame (arrows, Page Up/Down, Home, End) as a fraction
// of the range; Home and End read as -10 and +10. Nothing while Alt or Ctrl is held.
std::optional<double> knob_key_delta(ui_core::Context& ctx);

// Arcs: the segment count for a radius and sweep (6..42), and point i of n + 1.
std::uint32_t arc_segments(float radius, float start, float end);
ui_core::Vec2 arc_point(std::uint32_t i, std::uint32_t n, float start, float end,
                        ui_core::Vec2 centre, float radius);
// An open polyline arc; nothing under 0.01 rad of sweep.
void paint_arc(ui_core::Painter painter, ui_core::Stroke stroke, ui_core::Vec2 centre, float radius,
               float start, float end);
// The same arc stroked once per stroke, in order (a glow under its line).
void paint_arc_strokes(ui_core::Painter painter, std::span<const ui_core::Stroke> strokes,
                       ui_core::Vec2 centre, float radius, float start, float end);
// The dial angle of a fraction: 0 lower left, 0.5 top, 1 lower right (y down).
float knob_angle(float fraction);

// Shows the knob once and returns its response (changed when the value was written).
ui_core::Response knob_ui(ui_core::Region& region, const Knob& knob);

}  // namespace velt_studio_kit
