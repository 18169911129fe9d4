#include "pitch-core/synthesis/synthesis_pulse.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "pcm-core/numeric.hpp"

namespace pitch_core {
namespace {

constexpr std::uint64_t kPulseCancelStride = 32;
constexpr double kMinPeriod = 1.5;

// A clamp that sends NaN to the lower bound and tolerates lo > hi (hi wins).
double clamp_period(double x, double lo, double hi) noexcept {
  if (!(x >= lo)) x = lo;
  if (x > hi) x = hi;
  return x;
}

std::uint64_t clamp_position(double t, SourceSpan clipped) noexcept {
  const auto q = pcm_core::saturate_cast<std::uint64_t>(std::floor(t));
  return std::clamp(q, clipped.start, clipped.end - 1);
}

}  // namespace

SynthesisMethodParams synthesis_method_params(SynthesisMethodValue method) noexcept {
  // An octave either way with room for the vibrato and the correction a moved note keeps:
  // at 1.85 a note moved up an octave landed more than a semitone flat, and at 0.6 one
  // moved down three semitones sharp.
  if (method == SynthesisMethodValue::TdPsola) return {0.45, 2.25, 8};
  return {0.25, 4.0, 4};
}

std::expected<std::vector<PitchPulse>, SynthesisError> place_pitch_pulses(
    const EpochRegion& region, const PulseSpan& span, const PitchContour& target,
    const SynthesisMethodParams& params, const sync_core::CancelToken& cancel) {
  std::vector<PitchPulse> pulses;
  const std::vector<std::uint64_t>& e = region.epochs;
  const std::size_t m = e.size();
  const SourceSpan u = span.clipped;
  if (m < 2 || u.end <= u.start) return pulses;

  // k: the last epoch at or before u0, not before the anchor.
  const auto after = std::upper_bound(e.begin(), e.end(), u.start);
  std::size_t k = after == e.begin() ? 0 : static_cast<std::size_t>(after - e.begin()) - 1;
  const std::size_t anchor = std::min(span.anchor, m - 2);
  k = std::min(std::max(k, anchor), m - 2);
  double t = static_cast<double>(e[k]);

  const double spacing = static_cast<double>(region.max_spacing);
  const double lead = std::ceil(2.0 * spacing / params.min_ratio) + 1.0;
  const double emit_from = std::max(static_cast<double>(span.context.start) - lead, 0.0);
  const std::uint64_t reach = pcm_core::saturating_add<std::uint64_t>(region.max_spacing, 2);
  const std::uint64_t until = std::min(pcm_core::saturating_add(span.context.end, reach),
                                       pcm_core::saturating_add(u.end, reach));
  const double limit = static_cast<double>(until);
  const double rate = static_cast<double>(target.source_rate);
  // The period of a pulse read at `at` and at `ahead` (half a first guess further, either
  // way), within the ratio range of the source period `source_period`.
  // The walk reads the target at growing positions: each read goes on from where the last
  // one found its point.
  std::size_t at_cursor = 0;
  std::size_t ahead_cursor = 0;
  const auto period_at = [&](double at, double ahead_sign, double source_period)
      -> std::expected<std::pair<double, bool>, SynthesisError> {
    const double pmin = std::max(source_period / params.max_ratio, kMinPeriod);
    const double pmax = source_period / params.min_ratio;
    const std::optional<float> f = pitch_at(target, clamp_position(at, u), at_cursor);
    if (!f) return std::unexpected(SynthesisError::invalid_input(kTargetPitchAbsentReason));
    const double first = clamp_period(rate / static_cast<double>(*f), pmin, pmax);
    const std::optional<float> f2 =
        pitch_at(target, clamp_position(at + ahead_sign * first / 2.0, u), ahead_cursor);
    if (!f2) return std::unexpected(SynthesisError::invalid_input(kTargetPitchAbsentReason));
    const double wanted = rate / static_cast<double>(*f2);
    const double period = clamp_period(wanted, pmin, pmax);
    return std::pair{period, wanted != period};
  };

  // Before the anchor: backwards from it, each pulse reading the epoch interval whose
  // middle its start has not passed.
  if (static_cast<double>(u.start) < t) {
    std::vector<PitchPulse> before;
    double end = t;
    std::size_t j = k;
    for (std::uint64_t count = 0; end > static_cast<double>(u.start); ++count) {
      if (count % kPulseCancelStride == 0 && sync_core::is_cancelled(cancel)) {
        return std::unexpected(SynthesisError::cancelled());
      }
      // The interval the pulse's end lies in (or the first).
      while (j > 0 && static_cast<double>(e[j]) >= end) --j;
      auto read = period_at(end - 1.0, -1.0, static_cast<double>(e[j + 1] - e[j]));
      if (!read) return std::unexpected(read.error());
      const double start = end - read->first;
      while (j > 0 && static_cast<double>(e[j - 1]) + static_cast<double>(e[j]) >= 2.0 * start) --j;
      // Before the tracked epochs a voice is starting, often from silence: a pulse shorter
      // than the period it reads (a raised voice) reads one that ends by its own end, so
      // that the compressed period brings the onset no sooner and no louder than the
      // source has it.
      std::size_t read_from = j;
      while (read_from > 0 && static_cast<double>(e[read_from + 1] - e[read_from]) > read->first &&
             static_cast<double>(e[read_from + 1]) > start + read->first) {
        --read_from;
      }
      // A pulse before the source's first frame still covers those after it.
      if (start >= static_cast<double>(span.context.start) - lead) {
        before.push_back(PitchPulse{start, read->first, read_from, read->second});
      }
      end = start;
    }
    pulses.assign(before.rbegin(), before.rend());
  }

  for (std::uint64_t count = 0; t < limit; ++count) {
    if (count % kPulseCancelStride == 0 && sync_core::is_cancelled(cancel)) {
      return std::unexpected(SynthesisError::cancelled());
    }
    // Move on to the epoch interval whose middle t has not passed.
    while (k + 2 < m && static_cast<double>(e[k]) + static_cast<double>(e[k + 1]) < 2.0 * t) ++k;
    auto read = period_at(t, 1.0, static_cast<double>(e[k + 1] - e[k]));
    if (!read) return std::unexpected(read.error());
    const double period = read->first;
    if (t >= emit_from) pulses.push_back(PitchPulse{t, period, k, read->second});
    t += period;
  }
  return pulses;
}

std::uint64_t span_fade_frames(const SynthesisMethodParams& params, std::uint32_t rate,
                               std::uint64_t max_spacing, SourceSpan clipped) noexcept {
  const std::uint64_t method_fade = static_cast<std::uint64_t>(rate) * params.fade_ms / 1000;
  const std::uint64_t half = std::max<std::uint64_t>(clipped.length() / 2, 1);
  return std::max<std::uint64_t>(std::min(std::max(max_spacing, method_fade), half), 1);
}

}  // namespace pitch_core
