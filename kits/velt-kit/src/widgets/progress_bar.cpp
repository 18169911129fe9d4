/*
 * Draws a horizontal progress bar with an optional caption row above it. The two builder functions
 * return a ProgressBar with its values clamped, and progress_bar_ui clamps them again because the
 * fields can also be set directly. A bar with a known fraction eases toward it and fills from the
 * left; a busy bar shows a segment 0.3 of the track wide that sweeps across. Both forms come down
 * to a start and an end share of the track, s0 and s1, from which the fill rectangle is made.
 * Space is allocated before visibility is tested, so a hidden bar takes the same room.
 */
#include <algorithm>
#include <cmath>

#include "velt-kit/texts/language.hpp"
#include "velt-kit/texts/texts.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/containers.hpp"
#include "velt-kit/widgets/motion.hpp"

namespace velt_kit {

namespace {

// The caption row: 16 tall over the bar, 5 apart; the title at 12 (at least 16 wide), kept 8
// from the percentage or caption at 11.5. The row at least 32 wide.
constexpr float kRowHeight = 16.0f, kRowGap = 5.0f, kMinRowWidth = 32.0f;
constexpr float kTitleFont = 12.0f, kMinTitleWidth = 16.0f, kCaptionFont = 11.5f, kCaptionGap = 8.0f;
// The bar: 3..14 tall (6 by default); a bar of 5 and more glows 1.5 around its fill.
constexpr float kMinHeight = 3.0f, kMaxHeight = 14.0f, kDefaultHeight = 6.0f;
constexpr float kGlowFrom = 5.0f, kGlow = 1.5f;
// The sheen crossing a filling bar: 0.34 of the fill (16..72), over fills wider than 14, with a
// bright edge 4 wide at the fill's end.
constexpr float kSheenShare = 0.34f, kMinSheen = 16.0f, kMaxSheen = 72.0f, kSheenFrom = 14.0f, kEdgeWidth = 4.0f;

// Rounding comes before the clamp, so 7.5 gives 8, and a value past 255 stops there instead of
// wrapping in the narrow type.
std::uint8_t radius_of(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

}  // namespace

ProgressBar progress_bar(std::string_view id, float fraction) {
  ProgressBar bar;
  bar.id = id;
  // std::clamp would let NaN through, so the finite test comes first. Infinity also becomes 0 and
  // not a full bar.
  bar.fraction = std::isfinite(fraction) ? std::clamp(fraction, 0.0f, 1.0f) : 0.0f;
  return bar;
}

ProgressBar progress_bar_height(ProgressBar bar, float height) {
  // A height that is not finite leaves the earlier setting in place; 20 becomes 14 and 1 becomes
  // 3.
  if (std::isfinite(height)) bar.height = std::clamp(height, kMinHeight, kMaxHeight);
  return bar;
}

ui_core::Response progress_bar_ui(const ProgressBar& bar, ui_core::Region& region) {
  ui_core::Context& ctx = region.context();
  const Theme theme = theme_for_ui(region);
  const ui_core::Id id = region.id().child(bar.id);
  const float fraction = std::isfinite(bar.fraction) ? std::clamp(bar.fraction, 0.0f, 1.0f) : 0.0f;
  float t = fraction;
  // Only the painted fill is eased. The percentage and the description use fraction itself, so the
  // number reaches its new value at once while the fill catches up.
  if (!bar.busy)
    t = animate_transition(Easing::Linear, ctx, id.child("fill"), theme.reduced_motion, false, 0.14f, fraction).value;

  return region.scope(ui_core::Layout::top_down(), [&](ui_core::Region& scope) {
    scope.set_spacing({scope.spacing().x, kRowGap});
    std::string right;
    // A caption replaces the percentage, also on a busy bar. An empty caption leaves the right
    // side blank, and then the row exists only if there is a title.
    if (bar.caption)
      right = *bar.caption;
    else if (bar.show_percentage && !bar.busy)
      right = format_percent(active_language(ctx), static_cast<std::uint32_t>(std::max(0.0f, std::round(fraction * 100.0f))));

    const float row_w = std::max(scope.available_rect().width(), kMinRowWidth);
    if (bar.title || !right.empty()) {
      const Rect row = scope.allocate({row_w, kRowHeight});
      if (widget_visible(scope, row)) {
        Painter p = scope.painter().with_clip(row);
        float right_part = 0.0f;
        if (!right.empty()) {
          const TextLayout r = ctx.layout_text(right, FontId{kCaptionFont});
          p.text({row.max.x - r->size.x, row.center().y - r->size.y / 2}, r, theme.text_muted);
          right_part = r->size.x + kCaptionGap;
        }
        if (bar.title) {
          // The title gets what the right-hand text leaves: in a row 200 wide, a percentage 30
          // wide takes 38 with its gap and leaves 162.
          const ElidedText title = layout_elided(ctx, *bar.title, FontId{kTitleFont}, std::max(row.width() - right_part, kMinTitleWidth));
          p.text({row.min.x, row.center().y - title.text->size.y / 2}, title.text, theme.text);
        }
      }
    }

    const float height = std::isfinite(bar.height) ? std::clamp(bar.height, kMinHeight, kMaxHeight) : kDefaultHeight;
    const Rect track = scope.allocate({row_w, height});
    const ui_core::Response response = scope.interact(track, id, ui_core::Sense::hover());
    // A busy bar has no known share, so its value is described as empty.
    ctx.describe(id, ui_core::Role::slider, bar.title.value_or(""),
                 bar.busy ? std::string() : std::to_string(static_cast<int>(std::round(fraction * 100.0f))));
    const std::uint8_t r = radius_of(height / 2.0f);
    const bool enabled = scope.enabled();

    float s0 = 0.0f, s1 = std::clamp(t, 0.0f, 1.0f);
    if (bar.busy) {
      const bool running = enabled && !theme.reduced_motion;
      const float p = cycle_phase(ctx, id.child("busy"), theme.reduced_motion, enabled, 1.2f);
      // At phase 0 the segment starts at -0.3, wholly left of the track, and at phase 1 it starts
      // at 1.0, wholly right of it; the max and min below cut off what lies outside. A segment
      // that is not running rests in the middle, from 0.35 to 0.65.
      const float start = running ? p * 1.3f - 0.3f : 0.35f;
      s0 = std::max(start, 0.0f);
      s1 = std::min(start + 0.3f, 1.0f);
    }
    if (!widget_visible(scope, track)) return response;
    Painter p = scope.painter();
    p.rect_filled(track, Radii::same(r), lerp_color(theme.surface, theme.border, theme.dark ? 0.42f : 0.48f));
    const float tw = track.width();
    float w = std::max(s1 - s0, 0.0f) * tw;
    if (w <= 0.5f) return response;
    // A small fill is widened to the bar's height so its round ends keep their shape: 1% of a
    // track 200 wide is 2, drawn as 6 at the default height. A busy segment is left alone because
    // it has to shrink at the track's ends.
    if (!bar.busy) w = std::max(w, std::min(tw, height));
    const Rect fill = Rect::from_min_size({track.min.x + s0 * tw, track.min.y}, {w, height});
    const Color color = tone_dot_color(theme, bar.tone);
    if (height >= kGlowFrom)
      p.rect_filled({{fill.min.x - kGlow, fill.min.y - kGlow}, {fill.max.x + kGlow, fill.max.y + kGlow}},
                    Radii::same(radius_of(static_cast<float>(r) + kGlow)), color.multiplied(0.18f));
    p.rect_filled(fill, Radii::same(r), color);
    if (!bar.busy && !theme.reduced_motion && enabled && t >= 0.01f && t < 0.995f && w > kSheenFrom) {
      const float phase = cycle_phase(ctx, id.child("sheen"), false, true, 1.35f);
      const float sw = std::clamp(kSheenShare * w, kMinSheen, kMaxSheen);
      // The sheen enters and leaves fully clipped. Over a fill 100 wide it is 34 wide and travels
      // from 34 left of the fill to the fill's right end.
      const float sx = fill.min.x - sw + phase * (w + sw);
      Painter sheen = p.with_clip(fill);
      sheen.rect_filled(Rect::from_min_size({sx, fill.min.y}, {sw, height}), Radii::same(r),
                        premultiply(255, 255, 255, theme.dark ? 64 : 96));
      sheen.rect_filled(Rect::from_min_size({std::max(fill.max.x - kEdgeWidth, fill.min.x), fill.min.y}, {std::min(w, kEdgeWidth), height}),
                        Radii{}, premultiply(255, 255, 255, 90));
    } else {
      cycle_phase(ctx, id.child("sheen"), true, false, 1.35f);
    }
    return response;
  });
}

}  // namespace velt_kit
