// The 225 host parameters: which id addresses what, and for every id its normalized value
// in a rack, its default, title, value text and host unit. The id order is frozen (it is
// also the order of the values in the plug-in's state): ids 0..144 are the first set and
// the five studio units follow (145..224), each in one contiguous run.
//
// Threads: pure functions of their arguments. Decoding and writing run in the audio
// callback: they neither allocate nor wait. Only the title and text functions allocate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fx-core/units/peak_guard.hpp"
#include "tessarynth-engine/domain/module_catalog.hpp"
#include "tessarynth-engine/domain/rack_state.hpp"

namespace tessarynth_engine {

inline constexpr std::uint32_t kParameterCount = 225;

enum class AddressKind : std::uint8_t {
  ModuleEnabled,
  ModuleParameter,
  MasterLevel,
  MasterLimiter,
  GuardField,
  Unassigned,
};

struct ParameterAddress {
  AddressKind kind = AddressKind::Unassigned;
  ModuleKind module = ModuleKind::Gate;  // ModuleEnabled, ModuleParameter
  std::uint8_t index = 0;                // ModuleParameter: spec index; GuardField: field 0..3
  friend bool operator==(const ParameterAddress&, const ParameterAddress&) = default;
};

constexpr ParameterAddress enabled_address(ModuleKind kind) { return {AddressKind::ModuleEnabled, kind, 0}; }
constexpr ParameterAddress parameter_address(ModuleKind kind, std::uint8_t index) {
  return {AddressKind::ModuleParameter, kind, index};
}
constexpr ParameterAddress guard_address(fx_core::GuardField field) {
  return {AddressKind::GuardField, ModuleKind::Gate, static_cast<std::uint8_t>(field)};
}

std::uint32_t parameter_count() noexcept;
std::vector<std::uint32_t> all_parameter_ids();

ParameterAddress decode_parameter_address(std::uint32_t id) noexcept;
std::optional<std::uint32_t> parameter_id_of_address(const ParameterAddress& address) noexcept;

float parameter_normalized_value(std::uint32_t id, const RackState& rack) noexcept;
void set_parameter_normalized(std::uint32_t id, RackState& rack, float normalized) noexcept;
float parameter_default_normalized(std::uint32_t id) noexcept;
float address_normalized_from_plain(const ParameterAddress& address, float plain) noexcept;

std::string parameter_title(std::uint32_t id);
std::string format_parameter_value(std::uint32_t id, const RackState& rack);

// Parameters that an older state may lack: every guard field and the later parameters of
// "comp", "chorus", "delay", "reverb" and the studio units.
bool parameter_address_in_range(std::uint32_t id) noexcept;

// The module's display name, the one the editor shows.
std::string_view module_title(ModuleKind kind) noexcept;
std::uint32_t module_unit_id(ModuleKind kind) noexcept;
std::optional<ModuleKind> module_kind_of_unit(std::uint32_t unit) noexcept;
std::string module_unit_name(ModuleKind kind);
inline constexpr std::uint32_t kRootUnitId = 0;
inline constexpr std::uint32_t kMasterUnitId = 17;

}  // namespace tessarynth_engine
