/*
 * Holds the rules for a rack: its defaults, its sanitizing, access to values by key, and edits to
 * the ordered chain. Module values sit in an array indexed by kind, apart from the chain, so
 * reordering or removing a module leaves its parameters in place. The chain functions work on a
 * capped length rather than the raw stored one, and rack_chain_push refuses duplicates, so a chain
 * built through it has each kind at most once. Sanitizing rebuilds the chain the same way.
 */
#include "tessarynth-engine/domain/rack_state.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include "sync-core/checked.hpp"

namespace tessarynth_engine {
namespace {

// Compares representations, not numbers: 0.0 and -0.0 differ, while a NaN equals another NaN with
// the same bits.
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

bool guard_identical(const fx_core::PeakGuardSettings& a, const fx_core::PeakGuardSettings& b) {
  return same_bits(a.ceiling_db, b.ceiling_db) && same_bits(a.release_ms, b.release_ms) &&
         same_bits(a.hold_ms, b.hold_ms) && same_bits(a.adaptive_percent, b.adaptive_percent) && a.mode == b.mode;
}

void report_unknown_key(ModuleKind kind, std::string_view key) {
  // The views need not end in a null, so each is printed with an explicit length.
  std::fprintf(stderr, "%.*s declares no control %.*s\n", static_cast<int>(module_id(kind).size()),
               module_id(kind).data(), static_cast<int>(key.size()), key.data());
  MERROW_CHECK_FAILED("unknown control key");
}

}  // namespace

// Stricter than rack_chain_eq: the raw stored chain lengths must match too, and value slots beyond
// a module's declared parameters also count.
bool rack_states_identical(const RackState& a, const RackState& b) noexcept {
  if (!same_bits(a.master.level_db, b.master.level_db) || a.master.limiter != b.master.limiter ||
      !guard_identical(a.master.guard, b.master.guard)) {
    return false;
  }
  for (std::size_t k = 0; k < kModuleCount; ++k) {
    if (a.modules[k].enabled != b.modules[k].enabled) return false;
    for (std::size_t i = 0; i < kMaxModuleParameters; ++i) {
      if (!same_bits(a.modules[k].values[i], b.modules[k].values[i])) return false;
    }
  }
  return rack_chain_eq(a.chain, b.chain) && a.chain.len == b.chain.len;
}

// Slots past the declared parameters keep what ModuleValues starts with.
ModuleValues module_default_values(const ModuleDescriptor& descriptor) noexcept {
  ModuleValues values;
  for (std::size_t i = 0; i < descriptor.params.size() && i < kMaxModuleParameters; ++i) {
    values.values[i] = descriptor.params[i].default_value;
  }
  values.enabled = descriptor.enabled_by_default;
  return values;
}

RackChain default_rack_chain() noexcept {
  RackChain chain;
  for (std::size_t i = 0; i < kVocalModuleCount; ++i) chain.kinds[i] = kind_at(i);
  chain.len = static_cast<std::uint8_t>(kVocalModuleCount);
  return chain;
}

RackState default_rack_state() noexcept {
  RackState rack;
  rack.master = MasterState{};
  for (std::size_t k = 0; k < kModuleCount; ++k) rack.modules[k] = module_default_values(module_descriptor(kind_at(k)));
  rack.chain = default_rack_chain();
  return rack;
}

// Only declared parameters have a spec to sanitize against; later slots stay as they are.
void sanitize_module_values(ModuleValues& values, const ModuleDescriptor& descriptor) noexcept {
  const std::size_t n = std::min(descriptor.params.size(), kMaxModuleParameters);
  for (std::size_t i = 0; i < n; ++i) values.values[i] = spec_sanitize_plain(descriptor.params[i], values.values[i]);
}

void sanitize_rack_state(RackState& rack) noexcept {
  // The span points into the old chain, which is safe to read because the new one is built in full
  // before it is assigned. This drops duplicates and out-of-range kinds.
  rack.chain = rack_chain_from_kinds(rack_chain_slots(rack.chain));
  for (std::size_t k = 0; k < kModuleCount; ++k) sanitize_module_values(rack.modules[k], module_descriptor(kind_at(k)));
  fx_core::sanitize_peak_guard_settings(rack.master.guard);
  float& level = rack.master.level_db;
  // A level of 30 becomes 12, but NaN and both infinities become 0 rather than the nearest limit,
  // since clamp can't order a NaN.
  level = std::isfinite(level) ? std::clamp(level, -24.0F, 12.0F) : 0.0F;
}

// Decides which modules a preset stores. A studio unit outside the chain counts as unused only
// while its enabled flag and parameter bits still equal the defaults, because then leaving it out
// loses nothing.
bool module_in_use(const RackState& rack, ModuleKind kind) noexcept {
  if (!is_studio_unit(kind)) return true;
  if (rack_chain_contains(rack.chain, kind)) return true;
  const ModuleDescriptor& d = module_descriptor(kind);
  const ModuleValues& v = module_values(rack, kind);
  if (v.enabled != d.enabled_by_default) return true;
  const std::size_t n = std::min(d.params.size(), kMaxModuleParameters);
  for (std::size_t i = 0; i < n; ++i) {
    if (!same_bits(v.values[i], d.params[i].default_value)) return true;
  }
  return false;
}

// An out-of-range kind lands on the last module's entry instead of outside the array. Callers that
// must not touch that entry have to check kind_index first, as rack_add_module does.
const ModuleValues& module_values(const RackState& rack, ModuleKind kind) noexcept {
  return rack.modules[std::min(kind_index(kind), kModuleCount - 1)];
}
ModuleValues& module_values(RackState& rack, ModuleKind kind) noexcept {
  return rack.modules[std::min(kind_index(kind), kModuleCount - 1)];
}
bool module_enabled(const RackState& rack, ModuleKind kind) noexcept { return module_values(rack, kind).enabled; }

std::optional<float> module_parameter_by_key(const ModuleValues& values, const ModuleDescriptor& descriptor,
                                             std::string_view key) noexcept {
  const auto index = find_parameter_spec(descriptor, key);
  if (!index || *index >= kMaxModuleParameters) return std::nullopt;
  return values.values[*index];
}

// Returns false and leaves the values unchanged if the key is unknown or its index has no slot.
bool set_rack_parameter_by_key(ModuleValues& values, const ModuleDescriptor& descriptor, std::string_view key,
                               float value) noexcept {
  const auto index = find_parameter_spec(descriptor, key);
  if (!index || *index >= kMaxModuleParameters) return false;
  values.values[*index] = spec_sanitize_plain(descriptor.params[*index], value);
  return true;
}

// Meant for keys the module is known to declare: an unknown one is reported as a failed check
// rather than returned to the caller.
void set_module_value_by_key(RackState& rack, ModuleKind kind, std::string_view key, float value) noexcept {
  if (!set_rack_parameter_by_key(module_values(rack, kind), module_descriptor(kind), key, value)) {
    report_unknown_key(kind, key);
  }
}

// The stored length is a plain byte and may exceed the number of modules; a stored 200 counts as
// kModuleCount.
std::size_t rack_chain_len(const RackChain& chain) noexcept { return std::min<std::size_t>(chain.len, kModuleCount); }

// The view borrows the chain's storage, so it must not outlive the chain, and later edits show
// through it.
std::span<const ModuleKind> rack_chain_slots(const RackChain& chain) noexcept {
  return std::span<const ModuleKind>(chain.kinds.data(), rack_chain_len(chain));
}

std::optional<std::size_t> rack_chain_index(const RackChain& chain, ModuleKind kind) noexcept {
  const auto slots = rack_chain_slots(chain);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i] == kind) return i;
  }
  return std::nullopt;
}

