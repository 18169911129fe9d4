// The audio-thread reads run inside an audio section: the global allocation guard counts
// any allocation or free they make.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "playback-core/track_read.hpp"

namespace playback_core {
namespace {

// Interleaved, so it holds five samples per frame.
pcm_core::AudioBuffer five_channels(std::size_t frames) {
  pcm_core::AudioBuffer b;
  b.layout = pcm_core::ChannelLayout::channels(5);
  b.sample_rate = 48000;
  b.samples.assign(frames * 5, 0.1f);
  return b;
}

// Two samples per frame, as a page holds stereo; p is the page's place in the track, not a frame
// number.
std::unique_ptr<TrackPage> page(std::uint64_t p, std::uint64_t frames) {
  auto pg = std::make_unique<TrackPage>();
  pg->page_index = p;
  pg->samples.assign(frames * 2, 0.2f);
  return pg;
}

TEST(AllocationGuardTest, SeesAnAllocationInsideASection) {
  const std::uint64_t before = alloc_guard::audio_section_violations();
  {
    alloc_guard::AudioSection audio;
    // Declared after the section, so it is destroyed first and its free still falls inside the
    // section.
    auto p = std::make_unique<int>(1);
    asm volatile("" : : "g"(p.get()) : "memory");  // keeps the pair from being elided
  }
  EXPECT_EQ(alloc_guard::audio_section_violations(), before + 2);  // the allocation and its free
}

// Reads one track of each kind, plus a cue, from a thread inside an audio section, then checks
// that the violation count has not moved. Playheads run to 255.5 while the unpaged tracks have 64
// frames, so reads past the end are covered too.
TEST(AudioThreadReadsTest, NeitherAllocateNorFree) {
  constexpr std::uint64_t kPage = 32;
  constexpr std::uint64_t kFrames = 256;
  std::vector<PlayerTrack> tracks;
  tracks.push_back(buffer_track(five_channels(64)));
  tracks.push_back(PreparedTrack{std::vector<float>(64, 0.3f), std::vector<float>(64, 0.3f), "p"});
  auto source = make_pcm_source(five_channels(64));
  tracks.push_back(SourceTrack{source, frame_layout_for(source->buffer())});
  auto cells = std::make_shared<pcm_core::CellAudio>();
  cells->sample_rate = 48000;
  cells->cell_frames = 24;
  cells->frames = 64;
  // 24 + 24 + 16 = 64 frames: the last cell is shorter than cell_frames.
  for (std::size_t frames : {24u, 24u, 16u}) {
    auto cell = std::make_shared<pcm_core::AudioBuffer>();
    cell->sample_rate = 48000;
    cell->samples.assign(frames, 0.4f);
    cells->cells.push_back(std::move(cell));
  }
  auto built = build_player_track(std::nullopt, make_cell_source(std::move(cells)), 48000);
  ASSERT_TRUE(built);
  tracks.push_back(std::move(*built));
  auto parts = paged_track_new(kFrames, kPage, 4);
  ASSERT_TRUE(parts);
  PageFeed feed = std::move(parts->feed);
  tracks.push_back(std::move(parts->track));
  // Points into the vector, so no track may be added after this line: a reallocation would leave
  // it dangling.
  PagedTrack& paged = std::get<PagedTrack>(tracks.back());

  auto cue_box = sync_core::mailbox_new<std::optional<PlayerTrack>>(4);
  ASSERT_TRUE(cue_box);
  ASSERT_TRUE(cue_box->publisher.publish(std::make_unique<std::optional<PlayerTrack>>(
      PreparedTrack{std::vector<float>(40, 0.5f), std::vector<float>(40, 0.5f), std::nullopt})));

  // Engine and audio thread take turns block by block, so every block runs after fresh
  // pages were published: leases are swapped and old pages given back inside the section.
  const std::uint64_t before = alloc_guard::audio_section_violations();
  CueCursor cue;
  float sink = 0.0f;
  std::size_t reclaimed = 0;
  for (std::uint64_t block = 0; block < kFrames / 16; ++block) {
    // A page spans two blocks, so blocks 0 and 1 both publish page 0, and blocks 14 and 15 page 7.
    // The second publication replaces a page already in use.
    ASSERT_TRUE(feed.publish(page((block / 2) % (kFrames / kPage), kPage)));
    reclaimed += feed.reclaim();
    // The thread is created and joined outside the section, so its own allocations are not
    // counted. Joining each block also lets both sides share cue and sink without locks.
    std::thread audio([&] {
      alloc_guard::AudioSection section;
      // The half frame makes the reads interpolate, so they also need the following frame, at
      // times from the next page: 31.5 needs frames 31 and 32.
      const double playhead = static_cast<double>(block * 16) + 0.5;
      read_track_frames(paged, playhead);
      if (block == 0) take_cue(cue, cue_box->consumer);
      for (std::uint64_t k = 0; k < 16; ++k) {
        const double pos = playhead + static_cast<double>(k);
        for (const PlayerTrack& t : tracks) sink += track_sample_at(t, pos).left;
        const auto direct = read_paged_frame(paged, block * 16 + k);
        sink += direct ? direct->right : 0.0f;
        // At 16 calls a block, the cue's frames 32 to 39 play in block 2 and the ninth call there
        // releases the lease, inside the section.
        sink += player_lease_samples(cue, 6).envelope;
      }
    });
    audio.join();
  }
  EXPECT_EQ(alloc_guard::audio_section_violations(), before);
  EXPECT_FALSE(cue.lease);  // the 40-frame cue ended and was given back
  // Shows that the reads returned sound, not just silence, and keeps their results in use.
  EXPECT_NE(sink, 0.0f);
  // The loop reclaims before each audio block, so pages given back during the last one are
  // collected here.
  reclaimed += feed.reclaim();
  EXPECT_GT(reclaimed, 0u);
  // The single published cue is freed here, on the engine side.
  EXPECT_EQ(cue_box->publisher.mailbox_reclaim(), 1u);
}

}  // namespace
}  // namespace playback_core
