// The per-level kernel tables, each defined in its own source file.
#pragma once

#include "raster-kit/fill_kernels.hpp"

namespace raster_kit::detail {

const KernelSet& baseline_kernels(SubpixelGrid grid);
const KernelSet& sse41_kernels(SubpixelGrid grid);
const KernelSet& avx2_kernels(SubpixelGrid grid);

}  // namespace raster_kit::detail
