/*
 * Gives every host parameter of the rack a numeric id and translates between ids, addresses,
 * values and text. A compile-time table lists the addresses in id order, so an id is simply an
 * index into it. Functions that take an id decode it through that table first, then branch on the
 * address kind to reach a module switch, a module parameter, a master setting or a peak guard
 * field. Values cross this boundary in the range 0 to 1, while the rack stores plain units. The
 * last functions number the modules as units, separately from the parameter ids.
 */
#include "tessarynth-engine/domain/parameter_address.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace tessarynth_engine {
namespace {

using ParameterAddressK = ModuleKind;

// How many parameters of a module come in the first run of ids.
constexpr std::size_t first_run_count(ModuleKind kind) {
  // The default returns the full count, so such a module has no later parameters. A kind given a
  // shorter run here must also appear in the second-run list of make_table, or its remaining
  // parameters get no id.
  switch (kind) {
    case ParameterAddressK::Comp: return 7;
    case ParameterAddressK::Chorus: return 6;
    case ParameterAddressK::Delay: return 6;
    case ParameterAddressK::Reverb: return 7;
    default: return kModuleParameterCounts[kind_index(kind)];
  }
}

// The count travels with the table so that the build can be checked after it has run.
struct BuiltTable {
  std::array<ParameterAddress, kParameterCount> table;
  std::size_t count;
};

// The order of the writes is the id numbering: moving, inserting or removing an entry shifts the
// ids of everything after it. Id 0 is the switch of the first module, id 1 its first parameter,
// and the next module's switch follows its first run.
constexpr BuiltTable make_table() {
  std::array<ParameterAddress, kParameterCount> table{};
  std::size_t n = 0;
  const auto params = [&](ModuleKind kind, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) table[n++] = parameter_address(kind, static_cast<std::uint8_t>(i));
  };
  for (std::size_t k = 0; k < kVocalModuleCount; ++k) {
    table[n++] = enabled_address(kind_at(k));
    params(kind_at(k), 0, first_run_count(kind_at(k)));
  }
  // Master entries belong to no module; Gate and 0 only fill the unused members.
  table[n++] = {AddressKind::MasterLevel, ParameterAddressK::Gate, 0};
  table[n++] = {AddressKind::MasterLimiter, ParameterAddressK::Gate, 0};
  // The second runs start where the first ones stopped, so Delay resumes at index 6 and Reverb at
  // index 7. The order of this list also fixes ids.
  for (ModuleKind kind : {ParameterAddressK::Delay, ParameterAddressK::Reverb, ParameterAddressK::Comp, ParameterAddressK::Chorus}) {
    params(kind, first_run_count(kind), kModuleParameterCounts[kind_index(kind)]);
  }
  for (std::uint8_t f = 0; f < 4; ++f) table[n++] = {AddressKind::GuardField, ParameterAddressK::Gate, f};
  // The remaining modules are not split: each switch is followed by its whole parameter list.
  for (std::size_t k = kVocalModuleCount; k < kModuleCount; ++k) {
    table[n++] = enabled_address(kind_at(k));
    params(kind_at(k), 0, kModuleParameterCounts[k]);
  }
  return {table, n};
}

constexpr BuiltTable kBuilt = make_table();
// Catches a table that ends short, which would leave value-initialized entries at its end. Writing
// past the end already fails, since the table is built in a constant expression.
static_assert(kBuilt.count == kParameterCount, "the id table must hold 225 entries");
constexpr std::array<ParameterAddress, kParameterCount> kTable = kBuilt.table;

// Indexes above 3 collapse onto the last field, so an address with index 9 is treated as field 3.
fx_core::GuardField guard_field(const ParameterAddress& a) {
  return static_cast<fx_core::GuardField>(std::min<std::uint8_t>(a.index, 3));
}

// Needed for addresses supplied by a caller, whose index may exceed the module's own count even
// when it fits the shared array size.
bool parameter_exists(const ParameterAddress& a) {
  return a.index < kModuleParameterCounts[kind_index(a.module)] && a.index < kMaxModuleParameters;
}

// The finite test comes first because std::clamp would pass NaN through. Infinity also becomes 0,
// not 1.
float clamp01(float x) { return std::isfinite(x) ? std::clamp(x, 0.0F, 1.0F) : 0.0F; }

}  // namespace

std::uint32_t parameter_count() noexcept { return kParameterCount; }

std::vector<std::uint32_t> all_parameter_ids() {
  std::vector<std::uint32_t> ids(kParameterCount);
  for (std::uint32_t i = 0; i < kParameterCount; ++i) ids[i] = i;
  return ids;
}

ParameterAddress decode_parameter_address(std::uint32_t id) noexcept {
  // An id past the end yields a value-initialized address instead of an out-of-bounds read.
  if (id >= kParameterCount) return {};
  return kTable[id];
}

