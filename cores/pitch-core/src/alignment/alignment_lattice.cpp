/*
 * Pairs the notes of a recorded melody with those of a reference melody by dynamic programming
 * over a banded grid. align_segment turns both melodies into features relative to their segment,
 * estimates a transposition between them, and runs one Lattice whose methods must be called in the
 * order count_cells, allocate, forward, backtrack, backward. The forward pass stores the cheapest
 * cost to reach each cell, the backtrack reads the best path from those costs, and the backward
 * pass combines both directions into a confidence for each pair. Those confidences are then
 * adjusted for thin coverage. All segments that share a cell counter draw on one budget.
 */
#include "pitch-core/alignment/alignment_lattice.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "pcm-core/numeric.hpp"
#include "pitch-core/contour/cents.hpp"

namespace pitch_core {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Cost of leaving a note of either melody unpaired (one horizontal or vertical step).
constexpr double kSkipCost = 0.7;

enum Move : std::uint8_t { kDiagonal = 1, kLeft = 2, kAbove = 3 };

std::size_t pitch_class_of(double rounded) noexcept {
  // The remainder keeps the sign of its left operand, so -3 stays -3 here and the next line lifts
  // it to 9.
  const std::int64_t k = pcm_core::saturate_cast<std::int64_t>(rounded) % 12;
  return static_cast<std::size_t>(k < 0 ? k + 12 : k);
}

// A NaN factor counts as 0, so no NaN confidence can leave the lattice.
double clamp_unit(double v) noexcept {
  if (!(v > 0.0)) return 0.0;
  return v < 1.0 ? v : 1.0;
}

// An inclusive range of columns, so lo == hi still holds one cell.
struct RowBand {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  bool contains(std::uint64_t j) const noexcept { return j >= lo && j <= hi; }
  std::uint64_t width() const noexcept { return hi - lo + 1; }
};

// Centres row i on the straight line from (0, 0) to (n, m), rounded to the nearest column. With n
// = 4, m = 6, w = 1, row 1 has centre (6 + 2) / 4 = 2 and band 1 to 3. Row 0 is centred on 0 and
// row n on m, so both corners lie inside the band. n must not be 0; align_segment returns early
// for empty melodies.
RowBand row_band(std::uint64_t i, std::uint64_t n, std::uint64_t m, std::uint64_t w) noexcept {
  // The product m * i can exceed 64 bits, hence the wider type.
  const pcm_core::u128 centre =
      (static_cast<pcm_core::u128>(m) * i + n / 2) / static_cast<pcm_core::u128>(n);
  const auto c = static_cast<std::uint64_t>(centre);  // at most m
  return {c > w ? c - w : 0, std::min(c + w, m)};
}

template <class T>
std::unique_ptr<T[]> try_allocate(std::uint64_t count) noexcept {
  // Rejects a count whose size in bytes would overflow. Like a failed allocation it gives null,
  // and the elements of a successful one start uninitialised, so a cell must be written before it
  // is read.
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) return nullptr;
  return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(count)]);
}

struct Choice {
  double value = kInf;
  Move move = kDiagonal;
};

// One banded lattice. Only the forward costs of the band are stored; the backward pass
// keeps two rows and settles each pair's margin as soon as the row below it is known,
// and the backtrack recomputes moves from the stored costs instead of storing them.
class Lattice {
 public:
  // The spans are kept, not copied, so the feature vectors must outlive the lattice.
  Lattice(std::span<const NoteFeatures> recording, std::span<const NoteFeatures> reference,
          double transposition, std::uint64_t half_width)
      : rec_(recording),
        ref_(reference),
        x_(transposition),
        n_(recording.size()),
        m_(reference.size()),
        w_(half_width) {}

  RowBand band(std::uint64_t i) const noexcept { return row_band(i, n_, m_, w_); }

  double cost(std::uint64_t r, std::uint64_t f) const noexcept {
    return alignment_pair_cost(rec_[r], ref_[f], x_);
  }

  // Sizes the band against the remaining budget: the cell count, or nothing when it
  // exceeds `remaining`. Also notes the widest row for the backward pass.
  std::optional<std::uint64_t> count_cells(std::uint64_t remaining) {
    std::uint64_t cells = 0;
    for (std::uint64_t i = 0; i <= n_; ++i) {
      const RowBand b = band(i);
      cells += b.width();
      // Stopping at the first row that goes over budget bounds the loop, since each row adds at
      // least one cell.
      if (cells > remaining) return std::nullopt;
      widest_ = std::max(widest_, b.width());
    }
    cells_ = cells;
    return cells;
  }

