/*
 * Implements a single-row text field over a caller-owned UTF-8 string. The edit_* functions change
 * the text and a TextEditState, whose cursor and anchor are byte offsets kept on character
 * boundaries; text_edit turns one frame's pointer, input method, text and key events into calls to
 * them and then paints the result. Undo works on whole copies of the text, pushed before a change
 * is made. Input is applied once per frame number, while painting and key consumption happen in
 * every pass.
 */
#include "ui-core/text_edit.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <variant>

#include "ui-core/painter.hpp"
#include "ui-core/utf8.hpp"

namespace ui_core {
namespace {

using U32 = std::uint32_t;

// UTF-8 continuation bytes have the form 10xxxxxx, so a byte that fails this test starts a
// character.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Steps back one byte and then over continuation bytes. With a two-byte character at 0, offset 2
// goes to 1 and on to 0.
U32 prev_boundary(std::string_view t, U32 i) {
  if (i == 0) return 0;
  --i;
  while (i > 0 && continuation(t[i])) --i;
  return i;
}

// An offset at or past the end yields the text size, so callers can loop without overshooting.
U32 next_boundary(std::string_view t, U32 i) {
  if (i >= t.size()) return static_cast<U32>(t.size());
  ++i;
  while (i < t.size() && continuation(t[i])) ++i;
  return i;
}

// Letters, digits and every non-ASCII scalar value make words; spaces and ASCII punctuation
// separate them.
bool word_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  // The cast to unsigned matters: std::isalnum is undefined for negative char values. The
  // underscore is the one punctuation mark let in here.
  return u >= 0x80 || std::isalnum(u) != 0 || c == '_';
}

// Skips separators first and then the word before them. In "foo bar  " offset 9 goes to 7 over the
// spaces and ends at 4, the start of "bar".
U32 word_left(std::string_view t, U32 i) {
  while (i > 0 && !word_byte(t[prev_boundary(t, i)])) i = prev_boundary(t, i);
  while (i > 0 && word_byte(t[prev_boundary(t, i)])) i = prev_boundary(t, i);
  return i;
}

// Stops at the end of a word, not at the start of the next: in "foo bar" offset 0 goes to 3, and 3
// goes to 7.
U32 word_right(std::string_view t, U32 i) {
  while (i < t.size() && !word_byte(t[i])) i = next_boundary(t, i);
  while (i < t.size() && word_byte(t[i])) i = next_boundary(t, i);
  return i;
}

// Moves an offset that falls inside a character back to its first byte; the text size itself is a
// valid result.
U32 clamp_offset(std::string_view t, U32 i) {
  i = std::min(i, static_cast<U32>(t.size()));
  while (i > 0 && i < t.size() && continuation(t[i])) --i;
  return i;
}

// Must run before the text changes, since it stores the state to return to. The oldest step goes
// when the limit is passed, and a new edit discards what could have been redone.
void push_undo(TextEditState& s, std::string_view text, U32 cursor) {
  s.undo.push_back({std::string(text), cursor});
  if (s.undo.size() > kTextEditUndoSteps) s.undo.erase(s.undo.begin());
  s.redo.clear();
}

// Removes the selection; false when there was none.
bool erase_selection(TextEditState& s, std::string& text) {
  if (!s.has_selection()) return false;
  const U32 b = s.selection_begin();
  text.erase(b, s.selection_end() - b);
  // Both ends collapse onto the start of the removed range, so no offset points past the shortened
  // text.
  s.cursor = s.anchor = b;
  return true;
}

// The byte offset nearest to x in a single-row layout.
U32 offset_at(const LaidOutText& laid, float x) {
  // The candidates are offset 0 at x 0 and the right edge of each glyph. With two one-byte glyphs
  // of advance 10, x 14 is 4 from the first edge and 6 from the second, giving offset 1; a tie
  // keeps the earlier candidate.
  U32 best = 0;
  float best_distance = std::abs(x);
  for (const PositionedGlyph& g : laid.glyphs) {
    const float after = g.position.x + g.advance;
    const U32 end = next_boundary(laid.text, g.cluster);
    if (const float d = std::abs(x - after); d < best_distance) {
      best_distance = d;
      best = end;
    }
  }
  return best;
}

// The pen x before byte `offset` of a single-row layout.
float x_at(const LaidOutText& laid, U32 offset) {
  // Takes the furthest right edge among glyphs that start before the offset; offset 0 or an empty
  // layout gives 0.
  float x = 0.0f;
  for (const PositionedGlyph& g : laid.glyphs)
    if (g.cluster < offset) x = std::max(x, g.position.x + g.advance);
  return x;
}

}  // namespace

