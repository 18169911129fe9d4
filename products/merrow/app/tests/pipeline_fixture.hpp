// A sung take on disk as the one asset of a session, an engine whose provider counts the
// decoders it opens, and detectors that count their runs.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "codec-core/audio_export.hpp"
#include "merrow-engine/api/pitch_analysis.hpp"
#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/document/project_files_sources.hpp"
#include "merrow-engine/domain/project_checks.hpp"
#include "merrow-engine/domain/session_operations.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "sung-voice/sung_voice.hpp"

namespace merrow::test_support {

// Builds a small, real recording session for tests and counts the costly steps run on it. The
// constructor of PipelineFixture sings a take, writes it as a WAV, makes an engine on
// CountingProvider, points two engine hooks at its own members, then imports the file into a
// project, its history and a session. The provider passes each open on to the standard one, and
// CountingDetector runs YIN or a scripted answer, so the counts rise while the results stay real.
// The hooks hold the fixture's address, so the fixture must outlive their use.
class CountingProvider final : public merrow_engine::SourceProvider {
 public:
  std::expected<std::unique_ptr<merrow_engine::SourceDecoder>, merrow_engine::EngineError>
  open_source(const std::filesystem::path& path,
              const merrow_engine::Engine& engine) const override {
    // Counted before the call is passed on, so an open that fails counts as well.
    opens.fetch_add(1);
    return merrow_engine::standard_source_provider()->open_source(path, engine);
  }
  // Mutable because open_source is const.
  mutable std::atomic<int> opens{0};
};

// Counts detect calls; runs `replace` instead of YIN when set.
class CountingDetector final : public merrow_engine::PitchDetector {
 public:
  // The kind is only what kind() reports. detect() never looks at it, so a SwiftF0 detector also
  // runs YIN until `replace` is set.
  explicit CountingDetector(merrow_engine::DetectorKind kind) : kind_(kind) {}
  merrow_engine::DetectorKind kind() const noexcept override { return kind_; }
  std::expected<pitch_core::PitchTrack, pitch_core::PitchAnalysisError> detect(
      const pcm_core::AudioBuffer& audio, const pitch_core::PitchDetectionSettings& settings,
      const sync_core::CancelToken& cancel, const pitch_core::PitchProgress& progress) override {
    calls.fetch_add(1);
    // `replace` gets none of the arguments: a scripted run sees the cancel token or the progress
    // callback only if it captured them.
    if (replace) return replace();
    return pitch_core::run_yin_detection(audio, settings, cancel, progress);
  }

  std::atomic<int> calls{0};
  std::function<std::expected<pitch_core::PitchTrack, pitch_core::PitchAnalysisError>()> replace;

 private:
  merrow_engine::DetectorKind kind_;
};

struct PipelineFixture {
  // `cache_bytes`: the engine's cache size, 0 for the default.
  explicit PipelineFixture(std::uint64_t cache_bytes = 0) : dir("merrow-app-pipeline") {
    take_path = dir.path() / "take.wav";
    sung_voice::VoiceStyle style;
    // The voice, the buffer below and the project all use 44100; a buffer with another rate would
    // mislabel the samples.
    style.rate = 44100;
    const auto voice = sung_voice::sing({{{261.63, 293.66, 329.63}, 0.45, 0.3},
                                         {{349.23, 392.0, 329.63, 261.63}, 0.4, 0.25}},
                                        style);
    pcm_core::AudioBuffer take;
    take.sample_rate = 44100;
    take.samples = voice.samples;
    codec_core::AudioExportRequest request;
    request.destination = take_path;
    request.format = codec_core::AudioExportFormat::Wav16;
    EXPECT_TRUE(codec_core::write_audio_file_atomic(request, take, true, {}).has_value());

    auto settings = merrow_engine::default_engine_settings();
    if (cache_bytes != 0) settings.cache_bytes = cache_bytes;
    auto built = merrow_engine::new_engine_with_provider(settings, provider);
    EXPECT_TRUE(built.has_value());
    engine = std::shared_ptr<merrow_engine::Engine>(std::move(*built));
    // Read at each call, so a test can flip model_runtime after the engine is built.
    engine->hooks.onnx_runtime_found = [this] { return model_runtime; };
    // Hands out the same two objects every time, so a detector's `calls` adds up over several
    // builds. Any kind but Yin gets `model`.
    engine->hooks.build_detector = [this](merrow_engine::DetectorKind kind)
        -> std::expected<std::shared_ptr<merrow_engine::PitchDetector>, merrow_engine::EngineError> {
      builds.fetch_add(1);
      if (kind == merrow_engine::DetectorKind::Yin) return yin;
      return model;
    };
    auto imported = merrow_engine::import_audio_source(
        take_path, merrow_engine::engine_decode_limits(engine->settings()),
        engine->settings().packet_capacity_frames, {});
    EXPECT_TRUE(imported.has_value());
    asset = *imported;
    auto project = merrow_engine::new_project("Song", 44100);
    // Pushes a copy: changing `asset` later leaves the session's project as it was.
    project->assets.push_back(asset);
    auto history = merrow_engine::new_history_from_project(std::move(*project));
    EXPECT_TRUE(history.has_value());
    session = std::make_unique<merrow_engine::ProjectSession>(
        merrow_engine::new_session(std::move(*history)));
  }

  // Declared first, so it is destroyed last, after the session and the fixture's hold on the
  // engine.
  scratch_dir::ScratchDir dir;
  std::filesystem::path take_path;
  std::shared_ptr<CountingProvider> provider = std::make_shared<CountingProvider>();
  std::shared_ptr<merrow_engine::Engine> engine;
  merrow_engine::AudioAsset asset;
  std::unique_ptr<merrow_engine::ProjectSession> session;
  std::shared_ptr<CountingDetector> yin =
      std::make_shared<CountingDetector>(merrow_engine::DetectorKind::Yin);
  std::shared_ptr<CountingDetector> model =
      std::make_shared<CountingDetector>(merrow_engine::DetectorKind::SwiftF0);
  // Counts builds of both kinds together, unlike the `calls` of each detector.
  std::atomic<int> builds{0};
  bool model_runtime = false;
};

}  // namespace merrow::test_support
