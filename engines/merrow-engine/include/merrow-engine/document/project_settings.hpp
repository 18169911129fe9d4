// The project-wide settings of a project: render ("render"), default export ("export") and
// tuning ("tuning"), with their defaults and the checks a project must pass.
//
// The readers check nothing but the concert pitch (a render rate of 4000 Hz reads); the range
// checks below run when a project is created, opened or changed. Their JSON forms are in
// document_json.hpp.
//
// Threads: plain values and pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "codec-core/audio_export.hpp"
#include "codec-core/pcm_quantize.hpp"
#include "harmony-core/midi.hpp"
#include "harmony-core/targets.hpp"
#include "merrow-engine/document/project_error.hpp"

namespace merrow_engine {

enum class RenderQuality : std::uint8_t { Preview = 0, Final = 1 };
enum class RenderEngine : std::uint8_t { Natural = 0, Classic = 1 };

struct RenderSettings {
  std::uint32_t sample_rate = 0;  // Hz of the project timeline; never 0 once read
  RenderQuality quality = RenderQuality::Preview;
  RenderEngine engine = RenderEngine::Natural;

  friend bool operator==(const RenderSettings&, const RenderSettings&) = default;
};

// Audio with an encoding, or MIDI. `encoding` is meaningful for audio only.
struct ExportFormat {
  enum class Kind : std::uint8_t { Audio = 0, Midi = 1 };
  Kind kind = Kind::Audio;
  codec_core::AudioExportFormat encoding = codec_core::AudioExportFormat::WavFloat;

  static constexpr ExportFormat audio(codec_core::AudioExportFormat encoding) noexcept {
    return {Kind::Audio, encoding};
  }
  static constexpr ExportFormat midi() noexcept {
    return {Kind::Midi, codec_core::AudioExportFormat::WavFloat};
  }
  // Equal kinds; audio formats also compare their encodings.
  friend constexpr bool operator==(const ExportFormat& a, const ExportFormat& b) noexcept {
    return a.kind == b.kind && (a.kind == Kind::Midi || a.encoding == b.encoding);
  }
};

struct ExportSettings {
  std::uint32_t sample_rate = 0;  // Hz of exported audio; never 0 once read
  ExportFormat format;
  codec_core::Dither dither;  // none, or TPDF with a seed for the WAV and FLAC writers

  friend bool operator==(const ExportSettings&, const ExportSettings&) = default;
};

struct TuningSettings {
  harmony_core::ConcertPitch concert_pitch;  // 440 Hz by default
  std::optional<harmony_core::TargetRules> rules;  // none: the default target rules apply
  bool automatic = true;  // derive a target for every note when rendering

  friend bool operator==(const TuningSettings&, const TuningSettings&) = default;
};

// A new project's settings at `sample_rate`: {rate, "final", "natural"} and
// {rate, audio "wav-float", no dither}.
RenderSettings new_render_settings(std::uint32_t sample_rate) noexcept;
ExportSettings new_export_settings(std::uint32_t sample_rate) noexcept;

// The rules tuning uses: the project's own, else harmony-core's default rules.
harmony_core::TargetRules effective_target_rules(const TuningSettings& tuning);

inline constexpr std::uint32_t kMinProjectSampleRate = 8000;
inline constexpr std::uint32_t kMaxProjectSampleRate = 192000;
inline constexpr std::string_view kSampleRateText =
    "project sample rate must be between 8000 and 192000 Hz";
inline constexpr std::string_view kDitherText = "dither applies to integer PCM exports";

// The render rate in 8000..=192000, else Invalid kSampleRateText.
std::expected<void, ProjectError> validate_render_settings(const RenderSettings& render);
// The export rate in 8000..=192000 (the same text as for the render rate), then TPDF dither
// only with an integer encoding, else Invalid kDitherText.
std::expected<void, ProjectError> validate_export_settings(const ExportSettings& exported);

}  // namespace merrow_engine
