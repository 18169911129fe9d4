// Copying our texts into the fixed-size fields of the host's records, and reading the
// host's UTF-16 texts back.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessarynth {

// Zero-filled, then at most size-1 bytes of the text: the field always ends in a zero.
void copy_to_char_field(std::string_view text, std::span<char> field) noexcept;
// Zero-filled, UTF-8 to UTF-16; stops before a character that would leave no room for the
// terminating zero unit, so a surrogate pair is never split.
void copy_to_string128(std::string_view text, std::span<char16_t> field) noexcept;
// The text up to its zero unit as UTF-8; none without a zero within `limit` units or for
// invalid UTF-16.
std::optional<std::string> utf16_field_to_utf8(const char16_t* text, std::size_t limit);
std::u16string utf16_from_utf8(std::string_view text);

}  // namespace tessarynth
