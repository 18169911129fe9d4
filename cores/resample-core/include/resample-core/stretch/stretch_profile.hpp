// Stretch profile and attack detection: where a voice's syllables and consonants start.
//
// The time stretch keeps attacks unstretched. The detector works on 1 ms hops
// (max(rate / 1000, 1) frames): a hop whose level (its largest frame level) rises above
// max(2.7 x the previous hop's level, 4.5 x a smoothed level, 0.006) is an attack, placed
// at the hop's first frame above that threshold; attacks are at least 24 hops apart.
//
// It runs either straight over PCM (`detect_attacks`) or over a `StretchProfile`: a
// paged summary holding, per hop, only the rising running maxima of the frame level and
// their offsets. The profile is built once, cached, refreshed page by page after an edit
// (`profile_pages_for_range`), and gives exactly the attacks `detect_attacks` gives
// (`stretch_profile_pages`) without reading PCM again.
//
// Threads: pages are immutable and shared by reference count, so a profile copies cheaply
// and a refresh builds new pages while readers keep the old ones. Every call is a pure
// function of its arguments. Allocates: not for the audio thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "pcm-core/audio_buffer.hpp"
#include "resample-core/stretch/stretch_error.hpp"
#include "resample-core/stretch/stretch_signal.hpp"
#include "resample-core/stretch/time_map.hpp"

namespace resample_core {

inline constexpr std::uint64_t kHopsPerPage = 256;

// The summary of one page's hops.
struct ProfilePage {
  std::vector<std::uint32_t> hop_ends;    // per hop: peak entries up to and including it
  std::vector<float> peak_values;         // rising running maxima within each hop
  std::vector<std::uint8_t> peak_offsets; // frame offset of each peak within its hop
};

struct StretchProfile {
  std::vector<std::shared_ptr<const ProfilePage>> pages;
  std::uint64_t length = 0;       // source frames
  std::uint64_t page_length = 0;  // frames per page: 256 hops
  std::uint32_t sample_rate = 0;
};

// Frames per 1 ms hop at `sample_rate`: max(floor(rate / 1000), 1).
inline std::uint64_t attack_hop(std::uint32_t sample_rate) noexcept {
  return sample_rate < 2000 ? 1 : sample_rate / 1000;
}

// The running state of the detector, for callers that feed hops themselves.
struct AttackDetector {
  std::vector<std::uint64_t> attacks;
  std::uint64_t hop = 1;
  std::uint64_t next_allowed = 0;  // earliest position of the next attack
  float smoothed = 0.0f;
  float previous = 0.0f;
};

// The threshold a hop must exceed, from the state before the hop.
float attack_threshold(const AttackDetector& detector) noexcept;

// One hop of level `level` at position `hop_start`. When it is an attack, `locate` (a
// callable taking the threshold) gives the attack's frame; it is appended and the next
// 24 hops are barred. Then the levels move on. Returns whether an attack was found.
template <class Locate>
bool attack_detector_step(AttackDetector& d, std::uint64_t hop_start, float level,
                          Locate&& locate) {
  const float threshold = attack_threshold(d);
  bool found = false;
  if (level > threshold && hop_start >= d.next_allowed) {
    const std::uint64_t at = locate(threshold);
    d.attacks.push_back(at);
    const std::uint64_t guard = 24 * d.hop;
    d.next_allowed = at > UINT64_MAX - guard ? UINT64_MAX : at + guard;
    found = true;
  }
  d.previous = level;
  const float s = 0.91f * d.smoothed + 0.09f * level;
  d.smoothed = s < 0.0001f ? 0.0001f : s;
  return found;
}

// The attacks of `view` (positions relative to the view's first frame, the view's frame
// count as length, its rate). Cancelled when `cancel` asks (polled every 32 hops).
std::expected<AttackList, StretchError> detect_attacks(const SignalView& view,
                                                       CancelCheck cancel);

// The pages covering `view`, each `page_length` frames (the last may be short) cut into
// 256 hops of page_length / 256 frames. SourceFormat for a page length outside
// 256..65791 (a hop must hold 1..256 frames so its offsets fit a byte); Capacity when the
// view's end position overflows or the pages cannot be allocated; Cancelled.
std::expected<std::vector<std::shared_ptr<const ProfilePage>>, StretchError>
analyse_stretch_signal(const SignalView& view, std::uint64_t page_length, CancelCheck cancel);

// The profile of a whole source (`view` starts at frame 0): pages of 256 hops, the view's
// frame count as length, its rate. Errors as `analyse_stretch_signal`.
std::expected<StretchProfile, StretchError> build_stretch_profile(const SignalView& view,
                                                                  CancelCheck cancel);

// `profile` with the pages of source frames [start, end) analysed afresh from `pcm`,
// which holds exactly those frames at the profile's rate. The range must be page-aligned
// (start on a page boundary; end on one or at the source length) and within the source;
// otherwise, or when `pcm` is invalid or of the wrong length or rate: SourceFormat.
// Cancelled when asked. `profile` itself is never changed.
std::expected<StretchProfile, StretchError> profile_pages_for_range(
    const StretchProfile& profile, std::uint64_t start, std::uint64_t end,
    const pcm_core::AudioBuffer& pcm, CancelCheck cancel);

// The attacks of the whole source from the profile alone (the profile's length and rate);
// equal to `detect_attacks` over the same PCM. Cancelled when asked (polled per page).
std::expected<AttackList, StretchError> stretch_profile_pages(const StretchProfile& profile,
                                                              CancelCheck cancel);

// Estimated bytes of the profile for the artefact cache: 48 + 8 per page slot + per page
// (48 + 4 per hop + 5 per peak), saturating.
std::uint64_t stretch_profile_size(const StretchProfile& profile) noexcept;

}  // namespace resample_core
