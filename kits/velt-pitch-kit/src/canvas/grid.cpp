/*
 * Paints the backdrop of the pitch canvas: pitch rows, spectrum, loop range and time lines, and
 * also the playhead and the hint for an empty canvas. paint_canvas_grid draws in two passes, the
 * opaque rows first and the translucent time layers above them; a caller may run the passes
 * separately but must keep that order. All painters place their shapes through the same
 * PlotGeometry and keep no state between calls. The density of lines and spectrum columns is
 * chosen by time_grid_step and spectrum_columns, which draw nothing themselves.
 */
#include "velt-pitch-kit/canvas/grid.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "canvas_paint.hpp"
#include "pcm-core/numeric.hpp"

namespace velt_pitch_kit {
namespace {

// Beyond a minute, whole minutes: a long take seen whole keeps about a line per 90 points.
constexpr std::array<double, 17> kTimeSteps{0.05, 0.1,   0.25,  0.5,   1.0,    2.0,    5.0,    10.0,  15.0,
                                            30.0, 60.0,  120.0, 300.0, 600.0, 900.0, 1800.0, 3600.0};

// Draws one band per pitch, skipping rows outside the clip so that the cost follows what is
// visible. Rows outside the scale get a single flat colour, without the difference between black
// and white keys.
void paint_rows(ui_core::Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme,
                const ScaleMask& scale, std::optional<float> hover_pitch) {
  const bool dark = theme.dark;
  const ui_core::Color thin = paint::faded(theme.border, dark ? 0.34f : 0.45f);
  const ui_core::Color octave = paint::faded(theme.border, dark ? 0.85f : 0.95f);
  const ui_core::Color white_key =
      paint::pick(dark, paint::rgb(24, 27, 34), paint::rgb(255, 255, 255));
  const ui_core::Color black_key =
      paint::pick(dark, paint::rgb(20, 22, 29), paint::rgb(245, 247, 252));
  const ui_core::Color outside =
      paint::pick(dark, paint::rgb(14, 16, 21), paint::rgb(234, 237, 244));
  const ui_core::Color tonic_tint =
      dark ? paint::rgba(232, 132, 62, 11) : paint::rgba(204, 88, 24, 10);
  const ui_core::Color hover_fill =
      dark ? paint::rgba(255, 255, 255, 10) : paint::rgba(15, 23, 42, 10);
  const ui_core::Color hover_line =
      dark ? paint::rgba(255, 245, 235, 34) : paint::rgba(15, 23, 42, 32);
  const bool any_hovered = hover_pitch.has_value();
  // The hovered pitch is rounded to its row, so 60.4 marks row 60. The 0 for no hover is never
  // matched, because `any_hovered` is tested as well.
  const int hovered = any_hovered ? pcm_core::saturate_cast<int>(std::round(*hover_pitch)) : 0;
  const ui_core::Rect clip = p.clip_rect();
  const float right = g.rect.max.x;
  if (clip.min.x > right || g.plot.min.x > clip.max.x) return;
  for (int pitch = g.low_pitch; pitch <= g.top_pitch; ++pitch) {
    const float top = g.row_top(pitch);
    const float bottom = top + g.row_height;
    if (bottom < clip.min.y || top > clip.max.y) continue;
    const int pc = pitch_class(pitch);
    const ui_core::Rect row{{g.plot.min.x, top}, {right, bottom}};
    if (scale.allowed[static_cast<std::size_t>(pc)]) {
      paint::fill(p, row, is_black_key(pc) ? black_key : white_key);
      // The tint is nearly transparent and has to come after the key colour it lies on.
      if (pc == scale.tonic) paint::fill(p, row, tonic_tint);
    } else {
      paint::fill(p, row, outside);
    }
    if (any_hovered && hovered == pitch) {
      paint::fill(p, row, hover_fill);
      paint::hline(p, g.plot.min.x, right, top + g.row_height * 0.5f, 0.75f, hover_line);
    }
    if (pc == 0)
      paint::hline(p, g.plot.min.x, right, bottom, 1.0f, octave);
    else
      paint::hline(p, g.plot.min.x, right, bottom, 0.6f, thin);
  }
}

void paint_spectrum(ui_core::Painter& p, const PlotGeometry& g, bool dark,
                    const CanvasSpectrum& s) {
  // A count of zero covers missing frames, fewer than two bins and a magnitude buffer that is too
  // short, so the division by `bins - 1` and the subspan below rely on this check.
  const SpectrumColumns columns = spectrum_columns(s, g.plot.max.x - g.plot.min.x);
  if (columns.count == 0) return;
  const ui_core::Color base = paint::pick(dark, paint::rgb(129, 140, 248), paint::rgb(79, 70, 229));
  const float alpha_scale = dark ? 38.0f : 24.0f;
  // Seconds per spectrum frame, kept positive even when the end does not lie after the start.
  const double d = std::fmax(s.end - s.start, 0.000001) / static_cast<double>(s.frames);
  // Half the height of a cell: with 20-point rows, 0.52 * 20 = 10.4, so each cell reaches 5.2
  // points up and down.
  const float half = std::fmin(std::fmax(0.52f * g.row_height, 3.0f), 12.0f) / 2.0f;
  const ui_core::Rect clip = p.clip_rect();
  const float right = g.rect.max.x;
  const float span_hz = s.highest_hz - s.lowest_hz;
  // A bin's row does not depend on the frame: the bins that can land on a visible row are
  // found once, and every column reads only those (the first and last that pass the tests
  // below, so no drawn cell is left out whatever the order of the bins' rows).
  const auto bin_y = [&](std::uint64_t i) -> std::optional<float> {
    // Bins are spaced evenly in hertz: with 5 bins from 100 to 500 Hz, bin 1 lies at 200 Hz.
    const float hz = static_cast<float>(i) / static_cast<float>(s.bins - 1) * span_hz + s.lowest_hz;
    if (!std::isfinite(hz) || !(hz > 0.0f)) return std::nullopt;
    // 440 Hz maps to pitch 69 and each doubling adds 12, so 880 Hz gives 81.
    const float pitch = 12.0f * std::log2(hz / 440.0f) + 69.0f;
    const float y = g.plot.min.y + (static_cast<float>(g.top_pitch) - pitch + 0.5f) * g.row_height;
    // The 12-point margin is wider than the largest half cell of 6, so cells cut by the clip edge
    // are kept.
    if (!(y >= clip.min.y - 12.0f && y <= clip.max.y + 12.0f)) return std::nullopt;
    return y;
  };
  // These start values form an empty range; if no bin is visible, `first_bin` stays above
  // `last_bin` and nothing is drawn.
  std::uint64_t first_bin = s.bins, last_bin = 0;
  for (std::uint64_t i = 0; i < s.bins; ++i)
    if (bin_y(i)) {
      first_bin = std::min(first_bin, i);
      last_bin = i;
    }
  if (first_bin > last_bin) return;
  for (std::uint64_t k = 0; k < columns.count; ++k) {
    // A column shows the first frame of its stride and skips the others, though it is drawn as
    // wide as the whole stride.
    const std::uint64_t f = k * columns.stride;
    const double t0 = s.start + static_cast<double>(f) * d;
    const double t1 = std::fmin(s.end, t0 + static_cast<double>(columns.stride) * d);
    const float x0 = g.time_to_x(t0);
    // Even a very short column gets 1.5 points of width, so it stays visible when zoomed far out.
    const float x1 = std::fmax(g.time_to_x(t1), x0 + 1.5f);
    if (g.plot.min.x > x1 || x0 > right) continue;
    const float cell_left = std::fmax(x0, g.plot.min.x);
    const std::span<const float> frame = s.magnitudes.subspan(f * s.bins, s.bins);
    for (std::uint64_t i = first_bin; i <= last_bin; ++i) {
      const float v = frame[i];
      // Written as a negated test so that NaN magnitudes are skipped too.
      if (!(v >= 0.14f)) continue;
      const std::optional<float> cell_y = bin_y(i);
      if (!cell_y) continue;
      const float y = *cell_y;
      // A magnitude of 0.62 gives a level of 0.5, which is an alpha of 19 in the dark theme and 12
      // in the light one.
      const float level = pcm_core::ordered_clamp(v - 0.12f, 0.0f, 1.0f);
      const auto alpha = pcm_core::saturate_cast<std::uint8_t>(
          pcm_core::ordered_clamp(level * alpha_scale, 0.0f, 255.0f));
      paint::fill(p, ui_core::Rect{{cell_left, y - half}, {x1, y + half}},
                  paint::rgba(base.r, base.g, base.b, alpha));
    }
  }
}

void paint_time_grid(ui_core::Painter& p, const PlotGeometry& g, bool dark, ui_core::Color border) {
  const double step = time_grid_step(g.view_duration, g.plot.max.x - g.plot.min.x);
  // Lines are counted as multiples of the step from time zero, so they keep their times while the
  // view scrolls. A view from 7 to 27 with step 5 runs from 1 to 6, and lines outside the plot are
  // dropped by `inside`.
  const auto first = pcm_core::saturate_cast<std::int64_t>(std::floor(g.view_start / step));
  const auto last = pcm_core::saturate_cast<std::int64_t>(std::ceil((g.view_start + g.view_duration) / step));
  if (first > last) return;
  const ui_core::Color major = paint::faded(border, dark ? 0.48f : 0.58f);
  const ui_core::Color half = paint::faded(border, dark ? 0.22f : 0.28f);
  const float right = g.rect.max.x;
  const auto inside = [&](float x) { return x >= g.plot.min.x && x <= right; };
  // The step is at least a sixteenth of the window, so a sane window has at most 18 lines;
  // the cap keeps a saturated range from looping for ever.
  for (std::int64_t k = first, n = 0; k <= last && n < 64; ++k, ++n) {
    const double t = static_cast<double>(k) * step;
    if (t < 0.0) continue;
    if (const float x = g.time_to_x(t); inside(x))
      paint::vline(p, x, g.plot.min.y, g.plot.max.y, 0.8f, major);
    if (const float x = g.time_to_x(t + step / 2.0); inside(x))
      paint::vline(p, x, g.plot.min.y, g.plot.max.y, 0.6f, half);
    // Leaves before the increment, which would overflow if `last` were saturated at the largest
    // integer.
    if (k == last) break;
  }
}

}  // namespace

// Aims at one line per 90 points, with between 3 and 16 intervals, and takes the first listed step
// that is long enough. For 60 seconds on 900 points the target is 6, so the step is 10. Targets
// above the last entry use that entry.
double time_grid_step(double view_duration, float plot_width) {
  const double target =
      view_duration / static_cast<double>(pcm_core::ordered_clamp(plot_width / 90.0f, 3.0f, 16.0f));
  for (double s : kTimeSteps)
    if (s >= target) return s;
  return kTimeSteps.back();
}

SpectrumColumns spectrum_columns(const CanvasSpectrum& s, float plot_width) {
  if (s.frames == 0 || s.bins < 2) return {};
  // The product is checked for overflow, since a wrapped value could make a short buffer look
  // large enough.
  const std::optional<std::uint64_t> cells = pcm_core::checked_mul(s.frames, s.bins);
  if (!cells || s.magnitudes.size() < *cells) return {};
  const std::uint64_t budget = pcm_core::ordered_clamp<std::uint64_t>(
      pcm_core::saturate_cast<std::uint64_t>(std::ceil(plot_width / 6.0f)), 24, 180);
  // The division rounds down, so the count can exceed the budget but stays below twice it. A width
  // of 600 gives a budget of 100: 1050 frames yield stride 10 and 105 columns, while 199 frames
  // keep stride 1 and 199 columns.
  const std::uint64_t stride = std::max<std::uint64_t>(s.frames / budget, 1);
  return {stride, s.frames / stride + (s.frames % stride != 0 ? 1 : 0)};
}

void paint_canvas_grid(ui_core::Painter painter, const PlotGeometry& g,
                       const velt_kit::Theme& theme, const GridInputs& in) {
  paint_canvas_rows(painter, g, theme, in);
  paint_canvas_time_grid(painter, g, theme, in);
}

void paint_canvas_rows(ui_core::Painter painter, const PlotGeometry& g,
                       const velt_kit::Theme& theme, const GridInputs& in) {
  paint::fill(painter, g.rect,
              paint::pick(theme.dark, paint::rgb(17, 19, 24), paint::rgb(245, 246, 250)));
  // Without a scale the chromatic mask is used.
  const ScaleMask scale = in.scale ? *in.scale : chromatic_scale_mask();
  paint_rows(painter, g, theme, scale, in.hover_pitch);
}

void paint_canvas_time_grid(ui_core::Painter painter, const PlotGeometry& g,
                            const velt_kit::Theme& theme, const GridInputs& in) {
  const bool dark = theme.dark;
  if (in.show_spectrum && in.spectrum) paint_spectrum(painter, g, dark, *in.spectrum);
  if (in.loop_range) {
    const auto [a, b] = *in.loop_range;
    if (b > a + 0.01) {
      const float right = g.rect.max.x;
      // Both ends are clamped to the plot, so a loop wholly outside the view shrinks to no width
      // and is dropped by the test below.
      const float xa = pcm_core::ordered_clamp(g.time_to_x(a), g.plot.min.x, right);
      const float xb = pcm_core::ordered_clamp(g.time_to_x(b), g.plot.min.x, right);
      if (xb > xa + 1.0f)
        paint::fill(painter, ui_core::Rect{{xa, g.plot.min.y}, {xb, g.plot.max.y}},
                    paint::faded(paint::rgb(232, 142, 66), dark ? 0.05f : 0.04f));
    }
  }
  // The lines come last, so that neither the spectrum nor the loop tint covers them.
  paint_time_grid(painter, g, dark, theme.border);
}

void paint_playhead_line(ui_core::Painter painter, const PlotGeometry& g,
                         const velt_kit::Theme& theme, double playhead) {
  const float x = g.time_to_x(playhead);
  // The negated test also rejects a NaN position.
  if (!(x >= g.plot.min.x && x <= g.rect.max.x)) return;
  const ui_core::Color c =
      paint::pick(theme.dark, paint::rgb(241, 245, 249), paint::rgb(30, 41, 59));
  // The wide faint line is a halo and goes below the sharp one.
  paint::vline(painter, x, g.plot.min.y, g.plot.max.y, 4.0f, paint::faded(c, 0.16f));
  paint::vline(painter, x, g.plot.min.y, g.plot.max.y, 1.5f, c);
}

void paint_empty_hint(ui_core::Context& ctx, ui_core::Painter painter, const PlotGeometry& g,
                      const velt_kit::Theme& theme, std::string_view text) {
  const ui_core::Rect clip = painter.clip_rect();
  const float cx = (g.plot.min.x + g.plot.max.x) * 0.5f;
  // The height comes from the clip, not the plot, which keeps the hint centred in the visible part
  // of a scrolled canvas.
  const float cy = (clip.min.y + clip.max.y) * 0.5f;
  // The box leaves 16 points free on each side and is at most 360 wide: a 300-point plot gives
  // 268, so a half width of 134.
  const float half_w = std::fmin(g.plot.width() - 32.0f, 360.0f) * 0.5f;
  const ui_core::Rect box{{cx - half_w, cy - 17.0f}, {cx + half_w, cy + 17.0f}};
  paint::fill(painter, box,
              theme.dark ? paint::rgba(21, 23, 30, 224) : paint::rgba(255, 255, 255, 236), 8);
  painter.rect_stroke(box, ui_core::Radii::same(8), ui_core::Stroke{1.0f, theme.border},
                      ui_core::StrokeKind::centered);
  paint::text_at(ctx, painter, text, ui_core::FontId{12.5f, ui_core::FontFamily::proportional},
                 {cx, cy}, paint::Anchor::center, paint::Anchor::center, theme.text_muted);
}

}  // namespace velt_pitch_kit
