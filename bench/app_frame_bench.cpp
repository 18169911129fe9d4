// The application's frame work on the GUI thread: one committed note edit on a 10-minute
// take through the executor (`run_actions` of the canvas's pitch commit: the session commit,
// the clip contour computed anew and the render job launched), against the engine's
// render_clip_contour of the same session alone, in this process. Both are timed as CPU time
// of the calling thread (the launched render runs on its own job thread and is not counted),
// runs interleaved so the machine's load falls on both alike, median of 15 runs each. Edits
// alternate between two pitches so that every run commits a change.
//
// Also printed: both medians in milliseconds, the wall time from App creation to the end of
// its first frame (the demo take loading in its job) and to the frame that adopts the demo,
// and what a bare thread start costs the caller in this
// process (the render launch's share of the edit is mostly that).
#include <algorithm>
#include <chrono>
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
    std::exit(1);
  }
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
  check(bench::write_sung_take(take, 10.0, 48, kRate) > 0, "writing the take");
  auto created = merrow::App::create(creation(dir / "take", false));
  check(created.has_value(), "App::create");
  merrow::App& app = **created;
  auto imported = merrow::import_audio_project(*app.engine, take, {}, merrow::JobProgress{});
  check(imported.has_value(), "importing the take");
  merrow::adopt_loaded_project(app, *imported);
  check(app.clip_contour.has_value() && app.clip_contour->notes.size() > 100, "the take's notes");
  const auto note = app.clip_contour->notes[app.clip_contour->notes.size() / 2];

  std::vector<double> edit_ms;
  std::vector<double> contour_ms;
  for (int run = -1; run < kRuns; ++run) {  // run -1 warms both paths up
    const float pitch = note.target_pitch + ((run + 1) % 2 == 0 ? 1.0f : 0.0f);
    const std::uint64_t revision = me::session_status(app.session).revision;
    double a = bench::thread_cpu_seconds();
    merrow::run_actions(app, hooks,
                        merrow::AppAction::CanvasEdit{velt_pitch_kit::SetPitches{{{note.id, pitch}}, true}});
    double b = bench::thread_cpu_seconds();
    check(me::session_status(app.session).revision != revision, "the edit's commit");
    if (run >= 0) edit_ms.push_back((b - a) * 1e3);

    const me::SessionView view = me::session_view(app.session);
    const auto cancel = sync_core::cancel_token_new();
    a = bench::thread_cpu_seconds();
    auto contour =
        me::render_clip_contour(view, app.current_clip, app.clip_waveform ? &*app.clip_waveform : nullptr, cancel);
    b = bench::thread_cpu_seconds();
    check(contour.has_value(), "render_clip_contour");
    if (run >= 0) contour_ms.push_back((b - a) * 1e3);
    bench::app_frame(app, hooks);  // the cancelled renders' events leave the channel
  }
  // What starting any thread costs the caller here, next to the render launch's share.
  std::vector<double> spawn_ms;
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) {
      const double a = bench::thread_cpu_seconds();
      threads.emplace_back([] {});
      spawn_ms.push_back((bench::thread_cpu_seconds() - a) * 1e3);
    }
    for (auto& thread : threads) thread.join();
  }
  merrow::shut_down_app(app);

  const double edit = median(edit_ms);
  const double contour = median(contour_ms);
  std::printf("take: 10 min at %u Hz, %zu notes; runs: %d each, interleaved\n", kRate, app.clip_contour->notes.size(),
              kRuns);
  std::printf("threads: the calling (GUI) thread timed for both; each edit's render job runs on a thread of its own, "
              "not counted (%u hardware threads)\n",
              std::thread::hardware_concurrency());
  std::printf("App creation to the first frame, the demo loading: %.1f ms\n", startup_ms);
  std::printf("App creation to the frame that adopts the demo: %.1f ms\n", demo_ms);
  std::printf("note edit on the GUI thread (commit, contour, render launch): %.3f ms\n", edit);
  std::printf("render_clip_contour alone: %.3f ms\n", contour);
  std::printf("a bare std::thread start in this process (the caller's CPU time): %.3f ms\n", median(spawn_ms));
  std::printf("note edit on the GUI thread / render_clip_contour alone: %.3f\n", edit / contour);
  return 0;
}
