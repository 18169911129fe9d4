// Live and peak heap bytes of the process, for benchmarks that print memory next to their
// estimates. Linking this library replaces the global operator new and delete (not malloc),
// so only C++ allocations are counted, by their usable size.
#pragma once

#include <cstddef>

namespace heap_count {

std::size_t live_bytes() noexcept;
std::size_t peak_bytes() noexcept;
// Starts a new peak measurement from the current live bytes.
void reset_peak() noexcept;

}  // namespace heap_count
