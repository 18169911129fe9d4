/*
 * Draws the small animated picture of a module, chosen by the kind number in ScreenInputs. A kind
 * is routed to the studio, vocal or basic painters; for a vocal kind a Screen is built for that
 * one call and handed to the matching painter function. The painters read control values through
 * Screen::v, turn them into points within the inner rectangle and pass these to the shared screen_
 * drawing calls. No state is kept here between calls: motion comes from theta and phi, and the
 * signal's strength from level. Later draws lie on top of earlier ones, and y grows downward, so a
 * smaller y is higher.
 */
#include "tessarynth/editor/views/screens/vocal_screens.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "tessarynth/editor/views/screens/studio_screens.hpp"
#include "velt-kit/theme/paint.hpp"

namespace tessarynth {
namespace {

constexpr ui_core::Color kWhite = ui_core::Color::opaque(255, 255, 255);
// Premultiplied white at a share of full strength.
constexpr ui_core::Color vocal_white_at(std::uint8_t v) { return ui_core::Color{v, v, v, v}; }

// A curve the drawing does not size itself: drawn 2 wide, bright while lit; its area fades
// from 0.22 (0.07 unlit) at the curve to 0.01 at the baseline.
constexpr float kTraceWidth = 2.0f;
constexpr float kTraceLit = 0.96f, kTraceUnlit = 0.42f;
constexpr float kAreaLit = 0.22f, kAreaUnlit = 0.07f, kAreaFloor = 0.01f;
constexpr float kVocalDotRadius = 2.4f;

ui_core::Color vocal_scaled(ui_core::Color c, float f) { return velt_kit::linear_scaled(c, f); }
float vocal_frac_of(float x) { return x - std::floor(x); }

// Working set for one paint call, with the inner rectangle unpacked into edges, size and centre.
// It holds references to the painter and the inputs, so it must not outlive them. lit and the two
// colours are copies, so a later change to the painter does not reach them.
struct Screen {
  ScreenPainter& sp;
  const ScreenInputs& in;
  ui_core::Rect r;
  float x0, y0, x1, y1, w, h, cx, cy;
  float theta, phi, level, gain;
  bool lit;
  ui_core::Color p, s;

  Screen(ScreenPainter& painter, const ScreenInputs& inputs)
      : sp(painter), in(inputs), r(painter.inner), x0(r.min.x), y0(r.min.y), x1(r.max.x), y1(r.max.y), w(r.width()),
        h(r.height()), cx(r.center().x), cy(r.center().y), theta(inputs.theta), phi(inputs.phi),
        level(inputs.level), gain(inputs.gain), lit(painter.lit), p(painter.primary), s(painter.secondary) {}
  // The index picks a control value by its position, so the numbers used in the painters must stay
  // in step with the order in which the inputs are filled. lo and hi give the range that the
  // painter's arithmetic is built on.
  float v(std::size_t index, float lo, float hi) const { return screen_value(in, index, lo, hi); }
  float lit_or(float on, float off) const { return lit ? on : off; }
  // The area goes down first so that the line stays crisp on top of it; y1, the bottom edge, is
  // the baseline the fade runs to.
  void curve(std::span<const ui_core::Vec2> pts, ui_core::Color a, ui_core::Color b) {
    screen_area(sp, pts, a, b, y1, lit_or(kAreaLit, kAreaUnlit), kAreaFloor);
    screen_trace(sp, pts, a, b, kTraceWidth, lit_or(kTraceLit, kTraceUnlit));
  }
  void trace(std::span<const ui_core::Vec2> pts, ui_core::Color a, ui_core::Color b) {
    screen_trace(sp, pts, a, b, kTraceWidth, lit_or(kTraceLit, kTraceUnlit));
  }
};

// ---- Compressor: transfer curve, the ball on it and the gain-reduction needle.

void paint_comp(Screen& d) {
  const float t = d.v(0, -42.0f, 0.0f);
  const float q = d.v(1, 1.0f, 12.0f);
  const float blend = d.v(4, 0.0f, 1.0f);
  const float makeup = d.v(5, 0.0f, 24.0f);
  const float plot_w = 0.68f * d.w;
  // Maps an input level to an output level, both in -48..0. Above the threshold t the slope drops
  // to 1/q: with t = -20, q = 4 and x = -8, the compressed level is 12/4 - 20 = -17. blend mixes
  // this with the dry x, and makeup counts for only 0.3 of its value, so 10 lifts the result by 3
  // to -14 at full blend.
  const auto transfer = [&](float x) {
    const float compressed = x > t ? (x - t) / q + t : x;
    return std::clamp((compressed - x) * blend + x + makeup * 0.3f, -48.0f, 0.0f);
  };
  // Both axes span 48 units: -48 lies on the left or bottom edge and 0 on the right end of the
  // plot or the top. The plot takes 0.68 of the width, which leaves the right side for the needle.
  const auto point = [&](float x, float out) {
    return ui_core::Vec2{d.x0 + (x + 48.0f) / 48.0f * plot_w, d.y1 - (out + 48.0f) / 48.0f * d.h};
  };
  screen_line(d.sp, {d.x0, d.y1}, {d.x0 + plot_w, d.y0}, 1.0f, vocal_white_at(0x1a));
  std::array<ui_core::Vec2, 42> pts{};
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const float x = static_cast<float>(i) / 41.0f * 48.0f - 48.0f;
    pts[i] = point(x, transfer(x));
  }
  d.curve(pts, d.p, d.s);
  // While lit, the ball swings by 4 around a point set by level: around -44 at level 0 and around
  // -4 at level 1. Unlit, it rests on the threshold, where the curve bends.
  const float ball_in = d.lit ? std::clamp(std::sin(2.5f * d.theta) * 4.0f + d.level * 36.0f - 40.0f, -48.0f, 0.0f) : t;
  const float ball_out = transfer(ball_in);
  screen_dot(d.sp, d.p, point(ball_in, ball_out), kVocalDotRadius);

