/*
 * Draws the workspace menu bar and turns clicks into changes on a shared WorkspaceMenuState.
 * workspace_menus_frame paints the background and calls workspace_menu_bar, which gives each
 * heading a popup filled by one of the menu functions. Command rows append a MenuRecord to
 * s.actions, which this code only ever appends to, so records stand in click order. Rows that lead
 * to a dialog set a bool instead, and view rows bind straight to state fields. Labels are looked
 * up in s.catalog by key on each draw, apart from the language names.
 */
#include "velt-kit/desktop/workspace_menus.hpp"

#include <cmath>

#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/menu_bar.hpp"

namespace velt_kit {

namespace {

using ui_core::Region;

// Pairs a lookup key with its English text. The menu functions name the same keys as string
// literals and nothing checks them at compile time, so renaming a key here means renaming it there
// too.
constexpr CatalogEntry kTexts[] = {
    {"menu.file", "File"},
    {"menu.edit", "Edit"},
    {"menu.tune", "Tune"},
    {"menu.playback", "Playback"},
    {"menu.view", "View"},
    {"menu.help", "Help"},
    {"menu.appearance", "Appearance"},
    {"menu.language", "Language"},
    {"file.open_audio", "Open Vocal Audio…"},
    {"file.open_project", "Open Project…"},
    {"file.new_demo", "Load Starlight Demo"},
    {"file.save", "Save"},
    {"file.save_as", "Save As…"},
    {"file.export_audio", "Export Audio…"},
    {"file.export_midi", "Export MIDI…"},
    {"file.record_mic", "Record Microphone"},
    {"file.settings", "Settings…"},
    {"file.quit", "Quit"},
    {"action.undo", "Undo"},
    {"action.redo", "Redo"},
    {"action.copy_notes", "Copy Note Settings"},
    {"action.paste_notes", "Paste Note Settings"},
    {"action.delete_notes", "Delete Note"},
    {"action.snap_selected", "Snap Selected to Scale"},
    {"action.split_mid", "Split Note at Midpoint"},
    {"action.glue_selected", "Glue Selected Notes"},
    {"action.reanalyze", "Re-Segment Selected"},
    {"action.reset_selected", "Reset Selected Notes"},
    {"action.reset_all", "Reset All Pitch Edits"},
    {"preset.clean", "Clean (No Tuning)"},
    {"preset.natural", "Natural Vocal"},
    {"preset.balanced", "Pop Balanced"},
    {"preset.tight", "Tight Studio"},
    {"preset.hard_tune", "Hard Tune"},
    {"preset.leveling_only", "Leveling Only"},
    {"preset.save_custom", "Save Custom Preset…"},
    {"scale.auto_key", "Auto Key"},
    {"transport.play", "Play"},
    {"transport.pause", "Pause"},
    {"transport.stop", "Stop"},
    {"transport.loop", "Loop"},
    {"transport.original", "Original"},
    {"transport.edited", "Edited"},
    {"view.waveform", "Waveform Overview"},
    {"view.lane", "Expression Lane"},
    {"view.references", "Reference Guides"},
    {"view.follow", "Follow Playhead"},
    {"theme.system", "System"},
    {"theme.light", "Light"},
    {"theme.dark", "Dark"},
    {"help.shortcuts", "Keyboard Shortcuts"},
    {"help.about", "About Merrow"},
};

// The position is the preset number sent in the record: choosing "preset.tight" sends byte 3.
// Reordering the keys changes what each label applies, and tune_menu's loop bound of 6 must match
// the length.
constexpr const char* kPresetKeys[] = {"preset.clean",    "preset.natural",  "preset.balanced",
                                       "preset.tight",    "preset.hard_tune", "preset.leveling_only"};
// The position is the value kept in s.appearance and sent in the record: 0 for system, 1 for
// light, 2 for dark.
constexpr const char* kAppearanceKeys[] = {"theme.system", "theme.light", "theme.dark"};

std::string_view text(const WorkspaceMenuState& s, std::string_view key) { return catalog_text(s.catalog, key); }

// A row that sets a request flag.
void flag_row(Region& region, std::string_view label, IconId icon, bool& flag) {
  MenuItem item = menu_item(label);
  item.icon = icon;
  // The flag is only raised here, never cleared, so it stays set until the owner of the state
  // resets it.
  if (menu_item_clicked(region, item)) flag = true;
}

// A choice row: checked while the bound value is the row's; a click stores it and queues
// its record. Rows drawn after it in the pass compare with the new value.
template <class T>
void choice_row(Region& region, std::string_view label, IconId icon, T& bound, T value, MenuRecord record,
                std::vector<MenuRecord>& queue) {
  MenuItem item = menu_item(label);
  item.icon = icon;
  // The mark is decided before the click is known. If row 0 is checked and row 2 is clicked, this
  // pass still shows the mark on row 0 and none on row 2; the next pass draws it right.
  item.checked = bound == value;
  if (menu_item_clicked(region, item)) {
    bound = value;
    // Runs for a click on the row that is already checked as well, so a record does not prove that
    // the value changed.
    queue.push_back(record);
  }
}

}  // namespace

// The second member counts the payload bytes in use: 0 here, 1 for with_byte and 8 for with_u64.
MenuRecord MenuRecord::plain(std::uint8_t tag) { return MenuRecord{tag, 0, {}}; }

MenuRecord MenuRecord::with_byte(std::uint8_t tag, std::uint8_t value) {
  MenuRecord r{tag, 1, {}};
  r.payload[0] = value;
  return r;
}

MenuRecord MenuRecord::with_u64(std::uint8_t tag, std::uint64_t value) {
  MenuRecord r{tag, 8, {}};
  // Writes the lowest byte first by shifting, so the layout does not depend on the machine's byte
  // order. For example 0x0102 gives payload[0] = 0x02, payload[1] = 0x01 and six zero bytes.
  for (std::size_t i = 0; i < 8; ++i) r.payload[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return r;
}

// The usual row for a command: a click copies the record to the end of the queue and returns true.
// The copy matters because the menus pass temporaries. The enabled flag is only handed to the item
// and not tested again here, so a disabled row stays silent only if menu_item_clicked reports no
// click for it.
bool action_menu_row(Region& region, std::string_view label, IconId icon, bool enabled, const MenuRecord& record,
                     std::vector<MenuRecord>& queue) {
  MenuItem item = menu_item(label);
  item.icon = icon;
  item.enabled = enabled;
  if (!menu_item_clicked(region, item)) return false;
  queue.push_back(record);
  return true;
}

void file_menu(Region& region, const MenuIds& ids, WorkspaceMenuState& s) {
  keyboard_menu_ui(region, ids, [&](Region& rows) {
    auto& q = s.actions;
    // Both open rows share one tag, and the byte tells them apart: 0 for audio, 1 for a project.
    action_menu_row(rows, text(s, "file.open_audio"), 57, s.ready, MenuRecord::with_byte(menu_tag::open_dialog, 0), q);
    action_menu_row(rows, text(s, "file.open_project"), 51, s.ready, MenuRecord::with_byte(menu_tag::open_dialog, 1), q);
    action_menu_row(rows, text(s, "file.new_demo"), 217, s.ready, MenuRecord::with_u64(menu_tag::file_action, 0), q);
    menu_separator(rows);
    action_menu_row(rows, text(s, "file.save"), 65, s.ready, MenuRecord::plain(menu_tag::save), q);
    action_menu_row(rows, text(s, "file.save_as"), 65, s.ready, MenuRecord::plain(menu_tag::save_as), q);
    menu_separator(rows);
    // Built by hand because flag_row has no enabled argument, and this row sets a flag yet must be
    // greyed out until the workspace is ready.
    MenuItem export_audio = menu_item(text(s, "file.export_audio"));
    export_audio.icon = 61;
    export_audio.enabled = s.ready;
    if (menu_item_clicked(rows, export_audio)) s.show_export = true;
    action_menu_row(rows, text(s, "file.export_midi"), 115, s.ready, MenuRecord::plain(menu_tag::export_midi), q);
    // Stays enabled during a recording even when ready is false, so the same row can be used again
    // while recording. The record is the same in both cases.
    action_menu_row(rows, text(s, "file.record_mic"), 119, s.ready || s.recording, MenuRecord::plain(menu_tag::record), q);
    menu_separator(rows);
    flag_row(rows, text(s, "file.settings"), 195, s.show_settings);
    menu_separator(rows);
    // Shares the file_action tag with the demo row above, which sends 0. It does not depend on
    // ready, so quitting is possible at any time.
    action_menu_row(rows, text(s, "file.quit"), 76, true, MenuRecord::with_u64(menu_tag::file_action, 4), q);
  });
}

void edit_menu(Region& region, const MenuIds& ids, WorkspaceMenuState& s) {
  keyboard_menu_ui(region, ids, [&](Region& rows) {
    auto& q = s.actions;
    // Needs both a ready workspace and at least one selected note. With one note, split is enabled
    // and glue is not; with two it is the other way round; with none, just undo, redo and reset
    // all can be enabled.
    const bool selection = s.ready && s.selected_count >= 1;
    action_menu_row(rows, text(s, "action.undo"), 77, s.ready && s.can_undo, MenuRecord::plain(menu_tag::undo), q);
    action_menu_row(rows, text(s, "action.redo"), 78, s.ready && s.can_redo, MenuRecord::plain(menu_tag::redo), q);
    menu_separator(rows);
    action_menu_row(rows, text(s, "action.copy_notes"), 79, selection, MenuRecord::plain(menu_tag::copy_notes), q);
    // Needs a target selection and settings copied earlier; either one alone leaves the row
    // disabled.
    action_menu_row(rows, text(s, "action.paste_notes"), 68, selection && s.note_settings_copied,
                    MenuRecord::plain(menu_tag::paste_notes), q);
    action_menu_row(rows, text(s, "action.delete_notes"), 81, selection, MenuRecord::plain(menu_tag::delete_notes), q);
    menu_separator(rows);
    action_menu_row(rows, text(s, "action.snap_selected"), 217, selection, MenuRecord::plain(menu_tag::snap_to_scale), q);
    action_menu_row(rows, text(s, "action.split_mid"), 83, s.ready && s.selected_count == 1,
                    MenuRecord::plain(menu_tag::split), q);
    action_menu_row(rows, text(s, "action.glue_selected"), 71, s.ready && s.selected_count >= 2,
                    MenuRecord::plain(menu_tag::glue), q);
    action_menu_row(rows, text(s, "action.reanalyze"), 93, selection, MenuRecord::plain(menu_tag::reanalyze), q);
    menu_separator(rows);
    action_menu_row(rows, text(s, "action.reset_selected"), 93, selection, MenuRecord::plain(menu_tag::reset_selected), q);
    action_menu_row(rows, text(s, "action.reset_all"), 93, s.ready, MenuRecord::plain(menu_tag::reset_all), q);
  });
}

void tune_menu(Region& region, const MenuIds& ids, WorkspaceMenuState& s) {
  keyboard_menu_ui(region, ids, [&](Region& rows) {
    auto& q = s.actions;
    // The counter serves as the index into kPresetKeys and as the record's byte, which keeps label
    // and command in step.
    for (std::uint8_t preset = 0; preset < 6; ++preset)
      action_menu_row(rows, text(s, kPresetKeys[preset]), 100, s.ready,
                      MenuRecord::with_byte(menu_tag::apply_preset, preset), q);
    menu_separator(rows);
    action_menu_row(rows, text(s, "preset.save_custom"), 65, s.ready, MenuRecord::plain(menu_tag::save_preset_dialog), q);
    action_menu_row(rows, text(s, "scale.auto_key"), 217, s.ready, MenuRecord::plain(menu_tag::apply_key), q);
  });
}

void playback_menu(Region& region, const MenuIds& ids, WorkspaceMenuState& s) {
  keyboard_menu_ui(region, ids, [&](Region& rows) {
    auto& q = s.actions;
    const bool on = s.playback_available;
    // Label and tag are picked from the same s.playing value, so a row that reads "Pause" queues
    // pause even if playback ends before the record is handled.
    action_menu_row(rows, text(s, s.playing ? "transport.pause" : "transport.play"), 104, on,
                    MenuRecord::plain(s.playing ? menu_tag::pause : menu_tag::play), q);
    action_menu_row(rows, text(s, "transport.stop"), 106, on, MenuRecord::plain(menu_tag::stop), q);
    action_menu_row(rows, text(s, "transport.loop"), 112, on, MenuRecord::plain(menu_tag::loop), q);
    menu_separator(rows);
    // The label names what a click switches to: while the original is heard it offers the edited
    // sound. The record is the same either way and carries no target, so whoever handles it has to
    // work from the current state.
    action_menu_row(rows, text(s, s.original_audible ? "transport.edited" : "transport.original"), 102, on,
                    MenuRecord::plain(menu_tag::original_or_edited), q);
  });
}

void view_menu(Region& region, const MenuIds& ids, WorkspaceMenuState& s) {
  keyboard_menu_ui(region, ids, [&](Region& rows) {
    // These four rows work directly on the state's fields and queue no record, so code that needs
    // to know of a change must look at the fields.
    menu_toggle_item(rows, text(s, "view.waveform"), 102, s.show_waveform);
    menu_toggle_item(rows, text(s, "view.lane"), 100, s.show_expression_lane);
    menu_toggle_item(rows, text(s, "view.references"), 46, s.show_reference_guides);
    menu_toggle_item(rows, text(s, "view.follow"), 104, s.follow_playhead);
    menu_separator(rows);
    // A submenu is drawn with the sub_ids it is handed, not with this menu's own ids, which belong
    // to the parent popup.
    menu_popup_ui(rows, text(s, "menu.appearance"),
                  [&](Region& sub, const MenuIds& sub_ids) { appearance_menu(sub, sub_ids, s); });
    menu_popup_ui(rows, text(s, "menu.language"),
                  [&](Region& sub, const MenuIds& sub_ids) { language_menu(sub, sub_ids, s); });
  });
}

void appearance_menu(Region& region, const MenuIds& ids, WorkspaceMenuState& s) {
  keyboard_menu_ui(region, ids, [&](Region& rows) {
    // The counter must have the same type as s.appearance, because choice_row deduces one T from
    // both the bound field and the value.
    for (std::uint8_t value = 0; value < 3; ++value)
      choice_row(rows, text(s, kAppearanceKeys[value]), 98, s.appearance, value,
                 MenuRecord::with_byte(menu_tag::appearance, value), s.actions);
  });
}

void language_menu(Region& region, const MenuIds& ids, WorkspaceMenuState& s) {
  keyboard_menu_ui(region, ids, [&](Region& rows) {
    // Names come from language_native_name and not from the catalog, so the list reads the same
    // whichever language is active.
    for (const Language language : kLanguages)
      choice_row(rows, language_native_name(language), 195, s.language, language,
                 MenuRecord::with_byte(menu_tag::language, static_cast<std::uint8_t>(language)), s.actions);
  });
}

void help_menu(Region& region, const MenuIds& ids, WorkspaceMenuState& s) {
  keyboard_menu_ui(region, ids, [&](Region& rows) {
    flag_row(rows, text(s, "help.shortcuts"), 205, s.show_shortcuts);
    // An optional row supplied from outside: without a draw function it is skipped, and when the
    // function returns true the whole chain of open menus is closed.
    if (s.update_row.draw && s.update_row.draw(s.update_row.context, rows)) close_menu_chain(rows);
    menu_separator(rows);
    flag_row(rows, text(s, "help.about"), 132, s.show_about);
  });
}

std::array<Id, kWorkspaceMenuCount> workspace_menu_bar(Region& region, WorkspaceMenuState& s) {
  std::array<Id, kWorkspaceMenuCount> ids{};
  menu_bar_ui(region, [&](Region& bar) {
    using MenuFnPtr = void (*)(Region&, const MenuIds&, WorkspaceMenuState&);
    // The order must follow WorkspaceMenu, since workspace_menus_frame uses that enum's value as
    // an index into the ids returned here. The loop reads kWorkspaceMenuCount entries, so the
    // table must have at least that many.
    const std::pair<const char*, MenuFnPtr> headings[] = {
        {"menu.file", file_menu},         {"menu.edit", edit_menu}, {"menu.tune", tune_menu},
        {"menu.playback", playback_menu}, {"menu.view", view_menu}, {"menu.help", help_menu},
    };
    for (std::size_t i = 0; i < kWorkspaceMenuCount; ++i) {
      const MenuFnPtr fn = headings[i].second;
      ids[i] = menu_popup_ui(bar, text(s, headings[i].first),
                             [&](Region& menu, const MenuIds& menu_ids) { fn(menu, menu_ids, s); })
                   .response.id;
    }
  });
  return ids;
}

std::span<const CatalogEntry> workspace_menu_texts() { return kTexts; }

void workspace_menus_frame(ui_core::Context& ctx, WorkspaceMenuState& state, std::optional<WorkspaceMenu> open) {
  const Theme& theme = theme_for_ctx(ctx);
  const ui_core::Rect screen = ctx.screen_rect();
  // Painted before the bar, so that the fill lies behind it.
  Painter(ctx, ui_core::LayerId{}, screen).rect_filled(screen, Radii{}, theme.background);
  Region root(ctx, Id::global("velt-workspace-title"), {{screen.min.x + 8.0f, screen.min.y + 4.0f}, screen.max});
  // Filled inside the bar's callback. A popup can be opened from code only after the bar has been
  // drawn, because its id is derived from the heading's id.
  std::array<Id, kWorkspaceMenuCount> headings{};
  themed_menu_bar(root, [&](Region& bar) { headings = workspace_menu_bar(bar, state); });
  if (open) {
    const Id popup = headings[static_cast<std::size_t>(*open)].child("popup");
    // Without this test each call would reopen the popup and ask for another repaint. The repaint
    // is needed because the bar has already been drawn in this pass. While `open` stays set, a
    // popup that was closed is opened again.
    if (!ctx.is_popup_open(popup)) {
      ctx.open_popup(popup);
      ctx.request_repaint();
    }
  }
}

}  // namespace velt_kit
