/*
 * Checks a note sequence and offers small helpers for its ids, lookup and memory estimate. The
 * rules kept here are that notes are in time order without overlap, that ids are unique and below
 * next_id, and that a next_id of 0 means the ids have run out.
 */
#include "pitch-core/notes/note_sequence.hpp"

#include <limits>
#include <unordered_set>

#include "note_checks.hpp"
#include "pcm-core/numeric.hpp"

namespace pitch_core {

std::string debug_string(NoteId id) { return "NoteId(" + std::to_string(id.value) + ")"; }

namespace {

// Curve points must rise strictly and lie in the half-open note range, so a point exactly at the
// end fails. An empty curve passes.
bool curve_inside(const Note& note) noexcept {
  const std::vector<PitchPoint>& curve = note.source_curve;
  for (std::size_t i = 0; i < curve.size(); ++i) {
    const std::uint64_t p = curve[i].position;
    if (p < note.range.start || p >= note.range.end) return false;
    if (i > 0 && p <= curve[i - 1].position) return false;
  }
  return true;
}

}  // namespace

std::expected<void, NotesError> validate_note_sequence(const NoteSequence& sequence) {
  std::unordered_set<std::uint64_t> seen;
  seen.reserve(sequence.notes.size());
  const Note* previous = nullptr;
  for (const Note& note : sequence.notes) {
    const bool span_ok =
        note.range.start < note.range.end && note.range.end <= sequence.source_frames;
    // Staying below next_id ensures that the next id handed out cannot repeat one in use.
    const bool id_ok = note.id.value != 0 && note.id.value < sequence.next_id &&
                       seen.insert(note.id.value).second;
    if (!span_ok || !detail::note_values_valid(note) || !id_ok || !curve_inside(note)) {
      return std::unexpected(NotesError::invalid(kInvalidNoteReason));
    }
    // Touching notes are fine: one may end at 100 and the next start at 100. Checking only the
    // direct predecessor is enough, since each range is non-empty and the ends therefore rise.
    if (previous != nullptr && previous->range.end > note.range.start) {
      return std::unexpected(NotesError::overlap());
    }
    previous = &note;
  }
  // With notes present, a next_id of 0 has already failed the id test, so only the empty sequence
  // needs this.
  if (sequence.notes.empty() && sequence.next_id == 0) {
    return std::unexpected(NotesError::exhausted());
  }
  return {};
}

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// Counts reserved capacity rather than size, and sticks at the maximum instead of wrapping.
std::uint64_t note_sequence_byte_size(const NoteSequence& sequence) noexcept {
  std::uint64_t total = pcm_core::saturating_mul<std::uint64_t>(sequence.notes.capacity(), 104);
  for (const Note& note : sequence.notes) {
    total = pcm_core::saturating_add(
        total, pcm_core::saturating_mul<std::uint64_t>(note.source_curve.capacity(), 16));
  }
  return total;
}

// The largest value is refused because the increment would wrap to 0. A refusal leaves next_id
// unchanged.
std::expected<NoteId, NotesError> allocate_note_id(std::uint64_t& next_id) {
  if (next_id == 0 || next_id == kMax) return std::unexpected(NotesError::exhausted());
  const NoteId id{next_id};
  ++next_id;
  return id;
}

std::optional<std::size_t> find_note(const NoteSequence& sequence, NoteId id) noexcept {
  for (std::size_t i = 0; i < sequence.notes.size(); ++i) {
    if (sequence.notes[i].id == id) return i;
  }
  return std::nullopt;
}

}  // namespace pitch_core
