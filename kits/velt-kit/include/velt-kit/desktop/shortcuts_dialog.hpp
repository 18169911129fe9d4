// The keyboard-shortcut reference: a titled dialog sheet listing shortcuts by category, each
// drawn as a label and a row of key caps, with a search field that filters by label, keys
// or category title and category chips that narrow the list to one category.
//
// The caller hands in the categories every frame and stops showing the dialog when it
// reports closed (close button, a press outside the card, Escape). Between frames the dialog
// keeps only its query ("dk-sc-query", a std::string) and chosen category ("dk-sc-cat", a
// std::size_t) under the dialog id in temporary memory; both are removed when it closes.
// The close goes through the outcome latch ("dk-sc-close"), so a close in a discarded pass
// is reported in the kept one. GUI thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui-core/region.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/theme/theme.hpp"

namespace velt_kit {

// keys: alternatives separated by " / ", keys of one alternative joined by "+"
// ("Ctrl / Cmd + Z", "1 / F1").
struct ShortcutRow {
  std::string_view keys;
  std::string_view label;
};

struct ShortcutCategory {
  std::string_view title;
  std::span<const ShortcutRow> rows;
  IconId icon = 0;
};

struct ShortcutsDialog {
  ui_core::Id id;
  std::span<const ShortcutCategory> categories;
  std::optional<std::string_view> title{};     // default "Keyboard Shortcuts"
  std::optional<std::string_view> subtitle{};  // default "Quick reference for …"
  float width = 520.0f;  // not finite: 520; at least 240
};

// True in the frame in which the dialog was closed; the search state is cleared then.
bool show_shortcuts_dialog(const ShortcutsDialog& dialog, ui_core::Context& ctx);

// ---- the parts, public for tests and for callers that lay out their own ----

struct ShortcutSearch {
  std::string query;
  std::optional<std::size_t> chosen;  // a category index
};
// Absent entries read as empty; a stored index not below `category_count` reads as none.
ShortcutSearch read_shortcut_search(ui_core::Context& ctx, ui_core::Id dialog, std::size_t category_count);

struct ShownShortcut {
  std::string keys;  // platform_shortcut_text of the row's keys
  std::string_view label;
  std::size_t row = 0;  // in its category's list
};
struct ShownCategory {
  std::string_view title;
  IconId icon = 0;
  std::size_t index = 0;  // in the dialog's list
  std::vector<ShownShortcut> rows;
};
struct ShortcutMatches {
  std::vector<ShownCategory> categories;
};

// The query trimmed and lower-cased; a row shows when the query is empty or found in the
// category title, the label, the keys or their platform text; with a category chosen the
// others are skipped.
ShortcutMatches filter_shortcuts(std::span<const ShortcutCategory> categories, std::string_view query,
                                 std::optional<std::size_t> chosen);

// The query with surrounding Unicode white space removed.
std::string_view trim_query(std::string_view query);

// The keys text as this platform names them: "Ctrl / Cmd" and "Cmd" read "Ctrl", "Option"
// reads "Alt".
std::string platform_shortcut_text(std::string_view keys);

// One alternative's key names: split on "+", trimmed, empty pieces dropped; a trailing "++"
// is the "+" key; "" and "+" give themselves.
std::vector<std::string_view> split_shortcut_keys(std::string_view alternative);

// The width key_caps_ui draws for a keys text, and the largest over the shown rows.
float shortcut_keys_width(ui_core::Context& ctx, std::string_view keys);
float widest_key_caps(ui_core::Context& ctx, const ShortcutMatches& matches);

// The key column: 46 % of the list (at least 240 wide), within 156..276, but no wider than
// the widest caps need and never below 80.
float shortcut_key_column(float available_width, float widest_caps);
// A row's key box (horizontal extent) for the row's left and right edges, key column kc, the
// keys' width kw (not a number: kc + 8) and the label's width limit lw.
struct KeyBoxSpan {
  float left = 0.0f, right = 0.0f;
};
KeyBoxSpan shortcut_key_box(float row_left, float row_right, float kc, float kw, float lw);

// Draws the caps of a keys text in a left-to-right row; `hover` 0..1 tints them.
void key_caps_ui(ui_core::Region& region, const Theme& theme, std::string_view keys, float hover);

// A category chip (small, with an icon); clicked when the response says so.
ui_core::Response category_chip_ui(ui_core::Region& region, ui_core::Id id, std::string_view label, IconId icon,
                                   bool selected);

}  // namespace velt_kit
