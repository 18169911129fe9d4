/*
 * Aligns two note sequences by dynamic programming. A forward pass stores the cheapest cost from
 * the start to each cell with the move that gave it, and a backward pass the cheapest cost from
 * each cell to the end. The moves are then followed back from the last corner, and each diagonal
 * one becomes a pair. Its confidence depends on how much dearer the best path without that pair
 * would be.
 */
#include "alignment-oracle/alignment_oracle.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace alignment_oracle {

std::vector<pitch_core::SegmentPair> full_matrix_pairs(
    const std::vector<pitch_core::NoteFeatures>& rec,
    const std::vector<pitch_core::NoteFeatures>& ref, double x,
    std::optional<std::uint32_t> band_notes) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::size_t n = rec.size();
  const std::size_t m = ref.size();
  std::vector<std::uint64_t> lo(n + 1, 0), hi(n + 1, m);
  if (band_notes) {
    const std::uint64_t w = pitch_core::alignment_band_half_width(n, m, *band_notes);
    for (std::size_t i = 0; i <= n; ++i) {
      // The band's centre is the diagonal rounded to the nearest column: n = 4, m = 6, i = 1 gives
      // (6 + 2) / 4 = 2. With a band, `rec` needs at least one note, since n divides.
      const std::uint64_t c = (m * i + n / 2) / n;
      // Compared first because the unsigned difference would wrap.
      lo[i] = c > w ? c - w : 0;
      hi[i] = std::min<std::uint64_t>(c + w, m);
    }
  }
  auto in = [&](std::size_t i, std::size_t j) { return i <= n && j >= lo[i] && j <= hi[i]; };
  auto at = [&](std::size_t i, std::size_t j) { return i * (m + 1) + j; };
  auto cost = [&](std::size_t r, std::size_t f) {
    return pitch_core::alignment_pair_cost(rec[r], ref[f], x);
  };
  std::vector<double> F((n + 1) * (m + 1), kInf), B((n + 1) * (m + 1), kInf);
  std::vector<std::uint8_t> move((n + 1) * (m + 1), 0);
  F[at(0, 0)] = 0.0;
  for (std::size_t j = 1; j <= hi[0]; ++j) {
    F[at(0, j)] = F[at(0, j - 1)] + 0.7;
    move[at(0, j)] = std::isinf(F[at(0, j)]) ? 1 : 2;
  }
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = lo[i]; j <= hi[i]; ++j) {
      const double diag = (j > 0 && in(i - 1, j - 1)) ? F[at(i - 1, j - 1)] + cost(i - 1, j - 1)
                                                       : kInf;
      const double above = in(i - 1, j) ? F[at(i - 1, j)] + 0.7 : kInf;
      const double left = (j > 0 && in(i, j - 1)) ? F[at(i, j - 1)] + 0.7 : kInf;
      // Ties go to the diagonal, then to the move from above. Another order could pick a different
      // path of equal cost, and so different pairs.
      if (diag <= above && diag <= left) {
        F[at(i, j)] = diag;
        move[at(i, j)] = 1;
      } else if (above <= left) {
        F[at(i, j)] = above;
        move[at(i, j)] = 3;
      } else {
        F[at(i, j)] = left;
        move[at(i, j)] = 2;
      }
    }
  }
  B[at(n, m)] = 0.0;
  // Both loops test before they decrement, so the unsigned indices reach 0 without wrapping.
  for (std::size_t i = n + 1; i-- > 0;) {
    for (std::size_t j = hi[i] + 1; j-- > lo[i];) {
      if (i == n && j == m) continue;
      const double diag =
          (i < n && j < m && in(i + 1, j + 1)) ? B[at(i + 1, j + 1)] + cost(i, j) : kInf;
      const double vertical = (i < n && in(i + 1, j)) ? B[at(i + 1, j)] : kInf;
      const double horizontal = in(i, j + 1) ? B[at(i, j + 1)] : kInf;
      const double skip = std::min(vertical, horizontal) + 0.7;
      B[at(i, j)] = diag < skip ? diag : skip;
    }
  }
  const double total = F[at(n, m)];
  std::vector<pitch_core::SegmentPair> pairs;
  std::size_t i = n, j = m;
  while (i > 0 || j > 0) {
    const int mv = move[at(i, j)];
    if (mv == 2) {
      --j;
    } else if (mv == 3) {
      --i;
    } else {
      // Every path leaves row i - 1 once, by a skip or by a pair. Trying each column for both,
      // except this very pair, gives the cheapest alternative.
      double best = kInf;
      for (std::size_t c = lo[i - 1]; c <= hi[i - 1]; ++c) {
        const double a = F[at(i - 1, c)] + 0.7 + (in(i, c) ? B[at(i, c)] : kInf);
        if (a < best) best = a;
        if (c != j - 1 && c < m) {
          const double b =
              F[at(i - 1, c)] + cost(i - 1, c) + (in(i, c + 1) ? B[at(i, c + 1)] : kInf);
          if (b < best) best = b;
        }
      }
      const double margin = best - total;
      // A cost of 0.6 and a margin of 0.3 scale the lower confidence by 0.8 * 0.4 = 0.32. With no
      // alternative the margin is infinite and its factor 1.
      const double conf = std::fmin(double{rec[i - 1].confidence}, double{ref[j - 1].confidence}) *
                          std::clamp(1.0 - cost(i - 1, j - 1) / 3.0, 0.0, 1.0) *
                          std::clamp(margin / 0.75, 0.0, 1.0);
      pairs.push_back({i - 1, j - 1, static_cast<float>(conf)});
      --i;
      --j;
    }
  }
  std::reverse(pairs.begin(), pairs.end());
  return pairs;
}

}  // namespace alignment_oracle
