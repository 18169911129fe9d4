/*
 * Keeps undo and redo queues within an entry limit and a byte budget, using estimated rather than
 * measured sizes. estimate_document_bytes adds up the sizes of a document's parts, and
 * push_history_entry takes an entry with its cost already filled in, drops the redo queue, appends
 * to undo and trims. total_bytes must follow each change to the queues, since trimming relies on
 * it. Neither pushing nor trimming touches the current state or the revision.
 */
#include "merrow-engine/domain/project_history.hpp"

#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

#include "pcm-core/numeric.hpp"

namespace merrow_engine {

namespace {

constexpr std::uint64_t kProjectHistoryMax = std::numeric_limits<std::uint64_t>::max();

// A running total that stops at the largest 64-bit value instead of wrapping, so a huge document
// can never look small. A product that overflows counts as that maximum too.
class Sum {
 public:
  void add(std::uint64_t v) noexcept { total_ = pcm_core::checked_add(total_, v).value_or(kProjectHistoryMax); }
  void add(std::uint64_t per, std::size_t count) noexcept {
    add(pcm_core::checked_mul<std::uint64_t>(per, count).value_or(kProjectHistoryMax));
  }
  std::uint64_t value() const noexcept { return total_; }

 private:
  std::uint64_t total_ = 0;
};

// Adds a fixed amount per item plus the length of its variable parts. A clip with a five-byte
// name, two time map entries and nothing else comes to 496 + 5 + 16 * 2 = 533.
void add_clip(Sum& sum, const Clip& clip) {
  sum.add(496);
  sum.add(clip.name.size());
  sum.add(16, clip.time_map.size());
  if (clip.notes) sum.add(pitch_core::note_sequence_byte_size(*clip.notes));
  for (const auto& edit : clip.note_edits) {
    sum.add(192);
    sum.add(16, edit.curve.size());
  }
  sum.add(160, clip.selections.size());
  sum.add(48, clip.target_regions.size());
  for (const auto& voice : clip.voices) {
    sum.add(104);
    if (const auto* chord = std::get_if<pitch_core::ChordHarmony>(&voice.mode)) {
      for (const auto& region : chord->progression) {
        sum.add(72);
        sum.add(region.chord.intervals.size());
      }
    } else if (const auto* midi = std::get_if<pitch_core::MidiHarmony>(&voice.mode)) {
      sum.add(24, midi->notes.size());
    }
  }
  if (clip.reference) {
    sum.add(24, clip.reference->manual.size());
    if (const auto* midi = std::get_if<MidiReference>(&clip.reference->source)) {
      sum.add(midi->path.native().size());
      sum.add(midi->fingerprint.sha256.size());
    }
  }
  if (clip.reference_alignment) {
    sum.add(88, clip.reference_alignment->matches.size());
    sum.add(8, clip.reference_alignment->unmatched_reference_ids.size());
  }
}

void clear_queues(ProjectHistory& history) {
  history.undo.clear();
  history.redo.clear();
  history.total_bytes = 0;
}

}  // namespace

ProjectHistory new_project_history(std::shared_ptr<const DocumentState> state,
                                   std::uint64_t revision) {
  ProjectHistory history;
  history.current = std::move(state);
  history.revision = revision;
  return history;
}

// A null project or analysis adds nothing, so an empty state costs 0.
std::uint64_t estimate_document_bytes(const DocumentState& state) noexcept {
  Sum sum;
  if (state.project) {
    const Project& project = *state.project;
    sum.add(288);
    sum.add(project.name.size());
    for (const auto& asset : project.assets) {
      sum.add(88);
      sum.add(asset.path.native().size());
      sum.add(asset.fingerprint.sha256.size());
    }
    for (const auto& track : project.tracks) {
      sum.add(352);
      sum.add(track.name.size());
      for (const auto& clip : track.clips) add_clip(sum, clip);
    }
  }
  for (const auto& [id, analysis] : state.analyses) {
    if (!analysis) continue;
    sum.add(144);
    sum.add(56, analysis->pitch.frames.size());
    sum.add(pitch_core::note_sequence_byte_size(analysis->notes));
  }
  return sum.value();
}

// Call this before the entry is queued. If the total would overflow, both queues are emptied and
// the total restarts at the new entry's bytes, which is right only while that entry is not yet in
// a queue.
void add_history_bytes(ProjectHistory& history, std::uint64_t bytes) {
  if (auto total = pcm_core::checked_add(history.total_bytes, bytes)) {
    history.total_bytes = *total;
    return;
  }
  history.undo.clear();
  history.redo.clear();
  history.total_bytes = bytes;
}

// Drops from the front of undo, its oldest end, and turns to redo only once undo is empty. With a
// limit of 5, a budget of 25 and three undo entries of 10 bytes, the total of 30 is too high; one
// drop leaves 20 and the loop stops.
void trim_history(ProjectHistory& history) {
  while (!history.undo.empty() || !history.redo.empty()) {
    const std::uint64_t count = history.undo.size() + history.redo.size();
    if (count <= history.entry_limit && history.total_bytes <= history.byte_budget) return;
    auto& queue = history.undo.empty() ? history.redo : history.undo;
    // Clamped so that an entry larger than the recorded total brings it to zero instead of
    // wrapping around.
    history.total_bytes -= std::min(history.total_bytes, queue.front().bytes);
    queue.pop_front();
  }
  history.total_bytes = 0;
}

void push_history_entry(ProjectHistory& history, HistoryEntry entry) {
  // An entry that can never fit clears the whole history, so older steps do not remain beside a
  // change that has no entry. Past this check the new entry fits on its own, and trimming has only
  // older ones to drop.
  if (history.entry_limit == 0 || entry.bytes > history.byte_budget) {
    clear_queues(history);
    return;
  }
  // The dropped redo bytes leave the total before the new ones are added; otherwise the trim would
  // discard undo steps to pay for entries already gone.
  for (const auto& dropped : history.redo) {
    history.total_bytes -= std::min(history.total_bytes, dropped.bytes);
  }
  history.redo.clear();
  const std::uint64_t bytes = entry.bytes;
  add_history_bytes(history, bytes);
  history.undo.push_back(std::move(entry));
  trim_history(history);
}

}  // namespace merrow_engine
