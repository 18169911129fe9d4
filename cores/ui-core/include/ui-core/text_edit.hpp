// Our own single-line text edit: the caller's text, a cursor and a selection in byte offsets
// on scalar-value boundaries, an undo history, the clipboard and the input method's pre-edit.
//
// `TextEditState` and the functions on it are the editing model (no context needed, so they
// are tested directly); `text_edit` is the widget: it keeps the state in the context's memory
// under the widget's id, applies the frame's keys, text and input-method events while it has
// focus, and paints the text, the selection, the pre-edit (underlined, at the cursor, never in
// the text) and the cursor.
//
// A frame's input is applied once: a second pass of the same frame sees the text already
// edited and does not type it again.
//
// Keys while focused: arrows, Home, End (Shift extends the selection, Ctrl moves by word),
// Backspace, Delete (Ctrl: a word), Ctrl+A, Ctrl+C, Ctrl+X, Ctrl+V, Ctrl+Z undo, Ctrl+Shift+Z
// and Ctrl+Y redo. While a pre-edit is shown its keys belong to the input method.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui-core/context.hpp"
#include "ui-core/text.hpp"

namespace ui_core {

struct TextEditState {
  std::uint32_t cursor = 0;  // byte offset in the text
  std::uint32_t anchor = 0;  // the selection is between anchor and cursor
  std::string preedit;       // the input method's composition, shown at the cursor
  struct Step {
    std::string text;
    std::uint32_t cursor = 0;
  };
  std::vector<Step> undo;
  std::vector<Step> redo;
  bool typing = false;  // the newest undo step is a run of typing that more typing joins
  std::uint64_t applied_frame = 0;  // the frame whose input the widget applied
  bool changed = false;             // the text changed in that frame

  bool has_selection() const { return cursor != anchor; }
  std::uint32_t selection_begin() const { return cursor < anchor ? cursor : anchor; }
  std::uint32_t selection_end() const { return cursor < anchor ? anchor : cursor; }
};

inline constexpr std::size_t kTextEditUndoSteps = 100;

// Pulls cursor and anchor back inside the text and onto scalar-value boundaries.
void edit_clamp(TextEditState& state, std::string_view text);
// Pushes (text, cursor) as the newest undo step and drops the redo steps: how a caller makes
// its own change (clearing a field) undoable like an edit.
void edit_append_undo(TextEditState& state, std::string_view text, std::uint32_t cursor);
// Replaces the selection with `typed` (newlines become spaces); typing in a row is one step.
void edit_insert(TextEditState& state, std::string& text, std::string_view typed, bool typing = true);
// Deletes the selection, else the scalar value (or word) before or after the cursor.
void edit_delete(TextEditState& state, std::string& text, bool forward, bool word);
enum class EditMove : std::uint8_t { left, right, home, end };
void edit_move(TextEditState& state, std::string_view text, EditMove move, bool word, bool extend);
void edit_select_all(TextEditState& state, std::string_view text);
std::string edit_selected(const TextEditState& state, std::string_view text);
bool edit_undo(TextEditState& state, std::string& text);
bool edit_redo(TextEditState& state, std::string& text);

struct TextEditOptions {
  FontId font{14.0f};
  std::string_view hint;  // shown while the text is empty and nothing is composed
  Color text_color = Color::opaque(20, 20, 20);
  Color hint_color = Color::opaque(120, 120, 120);
  Color selection_color = Color::opaque(170, 200, 255);
  bool enabled = true;
};

// Whether a focused text field takes `key` pressed with `mods`: every key without Ctrl (it
// types, or moves in the text), and with Ctrl the editing keys above. The window's shortcuts
// read the rest, so Ctrl+S saves while a field is focused.
bool text_field_keeps(Key key, Modifiers mods);

// The widget in `rect`; the response is marked changed when the text changed. While focused it
// sets the focus lock filter of a text field (FocusLockFilter::text).
Response text_edit(Context& ctx, const Painter& painter, Rect rect, Id id, std::string& text,
                   const TextEditOptions& options = {});

}  // namespace ui_core