  const ui_core::Vec2 centre{d.x1 - 0.15f * d.w, d.cy + 6.0f};
  const float rho = std::min(0.4f * d.h, 24.0f);
  // Takes the larger of the reported gain and the reduction at the ball, where 14 counts as full
  // scale. Makeup can put the output above the input and turn the second term negative; the clamp
  // keeps the needle on its arc.
  const float g = std::clamp(std::max(d.gain, (ball_in - ball_out) / 14.0f), 0.0f, 1.0f);
  std::array<ui_core::Vec2, 20> arc{};
  for (std::size_t k = 0; k < arc.size(); ++k) {
    // Runs from -0.82 pi to -0.18 pi. These angles have a negative sine, so the arc lies above its
    // centre, and it is symmetric about straight up.
    const float a = (static_cast<float>(k) / 19.0f * 0.64f - 0.82f) * std::numbers::pi_v<float>;
    arc[k] = {centre.x + rho * std::cos(a), centre.y + rho * std::sin(a)};
  }
  screen_polyline(d.sp, arc, 2.2f, vocal_white_at(0x24));
  // Uses the arc's own formula with 1 - g, so no reduction points to the right end and full
  // reduction to the left end. A change to the arc's 0.64 or 0.82 has to be made here too.
  const float needle = ((1.0f - g) * 0.64f - 0.82f) * std::numbers::pi_v<float>;
  screen_line(d.sp, centre, {centre.x + (rho - 2.0f) * std::cos(needle), centre.y + (rho - 2.0f) * std::sin(needle)},
              2.0f, d.s);
  screen_dot(d.sp, d.s, centre, 2.0f);
}

// ---- Preamp: the tube and the saturating wave.

void paint_preamp(Screen& d) {
  // Maps -12..20 onto 0..1, so a setting of 0 gives 0.375.
  const float drive = std::clamp((d.v(0, -12.0f, 20.0f) + 12.0f) / 32.0f, 0.0f, 1.0f);
  const float warmth = d.v(1, 0.0f, 1.0f);
  const ui_core::Vec2 tube{d.x0 + 0.22f * d.w, d.cy};
  const float rho = std::min(0.36f * d.h, 24.0f);
  if (d.lit) screen_glow(d.sp, d.p, tube, 1.6f * rho, 0.3f + 0.4f * drive);
  screen_ring(d.sp, tube, rho, 1.4f, vocal_scaled(d.p, 0.65f));
  screen_dot(d.sp, d.s, tube, 0.22f * rho);

  const float from = d.x0 + 0.4f * d.w;
  // At least 30 wide, so the wave keeps a positive run even when the rectangle is very narrow.
  const float span = std::max(d.x1 - from, 30.0f);
  const float k = 2.0f * warmth + 4.5f * drive + 1.0f;
  // Dividing by tanh(k) brings a full swing back to about amp, so a larger k flattens the wave's
  // peaks instead of making it taller.
  const float n = std::max(std::tanh(k), 0.1f);
  const float amp = (0.14f * d.level + 0.3f) * d.h;
  std::array<ui_core::Vec2, 48> pts{};
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const float t = static_cast<float>(i) / 47.0f;
    // Two and a half periods across the span. The warmth offset is added before tanh, so the upper
    // and lower halves saturate unequally.
    const float y =
        d.cy -
        std::tanh((std::sin(2.0f * std::numbers::pi_v<float> * 2.5f * t - 3.0f * d.theta) + 0.18f * warmth) * k) / n *
            amp;
    pts[i] = {from + t * span, y};
  }
  d.curve(pts, d.p, d.s);
}

