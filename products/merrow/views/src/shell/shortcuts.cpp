// The keyboard shortcuts, read first in every pass so a key is consumed before any widget sees
// it. A row whose key is pressed with exactly its modifiers consumes the key; when its
// condition holds it pushes its effect and ends the chain, else the chain goes on (rows 1 to 4
// and Space end it either way). A key the focused control keeps (a knob's arrows, a text
// field's typing) is left to it, as if it had not been pressed.
#include <algorithm>
#include <span>

#include "merrow-views/shell/root_layout.hpp"
#include "ui-core/text_edit.hpp"
#include "velt-pitch-kit/canvas/pitch_canvas.hpp"
#include "velt-pitch-kit/records/note_blob.hpp"
#include "velt-pitch-kit/view/canvas_view.hpp"

namespace merrow_views {

namespace {

using A = merrow::AppAction;

constexpr ui_core::Modifiers kNone{};
constexpr ui_core::Modifiers kCtrl{.ctrl = true};
constexpr ui_core::Modifiers kShift{.shift = true};
constexpr ui_core::Modifiers kAlt{.alt = true};
constexpr ui_core::Modifiers kCtrlShift{.ctrl = true, .shift = true};

// Whether the control holding the keyboard focus keeps `key` pressed with `mods` for itself.
bool focus_keeps(const ui_core::FocusLockFilter& kept, ui_core::Key key, ui_core::Modifiers mods) {
  // A text field decides by its own rule, which also covers keys with modifiers; the arrow and
  // Escape flags below are then not consulted.
  if (kept.text) return ui_core::text_field_keeps(key, mods);
  // Shift is not excluded, so a control that keeps the vertical arrows also keeps Shift+Up, while
  // Ctrl and Alt combinations go to the shortcuts.
  if (mods.ctrl || mods.alt) return false;
  switch (key) {
    case ui_core::Key::ArrowLeft:
    case ui_core::Key::ArrowRight: return kept.horizontal_arrows;
    case ui_core::Key::ArrowUp:
    case ui_core::Key::ArrowDown: return kept.vertical_arrows;
    case ui_core::Key::Escape: return kept.escape;
    default: return false;
  }
}

// What the shortcut functions share during one pass. It holds references to the caller's objects,
// so it must not outlive the call to handle_shortcuts.
struct Keys {
  ui_core::Context& ctx;
  const ViewContext& view;
  ViewState& state;
  Actions& actions;
  ui_core::FocusLockFilter kept;  // of the focused control, as the last pass left it
  // The length of the timeline in seconds that zooming and fitting work against; handle_shortcuts
  // replaces it with the contour's duration when there is one.
  double total = 8.0;

  // Whether the key was pressed with exactly these modifiers, and is not the focused control's.
  bool pressed(ui_core::Key key, ui_core::Modifiers mods) const {
    if (focus_keeps(kept, key, mods)) return false;
    for (const ui_core::Event& event : ctx.events()) {
      const auto* k = std::get_if<ui_core::KeyEvent>(&event);
      // The modifiers must be equal, not merely included: Ctrl+Shift+Z does not count as Ctrl+Z,
      // so undo and redo cannot both match one press.
      if (k != nullptr && k->pressed && k->key == key && k->modifiers == mods) return true;
    }
    return false;
  }
  // Consumes the key when it was pressed so.
  bool take(ui_core::Key key, ui_core::Modifiers mods) {
    // The test comes before the consumption, so a key that belongs to the focused control stays in
    // the events for it.
    if (!pressed(key, mods)) return false;
    (void)ctx.consume_key(key, mods);
    return true;
  }

