// The 28 factory voices: named, read-only racks built on demand from the default rack by
// a few enabled flags, parameter values and master levels. Their order is the program
// order the host sees.
//
// Threads: pure functions over constant data (building a voice allocates a little).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "tessarynth-engine/domain/rack_state.hpp"

namespace tessarynth_engine {

enum class VoiceCategory : std::uint8_t { Pop = 0, RnB = 1, Rock = 2, Voice = 3, Choir = 4, Fx = 5 };

inline constexpr std::size_t kFactoryVoiceCount = 28;

// "Pop", "R&B", "Rock", "Voice", "Choir", "FX".
std::string_view voice_category_text(VoiceCategory category);

std::span<const std::string_view> factory_voice_names();
// None unless the name is exactly (byte for byte) one of the 28.
std::optional<RackState> build_factory_voice(std::string_view name);
// The default rack with a recipe's changes applied, in the factory voices' form: changes
// separated by "|", each "module:on", "module:off", "module:key=value" (a choice by its
// label) or "master=dB". The 28 recipes are checked when the engine is compiled; a change
// that names no module, control or option of the rack, or whose value does not read as a
// number, is skipped and counted (sync-core/checked.hpp).
RackState rack_from_voice_recipe(std::string_view changes);
// FX for a name that is not a factory voice.
VoiceCategory factory_voice_category(std::string_view name);
bool is_factory_voice_name(std::string_view name);

}  // namespace tessarynth_engine
