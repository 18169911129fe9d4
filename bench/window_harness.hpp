// The desktop window without a display, for the application benches that drive it as a
// person does: the real App (an engine analysing with YIN, the player on ALSA's null device
// through a private ALSA_CONFIG_PATH) in the real AppFrame with the workspace body (toolbar,
// stage, pitch canvas, lane, inspector), the fonts the program installs, and a headless ui
// harness whose frames tessellate as the window's do. Frames run as the window runs them:
// one for each input, then more while a frame or a job asks for one.
//
// Threads: the calling thread is the GUI thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "font-core/install_fonts.hpp"
#include "merrow-app/app.hpp"
#include "merrow-app/executor.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-views/shell/app_frame.hpp"
#include "merrow-views/shell/app_texts.hpp"
#include "merrow-views/workspace/page.hpp"
#include "ui-harness/harness.hpp"

namespace bench {

// ALSA's default device is the null plug-in for this process (a file in `folder`).
inline void use_null_alsa_device(const std::filesystem::path& folder) {
  const std::filesystem::path conf = folder / "asoundrc";
  std::ofstream(conf) << "pcm.!default { type null }\n";
  const std::string path = "/usr/share/alsa/alsa.conf:" + conf.string();
  ::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
}

// Resident set (VmRSS) or its high-water mark (VmHWM) of this process, in bytes.
inline double proc_status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.starts_with(prefix)) return std::strtod(line.c_str() + prefix.size(), nullptr) * 1024.0;
  }
  return 0.0;
}
inline double resident_bytes() { return proc_status_bytes("VmRSS"); }
// The high-water mark starts again from the present resident set (Linux 4.0 and later).
inline void reset_resident_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
inline double resident_peak_bytes() { return proc_status_bytes("VmHWM"); }

class HeadlessWindow {
 public:
  using Clock = std::chrono::steady_clock;

  // `folder` holds the presets, recordings and ALSA files; the App starts on an untitled
  // project (no demo), 1440 x 900.
  explicit HeadlessWindow(const std::filesystem::path& folder, const char* name) : name_(name) {
    auto engine = merrow_engine::new_engine(merrow_engine::default_engine_settings());
    check(engine.has_value(), "the engine");
    std::shared_ptr<merrow_engine::Engine> shared = std::move(*engine);
    shared->hooks.onnx_runtime_found = [] { return false; };
    merrow::AppCreation c;
    c.engine = std::move(shared);
    c.texts = &merrow::app_catalogue_texts();
    c.repaint = [woken = woken_] { woken->store(true, std::memory_order_release); };
    c.presets_file = folder / "custom-presets.tsv";
    c.recordings_folder = [folder]() -> std::expected<std::filesystem::path, merrow::UserFileError> { return folder; };
    c.demo_folder = []() -> std::expected<std::filesystem::path, merrow_engine::EngineError> {
      return std::unexpected(merrow_engine::EngineError::invalid_input("a take is opened instead"));
    };
    playback_core::PlayerEnvironment environment;
    environment.priority = nullptr;  // no RealtimeKit request from a benchmark
    c.player.backend = merrow::engine_audition_backend(std::move(environment));
    auto created = merrow::App::create(std::move(c));
    check(created.has_value(), "App::create");
    app_ = std::move(*created);
    app_->workspace.start_screen = false;

    merrow_views::FrameServices services;
    services.take_close_request = [] { return false; };
    services.take_dropped_files = [] { return std::vector<std::string>{}; };
    services.files_hovered = [] { return false; };
    services.run_update_controller = false;
    services.workspace = merrow_views::show_workspace;
    frame_ = std::make_unique<merrow_views::AppFrame>(*app_, std::move(services));
    (void)font_core::install_fonts(harness_.context());
    harness_.set_screen({{0, 0}, {1440, 900}});
  }
  ~HeadlessWindow() { frame_->on_exit(harness_.context()); }
  HeadlessWindow(const HeadlessWindow&) = delete;
  HeadlessWindow& operator=(const HeadlessWindow&) = delete;

  merrow::App& app() { return *app_; }
  merrow_views::AppFrame& frame() { return *frame_; }
  ui_harness::Harness& harness() { return harness_; }

  void check(bool ok, const char* what) const {
    if (ok) return;
    std::fprintf(stderr, "%s: %s failed\n", name_, what);
    std::exit(1);
  }

  // One frame with the queued input; the fake clock follows the real one.
  const ui_core::FrameOutput& frame_once() {
    const double now = std::chrono::duration<double>(Clock::now() - started_).count() + 1.0;
    if (now > harness_.now()) harness_.advance(now - harness_.now());
    woken_->store(false, std::memory_order_release);
    const ui_core::FrameOutput& out = harness_.frame([this](ui_core::Context& ctx) { frame_->update(ctx); });
    repaint_ = out.repaint_after.has_value() && *out.repaint_after <= 0.0;
    (void)frame_->run_after_frame();
    return out;
  }
  // Whether the window would draw again now: the last frame or a job asked for it.
  bool wants_frame() const { return repaint_ || woken_->load(std::memory_order_acquire); }

  // Frames while `done` is false, as the window runs them (a frame per request, else a wait
  // of 4 ms for one), at most `limit`.
  template <class Done>
  void frames_until(Done done, const char* what, std::chrono::seconds limit = std::chrono::seconds(900)) {
    const auto until = Clock::now() + limit;
    while (!done()) {
      check(Clock::now() < until, what);
      if (!wants_frame()) std::this_thread::sleep_for(std::chrono::milliseconds(4));
      frame_once();
    }
  }
  // Frames until nothing asks for one (at most 2 s of them).
  void settle() {
    const auto until = Clock::now() + std::chrono::seconds(2);
    frame_once();
    while (wants_frame() && Clock::now() < until) frame_once();
  }

  // Opens `take` as File > Open Audio does and runs frames until its contour is shown and
  // its first render reached the player.
  void open_take(const std::filesystem::path& take) {
    std::vector<merrow::AppAction> actions;
    actions.emplace_back(merrow::AppAction::RequestFileAction{{merrow::PendingFileAction::Kind::OpenAudio, take}});
    merrow::run_queued_actions(*app_, frame_->services().executor, std::move(actions));
    if (app_->unsaved.question_open()) {  // the project open before is left unsaved
      std::vector<merrow::AppAction> discard;
      discard.emplace_back(merrow::AppAction::ResolveUnsaved{false});
      merrow::run_queued_actions(*app_, frame_->services().executor, std::move(discard));
    }
    frames_until(
        [&] {
          return app_->clip_contour.has_value() && !app_->clip_contour->notes.empty() &&
                 app_->render_waveform.has_value() && merrow::player_ready(*app_->player) &&
                 app_->status == merrow::AppStatus::Ready;
        },
        "the import and its first render");
    settle();
  }

  // The widget whose accessible label is `label` in the last frame.
  const ui_core::WidgetRecord* widget(std::string_view label) const { return harness_.widget_labelled(label); }

 private:
  const char* name_;
  std::shared_ptr<std::atomic<bool>> woken_ = std::make_shared<std::atomic<bool>>(false);
  ui_harness::Harness harness_{ui_core::ContextOptions{.paint_output = true}};
  std::unique_ptr<merrow::App> app_;
  std::unique_ptr<merrow_views::AppFrame> frame_;
  Clock::time_point started_ = Clock::now();
  bool repaint_ = true;
};

}  // namespace bench
