#include "merrow-views/shell/view_context.hpp"

#include <array>

namespace merrow_views {

std::string_view scale_name_key(std::uint16_t kind) noexcept {
  static constexpr std::array<std::string_view, 14> kKeys = {
      "scale.chromatic", "scale.major",  "scale.minor",      "scale.harmonic_minor", "scale.melodic_minor",
      "scale.dorian",    "scale.phrygian", "scale.lydian",   "scale.mixolydian",     "scale.locrian",
      "scale.pentatonic", "scale.minor_pent", "scale.blues", "scale.custom"};
  return kind < kKeys.size() ? kKeys[kind] : kKeys[0];
}

}  // namespace merrow_views
