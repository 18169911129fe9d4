// The note body: a ribbon following the note's target curve, tapered at its ends, hatched,
// outlined, and marked when selected or hovered.
#include <algorithm>
#include <array>
#include <cmath>

#include "canvas_paint.hpp"
#include "pcm-core/numeric.hpp"
#include "velt-pitch-kit/canvas/note_painters.hpp"

namespace velt_pitch_kit {
namespace {

// Turns one note's inputs and the plot geometry into painter calls, keeping nothing between calls.
// paint_shapes first derives thickness, sample count and opacity, and a narrow, unmarked note
// leaves early as a single rectangle. Otherwise curve_pitch_at and level_at are sampled at up to
// 64 positions into centre, upper and lower arrays, and every later layer reads those same arrays
// so that they line up. Paint order is the stacking order: halo, body, hatching, outline, then the
// centre line and end caps.
constexpr std::size_t kMaxSamples = 64;

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// The note's curve pitch at t within its run, or none (the row centre is used).
std::optional<float> curve_pitch_at(std::span<const ContourPoint> run, double t) {
  // The run must be sorted by time, because the search assumes it. Only the two points next to t
  // are considered, and one counts only when its voiced flag is 1 and its pitch is finite.
  if (run.empty()) return std::nullopt;
  const auto next_it =
      std::partition_point(run.begin(), run.end(), [&](const ContourPoint& p) { return p.time < t; });
  const auto voiced = [](const ContourPoint& p) { return p.voiced == 1 && std::isfinite(p.pitch); };
  const ContourPoint* next = next_it != run.end() && voiced(*next_it) ? &*next_it : nullptr;
  const ContourPoint* prev = next_it != run.begin() && voiced(*(next_it - 1)) ? &*(next_it - 1) : nullptr;
  if (prev && next) {
    const double span = next->time - prev->time;
    // Points less than 0.12 apart are joined by a straight line; a longer gap holds the earlier
    // pitch. With 60 at 1.00 and 62 at 1.10, t = 1.05 gives 61; were the second point at 1.20, it
    // would give 60. The small minimum distance keeps the division away from zero.
    if (next->time > prev->time + 0.000001 && span < 0.12) {
      const float f =
          static_cast<float>(pcm_core::ordered_clamp((t - prev->time) / span, 0.0, 1.0));
      return prev->pitch + (next->pitch - prev->pitch) * f;
    }
    return prev->pitch;
  }
  if (prev) return prev->pitch;
  if (next) return next->pitch;
  return std::nullopt;
}

float level_at(std::span<const float> levels, float u) {
  // Without levels a note gets an even 0.72. Otherwise u in 0..1 is spread over the list: five
  // levels and u = 0.6 give q = 2.4, so 40 % of the way from level 2 to level 3. The lower limit
  // on each level keeps quiet parts visible, and a non-finite level becomes that limit.
  if (levels.empty()) return 0.72f;
  const auto lv = [&](std::size_t i, float lo) {
    return pcm_core::ordered_clamp(finite_or(levels[i], lo), lo, 1.0f);
  };
  if (levels.size() == 1) return lv(0, 0.16f);
  const float q = std::fmin(u, 1.0f) * static_cast<float>(levels.size() - 1);
  const float fl = std::floor(q);
  const std::size_t i0 = std::min(pcm_core::saturate_cast<std::size_t>(fl), levels.size() - 1);
  const std::size_t i1 = std::min(i0 + 1, levels.size() - 1);
  const float a = lv(i0, 0.14f);
  return a + (lv(i1, 0.14f) - a) * (q - fl);
}

// A ribbon's quads, filled as one batch: a note's tens of quads take one shape.
struct Quads {
  // Room for 64 quads. add does not check it, so a caller may add at most that many between two
  // fills; a ribbon of n samples needs n - 1, at most 63.
  std::array<ui_core::Vec2, 4 * kMaxSamples> points{};
  std::size_t count = 0;
  void add(ui_core::Vec2 a, ui_core::Vec2 b, ui_core::Vec2 c, ui_core::Vec2 d) {
    points[4 * count] = a, points[4 * count + 1] = b, points[4 * count + 2] = c, points[4 * count + 3] = d;
    ++count;
  }
  void fill(ui_core::Painter& p, ui_core::Color colour) {
    p.fills(std::span<const ui_core::Vec2>(points.data(), 4 * count), 4, colour);
    // Emptying the batch here lets the halo, body and hatch band reuse the same storage one after
    // another.
    count = 0;
  }
};

}  // namespace

float canvas_pixels_per_point(const ui_core::Context& ctx, const ui_core::Painter& p) {
  // The layer's own zoom counts too, so the detail limits follow real screen pixels. A zero,
  // negative or non-finite product falls back to 1.
  const float ppp = ctx.pixels_per_point() * ctx.layer_transform(p.layer()).scale;
  return std::isfinite(ppp) && ppp > 0.0f ? ppp : 1.0f;
}

void paint_shapes(ui_core::Painter& p, const PlotGeometry& g, const NoteShapeInputs& in,
                  bool full_detail) {
  const float rows = g.row_height;
  const float x0 = in.rect.x0;
  const float x1 = in.rect.x1;
  // The half row puts the note at the middle of its row: with a top pitch of 96 and rows of 20,
  // pitch 60 lies 36.5 * 20 = 730 below the plot's top.
  const float yN = g.plot.min.y + (static_cast<float>(g.top_pitch) - in.pitch + 0.5f) * rows;
  const float width = std::fmax(x1 - x0, 8.0f);
  // Dividing by 24 softens the effect of gain: -12 dB gives about 0.32. The limits on thickness
  // below then hold the factor to 0.16..1.65, so +6 dB, at about 1.78, already reaches the top.
  const float g_lin =
      std::pow(10.0f, pcm_core::ordered_clamp(finite_or(in.gain_db, 0.0f), -24.0f, 12.0f) / 24.0f);
  // About one sample every 4 points: a width of 100 gives 25. The minimum of 10 also keeps the n -
  // 1 divisors above zero, and the maximum is the size of the arrays.
  const std::size_t n = std::clamp(pcm_core::saturate_cast<std::size_t>(std::round(width / 4.0f)),
                                   std::size_t{10}, kMaxSamples);
  const float heat = std::fmin(finite_or(in.heat, 1.0f), 1.2f);
  // This is a half height, since it is applied both above and below the centre. Rows of 20, heat 1
  // and 0 dB give 0.6 * 20 * 1.06 = 12.72, under the cap of 21.2.
  const float thickness = std::fmin(
      1.06f * rows,
      std::fmax(2.4f, 0.6f * rows * pcm_core::ordered_clamp(0.48f * heat + 0.58f, 0.45f, 1.22f) *
                          pcm_core::ordered_clamp(g_lin, 0.16f, 1.65f)));
  // Scales how far the ribbon departs from its row centre, from 0 (flat) to 0.7.
  const float vib = pcm_core::ordered_clamp(finite_or(in.vibrato, 0.0f), 0.0f, 2.0f) * 0.35f;
  const double duration = std::fmax(in.end - in.start, 0.0001);
  const bool dark = in.dark;
  const float ppp = in.pixels_per_point;

  const float body_f = in.selected  ? (dark ? 0.82f : 0.72f)
                       : in.playing ? (dark ? 0.76f : 0.66f)
                       : in.hovered ? (dark ? 0.7f : 0.6f)
                                    : (dark ? 0.6f : 0.52f);
  const ui_core::Color body = paint::faded(in.colours.fill, body_f);

  // Zoomed out: a note spanning less than 2 pixels is one quad of its mean thickness.
  const float span_px = (g.time_to_x(in.end) - x0) * ppp;
  // The span is measured from the note's end time, not from width, which is never below 8. Writing
  // the test as a negated >= also sends a NaN span to the single quad.
  if (!full_detail && !in.selected && !in.hovered && !(span_px >= 2.0f)) {
    float level_sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) level_sum += level_at(in.levels, static_cast<float>(i) / static_cast<float>(n - 1));
    const float h = std::fmax(2.2f, thickness * (0.66f * level_sum / static_cast<float>(n) + 0.34f) * 0.9f);
    p.rect_filled(ui_core::Rect{{x0, yN - h}, {x0 + width, yN + h}}, ui_core::Radii{}, body);
    return;
  }

