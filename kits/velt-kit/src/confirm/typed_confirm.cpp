/*
 * Draws a modal confirmation dialog and reports whether the user confirmed, cancelled or has yet
 * to decide. The kind picks the tone, icons and default texts. A dialog with a phrase keeps its
 * confirm button disabled until the typed text matches exactly. The dialog is called anew for each
 * frame, so the typed text, the focus flag, the strip's animation and the latched decision live in
 * the context under ids derived from the dialog's id. The body works out whether confirming is
 * allowed, the footer's buttons use that, and Enter is considered only once neither a button nor
 * the sheet has decided.
 */
#include "velt-kit/confirm/typed_confirm.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>

#include "fmt/format.h"
#include "ui-core/utf8.hpp"
#include "velt-kit/plugin_small/plugin_fields.hpp"
#include "velt-kit/plugin_small/small_components.hpp"
#include "velt-kit/texts/catalogue.hpp"
#include "velt-kit/theme/kit_state.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"

namespace velt_kit {

// A byte past the last kind, 8, becomes Neutral, so the switches below see only named kinds.
ConfirmKind confirm_kind_from_byte(std::uint8_t byte) { return byte <= 8 ? ConfirmKind{byte} : ConfirmKind::Neutral; }

// Kinds 0 to 4 share their numbers with the tones, and confirm_tone casts them straight back.
// Renumbering either enum breaks both directions.
ConfirmKind confirm_custom(Tone tone) {
  const auto b = static_cast<std::uint8_t>(tone);
  return b <= 4 ? ConfirmKind{b} : ConfirmKind::Neutral;
}

Tone confirm_tone(ConfirmKind kind) {
  switch (kind) {
    case ConfirmKind::Delete: return Tone::Danger;
    case ConfirmKind::Replace:
    case ConfirmKind::Reset:
    case ConfirmKind::Clear: return Tone::Warning;
    case ConfirmKind::Neutral:
    case ConfirmKind::Accent:
    case ConfirmKind::Success:
    case ConfirmKind::Warning:
    case ConfirmKind::Danger: break;
  }
  // Only the five plain kinds get here; their number is the tone's number.
  return Tone{static_cast<std::uint8_t>(kind)};
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added.
IconId confirm_header_icon(ConfirmKind kind) {
  switch (kind) {
    case ConfirmKind::Delete: return 81;
    case ConfirmKind::Replace: return 133;
    case ConfirmKind::Reset: return 93;
    case ConfirmKind::Clear: return 84;
    case ConfirmKind::Success: return 139;
    case ConfirmKind::Warning: return 133;
    case ConfirmKind::Danger: return 134;
    case ConfirmKind::Neutral:
    case ConfirmKind::Accent: break;
  }
  return 132;
}

// The icon inside the subject card. Replace and Reset differ from their header icons, and Success
// has none of its own here, so it shares the fallback with Neutral and Accent.
IconId confirm_subject_icon(ConfirmKind kind) {
  switch (kind) {
    case ConfirmKind::Delete: return 81;
    case ConfirmKind::Replace: return 54;
    case ConfirmKind::Reset: return 100;
    case ConfirmKind::Clear: return 84;
    case ConfirmKind::Warning: return 133;
    case ConfirmKind::Danger: return 134;
    case ConfirmKind::Neutral:
    case ConfirmKind::Accent:
    case ConfirmKind::Success: break;
  }
  return 215;
}

std::string_view confirm_default_title(ConfirmKind kind, const DialogTexts& t) {
  switch (kind) {
    case ConfirmKind::Delete: return t[DialogText::delete_permanently];
    case ConfirmKind::Replace: return t[DialogText::replace_existing];
    case ConfirmKind::Reset: return t[DialogText::reset_to_defaults];
    case ConfirmKind::Clear: return t[DialogText::clear_content];
    default: return t[DialogText::confirm];
  }
}

std::string_view confirm_default_label(ConfirmKind kind, const DialogTexts& t) {
  switch (kind) {
    case ConfirmKind::Delete: return t[DialogText::delete_item];
    case ConfirmKind::Replace: return t[DialogText::replace];
    case ConfirmKind::Reset: return t[DialogText::reset];
    case ConfirmKind::Clear: return t[DialogText::clear_confirm];
    default: return t[DialogText::confirm];
  }
}

// Compares code points, so an accented letter stored as one code point counts once whatever its
// length in bytes. Case and spaces matter. For the phrase DELETE, typing DELX gives matched 3,
// typed 4 and wrong; DELETES gives matched 6 but is wrong and not exact, because of the extra
// letter. An empty phrase is exact while nothing is typed.
PhraseMatch match_phrase(std::string_view phrase, std::string_view typed) {
  const std::vector<char32_t> p = ui_core::decode_utf8(phrase);
  const std::vector<char32_t> t = ui_core::decode_utf8(typed);
  PhraseMatch m;
  m.phrase_length = p.size();
  m.typed = t.size();
  while (m.matched < p.size() && m.matched < t.size() && p[m.matched] == t[m.matched]) ++m.matched;
  m.wrong = t.size() > m.matched;
  m.exact = m.matched == p.size() && t.size() <= p.size();
  return m;
}

// Correct text fills by what matches, wrong text by all that was typed, with a floor so that an
// early mistake still shows. One wrong letter against ten gives 0.14 instead of 0.1, and seven
// against six is cut to 1. The minimum length of 1 avoids dividing by zero for an empty phrase.
float phrase_fill_fraction(const PhraseMatch& m) {
  const float length = static_cast<float>(std::max<std::size_t>(m.phrase_length, 1));
  const float f = m.wrong ? std::max(static_cast<float>(m.typed) / length, 0.14f) : static_cast<float>(m.matched) / length;
  return std::min(f, 1.0f);
}

namespace {

// Each key is combined with the dialog's id, so two dialogs need different ids or they share typed
// text and decisions.
constexpr std::string_view kTypedKey = "dk-confirm-typed";
constexpr std::string_view kFocusedKey = "dk-confirm-focused";
constexpr std::string_view kDecisionKey = "dk-confirm-decision";
constexpr std::string_view kMatchKey = "dk-confirm-match";

// Neutral and accent show the strong accent; the other tones their own colour.
Color tone_ink(const Theme& theme, Tone tone) {
  switch (tone) {
    case Tone::Success: return theme.success;
    case Tone::Warning: return theme.warning;
    case Tone::Danger: return theme.danger;
    case Tone::Neutral:
    case Tone::Accent: break;
  }
  return theme.accent_strong;
}

Color subject_ink(const Theme& theme, Tone tone) { return tone == Tone::Neutral ? theme.text_muted : tone_ink(theme, tone); }

// Only looks at the events and leaves the key in place. Enter with any modifier held does not
// count.
bool enter_pressed_plain(const ui_core::Context& ctx) {
  for (const ui_core::Event& e : ctx.events())
    if (const auto* k = std::get_if<ui_core::KeyEvent>(&e))
      if (k->key == ui_core::Key::Enter && k->pressed && k->modifiers == ui_core::Modifiers{}) return true;
  return false;
}

struct Resolved {
  std::string_view title, confirm, cancel;
  Tone tone;
};

// The text's height is known only after layout, yet the background has to lie beneath it. So a
// paint slot is reserved first, the icon and text are laid out, and the slot is filled once the
// frame is known.
void subject_card(ui_core::Region& body, const Theme& theme, const TypedConfirm& d, Tone tone) {
  const Rect avail = body.available_rect();
  const float width = std::max(avail.width(), 180.0f);
  const ui_core::ShapeSlot slot = body.painter().reserve_slot();
  ui_core::Region card = body.child(ui_core::Layout::top_down(), Rect{avail.min, {avail.min.x + width, avail.max.y}});
  ui_core::Region inner =
      card.child(ui_core::Layout::left_to_right(ui_core::Align::min),
                 Rect{{avail.min.x + 14.0f, avail.min.y + 11.0f}, {avail.min.x + width - 14.0f, avail.max.y}});
  inner.set_spacing({9.0f, inner.spacing().y});
  const Rect cell = inner.allocate({15.0f, 17.0f});
  if (widget_visible(inner, cell)) {
    const Vec2 c{cell.center().x, cell.center().y + 0.5f};
    paint_icon(confirm_subject_icon(d.kind), inner.painter(), {{c.x - 7.25f, c.y - 7.25f}, {c.x + 7.25f, c.y + 7.25f}},
               subject_ink(theme, tone));
  }
  const float column = std::max(inner.available_rect().width(), 80.0f);
  inner.scope(ui_core::Layout::top_down(), [&](ui_core::Region& col) {
    (void)dialog_text_ui(col, d.subject, ui_core::FontId{12.5f}, theme.text, column);
  });
  // Only the bottom edge of the used area is kept, plus 11 of padding; the other sides come from
  // the card's own place and width. Content ending at y = 140 gives a frame ending at 151.
  Rect frame = inner.used_rect();
  frame.min = avail.min;
  frame.max.x = avail.min.x + width;
  frame.max.y += 11.0f;
  if (widget_visible(body, frame))
    body.painter().fill_slot(slot, [&](Painter& p) {
      p.rect_filled(frame, ui_core::Radii::same(9), theme.dark ? theme.surface : theme.background);
      p.rect_stroke(frame, ui_core::Radii::same(9), Stroke{1.0f, theme.border}, StrokeKind::inside);
    });
  // Claims the finished frame in the body, so that what follows is placed below the card.
  body.allocate_rect(frame);
}

// What the phrase block tells the dialog: whether the text matches after this pass's typing,
// whether the field lost focus, and whether focus was requested in this pass.
struct PhraseOutcome {
  bool exact = false;
  bool lost_focus = false;
  bool asked_focus = false;
};

// Matches the phrase twice. The counter and the field's validation use the text as it stood before
// this pass's input; the progress strip and the result use the text after it.
PhraseOutcome phrase_block(ui_core::Region& body, ui_core::Context& ctx, const Theme& theme, const TypedConfirm& d,
                           std::string_view phrase, const DialogTexts& texts, Tone tone) {
  const ui_core::Id typed_id = d.id.child(kTypedKey);
  std::string typed = ctx.memory().get<std::string>(typed_id).value_or(std::string{});
  const PhraseMatch before = match_phrase(phrase, typed);

  dialog_space(body, 14.0f);
  // The instruction with the counter at its right.
  const std::string instruction = fill_placeholder(texts[DialogText::type_to_confirm], "token", phrase);
  const std::string counter = fmt::format("{} / {}", before.matched, before.phrase_length);
  // The order matters: a full match wins, then a mistake, then the empty field, and only a correct
  // partial entry takes the tone's colour.
  const Color counter_ink = before.exact           ? theme.success
                            : before.wrong         ? theme.danger
                            : before.typed == 0    ? theme.text_muted
                                                   : tone_ink(theme, tone);
  {
    const Rect avail = body.available_rect();
    const float w = std::max(avail.width(), 60.0f);
    const auto c = ctx.layout_text(counter, ui_core::FontId{11.0f, ui_core::FontFamily::monospace});
    // The instruction wraps in what the counter leaves: a row of 360 with a counter 40 wide leaves
    // 312 after the gap of 8. The row then takes the taller of the two, and both are centred in
    // it.
    const auto t = ctx.layout_text(instruction, ui_core::FontId{12.0f}, std::max(w - c->size.x - 8.0f, 20.0f));
    const float h = std::max(t->size.y, c->size.y);
    const Rect row = body.allocate({w, h});
    if (widget_visible(body, row)) {
      Painter p = body.painter();
      p.text({row.min.x, row.center().y - t->size.y * 0.5f}, t, lerp_color(theme.text, theme.text_muted, 0.14f));
      p.text({row.max.x - c->size.x, row.center().y - c->size.y * 0.5f}, c, counter_ink);
    }
  }
  dialog_space(body, 5.0f);

  const ui_core::Id focused_id = d.id.child(kFocusedKey);
  // Asked for until a kept pass of a live body has asked: a sizing or discarded pass keeps
  // no focus.
  const bool first = !ctx.memory().get<bool>(focused_id).value_or(false) && body.enabled() && !body.is_sizing_pass();
  SecretField field;
  field.id = d.id.child("confirm-typed");
  // The field edits this local string in place, so it has to be written back to memory after the
  // call or the typing would be gone in the next frame.
  field.text = &typed;
  field.hint = phrase;
  field.accessible_label = instruction;
  field.min_width = std::max(body.available_rect().width(), 64.0f);
  field.size = ControlSize::Medium;
  field.validation = before.exact ? FieldValidation::Success : before.wrong ? FieldValidation::Error : FieldValidation::Neutral;
  field.request_focus = first;
  field.revealed = true;  // the phrase is printed above it; nothing to hide by default
  const ui_core::Response entry = secret_field_ui(body, field);
  ctx.memory().insert(typed_id, typed);
  // Matched again so that the last correct character unlocks the confirm button without waiting
  // for another frame.
  const PhraseMatch after = match_phrase(phrase, typed);

  dialog_space(body, 5.0f);
  {
    const Rect avail = body.available_rect();
    const Rect strip = body.allocate({std::max(avail.width(), 60.0f), 4.0f});
    // Called whether or not the strip is visible, so the animated value keeps following the typing
    // while the strip is scrolled away.
    const float fill = smooth_toward(ctx, d.id.child(kMatchKey), phrase_fill_fraction(after), 20.0f);
    if (widget_visible(body, strip)) {
      Painter p = body.painter();
      const Rect track{{strip.min.x, strip.center().y - 1.5f}, {strip.max.x, strip.center().y + 1.5f}};
      p.rect_filled(track, ui_core::Radii::same(1),
                    lerp_color(theme.surface, theme.border, theme.dark ? 0.42f : 0.54f));
      const float w = track.width() * std::clamp(fill, 0.0f, 1.0f);
      if (w > 0.5f) {
        const Color ink = after.exact ? theme.success : after.wrong ? theme.danger : tone_ink(theme, tone);
        p.rect_filled({track.min, {track.min.x + w, track.max.y}}, ui_core::Radii::same(1), ink);
      }
    }
  }
  return {after.exact, entry.lost_focus, first};
}

}  // namespace

// Call it for as long as the dialog is open and act on the first answer other than Pending.
ConfirmDecision show_typed_confirm(const TypedConfirm& d, ui_core::Context& ctx) {
  const Theme theme = theme_for_ctx(ctx);
  const DialogTexts texts = active_kit_texts(ctx);
  const Resolved r{d.title.value_or(confirm_default_title(d.kind, texts)),
                   d.confirm_label.value_or(confirm_default_label(d.kind, texts)),
                   d.cancel_label.value_or(texts[DialogText::cancel]), confirm_tone(d.kind)};
  // Noted before the widgets run. It counts only together with lost_focus, for an Enter that ended
  // typing in the phrase field.
  const bool enter = enter_pressed_plain(ctx);
  // Without a phrase, confirming is allowed from the start. With one it stays false until the body
  // callback has matched the text, so a footer run before the body would show a disabled button.
  bool allowed = !d.phrase.has_value();
  bool lost_focus = false;
  bool asked_focus = false;

  DialogSheet sheet;
  sheet.id = d.id;
  // Has to be the id given to start_sheet_shake below, or the refusal would not move this sheet.
  sheet.shake_id = d.id;
  sheet.width = 440.0f;
  ConfirmDecision clicked = ConfirmDecision::Pending;
  const SheetOutcome shown = show_dialog_sheet(
      sheet, ctx,
      [&](ui_core::Region& body, const SheetMotion&) {
        const float width = body.available_rect().width();
        body.horizontal([&](ui_core::Region& row) {
          row.set_spacing({14.0f, row.spacing().y});
          (void)tone_icon_tile_ui(row, theme, confirm_header_icon(d.kind), r.tone);
          // The title gets the width left of the icon tile's 32 and the row spacing of 14: a body
          // of 392 leaves 346.
          const float column = std::max(width - 32.0f - 14.0f, 80.0f);
          row.scope(ui_core::Layout::top_down(), [&](ui_core::Region& col) {
            col.set_spacing({col.spacing().x, 0.0f});
            dialog_space(col, 9.0f);
            (void)dialog_text_ui(col, r.title, ui_core::FontId{16.5f, strong_font_family(col)}, theme.text, column);
          });
        });
        dialog_space(body, 12.0f);
        if (!d.subject.empty()) {
          subject_card(body, theme, d, r.tone);
          dialog_space(body, 12.0f);
        }
        (void)dialog_text_ui(body, d.message, ui_core::FontId{13.0f}, lerp_color(theme.text, theme.text_muted, 0.25f),
                             width);
        if (d.phrase) {
          const PhraseOutcome o = phrase_block(body, ctx, theme, d, *d.phrase, texts, r.tone);
          allowed = o.exact;
          lost_focus = o.lost_focus;
          // Accumulated with "or", so a request made in one run of this callback is not lost if
          // the callback runs again.
          asked_focus = asked_focus || o.asked_focus;
        }
      },
      [&](ui_core::Region& footer) {
        // Laid out from the right: Confirm is added first and sits at the right edge, with Cancel
        // to its left.
        ui_core::Region row = footer.child(ui_core::Layout::right_to_left(), footer.available_rect());
        row.set_spacing({8.0f, row.spacing().y});
        Button confirm = button_primary(r.confirm);
        if (r.tone == Tone::Danger) confirm.kind = ButtonKind::Danger;
        confirm.size = ControlSize::Medium;
        Button cancel = button_secondary(r.cancel);
        cancel.size = ControlSize::Medium;
        row.scope(ui_core::Layout::right_to_left(), [&](ui_core::Region& buttons) {
          buttons.set_spacing({8.0f, buttons.spacing().y});
          // Confirm has a region of its own so that disabling it leaves Cancel usable.
          ui_core::Region confirm_area = buttons.child(ui_core::Layout::right_to_left());
          if (!allowed) confirm_area.disable();
          const ui_core::Response c = button_ui(confirm, confirm_area);
          buttons.allocate_rect(confirm_area.used_rect());
          keyboard_activated(buttons, c);
          if (c.clicked && allowed) clicked = ConfirmDecision::Confirm;
          const ui_core::Response x = button_ui(cancel, buttons);
          keyboard_activated(buttons, x);
          if (x.clicked) clicked = ConfirmDecision::Cancel;
        });
        footer.allocate_rect(row.used_rect());
      });

  ConfirmDecision decision = clicked;
  // A button click outranks dismissing the sheet, and both outrank Enter.
  if (decision == ConfirmDecision::Pending && shown.dismissed) decision = ConfirmDecision::Cancel;
  if (decision == ConfirmDecision::Pending) {
    // Enter is consumed only while nothing has been decided, so a click in the same frame leaves
    // the key alone.
    const bool enter_left = ctx.consume_enter();
    if (enter_left || (lost_focus && enter)) {
      // Tested before `allowed`: a dialog with enter_cancels set cancels on Enter even when the
      // phrase matches.
      if (d.enter_cancels) decision = ConfirmDecision::Cancel;
      else if (allowed) decision = ConfirmDecision::Confirm;
      else start_sheet_shake(ctx, d.id);  // stays open: the shake says the phrase is wrong
    }
  }
  // Set only for a pass that is kept. After a discarded one the flag stays unset, and the next
  // pass asks for focus again.
  if (asked_focus && !ctx.will_discard()) ctx.memory().insert(d.id.child(kFocusedKey), true);
  // The clean-up below and the return value follow what the latch gives back, not the raw decision
  // of this pass.
  decision = latch_outcome(ctx, d.id.child(kDecisionKey), ConfirmDecision::Pending, decision);
  if (decision != ConfirmDecision::Pending) {
    // A dialog reopened under the same id then starts with an empty field and requests focus
    // again.
    ctx.memory().remove<std::string>(d.id.child(kTypedKey));
    ctx.memory().remove<bool>(d.id.child(kFocusedKey));
  }
  return decision;
}

}  // namespace velt_kit
