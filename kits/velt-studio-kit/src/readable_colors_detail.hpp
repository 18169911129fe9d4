// Byte rounding shared by the colour mix and the curve's colour ramp, so the two agree.
#pragma once

#include <cstdint>

#include "pcm-core/numeric.hpp"

namespace velt_studio_kit::detail {

// Nearest byte, halves up, kept in 0..255 (NaN gives 0); inline where std::round is a call.
inline std::uint8_t round_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(pcm_core::saturate_cast<int>(v + 0.5f));
}

}  // namespace velt_studio_kit::detail
