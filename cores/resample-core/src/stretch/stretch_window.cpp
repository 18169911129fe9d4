/*
 * Plans how a range of stretched output is made and finds which output changes between two such
 * plans. Planning walks the marker pairs of the time map, keeps equal-length segments whole,
 * splits the others around attacks, and then works out which source frames the kept pieces read.
 * No audio is produced here. Comparing two plans matches their pieces and adds the effect of
 * changed source ranges, giving sorted, disjoint render ranges. Both parts rely on pieces being in
 * render order, which follows from walking the markers in order.
 */
#include "resample-core/stretch/stretch_window.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "pcm-core/numeric.hpp"
#include "resample-core/stretch/stretch_profile.hpp"
#include "resample-core/stretch/wsola_grains.hpp"

namespace resample_core {

namespace {

constexpr std::size_t kWindowCancelStride = 32;

StretchError window_error(StretchErrorKind kind) { return StretchError::of(kind); }

inline std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) noexcept {
  // Adds the remainder's 1 after dividing, because a + b - 1 could overflow. For 10 and 4 this is
  // 2 + 1 = 3.
  return a / b + (a % b != 0 ? 1 : 0);
}

// Each span at least ceil(other / 4): the 1/4..4 rule of the time map.
inline bool ratio_ok(std::uint64_t source_span, std::uint64_t render_span) noexcept {
  // For a source span of 100 the render span may be 25 to 400: 24 is below ceil(100 / 4), and 401
  // would need a source span of 101.
  return render_span >= ceil_div(source_span, 4) && source_span >= ceil_div(render_span, 4);
}

inline bool intersects(const StretchPiece& p, std::uint64_t start, std::uint64_t end) noexcept {
  // Ranges are half-open, so a piece that only touches the window is left out, as is a piece with
  // no render frames.
  return p.render_start < p.render_end && p.render_start < end && p.render_end > start;
}

// Source frames that rendering render offsets [a, b) of `piece` reads.
FrameRange piece_reads(const WsolaSettings& st, const StretchPiece& piece, std::uint64_t a,
                       std::uint64_t b) {
  // The caller passes b of at least 1 and at most the render span of the piece, so b - 1 below
  // cannot wrap. The result is a range that covers the reads, not an exact list of them.
  const std::uint64_t s0 = piece.source_start;
  const std::uint64_t s1 = piece.source_end;
  if (piece_is_direct(piece)) return {s0 + a, s0 + b};

  const std::uint64_t n = st.hop;
  const std::uint64_t ls = piece_source_span(piece);
  const std::uint64_t lr = piece_render_span(piece);
  const std::uint64_t block_len = kGrainsPerBlock * n;
  std::uint64_t first_block = a / block_len;
  // An offset within the first hop of a block also needs the block before it, so the range starts
  // one block earlier.
  if (first_block != 0 && a - first_block * block_len < n) --first_block;
  const pcm_core::u128 last_grain = std::min<pcm_core::u128>(
      (lr - 1) / n, static_cast<pcm_core::u128>(kGrainsPerBlock) * ((b - 1) / block_len + 1));
  const pcm_core::u128 first_grain =
      first_block == 0 ? 0
                       : static_cast<pcm_core::u128>(first_block) * kGrainsPerBlock - kGrainLeadIn;

  // Scales a render offset to the source in proportion, multiplying first to keep precision. If
  // first_grain * n is 480 and the piece shrinks 2000 source frames to 1000, the nominal offset is
  // 960; a radius of 100 then puts lo at s0 + 860.
  const pcm_core::u128 first_nominal = first_grain * n * ls / lr;
  pcm_core::u128 lo = first_nominal > st.radius ? s0 + first_nominal - st.radius : s0;
  pcm_core::u128 hi =
      s0 + n * last_grain * ls / lr + st.radius + 2 * static_cast<pcm_core::u128>(n);
  if (hi > UINT64_MAX) hi = UINT64_MAX;
  if (hi > s1) {
    // Reads past the piece end reflect back into it.
    const pcm_core::u128 twice = 2 * static_cast<pcm_core::u128>(s1);
    // With s1 at 1000 and hi at 1100, the reads reach back to 900, so lo may drop to 900 and hi
    // becomes 1000. Reflection is limited to s0.
    const pcm_core::u128 back = twice > hi ? std::max<pcm_core::u128>(twice - hi, s0) : s0;
    lo = std::min(lo, back);
    hi = s1;
  }
  // Render offsets near either end of the piece also need the first or last edge frames of its
  // source, which the grain estimate may not cover.
  const std::uint64_t edge = piece_edge_length(st, piece);
  if (a < edge) {
    lo = std::min<pcm_core::u128>(lo, s0);
    hi = std::max<pcm_core::u128>(hi, s0 + edge);
  }
  if (b > lr - edge) {
    lo = std::min<pcm_core::u128>(lo, s1 - edge);
    hi = std::max<pcm_core::u128>(hi, s1);
  }
  return {static_cast<std::uint64_t>(lo), static_cast<std::uint64_t>(hi)};
}

// The window being planned and the vector that receives its pieces. It does not own the vector,
// which must outlive it.
struct SegmentPlan {
  std::vector<StretchPiece>* out;
  std::uint64_t window_start;
  std::uint64_t window_end;
};

// Drops pieces outside the window. Callers may therefore walk a segment from its start, so that
// the split points do not depend on where the window begins.
void keep(const SegmentPlan& plan, const StretchPiece& piece) {
  if (intersects(piece, plan.window_start, plan.window_end)) plan.out->push_back(piece);
}

// Splits stretched segment (s0, r0) -> (s1, r1) at the attacks it can protect. Returns the
// source position below which attacks were consulted.
std::expected<std::uint64_t, StretchError> split_at_attacks(
    const SegmentPlan& plan, std::span<const std::uint64_t> attacks, const WsolaSettings& st,
    std::uint64_t s0, std::uint64_t s1, std::uint64_t r0, std::uint64_t r1, bool fade_in,
    bool fade_out, CancelCheck cancel) {
  // A protected attack gets pre frames before it and post frames after it. With an edge of 240
  // these are 48 and 480, so an attack at 10000 protects source 9952..10480.
  const std::uint64_t pre = st.edge / 5;
  const std::uint64_t post = 2 * st.edge;
  // Selects the attacks in [s0, s1); the binary searches need the list in ascending order.
  const auto first = std::lower_bound(attacks.begin(), attacks.end(), s0);
  const auto last = std::lower_bound(first, attacks.end(), s1);
  const std::uint64_t stop_at = std::min(plan.window_end, r1);

  // v and w are the source and render positions up to which the segment has been divided so far.
  std::uint64_t v = s0;
  std::uint64_t w = r0;
  bool first_piece = true;
  std::size_t index = 0;
  for (auto it = first; it != last; ++it, ++index) {
    if (index % kWindowCancelStride == 0 && cancel())
      return std::unexpected(window_error(StretchErrorKind::Cancelled));
    const std::uint64_t c = *it;
    // Maps the attack into the render range in proportion: with source 0..1000 and render 0..2000,
    // an attack at 300 lands at 600. The product needs 128 bits.
    const auto e = r0 + static_cast<std::uint64_t>(static_cast<pcm_core::u128>(r1 - r0) * (c - s0) /
                                                   (s1 - s0));
    // The values are unsigned, so an attack closer than pre to zero would wrap in the subtractions
    // below.
    if (c < pre || e < pre) continue;
    const std::uint64_t cs = c - pre;
    const std::uint64_t es = e - pre;
    // The protected piece must start after the previous one ends, which leaves a stretched piece
    // of nonzero length between them. Attacks too close together are passed over.
    if (cs <= v || es <= w) continue;
    // c < s1 and post is small, but keep the sums in 128 bits near the top of the range.
    const pcm_core::u128 ce = static_cast<pcm_core::u128>(c) + post;
    const pcm_core::u128 ee = static_cast<pcm_core::u128>(e) + post;
    if (ce >= s1 || ee >= r1) continue;
    // Protecting the attack moves all stretching into the gap before it and the rest after it, and
    // both must keep the ratio rule. A gap of 400 source frames and 90 render frames fails because
    // it needs 100; the attack then stays in stretched audio.
    if (!ratio_ok(cs - v, es - w)) continue;
    if (!ratio_ok(s1 - static_cast<std::uint64_t>(ce), r1 - static_cast<std::uint64_t>(ee))) {
      continue;
    }
    // Fades belong to the outer ends of the segment, so joins made by the split get none. The
    // protected piece has equal source and render lengths.
    keep(plan, {v, cs, w, es, first_piece && fade_in, false});
    keep(plan, {cs, static_cast<std::uint64_t>(ce), es, static_cast<std::uint64_t>(ee), false,
                false});
    first_piece = false;
    v = static_cast<std::uint64_t>(ce);
    w = static_cast<std::uint64_t>(ee);
    if (w >= stop_at) {
      keep(plan, {v, s1, w, r1, false, fade_out});
      // Attacks after c could only alter pieces past the window, so the walk stops, and c + 1
      // records that c itself was used.
      return c + 1;
    }
  }
  // The stretched rest of the segment; if no attack was protected, this is the whole segment.
  keep(plan, {v, s1, w, r1, first_piece && fade_in, fade_out});
  return s1;
}

// Leaves the ranges sorted, nonempty and apart. Touching ranges are joined too: [5, 9), [0, 3),
// [3, 5) become [0, 9).
void sort_and_merge(std::vector<FrameRange>& ranges) {
  std::erase_if(ranges, [](const FrameRange& r) { return r.start >= r.end; });
  std::sort(ranges.begin(), ranges.end(), [](const FrameRange& a, const FrameRange& b) {
    return a.start < b.start || (a.start == b.start && a.end < b.end);
  });
  std::size_t out = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (out > 0 && ranges[i].start <= ranges[out - 1].end) {
      ranges[out - 1].end = std::max(ranges[out - 1].end, ranges[i].end);
    } else {
      // out never passes i, so writing in place cannot overwrite a range that is still to be read.
      ranges[out++] = ranges[i];
    }
  }
  ranges.resize(out);
}

