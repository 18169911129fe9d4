// The kit's two input fields. The search field is a single-line text input with a search
// icon, a clear button and an optional key cap; Escape clears it (undoably), a second Escape
// gives up focus, and an input-method composition keeps both from happening. The select is a
// drop-down: the closed field shows the chosen option, its popup an optional search row, the
// filtered option list and arrow-key selection. Text editing itself is the toolkit's
// single-line edit; kit texts come from the kit catalogue in the active language.
//
// Both write the caller's text, query and selection in place; they remember only the
// composition flag, the toolkit's edit state, the popup's open state and their animation
// records. GUI thread only.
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

// The desired width, raised to the minimum unless the minimum exceeds what the region
// offers, never above that (at least 24); an unbounded region bounds by the desired width.
float clamp_field_width(const ui_core::Region& region, float desired, float minimum);

struct SearchField {
  std::optional<float> width{};  // 280 when absent
  std::string_view id_salt;
  std::string* text = nullptr;
  std::string_view placeholder;
  std::string_view clear_label;
  std::optional<std::string_view> hint_override{};
  std::optional<std::string_view> key_hint{};
  ControlSize size = ControlSize::Default;
};

struct SearchFieldOutput {
  ui_core::Response response;
  bool cleared = false;  // emptied by Escape or the clear button in this frame
};

SearchFieldOutput search_field_ui(const SearchField& field, ui_core::Region& region);

void paint_search_field_frame(ui_core::Region& region, Rect rect, std::uint8_t radius, const Theme& theme, bool focused,
                              ui_core::ShapeSlot slot, float focus, float width, bool wide, bool has_text,
                              std::optional<std::string_view> key_hint);

struct SelectItem {
  std::optional<std::string_view> description{};
  std::string_view label;
  std::optional<IconId> icon{};
  bool enabled = true;
};

// The popup's search row: the caller's query and its placeholder.
struct SelectSearch {
  std::string* query = nullptr;
  std::string_view placeholder;
};

struct Select {
  std::optional<float> width{};        // 180
  std::optional<float> popup_width{};  // max(field width, 220)
  std::string_view id_salt;
  std::optional<std::string_view> placeholder{};  // "select.prompt"
  std::optional<SelectSearch> search{};
  std::optional<std::string_view> empty_text{};   // "select.empty"
  std::optional<std::string_view> clear_label{};  // "search.clear"
  ControlSize size = ControlSize::Default;
  std::optional<IconId> icon{};
};

Select select_field_width(Select select, float w);  // finite only, at least 72
Select select_popup_width(Select select, float w);  // finite only, at least 140

// Shows the field and, while open, its popup; the response is marked changed when the
// selection changed (a selection beyond the list is corrected to the last item).
ui_core::Response select_ui(const Select& select, ui_core::Region& region, std::size_t& selection,
                            std::span<const SelectItem> items);

// The items (indices) whose label or description contains the query, ignoring case; all of
// them for an empty query.
std::vector<std::size_t> select_visible_items(std::span<const SelectItem> items, std::string_view query);

// The same filter, keeping the lower-cased query and item texts between calls: an item's
// texts are lowered again only when they differ from the last call's, the query only when
// it changed. The select keeps one per popup in the toolkit's memory.
class SelectFilter {
 public:
  std::vector<std::size_t> visible(std::span<const SelectItem> items, std::string_view query);

 private:
  struct Texts {
    std::string label, lower_label;
    std::optional<std::string> description, lower_description;
  };
  std::vector<Texts> texts_;
  std::string query_, lower_query_;
};

// ArrowDown, else ArrowUp, moves the selection among the visible items, wrapping; true when
// it changed.
bool select_arrow_keys(ui_core::Region& region, std::span<const std::size_t> visible, std::optional<std::size_t>& selection);

struct OptionRowOutcome {
  bool changed = false;
  bool chosen = false;  // clicked: the popup closes
};
OptionRowOutcome icon_text_row_ui(ui_core::Region& region, std::size_t index, const SelectItem& item,
                                  std::optional<std::size_t>& selection, const Theme& theme);
OptionRowOutcome options_scroll_ui(ui_core::Region& region, ui_core::Id base, std::span<const SelectItem> items,
                                   std::span<const std::size_t> visible, std::optional<std::size_t>& selection,
                                   const Theme& theme);

void paint_select_field(ui_core::Region& region, Rect rect, ui_core::Id base, const Theme& theme, std::uint8_t radius,
                        bool open, bool hovered, bool focused, bool has_selection, std::optional<IconId> icon,
                        std::string_view label, float text_size);

}  // namespace velt_kit
