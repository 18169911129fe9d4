// Input event list and input parameter changes handed to a hosted plug-in's process call.
// Both are made with fixed room (events; queues of at most 32 points each), so filling
// them on the audio thread never allocates. Counted through their interfaces; the creator
// releases its reference with host_object_release.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <expected>
#include <functional>
#include <span>

#include "vst3-abi/vst3_abi.hpp"
#include "vst3-host-core/host_error.hpp"

namespace vst3_host_core {

inline constexpr std::int32_t kQueuePointLimit = 32;

// One note for event input bus 0 of a render.
struct NoteEvent {
  std::int32_t position = 0;  // sample in the block
  float velocity = 0.0f;
  std::int32_t note_id = -1;
  std::int16_t channel = 0;
  std::int16_t pitch = 60;
  bool note_off = false;
};

// A VST3 event for one of the plug-in's event inputs, at its sample in the render.
struct RoutedEvent {
  vst3_abi::Event event{};
  std::int64_t offset = 0;
};

// IEventList pointer with room for `capacity` events.
void* host_event_list_new(std::size_t capacity);
void clear_event_list(void* list) noexcept;
// The list when it holds events, else null (what ProcessData.inputEvents gets).
void* events_for_process(void* list) noexcept;

// IParameterChanges pointer with `queues` queues of 32 points each. With none it stays
// empty: addParameterData answers null (the output list of a block nothing captures).
void* host_parameter_changes_new(std::size_t queues);
void clear_parameter_changes(void* changes) noexcept;
void* changes_for_process(void* changes) noexcept;
std::size_t parameter_changes_capacity(void* changes) noexcept;

std::size_t event_list_count(void* list) noexcept;

// The musical position (quarter notes) of a note at sample p of the block, asked of a
// callback clock; empty for other clocks (notes then carry kIsLive and position 0).
using NotePositionFn = std::function<std::expected<double, HostError>(std::size_t p)>;

// Clears the list and adds the notes whose clamped position lies in [start, end); notes
// that do not fit are dropped.
std::expected<void, HostError> add_note_events(void* list, std::span<const NoteEvent> notes,
                                               std::size_t frames, std::size_t start, std::size_t end,
                                               const NotePositionFn& position);
// Adds the events (sorted by offset) that lie in [start, end), relative to start, then
// orders the list by (offset, insertion). Not enough room: EventInputStorageExceeded.
std::expected<void, HostError> add_routed_events(void* list, std::span<const RoutedEvent> events,
                                                 std::size_t start, std::size_t end);

struct QueuePoint {
  std::int32_t offset = 0;
  double value = 0.0;
  friend bool operator==(const QueuePoint&, const QueuePoint&) = default;
};
// Takes the next free queue for `id` with these points; false when no queue is free or
// there are more than 32 points (the queue is then not used).
bool add_lane_queue(void* changes, std::uint32_t id, std::span<const QueuePoint> points) noexcept;
// Merges an edit the plug-in reported into the queue of its parameter (or a free queue
// while fewer than queue_limit are in use); otherwise the edit is dropped.
void merge_pending_edit(void* changes, double value, std::uint32_t id, std::int32_t offset,
                        std::size_t queue_limit) noexcept;

}  // namespace vst3_host_core
