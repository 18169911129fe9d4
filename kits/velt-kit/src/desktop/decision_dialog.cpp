/*
 * Shows a sheet that asks what to do with unsaved edits and returns the decision as a
 * ConfirmOutcome. show_confirm_dialog resolves the wording through decision_message, then hands
 * body and footer to show_dialog_sheet as callbacks. The body paints the warning, the optional
 * card and the busy line; the footer paints the buttons and reports a click. Once the sheet has
 * run, a click takes precedence over keys and dismissal, and the result goes through
 * latch_outcome. While the dialog is busy the outcome of the frame is None before it reaches the
 * latch.
 */
#include "velt-kit/desktop/decision_dialog.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "ui-core/area.hpp"
#include "velt-kit/desktop/startup_dialog.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/texts/catalogue.hpp"
#include "velt-kit/theme/kit_state.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"
#include "velt-kit/widgets/motion.hpp"

namespace velt_kit {

namespace {

using Tag = DecisionKind::Tag;

constexpr IconId kWarningIcon = 133;
constexpr IconId kSaveIcon = 65;

// A ring with a gap turning once a second, in `color`.
void busy_spinner_ui(ui_core::Region& region, ui_core::Id id, float size, Color color) {
  ui_core::Context& ctx = region.context();
  const Rect r = region.allocate({size, size});
  // The phase is asked for before the visibility test, so its state is handled the same way
  // whether or not the spinner is on screen.
  const float phase = cycle_phase(ctx, id.child("dk-spinner"), false, true, 1.0f);
  if (!widget_visible(region, r)) return;
  constexpr int kSegments = 20;
  const float start = phase * 2.0f * std::numbers::pi_v<float>;
  // Three quarters of a turn, which leaves a gap of a quarter.
  const float sweep = 1.5f * std::numbers::pi_v<float>;
  // At size 14 the radius is 5.5, so there is room for the 2-point stroke inside the allocated
  // square.
  const float radius = size * 0.5f - 1.5f;
  const Vec2 c = r.center();
  std::vector<Vec2> points;
  points.reserve(kSegments + 1);
  // Both ends of the arc are included: 20 segments need 21 points, and the path is left open to
  // keep the gap.
  for (int i = 0; i <= kSegments; ++i) {
    const float a = start + sweep * static_cast<float>(i) / kSegments;
    points.push_back({c.x + radius * std::cos(a), c.y + radius * std::sin(a)});
  }
  region.painter().path(points, false, Color::transparent(), Stroke{2.0f, color});
}

// Lays out icon, name and status label on one line. `limit` is the width the caller has left for
// the name after setting aside the label, so a long name is elided instead of running under it.
void decision_file_row_ui(ui_core::Region& row, const Theme& theme, ui_core::Id id, std::string_view detail,
                          float limit, std::string_view unsaved) {
  ui_core::Context& ctx = row.context();
  row.set_spacing({7.0f, row.spacing().y});
  const Rect icon = row.allocate({14.0f, 14.0f});
  if (widget_visible(row, icon)) paint_icon(file_type_icon(detail), row.painter(), icon, theme.text_muted);
  const ElidedText name = layout_elided(ctx, detail, FontId{12.2f}, limit);
  const Rect at = row.allocate(name.text->size);
  if (widget_visible(row, at)) paint_laid_out_text(row.painter(), name.text, at.min, theme.text);
  // A shortened name gives its full text on hover; a name that fits needs no hover area.
  if (name.elided) ui_core::hover_text(ctx, row.interact(at, id.child("dk-detail"), ui_core::Sense::hover()), detail);
  ui_core::Region right = row.child(ui_core::Layout::right_to_left(ui_core::Align::center), row.available_rect());
  tone_label_ui(right, unsaved, Tone::Neutral);
  // The right-aligned child has a layout of its own, so its used area is claimed here for the row
  // to count it.
  row.allocate_rect(right.used_rect());
}

void decision_card_ui(ui_core::Region& region, const Theme& theme, const ConfirmDialog& d, DialogTexts texts) {
  ui_core::Context& ctx = region.context();
  const Vec2 at = region.cursor();
  const Rect avail = region.available_rect();
  // The card's height is known only after its content is laid out, yet its background must lie
  // behind that content. The slot holds the background's place in the paint order until fill_slot
  // below.
  const ui_core::ShapeSlot slot = region.painter().reserve_slot();
  // 28 is the 14-point padding on both sides. A region 400 wide gives 372; below 208 the floor of
  // 180 holds and the card is wider than its region.
  const float inner_w = std::max(avail.width() - 28.0f, 180.0f);
  // The height is practically unbounded, so the content is not squeezed; the real height is read
  // back from used_rect for the frame.
  ui_core::Region inner =
      region.child(ui_core::Layout::top_down(),
                   Rect{at + Vec2{14.0f, 11.0f}, {at.x + 14.0f + inner_w, at.y + 11.0f + 1e5f}}, d.id.child("dk-card"));
  inner.set_spacing({inner.spacing().x, 6.0f});
  const std::string_view unsaved = texts[DialogText::unsaved];
  if (d.detail) {
    const float u = text_width(ctx, unsaved, FontId{11.0f}) + 32.0f;
    // With inner_w 400 and an unsaved text 50 wide, u is 82 and the name may take 292. The floor
    // of 80 keeps part of the name readable in a narrow card.
    const float limit = std::max(inner_w - u - 26.0f, 80.0f);
    inner.horizontal([&](ui_core::Region& row) { decision_file_row_ui(row, theme, d.id, *d.detail, limit, unsaved); });
  } else {
    inner.horizontal([&](ui_core::Region& row) { tone_label_ui(row, unsaved, Tone::Neutral); });
  }
  if (d.note) dialog_text_ui(inner, *d.note, FontId{11.5f}, theme.text_muted, inner_w);
  // The lower bound on the content's bottom covers an empty region: the frame is then still 22
  // high, its two 11-point paddings.
  const Rect frame{at, {at.x + inner_w + 28.0f, std::max(inner.used_rect().max.y, at.y + 11.0f) + 11.0f}};
  if (widget_visible(region, frame)) {
    region.painter().fill_slot(slot, [&](Painter& p) {
      p.rect_filled(frame, Radii::same(9), theme.dark ? theme.surface : theme.background);
    });
    region.painter().rect_stroke(frame, Radii::same(9), Stroke{1.0f, theme.border}, StrokeKind::inside);
  }
  // Claimed even when the card is out of view, so that what follows does not shift with
  // visibility.
  region.allocate_rect(frame);
}

void decision_body_ui(ui_core::Region& region, const Theme& theme, const ConfirmDialog& d, const DecisionTexts& dt,
                      DialogTexts texts) {
  // Sets aside 42 for the icon, 14 for the gap and 32 more. A region 464 wide leaves 376 for the
  // texts.
  const float w = std::max(region.available_rect().width() - 42.0f - 14.0f - 32.0f, 160.0f);
  region.scope(ui_core::Layout::left_to_right(ui_core::Align::min), [&](ui_core::Region& row) {
    row.set_spacing({14.0f, row.spacing().y});
    tone_icon_ui(row, theme, IconContent{kWarningIcon}, Tone::Warning, false, 42.0f, 0.0f);
    const Vec2 at = row.cursor();
    ui_core::Region col = row.child(ui_core::Layout::top_down(), Rect{at, {at.x + w, at.y + 1e4f}});
    col.set_spacing({col.spacing().x, 5.0f});
    dialog_text_ui(col, dt.title, FontId{16.5f, strong_font_family(col)}, theme.text, w);
    if (!dt.message.empty()) dialog_text_ui(col, dt.message, FontId{12.5f}, theme.text_muted, w);
    // Claims the full column width even for a short title, and at least zero height.
    row.allocate_rect(Rect{at, {at.x + w, std::max(col.used_rect().max.y, at.y)}});
  });
  if (d.detail || d.note) {
    dialog_space(region, 14.0f);
    decision_card_ui(region, theme, d, texts);
  }
  if (d.busy) {
    dialog_space(region, 12.0f);
    region.horizontal([&](ui_core::Region& row) {
      row.set_spacing({8.0f, row.spacing().y});
      busy_spinner_ui(row, d.id, 14.0f, theme.accent_strong);
      dialog_text_ui(row, texts[DialogText::saving_changes], FontId{12.0f}, theme.text_muted);
    });
  } else {
    // Same key as busy_spinner_ui, which gets d.id as its id, but with both flags reversed: the
    // phase state is also visited in frames without a spinner.
    cycle_phase(region.context(), d.id.child("dk-spinner"), true, false, 1.0f);
  }
}

// Works out a button's width without drawing it. The metrics are for ControlSize::Medium, the size
// that `press` in decision_footer_ui forces, so the estimate fits the buttons that are then drawn.
float medium_button_width(ui_core::Context& ctx, const Theme& theme, std::string_view label, bool icon) {
  const ButtonMetrics m = button_metrics(ControlSize::Medium, theme.comfortable);
  ButtonContent content;
  content.label_width = text_width(ctx, label, FontId{m.label_size});
  content.has_label = !label.empty();
  content.leading_icon = icon;
  return button_desired_width(m, content, 0.0f).width;
}

// Returns the choice clicked in this frame, or None. With saving possible, Discard stands at the
// left and Keep and Save at the right; without it, Discard takes the primary place at the right.
ConfirmOutcome decision_footer_ui(ui_core::Region& footer, const Theme& theme, const ConfirmDialog& d,
                                  const DecisionTexts& dt) {
  ui_core::Context& ctx = footer.context();
  ConfirmOutcome out = ConfirmOutcome::None;
  const Rect avail = footer.available_rect();
  const float row_h = std::max(footer.interact_height(), 28.0f);
  const auto press = [&](ui_core::Region& r, Button b, ConfirmOutcome when) {
    b.size = ControlSize::Medium;
    const ui_core::Response resp = button_ui(b, r);
    keyboard_activated(r, resp);
    if (resp.clicked) out = when;
  };
  // Long labels (Russian, German) do not fit three buttons in one row: the discard button
  // then goes to a row of its own below, rather than under the others.
  const bool stacked = d.can_save && medium_button_width(ctx, theme, dt.discard_label, false) + 16.0f +
                                             medium_button_width(ctx, theme, dt.keep_label, false) +
                                             medium_button_width(ctx, theme, dt.save_label, true) >
                                         avail.width();
  ui_core::Region col = footer.child(ui_core::Layout::top_down(), Rect{avail.min, {avail.max.x, avail.min.y + 1e4f}});
  col.set_spacing({col.spacing().x, 8.0f});
  // Set before the rows are made from this column, so that they are created inside a disabled
  // region.
  if (d.busy) col.disable();
  ui_core::Region row =
      col.child(ui_core::Layout::left_to_right(), Rect{avail.min, {avail.max.x, avail.min.y + row_h}});
  // Label widths of 150, 130 and 160 plus 16 make 456: a footer 440 wide stacks, and one 460 wide
  // draws Discard here.
  if (d.can_save && !stacked) press(row, button_tinted(dt.discard_label), ConfirmOutcome::Discard);
  ui_core::Region right = row.child(ui_core::Layout::right_to_left(), row.available_rect());
  right.set_spacing({8.0f, right.spacing().y});
  if (d.can_save) {
    Button save = button_primary(dt.save_label);
    save.leading_icon = kSaveIcon;
    press(right, save, ConfirmOutcome::Save);
  } else {
    Button discard = button_primary(dt.discard_label);
    // With nothing to save, the button in the primary place loses the edits, hence the danger
    // look.
    discard.kind = ButtonKind::Danger;
    press(right, discard, ConfirmOutcome::Discard);
  }
  // Added after the primary button in a right-to-left region, so it ends up to the left of it.
  press(right, button_secondary(dt.keep_label), ConfirmOutcome::Keep);
  row.allocate_rect(right.used_rect());
  // Claims the full width and at least row_h, so a stacked second row starts below the first one,
  // not beside it.
  col.allocate_rect(Rect{avail.min, {avail.max.x, std::max(row.used_rect().max.y, avail.min.y + row_h)}});
  if (stacked) {
    const Vec2 at = col.cursor();
    ui_core::Region second = col.child(ui_core::Layout::left_to_right(), Rect{at, {avail.max.x, at.y + row_h}});
    press(second, button_tinted(dt.discard_label), ConfirmOutcome::Discard);
    col.allocate_rect(Rect{at, {avail.max.x, std::max(second.used_rect().max.y, at.y + row_h)}});
  }
  footer.allocate_rect(col.used_rect());
  return out;
}

}  // namespace

// Starts a description that the functions below extend. The id is derived from the string alone,
// so building the dialog anew with the same string finds the same stored state.
ConfirmDialog confirm_dialog(std::string_view id, DecisionKind kind) {
  ConfirmDialog d;
  d.kind = kind;
  d.id = ui_core::Id::global(id);
  return d;
}

// Takes and returns the dialog by value, so calls can be chained. Empty text leaves an earlier
// detail as it was.
ConfirmDialog confirm_dialog_detail(ConfirmDialog d, std::string_view text) {
  if (!text.empty()) d.detail = text;
  return d;
}

ConfirmDialog confirm_dialog_note(ConfirmDialog d, std::string_view text) {
  if (!text.empty()) d.note = text;
  return d;
}

DecisionTexts decision_message(DialogTexts texts, const DecisionKind& kind, bool can_save, bool save_as,
                               std::optional<std::string_view> save_label, std::optional<std::string_view> discard_label,
                               std::optional<std::string_view> keep_label) {
  DecisionTexts out;
  out.message = texts[can_save ? DialogText::edits_lost_warning : DialogText::unsaved_edits_warning];
  switch (kind.tag) {
    case Tag::CloseApp: out.title = fill_placeholder(texts[DialogText::save_before_closing], "product", kind.text); break;
    case Tag::OpenOther: out.title = std::string(texts[DialogText::save_before_opening]); break;
    case Tag::NewDocument: out.title = std::string(texts[DialogText::save_before_new]); break;
    case Tag::SwitchTo: out.title = fill_placeholder(texts[DialogText::save_before_switching], "target", kind.text); break;
    // A custom kind replaces the default message even with an empty one, and the body then leaves
    // the message line out.
    case Tag::Custom:
      out.title = std::string(kind.text);
      out.message = kind.message;
      break;
  }
  // An explicit label comes first, then the save_as wording, then the one for the kind. CloseApp
  // with save_as set therefore reads save_as, not save_and_close.
  if (save_label) out.save_label = *save_label;
  else if (save_as) out.save_label = texts[DialogText::save_as];
  else out.save_label = texts[kind.tag == Tag::CloseApp ? DialogText::save_and_close : DialogText::save_and_continue];
  out.discard_label = discard_label ? *discard_label : texts[DialogText::discard_changes];
  out.keep_label = keep_label ? *keep_label : texts[DialogText::keep_editing];
  return out;
}

ConfirmOutcome show_confirm_dialog(const ConfirmDialog& d, ui_core::Context& ctx) {
  const DialogTexts texts = active_kit_texts(ctx);
  // A copy: the sheet runs the body and footer, which may install another theme.
  const Theme theme = theme_for_ctx(ctx);
  const DecisionTexts dt = decision_message(texts, d.kind, d.can_save, d.save_as, d.save_label, d.discard_label, d.keep_label);
  // Read before the sheet runs: a popup that closes while the sheet is handled still owns this
  // frame's keys.
  const bool popup_open = ctx.any_popup_open();
  DialogSheet sheet;
  sheet.header = SheetHeader::none(true);
  sheet.id = d.id;
  // Dismissing the sheet counts as Keep below, so the close hint uses the same label.
  sheet.close_hint = dt.keep_label;
  sheet.width = 496.0f;
  sheet.dismiss_on_outside_click = !d.busy;
  sheet.close_on_escape = !d.busy;
  ConfirmOutcome outcome = ConfirmOutcome::None;
  const SheetOutcome shown = show_dialog_sheet(
      sheet, ctx, [&](ui_core::Region& body, const SheetMotion&) { decision_body_ui(body, theme, d, dt, texts); },
      [&](ui_core::Region& footer) { outcome = decision_footer_ui(footer, theme, d, dt); });
  // Drops a click that was reported in spite of the disabled footer.
  if (d.busy) outcome = ConfirmOutcome::None;
  if (outcome == ConfirmOutcome::None && !d.busy) {
    if (popup_open) {
      // Keys belong to the popup.
      if (shown.dismissed) outcome = ConfirmOutcome::Keep;
    } else if (d.can_save) {
      // A click already set the outcome and skips this. Otherwise either key saves, and dismissal
      // counts only when neither key was taken.
      if (ctx.consume_command_key() || ctx.consume_enter()) outcome = ConfirmOutcome::Save;
      else if (shown.dismissed) outcome = ConfirmOutcome::Keep;
    } else {
      // Without a save choice Enter means Keep, so losing the edits takes a press of the Discard
      // button.
      const bool enter = ctx.consume_enter();
      if (enter || shown.dismissed) outcome = ConfirmOutcome::Keep;
    }
  }
  return latch_outcome(ctx, d.id.child("decision"), ConfirmOutcome::None, outcome);
}

}  // namespace velt_kit
