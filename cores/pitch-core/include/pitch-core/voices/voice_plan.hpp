// Voice plan: one harmony voice of a clip, worked out against the clip's lead.
//
// `plan_voice` turns a `VoiceSpec`, the clip's lead notes and the lead's pitch contour into
// what the stem renderer and the mix need: the per-note targets (after detune and random
// pitch variation), the voice's pitch over the whole source as a corrected contour, the
// spans where a guided voice sounds, the voice's own timing map and its settings. The
// render service caches plans (charged with `voice_plan_size`) and renders stems from them;
// the project's MIDI export reads the targets.
//
// Reproducible: the pitch and timing variation is a pure function of the voice id, the seed
// and the note id (`voice_variation`), so equal inputs give the same plan on every run,
// machine and thread count.
//
// Positions are source frames of the lead at its rate; pitches Hz; offsets cents. Pure
// computation on the caller's thread apart from reading the cancel token; plans of
// different voices may be built in parallel. A plan is immutable once built.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "mix-core/mixdown_audio.hpp"
#include "pitch-core/voices/harmony_error.hpp"
#include "pitch-core/voices/harmony_targets.hpp"
#include "pitch-core/notes/note_sequence.hpp"
#include "pitch-core/correction/pitch_contour.hpp"
#include "pitch-core/voices/voice_guides.hpp"
#include "pitch-core/voices/voice_spec.hpp"
#include "resample-core/stretch/time_map.hpp"
#include "sync-core/cancel_token.hpp"

namespace pitch_core {

struct VoicePlan {
  std::vector<HarmonyTarget> targets;            // after detune and pitch variation
  PitchContour curve;                            // the voice's pitch, on the lead contour's clock
  resample_core::TimeMap timing;                 // lead source frames to voice frames
  std::optional<std::vector<GuideSpan>> guides;  // `midi` voices only
  std::int64_t offset_frames = 0;                // the rest is copied from the VoiceSettings
  std::uint64_t seed = 0;
  float fine_cents = 0.0f;
  float pitch_jitter_cents = 0.0f;
  std::uint32_t timing_jitter_frames = 0;
  float formant_semitones = 0.0f;
  mix_core::StemMix mix;
  std::uint64_t voice = 0;  // the voice id

  friend bool operator==(const VoicePlan&, const VoicePlan&) = default;
};

// Byte estimate charged to the render service's cache: 168 + 32 per reserved target slot +
// 16 per reserved curve point slot + 16 per timing marker + 16 per reserved guide span slot,
// saturating at the largest 64-bit value. (The time map exposes its markers, not their
// capacity, so markers count as held.)
std::uint64_t voice_plan_size(const VoicePlan& plan) noexcept;

// Tags of the two variation streams: the ASCII letters of "PITCH" and "TIMING".
inline constexpr std::uint64_t kVariationPitchTag = 0x5049544348ULL;
inline constexpr std::uint64_t kVariationTimingTag = 0x54494D494E47ULL;

// A triangular pseudo-random value in (-1, 1), the sum of two SplitMix64-finalised uniform
// draws minus 1, determined by nothing but its four arguments.
double voice_variation(std::uint64_t voice_id, std::uint64_t seed, NoteId note,
                       std::uint64_t tag) noexcept;

// Plans one voice, first failure wins: the cancel token (Cancelled, before anything else);
// validate_voice_spec; validate_note_sequence on the lead (Notes); notes and contour on the
// same rate and length (Invalid "the lead notes and pitch contour must describe the same
// source"); the targets of the mode (chord and midi from the guides, contrary from the
// mirrored melody, the others one per note); detune and pitch variation per target
// (NoEligibleTarget when the result is no usable 32-bit frequency; cancel token per
// target); the voice's note edits (NoEligibleTarget for a target more than 4800 cents from
// its note's centre); the corrected curve (Correction); the timing map (cancel token per
// note; Invalid "timing offset outside the sample clock"; Stretch). `concert_pitch_hz` is
// A4 in Hz.
std::expected<VoicePlan, HarmonyError> plan_voice(const VoiceSpec& voice, const NoteSequence& lead,
                                                  const PitchContour& lead_contour,
                                                  const sync_core::CancelToken& cancel,
                                                  double concert_pitch_hz);

}  // namespace pitch_core
