// Advice for buffers the size of a whole take.
//
// A 10-minute take decodes to about 100 MB of floats. Such a buffer is a fresh mapping
// every time (it is far above the allocator's mapping threshold), and writing it for the
// first time costs one page fault per 4 KiB page: about 26,000 faults, which made a
// 10-minute analysis cost 15 times a 1-minute one instead of 10. Backing it with huge
// pages takes one fault per 2 MiB instead.
#pragma once

#include <cstddef>

namespace pcm_core {

// Buffers from this size on are advised (smaller ones share the allocator's heap, where a
// huge-page range would outlive them).
inline constexpr std::size_t kLargeBufferBytes = std::size_t{32} << 20;

// Asks for huge pages over the whole 2 MiB pages inside [data, data + bytes) when `bytes`
// is at least kLargeBufferBytes. Call it after reserving and before the first write. Only
// advice: it changes no byte and a refusal is ignored.
void advise_large_buffer(const void* data, std::size_t bytes) noexcept;

}  // namespace pcm_core
