// The application core against the engine's own calls made directly, on a 10-minute sung
// take (44.1 kHz mono, 16-bit WAV):
//
// - a warm re-analysis through the application's pipeline (every stage found in the engine's
//   caches) over a cold analysis of the same asset by the engine's analyse_asset on a fresh
//   engine;
// - run_export of the imported project as one 24-bit WAV, its progress going through a job's
//   throttled reporter into the 64-event job channel that a "GUI" thread drains once per
//   16 ms frame, over render_project_mix plus export_audio_to_path with the same settings
//   (both with the render caches warm, interleaved in alternating order, best of 6; both
//   write into a memory file system when there is one, so the disk's write-back, which
//   swung this ratio by a fifth from run to run, does not stand in for the application's
//   overhead);
// - the heap high-water of a cold import_audio_project over the decoded PCM bytes (a
//   counting operator new in this program);
// - last: a cold import_audio_project with YIN over one decode of the file plus one YIN
//   detection of it, both called directly (interleaved, best of 3, each on a fresh engine).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_clock.hpp"
#include "codec-core/audio_export.hpp"
#include "heap-count/heap_count.hpp"
#include "merrow-app/analysis_pipeline.hpp"
#include "merrow-app/export.hpp"
#include "merrow-app/job_bodies.hpp"
#include "merrow-app/jobs.hpp"
#include "merrow-engine/api/project_render.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/service/source_decode.hpp"
#include "pitch-core/contour/yin_detection.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "sung-voice/sung_voice.hpp"

namespace {

namespace fs = std::filesystem;
namespace me = merrow_engine;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 44100;
constexpr double kMinutes = 10.0;
constexpr double kSmokeMinutes = 2.0;
constexpr std::uint64_t kSeed = 46;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

[[noreturn]] void die(const char* what, const std::string& text) {
  std::fprintf(stderr, "app-pipeline-bench: %s: %s\n", what, text.c_str());
  std::exit(1);
}

// A fresh engine whose model detector is unavailable: every analysis here is YIN's.
std::shared_ptr<me::Engine> yin_engine() {
  auto engine = me::new_engine(me::default_engine_settings());
  if (!engine) die("engine", engine.error().display());
  std::shared_ptr<me::Engine> shared(std::move(*engine));
  shared->hooks.onnx_runtime_found = [] { return false; };
  return shared;
}

merrow::LoadedProject import_take(me::Engine& engine, const fs::path& take) {
  auto loaded = merrow::import_audio_project(engine, take, {}, {});
  if (!loaded) die("import", loaded.error().text);
  return std::move(*loaded);
}

// A job channel drained once per 16 ms frame by its own thread, as the GUI does.
struct FrameDrainer {
  FrameDrainer() {
    auto [s, r] = sync_core::make_channel<merrow::JobEvent>(merrow::kJobChannelCapacity);
    sender = std::move(s);
    receiver = std::move(r);
    thread = std::thread([this] {
      while (!stop.load(std::memory_order_acquire)) {
        while (receiver.try_recv()) ++events;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
      }
    });
  }
  ~FrameDrainer() { finish(); }
  // Stops the frames and drains what is left; the number of events seen.
  std::size_t finish() {
    if (thread.joinable()) {
      stop.store(true, std::memory_order_release);
      thread.join();
      while (receiver.try_recv()) ++events;
    }
    return events;
  }
  merrow::JobSender sender;
  sync_core::Receiver<merrow::JobEvent> receiver;
  std::atomic<bool> stop{false};
  std::size_t events = 0;  // read after finish() only
  std::thread thread;
};

}  // namespace

