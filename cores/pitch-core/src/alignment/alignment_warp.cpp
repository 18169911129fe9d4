/*
 * Builds the time map that moves the recorded range [start, end) toward the timing of the
 * reference. It walks the matches in order, blends each note length, and each gap between
 * neighbouring matched notes, with its reference counterpart, and adds the results up into a
 * running render position. Each note edge becomes a marker tying a source frame to a render frame,
 * both relative to start. Time outside those notes and gaps keeps its recorded length, and a map
 * that moves nothing is returned as the identity.
 */
#include "pitch-core/alignment/alignment_warp.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "pcm-core/numeric.hpp"

namespace pitch_core {

namespace {

constexpr std::uint64_t kOne32 = std::uint64_t{1} << 32;

AlignmentError capacity() {
  return AlignmentError::from_stretch(
      resample_core::StretchError::of(resample_core::StretchErrorKind::Capacity));
}

// A LowConfidence match also has a reference but does not move time; its frames become part of the
// gap before the next qualifying note.
bool moves_time(const ReferenceMatch& match) noexcept {
  return match.reference &&
         (match.status == MatchStatus::Matched || match.status == MatchStatus::Manual);
}

// Lengths blended by the strength s in 32.32 fixed point, rounded half up. The result
// lies between p and q, so it fits.
class Blend {
 public:
  explicit Blend(float strength) noexcept {
    const double scaled = std::round(static_cast<double>(strength) * static_cast<double>(kOne32));
    // A valid config keeps the strength within 0..=1; clamp so the complement stays >= 0.
    s_ = std::min(pcm_core::saturate_cast<std::uint64_t>(scaled), kOne32);
  }
  // At strength 0.25, lengths 100 and 200 give 125. The products need up to 97 bits, hence the
  // 128-bit sum.
  std::uint64_t operator()(std::uint64_t p, std::uint64_t q) const noexcept {
    const pcm_core::u128 sum = static_cast<pcm_core::u128>(p) * (kOne32 - s_) +
                               static_cast<pcm_core::u128>(q) * s_ + (pcm_core::u128{1} << 31);
    return static_cast<std::uint64_t>(sum >> 32);
  }

 private:
  std::uint64_t s_ = 0;
};

// Reference frames to source frames, relative to the first qualifying reference start.
class ReferenceClock {
 public:
  ReferenceClock(std::uint64_t origin, std::uint32_t source_rate,
                 std::uint32_t reference_rate) noexcept
      : origin_(origin), source_rate_(source_rate), reference_rate_(reference_rate) {}

  // Adding half the reference rate rounds to the nearest frame. With origin 48000, source rate
  // 44100 and reference rate 48000, x = 96000 gives 44100.
  std::optional<std::uint64_t> operator()(std::uint64_t x) const noexcept {
    if (x < origin_ || reference_rate_ == 0) return std::nullopt;
    const pcm_core::u128 scaled =
        static_cast<pcm_core::u128>(x - origin_) * source_rate_ + reference_rate_ / 2;
    return pcm_core::narrow_u128<std::uint64_t>(scaled / reference_rate_);
  }

