// ASCII-only text helpers for names the VST3 format fixes (extensions, categories).
#pragma once

#include <algorithm>
#include <string_view>

namespace vst3_host_core {

// Equal when only the case of ASCII letters differs; other bytes compare as they are.
inline bool ascii_iequal(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace vst3_host_core
