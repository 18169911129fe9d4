// Small helpers over the UI kit's buttons: an icon button and a text button that can be shown
// disabled in place (the widgets after them in the same region stay enabled), and a fixed-size
// cell holding one caption for forms.
#pragma once

#include <optional>
#include <string_view>

#include "ui-core/region.hpp"
#include "velt-kit/widgets/buttons.hpp"

namespace velt_studio_kit {

// Shown as usual when `enabled` or when the region is already disabled (it is faded once);
// otherwise greyed and inert, with the region's own state untouched.
ui_core::Response enabled_icon_button(ui_core::Region& region, bool enabled, const velt_kit::IconButton& button);
ui_core::Response enabled_button(ui_core::Region& region, bool enabled, const velt_kit::Button& button);

// A caption as its caller styled it; the theme's text colour when no colour is given.
struct CellLabel {
  std::string_view text;
  float size = 12.0f;
  std::optional<ui_core::Color> color{};
};

// A child area of exactly `size` in the region's direction, the caption centred in it. A
// caption wider than the cell ends in "…" and shows its whole text on hover.
ui_core::Response label_cell(ui_core::Region& region, ui_core::Vec2 size, const CellLabel& label);

}  // namespace velt_studio_kit
