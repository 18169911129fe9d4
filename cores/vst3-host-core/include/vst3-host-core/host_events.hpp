// Input event list and input parameter changes handed to a hosted plug-in's process call.
// Both are made with fixed room (events; queues of at most 32 points each), so filling
// them on the audio thread never allocates. Counted through their interfaces; the creator
// releases its reference with host_object_release.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "vst3-host-core/event_abi.hpp"

namespace vst3_host_core {

inline constexpr std::int32_t kQueuePointLimit = 32;

namespace abi {
inline constexpr std::array<std::uint8_t, 16> kIEventListIid = {
    0x3A, 0x2C, 0x42, 0x14, 0x34, 0x63, 0x49, 0xFE, 0xB2, 0xC4, 0xF3, 0x97, 0xB9, 0x69, 0x5A, 0x44};
struct IEventListVtbl {
  std::int32_t (*queryInterface)(void* self, const std::uint8_t* iid, void** obj);
  std::uint32_t (*addRef)(void* self);
  std::uint32_t (*release)(void* self);
  std::int32_t (*getEventCount)(void* self);
  std::int32_t (*getEvent)(void* self, std::int32_t index, Event* e);
  std::int32_t (*addEvent)(void* self, Event* e);
};
}  // namespace abi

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
