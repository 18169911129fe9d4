// Everything the kernel body uses, included by each level file before its target switch so
// that these inline functions stay baseline code whichever level copy the linker keeps.
#pragma once

#include <array>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include <immintrin.h>

#include "color/level_kernels.hpp"
#include "pcm-core/numeric.hpp"
#include "raster-kit/fill_kernels.hpp"
#include "raster-kit/pixel_surface.hpp"
#include "raster/setup_inline.hpp"
#include "texture/sample_inline.hpp"