int main() {
  scratch_dir::ScratchDir dir("app-pipeline-bench");
  const fs::path take = dir.path() / "take.wav";
  {
    const auto voice = sung_voice::sung_take(bench::smoke() ? kSmokeMinutes : kMinutes, kSeed, kRate);
    pcm_core::AudioBuffer buffer;
    buffer.sample_rate = kRate;
    buffer.samples = voice.samples;
    codec_core::AudioExportRequest request{take, codec_core::AudioExportFormat::Wav16, {}};
    if (auto written = codec_core::write_audio_file_atomic(request, buffer, true, {}); !written) {
      die("take", written.error().display());
    }
  }
  std::printf("take: %.0f minutes of sung voice, %u Hz mono, %.1f MB WAV\n", bench::smoke() ? kSmokeMinutes : kMinutes, kRate,
              static_cast<double>(fs::file_size(take)) / 1e6);

  // Cold import on a fresh engine (the heap high-water of the first), each run followed by
  // its reference on another fresh engine: one decode and one YIN detection, called
  // directly. Interleaved so that machine load falls on both alike; best of 3.
  double import_s = 1e300;
  double direct_s = 1e300;
  double peak_over_pcm = 0.0;
  std::uint64_t pcm_bytes = 0;
  std::shared_ptr<me::Engine> engine;
  std::optional<merrow::LoadedProject> project;
  for (int run = 0; run < bench::runs(3); ++run) {
    project.reset();
    engine.reset();
    engine = yin_engine();
    heap_count::reset_peak();
    const std::size_t live_before = heap_count::live_bytes();
    const auto t0 = Clock::now();
    project.emplace(import_take(*engine, take));
    import_s = std::min(import_s, seconds_since(t0));
    if (run == 0) {
      const auto status = me::session_status_api(project->session);
      const me::AudioAsset* asset = nullptr;
      for (const auto& a : status.project->assets) {
        if (a.id == project->asset) asset = &a;
      }
      if (asset == nullptr) die("import", "asset missing");
      pcm_bytes = asset->source_frames * asset->channels * sizeof(float);
      peak_over_pcm = static_cast<double>(heap_count::peak_bytes() - live_before) /
                      static_cast<double>(pcm_bytes);
    }

    auto fresh = yin_engine();
    const auto t1 = Clock::now();
    auto pcm = me::read_decoder_pcm(*fresh, me::OpenedSource{project->asset, fs::canonical(take)}, {});
    if (!pcm) die("decode", pcm.error().display());
    auto track = pitch_core::run_yin_detection(*pcm, me::headless_detection_settings(), {}, {});
    if (!track) die("yin", track.error().display());
    direct_s = std::min(direct_s, seconds_since(t1));
  }

  // Analysis: cold by the engine on a fresh engine, warm through the application's pipeline.
  double cold_s = 1e300;
  double warm_s = 1e300;
  {
    auto fresh = yin_engine();
    const auto request = merrow::default_analysis_request(me::DetectorKind::Yin);
    const auto view = me::session_view(project->session);
    const auto t0 = Clock::now();
    auto cold = me::analyse_asset(*fresh, view, project->asset, request,
                                  me::analysis_segmentation_settings(), {}, {});
    if (!cold) die("cold analysis", cold.error().display());
    cold_s = seconds_since(t0);
    for (int run = 0; run < bench::runs(5); ++run) {
      const auto t1 = Clock::now();
      auto warm = merrow::analyse_asset_with_fallback(*fresh, project->session, project->asset, {});
      if (!warm) die("warm analysis", warm.error().display());
      warm_s = std::min(warm_s, seconds_since(t1));
    }
  }

  // Export: run_export against the engine's mix written by the codec, caches warm.
  double export_s = 1e300;
  double direct_export_s = 1e300;
  std::size_t progress_events = 0;
  {
    const auto view = me::session_view(project->session);
    merrow::ExportTarget target;
    target.settings = me::ExportSettings{0, me::ExportFormat::audio(codec_core::AudioExportFormat::Wav24), {}};
    std::optional<scratch_dir::ScratchDir> memory_dir;
    fs::path out_dir = dir.path();
    if (std::error_code ec; fs::is_directory("/dev/shm", ec)) {
      const char* saved = std::getenv("XDG_CACHE_HOME");
      const std::string restore = saved ? saved : "";
      ::setenv("XDG_CACHE_HOME", "/dev/shm", 1);
      memory_dir.emplace("app-pipeline-bench-export");
      if (saved) ::setenv("XDG_CACHE_HOME", restore.c_str(), 1); else ::unsetenv("XDG_CACHE_HOME");
      out_dir = memory_dir->path();
    }
    std::printf("export folder: %s\n", out_dir.c_str());
    target.path = out_dir / "export.wav";
    const fs::path direct_path = out_dir / "direct.wav";
    auto app_export = [&] {
      FrameDrainer gui;
      const merrow::JobProgress progress(gui.sender, {}, 1);
      const auto t0 = Clock::now();
      auto written = merrow::run_export(*engine, view, std::span(&target, 1), std::nullopt, true, {},
                                        [&progress](float fraction) {
                                          merrow::report_job_progress(progress, merrow::JobStage::Exporting, fraction);
                                        });
      if (!written) die("run_export", written.error().display());
      const double s = seconds_since(t0);
      progress_events = gui.finish();
      return s;
    };
    auto direct_export = [&] {
      const auto t0 = Clock::now();
      auto mix = me::render_project_mix(*engine, view, {}, std::nullopt, {}, {});
      if (!mix) die("render", mix.error().display());
      codec_core::AudioExportRequest request{direct_path, codec_core::AudioExportFormat::Wav24, {}};
      if (auto w = codec_core::export_audio_to_path(request, mix->mix, true, {}, {}); !w) {
        die("write", w.error().display());
      }
      return seconds_since(t0);
    };
    // The first round warms the render caches; the order alternates so that neither side
    // always writes behind the other's dirty pages.
    for (int run = 0; run < (bench::smoke() ? 2 : 7); ++run) {  // run 0 only warms
      double app = 0.0;
      double direct = 0.0;
      if (run % 2 == 0) {
        app = app_export();
        direct = direct_export();
      } else {
        direct = direct_export();
        app = app_export();
      }
      if (run > 0) {
        export_s = std::min(export_s, app);
        direct_export_s = std::min(direct_export_s, direct);
      }
    }
  }

  std::printf("cold analysis (engine, decode + YIN + spectra + notes): %.3f s\n", cold_s);
  std::printf("warm re-analysis (application pipeline, cache hits): %.6f s\n", warm_s);
  std::printf("export as 24-bit WAV: run_export %.3f s (%zu progress events), render + write %.3f s\n",
              export_s, progress_events, direct_export_s);
  std::printf("import: %.3f s; decode + YIN called directly: %.3f s\n", import_s, direct_s);
  std::printf("import heap high-water: %.1f MB over %.1f MB of decoded PCM\n",
              static_cast<double>(pcm_bytes) * peak_over_pcm / 1e6,
              static_cast<double>(pcm_bytes) / 1e6);
  std::printf("warm re-analysis / cold: %.4f\n", warm_s / cold_s);
  std::printf("run_export / render_project_mix + export_audio_to_path: %.3f\n",
              export_s / direct_export_s);
  std::printf("import heap high-water / decoded PCM bytes: %.3f\n", peak_over_pcm);
  std::printf("cold import / decode + detection called directly: %.3f\n", import_s / direct_s);
  return 0;
}
