// PagedTrack: a track whose PCM reaches the audio thread page by page, through four lease
// mailboxes, instead of all at once.
//
// Frame f lies in page f / page_frames at offset f % page_frames, and page p is only
// ever published into slot p % 4, so any four consecutive pages can be resident at once.
// A slot may hold an older or later page with the same remainder; the page number tells
// them apart. A page holds interleaved stereo: sample 2k is the left and 2k + 1 the right
// value of its frame k.
//
// Thread rules: `paged_track_new` and the `PageFeed` run on the engine side (they
// allocate); the track itself then belongs to the audio thread, where
// `read_paged_frame` and `read_track_frames` never allocate, free, lock or wait. Pages
// given back by the audio thread are freed by `PageFeed::reclaim` on the engine side.
// Dropping a PagedTrack closes its mailboxes; it must not happen on the audio thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "playback-core/frame_layout.hpp"
#include "playback-core/playback_error.hpp"
#include "sync-core/mailbox.hpp"

namespace playback_core {

inline constexpr std::size_t kPageSlots = 4;

struct TrackPage {
  std::vector<float> samples;    // interleaved stereo, 2 x page_frames (fewer on the last page)
  std::uint64_t page_index = 0;  // covers frames [p x page_frames, (p + 1) x page_frames)
};

struct PageSlot {
  sync_core::MailboxConsumer<TrackPage> mailbox;
  std::optional<sync_core::Lease<TrackPage>> lease;  // empty until the first page arrives
};

struct PagedTrack {
  std::array<PageSlot, kPageSlots> page_slots;
  // The playhead's page, stored once per block by the audio thread for the producer.
  std::shared_ptr<std::atomic<std::uint64_t>> requested_page;
  std::uint64_t frame_count = 0;
  std::uint64_t page_frames = 1;  // never 0 for a track from paged_track_new
};

// The producer's end of a paged track.
struct PageFeed {
  std::array<sync_core::MailboxPublisher<TrackPage>, kPageSlots> slots;
  std::shared_ptr<std::atomic<std::uint64_t>> requested_page;
  std::uint64_t frame_count = 0;
  std::uint64_t page_frames = 1;

  // The page the audio thread last asked for.
  std::uint64_t wanted_page() const noexcept;
  // Publishes page `p` into slot p % 4, replacing a page there that was never taken.
  // InvalidInput when the page lies past the track or holds too few samples for its
  // frames; Stream "paged track is closed" once the track is gone.
  std::expected<void, OutputError> publish(std::unique_ptr<TrackPage> page) noexcept;
  // Frees the pages the audio thread gave back; returns how many.
  std::size_t reclaim() noexcept;
};

struct PagedTrackParts {
  PagedTrack track;
  PageFeed feed;
};

// A paged track of `frame_count` frames in pages of `page_frames`, each page mailbox with
// `mailbox_slots` slots (1 to 64). InvalidInput for a page length of 0 or a slot count
// out of range.
std::expected<PagedTrackParts, OutputError> paged_track_new(std::uint64_t frame_count,
                                                            std::uint64_t page_frames,
                                                            std::size_t mailbox_slots);

// Frame f (below frame_count) when its page is resident in its slot, else none.
std::optional<StereoFrame> read_paged_frame(const PagedTrack& track, std::uint64_t f) noexcept;

// Once per block: stores the playhead's page (the playhead truncated and saturated to a
// frame index, divided by page_frames) into requested_page, and gives every slot the
// newest page published into its mailbox, giving the page it held back to the engine.
void read_track_frames(PagedTrack& track, double playhead) noexcept;

}  // namespace playback_core