bool rack_chain_contains(const RackChain& chain, ModuleKind kind) noexcept {
  return rack_chain_index(chain, kind).has_value();
}

// A full chain or a kind already present leaves the chain unchanged. A successful push also stores
// the capped length plus one.
bool rack_chain_push(RackChain& chain, ModuleKind kind) noexcept {
  const std::size_t len = rack_chain_len(chain);
  if (len >= kModuleCount || rack_chain_contains(chain, kind)) return false;
  chain.kinds[len] = kind;
  chain.len = static_cast<std::uint8_t>(len + 1);
  return true;
}

// Order matters, and whatever lies beyond the capped length is ignored.
bool rack_chain_eq(const RackChain& a, const RackChain& b) noexcept {
  const auto sa = rack_chain_slots(a);
  const auto sb = rack_chain_slots(b);
  return std::equal(sa.begin(), sa.end(), sb.begin(), sb.end());
}

RackChain rack_chain_from_kinds(std::span<const ModuleKind> kinds) noexcept {
  RackChain chain;
  for (ModuleKind kind : kinds) {
    if (rack_chain_len(chain) >= kModuleCount) break;
    // An invalid kind is skipped, and the kinds after it are still taken.
    if (kind_index(kind) >= kModuleCount) continue;
    rack_chain_push(chain, kind);
  }
  return chain;
}

