// Voice stem rendering: the audio of one planned harmony voice for a window of the clip's
// source.
//
// The lead recording is resynthesised along the voice's pitch curve by the clip's synthesis
// method, the offset the resynthesis leaves is removed (measured over 50 ms grid steps, so
// a voice synthesises up to two steps beyond each window, inside the prepared region), the
// voice's formant shift is applied, and a `midi` voice is silenced outside its
// guide spans (with linear fades of up to 2.5 ms at each span edge). The stem stays on the
// lead's source clock: the render service moves it through the plan's timing map, places it
// with `offset_frames` and mixes it with the plan's `mix`.
//
// The formant step here runs the sequential block processing; the render service's own
// build runs the same blocks in parallel on its pool, with identical samples.
//
// Windows are source frames [start, end). Stems of different voices and windows may be
// rendered in parallel: the plan and the prepared source are only read.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/voices/harmony_error.hpp"
#include "pitch-core/notes/note_sequence.hpp"
#include "pitch-core/synthesis/synthesis.hpp"
#include "pitch-core/synthesis/synthesis_geometry.hpp"
#include "pitch-core/synthesis/synthesis_source.hpp"
#include "pitch-core/voices/voice_guides.hpp"
#include "pitch-core/voices/voice_plan.hpp"
#include "sync-core/cancel_token.hpp"

namespace pitch_core {

struct VoiceStem {
  pcm_core::AudioBuffer audio;  // exactly the requested window, at the curve's rate
  SourceSpan window;            // the requested window
  // The synthesis output's fields for the synthesis window.
  std::uint64_t selection_start = 0;
  std::uint64_t selection_end = 0;
  std::uint64_t output_start = 0;
  std::uint64_t output_end = 0;
  SynthesisStats stats;
};

// The window that must be synthesised to render `window`: the window itself without a
// formant shift, else the formant input window (whole blocks plus one frame size of context
// on each side, clipped to the source end). Invalid "voice selection is outside the
// recording" when the window ends past the timing map's source end or is reversed;
// Formant for the formant grid.
std::expected<SourceSpan, HarmonyError> voice_render_window(const VoicePlan& plan,
                                                            SourceSpan window);

// Renders `window` of the voice. First failure wins: the window (as voice_render_window);
// synthesis through `method`'s table (Synthesis); the synthesis output not covering the
// synthesis window at the curve's rate with valid PCM (Invalid "synthesis output is
// incompatible with the voice plan"); the formant plan and processing (Formant); the
// formant output not matching (Invalid "formant output is incompatible with the voice
// plan"); the guide gate (Cancelled). A method object without a table renders as
// "period-splice-v1", as its descriptor does.
std::expected<VoiceStem, HarmonyError> render_voice_stem(const SynthesisMethod& method,
                                                         const SynthesisSource& source,
                                                         const VoicePlan& plan, SourceSpan window,
                                                         const sync_core::CancelToken& cancel);

// Scales `buffer`, whose frame i is source position `position` + i, by the guide gate: 0
// outside every guide span; inside [a, b) t / L with t the distance to the nearer edge and
// L = min((b - a - 1) / 2, rate / 400), or 1 once t / L reaches 1 or when L is 0. `guides`
// must be ordered. Cancelled when the token is set at frame 0 or any multiple of 2048; the
// frames before it are already scaled then.
std::expected<void, HarmonyError> apply_guide_gate(pcm_core::AudioBuffer& buffer,
                                                   std::uint64_t position,
                                                   std::span<const GuideSpan> guides,
                                                   const sync_core::CancelToken& cancel);

}  // namespace pitch_core
