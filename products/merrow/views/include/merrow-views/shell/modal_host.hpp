// The window's dialogs, drawn over everything else once per frame in a fixed order: About
// and Shortcuts, the unsaved-changes confirmation on close, then the settings, export and
// save-preset modals (the last drawn lies on top). Each is open while its flag in the view
// state is set; the dialogs clear their own flags and queue AppActions for the rest.
//
// Threads: GUI thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "merrow-app/app_action.hpp"
#include "merrow-views/shell/view_context.hpp"
#include "ui-core/context.hpp"
#include "velt-kit/desktop/shortcuts_dialog.hpp"
#include "velt-kit/texts/catalogue.hpp"

namespace merrow_views {

void show_app_modals(ui_core::Context& ctx, const ViewContext& view, ViewState& state,
                     std::vector<merrow::AppAction>& actions);

// About, and Shortcuts (which About's shortcuts button opens in the same frame).
void show_about_panel(ui_core::Context& ctx, ViewState& state);

// The Shortcuts dialog's three groups: catalogue keys of the titles and labels (shown in the
// interface language) and the fixed, untranslated key texts.
struct ShortcutEntry {
  std::string_view label_key;
  std::string_view keys;
};
struct ShortcutGroup {
  std::string_view title_key;
  velt_kit::IconId icon = 0;
  std::span<const ShortcutEntry> entries;
};
std::span<const ShortcutGroup> shortcut_groups();

// The catalogue key of the unsaved-changes question's title for the action that waits behind
// it; none for closing, which asks the kit's own closing question.
std::optional<std::string_view> unsaved_title_key(std::optional<merrow::PendingFileAction::Kind> waiting);

// Every catalogue key the dialogs look up, for the completeness check of the catalogue.
std::span<const std::string_view> modal_text_keys();

}  // namespace merrow_views
