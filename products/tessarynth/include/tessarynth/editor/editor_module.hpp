// Module-wide state of the editor, as the module's initialisation (editor_entry.hpp) leaves
// it: the constructor of the editor's initial state and the theme preferences computed from
// the stored settings. Each is published once and read from any thread after that.
//
// Threads: any.
#pragma once

#include <optional>
#include <string>

#include "tessarynth-engine/infrastructure/settings_store.hpp"
#include "tessarynth/editor/bank_state.hpp"

namespace tessarynth {

enum class Appearance { System, Light, Dark };
enum class Accent { Blue, Teal, Orange, Graphite };

struct ThemePreferences {
  Appearance appearance = Appearance::Dark;
  Accent accent = Accent::Graphite;
  bool comfortable_density = true;
  bool reduced_motion = false;
  friend bool operator==(const ThemePreferences&, const ThemePreferences&) = default;
};

// None when the settings could not be read at all.
ThemePreferences theme_from_settings(const std::optional<tessarynth_engine::StoredSettings>& settings);

// The editor's initial application state (the frame loop builds on it).
struct EditorInitialState {
  std::optional<BankState> bank;
  std::optional<tessarynth_engine::StoredSettings> settings;
  std::optional<int> selected_module;
  std::string audio_device_label;
};
using EditorStateConstructor = EditorInitialState (*)();

bool module_initialised() noexcept;
EditorStateConstructor editor_state_constructor() noexcept;
// None until the module's initialisation has computed them.
std::optional<ThemePreferences> module_theme_preferences() noexcept;

// Written once by the module's initialisation: until then module_initialised() is false and
// module_theme_preferences() none.
void publish_editor_state_constructor(EditorStateConstructor constructor) noexcept;
void publish_module_theme_preferences(const ThemePreferences& theme) noexcept;

}  // namespace tessarynth
