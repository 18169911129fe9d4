// Harmony targets from guides: the `chord` and `midi` voice modes follow a guide (a chord
// progression or a MIDI melody) rather than the lead alone; these compute their target
// lists against the lead notes, and turn a target list into the spans where a `midi` voice
// sounds.
//
// The guides must already have passed `validate_voice_spec` (ordered, nonempty,
// non-overlapping spans; chords with at least one tone): the walks below rely on it. Spans
// are source frames [start, end) on the lead notes' clock; the concert pitch is A4 in Hz.
//
// Pure functions of their arguments; safe on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "pitch-core/voices/harmony_error.hpp"
#include "pitch-core/voices/harmony_targets.hpp"
#include "pitch-core/voices/note_guides.hpp"
#include "pitch-core/notes/note_sequence.hpp"

namespace pitch_core {

// A span in which a guided voice sounds; the same pair as every other source span, so the
// voice change spans take guide lists as they are.
using GuideSpan = SourceSpan;

// For each lead note, one target per guide note overlapping it, cut to the overlap, at the
// guide note's pitch. A guide note spanning several lead notes gives a target in each; a
// lead note without an overlapping guide note gets none. Theory for a failed conversion;
// Invalid "harmony target frequency outside f32 PCM range" for an unusable frequency.
std::expected<std::vector<HarmonyTarget>, HarmonyError> midi_guide_targets(
    const NoteSequence& lead, std::span<const MidiGuideNote> guide, double concert_pitch_hz);

// Cuts each lead note at the region boundaries inside it; each segment gets a target from the
// governing chord's tones (the chromatic scale in gaps between regions), near the lead's
// pitch moved by `preferred_semitones` and strictly above (positive) or below (negative) the
// lead's rounded pitch, the segments of the whole melody chosen together by the tuning-target
// search. NoEligibleTarget for a note whose allowed range leaves 0..=127 or that finds no
// tone; Theory for a failed conversion, scale or search; Invalid for an unusable frequency.
std::expected<std::vector<HarmonyTarget>, HarmonyError> chord_guide_targets(
    const NoteSequence& lead, std::span<const ChordRegion> progression,
    std::int8_t preferred_semitones, double concert_pitch_hz);

// The targets' spans in order, a target starting exactly where the last span ends extending
// it; overlapping targets and gaps keep spans apart.
std::vector<GuideSpan> guide_spans(std::span<const HarmonyTarget> targets);

}  // namespace pitch_core
