// The kit's one-byte choices and their checked decoders: a byte read from memory or from
// the saved settings may hold anything, and an unknown value decodes to the safe default.
#pragma once

#include <cstdint>

namespace velt_kit {

enum class Appearance : std::uint8_t { System = 0, Light = 1, Dark = 2 };
enum class Accent : std::uint8_t { Blue = 0, Teal = 1, Orange = 2, Graphite = 3 };
enum class ControlSize : std::uint8_t { Default = 0, Small = 1, Medium = 2, Large = 3, XLarge = 4 };
enum class ButtonKind : std::uint8_t { Primary = 0, Secondary = 1, Ghost = 2, Tinted = 3, Danger = 4 };

constexpr Appearance appearance_from_byte(std::uint8_t b) { return b <= 2 ? Appearance{b} : Appearance::System; }
constexpr Accent accent_from_byte(std::uint8_t b) { return b <= 3 ? Accent{b} : Accent::Blue; }
constexpr ControlSize control_size_from_byte(std::uint8_t b) { return b <= 4 ? ControlSize{b} : ControlSize::Default; }
constexpr ButtonKind button_kind_from_byte(std::uint8_t b) { return b <= 4 ? ButtonKind{b} : ButtonKind::Ghost; }

}  // namespace velt_kit