// ---- EQ: activity bars, the response curve and the band handles.

struct EqShape {
  float hpf_edge, lpf_edge;
  std::array<float, 4> gains;
  float at(float t) const {
    // The four gains sit at t = 0, 1/3, 2/3 and 1. Capping the segment at 2 keeps gains[k + 1]
    // within the array when t is 1. At t = 0.5 the segment is 1 and u is 0.5, whose smoothstep
    // weight is 0.5, so the result is midway between the second and third gains.
    const float seg = std::clamp(std::floor(t * 3.0f), 0.0f, 2.0f);
    const auto k = static_cast<std::size_t>(seg);
    const float u = std::clamp(t * 3.0f - seg, 0.0f, 1.0f);
    float r = gains[k] + (gains[k + 1] - gains[k]) * (u * u * (3.0f - 2.0f * u));
    // Below the edge the curve sinks with the square of the distance, by 14 at t = 0. With the
    // edge at 0 no t falls below it and the cut vanishes; the 0.01 floor keeps the divisor away
    // from zero.
    if (t < hpf_edge) {
      const float e = 1.0f - t / std::max(hpf_edge, 0.01f);
      r -= 14.0f * e * e;
    }
    if (t > lpf_edge) {
      const float e = (t - lpf_edge) / std::max(1.0f - lpf_edge, 0.01f);
      r -= 14.0f * e * e;
    }
    return r;
  }
};

void paint_eq(Screen& d) {
  const float hpf = d.v(0, 20.0f, 300.0f);
  const float lpf = d.v(5, 5000.0f, 20000.0f);
  // Turns the filter values into edges that move in by up to 0.22 of the width: 160 gives 0.11 on
  // the left, and 5000 gives 0.78 on the right. At 20 and 20000 the edges are 0 and 1, so neither
  // filter bends the curve.
  const EqShape eq{(hpf - 20.0f) / 280.0f * 0.22f,
                   1.0f - (20000.0f - lpf) / 15000.0f * 0.22f,
                   {d.v(1, -12.0f, 12.0f), d.v(2, -12.0f, 12.0f), d.v(3, -12.0f, 12.0f), d.v(4, -12.0f, 12.0f)}};
  const float bar_w = 0.56f * d.w / 28.0f;
  const ui_core::Color bar_colour = vocal_scaled(d.p, d.lit_or(0.22f, 0.08f));
  for (int i = 0; i < 28; ++i) {
    const float t = static_cast<float>(i) / 27.0f;
    // Ranges over 0.14..0.39 while lit, with a phase step per bar that makes the motion travel
    // sideways. Unlit bars share one constant, so only the response shapes them.
    const float activity =
        d.lit ? (std::sin(0.85f * static_cast<float>(i) + 2.5f * d.theta) * 0.5f + 0.5f) * 0.25f + 0.14f : 0.2275f;
    // The response scales a bar by 0.2 to 1.8, with a flat 0 dB giving 1. The upper bound is
    // itself held at 2 or more because std::clamp requires its low bound not to exceed its high
    // one, which a tiny height would break.
    const float height = std::clamp(std::clamp(eq.at(t) / 14.0f + 1.0f, 0.2f, 1.8f) * activity *
                                        (1.1f * d.level + 0.55f) * d.h,
                                    2.0f, std::max(0.92f * d.h, 2.0f));
    const float x = d.x0 + t * d.w;
    screen_rect(d.sp, {{x - bar_w / 2, d.y1 - height}, {x + bar_w / 2, d.y1}}, 1,
                             bar_colour);
  }
  screen_line(d.sp, {d.x0, d.cy}, {d.x1, d.cy}, 1.0f, vocal_white_at(0x1c));
  std::array<ui_core::Vec2, 60> pts{};
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const float t = static_cast<float>(i) / 59.0f;
    pts[i] = {d.x0 + t * d.w, d.cy - eq.at(t) / 14.0f * d.h};
  }
  d.curve(pts, d.p, d.s);
  constexpr std::array<float, 4> kHandles{0.16f, 0.38f, 0.65f, 0.88f};
  for (std::size_t b = 0; b < 4; ++b)
    screen_dot(d.sp, d.s, {d.x0 + kHandles[b] * d.w, d.cy - eq.gains[b] / 14.0f * d.h}, kVocalDotRadius);
}

