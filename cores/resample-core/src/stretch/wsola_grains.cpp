#include "resample-core/stretch/wsola_grains.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <stdexcept>

#include "pcm-core/cpu_dispatch.hpp"
#include "pcm-core/numeric.hpp"

namespace resample_core {

namespace {

typedef double v4d __attribute__((vector_size(32)));

struct Sums {
  double dot = 0.0;
  double energy = 0.0;
};

// The one summation order of the search. Over n terms of contiguous term arrays (samples
// as doubles, already decimated when the step is > 1): dot = sum r c, energy = sum c c.
// Term j goes to lane j mod 4, channels in order within a term, and the lanes are reduced
// as (l0 + l1) + (l2 + l3). A product of two floats is exact in double, so this order alone
// decides the result.
//
// `Q` candidates start at c, c + 1, ..., c + Q - 1 (both passes score runs of neighbouring
// candidates). Each candidate keeps its own lanes, so the result per candidate is the same
// for any Q; scoring several at once only hides the latency of the lane additions.
template <std::size_t C, std::size_t Q>
__attribute__((always_inline)) inline void lane_sums(const std::array<const double*, C>& r,
                                                     const std::array<const double*, C>& c,
                                                     std::size_t n, Sums* out) noexcept {
  v4d d[Q];
  v4d e[Q];
  for (std::size_t q = 0; q < Q; ++q) {
    d[q] = v4d{0.0, 0.0, 0.0, 0.0};
    e[q] = v4d{0.0, 0.0, 0.0, 0.0};
  }
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    for (std::size_t ch = 0; ch < C; ++ch) {
      v4d rv;
      std::memcpy(&rv, r[ch] + j, sizeof rv);
      for (std::size_t q = 0; q < Q; ++q) {
        v4d cv;
        std::memcpy(&cv, c[ch] + j + q, sizeof cv);
        d[q] += rv * cv;
        e[q] += cv * cv;
      }
    }
  }
  for (std::size_t lane = 0; j < n; ++j, ++lane) {
    for (std::size_t ch = 0; ch < C; ++ch) {
      for (std::size_t q = 0; q < Q; ++q) {
        const double cv = c[ch][j + q];
        d[q][lane] += r[ch][j] * cv;
        e[q][lane] += cv * cv;
      }
    }
  }
  for (std::size_t q = 0; q < Q; ++q) {
    out[q] = {(d[q][0] + d[q][1]) + (d[q][2] + d[q][3]), (e[q][0] + e[q][1]) + (e[q][2] + e[q][3])};
  }
}

// Runtime dispatch: the AVX2 clone runs the same IEEE operations four lanes wide (no FMA:
// contraction is off), so every clone gives the same bits.
#define MERROW_SEARCH_CLONES MERROW_TARGET_CLONES("avx2", "default")

MERROW_SEARCH_CLONES void sums_mono(const std::array<const double*, 1>& r,
                                    const std::array<const double*, 1>& c, std::size_t n,
                                    std::size_t count, Sums* out) noexcept {
  std::size_t q = 0;
  for (; q + 4 <= count; q += 4) lane_sums<1, 4>(r, {c[0] + q}, n, out + q);
  for (; q < count; ++q) lane_sums<1, 1>(r, {c[0] + q}, n, out + q);
}

MERROW_SEARCH_CLONES void sums_stereo(const std::array<const double*, 2>& r,
                                      const std::array<const double*, 2>& c, std::size_t n,
                                      std::size_t count, Sums* out) noexcept {
  std::size_t q = 0;
  for (; q + 4 <= count; q += 4) lane_sums<2, 4>(r, {c[0] + q, c[1] + q}, n, out + q);
  for (; q < count; ++q) lane_sums<2, 1>(r, {c[0] + q, c[1] + q}, n, out + q);
}

// Sums of `count` candidates starting at c, c + 1, ...: out[q] for candidate c + q.
template <std::size_t C>
inline void candidate_sums(const std::array<const double*, C>& r,
                           const std::array<const double*, C>& c, std::size_t n,
                           std::size_t count, Sums* out) noexcept {
  if constexpr (C == 1) {
    sums_mono(r, c, n, count, out);
  } else {
    sums_stereo(r, c, n, count, out);
  }
}

inline double grain_score(const Sums& s, double ref_energy, std::uint64_t c,
                          std::uint64_t nominal, double radius) noexcept {
  const double den = ref_energy + s.energy;
  const double corr = den <= 1e-12 ? 0.0 : 2.0 * s.dot / den;
  const double d = static_cast<double>(c > nominal ? c - nominal : nominal - c) / radius;
  return corr - 0.035 * (d * d);
}

// Scratch of one chain, per channel: the reference window and the candidate region as
// doubles, their K-decimated copies, one off-grid candidate at step K, and the sums.
template <std::size_t C>
struct SearchScratch {
  std::array<std::vector<double>, C> ref;       // ref[i]
  std::array<std::vector<double>, C> region;    // frames lo, lo + 1, ... as read
  std::array<std::vector<double>, C> ref_dec;   // ref[j K]
  std::array<std::vector<double>, C> reg_dec;   // region[t K]
  std::array<std::vector<double>, C> cand_dec;  // the nominal position at step K
  std::vector<Sums> sums;
};

template <std::size_t C>
std::expected<GrainChain, StretchError> place_chain(const WsolaSettings& st,
                                                    const SignalView& src,
                                                    const StretchPiece& piece,
                                                    std::uint64_t first, std::uint64_t last,
                                                    CancelCheck cancel, GrainSearchPath path) {
  const std::uint64_t n = st.hop;
  const std::uint64_t radius = st.radius;
  const std::uint64_t k_step = st.step;
  const std::uint64_t s0 = piece.source_start;
  const std::uint64_t s1 = piece.source_end;
  const std::uint64_t ls = s1 - s0;
  const std::uint64_t lr = piece.render_end - piece.render_start;
  const auto nominal = [&](std::uint64_t k) -> std::uint64_t {
    return s0 + static_cast<std::uint64_t>(static_cast<pcm_core::u128>(k) * n * ls / lr);
  };

  const auto nn = static_cast<std::size_t>(n);
  const auto ks = static_cast<std::size_t>(k_step);
  const std::size_t terms_k = (nn + ks - 1) / ks;
  const auto region_max = static_cast<std::size_t>(2 * radius + n + 1);

  GrainChain chain;
  chain.first_grain = first;
  SearchScratch<C> sc;
  try {
    chain.positions.reserve(static_cast<std::size_t>(last - first + 1));
    for (std::size_t ch = 0; ch < C; ++ch) {
      sc.ref[ch].resize(nn);
      sc.region[ch].resize(region_max);
      sc.ref_dec[ch].resize(terms_k);
      sc.reg_dec[ch].resize(region_max / ks + 1);
      sc.cand_dec[ch].resize(terms_k);
    }
    sc.sums.resize(region_max);
  } catch (const std::bad_alloc&) {
    return std::unexpected(StretchError::of(StretchErrorKind::Capacity));
  } catch (const std::length_error&) {
    return std::unexpected(StretchError::of(StretchErrorKind::Capacity));
  }

  const auto radius_d = static_cast<double>(radius);
  for (std::uint64_t k = first; k <= last; ++k) {
    if (cancel()) return std::unexpected(StretchError::of(StretchErrorKind::Cancelled));
    const std::uint64_t nom = nominal(k);
    if (k == first) {
      chain.positions.push_back(nom);
      continue;
    }
    // nom lies in [s0, s1) because k N < Lr.
    const std::uint64_t lo = nom - s0 > radius ? nom - radius : s0;
    const std::uint64_t hi = s1 - 1 - nom > radius ? nom + radius : s1 - 1;
    const std::uint64_t ref_start = chain.positions.back() + n;
    const auto region_len = static_cast<std::size_t>(hi - lo + n);

    // The contiguous path needs every read inside the piece (no reflection) and the view;
    // otherwise frames come through the reader. Both fill the same values.
    const float* ref_run = nullptr;
    const float* region_run = nullptr;
    if constexpr (C == 1) {
      if (path == GrainSearchPath::Auto && static_cast<pcm_core::u128>(ref_start) + n <= s1 &&
          static_cast<pcm_core::u128>(hi) + n <= s1) {
        ref_run = signal_mono_run(src, ref_start, n);
        region_run = signal_mono_run(src, lo, region_len);
      }
    }
    if (ref_run != nullptr && region_run != nullptr) {
      for (std::size_t i = 0; i < nn; ++i) sc.ref[0][i] = static_cast<double>(ref_run[i]);
      for (std::size_t i = 0; i < region_len; ++i) {
        sc.region[0][i] = static_cast<double>(region_run[i]);
      }
    } else {
      for (std::size_t i = 0; i < nn; ++i) {
        const StereoFrame f = signal_frame_reflected(src, s0, s1, ref_start + i);
        sc.ref[0][i] = static_cast<double>(f.left);
        if constexpr (C == 2) sc.ref[1][i] = static_cast<double>(f.right);
      }
      for (std::size_t i = 0; i < region_len; ++i) {
        const StereoFrame f = signal_frame_reflected(src, s0, s1, lo + i);
        sc.region[0][i] = static_cast<double>(f.left);
        if constexpr (C == 2) sc.region[1][i] = static_cast<double>(f.right);
      }
    }

    // Decimated copies: candidate lo + m K at step K reads region[(m + j) K], so the coarse
    // pass runs contiguously over reg_dec + m.
    const std::size_t reg_dec_len = (region_len + ks - 1) / ks;
    std::array<const double*, C> ref{};
    std::array<const double*, C> region{};
    std::array<const double*, C> ref_dec{};
    std::array<const double*, C> reg_dec{};
    std::array<const double*, C> cand_dec{};
    const auto off = static_cast<std::size_t>(nom - lo);
    for (std::size_t ch = 0; ch < C; ++ch) {
      for (std::size_t j = 0; j < terms_k; ++j) sc.ref_dec[ch][j] = sc.ref[ch][j * ks];
      for (std::size_t t = 0; t < reg_dec_len; ++t) sc.reg_dec[ch][t] = sc.region[ch][t * ks];
      for (std::size_t j = 0; j < terms_k; ++j) sc.cand_dec[ch][j] = sc.region[ch][off + j * ks];
      ref[ch] = sc.ref[ch].data();
      region[ch] = sc.region[ch].data();
      ref_dec[ch] = sc.ref_dec[ch].data();
      reg_dec[ch] = sc.reg_dec[ch].data();
      cand_dec[ch] = sc.cand_dec[ch].data();
    }
    Sums ref_k;
    candidate_sums<C>(ref_dec, ref_dec, terms_k, 1, &ref_k);

    // Coarse pass: the nominal position first, then lo, lo + K, ... up to hi; only a
    // strictly greater score replaces, so ties keep the earlier position.
    Sums at_nominal;
    candidate_sums<C>(ref_dec, cand_dec, terms_k, 1, &at_nominal);
    double best = grain_score(at_nominal, ref_k.energy, nom, nom, radius_d);
    std::uint64_t best_pos = nom;
    const auto coarse_count = static_cast<std::size_t>((hi - lo) / k_step + 1);
    candidate_sums<C>(ref_dec, reg_dec, terms_k, coarse_count, sc.sums.data());
    for (std::size_t m = 0; m < coarse_count; ++m) {
      const std::uint64_t c = lo + m * k_step;
      const double score = grain_score(sc.sums[m], ref_k.energy, c, nom, radius_d);
      if (score > best) {
        best = score;
        best_pos = c;
      }
    }

    if (best < 0.2) {
      chain.positions.push_back(nom);
      continue;
    }
    if (k_step > 1) {
      // Refine at full resolution over +-K around the coarse best, ascending.
      Sums ref_1;
      candidate_sums<C>(ref, ref, nn, 1, &ref_1);
      const std::uint64_t coarse = best_pos;
      const std::uint64_t from = coarse - lo > k_step ? coarse - k_step : lo;
      const std::uint64_t to = hi - coarse > k_step ? coarse + k_step : hi;
      std::array<const double*, C> cand{};
      for (std::size_t ch = 0; ch < C; ++ch) cand[ch] = region[ch] + (from - lo);
      const auto count = static_cast<std::size_t>(to - from + 1);
      candidate_sums<C>(ref, cand, nn, count, sc.sums.data());
      double fine = grain_score(sc.sums[static_cast<std::size_t>(coarse - from)], ref_1.energy,
                                coarse, nom, radius_d);
      for (std::size_t q = 0; q < count; ++q) {
        const std::uint64_t c = from + q;
        const double score = grain_score(sc.sums[q], ref_1.energy, c, nom, radius_d);
        if (score > fine) {
          fine = score;
          best_pos = c;
        }
      }
    }
    chain.positions.push_back(best_pos);
  }
  return chain;
}

}  // namespace

