/*
 * Draws a collapsible section with a clickable header and an optional body. The builder functions
 * each return a changed copy of a Disclosure, which goes to begin and later to end. begin draws
 * the header, settles the open state and, when open, offers a body region for the caller to fill;
 * end then measures that body, paints the frame behind it and claims the space in the parent. Both
 * calls need the same region and Disclosure, in that order, because the open flag is read in begin
 * and stored in end.
 */
#include "velt-kit/disclosure/disclosure.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "velt-kit/plugin_small/small_components.hpp"
#include "velt-kit/widgets/buttons.hpp"

namespace velt_kit {

Disclosure disclosure(std::string_view id_salt, std::string_view title) {
  Disclosure d;
  d.id_salt = id_salt;
  d.title = title;
  return d;
}
Disclosure disclosure_summary(Disclosure d, std::string_view summary) {
  d.summary = summary;
  return d;
}
Disclosure disclosure_icon(Disclosure d, IconId icon) {
  d.icon = icon;
  return d;
}
Disclosure disclosure_default_open(Disclosure d, bool open) {
  d.default_open = open;
  return d;
}
Disclosure disclosure_framed(Disclosure d, bool framed) {
  d.framed = framed;
  return d;
}

float disclosure_header_height(const Theme& theme) { return theme.comfortable ? 36.0f : 32.0f; }

void paint_disclosure_chevron(Painter painter, Vec2 center, float open, Color color) {
  // A value that is not finite counts as closed, so a bad animation value cannot reach the
  // trigonometry.
  const float f = std::isfinite(open) ? std::clamp(open, 0.0f, 1.0f) : 0.0f;
  const float angle = f * std::numbers::pi_v<float> * 0.5f;
  const float c = std::cos(angle), s = std::sin(angle);
  // Points right when closed. At open = 1 the quarter turn moves the tip from (2.2, 0) to (0,
  // 2.2), which is down, as y grows downwards.
  const Vec2 local[3] = {{-2.0f, -4.0f}, {2.2f, 0.0f}, {-2.0f, 4.0f}};
  Vec2 points[3];
  for (int i = 0; i < 3; ++i)
    points[i] = {center.x + local[i].x * c - local[i].y * s, center.y + local[i].x * s + local[i].y * c};
  painter.path(points, false, Color::transparent(), Stroke{color.a == 0 ? 0.0f : 1.5f, color});
}

namespace disclosure_detail {
namespace {

Color closed_fill(const Theme& t) { return lerp_color(t.surface_raised, t.surface, t.dark ? 0.42f : 0.34f); }

Rect shrink(Rect r, float d) { return {{r.min.x + d, r.min.y + d}, {r.max.x - d, r.max.y - d}}; }

}  // namespace

Frame begin(ui_core::Region& region, const Disclosure& d) {
  ui_core::Context& ctx = region.context();
  const ui_core::Id id = region.id().child(d.id_salt);
  // The default counts only until a state has been stored under this id, so two sections in one
  // region need different salts.
  const bool stored_open = ctx.memory().get<bool>(id).value_or(d.default_open);
  const Theme theme = theme_for_ui(region);
  const float h = disclosure_header_height(theme);

  ui_core::Region outer = region.child(ui_core::Layout::top_down());
  outer.set_spacing({outer.spacing().x, 0.0f});
  // Reserved before anything else is painted: the frame's fill belongs under the header and body,
  // but its size is known only in end.
  const ui_core::ShapeSlot slot = outer.painter().reserve_slot();

  const float width = std::max(outer.available_rect().width(), 80.0f);
  ui_core::Response header = outer.allocate_response({width, h}, id.child("header"), ui_core::Sense::clicks());
  bool open = stored_open;
  const bool activated = outer.enabled() && header.clicked;
  if (activated) {
    open = !open;
    header.mark_changed();
    ctx.request_repaint();
  }
  keyboard_activated(outer, header);
  ctx.describe(header.id, ui_core::Role::button, d.title, open ? "open" : "closed", open);

  // The animation turns the chevron only; the body appears or disappears at once with `open`.
  const float f = animate_flag(theme, ctx, id.child("anim"), open, 0.2f, Easing::Smoothstep);
  const Rect hr = header.rect;
  // Only painting is skipped for a header out of view. The space is already allocated, so
  // scrolling does not shift the layout.
  if (widget_visible(outer, hr)) {
    Painter p = outer.painter();
    if (header.hovered && header.enabled)
      p.rect_filled(hr, ui_core::Radii::same(d.framed ? 7 : 6), theme.accent_tint.multiplied(0.45f));
    const float pad = d.framed ? 12.0f : 6.0f;
    const float cy = hr.center().y;
    paint_disclosure_chevron(p, {hr.min.x + pad + 6.0f, cy}, f, theme.text_muted);
    float x = hr.min.x + pad + 20.0f;
    if (d.icon) {
      paint_icon(*d.icon, p, {{x, cy - 7.5f}, {x + 15.0f, cy + 7.5f}}, theme.accent_strong);
      x += 22.0f;
    }
    // The summary takes its room first. With a right edge of 300, pad 6 and a summary 60 wide, the
    // title must end at 300 - 6 - 60 - 8 = 226.
    float title_right = hr.max.x - pad;
    if (d.summary && !d.summary->empty()) {
      const auto s = ctx.layout_text(*d.summary, ui_core::FontId{12.0f});
      p.text({hr.max.x - pad - s->size.x, cy - s->size.y * 0.5f}, s, theme.text_muted);
      title_right -= s->size.x + 8.0f;
    }
    const auto t = ctx.layout_text(d.title, ui_core::FontId{13.0f});
    // The max keeps the clip from turning inside out when a long summary leaves the title no room.
    p.with_clip({{x, hr.min.y}, {std::max(x, title_right), hr.max.y}}).text({x, cy - t->size.y * 0.5f}, t, theme.text);
    if (header.has_focus) paint_focus_ring(p, shrink(hr, 1.0f), ui_core::Radii::same(6), theme.accent);
  }

  std::optional<ui_core::Region> body;
  if (open) {
    float l = 24.0f, r = 4.0f, t = 6.0f;
    if (d.framed) {
      l = r = 12.0f;
      t = 10.0f;
      if (widget_visible(outer, hr))
        outer.painter().line({hr.min.x + 10.0f, hr.max.y}, {hr.max.x - 10.0f, hr.max.y},
                             Stroke{1.0f, lerp_color(theme.surface_raised, theme.border, 0.45f)});
    }
    const Rect avail = outer.available_rect();
    // The body's height is not known yet, so it may run to the bottom of the available space; end
    // uses what was really filled.
    const Rect inner{{hr.min.x + l, hr.max.y + t}, {std::max(hr.min.x + l, hr.max.x - r), avail.max.y}};
    body.emplace(outer.child(ui_core::Layout::top_down(), inner, id.child("body")));
  }
  return Frame{std::move(outer), std::move(body), header, id, slot, theme, open, activated};
}

void end(ui_core::Region& region, const Disclosure& d, Frame& f) {
  ui_core::Context& ctx = region.context();
  if (f.body) {
    const float bottom = d.framed ? 10.0f : 8.0f;
    // Covers header and body plus the bottom padding. An unframed body with no content under a
    // header ending at 32 still gives a bottom of at least 32 + 8 = 40.
    Rect used = f.body->used_rect();
    used.max.y = std::max(used.max.y, f.header.rect.max.y) + bottom;
    used.min = f.header.rect.min;
    used.max.x = std::max(used.max.x, f.header.rect.max.x);
    f.outer.allocate_rect(used);
  }
  // Read after the allocation above, so that it includes the body.
  const Rect frame = f.outer.used_rect();
  if (d.framed && widget_visible(f.outer, frame)) {
    const Theme& t = f.theme;
    const Color fill = f.open ? t.surface_raised : closed_fill(t);
    const Color stroke = lerp_color(fill, t.border, t.dark ? 0.48f : 0.42f);
    Painter p = f.outer.painter();
    // Goes into the slot reserved in begin and so lies under the content, while the highlight
    // below is painted over it.
    p.fill_slot(f.fill_slot, [&](Painter& sp) {
      sp.rect_filled(frame, ui_core::Radii::same(8), fill);
      sp.rect_stroke(frame, ui_core::Radii::same(8), Stroke{1.0f, stroke}, StrokeKind::inside);
    });
    paint_top_highlight(p, frame, ui_core::Radii::same(8),
                        color_at_alpha(Color::opaque(255, 255, 255), t.dark ? 10 : 95));
  }
  region.allocate_rect(frame);
  // An untouched section at its default stores nothing and so follows a later change of the
  // default. The activated test is needed for the way back: with a closed default and a stored
  // "open", a click gives false, which equals the default; without the test the old true would
  // stay and reopen the section.
  if (f.open != d.default_open || f.activated) ctx.memory().insert(f.id, f.open);
}

}  // namespace disclosure_detail
}  // namespace velt_kit
