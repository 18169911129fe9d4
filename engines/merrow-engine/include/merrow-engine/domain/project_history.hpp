// The bounded undo history of an editing session.
//
// The history keeps the committed document (`current`) and the states it can go back or
// forward to, each a shared immutable DocumentState with its estimated size. Two limits
// hold after every push: at most `entry_limit` entries in both queues together and at most
// `byte_budget` estimated bytes. An entry larger than the whole budget empties the history
// instead of being kept. The limits are fields so tests can lower them.
//
// Threads: plain data; the session's owner guards it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "merrow-engine/document/document_file.hpp"

namespace merrow_engine {

// Commits that carry the same key one after another form one undo step.
using UndoGroupKey = std::array<std::uint8_t, 16>;

inline constexpr std::uint64_t kHistoryEntryLimit = 64;
inline constexpr std::uint64_t kHistoryByteBudget = 268435456;  // 256 MiB

struct HistoryEntry {
  std::shared_ptr<const DocumentState> state;
  std::uint64_t bytes = 0;  // estimate_document_bytes of the state
};

struct ProjectHistory {
  std::deque<HistoryEntry> undo;  // oldest at the front
  std::deque<HistoryEntry> redo;  // back: nearest to the current state
  std::uint64_t entry_limit = kHistoryEntryLimit;  // undo and redo entries together
  std::uint64_t byte_budget = kHistoryByteBudget;
  std::uint64_t total_bytes = 0;  // sum of the entries' bytes in both queues
  std::shared_ptr<const DocumentState> current;
  std::uint64_t revision = 0;
  std::shared_ptr<const DocumentState> saved;  // null: never saved
  std::optional<UndoGroupKey> undo_group_key;
  std::optional<SavedFile> saved_file;
};

// A history of `state` at `revision`: empty queues, no saved state, no group key.
ProjectHistory new_project_history(std::shared_ptr<const DocumentState> state,
                                   std::uint64_t revision);

// A size estimate of a state, saturating at the largest u64: 288 + name per project; per
// asset 88 + path + fingerprint text; per track 352 + name; per clip 496 + name + 16 per
// marker + its own notes + 192 per note edit (+16 per curve point) + 160 per selection + 48
// per target region + 104 per voice (chord: 72 per region + its intervals; midi: 24 per
// note) + per reference 24 per manual match (a MIDI source adds its path and fingerprint
// text) + per saved alignment 88 per match and 8 per unmatched id; per analysis 144 + 56
// per pitch frame + its notes. Notes count pitch-core's note_sequence_byte_size.
std::uint64_t estimate_document_bytes(const DocumentState& state) noexcept;

// Pushes the state that a commit replaces: an entry larger than the budget (or a limit of 0)
// empties both queues and is dropped; otherwise the redo queue is cleared, the entry goes to
// the back of the undo queue and the history is trimmed.
void push_history_entry(ProjectHistory& history, HistoryEntry entry);

// Drops the oldest undo entries (then the redo entries farthest from the current state)
// until both limits hold.
void trim_history(ProjectHistory& history);

// total_bytes + bytes; an overflow empties both queues and leaves total_bytes = bytes.
void add_history_bytes(ProjectHistory& history, std::uint64_t bytes);

}  // namespace merrow_engine
