/*
 * Edits the notes of a sequence: select, replace, merge, split, insert, remove and resize. Notes
 * are half-open spans in source frames, ordered and disjoint, which the binary searches here
 * depend on. Edits that need new note values have note_expression measure them from the pitch
 * track. Each edit does its checks and fallible steps first and changes the sequence last, so a
 * returned error leaves notes and next_id as they were.
 */
#include "pitch-core/notes/note_edits.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "pitch-core/notes/note_expression.hpp"

namespace pitch_core {

namespace {

using Result = std::expected<void, NotesError>;

std::unexpected<NotesError> invalid(std::string_view reason) {
  return std::unexpected(NotesError::invalid(reason));
}

// Note ranges are positions in the source, so a track of another rate or length would be read at
// the wrong places. Defects are looked for first and reported under their own reason.
Result check_track(const NoteSequence& sequence, const PitchTrack& track) {
  if (find_pitch_track_defect(track)) return invalid(kInvalidSourceTrackReason);
  if (track.source_rate != sequence.rate || track.source_frames != sequence.source_frames) {
    return invalid(kDifferentTrackReason);
  }
  return {};
}

// The sequence comes first, because the searches that follow need its notes in order.
Result check_sequence_and_track(const NoteSequence& sequence, const PitchTrack& track) {
  if (auto valid = validate_note_sequence(sequence); !valid) return valid;
  return check_track(sequence, track);
}

// Empty, reversed or past the end of the source.
bool span_outside_source(const NoteSequence& sequence, std::uint64_t start,
                         std::uint64_t end) noexcept {
  return start >= end || end > sequence.source_frames;
}

// Number of notes ending at or before `position` (a prefix: notes are ordered and
// disjoint, so their ends ascend).
std::size_t notes_ending_by(const NoteSequence& sequence, std::uint64_t position) noexcept {
  return static_cast<std::size_t>(
      std::partition_point(sequence.notes.begin(), sequence.notes.end(),
                           [&](const Note& n) { return n.range.end <= position; }) -
      sequence.notes.begin());
}

// Number of notes starting before `position`.
std::size_t notes_starting_before(const NoteSequence& sequence, std::uint64_t position) noexcept {
  return static_cast<std::size_t>(
      std::partition_point(sequence.notes.begin(), sequence.notes.end(),
                           [&](const Note& n) { return n.range.start < position; }) -
      sequence.notes.begin());
}

// Spans that only touch overlap by 0; comparing before subtracting keeps the unsigned difference
// from wrapping.
std::uint64_t overlap(const SourceSpan& a, const SourceSpan& b) noexcept {
  const std::uint64_t lo = std::max(a.start, b.start);
  const std::uint64_t hi = std::min(a.end, b.end);
  return hi > lo ? hi - lo : 0;
}

// Index among `old_notes` of the candidate whose identifier the new span takes, or
// nothing. Qualifying: overlap of at least half the shorter span, rounded up; the largest
// overlap wins and a later candidate wins a tie.
std::optional<std::size_t> carried_candidate(const SourceSpan& span,
                                             const std::vector<Note>& old_notes,
                                             std::size_t first, std::size_t last,
                                             const std::vector<bool>& used) noexcept {
  std::optional<std::size_t> chosen;
  std::uint64_t chosen_overlap = 0;
  for (std::size_t j = first; j < last; ++j) {
    if (used[j - first]) continue;
    const std::uint64_t shorter = std::min(span.length(), old_notes[j].range.length());
    const std::uint64_t ov = overlap(span, old_notes[j].range);
    // Half rounded up: a shorter span of 5 frames needs an overlap of 5 - 2 = 3.
    if (ov < shorter - shorter / 2) continue;
    if (!chosen || ov >= chosen_overlap) {
      chosen = j;
      chosen_overlap = ov;
    }
  }
  return chosen;
}

}  // namespace

// Widens a range so that it cuts through no note. With notes 100 to 200 and 300 to 400, the range
// 150 to 350 becomes 100 to 400; a note that merely touches an edge is not drawn in.
std::expected<SourceSpan, NotesError> select_notes_in_range(const NoteSequence& sequence,
                                                            std::uint64_t start,
                                                            std::uint64_t end) {
  if (auto valid = validate_note_sequence(sequence); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  if (start == end || end > sequence.source_frames) return invalid(kSelectionOutsideReason);
  const std::size_t first = notes_ending_by(sequence, start);
  const std::size_t last = notes_starting_before(sequence, end);
  if (first < last) {
    start = std::min(start, sequence.notes[first].range.start);
    end = std::max(end, sequence.notes[last - 1].range.end);
  }
  // A reversed range gets this far and is refused only if it is still reversed after widening: 180
  // to 120 inside a note 100 to 200 has become 100 to 200.
  if (end < start) return invalid(kInvalidExpandedRangeReason);
  return SourceSpan{start, end};
}

// Swaps the notes that overlap the region for those of the replacement, which must lie wholly
// inside it. An old note reaching across an edge is dropped whole, and an empty replacement just
// clears the region. Identifiers in the replacement are ignored: each incoming note takes over
// that of a matching old note or gets a fresh one.
Result replace_note_region(NoteSequence& sequence, std::uint64_t start, std::uint64_t end,
                           const NoteSequence& replacement) {
  if (auto valid = validate_note_sequence(sequence); !valid) return valid;
  if (auto valid = validate_note_sequence(replacement); !valid) return valid;
  const bool same_source = replacement.rate == sequence.rate &&
                           replacement.source_frames == sequence.source_frames;
  const bool inside = std::all_of(replacement.notes.begin(), replacement.notes.end(),
                                  [&](const Note& n) {
                                    return n.range.start >= start && n.range.end <= end;
                                  });
  if (!same_source || !inside) return invalid(kReplacementMismatchReason);
  if (span_outside_source(sequence, start, end)) return invalid(kRangeOutsideSourceReason);

  const std::size_t first = notes_ending_by(sequence, start);
  const std::size_t last = std::max(first, notes_starting_before(sequence, end));

  // Each old identifier is given out once. If an old note 100 to 200 comes back as 100 to 150 and
  // 150 to 200, the first piece keeps the identifier and the second gets a fresh one.
  std::vector<bool> used(last - first, false);
  std::uint64_t next_id = sequence.next_id;
  std::vector<Note> incoming = replacement.notes;
  for (Note& note : incoming) {
    if (const auto j = carried_candidate(note.range, sequence.notes, first, last, used)) {
      used[*j - first] = true;
      note.id = sequence.notes[*j].id;
    } else {
      auto fresh = allocate_note_id(next_id);
      if (!fresh) return std::unexpected(std::move(fresh.error()));
      note.id = *fresh;
    }
  }

  std::vector<Note> merged;
  merged.reserve(sequence.notes.size() - (last - first) + incoming.size());
  // From here on notes are moved out of the sequence, so no error return may follow until merged
  // has taken their place.
  const auto begin = std::make_move_iterator(sequence.notes.begin());
  merged.insert(merged.end(), begin, begin + static_cast<std::ptrdiff_t>(first));
  merged.insert(merged.end(), std::make_move_iterator(incoming.begin()),
                std::make_move_iterator(incoming.end()));
  merged.insert(merged.end(), begin + static_cast<std::ptrdiff_t>(last),
                std::make_move_iterator(sequence.notes.end()));
  sequence.notes = std::move(merged);
  sequence.next_id = next_id;
  return {};
}

// second must be the very next note after first. The result keeps first's identifier and is
// measured anew from first's start to second's end, any gap included: 100 to 200 and 220 to 300
// become 100 to 300. A centre set by hand is not carried over.
Result merge_notes(NoteSequence& sequence, const PitchTrack& track, NoteId first,
                   NoteId second) {
  if (auto ok = check_sequence_and_track(sequence, track); !ok) return ok;
  const auto index = find_note(sequence, first);
  if (!index) return std::unexpected(NotesError::missing());
  const std::size_t i = *index;
  if (i + 1 >= sequence.notes.size() || sequence.notes[i + 1].id != second) {
    return invalid(kMergeNotConsecutiveReason);
  }
  auto merged = note_expression(track, first, sequence.notes[i].range.start,
                                sequence.notes[i + 1].range.end, std::nullopt);
  if (!merged) return std::unexpected(std::move(merged.error()));
  sequence.notes[i] = std::move(*merged);
  sequence.notes.erase(sequence.notes.begin() + static_cast<std::ptrdiff_t>(i + 1));
  return {};
}

// The left part keeps the identifier, the right part gets a fresh one, which is returned. Both are
// measured without a given centre, so each needs a voiced frame or the split fails.
std::expected<NoteId, NotesError> split_note(NoteSequence& sequence, const PitchTrack& track,
                                             NoteId id, std::uint64_t position) {
  if (auto ok = check_sequence_and_track(sequence, track); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const auto index = find_note(sequence, id);
  if (!index) return std::unexpected(NotesError::missing());
  const std::size_t i = *index;
  const SourceSpan range = sequence.notes[i].range;
  // Strictly inside, so that neither part is empty.
  if (!(range.start < position && position < range.end)) return invalid(kSplitOutsideReason);
  // Counting on a copy means a failed measurement uses up no identifier.
  std::uint64_t next_id = sequence.next_id;
  const auto fresh = allocate_note_id(next_id);
  if (!fresh) return std::unexpected(fresh.error());
  auto left = note_expression(track, id, range.start, position, std::nullopt);
  if (!left) return std::unexpected(std::move(left.error()));
  auto right = note_expression(track, *fresh, position, range.end, std::nullopt);
  if (!right) return std::unexpected(std::move(right.error()));
  sequence.notes[i] = std::move(*left);
  sequence.notes.insert(sequence.notes.begin() + static_cast<std::ptrdiff_t>(i + 1),
                        std::move(*right));
  sequence.next_id = next_id;
  return *fresh;
}

// With a given centre the note may cover unvoiced audio; without one it needs at least one voiced
// frame.
std::expected<NoteId, NotesError> insert_note(NoteSequence& sequence, const PitchTrack& track,
                                              std::uint64_t start, std::uint64_t end,
                                              std::optional<float> center) {
  if (auto ok = check_sequence_and_track(sequence, track); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (span_outside_source(sequence, start, end)) return invalid(kRangeOutsideSourceReason);
  const std::size_t place = notes_starting_before(sequence, start);
  // As notes are ordered and disjoint, only the neighbours on either side of the new place can
  // overlap. Touching is allowed: after a note 100 to 200, a new one may start at 200.
  if ((place > 0 && sequence.notes[place - 1].range.end > start) ||
      (place < sequence.notes.size() && sequence.notes[place].range.start < end)) {
    return std::unexpected(NotesError::overlap());
  }
  std::uint64_t next_id = sequence.next_id;
  const auto fresh = allocate_note_id(next_id);
  if (!fresh) return std::unexpected(fresh.error());
  auto note = note_expression(track, *fresh, start, end, center);
  if (!note) return std::unexpected(std::move(note.error()));
  sequence.notes.insert(sequence.notes.begin() + static_cast<std::ptrdiff_t>(place),
                        std::move(*note));
  sequence.next_id = next_id;
  return *fresh;
}

// Needs neither track nor validation, only the identifier. next_id stays, so removal does not hand
// the number back.
Result remove_note(NoteSequence& sequence, NoteId id) {
  const auto index = find_note(sequence, id);
  if (!index) return std::unexpected(NotesError::missing());
  sequence.notes.erase(sequence.notes.begin() + static_cast<std::ptrdiff_t>(*index));
  return {};
}

// Keeps the identifier and place in the order, but measures the note anew over the new range, so a
// centre set by hand is replaced by the measured one.
Result resize_note(NoteSequence& sequence, const PitchTrack& track, NoteId id,
                   std::uint64_t start, std::uint64_t end) {
  if (auto ok = check_sequence_and_track(sequence, track); !ok) return ok;
  const auto index = find_note(sequence, id);
  if (!index) return std::unexpected(NotesError::missing());
  const std::size_t i = *index;
  if (span_outside_source(sequence, start, end)) return invalid(kRangeOutsideSourceReason);
  // Only the neighbours count; the new range may overlap the note's own old one.
  if ((i > 0 && sequence.notes[i - 1].range.end > start) ||
      (i + 1 < sequence.notes.size() && sequence.notes[i + 1].range.start < end)) {
    return std::unexpected(NotesError::overlap());
  }
  auto note = note_expression(track, id, start, end, std::nullopt);
  if (!note) return std::unexpected(std::move(note.error()));
  sequence.notes[i] = std::move(*note);
  return {};
}

}  // namespace pitch_core
