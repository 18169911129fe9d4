// The levels of a written audio file, which the export's notice tells.
#pragma once

#include <cstdint>

namespace merrow {

// Its largest sample magnitude (1 is full scale) and the samples the mix put beyond full
// scale, which an integer encoding clips to it (a float file keeps them, and its peak says
// how far over they went).
struct ExportLevels {
  double peak = 0.0;
  std::uint64_t clipped = 0;
  friend bool operator==(const ExportLevels&, const ExportLevels&) = default;
};

}  // namespace merrow
