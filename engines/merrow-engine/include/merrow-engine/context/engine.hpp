// The engine context: what every engine operation receives besides the session view and
// the cancel token. It carries the validated settings, the provider through which every
// audio file is opened for decoding, the slot of the one shared SwiftF0 detector, the
// artefact cache with the three analysis sections, and the render pool.
//
// Threads: built once, then shared by reference among the job threads and the render
// pool. Settings and provider are immutable; the detector slot and every cache section
// have their own lock, and no operation holds two of them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "codec-core/audio_decode.hpp"
#include "codec-core/audio_export.hpp"
#include "merrow-engine/context/artifact_cache.hpp"
#include "merrow-engine/context/detection_settings.hpp"
#include "merrow-engine/context/render_pool.hpp"
#include "merrow-engine/context/source_decoder.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "onnx-core/poison_mutex.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/contour/pitch_track.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

class PitchDetector;

inline constexpr std::string_view kEngineCeilingsText =
    "audio resource ceilings must be positive and packet capacity must be at most 1048576 "
    "frames";
inline constexpr std::string_view kEngineSwiftThreadsText =
    "SwiftF0 CPU thread count must be between 1 and 64";
inline constexpr std::uint64_t kMaxPacketCapacityFrames = 1048576;

struct EngineSettings {
  std::optional<std::filesystem::path> onnx_runtime_path;    // the user's ONNX Runtime library
  std::string onnx_runtime_origin;                           // where it was given, for messages
  std::optional<std::filesystem::path> swift_f0_model_path;  // a model file instead of the embedded one
  std::uint64_t swift_f0_threads = 2;                        // 1..=64
  std::uint64_t max_encoded_bytes = 8589934592;              // nonzero
  std::uint64_t max_duration_seconds = 14400;                // nonzero, at the source's rate
  std::uint64_t memory_ceiling_bytes = 1073741824;           // at least 4; PCM at 4 bytes per sample
  std::uint64_t packet_capacity_frames = 65536;              // 1..=1048576
  std::uint64_t cache_bytes = 268435456;                     // T: the artefact caches' budget
  // Stands in for the system's report of its parallelism when sizing the render pool
  // (tests and benchmarks compare pool sizes in one process).
  std::optional<std::size_t> render_parallelism;
};

EngineSettings default_engine_settings();

// Ceilings first, then the SwiftF0 thread count (InvalidInput with the texts above).
std::expected<void, EngineError> validate_render_ceilings(const EngineSettings& settings);

// The limits the standard provider opens every file with.
codec_core::DecodeLimits engine_decode_limits(const EngineSettings& settings) noexcept;

// Replacements for tests and benchmarks; empty members keep the standard behaviour.
struct EngineHooks {
  // Whether an ONNX Runtime library can be located (instead of the locator).
  std::function<bool()> onnx_runtime_found;
  // Builds the detector of a kind (instead of the YIN detector or the SwiftF0 session).
  std::function<std::expected<std::shared_ptr<PitchDetector>, EngineError>(DetectorKind)>
      build_detector;
  // Runs after a harmony voice window is rendered, before it is stored.
  std::function<void()> voice_rendered;
  // Called after a clip window is rendered and before it is stored (tests cancel there).
  std::function<void()> clip_window_rendered;
};

class Engine {
 public:
  Engine(EngineSettings settings, std::shared_ptr<const SourceProvider> provider);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  const EngineSettings& settings() const noexcept { return settings_; }
  const SourceProvider& source_provider() const noexcept { return *provider_; }

  ArtifactCache artifacts;      // budget T - T/4
  AnalysisSections analysis;    // pitch_tracks, note_sequences, spectra: T/20 each
  RenderPool render_pool;

  // The SwiftF0 detector while an analysis holds it, shared by the analyses that run at
  // once; the lock is held while it is built. Once the last analysis lets it go the model
  // and the runtime's working memory (over a hundred megabytes) go with it, and the next
  // analysis opens the model again (a few tens of milliseconds).
  onnx_core::PoisonMutex detector_lock;
  std::weak_ptr<PitchDetector> detector_slot;  // guarded by detector_lock

  EngineHooks hooks;  // set before the engine is shared

 private:
  EngineSettings settings_;
  std::shared_ptr<const SourceProvider> provider_;
};

// The standard provider over codec-core.
std::shared_ptr<const SourceProvider> standard_source_provider();

// Validates the settings and builds an engine with the standard provider.
std::expected<std::unique_ptr<Engine>, EngineError> new_engine(EngineSettings settings);
// The same with another provider (tests install fakes).
std::expected<std::unique_ptr<Engine>, EngineError> new_engine_with_provider(
    EngineSettings settings, std::shared_ptr<const SourceProvider> provider);

// A copy of the file's description; the decoder is released without reading a packet.
std::expected<SourceDescription, EngineError> inspect_audio_file(const Engine& engine,
                                                                 const std::filesystem::path& path);

// Checks that `frames` of `buffer` converted to `target_rate` fit the memory ceiling.
std::expected<void, EngineError> plan_output_resample(const Engine& engine,
                                                      const pcm_core::AudioBuffer& buffer,
                                                      std::uint64_t frames,
                                                      std::uint32_t target_rate);

// One audio output of an export: its encoding and sample rate (0: the buffer's own).
struct RenderedAudioOutput {
  codec_core::AudioExportFormat format = codec_core::AudioExportFormat::Wav24;
  codec_core::Dither dither;
  std::uint32_t sample_rate = 0;
};

// Writes a rendered buffer to `destination` through an atomic output file, converted to the
// output's rate first when it differs (within the memory ceiling). Cancelled before
// anything is written when the token is set; an invalid buffer is Audio; a converter
// failure Resample; the writer's failures Io, Codec or Cancelled with their own texts.
std::expected<void, EngineError> write_rendered_audio(const Engine& engine,
                                                      const pcm_core::AudioBuffer& buffer,
                                                      const RenderedAudioOutput& output,
                                                      bool replace,
                                                      const sync_core::CancelToken& cancel,
                                                      const std::filesystem::path& destination);

}  // namespace merrow_engine
