// Input event list and input parameter changes handed to a hosted plug-in's process call.
// Both are made with fixed room (events; queues of at most 32 points each), so filling
// them on the audio thread never allocates. Counted through their interfaces; the creator
// releases its reference with host_object_release.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "vst3-abi/vst3_abi.hpp"

namespace vst3_host_core {

inline constexpr std::int32_t kQueuePointLimit = 32;

// IEventList pointer with room for `capacity` events.
void* host_event_list_new(std::size_t capacity);
void clear_event_list(void* list) noexcept;
// The list when it holds events, else null (what ProcessData.inputEvents gets).
void* events_for_process(void* list) noexcept;

// IParameterChanges pointer with `queues` queues of 32 points each.
void* host_parameter_changes_new(std::size_t queues);
void clear_parameter_changes(void* changes) noexcept;
void* changes_for_process(void* changes) noexcept;

}  // namespace vst3_host_core
