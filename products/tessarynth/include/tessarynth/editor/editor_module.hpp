// Module-wide state of the editor: the one-time initialisation run by every GetPluginFactory
// call (the editor's view constructor installed into the plug-in's controller, the theme
// preferences computed from the stored settings), the factory the module hands out, and
// module exit.
//
// Threads: any; the initialisation is guarded by a once-flag.
#pragma once

#include <chrono>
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

void module_init_once();
bool module_initialised() noexcept;
EditorStateConstructor editor_state_constructor() noexcept;
// None until the module's initialisation has computed them.
std::optional<ThemePreferences> module_theme_preferences() noexcept;

// The module's initialisation, then a new factory (IPluginFactory2) with one reference owned
// by the caller: what GetPluginFactory returns.
void* get_plugin_factory();

// How long module exit waits for the preset bank's file dialogs once they are cancelled.
inline constexpr std::chrono::milliseconds kExitDialogWait{500};
// ModuleExit: cancels the file dialogs still open and waits for their threads (at most
// kExitDialogWait), then writes the module's log. False when a dialog thread did not end.
bool module_exit() noexcept;

}  // namespace tessarynth
