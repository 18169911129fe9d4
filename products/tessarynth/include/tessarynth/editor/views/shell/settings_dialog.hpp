// The editor's settings dialog and its About dialog.
//
// Settings are one modal: an "Audio" card with the single host-managed row (the host owns the
// device, rate and buffer), the appearance card (theme, accent, then the language row, which
// reads "Follows host app" while the host dictates the language) and the About card with the
// build row and its "About this build" button. The About dialog is the kit's, with the preset
// folder row and without the copy action: no clipboard of ours reaches other programs.
//
// Everything ends in requests; closing either dialog asks for it to close (one request, the
// flag goes from the next frame on).
//
// Threads: the editor thread, inside the frame.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "tessarynth/editor/editor_module.hpp"
#include "tessarynth/editor/editor_sync.hpp"
#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/texts/language.hpp"

namespace tessarynth {

inline constexpr std::string_view kProductVersion = "0.1.1";
inline constexpr std::string_view kFormatsText = "VST3";
inline constexpr std::size_t kRackModuleCount = 21;

struct SectionHeader {
  std::string_view title;
  std::optional<velt_kit::IconId> icon{};
  bool divider = false;
};
// A section's title with its optional icon in the strong accent and an optional rule under it.
void show_section_header(ui_core::Region& region, const SectionHeader& header);

struct SettingsInputs {
  const ThemePreferences& theme;
  velt_kit::Language language;
};

// The sections inside the dialog: "Audio", the appearance section and "About".
void show_settings_sections(ui_core::Region& region, const SettingsInputs& inputs, std::vector<EditRequest>& requests);

// The language row: the kit's choice, or the locked "Follows host app" row while the host
// dictates the language.
void show_language_setting(ui_core::Region& region, velt_kit::Language language);
// True while the host dictates the interface language.
bool host_language_locked(const ui_core::Context& ctx);

// The settings modal while `open`; a close queues SetSettingsOpen(false).
void show_settings_dialog(ui_core::Context& ctx, bool open, const SettingsInputs& inputs,
                          std::vector<EditRequest>& requests);

// The About dialog while `open`. A close queues SetAboutOpen(false); the folder row's button
// queues OpenPresetFolder. `preset_folder` empty: no folder row.
void show_editor_about(ui_core::Context& ctx, bool open, velt_kit::Language language, std::string_view preset_folder,
                       std::vector<EditRequest>& requests);

}  // namespace tessarynth