  // Relies on the cell count and widest row noted by count_cells. Rows are packed one after
  // another, holding just their band: widths 3, 5 and 3 give offsets 0, 3 and 8, and 11 cells in
  // all.
  bool allocate() noexcept {
    forward_ = try_allocate<double>(cells_);
    offsets_ = try_allocate<std::uint64_t>(n_ + 1);
    rows_[0] = try_allocate<double>(widest_);
    rows_[1] = try_allocate<double>(widest_);
    if (!forward_ || !offsets_ || !rows_[0] || !rows_[1]) return false;
    std::uint64_t offset = 0;
    for (std::uint64_t i = 0; i <= n_; ++i) {
      offsets_[i] = offset;
      offset += band(i).width();
    }
    return true;
  }

  const double* forward_row(std::uint64_t i) const noexcept { return &forward_[offsets_[i]]; }
  double* forward_row(std::uint64_t i) noexcept { return &forward_[offsets_[i]]; }

  // The forward step into cell (i, j), i >= 1; shared by the pass and the backtrack so
  // both take the same decisions.
  Choice step(std::uint64_t i, std::uint64_t j, const RowBand& prev, const RowBand& cur,
              const double* prev_row, const double* cur_row) const noexcept {
    // A neighbour outside its row's band has no stored cost, so it counts as infinite instead of
    // being read.
    const double diagonal = (j > 0 && prev.contains(j - 1))
                                ? prev_row[j - 1 - prev.lo] + cost(i - 1, j - 1)
                                : kInf;
    const double above = prev.contains(j) ? prev_row[j - prev.lo] + kSkipCost : kInf;
    // Reads the current row, so the forward pass must fill columns in ascending order.
    const double left = j > cur.lo ? cur_row[j - 1 - cur.lo] + kSkipCost : kInf;
    // Ties go to pairing, then to skipping a recording note. Leaving both notes unpaired costs two
    // skips, 1.4, so a dearer pair loses wherever the band has room for that detour. A NaN
    // diagonal fails both comparisons and gives way to a skip.
    if (diagonal <= above && diagonal <= left) return {diagonal, kDiagonal};
    if (above <= left) return {above, kAbove};
    return {left, kLeft};
  }

  std::expected<void, AlignmentError> forward(const sync_core::CancelToken& cancel) {
    double* row0 = forward_row(0);
    row0[0] = 0.0;
    // The band of row 0 starts at column 0, so j indexes the row directly; its cells are reached
    // by skipping reference notes alone.
    for (std::uint64_t j = 1; j <= band(0).hi; ++j) row0[j] = row0[j - 1] + kSkipCost;
    for (std::uint64_t i = 1; i <= n_; ++i) {
      if (sync_core::is_cancelled(cancel)) return std::unexpected(AlignmentError::cancelled());
      const RowBand prev = band(i - 1);
      const RowBand cur = band(i);
      const double* prev_row = forward_row(i - 1);
      double* cur_row = forward_row(i);
      for (std::uint64_t j = cur.lo; j <= cur.hi; ++j) {
        cur_row[j - cur.lo] = step(i, j, prev, cur, prev_row, cur_row).value;
      }
    }
    const RowBand last = band(n_);
    // An infinite end cost means that no path with finite cost stays inside the band.
    if (!last.contains(m_) || !std::isfinite(forward_row(n_)[m_ - last.lo])) {
      return std::unexpected(AlignmentError::band_too_narrow());
    }
    // Kept as the cost of the best path, against which confident_pair measures its margins.
    total_ = forward_row(n_)[m_ - last.lo];
    return {};
  }

