// Float-to-integer conversion for integer PCM exports: scaling, optional triangular (TPDF)
// dither from a seeded generator, rounding half away from zero, clipping.
//
// The generator advances exactly once per integer sample written, so one seed, input and
// format always give the same bytes. One DitherState serves a whole file, in writing order.
#pragma once

#include <cstdint>
#include <span>

namespace codec_core {

// The export's dither choice: none, or TPDF seeded with `seed`.
struct Dither {
  bool tpdf = false;
  std::uint64_t seed = 0;

  static constexpr Dither none() noexcept { return {}; }
  static constexpr Dither triangular(std::uint64_t seed) noexcept { return {true, seed}; }
  friend bool operator==(const Dither&, const Dither&) = default;
};

// The per-file generator: a SplitMix64 state started at the seed.
struct DitherState {
  bool tpdf = false;
  std::uint64_t state = 0;

  static constexpr DitherState from(const Dither& dither) noexcept {
    return {dither.tpdf, dither.seed};
  }
};

// One float sample as a signed integer at `bits` (16, else 24): v = sample x 2^(bits-1) + d
// in double precision, where d = u2 - u1 from two SplitMix64 draws (TPDF) or 0; rounded
// half away from zero; clipped to -2^(bits-1) ..= 2^(bits-1) - 1; NaN gives 0.
std::int32_t quantize_sample(std::uint32_t bits, DitherState& dither, float sample) noexcept;

// min(in.size(), out.size()) samples in order, exactly as that many quantize_sample calls
// would give them (same integers, same generator state after); without dither the loop
// has no library call and no branch per sample, which matters at the writers' rates.
void quantize_samples(std::uint32_t bits, DitherState& dither, std::span<const float> in,
                      std::span<std::int32_t> out) noexcept;

}  // namespace codec_core
