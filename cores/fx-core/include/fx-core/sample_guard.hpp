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

}  // namespace fx_core
