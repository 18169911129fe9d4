/*
 * Renders an arbitrary span of the output by visiting the pieces that overlap it, copying direct
 * ones frame by frame and rebuilding the others from overlapping grains. A stretched piece is cut
 * into blocks of kGrainsPerBlock grains counted from the piece start, and each block gets its own
 * grain chain. The first grain period of a later block cross-fades from the chain before it, so
 * blocks must run in ascending order. An error or a cancel drops the whole buffer.
 */
#include "resample-core/stretch/wsola_stretch.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>

#include "pcm-core/numeric.hpp"
#include "resample-core/stretch/wsola_grains.hpp"

namespace resample_core {

namespace {

// Tested against the absolute render position, so direct frames 4097 to 8000 pass without one
// poll.
constexpr std::uint64_t kDirectCancelStride = 4096;

// w a + (1 - w) b per channel, in double, rounded once to float.
inline StereoFrame blend(float w, StereoFrame a, StereoFrame b) noexcept {
  // Weight 1 yields a and weight 0 yields b for finite samples, as the other product is then zero.
  const auto wd = static_cast<double>(w);
  const double vd = 1.0 - wd;
  return {static_cast<float>(wd * static_cast<double>(a.left) + vd * static_cast<double>(b.left)),
          static_cast<float>(wd * static_cast<double>(a.right) +
                             vd * static_cast<double>(b.right))};
}

inline StereoFrame scale(float w, StereoFrame f) noexcept { return {w * f.left, w * f.right}; }

// Callers test pos < edge first, which keeps the ratio below 1 and rules out division by a zero
// edge.
inline float edge_weight(std::uint64_t pos, std::uint64_t edge) noexcept {
  return stretch_smoothstep(static_cast<float>(pos) / static_cast<float>(edge));
}

// Writes output frame `at` (0-based in the span) in the source's sample order.
struct SpanWriter {
  // Borrowed, and put does no bounds check: samples must already hold channels * frames values.
  pcm_core::AudioBuffer* out;
  std::size_t channels;
  // Length of the whole span, not of one piece, because it is the distance between the two planar
  // halves.
  std::size_t frames;
  bool planar;

