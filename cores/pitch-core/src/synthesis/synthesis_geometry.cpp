/*
 * Plans which source frames a render needs, carries them in a working region, and converts the
 * finished region to the output rate. The geometry comes first: it fixes the output frames and the
 * context, the source frames the resampling taps can touch. A region cut to that context is then
 * synthesized into and handed to the resampler together with the same geometry, whose context
 * start ties region frames back to source frames. The tap readers are stateless and take the clamp
 * range from their caller. Failures come back as SynthesisError values, allocation failure of the
 * output buffer included.
 */
#include "pitch-core/synthesis/synthesis_geometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "pcm-core/numeric.hpp"
#include "pcm-core/regions.hpp"
#include "sync-core/cancel_token.hpp"

namespace pitch_core {
namespace {

// Frame numbers are computed as 64-bit values and then used directly as sample indexes, so a
// narrower size_t would cut them; such a target fails to build instead.
static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "frame positions index buffers");

constexpr std::uint64_t kRateStepCancelStride = 1024;
constexpr std::uint64_t kTapsBefore = 15;  // taps at offsets -15 .. +16 around the base frame

}  // namespace

// Works in 128-bit products so that frame times rate can't overflow before the division; only the
// narrowed results can fail. With a selection of [100, 200) from 44100 to 48000 Hz, the output is
// [109, 218).
std::expected<RenderGeometry, SynthesisError> render_geometry(std::uint64_t source_frames,
                                                              std::uint32_t source_rate,
                                                              SourceSpan selection,
                                                              std::uint32_t output_rate) {
  if (source_rate == 0 || output_rate == 0) {
    return std::unexpected(SynthesisError::invalid_input(kInvalidRateRatioReason));
  }
  const pcm_core::u128 c = source_rate;
  const pcm_core::u128 v = output_rate;
  // Adding c / 2 rounds to the nearest output frame, halves upwards: 100 * 48000 / 44100 = 108.84
  // gives 109. Start and end use the same rounding, so two selections that meet at a source frame
  // also meet in the output, without a gap or an overlap.
  const auto out_start = pcm_core::narrow_u128<std::uint64_t>(
      (static_cast<pcm_core::u128>(selection.start) * v + c / 2) / c);
  const auto out_end = pcm_core::narrow_u128<std::uint64_t>(
      (static_cast<pcm_core::u128>(selection.end) * v + c / 2) / c);
  // An end that rounds to before the start is refused here as well, which keeps the later
  // output_end - output_start from wrapping.
  if (!out_start || !out_end || *out_end < *out_start) {
    return std::unexpected(SynthesisError::too_large());
  }

  RenderGeometry g;
  g.selection_start = selection.start;
  g.selection_end = selection.end;
  g.output_start = *out_start;
  g.output_end = *out_end;
  g.output_rate = output_rate;
  // No tap is read when the rates match or no output frame results, so the context needs no
  // margin. The early return also guarantees that *out_end - 1 below doesn't wrap.
  if (output_rate == source_rate || *out_start == *out_end) {
    g.context_start = selection.start;
    g.context_end = selection.end;
    return g;
  }
  // The base source frames of the first and last output frames, rounded down as the resampler
  // does. For [109, 218) they are 100 (from 100.14) and 199 (from 217 * 0.91875 = 199.37).
  const auto a =
      pcm_core::narrow_u128<std::uint64_t>(static_cast<pcm_core::u128>(*out_start) * c / v);
  const auto b =
      pcm_core::narrow_u128<std::uint64_t>(static_cast<pcm_core::u128>(*out_end - 1) * c / v);
  if (!a || !b) return std::unexpected(SynthesisError::too_large());
  // The first base frame reaches 15 frames back and the last one 16 ahead; adding 17 makes the end
  // exclusive. Bases 100 and 199 give [85, 216), cut to the source where it is shorter.
  g.context_start = std::min(*a >= kTapsBefore ? *a - kTapsBefore : 0, source_frames);
  g.context_end = std::min(
      pcm_core::saturating_add(*b, resample_core::kSincTableTaps - kTapsBefore), source_frames);
  return g;
}

