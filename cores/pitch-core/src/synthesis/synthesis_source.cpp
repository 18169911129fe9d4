#include "pitch-core/synthesis/synthesis_source.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

#include "pcm-core/numeric.hpp"

namespace pitch_core {
namespace {

constexpr std::uint32_t kSourceMinRate = 8000;
constexpr std::uint32_t kSourceMaxRate = 192000;
constexpr std::size_t kPointCancelStride = 1024;
constexpr std::uint64_t kStepCancelStride = 32;

constexpr double kMinEpochPitchHz = 25.0;
constexpr double kMaxEpochPitchOfRate = 0.2;
constexpr double kSlopeHalfWidthOfPeriod = 0.04;
constexpr double kPeriodSmoothing = 0.8;  // weight of the contour's period against the last one
constexpr double kSearchRadiusOfPeriod = 0.23;
constexpr double kTemplateSpanOfPeriod = 0.86;
constexpr double kMinTemplateEnergy = 1e-11;
constexpr double kMinEnergyRatio = 0.12;
constexpr double kMaxEnergyRatio = 8.0;
constexpr double kDistancePenalty = 0.13;
constexpr double kMinCorrelation = 0.68;
constexpr std::uint64_t kCoarseSteps = 18;
constexpr std::uint64_t kFinePassMinWidth = 35;

// Round half away from zero to a frame count; negative results count as 0.
std::uint64_t round_frames(double x) noexcept {
  return pcm_core::saturate_cast<std::uint64_t>(std::round(x));
}

}  // namespace

void match_epoch_candidates(const SynthesisPcmView& pcm, SourceSpan run,
                            const std::array<std::int64_t, kEpochTemplatePoints>& offsets,
                            const EpochTemplate& reference, double expected,
                            double expected_period, std::span<const std::uint64_t> candidates,
                            std::span<EpochMatch> out) noexcept {
  // kMatchLanes candidates side by side, each lane's sums in epoch_template's order: one
  // template's sums wait on each other, the candidates' do not.
  constexpr std::size_t kMatchLanes = 8;
  // Pairs of lanes in vectors of two, lane by lane the same arithmetic.
  using Pair = double __attribute__((vector_size(2 * sizeof(double))));
  constexpr std::size_t kPairs = kMatchLanes / 2;
  constexpr std::size_t points = kEpochTemplatePoints;
  const std::size_t total = std::min(candidates.size(), out.size());
  const std::uint64_t run_end = std::min<std::uint64_t>(run.end, pcm.frames);
  for (std::size_t first = 0; first < total; first += kMatchLanes) {
    const std::size_t count = std::min(total - first, kMatchLanes);
    // A mono source whose points all lie inside the run is read in place (the offsets
    // ascend); lanes past `count` repeat the first candidate.
    std::array<const float*, kMatchLanes> base{};
    bool in_place = pcm.channels == 1;
    for (std::size_t l = 0; l < kMatchLanes && in_place; ++l) {
      const std::uint64_t centre = candidates[first + (l < count ? l : 0)];
      const auto at = static_cast<std::int64_t>(std::min<std::uint64_t>(centre, std::uint64_t{1} << 62));
      in_place = at + offsets.front() >= static_cast<std::int64_t>(run.start) &&
                 at + offsets.back() < static_cast<std::int64_t>(run_end);
      if (in_place) base[l] = pcm.samples + at;
    }
    std::array<std::array<Pair, kPairs>, points> values{};
    if (in_place) {
      for (std::size_t j = 0; j < points; ++j) {
        const std::int64_t o = offsets[j];
        for (std::size_t g = 0; g < kPairs; ++g) {
          values[j][g] = Pair{static_cast<double>(base[2 * g][o]), static_cast<double>(base[2 * g + 1][o])};
        }
      }
    } else {
      for (std::size_t l = 0; l < count; ++l) {
        const std::uint64_t centre = candidates[first + l];
        for (std::size_t j = 0; j < points; ++j) {
          values[j][l / 2][l % 2] = static_cast<double>(mono_sample_at(pcm, centre, offsets[j], run));
        }
      }
    }
    std::array<Pair, kPairs> sum{};
    for (std::size_t j = 0; j < points; ++j) {
      for (std::size_t g = 0; g < kPairs; ++g) sum[g] += values[j][g];
    }
    std::array<Pair, kPairs> mean{};
    for (std::size_t g = 0; g < kPairs; ++g) mean[g] = sum[g] / static_cast<double>(points);
    std::array<Pair, kPairs> energy{};
    std::array<Pair, kPairs> dot{};
    for (std::size_t j = 0; j < points; ++j) {
      const double r = reference.values[j];
      for (std::size_t g = 0; g < kPairs; ++g) {
        const Pair v = values[j][g] - mean[g];
        energy[g] += v * v;
        dot[g] += r * v;
      }
    }
    for (std::size_t l = 0; l < count; ++l) {
      const double lane_energy = energy[l / 2][l % 2];
      const double ratio = lane_energy / reference.energy;
      EpochMatch result;
      if (ratio >= kMinEnergyRatio && ratio <= kMaxEnergyRatio) {
        result.correlation = dot[l / 2][l % 2] / std::sqrt(lane_energy * reference.energy);
        result.score = result.correlation -
                       kDistancePenalty * std::abs(static_cast<double>(candidates[first + l]) - expected) /
                           expected_period;
      }
      out[first + l] = result;
    }
  }
}

float mono_sample_at(const SynthesisPcmView& pcm, std::uint64_t position, std::int64_t offset,
                     SourceSpan run) noexcept {
  std::uint64_t x = 0;
  if (offset >= 0) {
    x = pcm_core::saturating_add(position, static_cast<std::uint64_t>(offset));
  } else {
    const std::uint64_t back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
    x = position >= back ? position - back : 0;
  }
  x = std::clamp(x, run.start, run.end - 1);
  if (pcm.channels == 2) {
    const float left = pcm.planar ? pcm.samples[x] : pcm.samples[2 * x];
    const float right = pcm.planar ? pcm.samples[pcm.frames + x] : pcm.samples[2 * x + 1];
    return (left + right) / 2.0f;
  }
  return pcm.samples[pcm.planar ? x : x * std::max<std::size_t>(pcm.channels, 1)];
}

EpochTemplate epoch_template(const SynthesisPcmView& pcm, std::uint64_t centre, SourceSpan run,
                             const std::array<std::int64_t, kEpochTemplatePoints>& offsets) noexcept {
  EpochTemplate t;
  double sum = 0.0;
  // A mono source whose points all lie inside the run is read in place (the offsets ascend):
  // the same samples mono_sample_at gives, without its clamps.
  const auto at = static_cast<std::int64_t>(std::min<std::uint64_t>(centre, std::uint64_t{1} << 62));
  const bool in_place = pcm.channels == 1 && at + offsets.front() >= static_cast<std::int64_t>(run.start) &&
                        at + offsets.back() < static_cast<std::int64_t>(std::min<std::uint64_t>(run.end, pcm.frames));
  for (std::size_t j = 0; j < kEpochTemplatePoints; ++j) {
    t.values[j] = in_place ? static_cast<double>(pcm.samples[static_cast<std::uint64_t>(at + offsets[j])])
                           : static_cast<double>(mono_sample_at(pcm, centre, offsets[j], run));
    sum += t.values[j];
  }
  const double mean = sum / static_cast<double>(kEpochTemplatePoints);
  for (double& v : t.values) {
    v -= mean;
    t.energy += v * v;
  }
  return t;
}

std::expected<void, SynthesisError> detect_epochs(SourceSpan run, SourceSpan prepared,
                                                  const SynthesisPcmView& pcm,
                                                  std::uint32_t pcm_rate,
                                                  const PitchContour& contour,
                                                  const sync_core::CancelToken& cancel,
                                                  std::vector<EpochRegion>& out) {
  const std::uint64_t a = run.start;
  const std::uint64_t b = run.end;
  if (prepared.end <= a || b <= prepared.start || b < a || b - a < 2) return {};

  const double contour_rate = static_cast<double>(contour.source_rate);
  const std::uint64_t gap_step =
      std::max<std::uint64_t>(static_cast<std::uint64_t>(pcm_rate) / 500, 1);

  std::vector<std::uint64_t> epochs;
  std::vector<float> fractions;
  auto close_list = [&] {
    if (epochs.size() >= 4) {
      EpochRegion region;
      region.first_epoch = epochs.front();
      region.last_epoch = epochs.back();
      region.run_start = a;
      region.run_end = b;
      for (std::size_t i = 1; i < epochs.size(); ++i) {
        region.max_spacing = std::max(region.max_spacing, epochs[i] - epochs[i - 1]);
      }
      region.epochs = std::move(epochs);
      region.fractions = std::move(fractions);
      out.push_back(std::move(region));
    }
    epochs.clear();
    fractions.clear();
  };

  std::array<std::int64_t, kEpochTemplatePoints> offsets{};
  std::vector<std::uint64_t> candidates;
  std::vector<EpochMatch> matches;
  std::vector<double> window;  // the refinement's raised cosine over 2 window_half + 1 frames
  std::int64_t window_half = -1;
  // Where the last two epochs lie to a fraction of a frame. Each epoch is found by matching
  // the previous one's waveform at whole frames; were it chained from that whole frame, the
  // rounding of every step would add up, and on a steady note the epochs would slide along
  // the period by its fractional part each period (a whole period in a second at 532 Hz and
  // 44.1 kHz), taking the grains' windows off the excitation and into cancelling overlaps.
  double last_exact = 0.0;
  double before_exact = 0.0;
  std::uint64_t p = a;
  for (std::uint64_t step = 0; p + 1 < b; ++step) {
    if (step % kStepCancelStride == 0 && sync_core::is_cancelled(cancel)) {
      return std::unexpected(SynthesisError::cancelled());
    }
    const std::optional<float> f = pitch_at(contour, p);
    if (!f || !(static_cast<double>(*f) >= kMinEpochPitchHz) ||
        !(static_cast<double>(*f) <= kMaxEpochPitchOfRate * contour_rate)) {
      close_list();
      p = pcm_core::saturating_add(p, gap_step);
      continue;
    }
    const double period = contour_rate / static_cast<double>(*f);

    if (epochs.empty()) {
      // The first epoch: the steepest point of the first expected period.
      const std::uint64_t h = std::max<std::uint64_t>(round_frames(kSlopeHalfWidthOfPeriod * period), 1);
      const std::uint64_t end = std::min(pcm_core::saturating_add(p, round_frames(period)), b - 1);
      std::uint64_t best = p;
      float best_slope = -1.0f;
      for (std::uint64_t n = p; n <= end; ++n) {
        const float ahead =
            mono_sample_at(pcm, std::min(pcm_core::saturating_add(n, h), b - 1), 0, run);
        const float behind = mono_sample_at(pcm, n >= h ? std::max(n - h, a) : a, 0, run);
        const float slope = std::abs(ahead - behind);
        if (slope > best_slope) {
          best_slope = slope;
          best = n;
        }
      }
      epochs.push_back(best);
      fractions.push_back(0.0f);
      last_exact = static_cast<double>(best);
      p = best;
      continue;
    }

    const std::uint64_t last = epochs.back();
    const double expected_period =
        epochs.size() == 1
            ? period
            : kPeriodSmoothing * period + (1.0 - kPeriodSmoothing) * (last_exact - before_exact);
    // Candidates are whole frames after the last epoch's whole frame; the expected one lies
    // a period after its exact position.
    const double expected = last_exact + expected_period;
    const double radius = kSearchRadiusOfPeriod * expected_period;
    const std::uint64_t lo = pcm_core::saturate_cast<std::uint64_t>(std::ceil(expected - radius));
    const std::uint64_t hi =
        std::min(pcm_core::saturate_cast<std::uint64_t>(std::floor(expected + radius)), b - 1);

    bool found = false;
    if (hi >= lo) {
      for (std::size_t j = 0; j < kEpochTemplatePoints; ++j) {
        const double at = static_cast<double>(j) / 24.0 - 0.5;
        offsets[j] = pcm_core::saturate_cast<std::int64_t>(
            std::round(expected_period * at * kTemplateSpanOfPeriod));
      }
      const EpochTemplate reference = epoch_template(pcm, last, run, offsets);
      if (reference.energy >= kMinTemplateEnergy) {
        const std::uint64_t s = std::max<std::uint64_t>((hi - lo) / kCoarseSteps, 1);
        // The coarse candidates lo, lo + s, .. up to hi, all matched before any is picked.
        candidates.clear();
        for (std::uint64_t c = lo;; c += s) {
          candidates.push_back(c);
          if (hi - c < s) break;
        }
        matches.resize(candidates.size());
        match_epoch_candidates(pcm, run, offsets, reference, expected, expected_period,
                               candidates, matches);
        std::uint64_t best = lo;
        EpochMatch best_value = matches[0];
        for (std::size_t i = 1; i < candidates.size(); ++i) {
          if (matches[i].score > best_value.score) {
            best_value = matches[i];
            best = candidates[i];
          }
        }
        if (hi - lo > kFinePassMinWidth) {
          const std::uint64_t from = best - lo >= s ? best - s : lo;
          const std::uint64_t to = std::min(best + s, hi);
          const std::uint64_t coarse_best = best;
          candidates.clear();
          for (std::uint64_t c = from; c <= to; ++c) {
            if (c != coarse_best) candidates.push_back(c);
          }
          matches.resize(candidates.size());
          match_epoch_candidates(pcm, run, offsets, reference, expected, expected_period,
                                 candidates, matches);
          for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (matches[i].score > best_value.score) {
              best_value = matches[i];
              best = candidates[i];
            }
          }
        }
        if (best_value.correlation >= kMinCorrelation) {
          // The match to a fraction of a frame (a parabola through the correlations around
          // it), carried over to the last epoch's exact position.
          // The correlation refined here is over every frame of the period under a raised
          // cosine: the template's few points make a peak whose sides differ even where
          // the match is exact, and a bias of a few hundredths of a frame adds up too.
          const auto half = static_cast<std::int64_t>(std::llround(0.5 * expected_period));
          // The three correlations at best - 1, best and best + 1 in one pass: the window
          // by rotation, each candidate frame read once.
          double shift = 0.0;
          if (best > lo && best < hi) {
            if (half != window_half) {
              // The window is kept while the half width holds, as it mostly does along a
              // note: its rotation's steps wait on each other.
              const double angle_step = std::numbers::pi / static_cast<double>(half + 1);
              const double rc = std::cos(angle_step);
              const double rs = std::sin(angle_step);
              double re = std::cos(angle_step * static_cast<double>(half));  // the window at j = -half
              double im = -std::sin(angle_step * static_cast<double>(half));
              window.resize(static_cast<std::size_t>(2 * half + 1));
              for (double& w : window) {
                w = 0.5 + 0.5 * re;
                const double next_re = re * rc - im * rs;
                im = re * rs + im * rc;
                re = next_re;
              }
              window_half = half;
            }
            std::array<double, 3> xy{};
            std::array<double, 3> yy{};
            double xx = 0.0;
            // A mono source whose reads all lie inside the run is read in place: the same
            // samples mono_sample_at gives, without its clamps.
            const auto reach = static_cast<std::uint64_t>(half) + 1;
            const bool in_place = pcm.channels == 1 && last >= run.start + reach &&
                                  best + reach < run.end;
            const float* xs = pcm.samples + last;
            const float* ys = pcm.samples + best;
            const auto at = [&](const float* base, std::uint64_t centre, std::int64_t j) noexcept {
              return in_place ? static_cast<double>(base[j]) : static_cast<double>(mono_sample_at(pcm, centre, j, run));
            };
            double y_before = at(ys, best, -half - 1);
            double y_here = at(ys, best, -half);
            for (std::int64_t j = -half; j <= half; ++j) {
              const double y_after = at(ys, best, j + 1);
              const double w = window[static_cast<std::size_t>(j + half)];
              const double x = at(xs, last, j);
              const double wx = w * x;
              xx += wx * x;
              xy[0] += wx * y_before;
              xy[1] += wx * y_here;
              xy[2] += wx * y_after;
              yy[0] += w * y_before * y_before;
              yy[1] += w * y_here * y_here;
              yy[2] += w * y_after * y_after;
              y_before = y_here;
              y_here = y_after;
            }
            // Only where the level holds: a period running into silence or an onset
            // skews the peak by more than the fraction it would find.
            const auto correlation = [&](std::size_t i) noexcept {
              if (!(xx > 0.0) || !(yy[i] >= 0.8 * xx && yy[i] <= 1.25 * xx)) return 0.0;
              return xy[i] / std::sqrt(xx * yy[i]);
            };
            const double left = correlation(0);
            const double middle = correlation(1);
            const double right = correlation(2);
            const double bend = left - 2.0 * middle + right;
            if (left > 0.0 && middle > 0.0 && right > 0.0 && bend < 0.0) {
              shift = std::clamp(0.5 * (left - right) / bend, -0.5, 0.5);
            }
          }
          const double exact =
              last_exact + (static_cast<double>(best) + shift - static_cast<double>(last));
          const std::uint64_t at = std::clamp(round_frames(exact), last + 1, b - 1);
          before_exact = last_exact;
          last_exact = exact;
          epochs.push_back(at);
          fractions.push_back(static_cast<float>(std::clamp(exact - static_cast<double>(at), -0.5, 0.5)));
          p = at;
          found = true;
        }
      }
    }
    if (!found) {
      close_list();
      p = pcm_core::saturating_add(last, std::max<std::uint64_t>(round_frames(expected_period), 1));
    }
  }
  close_list();
  return {};
}

