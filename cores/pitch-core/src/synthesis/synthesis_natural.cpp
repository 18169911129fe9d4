#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <utility>
#include <vector>

#include "pcm-core/numeric.hpp"
#include "pitch-core/synthesis/synthesis_render.hpp"

namespace pitch_core {
namespace {

constexpr std::uint64_t kBlockFrames = 32768;
constexpr std::size_t kWindowSteps = 256;
constexpr double kMinWeight = 1e-6;
constexpr double kLimitedWeight = 0.05;
constexpr double kCoverageGain = 8.0;  // full synthesized sound from a summed weight of 1/8
// Between two grains the smooth windows (each reaching one source period) leave a summed
// weight below 1 once the spacing outgrows the period, and none at all past twice it (a
// voice lowered by more than an octave). Dividing by a weight that small brought each
// grain's far tail, the source's neighbouring pulse, up to full level, and the coverage
// blend let the unshifted source in: a note lowered 11 semitones read 6 cents flat and lost
// a dB. There the sum is divided by at least this, so the grains fade as a lowered voice's
// closed phase does; a spacing up to 4/3 of the period never sums below it.
constexpr double kGapWeight = 0.5;

// Every grain is laid twice, with two windows scaled to the spacing to its neighbouring
// pulses (so at most two grains overlap at any ratio), and the two sums are joined by a
// crossover at about 4 kHz:
// - below it, a raised cosine over the whole spacing: a smooth window keeps the spectrum
//   of a grain close to the voice's, so moved harmonics find the formants where they were;
// - above it, a window flat over the middle of the spacing that crosses over to the
//   neighbour in its middle fifth. Where neighbouring grains disagree (high harmonics once
//   the pitch moves) a crossfade over the whole period averages away up to a quarter of
//   their power, one over a fifth of it only a twentieth.
// A side that would reach past the neighbouring source epoch is shortened to end there.
constexpr double kCrossfadeHalf = 0.1;
constexpr double kCrossoverHz = 4000.0;
constexpr double kCrossoverSeconds = 0.0008;  // length of its low-pass kernel

// Level: the synthesized sound is scaled so that its power, summed over cells of 64 frames
// kLevelReachSeconds either side under a raised-cosine weight, equals the source's over
// the same frames. The weight keeps the ratio from rippling with the pitch period (a flat
// sum over a few periods does, by half a dB on a low voice lowered by a fifth). Cells sit
// at fixed multiples of the source clock so that every render of a frame sums the same
// values in the same order.
constexpr std::uint64_t kLevelCell = 64;
constexpr double kLevelReachSeconds = 0.025;
constexpr double kMinLevelGain = 0.5;
constexpr double kMaxLevelGain = 2.0;
constexpr double kSilentPower = 1e-20;

// Grain centres: an epoch marks the same point of every period, but which point depends on
// where tracking started (the steepest slope of the first period), and a trace of content
// near the Nyquist frequency moves it. A window that peaks away from the period's pulse
// crossfades neighbouring grains across the pulse itself, and where a moved pitch puts
// their harmonics out of phase (the middle harmonics at a semitone) they cancel: a note of
// the demo take lowered a semitone lost 5 to 10 dB at 1-2 kHz, and by a different amount at
// each rate. Each grain's window is therefore centred where the region's periods have their
// excitation, the energy peak of the signal's first difference (which the glottal pulse
// dominates, where the signal's own energy follows the first formant's ringing): the
// epoch moved by the circular mean of the peak phases of the region's middle periods (each
// weighted by its peak energy), a fraction of its own period. Only the window moves: the
// grain reads the same source at the same frames.
constexpr std::uint64_t kPeakHalfWidthDivisor = 8;  // energy summed over P / 8 either side
constexpr std::size_t kPhasePeriods = 128;          // the middle periods of a region that count

// Offset: a grain laid closer to or further from its neighbours than the source periods
// covers the part of its period near the epoch more or less than the rest, so the grains'
// own means add up to an offset that grows with the shift and follows the notes. Each
// grain's mean under its share of the summed smooth window (its weight over the weights of
// all grains at a frame, which its two neighbours complete) is therefore moved to the mean
// the same window gives the source period around its epoch when the spacing is the source
// period: the source's own slow content stays, and at the source's pitch nothing changes.
// Only the smooth window's sum carries the offset to the output: the crossover keeps the
// flat window's sum above about 4 kHz only.
struct GrainFrame {
  double smooth = 0.0;
  double flat = 0.0;
  double v0 = 0.0;
  double v1 = 0.0;
};

// A pulse's grain: its frames and the reach of each side under both windows.
struct GrainShape {
  double t = 0.0;       // the pulse: the grain's epoch lies on it
  double centre = 0.0;  // where its windows peak
  double smooth_before = 0.0;
  double smooth_after = 0.0;
  double flat_before = 0.0;
  double flat_after = 0.0;
  std::uint64_t n0 = 0;  // frames [n0, n1) under the smooth window
  std::uint64_t n1 = 0;
  // 1 / reach of each side (0 for a grain without frames)
  double smooth_before_scale = 0.0;
  double smooth_after_scale = 0.0;
  double flat_before_scale = 0.0;
  double flat_after_scale = 0.0;
};

// Without defaults, as Joined: their buffers are made uncleared, and each block clears or
// writes every record it uses.
struct Accumulated {
  double low0;  // the sums under the smooth window
  double low1;
  double low_weight;
  double high0;  // the sums under the flat window
  double high1;
  double high_weight;
  bool limited;
  bool between;  // between the centres of two neighbouring grains
};

bool sounding(const Accumulated& r) noexcept { return r.low_weight > kMinWeight || r.between; }

// One frame after normalising: the flat window's sum, to which the crossover adds the
// low-passed difference of the smooth window's sum from it (kept apart, 0 where either
// window is empty).
struct Joined {
  double base0;
  double base1;
  double out0;  // base plus the low-passed difference
  double out1;
};

struct CellPower {
  double source = 0.0;
  double synthesized = 0.0;
};

// W(i) = (1 + cos(pi i / 256)) / 2: 1 where the crossfade starts, 0 where it ends.
std::array<double, kWindowSteps + 1> window_table() noexcept {
  std::array<double, kWindowSteps + 1> w{};
  for (std::size_t i = 0; i <= kWindowSteps; ++i) {
    w[i] = (1.0 + std::cos(std::numbers::pi * static_cast<double>(i) /
                           static_cast<double>(kWindowSteps))) /
           2.0;
  }
  return w;
}

const resample_core::SincTable& grain_read_table() {
  static const resample_core::SincTable table = *resample_core::sinc_table_for_ratio(1.0);
  return table;
}

std::uint64_t ceil_frame(double x) noexcept {
  return pcm_core::saturate_cast<std::uint64_t>(std::ceil(x));
}

std::int64_t level_reach_cells(std::uint32_t rate) noexcept {
  const double cells = std::round(kLevelReachSeconds * static_cast<double>(rate) /
                                  static_cast<double>(kLevelCell));
  return std::max<std::int64_t>(pcm_core::saturate_cast<std::int64_t>(cells), 1);
}

// Frame n's gain is interpolated between the gains of cell c = floor((n - 31.5) / 64) and
// c + 1, the cells whose centres enclose it (c is -1 for the first 32 frames).
std::int64_t gain_cell(std::uint64_t n) noexcept {
  return (static_cast<std::int64_t>(n) + static_cast<std::int64_t>(kLevelCell / 2)) /
             static_cast<std::int64_t>(kLevelCell) -
         1;
}

// The frames whose records a written span needs: the cells its gains sum over, within the
// clipped span.
SourceSpan level_frames(SourceSpan clipped, SourceSpan written, std::int64_t reach) noexcept {
  if (written.end <= written.start) return written;
  const std::int64_t from = std::max<std::int64_t>(gain_cell(written.start) - reach, 0);
  const std::int64_t to = gain_cell(written.end - 1) + 1 + reach + 1;
  return SourceSpan{std::max(clipped.start, static_cast<std::uint64_t>(from) * kLevelCell),
                    std::min(clipped.end, static_cast<std::uint64_t>(to) * kLevelCell)};
}

std::uint64_t crossover_half(std::uint32_t rate) noexcept {
  return std::max<std::uint64_t>(
      pcm_core::saturate_cast<std::uint64_t>(std::round(kCrossoverSeconds / 2.0 * rate)), 1);
}

// The frames whose grains a written span needs: the level cells, widened by the crossover
// kernel, within the clipped span.
SourceSpan grain_frames(SourceSpan clipped, SourceSpan written, std::int64_t reach,
                        std::uint64_t half) noexcept {
  const SourceSpan level = level_frames(clipped, written, reach);
  return SourceSpan{std::max(clipped.start, level.start >= half ? level.start - half : 0),
                    std::min(clipped.end, pcm_core::saturating_add(level.end, half))};
}

// A raised-cosine windowed sinc low-pass at kCrossoverHz, 2 half + 1 taps, unit gain at 0 Hz.
std::vector<double> crossover_kernel(std::uint32_t rate, std::uint64_t half) {
  std::vector<double> h(2 * half + 1);
  const double fc = kCrossoverHz / static_cast<double>(rate);
  double sum = 0.0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    const double m = static_cast<double>(i) - static_cast<double>(half);
    const double sinc = m == 0.0 ? 2.0 * fc : std::sin(2.0 * std::numbers::pi * fc * m) /
                                                   (std::numbers::pi * m);
    const double w = 0.5 + 0.5 * std::cos(std::numbers::pi * m / static_cast<double>(half + 1));
    h[i] = sinc * w;
    sum += h[i];
  }
  for (double& v : h) v /= sum;
  for (std::size_t k = 1; k <= half; ++k) h[half - k] = h[half + k];  // exactly symmetric
  return h;
}

using Floats4 = float __attribute__((vector_size(16)));
using Doubles2 = double __attribute__((vector_size(16)));

Floats4 load4(const float* p) noexcept {
  Floats4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

Doubles2 load2(const double* p) noexcept {
  Doubles2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Eight grain reads of neighbouring frames, `at` the first one's first tap (stride 1), in
// 256-bit vectors for processors that have them: each frame's eight lane sums and their
// joining as the four-frame read takes them.
using Floats8 = float __attribute__((vector_size(32)));

__attribute__((target("avx"))) void wide_grain_reads(const float* kernel, const float* at,
                                                     float* out) noexcept {
  std::array<Floats8, 8> lanes;
  for (std::size_t l = 0; l < 8; ++l) {
    Floats8 sum{};
    for (std::size_t j = 0; j < resample_core::kSincTableTaps; j += 8) {
      Floats8 x;
      std::memcpy(&x, at + j + l, sizeof x);
      const float k = kernel[j + l];
      sum += Floats8{k, k, k, k, k, k, k, k} * x;
    }
    lanes[l] = sum;
  }
  const Floats8 low = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  const Floats8 joined = low + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
  std::memcpy(out, &joined, sizeof joined);
}

// The symmetric crossover kernel (2 half + 1 taps) applied around x[0] .. x[kCrossoverLanes
// - 1], which have half frames of x either side: each frame's sum taken as for a frame
// alone (the middle tap, then the pairs outwards), the frames side by side.
constexpr std::size_t kCrossoverLanes = 8;

void crossover_lanes(const std::vector<double>& h, std::uint64_t half, const double* x,
                     std::array<double, kCrossoverLanes>& out) noexcept {
  static_assert(kCrossoverLanes == 8, "four vectors of two frames");
  std::array<Doubles2, 4> sums;
  for (std::size_t v = 0; v < 4; ++v) sums[v] = h[half] * load2(x + 2 * v);
  for (std::size_t k = 1; k <= half; ++k) {
    const double tap = h[half + k];
    const double* before = x - k;
    const double* after = x + k;
    for (std::size_t v = 0; v < 4; ++v) {
      sums[v] += tap * (load2(before + 2 * v) + load2(after + 2 * v));
    }
  }
  for (std::size_t v = 0; v < 4; ++v) {
    out[2 * v] = sums[v][0];
    out[2 * v + 1] = sums[v][1];
  }
}

// Each side reaches the next window centre, never past the neighbouring epoch's centre;
// the flat window's sides shrink with it when that cuts them. The spacing to the previous
// pulse is the first pulse's own, and to the next the last pulse's own (a first pulse that
// is not the span's first lies before every frame accumulated, a last one after them).
GrainShape grain_shape(const std::vector<PitchPulse>& pulses,
                       std::vector<PitchPulse>::const_iterator pulse,
                       const std::vector<std::uint64_t>& e,
                       const std::vector<std::int64_t>& centre_shift) noexcept {
  // Window centres, and the source periods between them.
  const auto centre_of = [&](const PitchPulse& p) noexcept {
    return p.time + static_cast<double>(centre_shift[static_cast<std::size_t>(p.epoch)]);
  };
  const auto epoch_centre = [&](std::size_t j) noexcept {
    return static_cast<double>(e[j]) + static_cast<double>(centre_shift[j]);
  };
  const std::size_t k = static_cast<std::size_t>(pulse->epoch);
  const double next_period = epoch_centre(k + 1) - epoch_centre(k);
  const double prev_period = k == 0 ? next_period : epoch_centre(k) - epoch_centre(k - 1);
  GrainShape g;
  g.t = pulse->time;
  g.centre = centre_of(*pulse);
  const double before = pulse == pulses.begin()
                            ? pulse->period
                            : std::max(g.centre - centre_of(*std::prev(pulse)), 1.0);
  const double after = std::next(pulse) == pulses.end()
                           ? pulse->period
                           : std::max(centre_of(*std::next(pulse)) - g.centre, 1.0);
  g.smooth_before = std::min(before, prev_period);
  g.smooth_after = std::min(after, next_period);
  g.flat_before = std::min(before, prev_period / (0.5 + kCrossfadeHalf));
  g.flat_after = std::min(after, next_period / (0.5 + kCrossfadeHalf));
  g.n0 = ceil_frame(g.centre - g.smooth_before);
  g.n1 = ceil_frame(g.centre + g.smooth_after);
  g.smooth_before_scale = 1.0 / g.smooth_before;
  g.smooth_after_scale = 1.0 / g.smooth_after;
  g.flat_before_scale = 1.0 / g.flat_before;
  g.flat_after_scale = 1.0 / g.flat_after;
  return g;
}

// The peak of the first difference's energy in the period from epoch `at` (length
// `period`) as a unit phase weighted by that energy: offsets -period / 2 .. period -
// period / 2 - 1 from the epoch, the energy summed over 2 w + 1 frames by a running sum,
// the first largest sum winning. Reads are clamped into the run.
struct PeakPhase {
  double c = 0.0;
  double s = 0.0;
};

PeakPhase period_peak_phase(const SynthesisPcmView& source, std::uint64_t at,
                            std::uint64_t period, std::uint64_t run_first,
                            std::uint64_t run_last) noexcept {
  const bool stereo = source.channels == 2;
  const float* left = source.samples;
  const float* right = source.planar ? source.samples + source.frames : source.samples + 1;
  const std::size_t stride = source.planar ? 1 : source.channels;
  const auto energy = [&](std::int64_t n) noexcept {
    const std::uint64_t p = std::clamp(n < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(n),
                                       run_first, run_last);
    const std::uint64_t q = p > run_first ? p - 1 : p;
    const double l = static_cast<double>(left[p * stride]) - static_cast<double>(left[q * stride]);
    double v = l * l;
    if (stereo) {
      const double r = static_cast<double>(right[p * stride]) - static_cast<double>(right[q * stride]);
      v += r * r;
    }
    return v;
  };
  const auto p = static_cast<std::int64_t>(period);
  const std::int64_t w = std::max<std::int64_t>(p / static_cast<std::int64_t>(kPeakHalfWidthDivisor), 1);
  const std::int64_t first = static_cast<std::int64_t>(at) - p / 2;
  double sum = 0.0;
  for (std::int64_t n = first - w; n <= first + w; ++n) sum += energy(n);
  double best = sum;
  std::int64_t best_offset = -p / 2;
  for (std::int64_t o = -p / 2 + 1; o < p - p / 2; ++o) {
    const std::int64_t centre = static_cast<std::int64_t>(at) + o;
    sum += energy(centre + w) - energy(centre - w - 1);
    if (sum > best) {
      best = sum;
      best_offset = o;
    }
  }
  const double phase = 2.0 * std::numbers::pi * static_cast<double>(best_offset) / static_cast<double>(p);
  return PeakPhase{best * std::cos(phase), best * std::sin(phase)};
}

// The window centre of epochs [k0, k1] as shifts from the epochs (the other entries stay
// 0): the phase of the summed peak phases of the region's middle kPhasePeriods periods,
// times each epoch's own period, within half its periods either side, so centres stay in
// epoch order. One phase for the region: centres that wander from period to period leave
// each window's halves unequal to the periods it spans, and the offset that windowed means
// then pick up from the waveform outweighs what the wander gains (and a phase near half a
// period would put two centres on one pulse). Its middle periods, not its first ones: a
// phrase's onset is not its voice. It depends only on the region and the source: every
// render of a frame gives the same shifts, at a cost bounded whatever the region's length.
std::vector<std::int64_t> centre_shifts(const SynthesisPcmView& source, const EpochRegion& region,
                                        std::size_t k0, std::size_t k1) {
  const std::vector<std::uint64_t>& e = region.epochs;
  const std::size_t m = e.size();
  std::vector<std::int64_t> shift(m, 0);
  if (m < 2 || k0 > k1) return shift;
  double c = 0.0;
  double s = 0.0;
  const std::size_t periods = m - 1;
  const std::size_t first = periods > kPhasePeriods ? (periods - kPhasePeriods) / 2 : 0;
  for (std::size_t j = first; j < std::min(periods, first + kPhasePeriods); ++j) {
    const PeakPhase p = period_peak_phase(source, e[j], e[j + 1] - e[j], region.run_start,
                                          region.run_end - 1);
    c += p.c;
    s += p.s;
  }
  if (!(c != 0.0 || s != 0.0)) return shift;
  const double cycles = std::atan2(s, c) / (2.0 * std::numbers::pi);
  for (std::size_t k = k0; k <= std::min(k1, m - 1); ++k) {
    const std::uint64_t next = k + 1 < m ? e[k + 1] - e[k] : e[k] - e[k - 1];
    const std::uint64_t prev = k > 0 ? e[k] - e[k - 1] : next;
    const auto wanted = pcm_core::saturate_cast<std::int64_t>(std::round(cycles * static_cast<double>(next)));
    const std::int64_t earliest =
        std::max(-static_cast<std::int64_t>((prev - 1) / 2), -static_cast<std::int64_t>(e[k]));
    shift[k] = std::clamp(wanted, earliest, std::max(static_cast<std::int64_t>((next - 1) / 2), earliest));
  }
  return shift;
}

// The processor's widest, or what a test set.
std::atomic<GrainReadWidth>& grain_read_width() noexcept {
  static std::atomic<GrainReadWidth> width{__builtin_cpu_supports("avx") ? GrainReadWidth::Eight
                                                                          : GrainReadWidth::Four};
  return width;
}

}  // namespace

GrainReadWidth natural_grain_read_width() noexcept {
  return grain_read_width().load(std::memory_order_relaxed);
}

bool set_natural_grain_read_width(GrainReadWidth width) noexcept {
  if (width == GrainReadWidth::Eight && !__builtin_cpu_supports("avx")) return false;
  grain_read_width().store(width, std::memory_order_relaxed);
  return true;
}

SourceSpan natural_pulse_context(SourceSpan clipped, SourceSpan written, std::uint32_t rate,
                                 std::uint64_t max_spacing) noexcept {
  const SourceSpan frames =
      grain_frames(clipped, written, level_reach_cells(rate), crossover_half(rate));
  // A grain's offset needs the pulse after it: two of the longest pulse periods more.
  const double longest = static_cast<double>(max_spacing) /
                         synthesis_method_params(SynthesisMethodValue::TdPsola).min_ratio;
  const std::uint64_t more = ceil_frame(2.0 * longest) + 1;
  return SourceSpan{frames.start, std::min(clipped.end, pcm_core::saturating_add(frames.end, more))};
}

std::expected<void, SynthesisError> render_natural_region(const SynthesisPcmView& source,
                                                          const RegionRender& input,
                                                          SynthesisWorkingRegion& working,
                                                          const sync_core::CancelToken& cancel) {
  using resample_core::kSincTableTaps;
  const std::vector<PitchPulse>& pulses = input.pulses;
  const std::vector<std::uint64_t>& e = input.region.epochs;
  const SourceSpan clipped = input.span.clipped;
  const SourceSpan context = input.span.context;
  if (context.end <= context.start) return {};
  const double spacing = static_cast<double>(input.region.max_spacing);
  // A grain reaches a spacing from its centre, which lies within half a period of its pulse.
  const double reach_bound = 1.5 * spacing + 1.0;
  const std::uint64_t run_first = input.region.run_start;
  const std::uint64_t run_last = input.region.run_end - 1;
  const bool stereo = source.channels == 2;
  const float* left = source.samples;
  const float* right = source.planar ? source.samples + source.frames : source.samples + 1;
  const std::size_t stride = source.planar ? 1 : source.channels;
  const std::int64_t reach = level_reach_cells(input.rate);
  const std::uint64_t half = crossover_half(input.rate);
  const std::uint64_t end_fade = input.end_fade != 0 ? input.end_fade : input.fade;
  RegionWriter writer(working, input.counted);
  const SourceSpan full = span_fade_full(clipped, input.fade, end_fade);

  const std::array<double, kWindowSteps + 1> window = window_table();
  // Each step's rise, as the interpolation takes it.
  std::array<double, kWindowSteps> window_rise{};
  for (std::size_t i = 0; i < kWindowSteps; ++i) window_rise[i] = window[i + 1] - window[i];
  const resample_core::SincTable& table = grain_read_table();
  std::unique_ptr<Accumulated[]> records;
  std::unique_ptr<Joined[]> joined;
  std::unique_ptr<double[]> diff0;
  std::unique_ptr<double[]> diff1;
  std::vector<CellPower> cells;
  std::vector<double> gains;
  std::vector<double> cell_weights;
  std::vector<double> crossover;
  std::vector<GrainFrame> grain;
  // Where two grains overlap their shares add up to 1: a grain's share of each frame of its
  // second half is kept for the next grain, whose first half then takes 1 minus it (the
  // same quotient a render that starts with the next grain computes for itself).
  std::vector<double> pair_share;
  std::vector<double> next_pair_share;
  std::vector<std::int64_t> centre_shift;
  // The source means' raised-cosine weights of each half period, from where
  // half_weights_at[period] says.
  constexpr std::size_t kNoWeights = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> half_weights_at;
  std::vector<double> half_weights;
  const auto centre_at = [&](std::size_t j) noexcept {
    return static_cast<std::int64_t>(e[j]) + centre_shift[j];
  };
  // The source periods before and after epoch k's centre (the first epoch's before is its
  // after).
  const auto centre_periods = [&](std::size_t k) noexcept {
    const auto next_period = static_cast<std::uint64_t>(centre_at(k + 1) - centre_at(k));
    const std::uint64_t prev_period =
        k == 0 ? next_period : static_cast<std::uint64_t>(centre_at(k) - centre_at(k - 1));
    return std::pair{prev_period, next_period};
  };
  try {
    centre_shift = pulses.empty() ? std::vector<std::int64_t>(e.size(), 0)
                                  : centre_shifts(source, input.region,
                                                  pulses.front().epoch > 0 ? pulses.front().epoch - 1 : 0,
                                                  pulses.back().epoch + 1);
    // Each half period a source mean spans, with its raised cosine by rotation from the
    // epoch outwards: the weights depend on the period alone, so each is formed once.
    if (!pulses.empty()) {
      const auto [lowest, highest] = std::minmax_element(
          pulses.begin(), pulses.end(),
          [](const PitchPulse& a, const PitchPulse& b) { return a.epoch < b.epoch; });
      for (auto k = static_cast<std::size_t>(lowest->epoch); k <= static_cast<std::size_t>(highest->epoch); ++k) {
        const auto [prev_period, next_period] = centre_periods(k);
        for (const std::uint64_t period : {prev_period, next_period}) {
          if (period >= half_weights_at.size()) half_weights_at.resize(period + 1, kNoWeights);
          if (half_weights_at[period] != kNoWeights) continue;
          half_weights_at[period] = half_weights.size();
          const double step = std::numbers::pi / static_cast<double>(period);
          const double c = std::cos(step);
          const double sn = std::sin(step);
          double re = 1.0;
          double im = 0.0;
          for (std::uint64_t j = 1; j < period; ++j) {
            const double next_re = re * c - im * sn;
            im = re * sn + im * c;
            re = next_re;
            half_weights.push_back(0.5 + 0.5 * re);
          }
        }
      }
    }
    // Centre periods differ from the epochs' by the shifts' difference.
    grain.resize(static_cast<std::size_t>(3 * input.region.max_spacing + 4));
    pair_share.resize(grain.size());
    next_pair_share.resize(grain.size());
    cell_weights.resize(static_cast<std::size_t>(2 * reach + 1));
    for (std::int64_t j = -reach; j <= reach; ++j) {
      cell_weights[static_cast<std::size_t>(j + reach)] =
          0.5 + 0.5 * std::cos(std::numbers::pi * static_cast<double>(j) /
                               static_cast<double>(reach + 1));
    }
    crossover = crossover_kernel(input.rate, half);
    const std::uint64_t margin = static_cast<std::uint64_t>(2 * reach + 4) * kLevelCell + 2 * half;
    const std::uint64_t block = std::min(context.length(), kBlockFrames);
    const auto record_count = static_cast<std::size_t>(std::min(clipped.length(), block + margin));
    records = std::make_unique_for_overwrite<Accumulated[]>(record_count);
    joined = std::make_unique_for_overwrite<Joined[]>(record_count);
    diff0 = std::make_unique_for_overwrite<double[]>(record_count);
    diff1 = std::make_unique_for_overwrite<double[]>(record_count);
    cells.resize(record_count / kLevelCell + 2);
    gains.resize(block / kLevelCell + 3);
  } catch (const std::bad_alloc&) {
    return std::unexpected(SynthesisError::too_large());
  }

  // One grain read: the 32 taps around `index`, clamped into the run near its ends.
  std::array<float, kSincTableTaps> kernel{};
  // Eight running sums, always joined in the same order: a loop the compiler can vectorise
  // without reordering any sum, the same on every channel and layout.
  const auto read = [&](const float* channel, std::uint64_t index) noexcept {
    std::array<float, 8> lanes{};
    if (index >= run_first + 15 && index + 16 <= run_last) {
      const float* at = channel + (index - 15) * stride;
      if (stride == 1) {
        // The eight sums in two vectors of four (the compiler leaves the loop below
        // scalar): lane by lane the same products and sums.
        Floats4 low{};
        Floats4 high{};
        for (std::size_t j = 0; j < kSincTableTaps; j += 8) {
          low += load4(kernel.data() + j) * load4(at + j);
          high += load4(kernel.data() + j + 4) * load4(at + j + 4);
        }
        for (std::size_t l = 0; l < 4; ++l) {
          lanes[l] = low[l];
          lanes[l + 4] = high[l];
        }
      } else {
        for (std::size_t j = 0; j < kSincTableTaps; j += 8) {
          for (std::size_t l = 0; l < 8; ++l) lanes[l] += kernel[j + l] * at[(j + l) * stride];
        }
      }
    } else {
      for (std::size_t j = 0; j < kSincTableTaps; j += 8) {
        for (std::size_t l = 0; l < 8; ++l) {
          const std::uint64_t tap = index + j + l;
          const std::uint64_t p = std::clamp(tap >= 15 ? tap - 15 : 0, run_first, run_last);
          lanes[l] += kernel[j + l] * channel[p * stride];
        }
      }
    }
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) +
           ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
  };
  // Four reads at index .. index + 3 (stride 1, every tap inside the run): each frame's
  // eight lane sums as `read` takes them, the frames side by side.
  std::array<Floats4, kSincTableTaps> kernel_splat{};
  // Eight at a time where the processor has 256-bit vectors (and the width allows).
  const GrainReadWidth width = natural_grain_read_width();
  const bool wide_reads = width == GrainReadWidth::Eight;
  const bool four_reads = width != GrainReadWidth::One;
  const auto read4 = [&](const float* channel, std::uint64_t index) noexcept {
    const float* at = channel + (index - 15);
    // Lane by lane, so that one sum at a time is held.
    const auto lane = [&](std::size_t l) noexcept {
      Floats4 sum{};
      for (std::size_t j = 0; j < kSincTableTaps; j += 8) sum += kernel_splat[j + l] * load4(at + j + l);
      return sum;
    };
    const Floats4 low = (lane(0) + lane(1)) + (lane(2) + lane(3));
    return low + ((lane(4) + lane(5)) + (lane(6) + lane(7)));
  };
  // The window table at `steps` (0 ..= kWindowSteps), linearly interpolated.
  const auto window_at = [&](double steps) noexcept {
    if (steps >= 0.0 && steps < static_cast<double>(kWindowSteps)) {
      // The common case, without the clamps: the floor is the truncation, and the
      // remainder lies in [0, 1) already.
      const auto i = static_cast<std::size_t>(static_cast<std::uint32_t>(steps));
      const double a = steps - static_cast<double>(i);
      return window[i] + window_rise[i] * a;
    }
    const std::size_t i =
        std::min<std::size_t>(pcm_core::saturate_cast<std::size_t>(std::floor(steps)), 255);
    const double a = std::clamp(steps - static_cast<double>(i), 0.0, 1.0);
    return window[i] + window_rise[i] * a;
  };
  // Weight under the flat window at x = |d| / spacing.
  const auto flat_weight = [&](double x) noexcept {
    // Outside the crossfade the quotient's side is known without dividing.
    const double into = x - (0.5 - kCrossfadeHalf);
    if (into <= 0.0) return 1.0;
    if (into >= 2.0 * kCrossfadeHalf) return 0.0;
    const double c = into / (2.0 * kCrossfadeHalf);
    if (c <= 0.0) return 1.0;
    if (c >= 1.0) return 0.0;
    return window_at(c * static_cast<double>(kWindowSteps));
  };
  // Weight under the smooth window at x = |d| / reach.
  const auto smooth_weight = [&](double x) noexcept {
    if (x >= 1.0) return 0.0;
    return window_at(x * static_cast<double>(kWindowSteps));
  };

  // The smooth window's weight of a grain at frame n, as the accumulation gives it.
  const auto smooth_at = [&](const GrainShape& g, std::uint64_t n) noexcept {
    if (n < g.n0 || n >= g.n1) return 0.0;
    const double d = static_cast<double>(n) - g.centre;
    return smooth_weight(std::abs(d) * (d < 0.0 ? g.smooth_before_scale : g.smooth_after_scale));
  };
  // The source's mean around epoch k's centre under the smooth window of a grain whose
  // spacing is the source period on both sides.
  const auto source_mean = [&](const float* channel, std::size_t k) noexcept {
    const std::uint64_t at = static_cast<std::uint64_t>(std::max<std::int64_t>(centre_at(k), 0));
    const auto [prev_period, next_period] = centre_periods(k);
    double sum = static_cast<double>(channel[std::clamp(at, run_first, run_last) * stride]);
    double weight = 1.0;
    const auto add_half = [&](std::uint64_t period, bool forwards) noexcept {
      const double* w = half_weights.data() + half_weights_at[period];
      const std::uint64_t end = forwards ? period : std::min(period, at + 1);
      if (end <= 1) return;
      // Inside the run (nearly always) the reads need no clamp: the same sums, fewer steps.
      const std::uint64_t lowest = forwards ? at + 1 : at - (end - 1);
      const std::uint64_t highest = forwards ? at + end - 1 : at - 1;
      if (lowest >= run_first && highest <= run_last) {
        if (forwards) {
          const float* x = channel + (at + 1) * stride;
          for (std::uint64_t j = 1; j < end; ++j) {
            sum += w[j - 1] * static_cast<double>(x[(j - 1) * stride]);
            weight += w[j - 1];
          }
        } else {
          for (std::uint64_t j = 1; j < end; ++j) {
            sum += w[j - 1] * static_cast<double>(channel[(at - j) * stride]);
            weight += w[j - 1];
          }
        }
        return;
      }
      for (std::uint64_t j = 1; j < end; ++j) {
        const std::uint64_t p = forwards ? at + j : at - j;
        sum += w[j - 1] * static_cast<double>(channel[std::clamp(p, run_first, run_last) * stride]);
        weight += w[j - 1];
      }
    };
    add_half(prev_period, false);
    add_half(next_period, true);
    return sum / weight;
  };

  for (std::uint64_t b0 = context.start; b0 < context.end;) {
    if (sync_core::is_cancelled(cancel)) return std::unexpected(SynthesisError::cancelled());
    const std::uint64_t b1 = std::min(b0 + kBlockFrames, context.end);
    const SourceSpan frames = grain_frames(clipped, {b0, b1}, reach, half);
    const SourceSpan level = level_frames(clipped, {b0, b1}, reach);
    const double first_frame = static_cast<double>(frames.start);
    const double end_frame = static_cast<double>(frames.end);
    const auto first = std::partition_point(pulses.begin(), pulses.end(), [&](const PitchPulse& p) {
      return p.time + reach_bound < first_frame;
    });
    const auto last = std::partition_point(first, pulses.end(), [&](const PitchPulse& p) {
      return p.time - reach_bound < end_frame;
    });
    std::fill(records.get(), records.get() + frames.length(), Accumulated{});

    auto shared_pulse = pulses.end();  // the grain whose second-half shares pair_share holds
    std::uint64_t shared_n0 = 0;
    std::size_t shared_count = 0;
    // The shapes of the grain and its two neighbours, moved along from pulse to pulse.
    GrainShape before;
    GrainShape g;
    GrainShape after;
    for (auto pulse = first; pulse != last; ++pulse) {
      const std::size_t k = static_cast<std::size_t>(pulse->epoch);
      const double epoch = exact_epoch(input.region, k);
      if (pulse == first) {
        before = pulse != pulses.begin() ? grain_shape(pulses, std::prev(pulse), e, centre_shift)
                                         : GrainShape{};
        g = grain_shape(pulses, pulse, e, centre_shift);
      } else {
        before = g;
        g = after;
      }
      after = std::next(pulse) != pulses.end() ? grain_shape(pulses, std::next(pulse), e, centre_shift)
                                               : GrainShape{};
      const bool has_before = pulse != pulses.begin();
      const bool has_after = std::next(pulse) != pulses.end();
      if (has_after) {
        const std::uint64_t from = std::max(ceil_frame(g.centre), frames.start);
        const std::uint64_t to = std::min(ceil_frame(after.centre), frames.end);
        for (std::uint64_t n = from; n < to; ++n) records[n - frames.start].between = true;
      }
      // The grain's source positions epoch + n - t share one fraction.
      const double whole_shift = std::floor(epoch - g.t);
      kernel = resample_core::sinc_kernel(table, (epoch - g.t) - whole_shift);
      // The whole grain is read, whatever part of it this block keeps, so that its mean is
      // the same in every block and every render.
      double share_sum = 0.0;
      double mean0 = 0.0;
      double mean1 = 0.0;
      const std::size_t count = static_cast<std::size_t>(
          std::min<std::uint64_t>(g.n1 > g.n0 ? g.n1 - g.n0 : 0, grain.size()));
      const bool paired = shared_pulse != pulses.end() && std::next(shared_pulse) == pulse;
      std::fill(next_pair_share.begin(), next_pair_share.begin() + static_cast<std::ptrdiff_t>(count),
                std::numeric_limits<double>::quiet_NaN());
      for (std::size_t i = 0; i < count; ++i) {
        const double d = static_cast<double>(g.n0 + i) - g.centre;
        const double distance = std::abs(d);
        GrainFrame& f = grain[i];
        f.smooth = smooth_weight(distance * (d < 0.0 ? g.smooth_before_scale : g.smooth_after_scale));
        f.flat = flat_weight(distance * (d < 0.0 ? g.flat_before_scale : g.flat_after_scale));
      }
      // A 32-tap windowed-sinc read of every frame either window weighs: flat to 0.72 of the
      // Nyquist frequency, where the linear read it replaces lost 2.7 dB at 12-16 kHz.
      // Neighbouring frames inside the run are read together, eight or four at a time.
      for (std::size_t l = 0; l < kSincTableTaps; ++l) {
        kernel_splat[l] = Floats4{kernel[l], kernel[l], kernel[l], kernel[l]};
      }
      for (std::size_t i = 0; i < count;) {
        const double s = static_cast<double>(g.n0 + i) + whole_shift;
        const std::uint64_t index = s < 0.0 ? 0 : static_cast<std::uint64_t>(s);
        if (wide_reads && stride == 1 && i + 8 <= count && index >= run_first + 15 &&
            index + 7 + 16 <= run_last) {
          std::array<float, 8> v0;
          std::array<float, 8> v1{};
          wide_grain_reads(kernel.data(), left + (index - 15), v0.data());
          if (stereo) wide_grain_reads(kernel.data(), right + (index - 15), v1.data());
          for (std::size_t m = 0; m < 8; ++m) {
            grain[i + m].v0 = v0[m];
            grain[i + m].v1 = v1[m];
          }
          i += 8;
          continue;
        }
        if (four_reads && stride == 1 && i + 4 <= count && index >= run_first + 15 &&
            index + 3 + 16 <= run_last) {
          const Floats4 v0 = read4(left, index);
          const Floats4 v1 = stereo ? read4(right, index) : Floats4{};
          for (std::size_t m = 0; m < 4; ++m) {
            grain[i + m].v0 = v0[m];
            grain[i + m].v1 = v1[m];
          }
          i += 4;
          continue;
        }
        GrainFrame& f = grain[i];
        if (f.smooth > 0.0 || f.flat > 0.0) {
          f.v0 = read(left, index);
          f.v1 = stereo ? static_cast<double>(read(right, index)) : 0.0;
        }
        ++i;
      }
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t n = g.n0 + i;
        const double d = static_cast<double>(n) - g.centre;
        const GrainFrame& f = grain[i];
        if (!(f.smooth > 0.0)) continue;
        // Only the neighbour on this side reaches the frame.
        double share = 0.0;
        if (d < 0.0) {
          const double* kept = paired && n >= shared_n0 && n - shared_n0 < shared_count
                                   ? &pair_share[n - shared_n0]
                                   : nullptr;
          if (kept != nullptr && !std::isnan(*kept)) {
            share = *kept;
          } else {
            const double w = smooth_at(before, n);
            const double sum = w + f.smooth;
            share = has_before && sum < kGapWeight ? f.smooth / kGapWeight : 1.0 - w / sum;
          }
        } else {
          // The output divides the sum by at least kGapWeight between two grains.
          const double w = smooth_at(after, n);
          const double sum = f.smooth + w;
          const bool gap = has_after && sum < kGapWeight;
          share = gap ? f.smooth / kGapWeight : f.smooth / sum;
          next_pair_share[i] = gap ? w / kGapWeight : 1.0 - share;
        }
        share_sum += share;
        mean0 += share * f.v0;
        if (stereo) mean1 += share * f.v1;
      }
      std::swap(pair_share, next_pair_share);
      shared_pulse = pulse;
      shared_n0 = g.n0;
      shared_count = count;
      double offset0 = 0.0;
      double offset1 = 0.0;
      if (share_sum > 0.0) {
        offset0 = mean0 / share_sum - source_mean(left, k);
        if (stereo) offset1 = mean1 / share_sum - source_mean(right, k);
      }
      const std::uint64_t from = std::max(g.n0, frames.start);
      const std::uint64_t to = std::min(g.n0 + count, frames.end);
      for (std::uint64_t n = from; n < to; ++n) {
        const GrainFrame& f = grain[n - g.n0];
        if (!(f.smooth > 0.0) && !(f.flat > 0.0)) continue;
        Accumulated& r = records[n - frames.start];
        r.low0 += f.smooth * (f.v0 - offset0);
        r.low_weight += f.smooth;
        r.high0 += f.flat * f.v0;
        r.high_weight += f.flat;
        if (stereo) {
          r.low1 += f.smooth * (f.v1 - offset1);
          r.high1 += f.flat * f.v1;
        }
        if (f.smooth >= kLimitedWeight && pulse->limited) r.limited = true;
      }
    }

    for (std::uint64_t n = frames.start; n < frames.end; ++n) {
      const Accumulated& r = records[n - frames.start];
      Joined& j = joined[n - frames.start];
      j = Joined{};
      diff0[n - frames.start] = 0.0;
      diff1[n - frames.start] = 0.0;
      if (!sounding(r)) continue;
      const double divisor = r.between ? std::max(r.low_weight, kGapWeight) : r.low_weight;
      // A mono source leaves the second channel's sums and differences at 0.
      j.base0 = r.low0 / divisor;
      if (stereo) j.base1 = r.low1 / divisor;
      if (!(r.high_weight > kMinWeight)) continue;
      const double high0 = r.high0 / r.high_weight;
      diff0[n - frames.start] = j.base0 - high0;
      j.base0 = high0;
      if (stereo) {
        const double high1 = r.high1 / r.high_weight;
        diff1[n - frames.start] = j.base1 - high1;
        j.base1 = high1;
      }
    }
    // The synthesized pair of each frame of `level`: the flat sum plus the low-passed
    // difference; frames beyond the clipped span add nothing. Away from the ends the
    // kernel is applied to kCrossoverLanes frames at once, each frame's sum in the order
    // one frame alone takes: their sums wait on each other, the frames' do not.
    // Each frame's powers go to its level cell as it is formed: cells indexed from the one
    // that holds level.start, their sums held while the frames of one cell come.
    const auto cell0 = static_cast<std::int64_t>(level.start / kLevelCell);
    const auto cell_count = static_cast<std::int64_t>((level.end - 1) / kLevelCell) - cell0 + 1;
    std::fill(cells.begin(), cells.begin() + cell_count, CellPower{});
    std::size_t cell_at = 0;
    CellPower cell_sum{};
    std::uint64_t lanes_from = 0;
    std::uint64_t lanes_to = 0;  // the frames [lanes_from, lanes_to) of lanes0 and lanes1
    std::array<double, kCrossoverLanes> lanes0{};
    std::array<double, kCrossoverLanes> lanes1{};
    for (std::uint64_t n = level.start; n < level.end; ++n) {
      Joined& j = joined[n - frames.start];
      if (!sounding(records[n - frames.start])) continue;
      const std::uint64_t lo = std::max(n >= half ? n - half : 0, frames.start);
      const std::uint64_t hi = std::min(n + half + 1, frames.end);
      double d0 = 0.0;
      double d1 = 0.0;
      const std::size_t i = n - frames.start;
      if (hi - lo == 2 * half + 1) {
        if ((n < lanes_from || n >= lanes_to) && n + kCrossoverLanes + half <= frames.end) {
          crossover_lanes(crossover, half, diff0.get() + i, lanes0);
          if (stereo) crossover_lanes(crossover, half, diff1.get() + i, lanes1);
          lanes_from = n;
          lanes_to = n + kCrossoverLanes;
        }
        if (n >= lanes_from && n < lanes_to) {
          d0 = lanes0[n - lanes_from];
          d1 = stereo ? lanes1[n - lanes_from] : 0.0;
        } else {
          // The kernel is symmetric: pairs of taps share a product.
          d0 = crossover[half] * diff0[i];
          for (std::size_t k = 1; k <= half; ++k) d0 += crossover[half + k] * (diff0[i - k] + diff0[i + k]);
          if (stereo) {
            d1 = crossover[half] * diff1[i];
            for (std::size_t k = 1; k <= half; ++k) d1 += crossover[half + k] * (diff1[i - k] + diff1[i + k]);
          }
        }
      } else {
        // Near the clipped span's ends, which every render of a frame shares.
        for (std::uint64_t m = lo; m < hi; ++m) d0 += crossover[m + half - n] * diff0[m - frames.start];
        if (stereo) {
          for (std::uint64_t m = lo; m < hi; ++m) d1 += crossover[m + half - n] * diff1[m - frames.start];
        }
      }
      j.out0 = j.base0 + d0;
      j.out1 = j.base1 + d1;
      const auto cell = static_cast<std::size_t>(static_cast<std::int64_t>(n / kLevelCell) - cell0);
      if (cell != cell_at) {
        cells[cell_at] = cell_sum;
        cell_at = cell;
        cell_sum = CellPower{};
      }
      const double l = left[n * stride];
      cell_sum.source += l * l;
      cell_sum.synthesized += j.out0 * j.out0;
      if (stereo) {
        const double rr = right[n * stride];
        cell_sum.source += rr * rr;
        cell_sum.synthesized += j.out1 * j.out1;
      }
    }
    cells[cell_at] = cell_sum;
    // The gain of each cell from the powers of the cells within `reach` of it, weighted and
    // summed in order; the cells outside the clipped span hold nothing.
    const std::int64_t gain_first = gain_cell(b0);
    const std::int64_t gain_last = gain_cell(b1 - 1) + 1;
    for (std::int64_t cell = gain_first; cell <= gain_last; ++cell) {
      double source_power = 0.0;
      double synthesized_power = 0.0;
      const std::int64_t from = std::max(cell - reach, cell0);
      const std::int64_t to = std::min(cell + reach, cell0 + cell_count - 1);
      for (std::int64_t j = from; j <= to; ++j) {
        const double w = cell_weights[static_cast<std::size_t>(j - cell + reach)];
        source_power += w * cells[static_cast<std::size_t>(j - cell0)].source;
        synthesized_power += w * cells[static_cast<std::size_t>(j - cell0)].synthesized;
      }
      double gain = 1.0;
      if (synthesized_power > kSilentPower) {
        gain = std::clamp(std::sqrt(source_power / synthesized_power), kMinLevelGain,
                          kMaxLevelGain);
      }
      gains[static_cast<std::size_t>(cell - gain_first)] = gain;
    }

    for (std::uint64_t n = b0; n < b1; ++n) {
      const Accumulated& r = records[n - frames.start];
      if (!sounding(r)) continue;
      const std::int64_t c = gain_cell(n);
      const double centre = static_cast<double>(c * static_cast<std::int64_t>(kLevelCell)) +
                            (static_cast<double>(kLevelCell) - 1.0) / 2.0;
      const double into = (static_cast<double>(n) - centre) / static_cast<double>(kLevelCell);
      const auto at = static_cast<std::size_t>(c - gain_first);
      const double gain = gains[at] + (gains[at + 1] - gains[at]) * into;
      const double fade = n >= full.start && n < full.end ? 1.0 : span_fade_weight(clipped, input.fade, end_fade, n);
      const double weight = fade *
                            (r.between ? 1.0 : std::min(kCoverageGain * r.low_weight, 1.0));
      const Joined& j = joined[n - frames.start];
      if (auto done = writer.blend(weight, n, gain * j.out0, gain * j.out1, r.limited);
          !done) {
        return done;
      }
    }
    b0 = b1;
  }
  return {};
}

}  // namespace pitch_core
