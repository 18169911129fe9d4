/*
 * Shared helpers for widgets: eased values kept per id in context memory, small painting aids, and
 * a centred panel of icon, title and optional body. The eased values are stateful, so a caller
 * asks again on later frames with the same id to carry the motion on. The panel lays itself out in
 * a child region and then reports the room it used, margins included, to its parent.
 */
#include "velt-kit/plugin_small/small_components.hpp"

#include <algorithm>
#include <cmath>

#include "velt-kit/theme/paint.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"

namespace velt_kit {

namespace {

struct SmoothState {
  float value = 0.0f;
  double time = 0.0;
};

constexpr float kSnap = 0.0015f;

}  // namespace

// Closes the gap to target by exponential decay, so the pace follows elapsed time and not the
// number of frames. With rate 10 and dt 0.1 a step covers 1 - e^-1, about 63% of the gap. A
// non-finite target counts as 0, a rate under 1 as 1.
float smooth_toward(ui_core::Context& ctx, ui_core::Id id, float target, float rate) {
  if (!std::isfinite(target)) target = 0.0f;
  if (theme_for_ctx(ctx).reduced_motion) return target;
  double now = ctx.input_time();
  if (!std::isfinite(now) || now < 0.0) now = 0.0;
  const ui_core::Id key = id.child("dk-smooth");
  const float r = std::isfinite(rate) ? std::max(rate, 1.0f) : 1.0f;
  // The seed is the target itself, so an id with no record yet appears at rest.
  const float value = ctx.memory().update(key, SmoothState{target, now}, [&](SmoothState& s) {
    // A clock that steps back gives 0, and a long pause counts as 0.1 at most, so the value
    // doesn't leap to its end.
    const double dt = std::clamp(now - s.time, 0.0, 0.1);
    s.value += (target - s.value) * (1.0f - std::exp(-r * static_cast<float>(dt)));
    // Decay alone only creeps closer; the snap ends it, and with it the repaint requests below.
    if (!std::isfinite(s.value) || std::abs(target - s.value) < kSnap) s.value = target;
    s.time = now;
    return s.value;
  });
  if (std::abs(target - value) >= kSnap) ctx.request_repaint();
  return value;
}

float animate_flag(const Theme& theme, ui_core::Context& ctx, ui_core::Id id, bool on, float duration, Easing easing) {
  const float target = on ? 1.0f : 0.0f;
  if (theme.reduced_motion) {
    // Keep the record in step, so a later change with motion starts from here.
    (void)animate_transition(easing, ctx, id, true, false, duration, target);
    return target;
  }
  const Transition t = animate_transition(easing, ctx, id, false, false, duration, target);
  return std::clamp(t.value, 0.0f, 1.0f);
}

AnchoredPopover with_min_width(AnchoredPopover popover, float width) {
  if (std::isfinite(width)) popover.width = std::max(width, kPopoverMinWidth);
  return popover;
}

void paint_grip(Painter painter, Rect rect, Color color) {
  const Vec2 c = rect.center();
  for (const float dx : {-2.0f, 2.0f})
    for (const float dy : {-4.0f, 0.0f, 4.0f}) painter.circle_filled({c.x + dx, c.y + dy}, 1.0f, color);
}

Shadow floating_card_shadow(bool dark) {
  if (dark) return Shadow{Color{0, 0, 0, 168}, 0, 18, 44, 0};
  return Shadow{Color{0, 0, 0, 36}, 0, 14, 36, 0};
}

namespace {

struct EmptyMetrics {
  // box_extra is the total added to the tile's side: 44 + 14 gives a box of 58, with 7 showing
  // around the tile.
  float tile, glyph, box_extra;
  std::uint8_t tile_radius, backdrop_radius;
  float title;
  float margin_x, margin_y;
};

EmptyMetrics empty_metrics(bool compact) {
  if (compact) return {36.0f, 17.0f, 8.0f, 10, 13, 14.0f, 18.0f, 16.0f};
  return {44.0f, 20.0f, 14.0f, 13, 17, 16.5f, 18.0f, 30.0f};
}

}  // namespace

void empty_state_ui(ui_core::Region& region, const EmptyState& state) {
  const Theme theme = theme_for_ui(region);
  const EmptyMetrics m = empty_metrics(state.compact);
  const Rect avail = region.available_rect();
  // In a vertical parent the panel spans the width; its column is centred inside the margins.
  const bool vertical = !region.layout().horizontal();
  Rect inner = avail;
  inner.min.x += m.margin_x;
  // An area narrower than the two margins gives a width of 0, not a negative one.
  inner.max.x = std::max(inner.min.x, inner.max.x - m.margin_x);
  inner.min.y += m.margin_y;
  ui_core::Region column = region.child(ui_core::Layout::centered(), inner);
  column.set_spacing({column.spacing().x, 7.0f});

  const float box = m.tile + m.box_extra;
  const Rect box_rect = column.allocate({box, box});
  if (widget_visible(column, box_rect)) {
    Painter p = column.painter();
    p.rect_filled(box_rect, ui_core::Radii::same(m.backdrop_radius), color_at_alpha(theme.accent, theme.dark ? 18 : 12));
    const Vec2 c = box_rect.center();
    const Rect tile{{c.x - m.tile * 0.5f, c.y - m.tile * 0.5f}, {c.x + m.tile * 0.5f, c.y + m.tile * 0.5f}};
    const ui_core::Radii radii = ui_core::Radii::same(m.tile_radius);
    p.rect_filled(tile, radii, lerp_color(theme.surface, theme.accent, theme.dark ? 0.16f : 0.10f));
    paint_top_highlight(p, tile, radii, color_at_alpha(Color::opaque(255, 255, 255), theme.dark ? 22 : 120));
    const float g = m.glyph * 0.5f;
    paint_icon(state.icon, p, Rect{{c.x - g, c.y - g}, {c.x + g, c.y + g}}, theme.accent_strong);
  }
  dialog_space(column, 4.0f);
  const float wrap = std::max(column.available_rect().width(), 1.0f);
  (void)dialog_text_ui(column, state.title, ui_core::FontId{m.title, strong_font_family(column)}, theme.text, wrap);
  if (!state.body.empty()) {
    const float w = std::clamp(column.available_rect().width(), 80.0f, 360.0f);
    (void)dialog_text_ui(column, state.body, ui_core::FontId{12.0f}, theme.text_muted, w);
  }
  dialog_space(column, 6.0f);

  Rect used = column.used_rect();
  // inner had no bottom margin, so it is added here; the next line takes the top margin back in.
  used.max.y += m.margin_y;
  used.min.y = avail.min.y;
  if (vertical) {
    used.min.x = avail.min.x;
    // The body is given at least 80 of width, so content can be wider than the area and must still
    // count.
    used.max.x = std::max(avail.max.x, used.max.x);
  } else {
    used.min.x -= m.margin_x;
    used.max.x += m.margin_x;
  }
  region.allocate_rect(used);
}

}  // namespace velt_kit
