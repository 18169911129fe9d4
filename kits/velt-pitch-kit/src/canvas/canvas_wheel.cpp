/*
 * Turns the wheel and the zoom factor over the canvas into a zoom, a pan or a vertical amount for
 * the caller. The zoom factor is tested first, then ctrl, alt and shift in that order; each of
 * these branches changes the view, consumes the wheel and returns 0. A plain wheel pans by its
 * horizontal part and returns its vertical part.
 */
#include "velt-pitch-kit/canvas/canvas_wheel.hpp"

#include <cmath>

#include "pcm-core/numeric.hpp"

namespace velt_pitch_kit {
namespace {

bool wheel_inside_inclusive(ui_core::Rect r, ui_core::Vec2 p) {
  return p.x >= r.min.x && p.x <= r.max.x && p.y >= r.min.y && p.y <= r.max.y;
}

}  // namespace

float canvas_wheel_ui(ui_core::Context& ctx, ui_core::Rect canvas, const PlotGeometry& g,
                      CanvasView& view, double total, float zoom_factor) {
  const std::optional<ui_core::Vec2> pointer = ctx.pointer_latest_position();
  if (!pointer || !wheel_inside_inclusive(canvas, *pointer)) return 0.0f;
  const ui_core::Modifiers mods = ctx.held_modifiers();
  const ui_core::Vec2 d = ctx.wheel_delta();
  const float plot_w = g.plot.max.x - g.plot.min.x;
  // The divisor is at least 1, so an empty plot divides safely; a pointer over the key column
  // anchors at 0.
  const double anchor = pcm_core::ordered_clamp(
      static_cast<double>(pointer->x - g.plot.min.x) / std::fmax(plot_w, 1.0f), 0.0, 1.0);
  const float anchor_y = std::fmax(pointer->y - canvas.min.y, 0.0f);

  if (std::isfinite(zoom_factor) && std::fabs(zoom_factor - 1.0f) > 0.0001f) {
    // The power strengthens the factor: 1.2 becomes about 1.28.
    const float f = pcm_core::ordered_clamp(std::pow(zoom_factor, 1.35f), 0.45f, 2.25f);
    if (mods.alt || mods.shift)
      zoom_rows(view, f, anchor_y);
    else
      zoom_at(view, total, f, anchor);
    ctx.consume_wheel();
    return 0.0f;
  }
  // Written as negated comparisons so that NaN deltas leave here too.
  if (!(std::fabs(d.x) >= 0.01f) && !(std::fabs(d.y) >= 0.01f)) return 0.0f;
  if (mods.ctrl) {
    zoom_at(view, total, pcm_core::ordered_clamp(1.0f + d.y * 0.0045f, 0.65f, 1.55f), anchor);
    ctx.consume_wheel();
    return 0.0f;
  }
  if (mods.alt) {
    zoom_rows(view, pcm_core::ordered_clamp(1.0f + d.y * 0.004f, 0.75f, 1.35f), anchor_y);
    ctx.consume_wheel();
    return 0.0f;
  }
  if (mods.shift) {
    pan_view(view, total, plot_w, std::fabs(d.x) > 0.01f ? d.x : d.y);
    ctx.consume_wheel();
    return 0.0f;
  }
  if (std::fabs(d.x) > 0.01f) {
    pan_view(view, total, plot_w, d.x);
    // The horizontal part is used; the vertical part goes on to the rows below.
    ctx.consume_wheel();
  }
  return std::isfinite(d.y) ? d.y : 0.0f;
}

}  // namespace velt_pitch_kit
