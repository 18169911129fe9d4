// The interface font, Inter Variable 4.001 (TrueType outlines; axes opsz 14..32, default 14,
// and wght 100..900, default 400), stored in the program's read-only data and used in place.
//
// Threads: immutable data; safe anywhere.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "ui-core/text.hpp"

namespace font_core {

inline constexpr std::size_t kUiFontBytes = 879708;
inline constexpr std::string_view kUiFontSha256 = "c5de106eb3ffd7790cde68809043884c14380ce0bdb6560e812b75e1981fc61c";

std::span<const unsigned char> ui_font_bytes();

// The interface font at wght = weight and opsz = 14, face 0.
ui_core::FontData instance_ui_font(float weight);

}  // namespace font_core
