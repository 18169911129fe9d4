/*
 * Draws the frame of a module card around content supplied by the caller, and the stomp switch
 * with its LED. A card is made in two steps: begin opens a body region and reserves a paint slot,
 * the caller fills the body, and end measures it and paints the background into the slot, beneath
 * the content. Hover state and card height are known only at the end, so they are stored in the
 * context's memory and used by the next frame's begin. Nothing else may be allocated from the area
 * between the two calls, because end reads the available rectangle again to find the card's top.
 */
#include "tessarynth/editor/views/rack/card_frame.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "tessarynth/editor/views/panels/palette.hpp"
#include "ui-core/area.hpp"
#include "velt-kit/plugin_small/small_components.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/motion.hpp"

namespace tessarynth {
namespace {

// Ids a frame asks for many times, their texts hashed once.
const ui_core::IdText kHover("hover");
const ui_core::IdText kHandle("handle");
const ui_core::IdText kBody("body");
const ui_core::IdText kLit("lit");
const ui_core::IdText kLed("led");
const ui_core::IdText kTyStomp("ty-stomp");
ui_core::Id stomp_base() {
  static const ui_core::Id id = ui_core::Id::global("velt-stomp-switch");
  return id;
}

// All four channels are equal, which is white in premultiplied form: 0x18 is 24 / 255, about 9 %
// opaque.
constexpr ui_core::Color card_white_at(std::uint8_t v) { return ui_core::Color{v, v, v, v}; }

ui_core::Rect grow(ui_core::Rect r, float d) { return {{r.min.x - d, r.min.y - d}, {r.max.x + d, r.max.y + d}}; }

constexpr float kSelectedBorder = 1.5f;
// The accent line along a card's top: 1.6 thick, 0.9 below the edge, fading out over its
// ends (0.15 of the width, at most 14); none on a card too narrow for both ends and 4 between.
constexpr float kAccentLineDrop = 0.9f, kAccentLineHalf = 0.8f;
constexpr float kAccentFadeShare = 0.15f, kAccentFadeMax = 14.0f, kAccentMinMiddle = 4.0f;
// The stomp switch: pressed it sinks 0.8; its top highlight keeps clear of corners of at least
// 5; its LED fits inside the body less 8 across and 6 down (at least 4 × 2).
constexpr float kPressDepth = 0.8f;
constexpr float kHighlightMinRadius = 5.0f;
constexpr float kLedMarginX = 8.0f, kLedMarginY = 6.0f, kLedMinWidth = 4.0f, kLedMinHeight = 2.0f;
// A lit LED: an outer halo grown 4 (radius 5, clipped at 5 while it pulses), an inner one grown
// 1.8 (radius 3), the LED (radius 2) and its hot core, 0.56 × 0.36 of it (at least 3 × 1.2).
constexpr float kHaloClip = 5.0f, kOuterHalo = 4.0f, kInnerHalo = 1.8f;
constexpr std::uint8_t kOuterHaloRadius = 5, kInnerHaloRadius = 3, kLedRadius = 2, kCoreRadius = 1;
constexpr float kCoreWidthShare = 0.56f, kCoreHeightShare = 0.36f, kCoreMinWidth = 3.0f, kCoreMinHeight = 1.2f;

}  // namespace

// Selection outranks the active state, which outranks the plain one. Hover shows only on a plain
// card, moving its border up to 28 % towards the accent.
CardFrameLook card_frame_look(const ModuleCardFrame& frame, const velt_kit::Theme& theme, float hover) {
  const ui_core::Color accent = frame.accent.value_or(theme.accent);
  CardFrameLook look;
  look.fill = frame.active || frame.raised ? theme.surface_raised : theme.surface;
  // The tint is mixed in only on an active card; a raised one that is not active keeps the plain
  // raised surface.
  if (frame.active && frame.tint > 0.001f) look.fill = velt_kit::lerp_color(look.fill, accent, frame.tint);
  if (frame.selected) {
    look.border = ui_core::Stroke{kSelectedBorder, accent};
    look.top_line_alpha = 0.92f;
  } else if (frame.active) {
    look.border = ui_core::Stroke{1.0f, scale_linear(accent, theme.dark ? 0.44f : 0.48f)};
    look.top_line_alpha = 0.52f;
  } else {
    look.border = ui_core::Stroke{1.0f, velt_kit::lerp_color(theme.border, accent, hover * 0.28f)};
    look.top_line_alpha = 0.52f;
  }
  return look;
}

namespace card_frame_detail {

Open begin(ui_core::Region& area, const ModuleCardFrame& frame) {
  ui_core::Context& ctx = area.context();
  const velt_kit::Theme theme = velt_kit::theme_for_ui(area);
  // This frame's hover is not known until end has measured the card, so the animation follows the
  // answer stored in the last frame.
  const bool hovered_before = ctx.memory().get<bool>(frame.id).value_or(false);
  const float hover =
      velt_kit::animate_flag(theme, ctx, frame.id.child(kHover), hovered_before, 0.1f, velt_kit::Easing::Linear);
  const ui_core::Rect avail = area.available_rect();
  // The card's own clip: from its top down, across its width. A clip of its own makes the
  // card one mesh, so one card's change redraws one layer.
  ui_core::Region body = area.child(
      ui_core::Layout::top_down(),
      ui_core::Rect{{avail.min.x + frame.inner_margin_x, avail.min.y + frame.inner_margin_y},
                    {std::max(avail.min.x + frame.inner_margin_x, avail.max.x - frame.inner_margin_x), avail.max.y}},
      frame.id.child(kBody));
  // Open to the bottom of the area's own clip, since the card's lower edge is not yet known.
  body.set_clip_rect(ui_core::Rect{avail.min, {avail.max.x, area.clip_rect().max.y}});
  // Reserved before any content is painted, so the fill and border put into it later lie behind
  // the body.
  const ui_core::ShapeSlot slot = body.painter().reserve_slot();
  // The handle goes in before the body so the body's controls, registered after it, win the
  // presses they cover. Its height is the last frame's (this frame's is known at the end).
  ui_core::Response handle;
  if (frame.handle) {
    // No height is stored in the first frame, so the handle then covers nothing; from the second
    // frame on it spans the card.
    const float height = ctx.memory().get<float>(frame.id.child(kHandle)).value_or(0.0f);
    handle = area.interact(ui_core::Rect{avail.min, {avail.max.x, avail.min.y + height}}, frame.id.child(kHandle),
                           ui_core::Sense::drags());
  }
  // The body region moves into Open. The caller lays its controls out there, then hands the same
  // Open to end.
  return Open{std::move(body), slot, card_frame_look(frame, theme, hover), theme, handle};
}

CardFrameShown end(ui_core::Region& area, const ModuleCardFrame& frame, Open& open) {
  ui_core::Context& ctx = area.context();
  const ui_core::Rect avail_top = area.available_rect();
  const ui_core::Rect used = open.body.used_rect();
  // For a card at 100 with margins of 8 and content down to 180, the bottom is 188. An empty body
  // still gets both margins and ends at 116.
  const float bottom = std::max(used.max.y, avail_top.min.y + frame.inner_margin_y) + frame.inner_margin_y;
  const ui_core::Rect rect{avail_top.min, {avail_top.max.x, bottom}};
  const ui_core::Radii radii = ui_core::Radii::same(frame.corner_radius);
  ui_core::Painter painter = open.body.painter();
  // Fill and border go into the reserved slot with the body's painter, so the whole card is
  // painted under the body's clip.
  painter.fill_slot(open.slot, [&](ui_core::Painter& p) {
    p.rect_filled(rect, radii, open.look.fill);
    p.rect_stroke(rect, radii, open.look.border, ui_core::StrokeKind::inside);
  });
  // Senses hover only, so covering the whole card does not take presses from the controls inside
  // it.
  const ui_core::Response response = area.interact(rect, frame.id, ui_core::Sense::hover());
  area.allocate_rect(rect);
  const ui_core::Color accent = frame.accent.value_or(open.theme.accent);
  // Painted directly and not into the slot, so it lies over the background and the content.
  // top_line_alpha therefore has an effect only on active cards.
  if (frame.active && frame.accent_line && velt_kit::widget_visible(area, rect))
    paint_card_accent_line(painter, rect, accent, open.look.top_line_alpha);
  ctx.memory().insert<bool>(frame.id, response.hovered);
  // Read by begin in the next frame to size the drag handle, so the handle trails a change of
  // height by one frame.
  if (frame.handle) ctx.memory().insert<float>(frame.id.child(kHandle), rect.height());
  return {response, open.handle, rect};
}

}  // namespace card_frame_detail

// Builds a strip of three columns, transparent at both ends and coloured in the centre, so the
// colour fades outwards by interpolation between the vertices.
void paint_card_accent_line(ui_core::Painter painter, ui_core::Rect rect, ui_core::Color colour, float alpha) {
  const float w = rect.width();
  // On a card 200 wide, 0.15 would give 30, so the limit of 14 applies and the line runs from 14
  // to 186.
  const float c = std::min(kAccentFadeShare * w, kAccentFadeMax);
  // Negated so that a NaN width returns here as well.
  if (!(w > 2.0f * c + kAccentMinMiddle)) return;
  const float y = rect.min.y + kAccentLineDrop;
  const std::array<float, 3> xs{rect.min.x + c, rect.center().x, rect.max.x - c};
  // A non-finite alpha becomes 0, which makes the line invisible.
  const ui_core::Color centre = colour.multiplied(std::clamp(std::isfinite(alpha) ? alpha : 0.0f, 0.0f, 1.0f));
  std::array<ui_core::MeshVertex, 6> v{};
  for (std::size_t i = 0; i < 3; ++i) {
    const ui_core::Color col = i == 1 ? centre : ui_core::Color::transparent();
    v[2 * i] = {{xs[i], y - kAccentLineHalf}, col};
    v[2 * i + 1] = {{xs[i], y + kAccentLineHalf}, col};
  }
  // Two quads of two triangles each. Even vertices lie on the upper edge and odd ones on the
  // lower, so vertices 2 and 3 are shared by both quads.
  constexpr std::array<std::uint32_t, 12> idx{0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4};
  painter.mesh(v, idx);
}

void paint_grip_dots(ui_core::Painter painter, ui_core::Rect rect, ui_core::Color colour) {
  velt_kit::paint_grip(painter, rect, colour);
}

// A wanted LED of 24 × 6 in a body of 30 × 20 becomes 22 × 6. In a body 10 wide the floor applies,
// and the LED is 4 wide.
ui_core::Rect stomp_led_rect(ui_core::Rect body, ui_core::Vec2 led_size) {
  const float w = std::min(led_size.x, std::max(body.width() - kLedMarginX, kLedMinWidth));
  const float h = std::min(led_size.y, std::max(body.height() - kLedMarginY, kLedMinHeight));
  const ui_core::Vec2 c = body.center();
  return {{c.x - w * 0.5f, c.y - h * 0.5f}, {c.x + w * 0.5f, c.y + h * 0.5f}};
}

// Reports the press but does not toggle anything: the caller reads the response and passes the new
// `on` in a later frame. Layout, description and input are handled even when the switch is out of
// view; animation and painting are not.
ui_core::Response stomp_switch_ui(ui_core::Region& area, const StompSwitch& stomp) {
  ui_core::Context& ctx = area.context();
  const velt_kit::Theme theme = velt_kit::theme_for_ui(area);
  const ui_core::Color accent = stomp.accent.value_or(theme.accent);
  const ui_core::Response r = area.allocate_response(stomp.size, stomp.id, ui_core::Sense::clicks());
  ctx.describe(r.id, ui_core::Role::button, stomp.label, {}, stomp.on);
  velt_kit::keyboard_activated(area, r);
  if (velt_kit::widget_visible(area, r.rect)) {
    const float h = velt_kit::animate_flag(theme, ctx, stomp.id.child(kHover), r.hovered, 0.1f, velt_kit::Easing::Linear);
    const float l = velt_kit::animate_flag(theme, ctx, stomp.id.child(kLit), stomp.on, 0.16f, velt_kit::Easing::Linear);
    const bool pulsing = stomp.on && stomp.bright && stomp.pulse_allowed && !theme.reduced_motion;
    float p = 1.0f;
    const float phase = velt_kit::cycle_phase(ctx, stomp.id.child(kLed), !pulsing, pulsing, stomp.pulse_period);
    // Swings the brightness between 0.68 and 1.0. Without pulsing, p stays at 1.
    if (pulsing) p = std::sin(2.0f * std::numbers::pi_v<float> * phase) * 0.16f + 0.84f;
    const float press = r.held ? kPressDepth : 0.0f;
    const ui_core::Color fill = stomp.on
                                    ? velt_kit::lerp_color(theme.surface_raised, accent, theme.dark ? 0.18f : 0.11f)
                                    : theme.surface_raised;
    ui_core::Color border = theme.border;
    // Hover or focus gives a stronger border than the lit state, so it is tested first.
    if (r.hovered || r.has_focus) border = scale_linear(accent, 0.88f);
    else if (stomp.on) border = scale_linear(accent, 0.52f);
    // Everything drawn from here on uses this shifted body, so the LED and highlight sink with it,
    // while the area that takes clicks stays in place.
    const ui_core::Rect body{{r.rect.min.x, r.rect.min.y + press}, {r.rect.max.x, r.rect.max.y + press}};
    ui_core::Painter painter = area.painter();
    const ui_core::Radii radii = ui_core::Radii::same(stomp.corner_radius);
    painter.rect_filled(body, radii, fill);
    painter.rect_stroke(body, radii, ui_core::Stroke{1.0f, border}, ui_core::StrokeKind::inside);
    const float rr = std::max(static_cast<float>(stomp.corner_radius), kHighlightMinRadius);
    // Skipped when the two corners would leave no straight edge between them.
    if (body.width() > 2.0f * rr)
      painter.line({body.min.x + rr, body.min.y + 1.0f}, {body.max.x - rr, body.min.y + 1.0f},
                   ui_core::Stroke{1.0f, theme.dark ? card_white_at(0x18) : card_white_at(0x7d)});
    const ui_core::Rect led = stomp_led_rect(body, stomp.led_size);
    // Tests the animated level and not `on`, so the LED fades out after being switched off instead
    // of going dark at once.
    if (l > 0.02f) {
      // A fully lit bright LED without pulse gives g = 0.58, so the outer halo is at about 0.13
      // and the inner one at about 0.30. When not bright, the base is 0.26.
      const float g = std::clamp((stomp.bright ? 0.58f : 0.26f) * l * p, 0.0f, 0.68f);
      const float lit = l * p;
      // A pulsing LED is clipped to its halo: its own draw command, so each frame rasterises
      // the LED again and not the whole card around it.
      ui_core::Painter lp = pulsing ? painter.with_clip(grow(led, kHaloClip)) : painter;
      lp.rect_filled(grow(led, kOuterHalo), ui_core::Radii::same(kOuterHaloRadius), scale_linear(accent, g * 0.22f));
      lp.rect_filled(grow(led, kInnerHalo), ui_core::Radii::same(kInnerHaloRadius), scale_linear(accent, g * 0.52f));
      lp.rect_filled(led, ui_core::Radii::same(kLedRadius), velt_kit::lerp_color(theme.border, accent, lit));
      const float cw = std::max(led.width() * kCoreWidthShare, kCoreMinWidth);
      const float ch = std::max(led.height() * kCoreHeightShare, kCoreMinHeight);
      const ui_core::Vec2 c = led.center();
      lp.rect_filled({{c.x - cw * 0.5f, c.y - ch * 0.5f}, {c.x + cw * 0.5f, c.y + ch * 0.5f}},
                     ui_core::Radii::same(kCoreRadius), scale_linear(ui_core::Color{255, 255, 255, 255}, lit * 0.72f));
    } else {
      // An unlit LED hints at the accent under the pointer, up to 42 % of the way.
      painter.rect_filled(led, ui_core::Radii::same(kLedRadius),
                          h > 0.0f ? velt_kit::lerp_color(theme.border, accent, h * 0.42f) : theme.border);
    }
    if (r.has_focus) velt_kit::paint_focus_ring(painter, grow(body, 1.0f), radii, theme.accent);
  }
  if (r.hovered) ctx.set_cursor_icon(ui_core::CursorIcon::pointing_hand);
  // An unset tooltip falls back to the label, while one set to empty text shows no tip.
  const std::string_view tip = stomp.tooltip.value_or(stomp.label);
  if (!tip.empty()) ui_core::hover_text(ctx, r, tip);
  return r;
}

ui_core::Response show_stomp_switch(ui_core::Region& area, std::uint8_t kind, bool on, bool bright,
                                    ui_core::Color colour, std::string_view label, bool pulse) {
  StompSwitch s;
  s.pulse_allowed = pulse;
  s.accent = colour;
  // The id depends on `kind` alone, so two switches of one kind in the same context would share
  // their animation and input state.
  s.id = stomp_base().child(kTyStomp, kind);
  s.label = label;
  s.on = on;
  s.bright = bright;
  return stomp_switch_ui(area, s);
}

void card_button_widget_info(ui_core::Context& ctx, const ui_core::Response& response, std::string_view label) {
  ctx.describe(response.id, ui_core::Role::button, label);
}

}  // namespace tessarynth
