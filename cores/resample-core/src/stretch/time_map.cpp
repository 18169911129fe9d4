#include "resample-core/stretch/time_map.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "pcm-core/numeric.hpp"

namespace resample_core {

namespace {

constexpr StretchError kInvalidMap = StretchError::of(StretchErrorKind::InvalidMap);
constexpr StretchError kInvalidMarker = StretchError::of(StretchErrorKind::InvalidMarker);
constexpr StretchError kCapacity = StretchError::of(StretchErrorKind::Capacity);

// A later point may follow an earlier one when neither coordinate goes back and the two
// are not the same point.
constexpr bool may_follow(WarpMarker earlier, WarpMarker later) noexcept {
  return later.source >= earlier.source && later.render >= earlier.render &&
         later != earlier;
}

// base + floor(offset * num / den) for 0 <= offset <= den and den > 0. The quotient is at
// most num, and callers pass base + num as a marker's render position, so the sum fits.
constexpr std::uint64_t interpolate(std::uint64_t base, std::uint64_t offset,
                                    std::uint64_t num, std::uint64_t den) noexcept {
  const pcm_core::u128 q = static_cast<pcm_core::u128>(offset) * num / den;
  return base + static_cast<std::uint64_t>(q);
}

// Number of markers whose source is at or before `source`. Sources never decrease, so a
// binary search finds it.
std::size_t count_at_or_before(std::span<const WarpMarker> m, std::uint64_t source) noexcept {
  const auto it = std::upper_bound(
      m.begin(), m.end(), source,
      [](std::uint64_t s, const WarpMarker& w) { return s < w.source; });
  return static_cast<std::size_t>(it - m.begin());
}

constexpr std::uint64_t ceil_quarter(std::uint64_t v) noexcept {
  return v / 4 + (v % 4 != 0 ? 1 : 0);
}

}  // namespace

bool operator==(const TimeMap& a, const TimeMap& b) noexcept {
  return std::ranges::equal(a.markers(), b.markers());
}

std::expected<TimeMap, StretchError> time_map_from_markers(std::vector<WarpMarker> markers) {
  if (markers.empty() || markers.front() != WarpMarker{0, 0}) {
    return std::unexpected(kInvalidMap);
  }
  for (std::size_t k = 1; k < markers.size(); ++k) {
    if (!may_follow(markers[k - 1], markers[k])) return std::unexpected(kInvalidMap);
  }
  return TimeMap(std::move(markers));
}

TimeMap time_map_identity(std::uint64_t length) { return time_map_linear(length, length); }

TimeMap time_map_linear(std::uint64_t source_length, std::uint64_t render_length) {
  if (source_length == 0 && render_length == 0) return TimeMap();
  return TimeMap({WarpMarker{0, 0}, WarpMarker{source_length, render_length}});
}

std::uint64_t time_map_source_end(const TimeMap& map) noexcept {
  return map.markers().back().source;
}

std::uint64_t time_map_render_end(const TimeMap& map) noexcept {
  return map.markers().back().render;
}

bool time_map_is_identity(const TimeMap& map) noexcept {
  return std::ranges::all_of(map.markers(),
                             [](const WarpMarker& w) { return w.source == w.render; });
}

std::expected<void, StretchError> time_map_check_ratio(const TimeMap& map) noexcept {
  const auto m = map.markers();
  for (std::size_t k = 1; k < m.size(); ++k) {
    const std::uint64_t s = m[k].source - m[k - 1].source;
    const std::uint64_t r = m[k].render - m[k - 1].render;
    if (s == 0 || r == 0) continue;
    if (r < ceil_quarter(s) || s < ceil_quarter(r)) {
      return std::unexpected(StretchError::unsupported_ratio(m[k - 1].source, m[k].source));
    }
  }
  return {};
}

std::optional<std::uint64_t> time_map_source_to_render(const TimeMap& map,
                                                       std::uint64_t source) noexcept {
  const auto m = map.markers();
  const std::size_t c = count_at_or_before(m, source);
  if (c == 0) return std::nullopt;
  const WarpMarker a = m[c - 1];
  if (c == m.size()) {
    if (source == a.source) return a.render;
    return std::nullopt;
  }
  const WarpMarker b = m[c];
  if (b.render == a.render) return std::nullopt;
  // b.source > source >= a.source here, so the divisor is positive.
  return interpolate(a.render, source - a.source, b.render - a.render, b.source - a.source);
}

std::vector<FrameRange> time_map_render_spans(const TimeMap& map, std::uint64_t start,
                                              std::uint64_t end) {
  const auto m = map.markers();
  std::vector<FrameRange> spans;
  const std::size_t c = count_at_or_before(m, start);
  for (std::size_t k = c == 0 ? 0 : c - 1; k + 1 < m.size() && m[k].source < end; ++k) {
    const WarpMarker a = m[k];
    const WarpMarker b = m[k + 1];
    const std::uint64_t lo = std::max(start, a.source);
    const std::uint64_t hi = std::min(b.source, end);
    if (lo >= hi || b.render == a.render) continue;
    const std::uint64_t den = b.source - a.source;  // > 0 because lo < hi
    const std::uint64_t num = b.render - a.render;
    const std::uint64_t r0 = interpolate(a.render, lo - a.source, num, den);
    const std::uint64_t r1 = interpolate(a.render, hi - a.source, num, den);
    if (r0 >= r1) continue;
    if (!spans.empty() && spans.back().end == r0) {
      spans.back().end = r1;
    } else {
      spans.push_back({r0, r1});
    }
  }
  return spans;
}

std::optional<ChangedRange> time_map_changed_range(const TimeMap& old_map,
                                                   const TimeMap& new_map) noexcept {
  const auto o = old_map.markers();
  const auto n = new_map.markers();
  const std::size_t shorter = std::min(o.size(), n.size());
  std::size_t i = 0;
  while (i < shorter && o[i] == n[i]) ++i;
  if (o.size() == n.size() && i == o.size()) return std::nullopt;

  // Both maps start at (0, 0), so the common prefix holds at least that marker.
  const std::uint64_t start = o[i - 1].render;
  const std::uint64_t larger_end = std::max(o.back().render, n.back().render);
  std::uint64_t end = larger_end;
  if (i < o.size()) {
    std::size_t j = 0;
    while (i + j < o.size() && i + j < n.size() && o[o.size() - 1 - j] == n[n.size() - 1 - j]) {
      ++j;
    }
    if (j > 0) end = o[o.size() - j].render;
  }
  if (end < start) return std::nullopt;
  return ChangedRange{start, end};
}

std::expected<AttackList, StretchError> time_map_transients_to_render(
    const TimeMap& map, const AttackList& attacks) {
  const auto m = map.markers();
  const std::uint64_t source_end = m.back().source;
  const std::uint64_t render_end = m.back().render;
  if (source_end != attacks.length) {
    return std::unexpected(StretchError::of(StretchErrorKind::SourceFormat));
  }
  AttackList out;
  out.length = render_end;
  out.sample_rate = attacks.sample_rate;
  try {
    out.positions.reserve(attacks.positions.size());
  } catch (const std::bad_alloc&) {
    return std::unexpected(kCapacity);
  } catch (const std::length_error&) {
    return std::unexpected(kCapacity);
  }
  for (const std::uint64_t p : attacks.positions) {
    if (p >= source_end) continue;
    // p < source_end, and the first marker's source is 0, so 0 < c < marker count.
    const std::size_t c = count_at_or_before(m, p);
    const WarpMarker a = m[c - 1];
    const WarpMarker b = m[c];
    if (b.render == a.render) continue;
    const std::uint64_t r =
        interpolate(a.render, p - a.source, b.render - a.render, b.source - a.source);
    if (r >= render_end) continue;
    if (!out.positions.empty() && out.positions.back() == r) continue;
    out.positions.push_back(r);  // within the reserved capacity
  }
  return out;
}

std::expected<std::size_t, StretchError> time_map_insert_marker(TimeMap& map,
                                                                std::uint64_t source,
                                                                std::uint64_t render) {
  const WarpMarker w{source, render};
  const auto m = map.markers();
  // Markers are sorted by (source, render), strictly, since neighbours differ.
  const auto before = [](const WarpMarker& x, const WarpMarker& y) {
    return x.source < y.source || (x.source == y.source && x.render < y.render);
  };
  const auto it = std::lower_bound(m.begin(), m.end(), w, before);
  const auto d = static_cast<std::size_t>(it - m.begin());
  if (d == 0 || d >= m.size() || !may_follow(m[d - 1], w) || !may_follow(w, m[d])) {
    return std::unexpected(kInvalidMarker);
  }
  // d < size means the map has at least two markers, so markers_ holds them all.
  try {
    map.markers_.insert(map.markers_.begin() + static_cast<std::ptrdiff_t>(d), w);
  } catch (const std::bad_alloc&) {
    return std::unexpected(kCapacity);  // vector insert is all-or-nothing here
  } catch (const std::length_error&) {
    return std::unexpected(kCapacity);
  }
  return d;
}

std::expected<void, StretchError> time_map_move_marker(TimeMap& map, std::size_t index,
                                                       std::uint64_t source,
                                                       std::uint64_t render) {
  const auto m = map.markers();
  const WarpMarker w{source, render};
  if (index == 0 || index >= m.size() - 1 || !may_follow(m[index - 1], w) ||
      !may_follow(w, m[index + 1])) {
    return std::unexpected(kInvalidMarker);
  }
  map.markers_[index] = w;
  return {};
}

std::expected<WarpMarker, StretchError> time_map_remove_marker(TimeMap& map,
                                                               std::size_t index) {
  const auto m = map.markers();
  if (index == 0 || index >= m.size() - 1) return std::unexpected(kInvalidMarker);
  const WarpMarker removed = m[index];
  // Its neighbours stay ordered: each coordinate was non-decreasing through the removed
  // marker, and at least one increased on one side of it.
  map.markers_.erase(map.markers_.begin() + static_cast<std::ptrdiff_t>(index));
  return removed;
}

std::expected<void, StretchError> time_map_retime_marker(TimeMap& map, std::size_t index,
                                                         std::uint64_t render) {
  const auto m = map.markers();
  if (index == 0 || index >= m.size() ||
      !may_follow(m[index - 1], WarpMarker{m[index].source, render})) {
    return std::unexpected(kInvalidMarker);
  }
  const std::uint64_t old_render = m[index].render;
  const std::uint64_t old_end = m.back().render;
  if (render >= old_render) {
    // Later markers lie at or before the render end, so the end is the only sum that can
    // overflow.
    const std::uint64_t delta = render - old_render;
    if (!pcm_core::checked_add(old_end, delta)) return std::unexpected(kCapacity);
    for (std::size_t k = index; k < map.markers_.size(); ++k) map.markers_[k].render += delta;
  } else {
    // Every later marker's render is at least old_render, so none goes below zero.
    const std::uint64_t delta = old_render - render;
    for (std::size_t k = index; k < map.markers_.size(); ++k) map.markers_[k].render -= delta;
  }
  return {};
}

}  // namespace resample_core
