// The dynamic EQ's screen: its band's response at the set gain and with the dynamic range
// added, and the area between them, over a logarithmic axis from 20 Hz to just below the
// Nyquist frequency. The vertical range grows in steps of 12 dB with the band's largest gain.
//
// Threads: the editor thread, inside the frame.
#pragma once

#include <array>
#include <cstddef>

#include "fx-core/units/dynamic_eq.hpp"
#include "tessarynth/editor/views/screens/screen_frame.hpp"

namespace tessarynth {

// 49 sweep frequencies plus the band's own.
inline constexpr std::size_t kBandSweepPoints = 50;

struct BandResponseLayout {
  bool empty = true;          // the plot area is under 2 points either way: nothing drawn
  ui_core::Rect plot;         // the inner rectangle shrunk by 3
  float sample_rate = 8000;   // the rate clamped to 8000..384000 (NaN: 8000)
  float top_hz = 3920;        // the axis' right end: min(0.49 rate, 24000)
  float band_hz = 20;         // the band frequency clamped to 20..0.45 rate
  float range_db = 12;        // the half height in dB: 12 x max(1, ceil(g / 12))
  std::array<float, kBandSweepPoints> hz{};  // ascending
  std::array<ui_core::Vec2, kBandSweepPoints> at_gain{};   // curve A
  std::array<ui_core::Vec2, kBandSweepPoints> with_range{};  // curve B
};

// The plot's geometry for a band in `inner`; every value finite.
BandResponseLayout band_response_layout(ui_core::Rect inner, const fx_core::EqBand& band, float sample_rate,
                                        float band_hz) noexcept;

// Paints the plot into the screen painter: the area between the curves, the 0 dB line,
// curve A, then curve B as a glowing trace.
void show_band_response(ScreenPainter& sp, const fx_core::EqBand& band, float sample_rate, float band_hz);

}  // namespace tessarynth
