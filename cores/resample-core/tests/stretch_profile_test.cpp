// Attack detection over PCM and over the paged stretch profile.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "resample-core/stretch/stretch_profile.hpp"
#include "stretch_fixtures.hpp"

namespace resample_core {
namespace stretch_profile_test {

// Runs the detector straight on the PCM and serves as the reference for the paged results below.
// Each call also checks that the result carries the source's length and rate. A failed detection
// is recorded and yields an empty list, so the calling test goes on.
std::vector<std::uint64_t> attacks_of(const pcm_core::AudioBuffer& pcm) {
  auto a = detect_attacks(stretch_testing::view_of(pcm), never_cancel);
  EXPECT_TRUE(a.has_value());
  if (!a) return {};
  EXPECT_EQ(a->length, pcm.frames());
  EXPECT_EQ(a->sample_rate, pcm.sample_rate);
  return a->positions;
}

// A failed build is recorded and gives an empty profile with no pages, so tests that index pages
// check the page count first.
StretchProfile profile_of(const pcm_core::AudioBuffer& pcm) {
  auto p = build_stretch_profile(stretch_testing::view_of(pcm), never_cancel);
  EXPECT_TRUE(p.has_value());
  return p.value_or(StretchProfile{});
}

// ---- The detector -----------------------------------------------------------------

TEST(AttackDetection, FindsOnsetsWhereTheyStart) {
  const std::uint32_t rate = 48000;  // hop 48 frames
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, float>> samples;  // frame, value; the rest silent
    std::vector<std::uint64_t> expected;
  };
  // The 24 ms spacing is 1152 frames at 48 kHz. A gap of 480 frames is inside it, so the second
  // click is dropped although it is louder; a gap of 1440 is outside and both count. A peak of
  // exactly 0.006 raises nothing, because the level must be above the floor.
  const std::vector<Case> cases = {
      {"silence", {}, {}},
      {"one click", {{12345, 0.8f}}, {12345}},
      {"negative click", {{5000, -0.5f}}, {5000}},
      // 10 ms apart: the second is within 24 ms of the first.
      {"two clicks 10 ms apart", {{4800, 0.8f}, {5280, 0.9f}}, {4800}},
      {"two clicks 30 ms apart", {{4800, 0.8f}, {6240, 0.9f}}, {4800, 6240}},
      // The hop rises through 0.006: the attack is the first frame above it.
      {"first loud hop after silence", {{4805, 0.004f}, {4807, 0.008f}, {4809, 0.5f}}, {4807}},
      {"below the floor", {{4800, 0.006f}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> x(48000, 0.0f);
    for (auto [at, v] : c.samples) x[at] = v;
    EXPECT_EQ(attacks_of(stretch_testing::mono(x, rate)), c.expected);
  }
}

// The click sits in the right channel only, so a detector that read the left one or mixed up
// planar indexing would miss it or misplace it.
TEST(AttackDetection, StereoTakesTheLouderChannelAndNaNRaisesNothing) {
  std::vector<float> left(16000, 0.0f);
  std::vector<float> right(16000, 0.0f);
  right[3000] = 0.7f;
  for (bool planar : {false, true}) {
    EXPECT_EQ(attacks_of(stretch_testing::stereo(left, right, 16000, planar)),
              std::vector<std::uint64_t>{3000});
  }
  EXPECT_EQ(frame_level(std::numeric_limits<float>::quiet_NaN(), 0.0f, 1), 0.0f);
  // The level is the larger magnitude of the two channels. A NaN on one side must not hide the
  // other, so -0.25 still reads as 0.25.
  EXPECT_EQ(frame_level(std::numeric_limits<float>::quiet_NaN(), -0.25f, 2), 0.25f);
}

TEST(AttackDetection, AQuietRiseAfterALoudPassageIsNoAttack) {
  // The smoothed level remembers the loud passage: 4.5 x it stays above a modest rise.
  std::vector<float> x(48000, 0.0f);
  // Alternating signs keep the magnitude at 0.3 on each frame, so after the onset at frame 0 there
  // is no further rise.
  for (std::size_t i = 0; i < 9600; ++i) x[i] = (i % 2 != 0) ? 0.3f : -0.3f;
  // Frame 10080 is far more than 1152 frames after the attack at 0, so the spacing rule cannot be
  // what rejects this peak; only the remembered level can.
  x[10080] = 0.5f;  // 10 ms after the loud part ends
  EXPECT_EQ(attacks_of(stretch_testing::mono(x, 48000)), std::vector<std::uint64_t>{0});
}

// ---- The profile ------------------------------------------------------------------

// Low noise with bursts of random size, onset and decay: plenty of attacks and near
// misses at the threshold.
std::vector<float> bursty(std::size_t frames, std::mt19937_64& rng) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::uniform_real_distribution<float> amp(0.002f, 0.9f);
  std::uniform_int_distribution<std::size_t> gap(50, 4000);
  std::vector<float> x(frames);
  // The background stays at or below 0.001, under the 0.006 floor, so it raises no attack by
  // itself.
  for (float& s : x) s = 0.001f * u(rng);
  for (std::size_t at = gap(rng); at < frames; at += gap(rng)) {
    const float a = amp(rng);
    // Maps the draw from [-1, 1) to a decay factor between 0.9 and 0.9999 per frame. From level
    // 0.9 down to the 1e-4 cutoff that is about 86 frames at one end and some 91000 at the other,
    // so slow bursts lie under many later ones.
    const float decay = 0.9f + 0.0999f * (u(rng) + 1.0f) / 2.0f;
    float env = a;
    // Bursts are added and not assigned, so overlapping tails build up the uneven levels that
    // bring peaks close to the threshold.
    for (std::size_t i = at; i < frames && env > 1e-4f; ++i, env *= decay) x[i] += env * u(rng);
  }
  return x;
}

TEST(StretchProfile, AttacksFromThePagesEqualTheDetector) {
  std::mt19937_64 rng(424242);
  int total = 0;
  for (std::uint32_t rate : {8000u, 22050u, 44100u, 48000u, 96000u}) {
    for (int layout = 0; layout < 3; ++layout) {  // mono, interleaved, planar
      SCOPED_TRACE(::testing::Message() << rate << " Hz, layout " << layout);
      // At 48 kHz this is 64017 frames: five full pages of 12288 and a last one of 2577, which
      // ends in a hop of 33 frames instead of 48.
      const std::size_t frames = rate + rate / 3 + 17;  // a short last page and hop
      const std::vector<float> left = bursty(frames, rng);
      // The right channel is a fresh draw from the same generator, so the two channels differ and
      // the peaks must come from both.
      const auto pcm = layout == 0
                           ? stretch_testing::mono(left, rate)
                           : stretch_testing::stereo(left, bursty(frames, rng), rate, layout == 2);
      const std::vector<std::uint64_t> direct = attacks_of(pcm);
      const StretchProfile profile = profile_of(pcm);
      const auto paged = stretch_profile_pages(profile, never_cancel);
      ASSERT_TRUE(paged.has_value());
      // The pages keep peaks instead of samples, yet must give the very same frames as the
      // detector on PCM, not merely close ones.
      EXPECT_EQ(paged->positions, direct);
      EXPECT_EQ(paged->length, frames);
      EXPECT_EQ(paged->sample_rate, rate);
      total += static_cast<int>(direct.size());
    }
  }
  // Two empty lists would be equal too, so the count proves that the comparisons had attacks to
  // compare.
  EXPECT_GT(total, 100);
}

TEST(StretchProfile, PagesHold256OneMillisecondHops) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t page;
  };
  // A hop is a whole number of frames: 44.1 is cut to 44, and 256 x 44 = 11264.
  for (const Case& c : {Case{8000, 2048}, Case{44100, 11264}, Case{48000, 12288}}) {
    const std::size_t frames = 2 * c.page + 100;
    std::mt19937_64 rng(c.rate);
    const StretchProfile p = profile_of(stretch_testing::mono(bursty(frames, rng), c.rate));
    EXPECT_EQ(p.page_length, c.page) << c.rate;
    EXPECT_EQ(p.length, frames);
    ASSERT_EQ(p.pages.size(), 3u);
    EXPECT_EQ(p.pages[0]->hop_ends.size(), 256u);
    const std::uint64_t hop = c.page / 256;
    // Rounds up, so a partial hop counts: 100 frames make 13 hops of 8, or 3 hops of 44 or 48.
    EXPECT_EQ(p.pages[2]->hop_ends.size(), (100 + hop - 1) / hop) << "short last page";
  }
}