  // Cells (i, j) entered by a diagonal move on the best path, from the end backwards:
  // each pairs recording i - 1 with reference j - 1.
  std::expected<std::vector<std::pair<std::uint64_t, std::uint64_t>>, AlignmentError>
  backtrack(const sync_core::CancelToken& cancel) const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> cells;
    std::uint64_t i = n_;
    std::uint64_t j = m_;
    while (i > 0 || j > 0) {
      if (sync_core::is_cancelled(cancel)) return std::unexpected(AlignmentError::cancelled());
      if (i == 0) {  // row 0 is reached only from the left
        --j;
        continue;
      }
      const RowBand prev = band(i - 1);
      const RowBand cur = band(i);
      // At column 0 the diagonal and left moves are infinite, so a finite choice is a move up and
      // j cannot drop below 0.
      const Choice c = step(i, j, prev, cur, forward_row(i - 1), forward_row(i));
      // A finite end cost means a finite path; anything else is a broken lattice.
      if (!std::isfinite(c.value)) return std::unexpected(AlignmentError::band_too_narrow());
      switch (c.move) {
        case kDiagonal:
          cells.emplace_back(i, j);
          --i;
          --j;
          break;
        case kLeft: --j; break;
        case kAbove: --i; break;
      }
    }
    return cells;
  }

  // Backward costs row by row from the end; whenever row i is complete, the pair entering
  // row i (if any) gets its confidence. `cells` is the backtrack's list (rows descending).
  std::expected<std::vector<SegmentPair>, AlignmentError> backward(
      const std::vector<std::pair<std::uint64_t, std::uint64_t>>& cells,
      const sync_core::CancelToken& cancel) {
    std::vector<SegmentPair> pairs;
    pairs.reserve(cells.size());
    std::size_t next_cell = 0;
    double* below = rows_[0].get();  // row i + 1
    double* here = rows_[1].get();   // row i
    RowBand below_band{};
    // Row 0 is left out because no pair enters it, and the loop ends early once the last listed
    // pair has its confidence.
    for (std::uint64_t i = n_; i >= 1 && next_cell < cells.size(); --i) {
      if (sync_core::is_cancelled(cancel)) return std::unexpected(AlignmentError::cancelled());
      const RowBand cur = band(i);
      // Runs from hi down to lo, because each cell needs its right neighbour first; testing before
      // the decrement avoids wrapping below 0 when lo is 0.
      for (std::uint64_t j = cur.hi + 1; j-- > cur.lo;) {
        if (i == n_ && j == m_) {
          here[j - cur.lo] = 0.0;
          continue;
        }
        double diagonal = kInf;
        double vertical = kInf;
        if (i < n_) {
          if (j < m_ && below_band.contains(j + 1)) {
            // Leaving cell (i, j) diagonally pairs recording i with reference j, whereas entering
            // it pairs i - 1 with j - 1.
            diagonal = below[j + 1 - below_band.lo] + cost(i, j);
          }
          if (below_band.contains(j)) vertical = below[j - below_band.lo];
        }
        const double horizontal = j < cur.hi ? here[j + 1 - cur.lo] : kInf;
        const double skip = std::min(vertical, horizontal) + kSkipCost;
        here[j - cur.lo] = diagonal < skip ? diagonal : skip;  // a NaN diagonal loses
      }
      // A path makes at most one diagonal move into a row, so one comparison per row is enough.
      if (cells[next_cell].first == i) {
        pairs.push_back(confident_pair(i, cells[next_cell].second, cur, here));
        ++next_cell;
      }
      // The finished row becomes the row below for the next step, and its band must move with it,
      // since columns are stored relative to lo.
      std::swap(below, here);
      below_band = cur;
    }
    // Pairs were found from the end backwards; callers get them in ascending note order.
    std::reverse(pairs.begin(), pairs.end());
    return pairs;
  }

 private:
  // The pair entering cell (i, j), with `backward_row` = B(i, .) over band `cur`. The
  // margin is how much dearer the best path is that avoids pairing recording i - 1 with
  // reference j - 1: through row i - 1 it either skips recording i - 1 or pairs it with
  // another reference note.
  SegmentPair confident_pair(std::uint64_t i, std::uint64_t j, const RowBand& cur,
                             const double* backward_row) const noexcept {
    const RowBand prev = band(i - 1);
    const double* prev_row = forward_row(i - 1);
    double best = kInf;
    // Any path steps from row i - 1 to row i exactly once, so trying each departure column c
    // covers all alternatives: forward cost to c, the step itself, then the backward cost onwards.
    for (std::uint64_t c = prev.lo; c <= prev.hi; ++c) {
      const double f = prev_row[c - prev.lo];
      const double same = cur.contains(c) ? backward_row[c - cur.lo] : kInf;
      const double skip = f + kSkipCost + same;
      if (skip < best) best = skip;
      // Column j - 1 is the pair being judged, and column m has no reference note left to pair.
      if (c != j - 1 && c < m_) {
        const double next = cur.contains(c + 1) ? backward_row[c + 1 - cur.lo] : kInf;
        const double other = f + cost(i - 1, c) + next;
        if (other < best) best = other;
      }
    }
    const double margin = best - total_;
    const double pair_cost = cost(i - 1, j - 1);
    // std::fmin returns the other value when one of the two is NaN.
    const double note_confidence = std::fmin(static_cast<double>(rec_[i - 1].confidence),
                                             static_cast<double>(ref_[j - 1].confidence));
    // With note confidence 0.9, pair cost 0.3 and margin 0.6 this is 0.9 * 0.9 * 0.8 = 0.648. A
    // cost of 3 or a margin of 0 gives no confidence; a margin of 0.75 or more, including an
    // infinite one when no alternative exists, costs nothing.
    const double confidence = note_confidence * clamp_unit(1.0 - pair_cost / 3.0) *
                              clamp_unit(margin / 0.75);
    return {static_cast<std::size_t>(i - 1), static_cast<std::size_t>(j - 1),
            static_cast<float>(confidence)};
  }

  std::span<const NoteFeatures> rec_;
  std::span<const NoteFeatures> ref_;
  double x_ = 0.0;
  std::uint64_t n_ = 0;
  std::uint64_t m_ = 0;
  std::uint64_t w_ = 0;
  std::uint64_t cells_ = 0;
  std::uint64_t widest_ = 0;
  double total_ = 0.0;
  std::unique_ptr<double[]> forward_;
  std::unique_ptr<std::uint64_t[]> offsets_;
  std::array<std::unique_ptr<double[]>, 2> rows_;
};

}  // namespace

