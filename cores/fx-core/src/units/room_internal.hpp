// What the room's design, frame tick and block path share (private to fx-core): the slot
// names, the mixing constants, the size-dependent read positions, the coefficient refresh
// and the four-lane float helpers. The tick and the block path must give the same samples,
// so every step they both take is written here once.
#pragma once

#include <array>
#include <bit>
#include <cfloat>
#include <cstdint>
#include <cstring>

#include "fx-core/units/room.hpp"

namespace fx_core::room_internal {

enum : std::size_t {
  kDryWet = 0,
  kPredelay,
  kDecay,
  kSize,
  kDiffusion,
  kBalance,
  kHighRatio,
  kCrossover,
  kLowCut,
  kHighCut,
  kWidth,
  kModRate,
  kModDepth
};

inline constexpr float kEarlyWeight[4] = {0.57F, -0.29F, 0.22F, 0.15F};
inline constexpr float kAllpass[3] = {0.71F, -0.67F, 0.64F};
inline constexpr float kRightSign[8] = {1, -1, 1, -1, -1, 1, -1, 1};
inline constexpr float kTankScale = 0.35355338F;  // 1 / sqrt 8
// Tank lines fed by the sum of the diffused channels; the others take their difference.
inline constexpr bool kTakesSum[8] = {true, false, true, false, false, true, false, true};

inline void mid_side(float& l, float& r, float width) {
  const float mid = (l + r) * 0.5F;
  const float side = (l - r) * 0.5F * width;
  l = mid + side;
  r = mid - side;
}

// Works out the early, reflection and tank read positions of `size` (room.cpp).
void plan_taps(const Room& r, Room::SizeTaps& taps, double size);

inline const Room::SizeTaps& taps_at(const Room& r, Room::SizeTaps& taps, double size) {
  if (!taps.valid || taps.size != size) plan_taps(r, taps, size);
  return taps;
}

// Every input of the derived coefficients, as `room_update_coefficients` caches them.
inline std::array<double, 8> coefficient_inputs(const Room& r) {
  const auto& p = r.parameters;
  const bool acoustic = r.variant == 1;
  return {p[kDecay],   r.size,      p[kHighRatio],
          p[kCrossover], p[kLowCut], p[kHighCut],
          acoustic ? r.bass_decay_ratio : 1.0,
          acoustic ? r.bass_crossover : 1.0};
}

// Whether `room_update_coefficients` would leave everything as it is.
inline bool coefficients_current(const Room& r) {
  const std::array<double, 8> inputs = coefficient_inputs(r);
  bool same = true;
  for (std::size_t i = 0; i < 8; ++i) same = same && inputs[i] == r.cached_inputs[i];
  return same;
}

// The coefficients are derived again every half millisecond at most: on the frame the
// countdown reaches 0, which then starts over.
inline void count_down_coefficients(Room& r) {
  if (r.countdown == 0) {
    room_update_coefficients(r);
    r.countdown = r.reload > 0 ? r.reload - 1 : 0;
  } else {
    --r.countdown;
  }
}

// Four lanes of plain IEEE single-precision arithmetic (no contraction): the same sums
// as the scalar steps, lane by lane.
using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

inline F4 load4(const float* p) {
  F4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store4(float* p, F4 v) { std::memcpy(p, &v, sizeof v); }
inline F4 splat4(float x) { return F4{x, x, x, x}; }

// `flushed` lane by lane: magnitudes below the smallest normal become +0.
inline F4 flushed4(F4 v) {
  const I4 bits = std::bit_cast<I4>(v);
  const I4 small = std::bit_cast<F4>(bits & 0x7fffffff) < splat4(FLT_MIN);
  return std::bit_cast<F4>(bits & ~small);
}

}  // namespace fx_core::room_internal