// Peaks are stored as magnitudes, so the -0.3 at frame 4 is kept as 0.3 and the equal +0.3 at
// frame 6 adds nothing. The running maximum starts again with each hop, otherwise the 0.2 at frame
// 19 would be lost behind it.
TEST(StretchProfile, PageRecordsTheRisingMaximaOfEachHop) {
  // 8000 Hz: hops of 8 frames. Hop 0 rises 0.1, 0.3 (a dip and a repeat are not peaks),
  // hop 1 is silent, hop 2 holds one negative peak.
  std::vector<float> x(24, 0.0f);
  x[1] = 0.1f;
  x[2] = 0.05f;
  x[4] = -0.3f;
  x[6] = 0.3f;
  x[19] = -0.2f;
  const auto pages = analyse_stretch_signal(
      stretch_testing::view_of(stretch_testing::mono(x, 8000)), 2048, never_cancel);
  ASSERT_TRUE(pages.has_value());
  ASSERT_EQ(pages->size(), 1u);
  const ProfilePage& page = *pages->front();
  // The ends are running totals over the page: hop h owns the peaks from the previous hop's end up
  // to its own. The repeated 2 marks the silent hop, and the offset 3 is frame 19 counted from the
  // hop's start at 16.
  EXPECT_EQ(page.hop_ends, (std::vector<std::uint32_t>{2, 2, 3}));
  EXPECT_EQ(page.peak_values, (std::vector<float>{0.1f, 0.3f, 0.2f}));
  EXPECT_EQ(page.peak_offsets, (std::vector<std::uint8_t>{1, 4, 3}));
}