// ---- Exciter: the rising harmonic curve and its sparks.

void paint_exciter(Screen& d) {
  const float drive = d.v(0, 0.0f, 1.0f);
  const float sheen = d.v(2, 0.0f, 1.0f);
  const float mix = d.v(3, 0.0f, 1.0f);
  std::array<ui_core::Vec2, 50> pts{};
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const float t = static_cast<float>(i) / 49.0f;
    // A power curve whose steepness grows with drive and sheen, plus a ripple that sheen alone
    // controls. The clamp that follows keeps the line between 6% and 92% of the height.
    const float f = std::pow(t, 2.1f) * (0.24f * sheen + 0.42f * drive + 0.28f) * (0.35f * d.level + 0.65f) + 0.14f +
                    0.04f * sheen * std::sin(6.0f * std::numbers::pi_v<float> * t - 2.5f * d.theta);
    pts[i] = {d.x0 + t * d.w, d.y1 - std::clamp(f, 0.06f, 0.92f) * d.h};
  }
  screen_area(d.sp, pts, d.p, d.s, d.y1, d.lit_or(kAreaLit, kAreaUnlit), kAreaFloor);
  d.trace(pts, d.p, d.s);
  // Sparks belong to the lit state, so the unlit screen ends with the curve.
  if (!d.lit) return;
  for (int k = 0; k < 12; ++k) {
    // The spark's place in its life, from 0 to just under 1. The step of 0.083, about one twelfth,
    // staggers the 12 sparks; as pk grows the spark rises, shrinks and fades, then starts again at
    // the bottom.
    const float pk = vocal_frac_of(0.083f * static_cast<float>(k) + d.phi * (2.0f * sheen + 2.2f));
    // The remainder scatters the sparks over 0.34..0.92 of the width without random numbers: k =
    // 0, 1, 2, 3 gives 0.34, 0.63, 0.92, 0.59. A spark therefore keeps its column from frame to
    // frame.
    const float x = d.x0 + (static_cast<float>((29 * k) % 62) / 100.0f + 0.34f) * d.w;
    const float y = d.y1 - ((0.6f * mix + 0.4f) * 0.78f * pk + 0.15f) * d.h;
    const ui_core::Color c =
        vocal_scaled(k % 2 == 0 ? d.p : d.s, std::clamp((0.65f * sheen + 0.35f) * (1.0f - pk), 0.0f, 1.0f));
    screen_disc(d.sp, {x, y}, (1.0f - pk) + 1.6f, c);
  }
}

// ---- Formant: three wobbling rings around the shifted centre.

