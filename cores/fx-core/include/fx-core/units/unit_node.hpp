// The state of one effect unit node: its `UnitKind` and the unit it runs, and the reset
// that makes a used unit sound like a freshly built one.
//
// `reset_unit_state` forgets the signal history (lines zeroed and rewound, filter,
// envelope and oscillator states to their start, glides standing at their targets,
// started flags cleared) and keeps parameters, derived coefficients, cached values and
// the rate. After it the next frames equal those of a unit built with the current
// parameters.
//
// Threads: the reset runs on the audio thread between blocks; it neither allocates nor
// waits.
#pragma once

#include <variant>

#include "fx-core/primitives/unit_storage.hpp"
#include "fx-core/units/de_esser.hpp"
#include "fx-core/units/dynamic_eq.hpp"
#include "fx-core/units/envelope_filter.hpp"
#include "fx-core/units/expander.hpp"
#include "fx-core/units/flanger.hpp"
#include "fx-core/units/harmonic_drive.hpp"
#include "fx-core/units/harmonic_tremolo.hpp"
#include "fx-core/units/multiband.hpp"
#include "fx-core/units/octave_generator.hpp"
#include "fx-core/units/pattern_delay.hpp"
#include "fx-core/units/resonance.hpp"
#include "fx-core/units/room.hpp"
#include "fx-core/units/rotary_speaker.hpp"
#include "fx-core/units/saturation.hpp"
#include "fx-core/units/stereo_chorus.hpp"
#include "fx-core/units/stereo_delay.hpp"
#include "fx-core/units/stereo_detune.hpp"
#include "fx-core/units/stereo_motion.hpp"
#include "fx-core/units/stereo_phaser.hpp"
#include "fx-core/units/transient_shaper.hpp"
#include "fx-core/units/true_peak_limiter.hpp"
#include "sync-core/nonblocking.hpp"

namespace fx_core {

using UnitState = std::variant<StereoDelay, PatternDelay, Room, DeEsser, TransientShaper, EnvelopeFilter,
                               TruePeakLimiter, DynamicEq, MultibandCompressor, LookaheadExpander, StereoMotion,
                               Flanger, StereoChorus, Saturation, HarmonicDrive, ResonanceUnit, OctaveGenerator,
                               StereoDetune, HarmonicTremolo, RotarySpeaker, StereoPhaser>;

struct UnitNode {
  UnitKind kind = UnitKind::StereoDelay;
  UnitState state;
};

// The reset of the node's kind. A state that does not hold the kind's unit is left alone.
void reset_unit_state(UnitNode& unit) MERROW_NONBLOCKING;

}  // namespace fx_core