// The view borrows the buffer's samples: it is valid only while the buffer lives and its sample
// vector isn't reallocated or moved away.
SynthesisPcmView synthesis_pcm_view(const pcm_core::AudioBuffer& buffer) noexcept {
  return SynthesisPcmView{buffer.samples.data(), buffer.channel_count(), buffer.frames(),
                          buffer.planar};
}

std::expected<SynthesisWorkingRegion, SynthesisError> make_working_region(
    const pcm_core::AudioBuffer& source, const RenderGeometry& geometry) {
  auto pcm = pcm_core::pcm_region(source, geometry.context_start, geometry.context_end);
  if (!pcm) return std::unexpected(SynthesisError::from_pcm(pcm.error()));
  SynthesisWorkingRegion region;
  region.pcm = std::move(*pcm);
  // Frame 0 of region.pcm is this source frame, and the resampler subtracts it from each source
  // position. The region must therefore be resampled with the geometry it was made from.
  region.context_start = geometry.context_start;
  region.selection_start = geometry.selection_start;
  region.selection_end = geometry.selection_end;
  return region;
}

// Reads the signal at index + fraction. Taps outside [lo, hi) repeat the nearest frame in the
// range, so an edge is held, not faded to zero. The caller must keep hi within pcm.frames, since
// nothing here compares them.
resample_core::StereoSample gather_sinc_taps(const SynthesisPcmView& pcm,
                                             const resample_core::SincTable& table,
                                             std::uint64_t index, double fraction,
                                             std::uint64_t lo, std::uint64_t hi) noexcept {
  std::array<float, resample_core::kSincTableTaps> left{};
  std::array<float, resample_core::kSincTableTaps> right{};
  if (hi <= lo) return {};
  const float* s = pcm.samples;
  const std::uint64_t last = hi - 1;
  // Away from the clamp range's ends the 32 taps are consecutive frames.
  const bool inside =
      hi - lo > resample_core::kSincTableTaps && index - lo >= kTapsBefore && index >= lo &&
      last - index >= resample_core::kSincTableTaps - 1 - kTapsBefore && index <= last;
  const std::uint64_t first = index >= kTapsBefore ? index - kTapsBefore : 0;
  auto tap = [&](std::size_t i) -> std::uint64_t {
    if (inside) return first + i;
    // Adding before subtracting 15 avoids a negative offset, and saturation keeps a huge index at
    // the end instead of wrapping to the start. With lo = 0 and index 3, taps 0 to 12 all read
    // frame 0, and tap 20 reads frame 8.
    std::uint64_t p = pcm_core::saturating_add(index, i);
    p = p >= kTapsBefore ? p - kTapsBefore : 0;
    return std::clamp(p, lo, last);
  };
  if (pcm.channels == 2) {
    if (pcm.planar) {
      const float* r = s + pcm.frames;
      for (std::size_t i = 0; i < resample_core::kSincTableTaps; ++i) {
        const std::uint64_t j = tap(i);
        left[i] = s[j];
        right[i] = r[j];
      }
    } else {
      for (std::size_t i = 0; i < resample_core::kSincTableTaps; ++i) {
        const std::uint64_t j = tap(i);
        left[i] = s[2 * j];
        right[i] = s[2 * j + 1];
      }
    }
  } else {
    // For any channel count but two, only the first channel is read and the right taps stay zero.
    // The minimum of 1 keeps the stride nonzero.
    const std::size_t stride = pcm.planar ? 1 : std::max<std::size_t>(pcm.channels, 1);
    for (std::size_t i = 0; i < resample_core::kSincTableTaps; ++i) left[i] = s[tap(i) * stride];
  }
  return resample_core::sinc_interpolate(table, left, right, fraction);
}