  const std::size_t begin = curve_points_start(in.curve, in.start);
  // The end is never before the beginning, so the unsigned count passed to subspan cannot wrap
  // around.
  const std::size_t end = std::max(begin, curve_points_end(in.curve, in.end));
  const std::span<const ContourPoint> run = in.curve.subspan(begin, end - begin);

  std::array<ui_core::Vec2, kMaxSamples> centre{};
  std::array<ui_core::Vec2, kMaxSamples> upper{};
  std::array<ui_core::Vec2, kMaxSamples> lower{};
  for (std::size_t i = 0; i < n; ++i) {
    const float u = static_cast<float>(i) / static_cast<float>(n - 1);
    float yC = yN;
    if (const auto cp = curve_pitch_at(run, in.start + static_cast<double>(u) * duration))
      yC = g.plot.min.y + (static_cast<float>(g.top_pitch) - (*cp + in.shift) + 0.5f) * rows;
    const float l = level_at(in.levels, u);
    // The ends rise over the first 8 % and fall over the last 10 %. At u = 0.04 the taper is 0.5
    // to the power 0.36, about 0.78; at the very ends it is 0, and the limit below keeps 38 % of
    // the height.
    const float taper = std::pow(
        std::fmin(u / 0.08f, 1.0f) * pcm_core::ordered_clamp((1.0f - u) / 0.1f, 0.0f, 1.0f), 0.36f);
    const float e = pcm_core::ordered_clamp(taper, 0.38f, 1.0f);
    const float h = std::fmax(2.2f, thickness * (0.66f * l + 0.34f) * e);
    const float x = x0 + u * width;
    // The curve's departure is limited to 0.45 of a row before scaling, so even at full vibrato
    // the centre moves at most 0.315 of a row from yN.
    const float yc = yN + pcm_core::ordered_clamp(yC - yN, -0.45f * rows, 0.45f * rows) * vib;
    centre[i] = {x, yc};
    upper[i] = {x, yc - h};
    lower[i] = {x, yc + h};
  }

