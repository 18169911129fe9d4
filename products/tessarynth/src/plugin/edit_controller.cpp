// IEditController, IUnitInfo and IProgramListData of the plug-in instance.
//
// Sections:
//   programs
//   IEditController
//   IUnitInfo
//   IProgramListData
//   the tables
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <expected>
#include <mutex>
#include <optional>
#include <utility>

#include "fx-core/units/peak_guard.hpp"
#include "pcm-core/numeric.hpp"
#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth-engine/domain/module_catalog.hpp"
#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth/plugin/host_bridge.hpp"
#include "tessarynth/plugin/plugin_factory.hpp"
#include "tessarynth/plugin/plugin_instance.hpp"
#include "tessarynth/plugin/preset_bank.hpp"
#include "tessarynth/plugin/state_chunk.hpp"
#include "tessarynth/plugin/text_fields.hpp"

namespace tessarynth {

namespace v = ::vst3_abi;
namespace te = tessarynth_engine;

namespace {

// ---- programs ----

// The instance the controller's calls act on: the component a host connected this
// controller to (a controller the host made an object of its own), else this one.
PluginInstance* controller_owner(void* self) noexcept { return &controller_target(*instance_of(self)); }

std::vector<BankVoice> user_voices() {
  auto bank = default_preset_bank();
  return bank ? bank_listing(*bank) : std::vector<BankVoice>{};
}

// The factory voices, then the user's; the folder is listed anew on every call.
std::int32_t program_count() { return kFactoryProgramCount + static_cast<std::int32_t>(user_voices().size()); }

// Hosts compute the program-change value as index / (count - 1).
std::int32_t program_index(double normalized, std::int32_t count) {
  if (count <= 1 || !std::isfinite(normalized)) return 0;
  return pcm_core::saturate_cast<std::int32_t>(std::round(std::clamp(normalized, 0.0, 1.0) * (count - 1)));
}

double program_normalized(std::int32_t index, std::int32_t count) {
  return count <= 1 ? 0.0 : static_cast<double>(index) / static_cast<double>(count - 1);
}

std::optional<std::string> program_name(std::int32_t index) {
  if (index < 0) return std::nullopt;
  if (index < kFactoryProgramCount) return std::string(te::factory_voice_names()[static_cast<std::size_t>(index)]);
  const auto voices = user_voices();
  const auto at = static_cast<std::size_t>(index - kFactoryProgramCount);
  if (at >= voices.size()) return std::nullopt;
  return voices[at].name;
}

std::optional<std::int32_t> program_index_of_name(std::string_view name) {
  for (std::int32_t i = 0; i < kFactoryProgramCount; ++i) {
    if (te::factory_voice_names()[static_cast<std::size_t>(i)] == name) return i;
  }
  const auto voices = user_voices();
  for (std::size_t i = 0; i < voices.size(); ++i) {
    if (voices[i].name == name) return kFactoryProgramCount + static_cast<std::int32_t>(i);
  }
  return std::nullopt;
}

// The rack of a program, or the result code that refuses it.
std::expected<te::RackState, v::tresult> program_rack(std::int32_t index) {
  if (index < 0) return std::unexpected(v::kInvalidArgument);
  if (index < kFactoryProgramCount) {
    auto rack = te::build_factory_voice(te::factory_voice_names()[static_cast<std::size_t>(index)]);
    if (!rack) return std::unexpected(v::kResultFalse);
    return *rack;
  }
  const auto voices = user_voices();
  const auto at = static_cast<std::size_t>(index - kFactoryProgramCount);
  if (at >= voices.size()) return std::unexpected(v::kInvalidArgument);
  auto document = read_voice_file(voices[at].path);
  if (!document) return std::unexpected(v::kResultFalse);
  auto converted = te::preset_document_to_rack(*document);
  if (!converted) return std::unexpected(v::kResultFalse);
  return *converted;
}

// A program's voice, made ready before its turn: a user voice is read from its file.
struct ProgramVoice {
  te::RackState rack;
  double value = 0.0;
  std::optional<CurrentVoice> voice;
};

std::expected<ProgramVoice, v::tresult> program_voice(std::int32_t index, std::int32_t count) {
  auto rack = program_rack(index);
  if (!rack) return std::unexpected(rack.error());
  std::optional<CurrentVoice> voice;
  if (auto name = program_name(index)) voice = CurrentVoice{index >= kFactoryProgramCount, std::move(*name)};
  return ProgramVoice{std::move(*rack), program_normalized(index, count), std::move(voice)};
}

// A program picked by the host applies its voice in the turn of `ticket` (dropped when a
// pick, state or editor load decided later went in first): the whole rack into the store,
// the program's value and name. The host hears of each value it moved before its call
// returns (tell_moved_values), and of the latency at its next call or timer.
void apply_program(PluginInstance& self, const ProgramVoice& program, std::uint64_t ticket) {
  self.store->rack_turns.apply(ticket, [&] {
    queue_latency_report(self, apply_rack_for_host(*self.store, *self.host_link, program.rack));
    if (const auto probe = self.pick_probe.load(std::memory_order_acquire)) probe(self, PickStage::RackApplied);
    self.program_value.store(program.value, std::memory_order_release);
    self.program_set.store(true, std::memory_order_release);
    if (program.voice) self.store->set_voice(program.voice);
    self.host_link->queue_editor_message({EditorMessageKind::RestartValues, 0, 0.0});
  });
}

}  // namespace

double program_value_of_voice(const std::optional<CurrentVoice>& voice) {
  std::int32_t index = 0;
  if (voice && !voice->user) {
    index = program_index_of_name(voice->name).value_or(0);
  } else if (voice) {
    // A user voice may share a factory voice's name: only the bank's entries count.
    const auto voices = user_voices();
    for (std::size_t i = 0; i < voices.size(); ++i) {
      if (voices[i].name == voice->name) index = kFactoryProgramCount + static_cast<std::int32_t>(i);
    }
  }
  return program_normalized(index, program_count());
}

// ---- IEditController ----

namespace {

// The object's own life: its references, initialize and terminate are never the component's.
v::tresult controller_query_interface(void* self, const std::uint8_t* iid, void** obj) {
  return v::guarded(v::kResultFalse, [&] { return instance_query_interface(instance_of(self), iid, obj); });
}
std::uint32_t controller_add_ref(void* self) { return instance_add_ref(instance_of(self)); }
std::uint32_t controller_release(void* self) { return instance_release(instance_of(self)); }
v::tresult controller_initialize(void* self, void* context) {
  return v::guarded(v::kResultFalse, [&] { return instance_initialize(instance_of(self), context); });
}
v::tresult controller_terminate(void* self) {
  return v::guarded(v::kResultFalse, [&] {
    PluginInstance& inst = *instance_of(self);
    disconnect_component(inst);
    HostLink::HostCall call(*inst.host_link);
    return instance_terminate(&inst);
  });
}

// The host hears of the values the state moved before the load returns: a host such as
// JUCE's updates its copies only then (a .vstpreset load). A new latency follows at its next
// call or timer on its UI thread; a corrector the state switched on stays out until then.
v::tresult set_state(void* self, void* stream) {
  return v::guarded(v::kResultFalse, [&] {
    PluginInstance& inst = *controller_owner(self);
    HostLink::HostCall call(*inst.host_link, HostCallKind::State);
    const HostValues before = host_values(inst);
    const v::tresult result = load_instance_state(&inst, stream);
    tell_moved_values(inst, before, true);
    return result;
  });
}

v::tresult get_state(void* self, void* stream) {
  return v::guarded(v::kResultFalse, [&] {
    HostLink::HostCall call(*controller_owner(self)->host_link);
    return save_instance_state(controller_owner(self), stream);
  });
}

std::int32_t get_parameter_count(void*) { return static_cast<std::int32_t>(te::kParameterCount) + 1; }

std::string_view unit_text(te::ValueUnit unit) {
  switch (unit) {
    case te::ValueUnit::Decibels: return "dB";
    case te::ValueUnit::Hertz: return "Hz";
    case te::ValueUnit::Milliseconds: return "ms";
    case te::ValueUnit::Seconds: return "s";
    case te::ValueUnit::Percent: return "%";
    case te::ValueUnit::Ratio: return ":1";
    case te::ValueUnit::Semitones: return "st";
    case te::ValueUnit::Cents: return "ct";
    case te::ValueUnit::Degrees: return "\u00B0";
    case te::ValueUnit::Plain: return "";
  }
  return "";
}

constexpr std::array<std::string_view, 4> kGuardLabels = {"Ceiling", "Release", "Hold", "Auto Release"};

// The unit a host reads with a guard field and finds at the end of its text. A sample-peak
// ceiling is a plain dB figure to a host, as the Peak Limiter's ceiling is: hosts that take
// a parameter's range from its texts know "dB" and "dBTP", not "dBFS".
std::string_view host_guard_unit(fx_core::GuardField field, bool true_peak) {
  const std::string_view unit = fx_core::guard_field_info(field, true_peak).unit;
  return unit == "dBFS" ? std::string_view("dB") : unit;
}

v::tresult get_parameter_info(void* self, std::int32_t index, v::ParameterInfo* info) {
  return v::guarded(v::kResultFalse, [&] {
    if (index == static_cast<std::int32_t>(kProgramParameterId) && info != nullptr) {
      std::memset(info, 0, sizeof(*info));
      info->id = kProgramParameterId;
      copy_to_string128("Voice", info->title);
      copy_to_string128("Voice", info->shortTitle);
      info->stepCount = program_count() - 1;
      info->unitId = 0;  // the root unit, owner of the voice list
      // Not automatable: a user voice is read from its file, which the audio thread never does.
      info->flags = v::kIsProgramChange | v::kIsList;
      return v::kResultOk;
    }
    if (index < 0 || index >= static_cast<std::int32_t>(te::kParameterCount) || info == nullptr) {
      return v::kInvalidArgument;
    }
    const auto id = static_cast<std::uint32_t>(index);
    const te::ParameterAddress a = te::decode_parameter_address(id);
    std::memset(info, 0, sizeof(*info));
    info->id = id;
    const std::string title = te::parameter_title(id);
    copy_to_string128(title, info->title);
    std::string short_title = title;
    std::string_view units;
    std::int32_t steps = 0;
    std::int32_t unit_id = static_cast<std::int32_t>(te::kMasterUnitId);
    switch (a.kind) {
      case te::AddressKind::ModuleEnabled:
        short_title = std::string(te::module_descriptor(a.module).name) + " on";
        steps = 1;
        unit_id = static_cast<std::int32_t>(te::module_unit_id(a.module));
        break;
      case te::AddressKind::ModuleParameter: {
        const auto& spec = te::module_descriptor(a.module).params[a.index];
        short_title = std::string(spec.label);
        if (spec.scale == te::ScaleKind::Choice) {
          steps = static_cast<std::int32_t>(spec.options.size()) - 1;
        } else {
          units = unit_text(spec.unit);
        }
        unit_id = static_cast<std::int32_t>(te::module_unit_id(a.module));
        break;
      }
      case te::AddressKind::MasterLevel: units = "dB"; break;
      case te::AddressKind::MasterLimiter: steps = 1; break;
      case te::AddressKind::GuardField: {
        // The unit the field's text carries (the ceiling's follows the guard mode), so a host
        // reads the text as a number in that unit.
        const bool true_peak = controller_owner(self)->store->guard_mode() == fx_core::GuardMode::TruePeak;
        short_title = std::string(kGuardLabels[a.index & 3]);
        units = host_guard_unit(static_cast<fx_core::GuardField>(a.index & 3), true_peak);
        break;
      }
      case te::AddressKind::Unassigned: break;
    }
    copy_to_string128(short_title, info->shortTitle);
    copy_to_string128(units, info->units);
    info->stepCount = steps;
    info->defaultNormalizedValue = te::parameter_default_normalized(id);
    info->unitId = unit_id;
    info->flags = v::kCanAutomate;
    return v::kResultOk;
  });
}

v::tresult get_param_string_by_value(void* self, v::ParamID id, v::ParamValue value, char16_t* string) {
  return v::guarded(v::kResultFalse, [&] {
    if (id == kProgramParameterId && string != nullptr) {
      const auto name = program_name(program_index(value, program_count()));
      if (!name) return v::kResultFalse;
      copy_to_string128(*name, std::span<char16_t>(string, 128));
      return v::kResultOk;
    }
    if (id >= te::kParameterCount || string == nullptr) return v::kInvalidArgument;
    te::RackState rack = controller_owner(self)->store->current_rack_state();
    te::set_parameter_normalized(id, rack, static_cast<float>(value));
    std::string text = te::format_parameter_value(id, rack);
    const te::ParameterAddress a = te::decode_parameter_address(id);
    if (a.kind == te::AddressKind::GuardField) {
      const auto field = static_cast<fx_core::GuardField>(a.index & 3);
      const bool true_peak = rack.master.guard.mode == fx_core::GuardMode::TruePeak;
      const std::string_view own = fx_core::guard_field_info(field, true_peak).unit;
      const std::string_view host = host_guard_unit(field, true_peak);
      if (own != host && text.ends_with(own)) text.replace(text.size() - own.size(), own.size(), host);
    }
    copy_to_string128(text, std::span<char16_t>(string, 128));
    return v::kResultOk;
  });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::optional<float> parse_parameter_text(std::uint32_t id, std::string_view raw) {
  const std::string_view text = trim(raw);
  if (text.empty()) return std::nullopt;
  const te::ParameterAddress a = te::decode_parameter_address(id);
  switch (a.kind) {
    case te::AddressKind::ModuleEnabled:
    case te::AddressKind::MasterLimiter: {
      std::string low(text);
      for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return low == "1" || low == "true" || low == "on" ? 1.0F : 0.0F;
    }
    case te::AddressKind::ModuleParameter: {
      const auto& spec = te::module_descriptor(a.module).params[a.index];
      const auto plain = te::spec_parse_value_text(spec, text);
      if (!plain) return std::nullopt;
      return te::spec_normalized_from_plain(spec, *plain);
    }
    case te::AddressKind::MasterLevel: {
      std::string_view number = text;
      while (!number.empty() && std::isalpha(static_cast<unsigned char>(number.back()))) number.remove_suffix(1);
      number = trim(number);
      double x = 0.0;
      const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), x);
      if (ec != std::errc{} || end != number.data() + number.size() || !std::isfinite(x)) return std::nullopt;
      return std::clamp(static_cast<float>((x + 24.0) / 36.0), 0.0F, 1.0F);
    }
    case te::AddressKind::GuardField: {
      const auto field = static_cast<fx_core::GuardField>(a.index);
      const auto info = fx_core::guard_field_info(field);
      const auto plain = fx_core::parse_guard_value_text(info.unit, text);
      if (!plain) return std::nullopt;
      return fx_core::guard_field_to_normalized(field, *plain);
    }
    case te::AddressKind::Unassigned: return std::nullopt;
  }
  return std::nullopt;
}

v::tresult get_param_value_by_string(void*, v::ParamID id, char16_t* string, v::ParamValue* value) {
  return v::guarded(v::kResultFalse, [&] {
    if (string == nullptr || value == nullptr || id > kProgramParameterId) return v::kInvalidArgument;
    const auto text = utf16_field_to_utf8(string, 128);
    if (!text) return v::kInvalidArgument;
    if (id == kProgramParameterId) {
      const auto index = program_index_of_name(trim(*text));
      if (!index) return v::kResultFalse;
      *value = program_normalized(*index, program_count());
      return v::kResultOk;
    }
    const auto parsed = parse_parameter_text(id, *text);
    if (!parsed) return v::kResultFalse;
    *value = *parsed;
    return v::kResultOk;
  });
}

v::ParamValue normalized_to_plain(void*, v::ParamID id, v::ParamValue value) {
  return v::guarded(0.0, [&]() -> double {
    if (id == kProgramParameterId) return program_index(value, program_count());
    const te::ParameterAddress a = te::decode_parameter_address(id);
    switch (a.kind) {
      case te::AddressKind::ModuleParameter:
        return te::spec_plain_from_normalized(te::module_descriptor(a.module).params[a.index], static_cast<float>(value));
      case te::AddressKind::MasterLevel: return std::clamp(value, 0.0, 1.0) * 36.0 - 24.0;
      case te::AddressKind::GuardField:
        return fx_core::guard_field_from_normalized(static_cast<fx_core::GuardField>(a.index), static_cast<float>(value));
      default: return value;
    }
  });
}

v::ParamValue plain_to_normalized(void*, v::ParamID id, v::ParamValue plain) {
  return v::guarded(0.0, [&]() -> double {
    if (id == kProgramParameterId) {
      const std::int32_t count = program_count();
      if (!std::isfinite(plain)) return 0.0;
      return program_normalized(pcm_core::saturate_cast<std::int32_t>(std::round(std::clamp(plain, 0.0, count - 1.0))), count);
    }
    const te::ParameterAddress a = te::decode_parameter_address(id);
    switch (a.kind) {
      case te::AddressKind::ModuleParameter:
        return te::spec_normalized_from_plain(te::module_descriptor(a.module).params[a.index], static_cast<float>(plain));
      case te::AddressKind::MasterLevel: return std::clamp((plain + 24.0) / 36.0, 0.0, 1.0);
      case te::AddressKind::GuardField:
        return fx_core::guard_field_to_normalized(static_cast<fx_core::GuardField>(a.index), static_cast<float>(plain));
      default: return plain;
    }
  });
}

v::ParamValue get_param_normalized(void* self, v::ParamID id) {
  return v::guarded(0.0, [&]() -> double {
    if (id == kProgramParameterId) return controller_owner(self)->program_value.load(std::memory_order_acquire);
    if (id >= te::kParameterCount) return 0.0;
    return controller_owner(self)->store->read_parameter_normalized(id);
  });
}

// The host's value into the instance: a voice picked through the program change, or a rack
// value. On the host's thread, inside its call.
v::tresult store_host_value(PluginInstance& inst, v::ParamID id, v::ParamValue value) {
  HostLink& link = *inst.host_link;
  if (id == kProgramParameterId) {
    const std::int32_t count = program_count();
    const std::int32_t index = program_index(value, count);
    const bool same = inst.program_set.load(std::memory_order_acquire) &&
                      index == program_index(inst.program_value.load(std::memory_order_acquire), count);
    // The program the instance holds: a host picking it from its list wants the voice back
    // over every edit, as a pick of another voice loads that one; a host handing back its
    // copy of the program with its other values does not: a flush of what it holds hands
    // the program back right after every rack value, the last id last, and a restore loads
    // a state in the same sequence of calls. (A host that hands the controller a value
    // lazily, when it reads it back, as Ardour does, sets values in any order: that is no
    // flush.)
    if (same) {
      const bool flush = link.values_in_sequence.load(std::memory_order_acquire) >= te::kParameterCount &&
                         link.last_value_id.load(std::memory_order_acquire) == te::kParameterCount - 1;
      if (flush || link.loads_in_sequence.load(std::memory_order_acquire) != 0) return v::kResultOk;
    }
    // Decided now: a pick, state or editor load decided later never lands under it.
    const std::uint64_t ticket = inst.store->rack_turns.ask();
    const auto program = program_voice(index, count);
    if (!program) return program.error();
    if (const auto probe = inst.pick_probe.load(std::memory_order_acquire)) probe(inst, PickStage::RackBuilt);
    apply_program(inst, *program, ticket);
    return v::kResultOk;
  }
  if (id >= te::kParameterCount) return v::kInvalidArgument;
  // A value the host hands back while it takes one of ours (performEdit) is no value of its own.
  if (!HostLink::in_handler()) {
    link.values_in_sequence.fetch_add(1, std::memory_order_acq_rel);
    link.last_value_id.store(id, std::memory_order_release);
  }
  const bool moved = inst.store->store_parameter_value_moving_latency(id, static_cast<float>(value));
  if (moved) HostLink::note_call_moved_latency();
  queue_latency_report(inst, moved);
  return v::kResultOk;
}

// A value the host sets is the plug-in's at once; the latency it moved the host is told as
// the call ends. A voice picked through the program change tells the host of every value it
// moved before the call returns too (HostLink::perform_now: no restart there, Ardour picks a
// program holding the lock its restartComponent takes).
v::tresult set_param_normalized(void* self, v::ParamID id, v::ParamValue value) {
  return v::guarded(v::kResultFalse, [&] {
    PluginInstance& inst = *controller_owner(self);
    if (id != kProgramParameterId) {
      HostLink::HostCall call(*inst.host_link, HostCallKind::Plain, true);
      return store_host_value(inst, id, value);
    }
    HostLink::HostCall call(*inst.host_link, HostCallKind::Program);
    const HostValues before = host_values(inst);
    const v::tresult result = store_host_value(inst, id, value);
    tell_moved_values(inst, before, false);
    return result;
  });
}

v::tresult set_component_handler(void* self, void* handler) {
  return v::guarded(v::kResultFalse, [&] {
    HostLink::HostCall call(*controller_owner(self)->host_link);
    if (handler != nullptr) controller_owner(self)->host_link->note_host_thread();
    return controller_owner(self)->host_link->set_component_handler(handler) ? v::kResultOk : v::kResultFalse;
  });
}

void* create_view(void* self, const char*) {
  return v::guarded(static_cast<void*>(nullptr), [&]() -> void* {
    HostLink::HostCall call(*controller_owner(self)->host_link);
    const ViewConstructor make_view = view_constructor();
    return make_view != nullptr ? make_view(controller_owner(self)->store, controller_owner(self)->host_link) : nullptr;
  });
}

// ---- IUnitInfo ----
std::int32_t get_unit_count(void*) { return kUnitCount; }

v::tresult get_unit_info(void*, std::int32_t index, v::UnitInfo* info) {
  return v::guarded(v::kResultFalse, [&] {
    if (index < 0 || index >= kUnitCount || info == nullptr) return v::kInvalidArgument;
    std::memset(info, 0, sizeof(*info));
    info->id = index;
    info->parentUnitId = index == 0 ? -1 : 0;
    info->programListId = index == 0 ? 0 : -1;
    std::string name;
    if (index == 0) {
      name = "Tessarynth";
    } else if (index == static_cast<std::int32_t>(te::kMasterUnitId)) {
      name = "Master";
    } else if (auto kind = te::module_kind_of_unit(static_cast<std::uint32_t>(index))) {
      name = te::module_unit_name(*kind);
    } else {
      return v::kInvalidArgument;
    }
    copy_to_string128(name, info->name);
    return v::kResultOk;
  });
}

std::int32_t get_program_list_count(void*) { return 1; }

v::tresult get_program_list_info(void*, std::int32_t index, v::ProgramListInfo* info) {
  return v::guarded(v::kResultFalse, [&] {
    if (index != 0 || info == nullptr) return v::kInvalidArgument;
    std::memset(info, 0, sizeof(*info));
    info->id = 0;
    copy_to_string128("Voices", info->name);
    info->programCount = program_count();
    return v::kResultOk;
  });
}

v::tresult get_program_name(void*, std::int32_t list, std::int32_t index, char16_t* name) {
  return v::guarded(v::kResultFalse, [&] {
    if (list != 0 || name == nullptr || index < 0) return v::kInvalidArgument;
    const auto text = program_name(index);
    if (!text) return v::kInvalidArgument;
    copy_to_string128(*text, std::span<char16_t>(name, 128));
    return v::kResultOk;
  });
}

v::tresult get_program_info(void*, std::int32_t list, std::int32_t index, const char* attribute, char16_t* value) {
  return v::guarded(v::kResultFalse, [&] {
    if (list != 0 || attribute == nullptr || value == nullptr || index < 0) return v::kInvalidArgument;
    std::string category;
    if (index < kFactoryProgramCount) {
      const auto name = te::factory_voice_names()[static_cast<std::size_t>(index)];
      category = std::string(te::voice_category_text(te::factory_voice_category(name)));
    } else {
      if (static_cast<std::size_t>(index - kFactoryProgramCount) >= user_voices().size()) return v::kInvalidArgument;
      category = "User";
    }
    const std::string_view attr(attribute);
    if (attr != "Style" && attr != "Category" && attr != "Instrument") return v::kResultFalse;
    copy_to_string128(category, std::span<char16_t>(value, 128));
    return v::kResultOk;
  });
}

v::tresult has_program_pitch_names(void*, std::int32_t, std::int32_t) { return v::kResultFalse; }
v::tresult get_program_pitch_name(void*, std::int32_t, std::int32_t, std::int16_t, char16_t*) {
  return v::kInvalidArgument;
}
std::int32_t get_selected_unit(void* self) {
  return controller_owner(self)->selected_unit.load(std::memory_order_acquire);
}
v::tresult select_unit(void* self, std::int32_t unit) {
  if (unit < 0 || unit >= kUnitCount) return v::kInvalidArgument;
  controller_owner(self)->selected_unit.store(unit, std::memory_order_release);
  return v::kResultOk;
}
v::tresult get_unit_by_bus(void*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t* unit) {
  if (unit == nullptr) return v::kInvalidArgument;
  *unit = 0;
  return v::kResultOk;
}
v::tresult set_unit_program_data(void*, std::int32_t, std::int32_t, void*) { return v::kInvalidArgument; }

// ---- IProgramListData ----
v::tresult program_data_supported(void*, std::int32_t list) { return list == 0 ? v::kResultOk : v::kResultFalse; }

v::tresult get_program_data(void*, std::int32_t list, std::int32_t index, void* stream) {
  return v::guarded(v::kResultFalse, [&] {
    if (list != 0 || stream == nullptr || index < 0) return v::kInvalidArgument;
    const auto rack = program_rack(index);
    if (!rack) return rack.error();
    return write_length_prefixed(stream, encode_state_chunk(*rack));
  });
}

v::tresult set_program_data(void*, std::int32_t, std::int32_t, void*) { return v::kNotImplemented; }

}  // namespace

// ---- the tables ----

const v::IEditControllerVtbl kEditControllerTable = {controller_query_interface,
                                                     controller_add_ref,
                                                     controller_release,
                                                     controller_initialize,
                                                     controller_terminate,
                                                     set_state,
                                                     set_state,
                                                     get_state,
                                                     get_parameter_count,
                                                     get_parameter_info,
                                                     get_param_string_by_value,
                                                     get_param_value_by_string,
                                                     normalized_to_plain,
                                                     plain_to_normalized,
                                                     get_param_normalized,
                                                     set_param_normalized,
                                                     set_component_handler,
                                                     create_view};

const v::IUnitInfoVtbl kUnitInfoTable = {
    controller_query_interface, controller_add_ref,    controller_release, get_unit_count,   get_unit_info,
    get_program_list_count,     get_program_list_info, get_program_name,   get_program_info, has_program_pitch_names,
    get_program_pitch_name,     get_selected_unit,     select_unit,        get_unit_by_bus,  set_unit_program_data};

const v::IProgramListDataVtbl kProgramListDataTable = {controller_query_interface, controller_add_ref,
                                                       controller_release,         program_data_supported,
                                                       get_program_data,           set_program_data};

}  // namespace tessarynth
