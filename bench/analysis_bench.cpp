// Import plus pitch analysis on the engine, as the application runs it: fingerprint and
// decode of the file (import), then decode, detection, note spectrum and note segmentation
// with the cache (analysis), stored in a session. Takes: the built-in demo vocal (15 s),
// and sung test voices of 1 and 10 minutes at 44.1 kHz mono 16-bit; each with YIN and with
// SwiftF0 (ONNX Runtime, the engine's 2 threads). Each run starts from an empty engine.
//
// The second analysis of the same source is the cache hit: it re-checks the file's
// identity twice (size and SHA-256) and finds the pitch track and notes cached.
//
// Each figure is the best of three runs (seven for the short takes), wall and calling-thread
// CPU time each taken at its best. Figures: times real time (audio seconds per second of wall time), the second analysis'
// speed-up over the first, and the 10-minute over the 1-minute time (linear growth gives
// 10). The last line is SwiftF0's speed on the 10-minute take.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "codec-core/audio_decode.hpp"
#include "codec-core/audio_export.hpp"
#include "merrow-engine/api/demo_vocal.hpp"
#include "merrow-engine/api/pitch_analysis.hpp"
#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/document/project_files_sources.hpp"
#include "merrow-engine/domain/project_checks.hpp"
#include "merrow-engine/domain/session_operations.hpp"
#include "merrow-engine/infrastructure/onnx_runtime.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "bench_clock.hpp"
#include "sung_buffer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 44100;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Run {
  double first_s = 0.0;   // import plus analysis
  double second_s = 0.0;  // the second analysis of the same source
  double first_cpu_s = 0.0;   // the calling thread's CPU time (SwiftF0's other read threads not included)
  double second_cpu_s = 0.0;
  std::size_t pool_threads = 0;
};

std::optional<Run> import_and_analyse_once(const std::filesystem::path& file,
                                           merrow_engine::DetectorKind kind) {
  auto engine = merrow_engine::new_engine(merrow_engine::default_engine_settings());
  if (!engine) return std::nullopt;
  const auto start = Clock::now();
  const double start_cpu = bench::thread_cpu_seconds();
  auto asset = merrow_engine::import_audio_source(
      file, merrow_engine::engine_decode_limits((*engine)->settings()),
      (*engine)->settings().packet_capacity_frames, {});
  if (!asset) {
    std::fprintf(stderr, "import: %s\n", asset.error().display().c_str());
    return std::nullopt;
  }
  auto project = merrow_engine::new_project("Bench", kRate);
  project->assets.push_back(*asset);
  merrow_engine::ProjectSession session =
      new_session(std::move(*new_history_from_project(std::move(*project))));
  const merrow_engine::AnalysisRequest request{merrow_engine::headless_detection_settings(), kind};
  auto first = merrow_engine::analyse_and_store(**engine, session, asset->id, request, {}, {});
  Run run;
  run.first_s = seconds_since(start);
  run.first_cpu_s = bench::thread_cpu_seconds() - start_cpu;
  if (!first) {
    std::fprintf(stderr, "analysis: %s\n", first.error().display().c_str());
    return std::nullopt;
  }
  const auto again = Clock::now();
  const double again_cpu = bench::thread_cpu_seconds();
  auto second = analyse_and_store(**engine, session, asset->id, request, {}, {});
  run.second_s = seconds_since(again);
  run.second_cpu_s = bench::thread_cpu_seconds() - again_cpu;
  if (!second) return std::nullopt;
  run.pool_threads = (*engine)->render_pool.threads();
  return run;
}