void paint_formant(Screen& d) {
  const float shift = d.v(0, -12.0f, 12.0f);
  const float throat = d.v(1, -1.0f, 1.0f);
  const ui_core::Vec2 centre{d.cx + shift / 12.0f * 0.16f * d.w, d.cy};
  if (d.lit) screen_glow(d.sp, d.p, centre, 0.9f * d.h, 0.35f + 0.3f * d.level);
  constexpr std::array<float, 3> kSizes{0.42f, 0.29f, 0.17f};
  for (std::size_t k = 0; k < 3; ++k) {
    // The rings wobble at rates of 1.8, 2.5 and 3.2 times theta, so they drift against each other.
    // Unlit, the factor is exactly 1.
    const float wobble =
        d.lit ? std::sin((0.7f * static_cast<float>(k) + 1.8f) * d.theta) * (0.08f * d.level + 0.06f) + 1.0f : 1.0f;
    // Positive throat widens the rings and lowers them; negative throat does the reverse.
    const float rx = kSizes[k] * (1.0f + 0.22f * throat) * d.w * wobble;
    const float ry = kSizes[k] * 1.02f * (1.0f - 0.15f * throat) * d.h * wobble;
    std::array<ui_core::Vec2, 33> ring{};
    // 33 points make 32 steps, so the last point falls on the first and closes the ring.
    for (std::size_t j = 0; j < ring.size(); ++j) {
      const float a = static_cast<float>(j) / 32.0f * 2.0f * std::numbers::pi_v<float>;
      ring[j] = {centre.x + rx * std::cos(a), centre.y + ry * std::sin(a)};
    }
    const ui_core::Color c = k == 1 ? d.s : d.p;
    d.trace(ring, c, c);
  }
  screen_dot(d.sp, d.s, centre, kVocalDotRadius);
}

// ---- Harmonizer, doubler and chorus: voices as waves around the lead.

void paint_harmonizer(Screen& d) {
  const float spread = d.v(3, 0.0f, 1.0f);
  const float mix = d.v(4, 0.0f, 1.0f);
  const bool voice2 = std::round(d.v(1, 0.0f, 6.0f)) >= 1.0f;
  const float harmony = 0.68f * mix + 0.28f;
  struct Voice {
    float offset;
    ui_core::Color colour;
    float intensity;
  };
  // The lead has offset 0 and a fixed strength. An inactive second voice gets strength 0, which
  // the loop below skips, so no line or dot is drawn for it.
  const std::array<Voice, 3> voices{{{0.0f, kWhite, 0.92f}, {-1.0f, d.p, harmony}, {1.0f, d.s, voice2 ? harmony : 0.0f}}};
  // The clamp comes before the cast because converting a negative or oversized float to an integer
  // is undefined. phi = 0.5 gives floor(25.5) = 25, a valid point index.
  const auto dot_index = static_cast<std::size_t>(std::clamp(std::floor(d.phi * 51.0f), 0.0f, 51.0f)) % 52;
  for (const Voice& voice : voices) {
    if (voice.intensity <= 0.01f) continue;
    const float o = voice.offset;
    std::array<ui_core::Vec2, 52> pts{};
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const float t = static_cast<float>(i) / 51.0f;
      // The offset moves a voice by 0.14 to 0.32 of the height, and also changes its wavelength
      // and phase, so the three lines do not run parallel.
      const float y = d.cy + o * d.h * (0.18f * spread + 0.14f) +
                      std::sin(2.0f * std::numbers::pi_v<float> * t * (2.2f + 0.45f * o) - 2.5f * d.theta + 1.1f * o) *
                          (0.12f * d.level + 0.14f) * d.h;
      pts[i] = {d.x0 + t * d.w, y};
    }
    screen_trace(d.sp, pts, voice.colour, voice.colour, 1.8f, voice.intensity);
    if (d.lit && o != 0.0f) screen_dot(d.sp, voice.colour, pts[dot_index], 2.4f);
  }
}

void paint_doubler(Screen& d) {
  const float width = d.v(0, 0.0f, 1.0f);
  const float mix = d.v(4, 0.0f, 1.0f);
  // The centre voice comes last so that it is drawn over the two side voices.
  const std::array<std::pair<float, ui_core::Color>, 3> voices{
      {{-1.0f, d.p}, {1.0f, d.s}, {0.0f, ui_core::Color::opaque(0xeb, 0xf0, 0xff)}}};
  for (const auto& [o, colour] : voices) {
    std::array<ui_core::Vec2, 52> pts{};
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const float t = static_cast<float>(i) / 51.0f;
      // An envelope that is 0 at both ends and 1 in the middle, so the voices meet at the centre
      // line on the left and right and part in between.
      const float e = std::sin(std::numbers::pi_v<float> * t);
      const float y =
          d.cy + e * o * width * 7.5f +
          e * (0.14f * d.level + 0.2f) * d.h *
              std::sin(2.0f * std::numbers::pi_v<float> * 2.4f * t - 2.4f * d.theta + (1.4f * width + 0.45f) * o);
      pts[i] = {d.x0 + t * d.w, y};
    }
    screen_trace(d.sp, pts, colour, colour, 1.8f, 0.68f * mix + 0.25f);
  }
}