  Quads quads;
  // The halo reaches 2.5 points beyond the ribbon above and below, and goes first so that the body
  // is painted over it.
  if (in.selected) {
    const ui_core::Color halo = paint::faded(in.colours.fill, dark ? 0.32f : 0.22f);
    for (std::size_t j = 1; j < n; ++j)
      quads.add(upper[j - 1] - ui_core::Vec2{0, 2.5f}, upper[j] - ui_core::Vec2{0, 2.5f},
                lower[j] + ui_core::Vec2{0, 2.5f}, lower[j - 1] + ui_core::Vec2{0, 2.5f});
    quads.fill(p, halo);
  }
  for (std::size_t j = 1; j < n; ++j) quads.add(upper[j - 1], upper[j], lower[j], lower[j - 1]);
  quads.fill(p, body);

  // Hatching: a stable pattern of short strokes that depends only on the pitch and the index.
  const std::size_t m = std::clamp(pcm_core::saturate_cast<std::size_t>(std::floor(width / 2.5f)),
                                   std::size_t{3}, std::size_t{180});
  const ui_core::Color hatch = dark ? paint::faded(in.colours.light, in.selected ? 0.62f : 0.44f)
                                    : paint::rgba(255, 255, 255, in.selected ? 165 : 125);
  const float pitch = in.pitch;
  // Reads the ribbon between its samples at s in 0..1. Capping i at n - 2 keeps a[i + 1] inside
  // the filled part; with n = 25, s = 0.5125 gives q = 12.3, so 30 % of the way from sample 12 to
  // 13.
  const auto sample = [&](float s) {
    const float q = s * static_cast<float>(n - 1);
    const float fl = std::floor(q);
    const std::size_t i = std::min(pcm_core::saturate_cast<std::size_t>(fl), n - 2);
    const float f = q - fl;
    const auto lerp = [&](const std::array<ui_core::Vec2, kMaxSamples>& a) {
      return a[i].y + (a[i + 1].y - a[i].y) * f;
    };
    return std::array<float, 3>{lerp(centre), lerp(upper), lerp(lower)};
  };
  if (!full_detail && width / static_cast<float>(m) * ppp < 1.0f) {
    // Strokes closer than a pixel blend into one colour: fill the band they cover.
    for (std::size_t j = 1; j < n; ++j) {
      const auto band = [&](std::size_t i) {
        // The band's edges are the strokes' mean reach. The average of |sin| and |cos| is 2/pi,
        // about 0.637, so 0.637 * 0.48 + 0.52 = 0.826 above and 0.637 * 0.52 + 0.48 = 0.811 below.
        const float a = std::fmax((lower[i].y - upper[i].y) * 0.48f, 1.8f);
        return std::pair{ui_core::Vec2{centre[i].x, centre[i].y - a * 0.826f},
                         ui_core::Vec2{centre[i].x, centre[i].y + a * 0.811f}};
      };
      const auto [u0, l0] = band(j - 1);
      const auto [u1, l1] = band(j);
      quads.add(u0, u1, l1, l0);
    }
    quads.fill(p, hatch);
  } else {
    // One batch of strokes: a wide note has up to 180.
    std::array<ui_core::LineSegment, 180> strokes{};
    for (std::size_t k = 0; k < m; ++k) {
      const float kf = static_cast<float>(k);
      const float s = (kf + 0.5f) / static_cast<float>(m);
      const auto [yc, yu, yl] = sample(s);
      const float a = std::fmax((yl - yu) * 0.48f, 1.8f);
      const float x = x0 + s * width;
      // Each stroke reaches 0.52 to 1 times a upwards and 0.48 to 1 times a downwards. As a is
      // 0.48 of the full height, strokes end just inside the ribbon's edge.
      strokes[k] = {{x, yc - a * (std::fabs(std::sin(pitch + 1.73f * kf)) * 0.48f + 0.52f)},
                    {x, yc + a * (std::fabs(std::cos(2.11f * kf + 0.5f * pitch)) * 0.52f + 0.48f)},
                    ui_core::Stroke{1.1f, hatch}};
    }
    p.lines(std::span<const ui_core::LineSegment>(strokes.data(), m));
  }

