// Attack profile pages of a corrected lead.
//
// When a clip's time map warps the corrected lead, the stretch follows the attacks of that
// lead. Finding them means analysing the whole prepared lead, so the analysis is kept page
// by page (a page is 256 hops of 1 ms, 12288 frames at 48 kHz) in a `LeadAttacks` record,
// and after an edit only the pages the edit touched are analysed again; untouched pages
// are shared between the old and the new record.
//
// Threads: pages and attack lists are immutable once shared; every function here is pure
// apart from calling the prepare operation it is given.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "merrow-engine/context/artifact_cache.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/service/render/gain.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/correction/pitch_contour.hpp"
#include "resample-core/stretch/stretch_profile.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

using ProfilePages = resample_core::StretchProfile;

// The cached attack analysis of a clip's corrected lead ("merrow/lead-attacks-v11"), with
// the plan inputs it was computed with, so a later render can tell which frames changed.
struct LeadAttacks {
  std::vector<NoteRegion> note_regions;
  LaneValue formant;
  GainCurve gain;
  ProfilePages pages;
  std::shared_ptr<const AttackList> attacks;
  std::shared_ptr<const pitch_core::PitchContour> pitch;  // absent without pitch work
};

// Cache charge: 32 per note region and 24 per gain segment (capacity), the page estimate,
// 40 + 8 per attack slot (saturating), 168 + 16 per pitch point (128 when absent).
std::uint64_t lead_attacks_size(const LeadAttacks& record) noexcept;

// The ranges expanded to whole pages (capped at the signal's length), sorted, merged when
// they overlap or touch; empty ranges dropped. A range ending past the signal's length is
// the stretch component's SourceFormat error.
std::expected<std::vector<resample_core::FrameRange>, EngineError> union_profile_pages(
    const ProfilePages& pages, std::span<const resample_core::FrameRange> ranges);

struct ProfiledPcm {
  ProfilePages pages;
  std::shared_ptr<const AttackList> attacks;
};

// The pages of a whole prepared lead and the attacks derived from them. Stretch errors:
// Cancelled when the token is set, SourceFormat for another rate or invalid PCM.
std::expected<ProfiledPcm, EngineError> profile_prepared_pcm(std::uint32_t expected_rate,
                                                             const pcm_core::AudioBuffer& pcm,
                                                             const sync_core::CancelToken& cancel);

// The lead audio of source frames [start, end).
using LeadRangeSource =
    std::function<std::expected<pcm_core::AudioBuffer, EngineError>(std::uint64_t start,
                                                                    std::uint64_t end)>;

struct RefreshedProfile {
  ProfiledPcm profile;
  // The last range analysed again and its audio; absent when nothing changed.
  std::optional<resample_core::FrameRange> last_range;
  std::shared_ptr<const pcm_core::AudioBuffer> last_pcm;
  std::uint64_t pages_analysed = 0;
};

// `cached` with the pages of every merged range (from union_profile_pages) analysed again
// from `source`, and a new attack list; without ranges the cached pages and list are kept.
std::expected<RefreshedProfile, EngineError> refresh_profile_pages(
    const ProfiledPcm& cached, std::span<const resample_core::FrameRange> merged,
    const LeadRangeSource& source, const sync_core::CancelToken& cancel);

}  // namespace merrow_engine
