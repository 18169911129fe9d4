/*
 * Builds engines from checked settings, opens audio files through a replaceable provider, and
 * writes rendered audio to disk. new_engine passes the standard provider to
 * new_engine_with_provider, which validates the settings before it constructs the Engine. Reading
 * goes from source_provider().open_source to a SourceDecoder that hands out packets; the standard
 * one wraps codec_core with limits drawn from the engine's settings. Writing goes through
 * write_rendered_audio, which validates, resamples if asked, and then exports. Failures from
 * codec, PCM and resampling code are turned into EngineError.
 */
#include "merrow-engine/context/engine.hpp"

#include <limits>
#include <string>
#include <utility>

#include "merrow-engine/context/pitch_detector.hpp"
#include "pcm-core/numeric.hpp"
#include "resample-core/resample/convert.hpp"

namespace merrow_engine {

namespace {

// Owns the snapshot decoder and forwards to it, so callers see only the SourceDecoder interface.
// Treat the reference from info as valid only while this object lives.
class StandardDecoder final : public SourceDecoder {
 public:
  explicit StandardDecoder(codec_core::SnapshotDecoder decoder) : decoder_(std::move(decoder)) {}
  const SourceDescription& info() const noexcept override {
    return codec_core::source_info(decoder_);
  }
  std::expected<std::optional<SourcePacket>, codec_core::DecodeError> next_packet() override {
    return codec_core::read_source_snapshot(decoder_);
  }

