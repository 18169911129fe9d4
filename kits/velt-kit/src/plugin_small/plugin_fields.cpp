/*
 * Three widgets drawn through ui_core: a toggle row, which hands its settings to the kit's button,
 * and a plain and a secret text field, which share entry_ui. That function claims the space, runs
 * the text edit on the caller's string, then paints the frame into a slot reserved beneath the
 * text. The secret field adds an eye toggle at the right end and keeps its revealed state in the
 * context's memory under a child of the field's id, so that state outlasts the SecretField passed
 * in.
 */
#include "velt-kit/plugin_small/plugin_fields.hpp"

#include <algorithm>
#include <cmath>

#include "ui-core/area.hpp"
#include "ui-core/text_edit.hpp"
#include "ui-core/utf8.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/fields.hpp"
#include "velt-kit/widgets/motion.hpp"

namespace velt_kit {

ui_core::Response toggle_row_ui(ui_core::Region& region, const ToggleRow& row) {
  Button b;
  b.label = row.label;
  b.leading_icon = row.icon;
  // An indicator above 4 keeps the button's default tone; 3 becomes the Tone whose value is 3.
  if (row.indicator <= 4) b.tone = static_cast<Tone>(row.indicator);
  b.kind = row.kind;
  b.size = row.size;
  b.selected = row.selected;
  b.fill_width = row.fill_width;
  const ui_core::Response r = button_ui(b, region);
  if (!row.hover_text.empty()) ui_core::hover_text(region.context(), r, row.hover_text);
  return r;
}

namespace {

// The entry's frame: a field fill and a border that turns to the accent with focus, or to
// the validation's colour.
void paint_entry_frame(Painter p, Rect rect, const Theme& theme, bool enabled, float focus, FieldValidation v) {
  const Color fill = !enabled ? theme.surface : theme.dark ? lerp_color(theme.background, theme.surface, 0.34f) : theme.surface_raised;
  // Focus runs from 0, a faint border mixed from the fill, to 1, the full accent. Success or Error
  // then replaces the colour even with focus, which still shows in the width, growing from 1 to
  // 1.5.
  Color border = lerp_color(lerp_color(fill, theme.border, theme.dark ? 0.45f : 0.55f), theme.accent, focus);
  if (v == FieldValidation::Success) border = theme.success;
  if (v == FieldValidation::Error) border = theme.danger;
  const ui_core::Radii r = ui_core::Radii::same(5);
  p.rect_filled(rect, r, fill);
  p.rect_stroke(rect, r, Stroke{1.0f + 0.5f * focus, border}, StrokeKind::inside);
}

struct EntryArgs {
  ui_core::Id id;
  std::string* text;
  std::string_view hint;
  std::string_view label;
  std::optional<IconId> icon;
  float width;
  ControlSize size;
  FieldValidation validation;
  bool request_focus;
  float trailing;  // room kept at the right end (the reveal toggle)
  bool masked;
};

struct EntryOut {
  ui_core::Response response;
  Rect rect;
};

EntryOut entry_ui(ui_core::Region& region, const EntryArgs& a) {
  ui_core::Context& ctx = region.context();
  std::string scratch;
  // With a null text the entry still draws and edits, but on a local string that is dropped on
  // return.
  std::string& text = a.text ? *a.text : scratch;
  const Theme theme = theme_for_ui(region);
  // As tall as a button of its size, with the button's text size.
  const ButtonMetrics m = button_metrics(a.size, theme.comfortable);
  const float w = clamp_field_width(region, std::max(a.width, 64.0f), 64.0f);
  const bool enabled = region.enabled();
  if (a.request_focus && enabled) ctx.request_focus(a.id);

  const Rect rect = region.allocate({w, m.height});
  const float lead = a.icon ? 28.0f : 8.0f;
  // The two clamps keep the text at least 16 wide. In a 30-wide rect starting at 0 with an icon,
  // left is min(14, 28) = 14 and right is max(30, 22) = 30.
  const float left = std::min(rect.max.x - 16.0f, rect.min.x + lead);
  const float right = std::max(left + 16.0f, rect.max.x - 8.0f - a.trailing);
  const Rect text_rect{{left, rect.min.y}, {right, rect.max.y}};
  // Reserved before the edit paints so that the frame, filled in once focus is known, lies under
  // the text.
  const ui_core::ShapeSlot slot = region.painter().reserve_slot();

  ui_core::TextEditOptions options;
  options.font = FontId{m.label_size};
  options.hint = a.hint;
  // A masked entry still edits the real string; its glyphs are transparent and dots are painted in
  // their place below.
  options.text_color = a.masked ? Color::transparent() : theme.text;
  options.hint_color = theme.text_muted;
  options.selection_color = lerp_color(theme.surface, theme.accent, 0.35f);
  options.enabled = enabled;
  ui_core::Region edit = region.child(ui_core::Layout::left_to_right(), text_rect, a.id.child("edit"));
  ui_core::Response r = ui_core::text_edit(ctx, edit.painter(), text_rect, a.id, text, options);
  // The edit was given only the text area; callers get the whole frame.
  r.rect = rect;
  // A masked entry is described with an empty value so the secret doesn't reach the accessibility
  // description.
  ctx.describe(a.id, ui_core::Role::text_edit, a.label.empty() ? a.hint : a.label, a.masked ? std::string_view{} : text);

  if (widget_visible(region, rect)) {
    const float focus = animate_transition(Easing::EaseOutCubic, ctx, a.id.child("focus"), theme.reduced_motion, true,
                                           0.14f, ctx.has_focus(a.id) ? 1.0f : 0.0f)
                            .value;
    Painter p = region.painter();
    p.fill_slot(slot, [&](Painter& sp) { paint_entry_frame(sp, rect, theme, enabled, focus, a.validation); });
    const float cy = rect.center().y;
    if (a.icon)
      paint_icon(*a.icon, p, {{rect.min.x + 14 - 7.0f, cy - 7.0f}, {rect.min.x + 14 + 7.0f, cy + 7.0f}}, theme.text_muted);
    // Empty text gets no dots, which leaves the hint to the edit.
    if (a.masked && !text.empty()) {
      const TextLayout dots = ctx.layout_text(masked_text(text), options.font);
      p.with_clip(text_rect).text({text_rect.min.x, cy - dots->size.y * 0.5f}, dots, theme.text);
    }
  }
  return {r, rect};
}

}  // namespace

std::string masked_text(std::string_view text) {
  std::string out;
  std::size_t n = 0;
  // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9, and only C3
  // counts, giving one dot.
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0u) != 0x80u) ++n;
  // The bullet takes three bytes in UTF-8.
  out.reserve(n * 3);
  for (std::size_t i = 0; i < n; ++i) out += "\u2022";
  return out;
}

