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

constexpr double kLevelDivisor = 512.0;
constexpr double kLevelFloorRms = 1e-7;
constexpr float kLevelFloorDbfs = -140.0f;

constexpr double kRepairNeighbourCents = 85.0;
constexpr double kRepairOctaveResidueCents = 95.0;
constexpr double kRepairOutlierCents = 260.0;
constexpr float kRepairOutlierConfidence = 0.78f;

// Periodicity checks: the window each lag is judged over, the search around a reading's
// period, and what counts as a clear or a poor repetition of the waveform.
constexpr std::size_t kPeriodWindowMin = 512;
constexpr std::size_t kPeriodWindowMax = 1024;
constexpr double kPeriodSearch = 0.04;        // +-4 % of the period (about 68 cents)
constexpr double kPeriodicDip = 0.25;         // below: the frame repeats at this lag
constexpr double kPoorDip = 0.2;              // above: the reading's lag repeats poorly
constexpr double kOctaveGain = 0.5;           // the octave's dip must be this much deeper
constexpr double kRefineCents = 40.0;         // a refined period moves the reading no further
constexpr double kOctaveSlipTolerance = 0.15; // the half lag may repeat this much worse
// An octave slip lies this far below one neighbour, and at least the second far below the
// other (a leap of a fourth or more, seen at twice the lower note's period).
constexpr double kSlipBelowCents = 900.0;
constexpr double kSlipOtherCents = 500.0;
constexpr double kSlipRunCents = 300.0;  // the frames of one slip read within this of each other
constexpr std::size_t kSlipMaxFrames = 3;     // longer runs are sung, not slipped
constexpr std::size_t kSlipReach = 3;         // unvoiced frames between a run and a neighbour
constexpr double kSlipNeighbourDip = 1.0;     // below: a neighbour's period repeats at all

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

  const float frame_confidence = peak < kSilentFramePeak ? 0.0f : confidence;
  const bool voiced = pitch && *pitch >= settings.min_hz && *pitch <= settings.max_hz &&
                      peak >= kSilentFramePeak &&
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

