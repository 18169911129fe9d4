// Decibel conversions for the strip's gain computer, cheap enough to run every frame of
// every track: log10 and 10^x on 32-bit floats, inlined, without libm (a call there makes
// the compiler spill the strip's filter state around it every frame).
//
// Both reduce the argument with a small table (256 bytes each) and finish with a short
// series in 64-bit, so the float result is within about 0.5 ulp plus 1e-8 relative of the
// true value: under 2e-7 relative over every normal argument. Only plain IEEE double
// arithmetic and integer bit work are used (no contraction, no fast-math, no FMA), so the
// results are the same bit for bit on every build and machine.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace mix_core::fast_db {
namespace detail {

struct LogEntry {
  double inverse;  // 1 / c for the centre c of the table's interval (exactly 1 around 1)
  double log10;    // -log10(inverse)
};

// Sixteen intervals of [0.6992, 1.3984) cut at fixed float bit patterns; the one that
// holds 1 uses c = 1, so levels near 0 dB keep their relative accuracy.
inline constexpr LogEntry kLogTable[16] = {
    {1.3989071038251366, -0.1457888755814201},
    {1.3403141361256545, -0.12720659806412205},
    {1.2864321608040201, -0.1093868889021429},
    {1.2367149758454106, -0.09226961985493179},
    {1.1906976744186046, -0.07580150539624422},
    {1.147982062780269, -0.05993510226368887},
    {1.1082251082251082, -0.04462798541970525},
    {1.0711297071129706, -0.02984206436371184},
    {1.0364372469635628, -0.015543012052183836},
    {1.0, 0.0},
    {0.9481481481481482, 0.023123798847137732},
    {0.8951048951048951, 0.04812606781719344},
    {0.847682119205298, 0.07176697764530107},
    {0.8050314465408805, 0.09418715467258308},
    {0.7664670658682635, 0.11550650149971488},
    {0.7314285714285714, 0.13582807903842609},
};

// 2^(j / 32) as double bit patterns.
inline constexpr std::uint64_t kExp2Table[32] = {
    0x3ff0000000000000ULL, 0x3ff059b0d3158574ULL, 0x3ff0b5586cf9890fULL, 0x3ff11301d0125b51ULL,
    0x3ff172b83c7d517bULL, 0x3ff1d4873168b9aaULL, 0x3ff2387a6e756238ULL, 0x3ff29e9df51fdee1ULL,
    0x3ff306fe0a31b715ULL, 0x3ff371a7373aa9cbULL, 0x3ff3dea64c123422ULL, 0x3ff44e086061892dULL,
    0x3ff4bfdad5362a27ULL, 0x3ff5342b569d4f82ULL, 0x3ff5ab07dd485429ULL, 0x3ff6247eb03a5585ULL,
    0x3ff6a09e667f3bcdULL, 0x3ff71f75e8ec5f74ULL, 0x3ff7a11473eb0187ULL, 0x3ff82589994cce13ULL,
    0x3ff8ace5422aa0dbULL, 0x3ff93737b0cdc5e5ULL, 0x3ff9c49182a3f090ULL, 0x3ffa5503b23e255dULL,
    0x3ffae89f995ad3adULL, 0x3ffb7f76f2fb5e47ULL, 0x3ffc199bdd85529cULL, 0x3ffcb720dcef9069ULL,
    0x3ffd5818dcfba487ULL, 0x3ffdfc97337b9b5fULL, 0x3ffea4afa2a490daULL, 0x3fff50765b6e4540ULL,
};

}  // namespace detail

// log10(x). 0 gives -infinity, a negative or NaN argument NaN, +infinity +infinity;
// subnormal arguments are scaled exactly like normal ones.
[[gnu::always_inline]] inline float log10(float x) noexcept {
  if (!(x > 0.0F) || x == std::numeric_limits<float>::infinity()) {
    if (x == 0.0F) return -std::numeric_limits<float>::infinity();
    return x > 0.0F ? x : std::numeric_limits<float>::quiet_NaN();
  }
  int exponent_offset = 0;
  if (x < std::numeric_limits<float>::min()) {
    x *= 8388608.0F;  // 2^23: a subnormal becomes normal, exactly
    exponent_offset = 23;
  }
  // x = 2^k z with z in [0.6992, 1.3984): the offset bit pattern gives k, the table
  // interval and z with integer work only (a data-dependent branch would mispredict on
  // real signals).
  constexpr std::uint32_t kOffset = 0x3F330000U;
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  const std::uint32_t tmp = bits - kOffset;
  const std::uint32_t i = (tmp >> 19) & 15U;
  // Arithmetic shift: levels under the offset give a negative exponent.
  const int k = (std::bit_cast<std::int32_t>(tmp) >> 23) - exponent_offset;
  const auto z = static_cast<double>(std::bit_cast<float>(bits - (tmp & 0xFF800000U)));
  const detail::LogEntry& e = detail::kLogTable[i];
  // |r| < 0.03: ln(1 + r) to r^5 leaves a truncation under 4e-9 relative.
  const double r = z * e.inverse - 1.0;
  const double r2 = r * r;
  const double ln1p =
      (r + r2 * (-0.5 + r * (1.0 / 3.0))) + (r2 * r2) * (-0.25 + r * 0.2);
  constexpr double kLog10Of2 = 0.30102999566398119521;
  constexpr double kLog10OfE = 0.43429448190325182765;
  return static_cast<float>((static_cast<double>(k) * kLog10Of2 + e.log10) + ln1p * kLog10OfE);
}

// 10^x. NaN gives NaN; arguments past the float range give +infinity or 0, and results
// in the subnormal range are rounded once from the 64-bit value.
[[gnu::always_inline]] inline float exp10(float x) noexcept {
  if (x != x) return x;
  // 10^39 overflows a float and 10^-46 is under half its smallest subnormal; clamping
  // there keeps the 2^n scaling below inside the double exponent range.
  double v = static_cast<double>(x);
  v = v > 39.0 ? 39.0 : v;
  v = v < -46.0 ? -46.0 : v;
  // 10^v = 2^(u / 32), u = 32 log2(10) v, split into n / 32 for a whole n and a rest r.
  constexpr double kScale = 32.0 * 3.32192809488736234787;
  const double u = v * kScale;
  // Round to the nearest integer: adding 1.5 x 2^52 leaves no fraction bits, and the low
  // bits of the sum then hold n in two's complement.
  constexpr double kShift = 6755399441055744.0;
  const double shifted = u + kShift;
  const double r = u - (shifted - kShift);  // |r| <= 1/2
  const auto n = static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(shifted) -
                                           std::bit_cast<std::uint64_t>(kShift));
  // 2^(n / 32) = 2^(n >> 5) x table[n & 31], the whole power added to the exponent field
  // (n >> 5 lies in -153..130 after the clamp, well inside the double range).
  const std::uint64_t whole = static_cast<std::uint64_t>(n >> 5) << 52;
  const auto scale = std::bit_cast<double>(detail::kExp2Table[n & 31] + whole);
  // 2^(r / 32) = e^t with |t| <= ln(2) / 64: to t^4 leaves a truncation under 2e-12.
  constexpr double kLn2 = 0.69314718055994530942;
  constexpr double c1 = kLn2 / 32.0;
  constexpr double c2 = c1 * c1 / 2.0;
  constexpr double c3 = c2 * c1 / 3.0;
  constexpr double c4 = c3 * c1 / 4.0;
  const double r2 = r * r;
  const double p = (1.0 + r * c1) + r2 * (c2 + r * c3) + (r2 * r2) * c4;
  return static_cast<float>(scale * p);
}

}  // namespace mix_core::fast_db
