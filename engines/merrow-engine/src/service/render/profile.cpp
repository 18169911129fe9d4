/*
 * Builds the stretch profile of a PCM buffer with its attack list, and brings a cached pair up to
 * date after part of the audio changes. profile_prepared_pcm analyses the whole buffer. For a
 * later change, union_profile_pages widens the changed ranges to whole pages, the form
 * refresh_profile_pages expects, and the latter re-analyses just those spans. Whenever pages were
 * analysed, the attacks are derived from the finished pages, so the list and the pages stored
 * beside it agree.
 */
#include "merrow-engine/service/render/profile.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "domain/range_union.hpp"
#include "pcm-core/numeric.hpp"
#include "resample-core/stretch/stretch_signal.hpp"

namespace merrow_engine {
namespace {


std::uint64_t profile_sat_add(std::uint64_t a, std::uint64_t b) noexcept {
  return pcm_core::saturating_add(a, b);
}
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) noexcept {
  return pcm_core::saturating_mul(a, b);
}

EngineError stretch_error(resample_core::StretchErrorKind kind) {
  return EngineError::from(resample_core::StretchError::of(kind));
}

}  // namespace

// Sums and products saturate, so an enormous record is charged the maximum instead of wrapping
// round to a small size. Vectors count by capacity, the memory they hold, but pitch points count
// by size: 10 points add 168 + 160 = 328, and an absent pitch adds 128.
std::uint64_t lead_attacks_size(const LeadAttacks& record) noexcept {
  std::uint64_t size = sat_mul(record.note_regions.capacity(), 32);
  size = profile_sat_add(size, sat_mul(record.gain.segments.capacity(), 24));
  size = profile_sat_add(size, resample_core::stretch_profile_size(record.pages));
  // An absent list is charged as an empty one.
  size = profile_sat_add(size, attack_list_charge(record.attacks ? *record.attacks : AttackList{}));
  size = profile_sat_add(size, record.pitch ? profile_sat_add(168, sat_mul(record.pitch->points.size(), 16)) : 128);
  return size;
}

std::expected<std::vector<resample_core::FrameRange>, EngineError> union_profile_pages(
    const ProfilePages& pages, std::span<const resample_core::FrameRange> ranges) {
  const std::uint64_t page = pages.page_length;
  if (page == 0) return std::unexpected(stretch_error(resample_core::StretchErrorKind::SourceFormat));
  std::vector<resample_core::FrameRange> expanded;
  expanded.reserve(ranges.size());
  for (const auto& r : ranges) {
    // Empty ranges are dropped before the bounds check, so an empty one beyond the end of the
    // audio is not an error.
    if (r.start == r.end) continue;
    if (r.end > pages.length || r.start > r.end) {
      return std::unexpected(stretch_error(resample_core::StretchErrorKind::SourceFormat));
    }
    expanded.push_back(page_cover(r, page, pages.length));
  }
  // Every range was checked above and page covers keep them ordered.
  return union_of_ranges(std::move(expanded));
}

std::expected<ProfiledPcm, EngineError> profile_prepared_pcm(std::uint32_t expected_rate,
                                                             const pcm_core::AudioBuffer& pcm,
                                                             const sync_core::CancelToken& cancel) {
  if (is_cancelled(cancel)) return std::unexpected(stretch_error(resample_core::StretchErrorKind::Cancelled));
  auto view = resample_core::make_signal_view(pcm, expected_rate);
  if (!view) return std::unexpected(EngineError::from(view.error()));
  auto stop = [&cancel] { return is_cancelled(cancel); };
  auto profile = resample_core::build_stretch_profile(*view, stop);
  if (!profile) return std::unexpected(EngineError::from(profile.error()));
  auto attacks = resample_core::stretch_profile_pages(*profile, stop);
  if (!attacks) return std::unexpected(EngineError::from(attacks.error()));
  return ProfiledPcm{std::move(*profile), std::make_shared<const AttackList>(std::move(*attacks))};
}

std::expected<RefreshedProfile, EngineError> refresh_profile_pages(
    const ProfiledPcm& cached, std::span<const resample_core::FrameRange> merged,
    const LeadRangeSource& source, const sync_core::CancelToken& cancel) {
  RefreshedProfile out;
  out.profile.pages = cached.pages;  // shares every page
  // With nothing to refresh, the cached attack list is shared too, and source is not called.
  if (merged.empty()) {
    out.profile.attacks = cached.attacks;
    return out;
  }
  auto stop = [&cancel] { return is_cancelled(cancel); };
  // At least 1, because the page count below divides by it.
  const std::uint64_t page = std::max<std::uint64_t>(cached.pages.page_length, 1);
  for (const auto& range : merged) {
    if (is_cancelled(cancel)) return std::unexpected(stretch_error(resample_core::StretchErrorKind::Cancelled));
    auto pcm = source(range.start, range.end);
    if (!pcm) return std::unexpected(std::move(pcm.error()));
    // Each pass starts from the pages the previous range produced, so the changes add up over the
    // loop.
    auto refreshed =
        resample_core::profile_pages_for_range(out.profile.pages, range.start, range.end, *pcm, stop);
    if (!refreshed) return std::unexpected(EngineError::from(refreshed.error()));
    out.profile.pages = std::move(*refreshed);
    // Rounds up to whole pages: with a page of 1000, the range 2000 to 4500 adds (2500 + 999) /
    // 1000 = 3.
    out.pages_analysed += (range.end - range.start + page - 1) / page;
    out.last_range = range;
    out.last_pcm = std::make_shared<const pcm_core::AudioBuffer>(std::move(*pcm));
  }
  // Attacks are derived once, after the last range, from refreshed and shared pages together.
  auto attacks = resample_core::stretch_profile_pages(out.profile.pages, stop);
  if (!attacks) return std::unexpected(EngineError::from(attacks.error()));
  out.profile.attacks = std::make_shared<const AttackList>(std::move(*attacks));
  return out;
}

}  // namespace merrow_engine
