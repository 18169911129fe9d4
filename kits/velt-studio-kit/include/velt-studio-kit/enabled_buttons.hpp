// Small helpers over the UI kit's buttons: an icon button and a text button that can be shown
// disabled in place (the widgets after them in the same region stay enabled).
#pragma once

#include "ui-core/region.hpp"
#include "velt-kit/widgets/buttons.hpp"

namespace velt_studio_kit {

// Shown as usual when `enabled` or when the region is already disabled (it is faded once);
// otherwise greyed and inert, with the region's own state untouched.
ui_core::Response enabled_icon_button(ui_core::Region& region, bool enabled, const velt_kit::IconButton& button);
ui_core::Response enabled_button(ui_core::Region& region, bool enabled, const velt_kit::Button& button);

}  // namespace velt_studio_kit