// Does the work of gather_sinc_taps for up to kSincReadLanes positions, each with its own index
// and fraction but sharing one clamp range. A larger count is cut to the lane count.
void gather_sinc_taps_lanes(const SynthesisPcmView& pcm, const resample_core::SincTable& table,
                            const std::array<std::uint64_t, kSincReadLanes>& index,
                            const std::array<double, kSincReadLanes>& fraction, std::size_t count,
                            std::uint64_t lo, std::uint64_t hi, SincReads& out) noexcept {
  constexpr std::size_t taps = resample_core::kSincTableTaps;
  out = SincReads{};
  if (hi <= lo) return;
  count = std::min(count, kSincReadLanes);
  const float* s = pcm.samples;
  const std::uint64_t last = hi - 1;
  const bool two = pcm.channels == 2;
  const std::size_t stride = two ? (pcm.planar ? 1 : 2)
                                 : (pcm.planar ? 1 : std::max<std::size_t>(pcm.channels, 1));
  const float* r = pcm.planar ? s + pcm.frames : s + 1;
  // Lanes past `count` keep zero kernels and taps.
  using Lanes = std::array<std::array<float, taps>, kSincReadLanes>;
  Lanes kernel;
  Lanes left;
  Lanes right;
  // The summing loops run over every lane, so a partial batch must be cleared first. A full batch
  // overwrites its kernels and left taps, and the right taps are read only for two channels, so
  // clearing would be wasted.
  if (count < kSincReadLanes) {
    kernel = Lanes{};
    left = Lanes{};
    right = Lanes{};
  }
  for (std::size_t l = 0; l < count; ++l) {
    // sinc_kernel's row blend.
    const double f = fraction[l];
    // A non-finite fraction counts as 0. Fraction 0.3 gives a = 76.8, hence row 76 blended 0.8 of
    // the way to row 77. The limit of 255 keeps row + 1 in the table: fraction 1.0 takes row 255
    // with d = 1, which is row 256.
    const double frac = std::isfinite(f) ? std::clamp(f, 0.0, 1.0) : 0.0;
    const double a = frac * 256.0;
    const std::size_t row =
        std::min<std::size_t>(pcm_core::saturate_cast<std::size_t>(std::floor(a)), 255);
    const auto d = static_cast<float>(a - static_cast<double>(row));
    const auto& below = table.rows[row];
    const auto& above = table.rows[row + 1];
    for (std::size_t j = 0; j < taps; ++j) kernel[l][j] = below[j] + (above[j] - below[j]) * d;
    const std::uint64_t at = index[l];
    const bool inside = hi - lo > taps && at - lo >= kTapsBefore && at >= lo &&
                        last - at >= taps - 1 - kTapsBefore && at <= last;
    // With stride 1 the taps lie side by side in memory and can be copied as a block; interleaved
    // stereo has to step through the loop below.
    if (inside && stride == 1) {
      std::copy_n(s + (at - kTapsBefore), taps, left[l].begin());
      if (two) std::copy_n(r + (at - kTapsBefore), taps, right[l].begin());
      continue;
    }
    for (std::size_t i = 0; i < taps; ++i) {
      std::uint64_t p = 0;
      if (inside) {
        p = at - kTapsBefore + i;
      } else {
        p = pcm_core::saturating_add(at, i);
        p = p >= kTapsBefore ? p - kTapsBefore : 0;
        p = std::clamp(p, lo, last);
      }
      left[l][i] = s[p * stride];
      if (two) right[l][i] = r[p * stride];
    }
  }
  // Each lane sums its taps in sinc_interpolate's order, the lanes side by side.
  std::array<float, kSincReadLanes> sum{};
  for (std::size_t j = 0; j < taps; ++j) {
    for (std::size_t l = 0; l < kSincReadLanes; ++l) sum[l] += kernel[l][j] * left[l][j];
  }
  out.left = sum;
  if (two) {
    sum = {};
    for (std::size_t j = 0; j < taps; ++j) {
      for (std::size_t l = 0; l < kSincReadLanes; ++l) sum[l] += kernel[l][j] * right[l][j];
    }
    out.right = sum;
  }
}

