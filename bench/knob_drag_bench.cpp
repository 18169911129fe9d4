// A knob drag on a 3-minute take as the window runs it, without drawing: 120 frames paced
// 16.7 ms apart, each one draining the job channel and applying what arrived (renders go to
// the player, the contour to the canvas), then committing the next value of the retune-speed
// knob through the view pass and the executor, which posts a render (during a drag the
// render thread computes the clip's contour ahead of the render). Timed: each whole frame's
// wall time on the calling (GUI) thread, so waiting for anything counts.
//
// Also: the job threads alive (threads of this process whose OS name is a job's), sampled
// after every frame. Reference, in the same process and on the same session: the clip
// contour computed alone (render_clip_contour, what each drag frame computed before it moved
// to the render thread), median of 15 runs.
//
// Freed memory: the render thread gives it back (malloc_trim) once renders stopped coming
// for 2 s, so no trim falls inside the drag. The same drag again in a fresh App whose render
// thread trims after every render, cancelled ones included (what every render did before),
// in the same process: both drags' p99 and the trims that ran while each lasted.
//
// The player runs on ALSA's null device (a private configuration through ALSA_CONFIG_PATH);
// the engine analyses with YIN.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_bench.hpp"
#include "merrow-app/app.hpp"
#include "merrow-app/executor.hpp"
#include "merrow-app/frame_events.hpp"
#include "merrow-app/job_bodies.hpp"
#include "merrow-engine/api/demo_take.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "scratch-dir/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace me = merrow_engine;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 44100;
constexpr double kMinutes = 3.0;
constexpr int kDragFrames = 120;
constexpr auto kFramePeriod = std::chrono::microseconds(16667);

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "knob-drag-bench: %s failed\n", what);
    std::exit(1);
  }
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The value at quantile q of `v` (the sample at rank ceil(q * n)).
double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())));
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

// Threads of this process named as one of the job kinds.
std::size_t job_threads_alive() {
  static const std::set<std::string> names = [] {
    std::set<std::string> out;
    for (auto kind : {merrow::JobKind::Demo, merrow::JobKind::Import, merrow::JobKind::OpenProject,
                      merrow::JobKind::PitchCache, merrow::JobKind::Analysis, merrow::JobKind::ReferenceGuide,
                      merrow::JobKind::Export, merrow::JobKind::Bounce, merrow::JobKind::Render}) {
      out.insert(std::string(merrow::job_thread_name(kind)).substr(0, 15));
    }
    return out;
  }();
  std::size_t count = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (names.contains(name)) ++count;
  }
  return count;
}

template <class Done>
void frames_until(merrow::App& app, merrow::ExecutorHooks& hooks, Done done, const char* what) {
  const auto until = Clock::now() + std::chrono::minutes(5);
  while (!done()) {
    check(Clock::now() < until, what);
    bench::app_frame(app, hooks);
    std::this_thread::sleep_for(kFramePeriod);
  }
}

struct DragRun {
  std::vector<double> frame_ms;
  std::vector<double> contour_ms;
  std::size_t most_threads = 0;
  std::uint64_t overtaken = 0;
  std::size_t notes = 0;
  int trims_during_drag = 0;
};

