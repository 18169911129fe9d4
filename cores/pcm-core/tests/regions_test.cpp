/*
 * Checks three operations on sample buffers: cutting a frame range, scaling by a gain and joining
 * pieces into one buffer. Tests with many inputs loop over a table whose row name goes to
 * SCOPED_TRACE, so a failure tells which row it came from. Successful results are compared by
 * samples and format, refusals by error kind. Some rows hold two faults at once; they fix the
 * order in which an operation tests its input, so reordering its checks breaks them.
 */
#include "pcm-core/regions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace pcm_core::regions_test {
namespace {

// NaN compares unequal even to itself, so a result that should hold it is tested with std::isnan,
// not EXPECT_EQ.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Nothing is checked here, which lets the tables build buffers that must be refused, such as
// stereo with three samples or a rate of 0.
AudioBuffer make(ChannelLayout layout, std::vector<float> samples, std::uint32_t rate = 48000,
                 bool planar = false) {
  return AudioBuffer{layout, std::move(samples), rate, planar};
}

// The fields are compared one by one, so a failure names the one that differs. Samples are left to
// the caller.
void expect_format_of(const AudioBuffer& out, const AudioBuffer& like) {
  EXPECT_EQ(out.layout.kind, like.layout.kind);
  EXPECT_EQ(out.layout.count, like.layout.count);
  EXPECT_EQ(out.sample_rate, like.sample_rate);
  EXPECT_EQ(out.planar, like.planar);
}

// The ASSERT leaves this helper before error() is read, which is undefined on a result that holds
// a value. It does not leave the calling test, so later table rows still run.
void expect_error(const std::expected<AudioBuffer, PcmError>& r, PcmErrorKind kind) {
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, kind);
}

// Stereo frames 0..2 with left = 10 + k, right = 20 + k.
const std::vector<float> kInterleaved = {10, 20, 11, 21, 12, 22};
// Planar storage puts the sample of channel c and frame k at c x 3 + k: the right sample of frame
// 1 is at index 4, which holds 21.
const std::vector<float> kPlanar = {10, 11, 12, 20, 21, 22};

// A planar cut has to take one run per channel. Frames 1..3 of kPlanar are indices 1, 2 and 4, 5,
// giving 11, 12, 21, 22; in kInterleaved the same frames are the single run of indices 2 to 5.
TEST(PcmRegion, CutsFramesInTheStorageOrder) {
  struct Case {
    const char* name;
    AudioBuffer in;
    // Both count frames, not samples, and end is exclusive.
    std::size_t start, end;
    std::vector<float> expected;
  };
  // An empty range succeeds even at the very end of the buffer. The planar 44100 rows would expose
  // a result that carried a fixed rate or layout flag instead of the input's.
  const Case cases[] = {
      {"interleaved 1..3", make(ChannelLayout::stereo(), kInterleaved), 1, 3, {11, 21, 12, 22}},
      {"planar 1..3", make(ChannelLayout::stereo(), kPlanar, 44100, true), 1, 3,
       {11, 12, 21, 22}},
      {"planar 0..1", make(ChannelLayout::stereo(), kPlanar, 44100, true), 0, 1, {10, 20}},
      {"whole buffer", make(ChannelLayout::stereo(), kInterleaved), 0, 3, kInterleaved},
      {"mono", make(ChannelLayout::mono(), {1, 2, 3, 4}), 2, 4, {3, 4}},
      {"start == end", make(ChannelLayout::stereo(), kPlanar, 48000, true), 2, 2, {}},
      {"start == end == frames", make(ChannelLayout::mono(), {1, 2}), 2, 2, {}},
      {"empty buffer", make(ChannelLayout::stereo(), {}), 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = pcm_region(c.in, c.start, c.end);
    // This ASSERT sits in the test body, so a refusal ends the whole test before out is
    // dereferenced, and the remaining rows do not run.
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->samples, c.expected);
    expect_format_of(*out, c.in);
  }
}

