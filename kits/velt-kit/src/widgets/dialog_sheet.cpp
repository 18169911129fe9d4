/*
 * Shows a modal sheet: a scrim over the whole screen and a centred card with an optional header, a
 * scrolling body and an optional footer. show_dialog_sheet derives the card's limits from the
 * screen, runs the caller's body and footer inside the card, and merges the close button, Escape
 * and outside clicks into one dismissed flag. Heights are known only after layout, so the footer
 * height and the body's scroll measurements are kept in the context's memory, and the next pass
 * uses them to size the body and centre the card. The remaining public functions are small pieces
 * that sheet contents can reuse.
 */
#include "velt-kit/widgets/dialog_sheet.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "ui-core/area.hpp"
#include "velt-kit/theme/kit_state.hpp"
#include "velt-kit/theme/theme_style.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/modal.hpp"

#include "icons/kit_icons.hpp"

namespace velt_kit {

namespace {

// The header and footer bands repeat this value as a literal 12 in their outer corners; change
// them together or the bands will not follow the card's edge.
constexpr std::uint8_t kCardRadius = 12;
// The inner width in show_dialog_sheet subtracts 44, twice this value.
constexpr float kSide = 22.0f;

// Footer height including its separator, stored per sheet. The default stands in until a footer
// has been measured.
struct FooterHeight {
  float value = kSheetFooterDefault;
};

// What the sheet remembers of its area: the pass it was last shown in (a sizing pass comes
// after a skipped pass) and the card size of the last kept pass with the frame it was kept in.
struct SheetArea {
  // Zero means the sheet has not been shown yet.
  std::uint64_t pass = 0;
  // Stays empty until a pass that was neither a sizing pass nor discarded has finished.
  std::optional<Vec2> size{};
  std::uint64_t size_frame = 0;
  // The body's scroll view of the last pass: its limit, the height it took, the content it
  // measured, and the footer height it was laid out with.
  float limit = 0.0f;
  float view = 0.0f;
  float content = 0.0f;
  // This is the height assumed for that layout, not the one measured during it, so the next pass
  // can tell how far the body's limit moves.
  float footer = 0.0f;
};

// What the card's body did this pass.
struct BodyShown {
  float limit = 0.0f;
  float view = 0.0f;
  float content = 0.0f;
};

// Rounds to steps of 1/32 point: 10.02 becomes 321/32, or 10.03125.
float snap32(float v) { return std::round(v * 32.0f) / 32.0f; }

// Points on the edge count as inside, so a click exactly on the card's border does not dismiss it.
bool inside_inclusive(Rect r, Vec2 p) { return p.x >= r.min.x && p.x <= r.max.x && p.y >= r.min.y && p.y <= r.max.y; }

// A 1-point strip of width w with a 1-point line through its middle.
void separator_strip(ui_core::Region& region, float w, Color color) {
  const Rect r = region.allocate({w, 1.0f});
  // A 1-point line through the strip's middle, filled on whole pixels so it stays crisp.
  if (widget_visible(region, r)) region.painter().rect_filled(region.context().round_to_pixels(r), Radii{}, color);
}

// Replaces the used rectangle's corner with the origin and never yields a negative size, even when
// nothing was allocated.
Rect grow_to(Rect used, Vec2 origin) {
  return {origin, {std::max(used.max.x, origin.x), std::max(used.max.y, origin.y)}};
}

// Sizes fixed before the card is laid out. footer_height is an estimate from an earlier pass, or
// zero without a footer.
struct CardLayout {
  float width;
  float height_limit;
  float inner_width;
  float footer_height;
};

// Returns (header height, body top padding); sets dismissed when its close button is used.
std::pair<float, float> sheet_header_ui(const DialogSheet& s, ui_core::Region& card, const Theme& theme, float w,
                                        bool& dismissed) {
  if (s.header.kind != SheetHeader::Kind::titled) return {0.0f, 22.0f};
  ui_core::Context& ctx = card.context();
  const SheetHeader& h = s.header;
  const Vec2 top = card.cursor();
  const ui_core::ShapeSlot band_slot = card.painter().reserve_slot();
  const Vec2 spacing = card.spacing();
  // The 38 points are 22 on the left and 16 on the right. The text column also gives up 50 for the
  // icon and its gap, and 38 for a close button: at width 400 the row is 362 wide and the column
  // 274, or 312 without the button.
  const float row_w = std::max(w - 38.0f, 40.0f);
  ui_core::Region row = card.child(ui_core::Layout::left_to_right(ui_core::Align::min),
                                   Rect{top + Vec2{kSide, 16.0f}, {top.x + kSide + row_w, top.y + 16.0f + 1e4f}},
                                   s.id.child("dk-header"));
  row.set_spacing({12.0f, spacing.y});
  tone_icon_ui(row, theme, IconContent{h.icon}, h.tone, false, 38.0f, 0.0f);
  const float col_w = std::max(w - 38.0f - 50.0f - (h.closable ? 38.0f : 0.0f), 60.0f);
  const Vec2 col_at = row.cursor();
  ui_core::Region col = row.child(ui_core::Layout::top_down(), Rect{col_at, {col_at.x + col_w, col_at.y + 1e4f}});
  col.set_spacing({spacing.x, 2.0f});
  const auto title = ctx.layout_text(h.title, FontId{15.5f, strong_font_family(card)}, col_w);
  const Rect title_at = col.allocate(title->size);
  if (widget_visible(col, title_at)) col.painter().text(title_at.min, title, theme.text);
  if (!h.subtitle.empty()) {
    const auto sub = ctx.layout_text(h.subtitle, FontId{12.0f}, col_w);
    const Rect sub_at = col.allocate(sub->size);
    if (widget_visible(col, sub_at)) col.painter().text(sub_at.min, sub, theme.text_muted);
  }
  // Claims the whole column width, so the close button does not move with the length of the title.
  row.allocate_rect(Rect{col_at, {col_at.x + col_w, std::max(col.used_rect().max.y, col_at.y)}});
  if (h.closable) {
    const Rect avail = row.available_rect();
    ui_core::Region right = row.child(ui_core::Layout::right_to_left(ui_core::Align::min),
                                      Rect{avail.min, {avail.max.x, avail.min.y + 28.0f}});
    if (sheet_close_button(right, s.close_hint)) dismissed = true;
    row.allocate_rect(right.used_rect());
  }
  // Ends 14 points below the tallest part of the row. The fill goes into the slot reserved above,
  // which puts it behind the icon and text.
  const Rect band{top, {top.x + w, std::max(row.used_rect().max.y, top.y + 16.0f) + 14.0f}};
  const Color fill = theme.dark ? lerp_color(theme.surface_raised, theme.surface, 0.24f) : theme.surface_raised;
  card.painter().fill_slot(band_slot, [&](Painter& p) { p.rect_filled(band, Radii{12, 12, 0, 0}, fill); });
  card.allocate_rect(band);
  separator_strip(card, w, theme.border);
  // The added point is the separator. sheet_card_content subtracts this height from the body's
  // limit, so it must equal what the header really took.
  return {band.height() + 1.0f, 14.0f};
}

BodyShown sheet_body_ui(const DialogSheet& s, ui_core::Region& card, const CardLayout& l, float top, float bottom,
                        float limit, Vec2 spacing, const SheetMotion& motion, SheetBody body) {
  const Vec2 at = card.cursor();
  // The frame is practically unbounded in height; the limit passed to the scroll area is what caps
  // the body.
  ui_core::Region frame =
      card.child(ui_core::Layout::top_down(),
                 Rect{at + Vec2{kSide, top}, {at.x + kSide + l.inner_width, at.y + top + 1e6f}}, s.id.child("dk-body"));
  frame.set_spacing(spacing);
  const ui_core::ScrollShown shown =
      ui_core::scroll_area(frame, s.id.child("dk-body-scroll"), limit, [&](ui_core::Region& scroll) {
        // The card's own spacing is zero at this time, so the caller's spacing is handed back to
        // the body here.
        scroll.set_spacing(spacing);
        if (body) body(scroll, motion);
      });
  // Claims the full card width with both paddings, so the footer starts right below, at the card's
  // left edge.
  card.allocate_rect({at, {at.x + l.width, std::max(frame.used_rect().max.y, at.y + top) + bottom}});
  return {limit, shown.viewport.height(), shown.content};
}

void sheet_footer_band(const DialogSheet& s, ui_core::Region& card, const Theme& theme, const CardLayout& l,
                       Vec2 spacing, SheetFooter footer) {
  ui_core::Context& ctx = card.context();
  separator_strip(card, l.width, theme.border);
  const Vec2 at = card.cursor();
  const ui_core::ShapeSlot slot = card.painter().reserve_slot();
  // The footer row: the dialog's buttons, at least one interaction row tall.
  const float row_h = std::max(card.interact_height(), 28.0f);
  const Vec2 row_at = at + Vec2{kSide, 13.0f};
  ui_core::Region row = card.child(ui_core::Layout::top_down(),
                                   Rect{row_at, {row_at.x + l.inner_width, row_at.y + row_h}}, s.id.child("dk-footer"));
  row.set_spacing(spacing);
  footer(row);
  // The footer grows when its contents are taller than the planned row, for example when buttons
  // wrap.
  const float inner_h = std::max(row.used_rect().max.y - row_at.y, row_h);
  const Rect band{at, {at.x + l.width, row_at.y + inner_h + 13.0f}};
  const Color fill = theme.dark ? lerp_color(theme.background, theme.surface, 0.48f) : theme.surface;
  card.painter().fill_slot(slot, [&](Painter& p) { p.rect_filled(band, Radii{0, 0, 12, 12}, fill); });
  card.allocate_rect(band);
  // Measured for the next pass; the body is laid out with it then.
  const float measured = std::max(band.height() + 1.0f, kSheetFooterDefault);
  // The half-point tolerance keeps rounding noise from requesting repaints forever. The key must
  // match the one show_dialog_sheet reads.
  if (std::abs(measured - l.footer_height) > 0.5f) {
    ctx.memory().insert(s.id.child("dk-footer-h"), FooterHeight{measured});
    ctx.request_repaint();
  }
}

BodyShown sheet_card_content(const DialogSheet& s, ui_core::Region& card, const Theme& theme, const CardLayout& l,
                             const SheetMotion& motion, SheetBody body, SheetFooter footer, bool& dismissed) {
  const Vec2 spacing = card.spacing();
  // With no vertical item spacing the parts stack without gaps, which the height sum below relies
  // on. The old value is restored at the end.
  card.set_spacing({spacing.x, 0.0f});
  const auto [head, top] = sheet_header_ui(s, card, theme, l.width, dismissed);
  const float bottom = footer ? 16.0f : 20.0f;
  // With a limit of 600, a header of 80, paddings of 14 and 16 and a footer of 55, the body gets
  // 600 - 80 - 14 - 16 - 55 - 4 = 431. The floor of 40 keeps some body visible on tiny screens,
  // even if the card then exceeds its limit.
  const float limit = std::max(l.height_limit - head - top - bottom - l.footer_height - 4.0f, 40.0f);
  const BodyShown shown = sheet_body_ui(s, card, l, top, bottom, limit, spacing, motion, body);
  if (footer) sheet_footer_band(s, card, theme, l, spacing, footer);
  card.set_spacing(spacing);
  return shown;
}

// Places a 30-point box 10 points in from the card's top right corner. It is a child of the layer,
// not the card, so it has to apply the fade itself.
void sheet_close_corner(ui_core::Region& layer, Rect card, float fade, std::string_view hint, bool& dismissed) {
  const Rect box{{card.max.x - 10.0f - 30.0f, card.min.y + 10.0f}, {card.max.x - 10.0f, card.min.y + 40.0f}};
  ui_core::Region corner = layer.child(ui_core::Layout::right_to_left(ui_core::Align::center), box);
  corner.multiply_opacity(fade);
  if (sheet_close_button(corner, hint)) dismissed = true;
}

// A plain Escape (no modifiers) among the pass's events.
bool plain_escape_pressed(const ui_core::Context& ctx) {
  if (!ctx.escape_pressed()) return false;  // the common frame: no copy of the events
  // The modifiers must match exactly, so Shift+Escape does not count.
  for (const ui_core::Event& e : ctx.events())
    if (const auto* k = std::get_if<ui_core::KeyEvent>(&e); k && k->pressed && k->key == ui_core::Key::Escape &&
                                                               k->modifiers == ui_core::Modifiers{})
      return true;
  return false;
}

}  // namespace

// Margins are 4 percent of the screen, at most 24 points a side. A 1000 by 700 screen leaves 952
// by 652, and a requested width of 100 is raised to 200. On a screen 150 wide the margins are 6,
// and the minimum itself shrinks to the 138 available.
SheetSize sheet_size(Rect screen, float width, std::optional<float> max_height) {
  const Rect s{{snap32(screen.min.x), snap32(screen.min.y)}, {snap32(screen.max.x), snap32(screen.max.y)}};
  const float mx = std::min(s.width() * 0.04f, 24.0f);
  const float my = std::min(s.height() * 0.04f, 24.0f);
  const float aw = std::max(s.width() - 2.0f * mx, 0.0f);
  const float ah = std::max(s.height() - 2.0f * my, 0.0f);
  SheetSize out;
  // NaN means all the available width; an infinite width ends up the same through the min below.
  const float w = std::isnan(width) ? aw : width;
  out.width = std::max(std::min(aw, w), std::min(aw, 200.0f));
  const float limit = max_height && !std::isnan(*max_height) ? std::min(ah, *max_height) : ah;
  out.height_limit = std::max(limit, std::min(ah, 140.0f));
  return out;
}

bool sheet_close_button(ui_core::Region& region, std::string_view close_hint) {
  const ui_core::Response r = icon_button_ui(
      IconButton{close_hint, kit_icons::close, std::nullopt, ButtonKind::Ghost, ControlSize::Medium, false}, region);
  keyboard_activated(region, r);
  return r.clicked;
}

void dialog_separator_ui(ui_core::Region& region, const Theme& theme) {
  const Rect r = region.allocate({std::max(region.available_rect().width(), 1.0f), 1.0f});
  // The y position, cut to a whole number, tells the separators of one region apart.
  region.interact(r, region.id().child("dk-separator", static_cast<std::int64_t>(r.min.y)), ui_core::Sense::hover());
  if (widget_visible(region, r)) region.painter().rect_filled(r, Radii{}, theme.border);
}

ui_core::FontFamily strong_font_family(const ui_core::Region& region) {
  for (const TextStyle& t : region_style(region)->text_styles)
    if (t.name == "Heading") return t.font.family;
  return ui_core::FontFamily::proportional;
}

void dialog_space(ui_core::Region& region, float amount) {
  // Written as a negation so that NaN is rejected along with zero and negative amounts.
  if (!(amount > 0.0f)) return;
  const Vec2 spacing = region.spacing();
  // The space itself, without the item spacing that would follow an allocation.
  if (region.layout().horizontal()) {
    region.set_spacing({0.0f, spacing.y});
    region.allocate({amount, 0.0f});
  } else {
    region.set_spacing({spacing.x, 0.0f});
    region.allocate({0.0f, amount});
  }
  region.set_spacing(spacing);
}

// Returns the claimed rectangle, which is reserved even when the text is out of view and not
// painted.
Rect dialog_text_ui(ui_core::Region& region, std::string_view text, ui_core::FontId font, Color color, float wrap) {
  const auto laid = region.context().layout_text(text, font, wrap);
  const Rect at = region.allocate(laid->size);
  if (widget_visible(region, at)) region.painter().text(at.min, laid, color);
  return at;
}

bool clicked_outside_sheet(const ui_core::Context& ctx, const ui_core::Response& backdrop, Rect card) {
  // Activating the backdrop from the keyboard has no position and is not an outside click.
  if (!backdrop.clicked || backdrop.keyboard_clicked) return false;
  std::optional<Vec2> at = ctx.pointer_interact_position();
  // The pointer may already be gone when the click is reported, as after a lifted touch, so the
  // last release position is tried next. With neither known, the click on the backdrop counts as
  // outside.
  if (!at) at = ctx.last_release_position();
  if (!at) return true;
  return !inside_inclusive(card, *at);
}

SheetOutcome show_dialog_sheet(const DialogSheet& s, ui_core::Context& ctx, SheetBody body, SheetFooter footer) {
  // A copy: the caller's body and footer run in between and may install another theme.
  const Theme theme = theme_for_ctx(ctx);
  const Rect screen = ctx.screen_rect();
  const SheetSize size = sheet_size(screen, s.width, s.max_height);
  const SheetMotion motion = sheet_entrance_progress(ctx, s.id, s.instant);
  const float shake = s.shake_id ? sheet_shake_offset(ctx, *s.shake_id) : 0.0f;
  // Read before the body and footer run: a popup that closes itself on Escape during them still
  // stops the same key press from closing the sheet.
  const bool popup_open = ctx.any_popup_open();
  CardLayout l;
  l.width = size.width;
  l.height_limit = size.height_limit;
  l.inner_width = std::max(size.width - 44.0f, 60.0f);
  l.footer_height =
      footer ? ctx.memory().get<FooterHeight>(s.id.child("dk-footer-h")).value_or(FooterHeight{}).value : 0.0f;

  const ui_core::Id dialog = s.id.child("dialog");
  const std::uint64_t pass = ctx.pass_number();
  const SheetArea before = ctx.memory().get<SheetArea>(dialog).value_or(SheetArea{});
  // True if the sheet was shown in this pass or the one before: at pass 12, a stored 11 is known
  // and a stored 10 is not.
  const bool known = before.pass != 0 && before.pass + 1 >= pass;
  // Measure first: the area's invisible sizing pass is thrown away and the frame runs again,
  // so an instant sheet is never seen unmeasured (the workspace never shows without it).
  if (s.instant && !known) ctx.request_discard(kSheetMeasureReason);
  // The toolkit centres the area by its size in the last pass. The body's scroll view takes
  // the content height that pass measured (the whole limit before anything was measured),
  // so the card's height this pass is known in advance: centre by it, not by the old one.
  float recentre = 0.0f;
  if (known) {
    // Carries the old limit over to the new footer height. If the footer goes from 55 to 75, a
    // limit of 400 becomes 380; with 500 points of content the view shrinks from 400 to 380, and
    // the card is moved down by 10, half the difference.
    const float limit = before.limit + before.footer - l.footer_height;
    const float view = before.content > 0.0f ? std::min(limit, before.content) : limit;
    if (std::isfinite(view)) recentre = (before.view - view) * 0.5f;
  }

  SheetOutcome out;
  ui_core::Response backdrop;
  BodyShown body_shown;
  bool sizing = false;
  ui_core::AreaOptions back_options;
  back_options.order = ui_core::Order::foreground;
  back_options.blocks_below = true;
  back_options.position = screen.min;
  ui_core::show_area(ctx, dialog, back_options, [&](ui_core::Region& back) {
    backdrop = back.interact(screen, dialog.child("backdrop"), ui_core::Sense{true, false, false});
    back.allocate_rect(screen);
    paint_scrim(back.painter(), screen, root_corner_radius(ctx), theme.dark, motion.scrim_fade);
    ui_core::AreaOptions card_options;
    card_options.order = ui_core::Order::foreground;
    card_options.anchor = Vec2{0.5f, 0.5f};
    // An offset from the centred anchor: the shake moves the card sideways, the entrance slide and
    // the height correction move it vertically.
    card_options.position = {shake, motion.slide + recentre};
    card_options.max_size = screen.size();
    ui_core::show_area(ctx, dialog.child("card"), card_options, [&](ui_core::Region& layer) {
      sizing = layer.is_sizing_pass();
      Painter layer_painter = layer.painter();
      // Reserved ahead of the card so the shadow lies under it, although its shape depends on the
      // card's final rectangle.
      const ui_core::ShapeSlot shadow_slot = layer_painter.reserve_slot();
      const Vec2 at = layer.max_rect().min;
      ui_core::Region card = layer.child(ui_core::Layout::top_down(), Rect{at, {at.x + l.width, at.y + l.height_limit}},
                                         s.id.child("dk-card"));
      card.multiply_opacity(motion.content_fade);
      // Reserved after the opacity is set, through the card's own painter, so the background fades
      // with the content. The shadow and outline are painted through the layer and take their
      // progress or fade as arguments.
      const ui_core::ShapeSlot fill_slot = card.painter().reserve_slot();
      body_shown = sheet_card_content(s, card, theme, l, motion, body, footer, out.dismissed);
      // The width is fixed by the layout, while the height is whatever the content used.
      out.card_rect = grow_to(Rect{at, {at.x + l.width, card.used_rect().max.y}}, at);
      card.painter().fill_slot(fill_slot, [&](Painter& p) {
        p.rect_filled(out.card_rect, Radii::same(kCardRadius), theme.surface_raised);
      });
      layer.allocate_rect(out.card_rect);
      if (const auto shadow = paint_card_shadow(out.card_rect, kCardRadius, theme.dark, motion.progress))
        layer_painter.fill_slot(shadow_slot, [&](Painter& p) { p.shadow(shadow->rect, shadow->radii, shadow->shadow); });
      paint_card_outline(layer_painter, out.card_rect, kCardRadius, theme, motion.content_fade);
      // A titled header draws its own close button, so the corner one is for sheets without a
      // header.
      if (s.header.kind == SheetHeader::Kind::none && s.header.closable)
        sheet_close_corner(layer, out.card_rect, motion.content_fade, s.close_hint, out.dismissed);
    });
  });

  if (s.close_on_escape && !popup_open && ui_core::modal_is_topmost(ctx, dialog) && plain_escape_pressed(ctx)) {
    // Consumed so that code running later in the pass does not react to the same Escape.
    ctx.consume_key(ui_core::Key::Escape);
    out.dismissed = true;
  }
  // Starting from the old record keeps the remembered size when this pass is a sizing or discarded
  // one.
  SheetArea after = before;
  after.pass = pass;
  after.limit = body_shown.limit;
  after.view = body_shown.view;
  after.content = body_shown.content;
  after.footer = l.footer_height;
  // Outside clicks and re-centring only once a size is remembered from an earlier frame.
  if (!sizing && before.size && before.size_frame < ctx.frame_number()) {
    const Vec2 now = out.card_rect.size();
    // The area was centred by its earlier size, so a change of more than half a point needs
    // another frame to settle.
    if (std::abs(now.x - before.size->x) > 0.5f || std::abs(now.y - before.size->y) > 0.5f) ctx.request_repaint();
    if (s.dismiss_on_outside_click && clicked_outside_sheet(ctx, backdrop, out.card_rect)) out.dismissed = true;
  }
  if (!sizing && !ctx.will_discard()) {
    after.size = out.card_rect.size();
    after.size_frame = ctx.frame_number();
  }
  ctx.memory().insert(dialog, after);
  return out;
}

}  // namespace velt_kit
