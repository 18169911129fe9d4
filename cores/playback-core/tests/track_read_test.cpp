/*
 * Pins down what one read of a track returns at a given position, for buffers, prepared channels,
 * sources, cells and paged tracks, and how a cue plays out. Much of the data is a ramp where frame
 * k holds (k, -k), so a result names the frame it came from. Paged reads go in two steps: the feed
 * publishes a page to its slot's mailbox, then read_track_frames() takes it into the slot's lease,
 * and until then its frames are silent. Cue reads likewise need take_cue() first, and finished
 * pages or cues return to the publisher for reclaiming.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "playback-core/track_read.hpp"

namespace playback_core {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Interleaved stereo whose frame k is (k, -k): a read shows which frame it came from.
pcm_core::AudioBuffer frame_ramp(std::size_t frames) {
  pcm_core::AudioBuffer b;
  b.layout = pcm_core::ChannelLayout::stereo();
  b.sample_rate = 48000;
  for (std::size_t k = 0; k < frames; ++k) {
    b.samples.push_back(static_cast<float>(k));
    b.samples.push_back(-static_cast<float>(k));
  }
  return b;
}

// Page p of a paged frame ramp: frame f reads (f, -f) from whichever page holds it.
std::unique_ptr<TrackPage> ramp_page(std::uint64_t p, std::uint64_t page_frames,
                                     std::uint64_t frame_count) {
  auto page = std::make_unique<TrackPage>();
  page->page_index = p;
  // The second bound cuts the last page short: with 1000 frames in pages of 64, page 15 covers 960
  // to 999 and holds 40 frames.
  for (std::uint64_t f = p * page_frames; f < (p + 1) * page_frames && f < frame_count; ++f) {
    page->samples.push_back(static_cast<float>(f));
    page->samples.push_back(-static_cast<float>(f));
  }
  return page;
}

TEST(TrackSampleAtTest, BufferTrackEdges) {
  const PlayerTrack track = buffer_track(frame_ramp(4));
  struct Case {
    double position;
    StereoFrame expected;
  };
  // Positions from 0 up to, but not including, the frame count 4 are readable, so 3.5 still sounds
  // and 4.0 is silent. NaN, the infinities and 1e300 have to be turned away before a position is
  // converted to an integer, where they would be undefined behaviour.
  const std::vector<Case> cases = {
      {0.0, {0, 0}},       {-0.0, {0, 0}},        {1.5, {1.5f, -1.5f}}, {3.0, {3, -3}},
      {3.5, {3, -3}},  // the last frame is held, never interpolated past the end
      {4.0, {0, 0}},       {-0.5, {0, 0}},        {kInf, {0, 0}},       {-kInf, {0, 0}},
      {kNan, {0, 0}},      {1e300, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(track_sample_at(track, c.position), c.expected) << c.position;
  }
}

TEST(TrackSampleAtTest, InterpolatesLinearlyBetweenNeighbours) {
  pcm_core::AudioBuffer b;
  b.layout = pcm_core::ChannelLayout::stereo();
  b.sample_rate = 48000;
  b.samples = {0.0f, 1.0f, 1.0f, 0.0f};
  // A quarter of the way from (0, 1) to (1, 0) gives left 0.25 * 1 and right 0.75 * 1. The
  // prepared track holds the same frames as two separate channels and must agree.
  EXPECT_EQ(track_sample_at(buffer_track(b), 0.25), (StereoFrame{0.25f, 0.75f}));
  const PlayerTrack prepared = PreparedTrack{{0.0f, 1.0f}, {1.0f, 0.0f}, std::nullopt};
  EXPECT_EQ(track_sample_at(prepared, 0.25), (StereoFrame{0.25f, 0.75f}));
}

TEST(TrackSampleAtTest, PreparedTrackChecksEachChannelAgainstItsOwnLength) {
  const PlayerTrack one = PreparedTrack{{0.5f}, {-0.5f}, std::nullopt};
  EXPECT_EQ(track_sample_at(one, 0.0), (StereoFrame{0.5f, -0.5f}));
  EXPECT_EQ(track_sample_at(one, 0.5), (StereoFrame{0.5f, -0.5f}));
  EXPECT_EQ(track_sample_at(one, 1.0), StereoFrame{});
  EXPECT_EQ(track_sample_at(one, kNan), StereoFrame{});
  const PlayerTrack uneven = PreparedTrack{{1.0f, 2.0f, 3.0f}, {7.0f}, std::nullopt};
  // Frame 2 exists on the left alone; the right channel, one sample long, gives 0 there instead of
  // a read past its end.
  EXPECT_EQ(track_sample_at(uneven, 2.0), (StereoFrame{3.0f, 0.0f}));
}

// Plain interpolation at fraction 0 would compute inf * 0, which is NaN, and spoil the valid
// frame. A whole position must therefore skip the neighbour. The mono sample goes to both
// channels.
TEST(TrackSampleAtTest, WholeFramesIgnoreANonFiniteNeighbour) {
  const float inf = std::numeric_limits<float>::infinity();
  pcm_core::AudioBuffer b;
  b.layout = pcm_core::ChannelLayout::mono();
  b.sample_rate = 48000;
  b.samples = {0.5f, inf};
  EXPECT_EQ(track_sample_at(buffer_track(b), 0.0), (StereoFrame{0.5f, 0.5f}));
  const PlayerTrack prepared = PreparedTrack{{0.5f, inf}, {0.5f, -inf}, std::nullopt};
  EXPECT_EQ(track_sample_at(prepared, 0.0), (StereoFrame{0.5f, 0.5f}));
}

TEST(TrackSampleAtTest, SourceTrackAsksItsSourceOnEveryRead) {
  struct Counting final : PcmSource {
    pcm_core::AudioBuffer b = frame_ramp(3);
    mutable int calls = 0;
    const pcm_core::AudioBuffer& buffer() const noexcept override {
      ++calls;
      return b;
    }
  };
  auto source = std::make_shared<Counting>();
  const PlayerTrack track = SourceTrack{source, frame_layout_for(source->b)};
  EXPECT_EQ(track_sample_at(track, 2.0), (StereoFrame{2, -2}));
  // The NaN read is silent, yet it still asks the source once, which brings the count to 2.
  EXPECT_EQ(track_sample_at(track, kNan), StereoFrame{});
  EXPECT_EQ(source->calls, 2);
}

// The mixer reads through a reader resolved once per chunk: for every kind of track and
// layout it must give exactly the frames of the per-read path, edges and NaN included.
TEST(TrackReaderTest, GivesTheFramesOfThePerReadPathForEveryKind) {
  const float inf = std::numeric_limits<float>::infinity();
  const auto with = [](pcm_core::ChannelLayout layout, bool planar, std::vector<float> samples) {
    pcm_core::AudioBuffer b;
    b.layout = layout;
    b.planar = planar;
    b.sample_rate = 48000;
    b.samples = std::move(samples);
    return b;
  };
  pcm_core::AudioBuffer stereo_inf = frame_ramp(5);
  stereo_inf.samples[5] = inf;
  const pcm_core::AudioBuffer planar =
      with(pcm_core::ChannelLayout::stereo(), true, {0, 1, 2, 3, -0, -1, -2, -3});
  const pcm_core::AudioBuffer mono =
      with(pcm_core::ChannelLayout::mono(), false, {0.25f, inf, -0.5f, 1.0f});
  const pcm_core::AudioBuffer three =
      with(pcm_core::ChannelLayout::channels(3), false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  struct Case {
    const char* name;
    PlayerTrack track;
  };
  std::vector<Case> cases;
  cases.push_back({"interleaved stereo", buffer_track(frame_ramp(6))});
  cases.push_back({"interleaved stereo with inf", buffer_track(stereo_inf)});
  cases.push_back({"planar stereo", buffer_track(planar)});
  cases.push_back({"mono", buffer_track(mono)});
  cases.push_back({"three channels", buffer_track(three)});
  cases.push_back({"empty", buffer_track(with(pcm_core::ChannelLayout::stereo(), false, {}))});
  cases.push_back({"prepared", PreparedTrack{{0.0f, 1.0f, 2.0f}, {3.0f, inf}, std::nullopt}});
  cases.push_back({"source", SourceTrack{make_pcm_source(frame_ramp(4)), frame_layout_for(frame_ramp(4))}});
  cases.push_back({"source without a source", SourceTrack{nullptr, frame_layout_for(frame_ramp(4))}});
  // The tracks hold up to 6 frames, so the list has whole and fractional positions both within
  // them and at or past their ends.
  const std::vector<double> positions = {0.0,  -0.0, 0.25, 0.5, 1.0,  1.75, 2.0,   2.5,  3.0,
                                         3.99, 4.0,  4.5,  5.0, 5.25, 6.0,  -0.25, 1e300, kInf,
                                         -kInf, kNan};
  for (const Case& c : cases) {
    const TrackReader reader = track_reader_for(c.track);
    for (double p : positions) {
      const StereoFrame want = track_sample_at(c.track, p);
      const StereoFrame got = track_reader_sample_at(reader, p);
      // Bit patterns: NaN and -0 must come out the same as well.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got.left), std::bit_cast<std::uint32_t>(want.left))
          << c.name << " at " << p;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got.right), std::bit_cast<std::uint32_t>(want.right))
          << c.name << " at " << p;
    }
  }
}

// A source of cells over a stereo cell, a mono one and a shorter stereo one: every read,
// across cell edges too, is the read of the same frames as one buffer, and the reader of the
// built track reads them the same way.
TEST(TrackSampleAtTest, ACellSourceReadsAsItsCellsPutTogether) {
  const auto part = [](pcm_core::ChannelLayout layout, std::vector<float> samples) {
    auto b = std::make_shared<pcm_core::AudioBuffer>();
    b->layout = layout;
    b->sample_rate = 48000;
    b->samples = std::move(samples);
    return std::shared_ptr<const pcm_core::AudioBuffer>(std::move(b));
  };
  pcm_core::CellAudio cells;
  cells.sample_rate = 48000;
  // Frame f lies in cell f / 3 at offset f % 3, so frame 7 is the second frame of the third cell.
  // The last cell holds just the 2 frames left of 8, and each cell keeps its own layout.
  cells.cell_frames = 3;
  cells.frames = 8;
  cells.cells = {part(pcm_core::ChannelLayout::stereo(), {0, -0.5f, 1, -1, 2, -2}),
                 part(pcm_core::ChannelLayout::mono(), {3, 4, 5}),
                 part(pcm_core::ChannelLayout::stereo(), {6, -6, 7, -7})};
  const pcm_core::AudioBuffer whole = pcm_core::flatten_cells(cells);
  ASSERT_EQ(whole.frames(), 8u);
  auto built = build_player_track(std::nullopt, make_cell_source(std::make_shared<const pcm_core::CellAudio>(cells)), 48000);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(track_frames(*built), 8u);
  const PlayerTrack reference = buffer_track(whole);
  const TrackReader reader = track_reader_for(*built);
  // 2.5 crosses from the stereo cell into the mono one: between (2, -2) and (3, 3) it gives (2.5,
  // 0.5). 5.5 crosses back to stereo, 6.0 starts exactly on a cell edge, and 8.0, -1.0 and NaN are
  // outside the 8 frames.
  for (double p : {0.0, 0.5, 2.0, 2.5, 3.0, 3.25, 5.5, 6.0, 7.0, 7.5, 8.0, -1.0, kNan}) {
    const StereoFrame want = track_sample_at(reference, p);
    const StereoFrame got = track_reader_sample_at(reader, p);
    EXPECT_EQ(got, want) << p;
    EXPECT_EQ(track_sample_at(*built, p), want) << p;
  }
  // Cells that do not add up are refused, not read past.
  pcm_core::CellAudio broken = cells;
  // The three cells together hold 8 frames, so a total of 9 claims a frame that does not exist.
  broken.frames = 9;
  EXPECT_FALSE(build_player_track(std::nullopt, make_cell_source(std::make_shared<const pcm_core::CellAudio>(broken)), 48000).has_value());
}

// Sets up a track of 1000 frames in pages of 64 with 4 slots. Page p belongs to slot p % 4, so
// pages 3 and 7 compete for slot 3, and a slot's page index must be checked before its samples are
// used. track_ is the reading end and feed_ the publishing end of the same slots.
class PagedTrackTest : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kPage = 64;
  static constexpr std::uint64_t kFrames = 1000;

  void SetUp() override {
    auto parts = paged_track_new(kFrames, kPage, 4);
    ASSERT_TRUE(parts);
    track_.emplace(std::move(parts->track));
    feed_.emplace(std::move(parts->feed));
  }
  void publish(std::uint64_t p) {
    ASSERT_TRUE(feed_->publish(ramp_page(p, kPage, kFrames)));
  }
  PagedTrack& paged() { return std::get<PagedTrack>(*track_); }

  std::optional<PlayerTrack> track_;
  std::optional<PageFeed> feed_;
};

TEST_F(PagedTrackTest, ReadsAFrameFromItsPageSlotWhenThatPageIsResident) {
  EXPECT_EQ(read_paged_frame(paged(), 250), std::nullopt);  // no lease yet
  publish(3);
  // Publishing alone is not enough: this call moves the page from the mailbox into the slot's
  // lease. Its position argument chooses the page to ask for and does not limit which slots are
  // filled.
  read_track_frames(paged(), 0.0);
  // frame 250: page 3, offset 58, slot 3
  EXPECT_EQ(read_paged_frame(paged(), 250), (StereoFrame{250, -250}));
  EXPECT_EQ(track_sample_at(*track_, 250.0), (StereoFrame{250, -250}));
  // Slot 3 now holds page 7: same remainder, other frames.
  publish(7);
  read_track_frames(paged(), 0.0);
  // The old page has been replaced, so frame 250 must read as missing; without the page check,
  // offset 58 of page 7 would play frame 506 in its place.
  EXPECT_EQ(read_paged_frame(paged(), 250), std::nullopt);
  EXPECT_EQ(track_sample_at(*track_, 250.5), StereoFrame{});
  EXPECT_EQ(read_paged_frame(paged(), 7 * kPage + 1), (StereoFrame{449, -449}));
}

TEST_F(PagedTrackTest, PageBoundariesNeedOnlyThePagesTheyTouch) {
  publish(0);
  read_track_frames(paged(), 0.0);
  // 63.5 would interpolate toward frame 64 on page 1, which has not arrived: hold 63.
  EXPECT_EQ(track_sample_at(*track_, 63.5), (StereoFrame{63, -63}));
  // 64 exactly needs page 1 only.
  EXPECT_EQ(track_sample_at(*track_, 64.0), StereoFrame{});
  publish(1);
  read_track_frames(paged(), 63.5);
  EXPECT_EQ(track_sample_at(*track_, 63.5), (StereoFrame{63.5f, -63.5f}));
  EXPECT_EQ(track_sample_at(*track_, 64.0), (StereoFrame{64, -64}));
}

TEST_F(PagedTrackTest, TheLastFrameIsHeldAndThePastEndIsSilent) {
  const std::uint64_t last_page = (kFrames - 1) / kPage;  // 15, a short page
  publish(last_page);
  read_track_frames(paged(), 0.0);
  EXPECT_EQ(track_sample_at(*track_, 999.75), (StereoFrame{999, -999}));
  EXPECT_EQ(track_sample_at(*track_, 1000.0), StereoFrame{});
  EXPECT_EQ(track_sample_at(*track_, -1.0), StereoFrame{});
  EXPECT_EQ(track_frames(*track_), kFrames);
}

TEST_F(PagedTrackTest, ReadTrackFramesRequestsThePlayheadPageAndSwapsOnlyNewPages) {
  read_track_frames(paged(), 250.7);
  // 250.7 is in frame 250, and 250 / 64 gives page 3.
  EXPECT_EQ(feed_->wanted_page(), 3u);
  for (std::uint64_t p = 0; p < 4; ++p) publish(p);
  read_track_frames(paged(), 0.0);
  const TrackPage* held[4];
  // Addresses are kept, not page numbers, so a swap to an equal page would show as well.
  for (std::size_t k = 0; k < 4; ++k) held[k] = &paged().page_slots[k].lease->value();

  read_track_frames(paged(), 0.0);  // nothing published: every slot keeps its page
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(&paged().page_slots[k].lease->value(), held[k]);

  publish(6);  // slot 2 only
  read_track_frames(paged(), 0.0);
  EXPECT_EQ(paged().page_slots[2].lease->value().page_index, 6u);
  for (std::size_t k : {0u, 1u, 3u}) EXPECT_EQ(&paged().page_slots[k].lease->value(), held[k]);
  EXPECT_EQ(feed_->reclaim(), 1u);  // page 2 came back to the engine

  // A slot whose mailbox has closed is skipped; the others still take their pages.
  { auto gone = std::move(paged().page_slots[1].mailbox); }
  EXPECT_FALSE(feed_->publish(ramp_page(5, kPage, kFrames)));
  publish(4);
  read_track_frames(paged(), 1e300);
  // 1e300 saturates to the largest uint64 before the division by the page size, so the wanted page
  // is huge but well defined.
  EXPECT_EQ(feed_->wanted_page(), std::numeric_limits<std::uint64_t>::max() / kPage);
  EXPECT_EQ(paged().page_slots[0].lease->value().page_index, 4u);
  // Closing the mailbox does not take away the page already leased, so slot 1 still holds page 1.
  EXPECT_EQ(paged().page_slots[1].lease->value().page_index, 1u);
}

TEST(PagedTrackBuildTest, RefusesUnusableShapesAndPages) {
  EXPECT_EQ(paged_track_new(10, 0, 4).error().kind, OutputErrorKind::InvalidInput);
  EXPECT_EQ(paged_track_new(10, 4, 0).error().kind, OutputErrorKind::InvalidInput);
  EXPECT_EQ(paged_track_new(10, 4, 65).error().kind, OutputErrorKind::InvalidInput);
  auto parts = paged_track_new(10, 4, 2);
  ASSERT_TRUE(parts);
  // With 10 frames in pages of 4 the pages are 0, 1 and 2; page 3 would begin at frame 12.
  EXPECT_FALSE(parts->feed.publish(ramp_page(3, 4, 10)));  // past the end
  auto short_page = ramp_page(0, 4, 10);
  // 6 samples are 3 frames, but page 0 must hold all 4; a shorter page is accepted for the last
  // one, where just frames 8 and 9 are left.
  short_page->samples.resize(6);
  EXPECT_FALSE(parts->feed.publish(std::move(short_page)));
  EXPECT_TRUE(parts->feed.publish(ramp_page(2, 4, 10)));  // the 2-frame last page
}

// A cue mailbox with one published value, taken into a cursor.
struct CueFixture {
  // The mailbox carries an optional track, so a published value can also say that there is no cue.
  sync_core::MailboxPair<std::optional<PlayerTrack>> mailbox =
      std::move(*sync_core::mailbox_new<std::optional<PlayerTrack>>(2));
  CueCursor cursor;

  explicit CueFixture(std::optional<PlayerTrack> cue) {
    EXPECT_TRUE(mailbox.publisher.publish(
        std::make_unique<std::optional<PlayerTrack>>(std::move(cue))));
    EXPECT_TRUE(take_cue(cursor, mailbox.consumer));
  }
};

TEST(PlayerLeaseSamplesTest, FadesOutOverTheLastFramesAndThenLetsGo) {
  CueFixture f(PlayerTrack{PreparedTrack{std::vector<float>(10, 0.5f),
                                         std::vector<float>(10, -0.5f), std::nullopt}});
  // The envelope is the number of frames left, this one included, over the fade length, held to 1:
  // with 10 frames and a fade of 4, frame 6 gives 4/4, frame 7 gives 3/4 and frame 9 gives 1/4. It
  // does not reach 0 while the cue sounds.
  const std::vector<float> envelopes = {1, 1, 1, 1, 1, 1, 1, 0.75f, 0.5f, 0.25f};
  for (float e : envelopes) {
    EXPECT_EQ(player_lease_samples(f.cursor, 4), (CueSample{0.5f * e, -0.5f * e, e}));
  }
  // The read after the last frame is what drops the lease; the value can be reclaimed from then
  // on, and next_frame stays at 10.
  EXPECT_EQ(player_lease_samples(f.cursor, 4), CueSample{});
  EXPECT_FALSE(f.cursor.lease);
  EXPECT_EQ(f.cursor.next_frame, 10u);
  EXPECT_EQ(f.mailbox.publisher.mailbox_reclaim(), 1u);
}

TEST(PlayerLeaseSamplesTest, FadeOfOneFrameKeepsFullLevel) {
  CueFixture f(PlayerTrack{buffer_track(frame_ramp(3))});
  // The last frame has 1 frame left over a fade of 1, so the envelope stays 1 to the end.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(player_lease_samples(f.cursor, 1).envelope, 1.0f);
}

TEST(PlayerLeaseSamplesTest, ClampsLoudAndSilencesNonFiniteSamples) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  CueFixture f(PlayerTrack{PreparedTrack{{1.5f, inf, 0.25f, -inf}, {-3.0f, nan, -0.75f, 0.5f},
                                         std::nullopt}});
  // Cue and fade are both 4 frames long, so the envelope runs 1, 0.75, 0.5, 0.25 and keeps falling
  // across silenced samples. 1.5 is held to 1 and -3 to -1, inf and NaN become 0, and in the third
  // frame 0.25 * 0.5 gives 0.125.
  EXPECT_EQ(player_lease_samples(f.cursor, 4), (CueSample{1.0f, -1.0f, 1.0f}));
  EXPECT_EQ(player_lease_samples(f.cursor, 4), (CueSample{0.0f, 0.0f, 0.75f}));
  EXPECT_EQ(player_lease_samples(f.cursor, 4), (CueSample{0.125f, -0.375f, 0.5f}));
  EXPECT_EQ(player_lease_samples(f.cursor, 4), (CueSample{0.0f, 0.125f, 0.25f}));
}

TEST(PlayerLeaseSamplesTest, EmptyCursorAndEmptyCueGiveSilence) {
  CueCursor empty;
  EXPECT_EQ(player_lease_samples(empty, 4), CueSample{});
  EXPECT_FALSE(empty.lease);
  EXPECT_EQ(empty.next_frame, 0u);

  CueFixture cleared(std::nullopt);
  // The lease is held although the cue inside it is empty; the first read finds no track, gives
  // silence and releases the value to the publisher.
  ASSERT_TRUE(cleared.cursor.lease);
  EXPECT_EQ(player_lease_samples(cleared.cursor, 4), CueSample{});
  EXPECT_FALSE(cleared.cursor.lease);
  EXPECT_EQ(cleared.mailbox.publisher.mailbox_reclaim(), 1u);
}

}  // namespace
}  // namespace playback_core
