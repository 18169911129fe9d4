// Bus negotiation with a hosted plug-in (internal to the host core).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "vst3-host-core/bus_layout.hpp"
#include "vst3-host-core/host_error.hpp"

namespace vst3_host_core::topology {

struct InsertResult {
  BusLayout layout;
};

// The insert layout: stereo main pair, own arrangements elsewhere, one optional sidechain.
std::expected<BusLayout, HostError> negotiate_insert(void* component, void* processor,
                                                     std::optional<std::uint32_t> sidechain);
std::expected<void, HostError> activate_insert(void* component, const BusLayout& layout);

std::expected<std::vector<AudioBusDescriptor>, HostError> read_audio_buses(void* component,
                                                                           void* processor,
                                                                           Direction dir);
// Resolves the bindings (effective arrangement filled in) and sends them when they differ
// from what the plug-in reports.
std::expected<void, HostError> negotiate_buses(void* component, void* processor, BusesLayout& request);
std::expected<BusLayout, HostError> verify_buses(void* component, void* processor,
                                                 const BusesLayout& resolved);
std::expected<void, HostError> activate_buses(void* component, const BusesLayout& resolved);

std::expected<std::vector<EventBusDescriptor>, HostError> list_event_buses(
    void* component, Direction dir, const std::optional<std::vector<std::uint32_t>>& selection);

std::uint64_t arrangement_for_channels(std::int32_t channels) noexcept;

}  // namespace vst3_host_core::topology
