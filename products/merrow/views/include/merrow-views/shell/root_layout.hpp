// The window's views: the root layout the frame calls once a pass (shortcuts first, then the
// title bar, the status bar, the workspace, and the overlays above them: file drop, window
// edge, toast, start screen, dialogs) and its pieces. Views read the ViewContext, change the
// view state for matters of view only, and push AppActions for everything else.
//
// Threads: GUI thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "merrow-app/app_action.hpp"
#include "merrow-views/shell/view_context.hpp"
#include "merrow-views/shell/workspace_menus.hpp"
#include "ui-core/context.hpp"
#include "ui-core/region.hpp"

namespace merrow_views {

using Actions = std::vector<merrow::AppAction>;

// The workspace body between the title bar and the status bar; the workspace module gives it
// through the frame's services, since the shell does not depend on the workspace.
using WorkspaceBody = std::function<void(ui_core::Region&, const ViewContext&, ViewState&, Actions&)>;

struct RootInput {
  const ViewContext& view;
  bool files_hovered = false;  // a drag with files is over the window
  const WorkspaceBody* workspace = nullptr;
};

inline constexpr float kTitlebarHeight = 44.0f;
inline constexpr float kStatusBarHeight = 29.0f;
inline constexpr float kWindowControlsWidth = 55.0f;

Actions show_root_layout(ui_core::Context& ctx, const RootInput& input, ViewState& state);

// The overlay over the whole window while files are dragged over it.
void show_drop_overlay(ui_core::Context& ctx, const ViewContext& view);

// True when the window's close button was pressed (a quit request is then queued).
bool show_titlebar(ui_core::Context& ctx, const ViewContext& view, ViewState& state, Actions& actions);
// "· Name" and " •" while there are unsaved changes.
std::string project_title_text(const ViewContext& view);

// The menus' state for the frame, and what the menus did taken into the view state and the
// frame's actions.
WorkspaceMenuState menu_state(const ViewContext& view, const ViewState& state);
void apply_menu_state(WorkspaceMenuState& menus, ViewState& state, Actions& actions);
void show_menu_bar(ui_core::Region& region, const ViewContext& view, ViewState& state, Actions& actions);

// The keyboard shortcuts; closed while a dialog or menu has the keys. Whatever control has
// the keyboard focus, they read every key it does not keep for itself: a knob's arrows, a
// text field's typing and its Ctrl editing keys stay with it; Ctrl+S and the rest work.
void handle_shortcuts(ui_core::Context& ctx, const ViewContext& view, ViewState& state, Actions& actions);
// Remembers, at the end of a pass, which keys the focused control keeps (read by the next one,
// whose shortcuts run before any control is drawn).
void remember_focus_keys(ui_core::Context& ctx);

void show_start_screen(ui_core::Context& ctx, const ViewContext& view, ViewState& state, Actions& actions);
// A path as text, or none when it is not valid UTF-8.
std::optional<std::string> recent_path_text(const std::filesystem::path& path);

// The status bar's message and its line of engine facts.
std::string status_message_text(const ViewContext& view, const ViewState& state);
std::string status_info_text(const ViewContext& view, const ViewState& state);
void show_status_bar(ui_core::Context& ctx, const ViewContext& view, ViewState& state);

// The toast's opacity for the notice age (1 while held) and its width for the screen.
float toast_opacity(float age, bool held);
float toast_width(float screen_width, float page_width);
void show_floating_toast(ui_core::Context& ctx, const ViewContext& view, ViewState& state, Actions& actions);

}  // namespace merrow_views
