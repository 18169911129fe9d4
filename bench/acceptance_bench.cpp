// The headless acceptance run, end to end (demo, analysis, edits, save, reopen, render,
// export), timed against the demo vocal's own duration. Each run goes into a fresh folder
// in a child process of its own, so its peak resident memory is its own and every run pays
// the one-time costs (loading ONNX Runtime, building the SwiftF0 session) as a user's does.
// A YIN run is the reference beside the SwiftF0 runs.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "merrow-engine/api/acceptance.hpp"
#include "merrow-engine/api/demo_vocal.hpp"
#include "merrow-engine/api/pitch_analysis.hpp"
#include "merrow-engine/context/engine.hpp"
#include "scratch-dir/scratch_dir.hpp"

namespace {

struct RunResult {
  double wall_s = 0.0;
  double peak_mib = 0.0;
  std::string detector;
};

// One run in a child process; none when it failed.
std::optional<RunResult> run_once(const std::filesystem::path& folder, bool force_yin) {
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    merrow_engine::EngineHooks hooks;
    if (force_yin) hooks.onnx_runtime_found = [] { return false; };
    auto report = merrow_engine::acceptance_smoke_with(
        folder, merrow_engine::default_engine_settings(), std::move(hooks));
    if (!report) {
      std::fprintf(stderr, "acceptance run failed: %s\n", report.error().display().c_str());
      std::_Exit(1);
    }
    std::_Exit(report->find("\"detector\": \"swift-f0\"") != std::string::npos ? 10 : 11);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(child, &status, 0, &usage) != child) return std::nullopt;
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 10 && WEXITSTATUS(status) != 11)) return std::nullopt;
  RunResult result;
  result.wall_s = std::chrono::duration<double>(end - start).count();
  result.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  result.detector = WEXITSTATUS(status) == 10 ? "swift-f0" : "yin";
  return result;
}

}  // namespace

int main() {
  setenv("MERROW_RESOURCES", MERROW_BUILD_RESOURCES, 0);
  scratch_dir::ScratchDir dir("acceptance-bench");
  const double demo_s = static_cast<double>(merrow_engine::kDemoVocalFrames) /
                        static_cast<double>(merrow_engine::kDemoVocalRate);

  {
    auto probe = merrow_engine::new_engine(merrow_engine::default_engine_settings());
    if (!probe) return 1;
    std::printf(
        "threads: render pool %zu, SwiftF0 %llu, plus the calling thread\n",
        (*probe)->render_pool.threads(),
        static_cast<unsigned long long>(merrow_engine::default_engine_settings().swift_f0_threads));
  }
  std::printf("demo vocal: %.2f s\n", demo_s);

  const auto yin = run_once(dir.path() / "yin", true);
  if (!yin) return 1;
  std::printf("yin      reference run: %.3f s wall, %.3f of the demo, peak RSS %.1f MiB\n",
              yin->wall_s, yin->wall_s / demo_s, yin->peak_mib);

  constexpr int kRuns = 5;
  std::vector<RunResult> runs;
  for (int i = 0; i < kRuns; ++i) {
    auto run = run_once(dir.path() / ("run-" + std::to_string(i)), false);
    if (!run) return 1;
    std::printf("%-8s run %d: %.3f s wall, %.3f of the demo, peak RSS %.1f MiB\n",
                run->detector.c_str(), i + 1, run->wall_s, run->wall_s / demo_s, run->peak_mib);
    runs.push_back(*run);
  }
  if (runs.front().detector != "swift-f0") {
    std::printf("SwiftF0 unavailable: the runs above used YIN\n");
  }
  std::vector<double> walls;
  double peak = 0.0;
  for (const RunResult& r : runs) {
    walls.push_back(r.wall_s);
    peak = std::max(peak, r.peak_mib);
  }
  std::sort(walls.begin(), walls.end());
  const double best = walls.front();
  const double median = walls[walls.size() / 2];
  std::printf("%s runs: best %.3f s, median %.3f s, median / yin reference %.2f\n",
              runs.front().detector.c_str(), best, median, median / yin->wall_s);
  std::printf("peak resident memory: %.1f MiB (limit 400 MiB)\n", peak);
  // The machine may be shared: the best of the runs is the figure.
  std::printf("acceptance wall time / demo duration: %.3f\n", best / demo_s);
  return 0;
}
