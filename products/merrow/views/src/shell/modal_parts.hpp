// Small pieces the modal bodies share.
#pragma once

#include <string_view>

#include "ui-core/region.hpp"

namespace merrow_views {

// A heading in the strong style.
void modal_heading(ui_core::Region& region, std::string_view text);

}  // namespace merrow_views
