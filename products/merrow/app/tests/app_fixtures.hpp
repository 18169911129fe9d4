// Fixtures of the application tests: sung takes written as WAV files, an engine that analyses
// with YIN, a job context whose events the test reads back, and an imported one-clip project.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "codec-core/audio_export.hpp"
#include "merrow-app/app.hpp"
#include "merrow-app/frame_events.hpp"
#include "merrow-app/job_bodies.hpp"
#include "merrow-app/jobs.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/context/engine.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "sung-voice/sung_voice.hpp"
#include "sync-core/thread_channel.hpp"

namespace merrow::test_support {

// Two short phrases of a C-major line, about three seconds of mono audio at `rate`.
inline pcm_core::AudioBuffer sung_phrases(std::uint32_t rate) {
  sung_voice::VoiceStyle style;
  style.rate = rate;
  const auto voice = sung_voice::sing({{{261.63, 293.66, 329.63}, 0.4, 0.25},
                                       {{349.23, 392.0, 329.63, 261.63}, 0.35, 0.2}},
                                      style);
  pcm_core::AudioBuffer buffer;
  buffer.sample_rate = rate;
  buffer.samples = voice.samples;
  return buffer;
}

inline pcm_core::AudioBuffer silence(std::uint32_t rate, std::size_t frames) {
  pcm_core::AudioBuffer buffer;
  buffer.sample_rate = rate;
  buffer.samples.assign(frames, 0.0f);
  return buffer;
}

inline void write_wav(const std::filesystem::path& path, const pcm_core::AudioBuffer& pcm) {
  codec_core::AudioExportRequest request;
  request.destination = path;
  request.format = codec_core::AudioExportFormat::Wav16;
  ASSERT_TRUE(codec_core::write_audio_file_atomic(request, pcm, true, {}).has_value()) << path;
}

// An engine with no ONNX Runtime: every analysis runs YIN.
inline std::shared_ptr<merrow_engine::Engine> yin_engine() {
  auto built = merrow_engine::new_engine(merrow_engine::default_engine_settings());
  EXPECT_TRUE(built.has_value());
  std::shared_ptr<merrow_engine::Engine> engine = std::move(*built);
  engine->hooks.onnx_runtime_found = [] { return false; };
  return engine;
}

// A job context over a channel the test drains itself.
struct BodyRun {
  explicit BodyRun(std::shared_ptr<merrow_engine::Engine> engine, std::uint64_t generation = 3) {
    auto [tx, rx] = sync_core::make_channel<JobEvent>(kJobChannelCapacity);
    receiver = std::move(rx);
    context.sender = std::move(tx);
    context.engine = std::move(engine);
    context.repaint = [] {};
    context.generation = generation;
  }

  // Every event sent so far, progress included, in order.
  std::vector<JobEvent> events() {
    std::vector<JobEvent> out;
    while (auto event = receiver.try_recv()) out.push_back(std::move(*event));
    return out;
  }

  // The one result event (progress and a render's early cells dropped); fails the test unless exactly one came.
  template <class Variant>
  Variant result() {
    std::vector<Variant> found;
    for (JobEvent& event : events()) {
      if (auto* value = std::get_if<Variant>(&event.value)) found.push_back(std::move(*value));
      else EXPECT_TRUE(std::holds_alternative<JobEvent::Progress>(event.value) ||
                       std::holds_alternative<JobEvent::RenderedCells>(event.value) ||
                       std::holds_alternative<JobEvent::OriginalProgress>(event.value));
    }
    EXPECT_EQ(found.size(), 1u);
    if (found.empty()) return Variant{};
    return std::move(found.front());
  }

  JobContext context;
  sync_core::Receiver<JobEvent> receiver;
};

// "take.wav" (mono, 48 kHz) imported with YIN into a tuned one-clip project.
struct ImportedTake {
  ImportedTake() : dir("merrow-app") {
    take = dir / "take.wav";
    write_wav(take, sung_phrases(48000));
    engine = yin_engine();
    auto imported = import_audio_project(*engine, take, {}, JobProgress{});
    EXPECT_TRUE(imported.has_value()) << (imported ? "" : imported.error().text);
    if (imported) loaded = std::make_unique<LoadedProject>(std::move(*imported));
  }

  merrow_engine::SessionView view() const { return merrow_engine::session_view(loaded->session); }
  const merrow_engine::Project& project() const { return *view().status.project; }

  scratch_dir::ScratchDir dir;
  std::filesystem::path take;
  std::shared_ptr<merrow_engine::Engine> engine;
  std::unique_ptr<LoadedProject> loaded;
};

// The frame's job events until the running save told its outcome; false after 60 s.
inline bool finish_save(App& app) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (app.save && std::chrono::steady_clock::now() < until) {
    run_frame_events(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !app.save;
}

// Shared by the tests of one program: the import is the slow part.
inline ImportedTake& imported_take() {
  static ImportedTake take;
  return take;
}

}  // namespace merrow::test_support
