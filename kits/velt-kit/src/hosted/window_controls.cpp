/*
 * Draws minimise, maximise and close buttons as three discs in a strip of fixed size and turns
 * clicks on them into window commands. window_controls_ui reserves the strip, then takes the
 * buttons from left to right, asking the small helpers for the offset, id and colour of each.
 * Minimise and maximise or restore go to the context as requests, while a click on close is only
 * reported to the caller. No state is kept here: the caller passes in whether the window is
 * maximised and active.
 */
#include "velt-kit/hosted/window_controls.hpp"

#include <array>
#include <cmath>

#include "ui-core/area.hpp"
#include "velt-kit/texts/catalogue.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/widgets/buttons.hpp"

namespace velt_kit {

namespace {

constexpr Vec2 kStrip{55.0f, 26.0f};
// Button centres lie 21 apart, so hit areas 20 wide leave a gap of 1 and cannot overlap.
constexpr float kHitWidth = 20.0f;
constexpr float kDiscRadius = 6.5f;
constexpr Color kGlyph{0, 0, 0, 145};

// Coordinates are offsets from the disc centre c. The two maximise triangles mirror each other
// through that centre, so a change to one needs the same change with flipped signs in the other.
void paint_glyph(Painter p, Vec2 c, WindowAction action, bool maximized) {
  const auto at = [c](float x, float y) { return Vec2{c.x + x, c.y + y}; };
  const auto triangle = [&](Vec2 a, Vec2 b, Vec2 d) {
    const std::array<Vec2, 3> pts{a, b, d};
    p.path(pts, true, kGlyph, Stroke{});
  };
  switch (action) {
    case WindowAction::Close:
      p.line(at(-2.25f, -2.25f), at(2.25f, 2.25f), Stroke{1.1f, kGlyph});
      p.line(at(-2.25f, 2.25f), at(2.25f, -2.25f), Stroke{1.1f, kGlyph});
      break;
    case WindowAction::Minimize: p.line(at(-2.65f, 0.0f), at(2.65f, 0.0f), Stroke{1.2f, kGlyph}); break;
    case WindowAction::Maximize:
      if (maximized) {  // pointing inward
        triangle(at(-0.55f, -2.45f), at(-0.55f, -0.55f), at(-2.45f, -0.55f));
        triangle(at(0.55f, 2.45f), at(0.55f, 0.55f), at(2.45f, 0.55f));
      } else {  // pointing outward
        triangle(at(-2.45f, -0.55f), at(-2.45f, -2.45f), at(-0.55f, -2.45f));
        triangle(at(2.45f, 0.55f), at(2.45f, 2.45f), at(0.55f, 2.45f));
      }
      break;
  }
}

}  // namespace

WindowActionLabels window_action_labels(Language language) {
  return {kit_text(language, "window.close"), kit_text(language, "window.minimize"), kit_text(language, "window.maximize"),
          kit_text(language, "window.restore")};
}

TitlebarPalette titlebar_palette(ui_core::Context& ctx) {
  const Visuals& v = context_style(ctx)->visuals;
  return {v.panel_fill, v.text_color(), v.weak_text(), v.selection_fill, v.widgets.noninteractive.bg_stroke.color};
}

// The outer centres sit one disc radius from the strip's ends: 6.5 on the left, and 55 - 48.5 =
// 6.5 on the right. Close leaves the switch to share the final return with any value outside the
// enum.
float window_control_offset(WindowAction action) {
  switch (action) {
    case WindowAction::Minimize: return 6.5f;
    case WindowAction::Maximize: return 27.5f;
    case WindowAction::Close: break;
  }
  return 48.5f;
}

// Built from kNoId instead of a region's id, so a button has the same id wherever the strip is
// placed.
ui_core::Id window_control_id(WindowAction action) {
  return ui_core::kNoId.child("ostrel-window-control", static_cast<std::int64_t>(action));
}

Color window_control_color(WindowAction action, bool window_active, bool held) {
  std::array<std::uint8_t, 3> rgb{85, 85, 92};
  if (window_active) {
    switch (action) {
      case WindowAction::Close: rgb = {255, 95, 87}; break;
      case WindowAction::Minimize: rgb = {254, 188, 46}; break;
      case WindowAction::Maximize: rgb = {40, 200, 64}; break;
    }
  }
  if (!held) return Color::opaque(rgb[0], rgb[1], rgb[2]);
  const auto dim = [](std::uint8_t v) { return static_cast<std::uint8_t>(std::round(static_cast<float>(v) * 0.8f)); };
  // A held disc is darkened and also made translucent, 204 being 0.8 of 255. Active close goes
  // from 255, 95, 87 to 204, 76, 70 before premultiplying.
  return premultiply(dim(rgb[0]), dim(rgb[1]), dim(rgb[2]), 204);
}

bool window_controls_ui(ui_core::Region& region, const TitlebarPalette& palette, bool maximized, bool window_active,
                        const WindowActionLabels& labels) {
  ui_core::Context& ctx = region.context();
  const Rect strip_rect = region.allocate(kStrip);
  // Hover over the strip is tracked apart from the buttons so that pointing anywhere in it reveals
  // the three glyphs together.
  const ui_core::Response strip =
      region.interact(strip_rect, region.id().child("ostrel-window-controls"), ui_core::Sense::hover());
  // Presses here belong to the buttons, not to the title bar's move zone around them.
  ctx.mark_window_zone(strip_rect, ui_core::WindowZoneKind::control);
  const float cy = strip_rect.center().y;
  bool close = false;
  for (const WindowAction action : {WindowAction::Minimize, WindowAction::Maximize, WindowAction::Close}) {
    const float cx = strip_rect.min.x + window_control_offset(action);
    const Rect hit{{cx - kHitWidth / 2, strip_rect.min.y}, {cx + kHitWidth / 2, strip_rect.max.y}};
    const ui_core::Id id = window_control_id(action);
    const ui_core::Response r = region.interact(hit, id, ui_core::Sense::clicks());
    std::string_view label = labels.close;
    if (action == WindowAction::Minimize) label = labels.minimize;
    if (action == WindowAction::Maximize) label = maximized ? labels.restore : labels.maximize;
    // Described before the visibility test, so a button that is not painted still has its role and
    // label.
    ctx.describe(id, ui_core::Role::button, label);
    if (widget_visible(region, hit)) {
      Painter p = region.painter();
      const Vec2 c{cx, cy};
      p.circle_filled(c, kDiscRadius, window_control_color(action, window_active, region.enabled() && r.held));
      p.circle_stroke(c, kDiscRadius, Stroke{0.75f, Color{0, 0, 0, static_cast<std::uint8_t>(window_active ? 36 : 24)}});
      if (r.has_focus) p.circle_stroke(c, 5.5f, Stroke{1.5f, palette.selection_fill});
      // The outer hit areas reach 3.5 past the strip's ends, so a button's own hover is tested as
      // well as the strip's.
      if (strip.hovered || r.hovered || r.has_focus) paint_glyph(p, c, action, maximized);
    }
    if (!label.empty()) ui_core::hover_text(ctx, r, label);
    keyboard_activated(region, r);
    if (!r.clicked) continue;
    switch (action) {
      case WindowAction::Minimize: ctx.request_window_command(ui_core::WindowCommand::minimize); break;
      case WindowAction::Maximize:
        ctx.request_window_command(maximized ? ui_core::WindowCommand::restore : ui_core::WindowCommand::maximize);
        break;
      // Only noted here; the loop ends normally and the caller acts on the returned flag.
      case WindowAction::Close: close = true; break;
    }
  }
  return close;
}

void start_window_drag(ui_core::Context& ctx) { ctx.request_window_command(ui_core::WindowCommand::start_move); }

ui_core::WindowDescription viewport_builder_with_title(std::string_view title) {
  ui_core::WindowDescription d;
  d.title = std::string(title);
  d.own_title_bar = true;
  return d;
}

}  // namespace velt_kit