 private:
  codec_core::SnapshotDecoder decoder_;
};

class StandardProvider final : public SourceProvider {
 public:
  std::expected<std::unique_ptr<SourceDecoder>, EngineError> open_source(
      const std::filesystem::path& path, const Engine& engine) const override {
    const EngineSettings& settings = engine.settings();
    auto decoder = codec_core::decode_snapshot_pcm(path, engine_decode_limits(settings),
                                                   settings.packet_capacity_frames);
    if (!decoder) return std::unexpected(EngineError::from(std::move(decoder.error())));
    return std::make_unique<StandardDecoder>(std::move(*decoder));
  }
};

}  // namespace

EngineSettings default_engine_settings() { return EngineSettings{}; }

// Both ends of the thread range are valid, so 1 and 64 pass while 0 and 65 fail. A zero packet
// capacity fails, while exactly kMaxPacketCapacityFrames passes.
std::expected<void, EngineError> validate_render_ceilings(const EngineSettings& s) {
  if (s.max_encoded_bytes == 0 || s.max_duration_seconds == 0 || s.memory_ceiling_bytes < 4 ||
      s.packet_capacity_frames == 0 || s.packet_capacity_frames > kMaxPacketCapacityFrames) {
    return std::unexpected(EngineError::invalid_input(std::string(kEngineCeilingsText)));
  }
  if (s.swift_f0_threads < 1 || s.swift_f0_threads > 64) {
    return std::unexpected(EngineError::invalid_input(std::string(kEngineSwiftThreadsText)));
  }
  return {};
}

// Frame and sample counts are left open, so length is bounded by duration and encoded size. More
// than two channels, or a rate outside 8000 to 192000 Hz, falls outside these limits.
codec_core::DecodeLimits engine_decode_limits(const EngineSettings& settings) noexcept {
  constexpr auto all = std::numeric_limits<std::uint64_t>::max();
  return codec_core::DecodeLimits{
      .max_encoded_bytes = settings.max_encoded_bytes,
      .max_channels = 2,
      .max_duration_seconds = settings.max_duration_seconds,
      .max_frames = all,
      .max_samples = all,
      .min_sample_rate = 8000,
      .max_sample_rate = 192000,
  };
}

// The artifact cache gets three quarters of cache_bytes, rounded up, and analysis a twentieth,
// rounded down: 1000 gives 750 and 50. Without a configured parallelism the pool is sized from the
// machine.
Engine::Engine(EngineSettings settings, std::shared_ptr<const SourceProvider> provider)
    : artifacts(settings.cache_bytes - settings.cache_bytes / 4),
      analysis(settings.cache_bytes / 20),
      render_pool(settings.memory_ceiling_bytes, settings.render_parallelism
                                                     ? settings.render_parallelism
                                                     : system_available_parallelism()),
      settings_(std::move(settings)),
      provider_(std::move(provider)) {}

Engine::~Engine() = default;

std::shared_ptr<const SourceProvider> standard_source_provider() {
  // Built on first use; the language makes this initialisation run once even when threads race,
  // and callers then share the object.
  static const auto provider = std::make_shared<const StandardProvider>();
  return provider;
}

std::expected<std::unique_ptr<Engine>, EngineError> new_engine(EngineSettings settings) {
  return new_engine_with_provider(std::move(settings), standard_source_provider());
}

std::expected<std::unique_ptr<Engine>, EngineError> new_engine_with_provider(
    EngineSettings settings, std::shared_ptr<const SourceProvider> provider) {
  if (auto valid = validate_render_ceilings(settings); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return std::make_unique<Engine>(std::move(settings), std::move(provider));
}

std::expected<SourceDescription, EngineError> inspect_audio_file(
    const Engine& engine, const std::filesystem::path& path) {
  auto decoder = engine.source_provider().open_source(path, engine);
  if (!decoder) return std::unexpected(std::move(decoder.error()));
  // info() returns a reference, and the by-value return type copies the description before the
  // decoder is destroyed. No packet is read here.
  return (*decoder)->info();
}

// Checks the size of a resample without doing it, so an oversized request fails before the
// conversion takes memory.
std::expected<void, EngineError> plan_output_resample(const Engine& engine,
                                                      const pcm_core::AudioBuffer& buffer,
                                                      std::uint64_t frames,
                                                      std::uint32_t target_rate) {
  using pcm_core::u128;
  const std::uint32_t source_rate = buffer.sample_rate;
  if (source_rate == 0) return std::unexpected(EngineError::invalid_input("zero sample rate"));
  if (target_rate < 8000 || target_rate > 192000) {
    return std::unexpected(
        EngineError::invalid_input("output sample rate must be between 8000 and 192000 Hz"));
  }
  // Rounds to the nearest frame: 1001 frames from 44100 to 48000 Hz is 1089.52, giving 1090. The
  // product needs 128 bits because frames may fill 64.
  const u128 out_frames =
      (static_cast<u128>(frames) * target_rate + source_rate / 2) / source_rate;
  if (out_frames > std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(EngineError::invalid_input("resampled length exceeds the timeline"));
  }
  return check_pcm_ceiling(out_frames, buffer.channel_count(), engine.settings().memory_ceiling_bytes);
}

std::expected<void, EngineError> write_rendered_audio(const Engine& engine,
                                                      const pcm_core::AudioBuffer& buffer,
                                                      const RenderedAudioOutput& output,
                                                      bool replace,
                                                      const sync_core::CancelToken& cancel,
                                                      const std::filesystem::path& destination) {
  if (is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
  if (auto valid = pcm_core::validate_pcm(buffer); !valid) {
    return std::unexpected(EngineError::from(valid.error()));
  }
  std::optional<pcm_core::AudioBuffer> converted;
  // A rate of 0 keeps the buffer's own rate, as does an equal one; converted then stays empty and
  // the original buffer is handed to the writer.
  if (output.sample_rate != 0 && output.sample_rate != buffer.sample_rate) {
    if (auto planned = plan_output_resample(engine, buffer, buffer.frames(), output.sample_rate);
        !planned) {
      return std::unexpected(std::move(planned.error()));
    }
    auto result = resample_core::convert_sample_rate(buffer, output.sample_rate);
    if (!result) return std::unexpected(EngineError::from(std::move(result.error())));
    converted = std::move(*result);
  }
  codec_core::AudioExportRequest request;
  request.destination = destination;
  request.format = output.format;
  request.dither = output.dither;
  auto written = codec_core::write_audio_file_atomic(request, converted ? *converted : buffer,
                                                     replace, cancel);
  if (!written) {
    switch (written.error().kind) {
      case codec_core::ExportErrorKind::Cancelled:
        return std::unexpected(EngineError::cancelled());
      case codec_core::ExportErrorKind::Codec:
        return std::unexpected(EngineError::from(std::move(written.error().codec)));
      case codec_core::ExportErrorKind::Io:
        return std::unexpected(EngineError::from(std::move(written.error().io)));
    }
  }
  return {};
}

}  // namespace merrow_engine
