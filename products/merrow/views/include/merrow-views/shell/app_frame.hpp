// The window's application: once per layout pass it takes finished background work into the
// App (recording, job events) and polls the plug-in services, keeps the notice timer, installs
// the theme, draws the whole window through the root layout and, unless the toolkit discards
// the pass, commits the view state and runs the queued actions, then the companion's editor
// windows, the update controller and the file dropped on the window (the windows' clicks and
// the dropped file are actions for the executor too). Around it the shell calls `save` (every
// 30 s and at exit) and `on_exit`.
//
// What the frame needs of the window comes in `FrameServices`, so tests run the real App in
// windowless frames.
//
// Threads: GUI thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "merrow-app/app.hpp"
#include "merrow-app/executor.hpp"
#include "merrow-views/shell/companion_windows.hpp"
#include "merrow-views/shell/root_layout.hpp"
#include "merrow-views/shell/view_context.hpp"
#include "ui-core/color.hpp"
#include "ui-core/context.hpp"
#include "update-kit/update_controller.hpp"
#include "velt-kit/widgets/containers.hpp"

namespace merrow_views {

inline constexpr double kAutoSaveSeconds = 30.0;
inline constexpr std::string_view kProductId = "merrow";
inline constexpr std::string_view kProductVersion = "0.1.0";

struct FrameServices {
  merrow::ExecutorHooks executor;
  // The window's close request of this frame (taken: a later one is a new request).
  std::function<bool()> take_close_request;
  // Files dropped on the window since the last call, as the file system's bytes.
  std::function<std::vector<std::string>()> take_dropped_files;
  // Files are being dragged over the window.
  std::function<bool()> files_hovered;
  // The moment notices are timed against (tests give a fake clock).
  std::function<std::chrono::steady_clock::time_point()> now;
  // Saves the shell's key-value store after the settings went into it; none: nothing.
  std::function<void()> flush_store;
  // The self-update controller's set-up; its wake is the window's waker.
  update_kit::UpdateControllerSetup update;
  bool run_update_controller = true;
  // The workspace body the root layout draws; none: the theme's background alone.
  WorkspaceBody workspace;
  // The companion's embedded editors (outlives the frame); none: no editor windows.
  velt_kit::HostedEditorPort* companion_editors = nullptr;
};

// merrow::update_app_pass in the toolkit's layout pass: its index, and whether the toolkit
// will discard it.
std::size_t update_app_pass(merrow::App& app, merrow::ExecutorHooks& hooks, const ui_core::Context& ui,
                            const merrow::WorkspaceViews& views);

class AppFrame {
 public:
  AppFrame(merrow::App& app, FrameServices services);

  // One layout pass of the frame (the toolkit may run two).
  void update(ui_core::Context& ctx);
  // After the frame, outside it: the actions that wait for the frame's end (the file dialogs).
  // True when any ran; the window then draws at once what they did.
  bool run_after_frame();
  // The settings into the store, then the store written.
  void save();
  // Runs `save` when 30 s passed since the last one; the time is the frame's.
  void save_when_due(double now_seconds);
  // Editors closed, the player shut down, the recording finished and dropped, the update
  // jobs stopped; then the App is shut down with a last save. Idempotent.
  void on_exit(ui_core::Context& ctx);

  merrow::App& app() { return app_; }
  FrameServices& services() { return services_; }
  float notice_age() const { return notice_age_; }

 private:
  void take_background_work();
  void run_notice_timer(ui_core::Context& ctx);
  bool run_dropped_files();  // true when a file was taken (its open queued)

  merrow::App& app_;
  FrameServices services_;
  std::optional<velt_kit::StatusTimeout> notice_timeout_;
  std::uint64_t timed_serial_ = 0;
  std::optional<double> shown_at_;  // input time the notice was shown or last held
  float notice_age_ = 0.0f;
  // The plug-in services' state of this frame, read once in its first pass.
  std::optional<merrow_engine::PluginServicesView> companion_;
  CompanionWindows companion_windows_;
  std::optional<double> last_save_;
  bool exited_ = false;
};

// The context the views read, built from the App at the start of the views.
// `companion` is the plug-in services' state read for this frame, borrowed like the rest.
ViewContext build_view_context(const merrow::App& app, float notice_age,
                               const merrow_engine::PluginServicesView* companion = nullptr);

// Dark translucent: (12, 12, 12) at alpha 180, premultiplied, as four floats 0..1.
std::array<float, 4> clear_color();
ui_core::Color clear_color_bytes();

// A dropped or recent path is opened as a project when its extension is exactly "merrow".
bool is_project_path(const std::filesystem::path& path);

}  // namespace merrow_views
