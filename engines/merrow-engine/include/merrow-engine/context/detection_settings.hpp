// Small values that travel into cache keys: the pitch detection settings in their key
// form, the detector kinds (the engine's detector slot holds one), and the two synthesis
// methods of the render service with their descriptors.
//
// Key text is compact JSON with object keys in declaration order and floats in the
// shortest decimal that reads back to the same value of their width ("0.3" for the f32
// 0.3, "-65.0" for a whole value, null when not finite): the key is a hash of that text,
// so these forms are part of the cache's contract.
//
// Threads: pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "merrow-engine/document/cache_keys.hpp"
#include "merrow-engine/document/project_settings.hpp"
#include "pitch-core/contour/pitch_track.hpp"

namespace merrow_engine {

// 0 SwiftF0, 1 YIN: the value a detector reports for itself.
using DetectorKind = pitch_core::DetectorId;

// {"min_hz":..,"max_hz":..,"confidence_threshold":..,"min_level_dbfs":..,
//  "repair_isolated_errors":..}, exactly as the "project/pitch-v1" key writes it.
std::string serialize_pitch_detection_settings(const pitch_core::PitchDetectionSettings& s);

// A float of a key: shortest round-trip decimal, or "null" when not finite.
std::string serialize_optional_number(double value);
std::string serialize_optional_number(float value);

// "\"original\"" or "\"corrected\"".
std::string_view serialize_render_source(RenderSource source) noexcept;

struct SynthesisMethodDescriptor {
  double min_ratio = 0.0;
  double max_ratio = 0.0;
  std::string_view id;
  std::uint32_t reserved = 0;
  std::uint8_t first_count = 0;
  std::uint8_t second_count = 0;
  bool flag = false;
};

enum class SynthesisMethod : std::uint8_t { PeriodSplice = 0, TdPsola = 1 };

SynthesisMethodDescriptor synthesis_method_descriptor(SynthesisMethod method) noexcept;

// The render setting "natural" selects TD-PSOLA, "classic" period splicing.
SynthesisMethod synthesis_method_for(RenderEngine engine) noexcept;

// Both methods accept a prepared source.
bool method_allows_prepared_source(SynthesisMethod method) noexcept;

}  // namespace merrow_engine
