// How a hosted plug-in's audio and event buses are requested and what was negotiated.
// Insert is the stereo main pair (optionally with one auxiliary input as a sidechain);
// Buses binds plug-in buses explicitly with optional speaker arrangements.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vst3_host_core {

inline constexpr std::int32_t kMaxInsertBuses = 16;
inline constexpr std::size_t kMaxInsertBusChannels = 8;
inline constexpr std::int32_t kMaxBoundBuses = 16;
inline constexpr std::int32_t kMaxBoundBusChannels = 64;

struct BusBinding {
  std::uint32_t bus = 0;
  std::optional<std::uint64_t> arrangement;
  friend bool operator==(const BusBinding&, const BusBinding&) = default;
};

struct InsertLayout {
  std::optional<std::uint32_t> sidechain;
  friend bool operator==(const InsertLayout&, const InsertLayout&) = default;
};

struct BusesLayout {
  std::vector<BusBinding> inputs;
  std::vector<BusBinding> outputs;
  friend bool operator==(const BusesLayout&, const BusesLayout&) = default;
};

using LayoutRequest = std::variant<InsertLayout, BusesLayout>;

struct AudioBusDescriptor {
  std::optional<std::uint64_t> arrangement;
  std::string name;
  std::int32_t channel_count = 0;
  std::uint32_t bus = 0;
  std::uint8_t bus_type = 0;
  bool default_active = false;
  bool control_voltage = false;
};

struct EventBusDescriptor {
  std::string name;
  std::int32_t channel_count = 0;
  std::uint32_t bus = 0;
  bool default_active = false;
};

struct BusState {
  std::uint64_t channels = 0;
  bool active = false;
  friend bool operator==(const BusState&, const BusState&) = default;
};

struct BusLayout {
  std::vector<BusState> inputs;
  std::vector<BusState> outputs;
  friend bool operator==(const BusLayout&, const BusLayout&) = default;
};

}  // namespace vst3_host_core
