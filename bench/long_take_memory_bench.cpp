// Memory of a long take in the application: a synthetic 30-minute sung take (44.1 kHz mono,
// 16-bit WAV) opened as the user opens audio (the import job, adoption, the first render
// handed to the player), then one pitch edit of one note (its render handed to the player
// too). Memory is the live heap of the process (a counting operator new in this program),
// less what it held before the App existed, read once the player has the render and the
// job threads are idle.
//
// The reference is the decoded take's own size (frames x channels x 4 bytes, the float
// buffer the decoder hands to the engine); the second figure is the edit's growth over the
// import. The peaks of both steps and the resident set are
// printed beside them.
//
// The player runs on ALSA's null device (a private configuration through ALSA_CONFIG_PATH);
// the engine analyses with YIN.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_clock.hpp"
#include "app_bench.hpp"
#include "heap-count/heap_count.hpp"
#include "merrow-app/app.hpp"
#include "merrow-app/executor.hpp"
#include "merrow-app/frame_events.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "scratch-dir/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace me = merrow_engine;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 44100;
constexpr double kMinutes = 30.0;
constexpr double kSmokeMinutes = 2.0;  // the smoke pass: a take still too long for a frame

double minutes() { return bench::smoke() ? kSmokeMinutes : kMinutes; }

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "long-take-memory-bench: %s failed\n", what);
    std::exit(1);
  }
}

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

double live_above(std::size_t base) {
  return static_cast<double>(heap_count::live_bytes()) - static_cast<double>(base);
}

// Resident set now (VmRSS), MiB.
double rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0.0;
}

template <class Done>
void frames_until(merrow::App& app, merrow::ExecutorHooks& hooks, Done done, const char* what) {
  const auto until = Clock::now() + std::chrono::minutes(15);
  while (!done()) {
    check(Clock::now() < until, what);
    bench::app_frame(app, hooks);
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  // The player worker takes what the last frame handed it; a few more idle frames.
  for (int i = 0; i < 20; ++i) {
    bench::app_frame(app, hooks);
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
}

}  // namespace

int main() {
  scratch_dir::ScratchDir dir("long-take-memory-bench");
  {
    const fs::path conf = dir / "asoundrc";
    std::ofstream(conf) << "pcm.!default { type null }\n";
    const std::string path = "/usr/share/alsa/alsa.conf:" + conf.string();
    ::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
  }

  const fs::path take = dir / "take.wav";
  double decoded_bytes = 0.0;
  const std::size_t channels = 1;
  {
    const std::size_t samples = bench::write_sung_take(take, minutes(), 71, kRate);
    check(samples > 0, "writing the take");
    decoded_bytes = static_cast<double>(samples * sizeof(float));
  }

  auto engine = me::new_engine(me::default_engine_settings());
  check(engine.has_value(), "the engine");
  std::shared_ptr<me::Engine> shared_engine = std::move(*engine);
  shared_engine->hooks.onnx_runtime_found = [] { return false; };

  const std::size_t base = heap_count::live_bytes();
  merrow::AppCreation c;
  c.engine = shared_engine;
  c.presets_file = dir / "custom-presets.tsv";
  c.recordings_folder = [&dir]() -> std::expected<fs::path, merrow::UserFileError> { return dir.path(); };
  c.demo_folder = []() -> std::expected<fs::path, me::EngineError> {
    return std::unexpected(me::EngineError::invalid_input("the take is opened instead"));
  };
  playback_core::PlayerEnvironment environment;
  environment.priority = nullptr;  // no RealtimeKit request from a benchmark
  c.player.backend = merrow::engine_audition_backend(std::move(environment));
  shared_engine.reset();
  auto created = merrow::App::create(std::move(c));
  check(created.has_value(), "App::create");
  merrow::App& app = **created;
  merrow::ExecutorHooks hooks;

  // Open the take as the menu does: the import job, then the first render.
  heap_count::reset_peak();
  const auto t_import = Clock::now();
  bench::app_frame(
      app, hooks,
      {merrow::AppAction::RequestFileAction{{merrow::PendingFileAction::Kind::OpenAudio, take}}});
  frames_until(
      app, hooks,
      [&] { return app.clip_contour.has_value() && app.render_waveform.has_value() && merrow::player_ready(*app.player); },
      "the import and its first render");
  const double import_s = std::chrono::duration<double>(Clock::now() - t_import).count();
  const double after_import = live_above(base);
  const double import_peak = static_cast<double>(heap_count::peak_bytes()) - static_cast<double>(base);
  const double import_rss = rss_mib();
  check(!app.clip_contour->notes.empty(), "the take's notes");

  // One pitch edit: the middle note a semitone up.
  heap_count::reset_peak();
  const auto note = app.clip_contour->notes[app.clip_contour->notes.size() / 2];
  const std::uint64_t before_edit = me::session_status(app.session).revision;
  bench::app_frame(app, hooks,
                   {merrow::AppAction::CanvasEdit{
                       velt_pitch_kit::SetPitches{{{note.id, note.target_pitch + 1.0f}}, true}}});
  check(me::session_status(app.session).revision != before_edit, "the edit's commit");
  const auto t_edit = Clock::now();
  app.render_waveform.reset();
  frames_until(app, hooks, [&] { return app.render_waveform.has_value(); }, "the edit's render");
  const double edit_s = std::chrono::duration<double>(Clock::now() - t_edit).count();
  const double after_edit = live_above(base);
  const double edit_peak = static_cast<double>(heap_count::peak_bytes()) - static_cast<double>(base);
  const double edit_rss = rss_mib();
  const std::size_t notes = app.clip_contour->notes.size();
  merrow::shut_down_app(app);

  std::printf("take: %.0f min at %u Hz, %zu channel(s), %zu notes; decoded: %.1f MiB\n", minutes(), kRate, channels,
              notes, mib(decoded_bytes));
  std::printf("threads: this (GUI) thread runs the frames; the import on \"pitch-import\", renders on \"pitch-render\" "
              "and the engine's render pool (\"pitch-render-0\"..., at most 6); the player worker \"merrow-audio\" on "
              "ALSA's null device (%u hardware threads)\n",
              std::thread::hardware_concurrency());
  std::printf("after import: %.1f MiB live (peak %.1f MiB, resident %.1f MiB), %.1f s\n", mib(after_import),
              mib(import_peak), import_rss, import_s);
  std::printf("after one edit: %.1f MiB live (peak %.1f MiB, resident %.1f MiB), render %.1f s\n", mib(after_edit),
              mib(edit_peak), edit_rss, edit_s);
  std::printf("memory after import / decoded take: %.3f\n", after_import / decoded_bytes);
  std::printf("memory after one edit / after import: %.3f\n", after_edit / after_import);
  return 0;
}