TEST(PcmRegion, RefusesBadFormatsAndRanges) {
  struct Case {
    const char* name;
    AudioBuffer in;
    std::size_t start, end;
    PcmErrorKind expected;
  };
  // Six stereo samples are 3 frames, so an end of 4 is already outside. The huge end is the
  // largest size_t, where adding even 1 wraps to 0 and could slip through a careless comparison.
  // channels(2) is refused although its samples would divide evenly into two channels.
  const Case cases[] = {
      {"end one past the frames", make(ChannelLayout::stereo(), kInterleaved), 0, 4,
       PcmErrorKind::RangeOutside},
      {"start past end", make(ChannelLayout::stereo(), kInterleaved), 2, 1,
       PcmErrorKind::RangeOutside},
      {"huge end", make(ChannelLayout::mono(), {1}), 0, std::numeric_limits<std::size_t>::max(),
       PcmErrorKind::RangeOutside},
      {"no rate", make(ChannelLayout::mono(), {1, 2}, 0), 0, 1, PcmErrorKind::InvalidFormat},
      {"odd stereo", make(ChannelLayout::stereo(), {1, 2, 3}), 0, 1,
       PcmErrorKind::InvalidFormat},
      {"Channels(2)", make(ChannelLayout::channels(2), {1, 2}), 0, 1,
       PcmErrorKind::InvalidFormat},
      {"format is tested before the range", make(ChannelLayout::mono(), {1}, 0), 0, 9,
       PcmErrorKind::InvalidFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(pcm_region(c.in, c.start, c.end), c.expected);
  }
}

// A cut passes NaN and infinity through, unlike apply_gain, which refuses them.
TEST(PcmRegion, DoesNotTestSampleValues) {
  const auto out = pcm_region(make(ChannelLayout::mono(), {kNaN, kInf, 1}), 0, 2);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(std::isnan(out->samples[0]));
  EXPECT_EQ(out->samples[1], kInf);
}

TEST(ApplyGain, ScalesACopyAndKeepsTheFormat) {
  const AudioBuffer in = make(ChannelLayout::stereo(), {1, -2, 0.5f, 3}, 96000, true);
  // A negative gain is valid and flips the sign: -2 x -0.5 = 1. These products are exact in float,
  // so the results can be compared with plain equality.
  const auto half = apply_gain(in, -0.5f);
  ASSERT_TRUE(half.has_value());
  EXPECT_EQ(half->samples, (std::vector<float>{-0.5f, 1, -0.25f, -1.5f}));
  expect_format_of(*half, in);
  EXPECT_EQ(in.samples, (std::vector<float>{1, -2, 0.5f, 3}));

  const auto zero = apply_gain(in, 0.0f);
  ASSERT_TRUE(zero.has_value());
  // -2 x 0 gives negative zero, which still compares equal to 0.0f.
  for (const float s : zero->samples) EXPECT_EQ(s, 0.0f);

  // The largest finite product is still accepted.
  const float max = std::numeric_limits<float>::max();
  const auto edge = apply_gain(make(ChannelLayout::mono(), {max}), 1.0f);
  ASSERT_TRUE(edge.has_value());
  EXPECT_EQ(edge->samples[0], max);

  // No samples is not an error as long as the gain is finite; the next test covers an empty buffer
  // with a NaN gain.
  const auto empty = apply_gain(make(ChannelLayout::mono(), {}), 2.0f);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->samples.empty());
}

