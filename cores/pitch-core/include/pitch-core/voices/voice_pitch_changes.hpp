// The change list of a harmony voice: which source frames of the voice's stem sound
// different between two plans of the same voice, so the render service re-renders only
// those.
//
// Spans are source frames [start, end), ascending, non-overlapping, touching spans merged.
// A pure function; safe on any thread.
#pragma once

#include <expected>
#include <vector>

#include "pitch-core/voices/harmony_error.hpp"
#include "pitch-core/notes/note_sequence.hpp"
#include "pitch-core/synthesis/synthesis_source.hpp"
#include "pitch-core/voices/voice_plan.hpp"

namespace pitch_core {

// The pitch changes between the two plans' curves over the voice's prepared source
// (build_pitch_changes; its error as Synthesis); when both plans share a nonzero formant
// shift, each change widened to the whole formant blocks it reaches (Formant on a bad
// grid); then the formant shift and guide comparison of voice_change_spans, over the
// source contour's length: a changed shift, or guides on one side only, change the whole
// source; differing guide lists add the spans found on one side only.
std::expected<std::vector<SourceSpan>, HarmonyError> plan_voice_pitch_changes(
    const SynthesisSource& source, const VoicePlan& old_plan, const VoicePlan& new_plan);

}  // namespace pitch_core