std::expected<GrainChain, StretchError> place_wsola_grains(const WsolaSettings& settings,
                                                           const SignalView& source,
                                                           const StretchPiece& piece,
                                                           std::uint64_t block,
                                                           CancelCheck cancel,
                                                           GrainSearchPath path) {
  const std::uint64_t ls = piece_source_span(piece);
  const std::uint64_t lr = piece_render_span(piece);
  if (piece.source_end < piece.source_start || piece.render_end < piece.render_start ||
      ls == 0 || lr == 0 || settings.hop == 0) {
    return GrainChain{};
  }
  const std::uint64_t last_grain = (lr - 1) / settings.hop;
  const pcm_core::u128 first =
      block == 0 ? 0 : static_cast<pcm_core::u128>(block) * kGrainsPerBlock - kGrainLeadIn;
  if (first > last_grain) {
    if (cancel()) return std::unexpected(StretchError::of(StretchErrorKind::Cancelled));
    return GrainChain{};
  }
  const pcm_core::u128 block_last =
      static_cast<pcm_core::u128>(block) * kGrainsPerBlock + kGrainsPerBlock;
  const std::uint64_t last =
      block_last < last_grain ? static_cast<std::uint64_t>(block_last) : last_grain;
  if (source.channels == 2) {
    return place_chain<2>(settings, source, piece, static_cast<std::uint64_t>(first), last,
                          cancel, path);
  }
  return place_chain<1>(settings, source, piece, static_cast<std::uint64_t>(first), last,
                        cancel, path);
}

}  // namespace resample_core

#undef MERROW_SEARCH_CLONES
