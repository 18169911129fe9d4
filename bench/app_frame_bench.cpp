// The application's frame work on the GUI thread: one committed note edit on a 10-minute
// take through the executor (`run_actions` of the canvas's pitch commit: the session commit,
// the clip contour computed anew and the render job launched), against the engine's
// render_clip_contour of the same session alone, in this process. A clip this long has its
// contour computed on the render thread (the shown one stays until it comes), so the edit is
// timed from the commit to the frame that adopts the contour the edit produced, in wall time,
// and so is the contour alone; the edit's own share of the GUI thread (commit and launch, the
// contour not in it) is printed as CPU time of the calling thread. Each edit is made against
// the contour of the one before it, and each run waits for the edit's render to end, so the
// next run meets an idle machine. Runs interleaved so the machine's load falls on both alike,
// median of 15 runs each. Edits alternate between two pitches so that every run commits a
// change, and the contour that comes back must carry it.
//
// Also printed: the wall time from App creation to the end of its first frame (the demo take
// loading in its job) and to the frame that adopts the demo, and what a bare thread start
// costs the caller in this process (the render launch's share of the edit is mostly that).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench_clock.hpp"
#include "app_bench.hpp"
#include "merrow-app/app.hpp"
#include "merrow-app/executor.hpp"
#include "merrow-app/frame_events.hpp"
#include "merrow-engine/api/demo_take.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "scratch-dir/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace me = merrow_engine;

constexpr int kRuns = 15;
constexpr std::uint32_t kRate = 44100;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "app-frame-bench: %s failed\n", what);
    std::fflush(stderr);
    std::_Exit(1);  // the job threads may be running: no destructors run under them
  }
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Frames as the window runs them, until `done` holds (or a generous deadline passes).
template <class Done>
bool frames_until(merrow::App& app, merrow::ExecutorHooks& hooks, Done done) {
  const auto start = std::chrono::steady_clock::now();
  while (!done()) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(300)) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    bench::app_frame(app, hooks);
  }
  return true;
}

double median(std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

// Everything but the demo is left to the App's own defaults; the demo folder is private.
merrow::AppCreation creation(const fs::path& folder, bool demo) {
  merrow::AppCreation c;
  c.presets_file = folder / "custom-presets.tsv";
  c.recordings_folder = [folder]() -> std::expected<fs::path, merrow::UserFileError> { return folder; };
  c.demo_folder = [folder, demo]() -> std::expected<fs::path, me::EngineError> {
    if (!demo) return std::unexpected(me::EngineError::invalid_input("the take is imported instead"));
    fs::create_directories(folder / "demo");
    return folder / "demo";
  };
  return c;
}

}  // namespace

