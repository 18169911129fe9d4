/*
 * Draws the workspace menu bar and its menus in immediate mode, working on one WorkspaceMenuState.
 * Each pass reads the state to choose labels, checks and enabled rows, and clicks are written back
 * to it as queued actions, raised request flags or changed choices. Nothing is carried out here:
 * the owner of the state has to drain the queue and act on the flags. The frame function paints
 * the background, draws the bar, and then uses the heading ids gathered by the bar to open a
 * requested menu.
 */
#include "merrow-views/shell/workspace_menus.hpp"

#include <utility>

#include "velt-kit/icons/icons.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/menu_bar.hpp"

namespace merrow_views {

namespace {

// The menus' own frame draws its bar inset 8 across and 4 down.
constexpr float kBarInsetX = 8.0f, kBarInsetY = 4.0f;

// Pairs each key with its English text. The menus look rows up by these keys through the state's
// catalog, so a key renamed here must be renamed where it is drawn as well.
constexpr velt_kit::CatalogEntry kTexts[] = {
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

// The position is the preset number sent with ApplyPreset, so reordering this list changes what a
// row applies. The loop in tune_menu has its own bound of 6 and must change along with the length.
constexpr const char* kPresetKeys[] = {"preset.clean",    "preset.natural",  "preset.balanced",
                                       "preset.tight",    "preset.hard_tune", "preset.leveling_only"};
// The position is the stored appearance value: 0 is system, 1 light, 2 dark.
constexpr const char* kMenuAppearanceKeys[] = {"theme.system", "theme.light", "theme.dark"};

std::string_view text(const WorkspaceMenuState& s, std::string_view key) {
  return velt_kit::catalog_text(s.catalog, key);
}

// A row that sets a request flag.
void flag_row(ui_core::Region& region, std::string_view label, velt_kit::IconId icon, bool& flag) {
  velt_kit::MenuItem item = velt_kit::menu_item(label);
  item.icon = icon;
  // The flag is only ever raised here. A pass without a click leaves it as it was, so whoever
  // handles the request has to clear it.
  if (velt_kit::menu_item_clicked(region, item)) flag = true;
}

// A row that queues `action` when clicked.
void action_row(ui_core::Region& region, std::string_view label, velt_kit::IconId icon,
                bool enabled, merrow::AppAction action, std::vector<merrow::AppAction>& queue) {
  // The action is built by the caller on every pass, clicked or not, and is moved into the queue
  // only on a click. Building one must therefore have no side effects.
  velt_kit::MenuItem item = velt_kit::menu_item(label);
  item.icon = icon;
  item.enabled = enabled;
  if (velt_kit::menu_item_clicked(region, item)) queue.push_back(std::move(action));
}

// A choice row: checked while the bound value is the row's; a click stores it and queues
// its action. Rows drawn after it in the pass compare with the new value.
template <class T>
void menu_choice_row(ui_core::Region& region, std::string_view label, velt_kit::IconId icon,
                     T& bound, T value, merrow::AppAction action,
                     std::vector<merrow::AppAction>& queue) {
  velt_kit::MenuItem item = velt_kit::menu_item(label);
  item.icon = icon;
  // The check is taken before the click is known, so a clicked row is still drawn with its old
  // check. With 2 bound and row 0 clicked, row 0 is drawn unchecked and row 2 then compares
  // against 0, leaving no row checked until the next pass.
  item.checked = bound == value;
  if (velt_kit::menu_item_clicked(region, item)) {
    // There is no test for a real change, so clicking the row that is already chosen queues its
    // action again.
    bound = value;
    queue.push_back(std::move(action));
  }
}

merrow::AppAction file_action(merrow::PendingFileAction::Kind kind) {
  // Only the kind is filled in; the request's second member stays value-initialized.
  return merrow::AppAction::RequestFileAction{{kind, {}}};
}

}  // namespace

void file_menu(ui_core::Region& region, const velt_kit::MenuIds& ids, WorkspaceMenuState& s) {
  velt_kit::keyboard_menu_ui(region, ids, [&](ui_core::Region& rows) {
    auto& q = s.actions;
    // The number tells the two open dialogs apart: 0 for vocal audio, 1 for a project.
    action_row(rows, text(s, "file.open_audio"), 57, s.ready, merrow::AppAction::OpenFileDialog{0},
               q);
    action_row(rows, text(s, "file.open_project"), 51, s.ready,
               merrow::AppAction::OpenFileDialog{1}, q);
    action_row(rows, text(s, "file.new_demo"), 217, s.ready,
               file_action(merrow::PendingFileAction::Kind::LoadDemo), q);
    velt_kit::menu_separator(rows);
    action_row(rows, text(s, "file.save"), 65, s.ready, merrow::AppAction::Save{}, q);
    action_row(rows, text(s, "file.save_as"), 65, s.ready, merrow::AppAction::SaveAs{}, q);
    velt_kit::menu_separator(rows);
    // Export raises a flag instead of queuing an action, yet it has to be disabled until the state
    // is ready. flag_row has no enabled argument, so the row is built by hand.
    velt_kit::MenuItem export_audio = velt_kit::menu_item(text(s, "file.export_audio"));
    export_audio.icon = 61;
    export_audio.enabled = s.ready;
    if (velt_kit::menu_item_clicked(rows, export_audio)) s.show_export = true;
    action_row(rows, text(s, "file.export_midi"), 115, s.ready, merrow::AppAction::ExportMidi{}, q);
    // The row toggles recording, so it stays enabled during a recording even when the state is not
    // ready; otherwise a running recording could not be stopped from here.
    action_row(rows, text(s, "file.record_mic"), 119, s.ready || s.recording,
               merrow::AppAction::ToggleRecording{}, q);
    velt_kit::menu_separator(rows);
    flag_row(rows, text(s, "file.settings"), 195, s.show_settings);
    velt_kit::menu_separator(rows);
    // Quit does not depend on readiness, unlike the other queued rows of this menu.
    action_row(rows, text(s, "file.quit"), 76, true,
               file_action(merrow::PendingFileAction::Kind::Quit), q);
  });
}

void edit_menu(ui_core::Region& region, const velt_kit::MenuIds& ids, WorkspaceMenuState& s) {
  velt_kit::keyboard_menu_ui(region, ids, [&](ui_core::Region& rows) {
    auto& q = s.actions;
    // Shared condition for rows that work on one or more notes. Rows with a stricter need on the
    // count test it themselves.
    const bool selection = s.ready && s.selected_count >= 1;
    action_row(rows, text(s, "action.undo"), 77, s.ready && s.can_undo, merrow::AppAction::Undo{},
               q);
    action_row(rows, text(s, "action.redo"), 78, s.ready && s.can_redo, merrow::AppAction::Redo{},
               q);
    velt_kit::menu_separator(rows);
    action_row(rows, text(s, "action.copy_notes"), 79, selection, merrow::AppAction::CopyNotes{},
               q);
    // Paste needs a target as well as a source: at least one selected note and settings copied
    // earlier.
    action_row(rows, text(s, "action.paste_notes"), 68, selection && s.note_settings_copied,
               merrow::AppAction::PasteNotes{}, q);
    action_row(rows, text(s, "action.delete_notes"), 81, selection,
               merrow::AppAction::DeleteNotes{}, q);
    velt_kit::menu_separator(rows);
    action_row(rows, text(s, "action.snap_selected"), 217, selection,
               merrow::AppAction::SnapSelected{}, q);
    // Splitting takes exactly one note and gluing at least two, so the two rows are never enabled
    // together. With 1 selected only split is on, with 2 only glue, and with 0 neither.
    action_row(rows, text(s, "action.split_mid"), 83, s.ready && s.selected_count == 1,
               merrow::AppAction::SplitMid{}, q);
    action_row(rows, text(s, "action.glue_selected"), 71, s.ready && s.selected_count >= 2,
               merrow::AppAction::GlueSelected{}, q);
    action_row(rows, text(s, "action.reanalyze"), 93, selection, merrow::AppAction::Reanalyze{}, q);
    velt_kit::menu_separator(rows);
    action_row(rows, text(s, "action.reset_selected"), 93, selection,
               merrow::AppAction::ResetSelected{}, q);
    // Resetting everything ignores the selection, so it needs only a ready state.
    action_row(rows, text(s, "action.reset_all"), 93, s.ready, merrow::AppAction::ResetAll{}, q);
  });
}

void tune_menu(ui_core::Region& region, const velt_kit::MenuIds& ids, WorkspaceMenuState& s) {
  velt_kit::keyboard_menu_ui(region, ids, [&](ui_core::Region& rows) {
    auto& q = s.actions;
    // The counter serves both as index into the key list and as the preset number in the action,
    // which keeps label and effect in step.
    for (std::uint8_t preset = 0; preset < 6; ++preset)
      action_row(rows, text(s, kPresetKeys[preset]), 100, s.ready,
                 merrow::AppAction::ApplyPreset{preset}, q);
    velt_kit::menu_separator(rows);
    action_row(rows, text(s, "preset.save_custom"), 65, s.ready,
               merrow::AppAction::OpenSavePresetModal{}, q);
    action_row(rows, text(s, "scale.auto_key"), 217, s.ready, merrow::AppAction::ApplyKey{}, q);
  });
}

void playback_menu(ui_core::Region& region, const velt_kit::MenuIds& ids, WorkspaceMenuState& s) {
  velt_kit::keyboard_menu_ui(region, ids, [&](ui_core::Region& rows) {
    auto& q = s.actions;
    const bool on = s.playback_available;
    // Label and action test the same flag, so a row reading Pause always queues Pause. Both
    // branches are converted to AppAction because Pause and Play are separate types and the
    // conditional needs a common one.
    action_row(rows, text(s, s.playing ? "transport.pause" : "transport.play"), 104, on,
               s.playing ? merrow::AppAction(merrow::AppAction::Pause{})
                         : merrow::AppAction(merrow::AppAction::Play{}),
               q);
    action_row(rows, text(s, "transport.stop"), 106, on, merrow::AppAction::Stop{}, q);
    action_row(rows, text(s, "transport.loop"), 112, on, merrow::AppAction::ToggleLoop{}, q);
    velt_kit::menu_separator(rows);
    // The label names the side a click leads to, not the one being heard: while the original is
    // audible the row reads Edited. One action serves both directions.
    action_row(rows, text(s, s.original_audible ? "transport.edited" : "transport.original"), 102,
               on, merrow::AppAction::SwitchCompare{}, q);
  });
}

void view_menu(ui_core::Region& region, const velt_kit::MenuIds& ids, WorkspaceMenuState& s) {
  velt_kit::keyboard_menu_ui(region, ids, [&](ui_core::Region& rows) {
    // These four rows work directly on the state's own view flags, and no action is queued for
    // them.
    velt_kit::menu_toggle_item(rows, text(s, "view.waveform"), 102, s.show_waveform);
    velt_kit::menu_toggle_item(rows, text(s, "view.lane"), 100, s.show_expression_lane);
    velt_kit::menu_toggle_item(rows, text(s, "view.references"), 46, s.show_reference_guides);
    velt_kit::menu_toggle_item(rows, text(s, "view.follow"), 104, s.follow_playhead);
    velt_kit::menu_separator(rows);
    // A submenu gets ids of its own from the popup, and those must be passed on. Handing it this
    // menu's ids would tie both levels to the same menu.
    velt_kit::menu_popup_ui(rows, text(s, "menu.appearance"),
                            [&](ui_core::Region& sub, const velt_kit::MenuIds& sub_ids) {
                              appearance_menu(sub, sub_ids, s);
                            });
    velt_kit::menu_popup_ui(rows, text(s, "menu.language"),
                            [&](ui_core::Region& sub, const velt_kit::MenuIds& sub_ids) {
                              language_menu(sub, sub_ids, s);
                            });
  });
}

void appearance_menu(ui_core::Region& region, const velt_kit::MenuIds& ids, WorkspaceMenuState& s) {
  velt_kit::keyboard_menu_ui(region, ids, [&](ui_core::Region& rows) {
    // The counter is a std::uint8_t because menu_choice_row deduces one type from both the bound
    // field and the value; an int counter would not compile.
    for (std::uint8_t value = 0; value < 3; ++value)
      menu_choice_row(rows, text(s, kMenuAppearanceKeys[value]), 98, s.appearance, value,
                      merrow::AppAction::SetAppearance{value}, s.actions);
  });
}

void language_menu(ui_core::Region& region, const velt_kit::MenuIds& ids, WorkspaceMenuState& s) {
  velt_kit::keyboard_menu_ui(region, ids, [&](ui_core::Region& rows) {
    // Names come from the language itself rather than the catalog, so a row does not depend on
    // which language is currently chosen.
    for (const velt_kit::Language language : velt_kit::kLanguages)
      menu_choice_row(rows, velt_kit::language_native_name(language), 195, s.language, language,
                      merrow::AppAction::SetLanguage{static_cast<std::uint32_t>(language)},
                      s.actions);
  });
}

void help_menu(ui_core::Region& region, const velt_kit::MenuIds& ids, WorkspaceMenuState& s) {
  velt_kit::keyboard_menu_ui(region, ids, [&](ui_core::Region& rows) {
    flag_row(rows, text(s, "help.shortcuts"), 205, s.show_shortcuts);
    // The update row is optional and drawn by a callback that gets its own context pointer. A null
    // callback is skipped, and a true result closes the open menus. The rows below are still drawn
    // in that pass.
    if (s.update_row.draw && s.update_row.draw(s.update_row.context, rows))
      velt_kit::close_menu_chain(rows);
    velt_kit::menu_separator(rows);
    flag_row(rows, text(s, "help.about"), 132, s.show_about);
  });
}

std::array<ui_core::Id, kWorkspaceMenuCount> workspace_menu_bar(ui_core::Region& region,
                                                                WorkspaceMenuState& s) {
  // Slots follow the order of the headings and are filled as each one is drawn, so the array is
  // complete only after the bar callback has run.
  std::array<ui_core::Id, kWorkspaceMenuCount> ids{};
  velt_kit::menu_bar_ui(region, [&](ui_core::Region& bar) {
    using MenuFnPtr = void (*)(ui_core::Region&, const velt_kit::MenuIds&, WorkspaceMenuState&);
    // The order must match the values of WorkspaceMenu, since workspace_menus_frame uses that
    // value as index into the returned ids. The loop runs to kWorkspaceMenuCount, so the table
    // needs at least that many entries.
    const std::pair<const char*, MenuFnPtr> headings[] = {
        {"menu.file", file_menu},         {"menu.edit", edit_menu}, {"menu.tune", tune_menu},
        {"menu.playback", playback_menu}, {"menu.view", view_menu}, {"menu.help", help_menu},
    };
    for (std::size_t i = 0; i < kWorkspaceMenuCount; ++i) {
      const MenuFnPtr fn = headings[i].second;
      ids[i] =
          velt_kit::menu_popup_ui(bar, text(s, headings[i].first),
                                  [&](ui_core::Region& menu, const velt_kit::MenuIds& menu_ids) {
                                    fn(menu, menu_ids, s);
                                  })
              .response.id;
    }
  });
  return ids;
}

// The span points at static storage and stays valid for the life of the program.
std::span<const velt_kit::CatalogEntry> workspace_menu_texts() { return kTexts; }

// Draws one whole frame of the menus. While a caller keeps passing the same menu in open, that
// menu is opened again on the next call after it has been closed.
void workspace_menus_frame(ui_core::Context& ctx, WorkspaceMenuState& state, std::optional<WorkspaceMenu> open) {
  const velt_kit::Theme& theme = velt_kit::theme_for_ctx(ctx);
  const ui_core::Rect screen = ctx.screen_rect();
  // Painted first so that the bar lands on top of the background.
  ui_core::Painter(ctx, ui_core::LayerId{}, screen).rect_filled(screen, ui_core::Radii{}, theme.background);
  // Only the top left corner is inset: a screen starting at (0, 0) gives a region starting at (8,
  // 4) that still reaches the screen's far corner.
  ui_core::Region root(ctx, ui_core::Id::global("velt-workspace-title"),
                       {{screen.min.x + kBarInsetX, screen.min.y + kBarInsetY}, screen.max});
  // Filled by the callback below, and has to be before the popup id is derived from it.
  std::array<ui_core::Id, kWorkspaceMenuCount> headings{};
  velt_kit::themed_menu_bar(
      root, [&](ui_core::Region& bar) { headings = workspace_menu_bar(bar, state); });
  if (open) {
    const ui_core::Id popup = headings[static_cast<std::size_t>(*open)].child("popup");
    // The bar is already drawn by now, so a popup opened here needs another pass to show, hence
    // the repaint request. The test keeps an open popup from asking for a repaint on every frame.
    if (!ctx.is_popup_open(popup)) {
      ctx.open_popup(popup);
      ctx.request_repaint();
    }
  }
}

}  // namespace merrow_views
