// The gate, pitch, de-esser and de-harsh drawings. Their phase is the screen's θ and their
// scroll time 10 φ seconds, so the gate's scroll (twice the scroll time, modulo 1) runs on
// without a jump when φ wraps after ten seconds.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "tessarynth/editor/views/screens/vocal_screens.hpp"
#include "velt-kit/theme/paint.hpp"

namespace tessarynth {
namespace {

ui_core::Color basic_scaled(ui_core::Color c, float f) { return velt_kit::linear_scaled(c, f); }
// A bell curve of height 1 at the centre that has fallen to about 0.37 one width away on either
// side.
float basic_bump(float x, float centre, float width) {
  const float d = (x - centre) / width;
  return std::exp(-d * d);
}
// The result lies from 0 up to 1 for negative input too: -0.25 gives 0.75.
float basic_frac_of(float x) { return x - std::floor(x); }

// What the four drawings share: the painter, the inputs, and the size, motion and colours taken
// from them. It holds references, so it may live only as long as the painter and inputs it was
// made from.
struct Basic {
  ScreenPainter& sp;
  const ScreenInputs& in;
  ui_core::Rect r;
  float w, h, phase, level;
  bool active;
  ui_core::Color a, b;

  Basic(ScreenPainter& p, const ScreenInputs& i)
      : sp(p), in(i), r(p.inner), w(p.inner.width()), h(p.inner.height()), phase(i.theta), level(i.level),
        active(p.lit), a(p.primary), b(p.secondary) {}
  // Takes fractions of the screen, with fy measured from the top; from_bottom measures it from the
  // lower edge instead.
  ui_core::Vec2 at(float fx, float fy) const { return {r.min.x + fx * w, r.min.y + fy * h}; }
  ui_core::Vec2 from_bottom(float fx, float fy) const { return {r.min.x + fx * w, r.max.y - fy * h}; }
  // Reads a module value by its index and keeps it within lo..hi, so the divisions in the drawings
  // work on known ranges.
  float v(std::size_t index, float lo, float hi) const { return screen_value(in, index, lo, hi); }
  float dim(float on, float off) const { return active ? on : off; }
};

// Draws a scrolling level curve with the threshold as a shaded area and a line. Both go through
// frac, so they share one scale and the curve crosses the line just where the level meets the
// threshold.
void paint_gate(Basic& g) {
  // Maps -16 dB to 0, the top, and -84 dB to 1, the bottom; -50 dB lands in the middle.
  const auto frac = [](float level_db) { return std::clamp((-16.0f - std::min(level_db, -16.0f)) / 68.0f, 0.0f, 1.0f); };
  const float threshold = g.v(0, -80.0f, -18.0f);
  const float release = g.v(3, 20.0f, 500.0f);
  const float scroll_time = 10.0f * g.in.phi;
  const float s = g.active ? 2.0f * scroll_time : 0.15f;
  // The middle bump widens with the release value, from 0.05 at 20 to 0.13 at 500.
  const float m = (release - 20.0f) / 480.0f * 0.08f + 0.05f;
  std::array<ui_core::Vec2, 56> pts{};
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const float x = static_cast<float>(i) / 55.0f;
    const float u = basic_frac_of(s + x);
    // Three bumps rise from a floor of -80 dB, and the live level lifts the whole curve by up to
    // 14 dB. The first crest reaches -36 dB at level 0, about 0.29 of the way down.
    const float level = std::max(44.0f * basic_bump(u, 0.22f, 0.065f) + 36.0f * basic_bump(u, 0.58f, m) +
                                     14.0f * basic_bump(u, 0.84f, 0.045f) - 80.0f + 14.0f * g.level,
                                 -84.0f);
    pts[i] = g.at(x, frac(level));
  }
  const float y_t = g.r.min.y + frac(threshold) * g.h;
  screen_rect(g.sp, {{g.r.min.x, y_t}, {g.r.max.x, g.r.max.y}}, 2, basic_scaled(g.a, g.dim(0.08f, 0.03f)));
  screen_area(g.sp, pts, g.a, g.b, g.r.max.y, g.dim(0.26f, 0.08f), 0.01f);
  screen_trace(g.sp, pts, g.a, g.b, 1.9f, g.dim(0.96f, 0.42f));
  screen_line(g.sp, {g.r.min.x, y_t}, {g.r.max.x, y_t}, 1.2f, basic_scaled(g.b, g.dim(0.72f, 0.35f)));
  screen_dot(g.sp, g.b, {g.r.max.x - 6.0f, y_t}, 2.8f);
}

// Draws a wandering raw curve and a second one pulled towards whole rows. Values run from 0 to 4,
// and the factors 0.14 and 0.18 must match those of the five guide lines, or the snapped curve
// would miss them.
void paint_pitch(Basic& g) {
  for (int i = 0; i < 5; ++i) {
    const float y = g.r.min.y + (0.14f + 0.18f * static_cast<float>(i)) * g.h;
    const std::uint8_t alpha = i == 2 ? 34 : 14;
    screen_line(g.sp, {g.r.min.x, y}, {g.r.max.x, y}, 1.0f, ui_core::Color{alpha, alpha, alpha, alpha});
  }
  const float p = g.active ? 1.4f * g.phase : 0.4f;
  // The part of the way to the target that gets covered: all of it at value 0, only 0.22 at 100.
  const float pull = 1.0f - 0.78f * g.v(0, 0.0f, 100.0f) / 100.0f;
  const float offset = g.v(2, -12.0f, 12.0f) / 12.0f * 1.5f;
  std::array<ui_core::Vec2, 54> raw{}, corrected{};
  for (std::size_t j = 0; j < raw.size(); ++j) {
    const float x = static_cast<float>(j) / 53.0f;
    const float drift = std::clamp(1.5f * std::sin(3.0f * x + 0.18f * p), -1.8f, 1.8f);
    const float value = drift + 2.0f + 0.36f * std::sin(8.0f * std::numbers::pi_v<float> * x + 2.0f * p);
    // std::round takes halves away from zero.
    const float target = std::clamp(std::round(offset + drift), -2.0f, 2.0f) + 2.0f;
    // With a value of 2.3, a target of 2 and a pull of 0.22 the point moves to 2.234; with a pull
    // of 1 it lands on the row.
    const float fixed = std::clamp(value + (target - value) * pull, 0.0f, 4.0f);
    raw[j] = g.at(x, std::clamp(value, 0.0f, 4.0f) * 0.18f + 0.14f);
    corrected[j] = g.at(x, fixed * 0.18f + 0.14f);
  }
  const ui_core::Color grey{80, 80, 80, 80};
  screen_trace(g.sp, raw, grey, grey, 1.1f, 0.55f);
  screen_area(g.sp, corrected, g.a, g.b, g.r.max.y, g.dim(0.22f, 0.06f), 0.01f);
  screen_trace(g.sp, corrected, g.a, g.b, 2.0f, g.dim(0.96f, 0.42f));
  screen_dot(g.sp, g.b, {corrected.back().x - 4.0f, corrected.back().y}, 3.2f);
}

// Draws a row of bars with a dipping curve over them. Bars and dip use the same centre c and width
// q, so the raised bars stand under the dip.
void paint_deesser(Basic& g) {
  // The range 2500 to 12000 is spread evenly over 0.24 to 0.88 of the width; 7250 lands at 0.56.
  const float c = 0.24f + 0.64f * std::clamp((g.v(1, 2500.0f, 12000.0f) - 2500.0f) / 9500.0f, 0.0f, 1.0f);
  // A higher value narrows the dip: 1 gives 0.18 and 4 gives 0.09, while 0.5 is held at 0.2.
  const float q = std::clamp(0.18f / std::sqrt(g.v(3, 0.5f, 4.0f)), 0.05f, 0.2f);
  const float depth = std::min(g.v(2, 0.0f, 20.0f) / 20.0f, 1.0f);
  const float a = g.active ? std::max(g.level, 0.35f + 0.65f * std::fabs(std::sin(2.6f * g.phase))) : 0.35f;
  const float bar_factor = g.dim(0.3f, 0.11f);
  const float bar_w = g.w / 26.0f * 0.58f;
  for (int i = 0; i < 26; ++i) {
    const float x = static_cast<float>(i) / 25.0f;
    const float e = basic_bump(x, c, q);
    const float f = std::clamp(0.22f + 0.42f * e * a + 0.14f * std::fabs(std::sin(0.8f * static_cast<float>(i) + 2.0f * g.phase)),
                               0.08f, 0.88f);
    const float cx = g.r.min.x + x * g.w;
    // Bars close to the centre, where the bump exceeds 0.45, take the primary colour and the rest
    // the secondary.
    screen_rect(g.sp, {{cx - bar_w / 2, g.r.max.y - f * g.h}, {cx + bar_w / 2, g.r.max.y}}, 2,
                basic_scaled(e > 0.45f ? g.a : g.b, bar_factor));
  }
  // At full depth and full motion this is 0.68 of the height, so the dip starts at 0.22 and ends
  // at 0.9. The dot uses the same sum and sits at its lowest point.
  const float swing = depth * (0.55f * a + 0.45f) * g.h * 0.68f;
  std::array<ui_core::Vec2, 52> pts{};
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const float x = static_cast<float>(i) / 51.0f;
    pts[i] = {g.r.min.x + x * g.w, g.r.min.y + 0.22f * g.h + basic_bump(x, c, q) * swing};
  }
  screen_trace(g.sp, pts, g.b, g.a, 2.0f, g.dim(0.96f, 0.44f));
  screen_dot(g.sp, g.a, {g.r.min.x + c * g.w, g.r.min.y + 0.22f * g.h + swing}, 3.0f);
}

