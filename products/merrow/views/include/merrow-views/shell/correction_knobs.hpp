// The eight global correction values the inspector's knobs edit and a custom preset stores,
// always in this order: center 0..1, retune 0..250 ms, drift 0..1, flex 0..30 cents,
// vibrato 0..2, humanize 0..1, leveling 0..1, formant -12..12 semitones.
//
// Threads: pure functions.
#pragma once

#include <cstddef>

#include "merrow-app/app_action.hpp"
#include "merrow-engine/document/project_tree.hpp"

namespace merrow_views {

using CorrectionKnobs = merrow::PresetValues;

enum KnobIndex : std::size_t {
  kKnobCenter = 0,
  kKnobRetune = 1,
  kKnobDrift = 2,
  kKnobFlex = 3,
  kKnobVibrato = 4,
  kKnobHumanize = 5,
  kKnobLeveling = 6,
  kKnobFormant = 7,
};

// The project's values clamped into the knobs' ranges (a value that is not a number reads as
// the range's low end). The formant knob is the effective shift of the project's formant
// settings, 0 when those are out of range.
CorrectionKnobs knobs_from_project(const merrow_engine::Project& project);

}  // namespace merrow_views
