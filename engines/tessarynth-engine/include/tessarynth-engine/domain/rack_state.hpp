// The rack state: the whole value of one instance's rack (master section, the values and
// enabled flags of all 21 modules, and the signal chain), a fixed-size value without
// pointers that is copied between the controller, the audio thread's snapshot and the
// editor. Every writer leaves it sanitized.
//
// Threads: plain values; no function here allocates (except modules_not_in_chain), locks
// or waits, so sanitizing and the accessors may run on the audio thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "fx-core/units/peak_guard.hpp"
#include "tessarynth-engine/domain/module_catalog.hpp"

namespace tessarynth_engine {

struct MasterState {
  float level_db = 0.0F;  // -24..+12
  fx_core::PeakGuardSettings guard;
  bool limiter = true;
};

struct ModuleValues {
  std::array<float, kMaxModuleParameters> values{};  // plain values in spec order; the rest 0
  bool enabled = false;
};

struct RackChain {
  std::array<ModuleKind, kModuleCount> kinds{};
  std::uint8_t len = 0;  // above 21 reads as 21
};

struct RackState {
  MasterState master;
  std::array<ModuleValues, kModuleCount> modules{};
  RackChain chain;
};

// True when both racks hold the same bits in every field (the chain compared over its
// valid entries, floats by bit pattern).
bool rack_states_identical(const RackState& a, const RackState& b) noexcept;

ModuleValues module_default_values(const ModuleDescriptor& descriptor) noexcept;

RackState default_rack_state() noexcept;
// Chain duplicates dropped (first kept), values clamped, guard and level sanitized.
void sanitize_rack_state(RackState& rack) noexcept;
// Vocal modules always; a studio unit when in the chain or changed from its defaults.
bool module_in_use(const RackState& rack, ModuleKind kind) noexcept;

const ModuleValues& module_values(const RackState& rack, ModuleKind kind) noexcept;
ModuleValues& module_values(RackState& rack, ModuleKind kind) noexcept;
bool module_enabled(const RackState& rack, ModuleKind kind) noexcept;

// Tolerant forms for input from documents.
std::optional<float> module_parameter_by_key(const ModuleValues& values, const ModuleDescriptor& descriptor,
                                             std::string_view key) noexcept;
bool set_rack_parameter_by_key(ModuleValues& values, const ModuleDescriptor& descriptor, std::string_view key,
                               float value) noexcept;
// For constant keys of the module's own list; an unknown key is a programming error
// ("{id} declares no control {key}" on standard error): counted as "unknown control key"
// (sync-core/checked.hpp), and no change.
void set_module_value_by_key(RackState& rack, ModuleKind kind, std::string_view key, float value) noexcept;
void sanitize_module_values(ModuleValues& values, const ModuleDescriptor& descriptor) noexcept;

// Chain.
std::size_t rack_chain_len(const RackChain& chain) noexcept;
std::span<const ModuleKind> rack_chain_slots(const RackChain& chain) noexcept;
bool rack_chain_contains(const RackChain& chain, ModuleKind kind) noexcept;
std::optional<std::size_t> rack_chain_index(const RackChain& chain, ModuleKind kind) noexcept;
bool rack_chain_push(RackChain& chain, ModuleKind kind) noexcept;
bool rack_chain_eq(const RackChain& a, const RackChain& b) noexcept;
RackChain rack_chain_from_kinds(std::span<const ModuleKind> kinds) noexcept;
RackChain default_rack_chain() noexcept;

bool rack_add_module(RackState& rack, ModuleKind kind) noexcept;
bool rack_remove_module(RackState& rack, ModuleKind kind) noexcept;
bool rack_move_module(RackState& rack, ModuleKind kind, std::size_t target) noexcept;
bool rack_swap_modules(RackState& rack, ModuleKind a, ModuleKind b) noexcept;
std::size_t rack_enabled_count(const RackState& rack) noexcept;
std::vector<ModuleKind> modules_not_in_chain(const RackState& rack);

}  // namespace tessarynth_engine
