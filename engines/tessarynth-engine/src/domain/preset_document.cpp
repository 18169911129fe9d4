/*
 * Carries a rack to preset text and back, and cleans voice names. Saving goes from RackState
 * through preset_document_from_rack to write_preset_document; loading goes through
 * read_preset_document and then preset_document_to_rack. The JSON step deals only with the shape
 * of the text, while the schema version, module ids and control keys are checked on the way into
 * the rack. Both directions leave out or fill in default state, so the defaults in the rack code
 * are part of what a preset means.
 */
#include "tessarynth-engine/domain/preset_document.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include "json_map.hpp"
#include "project-core/json/json_read.hpp"
#include "project-core/json/json_write.hpp"
#include "tessarynth-engine/domain/peak_guard_json.hpp"

namespace tessarynth_engine {
// The specialisations below bind references to these readers before they are defined. The extern
// declaration also gives them external linkage, which a const object at namespace scope would
// otherwise lack.
extern const project_core::JsonValueReader kModuleWireReader;
extern const project_core::JsonValueReader kMasterWireReader;
extern const project_core::JsonValueReader kPresetDocumentReader;
}  // namespace tessarynth_engine

// Has to be declared before the field tables whose members use this type, since a specialisation
// must precede the first use that would instantiate the template.
template <>
struct project_core::JsonRead<tessarynth_engine::ModuleWire> {
  static constexpr const JsonValueReader& reader = tessarynth_engine::kModuleWireReader;
};
template <>
struct project_core::JsonRead<tessarynth_engine::MasterWire> {
  static constexpr const JsonValueReader& reader = tessarynth_engine::kMasterWireReader;
};

