/*
 * Streams a long track as fixed-size pages passed from a feed to a reader. The reader's
 * read_track_frames posts the page under the playhead and collects pages that have arrived; the
 * feed polls wanted_page, fills that page and publishes it. A page travels through the mailbox
 * chosen by its index modulo kPageSlots, and the reader holds it on a lease until a newer one
 * replaces it. read_paged_frame looks only at leased pages, so a page must be collected before its
 * frames can be read.
 */
#include "playback-core/paged_track.hpp"

#include "pcm-core/numeric.hpp"

namespace playback_core {

std::uint64_t PageFeed::wanted_page() const noexcept {
  // Relaxed order suffices because the number is only a request; the page data itself travels
  // through a mailbox.
  return requested_page->load(std::memory_order_relaxed);
}

std::expected<void, OutputError> PageFeed::publish(std::unique_ptr<TrackPage> page) noexcept {
  if (!page) return std::unexpected(OutputError::invalid_input("missing track page"));
  const std::uint64_t first = page->page_index * page_frames;
  // Rounds the page count up so that a partial last page is accepted. With 10000 frames in pages
  // of 4096 there are 3 pages, and index 2 needs only the remaining 1808 frames, or 3616
  // interleaved samples.
  if (page->page_index >= (frame_count + page_frames - 1) / page_frames) {
    return std::unexpected(OutputError::invalid_input("track page beyond the end of the track"));
  }
  const std::uint64_t left = frame_count - first;
  const std::uint64_t frames = left < page_frames ? left : page_frames;
  if (page->samples.size() / 2 < frames) {
    return std::unexpected(OutputError::invalid_input("track page shorter than its frames"));
  }
  auto& slot = slots[page->page_index % kPageSlots];
  if (!slot.publish(std::move(page))) {
    return std::unexpected(OutputError::stream("paged track is closed"));
  }
  return {};
}

std::size_t PageFeed::reclaim() noexcept {
  std::size_t freed = 0;
  for (auto& slot : slots) freed += slot.mailbox_reclaim();
  return freed;
}

std::expected<PagedTrackParts, OutputError> paged_track_new(std::uint64_t frame_count,
                                                            std::uint64_t page_frames,
                                                            std::size_t mailbox_slots) {
  // Both halves divide by this value, so zero is refused before either exists.
  if (page_frames == 0) {
    return std::unexpected(OutputError::invalid_input("a track page needs at least one frame"));
  }
  if (mailbox_slots == 0 || mailbox_slots > sync_core::kMailboxMaxSlots) {
    return std::unexpected(
        OutputError::invalid_input("a page mailbox needs between 1 and 64 slots"));
  }
  auto m0 = sync_core::mailbox_new<TrackPage>(mailbox_slots);
  auto m1 = sync_core::mailbox_new<TrackPage>(mailbox_slots);
  auto m2 = sync_core::mailbox_new<TrackPage>(mailbox_slots);
  auto m3 = sync_core::mailbox_new<TrackPage>(mailbox_slots);
  if (!m0 || !m1 || !m2 || !m3) {
    return std::unexpected(OutputError::invalid_input("page mailbox could not be built"));
  }
  // The two halves share this counter. It starts at 0, so the feed is asked for the first page
  // before any read takes place.
  auto requested = std::make_shared<std::atomic<std::uint64_t>>(0);
  return PagedTrackParts{
      PagedTrack{{PageSlot{std::move(m0->consumer), std::nullopt},
                  PageSlot{std::move(m1->consumer), std::nullopt},
                  PageSlot{std::move(m2->consumer), std::nullopt},
                  PageSlot{std::move(m3->consumer), std::nullopt}},
                 requested, frame_count, page_frames},
      PageFeed{{std::move(m0->publisher), std::move(m1->publisher), std::move(m2->publisher),
                std::move(m3->publisher)},
               requested, frame_count, page_frames}};
}

std::optional<StereoFrame> read_paged_frame(const PagedTrack& track, std::uint64_t f) noexcept {
  if (track.page_frames == 0) return std::nullopt;
  const std::uint64_t page = f / track.page_frames;
  const std::uint64_t offset = f % track.page_frames;
  const PageSlot& slot = track.page_slots[page % kPageSlots];
  if (!slot.lease) return std::nullopt;
  const TrackPage& held = slot.lease->value();
  // Pages whose indexes differ by kPageSlots use the same slot, so the lease may hold another part
  // of the track. Without this test its samples would be returned for the wrong position.
  if (held.page_index != page) return std::nullopt;
  // A short page is the producer's fault; it reads as missing rather than past its end.
  if (offset >= held.samples.size() / 2) return std::nullopt;
  // Samples are interleaved left then right. With pages of 4096, frame 9000 is page 2, offset 808,
  // read from samples 1616 and 1617.
  return StereoFrame{held.samples[2 * offset], held.samples[2 * offset + 1]};
}

// Copies no audio despite the name: it posts the wanted page and refreshes the leases that
// read_paged_frame depends on.
void read_track_frames(PagedTrack& track, double playhead) noexcept {
  if (track.page_frames != 0 && track.requested_page) {
    // A plain cast would be undefined for a negative or oversized playhead.
    const auto frame = pcm_core::saturate_cast<std::uint64_t>(playhead);
    track.requested_page->store(frame / track.page_frames, std::memory_order_relaxed);
  }
  for (PageSlot& slot : track.page_slots) {
    // A closed mailbox (its consumer moved away) takes nothing, so the slot is skipped.
    std::optional<sync_core::Lease<TrackPage>> fresh = slot.mailbox.take_lease();
    // With nothing new, the old lease stays, so its page remains readable.
    if (!fresh) continue;
    // Assigning over a held lease gives the old page back to its mailbox.
    slot.lease = std::move(fresh);
  }
}

}  // namespace playback_core