void paint_chorus(Screen& d) {
  const float rate = d.v(0, 0.05f, 5.0f);
  const float depth = d.v(1, 0.0f, 1.0f);
  const float mix = d.v(4, 0.0f, 1.0f);
  // A whole number, so the slow drift makes full turns for each turn of theta; a rate of 2 gives
  // round(2.4) = 2.
  const float speed = std::round(0.7f * rate + 1.0f);
  const float intensity = d.lit_or(0.64f * mix + 0.28f, 0.25f);
  for (const float o : {-1.0f, 1.0f, 0.0f}) {
    std::array<ui_core::Vec2, 48> pts{};
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const float t = static_cast<float>(i) / 47.0f;
      const float y =
          (d.cy - 3.0f) + std::cos(3.2f * t + speed * d.theta) * o * depth * 5.0f +
          std::sin(2.0f * std::numbers::pi_v<float> * 2.4f * t - 2.2f * d.theta + (1.4f * depth + 0.6f) * o) *
              (0.14f * d.level + 0.2f) * d.h;
      pts[i] = {d.x0 + t * d.w, y};
    }
    // The side voices get one colour from end to end, and the centre voice runs from primary to
    // secondary.
    const ui_core::Color a = o > 0.0f ? d.s : d.p;
    const ui_core::Color b = o < 0.0f ? d.p : d.s;
    screen_trace(d.sp, pts, a, b, 1.8f, intensity);
  }
  const float from = d.x0 + 14.0f, to = d.x1 - 14.0f, base_y = d.y1 - 4.0f;
  screen_line(d.sp, {from, base_y}, {to, base_y}, 1.0f, vocal_white_at(0x1a));
  // The marker swings back and forth along the base line once per phase cycle.
  const float length = (0.75f * depth + 0.25f) * d.w * 0.38f;
  const float room = std::max(to - from - length, 0.0f);
  // theta = 0 puts the marker at the left end and theta = pi at the right end. room already leaves
  // out the marker's length, so its far end stays on the line.
  const float start = from + (0.5f - 0.5f * std::cos(d.theta)) * room;
  screen_line(d.sp, {start, base_y}, {std::min(start + length, std::max(to, from)), base_y}, 2.0f,
              vocal_scaled(d.p, d.lit_or(0.9f, 0.6f)));
}

// ---- Radio: a narrow band of crunchy wave.

void paint_radio(Screen& d) {
  const float crunch = d.v(0, 0.0f, 1.0f);
  // Centre of the burst as a share of the width, 0.24 to 0.76; 2200 lands on 0.5.
  const float band = std::clamp((d.v(1, 600.0f, 3800.0f) - 600.0f) / 3200.0f, 0.0f, 1.0f) * 0.52f + 0.24f;
  const float flutter = d.v(2, 0.0f, 1.0f);
  const float wobble = 1.0f - 0.25f * std::fabs(std::sin(3.0f * d.theta)) * flutter;
  std::array<ui_core::Vec2, 56> pts{};
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const float t = static_cast<float>(i) / 55.0f;
    // A bell around band: 0.16 of the width away from the centre, the wave is down to about 0.37
    // of its height.
    const float e = std::exp(-((t - band) / 0.16f) * ((t - band) / 0.16f));
    pts[i] = {d.x0 + t * d.w,
              d.cy - std::sin(2.0f * std::numbers::pi_v<float> * t * (6.0f * crunch + 7.0f) - 4.0f * d.theta) * e *
                         wobble * d.h * 0.42f};
  }
  screen_trace(d.sp, pts, d.p, d.s, 1.8f, d.lit_or(0.96f, 0.42f));
  screen_dot(d.sp, d.s, {d.x0 + band * d.w, d.cy}, 2.8f);
}

