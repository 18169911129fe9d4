// The note context menu over the kit's menu rows.
#include "velt-pitch-kit/canvas/context_menu.hpp"

#include <algorithm>
#include <cmath>

#include "pcm-core/numeric.hpp"
#include "velt-kit/widgets/menu_behaviour.hpp"

namespace velt_pitch_kit {
namespace {

// The memory key of the menu's position, derived from the menu's id so that canvases with
// different ids keep separate positions.
ui_core::Id position_key(ui_core::Id menu) { return menu.child("at"); }

// Row icons, in row order.
constexpr velt_kit::IconId kIconSnap = 217;
constexpr velt_kit::IconId kIconReset = 93;
constexpr velt_kit::IconId kIconSplit = 83;
constexpr velt_kit::IconId kIconMerge = 71;
constexpr velt_kit::IconId kIconOctaveUp = 11;
constexpr velt_kit::IconId kIconOctaveDown = 12;
constexpr velt_kit::IconId kIconCopy = 79;
constexpr velt_kit::IconId kIconPaste = 68;
constexpr velt_kit::IconId kIconDelete = 81;
constexpr velt_kit::IconId kIconReanalyze = 1;

velt_kit::MenuItem row(std::string_view label, velt_kit::IconId icon, bool enabled = true) {
  velt_kit::MenuItem item = velt_kit::menu_item(label);
  item.icon = icon;
  item.enabled = enabled;
  return item;
}

}  // namespace

ui_core::Id canvas_context_menu_id(ui_core::Id canvas_id) { return canvas_id.child("note-menu"); }

// Stores the two things canvas_context_menu_ui reads back later, the target in the view and the
// position in the context's memory, and then opens the popup. Opening again on another note
// replaces both.
void open_canvas_context_menu(ui_core::Context& ctx, ui_core::Id canvas_id, CanvasView& view,
                              MenuTarget target, ui_core::Vec2 at) {
  view.menu_target = target;
  const ui_core::Id menu = canvas_context_menu_id(canvas_id);
  ctx.memory().insert(position_key(menu), at);
  ctx.open_popup(menu);
  ctx.request_repaint();
}

// Looks the popup up by the same derived id that opened it, and appends an edit for a clicked row
// without touching the notes itself.
bool canvas_context_menu_ui(ui_core::Region& ui, const CanvasFrame& frame, CanvasView& view,
                            std::vector<CanvasEdit>& edits) {
  ui_core::Context& ctx = ui.context();
  const ui_core::Id menu = canvas_context_menu_id(canvas_id(frame));
  if (!ctx.is_popup_open(menu)) return false;
  // Closes the menu when the canvas has stopped being editable or the target is gone, so no row
  // can add an edit in that state.
  if (!frame.editable || !view.menu_target) {
    ctx.close_popup(menu);
    return false;
  }
  const MenuTarget target = *view.menu_target;
  const Selection& selection = frame.selection ? *frame.selection : canvas_static_default();
  const std::span<const NoteBlob> notes = frame.notes;
  // The note may have left the list since the menu opened. note_at is then the end, and has_next
  // tests for that before it steps on to the next note.
  const auto note_at = std::find_if(notes.begin(), notes.end(), [&](const NoteBlob& n) { return n.id == target.note; });
  const bool has_next = note_at != notes.end() && note_at + 1 != notes.end();
  const ui_core::Vec2 at =
      ctx.memory().get<ui_core::Vec2>(position_key(menu)).value_or(ui_core::Vec2{});
  const CanvasLabels& labels = frame.labels;
  const auto text = [&](CanvasLabel l) { return label_of(labels, l); };

  return velt_kit::context_menu_ui(ui, menu, at, [&](ui_core::Region& body, const velt_kit::MenuIds& ids) {
    velt_kit::keyboard_menu_ui(body, ids, [&](ui_core::Region& rows) {
      // The targets: the whole selection when the clicked note is in it, else that note.
      std::vector<BlobKey> targets;
      if (selection.contains(target.note)) targets.assign(selection.begin(), selection.end());
      else targets.push_back(target.note);
      // Builds one pitch per target found among the notes and leaves out targets that are not. The
      // clamp to 24..96 keeps the pitches within what canvas_edit_valid accepts, so a note at 90
      // raised by 12 lands on 96, not 102.
      const auto octave = [&](float by) {
        std::vector<KeyPitch> pairs;
        for (const BlobKey k : targets)
          for (const NoteBlob& n : notes)
            if (n.id == k) {
              pairs.push_back({k, pcm_core::ordered_clamp(note_pitch_or_60(n) + by, 24.0f, 96.0f)});
              // Ids are taken as unique, so the walk ends at the first match.
              break;
            }
        edits.emplace_back(SetPitches{std::move(pairs), true});
      };

      if (velt_kit::menu_item_clicked(rows, row(text(CanvasLabel::MenuSnap), kIconSnap)))
        edits.emplace_back(SnapToScale{targets});
      if (velt_kit::menu_item_clicked(rows, row(text(CanvasLabel::MenuReset), kIconReset)))
        edits.emplace_back(ResetNotes{targets});
      velt_kit::menu_separator(rows);
      // Splits at the time kept in the target, because the pointer is over the menu row by now and
      // no longer marks a place in the note.
      if (velt_kit::menu_item_clicked(rows, row(text(CanvasLabel::MenuSplit), kIconSplit)))
        edits.emplace_back(SplitNote{target.note, target.time});
      // has_next is tested again after the click because the edit reads the note after note_at,
      // which must not happen at the end of the list.
      if (velt_kit::menu_item_clicked(rows, row(text(CanvasLabel::MenuMerge), kIconMerge, has_next)) && has_next)
        edits.emplace_back(MergeNotes{target.note, (note_at + 1)->id});
      velt_kit::menu_separator(rows);
      if (velt_kit::menu_item_clicked(rows, row(text(CanvasLabel::MenuOctaveUp), kIconOctaveUp))) octave(12.0f);
      if (velt_kit::menu_item_clicked(rows, row(text(CanvasLabel::MenuOctaveDown), kIconOctaveDown))) octave(-12.0f);
      velt_kit::menu_separator(rows);
      // The copy and paste edits carry no ids, so the target list has no effect on them.
      if (velt_kit::menu_item_clicked(rows, row(text(CanvasLabel::MenuCopy), kIconCopy)))
        edits.emplace_back(CopyNoteSettings{});
      if (velt_kit::menu_item_clicked(rows, row(text(CanvasLabel::MenuPaste), kIconPaste, frame.paste_available)))
        edits.emplace_back(PasteNoteSettings{});
      velt_kit::menu_separator(rows);
      // The list is moved out here, so a row added below must not read it; the next one uses the
      // clicked note alone.
      if (velt_kit::menu_item_clicked(rows, row(text(CanvasLabel::MenuDelete), kIconDelete)))
        edits.emplace_back(DeleteNotes{std::move(targets)});
      if (velt_kit::menu_item_clicked(rows, row(text(CanvasLabel::MenuReanalyze), kIconReanalyze)))
        edits.emplace_back(ReanalyzeNote{target.note});
    });
  });
}

}  // namespace velt_pitch_kit
