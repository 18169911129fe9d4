#include "pitch-core/contour/analysis_preparation.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "pcm-core/numeric.hpp"
#include "pitch-core/contour/cents.hpp"
#include "resample-core/resample/convert.hpp"

namespace pitch_core {

namespace {

constexpr float kSilencePeak = 0.001f;
constexpr double kLevelDivisor = 512.0;
constexpr double kLevelFloorRms = 1e-7;
constexpr float kLevelFloorDbfs = -140.0f;

constexpr double kRepairNeighbourCents = 85.0;
constexpr double kRepairOctaveResidueCents = 95.0;
constexpr double kRepairOutlierCents = 260.0;
constexpr float kRepairOutlierConfidence = 0.78f;

bool all_finite(std::span<const float> samples) noexcept {
  return std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); });
}

}  // namespace

std::expected<AnalysisPcm, PitchAnalysisError> prepare_analysis_pcm(
    const pcm_core::AudioBuffer& source) {
  if (!pcm_core::validate_pcm(source)) {
    return std::unexpected(PitchAnalysisError::invalid_input(kInvalidSourcePcmReason));
  }
  if (source.samples.empty() || source.sample_rate < kMinSourceRate ||
      source.sample_rate > kMaxSourceRate) {
    return std::unexpected(PitchAnalysisError::invalid_input(kUnsupportedSourceReason));
  }

  AnalysisPcm pcm;
  pcm.source_frames_ = source.frames();
  pcm.source_rate_ = source.sample_rate;
  const bool mono = source.layout.kind == pcm_core::ChannelLayoutKind::Mono;
  if (mono && source.sample_rate == kAnalysisRate) {
    // Already analysis audio, and validated finite above.
    pcm.borrowed_ = true;
    pcm.view_ = source.samples.data();
    pcm.view_size_ = source.samples.size();
    return pcm;
  }

  // The mean of one channel is the channel itself, so a mono source skips the mixdown copy.
  auto converted = mono ? resample_core::convert_sample_rate(source, kAnalysisRate)
                        : resample_core::convert_sample_rate(pcm_core::downmix_to_mono(source),
                                                             kAnalysisRate);
  if (!converted) {
    return std::unexpected(PitchAnalysisError::from_resample(std::move(converted.error())));
  }
  if (converted->samples.empty() || !all_finite(converted->samples)) {
    return std::unexpected(PitchAnalysisError::invalid_input(kNoFiniteAnalysisPcmReason));
  }
  pcm.owned_ = std::move(converted->samples);
  return pcm;
}

