// Inputs a render can carry besides audio: sample-accurate parameter automation and MIDI
// controller events that the plug-in's own controller mapping turns into parameter changes.
// Everything is checked before the first chunk, and each chunk is cut so that no parameter
// queue needs more than 32 points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "vst3-host-core/host_error.hpp"

namespace vst3_host_core {

inline constexpr std::size_t kAutomationLaneLimit = 128;

struct AutomationPoint {
  std::size_t offset = 0;  // from the start of the render
  double value = 0.0;      // normalized, 0..=1
};

// One parameter's points: a view into the caller's own vector (owned form) or into one
// point list shared by all lanes (shared form).
struct AutomationLane {
  std::uint32_t id = 0;
  std::span<const AutomationPoint> points;
};

struct LaneRange {
  std::size_t first = 0;
  std::size_t end = 0;
  std::uint32_t id = 0;
};

// Lanes over one shared point list; a range that ends before its start or past the list
// fails with PointSlice.
std::expected<std::vector<AutomationLane>, HostError> automation_lanes_shared(
    std::span<const LaneRange> ranges, std::span<const AutomationPoint> points);
std::expected<void, HostError> check_automation(std::span<const AutomationLane> lanes,
                                                std::size_t frames, std::size_t limit);
const AutomationLane* find_lane(std::span<const AutomationLane> lanes, std::uint32_t id) noexcept;
// The lane's value at frame x (linear between points, held after the last).
double lane_value_at(const AutomationLane& lane, std::size_t x) noexcept;
std::size_t automation_chunk_end(std::span<const AutomationLane> lanes, std::size_t start,
                                 std::size_t end) noexcept;
// One queue per lane for the chunk [start, end) in the input parameter changes `changes`.
std::expected<void, HostError> add_automation_queues(void* changes, std::span<const AutomationLane> lanes,
                                                     std::size_t start, std::size_t end) noexcept;

// Controller address: byte 0 the kind (0 MIDI 1 controller, 1 MIDI 2 registered, 2 MIDI 2
// assignable); kind 0 keeps the number (0..=129) in bits 16..; kinds 1 and 2 the bank in
// bits 8..14 and the index in bits 16..22.
using ControllerAddress = std::uint32_t;
inline constexpr ControllerAddress kMaxMidi1Address = 0x81FFFF;
bool controller_address_valid(ControllerAddress address) noexcept;
constexpr ControllerAddress midi1_address(std::uint32_t number) { return number << 16; }
constexpr ControllerAddress midi2_address(bool registered, std::uint32_t bank, std::uint32_t index) {
  return (registered ? 1u : 2u) | (bank << 8) | (index << 16);
}

struct MidiControllerEvent {
  std::uint64_t offset = 0;
  double value = 0.0;
  ControllerAddress address = 0;
  std::uint32_t bus = 0;
  std::uint8_t channel = 0;
};

struct MappedChange {
  std::uint64_t offset = 0;
  double value = 0.0;
  std::size_t event = 0;
  std::uint32_t id = 0;
  friend bool operator==(const MappedChange&, const MappedChange&) = default;
};

struct MidiMappingConfig {
  std::vector<std::uint32_t> buses;
  std::size_t limit = 0;
  friend bool operator==(const MidiMappingConfig&, const MidiMappingConfig&) = default;
};

struct MidiAssignment {
  ControllerAddress address = 0;
  std::uint32_t bus = 0;
  std::uint8_t channel = 0;
  std::uint32_t id = 0;
  friend bool operator==(const MidiAssignment&, const MidiAssignment&) = default;
};

struct MidiControllerMapping {
  MidiMappingConfig config;
  struct Bus {
    std::uint32_t bus = 0;
    std::uint8_t channels = 0;
  };
  std::vector<Bus> buses;
  std::vector<MidiAssignment> assignments;  // sorted by bus, channel, address, id
  std::vector<std::uint32_t> ids;           // distinct mapped parameter ids, sorted
  std::uint32_t generation = 0;
};

// Chunk rules for mapped changes sorted by (id, offset, event).
std::size_t mapped_chunk_end(std::span<const MappedChange> changes, std::size_t start,
                             std::size_t end) noexcept;
const MappedChange* find_mapped(std::span<const MappedChange> changes, std::uint32_t id) noexcept;
// One queue per parameter with a change in [start, end); a step gets a hold point first.
std::expected<void, HostError> add_mapped_queues(void* changes, std::span<const MappedChange> mapped,
                                                 std::size_t start, std::size_t end) noexcept;

}  // namespace vst3_host_core
