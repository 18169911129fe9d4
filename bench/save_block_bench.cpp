// Saving a 10-minute take: how long the GUI thread is held by the Save command (the
// executor's `run_actions` of Save: the plug-in slots collected, the session's snapshot
// taken and the save job launched), against the whole bundle write the job then does,
// timed in the same process on the same session. Wall time, since a held GUI thread is what
// the user sees; the median of 9 saves each, an edit before every save so each one writes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "app_bench.hpp"
#include "bench_clock.hpp"
#include "merrow-app/app.hpp"
#include "merrow-app/executor.hpp"
#include "merrow-app/frame_events.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/domain/session_operations.hpp"
#include "scratch-dir/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace me = merrow_engine;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 9;
constexpr std::uint32_t kRate = 44100;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "save-block-bench: %s failed\n", what);
    std::fflush(stderr);
    std::_Exit(1);  // the job threads may be running: no destructors run under them
  }
}

double median(std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct OneAnswer final : merrow::FileDialogs {
  fs::path path;
  merrow::DialogAnswer run(const portal_core::FileDialogRequest&) override { return path; }
};

}  // namespace

int main() {
  scratch_dir::ScratchDir dir("save-block-bench");
  const fs::path take = dir / "take.wav";
  check(bench::write_sung_take(take, bench::smoke() ? 2.0 : 10.0, 48, kRate) > 0, "writing the take");
  merrow::AppCreation c;
  c.presets_file = dir / "custom-presets.tsv";
  c.recordings_folder = [&dir]() -> std::expected<fs::path, merrow::UserFileError> { return dir.path(); };
  c.demo_folder = []() -> std::expected<fs::path, me::EngineError> {
    return std::unexpected(me::EngineError::invalid_input("the take is imported instead"));
  };
  auto created = merrow::App::create(std::move(c));
  check(created.has_value(), "App::create");
  merrow::App& app = **created;
  auto imported = merrow::import_audio_project(*app.engine, take, {}, merrow::JobProgress{});
  check(imported.has_value(), "importing the take");
  merrow::adopt_loaded_project(app, *imported);
  check(app.clip_contour.has_value() && app.clip_contour->notes.size() > 100, "the take's notes");

  OneAnswer dialogs;
  dialogs.path = dir / "song.merrow";
  merrow::ExecutorHooks hooks;
  hooks.dialogs = &dialogs;
  const auto until_saved = [&] {
    const auto until = Clock::now() + std::chrono::minutes(2);
    while (app.save && Clock::now() < until) {
      merrow::run_frame_events(app);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    check(!app.save && !me::session_status(app.session).dirty, "the save");
  };
  merrow::run_actions(app, hooks, merrow::AppAction::SaveAs{});  // the file exists from here on
  until_saved();

  std::vector<double> blocked_ms;
  std::vector<double> outcome_ms;
  std::vector<double> write_ms;
  const int runs = bench::runs(kRuns);
  for (int run = -1; run < runs; ++run) {  // run -1 warms up
    merrow::run_actions(app, hooks, merrow::AppAction::SetTrackMix{run % 2 == 0 ? -3.0f : -2.0f, 0.0f});
    check(me::session_status(app.session).dirty, "the edit");
    const auto start = Clock::now();
    merrow::run_actions(app, hooks, merrow::AppAction::Save{});
    const double blocked = ms_since(start);
    until_saved();
    const double outcome = ms_since(start);

    // The same write on this thread, as the save did before it became a job.
    auto snapshot = me::take_save_snapshot(app.session, dir / "reference.merrow", true);
    check(snapshot.has_value(), "the reference snapshot");
    const auto write_start = Clock::now();
    check(me::write_save_snapshot(*snapshot).has_value(), "the reference write");
    const double write = ms_since(write_start);
    if (run >= 0) {
      blocked_ms.push_back(blocked);
      outcome_ms.push_back(outcome);
      write_ms.push_back(write);
    }
  }
  merrow::shut_down_app(app);

  const double blocked = median(blocked_ms);
  const double write = median(write_ms);
  std::printf("take: 10 min at %u Hz, %zu notes; %d saves, an edit before each; wall time, medians\n", kRate,
              app.clip_contour->notes.size(), runs);
  std::printf("GUI thread blocked by a save, 10-minute take, ms: %.2f\n", blocked);
  std::printf("the save's outcome in the frame after it was asked for, ms: %.1f\n", median(outcome_ms));
  std::printf("the whole bundle write on the calling thread (reference), ms: %.1f\n", write);
  std::printf("GUI thread blocked by a save / whole bundle write: %.4f\n", blocked / write);
  return 0;
}
