// The executor's history and note actions: undo and redo, the canvas's edits, the selection's
// commands from the menus and shortcuts, and the note faders (a drag is one undo step).
#include <algorithm>
#include <utility>
#include <vector>

#include "action_handlers.hpp"
#include "merrow-engine/api/session_api.hpp"

namespace merrow::actions {

namespace me = merrow_engine;
namespace vpk = velt_pitch_kit;

namespace {

// Returns a copy, which lets delete_selected_notes erase from the selection while it walks the
// keys.
NoteKeys selection_keys(const App& app) { return {app.workspace.selection.begin(), app.workspace.selection.end()}; }

// The common route for edits that need nothing beyond the session change: finish_edit receives the
// outcome, whether it worked or not.
void canvas_edit(App& app, const vpk::CanvasEdit& edit) {
  finish_edit(app, apply_canvas_edit(app.session, app.current_clip, contour(app), edit));
}

// On an error, or when no note was deleted, the selection stays as it was and no render starts.
void delete_selected_notes(App& app, const NoteKeys& keys) {
  if (keys.empty()) return;
  const auto deleted = delete_notes_edit(app.session, app.current_clip, contour(app), keys);
  if (!deleted) {
    show_notice(app, NoticeKind::Error, deleted.error());
    return;
  }
  if (*deleted == 0) return;
  // Drops every requested key, even if fewer notes were deleted than asked for. The keys must not
  // be a reference into the selection itself.
  for (const auto key : keys) app.workspace.selection.erase(key);
  render(app);
  show_notice(app, NoticeKind::Neutral, text(app, "notice.deleted_notes", {{"count", std::to_string(*deleted)}}));
}

void copy_note_settings(App& app, ExecutorHooks& hooks) {
  const auto current = project(app);
  if (!current) return;
  auto copied = collect_note_settings(*current, app.current_clip, contour(app), app.workspace.selection);
  // A failed or empty collection leaves the earlier note clipboard in place.
  if (!copied || copied->empty()) return;
  // Counted before the move below, which would leave nothing reliable to count.
  const auto count = std::to_string(copied->size());
  app.note_clipboard = std::move(*copied);
  // The hook is optional and gets only a marker, such as "merrow:notes:3" for three notes; the
  // settings themselves stay in app.note_clipboard, where paste reads them.
  if (hooks.set_clipboard) hooks.set_clipboard("merrow:notes:" + count);
  show_notice(app, NoticeKind::Neutral, text(app, "notice.copied_notes", {{"count", count}}));
}

void paste_note_settings(App& app) {
  if (!app.note_clipboard) return;
  // Works from a copy and leaves the app's clipboard filled, so the same settings can be pasted
  // again.
  const auto clipboard = *app.note_clipboard;
  const auto pasted =
      paste_note_settings_onto(app.session, app.current_clip, contour(app), app.workspace.selection, clipboard);
  if (!pasted) {
    show_notice(app, NoticeKind::Error, pasted.error());
    return;
  }
  if (*pasted == 0) return;
  render(app);
  show_notice(app, NoticeKind::Success, text(app, "notice.pasted_notes", {{"count", std::to_string(*pasted)}}));
}

// Analyses one continuous range that covers all the given notes, including whatever lies between
// them: notes at frames 100 to 200 and 500 to 600 give 100 to 600. Keys not found in the contour
// are skipped.
void start_analysis(App& app, const NoteKeys& keys) {
  if (!app.clip_contour) return;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  for (const auto& note : app.clip_contour->notes) {
    if (std::find(keys.begin(), keys.end(), note.id) == keys.end()) continue;
    range = range ? std::pair{std::min(range->first, note.start_frame), std::max(range->second, note.end_frame)}
                  : std::pair{note.start_frame, note.end_frame};
  }
  // Without a matching note, or with an empty range, it returns before the status changes, so the
  // app never shows an analysis that was not launched.
  if (!range || range->first >= range->second) return;
  app.status = AppStatus::Analyzing;
  app.progress = 0.0f;
  show_launch(app,
              launch_job(*app.jobs, AnalysisJob{me::session_view(app.session), app.current_clip,
                                                range->first, range->second}));
}

// The plugin slots must be read before the step, because afterwards the session holds the other
// state. A step that does nothing returns early, leaving the editors open and starting no render.
void history_step(App& app, me::HistoryDirection direction) {
  const auto before_project = project(app);
  const auto before = before_project ? project_plugin_slots(*before_project) : PluginSlots{};
  if (!me::step_history(app.session, direction)) return;
  const auto after_project = project(app);
  const auto after = after_project ? project_plugin_slots(*after_project) : PluginSlots{};
  // The sizes are compared first, so the count passed to plugin_slots_equal fits both lists.
  // Editors are closed before the render starts if the slots differ.
  if (before.size() != after.size() || !plugin_slots_equal(before, after, before.size())) close_plugin_editors(app);
  render(app);
}

// A note fader: its drag is one undo step.
using NoteSetter = EditOutcome (*)(me::ProjectSession&, const me::ClipId&, const ClipContour*,
                                   vpk::BlobKey, UndoKey, float);
// Shared by the single-note faders, which differ only in the setter they pass. The gesture key
// goes with each value so that the steps of one drag can be grouped.
void set_note_value(App& app, const A::NoteValue& a, NoteSetter set) {
  const auto key = gesture_key(app, a.continuing);
  finish_edit(app, set(app.session, app.current_clip, contour(app), a.key, key, a.value));
}

// A multi-note fader on one of the lanes.
void set_notes_value(App& app, const A::NotesValue& a, vpk::LaneKind lane) {
  // One key and one call cover all the notes, so the group moves as a single edit.
  const auto key = gesture_key(app, a.continuing);
  finish_edit(app,
              apply_lane_value_to_notes(app.session, app.current_clip, contour(app), a.keys, a.value, lane, key));
}

}  // namespace

// ---- history ----

void handle(App& app, ExecutorHooks&, const A::Undo&) { history_step(app, me::HistoryDirection::Undo); }

void handle(App& app, ExecutorHooks&, const A::Redo&) { history_step(app, me::HistoryDirection::Redo); }

// Ends a drag on both sides, the app's gesture and the session's undo group, so the next edit does
// not join the finished one.
void handle(App& app, ExecutorHooks&, const A::EndEditGesture&) {
  app.edit_gesture.reset();
  me::end_undo_group(app.session);
}

// ---- the canvas and the selection ----

void handle(App& app, ExecutorHooks& hooks, const A::CanvasEdit& a) {
  // Copy, paste, delete and reanalyse are picked out because they also touch the clipboard, the
  // selection or the job hub; other edits go straight to the session.
  if (std::holds_alternative<vpk::CopyNoteSettings>(a.edit)) {
    copy_note_settings(app, hooks);
  } else if (std::holds_alternative<vpk::PasteNoteSettings>(a.edit)) {
    paste_note_settings(app);
  } else if (const auto* del = std::get_if<vpk::DeleteNotes>(&a.edit)) {
    // Uses the keys carried by the edit, which need not match the current selection.
    delete_selected_notes(app, del->keys);
  } else if (const auto* again = std::get_if<vpk::ReanalyzeNote>(&a.edit)) {
    start_analysis(app, {again->key});
  } else {
    canvas_edit(app, a.edit);
  }
}

void handle(App& app, ExecutorHooks&, const A::SetLaneValue& a) {
  finish_edit(app, apply_lane_action(app.session, app.current_clip, contour(app), a));
}

void handle(App& app, ExecutorHooks&, const A::SnapSelected&) {
  canvas_edit(app, vpk::SnapToScale{selection_keys(app)});
}

void handle(App& app, ExecutorHooks&, const A::DeleteNotes&) { delete_selected_notes(app, selection_keys(app)); }

void handle(App& app, ExecutorHooks&, const A::ResetSelected&) {
  canvas_edit(app, vpk::ResetNotes{selection_keys(app)});
}

// Takes its keys from the clip's contour, not the selection. Without a contour the list stays
// empty and is still passed on.
void handle(App& app, ExecutorHooks&, const A::ResetAll&) {
  NoteKeys keys;
  if (app.clip_contour) {
    for (const auto& note : app.clip_contour->notes) keys.push_back(note.id);
  }
  canvas_edit(app, vpk::ResetNotes{std::move(keys)});
}

// Splits only the first note in the selection's order, halfway along: a note from 2.0 to 3.0 is
// cut at 2.5. A selected key missing from the contour changes nothing.
void handle(App& app, ExecutorHooks&, const A::SplitMid&) {
  if (app.workspace.selection.empty() || !app.clip_contour) return;
  const auto key = *app.workspace.selection.begin();
  for (const auto& note : app.clip_contour->notes) {
    if (note.id == key) {
      canvas_edit(app, vpk::SplitNote{key, (note.start + note.end) * 0.5});
      // Leaves at once, since the edit may have replaced the notes this loop is walking.
      return;
    }
  }
}

void handle(App& app, ExecutorHooks&, const A::GlueSelected&) {
  finish_edit(app, glue_selected_notes(app.session, app.current_clip, contour(app), app.workspace.selection));
}

// With nothing selected no range is found, so no job starts.
void handle(App& app, ExecutorHooks&, const A::Reanalyze&) { start_analysis(app, selection_keys(app)); }

void handle(App& app, ExecutorHooks& hooks, const A::CopyNotes&) { copy_note_settings(app, hooks); }

void handle(App& app, ExecutorHooks&, const A::PasteNotes&) { paste_note_settings(app); }

// ---- one note's faders ----

void handle(App& app, ExecutorHooks&, const A::SetNotePitchOffset& a) { set_note_value(app, a, set_note_pitch_offset); }

void handle(App& app, ExecutorHooks&, const A::SetNoteFormant& a) { set_note_value(app, a, set_note_formant); }

void handle(App& app, ExecutorHooks&, const A::SetNoteGain& a) { set_note_value(app, a, set_note_gain); }

void handle(App& app, ExecutorHooks&, const A::SetNoteVibrato& a) { set_note_value(app, a, set_note_vibrato_keep); }

void handle(App& app, ExecutorHooks&, const A::SetNoteDrift& a) { set_note_value(app, a, set_note_drift); }

void handle(App& app, ExecutorHooks&, const A::ResetNoteSetting& a) {
  finish_edit(app, reset_note_setting(app.session, app.current_clip, contour(app), a.keys, a.setting));
}

// Acts on the action's own keys and takes no gesture key, unlike the faders, so it does not take
// part in a drag's grouping.
void handle(App& app, ExecutorHooks&, const A::NudgeNotesPitch& a) {
  finish_edit(app, nudge_notes_pitch(app.session, app.current_clip, contour(app), a.keys, a.cents));
}

// ---- several notes' faders ----

void handle(App& app, ExecutorHooks&, const A::SetNotesGain& a) { set_notes_value(app, a, vpk::LaneKind::Gain); }

// The group faders differ only in their lane. Pitch has none among them; several notes change
// pitch through the nudge above.
void handle(App& app, ExecutorHooks&, const A::SetNotesFormant& a) { set_notes_value(app, a, vpk::LaneKind::Formant); }

void handle(App& app, ExecutorHooks&, const A::SetNotesVibrato& a) { set_notes_value(app, a, vpk::LaneKind::Vibrato); }

void handle(App& app, ExecutorHooks&, const A::SetNotesDrift& a) { set_notes_value(app, a, vpk::LaneKind::Drift); }

}  // namespace merrow::actions
