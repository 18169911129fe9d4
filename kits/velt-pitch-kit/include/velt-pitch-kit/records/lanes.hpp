// The five expression lanes of a note: their ranges, defaults and quantisation (the one
// clamp every lane edit goes through) and the short text of a value.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velt_pitch_kit {

enum class LaneKind : std::uint8_t { Gain = 0, Formant = 1, Vibrato = 2, Drift = 3, Fine = 4 };
inline constexpr std::size_t kLaneCount = 5;
inline constexpr std::array<LaneKind, kLaneCount> kLaneKinds{LaneKind::Gain, LaneKind::Formant, LaneKind::Vibrato,
                                                             LaneKind::Drift, LaneKind::Fine};

// A lane byte from outside; values above 4 are no lane.
bool lane_kind_valid(std::uint8_t value);

struct LaneSpec {
  float min = 0.0f;
  float max = 0.0f;
  float default_value = 0.0f;
  float step = 0.0f;             // the quantum
  std::string_view axis_top;     // U+2212 for minus signs
  std::string_view axis_bottom;
};
// The kind's row; an out-of-range kind reads as Gain.
const LaneSpec& lane_spec(LaneKind kind);

// Clamped to the kind's range and quantised (0.1 for gain and formant, 0.01 for vibrato and
// drift, whole cents for fine; halves away from zero); not finite gives the kind's default.
float lane_value_clamp(LaneKind kind, float value);

// "+1.5 dB", "-3.0 st", "+12¢", "35%": C locale, ASCII hyphen for negatives.
std::string lane_value_text(LaneKind kind, float value);

}  // namespace velt_pitch_kit
