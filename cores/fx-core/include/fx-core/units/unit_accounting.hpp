// Storage accounting of effect unit nodes: how many bytes and separate allocations the
// unit of one graph node will hold, state record included, so the graph can refuse a
// graph that would pass its storage limit before it allocates anything.
//
// Threads: pure; any thread.
#pragma once

#include <cstdint>
#include <expected>

#include "fx-core/primitives/unit_storage.hpp"

namespace fx_core {

// A spectral analyser of FFT size N (a power of two, 2..2^32): ring of 2N stereo f32 frames,
// window, two work arrays, power (N/2 + 1 f64) and prefix sums (N/2 + 2 f64), both twiddle
// tables and the swap list: 44N + 16 + 8P bytes in 8 allocations (9 with swap pairs).
// Another size is InvalidShape.
std::expected<StorageSize, LayoutError> analysis_storage_size(std::uint64_t fft_size);

// The storage of a node's unit, state record included. Saturation and harmonic drive
// count their fixed filter buffers (3 and 7 allocations), the limiter its one record, the
// resonance unit its analyser and record; every other kind its state record (one
// allocation) plus `unit_storage_size`, whose errors pass on. Sums that overflow are
// CapacityOverflow.
std::expected<StorageSize, LayoutError> node_storage_size(const UnitStorageLayout& layout);

}  // namespace fx_core
