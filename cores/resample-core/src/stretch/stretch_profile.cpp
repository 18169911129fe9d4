/*
 * Measures how loud a signal gets hop by hop and turns those levels into attack positions. Attacks
 * can be found straight from the samples, or from a profile whose pages keep only the rising peaks
 * of each hop, which is enough to recover the hop maxima and the first frame over a threshold.
 * When part of the audio changes, the pages it covers can be analysed again and put into a copy of
 * the profile. Long loops poll the cancel check, and analysis counts frames from the start of the
 * view, not from its first_frame.
 */
#include "resample-core/stretch/stretch_profile.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "pcm-core/numeric.hpp"

namespace resample_core {

namespace {

// Hops between two polls of the cancel check. Index 0 counts too, so a poll comes before the first
// hop.
constexpr std::uint64_t kProfileCancelStride = 32;
// Offsets are stored in a byte, so a hop holds at most 256 frames.
constexpr std::uint64_t kMaxPageLength = kHopsPerPage * 257 - 1;

StretchError profile_error(StretchErrorKind kind) { return StretchError::of(kind); }

// The level of view frame `f` (relative to the view).
inline float level_at(const pcm_core::AudioBuffer& b, std::size_t channels, std::size_t frames,
                      std::size_t f) noexcept {
  // Any channel count other than 1 is read as two channels. In planar data the second channel
  // starts at index frames, so that argument must be the length of the whole buffer, not of a
  // page.
  if (channels == 1) return frame_level(b.samples[f], 0.0f, 1);
  if (b.planar) return frame_level(b.samples[f], b.samples[frames + f], 2);
  return frame_level(b.samples[2 * f], b.samples[2 * f + 1], 2);
}

// Stores a frame only when it is louder than the earlier frames of its hop, so the last value
// stored for a hop is the hop's maximum.
std::expected<std::shared_ptr<const ProfilePage>, StretchError> analyse_page(
    const SignalView& view, std::size_t page_start, std::size_t page_frames, std::size_t hop,
    CancelCheck cancel) {
  const pcm_core::AudioBuffer& b = *view.pcm;
  const auto frames = static_cast<std::size_t>(view.frames);
  // Rounds up so that a short tail gets its own hop: 1000 frames with a hop of 48 give 21 hops,
  // the last holding 40 frames.
  const std::size_t hops = (page_frames + hop - 1) / hop;
  ProfilePage page;
  try {
    page.hop_ends.reserve(hops);
    for (std::size_t h = 0; h < hops; ++h) {
      if (h % kProfileCancelStride == 0 && cancel())
        return std::unexpected(profile_error(StretchErrorKind::Cancelled));
      const std::size_t from = page_start + h * hop;
      const std::size_t to = std::min(from + hop, page_start + page_frames);
      float running = 0.0f;
      for (std::size_t f = from; f < to; ++f) {
        const float level = level_at(b, view.channels, frames, f);
        // The comparison is strict, so repeated levels and silence store nothing. Levels 0.1, 0.3,
        // 0.2, 0.5 leave the values 0.1, 0.3, 0.5 with offsets 0, 1, 3.
        if (level > running) {
          running = level;
          page.peak_values.push_back(level);
          page.peak_offsets.push_back(static_cast<std::uint8_t>(f - from));
        }
      }
      // A running total, not a count per hop: the peaks of a hop begin where those of the hop
      // before end, and a silent hop repeats the previous total.
      page.hop_ends.push_back(static_cast<std::uint32_t>(page.peak_values.size()));
    }
    // Asks the vectors to give back the spare room left by push_back before the page becomes
    // const.
    page.peak_values.shrink_to_fit();
    page.peak_offsets.shrink_to_fit();
    return std::make_shared<const ProfilePage>(std::move(page));
  } catch (const std::bad_alloc&) {
    return std::unexpected(profile_error(StretchErrorKind::Capacity));
  } catch (const std::length_error&) {
    return std::unexpected(profile_error(StretchErrorKind::Capacity));
  }
}

}  // namespace

// The largest of the three terms wins. With previous 0.1 and smoothed 0.02 they are 0.27, 0.09 and
// 0.006, so the threshold is 0.27; after silence the fixed 0.006 remains as the floor.
float attack_threshold(const AttackDetector& d) noexcept {
  return std::max({2.7f * d.previous, 4.5f * d.smoothed, 0.006f});
}

// Feeds the detector the maximum of each hop in order. The samples are scanned again only when the
// detector asks, through the callback, where the threshold was crossed.
std::expected<AttackList, StretchError> detect_attacks(const SignalView& view,
                                                       CancelCheck cancel) {
  AttackDetector d;
  d.hop = attack_hop(view.sample_rate);
  const auto frames = static_cast<std::size_t>(view.frames);
  const auto hop = static_cast<std::size_t>(d.hop);
  try {
    std::size_t index = 0;
    for (std::size_t from = 0; from < frames; from += hop, ++index) {
      if (index % kProfileCancelStride == 0 && cancel()) {
        return std::unexpected(profile_error(StretchErrorKind::Cancelled));
      }
      const std::size_t to = std::min(from + hop, frames);
      float level = 0.0f;
      for (std::size_t f = from; f < to; ++f) {
        level = std::max(level, level_at(*view.pcm, view.channels, frames, f));
      }
      attack_detector_step(d, from, level, [&](float threshold) -> std::uint64_t {
        for (std::size_t f = from; f < to; ++f) {
          // Strictly above, like the upper_bound in stretch_profile_pages; if only one of them
          // accepted equality, the two paths could report different frames.
          if (level_at(*view.pcm, view.channels, frames, f) > threshold) return f;
        }
        return from;  // unreachable: the hop's level exceeds the threshold
      });
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(profile_error(StretchErrorKind::Capacity));
  }
  return AttackList{std::move(d.attacks), view.frames, view.sample_rate};
}

std::expected<std::vector<std::shared_ptr<const ProfilePage>>, StretchError>
analyse_stretch_signal(const SignalView& view, std::uint64_t page_length, CancelCheck cancel) {
  // The lower bound keeps hop at 1 or more, which the division in analyse_page and its offsets
  // rely on.
  if (page_length < kHopsPerPage || page_length > kMaxPageLength) {
    return std::unexpected(profile_error(StretchErrorKind::SourceFormat));
  }
  // The pages are addressed from 0, but the absolute end of the view must still fit in 64 bits.
  if (!pcm_core::checked_add(view.first_frame, view.frames)) {
    return std::unexpected(profile_error(StretchErrorKind::Capacity));
  }
  const auto frames = static_cast<std::size_t>(view.frames);
  const auto plen = static_cast<std::size_t>(page_length);
  const std::size_t hop = plen / static_cast<std::size_t>(kHopsPerPage);
  std::vector<std::shared_ptr<const ProfilePage>> pages;
  try {
    pages.reserve((frames + plen - 1) / plen);
  } catch (const std::bad_alloc&) {
    return std::unexpected(profile_error(StretchErrorKind::Capacity));
  } catch (const std::length_error&) {
    return std::unexpected(profile_error(StretchErrorKind::Capacity));
  }
  // Only the last page can be shorter: 2500 frames in pages of 1000 start at 0, 1000 and 2000, and
  // the last page has 500 frames.
  for (std::size_t start = 0; start < frames; start += plen) {
    auto page = analyse_page(view, start, std::min(plen, frames - start), hop, cancel);
    if (!page) return std::unexpected(page.error());
    pages.push_back(std::move(*page));
  }
  return pages;
}

std::expected<StretchProfile, StretchError> build_stretch_profile(const SignalView& view,
                                                                  CancelCheck cancel) {
  // A whole multiple of the attack hop, so dividing by kHopsPerPage gives back exactly the hop
  // that detect_attacks uses.
  const std::uint64_t page_length = kHopsPerPage * attack_hop(view.sample_rate);
  auto pages = analyse_stretch_signal(view, page_length, cancel);
  if (!pages) return std::unexpected(pages.error());
  return StretchProfile{std::move(*pages), view.frames, page_length, view.sample_rate};
}

// Analyses pcm, which must hold exactly the frames [start, end), and returns a copy of the profile
// with those pages replaced. Pages outside the range are shared through their pointers, and the
// profile passed in stays as it was.
std::expected<StretchProfile, StretchError> profile_pages_for_range(
    const StretchProfile& profile, std::uint64_t start, std::uint64_t end,
    const pcm_core::AudioBuffer& pcm, CancelCheck cancel) {
  if (cancel()) return std::unexpected(profile_error(StretchErrorKind::Cancelled));
  const std::uint64_t plen = profile.page_length;
  if (plen == 0 || start > end || end > profile.length) {
    return std::unexpected(profile_error(StretchErrorKind::SourceFormat));
  }
  // The range must already be its own page bounds.
  if (start != end) {
    // With pages of 1000 and a length of 2500, the ranges 1000..2000 and 2000..2500 pass, while
    // 2000..2400 fails because its page runs to 2500.
    const std::uint64_t bound_start = start / plen * plen;
    const std::uint64_t up = (end - 1) / plen * plen + plen;  // no overflow: end <= length
    const std::uint64_t bound_end = std::min(up, profile.length);
    if (bound_start != start || bound_end != end) {
      return std::unexpected(profile_error(StretchErrorKind::SourceFormat));
    }
  }
  if (pcm.frames() != end - start)
    return std::unexpected(profile_error(StretchErrorKind::SourceFormat));
  auto view = make_signal_view(pcm, profile.sample_rate, start);
  if (!view) return std::unexpected(view.error());
  auto fresh = analyse_stretch_signal(*view, plen, cancel);
  if (!fresh) return std::unexpected(fresh.error());
  const std::uint64_t first_slot = start / plen;
  // The copy below overwrites existing slots and does not grow the vector, so a range that runs
  // past the last slot has to stop here.
  if (first_slot + fresh->size() > profile.pages.size()) {
    return std::unexpected(profile_error(StretchErrorKind::SourceFormat));
  }
  if (cancel()) return std::unexpected(profile_error(StretchErrorKind::Cancelled));
  StretchProfile out = profile;
  std::copy(fresh->begin(), fresh->end(),
            out.pages.begin() + static_cast<std::ptrdiff_t>(first_slot));
  return out;
}

// Runs one detector through all pages in order, because its state carries over from hop to hop and
// across page borders. Starting afresh at a page would change the thresholds there.
std::expected<AttackList, StretchError> stretch_profile_pages(const StretchProfile& profile,
                                                              CancelCheck cancel) {
  if (cancel()) return std::unexpected(profile_error(StretchErrorKind::Cancelled));
  AttackDetector d;
  const std::uint64_t hop = profile.page_length / kHopsPerPage;
  d.hop = hop;
  try {
    for (std::size_t pi = 0; pi < profile.pages.size(); ++pi) {
      if (cancel()) return std::unexpected(profile_error(StretchErrorKind::Cancelled));
      if (!profile.pages[pi]) return std::unexpected(profile_error(StretchErrorKind::SourceFormat));
      const ProfilePage& page = *profile.pages[pi];
      std::uint32_t begin = 0;
      for (std::size_t h = 0; h < page.hop_ends.size(); ++h) {
        const std::uint32_t stop = page.hop_ends[h];
        // The last peak of a hop is its maximum; a hop without peaks had no level above 0.
        const float level = stop > begin ? page.peak_values[stop - 1] : 0.0f;
        const std::uint64_t at = pi * profile.page_length + h * hop;
        attack_detector_step(d, at, level, [&](float threshold) -> std::uint64_t {
          // Peak values rise within a hop: the first one above the threshold is the
          // first frame above it.
          const auto first = page.peak_values.begin() + begin;
          const auto last = page.peak_values.begin() + stop;
          const auto it = std::upper_bound(first, last, threshold);
          return at + page.peak_offsets[static_cast<std::size_t>(it - page.peak_values.begin())];
        });
        begin = stop;
      }
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(profile_error(StretchErrorKind::Capacity));
  }
  return AttackList{std::move(d.attacks), profile.length, profile.sample_rate};
}

std::uint64_t stretch_profile_size(const StretchProfile& profile) noexcept {
  using pcm_core::u128;
  // Adds fixed amounts, 8 bytes per page slot, 4 per hop end and 5 per peak (a value and its
  // one-byte offset). One page with 10 hops and 20 peaks gives 56 + 48 + 40 + 100 = 244.
  u128 size = 48 + 8 * static_cast<u128>(profile.pages.size());
  for (const auto& page : profile.pages) {
    if (!page) continue;
    size += 48 + 4 * static_cast<u128>(page->hop_ends.size()) +
            5 * static_cast<u128>(page->peak_values.size());
  }
  // A total too large for 64 bits is reported as UINT64_MAX instead of wrapping.
  return pcm_core::narrow_u128<std::uint64_t>(size).value_or(UINT64_MAX);
}

}  // namespace resample_core
