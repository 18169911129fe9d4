/*
 * Supplies the edge behaviour and overlays of a window that draws its own frame: corner radius,
 * outline, resize zones and a drop overlay. The outline and resizing are off while the window is
 * maximized or fullscreen, and the radius is then 0. For resizing, edge_resize_zone takes the
 * pointer from the context, has resize_zone_at classify it, sets the cursor and calls the hook on
 * a press. paint_drop_overlay stands apart and depends only on its arguments and the context's
 * text layout.
 */
#include <algorithm>
#include <cmath>

#include "velt-kit/theme/kit_state.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/widgets/modal.hpp"

namespace velt_kit {

namespace {

constexpr float kCorner = 12.0f;
constexpr float kEdge = 7.0f;

// Opposite directions share a cursor, since both resize along the same line.
ui_core::CursorIcon resize_cursor(ResizeDirection d) {
  switch (d) {
    case ResizeDirection::NorthWest:
    case ResizeDirection::SouthEast: return ui_core::CursorIcon::resize_nwse;
    case ResizeDirection::NorthEast:
    case ResizeDirection::SouthWest: return ui_core::CursorIcon::resize_nesw;
    case ResizeDirection::East:
    case ResizeDirection::West: return ui_core::CursorIcon::resize_horizontal;
    case ResizeDirection::North:
    case ResizeDirection::South: break;
  }
  return ui_core::CursorIcon::resize_vertical;
}

}  // namespace

float root_corner_radius(const ui_core::Context& ctx) {
  const auto [maximized, fullscreen] = ctx.viewport_maximized_fullscreen();
  return maximized || fullscreen ? 0.0f : 10.0f;
}

void paint_root_hairline(ui_core::Context& ctx) {
  const auto [maximized, fullscreen] = ctx.viewport_maximized_fullscreen();
  if (maximized || fullscreen) return;
  const Rect s = ctx.screen_rect();
  Painter p(ctx, ui_core::LayerId{ui_core::Order::foreground, ui_core::Id::global("ostrel-root-hairline")}, s);
  // Inset by half a unit on each side; the radius of 10 has to agree with root_corner_radius.
  p.rect_stroke({{s.min.x + 0.5f, s.min.y + 0.5f}, {s.max.x - 0.5f, s.max.y - 0.5f}}, Radii::same(10),
                Stroke{1.0f, Color{26, 26, 26, 26}}, StrokeKind::inside);
}

// Corners are tested before edges and reach further, 12 against 7. In an 800 by 600 window at the
// origin, (10, 5) is NorthWest, (20, 5) is North, (5, 300) is West and (10, 300) is in no zone.
// Points outside the rectangle can match too, as each test looks at one side only.
std::optional<ResizeDirection> resize_zone_at(Rect s, Vec2 p) {
  const bool left_c = p.x <= s.min.x + kCorner, right_c = p.x >= s.max.x - kCorner;
  const bool top_c = p.y <= s.min.y + kCorner, bottom_c = p.y >= s.max.y - kCorner;
  if (left_c && top_c) return ResizeDirection::NorthWest;
  if (left_c && bottom_c) return ResizeDirection::SouthWest;
  if (right_c && top_c) return ResizeDirection::NorthEast;
  if (right_c && bottom_c) return ResizeDirection::SouthEast;
  if (p.x <= s.min.x + kEdge) return ResizeDirection::West;
  if (p.x >= s.max.x - kEdge) return ResizeDirection::East;
  if (p.y <= s.min.y + kEdge) return ResizeDirection::North;
  if (p.y >= s.max.y - kEdge) return ResizeDirection::South;
  return std::nullopt;
}

// The zone is returned on mere hover as well; a press only adds the call to the hook, which may be
// empty.
std::optional<ResizeDirection> edge_resize_zone(ui_core::Context& ctx, const ResizeHook& hook) {
  const EdgeResizeInput in = edge_resize_input(ctx);
  if (!in.interact || in.maximized || in.fullscreen) return std::nullopt;
  const auto zone = resize_zone_at(ctx.screen_rect(), *in.interact);
  if (!zone) return std::nullopt;
  ctx.set_cursor_icon(resize_cursor(*zone));
  if (in.pressed && hook) hook(*zone);
  return zone;
}

void paint_drop_overlay(ui_core::Context& ctx, Painter p, Rect rect, float corner_radius, bool dark, Color accent,
                        std::optional<std::string_view> label) {
  // Rounded and clamped before the cast, because a radius above 255 does not fit the byte: 10.4
  // becomes 10 and 300 becomes 255.
  const auto r = static_cast<std::uint8_t>(std::clamp(std::round(corner_radius), 0.0f, 255.0f));
  const Radii radii = Radii::same(r);
  // The layers build up from the back: wash, accent gradient, border, highlight, then the label's
  // badge. Most are translucent, so changing the order changes the colours.
  p.rect_filled(rect, radii, dark ? premultiply(11, 13, 18, 172) : premultiply(242, 245, 250, 188));
  paint_vertical_gradient(p, rect, radii, color_at_alpha(accent, dark ? 28 : 20), color_at_alpha(accent, dark ? 8 : 6));
  p.rect_stroke(rect, radii, Stroke{1.0f, color_at_alpha(accent, dark ? 110 : 130)}, StrokeKind::inside);
  paint_top_highlight(p, rect, radii, premultiply(255, 255, 255, dark ? 26 : 120));
  if (!label) return;
  const TextLayout text = ctx.layout_text(*label, FontId{15.0f});
  // Leaves 20 at each side of the text and 11 above and below: a text of 100 by 18 gets a badge of
  // 140 by 40, centred in rect.
  const Vec2 size{text->size.x + 40.0f, text->size.y + 22.0f};
  const Vec2 c = rect.center();
  const Rect badge{c - size * 0.5f, c + size * 0.5f};
  const Radii br = Radii::same(12);
  // The shadow goes first so that the badge's fill covers the part beneath it.
  paint_shadow(p, badge, br,
               dark ? Shadow{Color{0, 0, 0, 168}, 0, 18, 44, 0} : Shadow{Color{0, 0, 0, 36}, 0, 14, 36, 0});
  p.rect_filled(badge, br, dark ? premultiply(28, 32, 42, 242) : premultiply(255, 255, 255, 248));
  p.rect_stroke(badge, br, Stroke{1.0f, color_at_alpha(accent, dark ? 125 : 145)}, StrokeKind::inside);
  paint_top_highlight(p, badge, br, premultiply(255, 255, 255, dark ? 24 : 150));
  p.text(c - text->size * 0.5f, text, dark ? Color::opaque(236, 240, 248) : Color::opaque(24, 28, 36));
}

}  // namespace velt_kit