int main() {
  scratch_dir::ScratchDir dir("app-frame-bench");
  merrow::ExecutorHooks hooks;

  // App creation to the first frame (the demo take loads in its job meanwhile), and to the
  // frame that adopts the demo.
  double startup_ms = 0.0;
  double demo_ms = 0.0;
  {
    const auto start = std::chrono::steady_clock::now();
    auto app = merrow::App::create(creation(dir / "with-demo", true));
    check(app.has_value(), "App::create with the demo");
    bench::app_frame(**app, hooks);
    startup_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    while (!(*app)->demo_loaded && std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      bench::app_frame(**app, hooks);
    }
    demo_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    check((*app)->demo_loaded, "the demo take");
  }

  // The 10-minute take, imported as the import job does.
  const fs::path take = dir / "take.wav";
  // The smoke pass takes 2 minutes: still long enough for the contour on the render thread.
  const double minutes = bench::smoke() ? 2.0 : 10.0;
  check(bench::write_sung_take(take, minutes, 48, kRate) > 0, "writing the take");
  auto created = merrow::App::create(creation(dir / "take", false));
  check(created.has_value(), "App::create");
  merrow::App& app = **created;
  auto imported = merrow::import_audio_project(*app.engine, take, {}, merrow::JobProgress{});
  check(imported.has_value(), "importing the take");
  merrow::adopt_loaded_project(app, *imported);
  check(app.clip_contour.has_value() && app.clip_contour->notes.size() > 100, "the take's notes");
  const auto note = app.clip_contour->notes[app.clip_contour->notes.size() / 2];

  check(merrow::contour_goes_later(app), "a take long enough for the contour on the render thread");
  check(frames_until(app, hooks, [&] { return app.status == merrow::AppStatus::Ready; }), "the take's first render");

  std::vector<double> edit_ms;        // commit to the frame adopting the edit's contour, wall
  std::vector<double> edit_gui_ms;    // the edit's call on the GUI thread, CPU
  std::vector<double> contour_ms;     // render_clip_contour alone, wall
  std::vector<double> contour_cpu_ms; // the same, CPU
  const int runs = bench::runs(kRuns);
  for (int run = -1; run < runs; ++run) {  // run -1 warms both paths up
    const float pitch = note.target_pitch + ((run + 1) % 2 == 0 ? 1.0f : 0.0f);
    const std::uint64_t revision = me::session_status(app.session).revision;
    const auto start = std::chrono::steady_clock::now();
    double a = bench::thread_cpu_seconds();
    merrow::run_actions(app, hooks,
                        merrow::AppAction::CanvasEdit{velt_pitch_kit::SetPitches{{{note.id, pitch}}, true}});
    double b = bench::thread_cpu_seconds();
    check(me::session_status(app.session).revision != revision, "the edit's commit");
    const std::uint64_t launched = app.jobs->render_sequence();
    check(frames_until(app, hooks, [&] { return app.contour_sequence >= launched; }), "the edit's contour");
    const double edit = ms_since(start);
    const auto edited = std::ranges::find(app.clip_contour->notes, note.id, &me::ContourNote::id);
    check(edited != app.clip_contour->notes.end() && std::abs(edited->target_pitch - pitch) < 1e-3f,
          "the edit in its contour");
    if (run >= 0) {
      edit_ms.push_back(edit);
      edit_gui_ms.push_back((b - a) * 1e3);
    }
    check(frames_until(app, hooks, [&] { return app.status == merrow::AppStatus::Ready; }), "the edit's render");

    const me::SessionView view = me::session_view(app.session);
    const auto cancel = sync_core::cancel_token_new();
    const auto alone = std::chrono::steady_clock::now();
    a = bench::thread_cpu_seconds();
    auto contour =
        me::render_clip_contour(view, app.current_clip, app.clip_waveform ? &*app.clip_waveform : nullptr, cancel);
    b = bench::thread_cpu_seconds();
    const double contour_wall = ms_since(alone);
    check(contour.has_value(), "render_clip_contour");
    if (run >= 0) {
      contour_ms.push_back(contour_wall);
      contour_cpu_ms.push_back((b - a) * 1e3);
    }
  }
  // What starting any thread costs the caller here, next to the render launch's share.
  std::vector<double> spawn_ms;
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < runs; ++i) {
      const double a = bench::thread_cpu_seconds();
      threads.emplace_back([] {});
      spawn_ms.push_back((bench::thread_cpu_seconds() - a) * 1e3);
    }
    for (auto& thread : threads) thread.join();
  }
  merrow::shut_down_app(app);

  const double edit = median(edit_ms);
  const double contour = median(contour_ms);
  std::printf("take: %.0f min at %u Hz, %zu notes; runs: %d each, interleaved\n", minutes, kRate,
              app.clip_contour->notes.size(), runs);
  std::printf("threads: the edit's contour and render on the render thread, the contour alone on the calling (GUI) "
              "thread (%u hardware threads)\n",
              std::thread::hardware_concurrency());
  std::printf("App creation to the first frame, the demo loading: %.1f ms\n", startup_ms);
  std::printf("App creation to the frame that adopts the demo: %.1f ms\n", demo_ms);
  std::printf("note edit to the frame with its contour (commit, contour, render launch), wall: %.3f ms\n", edit);
  std::printf("render_clip_contour alone, wall: %.3f ms (CPU %.3f ms)\n", contour, median(contour_cpu_ms));
  std::printf("the edit's call on the GUI thread (commit, render launch), CPU: %.3f ms\n", median(edit_gui_ms));
  std::printf("a bare std::thread start in this process (the caller's CPU time): %.3f ms\n", median(spawn_ms));
  std::printf("note edit to its contour / render_clip_contour alone: %.3f\n", edit / contour);
  return 0;
}