// Draws the input curve with a bump and the output curve with that bump reduced. The input is
// painted first and fainter, so the output lies over it.
void paint_deharsh(Basic& g) {
  const float a =
      g.active ? (std::max(g.level, std::fabs(std::sin(2.0f * g.phase))) * 0.5f + 0.5f) * 0.55f : 0.2475f;
  const float c = 0.2f + 0.6f * std::clamp((g.v(1, 1400.0f, 5500.0f) - 1400.0f) / 4100.0f, 0.0f, 1.0f);
  const float d = std::clamp(g.v(2, 0.0f, 15.0f) / 15.0f, 0.0f, 1.0f);
  std::array<ui_core::Vec2, 52> input{}, output{};
  for (std::size_t i = 0; i < input.size(); ++i) {
    const float x = static_cast<float>(i) / 51.0f;
    const float bmp = a * basic_bump(x, c, 0.11f);
    const float base = 0.28f + 0.1f * std::sin(3.0f * std::numbers::pi_v<float> * x + g.phase);
    const float in = std::clamp(bmp + base, 0.08f, 0.92f);
    // Only the bump is cut, not the base. With a base of 0.28, a bump of 0.55 and d at 1, the
    // input is 0.83 and the output 0.3625.
    const float out = std::clamp(in - 0.85f * d * bmp, 0.08f, 0.92f);
    input[i] = g.from_bottom(x, in);
    output[i] = g.from_bottom(x, out);
  }
  const ui_core::Color faint = basic_scaled(g.a, 0.55f);
  screen_trace(g.sp, input, faint, faint, 1.2f, 0.65f);
  screen_area(g.sp, output, g.b, g.a, g.r.max.y, g.dim(0.24f, 0.08f), 0.01f);
  screen_trace(g.sp, output, g.b, g.a, 2.0f, g.dim(0.96f, 0.42f));
}

}  // namespace

// Picks the drawing by kind; a kind without a case of its own gets the gate drawing.
void paint_basic_module_screens(ScreenPainter& sp, const ScreenInputs& in) {
  Basic g(sp, in);
  switch (in.kind) {
    case 1: paint_pitch(g); break;
    case 2: paint_deesser(g); break;
    case 3: paint_deharsh(g); break;
    default: paint_gate(g); break;
  }
}

}  // namespace tessarynth
