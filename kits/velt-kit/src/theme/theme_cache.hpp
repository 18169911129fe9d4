// The generation of the kit's theme state: bumped by every write of the context styles or
// of the installed theme, so that a theme worked out once in a pass can be reused by the
// other widgets of that pass until something changes.
#pragma once

#include <cstdint>

namespace velt_kit::detail {

std::uint64_t theme_generation();
void bump_theme_generation();

}  // namespace velt_kit::detail
