#pragma once

namespace ui_core {

// For breaks inside a word too long for its row: any boundary but those the rules forbid.
bool char_break_allowed(char32_t prev, char32_t cur);
// Spaces at the end of a row hang past its width.
bool hangs_at_line_end(char32_t c);

}  // namespace ui_core
