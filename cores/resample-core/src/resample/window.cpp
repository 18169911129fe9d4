/*
 * Plans and renders an arbitrary range of resampled output without converting everything before
 * it. rescale_window_to_rate turns an output range into the source frames it needs and the exact
 * read position it starts from; resample_window takes that plan with PCM covering those frames,
 * pads it with zeros and runs the shared kernel. resampling_impact_window goes the other way, from
 * changed source frames to the output frames that read them. All of them rely on advance_position,
 * which reproduces the converter's running floating-point sum in large jumps, so that windows line
 * up with a streamed conversion.
 */
#include "resample-core/resample/window.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "allocation.hpp"
#include "pcm-core/regions.hpp"
#include "sinc_kernel.hpp"

namespace resample_core {

namespace {

constexpr const char* kWindowContext = "resampling window";
constexpr const char* kNotCovered = "PCM does not cover the converter's required input window";
constexpr const char* kInvalidSupport = "invalid resampling support range";
// Output frames rendered between two looks at the cancel token.
constexpr std::size_t kCancelStride = 1024;

constexpr pcm_core::i128 kI128Max =
    static_cast<pcm_core::i128>(~static_cast<pcm_core::u128>(0) >> 1);
constexpr pcm_core::i128 kI128Min = -kI128Max - 1;

// floor(v) exactly, for finite v (positions stay far inside the 128-bit range).
pcm_core::i128 floor_to_i128(double v) noexcept {
  const double f = std::floor(v);
  // Below 2^62 the value fits an int64 directly; larger ones are rebuilt from mantissa and
  // exponent.
  if (std::abs(f) < 0x1p62) return pcm_core::saturate_cast<std::int64_t>(f);
  int e = 0;
  const double m = std::frexp(f, &e);  // f = m * 2^e, |m| in [0.5, 1), e > 62
  // A double has 53 significant bits, so this product is an exact integer. For 2^70, m = 0.5 and e
  // = 71 give mant = 2^52 and shift = 18, and 2^52 * 2^18 is 2^70 again.
  const auto mant = pcm_core::saturate_cast<std::int64_t>(std::ldexp(m, 53));
  const int shift = e - 53;
  // From 2^126 up the result saturates, which keeps the multiplication below from overflowing.
  if (shift > 126 - 53) return f < 0 ? kI128Min : kI128Max;
  return static_cast<pcm_core::i128>(mant) * (static_cast<pcm_core::i128>(1) << shift);
}

std::uint64_t clamp_to_frames(pcm_core::i128 v, std::uint64_t frames) noexcept {
  // Positions before the signal are negative, since the first taps fall on the zero frames ahead
  // of frame 0.
  if (v <= 0) return 0;
  if (v >= static_cast<pcm_core::i128>(frames)) return frames;
  return static_cast<std::uint64_t>(v);
}

std::optional<std::uint64_t> total_output_frames(std::uint32_t source_rate,
                                                 std::uint64_t source_frames,
                                                 std::uint32_t target_rate) noexcept {
  // Rounds to the nearest frame by adding half the divisor: 1000 frames from 44100 to 48000 are
  // 1088.4, so 1088. The product needs up to 96 bits, hence the 128-bit type.
  const pcm_core::u128 total =
      (static_cast<pcm_core::u128>(source_frames) * target_rate + source_rate / 2) / source_rate;
  return pcm_core::narrow_u128<std::uint64_t>(total);
}

double step_for(std::uint32_t source_rate, std::uint32_t target_rate) noexcept {
  return static_cast<double>(source_rate) / static_cast<double>(target_rate);
}

}  // namespace

// Returns what n separate additions of t to x would give, bit for bit, but jumps through each
// power-of-two range of x in one go. Computing x + n * t instead would round once rather than n
// times and drift from the converter's positions. Expects a positive t, as the rates guarantee.
double advance_position(double x, double t, std::uint64_t n) noexcept {
  constexpr std::int64_t kTop = std::int64_t{1} << 53;     // |x| / ulp stays below this
  constexpr std::int64_t kBottom = std::int64_t{1} << 52;  // and at or above this
  while (n > 0) {
    // Inside the binade of x every grid point is a multiple of ulp = 2^(e - 53); while the
    // exact sums stay in it, each addition adds t rounded to that grid.
    if (std::abs(x) >= 0x1p-1000) {
      int e = 0;
      std::frexp(x, &e);  // |x| in [2^(e-1), 2^e)
      const double scaled = std::ldexp(t, 53 - e);  // t / ulp, exact while below 2^52
      // A t that reaches the lower edge of x's binade, as happens near the zero crossing, would
      // leave it almost at once; a plain addition handles that.
      if (scaled < 0x1p52) {
        const double whole = std::floor(scaled);
        const double frac = scaled - whole;
        // If t is 1000.3 grid units, each addition moves x by exactly 1000; if it is 1000.7, by
        // 1001. A tie of 1001.5 becomes 1002 and one of 1000.5 stays 1000, so d is even and an
        // even x remains even for the whole jump.
        auto d = static_cast<std::int64_t>(whole);  // < 2^52
        const bool tie = frac == 0.5;
        // A tie rounds x + t to the even grid point: from an even x that is always x plus
        // t rounded half to even; from an odd x take one plain step first.
        if (frac > 0.5 || (tie && (d & 1) != 0)) ++d;
        const auto units = static_cast<std::int64_t>(std::ldexp(x, 53 - e));  // exact
        if (!(tie && (units & 1) != 0)) {
          // Steps from `units` stay in the binade while units + d + 1 is still inside it
          // (t / ulp < d + 1): below 2^53 for positive x, at most -2^52 for negative x.
          const std::int64_t room = x > 0 ? kTop - 2 - d - units : -kBottom - 1 - d - units;
          // Negative room means that even one step might leave the binade, so the plain addition
          // below carries x across the edge.
          if (room >= 0) {
            // room / d + 1 counts the steps whose starting point is still within room: with room 7
            // and d 3, starts at 0, 3 and 6 give 3 steps. With d = 0, t rounds away entirely, so
            // all n additions are done at once and no division by zero occurs.
            const std::uint64_t steps =
                d == 0 ? n : std::min<std::uint64_t>(n, static_cast<std::uint64_t>(room / d) + 1);
            const std::int64_t moved = units + static_cast<std::int64_t>(steps) * d;
            x = std::ldexp(static_cast<double>(moved), e - 53);
            n -= steps;
            continue;
          }
        }
      }
    }
    const double y = x + t;
    --n;
    if (y == x) return x;  // t is lost against x: every later addition is too
    x = y;
  }
  return x;
}

double read_position(double step, std::uint64_t k) noexcept {
  // Output frame 0 is read one step after -128, so frame k is k further additions from here.
  const double first = -static_cast<double>(detail::kHalfTaps) + step;
  return advance_position(first, step, k);
}

std::expected<ResampleWindowPlan, ResampleError> rescale_window_to_rate(
    std::uint32_t source_rate, std::uint64_t source_frames, std::uint32_t target_rate,
    std::uint64_t start, std::uint64_t end) {
  if (source_rate == 0 || target_rate == 0) {
    return std::unexpected(ResampleError::unsupported_sample_rate(0));
  }
  const auto total = total_output_frames(source_rate, source_frames, target_rate);
  if (!total) return std::unexpected(ResampleError::processing("output frame count overflow"));
  if (end > *total) {
    return std::unexpected(
        ResampleError::processing("resampling selection exceeds output duration"));
  }
  if (start > end) return std::unexpected(ResampleError::processing(kInvalidSupport));

  ResampleWindowPlan plan;
  plan.source_frames = source_frames;
  plan.ratio = static_cast<double>(target_rate) / static_cast<double>(source_rate);
  plan.source_rate = source_rate;
  plan.target_rate = target_rate;
  // An empty selection is valid and leaves the positions and input range at their defaults.
  if (start == end) return plan;

  plan.output_frames = end - start;
  // Equal rates bypass the filter, so the output range is simply the same range of source frames.
  if (source_rate == target_rate) {
    plan.clamped_input_start = std::min(start, source_frames);
    plan.clamped_input_end = std::min(end, source_frames);
    return plan;
  }

  const double t = step_for(source_rate, target_rate);
  // The renderer adds the step before evaluating, so the plan stores the position of the frame
  // before start.
  plan.start_position = start == 0 ? -static_cast<double>(detail::kHalfTaps)
                                   : read_position(t, start - 1);
  const double first = plan.start_position + t;
  const double last = advance_position(first, t, end - 1 - start);
  // For output frame 0 from 44100 to 48000, t is 0.91875 and first is -127.08, so the origin is
  // -128 and the exclusive end is -128 + 257 = 129. Clamping leaves source frames 0 to 129; the
  // renderer fills the 128 before them with zeros.
  plan.input_origin = floor_to_i128(first);
  plan.input_end =
      pcm_core::saturating_add(floor_to_i128(last), static_cast<pcm_core::i128>(detail::kSupport));
  plan.clamped_input_start = clamp_to_frames(plan.input_origin, source_frames);
  plan.clamped_input_end = clamp_to_frames(plan.input_end, source_frames);
  if (plan.clamped_input_end < plan.clamped_input_start) {
    return std::unexpected(ResampleError::processing(kInvalidSupport));
  }
  return plan;
}

namespace {

std::expected<pcm_core::AudioBuffer, ResampleWindowError> resample_window_impl(
    const ResampleWindowPlan& plan, const pcm_core::AudioBuffer& pcm, std::uint64_t first,
    const sync_core::CancelToken& cancel) {
  if (sync_core::is_cancelled(cancel)) return std::unexpected(ResampleWindowError::cancelled());

  const std::size_t channels = pcm.channel_count();
  // Testing the count first also keeps a count of 0 away from the modulo.
  if ((channels != 1 && channels != 2) || pcm.samples.size() % channels != 0) {
    return std::unexpected(ResampleError::unsupported_channel_layout(
        "resampling window needs mono or stereo PCM"));
  }
  const std::uint64_t frames = pcm.samples.size() / channels;
  const auto pcm_end = pcm_core::checked_add<std::uint64_t>(first, frames);
  if (!pcm_end) return std::unexpected(ResampleError::processing("input window overflow"));
  if (pcm.sample_rate != plan.source_rate || plan.source_frames < *pcm_end) {
    return std::unexpected(ResampleError::processing(kNotCovered));
  }
  // Coverage is required only when the plan reads real source frames; a window made entirely of
  // padding accepts any position of the PCM.
  if (plan.clamped_input_start < plan.clamped_input_end &&
      (first > plan.clamped_input_start || *pcm_end < plan.clamped_input_end)) {
    return std::unexpected(ResampleError::processing(kNotCovered));
  }
  if (plan.source_rate == 0 || plan.target_rate == 0) {
    return std::unexpected(ResampleError::unsupported_sample_rate(0));
  }
  const bool equal_rates = plan.source_rate == plan.target_rate;

  // Placed after the checks, so bad PCM or rates are reported even for an empty window.
  if (plan.output_frames == 0) {
    return pcm_core::AudioBuffer{pcm.layout, {}, plan.target_rate, equal_rates && pcm.planar};
  }
  if (equal_rates) {
    // The plan counts from the start of the source, while the region is relative to this buffer,
    // whose first frame is source frame `first`.
    auto region = pcm_core::pcm_region(pcm, plan.clamped_input_start - first,
                                       plan.clamped_input_end - first);
    if (!region) {
      return std::unexpected(ResampleError::processing(std::string(region.error().display())));
    }
    return std::move(*region);
  }

  // Filter input: frames [origin, input_end] with the clamped source frames in place and
  // zeros elsewhere, so the kernel never reads outside it.
  const pcm_core::i128 span = plan.input_end - plan.input_origin + 1;
  if (plan.input_end < plan.input_origin || span > static_cast<pcm_core::i128>(UINT64_MAX)) {
    return std::unexpected(ResampleError::processing("filter input capacity overflow"));
  }
  const pcm_core::i128 offset_wide =
      static_cast<pcm_core::i128>(plan.clamped_input_start) - plan.input_origin;
  if (offset_wide < 0 || offset_wide > static_cast<pcm_core::i128>(UINT64_MAX)) {
    return std::unexpected(ResampleError::processing("filter input origin overflow"));
  }
  const auto length = static_cast<pcm_core::u128>(span);
  const auto offset = static_cast<pcm_core::u128>(offset_wide);
  const std::uint64_t copy_frames = plan.clamped_input_end - plan.clamped_input_start;
  // Guards the copy and the subtraction of kSupport further down, since a hand-made plan can hold
  // any numbers.
  if (offset + copy_frames > length || length < detail::kSupport) {
    return std::unexpected(ResampleError::processing(kInvalidSupport));
  }
  std::vector<float> input[2];
  for (std::size_t c = 0; c < channels; ++c) {
    if (auto e = detail::assign_zeros(input[c], length, kWindowContext)) {
      return std::unexpected(std::move(*e));
    }
  }
  const std::uint64_t from = plan.clamped_input_start - first;
  for (std::size_t c = 0; c < channels; ++c) {
    float* dst = input[c].data() + static_cast<std::size_t>(offset);
    // Planar PCM stores each channel as one run of `frames` samples and can be copied whole;
    // interleaved PCM is gathered one sample at a time.
    if (pcm.planar) {
      std::memcpy(dst, pcm.samples.data() + c * frames + from, copy_frames * sizeof(float));
    } else {
      const float* src = pcm.samples.data() + from * channels + c;
      for (std::uint64_t f = 0; f < copy_frames; ++f) dst[f] = src[f * channels];
    }
  }

  const double cutoff = detail::sinc_cutoff_for_rates(plan.source_rate, plan.target_rate);
  std::shared_ptr<const detail::SincKernel> kernel;
  // Running out of memory for the kernel is turned into the same kind of error as the other
  // allocations instead of escaping as an exception.
  try {
    kernel = detail::sinc_kernel_for_cutoff(cutoff);
  } catch (const std::bad_alloc&) {
    return std::unexpected(detail::float_allocation_failed(
        kWindowContext, static_cast<pcm_core::u128>(detail::kTaps) * detail::kPhases));
  }

  const auto out_count = pcm_core::checked_mul<std::uint64_t>(plan.output_frames, channels);
  if (!out_count) return std::unexpected(ResampleError::processing("output capacity overflow"));
  // The result is always interleaved, even when the input was planar, because the renderer writes
  // with a stride of `channels`.
  pcm_core::AudioBuffer result{pcm.layout, {}, plan.target_rate, false};
  if (auto e = detail::assign_zeros(result.samples, *out_count, kWindowContext)) {
    return std::unexpected(std::move(*e));
  }

  detail::RenderInput in;
  in.channels = channels;
  for (std::size_t c = 0; c < channels; ++c) in.channel[c] = input[c].data();
  in.origin = static_cast<double>(plan.input_origin);  // floor of a double: exact
  // The largest start index whose 257 frames still lie inside the padded buffer.
  in.last_start = static_cast<std::size_t>(length) - detail::kSupport;
  const double t = step_for(plan.source_rate, plan.target_rate);
  double position = plan.start_position;
  std::uint64_t done = 0;
  while (done < plan.output_frames) {
    if (sync_core::is_cancelled(cancel)) {
      return std::unexpected(ResampleWindowError::cancelled());
    }
    // Blocks only bound the delay before a cancellation is noticed. position carries over between
    // them, so the split does not affect the samples.
    const auto block = static_cast<std::size_t>(
        std::min<std::uint64_t>(kCancelStride, plan.output_frames - done));
    detail::RenderOutput out;
    out.stride = channels;
    for (std::size_t c = 0; c < channels; ++c) {
      out.channel[c] = result.samples.data() + done * channels + c;
    }
    const std::size_t n = detail::render_frames(*kernel, in, t, position, block, out);
    // A plan made by rescale_window_to_rate always covers its frames; a hand-made one
    // may not.
    if (n < block) return std::unexpected(ResampleError::processing(kInvalidSupport));
    done += n;
  }
  return result;
}

}  // namespace

std::expected<pcm_core::AudioBuffer, ResampleWindowError> resample_window(
    const ResampleWindowPlan& plan, const pcm_core::AudioBuffer& pcm, std::uint64_t pcm_first_frame,
    const sync_core::CancelToken& cancel) {
  try {
    return resample_window_impl(plan, pcm, pcm_first_frame, cancel);
  } catch (const std::exception& e) {
    // Only an error text that could not be built reaches this.
    return std::unexpected(ResampleError::processing(e.what()));
  }
}

std::expected<OutputRange, ResampleError> resampling_impact_window(
    std::uint32_t source_rate, std::uint64_t source_frames, std::uint32_t target_rate,
    std::uint64_t change_start, std::uint64_t change_end) {
  if (source_rate == 0 || target_rate == 0) {
    return std::unexpected(ResampleError::unsupported_sample_rate(0));
  }
  if (change_end > source_frames) {
    return std::unexpected(ResampleError::processing("changed PCM exceeds source duration"));
  }
  const auto total = total_output_frames(source_rate, source_frames, target_rate);
  if (!total) return std::unexpected(ResampleError::processing("output frame count overflow"));
  if (change_start > change_end) return std::unexpected(ResampleError::processing(kInvalidSupport));
  // Without filtering, a changed frame affects only the output frame with the same index.
  if (source_rate == target_rate) return OutputRange{change_start, change_end};
  if (change_start == change_end) {
    // Nothing changed, so the result is an empty range placed at the output index nearest to the
    // change point, rounded like the total.
    const pcm_core::u128 at =
        (static_cast<pcm_core::u128>(change_end) * target_rate + source_rate / 2) / source_rate;
    const auto k = static_cast<std::uint64_t>(at);  // at most the total, which fits
    return OutputRange{k, k};
  }

  const double t = step_for(source_rate, target_rate);
  // First k in [0, total] whose first tap reaches `bound` (total when none does); the
  // first tap floor(p(k)) never decreases with k.
  const auto first_reaching = [&](pcm_core::i128 bound) {
    // Bisection works because the predicate turns true once and stays true. Starting hi at the
    // total means a bound past the last frame yields the total, not an index beyond the output.
    std::uint64_t lo = 0;
    std::uint64_t hi = *total;
    while (lo < hi) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      if (floor_to_i128(read_position(t, mid)) >= bound) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  };
  // Affected: floor(p(k)) + 257 > change_start and floor(p(k)) < change_end.
  const std::uint64_t first = first_reaching(static_cast<pcm_core::i128>(change_start) -
                                             static_cast<pcm_core::i128>(detail::kTaps));
  // For a change of frames 1000 to 1009, frames whose first tap is 744 to 1009 read some of it.
  // The searches therefore look for 744 (1000 - 256) and for 1010, the first start that lies
  // wholly after the change.
  const std::uint64_t end = first_reaching(static_cast<pcm_core::i128>(change_end));
  return OutputRange{first, std::max(first, end)};
}

}  // namespace resample_core