namespace tessarynth_engine {
namespace {

constexpr project_core::JsonField kModuleWireFields[] = {
    project_core::json_field<&ModuleWire::enabled>("enabled"),
    project_core::json_field<&ModuleWire::controls>("controls"),
};
constexpr project_core::JsonRecord kModuleWireRecord{"struct ModuleWire", kModuleWireFields};

// The guard may be absent because write_preset_document omits it when it equals the default
// settings.
constexpr project_core::JsonField kMasterWireFields[] = {
    project_core::json_field<&MasterWire::level_db>("level_db"),
    project_core::json_field<&MasterWire::limiter>("limiter"),
    project_core::json_field<&MasterWire::guard>("guard", project_core::JsonPresence::Defaulted),
};
constexpr project_core::JsonRecord kMasterWireRecord{"struct MasterWire", kMasterWireFields};

// The chain is optional because its absence has a meaning: the rack uses the default chain.
constexpr project_core::JsonField kPresetDocumentFields[] = {
    project_core::json_field<&PresetDocument::schema_version>("schemaVersion"),
    project_core::json_field<&PresetDocument::name>("name"),
    project_core::json_field<&PresetDocument::author>("author", project_core::JsonPresence::Defaulted),
    project_core::json_field<&PresetDocument::chain>("chain", project_core::JsonPresence::Optional),
    project_core::json_field<&PresetDocument::modules>("modules"),
    project_core::json_field<&PresetDocument::master>("master"),
};
constexpr project_core::JsonRecord kPresetDocumentRecord{"struct PresetDocument", kPresetDocumentFields};

}  // namespace

constinit const project_core::JsonValueReader kModuleWireReader = project_core::json_record_reader(kModuleWireRecord);
constinit const project_core::JsonValueReader kMasterWireReader = project_core::json_record_reader(kMasterWireRecord);
constinit const project_core::JsonValueReader kPresetDocumentReader =
    project_core::json_record_reader(kPresetDocumentRecord);

PresetDocument preset_document_from_rack(std::string_view name, const RackState& rack) {
  PresetDocument doc;
  doc.schema_version = kPresetSchemaVersion;
  doc.name = std::string(name);
  // Only a chain that differs in kind or order is stored; preset_document_to_rack starts from the
  // default one.
  if (!rack_chain_eq(rack.chain, default_rack_chain())) {
    std::vector<std::string> ids;
    for (ModuleKind kind : rack_chain_slots(rack.chain)) ids.emplace_back(module_id(kind));
    doc.chain = std::move(ids);
  }
  for (std::size_t k = 0; k < kModuleCount; ++k) {
    const ModuleKind kind = kind_at(k);
    // A skipped module is outside the chain and still has its exact default values, so loading
    // restores it from default_rack_state.
    if (!module_in_use(rack, kind)) continue;
    const ModuleDescriptor& d = module_descriptor(kind);
    const ModuleValues& values = module_values(rack, kind);
    ModuleWire wire;
    wire.enabled = values.enabled;
    // The second bound keeps the index inside the fixed value array if a descriptor lists more
    // parameters than it can hold.
    for (std::size_t i = 0; i < d.params.size() && i < kMaxModuleParameters; ++i) {
      wire.controls.emplace(std::string(d.params[i].key), values.values[i]);
    }
    doc.modules.emplace(std::string(d.id), std::move(wire));
  }
  doc.master.level_db = rack.master.level_db;
  doc.master.limiter = rack.master.limiter;
  doc.master.guard = rack.master.guard;
  return doc;
}

// Stops at the first unsupported version, unknown module or unknown control and returns no partly
// filled rack.
std::expected<RackState, StoreError> preset_document_to_rack(const PresetDocument& document) {
  if (document.schema_version != kPresetSchemaVersion) {
    return std::unexpected(StoreError::unsupported_preset_schema(document.schema_version));
  }
  // Starting from defaults means modules and controls the document doesn't mention keep their
  // default values.
  RackState rack = default_rack_state();
  for (const auto& [id, wire] : document.modules) {
    const ModuleDescriptor* d = descriptor_by_id(id);
    if (d == nullptr) return std::unexpected(StoreError::unknown_module(id));
    ModuleValues& values = module_values(rack, d->kind);
    for (const auto& [key, value] : wire.controls) {
      // The setter sanitizes the value as it stores it, so an out-of-range number is not an error
      // here; only an unknown key is.
      if (!set_rack_parameter_by_key(values, *d, key, value)) {
        return std::unexpected(StoreError::unknown_control(id, key));
      }
    }
    values.enabled = wire.enabled;
  }
  if (document.chain) {
    std::vector<ModuleKind> kinds;
    for (const std::string& id : *document.chain) {
      const auto kind = module_kind_by_id(id);
      if (!kind) return std::unexpected(StoreError::unknown_module(id));
      kinds.push_back(*kind);
    }
    // Repeated ids collapse to their first position: Eq, Gate, Eq becomes Eq, Gate.
    rack.chain = rack_chain_from_kinds(kinds);
    // With an explicit chain, a module outside it is switched off even if its entry said enabled,
    // so this has to follow the module loop.
    for (std::size_t k = 0; k < kModuleCount; ++k) {
      if (!rack_chain_contains(rack.chain, kind_at(k))) rack.modules[k].enabled = false;
    }
  }
  rack.master.level_db = document.master.level_db;
  rack.master.limiter = document.master.limiter;
  rack.master.guard = document.master.guard;
  // The master level and guard were copied as they came, so they get their range checks here.
  sanitize_rack_state(rack);
  return rack;
}

std::expected<PresetDocument, project_core::JsonError> read_preset_document(std::string_view text) {
  PresetDocument doc;
  // Zero keeps the struct's initial version from passing for one that the text never supplied.
  doc.schema_version = 0;
  if (auto r = project_core::read_json_text(text, kPresetDocumentReader, &doc); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return doc;
}

// The keys must match the field tables above, which read this text back. Finishing consumes the
// writer and yields either the text or the JSON error.
std::expected<std::string, project_core::JsonError> write_preset_document(const PresetDocument& document) {
  project_core::JsonWriter w(project_core::JsonStyle::Pretty);
  w.begin_object();
  w.key("schemaVersion");
  w.uint_value(document.schema_version);
  w.key("name");
  w.string_value(document.name);
  w.key("author");
  w.string_value(document.author);
  if (document.chain) {
    w.key("chain");
    w.begin_array();
    for (const std::string& id : *document.chain) w.string_value(id);
    w.end_array();
  }
  w.key("modules");
  w.begin_object();
  for (const auto& [id, wire] : document.modules) {
    w.key(id);
    w.begin_object();
    w.key("enabled");
    w.bool_value(wire.enabled);
    w.key("controls");
    w.begin_object();
    for (const auto& [key, value] : wire.controls) {
      w.key(key);
      w.f32_value(value);
    }
    w.end_object();
    w.end_object();
  }
  w.end_object();
  w.key("master");
  w.begin_object();
  w.key("level_db");
  w.f32_value(document.master.level_db);
  w.key("limiter");
  w.bool_value(document.master.limiter);
  if (!(document.master.guard == fx_core::PeakGuardSettings{})) {
    w.key("guard");
    write_peak_guard_settings_json(w, document.master.guard);
  }
  w.end_object();
  w.end_object();
  return std::move(w).finish();
}

namespace {

// Created once, on first use, and kept for the life of the process. Using a separate locale object
// leaves the process-wide locale alone; the result is null if the system can't provide it.
locale_t utf8_ctype() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

// ASCII is decided by range, so those answers don't depend on the locale being available.
bool is_letter_or_digit(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= U'0' && cp <= U'9') || (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z');
  }
  const locale_t locale = utf8_ctype();
  // Without a UTF-8 classification every non-ASCII character counts as a letter.
  if (locale == static_cast<locale_t>(nullptr)) return true;
  return iswalnum_l(static_cast<wint_t>(cp), locale) != 0;
}

// The next code point and its length in bytes; an invalid sequence is one byte, none.
std::pair<std::optional<char32_t>, std::size_t> next_code_point(std::string_view s) {
  // Reads the first byte unchecked, so the view must not be empty.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // The lead byte gives the length, and min is the smallest code point that needs that many bytes.
  // For C3 A9, the lead leaves 3, and (3 << 6) | 0x29 gives U+00E9.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {std::nullopt, 1};
  }
  if (s.size() < len) return {std::nullopt, 1};
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {std::nullopt, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, values past the Unicode range and surrogates. C0 80 decodes to 0,
  // below its minimum of 0x80, so it counts as invalid.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {std::nullopt, 1};
  return {cp, len};
}

void trim_spaces(std::string& s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) {
    s.clear();
    return;
  }
  s.erase(0, first);
  // A character other than a space is known to exist here, so the search can't come back empty.
  s.erase(s.find_last_not_of(' ') + 1);
}

}  // namespace

