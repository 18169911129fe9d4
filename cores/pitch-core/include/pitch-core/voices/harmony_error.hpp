// HarmonyError: the error type of every harmony voice operation (the voice check, the
// target search, voice planning, guides, stem rendering and the voice change spans).
//
// A plain value: a kind plus the payload its message needs. `display()` gives the user
// text exactly as the product shows it; `debug_name()` the kind's name. `Invalid` carries
// one of the fixed reasons below (a static text); `NoEligibleTarget` the lead note that
// found no target; the other kinds with a payload wrap the lower component's error whole
// and show that error's own text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fx-core/formant/formant_plan.hpp"
#include "harmony-core/theory_error.hpp"
#include "mix-core/mixdown_audio.hpp"
#include "pitch-core/correction/correction_error.hpp"
#include "pitch-core/notes/note_sequence.hpp"
#include "pitch-core/notes/notes_error.hpp"
#include "pitch-core/synthesis/synthesis_error.hpp"
#include "resample-core/stretch/stretch_error.hpp"

namespace pitch_core {

enum class HarmonyErrorKind : std::uint8_t {
  Invalid = 0,
  NoEligibleTarget = 1,
  Cancelled = 2,
  Notes = 3,
  Theory = 4,
  Correction = 5,
  Synthesis = 6,
  Formant = 7,
  Stretch = 8,
  Mix = 9,
};

inline constexpr std::string_view kHarmonyInvalidPrefix = "invalid harmony voice: ";
inline constexpr std::string_view kHarmonyNotePrefix = "harmony note ";
inline constexpr std::string_view kHarmonyNoTargetSuffix = " has no eligible target in range";
inline constexpr std::string_view kHarmonyCancelledText = "harmony cancelled";

// Reasons of `Invalid`: the voice check.
inline constexpr std::string_view kGuideSpanOrderReason =
    "chords and MIDI guide notes need ordered nonoverlapping spans";
inline constexpr std::string_view kVoiceSettingsRangeReason =
    "detune, pitch variation or formant shift outside supported range";
inline constexpr std::string_view kFixedSemitonesReason = "fixed harmony needs -24 to 24 semitones";
inline constexpr std::string_view kDiatonicDegreesReason =
    "diatonic harmony needs a nonzero displacement within 14 scale degrees";
inline constexpr std::string_view kChordIntervalReason =
    "chord harmony needs a nonzero register interval within 24 semitones";
inline constexpr std::string_view kEmptyChordReason = "a chord must have at least one note";
// Planning.
inline constexpr std::string_view kLeadSourceMismatchReason =
    "the lead notes and pitch contour must describe the same source";
inline constexpr std::string_view kTimingOffsetReason = "timing offset outside the sample clock";
// Targets and guides.
inline constexpr std::string_view kTargetFrequencyRangeReason =
    "harmony target frequency outside f32 PCM range";
inline constexpr std::string_view kNeedsGuideReason = "this harmony mode requires a complete guide";
// Stem rendering.
inline constexpr std::string_view kVoiceSelectionOutsideReason =
    "voice selection is outside the recording";
inline constexpr std::string_view kFormantOutputMismatchReason =
    "formant output is incompatible with the voice plan";
inline constexpr std::string_view kSynthesisOutputMismatchReason =
    "synthesis output is incompatible with the voice plan";

struct HarmonyError {
  HarmonyErrorKind kind = HarmonyErrorKind::Invalid;
  std::string_view reason;                // Invalid: a static text
  NoteId note;                            // NoEligibleTarget
  NotesError notes;                       // Notes
  harmony_core::MusicTheoryError theory;  // Theory
  CorrectionError correction;             // Correction
  SynthesisError synthesis;               // Synthesis
  fx_core::FormantError formant;          // Formant
  resample_core::StretchError stretch;    // Stretch
  mix_core::MixError mix{mix_core::MixErrorKind::InvalidStemMix};  // Mix

  // `reason` must outlive every copy of the error: pass a static text.
  static HarmonyError invalid(std::string_view reason);
  static HarmonyError no_eligible_target(NoteId note);
  static HarmonyError cancelled();
  static HarmonyError from_notes(NotesError error);
  static HarmonyError from_theory(harmony_core::MusicTheoryError error);
  static HarmonyError from_correction(CorrectionError error);
  static HarmonyError from_synthesis(SynthesisError error);
  static HarmonyError from_formant(fx_core::FormantError error);
  static HarmonyError from_stretch(resample_core::StretchError error);
  static HarmonyError from_mix(mix_core::MixError error);

  // E.g. "invalid harmony voice: a chord must have at least one note",
  // "harmony note NoteId(7) has no eligible target in range", "harmony cancelled", or the
  // wrapped error's own text.
  std::string display() const;
  // "Invalid", "NoEligibleTarget", "Cancelled", "Notes", "Theory", "Correction",
  // "Synthesis", "Formant", "Stretch", "Mix".
  std::string_view debug_name() const noexcept;

  friend bool operator==(const HarmonyError&, const HarmonyError&) = default;
};

}  // namespace pitch_core
