// The companion's editor windows: one hosted window per open embedded editor, drawn after the
// queued actions each frame. The title strip's bypass and close become companion commands for
// the executor, so a bypass is one undoable change and a render, and a close writes the
// editor's last state into the project before the editor goes.
//
// The editors are reached through a `velt_kit::HostedEditorPort` the program gives (over the
// plug-in services), so tests show the windows over a fake editor.
//
// Threads: GUI thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "merrow-app/app.hpp"
#include "merrow-app/app_action.hpp"
#include "merrow-engine/document/document_ids.hpp"
#include "merrow-engine/infrastructure/plugins/plugin_services.hpp"
#include "ui-core/context.hpp"
#include "velt-kit/hosted/hosted_window.hpp"
#include "velt-kit/texts/language.hpp"

namespace merrow_views {

inline constexpr std::string_view kCompanionFallbackName = "Tessarynth";

// One open editor as the frame shows it.
struct CompanionWindow {
  merrow_engine::TrackId track{};
  velt_kit::EditorHandle handle;
  std::string plugin_name;  // the window's title
  std::string track_name;   // its second title; empty: none
  bool bypassed = false;
};

// What the windows' strips asked for this frame, in window order.
struct CompanionClicks {
  std::vector<std::pair<merrow_engine::TrackId, bool>> bypass;  // the track and its new bypass
  std::vector<merrow_engine::TrackId> close;
  bool empty() const { return bypass.empty() && close.empty(); }
};

// The windows' state (texture, input bridge), kept per editor handle while it is listed.
class CompanionWindows {
 public:
  CompanionClicks show(ui_core::Context& ctx, const std::vector<CompanionWindow>& windows, velt_kit::Language language,
                       velt_kit::HostedEditorPort& port);
  // None for a handle not shown by the last call.
  const velt_kit::HostedWindowState* state(velt_kit::EditorHandle handle) const;

 private:
  std::map<std::uint64_t, velt_kit::HostedWindowState> states_;
};

// The App's open embedded editors in the services' order: the insert's plug-in name
// ("Tessarynth" when the track has none) and the track's display name.
std::vector<CompanionWindow> companion_windows(const merrow::App& app, const merrow_engine::PluginServicesView& view);

// The frame's windows step: shows the windows and returns their clicks as companion commands
// (bypass, then close, in window order) for the executor to run. Nothing without an open
// editor.
std::vector<merrow::AppAction> show_companion_windows(const merrow::App& app, ui_core::Context& ctx,
                                                      CompanionWindows& windows, velt_kit::HostedEditorPort& port,
                                                      velt_kit::Language language);

}  // namespace merrow_views