// The order is pinned by rows with two faults: a NaN sample with a NaN gain reports the sample,
// and a rate of 0 with a NaN gain reports the format.
TEST(ApplyGain, ChecksFormatThenSamplesThenGainThenProducts) {
  struct Case {
    const char* name;
    AudioBuffer in;
    float gain;
    PcmErrorKind expected;
  };
  // 3e38 x 2 = 6e38 exceeds the largest float, about 3.4e38, and such a product reports
  // InvalidGain just as a non-finite gain does. The empty buffer shows that the gain is tested
  // itself, not only through its products. Infinity is refused as a sample even when the gain is
  // 0.
  const Case cases[] = {
      {"overflow 3e38 x 2", make(ChannelLayout::mono(), {1, 3.0e38f}), 2.0f,
       PcmErrorKind::InvalidGain},
      {"negative overflow", make(ChannelLayout::mono(), {-3.0e38f}), 2.0f,
       PcmErrorKind::InvalidGain},
      {"NaN gain on an empty buffer", make(ChannelLayout::mono(), {}), kNaN,
       PcmErrorKind::InvalidGain},
      {"infinite gain", make(ChannelLayout::stereo(), {0, 0}), -kInf, PcmErrorKind::InvalidGain},
      {"NaN sample before NaN gain", make(ChannelLayout::mono(), {kNaN}), kNaN,
       PcmErrorKind::NonFiniteSample},
      {"infinite sample with gain 0", make(ChannelLayout::mono(), {kInf}), 0.0f,
       PcmErrorKind::NonFiniteSample},
      {"format before NaN gain", make(ChannelLayout::mono(), {}, 0), kNaN,
       PcmErrorKind::InvalidFormat},
      {"format before samples", make(ChannelLayout::stereo(), {kNaN}), 1.0f,
       PcmErrorKind::InvalidFormat},
      {"Channels layout", make(ChannelLayout::channels(1), {1}), 1.0f,
       PcmErrorKind::InvalidFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(apply_gain(c.in, c.gain), c.expected);
  }
}

// --- region_edit_apply ---

std::vector<PcmPiece> borrow(std::initializer_list<const AudioBuffer*> buffers) {
  std::vector<PcmPiece> pieces;
  // A const buffer makes a piece that is not owned, so the buffers must stay alive until the join
  // has returned.
  for (const AudioBuffer* b : buffers) pieces.emplace_back(*b);
  return pieces;
}

// Appending the pieces whole would give 1, 2, 11, 12, 3, 13 and mix the channels. The join has to
// write every piece's left run before the first right run; the empty piece adds nothing to either.
TEST(RegionEditApply, JoinsPlanarStereoChannelByChannel) {
  // A: frames a0 = (1, 11), a1 = (2, 12); B: frame b0 = (3, 13).
  const AudioBuffer a = make(ChannelLayout::stereo(), {1, 2, 11, 12}, 44100, true);
  const AudioBuffer b = make(ChannelLayout::stereo(), {3, 13}, 44100, true);
  const AudioBuffer empty = make(ChannelLayout::stereo(), {}, 44100, true);
  const auto out = region_edit_apply(borrow({&a, &empty, &b}));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->samples, (std::vector<float>{1, 2, 3, 11, 12, 13}));
  expect_format_of(*out, a);
}

TEST(RegionEditApply, AppendsInterleavedAndMonoPiecesWhole) {
  const AudioBuffer a = make(ChannelLayout::stereo(), {1, 11, 2, 12});
  const AudioBuffer b = make(ChannelLayout::stereo(), {3, 13});
  const auto stereo = region_edit_apply(borrow({&a, &b}));
  ASSERT_TRUE(stereo.has_value());
  EXPECT_EQ(stereo->samples, (std::vector<float>{1, 11, 2, 12, 3, 13}));
  expect_format_of(*stereo, a);

  // Planar mono is stored like interleaved mono and keeps its flag.
  const AudioBuffer m1 = make(ChannelLayout::mono(), {1, 2}, 8000, true);
  const AudioBuffer m2 = make(ChannelLayout::mono(), {3}, 8000, true);
  // The same buffer may be borrowed more than once in a join.
  const auto mono = region_edit_apply(borrow({&m1, &m2, &m1}));
  ASSERT_TRUE(mono.has_value());
  EXPECT_EQ(mono->samples, (std::vector<float>{1, 2, 3, 1, 2}));
  expect_format_of(*mono, m1);
}