// Places notes as fractions of the stretch from the first start to the last end: with a segment
// from 1000 to 5000, a note from 2000 to 3000 gets 0.25 to 0.5 and log duration ln 0.25. Notes
// must be in time order, since a start before the first one would wrap in the unsigned
// subtraction.
std::vector<NoteFeatures> alignment_note_features(std::span<const MelodyObservation> notes) {
  std::vector<NoteFeatures> features;
  if (notes.empty()) return features;
  features.reserve(notes.size());
  const std::uint64_t s0 = notes.front().span.start;
  const std::uint64_t last_end = notes.back().span.end;
  const double total = static_cast<double>(last_end > s0 ? last_end - s0 : 0);
  for (std::size_t k = 0; k < notes.size(); ++k) {
    const MelodyObservation& note = notes[k];
    NoteFeatures f;
    f.cents = cents_between(static_cast<double>(note.pitch), 1.0);  // above 1 Hz
    f.has_previous = k > 0;
    f.interval = k > 0 ? f.cents - features.back().cents : 0.0;
    f.start = static_cast<double>(note.span.start - s0) / total;
    f.end = static_cast<double>(note.span.end - s0) / total;
    f.log_duration = std::log(static_cast<double>(note.span.end - note.span.start) / total);
    f.confidence = note.confidence;
    features.push_back(f);
  }
  return features;
}

// Adds up weighted differences; lower is a better match. A recording note 1220 cents above the
// reference, with no transposition, costs 20 / 190 = 0.105 for pitch class and 0.04 for the
// octave, and a start 0.1 of the segment apart adds 0.085. The caps keep octave, duration and
// interval to at most 0.12, 0.36 and 0.22, so pitch class and position weigh most.
double alignment_pair_cost(const NoteFeatures& recording, const NoteFeatures& reference,
                           double transposition_cents) noexcept {
  const double d = recording.cents - reference.cents;
  const double e = d - transposition_cents;
  const double pitch_class = std::fabs(e - 1200.0 * std::round(e / 1200.0)) / 190.0;
  const double octave = std::min(std::fabs(std::round(d / 1200.0)), 3.0) * 0.04;
  const double position = std::fabs(recording.start - reference.start) * 0.85;
  const double duration =
      std::min(std::fabs(recording.log_duration - reference.log_duration), 2.0) * 0.18;
  double interval = 0.0;
  if (recording.has_previous && reference.has_previous) {
    interval = std::min(std::fabs(recording.interval - reference.interval) / 400.0, 1.0) * 0.22;
  }
  return pitch_class + octave + position + duration + interval;
}