  // Runs along the upper edge left to right, back along the lower edge, and repeats the first
  // point to end where it began: 2n + 1 points.
  std::array<ui_core::Vec2, 2 * kMaxSamples + 1> outline{};
  for (std::size_t i = 0; i < n; ++i) {
    outline[i] = upper[i];
    outline[n + i] = lower[n - 1 - i];
  }
  outline[2 * n] = upper[0];
  const ui_core::Stroke edge =
      in.selected
          ? ui_core::Stroke{1.65f,
                            paint::pick(dark, paint::rgb(255, 250, 240), paint::rgb(15, 23, 42))}
          : ui_core::Stroke{
                1.15f, paint::faded(in.colours.outline, in.hovered || in.playing ? 0.95f : 0.8f)};
  p.path(std::span<const ui_core::Vec2>(outline.data(), 2 * n + 1), false, ui_core::Color{}, edge);

  if (in.selected || in.hovered) {
    const ui_core::Color line = dark ? paint::rgba(255, 250, 240, in.selected ? 115 : 68)
                                     : paint::rgba(24, 24, 30, in.selected ? 95 : 55);
    // Drawn at the note's own pitch rather than along the curve, so the ribbon's departure from it
    // can be seen.
    paint::hline(p, x0 + 3.0f, x1 - 3.0f, yN, 0.85f, line);
    if (x1 - x0 >= 24.0f) {
      // Half the cap's height: rows of 20 give 10.8 * 1.15 / 2 = 6.21, and the limits keep it
      // within 3.5 to 8.
      const float c =
          pcm_core::ordered_clamp(std::fmax(0.54f * rows, 9.0f) * 1.15f, 7.0f, 16.0f) / 2.0f;
      const ui_core::Color cap =
          paint::faded(paint::pick(dark, paint::rgb(248, 250, 252), paint::rgb(15, 23, 42)),
                       in.selected ? 0.85f : 0.45f);
      paint::vline(p, x0 + 1.5f, yN - c, yN + c, 2.0f, cap);
      paint::vline(p, x1 - 1.5f, yN - c, yN + c, 2.0f, cap);
    }
  }
}

}  // namespace velt_pitch_kit
