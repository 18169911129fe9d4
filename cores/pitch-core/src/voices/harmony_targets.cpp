/*
 * Works out which frequency a harmony voice takes for a lead note. harmony_target_hz handles one
 * note and picks the method from the voice mode, while contrary_targets handles a whole melody and
 * selects all its notes in one call. The scale-based paths convert Hz to a MIDI coordinate, choose
 * a scale note under octave_rules, and return to Hz through harmony_target_frequency. The first
 * failure ends the call, so no partial result comes back.
 */
#include "pitch-core/voices/harmony_targets.hpp"

#include <algorithm>
#include <cmath>

#include "harmony-core/targets.hpp"
#include "harmony_pitch.hpp"
#include "pcm-core/numeric.hpp"

namespace pitch_core {
namespace {

// Rules of a scale with the one-octave search window that harmony voices use.
harmony_core::TargetRules octave_rules(const harmony_core::Scale& scale) {
  harmony_core::TargetRules rules = harmony_core::target_rules_for_scale(scale);
  rules.max_shift_semitones = 12.0;
  return rules;
}

// Snaps the lead to a scale note first and counts degrees from there. A lead at 62.2 in C major
// starts from 62, so its 0.2 semitone of detuning does not reach the harmony.
std::expected<float, HarmonyError> diatonic_hz(const Note& lead, const DiatonicHarmony& mode,
                                               double concert_pitch_hz) {
  const auto m = harmony_detail::midi_of_hz(concert_pitch_hz, static_cast<double>(lead.center));
  if (!m) return std::unexpected(m.error());
  const auto nearest =
      harmony_core::nearest_target(octave_rules(mode.scale), std::clamp(*m, 0.0, 127.0));
  if (!nearest) return std::unexpected(HarmonyError::from_theory(nearest.error()));
  // The note of the result is used only after this check, since other kinds mean that no scale
  // note was chosen.
  if (nearest->kind != harmony_core::TargetKind::Tune) {
    return std::unexpected(HarmonyError::no_eligible_target(lead.id));
  }
  const auto moved = harmony_core::scale_degree_shift(mode.scale, nearest->note, mode.degrees);
  if (!moved) return std::unexpected(HarmonyError::no_eligible_target(lead.id));
  return harmony_target_frequency(moved->value(), concert_pitch_hz);
}

}  // namespace

// The range failure is reported as invalid because no lead note is known at this point.
std::expected<float, HarmonyError> harmony_target_frequency(std::uint8_t note,
                                                            double concert_pitch_hz) {
  const auto hz = harmony_detail::hz_of_midi(concert_pitch_hz, static_cast<double>(note));
  if (!hz) return std::unexpected(hz.error());
  const auto f = pcm_core::hz_as_f32(*hz);
  if (!f) return std::unexpected(HarmonyError::invalid(kTargetFrequencyRangeReason));
  return *f;
}

std::expected<float, HarmonyError> harmony_target_hz(const Note& lead, const VoiceMode& mode,
                                                     double concert_pitch_hz) {
  if (const auto* fixed = std::get_if<FixedHarmony>(&mode)) {
    // Scales the exact centre instead of a rounded note, so the lead's detuning is kept and the
    // concert pitch plays no part. With 7 semitones the factor is 2^(700/1200), about 1.498, and
    // 220 Hz becomes about 329.6 Hz.
    const double hz = static_cast<double>(lead.center) *
                      std::exp2(100.0 * static_cast<double>(fixed->semitones) / 1200.0);
    const auto f = pcm_core::hz_as_f32(hz);
    if (!f) return std::unexpected(HarmonyError::no_eligible_target(lead.id));
    return *f;
  }
  if (const auto* diatonic = std::get_if<DiatonicHarmony>(&mode)) {
    return diatonic_hz(lead, *diatonic, concert_pitch_hz);
  }
  if (std::holds_alternative<DoubleTrack>(mode)) return lead.center;
  // Any other mode cannot be resolved from a single lead note.
  return std::unexpected(HarmonyError::invalid(kNeedsGuideReason));
}

std::expected<std::vector<HarmonyTarget>, HarmonyError> contrary_targets(
    std::span<const Note> lead, const harmony_core::Scale& scale, std::uint8_t pivot,
    double concert_pitch_hz) {
  std::vector<harmony_core::TargetRequest> requests;
  requests.reserve(lead.size());
  for (const Note& note : lead) {
    const auto m = harmony_detail::midi_of_hz(concert_pitch_hz, static_cast<double>(note.center));
    if (!m) return std::unexpected(m.error());
    // Reflects the lead around the pivot: with pivot 60, a lead at 64 gives 56. Extreme mirrors
    // are held at the ends of the MIDI range.
    const double mirrored = std::clamp(2.0 * static_cast<double>(pivot) - *m, 0.0, 127.0);
    // Drift is mirrored too and converted from cents to semitones, so a lead rising by 25 cents
    // asks for -0.25.
    requests.push_back({note.range.start, note.range.end, mirrored,
                        -static_cast<double>(note.expression.drift_cents) / 100.0});
  }
  // Results are read back by index, so requests must stay in step with the lead notes.
  const auto chosen = harmony_core::note_targets(requests, octave_rules(scale), {});
  if (!chosen) return std::unexpected(HarmonyError::from_theory(chosen.error()));

  // Whole-note targets from the selection, one per lead note.
  std::vector<HarmonyTarget> out;
  out.reserve(lead.size());
  for (std::size_t i = 0; i < lead.size(); ++i) {
    const Note& note = lead[i];
    const harmony_core::Target target = (*chosen)[i];
    if (target.kind != harmony_core::TargetKind::Tune) {
      return std::unexpected(HarmonyError::no_eligible_target(note.id));
    }
    const auto hz = harmony_target_frequency(target.note, concert_pitch_hz);
    if (!hz) return std::unexpected(hz.error());
    out.push_back({note.id, note.range.start, note.range.end, *hz});
  }
  return out;
}

}  // namespace pitch_core
