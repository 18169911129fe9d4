// Instruction-set levels of the pixel loops and the fixed-point grids of triangle setup.
//
// Every level computes the same bytes; they differ only in how many pixels one step
// handles. The level is detected once per process; a renderer takes it when it is made.
#pragma once

#include <cstdint>
#include <optional>

namespace raster_kit {

enum class SimdLevel : std::uint8_t {
  Baseline = 0,  // SSE2, which every x86-64 processor has
  Sse41 = 1,
  Avx2 = 2,
};

enum class SubpixelGrid : std::uint8_t {
  Fine,    // 256 units per pixel: layers and extents up to 4096 pixels
  Coarse,  // 4 units per pixel: larger or non-finite extents
};

const char* simd_level_name(SimdLevel level);

// Whether this processor runs the level's code.
bool simd_level_supported(SimdLevel level);

// The highest supported level, or the forced one (see below). Detected once.
SimdLevel best_simd_level();

// Test seam: makes best_simd_level() answer `level` (clamped to what the processor
// supports) until it is called again with nullopt.
void force_simd_level(std::optional<SimdLevel> level);

}  // namespace raster_kit