std::expected<SynthesisSource, SynthesisError> build_synthesis_source(
    std::shared_ptr<const pcm_core::AudioBuffer> pcm,
    std::shared_ptr<const PitchContour> contour, std::optional<SourceSpan> range,
    const sync_core::CancelToken& cancel) {
  if (sync_core::is_cancelled(cancel)) return std::unexpected(SynthesisError::cancelled());
  const std::uint32_t rate = pcm ? pcm->sample_rate : 0;
  if (rate < kSourceMinRate || rate > kSourceMaxRate) {
    return std::unexpected(SynthesisError::invalid_input(kSourceRateReason));
  }
  const std::uint64_t frames = pcm->frames();
  if (!contour || contour->source_rate != rate || contour->source_frames != frames) {
    return std::unexpected(SynthesisError::invalid_input(kTimeBaseMismatchReason));
  }
  const SourceSpan prepared = range.value_or(SourceSpan{0, frames});
  if (prepared.end > frames) {
    return std::unexpected(SynthesisError::invalid_input(kPreparationOutsideSourceReason));
  }
  if (auto valid = pcm_core::validate_pcm(*pcm); !valid) {
    return std::unexpected(SynthesisError::from_pcm(valid.error()));
  }

  SynthesisSource source;
  source.region_start = prepared.start;
  source.region_end = prepared.end;
  if (prepared.start < prepared.end) {
    const SynthesisPcmView view = synthesis_pcm_view(*pcm);
    const std::vector<ContourPoint>& points = contour->points;
    bool in_run = false;
    std::uint64_t run_start = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (i % kPointCancelStride == 0 && sync_core::is_cancelled(cancel)) {
        return std::unexpected(SynthesisError::cancelled());
      }
      const ContourPoint& point = points[i];
      if (point.pitch) {
        if (!in_run) run_start = point.source_position;
        in_run = true;
      } else if (in_run) {
        in_run = false;
        if (auto done = detect_epochs({run_start, point.source_position}, prepared, view, rate,
                                      *contour, cancel, source.regions);
            !done) {
          return std::unexpected(done.error());
        }
      }
    }
    if (in_run) {
      if (auto done = detect_epochs({run_start, frames}, prepared, view, rate, *contour, cancel,
                                    source.regions);
          !done) {
        return std::unexpected(done.error());
      }
    }
  }
  if (sync_core::is_cancelled(cancel)) return std::unexpected(SynthesisError::cancelled());
  source.pcm = std::move(pcm);
  source.contour = std::move(contour);
  return source;
}

std::expected<SynthesisSource, SynthesisError> prepare_synthesis_source(
    std::shared_ptr<const pcm_core::AudioBuffer> pcm,
    std::shared_ptr<const PitchContour> contour, const sync_core::CancelToken& cancel) {
  return build_synthesis_source(std::move(pcm), std::move(contour), std::nullopt, cancel);
}

std::expected<SynthesisSource, SynthesisError> prepare_synthesis_source_range(
    std::shared_ptr<const pcm_core::AudioBuffer> pcm,
    std::shared_ptr<const PitchContour> contour, std::uint64_t start, std::uint64_t end,
    const sync_core::CancelToken& cancel) {
  return build_synthesis_source(std::move(pcm), std::move(contour), SourceSpan{start, end},
                                cancel);
}

}  // namespace pitch_core
