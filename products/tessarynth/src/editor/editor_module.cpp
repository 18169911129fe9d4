#include "tessarynth/editor/editor_module.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "tessarynth/editor/bank_dialogs.hpp"
#include "tessarynth/editor/editor_view.hpp"
#include "tessarynth/plugin/host_link.hpp"
#include "tessarynth/plugin/plugin_factory.hpp"

namespace tessarynth {

namespace te = tessarynth_engine;

namespace {

std::once_flag g_init_once;
std::atomic<EditorStateConstructor> g_editor_constructor{nullptr};
std::atomic<bool> g_theme_ready{false};
ThemePreferences g_theme;

EditorInitialState build_editor_state() {
  EditorInitialState state;
  if (auto settings = te::load_plugin_settings()) state.settings = std::move(*settings);
  if (auto bank = default_preset_bank()) state.bank = make_bank_state(std::move(*bank));
  state.audio_device_label = "Hosted by your DAW";
  return state;
}

}  // namespace

ThemePreferences theme_from_settings(const std::optional<te::StoredSettings>& settings) {
  ThemePreferences theme;
  if (!settings) return theme;
  const auto& appearance = settings->appearance.appearance;
  if (appearance == "system") {
    theme.appearance = Appearance::System;
  } else if (appearance == "light") {
    theme.appearance = Appearance::Light;
  }
  const auto& accent = settings->appearance.accent;
  if (accent == "blue") {
    theme.accent = Accent::Blue;
  } else if (accent == "teal") {
    theme.accent = Accent::Teal;
  } else if (accent == "amber" || accent == "orange") {
    // The desktop program writes "orange" for the same accent.
    theme.accent = Accent::Orange;
  }
  return theme;
}

void module_init_once() {
  std::call_once(g_init_once, [] {
    g_editor_constructor.store(&build_editor_state, std::memory_order_release);
    install_view_constructor(&create_editor_view);
    std::optional<te::StoredSettings> settings;
    if (auto loaded = te::load_plugin_settings()) settings = std::move(*loaded);
    g_theme = theme_from_settings(settings);
    g_theme_ready.store(true, std::memory_order_release);
  });
}

bool module_initialised() noexcept { return g_editor_constructor.load(std::memory_order_acquire) != nullptr; }
EditorStateConstructor editor_state_constructor() noexcept { return g_editor_constructor.load(std::memory_order_acquire); }
std::optional<ThemePreferences> module_theme_preferences() noexcept {
  if (!g_theme_ready.load(std::memory_order_acquire)) return std::nullopt;
  return g_theme;
}

bool module_exit() noexcept {
  const bool ended = cancel_dialog_threads(kExitDialogWait);
  if (!ended) std::fputs("Tessarynth: a file dialog did not close before the module was unloaded\n", stderr);
  const bool delivered = join_delivery_threads(kDeliveryStopWait);
  if (!delivered) std::fputs("Tessarynth: a delivery to the host did not end before the module was unloaded\n", stderr);
  log_caught_failures(stderr);
  return ended && delivered;
}

void* get_plugin_factory() {
  module_init_once();
  return new_plugin_factory();
}

}  // namespace tessarynth