  void put(std::size_t at, StereoFrame f) const noexcept {
    if (channels == 1) {
      // Mono output keeps the left value and drops the right.
      out->samples[at] = f.left;
    } else if (planar) {
      // With 100 frames, frame 3 lands at 3 and 103 here, but at 6 and 7 when interleaved.
      out->samples[at] = f.left;
      out->samples[at + frames] = f.right;
    } else {
      out->samples[2 * at] = f.left;
      out->samples[2 * at + 1] = f.right;
    }
  }
};

struct PieceGeometry {
  std::uint64_t s0, s1, ls, lr, edge;
};

// Output of grain k at offset o from the chain that holds it.
inline StereoFrame grain_output(const WsolaSettings& st, const SignalView& src,
                                const PieceGeometry& g, const GrainChain& chain,
                                std::uint64_t k, std::uint64_t o) noexcept {
  // k must lie within the chain; a grain before first_grain would wrap this unsigned subtraction.
  const auto idx = static_cast<std::size_t>(k - chain.first_grain);
  const StereoFrame current = signal_frame_reflected(src, g.s0, g.s1, chain.positions[idx] + o);
  // The first grain of a chain has no predecessor to fade from, so it sounds alone.
  if (idx == 0) return current;
  // Reads on past the previous grain's own hop. This is the same run the search used as its
  // reference when it placed the current grain, so the two signals being blended were matched to
  // each other.
  const StereoFrame previous =
      signal_frame_reflected(src, g.s0, g.s1, chain.positions[idx - 1] + st.hop + o);
  return blend(st.fade[static_cast<std::size_t>(o)], current, previous);
}

std::expected<void, StretchError> render_direct(const StretchPiece& piece, std::uint64_t edge,
                                                std::uint64_t u0, std::uint64_t u1,
                                                std::uint64_t span_start,
                                                const SignalView& src, const SpanWriter& w,
                                                CancelCheck cancel) {
  for (std::uint64_t u = u0; u < u1; ++u) {
    if (u % kDirectCancelStride == 0 && cancel()) {
      return std::unexpected(StretchError::of(StretchErrorKind::Cancelled));
    }
    // Source and render advance one to one here, so the offset p serves both sides.
    const std::uint64_t p = u - piece.render_start;
    StereoFrame f = signal_frame(src, piece.source_start + p);
    // Distance to the last frame, which has q = 0; it mirrors p so both fades share one weight
    // function.
    const std::uint64_t q = piece.render_end - 1 - u;
    if (p < edge && piece.fade_in) {
      f = scale(edge_weight(p, edge), f);
    } else if (q < edge && piece.fade_out) {
      f = scale(edge_weight(q, edge), f);
    }
    w.put(static_cast<std::size_t>(u - span_start), f);
  }
  return {};
}

std::expected<void, StretchError> render_stretched(const WsolaSettings& st,
                                                   const StretchPiece& piece, std::uint64_t edge,
                                                   std::uint64_t u0, std::uint64_t u1,
                                                   std::uint64_t span_start,
                                                   const SignalView& src, const SpanWriter& w,
                                                   CancelCheck cancel) {
  const PieceGeometry g{piece.source_start, piece.source_end, piece_source_span(piece),
                        piece_render_span(piece), edge};
  const std::uint64_t n = st.hop;
  const std::uint64_t block_len = kGrainsPerBlock * n;
  // From here on time is relative to the piece, so block and grain numbers do not depend on where
  // the requested span begins.
  const std::uint64_t t0 = u0 - piece.render_start;
  const std::uint64_t t1 = u1 - piece.render_start;
  const std::uint64_t first_block = t0 / block_len;
  // t1 is exclusive: with blocks of 1000 frames, t1 = 2000 ends in block 1, not 2. The caller
  // skips empty ranges, so t1 is at least 1.
  const std::uint64_t last_block = (t1 - 1) / block_len;

  // A span starting inside a block's first grain period renders part of the seam, which
  // needs the chain of the block before.
  std::optional<GrainChain> before;
  if (first_block > 0 && t0 - first_block * block_len < n) {
    auto c = place_wsola_grains(st, src, piece, first_block - 1, cancel);
    if (!c) return std::unexpected(c.error());
    before = std::move(*c);
  }

  for (std::uint64_t b = first_block; b <= last_block; ++b) {
    auto chain = place_wsola_grains(st, src, piece, b, cancel);
    if (!chain) return std::unexpected(chain.error());
    const std::uint64_t from = std::max(t0, b * block_len);
    const std::uint64_t to = std::min(t1, (b + 1) * block_len);
    for (std::uint64_t t = from; t < to; ++t) {
      const std::uint64_t k = t / n;
      const std::uint64_t o = t % n;
      StereoFrame y = grain_output(st, src, g, *chain, k, o);
      // A chain reaches one grain into the next block when the piece is long enough, so the
      // earlier chain also holds grain k. before is set by then, either by the lookup ahead of the
      // loop or by the previous pass.
      if (k > 0 && k % kGrainsPerBlock == 0) {
        // Block seam: cross-fade from the previous block's chain into this one.
        y = blend(st.fade[static_cast<std::size_t>(o)], y,
                  grain_output(st, src, g, *before, k, o));
      }
      const std::uint64_t q = g.lr - 1 - t;
      if (t < edge) {
        const float wt = edge_weight(t, edge);
        // Near the start the grain output gives way to a plain, unstretched read from s0. A
        // fade-in then applies the same weight again as gain, so the order of these two steps
        // matters.
        y = blend(wt, y, signal_frame_reflected(src, g.s0, g.s1, g.s0 + t));
        if (piece.fade_in) y = scale(wt, y);
      } else if (q < edge) {
        const float wt = edge_weight(q, edge);
        // The plain read is aligned to the end instead: t = lr - 1 reads s1 - 1, the piece's last
        // source frame.
        y = blend(wt, y, signal_frame_reflected(src, g.s0, g.s1, g.s1 - (g.lr - t)));
        if (piece.fade_out) y = scale(wt, y);
      }
      w.put(static_cast<std::size_t>(piece.render_start + t - span_start), y);
    }
    // Moved only after the block is finished, since its seam still needed the older chain.
    before = std::move(*chain);
  }
  return {};
}

}  // namespace

std::uint64_t piece_edge_length(const WsolaSettings& settings,
                                const StretchPiece& piece) noexcept {
  // Halving the render span keeps the two edges apart: with 10 render frames the edge is at most
  // 5, so frames 0 to 4 and 5 to 9 never claim the same frame.
  return std::min({settings.edge, piece_source_span(piece) / 2, piece_render_span(piece) / 2});
}

std::expected<pcm_core::AudioBuffer, StretchError> render_wsola_span(
    const WsolaSettings& settings, std::span<const StretchPiece> pieces, std::uint64_t start,
    std::uint64_t end, const SignalView& source, CancelCheck cancel) {
  if (cancel()) return std::unexpected(StretchError::of(StretchErrorKind::Cancelled));
  if (end < start) return std::unexpected(StretchError::of(StretchErrorKind::RenderRange));

  const std::size_t channels = source.channels == 2 ? 2 : 1;
  const std::uint64_t frames = end - start;
  const auto count = pcm_core::checked_mul<std::uint64_t>(frames, channels);
  // The second test matters where size_t is narrower than 64 bits and the cast below would cut the
  // count.
  if (!count || *count > SIZE_MAX) {
    return std::unexpected(StretchError::of(StretchErrorKind::Capacity));
  }
  pcm_core::AudioBuffer out;
  out.layout = source.pcm != nullptr ? source.pcm->layout : pcm_core::ChannelLayout::mono();
  out.planar = source.pcm != nullptr && source.pcm->planar;
  out.sample_rate = source.sample_rate;
  try {
    // Zero fill is what makes gaps between pieces silent, as the loop below writes only frames
    // that a piece covers.
    out.samples.assign(static_cast<std::size_t>(*count), 0.0f);
  } catch (const std::bad_alloc&) {
    return std::unexpected(StretchError::of(StretchErrorKind::Capacity));
  } catch (const std::length_error&) {
    return std::unexpected(StretchError::of(StretchErrorKind::Capacity));
  }
  if (frames == 0) return out;

  const SpanWriter writer{&out, channels, static_cast<std::size_t>(frames), out.planar};
  // Finds the first piece ending after start; one ending exactly at start is skipped because
  // render_end is exclusive. Both this search and the loop's early stop need the pieces in
  // ascending render order.
  auto it = std::upper_bound(pieces.begin(), pieces.end(), start,
                             [](std::uint64_t s, const StretchPiece& p) { return s < p.render_end; });
  for (; it != pieces.end() && it->render_start < end; ++it) {
    const StretchPiece& piece = *it;
    // Pieces without source frames (or without render frames) leave silence.
    if (piece.source_end <= piece.source_start || piece.render_end <= piece.render_start) {
      continue;
    }
    const std::uint64_t u0 = std::max(start, piece.render_start);
    const std::uint64_t u1 = std::min(end, piece.render_end);
    if (u0 >= u1) continue;
    const std::uint64_t edge = piece_edge_length(settings, piece);
    const auto done =
        piece_is_direct(piece)
            ? render_direct(piece, edge, u0, u1, start, source, writer, cancel)
            : render_stretched(settings, piece, edge, u0, u1, start, source, writer, cancel);
    if (!done) return std::unexpected(done.error());
  }
  return out;
}

}  // namespace resample_core