// Searches linearly and compares only the members that matter for the kind. A switch matches
// whatever its index, and a guard field whatever its module.
std::optional<std::uint32_t> parameter_id_of_address(const ParameterAddress& address) noexcept {
  if (address.kind == AddressKind::Unassigned) return std::nullopt;
  for (std::uint32_t i = 0; i < kParameterCount; ++i) {
    const ParameterAddress& t = kTable[i];
    if (t.kind != address.kind) continue;
    switch (t.kind) {
      case AddressKind::ModuleEnabled:
        if (t.module == address.module) return i;
        break;
      case AddressKind::ModuleParameter:
        if (t.module == address.module && t.index == address.index) return i;
        break;
      case AddressKind::GuardField:
        if (t.index == address.index) return i;
        break;
      // The master kinds have one entry each, so an equal kind is already a match.
      default: return i;
    }
  }
  return std::nullopt;
}

float parameter_normalized_value(std::uint32_t id, const RackState& rack) noexcept {
  const ParameterAddress a = decode_parameter_address(id);
  switch (a.kind) {
    case AddressKind::ModuleEnabled: return module_enabled(rack, a.module) ? 1.0F : 0.0F;
    case AddressKind::ModuleParameter: {
      const ModuleDescriptor& d = module_descriptor(a.module);
      return spec_normalized_from_plain(d.params[a.index], module_values(rack, a.module).values[a.index]);
    }
    // Maps -24 to +12 dB linearly onto 0 to 1: -6 dB gives 18 / 36 = 0.5.
    case AddressKind::MasterLevel: return clamp01((rack.master.level_db + 24.0F) / 36.0F);
    case AddressKind::MasterLimiter: return rack.master.limiter ? 1.0F : 0.0F;
    case AddressKind::GuardField: {
      const auto field = guard_field(a);
      return fx_core::guard_field_to_normalized(field, fx_core::guard_field_value(rack.master.guard, field));
    }
    case AddressKind::Unassigned: return 0.0F;
  }
  return 0.0F;
}

void set_parameter_normalized(std::uint32_t id, RackState& rack, float normalized) noexcept {
  const ParameterAddress a = decode_parameter_address(id);
  // Guard fields are handled before clamp01, which would turn a non-finite input into 0 and hide
  // it from the conversion.
  if (a.kind == AddressKind::GuardField) {
    const auto field = guard_field(a);
    // A value that is not finite gives the field's default.
    const float plain = fx_core::guard_field_from_normalized(
        field, std::isfinite(normalized) ? std::clamp(normalized, 0.0F, 1.0F) : normalized);
    fx_core::set_guard_field(rack.master.guard, field, plain);
    return;
  }
  // From here on a non-finite input counts as 0: it switches a module or the limiter off and sets
  // the level to -24 dB.
  const float x = clamp01(normalized);
  switch (a.kind) {
    case AddressKind::ModuleEnabled: module_values(rack, a.module).enabled = x >= 0.5F; break;
    case AddressKind::ModuleParameter: {
      if (!parameter_exists(a)) return;
      const ModuleDescriptor& d = module_descriptor(a.module);
      // The value is stored first, because the sanitizing step below works on the module's stored
      // values.
      module_values(rack, a.module).values[a.index] = spec_plain_from_normalized(d.params[a.index], x);
      // The rest of the rack is already sanitized: only the written module needs it.
      sanitize_module_values(module_values(rack, a.module), d);
      break;
    }
    case AddressKind::MasterLevel: {
      // Inverse of the mapping used for reading: 0.5 gives 18 - 24 = -6 dB.
      const float level = x * 36.0F - 24.0F;
      rack.master.level_db = std::isfinite(level) ? std::clamp(level, -24.0F, 12.0F) : 0.0F;
      fx_core::sanitize_peak_guard_settings(rack.master.guard);
      break;
    }
    case AddressKind::MasterLimiter: rack.master.limiter = x >= 0.5F; break;
    default: break;
  }
}

float parameter_default_normalized(std::uint32_t id) noexcept {
  const ParameterAddress a = decode_parameter_address(id);
  switch (a.kind) {
    case AddressKind::ModuleEnabled: return module_descriptor(a.module).enabled_by_default ? 1.0F : 0.0F;
    case AddressKind::ModuleParameter: {
      const ParameterSpec& spec = module_descriptor(a.module).params[a.index];
      return spec_normalized_from_plain(spec, spec.default_value);
    }
    // Corresponds to 0 dB, as 24 / 36 = 2 / 3.
    case AddressKind::MasterLevel: return 2.0F / 3.0F;
    case AddressKind::MasterLimiter: return 1.0F;
    case AddressKind::GuardField: {
      const auto field = guard_field(a);
      return fx_core::guard_field_to_normalized(field, fx_core::guard_field_info(field).default_value);
    }
    case AddressKind::Unassigned: return 0.0F;
  }
  return 0.0F;
}

