// Catalogue ids of the icons several of the kit's widgets draw, named once.
#pragma once

#include "velt-kit/icons/icons.hpp"

namespace velt_kit::kit_icons {

inline constexpr IconId search = 1;
inline constexpr IconId close = 76;  // also the clear button's cross
inline constexpr IconId check = 131;
inline constexpr IconId keyboard = 205;

}  // namespace velt_kit::kit_icons