TEST(StretchProfile, SizeCountsSlotsHopsAndPeaks) {
  std::vector<float> x(24, 0.0f);
  x[1] = 0.1f;
  x[4] = 0.3f;
  const StretchProfile p = profile_of(stretch_testing::mono(x, 8000));  // one page: 3 hops, 2 peaks
  // Adds up to 126 bytes: 48 for the profile, 8 for the page slot and 70 for the page. Each hop
  // costs 4, each peak 4 for its value and 1 for its offset.
  EXPECT_EQ(stretch_profile_size(p), 48u + 8u + (48u + 4u * 3u + 4u * 2u + 2u));
  EXPECT_EQ(stretch_profile_size(StretchProfile{}), 48u);
}

TEST(StretchProfile, RefreshedPagesEqualAFreshBuild) {
  const std::uint32_t rate = 8000;  // pages of 2048 frames
  std::mt19937_64 rng(5);
  std::vector<float> x = bursty(5 * 2048 + 300, rng);
  const StretchProfile before = profile_of(stretch_testing::mono(x, rate));

  // Edit frames inside pages 1..2 and the short last page, then refresh just those.
  struct Edit {
    std::uint64_t start, end;
  };
  // The second range ends at 10540, which is no multiple of 2048 but is the end of the source;
  // that is the one place where an unaligned end is accepted. Both edits start from the same old
  // profile, so a refresh must leave its input unchanged.
  for (const Edit& e : {Edit{2048, 3 * 2048}, Edit{5 * 2048, 5 * 2048 + 300}}) {
    std::vector<float> edited = x;
    for (std::uint64_t i = e.start + 10; i < e.end - 10; i += 97) edited[i] = 0.95f;
    // Only the frames of the range are handed over, so the refresh has to place them by e.start
    // and cannot look at the rest of the source.
    const std::vector<float> range(edited.begin() + static_cast<std::ptrdiff_t>(e.start),
                                   edited.begin() + static_cast<std::ptrdiff_t>(e.end));
    const auto refreshed = profile_pages_for_range(
        before, e.start, e.end, stretch_testing::mono(range, rate), never_cancel);
    ASSERT_TRUE(refreshed.has_value()) << e.start;
    const StretchProfile fresh = profile_of(stretch_testing::mono(edited, rate));
    ASSERT_EQ(refreshed->pages.size(), fresh.pages.size());
    for (std::size_t i = 0; i < fresh.pages.size(); ++i) {
      EXPECT_EQ(refreshed->pages[i]->hop_ends, fresh.pages[i]->hop_ends) << i;
      EXPECT_EQ(refreshed->pages[i]->peak_values, fresh.pages[i]->peak_values) << i;
      EXPECT_EQ(refreshed->pages[i]->peak_offsets, fresh.pages[i]->peak_offsets) << i;
      const bool touched = i * 2048 >= e.start && i * 2048 < e.end;
      // Compares the page pointers, not their contents: pages outside the range must be the very
      // same objects as before, and those inside must be new ones.
      EXPECT_EQ(refreshed->pages[i] == before.pages[i], !touched) << "page " << i << " shared";
    }
    // Attacks are worked out again over all pages, since the smoothed level and the spacing carry
    // an edit's effect into pages that did not change.
    EXPECT_EQ(stretch_profile_pages(*refreshed, never_cancel)->positions,
              attacks_of(stretch_testing::mono(edited, rate)));
  }
}

