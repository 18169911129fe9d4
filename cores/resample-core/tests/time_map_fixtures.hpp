// Map builders shared by the time map tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "resample-core/stretch/time_map.hpp"

namespace resample_core::map_testing {

// A map from a marker list the test knows to be valid.
inline TimeMap map_of(std::vector<WarpMarker> markers) {
  auto map = time_map_from_markers(std::move(markers));
  EXPECT_TRUE(map.has_value()) << "fixture map breaks the rules";
  return map.value_or(TimeMap());
}

inline std::vector<WarpMarker> markers_of(const TimeMap& map) {
  return {map.markers().begin(), map.markers().end()};
}

inline std::string describe(const TimeMap& map) {
  std::string s = "[";
  for (const WarpMarker& w : map.markers()) {
    // Appended piece by piece: GCC 12 takes `"(" + std::string&&` for an overlapping copy.
    s += '(';
    s += std::to_string(w.source);
    s += ", ";
    s += std::to_string(w.render);
    s += ')';
  }
  return s + "]";
}

// A valid map of 1 to max_markers markers with a mix of stretched, dropped (zero render
// span) and inserted (zero source span) segments, small steps and a few very large ones
// (up to 2^58, so products overflow 64 bits but the sums never do).
inline TimeMap random_map(std::mt19937_64& rng, std::size_t max_markers = 40) {
  std::uniform_int_distribution<std::size_t> count(1, max_markers);
  std::uniform_int_distribution<int> kind(0, 9);
  auto step = [&rng]() -> std::uint64_t {
    switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
      case 0: return std::uniform_int_distribution<std::uint64_t>(1, std::uint64_t{1} << 58)(rng);
      case 1:
      case 2:
      case 3: return std::uniform_int_distribution<std::uint64_t>(1, 8)(rng);
      default: return std::uniform_int_distribution<std::uint64_t>(1, 100000)(rng);
    }
  };
  std::vector<WarpMarker> m{{0, 0}};
  const std::size_t n = count(rng);
  while (m.size() < n) {
    WarpMarker w = m.back();
    const int k = kind(rng);
    if (k != 0) w.source += step();  // k == 0: inserted render frames
    if (k != 1) w.render += step();  // k == 1: dropped source frames
    m.push_back(w);
  }
  return map_of(std::move(m));
}

}  // namespace resample_core::map_testing
