// The editor's horizontal slider for one continuous value: a header line (label left, value
// text right) over a thin track with quarter ticks, an optional default marker, an accent
// fill (from the zero position when bipolar) and a thumb. Built every frame around the
// caller's value, which it reads and writes back on a change; the response's changed,
// drag-started and drag-stopped flags tell the caller what to send the host.
//
// A click or drag sets the value at the pointer; Shift+drag moves 15 % of the span per track
// length; a double click restores the default; the step keys work while focused (Ctrl or Alt
// held: none). With an invalid range the slider only displays.
//
// Threads: the editor thread, inside the frame. Steady frames allocate nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ui-core/region.hpp"

namespace tessarynth {

// Valid only with finite ends, min <= max and a finite span.
struct ValueRange {
  double min = 0.0;
  double max = 0.0;
  double span = 0.0;
  float min_f = 0.0f;
  float max_f = 0.0f;
};
std::optional<ValueRange> value_range_new(float min, float max) noexcept;
// Not finite: none; else clamped to the f32 ends.
std::optional<float> value_range_clamp(const ValueRange& range, float value) noexcept;
// 0..1 to the range (clamped; a NaN fraction reads as 0).
float value_range_denormalize(const ValueRange& range, float fraction) noexcept;
// The fraction of 0 when the range straddles it, else 0.5.
float value_range_zero_anchor(const ValueRange& range) noexcept;
// Writes a finite `next` when `changed` and it differs by bits (-0 and +0 differ).
bool set_if_changed(float& place, bool changed, float next) noexcept;

// Writes the value text into `out` and returns it; used instead of the kit formatter.
using SliderTextFn = std::string_view (*)(std::span<char> out, float value);

struct ValueSlider {
  ui_core::Id id;
  float* value = nullptr;
  std::string_view label;
  float min = 0.0f;
  float max = 1.0f;
  std::optional<float> default_value;
  std::optional<float> width;  // the available width when absent
  std::uint16_t decimals = 1;
  std::string_view unit;
  SliderTextFn text = nullptr;
  bool bipolar = false;
};

inline constexpr float kValueSliderMinWidth = 96.0f;
inline constexpr float kValueSliderHeight = 38.0f;

// The slider's width for a request (none: the available width) and the available width.
float value_slider_width(std::optional<float> requested, float available) noexcept;

ui_core::Response show_value_slider(ui_core::Region& region, const ValueSlider& slider);

}  // namespace tessarynth
