/*
 * Runs a radix-2 complex FFT in place, on separate real and imaginary arrays, in slices of limited
 * work. prepare_fft builds the twiddle factors of each stage and the list of bit-reversal swaps;
 * fft_transform_step then performs the swaps first and the butterfly stages after them. The
 * position between calls lives in the caller's FftProgress, so the same plan, arrays and progress
 * must be passed until the step returns true.
 */
#include "fft-core/prepared_fft.hpp"

#include <bit>
#include <cmath>
#include <new>

namespace fft_core {
namespace {

// Swaps neighbouring bits, then pairs, nibbles and bytes, and finally the two 16-bit halves.
std::uint32_t reverse_bits(std::uint32_t v) noexcept {
  v = ((v >> 1) & 0x55555555U) | ((v & 0x55555555U) << 1);
  v = ((v >> 2) & 0x33333333U) | ((v & 0x33333333U) << 2);
  v = ((v >> 4) & 0x0F0F0F0FU) | ((v & 0x0F0F0F0FU) << 4);
  v = ((v >> 8) & 0x00FF00FFU) | ((v & 0x00FF00FFU) << 8);
  return (v >> 16) | (v << 16);
}

}  // namespace

std::string display(const PreparedFftError& error) {
  switch (error.kind) {
    case PreparedFftErrorKind::NotPowerOfTwo:
      return "FFT size must be a power of two >= 2";
    case PreparedFftErrorKind::TooLarge:
      return "FFT size must fit the bit-reversal table";
    case PreparedFftErrorKind::OutOfMemory:
      return "out of memory preparing an FFT";
    case PreparedFftErrorKind::LengthMismatch:
      return "FFT work arrays must hold the transform size";
  }
  return "FFT size must be a power of two >= 2";
}

// An index needs no swap when its bits read the same both ways. For size 8, bits = 3 gives 4 such
// indices (0, 2, 5, 7), leaving (8 - 4) / 2 = 2 pairs.
std::uint64_t fft_swap_pair_count(std::uint64_t size) {
  if (size < 2 || !std::has_single_bit(size)) return 0;
  const auto bits = static_cast<std::uint64_t>(std::countr_zero(size));
  const std::uint64_t fixed = std::uint64_t{1} << ((bits + 1) / 2);  // palindromic indices
  return (size - fixed) / 2;
}

std::expected<PreparedFft, PreparedFftError> prepare_fft(std::uint64_t size) {
  if (size < 2 || !std::has_single_bit(size)) {
    return std::unexpected(PreparedFftError{PreparedFftErrorKind::NotPowerOfTwo});
  }
  const int bits = std::countr_zero(size);
  // Swap indices are cast to 32 bits below, and 2^32 points is the largest size whose indices
  // still fit.
  if (bits > 32) return std::unexpected(PreparedFftError{PreparedFftErrorKind::TooLarge});
  PreparedFft plan;
  plan.size = size;
  try {
    const std::uint64_t half = size / 2;
    plan.cosine.resize(static_cast<std::size_t>(size - 1));
    plan.sine.resize(static_cast<std::size_t>(size - 1));
    const float step = 6.2831855F / static_cast<float>(size);
    for (std::uint64_t i = 0; i < half; ++i) {
      const float angle = static_cast<float>(i) * step;
      plan.cosine[static_cast<std::size_t>(i)] = std::cos(angle);
      plan.sine[static_cast<std::size_t>(i)] = std::sin(angle);
    }
    // Stage with half-size h reads entries N - 2h .. N - h - 1: every (N/2h)-th first-block entry.
    std::uint64_t at = half;
    // For size 8, entries 0 to 3 hold the angles of the last stage, 4 and 5 copy entries 0 and 2,
    // and 6 copies entry 0: 4 + 2 + 1 = 7 entries in all.
    for (std::uint64_t stride = 2; stride <= half; stride *= 2) {
      for (std::uint64_t i = 0; i < half; i += stride) {
        plan.cosine[static_cast<std::size_t>(at)] = plan.cosine[static_cast<std::size_t>(i)];
        plan.sine[static_cast<std::size_t>(at)] = plan.sine[static_cast<std::size_t>(i)];
        ++at;
      }
    }
    plan.swaps.reserve(static_cast<std::size_t>(fft_swap_pair_count(size)));
    for (std::uint64_t i = 0; i < size; ++i) {
      // The reversed index ends up in the top bits and is shifted down: for size 8, i = 1 reverses
      // to 2^31, and shifting by 29 gives 4.
      const std::uint64_t j = std::uint64_t{reverse_bits(static_cast<std::uint32_t>(i))} >> (32 - bits);
      // Each pair is kept once, since a second swap would undo the first.
      if (i < j) plan.swaps.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(PreparedFftError{PreparedFftErrorKind::OutOfMemory});
  }
  return plan;
}

// One swap or one butterfly costs one unit of budget. False means unfinished, but also covers
// arrays of the wrong size, which are left untouched; a caller looping until true must therefore
// have matching sizes and a nonzero budget.
bool fft_transform_step(const PreparedFft& plan, std::span<float> re, std::span<float> im,
                        FftProgress& progress, std::uint64_t budget) noexcept {
  const std::uint64_t n = plan.size;
  if (n < 2 || re.size() != n || im.size() != n) return false;
  const std::uint64_t pairs = plan.swaps.size();
  if (progress.swaps_done < pairs) {
    // Comparing the remainder with the budget before adding keeps a very large budget from
    // wrapping the sum.
    const std::uint64_t end = pairs - progress.swaps_done < budget ? pairs : progress.swaps_done + budget;
    for (std::uint64_t p = progress.swaps_done; p < end; ++p) {
      const FftSwap s = plan.swaps[static_cast<std::size_t>(p)];
      std::swap(re[s.i], re[s.j]);
      std::swap(im[s.i], im[s.j]);
    }
    budget -= end - progress.swaps_done;
    progress.swaps_done = end;
  }
  if (progress.half_size == 0) progress.half_size = 1;
  const std::uint64_t half = n / 2;
  while (budget > 0 && progress.half_size < n) {
    const std::uint64_t h = progress.half_size;
    const std::uint64_t t0 = progress.butterfly;
    const std::uint64_t t1 = half - t0 < budget ? half : t0 + budget;
    const float* cs = plan.cosine.data() + (n - 2 * h);
    const float* sn = plan.sine.data() + (n - 2 * h);
    for (std::uint64_t t = t0; t < t1; ++t) {
      // The low bits of t pick the twiddle and the rest pick the block. With h = 2, t = 3 gives a
      // = 1, top = 5 and bottom = 7.
      const std::uint64_t a = t & (h - 1);
      const std::uint64_t top = 2 * t - a;
      const std::uint64_t bottom = top + h;
      const float c = cs[a];
      const float s = sn[a];
      // This is the product with c - i s, the forward direction; no stage scales the result.
      const float tr = c * re[bottom] + s * im[bottom];
      const float ti = c * im[bottom] - s * re[bottom];
      // The bottom pair is written first because it needs the old top values.
      re[bottom] = re[top] - tr;
      im[bottom] = im[top] - ti;
      re[top] += tr;
      im[top] += ti;
    }
    budget -= t1 - t0;
    if (t1 == half) {
      progress.half_size = h * 2;
      progress.butterfly = 0;
    } else {
      progress.butterfly = t1;
    }
  }
  return progress.half_size >= n;
}

}  // namespace fft_core
