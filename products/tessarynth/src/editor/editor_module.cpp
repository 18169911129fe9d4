/*
 * Keeps two module-wide values, the editor state constructor and the theme preferences, for code
 * that publishes them and code that reads them later, and converts stored settings into such
 * preferences. Before anything is published the getters return null and nullopt.
 */
#include "tessarynth/editor/editor_module.hpp"

#include <atomic>

namespace tessarynth {

namespace te = tessarynth_engine;

namespace {

std::atomic<EditorStateConstructor> g_editor_constructor{nullptr};
std::atomic<bool> g_theme_ready{false};
ThemePreferences g_theme;

}  // namespace

// Appearance and accent are matched separately, and an unrecognised string leaves its field at the
// default: "light" with "pink" gives Light and the default accent.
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

void publish_editor_state_constructor(EditorStateConstructor constructor) noexcept {
  g_editor_constructor.store(constructor, std::memory_order_release);
}

void publish_module_theme_preferences(const ThemePreferences& theme) noexcept {
  // The theme must be written before the flag is raised, since readers copy g_theme once they see
  // true.
  g_theme = theme;
  g_theme_ready.store(true, std::memory_order_release);
}

// Publishing a null constructor makes this false again.
bool module_initialised() noexcept { return g_editor_constructor.load(std::memory_order_acquire) != nullptr; }
EditorStateConstructor editor_state_constructor() noexcept { return g_editor_constructor.load(std::memory_order_acquire); }
std::optional<ThemePreferences> module_theme_preferences() noexcept {
  if (!g_theme_ready.load(std::memory_order_acquire)) return std::nullopt;
  return g_theme;
}

}  // namespace tessarynth
