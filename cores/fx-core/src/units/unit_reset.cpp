/*
 * Resets a unit by handing its state to the reset function of its kind. The kind picks the case
 * and the variant is then asked for the matching type, so the two must agree before any state is
 * touched. The unit keeps its kind and stays the same object, since the work is done in place.
 */
#include "fx-core/units/unit_node.hpp"

namespace fx_core {

void reset_unit_state(UnitNode& unit) MERROW_NONBLOCKING {
  // A reference, so the reset functions act on the unit's own state and not on a copy.
  UnitState& s = unit.state;
  switch (unit.kind) {
    case UnitKind::StereoDelay:
      // std::get_if takes a pointer and gives null when the variant holds another type, where
      // std::get would throw. A unit whose kind and state disagree is therefore left as it was,
      // with no sign to the caller.
      if (auto* u = std::get_if<StereoDelay>(&s)) stereo_delay_reset(*u);
      break;
    case UnitKind::PatternDelay:
      if (auto* u = std::get_if<PatternDelay>(&s)) pattern_delay_reset(*u);
      break;
    case UnitKind::Room:
    case UnitKind::AcousticRoom:
      // Both room kinds keep their state in the same Room type, so one reset serves them.
      if (auto* u = std::get_if<Room>(&s)) room_reset(*u);
      break;
    case UnitKind::DeEsser:
      if (auto* u = std::get_if<DeEsser>(&s)) de_esser_reset(*u);
      break;
    case UnitKind::TransientShaper:
      if (auto* u = std::get_if<TransientShaper>(&s)) transient_shaper_reset(*u);
      break;
    case UnitKind::StereoMotion:
      if (auto* u = std::get_if<StereoMotion>(&s)) stereo_motion_reset(*u);
      break;
    case UnitKind::Flanger:
      if (auto* u = std::get_if<Flanger>(&s)) flanger_reset(*u);
      break;
    case UnitKind::StereoChorus:
      if (auto* u = std::get_if<StereoChorus>(&s)) stereo_chorus_reset(*u);
      break;
    case UnitKind::Saturation:
      if (auto* u = std::get_if<Saturation>(&s)) saturation_reset(*u);
      break;
    case UnitKind::HarmonicDrive:
      if (auto* u = std::get_if<HarmonicDrive>(&s)) harmonic_drive_reset(*u);
      break;
    case UnitKind::Resonance:
      if (auto* u = std::get_if<ResonanceUnit>(&s)) resonance_reset(*u);
      break;
    case UnitKind::Octave:
      if (auto* u = std::get_if<OctaveGenerator>(&s)) octave_reset(*u);
      break;
    case UnitKind::StereoDetune:
      if (auto* u = std::get_if<StereoDetune>(&s)) stereo_detune_reset(*u);
      break;
    case UnitKind::HarmonicTremolo:
      if (auto* u = std::get_if<HarmonicTremolo>(&s)) harmonic_tremolo_reset(*u);
      break;
    case UnitKind::EnvelopeFilter:
      if (auto* u = std::get_if<EnvelopeFilter>(&s)) envelope_filter_reset(*u);
      break;
    case UnitKind::Limiter:
      if (auto* u = std::get_if<TruePeakLimiter>(&s)) limiter_reset(*u);
      break;
    case UnitKind::DynamicEq:
      if (auto* u = std::get_if<DynamicEq>(&s)) dynamic_eq_reset(*u);
      break;
    case UnitKind::Multiband:
      if (auto* u = std::get_if<MultibandCompressor>(&s)) multiband_reset(*u);
      break;
    case UnitKind::Expander:
      if (auto* u = std::get_if<LookaheadExpander>(&s)) expander_reset(*u);
      break;
    case UnitKind::RotarySpeaker:
      if (auto* u = std::get_if<RotarySpeaker>(&s)) rotary_speaker_reset(*u);
      break;
    case UnitKind::StereoPhaser:
      if (auto* u = std::get_if<StereoPhaser>(&s)) stereo_phaser_reset(*u);
      break;
  }
}

}  // namespace fx_core