// ---- Delay: the taps up to 1350 ms and the play head.

void paint_delay(Screen& d) {
  constexpr float kWindowMs = 1350.0f;
  const float time = d.v(0, 40.0f, 1200.0f);
  const float feedback = d.v(1, 0.0f, 0.88f);
  const float mix = d.v(4, 0.0f, 1.0f);
  const bool stereo = std::round(d.v(5, 0.0f, 3.0f)) == 0.0f;
  screen_line(d.sp, {d.x0, d.cy}, {d.x1, d.cy}, 1.0f, vocal_white_at(0x16));
  const float base = 0.35f * d.level + 0.65f;
  float position = 0.0f;
  float echo = 1.0f;  // feedback^(n - 1) from the second tap on
  // Stops at ten taps or at the window's end, whichever comes first. A time of 500 draws taps at
  // 0, 500 and 1000, while 40 uses all ten and ends at 360.
  for (int n = 0; n < 10 && position < kWindowMs; ++n) {
    // echo is multiplied after it is read, so the second tap has mix * base and the third is the
    // first to carry feedback. The direct tap ignores mix.
    const float a = n == 0 ? base : echo * mix * base;
    if (n > 0) echo *= feedback;
    const float half = std::max(d.h * a * 0.42f, 3.0f);
    // The first choice keeps all taps above the line; the other choices send every second one
    // below it.
    const bool down = !stereo && n % 2 == 1;
    const float x = d.x0 + position / kWindowMs * d.w;
    const ui_core::Vec2 tip{x, down ? d.cy + half : d.cy - half};
    const ui_core::Color c = n % 2 == 1 ? d.s : d.p;
    screen_line(d.sp, {x, d.cy}, tip, 2.8f, vocal_scaled(c, std::clamp(a, 0.22f, 0.95f)));
    // Only the first six taps are lit dots; the later ones stay plain.
    ScreenPainter dot = d.sp;
    // Changed on a copy, so the shared painter's lit state stays as it was for the lines that
    // follow.
    dot.lit = d.lit && n < 6;
    screen_dot(dot, c, tip, 2.3f);
    position += time;
  }
  if (d.lit) {
    const float x = d.x0 + vocal_frac_of(2.0f * d.phi) * d.w;
    screen_line(d.sp, {x, d.y0 + 2.0f}, {x, d.y1 - 2.0f}, 1.2f, vocal_white_at(0x55));
  }
}

// ---- Reverb: ripples rising from the source over a floor.

void paint_reverb(Screen& d) {
  const float decay = d.v(0, 0.0f, 1.0f);
  const float damping = d.v(2, 0.0f, 1.0f);
  const float shimmer = d.v(3, 0.0f, 1.0f);
  const float mix = d.v(5, 0.0f, 1.0f);
  const ui_core::Vec2 source{d.cx, d.y1 - 6.0f};
  if (d.lit) screen_glow(d.sp, d.s, {source.x, source.y - 4.0f}, 0.72f * d.h, 0.45f * shimmer + 0.25f);
  for (int i = -3; i <= 3; ++i) {
    const auto fi = static_cast<float>(i);
    // Seven floor lines, 8 apart at the back and 0.15 of the width apart at the front, which gives
    // the look of depth.
    screen_line(d.sp, {d.cx + 8.0f * fi, d.y1 - 20.0f}, {d.cx + 0.15f * d.w * fi, d.y1}, 1.0f, vocal_white_at(0x12));
  }
  const float r0 = 0.78f * d.h * decay + 22.0f;
  const float strength = (0.4f * d.level + 0.6f) * (0.66f * mix + 0.28f);
  for (int k = 0; k < 6; ++k) {
    // Six ripples one sixth of a cycle apart. As p runs from 0 to 1 a ripple grows from the source
    // outward and fades, so its jump back to the start happens while it is invisible.
    const float p = vocal_frac_of(static_cast<float>(k) / 6.0f + 1.8f * d.phi);
    const float rx = 1.85f * r0 * p + 8.0f, ry = 0.88f * r0 * p + 6.0f;
    std::array<ui_core::Vec2, 22> arc{};
    for (std::size_t j = 0; j < arc.size(); ++j) {
      const float a = std::numbers::pi_v<float> * (1.0f + static_cast<float>(j) / 21.0f);
      arc[j] = {source.x + rx * std::cos(a), source.y + ry * std::sin(a)};
    }
    // Damping raises the exponent from 0.75 to 2.75, so ripples fade sooner: halfway out the
    // factor falls from about 0.59 to 0.15.
    const float intensity = std::min(std::pow(1.0f - p, 2.0f * damping + 0.75f) * strength, 0.95f);
    const ui_core::Color c = k % 2 == 0 ? d.p : d.s;
    screen_trace(d.sp, arc, c, c, 1.45f, intensity);
  }
}

