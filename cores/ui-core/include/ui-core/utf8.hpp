// UTF-8 as text arrives from outside (typed text, input methods, the clipboard): every
// invalid sequence (a stray or truncated byte, an overlong form, a surrogate, a value above
// U+10FFFF) reads as U+FFFD.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ui_core {

// The code points of `text`, one U+FFFD per invalid sequence.
std::vector<char32_t> decode_utf8(std::string_view text);
// `text` with every invalid sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t c);
// True when `text` holds no invalid sequence (no allocation).
bool utf8_is_valid(std::string_view text);

}  // namespace ui_core
