// Small pieces the modal bodies share.
#pragma once

#include <string_view>

#include "ui-core/region.hpp"

namespace merrow_views {

// A fixed-size cell with the text at 12 points, centred vertically.
void modal_label_cell(ui_core::Region& region, std::string_view text, ui_core::Vec2 size);
// A heading in the strong style.
void modal_heading(ui_core::Region& region, std::string_view text);

}  // namespace merrow_views