ui_core::Response text_field_ui(ui_core::Region& region, const TextField& f) {
  return entry_ui(region, EntryArgs{f.id, f.text, f.hint, f.accessible_label, f.icon, f.width, f.size,
                                    FieldValidation::Neutral, f.request_focus, 0.0f, false})
      .response;
}

ui_core::Response secret_field_ui(ui_core::Region& region, const SecretField& f) {
  ui_core::Context& ctx = region.context();
  const ui_core::Id reveal_id = f.id.child("reveal");
  // The stored state wins; f.revealed counts only until the first click stores one.
  const bool revealed = ctx.memory().get<bool>(reveal_id).value_or(f.revealed);
  const EntryOut e = entry_ui(region, EntryArgs{f.id, f.text, f.hint, f.accessible_label, std::nullopt,
                                                std::max(f.min_width, 64.0f), f.size, f.validation,
                                                f.request_focus, 22.0f, !revealed});
  // The reveal toggle at the right end of the entry.
  const Vec2 c{e.rect.max.x - 15.0f, e.rect.center().y};
  // Spans 25 to 5 from the right edge, while the text stops at 8 + 22 = 30, so the two don't
  // overlap at normal widths.
  const Rect toggle_rect{{c.x - 10, c.y - 10}, {c.x + 10, c.y + 10}};
  const std::string_view label = revealed ? f.hide_label : f.show_label;
  const ui_core::Response t = region.interact(toggle_rect, reveal_id, ui_core::Sense::clicks());
  ctx.describe(reveal_id, ui_core::Role::button, label);
  if (t.clicked && region.enabled()) {
    // The entry above was already drawn with the old state, so the flip shows on the next pass,
    // which the repaint request brings about.
    ctx.memory().insert(reveal_id, !revealed);
    ctx.request_repaint();
  }
  if (!label.empty()) ui_core::hover_text(ctx, t, label);
  if (widget_visible(region, toggle_rect)) {
    const Theme theme = theme_for_ui(region);
    Painter p = region.painter();
    if (t.hovered || t.has_focus) p.circle_filled(c, 9.0f, theme.control);
    const Color ink = t.hovered ? theme.text : theme.text_muted;
    // An eye: the lid's outline and the pupil; struck through while the text is shown.
    const Vec2 lid[] = {{c.x - 6.5f, c.y}, {c.x - 3.0f, c.y - 3.5f}, {c.x + 3.0f, c.y - 3.5f},
                        {c.x + 6.5f, c.y}, {c.x + 3.0f, c.y + 3.5f}, {c.x - 3.0f, c.y + 3.5f}};
    p.path(lid, true, Color::transparent(), Stroke{1.25f, ink});
    p.circle_filled(c, 1.8f, ink);
    if (revealed) p.line({c.x - 6.0f, c.y + 6.0f}, {c.x + 6.0f, c.y - 6.0f}, Stroke{1.25f, ink});
  }
  // Clicks on the eye are handled here and aren't reported to the caller.
  return e.response;
}

}  // namespace velt_kit