// ---- Limiter: level bars held under the ceiling.

void paint_limiter(Screen& d) {
  const float ceiling = d.v(0, -12.0f, 0.0f);
  const float threshold = d.v(1, -24.0f, 0.0f);
  // A ceiling of 0 lies on the top edge and -8 halfway down. The threshold line below uses a scale
  // of its own, 28 units, with limits.
  const float y_c = d.y0 + ceiling / -16.0f * d.h;
  const float bar_w = 0.6f * d.w / 24.0f;
  std::array<ui_core::Vec2, 24> tops{};
  for (std::size_t i = 0; i < tops.size(); ++i) {
    const float fi = static_cast<float>(i);
    const float f = std::clamp(std::fabs(std::sin(9.0f * fi / 23.0f + 2.4f * d.theta)) * 0.62f * (0.65f * d.level + 0.55f) + 0.28f,
                               0.1f, 0.96f);
    const float raw_top = d.y1 - f * d.h;
    // Smaller y is higher, so a bar is held when its free top would reach the ceiling line. With a
    // height of 100, a top edge at 0 and a ceiling of -8, a bar of 0.7 would reach y = 30 but
    // stops at 50 and takes the secondary colour.
    const bool held = raw_top <= y_c;
    const float top = std::max(raw_top, y_c);
    const float x = d.x0 + fi / 23.0f * d.w;
    screen_rect(d.sp, {{x - bar_w / 2, top}, {x + bar_w / 2, d.y1}}, 2, held ? d.s : d.p);
    tops[i] = {x, top};
  }
  screen_area(d.sp, tops, d.s, d.p, d.y1, d.lit_or(0.16f, 0.05f), 0.01f);
  const float y_t = d.y0 + std::clamp(threshold / -28.0f, 0.15f, 0.85f) * d.h;
  screen_line(d.sp, {d.x0, y_t}, {d.x1, y_t}, 1.0f, vocal_white_at(0x1c));
  const std::array<ui_core::Vec2, 2> line{{{d.x0, y_c}, {d.x1, y_c}}};
  screen_trace(d.sp, line, d.p, d.s, 2.0f, d.lit_or(0.96f, 0.45f));
}

}  // namespace

// The ranges here and the cases in paint_vocal_module_screen must agree: a new vocal kind needs
// both, or it is routed elsewhere or draws nothing.
void paint_module_screen_contents(ScreenPainter& sp, const ScreenInputs& in) {
  if (in.kind >= 16 && in.kind <= 20) {
    studio_screen_contents(sp, in);
  } else if (in.kind >= 4 && in.kind <= 15) {
    paint_vocal_module_screen(sp, in);
  } else {
    paint_basic_module_screens(sp, in);
  }
}

void paint_vocal_module_screen(ScreenPainter& sp, const ScreenInputs& in) {
  Screen d(sp, in);
  switch (in.kind) {
    case 4: paint_comp(d); break;
    case 5: paint_preamp(d); break;
    case 6: paint_eq(d); break;
    case 7: paint_exciter(d); break;
    case 8: paint_formant(d); break;
    case 9: paint_harmonizer(d); break;
    case 10: paint_doubler(d); break;
    case 11: paint_chorus(d); break;
    case 12: paint_radio(d); break;
    case 13: paint_delay(d); break;
    case 14: paint_reverb(d); break;
    case 15: paint_limiter(d); break;
    default: break;
  }
}

}  // namespace tessarynth
