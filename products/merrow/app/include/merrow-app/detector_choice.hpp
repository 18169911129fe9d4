// The pitch detector the user picks in the window: the SwiftF0 model, or YIN (which also
// stands in when the model cannot run). The App holds it, the views show and switch it, the
// jobs carry it; the engine's own kind is converted at the edge.
//
// Threads: plain values.
#pragma once

#include <cstdint>
#include <string_view>

#include "merrow-engine/context/detection_settings.hpp"

namespace merrow {

// The values are those the view state and the events have always carried.
enum class DetectorChoice : std::uint8_t { SwiftF0 = 0, Yin = 1 };

constexpr DetectorChoice detector_choice(merrow_engine::DetectorKind kind) noexcept {
  return kind == merrow_engine::DetectorKind::SwiftF0 ? DetectorChoice::SwiftF0 : DetectorChoice::Yin;
}
constexpr merrow_engine::DetectorKind engine_detector(DetectorChoice choice) noexcept {
  return choice == DetectorChoice::SwiftF0 ? merrow_engine::DetectorKind::SwiftF0 : merrow_engine::DetectorKind::Yin;
}
// The status bar's name of the detector.
constexpr std::string_view detector_label(DetectorChoice choice) noexcept {
  return choice == DetectorChoice::SwiftF0 ? "SwiftF0" : "Vocal YIN";
}

}  // namespace merrow
