// A voice preset as stored in the preset bank and exchanged as rack JSON: its document
// form, how a rack becomes a document and back, and the cleaning of voice names.
//
// JSON: pretty-printed; unknown, repeated and missing required keys are refused; each
// object may also be given as an array of its values in key order.
//
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fx-core/units/peak_guard.hpp"
#include "project-core/json/json_error.hpp"
#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth-engine/domain/store_error.hpp"

namespace tessarynth_engine {

inline constexpr std::uint32_t kPresetSchemaVersion = 1;

struct ModuleWire {
  bool enabled = false;
  std::map<std::string, float> controls;  // parameter key -> plain value
  friend bool operator==(const ModuleWire&, const ModuleWire&) = default;
};

struct MasterWire {
  float level_db = 0.0F;
  bool limiter = true;
  fx_core::PeakGuardSettings guard;  // written only when it differs from the defaults
  friend bool operator==(const MasterWire&, const MasterWire&) = default;
};

struct PresetDocument {
  std::uint32_t schema_version = kPresetSchemaVersion;
  std::string name;
  std::string author;
  std::optional<std::vector<std::string>> chain;  // absent: the default chain
  std::map<std::string, ModuleWire> modules;       // by module id
  MasterWire master;
  friend bool operator==(const PresetDocument&, const PresetDocument&) = default;
};

PresetDocument preset_document_from_rack(std::string_view name, const RackState& rack);
std::expected<RackState, StoreError> preset_document_to_rack(const PresetDocument& document);

std::expected<PresetDocument, project_core::JsonError> read_preset_document(std::string_view text);
std::expected<std::string, project_core::JsonError> write_preset_document(const PresetDocument& document);

// Characters other than letters, digits, space, "-", "." and "_" become "-"; trimmed; at
// most 96 characters and at most 240 bytes (so the bank's file name stays under 255
// bytes), cut on a character boundary; "Untitled" when nothing is left.
std::string sanitize_voice_name(std::string_view text);
inline constexpr std::size_t kVoiceNameMaxChars = 96;
inline constexpr std::size_t kVoiceNameMaxBytes = 240;

}  // namespace tessarynth_engine
