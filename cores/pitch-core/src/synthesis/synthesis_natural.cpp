#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <numbers>

#include "pcm-core/numeric.hpp"
#include "pitch-core/synthesis/synthesis_render.hpp"

namespace pitch_core {
namespace {

constexpr std::uint64_t kBlockFrames = 16384;
constexpr std::size_t kWindowSteps = 256;
constexpr double kMinWeight = 1e-6;
constexpr double kLimitedWeight = 0.05;
constexpr double kCoverageGain = 8.0;  // full synthesized sound from a summed weight of 1/8

struct Accumulated {
  double sum0 = 0.0;
  double sum1 = 0.0;
  double weight = 0.0;
  bool limited = false;
};

// W(i) = (1 + cos(pi i / 256)) / 2: 1 at the epoch, 0 at the neighbouring epochs.
std::array<double, kWindowSteps + 1> window_table() noexcept {
  std::array<double, kWindowSteps + 1> w{};
  for (std::size_t i = 0; i <= kWindowSteps; ++i) {
    w[i] = (1.0 + std::cos(std::numbers::pi * static_cast<double>(i) /
                           static_cast<double>(kWindowSteps))) /
           2.0;
  }
  return w;
}

std::uint64_t ceil_frame(double x) noexcept {
  return pcm_core::saturate_cast<std::uint64_t>(std::ceil(x));
}

}  // namespace

std::expected<void, SynthesisError> render_natural_region(const SynthesisPcmView& source,
                                                          const RegionRender& input,
                                                          SynthesisWorkingRegion& working,
                                                          const sync_core::CancelToken& cancel) {
  const std::vector<PitchPulse>& pulses = input.pulses;
  const std::vector<std::uint64_t>& e = input.region.epochs;
  const SourceSpan clipped = input.span.clipped;
  const SourceSpan context = input.span.context;
  if (context.end <= context.start) return {};
  const double spacing = static_cast<double>(input.region.max_spacing);
  const std::uint64_t run_first = input.region.run_start;
  const std::uint64_t run_last = input.region.run_end - 1;
  const bool stereo = source.channels == 2;
  const float* left = source.samples;
  const float* right = source.planar ? source.samples + source.frames : source.samples + 1;
  const std::size_t stride = source.planar ? 1 : source.channels;

  const std::array<double, kWindowSteps + 1> window = window_table();
  std::vector<Accumulated> records;
  try {
    records.resize(std::min(context.end - context.start, kBlockFrames));
  } catch (const std::bad_alloc&) {
    return std::unexpected(SynthesisError::too_large());
  }

  for (std::uint64_t b0 = context.start; b0 < context.end;) {
    if (sync_core::is_cancelled(cancel)) return std::unexpected(SynthesisError::cancelled());
    const std::uint64_t b1 = std::min(b0 + kBlockFrames, context.end);
    const double block_start = static_cast<double>(b0);
    const double block_end = static_cast<double>(b1);
    const auto first = std::partition_point(pulses.begin(), pulses.end(), [&](const PitchPulse& p) {
      return p.time + spacing < block_start;
    });
    const auto last = std::partition_point(first, pulses.end(), [&](const PitchPulse& p) {
      return p.time - spacing < block_end;
    });
    std::fill(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(b1 - b0),
              Accumulated{});

    for (auto pulse = first; pulse != last; ++pulse) {
      const std::size_t k = static_cast<std::size_t>(pulse->epoch);
      const double epoch = static_cast<double>(e[k]);
      const double next_period = static_cast<double>(e[k + 1] - e[k]);
      const double prev_period = k == 0 ? next_period : static_cast<double>(e[k] - e[k - 1]);
      const double t = pulse->time;
      const std::uint64_t n0 = std::max(ceil_frame(t - prev_period), b0);
      const std::uint64_t n1 = std::min(ceil_frame(t + next_period), b1);
      for (std::uint64_t n = n0; n < n1; ++n) {
        const double d = static_cast<double>(n) - t;
        const double x = std::abs(d) / (d < 0.0 ? prev_period : next_period) * 256.0;
        const std::size_t i =
            std::min<std::size_t>(pcm_core::saturate_cast<std::size_t>(std::floor(x)), 255);
        const double a = std::clamp(x - static_cast<double>(i), 0.0, 1.0);
        const double w = window[i] + (window[i + 1] - window[i]) * a;

        // The method reads by linear interpolation. A grain's fraction is the same for all
        // its frames and the fractions spread evenly over the grains, so on average the read
        // passes 2/3 + cos(w)/3 of the power: the natural method's top end is that much
        // below the source (about -2.7 dB at 12-16 kHz at 44.1 kHz).
        const double s = epoch + d;
        const double whole = std::floor(s);
        const double f = s - whole;
        const std::uint64_t base = pcm_core::saturate_cast<std::uint64_t>(whole);
        const std::uint64_t j = std::clamp(base, run_first, run_last);
        const std::uint64_t j1 = std::clamp(pcm_core::saturate_cast<std::uint64_t>(whole + 1.0),
                                            run_first, run_last);
        const double l0 = left[j * stride];
        const double v0 = l0 + f * (static_cast<double>(left[j1 * stride]) - l0);
        double v1 = 0.0;
        if (stereo) {
          const double r0 = right[j * stride];
          v1 = r0 + f * (static_cast<double>(right[j1 * stride]) - r0);
        }
        Accumulated& r = records[n - b0];
        r.sum0 += w * v0;
        r.sum1 += w * v1;
        r.weight += w;
        if (w >= kLimitedWeight && pulse->limited) r.limited = true;
      }
    }

    for (std::uint64_t n = b0; n < b1; ++n) {
      const Accumulated& r = records[n - b0];
      if (!(r.weight > kMinWeight)) continue;
      const double weight = span_fade_weight(clipped, input.fade, n) *
                            std::min(kCoverageGain * r.weight, 1.0);
      if (auto done = blend_region_sample(working, weight, n, r.sum0 / r.weight,
                                          r.sum1 / r.weight, r.limited);
          !done) {
        return done;
      }
    }
    b0 = b1;
  }
  return {};
}

}  // namespace pitch_core