void edit_clamp(TextEditState& s, std::string_view text) {
  s.cursor = clamp_offset(text, s.cursor);
  s.anchor = clamp_offset(text, s.anchor);
}

// Records a caller-supplied text as an undo step. Ending the typing run makes the next typed
// character push its own step instead of joining this one.
void edit_append_undo(TextEditState& s, std::string_view text, std::uint32_t cursor) {
  push_undo(s, text, clamp_offset(text, cursor));
  s.typing = false;
}

void edit_insert(TextEditState& s, std::string& text, std::string_view typed, bool typing) {
  std::string clean = valid_utf8(typed);
  // Runs before the control bytes are removed: line breaks and tabs are below 0x20 too and would
  // vanish, joining the words around them.
  std::replace_if(clean.begin(), clean.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  clean.erase(std::remove_if(clean.begin(), clean.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
              clean.end());
  // With a selection, an empty insert still goes on and deletes the selected text.
  if (clean.empty() && !s.has_selection()) return;
  edit_clamp(s, text);
  // A run of typing is one step per word: a space, a paste or a replaced selection starts a new one.
  const bool after_space = s.cursor > 0 && text[s.cursor - 1] == ' ';
  // Typing "ab cd" one character at a time pushes "", "ab" and "ab ": b and d join the step before
  // them. A joined insert leaves redo alone, which is already empty then, because undo and redo
  // both end the typing run.
  const bool joins = typing && s.typing && !s.has_selection() && !s.undo.empty() && clean != " " && !after_space;
  // Comes before erase_selection so that undo brings the replaced selection back.
  if (!joins) push_undo(s, text, s.cursor);
  erase_selection(s, text);
  text.insert(s.cursor, clean);
  s.cursor = s.anchor = s.cursor + static_cast<U32>(clean.size());
  s.typing = typing;
}

void edit_delete(TextEditState& s, std::string& text, bool forward, bool word) {
  edit_clamp(s, text);
  s.typing = false;
  // A selection is deleted as a whole, whatever the direction and word flags say.
  if (s.has_selection()) {
    push_undo(s, text, s.cursor);
    erase_selection(s, text);
    return;
  }
  const U32 to = forward ? (word ? word_right(text, s.cursor) : next_boundary(text, s.cursor))
                         : (word ? word_left(text, s.cursor) : prev_boundary(text, s.cursor));
  // At either end of the text nothing is removed, so no empty undo step is pushed.
  if (to == s.cursor) return;
  push_undo(s, text, s.cursor);
  const U32 b = std::min(to, s.cursor), e = std::max(to, s.cursor);
  text.erase(b, e - b);
  s.cursor = s.anchor = b;
}

void edit_move(TextEditState& s, std::string_view text, EditMove move, bool word, bool extend) {
  edit_clamp(s, text);
  s.typing = false;
  U32 to = s.cursor;
  switch (move) {
    case EditMove::left:
      // Without extend, a selection collapses to its near edge instead of moving a step: with 2 to
      // 5 selected, left gives 2 and right gives 5, even when word is set.
      to = !extend && s.has_selection() ? s.selection_begin() : word ? word_left(text, s.cursor) : prev_boundary(text, s.cursor);
      break;
    case EditMove::right:
      to = !extend && s.has_selection() ? s.selection_end() : word ? word_right(text, s.cursor) : next_boundary(text, s.cursor);
      break;
    case EditMove::home: to = 0; break;
    case EditMove::end: to = static_cast<U32>(text.size()); break;
  }
  s.cursor = to;
  // Leaving the anchor in place is what grows or shrinks the selection when extending.
  if (!extend) s.anchor = to;
}

void edit_select_all(TextEditState& s, std::string_view text) {
  s.anchor = 0;
  s.cursor = static_cast<U32>(text.size());
  s.typing = false;
}

std::string edit_selected(const TextEditState& s, std::string_view text) {
  // The state is const here, so the offsets are clamped on the way out rather than through
  // edit_clamp.
  const U32 b = clamp_offset(text, s.selection_begin()), e = clamp_offset(text, s.selection_end());
  return std::string(text.substr(b, e - b));
}

bool edit_undo(TextEditState& s, std::string& text) {
  if (s.undo.empty()) return false;
  // Undo and redo move one step between the two stacks and bypass push_undo, which would clear
  // redo. Their combined size stays the same, so the step limit still holds.
  s.redo.push_back({text, s.cursor});
  text = std::move(s.undo.back().text);
  // The cursor is read from the step whose text was just moved out, so the pop has to come last.
  // The selection is not restored.
  s.cursor = s.anchor = clamp_offset(text, s.undo.back().cursor);
  s.undo.pop_back();
  s.typing = false;
  return true;
}

bool edit_redo(TextEditState& s, std::string& text) {
  if (s.redo.empty()) return false;
  s.undo.push_back({text, s.cursor});
  text = std::move(s.redo.back().text);
  s.cursor = s.anchor = clamp_offset(text, s.redo.back().cursor);
  s.redo.pop_back();
  s.typing = false;
  return true;
}

// Without Ctrl every key gives true. The Ctrl keys listed are those text_edit handles below, so
// the two lists must change together; Ctrl with S, for example, gives false.
bool text_field_keeps(Key key, Modifiers mods) {
  if (!mods.ctrl) return true;
  switch (key) {
    case Key::A:
    case Key::C:
    case Key::X:
    case Key::V:
    case Key::Z:
    case Key::Y:
    case Key::Backspace:
    case Key::Delete:
    case Key::ArrowLeft:
    case Key::ArrowRight:
    case Key::Home:
    case Key::End: return true;
    default: return false;
  }
}

Response text_edit(Context& ctx, const Painter& painter, Rect rect, Id id, std::string& text,
                   const TextEditOptions& options) {
  // On the painter's layer, so that an edit inside a popup or a modal reacts to the pointer.
  Response r = ctx.interact(rect, id, Sense::clicks_and_drags(), options.enabled, painter.layer());
  ctx.describe(id, Role::text_edit, options.hint, text);
  if (!options.enabled) {
    if (ctx.has_focus(id)) ctx.surrender_focus(id);
  } else if (r.pressed) {
    ctx.request_focus(id);
  }
  if (r.hovered && options.enabled) ctx.set_cursor_icon(CursorIcon::text);
  // A local state is edited and stored again at the very end; returning early in between would
  // lose the frame's changes.
  TextEditState s = ctx.memory().borrow<TextEditState>(id).value_or(TextEditState{});
  // Repaired before clamping, as the boundary helpers rely on well-formed UTF-8.
  if (!utf8_is_valid(text)) text = valid_utf8(text);
  // The caller may have changed the text since the last frame, leaving old offsets out of range.
  edit_clamp(s, text);
  const float left = rect.min.x + 2.0f;
  // False when the same frame number is seen again, so a second pass does not insert a typed
  // character twice.
  const bool apply = s.applied_frame != ctx.frame_number();
  s.applied_frame = ctx.frame_number();
  // The text as it was, copied just before the first edit of the frame: an idle field,
  // focused or not, copies nothing.
  std::optional<std::string> before;
  // Has to be called ahead of each edit, or the comparison that sets s.changed misses it. Later
  // calls in the frame keep the first copy.
  const auto keep = [&] {
    if (!before) before = text;
  };

  // Pointer: a press places the cursor, a drag extends the selection, a double click selects all.
  if (apply && options.enabled && (r.pressed || r.dragged || r.double_clicked)) {
    const auto laid = ctx.layout_text(text, options.font);
    if (const auto at = ctx.pointer_latest_position()) {
      const U32 offset = offset_at(*laid, at->x - left);
      s.cursor = offset;
      // Only a press sets the anchor; a drag moves the cursor alone and so extends the selection.
      if (r.pressed) s.anchor = offset;
      s.typing = false;
    }
    if (r.double_clicked) edit_select_all(s, text);
  }

  const bool focused = options.enabled && ctx.has_focus(id);
  if (focused) ctx.set_focus_lock_filter(id, FocusLockFilter{.horizontal_arrows = true, .text = true});
  if (focused) {
    for (const Event& e : ctx.events()) {
      if (const auto* ime = std::get_if<ImeEvent>(&e)) {
        if (!apply) continue;
        switch (ime->kind) {
          // A composition lives in the state, not in the text, so it neither adds undo steps nor
          // counts as a change until committed.
          case ImeEvent::Kind::Preedit: s.preedit = valid_utf8(ime->text); break;
          case ImeEvent::Kind::Commit:
            s.preedit.clear();
            keep();
            edit_insert(s, text, ime->text, false);
            break;
          case ImeEvent::Kind::Enabled:
          case ImeEvent::Kind::Disabled: s.preedit.clear(); break;
        }
      } else if (const auto* typed = std::get_if<TextEvent>(&e)) {
        if (apply) {
          // Input methods commit a composition as typed text, before (or without) the event
          // that ends its pre-edit: the text ends the composition.
          const bool committed = !s.preedit.empty();
          s.preedit.clear();
          keep();
          edit_insert(s, text, typed->text, !committed);
        }
      } else if (const auto* key = std::get_if<KeyEvent>(&e)) {
        if (!key->pressed || !s.preedit.empty()) continue;  // the input method's keys
        const Modifiers m = key->modifiers;
        // Decides whether the key is consumed. Letter shortcuts without Ctrl turn it off.
        bool used = true;
        switch (key->key) {
          case Key::ArrowLeft: if (apply) edit_move(s, text, EditMove::left, m.ctrl, m.shift); break;
          case Key::ArrowRight: if (apply) edit_move(s, text, EditMove::right, m.ctrl, m.shift); break;
          case Key::Home: if (apply) edit_move(s, text, EditMove::home, false, m.shift); break;
          case Key::End: if (apply) edit_move(s, text, EditMove::end, false, m.shift); break;
          case Key::Backspace: if (apply) { keep(); edit_delete(s, text, false, m.ctrl); } break;
          case Key::Delete: if (apply) { keep(); edit_delete(s, text, true, m.ctrl); } break;
          case Key::A: used = m.ctrl; if (used && apply) edit_select_all(s, text); break;
          case Key::C:
          case Key::X:
            used = m.ctrl;
            // With nothing selected the shortcut is still consumed, but the clipboard keeps its
            // content.
            if (used && apply && s.has_selection()) {
              ctx.set_clipboard_text(edit_selected(s, text));
              if (key->key == Key::X) {
                keep();
                edit_delete(s, text, false, false);
              }
            }
            break;
          case Key::V:
            used = m.ctrl;
            if (used && apply) {
              keep();
              edit_insert(s, text, ctx.clipboard_text(), false);
            }
            break;
          case Key::Z:
            used = m.ctrl;
            if (used && apply) {
              keep();
              m.shift ? edit_redo(s, text) : edit_undo(s, text);
            }
            break;
          case Key::Y:
            used = m.ctrl;
            if (used && apply) {
              keep();
              edit_redo(s, text);
            }
            break;
          default: used = false; break;
        }
        // Consumed in every pass, so no other widget takes them in a second pass.
        if (used) ctx.consume_key(key->key, Modifiers{m.ctrl, m.shift, m.alt});
      }
    }
  } else {
    s.preedit.clear();
  }
  // Compares texts, so a character typed and deleted within one frame reports no change. Later
  // passes reuse the stored result.
  if (apply) s.changed = before.has_value() && text != *before;
  if (s.changed) r.mark_changed();

  // Paint: selection, text, pre-edit, cursor.
  Painter p = painter.with_clip(rect);
  // Laid out again because the edits above may have changed the text.
  const auto laid = ctx.layout_text(text, options.font);
  // Centres the row: a 30 high field with a 20 high row starts 5 down. A row taller than the field
  // starts at the top.
  const float top = rect.min.y + std::max(0.0f, (rect.height() - laid->row_height) * 0.5f);
  if (focused && s.has_selection()) {
    const float a = x_at(*laid, s.selection_begin()), b = x_at(*laid, s.selection_end());
    p.rect_filled({{left + a, top}, {left + b, top + laid->row_height}}, Radii{}, options.selection_color);
  }
  if (text.empty() && s.preedit.empty() && !options.hint.empty())
    p.text({left, top}, ctx.layout_text(options.hint, options.font), options.hint_color);
  else
    p.text({left, top}, laid, options.text_color);
  float cursor_x = left + x_at(*laid, s.cursor);
  if (focused && !s.preedit.empty()) {
    // The composition is drawn over the text at the cursor, underlined.
    const auto pre = ctx.layout_text(s.preedit, options.font);
    // The white fill hides the text underneath, which is not shifted aside.
    p.rect_filled({{cursor_x, top}, {cursor_x + pre->size.x, top + laid->row_height}}, Radii{},
                  Color::opaque(255, 255, 255));
    p.text({cursor_x, top}, pre, options.text_color);
    p.line({cursor_x, top + laid->row_height - 1.0f}, {cursor_x + pre->size.x, top + laid->row_height - 1.0f},
           Stroke{1.0f, options.text_color});
    cursor_x += pre->size.x;
  }
  if (focused) {
    // The half offset centres a line of width 1 on a pixel column: 12.3 becomes 12.5 and covers 12
    // to 13.
    p.line({std::round(cursor_x) + 0.5f, top}, {std::round(cursor_x) + 0.5f, top + laid->row_height},
           Stroke{1.0f, options.text_color});
    // The shell hands typed text only to a window that asks for it.
    ctx.request_text_input({{cursor_x, top}, {cursor_x + 1.0f, top + laid->row_height}}, painter.layer());
  }

  ctx.memory().insert(id, std::move(s));
  return r;
}

}  // namespace ui_core
