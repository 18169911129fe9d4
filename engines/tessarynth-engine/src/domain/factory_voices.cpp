/*
 * Turns the factory recipes into rack states and answers questions about the voices by name.
 * Building a voice finds its recipe, starts from the default rack, applies the changes from left
 * to right and sanitizes the result at the end. A change that cannot be read or does not match the
 * catalogue is skipped, so the rest of the recipe still takes effect. The state used here is
 * constant; each build fills a rack of its own.
 */
#include "tessarynth-engine/domain/factory_voices.hpp"

#include <array>
#include <charconv>

#include "domain/factory_recipes.hpp"
#include "sync-core/checked.hpp"

namespace tessarynth_engine {
namespace {

using C = VoiceCategory;

// Copies the names into an array of their own because factory_voice_names hands out a span, which
// needs them next to each other and not spread through the recipes.
constexpr std::array<std::string_view, kFactoryVoiceCount> make_names() {
  std::array<std::string_view, kFactoryVoiceCount> names{};
  for (std::size_t i = 0; i < kFactoryVoiceCount; ++i) names[i] = recipes::kVoices[i].name;
  return names;
}
// Has static storage, so the span from factory_voice_names stays valid for the whole run.
constexpr std::array<std::string_view, kFactoryVoiceCount> kNames = make_names();

const recipes::VoiceRecipe* find_voice(std::string_view name) {
  for (const recipes::VoiceRecipe& v : recipes::kVoices) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

// The recipes are checked against the catalogue when this is compiled; the checks below
// keep a change that slipped past that from reaching an unchecked read: it is skipped and
// counted.
std::optional<float> read_number(std::string_view text) {
  float value = 0.0F;
  // std::from_chars does not accept a leading '+', which recipes may write.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comparing end with the end of the text refuses trailing characters, which from_chars alone
  // would leave unread.
  MERROW_CHECK_OR_RETURN(ec == std::errc() && end == text.data() + text.size(),
                         "a factory voice value reads as a number", std::nullopt);
  return value;
}

void apply_change(RackState& rack, std::string_view change) {
  const std::size_t eq = change.find('=');
  if (change.substr(0, eq) == "master") {
    MERROW_CHECK_OR_RETURN(eq != std::string_view::npos, "a factory voice value reads as a number");
    if (const auto level = read_number(change.substr(eq + 1))) rack.master.level_db = *level;
    return;
  }
  const std::size_t colon = change.find(':');
  // Without a colon the whole text is looked up as an id; the check that follows must pass before
  // found is dereferenced.
  const auto found = module_kind_by_id(change.substr(0, colon));
  MERROW_CHECK_OR_RETURN(colon != std::string_view::npos && found.has_value(),
                         "a factory voice names a module of the rack");
  const ModuleKind kind = *found;
  if (eq == std::string_view::npos) {
    module_values(rack, kind).enabled = change.substr(colon + 1) == "on";
    return;
  }
  MERROW_CHECK_OR_RETURN(colon < eq, "a factory voice names a module of the rack");
  const std::string_view key = change.substr(colon + 1, eq - colon - 1);
  const std::string_view value = change.substr(eq + 1);
  const ParameterSpec* spec = parameter_spec_by_key(module_descriptor(kind), key);
  MERROW_CHECK_OR_RETURN(spec != nullptr, "a factory voice names a control of its module");
  if (spec->scale == ScaleKind::Choice) {
    for (std::size_t i = 0; i < spec->options.size(); ++i) {
      if (spec->options[i] == value) {
        // A choice is stored as the index of its option: comp:style=FET becomes 1.
        set_module_value_by_key(rack, kind, key, static_cast<float>(i));
        return;
      }
    }
    MERROW_CHECK_FAILED("a factory voice names an option the module lacks");
    return;
  }
  if (const auto number = read_number(value)) set_module_value_by_key(rack, kind, key, *number);
}

}  // namespace

std::string_view voice_category_text(VoiceCategory category) {
  switch (category) {
    case C::Pop: return "Pop";
    case C::RnB: return "R&B";
    case C::Rock: return "Rock";
    case C::Voice: return "Voice";
    case C::Choir: return "Choir";
    case C::Fx: return "FX";
  }
  // Reached only for a value outside the enumerators; the fallback agrees with
  // factory_voice_category, which gives Fx for an unknown name.
  return "FX";
}

std::span<const std::string_view> factory_voice_names() { return kNames; }

bool is_factory_voice_name(std::string_view name) { return find_voice(name) != nullptr; }

RackState rack_from_voice_recipe(std::string_view changes) {
  RackState rack = default_rack_state();
  while (!changes.empty()) {
    const std::size_t bar = changes.find('|');
    apply_change(rack, changes.substr(0, bar));
    changes = bar == std::string_view::npos ? std::string_view() : changes.substr(bar + 1);
  }
  // Runs after the last change, so it works on the finished rack.
  sanitize_rack_state(rack);
  return rack;
}

std::optional<RackState> build_factory_voice(std::string_view name) {
  const recipes::VoiceRecipe* voice = find_voice(name);
  // An unknown name gives nullopt, which keeps it apart from a voice whose recipe is empty.
  if (voice == nullptr) return std::nullopt;
  return rack_from_voice_recipe(voice->changes);
}

VoiceCategory factory_voice_category(std::string_view name) {
  const recipes::VoiceRecipe* voice = find_voice(name);
  return voice == nullptr ? C::Fx : voice->category;
}

}  // namespace tessarynth_engine
