// A clip source prepared for resynthesis: the decoded audio joined with the pitch contour
// of its analysis and the epochs of every voiced run, for the whole source or a window.
// Immutable once built; shared between the cache and every render that reads it.
#pragma once

#include <cstdint>

#include "pitch-core/synthesis/synthesis_source.hpp"

namespace merrow_engine {

struct PreparedSource {
  pitch_core::SynthesisSource source;
};

// 4 bytes per PCM sample slot, 16 per contour point, 32 per epoch slot (saturating).
std::uint64_t prepared_source_charge(const PreparedSource& prepared) noexcept;

}  // namespace merrow_engine
