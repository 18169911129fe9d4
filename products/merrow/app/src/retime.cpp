/*
 * Turns a note drag, given in seconds, into span edits in frames and commits them. retime_note
 * takes one snapshot of the document, and retime_note_edits finds the note in the contour, makes
 * the times relative to the clip start and picks a path. unlinked edits one note and fits the
 * request between its neighbours, while linked moves a shared boundary and may edit up to three
 * notes. Both measure current positions with note_render_span and take length limits from
 * retime_limits. An empty batch means there is nothing to change or the request was refused.
 */
#include "merrow-app/retime.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "edit_support.hpp"
#include "pcm-core/numeric.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/document/project_lookup.hpp"
#include "resample-core/stretch/time_map.hpp"

namespace merrow {
namespace {

namespace me = merrow_engine;

// A bound that differs by no more than this counts as not dragged; at 48000 frames per second it
// is 4.8 frames.
constexpr double kMoveEpsilon = 0.0001;  // seconds
constexpr double kAbsent = std::numeric_limits<double>::quiet_NaN();

// Stops at zero, where plain unsigned subtraction would wrap to a huge frame number.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The lower of two bounds; an absent (NaN) one does not count.
double lower_of(double a, double b) { return std::isnan(b) ? a : std::isnan(a) ? b : std::min(a, b); }

struct Span {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

me::ProjectEdit span_edit(const me::ContourNote& note, const me::ClipId& clip, Span span, bool ripple) {
  return me::edit::RetimeNote{pitch_core::NoteId{note.id}, clip, span.start, span.end, ripple};
}

// The usual drag: no neighbour moves with the note; worked in seconds, then in frames.
EditBatch unlinked(const me::Clip& clip, const me::ClipId& clip_id, const ClipContour& contour, std::size_t i,
                   const RetimeRequest& r, double req_start, double req_end, std::uint32_t rate) {
  const double fr = rate;
  const me::ContourNote& note = contour.notes[i];
  const auto [cur_start_f, cur_end_f] = note_render_span(clip, note, r.clip_start, rate);
  const RetimeLimits limits = retime_limits(note);
  const double min_len = static_cast<double>(limits.min_len) / fr;
  const double max_len = static_cast<double>(limits.max_len) / fr;
  const double cur_start = static_cast<double>(cur_start_f) / fr;
  const double cur_end = static_cast<double>(cur_end_f) / fr;
  const double prev_end =
      i == 0 ? 0.0 : static_cast<double>(note_render_span(clip, contour.notes[i - 1], r.clip_start, rate).second) / fr;
  // With ripple the next note sets no limit, so it is treated as absent.
  const bool has_next = !r.ripple && i + 1 < contour.notes.size();
  const double next_start =
      has_next ? static_cast<double>(note_render_span(clip, contour.notes[i + 1], r.clip_start, rate).first) / fr
               : kAbsent;

  // Which bounds moved decides the kind of drag: one alone is a resize against the other, and both
  // together are a move of the whole note.
  const bool start_moved = std::fabs(req_start - cur_start) > kMoveEpsilon;
  const bool end_moved = std::fabs(req_end - cur_end) > kMoveEpsilon;
  const bool start_only = start_moved && !end_moved;
  double new_start = cur_start;
  double new_end = cur_end;
  if (end_moved && !start_moved) {
    // The start is the fixed side. With an anchor at 1.0 s, lengths of 0.25 to 4 s and the next
    // note at 2.0 s, the end may lie from 1.25 to 2.0 s. Taking the lower value for lo keeps the
    // two limits in order when the next note is closer than the shortest length.
    const double anchor = std::max(prev_end, cur_start);
    const double hi = lower_of(anchor + max_len, next_start);
    const double lo = std::min(anchor + min_len, hi);
    new_end = pcm_core::ordered_clamp(req_end, lo, hi);
  } else if (start_only) {
    // The mirror case, with the end fixed. With an end at 2.0 s, the same lengths and a previous
    // note ending at 0.5 s, the start may lie from 0.5 to 1.75 s.
    const double end_anchor = lower_of(cur_end, next_start);
    const double lo = std::max(end_anchor - max_len, prev_end);
    const double hi = std::max(end_anchor - min_len, prev_end);
    new_start = pcm_core::ordered_clamp(req_start, lo, hi);
  } else {
    // The length is settled first, then the start is placed so that the whole note fits the gap.
    // In a gap from 1.0 to 2.0 s, a request for 1.8 to 2.4 s keeps its 0.6 s and lands at 1.4 to
    // 2.0 s.
    const double room = has_next ? std::max(min_len, next_start - prev_end) : std::numeric_limits<double>::infinity();
    const double len =
        std::min(pcm_core::ordered_clamp(req_end - req_start, min_len, max_len), room);
    const double hi = has_next ? std::max(prev_end, next_start - len) : kAbsent;
    new_start = pcm_core::ordered_clamp(req_start, prev_end, hi);
    new_end = new_start + len;
  }

  // Begins from the current frames, so a bound that did not move keeps its exact frame instead of
  // going through seconds and back.
  Span out{cur_start_f, cur_end_f};
  if (start_moved) out.start = edit_support::round_frames(new_start * fr);
  if (end_moved)
    out.end = std::max(pcm_core::saturating_add(out.start, kMinRetimeFrames),
                       edit_support::round_frames(new_end * fr));
  // Rounding to frames can push the length just past a limit, so it is checked again in frames.
  // The correction goes to the start when only the start was dragged, otherwise to the end.
  const std::uint64_t len = saturating_sub(out.end, out.start);
  if (len < limits.min_len) {
    if (start_only) out.start = saturating_sub(out.end, limits.min_len);
    else
      out.end = pcm_core::saturating_add(out.start, limits.min_len);
  } else if (len > limits.max_len) {
    if (start_only) out.start = saturating_sub(out.end, limits.max_len);
    else
      out.end = pcm_core::saturating_add(out.start, limits.max_len);
  }
  EditBatch batch;
  batch.push_back(span_edit(note, clip_id, out, r.ripple));
  return batch;
}

// A boundary drag with a touching neighbour on either side; worked in frames.
EditBatch linked(const me::Clip& clip, const me::ClipId& clip_id, const ClipContour& contour, std::size_t i,
                 const RetimeRequest& r, bool left, bool right, double req_start, double req_end,
                 std::uint32_t rate) {
  const me::ContourNote& note = contour.notes[i];
  const auto [cur_start, cur_end] = note_render_span(clip, note, r.clip_start, rate);
  const RetimeLimits limits = retime_limits(note);
  std::uint64_t start = edit_support::round_frames(req_start * rate);
  std::uint64_t end = edit_support::round_frames(req_end * rate);

  // Stays zero for the first note; that is harmless because left is true only when a previous note
  // exists.
  Span prev{};
  if (i > 0) {
    const auto [s, e] = note_render_span(clip, contour.notes[i - 1], r.clip_start, rate);
    prev = {s, e};
    if (left) {
      const RetimeLimits pl = retime_limits(contour.notes[i - 1]);
      // The dragged start is also the end of the previous note, so that note's length limits
      // apply. If it begins at 0 with limits of 12000 and 192000 frames, the start must lie
      // between those two frames.
      start = pcm_core::ordered_clamp(start, pcm_core::saturating_add(prev.start, pl.min_len),
                                      pcm_core::saturating_add(prev.start, pl.max_len));
    } else {
      // A neighbour that is not linked does not move, so the start just stops at its end.
      start = std::max(start, prev.end);
    }
  }
  Span next{};
  if (i + 1 < contour.notes.size()) {
    const auto [s, e] = note_render_span(clip, contour.notes[i + 1], r.clip_start, rate);
    next = {s, e};
    if (right) {
      const RetimeLimits nl = retime_limits(contour.notes[i + 1]);
      // The next note keeps its end and gives or takes frames at its start, so the limits are
      // counted back from that end.
      end = pcm_core::ordered_clamp(end, saturating_sub(next.end, nl.max_len),
                                    saturating_sub(next.end, nl.min_len));
    } else if (!r.ripple) {
      end = std::min(end, next.start);
    }
  }
  // The bounds were limited separately and may have crossed. Here, and when the note's own length
  // is out of range, the drag is refused instead of adjusted, since shifting a bound again could
  // break a neighbour's limit.
  if (start > end) return {};
  const std::uint64_t len = end - start;
  if (len < limits.min_len || len > limits.max_len) return {};

  std::optional<me::ProjectEdit> prev_edit;
  std::optional<me::ProjectEdit> own_edit;
  std::optional<me::ProjectEdit> next_edit;
  // The previous note gets an edit only if the shared boundary really moved; its start stays where
  // it was.
  if (left && start != prev.end && prev.start <= start) {
    prev_edit = span_edit(contour.notes[i - 1], clip_id, {prev.start, start}, false);
  }
  if (start != cur_start || end != cur_end) own_edit = span_edit(note, clip_id, {start, end}, r.ripple);
  if (right && end != next.start && end <= next.end) {
    next_edit = span_edit(contour.notes[i + 1], clip_id, {end, next.end}, false);
  }
  // The order lets a note give up room before another takes it. When the left boundary moves left,
  // the previous note is shortened first and this one then grows into the space; when the right
  // boundary moves right, the next note goes first.
  const bool moves_left = start < cur_start || (start == cur_start && end < cur_end);
  EditBatch batch;
  batch.reserve(3);
  for (auto* e : moves_left ? std::array{&prev_edit, &own_edit, &next_edit} : std::array{&next_edit, &own_edit, &prev_edit}) {
    if (*e) batch.push_back(std::move(**e));
  }
  return batch;
}

}  // namespace

// A neighbour key is copied only when its present flag is set; an empty key later means that this
// side is not linked.
RetimeRequest retime_request(const velt_pitch_kit::RetimeNote& record, double clip_start) {
  RetimeRequest r;
  r.key = record.key;
  r.new_start = record.new_start;
  r.new_end = record.new_end;
  if (record.prev_present) r.left = record.prev_key;
  if (record.next_present) r.right = record.next_key;
  r.ripple = record.ripple;
  r.clip_start = clip_start;
  return r;
}

// Limits come from the note's source length, not its current stretched one, so repeated drags do
// not widen them. They run from a quarter, rounded up, to four times: 4001 frames give 1001 and
// 16004, as long as 1001 is not below kMinRetimeFrames.
RetimeLimits retime_limits(const me::ContourNote& note) {
  const std::uint64_t length = saturating_sub(note.end_frame, note.start_frame);
  const std::uint64_t n = std::max(length, kMinRetimeFrames);
  return {std::max(n / 4 + (n % 4 != 0 ? 1 : 0), kMinRetimeFrames),
          pcm_core::saturating_mul(n, std::uint64_t{4})};
}

// Where the note sounds after stretching: from the start of the first mapped span to the end of
// the last. If its frames are reversed or the map yields no span, its times in seconds are used
// instead, relative to the clip start and not below zero.
std::pair<std::uint64_t, std::uint64_t> note_render_span(const me::Clip& clip, const me::ContourNote& note,
                                                         double clip_start, std::uint32_t rate) {
  if (note.start_frame <= note.end_frame) {
    const auto spans = resample_core::time_map_render_spans(clip.time_map, note.start_frame, note.end_frame);
    if (!spans.empty()) return {spans.front().start, spans.back().end};
  }
  const double r = edit_support::frame_rate(rate);
  return {edit_support::round_frames(std::max(note.start - clip_start, 0.0) * r),
          edit_support::round_frames(std::max(note.end - clip_start, 0.0) * r)};
}

EditBatch retime_note_edits(const me::Project& project, const me::ClipId& clip_id, const ClipContour* contour,
                            const RetimeRequest& r) {
  const me::ClipOnTrack ref = me::find_clip_on_track(project, clip_id);
  if (!contour || !ref.clip) return {};
  const auto& notes = contour->notes;
  const std::optional<std::size_t> found = edit_support::find_contour_note(*contour, r.key);
  if (!found) return {};
  const std::size_t i = *found;

  const std::uint32_t rate = edit_support::frame_rate(contour->asset_rate);
  // The order of the arguments matters: std::max returns its first one when a comparison with NaN
  // is false, so NaN survives to be caught by the finite check below. Swapped, it would silently
  // become 0.
  const double req_start = std::max(r.new_start - r.clip_start, 0.0);
  const double req_end = std::max(r.new_end - r.clip_start, 0.0);
  if (!std::isfinite(req_start) || !std::isfinite(req_end)) return {};
  // A link counts only if the key still names the direct neighbour in this contour; with an
  // outdated key the side is treated as not linked. Ripple turns off the link on the right.
  const bool left = r.left && i > 0 && *r.left == notes[i - 1].id;
  const bool right = !r.ripple && r.right && i + 1 < notes.size() && *r.right == notes[i + 1].id;
  if (!left && !right) return unlinked(*ref.clip, clip_id, *contour, i, r, req_start, req_end, rate);
  return linked(*ref.clip, clip_id, *contour, i, r, left, right, req_start, req_end, rate);
}

EditOutcome retime_note(me::ProjectSession& session, const me::ClipId& clip, const ClipContour* contour,
                        const RetimeRequest& request) {
  // The project and the revision come from the same snapshot, and the revision goes along with the
  // commit, so the edits stay tied to the state they were worked out from.
  const edit_support::DocumentSnapshot status = edit_support::document_snapshot(session);
  if (!status.project) return EditOutcome::unchanged();
  return commit_session_change(session, retime_note_edits(*status.project, clip, contour, request), std::nullopt,
                               status.revision);
}

}  // namespace merrow
