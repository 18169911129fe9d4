#include "merrow-views/shell/view_context.hpp"

#include <array>

#include "merrow-app/app_texts.hpp"

namespace merrow_views {

std::string_view tonic_name(std::uint8_t tonic) noexcept {
  static constexpr std::array<std::string_view, 12> kNames = {
      "C", "C\u266F", "D", "E\u266D", "E", "F", "F\u266F", "G", "A\u266D", "A", "B\u266D", "B"};
  return kNames[tonic % 12];
}

std::string_view scale_name_key(std::uint16_t kind) noexcept {
  static constexpr std::array<std::string_view, 14> kKeys = {
      "scale.chromatic", "scale.major",  "scale.minor",      "scale.harmonic_minor", "scale.melodic_minor",
      "scale.dorian",    "scale.phrygian", "scale.lydian",   "scale.mixolydian",     "scale.locrian",
      "scale.pentatonic", "scale.minor_pent", "scale.blues", "scale.custom"};
  return kind < kKeys.size() ? kKeys[kind] : kKeys[0];
}

std::string key_text(velt_kit::Language language, std::uint8_t tonic, std::uint8_t mode) {
  std::string text(tonic_name(tonic));
  if (mode == 0 || mode == 1) {
    text += ' ';
    text += merrow::app_text(language, mode == 0 ? "scale.major" : "scale.minor");
  }
  return text;
}

}  // namespace merrow_views
