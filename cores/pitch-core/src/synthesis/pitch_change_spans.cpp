/*
 * Finds the source spans that sound different after one pitch target replaces another. Each target
 * is first compared with the source contour, which gives two lists of differing spans. A walk with
 * one index per list then clips them to a window, drops spans that match in both lists and have
 * equal target points, and appends the rest through emit. The window is either the whole source or
 * the reach of each epoch region in turn. The last two functions work on finished lists: one sorts
 * and merges, the other first adds formant and guide changes. Spans are half-open, [start, end).
 */
#include "pitch-core/synthesis/pitch_change_spans.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <utility>

#include "pitch-core/synthesis/synthesis_render.hpp"

namespace pitch_core {

namespace {

// Two spans tie only when both start and end match, so binary_search in voice_change_spans can use
// this order as an exact lookup.
bool span_less(const SourceSpan& a, const SourceSpan& b) noexcept {
  return a.start != b.start ? a.start < b.start : a.end < b.end;
}

bool same_clock(const PitchContour& a, const PitchContour& b) noexcept {
  return a.source_rate == b.source_rate && a.source_frames == b.source_frames;
}

// Appends [s, e), growing the last span instead when it reaches s.
void emit(std::vector<SourceSpan>& out, std::uint64_t s, std::uint64_t e) {
  assert(e >= s && "ordered pitch synthesis interval");
  // Only the last span is examined and its start never moves back, so calls must arrive in
  // ascending start order for the list to stay sorted and merged. Touching counts as reaching:
  // [10, 20) then [20, 30) gives [10, 30).
  if (!out.empty() && out.back().end >= s) {
    // The maximum keeps a nested span from shortening the last one: [10, 40) then [15, 20) stays
    // [10, 40).
    out.back().end = std::max(out.back().end, e);
  } else {
    out.push_back(SourceSpan{s, e});
  }
}

// The points from the last one at or before `span.start` (or the first) up to and
// including the first one at or after `span.end` (or the last).
std::span<const ContourPoint> points_around(const PitchContour& contour, SourceSpan span) {
  const auto& points = contour.points;
  if (points.empty()) return {};
  const auto by_position = [](const ContourPoint& p, std::uint64_t pos) {
    return p.source_position < pos;
  };
  // Finds the first point past the start, so one step back is the last point at or before it. With
  // points at 0, 100, 200 and 300 and the span [120, 200), lo is 1 and hi is 2: the points at 100
  // and 200.
  const auto after_start = std::upper_bound(
      points.begin(), points.end(), span.start,
      [](std::uint64_t pos, const ContourPoint& p) { return pos < p.source_position; });
  const std::size_t lo =
      after_start == points.begin() ? 0 : static_cast<std::size_t>(after_start - points.begin()) - 1;
  const auto at_end = std::lower_bound(points.begin(), points.end(), span.end, by_position);
  const std::size_t hi = at_end == points.end()
                             ? points.size() - 1
                             : static_cast<std::size_t>(at_end - points.begin());
  // With sorted points this needs an empty span at a position several points share: lo is the last
  // of them and hi the first. Without the test the unsigned hi - lo would wrap.
  if (hi < lo) return {};
  return std::span<const ContourPoint>(points).subspan(lo, hi - lo + 1);
}

// The bracketing points take part too, so moving a point just outside the span makes the targets
// unequal even when the points inside it agree.
bool targets_equal_around(const PitchContour& old_target, const PitchContour& new_target,
                          SourceSpan span) {
  const std::span<const ContourPoint> a = points_around(old_target, span);
  const std::span<const ContourPoint> b = points_around(new_target, span);
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Index of the first span that ends after `window_start`.
std::size_t first_reaching(const std::vector<SourceSpan>& spans, std::uint64_t window_start) {
  // Searches by end, so the ends must ascend as well. A span ending exactly at window_start shares
  // no frame with the window and is skipped; if none reaches it, the result is the list's size.
  const auto it = std::upper_bound(
      spans.begin(), spans.end(), window_start,
      [](std::uint64_t pos, const SourceSpan& s) { return pos < s.end; });
  return static_cast<std::size_t>(it - spans.begin());
}

// Walks the spans where the old and the new target differ from the source, clipped to
// the window, and emits those whose sound changes.
void changes_in_window(const std::vector<SourceSpan>& old_diff,
                       const std::vector<SourceSpan>& new_diff, const PitchContour& old_target,
                       const PitchContour& new_target, SourceSpan window,
                       std::vector<SourceSpan>& out) {
  // Clipping to a reversed window could give a span that ends before it starts, which emit asserts
  // against.
  if (window.start >= window.end) return;
  const auto clipped = [&](const std::vector<SourceSpan>& list,
                           std::size_t i) -> std::optional<SourceSpan> {
    // As the starts ascend, the first span at or past the window's end finishes this list, just as
    // running out of spans does.
    if (i >= list.size() || list[i].start >= window.end) return std::nullopt;
    return SourceSpan{std::max(list[i].start, window.start), std::min(list[i].end, window.end)};
  };
  std::size_t i = first_reaching(old_diff, window.start);
  std::size_t j = first_reaching(new_diff, window.start);
  while (true) {
    const std::optional<SourceSpan> a = clipped(old_diff, i);
    const std::optional<SourceSpan> b = clipped(new_diff, j);
    if (!a && !b) break;
    // Equality is judged after clipping: old [10, 50) and new [30, 50) are the same span in the
    // window [30, 60). Differing from the source on both sides is no change in itself, since both
    // targets may shift the span alike, so their points decide.
    if (a && b && *a == *b) {
      if (!targets_equal_around(old_target, new_target, *a)) emit(out, a->start, a->end);
      ++i;
      ++j;
    } else if (a && (!b || a->start <= b->start)) {
      // The earlier start goes out first and only its index advances, which keeps the order emit
      // needs. Points are not compared here, so partly overlapping spans are reported whole: old
      // [0, 100) and new [50, 150) become [0, 150).
      emit(out, a->start, a->end);
      ++i;
    } else {
      emit(out, b->start, b->end);
      ++j;
    }
  }
}

struct DiffLists {
  std::vector<SourceSpan> old_diff;
  std::vector<SourceSpan> new_diff;
};

// Steps shared by the whole-source and the per-region walks: the clock check, and
// nothing to do when the targets are equal.
std::expected<std::optional<DiffLists>, SynthesisError> prepare(const PitchContour& source,
                                                                const PitchContour& old_target,
                                                                const PitchContour& new_target) {
  if (!same_clock(source, old_target) || !same_clock(source, new_target)) {
    return std::unexpected(SynthesisError::invalid_input(kMismatchedChangeClocksReason));
  }
  // An empty optional means success with no change, kept apart from the error case; it also spares
  // both comparisons with the source.
  if (contour_points_equal(old_target, new_target)) return std::optional<DiffLists>{};
  return DiffLists{differing_spans(source, old_target), differing_spans(source, new_target)};
}

}  // namespace

std::expected<std::vector<SourceSpan>, SynthesisError> pitch_changes(
    const PitchContour& source, const PitchContour& old_target,
    const PitchContour& new_target) {
  auto lists = prepare(source, old_target, new_target);
  if (!lists) return std::unexpected(lists.error());
  std::vector<SourceSpan> out;
  // The outer test above was for an error; this one is for equal targets, which give an empty
  // list.
  if (!*lists) return out;
  changes_in_window((*lists)->old_diff, (*lists)->new_diff, old_target, new_target,
                    SourceSpan{0, source.source_frames}, out);
  return out;
}

std::expected<std::vector<SourceSpan>, SynthesisError> pitch_changes_in_regions(
    const PitchContour& source, const PitchContour& old_target,
    const PitchContour& new_target, std::span<const EpochRegion> regions) {
  auto lists = prepare(source, old_target, new_target);
  if (!lists) return std::unexpected(lists.error());
  std::vector<SourceSpan> out;
  if (!*lists) return out;
  // The difference lists are computed once and walked again for each region. All windows append to
  // the same output, so changes that touch across a region boundary join into one span.
  for (std::size_t i = 0; i < regions.size(); ++i) {
    changes_in_window((*lists)->old_diff, (*lists)->new_diff, old_target, new_target,
                      epoch_region_reach(regions, i, source.source_rate), out);
  }
  return out;
}

std::expected<std::vector<SourceSpan>, SynthesisError> build_pitch_changes(
    const SynthesisSource& source, const PitchContour& old_target,
    const PitchContour& new_target) {
  if (!source.contour) {
    return std::unexpected(SynthesisError::invalid_input(kMismatchedChangeClocksReason));
  }
  const PitchContour& contour = *source.contour;
  // The region walk is used only when the prepared range covers the whole contour. For a partly
  // prepared source the walk over all frames is used instead, which does not depend on the
  // regions.
  if (source.region_start == 0 && source.region_end >= contour.source_frames) {
    return pitch_changes_in_regions(contour, old_target, new_target, source.regions);
  }
  return pitch_changes(contour, old_target, new_target);
}

std::vector<SourceSpan> merge_change_spans(std::vector<SourceSpan> spans) {
  // Sorting gives emit its ascending starts: [30, 40), [10, 20), [20, 25) and [50, 50) become [10,
  // 25) and [30, 40).
  std::sort(spans.begin(), spans.end(), span_less);
  std::vector<SourceSpan> out;
  out.reserve(spans.size());
  for (const SourceSpan& span : spans) {
    if (span.end <= span.start) {
      // An empty span adds no frames; it only disappears into a span that reaches it.
      continue;
    }
    emit(out, span.start, span.end);
  }
  return out;
}

std::vector<SourceSpan> voice_change_spans(std::vector<SourceSpan> changes,
                                           const VoiceChangeSide& old_plan,
                                           const VoiceChangeSide& new_plan,
                                           std::uint64_t source_frames) {
  const bool same_formant = old_plan.formant_semitones == new_plan.formant_semitones;
  const bool same_guide_presence = old_plan.guides.has_value() == new_plan.guides.has_value();
  // A formant change, or guides on one side only, marks the whole source as changed, so the pitch
  // changes passed in no longer matter.
  if (!same_formant || !same_guide_presence) {
    return {SourceSpan{0, source_frames}};
  }
  // Both sides agree on having guides by now, so testing the old one also covers reading the new
  // one.
  if (old_plan.guides) {
    const std::span<const SourceSpan> old_guides = *old_plan.guides;
    const std::span<const SourceSpan> new_guides = *new_plan.guides;
    // This comparison depends on order. The same guides listed in another order go on to the
    // searches below, which then add nothing.
    if (!std::equal(old_guides.begin(), old_guides.end(), new_guides.begin(),
                    new_guides.end())) {
      const auto sorted = [](std::span<const SourceSpan> list) {
        std::vector<SourceSpan> copy(list.begin(), list.end());
        std::sort(copy.begin(), copy.end(), span_less);
        return copy;
      };
      const std::vector<SourceSpan> old_sorted = sorted(old_guides);
      const std::vector<SourceSpan> new_sorted = sorted(new_guides);
      // Guides found on one side only are added from both sides. Old [20, 30) against new [20, 35)
      // adds both, and the merge leaves [20, 35).
      for (const SourceSpan& span : old_guides) {
        if (!std::binary_search(new_sorted.begin(), new_sorted.end(), span, span_less)) {
          changes.push_back(span);
        }
      }
      for (const SourceSpan& span : new_guides) {
        if (!std::binary_search(old_sorted.begin(), old_sorted.end(), span, span_less)) {
          changes.push_back(span);
        }
      }
    }
  }
  // Widened spans and guide spans can overlap each other and the pitch changes; callers
  // rely on an ascending, merged list.
  return merge_change_spans(std::move(changes));
}

}  // namespace pitch_core
