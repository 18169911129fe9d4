/*
 * Builds pitch contours, reads the pitch at a source position, and finds voiced or differing
 * stretches. Contours made from points or a track pass one order check, and the lookups depend on
 * it: they search by position and divide by the distance between neighbours. Between two voiced
 * points the pitch moves evenly in cents; an unvoiced point silences everything up to the next
 * point.
 */
#include "pitch-core/correction/pitch_contour.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "pcm-core/numeric.hpp"
#include "pitch-core/contour/cents.hpp"

namespace pitch_core {

namespace {

bool points_in_order(const std::vector<ContourPoint>& points,
                     std::uint64_t source_frames) noexcept {
  // Checking only the last point is enough, because the loop below makes the positions strictly
  // increase.
  if (!points.empty() && points.back().source_position >= source_frames) return false;
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (points[i - 1].source_position >= points[i].source_position) return false;
  }
  return true;
}

// Both voiced and further apart than the tolerance.
bool audibly_different(std::optional<float> a, std::optional<float> b) noexcept {
  // A voiced position against an unvoiced one does not count as a difference.
  if (!a || !b) return false;
  const double cents = cents_between(static_cast<double>(*a), static_cast<double>(*b));
  return std::fabs(cents) > kContourPitchToleranceCents;
}

}  // namespace

std::expected<PitchContour, PitchAnalysisError> pitch_contour_from_track(
    const PitchTrack& track) {
  std::vector<ContourPoint> points;
  points.reserve(track.frames.size());
  for (const PitchFrame& frame : track.frames) {
    points.push_back(ContourPoint{frame.pitch, frame.source_position});
  }
  return pitch_contour_from_points(std::move(points), track.source_frames, track.source_rate);
}

std::expected<PitchContour, PitchAnalysisError> pitch_contour_from_points(
    std::vector<ContourPoint> points, std::uint64_t source_frames, std::uint32_t source_rate) {
  if (!points_in_order(points, source_frames)) {
    return std::unexpected(PitchAnalysisError::invalid_input(kInvalidContourReason));
  }
  return PitchContour{std::move(points), source_frames, source_rate};
}

namespace {

// The pitch at `position` given `after`, the first point past it.
std::optional<float> pitch_before(const PitchContour& contour, std::uint64_t position,
                                  std::vector<ContourPoint>::const_iterator after) noexcept {
  const auto& points = contour.points;
  if (after == points.begin()) return std::nullopt;
  const ContourPoint& here = *(after - 1);
  if (!here.pitch) return std::nullopt;
  // The pitch is held when there is nothing voiced to move towards. Landing on a point or between
  // equal pitches also returns the stored value, free of rounding.
  if (after == points.end() || !after->pitch || position == here.source_position ||
      *after->pitch == *here.pitch) {
    return here.pitch;
  }
  const double from = static_cast<double>(*here.pitch);
  const double to = static_cast<double>(*after->pitch);
  const double t = static_cast<double>(position - here.source_position) /
                   static_cast<double>(after->source_position - here.source_position);
  // Interpolates on a logarithmic scale: from 220 Hz at 0 to 440 Hz at 100, position 50 is 600
  // cents up, about 311.1 Hz, not 330.
  const double cents = cents_between(to, from);
  return pcm_core::hz_as_f32(from * std::exp2(cents * t / 1200.0));
}

constexpr auto kPointAfter = [](std::uint64_t pos, const ContourPoint& p) noexcept {
  return pos < p.source_position;
};

}  // namespace

std::optional<float> pitch_at(const PitchContour& contour, std::uint64_t position) noexcept {
  if (position >= contour.source_frames) return std::nullopt;
  const auto& points = contour.points;
  if (points.empty()) return std::nullopt;
  return pitch_before(contour, position,
                      std::upper_bound(points.begin(), points.end(), position, kPointAfter));
}

// Gives the same answer as the overload without a cursor; the cursor only chooses where the search
// starts, so a stale one costs time, not correctness. It is left alone when the position is
// outside the source or the contour is empty.
std::optional<float> pitch_at(const PitchContour& contour, std::uint64_t position,
                              std::size_t& cursor) noexcept {
  if (position >= contour.source_frames) return std::nullopt;
  const auto& points = contour.points;
  if (points.empty()) return std::nullopt;
  // Onwards from the point the cursor holds while it lies at or before the position (a
  // few steps, then a search of the rest); from the start otherwise.
  auto from = points.begin();
  if (cursor < points.size() && points[cursor].source_position <= position) {
    from = points.begin() + static_cast<std::ptrdiff_t>(cursor);
  }
  auto after = from;
  for (int step = 0; step < 4 && after != points.end() && after->source_position <= position; ++step) ++after;
  if (after != points.end() && after->source_position <= position) {
    after = std::upper_bound(after, points.end(), position, kPointAfter);
  }
  // Leaves the cursor on the point at or before the position, ready for the next lookup further
  // on, or on 0 when there is none.
  cursor = after == points.begin() ? 0 : static_cast<std::size_t>(after - points.begin()) - 1;
  return pitch_before(contour, position, after);
}

// A region runs from the first voiced frame to the next unvoiced one: frames at 100 and 200 voiced
// and 300 unvoiced give 100 to 300.
std::vector<SourceSpan> voiced_regions(const PitchTrack& track) {
  std::vector<SourceSpan> regions;
  bool in_run = false;
  std::uint64_t run_start = 0;
  for (const PitchFrame& frame : track.frames) {
    if (frame.pitch) {
      if (!in_run) run_start = frame.source_position;
      in_run = true;
    } else {
      if (in_run && run_start <= frame.source_position) {
        regions.push_back(SourceSpan{run_start, frame.source_position});
      }
      in_run = false;
    }
  }
  // A run still open after the last frame extends to the end of the source.
  if (in_run && run_start <= track.source_frames) {
    regions.push_back(SourceSpan{run_start, track.source_frames});
  }
  return regions;
}

std::vector<SourceSpan> differing_spans(const PitchContour& first,
                                        const PitchContour& second) {
  std::vector<SourceSpan> spans;
  const std::uint64_t frames = first.source_frames;
  // Cursors on the first point strictly after p in each contour; they only move forward.
  std::size_t i = 0;
  std::size_t j = 0;
  std::uint64_t p = 0;
  while (p < frames) {
    while (i < first.points.size() && first.points[i].source_position <= p) ++i;
    while (j < second.points.size() && second.points[j].source_position <= p) ++j;
    const std::uint64_t next_first =
        i < first.points.size() ? first.points[i].source_position : frames;
    const std::uint64_t next_second =
        j < second.points.size() ? second.points[j].source_position : frames;
    // A second contour with a longer source can have points past our end.
    const std::uint64_t e = std::min({next_first, next_second, frames});
    // Within a segment both pitches are constant or linear in cents, so their gap is widest at an
    // end and testing p and e - 1 covers it. Both next points lie past p, so e - 1 is never below
    // p.
    const bool differs = audibly_different(pitch_at(first, p), pitch_at(second, p)) ||
                         audibly_different(pitch_at(first, e - 1), pitch_at(second, e - 1));
    if (differs) {
      // Touching segments are joined: 0 to 100 and 100 to 200 become one span.
      if (!spans.empty() && spans.back().end == p) {
        spans.back().end = e;
      } else {
        spans.push_back(SourceSpan{p, e});
      }
    }
    p = e;
  }
  return spans;
}

// Compares points only; source length and rate play no part.
bool contour_points_equal(const PitchContour& a, const PitchContour& b) noexcept {
  return a.points == b.points;
}

}  // namespace pitch_core
