/*
 * Draws a status bar along the bottom of a region, times out status messages and draws toolbar
 * separators. status_bar_frame_ui paints the panel, hands an inset child region to
 * status_bar_content_ui and then rules the top edge over the result. The content is measured from
 * the right: the detail takes its width first, and the title with its badge or dot gets what
 * remains. status_message_timeout is independent of the drawing and keeps its state in an optional
 * owned by the caller, to be passed in again on later frames.
 */
#include <algorithm>
#include <cmath>

#include "ui-core/area.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/containers.hpp"

namespace velt_kit {

namespace {

constexpr float kBarHeight = 29.0f;
constexpr double kStatusSeconds = 5.0;
// The bar's content inset 14 left and 12 right; the window's
// rounded bottom corners 10.
constexpr float kInsetLeft = 14.0f, kInsetRight = 12.0f;
constexpr std::uint8_t kWindowCorner = 10;
// The detail at 11 on the right, 8 from the title at 11.5; the title starts 14 in, or 26 in
// after a tone's badge, which frames the title with 8 to spare (at least 20 wide, 21 tall,
// radius 6, its icon 13 square at 6.5). A neutral title has a dot of 3.2 at 3.5.
constexpr float kDetailFont = 11.0f, kStatusTitleFont = 11.5f, kDetailGap = 8.0f;
constexpr float kTitleStart = 14.0f, kBadgeTitleStart = 26.0f, kBadgeSpare = 8.0f;
constexpr float kMinBadge = 20.0f, kBadgeHalfHeight = 10.5f;
constexpr std::uint8_t kBadgeRadius = 6;
constexpr float kBadgeIconLeft = 6.5f, kBadgeIconRight = 19.5f, kBadgeIconHalf = 6.5f;
constexpr float kDotCentre = 3.5f, kDotRadius = 3.2f, kMinTitleSpace = 4.0f;
constexpr float kSeparatorHeight = 18.0f;

// How far the title colour moves from the plain text colour towards the tone's colour, for dark
// and light themes, and the icon for the badge.
struct ToneLook {
  float mix_dark, mix_light;
  IconId icon;
};

ToneLook tone_look(Tone tone) {
  switch (tone) {
    case Tone::Accent: return {0.35f, 0.65f, 132};
    case Tone::Success: return {0.32f, 0.62f, 139};
    case Tone::Warning: return {0.38f, 0.68f, 133};
    case Tone::Danger: return {0.36f, 0.72f, 134};
    case Tone::Neutral: break;
  }
  return {0.35f, 0.35f, 0};
}

// Mixes the tone into the text colour: Accent in a dark theme goes 0.35 of the way to
// accent_strong, in a light one 0.65. Neutral, or a value outside the enum, falls through to a
// muted text colour.
Color title_color(const Theme& theme, Tone tone) {
  const ToneLook look = tone_look(tone);
  const float t = theme.dark ? look.mix_dark : look.mix_light;
  switch (tone) {
    case Tone::Accent: return lerp_color(theme.text, theme.accent_strong, t);
    case Tone::Success: return lerp_color(theme.text, theme.success, t);
    case Tone::Warning: return lerp_color(theme.text, theme.warning, t);
    case Tone::Danger: return lerp_color(theme.text, theme.danger, t);
    case Tone::Neutral: break;
  }
  return lerp_color(theme.text, theme.text_muted, 0.35f);
}

}  // namespace

ui_core::Response status_bar_frame_ui(const StatusBar& bar, ui_core::Region& region) {
  ui_core::Context& ctx = region.context();
  const Theme theme = theme_for_ui(region);
  const Rect avail = region.available_rect();
  // Sits on the bottom edge: with avail from y 0 to 600 the panel starts at 571. If less than 29
  // is available, it starts at the top of avail instead of above it.
  const Rect panel{{avail.min.x, std::max(avail.min.y, avail.max.y - kBarHeight)}, avail.max};
  const auto [maximized, fullscreen] = ctx.viewport_maximized_fullscreen();
  // A maximized or fullscreen window has square corners, so the panel must not round its own
  // there.
  const std::uint8_t corner = bar.rounded && !maximized && !fullscreen ? kWindowCorner : 0;
  if (widget_visible(region, panel)) {
    Painter p = region.painter();
    p.rect_filled(panel, Radii{0, 0, corner, corner}, theme.surface);
  }
  ui_core::Region content =
      region.child(ui_core::Layout::left_to_right(),
                   Rect{{panel.min.x + kInsetLeft, panel.min.y}, {panel.max.x - kInsetRight, panel.max.y}}, bar.id);
  // Called even when the panel is not visible, so the caller still gets a response and the bar is
  // still described.
  const ui_core::Response r = status_bar_content_ui(bar, content);
  if (widget_visible(region, panel))
    region.painter().line({panel.min.x, panel.min.y + 0.5f}, {panel.max.x, panel.min.y + 0.5f}, Stroke{1.0f, theme.border});
  region.allocate_rect(panel);
  return r;
}

ui_core::Response status_bar_content_ui(const StatusBar& bar, ui_core::Region& region) {
  ui_core::Context& ctx = region.context();
  const Theme theme = theme_for_ui(region);
  const Rect avail = region.available_rect();
  const Rect rect = region.allocate({std::max(avail.width(), 0.0f), std::min(std::max(avail.height(), 0.0f), kBarHeight)});
  const ui_core::Response r = region.interact(rect, bar.id.child("status"), ui_core::Sense::hover());
  ctx.describe(r.id, ui_core::Role::label, bar.title, bar.detail.value_or(""));
  if (!widget_visible(region, rect)) return r;

  // A given detail is read where it lies; only items are joined into a text of their own.
  std::string joined;
  // Items "A", "B" and "C" become "A · B · C". The detail view below may point into joined, so
  // joined must stay unchanged while detail is in use.
  if (!bar.detail) {
    for (std::size_t i = 0; i < bar.detail_items.size(); ++i) {
      if (i > 0) joined += " · ";
      joined += bar.detail_items[i];
    }
  }
  const std::string_view detail = bar.detail ? *bar.detail : std::string_view(joined);
  const float width = std::max(rect.width(), 0.0f);
  const float cy = rect.center().y;
  const FontId small{kDetailFont};
  const float detail_w = detail.empty() ? 0.0f : ctx.layout_text(detail, small)->size.x;
  // The detail may take at most half the width. At width 200, a detail of 150 is cut to 100, and
  // with the gap of 8 the title side keeps 92. Without a detail both dw and gap are 0.
  const float dw = std::min(width / 2.0f, detail_w);
  const float gap = dw > 0.0f ? std::min(width - dw, kDetailGap) : 0.0f;
  if (dw > 0.0f) {
    const Rect area{{rect.max.x - dw, rect.min.y}, rect.max};
    ui_core::Region detail_region = region.child(ui_core::Layout::right_to_left(), area, bar.id.child("performance"));
    const ElidedText d = layout_elided(ctx, detail, small, dw);
    detail_region.painter().with_clip(area).text({area.max.x - d.text->size.x, cy - d.text->size.y / 2}, d.text,
                                                 theme.text_muted);
  }

  // A tone numbered above 4 is handled as neutral: no badge, a dot and the neutral colour.
  const bool badge = bar.tone != Tone::Neutral && static_cast<std::uint8_t>(bar.tone) <= 4;
  const float left_end = rect.max.x - dw - gap - (badge ? kBadgeSpare : 0.0f);
  const Color color = title_color(theme, badge ? bar.tone : Tone::Neutral);
  const float start = rect.min.x + (badge ? kBadgeTitleStart : kTitleStart);
  // At width 300 with a detail of 80 and a badge, left_end lies 300 - 80 - 8 - 8 = 204 from the
  // left, and the title, starting at 26, has 178.
  const float space = std::max(0.0f, left_end - start);
  const TextLayout whole = ctx.layout_text(bar.title, FontId{kStatusTitleFont});
  // The max keeps the clip from turning inside out when the detail and gaps leave no room.
  Painter p = region.painter().with_clip({rect.min, {std::max(left_end, rect.min.x), rect.max.y}});
  if (badge) {
    // A title of 100 that fits gives a badge of 100 + 26 + 8 = 134. The outer min stops the badge
    // at left_end, so a long title cannot push it into the detail.
    const float bw = std::min(std::min(space, whole->size.x) + kBadgeTitleStart + kBadgeSpare, left_end - rect.min.x);
    if (bw > kMinBadge) {
      const Rect b{{rect.min.x, cy - kBadgeHalfHeight}, {rect.min.x + bw, cy + kBadgeHalfHeight}};
      p.rect_filled(b, Radii::same(kBadgeRadius), color.multiplied(theme.dark ? 0.14f : 0.11f));
      p.rect_stroke(b, Radii::same(kBadgeRadius), Stroke{1.0f, color.multiplied(theme.dark ? 0.36f : 0.32f)}, StrokeKind::inside);
      paint_icon(tone_look(bar.tone).icon, p, {{rect.min.x + kBadgeIconLeft, cy - kBadgeIconHalf}, {rect.min.x + kBadgeIconRight, cy + kBadgeIconHalf}}, color);
    }
  } else {
    p.circle_filled({rect.min.x + kDotCentre, cy}, kDotRadius, color);
  }
  if (space > kMinTitleSpace) {
    const ElidedText title = layout_elided(ctx, bar.title, FontId{kStatusTitleFont}, space);
    p.text({start, cy - title.text->size.y / 2}, title.text, color);
  }
  // An explicit hover detail is shown below the full title. Otherwise a tooltip appears only if
  // the title was too wide for its space; the 0.5 tolerates small differences in measurement.
  if (bar.hover_detail) {
    std::string tip(bar.title);
    tip += '\n';
    tip += *bar.hover_detail;
    ui_core::hover_text(ctx, r, tip);
  } else if (whole->size.x > space + 0.5f) {
    ui_core::hover_text(ctx, r, bar.title);
  }
  return r;
}

// Returns true once, in the call that finds the message expired, and resets the state. Passing the
// same message again after that starts a new five seconds, so the caller should drop it on true. A
// message counts as new when its title or detail differs, and the state keeps its own copies of
// both for that comparison.
bool status_message_timeout(std::optional<StatusTimeout>& state, ui_core::Context& ctx, std::optional<StatusMessage> message) {
  if (!message) {
    state.reset();
    return false;
  }
  const double now = ctx.input_time();
  if (!std::isfinite(now)) return false;
  if (!state || state->title != message->title || state->detail != message->detail)
    state = StatusTimeout{std::string(message->title), std::string(message->detail), now + kStatusSeconds};
  const double remaining = state->expires_at - now;
  if (remaining <= 0.0) {
    state.reset();
    return true;
  }
  // Without this wake-up an idle window might not draw again in time to notice the expiry. A
  // message first seen at 100 expires at 105, so at 103 it asks for a repaint in 2 seconds. The
  // cap covers a clock that has gone backwards.
  ctx.request_repaint_after(std::min(remaining, kStatusSeconds));
  return false;
}

ui_core::Response toolbar_separator_ui(ui_core::Region& region) {
  const Rect rect = region.allocate({kToolbarSeparatorWidth, kSeparatorHeight});
  // Builds an id from the position in sixteenths: x 100 and y 4 become 1600 and 64, then 1600 *
  // 100000007 + 64. Separators at different places in one region thus get different ids, but one
  // that moves changes its id. Clamping comes before the cast because converting a float beyond
  // the integer's range is undefined.
  const auto at = [](float v) { return static_cast<std::int64_t>(ui_core::clamp_coordinate(v) * 16.0f); };
  const ui_core::Response r = region.interact(
      rect, region.id().child("velt-separator", at(rect.min.x) * 100000007 + at(rect.min.y)), ui_core::Sense::hover());
  if (widget_visible(region, rect)) {
    const float x = rect.center().x;
    region.painter().line({x, rect.min.y + 1}, {x, rect.max.y - 1}, Stroke{1.0f, theme_for_ui(region).border});
  }
  return r;
}

}  // namespace velt_kit
