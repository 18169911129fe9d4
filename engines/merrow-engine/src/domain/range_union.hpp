// Unions of frame ranges [start, end), for any range type with `start` and `end` members:
// the changed spans of a change set, and the dirty pages of the lead's and the voices'
// paged attack analyses.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pcm-core/numeric.hpp"

namespace merrow_engine {

// The ranges sorted by start (equal starts keep their order), overlapping or touching ones
// joined, empty ones dropped. Ranges are expected ordered (start <= end).
template <class Range>
std::vector<Range> union_of_ranges(std::vector<Range> ranges) {
  std::erase_if(ranges, [](const Range& r) { return r.start == r.end; });
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const Range& a, const Range& b) { return a.start < b.start; });
  std::vector<Range> out;
  out.reserve(ranges.size());
  for (const Range& range : ranges) {
    if (!out.empty() && range.start <= out.back().end) {
      out.back().end = std::max(out.back().end, range.end);
    } else {
      out.push_back(range);
    }
  }
  return out;
}

// [start, end) rounded out to whole pages of `page` frames, the end capped at `length`.
// `page` is nonzero and start <= end <= length.
template <class Range>
Range page_cover(const Range& range, std::uint64_t page, std::uint64_t length) {
  Range out = range;
  out.start = range.start / page * page;
  const std::uint64_t pages = range.end / page + (range.end % page != 0 ? 1 : 0);
  out.end = std::min(pcm_core::saturating_mul(pages, page), length);
  return out;
}

}  // namespace merrow_engine
