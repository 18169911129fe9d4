// The host's IBStream: a byte buffer a plug-in reads its state from or writes it into,
// one per state exchange. Writes and seeks stop at 128 MiB. Counted through its interface.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vst3_host_core {

inline constexpr std::int64_t kMemoryStreamLimit = 134217728;

// Returns the IBStream interface pointer with one reference owned by the caller.
void* memory_stream_new(std::span<const std::uint8_t> initial = {});
// A copy of the stream's bytes (the stream must be one of ours).
std::vector<std::uint8_t> memory_stream_bytes(void* stream);
void memory_stream_release(void* stream);

}  // namespace vst3_host_core
