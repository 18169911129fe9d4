// The settings' "Theme" and "Accent" rows: segmented choices that ask the editor for new theme
// preferences (it applies and stores them); density and reduced motion are carried over.
//
// Threads: the editor thread, inside the frame.
#pragma once

#include <cstddef>
#include <vector>

#include "tessarynth/editor/editor_module.hpp"
#include "tessarynth/editor/editor_sync.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/texts/language.hpp"

namespace tessarynth {

// The choices' places: appearance System, Light, Dark; accent Teal, Blue, Amber, Graphite.
std::size_t appearance_place(const ThemePreferences& preferences) noexcept;
std::size_t accent_place(const ThemePreferences& preferences) noexcept;
// `current` with the appearance and accent of the given places (out of range: unchanged).
ThemePreferences with_appearance_places(ThemePreferences current, std::size_t appearance,
                                                  std::size_t accent) noexcept;

// Both rows; a change queues one SetTheme.
void show_appearance_rows(ui_core::Region& region, const ThemePreferences& current, velt_kit::Language language,
                          std::vector<EditRequest>& requests);

}  // namespace tessarynth