// The piece of `in` equal to `piece`, found by its render start.
const StretchPiece* find_twin(const std::vector<StretchPiece>& in, const StretchPiece& piece) {
  // The search needs pieces in render order. The returned pointer refers into the vector and is
  // valid only while that stays unchanged.
  const auto it = std::lower_bound(
      in.begin(), in.end(), piece.render_start,
      [](const StretchPiece& p, std::uint64_t r) { return p.render_start < r; });
  for (auto j = it; j != in.end() && j->render_start == piece.render_start; ++j) {
    if (*j == piece) return &*j;
  }
  return nullptr;
}

inline FrameRange cut(std::uint64_t a, std::uint64_t b, const StretchWindow& w) noexcept {
  // Without an overlap the result has start at or past end; sort_and_merge removes such ranges
  // later.
  return {std::max(a, w.render_start), std::min(b, w.render_end)};
}

}  // namespace

std::expected<StretchWindow, StretchError> render_stretch_window(const AttackList& attacks,
                                                                 const TimeMap& map,
                                                                 std::uint64_t start,
                                                                 std::uint64_t end,
                                                                 const WsolaSettings& settings,
                                                                 CancelCheck cancel) {
  if (cancel()) return std::unexpected(window_error(StretchErrorKind::Cancelled));
  if (time_map_source_end(map) != attacks.length) {
    return std::unexpected(window_error(StretchErrorKind::SourceFormat));
  }
  if (start > end || time_map_render_end(map) < end) {
    return std::unexpected(window_error(StretchErrorKind::RenderRange));
  }
  // Checks the whole map, so a bad ratio outside the requested window is an error as well.
  if (auto ok = time_map_check_ratio(map); !ok) return std::unexpected(ok.error());

  StretchWindow window;
  window.source_length = attacks.length;
  window.render_start = start;
  window.render_end = end;
  window.sample_rate = settings.sample_rate;

  const auto m = map.markers();
  std::uint64_t consulted = 0;
  try {
    const SegmentPlan plan{&window.pieces, start, end};
    for (std::size_t i = 0; i + 1 < m.size(); ++i) {
      if (i % kWindowCancelStride == 0 && cancel())
        return std::unexpected(window_error(StretchErrorKind::Cancelled));
      const WarpMarker a = m[i];
      const WarpMarker b = m[i + 1];
      if (a.source == b.source) continue;  // inserted frames stay silent
      // Dropped segments (zero render span) intersect no window.
      if (!(a.render < b.render && a.render < end && b.render > start)) continue;
      // A neighbouring segment that inserts frames or drops source leaves a break at this end, so
      // the piece fades there. With markers (0, 0), (100, 100), (100, 200), (300, 400), the first
      // segment fades out and the last fades in.
      const bool fade_in = i > 0 && (m[i - 1].source == a.source || m[i - 1].render == a.render);
      const bool fade_out =
          i + 2 < m.size() && (m[i + 2].source == b.source || m[i + 2].render == b.render);
      // Equal spans need no stretching, so attacks are not looked up and consulted stays as it is.
      if (b.source - a.source == b.render - a.render) {
        keep(plan, {a.source, b.source, a.render, b.render, fade_in, fade_out});
        continue;
      }
      auto upto = split_at_attacks(plan, attacks.positions, settings, a.source, b.source,
                                   a.render, b.render, fade_in, fade_out, cancel);
      if (!upto) return std::unexpected(upto.error());
      consulted = std::max(consulted, *upto);
    }

    bool any = false;
    for (const StretchPiece& p : window.pieces) {
      // Offsets are relative to the piece and clipped to the window: a piece at render 1000..3000
      // in a window 2500..5000 gives 1500 to 2000.
      const std::uint64_t from = std::max(start, p.render_start) - p.render_start;
      const std::uint64_t to = std::min(end, p.render_end) - p.render_start;
      const FrameRange reads = piece_reads(settings, p, from, to);
      // The first piece sets the bounds and later ones widen them, so the default values do not
      // enter the minimum. The support is one range and may include unread gaps between pieces.
      window.support_start = any ? std::min(window.support_start, reads.start) : reads.start;
      window.support_end = any ? std::max(window.support_end, reads.end) : reads.end;
      any = true;
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(window_error(StretchErrorKind::Capacity));
  } catch (const std::length_error&) {
    return std::unexpected(window_error(StretchErrorKind::Capacity));
  }

  const std::uint64_t ms = attack_hop(settings.sample_rate);
  // Rounds up to whole attack hops: with a hop of 48, a consulted position of 100 gives 144. The
  // limit to source_length follows because the last hop may be short.
  const pcm_core::u128 rounded = static_cast<pcm_core::u128>(ceil_div(consulted, ms)) * ms;
  window.attack_extent =
      static_cast<std::uint64_t>(std::min<pcm_core::u128>(rounded, window.source_length));
  return window;
}

std::expected<FrameRange, StretchError> stored_output_selection(const StretchWindow& window) {
  // Equal bounds are allowed and give an empty range.
  if (window.render_start > window.render_end) {
    return std::unexpected(window_error(StretchErrorKind::RenderRange));
  }
  return FrameRange{window.render_start, window.render_end};
}

std::expected<std::vector<FrameRange>, StretchError> stretch_window_changes(
    const StretchWindow& old_window, const StretchWindow& new_window,
    std::span<const FrameRange> changed_source, CancelCheck cancel) {
  if (cancel()) return std::unexpected(window_error(StretchErrorKind::Cancelled));
  // Pieces are compared by position, which has meaning only when both windows cover the same
  // render range of a source with the same length and rate.
  if (old_window.sample_rate != new_window.sample_rate ||
      old_window.source_length != new_window.source_length ||
      old_window.render_start != new_window.render_start ||
      old_window.render_end != new_window.render_end) {
    return std::unexpected(window_error(StretchErrorKind::SourceFormat));
  }
  for (const FrameRange& r : changed_source) {
    if (r.start > r.end || r.end > old_window.source_length) {
      return std::unexpected(window_error(StretchErrorKind::SourceFormat));
    }
  }
  try {
    std::vector<FrameRange> changed(changed_source.begin(), changed_source.end());
    // The search below needs ranges whose ends ascend, which holds only after sorting and merging.
    sort_and_merge(changed);

    std::vector<FrameRange> out;
    for (std::size_t i = 0; i < old_window.pieces.size(); ++i) {
      if (i % kWindowCancelStride == 0 && cancel())
        return std::unexpected(window_error(StretchErrorKind::Cancelled));
      const StretchPiece& p = old_window.pieces[i];
      // A piece that is missing from the new window changes all the output it covered.
      if (find_twin(new_window.pieces, p) == nullptr) {
        out.push_back(cut(p.render_start, p.render_end, old_window));
        continue;
      }
      // Changed ranges are sorted and disjoint: the first that may overlap [s0, s1) is the
      // first ending after s0.
      auto it = std::upper_bound(changed.begin(), changed.end(), p.source_start,
                                 [](std::uint64_t s, const FrameRange& r) { return s < r.end; });
      for (; it != changed.end() && it->start < p.source_end; ++it) {
        if (piece_is_direct(p)) {
          // Direct pieces map frame by frame. For source 1000..2000 at render 5000..6000, a change
          // in 1200..1300 marks only 5200..5300.
          const std::uint64_t lo = std::max(it->start, p.source_start) - p.source_start;
          const std::uint64_t hi = std::min(it->end, p.source_end) - p.source_start;
          out.push_back(cut(p.render_start + lo, p.render_start + hi, old_window));
        } else {
          // A stretched piece has no such frame-by-frame mapping, so one overlapping change marks
          // it whole and further ranges add nothing.
          out.push_back(cut(p.render_start, p.render_end, old_window));
          break;
        }
      }
    }
    for (std::size_t i = 0; i < new_window.pieces.size(); ++i) {
      if (i % kWindowCancelStride == 0 && cancel())
        return std::unexpected(window_error(StretchErrorKind::Cancelled));
      const StretchPiece& p = new_window.pieces[i];
      // The first loop sees only old pieces, so new ones without a match must be added here.
      if (find_twin(old_window.pieces, p) == nullptr) {
        out.push_back(cut(p.render_start, p.render_end, new_window));
      }
    }
    // Old and new pieces often cover the same frames, so the collected ranges can overlap until
    // they are merged.
    sort_and_merge(out);
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(window_error(StretchErrorKind::Capacity));
  }
}

}  // namespace resample_core