std::expected<PitchFrame, PitchAnalysisError> build_pitch_frame(
    const AnalysisPcm& pcm, std::uint64_t frame_index, std::optional<double> estimate_hz,
    float confidence, const PitchDetectionSettings& settings) {
  if (!(confidence >= 0.0f && confidence <= 1.0f)) {
    return std::unexpected(PitchAnalysisError::inference(std::string(kInvalidConfidenceText)));
  }
  std::optional<float> pitch;
  if (estimate_hz) {
    const auto narrowed = pcm_core::hz_as_f32(*estimate_hz);
    if (!narrowed) {
      return std::unexpected(PitchAnalysisError::inference(std::string(kInvalidPitchText)));
    }
    pitch = *narrowed;
  }

  const auto start = pcm_core::checked_mul<std::uint64_t>(frame_index, kAnalysisHop);
  const auto source_position =
      start ? pitch_source_position(*start, pcm.source_rate(), pcm.analysis_rate())
            : std::nullopt;
  if (!source_position) {
    return std::unexpected(PitchAnalysisError::invalid_input(kSourceTimestampOverflowReason));
  }

  const std::span<const float> s = pcm.samples();
  const std::uint64_t n = s.size();
  const std::uint64_t h = *start;
  const auto clip = [n](std::uint64_t v) { return static_cast<std::size_t>(std::min(v, n)); };
  // h + 256 cannot overflow once h is inside the audio.
  const std::size_t frame_end = h >= n ? clip(n) : clip(h + kAnalysisHop);

  float peak = 0.0f;
  for (std::size_t i = clip(h); i < frame_end; ++i) peak = std::max(peak, std::fabs(s[i]));

  float level = kLevelFloorDbfs;
  const std::size_t level_begin = clip(h >= kAnalysisHop ? h - kAnalysisHop : 0);
  const std::size_t level_end = frame_end;
  if (level_begin < level_end) {
    // Four partial sums, so the adds do not wait on one another.
    double part[4] = {0.0, 0.0, 0.0, 0.0};
    std::size_t i = level_begin;
    for (; i + 4 <= level_end; i += 4) {
      for (std::size_t lane = 0; lane < 4; ++lane) {
        const double v = s[i + lane];
        part[lane] += v * v;
      }
    }
    for (; i < level_end; ++i) {
      const double v = s[i];
      part[0] += v * v;
    }
    const double sum = (part[0] + part[1]) + (part[2] + part[3]);
    const double rms = std::max(std::sqrt(sum / kLevelDivisor), kLevelFloorRms);
    level = static_cast<float>(20.0 * std::log10(rms));
  }

  const float frame_confidence = peak < kSilencePeak ? 0.0f : confidence;
  const bool voiced = pitch && *pitch >= settings.min_hz && *pitch <= settings.max_hz &&
                      peak >= kSilencePeak &&
                      frame_confidence >= settings.confidence_threshold &&
                      level >= settings.min_level_dbfs;

  PitchFrame frame;
  frame.analysis_position = h;
  frame.source_position = *source_position;
  frame.raw_pitch_hz = estimate_hz;
  frame.raw_confidence = confidence;
  frame.confidence = frame_confidence;
  frame.pitch = voiced ? pitch : std::nullopt;
  frame.level_dbfs = level;
  return frame;
}

void repair_isolated_pitch_errors(std::span<PitchFrame> frames,
                                  const PitchDetectionSettings& settings) {
  if (frames.size() < 3) return;
  // Every visit reads the pitches as they were before the repair.
  std::vector<std::optional<float>> before(frames.size());
  std::transform(frames.begin(), frames.end(), before.begin(),
                 [](const PitchFrame& f) { return f.pitch; });

  for (std::size_t i = 1; i + 1 < frames.size(); ++i) {
    if (!before[i - 1] || !before[i] || !before[i + 1]) continue;
    const double prev = *before[i - 1];
    const double cur = *before[i];
    const double next = *before[i + 1];

    const double span = cents_between(next, prev);
    if (std::fabs(span) > kRepairNeighbourCents) continue;
    const double dev = cents_between(cur, prev) - span / 2.0;
    const double octaves = std::round(dev / 1200.0);  // halves away from zero

    double candidate = 0.0;
    if (std::fabs(octaves) >= 1.0 &&
        std::fabs(dev - 1200.0 * octaves) < kRepairOctaveResidueCents) {
      candidate = cur * std::exp2(-octaves);
    } else if (std::fabs(dev) > kRepairOutlierCents &&
               frames[i].confidence < kRepairOutlierConfidence) {
      candidate = prev * std::exp2(span / 2400.0);
    } else {
      continue;
    }

    const auto narrowed = pcm_core::hz_as_f32(candidate);
    if (narrowed && *narrowed >= settings.min_hz && *narrowed <= settings.max_hz) {
      frames[i].pitch = *narrowed;
    }
  }
}

PitchTrack finish_pitch_track(AnalysisPcm pcm, DetectorId detector,
                              std::vector<PitchFrame> frames,
                              const PitchDetectionSettings& settings) {
  if (settings.repair_isolated_errors) repair_isolated_pitch_errors(frames, settings);
  PitchTrack track;
  track.detector = detector;
  track.source_rate = pcm.source_rate();
  track.analysis_rate = pcm.analysis_rate();
  track.source_frames = pcm.source_frames();
  track.analysis_hop = kAnalysisHop;
  track.frames = std::move(frames);
  return track;  // `pcm` and its owned samples go here
}

}  // namespace pitch_core
