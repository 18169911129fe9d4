// A sung take on disk imported as the asset of a one-asset session, and detectors that
// count their runs, for the analysis tests.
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

namespace merrow_engine::test_support {

// A major-key line of two phrases at 44100 Hz, about 3.5 seconds: three notes of 0.45 s,
// 0.3 s of rest, four notes of 0.4 s, 0.25 s of rest.
inline sung_voice::SungVoice sung_take_voice(std::uint32_t rate = 44100) {
  // Each phrase is its note frequencies in hertz, the seconds per note and the rest after it. The
  // lengths are in seconds, so another rate changes the number of samples but not the timing.
  sung_voice::VoiceStyle style;
  style.rate = rate;
  return sung_voice::sing({{{261.63, 293.66, 329.63}, 0.45, 0.3},
                           {{349.23, 392.0, 329.63, 261.63}, 0.4, 0.25}},
                          style);
}

inline pcm_core::AudioBuffer sung_take(std::uint32_t rate = 44100) {
  // The one rate goes both to the voice and to the buffer's label. If they differed, detected
  // pitches and note times would be off by the ratio of the two.
  const auto voice = sung_take_voice(rate);
  pcm_core::AudioBuffer buffer;
  buffer.sample_rate = rate;
  buffer.samples = voice.samples;
  return buffer;
}

// Counts detect calls; runs `before` first and `replace` instead of YIN when set.
class CountingDetector final : public PitchDetector {
 public:
  // The kind is only a label: a detector made as SwiftF0 still runs YIN unless replace is set, so
  // tests of the SwiftF0 path need no ONNX Runtime.
  explicit CountingDetector(DetectorKind kind) : kind_(kind) {}
  DetectorKind kind() const noexcept override { return kind_; }
  std::expected<pitch_core::PitchTrack, pitch_core::PitchAnalysisError> detect(
      const pcm_core::AudioBuffer& audio, const pitch_core::PitchDetectionSettings& settings,
      const sync_core::CancelToken& cancel, const pitch_core::PitchProgress& progress) override {
    // Counted before the hook runs, so `before` already sees its own call, and calls that end in
    // `replace` count too.
    calls.fetch_add(1);
    if (before) before();
    if (replace) return replace();
    return pitch_core::run_yin_detection(audio, settings, cancel, progress);
  }

  std::atomic<int> calls{0};
  // Unlike the atomic counter, these two have no synchronisation. Set them before an analysis
  // starts, not while detect may be running on another thread.
  std::function<void()> before;
  std::function<std::expected<pitch_core::PitchTrack, pitch_core::PitchAnalysisError>()> replace;

 private:
  DetectorKind kind_;
};

// Builds its parts in the order they need each other: the take is written to disk, the engine
// made, the file imported and the session opened on a project with that one asset.
struct AnalysisFixture {
  explicit AnalysisFixture(EngineSettings settings = default_engine_settings())
      : dir("engine-analysis") {
    take_path = dir.path() / "take.wav";
    codec_core::AudioExportRequest request;
    request.destination = take_path;
    request.format = codec_core::AudioExportFormat::Wav16;
    EXPECT_TRUE(codec_core::write_audio_file_atomic(request, sung_take(), true, {}).has_value());
    auto built = new_engine(settings);
    EXPECT_TRUE(built.has_value());
    engine = std::move(*built);
    // Imported with the engine's own decode limits and packet capacity, so the engine has to exist
    // first.
    auto imported = import_audio_source(take_path, engine_decode_limits(engine->settings()),
                                        engine->settings().packet_capacity_frames, {});
    EXPECT_TRUE(imported.has_value());
    asset = *imported;
    auto project = new_project("Song", 44100);
    project->assets.push_back(asset);
    auto history = new_history_from_project(std::move(*project));
    EXPECT_TRUE(history.has_value());
    session = std::make_unique<ProjectSession>(new_session(std::move(*history)));
  }

  // Installs counting detectors for both kinds (also as the SwiftF0 one).
  void use_counting_detectors() {
    // The hook captures this, so the fixture must stay at its address while the engine can still
    // build detectors. It takes effect only for detectors built after this call.
    engine->hooks.build_detector = [this](DetectorKind kind)
        -> std::expected<std::shared_ptr<PitchDetector>, EngineError> {
      builds.fetch_add(1);
      // The same two objects are handed out each time, so their call counts add up over several
      // builds. `builds` tells how often a detector was asked for, `calls` how often one ran. The
      // casts give both branches of the conditional one type.
      return kind == DetectorKind::Yin ? std::static_pointer_cast<PitchDetector>(yin)
                                       : std::static_pointer_cast<PitchDetector>(swift);
    };
  }

  // Declared first and so destroyed last: the session and the engine are gone before the folder
  // that holds the take.
  scratch_dir::ScratchDir dir;
  std::filesystem::path take_path;
  std::unique_ptr<Engine> engine;
  AudioAsset asset;
  std::unique_ptr<ProjectSession> session;
  std::shared_ptr<CountingDetector> yin = std::make_shared<CountingDetector>(DetectorKind::Yin);
  std::shared_ptr<CountingDetector> swift =
      std::make_shared<CountingDetector>(DetectorKind::SwiftF0);
  std::atomic<int> builds{0};
};

}  // namespace merrow_engine::test_support