std::expected<double, AlignmentError> alignment_transposition(
    std::span<const NoteFeatures> recording, std::span<const NoteFeatures> reference,
    const sync_core::CancelToken& cancel) {
  const std::size_t n = recording.size();
  const std::size_t m = reference.size();
  if (n <= 2 && m <= 2) return 0.0;
  const std::size_t big = std::max(n, m);
  const std::size_t small = std::min(n, m);
  // At least two thirds of the longer melody must agree, and at least 3 notes: 9 notes against 7
  // need 6. A shorter melody with fewer notes than that ends the search.
  const std::size_t need = std::max<std::size_t>(3, big - big / 3);
  if (small < need) return 0.0;

  std::array<std::size_t, 12> counts{};
  std::array<std::uint32_t, 12> classes{};  // bit c: a reference note of pitch class c
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < n && j < m) {
    if (sync_core::is_cancelled(cancel)) return std::unexpected(AlignmentError::cancelled());
    const NoteFeatures& r = recording[i];
    const NoteFeatures& f = reference[j];
    const double overlap = std::min(r.end, f.end) - std::max(r.start, f.start);
    if (overlap > 0.0) {
      const double longer = std::max(r.end - r.start, f.end - f.start);
      // Counts just note pairs that nearly coincide in time and are both confidently detected.
      if (overlap / longer >= 2.0 / 3.0 && std::min(r.confidence, f.confidence) >= 0.75f) {
        const std::size_t k = pitch_class_of(std::round((r.cents - f.cents) / 100.0));
        ++counts[k];
        classes[k] |= 1u << pitch_class_of(std::round(f.cents / 100.0));
      }
    }
    // The note that ends first is finished with; equal ends advance both sides.
    const bool advance_recording = r.end <= f.end;
    const bool advance_reference = f.end <= r.end;
    if (advance_recording) ++i;
    if (advance_reference) ++j;
    if (!advance_recording && !advance_reference) {  // NaN positions: keep walking
      ++i;
      ++j;
    }
  }
  // Bins 0, 1 and 11 stay out: a semitone apart is a singer off pitch, not another key.
  for (std::size_t k = 2; k <= 10; ++k) {
    // Three distinct reference pitch classes are required, so one repeated note is no evidence of
    // a key change. The result is 200 to 1000 cents upwards: a recording 300 cents lower lands in
    // bin 9 and gives 900, which alignment_pair_cost treats alike because it ignores whole
    // octaves.
    if (counts[k] >= need && std::popcount(classes[k]) >= 3) return 100.0 * static_cast<double>(k);
  }
  return 0.0;
}

// Widens the band when the reference has many more notes, so that the bands of neighbouring rows
// share a column and a path can pass. For n = 2, m = 7 and a small band_notes, half is 2 and the
// bands are 0 to 2, 2 to 6 and 5 to 7.
std::uint64_t alignment_band_half_width(std::uint64_t n, std::uint64_t m,
                                        std::uint32_t band_notes) noexcept {
  if (n == 0) return band_notes;
  const std::uint64_t per_row = m / n + (m % n != 0 ? 1 : 0);
  const std::uint64_t half = per_row / 2 + per_row % 2;
  return std::max<std::uint64_t>(band_notes, half);
}

std::expected<std::vector<SegmentPair>, AlignmentError> align_segment(
    std::span<const MelodyObservation> recording, std::span<const MelodyObservation> reference,
    const AlignmentConfig& config, std::uint64_t& used_cells,
    const sync_core::CancelToken& cancel) {
  if (recording.empty() || reference.empty()) return std::vector<SegmentPair>{};
  const std::vector<NoteFeatures> rec = alignment_note_features(recording);
  const std::vector<NoteFeatures> ref = alignment_note_features(reference);
  const auto transposition = alignment_transposition(rec, ref, cancel);
  if (!transposition) return std::unexpected(transposition.error());

  const std::uint64_t n = rec.size();
  const std::uint64_t m = ref.size();
  if (used_cells > config.max_cells) {
    return std::unexpected(AlignmentError::cell_budget(config.max_cells));
  }
  const std::uint64_t remaining = config.max_cells - used_cells;
  // The band needs at least n + 1 and at least m + 1 cells, so these sizes cannot fit and are
  // refused before counting.
  if (n >= remaining || m >= remaining) {
    return std::unexpected(AlignmentError::cell_budget(config.max_cells));
  }
  Lattice lattice(rec, ref, *transposition, alignment_band_half_width(n, m, config.band_notes));
  const auto cells = lattice.count_cells(remaining);
  if (!cells) return std::unexpected(AlignmentError::cell_budget(config.max_cells));
  if (!lattice.allocate()) return std::unexpected(AlignmentError::lattice_allocation());
  // Charged once the memory is obtained and before the passes run, so a run cancelled later still
  // counts against the shared budget.
  used_cells += *cells;

  if (auto done = lattice.forward(cancel); !done) return std::unexpected(done.error());
  const auto path = lattice.backtrack(cancel);
  if (!path) return std::unexpected(path.error());
  auto pairs = lattice.backward(*path, cancel);
  if (!pairs) return pairs;
  if (auto adjusted =
          alignment_adjust_confidence(*pairs, rec, ref, config.minimum_confidence, cancel);
      !adjusted) {
    return std::unexpected(adjusted.error());
  }
  return pairs;
}

}  // namespace pitch_core
