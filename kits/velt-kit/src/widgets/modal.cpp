/*
 * Draws a modal dialog as two nested foreground areas: a backdrop over the whole screen that
 * carries the scrim, and a centred card with header, scrolling body and optional footer. modal_ui
 * derives the card's limits from the screen, runs the content, then fills shape slots reserved
 * earlier, because the backgrounds need sizes known only after layout. The footer height and card
 * size are remembered in the context memory under ids derived from the modal's id, and serve the
 * next frame. The close button, Escape and a click on the scrim each report through the closed
 * flag of the outcome.
 */
#include "velt-kit/widgets/modal.hpp"

#include <algorithm>
#include <cmath>

#include "ui-core/area.hpp"
#include "velt-kit/theme/kit_state.hpp"
#include "velt-kit/widgets/buttons.hpp"

#include "icons/kit_icons.hpp"

namespace velt_kit {

namespace {

constexpr float kModalCardRadius = 12.0f;

// Footer height including its separator. The default of 54 serves until a footer has been
// measured, and is also the smallest height that gets stored.
struct ModalFooterHeight {
  float value = 54.0f;
};
// Card size from the last pass that was not a sizing pass. While it is missing, modal_ui does not
// look at scrim clicks.
struct RememberedCard {
  Vec2 size;
};
// Tells whether the last press landed on the backdrop outside the card; the release that follows
// consumes it.
struct ScrimArmed {
  bool armed = false;
};

std::uint8_t modal_radius_of(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }
std::uint8_t modal_alpha_of(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

// A premultiplied colour with its alpha scaled by t, the straight channels kept.
Color alpha_scaled(Color c, float t) {
  // Zero alpha has no straight channels to recover, and the division below would be by zero.
  if (c.a == 0) return Color::transparent();
  const auto straight = [&](std::uint8_t v) {
    // Undoes the premultiplication before the new alpha is applied: a stored 64 at alpha 128 is
    // 127.5, rounded to a straight 128.
    return static_cast<std::uint8_t>(std::clamp(std::round(static_cast<float>(v) * 255.0f / static_cast<float>(c.a)), 0.0f, 255.0f));
  };
  return premultiply(straight(c.r), straight(c.g), straight(c.b), modal_alpha_of(static_cast<float>(c.a) * t));
}

bool contains_inclusive(Rect r, Vec2 p) { return p.x >= r.min.x && p.x <= r.max.x && p.y >= r.min.y && p.y <= r.max.y; }

struct ModalCardLayout {
  float card_width;
  float height_limit;
  float content_width;
  float footer_height;
};

struct CardResult {
  bool closed = false;
};

void separator(ui_core::Region& card, float width, Color color) {
  const Rect r = card.allocate({width, 1.0f});
  if (widget_visible(card, r)) card.painter().line({r.min.x, r.center().y}, {r.max.x, r.center().y}, Stroke{1.0f, color});
}

CardResult modal_card_content(const Modal& m, ui_core::Region& card, const Theme& theme, const ModalCardLayout& l,
                              const ModalBody& body, const ModalBody& footer) {
  ui_core::Context& ctx = card.context();
  CardResult out;
  const Vec2 spacing = card.spacing();
  // Header, separators, body and footer must touch, so vertical spacing is dropped here; the body
  // and footer regions get the original spacing back.
  card.set_spacing({spacing.x, 0.0f});
  const bool dark = theme.dark;
  const Color band = dark ? lerp_color(theme.background, theme.surface, 0.48f) : theme.surface;
  const Color sep = dark ? lerp_color(theme.border, theme.surface_raised, 0.30f) : theme.border;
  const float w = l.card_width;

  // Header: tile, title column, close button.
  const Vec2 top = card.cursor();
  Painter card_painter = card.painter();
  // Reserved before any header content, so that the band filled in later lies behind the title and
  // the button.
  const ui_core::ShapeSlot header_slot = card_painter.reserve_slot();
  ui_core::Region row =
      card.child(ui_core::Layout::left_to_right(ui_core::Align::min),
                 Rect{top + Vec2{20.0f, 15.0f}, {top.x + w - 16.0f, top.y + 15.0f + 1e4f}}, m.id.child("header"));
  // A tone above 4 means a header without an icon tile.
  const bool tile = m.tone <= 4;
  if (tile) {
    tone_icon_tile_ui(row, theme, m.icon, static_cast<Tone>(m.tone));
    row.allocate({8.0f - row.spacing().x, 0.0f});
  }
  // The 36 is the row's own padding, 20 on the left and 16 on the right. With w = 440, a spacing
  // of 8, a tile and a close button, this leaves 440 - 36 - 38 - 60 = 306 for the text. The floor
  // of 32 keeps the wrap width positive on narrow cards.
  const float column_w = std::max(w - 36.0f - (m.closable ? 30.0f + spacing.x : 0.0f) - (tile ? 2.0f * spacing.x + 44.0f : 0.0f), 32.0f);
  ui_core::Region column =
      row.child(ui_core::Layout::top_down(), Rect{row.cursor(), {row.cursor().x + column_w, row.cursor().y + 1e4f}});
  column.set_spacing({spacing.x, 2.0f});
  const TextLayout title = ctx.layout_text(m.title, FontId{15.5f}, column_w);
  const Rect title_at = column.allocate(title->size);
  if (widget_visible(column, title_at)) column.painter().text(title_at.min, title, theme.text);
  if (m.subtitle) {
    const TextLayout sub = ctx.layout_text(*m.subtitle, FontId{12.0f}, column_w);
    const Rect sub_at = column.allocate(sub->size);
    if (widget_visible(column, sub_at)) column.painter().text(sub_at.min, sub, theme.text_muted);
  }
  // Claims the full column width even for a short title, and at least zero height when the column
  // used none.
  row.allocate_rect({column.max_rect().min, {column.max_rect().min.x + column_w, std::max(column.used_rect().max.y, column.max_rect().min.y)}});
  if (m.closable) {
    ui_core::Region right =
        row.child(ui_core::Layout::right_to_left(ui_core::Align::min),
                  Rect{{row.cursor().x, row.max_rect().min.y}, {row.max_rect().max.x, row.max_rect().min.y + 28.0f}});
    const ui_core::Response close = icon_button_ui(
        IconButton{m.close_label, kit_icons::close, std::nullopt, ButtonKind::Ghost, ControlSize::Medium, false},
        right);
    row.allocate_rect(right.used_rect());
    if (close.keyboard_clicked || close.clicked) out.closed = true;
  }
  const Rect header{top, {top.x + w, row.used_rect().max.y + 13.0f}};
  card_painter.fill_slot(header_slot, [&](Painter& p) {
    p.rect_filled(header, Radii{12, 12, 0, 0}, dark ? lerp_color(theme.surface_raised, theme.surface, 0.24f) : theme.surface_raised);
  });
  card.allocate_rect(header);
  separator(card, w, sep);

  // Body.
  const float body_h = l.height_limit - header.height() - (footer ? 30.0f : 36.0f) - l.footer_height;
  const Vec2 body_top = card.cursor();
  ui_core::Region frame =
      card.child(ui_core::Layout::top_down(),
                 Rect{body_top + Vec2{20.0f, 16.0f}, {body_top.x + 20.0f + l.content_width, body_top.y + 1e5f}},
                 m.id.child("body"));
  frame.set_spacing(spacing);
  // The clamp to zero matters when header and footer alone exceed the limit.
  ui_core::scroll_area(frame, m.id.child("modal-body"), std::max(body_h - 3.0f, 0.0f), [&](ui_core::Region& scroll) {
    scroll.set_spacing(spacing);
    if (body) body(scroll);
  });
  card.allocate_rect({body_top, {body_top.x + w, std::max(frame.used_rect().max.y, body_top.y + 16.0f) + (footer ? 14.0f : 20.0f)}});

  // Footer, measured for the next frame.
  if (footer) {
    separator(card, w, sep);
    const Vec2 ft = card.cursor();
    const ui_core::ShapeSlot slot = card_painter.reserve_slot();
    ui_core::Region inner =
        card.child(ui_core::Layout::top_down(), Rect{ft + Vec2{20.0f, 12.0f}, {ft.x + w - 20.0f, ft.y + 1e4f}},
                   m.id.child("footer"));
    inner.set_spacing(spacing);
    footer(inner);
    const Rect band_rect{ft, {ft.x + w, std::max(inner.used_rect().max.y, ft.y + 12.0f) + 12.0f}};
    card_painter.fill_slot(slot, [&](Painter& p) { p.rect_filled(band_rect, Radii{0, 0, 12, 12}, band); });
    card.allocate_rect(band_rect);
    // The extra 1 is the separator above the band, which modal_ui has to subtract as part of the
    // footer.
    const float measured = std::max(band_rect.height() + 1.0f, 54.0f);
    const ui_core::Id key = m.id.child("footer-height");
    const float stored = ctx.memory().get<ModalFooterHeight>(key).value_or(ModalFooterHeight{}).value;
    // Sizing passes do not store their measurement, and the half unit of tolerance stops a stable
    // footer from asking for frames forever. A new height reaches the body through the layout that
    // modal_ui builds in the next frame.
    if (!card.is_sizing_pass() && std::abs(measured - stored) > 0.5f) {
      ctx.memory().insert(key, ModalFooterHeight{measured});
      ctx.request_repaint();
    }
  }
  return out;
}

}  // namespace

Modal modal(std::string_view id, std::string_view title) {
  Modal m;
  // The id comes from the text alone, so two dialogs given the same text share their remembered
  // sizes and entrance state.
  m.id = ui_core::Id::global(id);
  m.title = title;
  return m;
}

Modal modal_width(Modal m, float width) {
  // A width that is not finite leaves the field as it was; a finite one is raised to at least 200.
  if (std::isfinite(width)) m.width = std::max(width, 200.0f);
  return m;
}

Modal modal_max_height(Modal m, float height) {
  if (std::isfinite(height)) m.max_height = std::max(height, 140.0f);
  return m;
}

Rect modal_bounds(const ui_core::Context& ctx) {
  const Rect s = ctx.screen_rect();
  // Margins are a tenth of the side, up to 12 across and 8 down: an 800 by 600 screen leaves 776
  // by 584, while one 100 wide gets margins of 10. The result is at least 32 on each side, even if
  // it then reaches past a tiny screen.
  const float mx = std::clamp(0.1f * s.width(), 0.0f, 12.0f);
  const float my = std::clamp(0.1f * s.height(), 0.0f, 8.0f);
  return {{s.min.x + mx, s.min.y + my},
          {std::max(s.min.x + mx + 32.0f, s.max.x - mx), std::max(s.min.y + my + 32.0f, s.max.y - my)}};
}

ModalEntrance modal_enter_progress(ui_core::Context& ctx, ui_core::Id modal_id, bool instant) {
  if (instant || theme_for_ctx(ctx).reduced_motion) return {1.0f, 1.0f, 1.0f, 0.0f};
  double now = ctx.input_time();
  if (!std::isfinite(now) || now < 0.0) now = 0.0;
  const double start = restart_after_absence(ctx, modal_id.child("velt-modal-enter"), now);
  // A clock that stepped back counts as no time elapsed.
  const auto e = static_cast<float>(std::max(0.0, now - start));
  // 0.22 s is the longest of the three curves below, so no frames are requested once all have
  // ended.
  if (e < 0.22f) ctx.request_repaint();
  const auto ease = [](float x, float d) {
    const float u = 1.0f - std::clamp(x / d, 0.0f, 1.0f);
    return 1.0f - u * u * u;
  };
  ModalEntrance out;
  out.scrim_fade = ease(e, 0.17f);
  out.content_fade = ease(e, 0.13f);
  const float h = 8.0f * std::clamp(e / 0.22f, 0.0f, 1.0f);
  // The curve 1 - exp(-h)(h + 1) only approaches 1, so it is divided by its value at h = 8 to end
  // on 1 at 0.22 s. Halfway, at 0.11 s, h is 4 and progress is already about 0.91, which leaves a
  // slide of about 1.1.
  out.progress = std::clamp((1.0f - std::exp(-h) * (h + 1.0f)) / 0.9969808f, 0.0f, 1.0f);
  out.slide = 12.0f * (1.0f - out.progress);
  return out;
}

void paint_scrim(Painter painter, Rect rect, float corner_radius, bool dark, float alpha) {
  if (!std::isfinite(alpha)) return;
  alpha = std::clamp(alpha, 0.0f, 1.0f);
  // The negated comparisons also reject a rectangle whose size is NaN.
  if (alpha <= 0.002f || !(rect.width() > 2.0f) || !(rect.height() > 2.0f)) return;
  const Color c = dark ? premultiply(8, 10, 14, modal_alpha_of(128.0f * alpha))
                       : premultiply(15, 20, 30, modal_alpha_of(52.0f * alpha));
  painter.with_clip(rect).rect_filled(rect, Radii::same(modal_radius_of(corner_radius)), c);
}

void paint_modal_scrim(ui_core::Context& ctx, ui_core::Region& region, bool dark, float alpha) {
  paint_scrim(region.painter(), ctx.screen_rect(), root_corner_radius(ctx), dark, alpha);
}

// Only describes the shadow; the caller paints it into a slot under the card. Nothing is returned
// while t is at or below 0.01, or when it is not finite.
std::optional<CardShadow> paint_card_shadow(Rect rect, float corner_radius, bool dark, float t) {
  t = std::isfinite(t) ? std::clamp(t, 0.0f, 1.0f) : 0.0f;
  if (t <= 0.01f) return std::nullopt;
  const float o = dark ? 10.0f : 8.0f;
  Shadow s;
  // The offset grows from half to its full value as the card enters: in the dark theme t = 0.5
  // gives 7.5, rounded to 8, and t = 1 gives 10.
  s.offset_y = static_cast<std::int8_t>(std::round(o * (0.5f + 0.5f * t)));
  s.blur = dark ? 28 : 24;
  s.color = Color{0, 0, 0, modal_alpha_of((dark ? 96.0f : 24.0f) * t)};
  return CardShadow{rect, Radii::same(modal_radius_of(corner_radius)), s};
}

void paint_card_outline(Painter painter, Rect rect, float corner_radius, const Theme& theme, float t) {
  t = std::isfinite(t) ? std::clamp(t, 0.0f, 1.0f) : 0.0f;
  if (t <= 0.01f) return;
  const Color base = theme.dark ? lerp_color(theme.border, Color::opaque(255, 255, 255), 0.07f) : premultiply(15, 23, 42, 24);
  painter.rect_stroke(rect, Radii::same(modal_radius_of(corner_radius)), Stroke{1.0f, alpha_scaled(base, t)},
                      StrokeKind::inside);
  if (!theme.dark) return;
  const float r = std::max(corner_radius, 10.0f);
  // The highlight runs between the rounded corners only. With a radius of 12 the card must be
  // wider than 32 for it to be drawn.
  if (rect.width() > 2.0f * r + 8.0f)
    painter.line({rect.min.x + r, rect.min.y + 1.0f}, {rect.max.x - r, rect.min.y + 1.0f},
                 Stroke{1.0f, premultiply(255, 255, 255, modal_alpha_of(16.0f * t))});
}

// Reports whether the pointer dismissed the dialog, either by a click on the backdrop or by a
// press and a release that both fall outside the card. Dragging from inside the card to the scrim
// does not dismiss, because the press stored an unarmed record.
bool scrim_ui(ui_core::Context& ctx, ui_core::Id modal_id, const ui_core::Response& backdrop, Rect card) {
  const ui_core::Id key = modal_id.child("scrim-armed");
  const ScrimPointerState in = scrim_pointer_state(ctx);
  bool outside = false, on_backdrop = true;
  if (in.latest) {
    outside = ctx.screen_rect().contains(*in.latest) && !contains_inclusive(card, *in.latest);
    // Nothing above the backdrop (a popup of another layer) lies under the pointer.
    on_backdrop = backdrop.hovered || backdrop.pressed || backdrop.held;
  }
  // Stored before the release is examined, so a press and release arriving in the same frame still
  // pair up.
  if (in.pressed) ctx.memory().insert(key, ScrimArmed{outside && on_backdrop});
  // Without a pointer position nothing can be tested against the card, and the backdrop's own
  // click decides.
  if (backdrop.clicked && (outside || !in.latest)) {
    ctx.memory().remove<ScrimArmed>(key);
    return true;
  }
  if (in.released) {
    // Taking the record removes it, so one press can serve one release at most.
    const bool armed = ctx.memory().take<ScrimArmed>(key).value_or(ScrimArmed{}).armed;
    return armed && outside;
  }
  return false;
}

ModalOutcome modal_ui(const Modal& m, ui_core::Context& ctx, const ModalBody& body, const ModalBody& footer) {
  // A copy: the caller's body and footer run in between and may install another theme.
  const Theme theme = theme_for_ctx(ctx);
  // Read before the body runs, so that a popup closed by this frame's Escape still keeps the same
  // key press from closing the dialog.
  const bool popup_open = ctx.any_popup_open();
  const Rect screen = ctx.screen_rect();
  const Rect b = modal_bounds(ctx);
  ModalCardLayout l;
  // The wanted width is capped by the bounds and kept at 180 or more where the bounds allow it:
  // 440 stays 440 within 776 and becomes 300 within 300. A width that is not finite takes the
  // whole bounds.
  l.card_width = std::max(std::min(std::isfinite(m.width) ? m.width : b.width(), b.width()), std::min(b.width(), 180.0f));
  l.height_limit = std::max(m.max_height && std::isfinite(*m.max_height) ? std::min(*m.max_height, b.height()) : b.height(),
                            std::min(b.height(), 120.0f));
  l.content_width = std::max(l.card_width - 40.0f, 40.0f);
  // Comes from an earlier frame, because the footer is laid out only after the body has used this
  // height.
  l.footer_height = footer ? ctx.memory().get<ModalFooterHeight>(m.id.child("footer-height")).value_or(ModalFooterHeight{}).value : 0.0f;
  const ModalEntrance e = modal_enter_progress(ctx, m.id, m.instant);

  const ui_core::Id dialog = m.id.child("dialog");
  ModalOutcome out;
  ui_core::Response backdrop;
  bool sizing = false;
  ui_core::AreaOptions back_options;
  back_options.order = ui_core::Order::foreground;
  back_options.blocks_below = true;
  back_options.position = screen.min;
  ui_core::show_area(ctx, dialog, back_options, [&](ui_core::Region& back) {
    backdrop = back.interact(screen, dialog.child("backdrop"), ui_core::Sense::clicks());
    back.allocate_rect(screen);
    paint_modal_scrim(ctx, back, theme.dark, e.scrim_fade);
    ui_core::AreaOptions card_options;
    card_options.order = ui_core::Order::foreground;
    card_options.anchor = Vec2{0.5f, 0.5f};
    card_options.position = {0.0f, e.slide};
    ui_core::show_area(ctx, dialog.child("card"), card_options, [&](ui_core::Region& layer) {
      sizing = layer.is_sizing_pass();
      if (m.instant && sizing) ctx.request_discard("measure startup dialog before presenting the workspace");
      Painter layer_painter = layer.painter();
      // Reserved in the layer before the card draws, so the shadow ends up beneath it.
      const ui_core::ShapeSlot shadow_slot = layer_painter.reserve_slot();
      const Vec2 at = layer.max_rect().min;
      ui_core::Region card = layer.child(ui_core::Layout::top_down(),
                                         Rect{at, {at.x + l.card_width, at.y + l.height_limit}}, m.id.child("card"));
      card.multiply_opacity(e.content_fade);
      Painter card_painter = card.painter();
      // Comes ahead of the header and footer slots, so their bands are painted over the card's
      // fill.
      const ui_core::ShapeSlot fill_slot = card_painter.reserve_slot();
      const CardResult r = modal_card_content(m, card, theme, l, body, footer);
      out.closed = out.closed || r.closed;
      // The height follows what the content used, which is why fill, shadow and outline wait until
      // here.
      out.card_rect = {at, {at.x + l.card_width, std::max(card.used_rect().max.y, at.y)}};
      card_painter.fill_slot(fill_slot, [&](Painter& p) {
        p.rect_filled(out.card_rect, Radii::same(modal_radius_of(kModalCardRadius)), theme.surface_raised);
      });
      layer.allocate_rect(out.card_rect);
      if (const auto shadow = paint_card_shadow(out.card_rect, kModalCardRadius, theme.dark, e.progress))
        layer_painter.fill_slot(shadow_slot, [&](Painter& p) { p.shadow(shadow->rect, shadow->radii, shadow->shadow); });
      paint_card_outline(layer_painter, out.card_rect, kModalCardRadius, theme, e.content_fade);
    });
  });

  // consume_escape stands last, so the key is taken only when this dialog is going to close on it.
  if (ui_core::modal_is_topmost(ctx, dialog) && m.close_on_escape && !popup_open && ctx.consume_escape()) out.closed = true;
  const ui_core::Id size_key = dialog.child("size");
  const auto remembered = ctx.memory().get<RememberedCard>(size_key);
  // Scrim clicks need a settled card rectangle: a sizing pass, or a dialog with no stored size
  // yet, cannot be dismissed this way.
  if (remembered && !sizing) {
    const Vec2 now = out.card_rect.size();
    if (std::abs(now.x - remembered->size.x) > 0.5f || std::abs(now.y - remembered->size.y) > 0.5f) ctx.request_repaint();
    if (m.dismiss_on_scrim && scrim_ui(ctx, m.id, backdrop, out.card_rect)) out.closed = true;
  }
  if (!sizing) ctx.memory().insert(size_key, RememberedCard{out.card_rect.size()});
  return out;
}

}  // namespace velt_kit