 private:
  std::uint64_t origin_ = 0;
  std::uint32_t source_rate_ = 0;
  std::uint32_t reference_rate_ = 0;
};

// Reads back(), so the list must already hold a marker. Dropping exact repeats matters when a note
// starts at frame 0 or touches the one before it.
void append(std::vector<resample_core::WarpMarker>& markers, std::uint64_t source,
            std::uint64_t render) {
  const resample_core::WarpMarker marker{source, render};
  if (markers.back() != marker) markers.push_back(marker);
}

}  // namespace

std::expected<resample_core::TimeMap, AlignmentError> alignment_time_map(
    const SavedAlignment& alignment, std::uint64_t start, std::uint64_t end) {
  if (end > alignment.source_frames || start > end) {
    return std::unexpected(AlignmentError::invalid(kTimingRangeExceedsReason));
  }
  const std::uint64_t length = end - start;
  const AlignmentConfig& config = alignment.config;
  if (length == 0 || config.mode == ReferenceMode::PitchOnly ||
      config.timing_strength == 0.0f) {
    return resample_core::time_map_identity(length);
  }

  const std::vector<ReferenceMatch>& matches = alignment.matches;
  // Both searches need matches ordered by recording position without overlap. They select the
  // notes that share frames with the range; one ending exactly at start is left out.
  const auto first = std::partition_point(matches.begin(), matches.end(), [&](const auto& m) {
    return m.recording.span.end <= start;
  });
  const auto last = std::partition_point(matches.begin(), matches.end(), [&](const auto& m) {
    return m.recording.span.start < end;
  });
  // In ordered matches the outer two alone can cross a bound. With start = 100, a note spanning 80
  // to 120 is refused rather than split.
  if (first < last &&
      (first->recording.span.start < start || (last - 1)->recording.span.end > end)) {
    return std::unexpected(AlignmentError::invalid(kTimingRangeCutsReason));
  }

  const Blend blend(config.timing_strength);
  std::optional<ReferenceClock> clock;
  std::vector<resample_core::WarpMarker> markers{{0, 0}};
  std::uint64_t recorded = 0;  // g: the last recording position used
  std::uint64_t rendered = 0;  // w: the last rendered position
  std::optional<std::size_t> previous;  // index of the previous qualifying match
  std::uint64_t previous_reference_end = 0;
  for (auto it = first; it < last; ++it) {
    const ReferenceMatch& match = *it;
    if (!moves_time(match)) continue;
    const auto index = static_cast<std::size_t>(it - matches.begin());
    if (!clock) {
      clock.emplace(match.reference->span.start, alignment.source_rate,
                    alignment.reference_rate);
    }
    const SourceSpan span = match.recording.span;
    // Notes out of order would need markers running backwards: the map's own refusal.
    if (span.start < start || span.end > end || span.end < span.start ||
        span.start - start < recorded) {
      return std::unexpected(AlignmentError::from_stretch(
          resample_core::StretchError::of(resample_core::StretchErrorKind::InvalidMap)));
    }
    const std::uint64_t rs = span.start - start;
    const std::uint64_t re = span.end - start;
    const auto reference_start = (*clock)(match.reference->span.start);
    const auto reference_end = (*clock)(match.reference->span.end);
    if (!reference_start || !reference_end || *reference_end < *reference_start) {
      return std::unexpected(capacity());
    }

    const std::uint64_t recorded_gap = rs - recorded;
    std::uint64_t gap = recorded_gap;
    // The reference gap is used just for direct neighbours in the match list. If a note between
    // them did not qualify, the recorded gap stays. At strength 0.5, a recorded gap of 1000 and a
    // reference gap of 600 give 800.
    if (previous && *previous + 1 == index) {
      if (*reference_start < previous_reference_end) return std::unexpected(capacity());
      gap = blend(recorded_gap, *reference_start - previous_reference_end);
    }
    // Positions build on the previous rendered end, so a change in one note's length shifts
    // everything after it.
    const auto note_start = pcm_core::checked_add(rendered, gap);
    if (!note_start) return std::unexpected(capacity());
    append(markers, rs, *note_start);

    // Conversion to the source rate can round a short note down to 0 frames, which at full
    // strength would leave it no rendered length.
    const std::uint64_t reference_length = std::max<std::uint64_t>(
        *reference_end - *reference_start, 1);
    const auto note_end = pcm_core::checked_add(*note_start, blend(re - rs, reference_length));
    if (!note_end) return std::unexpected(capacity());
    append(markers, re, *note_end);

    recorded = re;
    rendered = *note_end;
    previous = index;
    previous_reference_end = *reference_end;
  }
  // The tail after the last qualifying note keeps its recorded length. Without such a note this is
  // the whole range, and the markers describe the identity.
  const auto render_end = pcm_core::checked_add(rendered, length - recorded);
  if (!render_end) return std::unexpected(capacity());
  append(markers, length, *render_end);

  if (std::all_of(markers.begin(), markers.end(),
                  [](const resample_core::WarpMarker& m) { return m.source == m.render; })) {
    return resample_core::time_map_identity(length);
  }
  auto map = resample_core::time_map_from_markers(std::move(markers));
  if (!map) return std::unexpected(AlignmentError::from_stretch(map.error()));
  // Every renderer refuses a segment beyond 1/4 to 4 times; refuse it here, where the
  // user applies the timing, rather than at the next render.
  if (auto ratio = resample_core::time_map_check_ratio(*map); !ratio) {
    return std::unexpected(AlignmentError::from_stretch(ratio.error()));
  }
  return std::move(*map);
}

}  // namespace pitch_core
