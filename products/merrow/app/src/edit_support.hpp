// Lookups and conversions the edit application and the retime share.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "merrow-app/edit_application.hpp"
#include "pcm-core/numeric.hpp"

namespace merrow::edit_support {

// Round half away from zero, then saturate to u64 (negative and NaN give 0).
inline std::uint64_t round_frames(double value) {
  return pcm_core::saturate_cast<std::uint64_t>(std::round(value));
}

// The document and revision an edit plans against: the current state shared, never copied.
// session_status_api would also compare the whole document with its saved state for a dirty
// flag no edit reads, a walk of every note and analysis frame per edit.
struct DocumentSnapshot {
  std::shared_ptr<const merrow_engine::Project> project;
  std::uint64_t revision = 0;
};
inline DocumentSnapshot document_snapshot(const merrow_engine::ProjectSession& session) {
  if (!session.history.current) return {};
  return {session.history.current->project, session.history.revision};
}

inline std::uint32_t frame_rate(std::uint32_t rate) { return std::max<std::uint32_t>(rate, 8000); }

// Positions of u64 keys, sorted once so a batch over many notes stays linear-logarithmic.
class KeyIndex {
 public:
  template <class Range, class KeyOf>
  KeyIndex(const Range& items, KeyOf key_of) {
    entries_.reserve(items.size());
    std::size_t i = 0;
    for (const auto& item : items) entries_.emplace_back(key_of(item), i++);
    // Ordered by key, then position, so the first of repeated keys wins; contours usually
    // come in key order already.
    if (!std::is_sorted(entries_.begin(), entries_.end())) std::sort(entries_.begin(), entries_.end());
  }
  std::optional<std::size_t> find(std::uint64_t key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const auto& e, std::uint64_t k) { return e.first < k; });
    if (it == entries_.end() || it->first != key) return std::nullopt;
    return it->second;
  }

 private:
  std::vector<std::pair<std::uint64_t, std::size_t>> entries_;
};

inline KeyIndex contour_index(const ClipContour& contour) {
  return KeyIndex(contour.notes, [](const merrow_engine::ContourNote& n) { return n.id; });
}

// One note by key: a binary search first (contour keys usually ascend), the full walk when
// that misses.
inline std::optional<std::size_t> find_contour_note(const ClipContour& contour, std::uint64_t key) {
  const auto& notes = contour.notes;
  auto it = std::lower_bound(notes.begin(), notes.end(), key,
                             [](const merrow_engine::ContourNote& n, std::uint64_t k) { return n.id < k; });
  if (it == notes.end() || it->id != key) {
    it = std::find_if(notes.begin(), notes.end(), [&](const merrow_engine::ContourNote& n) { return n.id == key; });
  }
  if (it == notes.end()) return std::nullopt;
  return static_cast<std::size_t>(it - notes.begin());
}

inline pitch_core::NoteId note_id_of(const merrow_engine::ContourNote& note) { return pitch_core::NoteId{note.id}; }

inline double clip_start_seconds(const merrow_engine::Project& project, const merrow_engine::Clip& clip) {
  return static_cast<double>(clip.position) / static_cast<double>(frame_rate(project.render.sample_rate));
}

}  // namespace merrow::edit_support
