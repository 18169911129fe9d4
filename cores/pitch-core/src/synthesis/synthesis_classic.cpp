#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "pcm-core/numeric.hpp"
#include "pitch-core/synthesis/synthesis_render.hpp"

namespace pitch_core {
namespace {

constexpr std::size_t kClassicCancelStride = 32;
constexpr double kCrossfadeOfPeriod = 0.18;
constexpr double kMaxCrossfadeSeconds = 0.002;

std::uint64_t classic_ceil_frame(double x) noexcept {
  return pcm_core::saturate_cast<std::uint64_t>(std::ceil(x));
}

// One period reader: the source from epoch `epoch`, `ratio` times as fast as the output.
struct PeriodRead {
  double epoch = 0.0;
  double ratio = 0.0;
  double time = 0.0;
  const resample_core::SincTable* table = nullptr;
  // Frames before this read the source in place (s = n) through `in_place_table`, crossing
  // over to the read above in the last `in_place_fade` of them.
  double in_place_until = -std::numeric_limits<double>::infinity();
  double in_place_fade = 0.0;
  const resample_core::SincTable* in_place_table = nullptr;
};

PeriodRead period_read(const ClassicBank& bank, const EpochRegion& region,
                       const PitchPulse& pulse) noexcept {
  const double e = exact_epoch(region, pulse.epoch);
  const double ratio = (exact_epoch(region, pulse.epoch + 1) - e) / pulse.period;
  return {e, ratio, pulse.time, &bank.tables[classic_ratio_class(ratio)]};
}

// The reads of frames n, n + 1, .. n + count - 1 (count <= kSincReadLanes), each as
// gather_sinc_taps gives it at s = ratio (n - time) + epoch.
void read_lanes(const SynthesisPcmView& source, const EpochRegion& region, const PeriodRead& read,
                std::uint64_t n, std::size_t count, SincReads& out) noexcept {
  const double fade_from = read.in_place_until - read.in_place_fade;
  // Lanes [0, blended) read in place, [crossing, count) as the period, both between.
  std::size_t crossing = 0;
  while (crossing < count && static_cast<double>(n + crossing) < fade_from) ++crossing;
  std::size_t blended = crossing;
  while (blended < count && static_cast<double>(n + blended) < read.in_place_until) ++blended;
  std::array<std::uint64_t, kSincReadLanes> index{};
  std::array<double, kSincReadLanes> fraction{};
  if (blended != 0) {
    for (std::size_t l = 0; l < blended; ++l) index[l] = n + l;
    gather_sinc_taps_lanes(source, *read.in_place_table, index, fraction, blended, region.run_start,
                           region.run_end, out);
    if (crossing == count) return;
  }
  for (std::size_t l = crossing; l < count; ++l) {
    const double s = read.ratio * (static_cast<double>(n + l) - read.time) + read.epoch;
    const double whole = std::floor(s);
    index[l - crossing] = pcm_core::saturate_cast<std::uint64_t>(whole);
    fraction[l - crossing] = s - whole;
  }
  if (blended == 0) {
    gather_sinc_taps_lanes(source, *read.table, index, fraction, count, region.run_start,
                           region.run_end, out);
    return;
  }
  SincReads period;
  gather_sinc_taps_lanes(source, *read.table, index, fraction, count - crossing, region.run_start,
                         region.run_end, period);
  for (std::size_t l = crossing; l < count; ++l) {
    const float left = period.left[l - crossing];
    const float right = period.right[l - crossing];
    if (l >= blended) {
      out.left[l] = left;
      out.right[l] = right;
      continue;
    }
    const double a = (static_cast<double>(n + l) - fade_from) / read.in_place_fade;
    const double c = (3.0 - 2.0 * a) * a * a;
    out.left[l] = static_cast<float>(c * left + (1.0 - c) * out.left[l]);
    out.right[l] = static_cast<float>(c * right + (1.0 - c) * out.right[l]);
  }
}

// sinc_table_for_ratio refuses only ratios that are not finite and positive.
constexpr bool ratios_have_tables() {
  for (const double r : kClassicRatios) {
    if (!(r > 0.0 && r < std::numeric_limits<double>::infinity())) return false;
  }
  return true;
}
static_assert(ratios_have_tables(), "sinc tables need finite positive ratios");

}  // namespace

std::size_t classic_ratio_class(double r) noexcept {
  for (std::size_t i = 0; i + 1 < kClassicRatios.size(); ++i) {
    if (kClassicRatios[i] >= r) return i;
  }
  return kClassicRatios.size() - 1;
}

const ClassicBank* shared_classic_bank() {
  static const std::unique_ptr<const ClassicBank> bank = build_classic_bank();
  return bank.get();
}

std::unique_ptr<const ClassicBank> build_classic_bank() {
  auto bank = std::make_unique<ClassicBank>();
  for (std::size_t i = 0; i < kClassicRatios.size(); ++i) {
    auto table = resample_core::sinc_table_for_ratio(kClassicRatios[i]);
    if (!table) return nullptr;
    bank->tables[i] = *table;
  }
  return bank;
}

std::expected<void, SynthesisError> render_classic_region(const ClassicBank& bank,
                                                          const SynthesisPcmView& source,
                                                          const RegionRender& input,
                                                          SynthesisWorkingRegion& working,
                                                          const sync_core::CancelToken& cancel) {
  const std::vector<PitchPulse>& pulses = input.pulses;
  const SourceSpan clipped = input.span.clipped;
  const SourceSpan context = input.span.context;
  const double max_crossfade = kMaxCrossfadeSeconds * static_cast<double>(input.rate);
  const std::uint64_t end_fade = input.end_fade != 0 ? input.end_fade : input.fade;
  RegionWriter writer(working, input.counted);
  const SourceSpan full = span_fade_full(clipped, input.fade, end_fade);
  // Read from their epochs, the pulses that cover a note's onset from silence bring it and
  // the source's first pulse after it up to a period late (a lowered voice reads slower
  // than the clock, from a period that may begin in the silence; a raised one reads no
  // period sooner than the source has it) or early. Up to that first pulse (the first epoch
  // from the onset) they read the source in place, so the attack stays where and as the
  // input has it. A raised voice's pulse that covers the first pulse reads on from it at its
  // own rate (its pulses are shorter than the source's periods, and the next comes within
  // one of them); a lowered one crosses over to its own period before it, since the first
  // pulse kept in place would lie a source period from the next one laid: the attack's
  // first pulse comes on the new pitch's grid.
  const std::vector<std::uint64_t>& e = input.region.epochs;
  const auto first_pulse = std::lower_bound(e.begin(), e.end(), input.span.onset);
  const double onset = static_cast<double>(input.span.onset);
  const double first_epoch = first_pulse == e.end() ? onset : static_cast<double>(*first_pulse);
  const auto read_of = [&](std::size_t i) noexcept {
    const PitchPulse& p = pulses[i];
    PeriodRead r = period_read(bank, input.region, p);
    if (input.span.onset == 0 || p.epoch >= input.span.anchor || onset >= p.time + p.period ||
        p.time > first_epoch) {
      return r;
    }
    if (r.ratio > 1.0) {
      r.epoch = first_epoch;
      r.time = first_epoch;
    } else {
      const double head = std::max(p.time, onset);
      r.in_place_fade = std::clamp(std::min(kCrossfadeOfPeriod * p.period, max_crossfade), 0.0,
                                   std::max(first_epoch - head, 0.0));
    }
    r.in_place_until = first_epoch;
    r.in_place_table = &bank.tables[classic_ratio_class(1.0)];
    return r;
  };
  for (std::size_t i = 0; i < pulses.size(); ++i) {
    if (i % kClassicCancelStride == 0 && sync_core::is_cancelled(cancel)) {
      return std::unexpected(SynthesisError::cancelled());
    }
    const PitchPulse& pulse = pulses[i];
    const std::uint64_t n0 = std::max(classic_ceil_frame(pulse.time), context.start);
    const std::uint64_t n1 = std::min(classic_ceil_frame(pulse.time + pulse.period), context.end);
    const PeriodRead current = read_of(i);
    PeriodRead previous;
    if (i != 0) previous = read_of(i - 1);
    const double head = kCrossfadeOfPeriod * pulse.period;
    double crossfade = std::isnan(head) ? max_crossfade : std::min(head, max_crossfade);
    // Before the tracked epochs a raised voice reads one period more than once, and a voice
    // starting from silence can rise 30 dB within it: each read that began again from the
    // period's quiet start left a hole as deep in the onset. There the repeated read fades in
    // over its whole pulse from the one before, which runs on into the next period from an
    // epoch as the repeat starts from one (the two agree as overlapping grains do).
    if (i != 0 && pulse.epoch == pulses[i - 1].epoch && pulse.epoch < input.span.anchor) {
      crossfade = pulse.period;
    }
    // The first pulse read in place from the onset starts on the source itself: the one
    // before it read the silence, and its run-on is no part of the note.
    constexpr double kNowhere = -std::numeric_limits<double>::infinity();
    if (i != 0 && current.in_place_until != kNowhere && previous.in_place_until == kNowhere) crossfade = 0.0;

    // Frames are read a few at a time (side by side), then blended in order.
    SincReads now;
    SincReads before;
    for (std::uint64_t from = n0; from < n1; from += kSincReadLanes) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(n1 - from, kSincReadLanes));
      read_lanes(source, input.region, current, from, count, now);
      // The crossfade covers the pulse's first frames only.
      const bool fading = i != 0 && static_cast<double>(from) - pulse.time < crossfade;
      if (fading) read_lanes(source, input.region, previous, from, count, before);
      for (std::size_t l = 0; l < count; ++l) {
        const std::uint64_t n = from + l;
        const double d = static_cast<double>(n) - pulse.time;
        double x0 = now.left[l];
        double x1 = now.right[l];
        if (i != 0 && d < crossfade) {
          const double a = d / crossfade;
          const double c = (3.0 - 2.0 * a) * a * a;
          x0 = c * x0 + (1.0 - c) * static_cast<double>(before.left[l]);
          x1 = c * x1 + (1.0 - c) * static_cast<double>(before.right[l]);
        }
        const double w = n >= full.start && n < full.end ? 1.0 : span_fade_weight(clipped, input.fade, end_fade, n);
        if (auto done = writer.blend(w, n, x0, x1, pulse.limited); !done) {
          return done;
        }
      }
    }
  }
  return {};
}

}  // namespace pitch_core