// Replaces disallowed characters with dashes, trims, cuts to the limits and trims again. For
// example, " a/b " becomes "a-b".
std::string sanitize_voice_name(std::string_view text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  while (!text.empty()) {
    const auto [cp, len] = next_code_point(text);
    const bool allowed = cp && (*cp == U' ' || *cp == U'-' || *cp == U'.' || *cp == U'_' || is_letter_or_digit(*cp));
    if (allowed) {
      cleaned.append(text.substr(0, len));
    } else {
      // A broken sequence gives one dash per byte, so a lone E2 82 becomes two. The result never
      // outgrows the input.
      cleaned.push_back('-');
    }
    text.remove_prefix(len);
  }
  trim_spaces(cleaned);
  // Keep whole characters only: at most 96 of them and at most 240 bytes.
  std::size_t bytes = 0;
  std::size_t chars = 0;
  while (bytes < cleaned.size() && chars < kVoiceNameMaxChars) {
    const std::size_t len = next_code_point(std::string_view(cleaned).substr(bytes)).second;
    // The byte limit can bite first: 80 three-byte characters fill 240 bytes, and the next one
    // would make 243.
    if (bytes + len > kVoiceNameMaxBytes) break;
    bytes += len;
    ++chars;
  }
  cleaned.resize(bytes);
  // The cut may have landed just after a space, leaving a new one at the end.
  trim_spaces(cleaned);
  if (cleaned.empty()) return "Untitled";
  return cleaned;
}

}  // namespace tessarynth_engine