  bool ready() const { return view.status == merrow::AppStatus::Ready; }
  bool selected() const { return !state.selection.empty(); }
  std::span<const merrow_engine::ContourNote> notes() const {
    // No contour gives an empty span, so callers can loop without a null check of their own.
    if (view.contour == nullptr) return {};
    return view.contour->notes;
  }
};

// Moves the selection to the next or previous note and sounds it. Returns true only when it has
// used the key.
bool step_note_selection(Keys& k) {
  int step = 0;
  if (k.pressed(ui_core::Key::ArrowRight, kNone))
    step = 1;
  else if (k.pressed(ui_core::Key::ArrowLeft, kNone))
    step = -1;
  // With no notes the arrow is not consumed and remains for the widgets.
  if (step == 0 || k.notes().empty()) return false;
  (void)k.ctx.consume_key(step > 0 ? ui_core::Key::ArrowRight : ui_core::Key::ArrowLeft, kNone);
  const auto notes = k.notes();
  const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(notes.size()) - 1;
  // The start when nothing is selected, or when the selected id is no longer among the notes:
  // Right begins at the first note, Left at the last.
  std::ptrdiff_t index = step > 0 ? 0 : last;
  if (!k.state.selection.empty()) {
    const std::uint64_t first = *k.state.selection.begin();
    const auto found = std::find_if(notes.begin(), notes.end(), [&](const auto& n) { return n.id == first; });
    // The clamp stops at the ends instead of wrapping: with 5 notes and index 4 selected, Right
    // gives 5, held at 4, so the last note is selected and sounded again.
    if (found != notes.end()) index = std::clamp<std::ptrdiff_t>((found - notes.begin()) + step, 0, last);
  }
  const auto& note = notes[static_cast<std::size_t>(index)];
  // Replaces the whole selection, so a selection of several notes shrinks to one.
  k.state.selection = {note.id};
  k.actions.emplace_back(A::AuditionPitch{note.target_pitch});
  return true;
}

// Raises or lowers all selected notes by one step: a semitone, a tenth with Alt or a hundredth
// with Shift. The change goes out as one edit, so the notes move together.
bool nudge_selected_pitch(Keys& k) {
  struct Step {
    ui_core::Key key;
    ui_core::Modifiers mods;
    float semitones;
  };
  static constexpr Step kSteps[] = {
      {ui_core::Key::ArrowUp, kShift, 0.01f}, {ui_core::Key::ArrowDown, kShift, -0.01f},
      {ui_core::Key::ArrowUp, kAlt, 0.1f},    {ui_core::Key::ArrowDown, kAlt, -0.1f},
      {ui_core::Key::ArrowUp, kNone, 1.0f},   {ui_core::Key::ArrowDown, kNone, -1.0f},
  };
  const Step* chosen = nullptr;
  // The first row that matches wins, so a pass makes one step at most, even when several of these
  // keys were pressed in it.
  for (const Step& s : kSteps) {
    if (k.pressed(s.key, s.mods)) {
      chosen = &s;
      break;
    }
  }
  if (chosen == nullptr) return false;
  (void)k.ctx.consume_key(chosen->key, chosen->mods);
  // The key is already consumed here, and true ends the chain, so Up and Down do nothing else when
  // no note is selected or the program is not ready.
  if (!(k.selected() && k.ready())) return true;
  velt_pitch_kit::SetPitches edit;
  edit.commit = true;
  for (const auto& note : k.notes()) {
    if (!k.state.selection.contains(note.id)) continue;
    // Each note is held to 24..96 on its own: from 95.5, one step up gives 96 and not 96.5. Notes
    // that reach a limit therefore lose their distance to the others.
    edit.pitches.push_back({note.id, std::clamp(note.target_pitch + chosen->semitones, 24.0f, 96.0f)});
  }
  // Ids in the selection that match no current note add nothing, and an empty edit is not sent.
  if (edit.pitches.empty()) return true;
  // Only the first selected note in the contour's order is sounded, at its new, clamped pitch.
  k.actions.emplace_back(A::AuditionPitch{edit.pitches.front().pitch});
  k.actions.emplace_back(A::CanvasEdit{velt_pitch_kit::CanvasEdit{std::move(edit)}});
  return true;
}

// Turns engine notes into the form the canvas fit takes. The blob's pitch is the edited target,
// and the detected one is carried beside it.
std::vector<velt_pitch_kit::NoteBlob> note_blobs(std::span<const merrow_engine::ContourNote> notes) {
  std::vector<velt_pitch_kit::NoteBlob> blobs;
  blobs.reserve(notes.size());
  for (const auto& n : notes) {
    velt_pitch_kit::NoteBlob b;
    b.id = n.id;
    b.start = n.start;
    b.end = n.end;
    b.detected_pitch = n.pitch;
    b.pitch = n.target_pitch;
    blobs.push_back(std::move(b));
  }
  return blobs;
}

// Zoom, fit and tool keys. They change the canvas state directly and push no action; after the
// first match the function returns.
void view_keys(Keys& k) {
  auto& view = k.state.canvas;
  if (k.take(ui_core::Key::Equals, kShift))
    return velt_pitch_kit::zoom_rows_about_center(view, 1.16f);
  // The inverse of the step above, 1 / 1.16 = 0.862069, so one press each way brings the row
  // height back, as long as no limit was hit.
  if (k.take(ui_core::Key::Minus, kShift))
    return velt_pitch_kit::zoom_rows_about_center(view, 0.862069f);
  if (k.take(ui_core::Key::Equals, kNone) || k.take(ui_core::Key::Equals, kCtrl)) {
    return velt_pitch_kit::zoom_at(view, k.total, 1.35, 0.5);
  }
  if (k.take(ui_core::Key::Minus, kNone) || k.take(ui_core::Key::Minus, kCtrl)) {
    // Likewise 1 / 1.35 = 0.7407407, with the same 0.5 anchor as zooming in.
    return velt_pitch_kit::zoom_at(view, k.total, 0.7407407, 0.5);
  }
  if (k.take(ui_core::Key::Num0, kNone) || k.take(ui_core::Key::Num0, kCtrl) ||
      k.take(ui_core::Key::F, kNone)) {
    view.zoom = 1.0;
    view.offset = 0.0;
    view.row_height = velt_pitch_kit::kDefaultRowHeight;
    view.scroll_y = 0.0f;
    view.auto_fitted = false;
    return;
  }
  if (k.take(ui_core::Key::Z, kNone)) {
    const auto blobs = note_blobs(k.notes());
    return velt_pitch_kit::fit_view_to_notes(view, blobs, k.state.selection, k.total);
  }
  struct Tool {
    ui_core::Key key;
    std::uint8_t tool;
  };
  // The tool numbers are not simply the key's digit less one: key 6 gives tool 5, key 7 gives tool
  // 7, and no key here gives 6. Tool 8 is on 8 and H.
  static constexpr Tool kTools[] = {
      {ui_core::Key::Num1, 0}, {ui_core::Key::F1, 0},   {ui_core::Key::Num2, 1},
      {ui_core::Key::F2, 1},   {ui_core::Key::Num3, 2}, {ui_core::Key::F3, 2},
      {ui_core::Key::Num4, 3}, {ui_core::Key::F4, 3},   {ui_core::Key::Num5, 4},
      {ui_core::Key::F5, 4},   {ui_core::Key::Num6, 5}, {ui_core::Key::F6, 5},
      {ui_core::Key::Num7, 7}, {ui_core::Key::F7, 7},   {ui_core::Key::Num8, 8},
      {ui_core::Key::H, 8},
  };
  for (const Tool& t : kTools) {
    if (k.take(t.key, kNone)) {
      view.tool = t.tool;
      return;
    }
  }
}

// Returns whether Space was handled.
bool read_shortcut_keys(Keys& k) {
  const ViewContext& v = k.view;
  auto push = [&](auto action) { k.actions.emplace_back(std::move(action)); };

  // Consumed even when there is nothing to undo, so the key does not reach a widget instead.
  if (k.take(ui_core::Key::Z, kCtrl)) {
    if (v.can_undo) push(A::Undo{});
    return false;
  }
  if (k.take(ui_core::Key::Z, kCtrlShift)) {
    if (v.can_redo) push(A::Redo{});
    return false;
  }
  if (k.take(ui_core::Key::Y, kCtrl)) {
    if (v.can_redo) push(A::Redo{});
    return false;
  }
  if (k.take(ui_core::Key::S, kCtrl)) {
    push(A::Save{});
    return false;
  }
  if (k.take(ui_core::Key::A, kCtrl) && v.contour != nullptr) {
    k.state.selection.clear();
    for (const auto& note : v.contour->notes) k.state.selection.insert(note.id);
  }
  // The key is taken before the conditions are looked at, so a copy without a selection still uses
  // up Ctrl+C, but the chain goes on.
  if (k.take(ui_core::Key::C, kCtrl) && k.selected() && k.ready()) {
    push(A::CopyNotes{});
    return false;
  }
  if (k.take(ui_core::Key::V, kCtrl) && v.clipboard_has_settings && k.selected() && k.ready()) {
    push(A::PasteNotes{});
    return false;
  }
  if (k.take(ui_core::Key::Space, kNone)) {
    if (v.player_enabled) {
      if (v.playing) push(A::Pause{});
      else push(A::Play{});
    }
    // True even when the player is not enabled: Space counts as handled either way, and the caller
    // then drops the focus.
    return true;
  }
  if (k.take(ui_core::Key::Enter, kNone) && v.player_enabled) return push(A::Stop{}), false;
  if (k.take(ui_core::Key::B, kNone) && v.player_enabled) return push(A::SwitchCompare{}), false;
  if (k.take(ui_core::Key::L, kNone) && v.player_enabled) return push(A::ToggleLoop{}), false;
  // Also allowed while a capture runs, when the status may not be Ready, so that the same key can
  // end the recording it started.
  if (k.take(ui_core::Key::R, kNone) && (k.ready() || v.capture.active))
    return push(A::ToggleRecording{}), false;
  // The single | makes both calls run. With || a Backspace would leave a Delete of the same pass
  // unconsumed.
  const bool reset = k.take(ui_core::Key::Backspace, kCtrl) | k.take(ui_core::Key::Delete, kCtrl);
  if (reset && k.selected() && k.ready()) return push(A::ResetSelected{}), false;
  const bool remove = k.take(ui_core::Key::Delete, kNone) | k.take(ui_core::Key::Backspace, kNone);
  if (remove && k.selected() && k.ready()) return push(A::DeleteNotes{}), false;
  // The remaining arrows and view keys come last: Left and Right select, Up and Down change pitch,
  // and only if neither was used does the view get its turn.
  if (step_note_selection(k)) return false;
  if (nudge_selected_pitch(k)) return false;
  view_keys(k);
  return false;
}

// The toolkit memory slot keeping the keys the focused control kept at the end of a pass.
const ui_core::Id kFocusKeysSlot = ui_core::Id::global("merrow-shortcuts-focus-keys");

}  // namespace

// Stores an empty filter when nothing is focused, so the keys of a control that has lost the focus
// are free again in the next pass.
void remember_focus_keys(ui_core::Context& ctx) {
  ui_core::FocusLockFilter kept;
  if (ctx.focused().has_value()) kept = ctx.focus_lock_filter();
  ctx.memory().insert(kFocusKeysSlot, kept);
}

void handle_shortcuts(ui_core::Context& ctx, const ViewContext& view, ViewState& state,
                      Actions& actions) {
  // While a dialog is open the keys are left untouched in the events, not consumed, so the dialog
  // can read them.
  if (state.shortcuts_blocked() || view.unsaved_open || view.recording_close_open || state.shortcuts_open) return;
  if (ctx.any_popup_open()) return;
  Keys keys{ctx, view, state, actions,
            ctx.memory()
                .get<ui_core::FocusLockFilter>(kFocusKeysSlot)
                .value_or(ui_core::FocusLockFilter{})};
  // At least 0.5 s, so a very short take does not make the zoom divide by next to nothing; without
  // a contour the timeline counts as 8 s long.
  keys.total = view.contour != nullptr ? std::max(view.contour->duration, 0.5) : 8.0;
  if (read_shortcut_keys(keys)) {
    if (auto focused = ctx.focused()) ctx.surrender_focus(*focused);
  }
}

}  // namespace merrow_views