namespace {

// How far the waveform around analysis sample `h` is from repeating after `lag` samples:
// sum (x[i] - x[i + lag])^2 / sum (x[i]^2 + x[i + lag]^2) over a window centred on h,
// 0 for an exact repetition, about 1 for none. Nothing where the window leaves the audio.
std::optional<double> lag_dip(std::span<const float> s, std::size_t h, std::size_t lag,
                              std::size_t window) {
  const std::size_t reach = (window + lag) / 2;
  if (h < reach || h - reach + window + lag > s.size()) return std::nullopt;
  const float* a = s.data() + (h - reach);
  const float* b = a + lag;
  double diff = 0.0;
  double energy = 0.0;
  for (std::size_t i = 0; i < window; ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    diff += d * d;
    energy += static_cast<double>(a[i]) * a[i] + static_cast<double>(b[i]) * b[i];
  }
  if (energy <= 0.0) return std::nullopt;
  return diff / energy;
}

struct Dip {
  double period = 0.0;  // samples, between integer lags
  double value = 1.0;
};

// The deepest dip within +-4 % of `period`, placed between lags by a parabola.
std::optional<Dip> deepest_dip(std::span<const float> s, std::size_t h, double period) {
  if (!(period >= 2.0)) return std::nullopt;
  const auto lo = static_cast<std::size_t>(std::max(2.0, std::floor(period * (1.0 - kPeriodSearch))));
  const auto hi = static_cast<std::size_t>(std::ceil(period * (1.0 + kPeriodSearch)));
  const std::size_t window =
      std::clamp<std::size_t>(2 * hi, kPeriodWindowMin, kPeriodWindowMax);
  std::vector<double> values;
  values.reserve(hi - lo + 3);
  for (std::size_t lag = lo - 1; lag <= hi + 1; ++lag) {
    const auto v = lag_dip(s, h, lag, window);
    if (!v) return std::nullopt;
    values.push_back(*v);
  }
  std::size_t best = 1;
  for (std::size_t k = 2; k + 1 < values.size(); ++k) {
    if (values[k] < values[best]) best = k;
  }
  const double y0 = values[best - 1];
  const double y1 = values[best];
  const double y2 = values[best + 1];
  const double curve = y0 - 2.0 * y1 + y2;
  double shift = 0.0;
  if (curve > 0.0) shift = std::clamp(0.5 * (y0 - y2) / curve, -0.5, 0.5);
  Dip dip;
  dip.period = static_cast<double>(lo - 1 + best) + shift;
  dip.value = std::max(0.0, y1 - 0.25 * (y0 - y2) * shift);
  return dip;
}

void set_pitch(PitchFrame& frame, double hz, const PitchDetectionSettings& settings) {
  const auto narrowed = pcm_core::hz_as_f32(hz);
  if (narrowed && *narrowed >= settings.min_hz && *narrowed <= settings.max_hz) {
    frame.pitch = *narrowed;
  }
}

// A reading whose lag repeats poorly while twice that lag repeats clearly is an octave
// high: the model heard a strong second harmonic as the voice. A reading the waveform
// confirms is moved to the period it shows (the model's bins are about 70 cents wide).
void check_reading_period(std::span<const float> s, PitchFrame& frame, bool refine,
                          const PitchDetectionSettings& settings) {
  if (!frame.pitch) return;
  const double hz = *frame.pitch;
  const double period = static_cast<double>(kAnalysisRate) / hz;
  const auto own = deepest_dip(s, frame.analysis_position, period);
  if (!own) return;
  if (own->value > kPoorDip) {
    const auto twice = deepest_dip(s, frame.analysis_position, 2.0 * period);
    if (twice && twice->value < kPeriodicDip && twice->value < kOctaveGain * own->value) {
      set_pitch(frame, static_cast<double>(kAnalysisRate) / twice->period, settings);
      return;
    }
  }
  if (refine && own->value < kPeriodicDip) {
    const double refined = static_cast<double>(kAnalysisRate) / own->period;
    if (std::fabs(cents_between(refined, hz)) <= kRefineCents) set_pitch(frame, refined, settings);
  }
}

// A short run of frames an octave or more outside the voiced frames on both sides of it,
// below both or above both, is a slip at a leap: a window across a leap of a fifth repeats
// best at the two notes' common period (an octave below the lower note), and a model may
// hear their common harmonic. Each frame of the run is read again at the period of each
// neighbour and takes the one the waveform repeats at better, where it repeats at all; a
// run below both neighbours is also moved up an octave where half its period repeats
// about as well as its own.
void check_octave_slips(std::span<const float> s, std::span<PitchFrame> frames,
                        const PitchDetectionSettings& settings) {
  const std::size_t n = frames.size();
  const auto voiced = [&](std::size_t k) { return k < n && frames[k].pitch.has_value(); };
  // Cents from `reference` to frame k, counted away from the neighbours (up for a run above).
  const auto outside = [&](std::size_t k, double reference, double sign) {
    return sign * cents_between(*frames[k].pitch, reference);
  };
  std::size_t i = 0;
  while (i < n) {
    // The voiced frame before, across a short unvoiced gap (a leap often has one).
    std::size_t p = i;
    while (p > 0 && i - p < kSlipReach && !voiced(p - 1)) --p;
    if (!voiced(i) || p == 0 || !voiced(p - 1)) {
      ++i;
      continue;
    }
    const double before = *frames[p - 1].pitch;
    const double sign = cents_between(*frames[i].pitch, before) < 0.0 ? -1.0 : 1.0;
    if (outside(i, before, sign) < kSlipOtherCents) {
      ++i;
      continue;
    }
    std::size_t end = i;
    // The run: frames that read as this one does (a slip keeps its wrong octave).
    while (voiced(end) && end - i <= kSlipMaxFrames && outside(end, before, sign) >= kSlipOtherCents &&
           std::fabs(cents_between(*frames[end].pitch, *frames[i].pitch)) < kSlipRunCents) {
      ++end;
    }
    std::size_t q = end;
    while (q < n && q - end < kSlipReach && !voiced(q)) ++q;
    // A neighbour that is itself a slip of one frame, far from the frames on both sides of
    // it, is passed over; it is read again in its turn, beside this run's new readings.
    const auto far = [&](std::size_t k, double reference) {
      return std::fabs(cents_between(*frames[k].pitch, reference)) >= kSlipBelowCents;
    };
    if (voiced(q) && voiced(q + 1) && far(q, before) && far(q, *frames[q + 1].pitch)) ++q;
    if (end - i <= kSlipMaxFrames && voiced(q)) {
      const double after = *frames[q].pitch;
      bool outside_both = true;
      for (std::size_t k = i; k < end; ++k) {
        outside_both = outside_both && outside(k, after, sign) >= kSlipOtherCents &&
                       (outside(k, before, sign) >= kSlipBelowCents ||
                        outside(k, after, sign) >= kSlipBelowCents);
      }
      for (std::size_t k = i; outside_both && k < end; ++k) {
        const std::size_t h = frames[k].analysis_position;
        std::optional<Dip> best;
        for (const double neighbour : {before, after}) {
          const auto dip = deepest_dip(s, h, static_cast<double>(kAnalysisRate) / neighbour);
          if (dip && dip->value < kSlipNeighbourDip && (!best || dip->value < best->value)) {
            best = dip;
          }
        }
        if (!best && sign < 0.0) {
          const double period = static_cast<double>(kAnalysisRate) / *frames[k].pitch;
          const auto own = deepest_dip(s, h, period);
          const auto half = deepest_dip(s, h, period / 2.0);
          if (own && half && half->value <= own->value + kOctaveSlipTolerance) best = half;
        }
        if (best) set_pitch(frames[k], static_cast<double>(kAnalysisRate) / best->period, settings);
      }
    }
    i = std::max(end, i + 1);
  }
}

}  // namespace

void check_pitch_periodicity(std::span<const float> samples, std::span<PitchFrame> frames,
                             bool refine, const PitchDetectionSettings& settings) {
  for (PitchFrame& frame : frames) check_reading_period(samples, frame, refine, settings);
  check_octave_slips(samples, frames, settings);
}

PitchTrack finish_pitch_track(AnalysisPcm pcm, DetectorId detector,
                              std::vector<PitchFrame> frames,
                              const PitchDetectionSettings& settings) {
  if (settings.repair_isolated_errors) {
    check_pitch_periodicity(pcm.samples(), frames, detector == DetectorId::SwiftF0, settings);
    repair_isolated_pitch_errors(frames, settings);
  }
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