TEST(StretchProfile, RefreshRefusesRangesAndPcmThatDoNotFit) {
  const std::uint32_t rate = 8000;
  std::mt19937_64 rng(6);
  const StretchProfile p = profile_of(stretch_testing::mono(bursty(3 * 2048 + 300, rng), rate));
  const auto silent = [](std::size_t n, std::uint32_t r) {
    return stretch_testing::mono(std::vector<float>(n, 0.0f), r);
  };
  struct Case {
    const char* name;
    std::uint64_t start, end;
    pcm_core::AudioBuffer pcm;
  };
  // Where the range itself is at fault, the PCM has the matching length: 1948 frames for [100,
  // 2048), for instance. The refusal then comes from the range check and not from the length
  // check.
  const std::vector<Case> cases = {
      {"start off a page boundary", 100, 2048, silent(1948, rate)},
      {"end off a page boundary", 0, 2000, silent(2000, rate)},
      {"end past the source", 3 * 2048, 3 * 2048 + 301, silent(301, rate)},
      {"PCM of the wrong length", 0, 2048, silent(2047, rate)},
      {"PCM at another rate", 0, 2048, silent(2048, 16000)},
      {"reversed range", 2048, 0, silent(0, rate)},
  };
  for (const Case& c : cases) {
    const auto r = profile_pages_for_range(p, c.start, c.end, c.pcm, never_cancel);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), StretchError::of(StretchErrorKind::SourceFormat)) << c.name;
  }
  const auto empty = profile_pages_for_range(p, 2048, 2048, silent(0, rate), never_cancel);
  ASSERT_TRUE(empty.has_value());
  // An empty range on a page boundary is valid and shares every page with the old profile.
  EXPECT_EQ(empty->pages, p.pages);
}

