// How audio is bounded between the graph's nodes, for other chains that follow the same
// rule: a sample is made finite (non-finite becomes 0) and held within +-1e6, far above any
// level a unit means to make yet far below where squaring or summing it could overflow.
#pragma once

#include <algorithm>
#include <cmath>

namespace fx_core {

inline constexpr double kSampleBound = 1e6;

inline float bounded_sample(double v) noexcept {
  return std::isfinite(v) ? static_cast<float>(std::clamp(v, -kSampleBound, kSampleBound)) : 0.0F;
}

}  // namespace fx_core
