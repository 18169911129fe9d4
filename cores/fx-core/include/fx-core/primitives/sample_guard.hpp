// Sample hygiene shared by the units: subnormal values are stored as 0 (they cost the FPU
// dearly and a decaying tail would otherwise sit on them), and input that is not finite is
// read as silence before it can reach a feedback path and poison it for good.
#pragma once

#include <cfloat>
#include <cmath>

namespace fx_core {

inline float flushed(float v) noexcept { return std::fabs(v) < FLT_MIN ? 0.0F : v; }
inline double flushed(double v) noexcept { return std::fabs(v) < DBL_MIN ? 0.0 : v; }

inline float finite_or_zero(float v) noexcept { return std::isfinite(v) ? v : 0.0F; }

// Subnormal, infinite and NaN values to 0, for states that must never carry them.
inline float flushed_finite(float v) noexcept { return std::fabs(v) < FLT_MIN || !std::isfinite(v) ? 0.0F : v; }

}  // namespace fx_core