// The take imported into a fresh App whose render thread trims by `settle`, then the drag.
DragRun run_drag(const fs::path& take, const fs::path& dir, bool trim_every_render, bool with_reference) {
  auto engine = me::new_engine(me::default_engine_settings());
  check(engine.has_value(), "the engine");
  std::shared_ptr<me::Engine> shared_engine = std::move(*engine);
  shared_engine->hooks.onnx_runtime_found = [] { return false; };

  merrow::AppCreation c;
  c.engine = shared_engine;
  c.presets_file = dir / "custom-presets.tsv";
  c.recordings_folder = [dir]() -> std::expected<fs::path, merrow::UserFileError> { return dir; };
  c.demo_folder = []() -> std::expected<fs::path, me::EngineError> {
    return std::unexpected(me::EngineError::invalid_input("the take is imported instead"));
  };
  playback_core::PlayerEnvironment environment;
  environment.priority = nullptr;  // no RealtimeKit request from a benchmark
  c.player.backend = merrow::engine_audition_backend(std::move(environment));
  auto created = merrow::App::create(std::move(c));
  check(created.has_value(), "App::create");
  merrow::App& app = **created;
  merrow::ExecutorHooks hooks;
  auto trims = std::make_shared<std::atomic<int>>(0);
  const merrow::MemoryTrim system = merrow::system_memory_trim();
  app.jobs->set_memory_trim({[trims, trim = system.trim] {
                               ++*trims;
                               trim();
                             },
                             system.settle, trim_every_render});

  auto imported = merrow::import_audio_project(*app.engine, take, {}, merrow::JobProgress{});
  check(imported.has_value(), "importing the take");
  merrow::adopt_loaded_project(app, *imported);
  frames_until(app, hooks, [&] { return app.render_waveform.has_value() && merrow::player_ready(*app.player); },
               "the first render reaching the player");
  // The first render's trim (if any) is not the drag's.
  std::this_thread::sleep_for(system.settle + std::chrono::milliseconds(500));

  DragRun out;
  pitch_core::CorrectionParams params = me::session_status(app.session).project->correction;
  out.most_threads = job_threads_alive();
  const int trims_before = trims->load();
  auto next = Clock::now();
  for (int i = 0; i < kDragFrames; ++i) {
    // Retune speed swept 10 -> 130 ms, one step per frame, as a mouse drag moves the knob.
    params.retune_ms = 10.0f + static_cast<float>(i);
    const auto t0 = Clock::now();
    bench::app_frame(app, hooks, {merrow::AppAction::SetCorrection{params, true}});
    out.frame_ms.push_back(ms_since(t0));
    out.most_threads = std::max(out.most_threads, job_threads_alive());
    next += kFramePeriod;
    std::this_thread::sleep_until(next);
  }
  const auto t0 = Clock::now();
  bench::app_frame(app, hooks, {merrow::AppAction::EndEditGesture{}});
  out.frame_ms.push_back(ms_since(t0));
  out.trims_during_drag = trims->load() - trims_before;
  // The reference: the same session's contour alone.
  for (int run = 0; with_reference && run < 15; ++run) {
    const me::SessionView view = me::session_view(app.session);
    const auto cancel = sync_core::cancel_token_new();
    const auto a = Clock::now();
    auto contour =
        me::render_clip_contour(view, app.current_clip, app.clip_waveform ? &*app.clip_waveform : nullptr, cancel);
    out.contour_ms.push_back(ms_since(a));
    check(contour.has_value(), "render_clip_contour");
  }
  out.overtaken = app.jobs->overtaken_renders();
  out.notes = app.clip_contour ? app.clip_contour->notes.size() : 0;
  merrow::shut_down_app(app);
  return out;
}

}  // namespace

int main() {
  scratch_dir::ScratchDir dir("knob-drag-bench");
  {
    const fs::path conf = dir / "asoundrc";
    std::ofstream(conf) << "pcm.!default { type null }\n";
    const std::string path = "/usr/share/alsa/alsa.conf:" + conf.string();
    ::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
  }

  const fs::path take = dir / "take.wav";
  check(bench::write_sung_take(take, kMinutes, 61, kRate) > 0, "writing the take");

  const DragRun drag = run_drag(take, dir.path(), false, true);
  const DragRun every = run_drag(take, dir.path(), true, false);
  const std::vector<double>& frame_ms = drag.frame_ms;

  const double p99 = quantile(frame_ms, 0.99);
  const double every_p99 = quantile(every.frame_ms, 0.99);
  const double contour = quantile(drag.contour_ms, 0.5);
  std::printf("take: %.0f min at %u Hz mono, %zu notes; drag: %d frames %.1f ms apart, retune speed 10 -> %d ms\n",
              kMinutes, kRate, drag.notes, kDragFrames, 1e-3 * static_cast<double>(kFramePeriod.count()),
              10 + kDragFrames - 1);
  std::printf("threads: the frame on this (GUI) thread, timed as wall time; renders on the one job thread "
              "\"pitch-render\" and the engine's render pool (\"pitch-render-0\"..., at most 6); the player worker "
              "\"merrow-audio\" on ALSA's null device (%u hardware threads)\n",
              std::thread::hardware_concurrency());
  std::printf("GUI frame during the drag, median ms: %.3f, worst ms: %.3f\n", quantile(frame_ms, 0.5),
              quantile(frame_ms, 1.0));
  std::printf("render requests overtaken while waiting (dropped unrun): %llu of %d\n",
              static_cast<unsigned long long>(drag.overtaken), kDragFrames);
  std::printf("reference: render_clip_contour of the same session alone, median ms: %.3f\n", contour);
  std::printf("memory trims during the drag: %d (render thread trims once renders stop for %lld ms); with a trim "
              "after every render: %d, GUI frame p99 ms %.3f, median ms %.3f\n",
              drag.trims_during_drag, static_cast<long long>(merrow::kRenderTrimSettle.count()),
              every.trims_during_drag, every_p99, quantile(every.frame_ms, 0.5));
  std::printf("GUI frame p99, trim once renders stop / trim after every render: %.3f\n", p99 / every_p99);
  std::printf("GUI frame p99 / contour alone: %.3f\n", p99 / contour);
  std::printf("GUI frame during a 120-frame knob drag on a 3-minute take, p99 ms: %.3f\n", p99);
  std::printf("job threads alive during the drag, most: %zu\n", drag.most_threads);
  return 0;
}
