// WSOLA grain placement: where each grain of a stretched piece is taken from the source.
//
// Grain k of a piece (source [S0, S1), render span Lr) nominally starts at
// S0 + floor(k N Ls / Lr). Grains are placed in chains of one block (24 grains, plus three
// of lead-in and one past the block for the seam into the next). The first grain of a
// chain sits at its nominal position; every later grain searches +-R frames around its
// nominal position for the source position whose N frames best continue the previous
// grain (normalised cross-correlation with a small penalty for distance): a coarse pass
// every K frames and K-decimated sums, then a full-resolution refinement of +-K.
//
// Correlation sums run in double precision in one fixed order: term j (sample i = j s at
// step s) goes to accumulator lane j mod 4, stereo adds left then right within a term, and
// the lanes are reduced as (l0 + l1) + (l2 + l3). The contiguous mono path and the
// per-frame reader path (reflection at the piece end) use this same order, so both give
// identical scores and chains.
//
// Threads: pure function of its arguments; the cancel check is called before each grain.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "resample-core/stretch/stretch_error.hpp"
#include "resample-core/stretch/stretch_signal.hpp"
#include "resample-core/stretch/wsola_settings.hpp"
#include "resample-core/stretch/wsola_stretch.hpp"

namespace resample_core {

inline constexpr std::uint64_t kGrainsPerBlock = 24;
inline constexpr std::uint64_t kGrainLeadIn = 3;

// The grains of one block's chain: grain `first_grain + i` starts at source frame
// `positions[i]`. Empty when the block lies past the piece.
struct GrainChain {
  std::uint64_t first_grain = 0;
  std::vector<std::uint64_t> positions;
  friend bool operator==(const GrainChain&, const GrainChain&) = default;
};

// Which correlation code runs. Auto takes the contiguous path for a mono source whose
// windows lie inside the piece and the view; Reader always reads frame by frame (it
// exists so tests can show both agree).
enum class GrainSearchPath : std::uint8_t { Auto, Reader };

// The chain of block `block` of a stretched piece: grains max(24 block - 3, 0) up to
// min(24 block + 24, floor((render span - 1) / N)). Cancelled when `cancel` asks to stop
// (polled before each grain); Capacity when scratch space cannot be allocated.
std::expected<GrainChain, StretchError> place_wsola_grains(
    const WsolaSettings& settings, const SignalView& source, const StretchPiece& piece,
    std::uint64_t block, CancelCheck cancel, GrainSearchPath path = GrainSearchPath::Auto);

}  // namespace resample_core
