// What the application benches share: a sung take on disk for the App to import, and one
// frame of the window's pass without drawing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "codec-core/audio_export.hpp"
#include "merrow-app/app.hpp"
#include "merrow-app/executor.hpp"
#include "merrow-app/frame_events.hpp"
#include "sung_buffer.hpp"

namespace bench {

// The take as 16-bit WAV at `path`; the decoded buffer's sample count, or 0 on failure.
inline std::size_t write_sung_take(const std::filesystem::path& path, double minutes, std::uint64_t seed,
                                   std::uint32_t rate) {
  const pcm_core::AudioBuffer pcm = sung_minutes(minutes, seed, rate);
  codec_core::AudioExportRequest request;
  request.destination = path;
  request.format = codec_core::AudioExportFormat::Wav16;
  return codec_core::write_audio_file_atomic(request, pcm, true, {}).has_value() ? pcm.samples.size() : 0;
}

// One frame as the window runs it, without views: job results, then the view pass committing
// `actions`.
inline void app_frame(merrow::App& app, merrow::ExecutorHooks& hooks, std::vector<merrow::AppAction> actions = {}) {
  merrow::run_frame_events(app);
  merrow::update_app_pass(
      app, hooks, 0,
      [&actions](merrow::WorkspaceState state) { return std::pair{std::move(state), std::move(actions)}; },
      [] { return false; });
}

}  // namespace bench