namespace {

// Names the module that a newly added kind should directly follow; kinds without one stay at the
// end of the chain.
std::optional<ModuleKind> anchor_of(ModuleKind kind) {
  switch (kind) {
    case ModuleKind::DynamicEq: return ModuleKind::Eq;
    case ModuleKind::Expander: return ModuleKind::Gate;
    case ModuleKind::AcousticRoom: return ModuleKind::Reverb;
    case ModuleKind::StereoDetune: return ModuleKind::Doubler;
    default: return std::nullopt;
  }
}

// Shifts the slots in between by one so the others keep their order. Both indices must lie within
// the chain. Moving 3 to 1 turns A B C D into A D B C.
void move_within(RackChain& chain, std::size_t from, std::size_t to) {
  const ModuleKind kind = chain.kinds[from];
  if (from < to) {
    for (std::size_t i = from; i < to; ++i) chain.kinds[i] = chain.kinds[i + 1];
  } else {
    for (std::size_t i = from; i > to; --i) chain.kinds[i] = chain.kinds[i - 1];
  }
  chain.kinds[to] = kind;
}

}  // namespace

// True means the module was newly added. One already in the chain is only enabled, keeps its place
// and gives false.
bool rack_add_module(RackState& rack, ModuleKind kind) noexcept {
  if (kind_index(kind) >= kModuleCount) return false;
  const bool appended = rack_chain_len(rack.chain) <= kModuleCount - 1 && rack_chain_push(rack.chain, kind);
  if (!appended) {
    if (rack_chain_contains(rack.chain, kind)) module_values(rack, kind).enabled = true;
    return false;
  }
  if (const auto anchor = anchor_of(kind)) {
    if (const auto at = rack_chain_index(rack.chain, *anchor)) {
      const std::size_t from = rack_chain_len(rack.chain) - 1;
      const std::size_t to = *at + 1;
      // Adding DynamicEq to Gate, Eq, Reverb puts it at index 3, then moves it to 2, right after
      // Eq. If the anchor was last, the new module is already in place.
      if (to < from) move_within(rack.chain, from, to);
    }
  }
  module_values(rack, kind).enabled = true;
  return true;
}

bool rack_remove_module(RackState& rack, ModuleKind kind) noexcept {
  const auto at = rack_chain_index(rack.chain, kind);
  if (!at) return false;
  const std::size_t len = rack_chain_len(rack.chain);
  for (std::size_t i = *at; i + 1 < len; ++i) rack.chain.kinds[i] = rack.chain.kinds[i + 1];
  rack.chain.len = static_cast<std::uint8_t>(len - 1);
  // Only the flag changes; the parameter values stay and are there again if the module is added
  // back.
  module_values(rack, kind).enabled = false;
  return true;
}

bool rack_move_module(RackState& rack, ModuleKind kind, std::size_t target) noexcept {
  const auto at = rack_chain_index(rack.chain, kind);
  if (!at) return false;
  // Finding the module proves the chain has at least one slot, so the subtraction can't wrap. The
  // target is the module's final index, and a larger one means the end.
  target = std::min(target, rack_chain_len(rack.chain) - 1);
  if (*at == target) return false;
  move_within(rack.chain, *at, target);
  // A stored length above 21 becomes the real one once the chain is edited.
  rack.chain.len = static_cast<std::uint8_t>(rack_chain_len(rack.chain));
  return true;
}

// Exchanges positions only; flags and values stay with their kinds because they are not stored in
// the chain.
bool rack_swap_modules(RackState& rack, ModuleKind a, ModuleKind b) noexcept {
  if (a == b) return false;
  const auto ia = rack_chain_index(rack.chain, a);
  const auto ib = rack_chain_index(rack.chain, b);
  if (!ia || !ib) return false;
  std::swap(rack.chain.kinds[*ia], rack.chain.kinds[*ib]);
  return true;
}

// An enabled module outside the chain is not counted.
std::size_t rack_enabled_count(const RackState& rack) noexcept {
  std::size_t count = 0;
  for (ModuleKind kind : rack_chain_slots(rack.chain)) count += module_enabled(rack, kind) ? 1U : 0U;
  return count;
}

// The result follows the kind index order, not any chain order.
std::vector<ModuleKind> modules_not_in_chain(const RackState& rack) {
  std::vector<ModuleKind> kinds;
  for (std::size_t k = 0; k < kModuleCount; ++k) {
    if (!rack_chain_contains(rack.chain, kind_at(k))) kinds.push_back(kind_at(k));
  }
  return kinds;
}

}  // namespace tessarynth_engine
