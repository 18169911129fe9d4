#include "color/level_kernels.hpp"

namespace raster_kit {

const KernelSet& kernels_for(SimdLevel level, SubpixelGrid grid) {
  // A level the processor lacks would stop the host with an illegal instruction.
  if (!simd_level_supported(level)) level = best_simd_level();
  if (!simd_level_supported(level)) level = SimdLevel::Baseline;
  switch (level) {
    case SimdLevel::Avx2: return detail::avx2_kernels(grid);
    case SimdLevel::Sse41: return detail::sse41_kernels(grid);
    case SimdLevel::Baseline:
    default: return detail::baseline_kernels(grid);
  }
}

}  // namespace raster_kit
