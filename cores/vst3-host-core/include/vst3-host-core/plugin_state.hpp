// A hosted plug-in's state: the component's and the controller's opaque byte blocks, kept
// as Base64 text bound to the class id, and handed back under tolerant or strict rules.
// Factory programs are read through the plug-in's unit information.
//
// Plug-in objects are passed as interface pointers: `component` answers IComponent,
// `controller` IEditController (null when there is none; the component itself when the
// plug-in is a single object, then `separate` is false).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vst3-host-core/host_error.hpp"

namespace vst3_host_core {

inline constexpr std::size_t kStateTextLimit = 178956972;   // Base64 length of 128 MiB
inline constexpr std::size_t kStateBlockLimit = 134217728;  // 128 MiB
inline constexpr std::int32_t kProbeProgramLimit = 8192;

using Bytes = std::vector<std::uint8_t>;

struct SavedPluginState {
  std::string class_uid;
  std::string component;   // Base64
  std::string controller;  // Base64, empty when there is none
  friend bool operator==(const SavedPluginState&, const SavedPluginState&) = default;
};

struct StateBlocks {
  std::optional<Bytes> component;
  std::optional<Bytes> controller;
  bool strict = false;
};

struct ProgramEntry {
  std::string name;
  std::string category;
  std::uint64_t index = 0;
  std::int32_t list_id = 0;
  bool is_user = false;
  friend bool operator==(const ProgramEntry&, const ProgramEntry&) = default;
};

// Standard alphabet with padding; decoding wants canonical padding and zero trailing bits.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::expected<Bytes, std::string> base64_decode(std::string_view text);

std::expected<std::optional<Bytes>, HostError> read_component_state(void* component,
                                                                    bool allow_not_implemented);
std::expected<std::optional<Bytes>, HostError> read_controller_state(void* controller, bool strict);
std::expected<SavedPluginState, HostError> read_instance_state(const std::string& class_uid,
                                                               void* component,
                                                               void* separate_controller,
                                                               bool strict);
std::expected<StateBlocks, HostError> capture_state_blocks(void* component,
                                                           void* separate_controller);
SavedPluginState encode_plugin_state(const std::string& class_uid, std::span<const std::uint8_t> component,
                                     const std::optional<Bytes>& controller);
std::expected<StateBlocks, HostError> decode_saved_state(const std::string& expected_uid,
                                                         const SavedPluginState& saved, bool strict);
std::expected<void, HostError> apply_state_blocks(const StateBlocks& blocks, void* component,
                                                  void* controller, bool separate);

// Programs of the first program list (IUnitInfo on the controller, else the component).
std::expected<std::vector<ProgramEntry>, HostError> read_program_lists(void* component,
                                                                       void* controller,
                                                                       std::int64_t limit);
std::expected<Bytes, HostError> get_program_data(void* component, void* controller,
                                                 std::int32_t list_id, std::int32_t index);

}  // namespace vst3_host_core
