// WSOLA time stretch: renders any span of a planned stretch window from the source.
//
// The output is assembled from overlapping grains of the source (waveform-similarity
// overlap-add, see wsola_grains.hpp). Grains are chained in blocks of 24 that each start
// afresh from three grains of lead-in, and neighbouring blocks are cross-faded over one
// grain period, so rendering a span needs nothing before it: [a, b) followed by [b, c)
// gives exactly the samples of [a, c) rendered in one call.
//
// Pieces come from the window planner (stretch_window.hpp). A direct piece (equal source
// and render spans) is copied; a stretched piece runs WSOLA, and at both edges it is
// cross-faded over J = min(J0, source span / 2, render span / 2) frames into the
// unstretched source, so it begins on exactly its first source frame and ends on exactly
// its last one (or starts from and ends in silence when it fades in or out).
//
// Threads: rendering holds no shared state. Spans of one window may be rendered on several
// threads at once from the same settings, pieces and source view; the cancel check may
// then be called from each of them. Allocates: not for the audio thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "pcm-core/audio_buffer.hpp"
#include "resample-core/stretch/stretch_error.hpp"
#include "resample-core/stretch/stretch_signal.hpp"
#include "resample-core/stretch/wsola_settings.hpp"

namespace resample_core {

// One piece of a map segment, in source and render frames [start, end).
struct StretchPiece {
  std::uint64_t source_start = 0;
  std::uint64_t source_end = 0;
  std::uint64_t render_start = 0;
  std::uint64_t render_end = 0;
  bool fade_in = false;   // starts from silence (the segment follows a drop or an insert)
  bool fade_out = false;  // ends in silence
  friend bool operator==(const StretchPiece&, const StretchPiece&) = default;
};

inline std::uint64_t piece_source_span(const StretchPiece& p) noexcept {
  return p.source_end - p.source_start;
}
inline std::uint64_t piece_render_span(const StretchPiece& p) noexcept {
  return p.render_end - p.render_start;
}
inline bool piece_is_direct(const StretchPiece& p) noexcept {
  return piece_source_span(p) == piece_render_span(p);
}
// Edge length J of a piece: min(J0, source span / 2, render span / 2), halves floored.
std::uint64_t piece_edge_length(const WsolaSettings& settings,
                                const StretchPiece& piece) noexcept;

// Render frames [start, end) of the window whose pieces are `pieces` (render order, not
// overlapping), read from `source` (which must hold the window's source support). Returns
// end - start frames with the source's layout, planar flag and rate; frames no piece
// covers are silent. The caller checks that the span lies inside the window's stored
// selection (RenderRange otherwise; a reversed span is RenderRange here too).
// Capacity when the output cannot be sized or allocated; Cancelled when `cancel` asks to
// stop (polled at the start, before every grain and every 4096 frames of direct copy).
std::expected<pcm_core::AudioBuffer, StretchError> render_wsola_span(
    const WsolaSettings& settings, std::span<const StretchPiece> pieces, std::uint64_t start,
    std::uint64_t end, const SignalView& source, CancelCheck cancel);

}  // namespace resample_core
