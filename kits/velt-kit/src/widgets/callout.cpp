/*
 * Draws a notice card: a tinted, outlined frame around an icon, a title and an optional message,
 * action button and close button. callout_ui first settles colors, icon and widths, then lays out
 * the content either as one wide row or stacked for narrow cards, and finally paints the frame,
 * whose height depends on that content. Clicks come back as flags in the response; nothing here
 * hides the card. The width helpers and the drawing code share the same gaps and button sizes, so
 * a change to one has to be carried into the others.
 */
#include "velt-kit/widgets/callout.hpp"

#include <algorithm>
#include <cmath>

#include "ui-core/area.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"

#include "icons/kit_icons.hpp"

namespace velt_kit {

namespace {

constexpr float kGap = 10.0f;
constexpr float kIconW = 20.0f;
constexpr float kCloseW = 30.0f;
constexpr float kMarginX = 13.0f;
constexpr float kMarginY = 10.0f;
constexpr std::uint8_t kRadius = 8;
constexpr float kTall = 1e5f;  // open-ended region height; the content decides

// NaN and both infinities become 1, as does anything smaller, so the widths handed to text layout
// are finite and positive.
float at_least_one(float v) { return std::isfinite(v) ? std::max(v, 1.0f) : 1.0f; }

// The title's emphasis: the Heading text style's family (the kit's semibold face once the
// fonts are installed), else the proportional one.
ui_core::FontFamily strong_family(const ui_core::Region& region) {
  for (const TextStyle& s : region_style(region)->text_styles)
    if (s.name == "Heading") return s.font.family;
  return ui_core::FontFamily::proportional;
}

// The space is claimed even when the text is out of view, so culling changes what is painted but
// not the layout.
void text_block(ui_core::Region& column, const TextLayout& text, Color color) {
  const Rect at = column.allocate(text->size);
  if (widget_visible(column, at)) column.painter().text(at.min, text, color);
}

struct Colors {
  Color tone, fill, stroke, title, message;
};

// Neutral cards use the plain surface. Other tones mix a little of the tone into the raised
// surface, and the stroke then starts from that fill, which makes the outline a stronger step of
// the same tint.
Colors callout_colors(const Theme& theme, Tone tone) {
  Colors c;
  c.tone = callout_tone_color(theme, tone);
  if (tone == Tone::Neutral) {
    c.fill = theme.surface;
    c.stroke = lerp_color(theme.surface, theme.border, 0.35f);
  } else {
    c.fill = lerp_color(theme.surface_raised, c.tone, theme.dark ? 0.09f : 0.055f);
    c.stroke = lerp_color(c.fill, c.tone, theme.dark ? 0.18f : 0.14f);
  }
  c.title = theme.text;
  c.message = lerp_color(theme.text, theme.text_muted, 0.62f);
  return c;
}

}  // namespace

Color callout_tone_color(const Theme& theme, Tone tone) {
  switch (tone) {
    case Tone::Accent: return theme.accent_strong;
    case Tone::Success: return theme.success;
    case Tone::Warning: return theme.warning;
    case Tone::Danger: return theme.danger;
    case Tone::Neutral: break;
  }
  return theme.text_muted;
}

// An icon set by the caller wins over the tone. Neutral and Accent share the fallback after the
// switch.
IconId callout_icon(const Callout& c) {
  if (c.icon != kToneDefaultIcon) return c.icon;
  switch (c.tone) {
    case Tone::Success: return 131;
    case Tone::Warning: return 133;
    case Tone::Danger: return 134;
    case Tone::Neutral:
    case Tone::Accent: break;
  }
  return 132;
}

CalloutMetrics callout_metrics(ui_core::Region& region, const Callout& c, Color /*tone_color*/, float available_width) {
  CalloutMetrics m;
  m.avail = at_least_one(available_width);
  m.close_w = c.closable ? kCloseW : 0.0f;
  // The label gets 22 points of padding and the button a floor of 76: a 40-point label gives 62,
  // raised to 76.
  if (c.action) m.button_w = std::max(text_width(region.context(), *c.action, FontId{12.0f}) + 22.0f, 76.0f);
  const float rest = m.avail - m.icon_w - m.gap - m.close_w;
  // The button may sit beside the text if 170 points remain after it and its gap. With a 76-point
  // button, rest must therefore reach 246 plus the gap, far above the 88 needed for roomy, so a
  // card in the narrow layout has its action in the row below.
  m.inline_action = m.button_w == 0.0f || rest - (m.button_w + m.gap) >= 170.0f;
  m.roomy = rest >= 88.0f;
  return m;
}

// The extra 4 points match the icon cell in callout_ui, which is that much wider than icon_w. They
// are not part of rest in callout_metrics, so a button that just passes the 170 test leaves 166
// points of text.
float callout_text_width(const CalloutMetrics& m, bool has_action) {
  const float beside = m.inline_action && has_action ? m.button_w + m.gap : 0.0f;
  return at_least_one(m.avail - m.icon_w - 4.0f - m.gap - m.close_w - beside);
}

// Returns before allocating when the card is not closable, so no gap is left for a missing button.
bool callout_close_button(ui_core::Region& region, bool closable, std::string_view close_hint) {
  if (!closable) return false;
  const ui_core::Response r = icon_button_ui(
      IconButton{close_hint, kit_icons::close, std::nullopt, ButtonKind::Ghost, ControlSize::Small, false}, region);
  keyboard_activated(region, r);
  return r.clicked;
}

ui_core::Response callout_action_button(ui_core::Region& region, std::string_view label, float width, Tone tone) {
  Button b = tone == Tone::Danger ? button_tinted(label) : button_secondary(label);
  b.size = ControlSize::Small;
  // A width that is not finite, or is negative, means no minimum.
  b.min_width = std::isfinite(width) ? std::max(width, 0.0f) : 0.0f;
  return button_ui(b, region);
}

CalloutResponse callout_ui(const Callout& c, ui_core::Region& region) {
  ui_core::Context& ctx = region.context();
  const Theme theme = theme_for_ui(region);
  const Colors colors = callout_colors(theme, c.tone);
  const IconId icon = callout_icon(c);
  CalloutResponse out;

  const Rect space = region.available_rect();
  // The floor is 27 points: two side margins of 13 and one point of content, which keeps the child
  // rectangle below from turning inside out.
  const float outer_w = std::isfinite(space.width()) ? std::max(space.width(), 1.0f + 2.0f * kMarginX) : 1.0f + 2.0f * kMarginX;
  const Vec2 top = space.min;
  // Built from the parent region and the callout's id, so callouts in one region need different
  // ids.
  const ui_core::Id own_id = region.id().child(static_cast<std::int64_t>(c.id.value));
  Painter frame_painter = region.painter();
  // Reserved before any content is drawn, so the frame filled in at the end lies beneath the text
  // and buttons.
  const ui_core::ShapeSlot frame_slot = frame_painter.reserve_slot();

  ui_core::Region content =
      region.child(ui_core::Layout::top_down(),
                   Rect{{top.x + kMarginX, top.y + kMarginY}, {top.x + outer_w - kMarginX, top.y + kTall}}, own_id);
  content.set_spacing({content.spacing().x, 0.0f});  // every vertical gap below is explicit
  const CalloutMetrics m = callout_metrics(content, c, colors.tone, content.available_rect().width());
  const bool has_action = c.action.has_value();
  const ui_core::FontFamily strong = strong_family(content);

  if (m.roomy) {
    const float text_w = callout_text_width(m, has_action);
    ui_core::Region row = content.child(ui_core::Layout::left_to_right(ui_core::Align::min),
                                        Rect{content.cursor(), {content.max_rect().max.x, content.cursor().y + kTall}});
    row.set_spacing({kGap, row.spacing().y});
    // The cell is 22 points tall to hold the disc of radius 11 exactly; the icon is a 15.5-point
    // square about the same centre.
    const Rect cell = row.allocate({m.icon_w + 4.0f, 22.0f});
    if (widget_visible(row, cell)) {
      Painter p = row.painter();
      if (c.tone != Tone::Neutral) p.circle_filled(cell.center(), 11.0f, color_at_alpha(colors.tone, theme.dark ? 28 : 22));
      const Vec2 ce = cell.center();
      paint_icon(icon, p, Rect{{ce.x - 7.75f, ce.y - 7.75f}, {ce.x + 7.75f, ce.y + 7.75f}}, colors.tone);
    }
    ui_core::Region column =
        row.child(ui_core::Layout::top_down(), Rect{row.cursor(), {row.cursor().x + text_w, row.cursor().y + kTall}});
    column.set_spacing({column.spacing().x, 3.0f});
    text_block(column, ctx.layout_text(c.title, FontId{13.0f, strong}, text_w), colors.title);
    if (!c.message.empty()) text_block(column, ctx.layout_text(c.message, FontId{12.0f}, text_w), colors.message);
    // Claims the full text width however short the text is, so the buttons after it keep their
    // place. The max keeps the height from going negative.
    row.allocate_rect(Rect{column.max_rect().min, {column.max_rect().min.x + text_w, std::max(column.used_rect().max.y, column.max_rect().min.y)}});
    const bool action_beside = m.inline_action && has_action;
    if (c.closable || action_beside) {
      ui_core::Region buttons = row.child(ui_core::Layout::right_to_left(ui_core::Align::min),
                                          Rect{row.cursor(), {row.max_rect().max.x, row.cursor().y + 24.0f}});
      buttons.set_spacing({6.0f, buttons.spacing().y});
      // The region fills from the right, so the close button, added first, takes the outer edge
      // and the action lands to its left.
      if (callout_close_button(buttons, c.closable, c.close_hint)) out.dismissed = true;
      if (action_beside && callout_action_button(buttons, *c.action, m.button_w, c.tone).clicked) out.action_clicked = true;
      row.allocate_rect(buttons.used_rect());
    }
    content.allocate_rect(row.used_rect());
  } else {
    // Narrow layout: icon and close button share one row, and the texts below get the whole inner
    // width. The row needs 24 points with a close button and 18 for the icon alone.
    const float row_h = c.closable ? 24.0f : 18.0f;
    ui_core::Region row = content.child(ui_core::Layout::left_to_right(ui_core::Align::center),
                                        Rect{content.cursor(), {content.max_rect().max.x, content.cursor().y + row_h}});
    const Rect box = row.allocate({18.0f, 18.0f});
    if (widget_visible(row, box)) paint_icon(icon, row.painter(), box, colors.tone);
    if (c.closable) {
      ui_core::Region right =
          row.child(ui_core::Layout::right_to_left(ui_core::Align::center), Rect{row.cursor(), row.max_rect().max});
      if (callout_close_button(right, true, c.close_hint)) out.dismissed = true;
      row.allocate_rect(right.used_rect());
    }
    content.allocate_rect(row.used_rect());
    content.allocate({0.0f, 4.0f});
    text_block(content, ctx.layout_text(c.title, FontId{13.0f, strong}, m.avail), colors.title);
    if (!c.message.empty()) {
      content.allocate({0.0f, 2.0f});
      text_block(content, ctx.layout_text(c.message, FontId{12.0f}, m.avail), colors.message);
    }
  }

  // The width is capped at the inner width, so on a card 60 points wide inside, a 76-point button
  // asks for 60.
  if (!m.inline_action && has_action) {
    content.allocate({0.0f, 8.0f});
    ui_core::Region row = content.child(ui_core::Layout::right_to_left(ui_core::Align::center),
                                        Rect{content.cursor(), {content.max_rect().max.x, content.cursor().y + 24.0f}});
    if (callout_action_button(row, *c.action, std::min(m.button_w, m.avail), c.tone).clicked) out.action_clicked = true;
    content.allocate_rect(row.used_rect());
  }

  // The frame follows the content actually used: content ending at y 60 gives a frame ending at
  // 70. The max covers content that took no height.
  const float bottom = std::max(content.used_rect().max.y, top.y + kMarginY);
  const Rect frame{top, {top.x + outer_w, bottom + kMarginY}};
  region.allocate_rect(frame);
  if (widget_visible(region, frame)) {
    frame_painter.fill_slot(frame_slot, [&](Painter& p) {
      p.rect_filled(frame, Radii::same(kRadius), colors.fill);
      p.rect_stroke(frame, Radii::same(kRadius), Stroke{1.0f, colors.stroke}, StrokeKind::inside);
    });
    paint_top_highlight(region.painter(), frame, Radii::same(kRadius),
                        theme.dark ? Color{12, 12, 12, 12} : Color{95, 95, 95, 95});
  }
  // The card itself senses hover alone; clicks belong to the buttons inside it.
  out.response = region.interact(frame, own_id, ui_core::Sense::hover());
  if (c.hint && !c.hint->empty()) ui_core::hover_text(ctx, out.response, *c.hint);
  return out;
}

}  // namespace velt_kit