// Consumes the region: at equal rates its samples are moved to the output, otherwise they are read
// and a new buffer is filled.
std::expected<SynthesisOutput, SynthesisError> resample_synthesis_region(
    SynthesisWorkingRegion&& region, const RenderGeometry& geometry,
    const sync_core::CancelToken& cancel) {
  if (sync_core::is_cancelled(cancel)) return std::unexpected(SynthesisError::cancelled());

  SynthesisOutput out;
  out.selection_start = geometry.selection_start;
  out.selection_end = geometry.selection_end;
  out.output_start = geometry.output_start;
  out.output_end = geometry.output_end;

  const std::uint32_t c = region.pcm.sample_rate;
  const std::uint32_t v = geometry.output_rate;
  if (v == c) {
    out.pcm = std::move(region.pcm);
  } else {
    const std::uint64_t n_out = geometry.output_end - geometry.output_start;
    const std::size_t channels = region.pcm.channel_count();
    // Both the multiplication and the vector's limit are checked before allocating, so an
    // oversized request becomes too_large like a failed allocation.
    const auto total = pcm_core::checked_mul<std::uint64_t>(n_out, channels);
    out.pcm.layout = region.pcm.layout;
    out.pcm.planar = region.pcm.planar;
    out.pcm.sample_rate = v;
    if (!total || *total > out.pcm.samples.max_size()) {
      return std::unexpected(SynthesisError::too_large());
    }
    try {
      // The loop writes at most two channels; the zero fill is what any further ones keep.
      out.pcm.samples.assign(*total, 0.0f);
    } catch (const std::bad_alloc&) {
      return std::unexpected(SynthesisError::too_large());
    } catch (const std::length_error&) {
      return std::unexpected(SynthesisError::too_large());
    }
    if (n_out > 0) {
      const auto table =
          resample_core::sinc_table_for_ratio(static_cast<double>(c) / static_cast<double>(v));
      if (!table) return std::unexpected(SynthesisError::invalid_input(kInvalidRateRatioReason));
      const SynthesisPcmView view = synthesis_pcm_view(region.pcm);
      float* dst = out.pcm.samples.data();
      for (std::uint64_t i = 0; i < n_out; ++i) {
        if (i % kRateStepCancelStride == 0 && sync_core::is_cancelled(cancel)) {
          return std::unexpected(SynthesisError::cancelled());
        }
        // Each position is computed from the absolute output frame, so no rounding error builds up
        // along the render. Output frame 109 gives 109 * 44100 = 4806900: k = 100, remainder 6900,
        // x = 0.14375, and with context_start 85, j = 15.
        const pcm_core::u128 num = static_cast<pcm_core::u128>(geometry.output_start + i) * c;
        const auto k = pcm_core::narrow_u128<std::uint64_t>(num / v);
        if (!k) return std::unexpected(SynthesisError::too_large());
        const double x = static_cast<double>(static_cast<std::uint64_t>(
                             num - static_cast<pcm_core::u128>(*k) * v)) /
                         static_cast<double>(v);
        const std::uint64_t j = *k >= region.context_start ? *k - region.context_start : 0;
        const resample_core::StereoSample pair =
            gather_sinc_taps(view, *table, j, x, 0, view.frames);
        // One non-finite sample fails the whole render, and the partly filled output is dropped.
        if (!std::isfinite(pair.left) || (channels != 1 && !std::isfinite(pair.right))) {
          return std::unexpected(SynthesisError::non_finite_output());
        }
        if (out.pcm.planar) {
          dst[i] = pair.left;
          if (channels != 1) dst[n_out + i] = pair.right;
        } else {
          dst[i * channels] = pair.left;
          if (channels != 1) dst[i * channels + 1] = pair.right;
        }
      }
    }
  }
  // Counted in source frames, not output frames: a selection of 1000 with 300 synthesized leaves
  // 700 unchanged. Both differences stop at 0 instead of wrapping. Moving region.pcm out above
  // leaves region.stats intact.
  const std::uint64_t length = geometry.selection_end > geometry.selection_start
                                   ? geometry.selection_end - geometry.selection_start
                                   : 0;
  region.stats.unchanged =
      length > region.stats.synthesized ? length - region.stats.synthesized : 0;
  out.stats = region.stats;
  return out;
}

}  // namespace pitch_core
