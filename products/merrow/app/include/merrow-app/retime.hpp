// Retime: the time tool's wish for one note (new start and end in seconds, touching
// neighbours that move with it, ripple) turned into render-frame spans that keep the
// neighbours and the stretch limits (a quarter to four times the source length, never below
// 16 frames), committed as one to three note-span edits in an order that never makes two
// notes overlap on the way.
//
// Threads: the GUI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "merrow-app/edit_application.hpp"

namespace merrow {

inline constexpr std::uint64_t kMinRetimeFrames = 16;

struct RetimeRequest {
  velt_pitch_kit::BlobKey key = 0;
  double new_start = 0.0;  // seconds on the project timeline
  double new_end = 0.0;
  std::optional<velt_pitch_kit::BlobKey>
      left;  // the touching previous note whose end follows the start
  std::optional<velt_pitch_kit::BlobKey>
      right;  // the touching next note whose start follows the end
  bool ripple = false;
  double clip_start = 0.0;  // seconds
};

// The canvas record as a request; the clip start comes from the caller.
RetimeRequest retime_request(const velt_pitch_kit::RetimeNote& record, double clip_start);

struct RetimeLimits {
  std::uint64_t min_len = 0;
  std::uint64_t max_len = 0;
};
// From the note's source length L: N = max(L, 16), min max(ceil(N / 4), 16), max 4 N.
RetimeLimits retime_limits(const merrow_engine::ContourNote& note);

// The note's render frames relative to the clip start: the first and last render span of its
// source range through the clip's time map, else its seconds converted at `rate`.
std::pair<std::uint64_t, std::uint64_t> note_render_span(const merrow_engine::Clip& clip,
                                                         const merrow_engine::ContourNote& note, double clip_start,
                                                         std::uint32_t rate);

EditBatch retime_note_edits(const merrow_engine::Project& project, const merrow_engine::ClipId& clip,
                            const ClipContour* contour, const RetimeRequest& request);
EditOutcome retime_note(merrow_engine::ProjectSession& session, const merrow_engine::ClipId& clip,
                        const ClipContour* contour, const RetimeRequest& request);

}  // namespace merrow
