// Checked integer arithmetic and saturating float-to-integer conversion.
//
// Sizes and counts that come from outside (file headers, rates, frame counts) are
// multiplied with these helpers or in 128 bits; a static_cast of an out-of-range float is
// undefined behaviour, so every float-to-integer conversion goes through saturate_cast.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

namespace pcm_core {

__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;

// Decimal text of a 128-bit value (std::to_string has no 128-bit overload).
std::string to_decimal(u128 value);
std::string to_decimal(i128 value);

// Rounds toward zero and clamps to the range of I; NaN gives 0.
template <std::integral I, std::floating_point F>
constexpr I saturate_cast(F value) noexcept {
  if (value != value) return 0;
  // Limits converted to F are exact powers of two (or zero), so the comparisons are exact.
  constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
  constexpr F hi_excl = static_cast<F>(std::numeric_limits<I>::max() / 2 + 1) * static_cast<F>(2);
  if (value <= lo) return std::numeric_limits<I>::min();
  if (value >= hi_excl) return std::numeric_limits<I>::max();
  return static_cast<I>(value);
}

// clamp(value, lo, hi) that is defined for every input, unlike std::clamp: crossed bounds
// (hi < lo) give lo, a NaN value comes back as NaN so that each caller applies its own rule
// for it, and a NaN bound limits nothing.
template <class T>
  requires std::is_arithmetic_v<T>
constexpr T ordered_clamp(T value, T lo, T hi) noexcept {
  if (hi < lo) return lo;
  if (value < lo) return lo;
  if (hi < value) return hi;
  return value;
}

// Unsigned standard integers and u128 (strict C++ does not count __int128 as integral).
template <class U>
concept checked_unsigned = std::unsigned_integral<U> || std::same_as<U, u128>;

template <checked_unsigned U>
constexpr std::optional<U> checked_mul(U a, U b) noexcept {
  U r{};
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

template <checked_unsigned U>
constexpr std::optional<U> checked_add(U a, U b) noexcept {
  U r{};
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// The value if it fits in U, else nothing.
template <std::unsigned_integral U>
constexpr std::optional<U> narrow_u128(u128 value) noexcept {
  if (value > static_cast<u128>(std::numeric_limits<U>::max())) return std::nullopt;
  return static_cast<U>(value);
}

// A frequency in Hz as a 32-bit float: the value when it is above 2^-150 and stays finite
// once rounded, else nothing (NaN included). Up to 2^-150 it would round to zero; from
// FLT_MAX plus half a unit in the last place it rounds to infinity.
constexpr std::optional<float> hz_as_f32(double hz) noexcept {
  if (!(hz > 0x1p-150) || !(hz < 0x1.ffffffp127)) return std::nullopt;
  return static_cast<float>(hz);
}

// Saturating forms for positions and byte counts that only need to stay ordered: an
// overflow gives the largest value instead of wrapping.
template <checked_unsigned U>
constexpr U saturating_add(U a, U b) noexcept {
  U r{};
  return __builtin_add_overflow(a, b, &r) ? static_cast<U>(~U{0}) : r;
}

template <checked_unsigned U>
constexpr U saturating_mul(U a, U b) noexcept {
  U r{};
  return __builtin_mul_overflow(a, b, &r) ? static_cast<U>(~U{0}) : r;
}

// Signed 128-bit sum clamped to the range (an overflow takes the sign of b).
constexpr i128 saturating_add(i128 a, i128 b) noexcept {
  constexpr i128 kMax = static_cast<i128>(~u128{0} >> 1);
  i128 r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : -kMax - 1;
  return r;
}

// The value, or the largest U when it does not fit.
template <std::unsigned_integral U>
constexpr U saturating_narrow(u128 value) noexcept {
  return narrow_u128<U>(value).value_or(std::numeric_limits<U>::max());
}

}  // namespace pcm_core
