/*
 * Sets up and winds down the plugin module: the first request for a factory installs the editor's
 * constructors and theme, and module exit cancels open file dialogs.
 */
#include "tessarynth/editor/editor_entry.hpp"

#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include "tessarynth/editor/bank_dialogs.hpp"
#include "tessarynth/editor/editor_module.hpp"
#include "tessarynth/editor/editor_view.hpp"
#include "tessarynth/plugin/plugin_factory.hpp"

namespace tessarynth {

namespace te = tessarynth_engine;

namespace {

std::once_flag g_init_once;

EditorInitialState build_editor_state() {
  EditorInitialState state;
  // Settings and bank are each optional: a failed load leaves that field empty and the editor
  // still opens.
  if (auto settings = te::load_plugin_settings()) state.settings = std::move(*settings);
  if (auto bank = default_preset_bank()) state.bank = make_bank_state(std::move(*bank));
  state.audio_device_label = "Hosted by your DAW";
  return state;
}

}  // namespace

void module_init_once() {
  std::call_once(g_init_once, [] {
    // spawn_editor yields no editor until this constructor is published, so it has to happen
    // before any view opens.
    publish_editor_state_constructor(&build_editor_state);
    install_view_constructor(&create_editor_view);
    std::optional<te::StoredSettings> settings;
    if (auto loaded = te::load_plugin_settings()) settings = std::move(*loaded);
    publish_module_theme_preferences(theme_from_settings(settings));
  });
}

bool module_exit() noexcept {
  const bool ended = cancel_dialog_threads(kExitDialogWait);
  if (!ended) std::fputs("Tessarynth: a file dialog did not close before the module was unloaded\n", stderr);
  log_caught_failures(stderr);
  // False means a dialog thread outlived the wait and may still be running this module's code.
  return ended;
}

void* get_plugin_factory() {
  module_init_once();
  return new_plugin_factory();
}

}  // namespace tessarynth