TEST(StretchSignal, ViewsNeedValidPcmAtTheExpectedRate) {
  auto nan = stretch_testing::mono({0.0f, std::numeric_limits<float>::quiet_NaN()}, 48000);
  pcm_core::AudioBuffer channels2 = stretch_testing::stereo({0.0f}, {0.0f}, 48000, false);
  // The layout channels(2) is refused here although it has two channels, unlike in the resampling
  // window, which accepts it.
  channels2.layout = pcm_core::ChannelLayout::channels(2);
  pcm_core::AudioBuffer odd_stereo = stretch_testing::stereo({0.0f}, {0.0f}, 48000, false);
  odd_stereo.samples.push_back(0.0f);
  const auto ok = stretch_testing::mono({0.0f, 1.0f}, 48000);
  for (const auto* pcm : {&nan, &channels2, &odd_stereo}) {
    const auto v = make_signal_view(*pcm, 48000);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().display(),
              "time map source length, prepared sample rate and finite mono/stereo PCM must agree");
  }
  EXPECT_FALSE(make_signal_view(ok, 44100).has_value());
  const auto v = make_signal_view(ok, 48000, 1000);
  ASSERT_TRUE(v.has_value());
  // Frames are numbered in the source, so the view covers 1000 and 1001 and the second sample is
  // frame 1001. Reads on either side of the view give an empty frame, not an error.
  EXPECT_EQ(signal_frame(*v, 1001).left, 1.0f);
  EXPECT_EQ(signal_frame(*v, 999), StereoFrame{});
  EXPECT_EQ(signal_frame(*v, 1002), StereoFrame{});
}

TEST(StretchSignal, ReadsPastAPieceReflectWithTheEdgeRepeated) {
  const auto pcm = stretch_testing::mono({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 8000);
  const SignalView v = stretch_testing::view_of(pcm);
  // Piece [2, 6): 2 3 4 5 | 5 4 3 2 | 2 3 4 5 | 5 ...
  std::vector<float> got;
  // The pattern repeats every 8 frames, twice the piece length. Frame 14 is 12 past the start, 12
  // mod 8 = 4, and the mirror 7 - 4 = 3 leads back to frame 5. Frame 6 exists in the signal but
  // lies outside the piece, so it must not be read.
  for (std::uint64_t f = 2; f < 15; ++f) got.push_back(signal_frame_reflected(v, 2, 6, f).left);
  EXPECT_EQ(got, (std::vector<float>{2, 3, 4, 5, 5, 4, 3, 2, 2, 3, 4, 5, 5}));
}

TEST(StretchProfile, CancelAndBadPageLengthsAreReported) {
  std::mt19937_64 rng(8);
  const auto pcm = stretch_testing::mono(bursty(48000, rng), 48000);
  const SignalView v = stretch_testing::view_of(pcm);
  const auto stop = [] { return true; };
  EXPECT_EQ(detect_attacks(v, stop).error().kind, StretchErrorKind::Cancelled);
  EXPECT_EQ(build_stretch_profile(v, stop).error().kind, StretchErrorKind::Cancelled);
  const StretchProfile p = profile_of(pcm);
  EXPECT_EQ(stretch_profile_pages(p, stop).error().kind, StretchErrorKind::Cancelled);
  // The PCM here is the whole signal and does not have the length of one page, yet the answer is
  // Cancelled, so the cancel check must come before the one on length.
  EXPECT_EQ(profile_pages_for_range(p, 0, p.page_length, pcm, stop).error().kind,
            StretchErrorKind::Cancelled);

  // Cancel checks come at the first hop and every 32nd: 1000 hops poll 32 times.
  stretch_testing::CountingCancel counted;
  // The counter is passed by name and read afterwards, so the detector has to call this very
  // object and not a copy. Polls fall on hops 0, 32, ... 992, which makes 32.
  ASSERT_TRUE(detect_attacks(v, counted));
  EXPECT_EQ(counted.calls, 32u);

  EXPECT_EQ(analyse_stretch_signal(v, 255, never_cancel).error().kind,
            StretchErrorKind::SourceFormat);
  SignalView at_end = v;
  // The 48000 frames of the view would now end beyond 64 bits, which is reported as a capacity
  // error and not as a format error.
  at_end.first_frame = UINT64_MAX - 10;
  EXPECT_EQ(analyse_stretch_signal(at_end, 256, never_cancel).error().kind,
            StretchErrorKind::Capacity);
}

}  // namespace stretch_profile_test
}  // namespace resample_core
