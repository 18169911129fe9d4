/*
 * Shows the plugin editors that are hosted inside the application's own windows and turns clicks
 * on them into actions. The open editors are first collected into plain window descriptions, then
 * drawn, and the bypass and close clicks come back as companion commands for the caller to run.
 * Window state is kept between passes by editor handle and dropped when its editor is no longer
 * shown.
 */
#include "merrow-views/shell/companion_windows.hpp"

#include <algorithm>
#include <set>
#include <variant>

#include "merrow-app/executor.hpp"

namespace merrow_views {

namespace me = merrow_engine;

// Has to receive the full list each time: a window left out is taken as closed and loses its
// state, and an empty list clears them all.
CompanionClicks CompanionWindows::show(ui_core::Context& ctx, const std::vector<CompanionWindow>& windows,
                                       velt_kit::Language language, velt_kit::HostedEditorPort& port) {
  CompanionClicks clicks;
  std::set<std::uint64_t> shown;
  for (const CompanionWindow& window : windows) {
    // A handle of 0 stands for no editor to host. It is skipped before it is marked as shown, so
    // it gets no state either.
    if (window.handle.value == 0) continue;
    shown.insert(window.handle.value);
    velt_kit::HostedWindowOptions options = velt_kit::hosted_title({}, window.plugin_name);
    options.subtitle = window.track_name;
    options.language = static_cast<std::uint8_t>(language);
    options.bypass = window.bypassed ? velt_kit::HostedBypass::bypassed : velt_kit::HostedBypass::active;
    // Indexing creates the state the first time a handle appears and returns the same one
    // afterwards.
    const velt_kit::HostedWindowResult result =
        velt_kit::hosted_window_ui(states_[window.handle.value], ctx, options, port, window.handle);
    // Reports the wanted value and not the present one: a click on a bypassed window yields false.
    if (result.bypass_toggled) clicks.bypass.emplace_back(window.track, !window.bypassed);
    if (result.close_requested) clicks.close.push_back(window.track);
  }
  // A closed editor's texture goes with its window.
  std::erase_if(states_, [&](const auto& entry) { return !shown.contains(entry.first); });
  return clicks;
}

// Null for a handle that has not been shown or whose state was dropped. The pointer holds until
// show removes that entry.
const velt_kit::HostedWindowState* CompanionWindows::state(velt_kit::EditorHandle handle) const {
  const auto it = states_.find(handle.value);
  return it == states_.end() ? nullptr : &it->second;
}

std::vector<CompanionWindow> companion_windows(const merrow::App& app, const me::PluginServicesView& view) {
  std::vector<CompanionWindow> windows;
  if (!app.plugin_services) return windows;
  for (const auto& [track, editor] : app.plugin_services->open_editors()) {
    // An editor in a window of its own has no hosted window.
    if (!std::holds_alternative<std::shared_ptr<vst3_host_core::EmbeddedEditorHost>>(editor)) continue;
    CompanionWindow window;
    window.track = track;
    window.handle = {app.plugin_services->editor_handle(track)};
    // Starts with the fallback name, which stays if the track has no entry in the view or the
    // entry's plugin name is empty.
    window.plugin_name = std::string(kCompanionFallbackName);
    if (const auto insert = view.tracks.find(track); insert != view.tracks.end()) {
      if (!insert->second.plugin_name.empty()) window.plugin_name = insert->second.plugin_name;
      window.bypassed = insert->second.bypassed;
    }
    window.track_name = merrow::track_display_name(app, track);
    windows.push_back(std::move(window));
  }
  return windows;
}

std::vector<merrow::AppAction> show_companion_windows(const merrow::App& app, ui_core::Context& ctx,
                                                      CompanionWindows& windows, velt_kit::HostedEditorPort& port,
                                                      velt_kit::Language language) {
  std::vector<merrow::AppAction> actions;
  if (!app.plugin_services) return actions;
  const std::vector<CompanionWindow> shown = companion_windows(app, app.plugin_services->plugin_services_view());
  const CompanionClicks clicks = windows.show(ctx, shown, language, port);
  // Nothing is changed here; each click becomes a command carrying the track's id bytes, with
  // bypass changes queued ahead of closes.
  for (const auto& [track, bypass] : clicks.bypass) {
    merrow::CompanionCommand command;
    command.kind = merrow::CompanionCommand::Kind::SetBypass;
    command.track_id = track.uuid.bytes;
    command.bypass = bypass;
    actions.emplace_back(merrow::AppAction::RunCompanionCommand{command});
  }
  for (const me::TrackId& track : clicks.close) {
    merrow::CompanionCommand command;
    command.kind = merrow::CompanionCommand::Kind::CloseEditor;
    command.track_id = track.uuid.bytes;
    actions.emplace_back(merrow::AppAction::RunCompanionCommand{command});
  }
  return actions;
}

}  // namespace merrow_views
