#include "codec-core/pcm_quantize.hpp"

#include <algorithm>
#include <cmath>

#include "pcm-core/numeric.hpp"

namespace codec_core {

namespace {

constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ull;

// SplitMix64's output for state x, as a uniform double in [0, 1).
double draw(std::uint64_t x) noexcept {
  std::uint64_t z = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

}  // namespace

std::int32_t quantize_sample(std::uint32_t bits, DitherState& dither, float sample) noexcept {
  const double scale = bits == 16 ? 32768.0 : 8388608.0;
  double d = 0.0;
  if (dither.tpdf) {
    const std::uint64_t s = dither.state;
    const double u1 = draw(s + kGolden);
    const double u2 = draw(s + 2 * kGolden);
    dither.state = s + 2 * kGolden;
    d = u2 - u1;
  }
  const double v = static_cast<double>(sample) * scale + d;
  const double rounded = std::round(v);  // halves away from zero
  // std::clamp passes NaN through; saturate_cast turns it into 0.
  const double clipped = std::clamp(rounded, -scale, scale - 1.0);
  return pcm_core::saturate_cast<std::int32_t>(clipped);
}

void quantize_samples(std::uint32_t bits, DitherState& dither, std::span<const float> in,
                      std::span<std::int32_t> out) noexcept {
  const std::size_t n = std::min(in.size(), out.size());
  if (dither.tpdf) {
    for (std::size_t i = 0; i < n; ++i) out[i] = quantize_sample(bits, dither, in[i]);
    return;
  }
  const double scale = bits == 16 ? 32768.0 : 8388608.0;
  const auto lo = static_cast<std::int32_t>(-scale);
  const auto hi = static_cast<std::int32_t>(scale) - 1;
  // 32-bit lanes throughout, so the compiler can vectorise the loop.
  for (std::size_t i = 0; i < n; ++i) {
    const double v = static_cast<double>(in[i]) * scale;
    // Limited first so the truncation below is defined; anything past the limits clips to
    // the same end after rounding. NaN (where every comparison fails) becomes 0.
    double c = v == v ? v : 0.0;
    c = c < -scale - 1.0 ? -scale - 1.0 : c;
    c = c > scale ? scale : c;
    auto whole = static_cast<std::int32_t>(c);  // toward zero
    // The fraction is exact: a float times a power of two has few significant bits.
    const double fraction = c - static_cast<double>(whole);
    whole +=
        static_cast<std::int32_t>(fraction >= 0.5) - static_cast<std::int32_t>(fraction <= -0.5);
    whole = whole < lo ? lo : whole;
    whole = whole > hi ? hi : whole;
    out[i] = whole;
  }
}

}  // namespace codec_core
