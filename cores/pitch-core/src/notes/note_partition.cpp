#include "pitch-core/notes/note_partition.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace pitch_core {

namespace {

constexpr std::uint64_t kShortNoteFrames = 7;
constexpr float kUnstableRangeShare = 0.7f;
constexpr float kUnstableShortNoteCost = 1.5f;
constexpr std::size_t kPartitionPollStride = 128;
constexpr float kPartitionMinusInfinity = -std::numeric_limits<float>::infinity();

// Pitch range of a short note, ignoring one outlier at either end once it has more than
// four frames.
float robust_range(std::span<const float> cents, std::uint64_t from, std::uint64_t to) {
  std::array<float, kShortNoteFrames> v{};
  std::size_t len = 0;
  for (std::uint64_t j = from; j < to && len < v.size(); ++j) v[len++] = cents[j];
  if (len == 0) return 0.0f;
  // Insertion sort of at most seven values (GCC 12 at -O3 reads std::sort's unrolled
  // insertion as running past the array).
  for (std::size_t i = 1; i < len; ++i) {
    const float x = v[i];
    std::size_t j = i;
    for (; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
    v[j] = x;
  }
  if (len <= 4) return v[len - 1] - v[0];
  return std::min(v[len - 2] - v[0], v[len - 1] - v[1]);
}

}  // namespace

std::expected<std::vector<std::uint64_t>, NotesError> partition_note_boundaries(
    std::span<const BoundaryNode> nodes, std::span<const float> cents,
    std::uint32_t min_note_frames, float change_cents, const sync_core::CancelToken& cancel) {
  if (nodes.empty()) return std::vector<std::uint64_t>{};
  const std::uint64_t m = min_note_frames;
  const std::uint64_t short_limit = m <= kShortNoteFrames ? kShortNoteFrames : m;
  const float unstable_range = kUnstableRangeShare * change_cents;

  const std::size_t count = nodes.size();
  std::vector<float> total(count, kPartitionMinusInfinity);
  std::vector<std::size_t> predecessor(count, 0);
  std::vector<std::size_t> running_best(count, 0);  // best node among 0..=i
  total[0] = 0.0f;

  std::size_t far_end = 0;  // nodes [0, far_end) lie at least short_limit before node i
  for (std::size_t i = 1; i < count; ++i) {
    if ((i - 1) % kPartitionPollStride == 0 && sync_core::is_cancelled(cancel)) {
      return std::unexpected(NotesError::cancelled());
    }
    const std::uint64_t p = nodes[i].position;
    while (far_end < i && p - nodes[far_end].position >= short_limit) ++far_end;

    float best = kPartitionMinusInfinity;
    std::size_t pred = 0;
    // Near predecessors, nearest first: a short note, charged when its pitch is unstable.
    for (std::size_t j = i; j > far_end; --j) {
      const std::size_t k = j - 1;
      const std::uint64_t gap = p - nodes[k].position;
      if (gap < m) continue;
      const bool unstable = robust_range(cents, nodes[k].position, p) > unstable_range;
      const float candidate = unstable ? total[k] - kUnstableShortNoteCost : total[k];
      if (candidate > best) {
        best = candidate;
        pred = k;
      }
    }
    // Far predecessors: only the best of them can matter.
    if (far_end > 0) {
      const std::size_t k = running_best[far_end - 1];
      if (total[k] > best) {
        best = total[k];
        pred = k;
      }
    }
    total[i] = best + nodes[i].strength;
    predecessor[i] = pred;
    running_best[i] = total[i] > total[running_best[i - 1]] ? i : running_best[i - 1];
  }

  std::vector<std::uint64_t> positions;
  for (std::size_t i = count - 1;; i = predecessor[i]) {
    positions.push_back(nodes[i].position);
    if (i == 0) break;
  }
  std::reverse(positions.begin(), positions.end());
  return positions;
}

}  // namespace pitch_core