TEST(RegionEditApply, CopiesBorrowedPiecesAndTakesOwnedOnes) {
  const AudioBuffer kept = make(ChannelLayout::stereo(), {1, 2, 11, 12}, 48000, true);
  const AudioBuffer before = kept;
  AudioBuffer rendered = make(ChannelLayout::stereo(), {3, 13}, 48000, true);

  std::vector<PcmPiece> pieces;
  pieces.emplace_back(kept);
  // Moving the buffer in makes the piece owned; rendered is not read after this.
  pieces.emplace_back(std::move(rendered));
  pieces.emplace_back(kept);
  EXPECT_FALSE(pieces[0].owned());
  EXPECT_TRUE(pieces[1].owned());
  const auto out = region_edit_apply(std::move(pieces));
  ASSERT_TRUE(out.has_value());
  // The left runs are 1, 2 then 3 then 1, 2, and the right runs follow in the same piece order:
  // 11, 12 then 13 then 11, 12.
  EXPECT_EQ(out->samples, (std::vector<float>{1, 2, 3, 1, 2, 11, 12, 13, 11, 12}));
  EXPECT_EQ(kept.samples, before.samples);

  // A single owned interleaved piece is handed back without copying its samples.
  AudioBuffer only = make(ChannelLayout::mono(), {4, 5, 6});
  // The address is taken before the move, because moving a vector hands over its storage. Finding
  // the same address in the result shows that no new storage was filled.
  const float* storage = only.samples.data();
  std::vector<PcmPiece> one;
  one.emplace_back(std::move(only));
  const auto same = region_edit_apply(std::move(one));
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->samples.data(), storage);
  EXPECT_EQ(same->samples, (std::vector<float>{4, 5, 6}));

  // Owned first piece followed by borrowed ones.
  const AudioBuffer tail = make(ChannelLayout::mono(), {7});
  std::vector<PcmPiece> mixed;
  mixed.emplace_back(make(ChannelLayout::mono(), {4, 5, 6}));
  mixed.emplace_back(tail);
  // A temporary is owned as well, so this join also goes from a borrowed piece back to an owned
  // one.
  mixed.emplace_back(make(ChannelLayout::mono(), {8}));
  const auto joined = region_edit_apply(std::move(mixed));
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(joined->samples, (std::vector<float>{4, 5, 6, 7, 8}));
}

// Pieces are judged from first to last, and each one's own format is tested before it is compared
// with the others. no_rate differs in rate from st48 too, yet the pair gives InvalidFormat, not
// FormatMismatch.
TEST(RegionEditApply, FirstFailingPieceDecidesTheError) {
  const AudioBuffer st48 = make(ChannelLayout::stereo(), {1, 2}, 48000);
  const AudioBuffer st44 = make(ChannelLayout::stereo(), {1, 2}, 44100);
  const AudioBuffer st48_planar = make(ChannelLayout::stereo(), {1, 2}, 48000, true);
  const AudioBuffer mono48 = make(ChannelLayout::mono(), {1, 2}, 48000);
  const AudioBuffer no_rate = make(ChannelLayout::stereo(), {1, 2}, 0);
  const AudioBuffer odd = make(ChannelLayout::stereo(), {1, 2, 3}, 48000);
  const AudioBuffer ch2 = make(ChannelLayout::channels(2), {1, 2}, 48000);
  const AudioBuffer nan48 = make(ChannelLayout::stereo(), {kNaN, kInf}, 48000);

  struct Case {
    const char* name;
    // These point at the buffers declared above, which outlive the table.
    std::vector<const AudioBuffer*> pieces;
    std::optional<PcmErrorKind> expected;  // nullopt: success
  };
  const Case cases[] = {
      {"rates differ", {&st48, &st44}, PcmErrorKind::FormatMismatch},
      {"mono and stereo", {&mono48, &st48}, PcmErrorKind::FormatMismatch},
      {"interleaved and planar", {&st48, &st48_planar}, PcmErrorKind::FormatMismatch},
      {"rate 0 in a later piece", {&st48, &st48, &no_rate}, PcmErrorKind::InvalidFormat},
      {"rate 0 in the first piece", {&no_rate, &st48}, PcmErrorKind::InvalidFormat},
      {"odd stereo piece", {&st48, &odd}, PcmErrorKind::InvalidFormat},
      {"Channels pieces are never joined", {&ch2, &ch2}, PcmErrorKind::InvalidFormat},
      {"mismatch before invalid", {&st48, &st44, &no_rate}, PcmErrorKind::FormatMismatch},
      {"invalid before mismatch", {&st48, &no_rate, &st44}, PcmErrorKind::InvalidFormat},
      {"sample values are not tested", {&st48, &nan48}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PcmPiece> pieces;
    for (const AudioBuffer* b : c.pieces) pieces.emplace_back(*b);
    const auto out = region_edit_apply(std::move(pieces));
    if (!c.expected) {
      EXPECT_TRUE(out.has_value());
    } else {
      expect_error(out, *c.expected);
    }
  }
  // An empty list is refused, since there is no piece to take a format from.
  expect_error(region_edit_apply({}), PcmErrorKind::InvalidFormat);
}

}  // namespace
}  // namespace pcm_core::regions_test