// Best of `runs` (the machine may be shared): each run starts from an empty engine.
std::optional<Run> import_and_analyse(const std::filesystem::path& file,
                                      merrow_engine::DetectorKind kind, int runs) {
  std::optional<Run> best;
  for (int i = 0; i < runs; ++i) {
    const auto run = import_and_analyse_once(file, kind);
    if (!run) return std::nullopt;
    if (!best) {
      best = run;
      continue;
    }
    best->first_s = std::min(best->first_s, run->first_s);
    best->second_s = std::min(best->second_s, run->second_s);
    best->first_cpu_s = std::min(best->first_cpu_s, run->first_cpu_s);
    best->second_cpu_s = std::min(best->second_cpu_s, run->second_cpu_s);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // An argument "yin" or "swift-f0" runs that detector alone (for profiling).
  const std::string only = argc > 1 ? argv[1] : "";
  setenv("MERROW_RESOURCES", MERROW_BUILD_RESOURCES, 0);
  scratch_dir::ScratchDir dir("analysis-bench");

  struct Take {
    const char* name;
    std::optional<pcm_core::AudioBuffer> audio;
    std::filesystem::path file;
  };
  std::vector<Take> takes;
  takes.push_back({"demo vocal", merrow_engine::demo_vocal_pcm(), {}});
  takes.push_back({"1-minute take", bench::sung_minutes(1.0, 7, kRate), {}});
  // The smoke pass takes 2 minutes for the long take.
  takes.push_back({"10-minute take", bench::sung_minutes(bench::smoke() ? 2.0 : 10.0, 11, kRate), {}});
  for (Take& take : takes) {
    if (!take.audio) continue;
    take.file = dir.path() / (std::string(take.name) + ".wav");
    codec_core::AudioExportRequest request;
    request.destination = take.file;
    request.format = codec_core::AudioExportFormat::Wav16;
    if (!codec_core::write_audio_file_atomic(request, *take.audio, true, {})) return 1;
  }

  const auto swift_ready =
      merrow_engine::open_swift_f0_detector(merrow_engine::default_engine_settings());
  if (!swift_ready) std::printf("SwiftF0 unavailable: %s\n", swift_ready.error().display().c_str());

  auto probe = merrow_engine::new_engine(merrow_engine::default_engine_settings());
  std::printf(
      "threads: render pool %zu (not used by the analysis), YIN 1, SwiftF0 %llu\n",
      (*probe)->render_pool.threads(),
      static_cast<unsigned long long>(merrow_engine::default_engine_settings().swift_f0_threads));

  std::optional<double> swift_10min;
  for (merrow_engine::DetectorKind kind :
       {merrow_engine::DetectorKind::Yin, merrow_engine::DetectorKind::SwiftF0}) {
    if (kind == merrow_engine::DetectorKind::SwiftF0 && !swift_ready) continue;
    const char* name = kind == merrow_engine::DetectorKind::Yin ? "yin" : "swift-f0";
    if (!only.empty() && only != name) continue;
    std::optional<double> one_minute_s;
    for (const Take& take : takes) {
      if (!take.audio) {
        std::printf("%s: %s missing\n", name, take.name);
        continue;
      }
      const double audio_s =
          static_cast<double>(take.audio->frames()) / static_cast<double>(take.audio->sample_rate);
      // Short takes are cheap enough to run more often; their best is the noisier one.
      const int runs = bench::runs(audio_s > 120.0 ? 3 : 7);
      const auto run = import_and_analyse(take.file, kind, runs);
      if (!run) return 1;
      const double speed = audio_s / run->first_s;
      std::printf("%-8s %-15s %7.1f s audio: import+analysis %8.1fx real time (%.3f s), "
                  "second analysis %.4f s, %6.1fx faster\n",
                  name, take.name, audio_s, speed, run->first_s, run->second_s,
                  run->first_s / run->second_s);
      std::printf("%-8s %-15s calling thread CPU: first %.3f s, second %.4f s (%.1fx), "
                  "best of %d\n",
                  name, take.name, run->first_cpu_s, run->second_cpu_s,
                  run->first_cpu_s / run->second_cpu_s, runs);
      if (std::string(take.name) == "1-minute take") one_minute_s = run->first_s;
      if (std::string(take.name) == "10-minute take") {
        if (one_minute_s) {
          std::printf("%-8s 10-minute time / 1-minute time: %.2f\n", name,
                      run->first_s / *one_minute_s);
        }
        if (kind == merrow_engine::DetectorKind::SwiftF0) swift_10min = speed;
      }
    }
  }
  if (swift_10min) {
    std::printf("swift-f0 import and analysis, 10-minute take: %.1f x real time\n", *swift_10min);
  } else {
    std::printf("swift-f0 import and analysis, 10-minute take: unavailable\n");
  }
  return 0;
}
