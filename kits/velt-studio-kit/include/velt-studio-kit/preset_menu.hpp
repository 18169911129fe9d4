// The control of one hosted plug-in slot: whether the plug-in is found, attached and
// bypassed, the buttons that act on it, and a popup of its presets grouped into the user's
// presets and the factory categories. Two layouts: the toolbar's inline row (bypass toggle,
// preset button, main button) and a framed card (status header, preset button, a wrapping
// row of buttons, status line).
//
// The widget never calls the plug-in host: it returns what the user asked for, at most one
// action a frame. The record is built by the caller every frame and only borrows its texts
// and entries; the popup's open state is the toolkit's, under an id made from the region's
// id, the menu's id and "presets". Names and categories come from files other programs
// write: invalid UTF-8 shows as U+FFFD and a long name is elided to its row.
//
// Threads: GUI thread only. Nothing here aborts or throws, so the plug-in's editor may draw it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ui-core/region.hpp"
#include "velt-kit/texts/texts.hpp"

namespace velt_studio_kit {

struct PresetEntry {
  std::string_view name;
  std::string_view category;  // English factory category word; may be empty
  std::uint64_t value = 0;    // handed back unchanged when the row is chosen
  bool user = false;          // in the user group
};

enum class PresetMenuCode : std::uint8_t {
  add_plugin = 0,
  open_rack = 1,
  close_rack = 2,
  toggle_bypass = 3,
  remove_plugin = 4,
  load_preset = 5,    // with the chosen entry's value
  preset_button = 7,  // the preset button was clicked (the popup opened or closed)
  rescan = 8,
  none = 9,
};

struct PresetMenuAction {
  PresetMenuCode code = PresetMenuCode::none;
  std::uint64_t value = 0;  // the entry's value with load_preset, else 0
  bool operator==(const PresetMenuAction&) const = default;
};

struct PresetMenu {
  // Indexed by the kit's text slots (`velt_kit::PresetMenuSlot`, "Add Plugin FX" to the preset
  // button's hover text).
  std::array<std::string_view, velt_kit::kPresetMenuTextCount> texts{};
  ui_core::Id id;
  std::optional<std::string_view> current_preset;
  std::optional<std::string_view> status_text;  // hover text inline, status line in the card
  std::string_view plugin_name;
  std::span<const PresetEntry> entries;
  bool installed = false;
  bool attached = false;
  bool bypassed = false;
  bool rack_open = false;
  bool scanning = false;
  float width = 138.0f;       // minimum width of the preset button
  std::uint8_t language = 0;  // interface language of the category words; 10 and above: English
  std::uint8_t size = 2;      // velt_kit::ControlSize
  bool inline_layout = false;
  bool presets_enabled = true;

  std::string_view text(velt_kit::PresetMenuSlot slot) const {
    return texts[static_cast<std::size_t>(slot)];
  }
};

// The record the kit's panel texts start: the twelve texts, the id and language, width 138,
// medium size, card layout (the toolbar then switches it to inline), presets shown as the
// texts say. The texts are the kit's static tables, so the record may outlive `texts`.
PresetMenu preset_menu_new(const velt_kit::PresetMenuTexts& texts);
// Width clamped to 92..260; a value that is not finite is ignored.
PresetMenu preset_menu_width(PresetMenu menu, float w);

// Shows the control for this frame.
PresetMenuAction preset_menu_ui(const PresetMenu& menu, ui_core::Region& region);

// The category word as shown in `language`: one of nine English words (exact, whole text)
// translated; every other word, English, and a language byte of 10 or more give the word
// unchanged.
std::string_view preset_category_label(std::string_view word, std::uint8_t language);

// Whether a current preset name marks an entry: same length, equal after folding A-Z.
bool preset_name_matches(std::string_view current, std::string_view name);

// The popup's id for a menu shown in the region of id `region`.
ui_core::Id preset_popup_id(ui_core::Id region, const PresetMenu& menu);

// Layout figures the tests and the toolbar share.
inline constexpr float kPresetPopupMinWidth = 264.0f;
inline constexpr float kPresetPopupMaxHeight = 320.0f;

}  // namespace velt_studio_kit
