// The 18 correction settings as tables: their keys and where each lives in pitch-core's
// CorrectionParams and ParameterPatch, in field order. The JSON forms and the document
// comparison walk these instead of naming every field again.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "pitch-core/correction/correction.hpp"

namespace merrow_engine::detail {

inline constexpr std::size_t kParamCount = pitch_core::kCorrectionParamCount;

// The same names as pitch-core's correction_param_keys(), which is not a constant
// expression.
inline constexpr std::array<std::string_view, kParamCount> kParamKeys = {
    "center",          "modulation",          "drift",           "shift_semitones",
    "fine_cents",      "retune_ms",           "humanize",        "flex_cents",
    "vibrato_depth_cents", "vibrato_rate_hz", "vibrato_preserve", "vibrato_onset_ms",
    "transition_ms",   "tilt_cents",          "offset_cents",    "scale",
    "limit_cents",     "leveling",
};

using Params = pitch_core::CorrectionParams;
using Patch = pitch_core::ParameterPatch;

inline constexpr std::array<float Params::*, kParamCount> kParamMembers = {
    &Params::center,           &Params::modulation,       &Params::drift,
    &Params::shift_semitones,  &Params::fine_cents,       &Params::retune_ms,
    &Params::humanize,         &Params::flex_cents,       &Params::vibrato_depth_cents,
    &Params::vibrato_rate_hz,  &Params::vibrato_preserve, &Params::vibrato_onset_ms,
    &Params::transition_ms,    &Params::tilt_cents,       &Params::offset_cents,
    &Params::scale,            &Params::limit_cents,      &Params::leveling,
};

inline constexpr std::array<std::optional<float> Patch::*, kParamCount> kPatchMembers = {
    &Patch::center,           &Patch::modulation,       &Patch::drift,
    &Patch::shift_semitones,  &Patch::fine_cents,       &Patch::retune_ms,
    &Patch::humanize,         &Patch::flex_cents,       &Patch::vibrato_depth_cents,
    &Patch::vibrato_rate_hz,  &Patch::vibrato_preserve, &Patch::vibrato_onset_ms,
    &Patch::transition_ms,    &Patch::tilt_cents,       &Patch::offset_cents,
    &Patch::scale,            &Patch::limit_cents,      &Patch::leveling,
};

}  // namespace merrow_engine::detail
