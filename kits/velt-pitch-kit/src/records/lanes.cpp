#include "velt-pitch-kit/records/lanes.hpp"

#include <fmt/format.h>

#include <cmath>

#include "pcm-core/numeric.hpp"

namespace velt_pitch_kit {
namespace {

// Rows in LaneKind order; the axis texts carry U+2212.
constexpr std::array<LaneSpec, kLaneCount> kSpecs{{
    {-24.0f, 12.0f, 0.0f, 0.1f, "+12dB", "\u221224dB"},
    {-12.0f, 12.0f, 0.0f, 0.1f, "+12st", "\u221212st"},
    {0.0f, 2.0f, 1.0f, 0.01f, "200%", "0%"},
    {0.0f, 1.0f, 0.0f, 0.01f, "100%", "0%"},
    {-100.0f, 100.0f, 0.0f, 1.0f, "+100\u00a2", "\u2212100\u00a2"},
}};

// The sign of a number already rounded to what is shown: none for zero.
// Zero carries the plus sign too, as the lanes' names read: "+0.0 dB", "+0¢".
std::string_view sign_of(float shown) { return shown < 0.0f ? "-" : "+"; }

}  // namespace

bool lane_kind_valid(std::uint8_t value) { return value < kLaneCount; }

const LaneSpec& lane_spec(LaneKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return kSpecs[i < kLaneCount ? i : 0];
}

float lane_value_clamp(LaneKind kind, float value) {
  const LaneSpec& spec = lane_spec(kind);
  if (!std::isfinite(value)) return spec.default_value;
  const float v = pcm_core::ordered_clamp(value, spec.min, spec.max);
  switch (kind) {
    case LaneKind::Gain:
    case LaneKind::Formant:
      return std::round(v * 10.0f) / 10.0f;
    case LaneKind::Vibrato:
    case LaneKind::Drift:
      return std::round(v * 100.0f) / 100.0f;
    case LaneKind::Fine:
      return std::round(v);
  }
  return spec.default_value;
}

std::string lane_value_text(LaneKind kind, float value) {
  const float v = std::isfinite(value) ? value : lane_spec(kind).default_value;
  switch (kind) {
    case LaneKind::Formant:
    case LaneKind::Gain: {
      // Rounded to the one decimal shown first, so that -0.04 reads 0.0 and not -0.0.
      const float shown = std::round(v * 10.0f) / 10.0f;
      return fmt::format("{}{:.1f} {}", sign_of(shown), std::fabs(shown), kind == LaneKind::Gain ? "dB" : "st");
    }
    case LaneKind::Vibrato:
    case LaneKind::Drift: {
      const float percent = v * 100.0f;
      return fmt::format("{}%", percent == 0.0f ? 0.0f : percent);
    }
    case LaneKind::Fine:
      return fmt::format("{}{}\u00a2", sign_of(v), std::fabs(v));
  }
  return {};
}

}  // namespace velt_pitch_kit
