/*
 * Answers which SIMD level to use: the highest one the processor reports, probed once, unless a
 * forced level is stored. Forcing clamps to the detected level before storing, so readers take the
 * stored value unchecked.
 */
#include <atomic>

#include "raster-kit/simd_level.hpp"

namespace raster_kit {
namespace {

SimdLevel detect() {
  __builtin_cpu_init();
  // Highest first: a processor with AVX2 also reports SSE4.1 and would otherwise stop at Sse41.
  if (__builtin_cpu_supports("avx2")) return SimdLevel::Avx2;
  if (__builtin_cpu_supports("sse4.1")) return SimdLevel::Sse41;
  return SimdLevel::Baseline;
}

SimdLevel detected() {
  static const SimdLevel level = detect();
  return level;
}

// 0xFF: nothing forced.
std::atomic<std::uint8_t> g_forced{0xFF};

}  // namespace

const char* simd_level_name(SimdLevel level) {
  switch (level) {
    case SimdLevel::Baseline: return "Baseline";
    case SimdLevel::Sse41: return "Sse41";
    case SimdLevel::Avx2: return "Avx2";
  }
  return "?";
}

bool simd_level_supported(SimdLevel level) {
  // Relies on the enumerators' values rising with capability.
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(detected());
}

SimdLevel best_simd_level() {
  // Relaxed order is enough, since no other data is published through this byte.
  const std::uint8_t forced = g_forced.load(std::memory_order_relaxed);
  if (forced != 0xFF) return static_cast<SimdLevel>(forced);
  return detected();
}

void force_simd_level(std::optional<SimdLevel> level) {
  if (!level) {
    g_forced.store(0xFF, std::memory_order_relaxed);
    return;
  }
  // Forcing Avx2 where Sse41 was detected stores Sse41.
  const SimdLevel clamped = simd_level_supported(*level) ? *level : detected();
  g_forced.store(static_cast<std::uint8_t>(clamped), std::memory_order_relaxed);
}

}  // namespace raster_kit