// Converts a plain value without needing an id or a rack, so a module parameter's index is checked
// before its spec is read.
float address_normalized_from_plain(const ParameterAddress& address, float plain) noexcept {
  float result = 0.0F;
  switch (address.kind) {
    case AddressKind::ModuleParameter:
      result = parameter_exists(address)
                   ? spec_normalized_from_plain(module_descriptor(address.module).params[address.index], plain)
                   : 0.0F;
      break;
    case AddressKind::MasterLevel: result = (plain + 24.0F) / 36.0F; break;
    case AddressKind::GuardField: result = fx_core::guard_field_to_normalized(guard_field(address), plain); break;
    // Switches treat the plain value as a flag with its threshold at 0.5; NaN fails the comparison
    // and gives 0.
    default: result = plain >= 0.5F ? 1.0F : 0.0F; break;
  }
  // Limits plain values outside the range: a level of 30 dB gives 54 / 36 = 1.5, returned as 1.
  return clamp01(result);
}

// Hosts show the module by the name the editor gives it.
std::string_view module_title(ModuleKind kind) noexcept { return module_descriptor(kind).name; }

std::string parameter_title(std::uint32_t id) {
  const ParameterAddress a = decode_parameter_address(id);
  switch (a.kind) {
    case AddressKind::ModuleEnabled: return fmt::format("{} / Enabled", module_title(a.module));
    case AddressKind::ModuleParameter:
      return fmt::format("{} / {}", module_title(a.module), module_descriptor(a.module).params[a.index].label);
    case AddressKind::MasterLevel: return "Master / Level";
    case AddressKind::MasterLimiter: return "Master / Limiter";
    case AddressKind::GuardField:
      return fmt::format("Master / Peak Guard / {}", fx_core::guard_field_info(guard_field(a)).name);
    case AddressKind::Unassigned: return "—";
  }
  return "—";
}

std::string format_parameter_value(std::uint32_t id, const RackState& rack) {
  const ParameterAddress a = decode_parameter_address(id);
  switch (a.kind) {
    case AddressKind::ModuleEnabled: return module_enabled(rack, a.module) ? "On" : "Off";
    case AddressKind::ModuleParameter:
      return format_spec_value(module_descriptor(a.module).params[a.index],
                               module_values(rack, a.module).values[a.index]);
    // The sign is always printed, so 3 dB reads "+3.0 dB".
    case AddressKind::MasterLevel: return fmt::format("{:+.1f} dB", rack.master.level_db);
    case AddressKind::MasterLimiter: return rack.master.limiter ? "On" : "Off";
    case AddressKind::GuardField: {
      const auto field = guard_field(a);
      // The text depends on the guard mode as well as on the field's value, so it can change when
      // only the mode does.
      return fx_core::format_guard_value(field, rack.master.guard.mode == fx_core::GuardMode::TruePeak,
                                         fx_core::guard_field_value(rack.master.guard, field));
    }
    case AddressKind::Unassigned: return "—";
  }
  return "—";
}

// True for guard fields and for module parameters from a certain index on: 4 in studio units, the
// end of the first run elsewhere. Delay index 5 gives false, index 6 true. Switches and master
// settings give false.
bool parameter_address_in_range(std::uint32_t id) noexcept {
  const ParameterAddress a = decode_parameter_address(id);
  if (a.kind == AddressKind::GuardField) return true;
  if (a.kind != AddressKind::ModuleParameter) return false;
  const std::size_t first = is_studio_unit(a.module) ? 4 : first_run_count(a.module);
  return a.index >= first;
}

// Unit numbers start at 1 and leave 17 unused, hence the larger offset for studio units: kind
// index 0 becomes unit 1, and studio index 16 becomes unit 18.
std::uint32_t module_unit_id(ModuleKind kind) noexcept {
  const auto k = static_cast<std::uint32_t>(kind_index(kind));
  return is_studio_unit(kind) ? k + 2 : k + 1;
}

// Inverse of module_unit_id. Units 0, 17 and anything above 22 have no module, and the lower
// bounds keep the unsigned subtraction from wrapping.
std::optional<ModuleKind> module_kind_of_unit(std::uint32_t unit) noexcept {
  if (unit >= 1 && unit <= 16) return kind_at(unit - 1);
  if (unit >= 18 && unit <= 22) return kind_at(unit - 2);
  return std::nullopt;
}

std::string module_unit_name(ModuleKind kind) { return std::string(module_title(kind)); }

}  // namespace tessarynth_engine
