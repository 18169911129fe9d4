// Checking events a hosted plug-in adds to an output event list: each is checked against
// its type's rules and its payload (data bytes, UTF-16 texts) copied into stores owned by
// the capture, because the plug-in's buffers only live during the call. The stores are
// reserved up front, so the check never allocates on the audio thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "vst3-abi/vst3_abi.hpp"
#include "vst3-host-core/host_error.hpp"

namespace vst3_host_core {

struct OutputPayloadStore {
  std::vector<std::uint8_t> data;  // capacity reserved; size is what is stored
  std::size_t data_limit = 0;
  std::vector<char16_t> text;
  std::size_t text_limit = 0;

  void clear() noexcept {
    data.clear();
    text.clear();
  }
};

std::expected<OutputPayloadStore, HostError> reserve_output_payload_store(std::size_t data_capacity,
                                                                          std::size_t text_capacity);

// The accepted copy, or the result code the list answers: 2 invalid, 3 unsupported type,
// 6 no room in a store.
std::expected<vst3_abi::Event, std::int32_t> check_output_event(OutputPayloadStore& store,
                                                           const vst3_abi::Event& event,
                                                           std::int32_t bus_channels) noexcept;

}  // namespace vst3_host_core
