/*
 * Drives the application through the passes of a frame and through its saves and exit. The first
 * pass takes in background results, the plugin poll and close requests; each pass then runs the
 * notice timer, installs the theme, builds a read-only view of the app and draws the root layout,
 * whose actions go back to the app. A pass that will be discarded ends there, while a kept one
 * goes on to companion windows, the update controller and dropped files. Once on_exit has run,
 * update does nothing more.
 */
#include "merrow-views/shell/app_frame.hpp"

#include <cmath>
#include <utility>

#include "merrow-app/frame_events.hpp"
#include "merrow-app/workspace_state.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/document/project_lookup.hpp"
#include "merrow-views/shell/root_layout.hpp"
#include "update-core/update_state.hpp"
#include "velt-kit/theme/theme.hpp"

namespace merrow_views {

namespace me = merrow_engine;

namespace {

// The alpha of 180 is about 0.71 once clear_color has divided it by 255.
inline constexpr ui_core::Color kClear = {12, 12, 12, 180};  // before premultiplying
inline constexpr double kNoticeSeconds = 5.0;

// Used for the title that tells notices apart in run_notice_timer. The return after the switch
// covers a value outside the enumerators.
std::string_view notice_kind_name(merrow::NoticeKind kind) {
  switch (kind) {
    case merrow::NoticeKind::Neutral: return "Info";
    case merrow::NoticeKind::Success: return "Success";
    case merrow::NoticeKind::Warning: return "Warning";
    case merrow::NoticeKind::Error: return "Error";
  }
  return "Info";
}

// Called in each pass with the workspace's current bytes, so a changed appearance or accent takes
// effect without a separate notification.
void install_app_theme(const merrow::App& app, ui_core::Context& ctx) {
  const velt_kit::Theme theme = velt_kit::theme_from_preferences(
      velt_kit::ThemePreferences::make(velt_kit::appearance_from_byte(app.workspace.appearance),
                                        velt_kit::accent_from_byte(app.workspace.accent), true, false),
      ctx);
  velt_kit::install_theme(theme, ctx);
}

}  // namespace

AppFrame::AppFrame(merrow::App& app, FrameServices services) : app_(app), services_(std::move(services)) {}

// Frame events run before the pending action resumes, so the action meets the state those events
// leave behind.
void AppFrame::take_background_work() {
  merrow::run_frame_events(app_);
  merrow::resume_pending_action(app_, services_.executor);
}

// Keeps three things in step: the timeout that removes the notice, the moment it was shown, and
// the age handed to the views. Whenever no timeout should run, an empty message is passed to
// status_message_timeout.
void AppFrame::run_notice_timer(ui_core::Context& ctx) {
  const double now = ctx.input_time();
  if (!app_.notice || app_.notice->text.empty()) {
    (void)velt_kit::status_message_timeout(notice_timeout_, ctx, std::nullopt);
    notice_age_ = 0.0f;
    return;
  }
  // A new serial restarts the age even if the notice replaces another with the same text.
  if (app_.notice_serial != timed_serial_ || !shown_at_) {
    timed_serial_ = app_.notice_serial;
    shown_at_ = now;
  }
  if (!merrow::notice_expires(app_.notice->kind)) {
    // A failure waits for its close button: no timeout runs, and the toast stays opaque.
    (void)velt_kit::status_message_timeout(notice_timeout_, ctx, std::nullopt);
    shown_at_ = now;
    notice_age_ = 0.0f;
    return;
  }
  // The serial makes the title unique, as in "7:Success", so a repeated message of the same kind
  // and text still differs from the one before it.
  const std::string title = std::to_string(app_.notice_serial) + ":" + std::string(notice_kind_name(app_.notice->kind));
  // Hovering at second 12 moves the deadline to 17. The age is held at 0.25 meanwhile and counts
  // from zero again after the last held frame.
  if (app_.workspace.notice_hover) {
    // Held under the pointer: the five seconds start again from the last held frame.
    notice_timeout_ = velt_kit::StatusTimeout{title, app_.notice->text, now + kNoticeSeconds};
    shown_at_ = now;
    notice_age_ = 0.25f;
    return;
  }
  if (velt_kit::status_message_timeout(notice_timeout_, ctx, velt_kit::StatusMessage{title, app_.notice->text})) {
    app_.notice.reset();
    app_.workspace.notice_hover = false;
    shown_at_.reset();
    notice_age_ = 0.0f;
    return;
  }
  // Clamped so that a clock reading before shown_at_ cannot give a negative age.
  notice_age_ = static_cast<float>(std::max(now - *shown_at_, 0.0));
}

void AppFrame::update(ui_core::Context& ctx) {
  if (exited_) return;
  // A frame can be laid out in several passes; work that takes something from a queue or a service
  // belongs to the first, so that a repeated pass does not do it twice.
  const bool first_pass = ctx.pass_index() == 0;
  if (first_pass) {
    take_background_work();
    (void)merrow::run_plugin_poll(app_, services_.now ? services_.now() : std::chrono::steady_clock::now());
    // Kept in a member because the later passes of the frame build their views from it without
    // asking again.
    if (app_.plugin_services) companion_ = app_.plugin_services->plugin_services_view();
    else companion_.reset();
    if (services_.take_close_request && services_.take_close_request()) {
      if (merrow::app_close_request(app_)) app_.close_window = true;
    }
  }
  run_notice_timer(ctx);
  install_app_theme(app_, ctx);

  const bool hovered = services_.files_hovered && services_.files_hovered();
  // The views get a copy of the workspace state, change that copy, and return it with their
  // actions; they do not write to the app directly.
  const std::size_t ran = update_app_pass(app_, services_.executor, ctx, [&](merrow::WorkspaceState state) {
    const ViewContext view = build_view_context(app_, notice_age_, companion_ ? &*companion_ : nullptr);
    RootInput input{view, hovered, &services_.workspace};
    std::vector<merrow::AppAction> actions = show_root_layout(ctx, input, state);
    return std::pair{std::move(state), std::move(actions)};
  });
  // Must stay ahead of the steps below: the frame is drawn again after a discarded pass, and they
  // should run once for it, in the pass that is kept.
  if (ctx.will_discard()) return;
  // This frame was drawn before its actions ran: the next one shows what they did (a notice,
  // a closed menu), without waiting for input.
  if (ran > 0) ctx.request_repaint();

  if (services_.companion_editors) {
    merrow::run_queued_actions(app_, services_.executor,
                               show_companion_windows(app_, ctx, companion_windows_, *services_.companion_editors,
                                                      velt_kit::language_from_byte(app_.workspace.language)));
  }
  if (services_.run_update_controller) {
    update_kit::update_controller(ctx, kProductId, kProductVersion, services_.update);
  }
  // The files are handled after drawing, so their effect needs another frame to become visible.
  if (run_dropped_files()) ctx.request_repaint();
}

// The discard question is passed as a function and not as a value, because drawing the views can
// itself cause the pass to be discarded.
std::size_t update_app_pass(merrow::App& app, merrow::ExecutorHooks& hooks, const ui_core::Context& ui,
                            const merrow::WorkspaceViews& views) {
  return merrow::update_app_pass(app, hooks, ui.pass_index(), views, [&ui] { return ui.will_discard(); });
}

bool AppFrame::run_after_frame() { return merrow::run_after_frame_actions(app_, services_.executor); }

// Opens the first of the dropped files and ignores the others. Any path without the project
// extension is requested as audio. The result tells whether a request was run.
bool AppFrame::run_dropped_files() {
  if (!services_.take_dropped_files) return false;
  std::vector<std::string> dropped = services_.take_dropped_files();
  if (dropped.empty()) return false;
  app_.workspace.start_screen = false;
  std::filesystem::path path(std::move(dropped.front()));
  const auto kind = is_project_path(path) ? merrow::PendingFileAction::Kind::OpenProject
                                          : merrow::PendingFileAction::Kind::OpenAudio;
  std::vector<merrow::AppAction> actions;
  actions.emplace_back(merrow::AppAction::RequestFileAction{merrow::PendingFileAction{kind, std::move(path)}});
  merrow::run_queued_actions(app_, services_.executor, std::move(actions));
  return true;
}

void AppFrame::save() {
  merrow::save_app_settings(app_);
  if (services_.flush_store) services_.flush_store();
}

// The first call only starts the clock; later calls save once kAutoSaveSeconds have passed since
// then or since the last save made here. Calling save directly does not move that time.
void AppFrame::save_when_due(double now_seconds) {
  if (!last_save_) {
    last_save_ = now_seconds;
    return;
  }
  if (now_seconds - *last_save_ < kAutoSaveSeconds) return;
  last_save_ = now_seconds;
  save();
}

void AppFrame::on_exit(ui_core::Context& ctx) {
  if (exited_) return;
  // Set before the work starts, so a second call returns at once and update stays idle.
  exited_ = true;
  if (auto update = update_kit::update_state_of(ctx)) (void)update_core::stop_update_jobs(*update);
  // Update jobs are stopped and plugin editors closed while the app is still running; its shutdown
  // comes last and receives the store flush as a callback.
  merrow::close_plugin_editors_on_exit(app_);
  // A recording still running is finished and written to the recordings folder.
  merrow::shut_down_app(app_, [this] {
    if (services_.flush_store) services_.flush_store();
  });
}

// Gathers what the views read in one pass. Contour, waveform and notice are pointers into app, so
// the view must not outlive app or be used after those members change. The player has to exist,
// since it is dereferenced without a test.
ViewContext build_view_context(const merrow::App& app, float notice_age,
                               const merrow_engine::PluginServicesView* companion) {
  ViewContext v;
  v.companion = companion;
  const merrow::TransportSnapshot transport = merrow::transport_snapshot(*app.player);
  v.loop_range = transport.loop_range;
  v.status = app.status;
  v.progress = app.progress;
  v.project = me::session_status_api(app.session);
  v.recent_files = app.recent_files;
  v.custom_presets = app.custom_presets;
  if (v.project.project) {
    if (const me::Track* track = me::find_track(*v.project.project, app.current_track)) {
      v.plugin_state = track->vocal_plugin;
    }
  }
  if (app.capture) v.capture.active = me::capture_is_active(*app.capture);
  v.current_track = app.current_track;
  v.current_clip = app.current_clip;
  v.contour = app.clip_contour ? &*app.clip_contour : nullptr;
  // Comparing prefers the clip's own waveform; otherwise the rendered one comes first and the
  // clip's is the fallback. With neither, the pointer is not set.
  if (transport.compare && app.clip_waveform) v.waveform = &*app.clip_waveform;
  else if (app.render_waveform) v.waveform = &*app.render_waveform;
  else if (app.clip_waveform) v.waveform = &*app.clip_waveform;
  v.playhead = transport.position;
  v.level_a = transport.level_a;
  v.level_b = transport.level_b;
  // An empty text counts as no notice, the same rule as in run_notice_timer.
  v.notice = app.notice && !app.notice->text.empty() ? &*app.notice : nullptr;
  v.notice_age = notice_age;
  v.detector = app.detector;
  v.unsaved_open = app.unsaved.question_open();
  v.recording_close_open = app.unsaved.recording_question_open();
  if (const auto& waiting = app.unsaved.waiting()) v.unsaved_for = waiting->kind;
  // True when the project is dirty and its revision is still the one recorded at the companion
  // insert; any later revision makes it false.
  v.unsaved_companion_only = v.project.dirty && app.companion_edits.inserted_at == v.project.revision;
  v.onnx_available = app.onnx_available;
  v.playing = transport.playing;
  v.loop_enabled = transport.loop_enabled;
  v.compare = transport.compare;
  v.preparing_original = merrow::player_preparing_original(*app.player);
  v.original_progress = app.original_progress;
  v.can_undo = v.project.can_undo;
  v.can_redo = v.project.can_redo;
  v.dirty = v.project.dirty;
  v.clipboard_has_settings = app.note_clipboard.has_value();
  v.player_enabled = merrow::player_ready(*app.player);
  v.saving = app.save.has_value();
  if (transport.error) v.playback_error = *transport.error;
  v.language = velt_kit::language_from_byte(app.workspace.language);
  return v;
}

// Scales the bytes of the converted colour to the range 0 to 1, so 255 becomes 1.
std::array<float, 4> clear_color() {
  const ui_core::Color c = clear_color_bytes();
  return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
}

ui_core::Color clear_color_bytes() { return ui_core::Color::from_straight(kClear.r, kClear.g, kClear.b, kClear.a); }

// Compares the last suffix, dot included, exactly: a spelling with different letter case does not
// match.
bool is_project_path(const std::filesystem::path& path) {
  return path.extension().native() == std::string(".") + std::string(merrow::kProjectExtension);
}

}  // namespace merrow_views
