/*
 * Trims typed voice names and finds a voice of a given kind by name, ignoring the case of ASCII
 * letters.
 */
#include "tessarynth/editor/views/panels/voice_names.hpp"

#include <algorithm>

namespace tessarynth {

// The result is a view into `typed`, so it is valid only as long as that text is.
std::string_view trimmed_voice_name(std::string_view typed) noexcept {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const std::size_t first = typed.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return typed.substr(first, typed.find_last_not_of(kSpace) - first + 1);
}

std::optional<std::size_t> find_voice_by_name(std::span<const VoiceRef> voices, std::string_view typed,
                                              VoiceKind kind) noexcept {
  const std::string_view name = trimmed_voice_name(typed);
  if (name.empty()) return std::nullopt;
  // Only A to Z fold; other bytes must match exactly.
  const auto folded = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < voices.size(); ++i) {
    const std::string_view stored = voices[i].name;
    if (voices[i].kind != kind || stored.size() != name.size()) continue;
    // The size check above keeps this from reading past `name`.
    if (std::equal(stored.begin(), stored.end(), name.begin(), [&](char a, char b) { return folded(a) == folded(b); }))
      return i;
  }
  return std::nullopt;
}

}  // namespace tessarynth
