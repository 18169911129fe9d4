// Per-language text records that are indexed rather than looked up by key: the kit's fixed
// dialog texts (`DialogTexts`, 69 entries, complete in every language, no fallback) and the
// texts of the studio kit's preset menu; and the localised percentage.
//
// Threads: the records are immutable static data; `active_kit_texts` reads the context's
// active language.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui-core/id.hpp"
#include "velt-kit/texts/catalogue.hpp"
#include "velt-kit/texts/language.hpp"

namespace ui_core {
class Context;
}

namespace velt_kit {

// Entries of `DialogTexts`, in index order (English texts in the comments).
enum class DialogText : std::uint8_t {
  close,                  // "Close"
  cancel,                 // "Cancel"
  confirm,                // "Confirm"
  save,                   // "Save"
  discard,                // "Discard"
  copy,                   // "Copy"
  copied,                 // "Copied"
  retry,                  // "Retry"
  clear,                  // "Clear" (shortcuts search and empty state)
  search,                 // "Search…"
  no_matching_results,    // "No matching results"
  open_folder,            // "Open Folder"
  reveal_logs,            // "Reveal Logs"
  dont_ask_again,         // "Don’t ask again"
  about_product,          // "About {product}"
  version,                // "Version"
  build,                  // "Build"
  platform,               // "Platform"
  official_release,       // "Official Direct Release"
  copy_info,              // "Copy Info"
  notices,                // "Notices"
  shortcuts,              // "Shortcuts"
  website,                // "Website"
  privacy_policy,         // "Privacy Policy"
  rights_line,            // the maker's rights line, the same in every language
  save_before_closing,    // "Save changes before closing {product}?"
  save_before_opening,    // "Save changes before opening another file?"
  save_before_new,        // "Save changes before starting a new document?"
  save_before_switching,  // "Save changes before switching to “{target}”?"
  edits_lost_warning,     // "Your edits will be permanently lost if you continue without saving."
  unsaved_edits_warning,  // "This workspace has unsaved edits. Continuing will discard them permanently."
  save_and_close,         // "Save & Close"
  save_and_continue,      // "Save & Continue"
  save_as,                // "Save As…"
  discard_changes,        // "Discard Changes"
  keep_editing,           // "Keep Editing"
  saving_changes,         // "Saving changes…"
  unsaved,                // "Unsaved"
  recent,                 // "RECENT"
  recent_clear,           // "Clear" (startup dialog's recent list)
  try_demo,               // "Try Demo"
  start_blank,            // "Start Blank"
  show_on_launch,         // "Show on launch"
  drop_files_hint,        // "Drop files anywhere on the workspace to open directly."
  keyboard_shortcuts,     // "Keyboard Shortcuts"
  shortcuts_subtitle,     // "Quick reference for transport, editing, and navigation"
  filter_shortcuts,       // "Filter shortcuts or keys…"
  no_shortcuts_match,     // "No shortcuts match “{query}”."
  elapsed,                // "Elapsed"
  cancelling,             // "Cancelling…"
  working,                // "Working…"
  notices_title,          // "Open-Source & Third-Party Notices"
  notices_subtitle,       // "Licenses and attributions included with this software"
  filter_notices,         // "Filter licenses or libraries…"
  copy_notices,           // "Copy Notices"
  enter_name,             // "Please enter a name."
  maximum_length,         // "Maximum length is {max} characters."
  delete_permanently,     // "Delete permanently?"
  delete_item,            // "Delete"
  replace_existing,       // "Replace existing item?"
  replace,                // "Replace"
  reset_to_defaults,      // "Reset to defaults?"
  reset,                  // "Reset"
  clear_content,          // "Clear current content?"
  clear_confirm,          // "Clear" (confirmation of clearing)
  type_to_confirm,        // "Type “{token}” to confirm"
  something_went_wrong,   // "Something went wrong"
  technical_details,      // "Technical Details"
  copy_diagnostics,       // "Copy Diagnostics"
};
inline constexpr std::size_t kDialogTextCount = 69;

// One language's record; a view of static data, copied freely.
struct DialogTexts {
  const CatalogEntry* entries = nullptr;  // the language's row of the static table
  std::string_view operator[](DialogText entry) const;
  std::string_view at(std::size_t index) const;  // empty beyond the last entry
};

DialogTexts dialog_texts(Language language);
// The record of the context's active language (none reads as English).
DialogTexts active_kit_texts(const ui_core::Context& ctx);

// Text slots of the preset menu, in slot order.
enum class PresetMenuSlot : std::uint8_t {
  add_plugin,    // "Add Plugin FX"
  open_rack,     // "Open Rack"
  close_rack,    // "Close Rack"
  bypass,        // "Bypass"
  active,        // "Active"
  remove,        // "Remove"
  rescan,        // "Rescan"
  preset,        // "Preset"
  user_presets,  // "User Presets"
  scanning,      // "Scanning…"
  unavailable,   // "Unavailable"
  preset_hint,   // hover text of the preset choice
};
inline constexpr std::size_t kPresetMenuTextCount = 12;

// What the preset menu of the studio kit starts from; the caller adds its own style block.
struct PresetMenuTexts {
  std::array<std::string_view, kPresetMenuTextCount> texts{};
  ui_core::Id id;
  Language language = Language::en;
  float width = 138.0f;
  // Control size, inline layout, presets shown (the toolbar then sets 2, 1 and its flag).
  std::uint8_t size = 2;
  std::uint8_t inline_layout = 0;
  std::uint8_t presets_enabled = 1;
  std::string_view operator[](PresetMenuSlot slot) const { return texts[static_cast<std::size_t>(slot)]; }
};

// The record for `language`, its id hashed from `id_source` alone.
PresetMenuTexts preset_menu_texts(std::string_view id_source, Language language);

// Whole percent as shown in the language: "42%", and "42\u00A0%" in de, fr, es and ru.
std::string format_percent(Language language, std::uint32_t percent);
// A fraction as whole percent: fraction × 100 rounded, saturated to 0..2^32 − 1 (NaN and
// negative give 0).
std::uint32_t percent_of(double fraction);

}  // namespace velt_kit
