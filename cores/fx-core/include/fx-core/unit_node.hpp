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

#include "fx-core/de_esser.hpp"
#include "fx-core/dynamic_eq.hpp"
#include "fx-core/envelope_filter.hpp"
#include "fx-core/expander.hpp"
#include "fx-core/flanger.hpp"
#include "fx-core/harmonic_drive.hpp"
#include "fx-core/harmonic_tremolo.hpp"
#include "fx-core/multiband.hpp"
#include "fx-core/octave_generator.hpp"
#include "fx-core/pattern_delay.hpp"
#include "fx-core/resonance.hpp"
#include "fx-core/room.hpp"
#include "fx-core/rotary_speaker.hpp"
#include "fx-core/saturation.hpp"
#include "fx-core/stereo_chorus.hpp"
#include "fx-core/stereo_delay.hpp"
#include "fx-core/stereo_detune.hpp"
#include "fx-core/stereo_motion.hpp"
#include "fx-core/stereo_phaser.hpp"
#include "fx-core/transient_shaper.hpp"
#include "fx-core/true_peak_limiter.hpp"
#include "fx-core/unit_storage.hpp"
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
