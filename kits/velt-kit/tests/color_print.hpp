// Readable colours in test failures.
#pragma once

#include <ostream>

#include "ui-core/color.hpp"

namespace ui_core {
inline void PrintTo(Color c, std::ostream* os) {
  *os << '(' << int{c.r} << ", " << int{c.g} << ", " << int{c.b} << ", " << int{c.a} << ')';
}
}  // namespace ui_core
