// The alignment lattice written out over the full matrix, step by step as the behaviour
// is defined: every cell stores its forward and backward cost and its move. The banded,
// two-row lattice of pitch-core must give bit-identical pairs and confidences; the
// benchmark times it against this straightforward version.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "pitch-core/alignment/alignment_lattice.hpp"

namespace alignment_oracle {

// Pairs (recording index, reference index, confidence) of the lattice over `rec` and
// `ref` at transposition `x`, before the confidence adjustment. With `band_notes` only the
// cells of that band take part; without, every cell of the matrix does.
std::vector<pitch_core::SegmentPair> full_matrix_pairs(
    const std::vector<pitch_core::NoteFeatures>& rec,
    const std::vector<pitch_core::NoteFeatures>& ref, double x,
    std::optional<std::uint32_t> band_notes);

}  // namespace alignment_oracle
