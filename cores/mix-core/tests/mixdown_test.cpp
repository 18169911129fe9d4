/*
 * Checks the offline mixdown by rendering small hand-made stems and comparing the samples, peak,
 * gain and clip count with values worked out by hand. Helpers build mono or stereo buffers and a
 * request whose memory budget just fits its window, and render runs it with a token nobody
 * cancels. Some tests go beneath the full render and call prepare_stem and accumulate_stem
 * directly, to check placement and per-block summing. Many comparisons are exact, so the order of
 * the floating-point operations in the expected values matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "mix-core/mixdown_audio.hpp"
#include "mix-core/mixdown_render.hpp"

namespace mix_core::mixdown_test {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The rate can be overridden so that a test can build a stem that does not fit the mix rate.
std::shared_ptr<const pcm_core::AudioBuffer> mono(std::vector<float> samples,
                                                  std::uint32_t rate = kRate) {
  return std::make_shared<const pcm_core::AudioBuffer>(
      pcm_core::AudioBuffer{pcm_core::ChannelLayout::mono(), std::move(samples), rate, false});
}

// Interleaved stereo from separate channels, or planar when asked.
std::shared_ptr<const pcm_core::AudioBuffer> stereo(const std::vector<float>& left,
                                                    const std::vector<float>& right,
                                                    bool planar = false) {
  pcm_core::AudioBuffer b{pcm_core::ChannelLayout::stereo(), {}, kRate, planar};
  if (planar) {
    b.samples = left;
    b.samples.insert(b.samples.end(), right.begin(), right.end());
  } else {
    for (std::size_t i = 0; i < left.size(); ++i) {
      b.samples.push_back(left[i]);
      b.samples.push_back(right[i]);
    }
  }
  return std::make_shared<const pcm_core::AudioBuffer>(std::move(b));
}

// Takes a half-open window, end_frame excluded.
MixdownRequest request(std::vector<MixStem> stems, std::uint64_t start, std::uint64_t end) {
  MixdownRequest r;
  r.stems = std::move(stems);
  r.start_frame = start;
  r.end_frame = end;
  // Eight bytes per frame is two 32-bit floats, the exact minimum for the output. A reversed
  // window gets 0 here, because the unsigned subtraction would wrap to a huge number.
  r.memory_budget = 8 * (end > start ? end - start : 0);
  r.sample_rate = kRate;
  return r;
}

// A new token per call keeps cancellation out of tests that are not about it.
std::expected<MixdownResult, MixError> render(const MixdownRequest& r) {
  return mixdown_render(r, sync_core::cancel_token_new());
}

// The output is interleaved, so frame 3 has its left sample at index 6 and its right one at 7.
float left_at(const MixdownResult& r, std::size_t frame) { return r.audio.samples[2 * frame]; }
float right_at(const MixdownResult& r, std::size_t frame) { return r.audio.samples[2 * frame + 1]; }

// Pins both the numeric values and the wording, so reordering the enum or rephrasing a message
// fails here.
TEST(MixError, KindsAndTexts) {
  const struct {
    MixErrorKind kind;
    int number;
    const char* text;
  } cases[] = {
      {MixErrorKind::InvalidStemMix, 0, "stem fader must be in 0..=16 and pan in -1..=1"},
      {MixErrorKind::StemFormat, 1, "stem PCM must be finite mono or stereo at the mix sample rate"},
      {MixErrorKind::InvalidCeiling, 2, "mix peak ceiling must be positive and at most full scale"},
      {MixErrorKind::MemoryBudget, 3, "requested stereo output exceeds the mixdown memory budget"},
      {MixErrorKind::OutOfRange, 4, "floating-point mix exceeds representable PCM range"},
      {MixErrorKind::Cancelled, 5, "mixdown cancelled"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.kind), c.number);
    EXPECT_EQ(MixError{c.kind}.display(), c.text);
  }
}

TEST(StemMixIsValid, Bounds) {
  // The limits themselves are valid and values just past them are not. Negative zero compares
  // equal to 0 and passes; NaN has to be refused although it is neither below nor above a limit.
  const struct {
    float gain;
    float pan;
    bool valid;
  } cases[] = {
      {0.0f, 0.0f, true},       {16.0f, 0.0f, true},  {16.0001f, 0.0f, false},
      {-0.0001f, 0.0f, false},  {1.0f, -1.0f, true},  {1.0f, 1.0f, true},
      {1.0f, 1.0001f, false},   {1.0f, -1.0001f, false}, {kNaN, 0.0f, false},
      {1.0f, kNaN, false},      {-0.0f, 0.0f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "gain " << c.gain << " pan " << c.pan);
    const auto valid = stem_mix_is_valid(StemMix{c.gain, c.pan, false, false});
    ASSERT_EQ(valid.has_value(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(valid.error().kind, MixErrorKind::InvalidStemMix);
    }
  }
}

// The pan law on constant stems: mono 0.5 and stereo (0.5, 0.25), gain 1.
TEST(Mixdown, PanLawTable) {
  const double r2 = std::sqrt(2.0);
  // A mono stem is spread with equal power: at the centre 0.5 * 0.7071 = 0.3536 on each side. A
  // stereo stem is balanced instead: the centre is unity, and hard right silences the left channel
  // and lifts the right to 0.25 * 1.4142 = 0.3536.
  const struct {
    bool is_mono;
    float pan;
    double left;
    double right;
  } cases[] = {
      {true, 0.0f, 0.5 * 0.7071067811865476, 0.5 * 0.7071067811865476},
      {true, -1.0f, 0.5, 0.0},
      {true, 1.0f, 0.0, 0.5},
      {false, 0.0f, 0.5, 0.25},
      {false, 1.0f, 0.0, 0.25 * r2},
      {false, -1.0f, 0.5 * r2, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.is_mono ? "mono" : "stereo") << " pan " << c.pan);
    const auto buffer = c.is_mono ? mono(std::vector<float>(16, 0.5f))
                                  : stereo(std::vector<float>(16, 0.5f), std::vector<float>(16, 0.25f));
    const auto out = render(request({MixStem{buffer, 0, StemMix{1.0f, c.pan, false, false}}}, 0, 16));
    ASSERT_TRUE(out.has_value());
    // The stems are constant, so one frame from the middle stands for the whole run.
    EXPECT_NEAR(left_at(*out, 7), c.left, 1e-7);
    EXPECT_NEAR(right_at(*out, 7), c.right, 1e-7);
    EXPECT_EQ(out->gain, 1.0);
  }
  // Centred stereo at gain 1 passes bit for bit; a mono stem reaches both sides at 0.7071.
  const auto placed = prepare_stem(MixStem{mono({1.0f}), 0, StemMix{}}, kRate, 0, 1);
  // The outer value is missing on an error, the inner one when the stem lies outside the window,
  // so both are tested before the gains are read.
  ASSERT_TRUE(placed.has_value() && placed->has_value());
  EXPECT_EQ((*placed)->left_gain, 0.7071067811865476);
  EXPECT_EQ((*placed)->right_gain, 0.7071067811865476);
}

TEST(Mixdown, PlanarAndInterleavedStereoMixAlike) {
  std::vector<float> l(3000), r(3000);
  for (std::size_t i = 0; i < l.size(); ++i) {
    l[i] = std::sin(0.01f * static_cast<float>(i));
    r[i] = std::cos(0.013f * static_cast<float>(i));
  }
  // The 3000 frames start at 100 and end at 3100 in a window of 3500, so silence before and after
  // the stem is compared as well.
  const StemMix mix{0.8f, 0.3f, false, false};
  const auto a = render(request({MixStem{stereo(l, r, false), 100, mix}}, 0, 3500));
  const auto b = render(request({MixStem{stereo(l, r, true), 100, mix}}, 0, 3500));
  ASSERT_TRUE(a && b);
  // Exact equality: the storage layout may only change where a sample is read from, not the
  // arithmetic done on it.
  EXPECT_EQ(a->audio.samples, b->audio.samples);
  EXPECT_EQ(left_at(*a, 100), static_cast<float>(std::sqrt(1.0 - 0.3f) * 0.8f * l[0]));
}

// 5000 frames pass as blocks of 2048, 2048 and 904: stems that start and end inside each of
// them, and across both block edges, land on exactly the frames a direct sum gives, and the
// public per-block accumulation over those three blocks reproduces the mix bit for bit.
TEST(Mixdown, FiveThousandFramesInThreeBlocks) {
  // A ramp gives each frame its own value, so a stem placed one frame too early or too late shows
  // up.
  std::vector<float> ramp(4000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = 0.0001f * static_cast<float>(i + 1);
  const std::vector<MixStem> stems = {
      MixStem{mono(ramp), 2000, StemMix{1.0f, -1.0f, false, false}},               // 2000..6000
      MixStem{stereo(ramp, ramp), -1000, StemMix{0.5f, 0.0f, false, false}},       // ..3000
      MixStem{mono(std::vector<float>(10, 0.25f)), 4095, StemMix{1.0f, 1.0f, false, false}},
  };
  const auto out = render(request(stems, 0, 5000));
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->audio.samples.size(), 10000u);
  EXPECT_EQ(out->audio.layout, pcm_core::ChannelLayout::stereo());
  EXPECT_FALSE(out->audio.planar);
  EXPECT_EQ(out->audio.sample_rate, kRate);

  // The reference adds the stems in their list order and in 64-bit, then rounds once to float.
  // Another order or an earlier rounding could differ in the last bit and fail the exact
  // comparison.
  for (std::size_t f = 0; f < 5000; ++f) {
    double left = 0.0, right = 0.0;
    // Hard left on a mono stem should be a gain of 1, but it is spelled out as this product
    // because the rounded result may sit a hair away from 1.
    if (f >= 2000) left += std::sqrt(2.0) * 0.7071067811865476 * 1.0 * ramp[f - 2000];
    if (f < 3000) {
      // The stem starts 1000 frames before the window, so window frame 0 plays ramp[1000].
      left += 0.5 * ramp[f + 1000];
      right += 0.5 * ramp[f + 1000];
    }
    if (f >= 4095 && f < 4105) right += std::sqrt(2.0) * 0.7071067811865476 * 0.25;
    ASSERT_EQ(left_at(*out, f), static_cast<float>(left)) << f;
    ASSERT_EQ(right_at(*out, f), static_cast<float>(right)) << f;
  }

  std::vector<float> by_blocks;
  for (const std::uint64_t start : {0u, 2048u, 4096u}) {
    // The last block is the short one: 5000 - 4096 = 904 frames.
    const std::uint64_t n = std::min<std::uint64_t>(2048, 5000 - start);
    // The accumulator starts at zero for each block, since accumulate_stem adds to what is there.
    std::vector<MixFrame> acc(n);
    for (const MixStem& s : stems) {
      const auto placed = prepare_stem(s, kRate, 0, 5000);
      ASSERT_TRUE(placed.has_value() && placed->has_value());
      accumulate_stem(**placed, start, acc);
    }
    for (const MixFrame& f : acc) {
      by_blocks.push_back(static_cast<float>(f.left));
      by_blocks.push_back(static_cast<float>(f.right));
    }
  }
  EXPECT_EQ(by_blocks, out->audio.samples);
}

TEST(Mixdown, CeilingScalesAfterThePeak) {
  // Peak 2.0 in the left channel, two samples above full scale.
  const auto buffer = stereo({0.1f, 2.0f, -1.5f, 0.5f}, {0.2f, 0.4f, 0.8f, -1.0f});
  MixdownRequest r = request({MixStem{buffer, 0, StemMix{}}}, 0, 4);
  const auto plain = render(r);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->peak, 2.0);
  // Only 2.0 and -1.5 count; the -1.0 in the right channel is exactly full scale and does not.
  EXPECT_EQ(plain->clipped_samples, 2u);

  r.ceiling = 0.5f;
  const auto scaled = render(r);
  ASSERT_TRUE(scaled.has_value());
  // The gain is ceiling over peak, 0.5 / 2.0. Peak and clip count still describe the mix before
  // this scaling.
  EXPECT_EQ(scaled->gain, 0.25);
  EXPECT_EQ(scaled->peak, 2.0);
  EXPECT_EQ(scaled->clipped_samples, 2u);
  float out_peak = 0.0f;
  for (std::size_t i = 0; i < 8; ++i) {
    // 0.25 is a power of two, so scaling loses no bits and exact comparison is fair.
    EXPECT_EQ(scaled->audio.samples[i], plain->audio.samples[i] * 0.25f);
    out_peak = std::max(out_peak, std::fabs(scaled->audio.samples[i]));
  }
  EXPECT_EQ(out_peak, 0.5f);

  r.ceiling = 1.0f;  // exactly full scale is a valid ceiling
  ASSERT_TRUE(render(r).has_value());
  // 2.0 * 0.25 = 0.5 lies under the ceiling of 1: a ceiling only turns the mix down and does not
  // raise a quiet one to meet it.
  r.stems[0].mix.gain = 0.25f;  // peak 0.5 now, below the ceiling: left alone
  const auto quiet = render(r);
  ASSERT_TRUE(quiet.has_value());
  EXPECT_EQ(quiet->gain, 1.0);
  EXPECT_EQ(quiet->peak, 0.5);
  EXPECT_EQ(quiet->clipped_samples, 0u);
}

TEST(Mixdown, CeilingRange) {
  // 1.0000001f is the next float above 1, so the upper limit is tested as tightly as the type
  // allows. There are no stems, so the ceiling is judged even when nothing will sound.
  for (const float ceiling : {0.0f, -0.5f, 1.5f, kNaN, 1.0000001f}) {
    MixdownRequest r = request({}, 0, 4);
    r.ceiling = ceiling;
    const auto out = render(r);
    ASSERT_FALSE(out.has_value()) << ceiling;
    EXPECT_EQ(out.error().kind, MixErrorKind::InvalidCeiling);
  }
  MixdownRequest r = request({}, 0, 4);
  r.ceiling = 1.0f;
  EXPECT_TRUE(render(r).has_value());
}

TEST(Mixdown, MemoryBudgetBoundary) {
  const std::uint64_t frames = 5000;
  // The window starts at 1000 to show that its length counts, not its end: 8 * 5000 = 40000 bytes
  // are enough and 39999 are not.
  MixdownRequest r = request({MixStem{mono({0.5f}), 0, StemMix{}}}, 1000, 1000 + frames);
  r.memory_budget = 8 * frames - 1;
  const auto tight = render(r);
  ASSERT_FALSE(tight.has_value());
  EXPECT_EQ(tight.error().kind, MixErrorKind::MemoryBudget);
  r.memory_budget = 8 * frames;
  EXPECT_TRUE(render(r).has_value());

  // Reversed window, and a window whose doubled frame count does not fit 64 bits: a
  // wrapping doubling would have passed any budget.
  r = request({}, 10, 9);
  r.memory_budget = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(render(r).error().kind, MixErrorKind::MemoryBudget);
  // Twice 2^63 is 2^64, which wraps to 0 in 64 bits.
  r = request({}, 0, std::uint64_t{1} << 63);
  r.memory_budget = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(render(r).error().kind, MixErrorKind::MemoryBudget);
}

// Starts with several faults at once and removes them one by one, so each call reveals the next in
// line: budget, ceiling, stem settings, then cancellation.
TEST(Mixdown, ErrorPrecedence) {
  const auto cancelled = sync_core::cancel_token_new();
  sync_core::cancel(cancelled);
  MixdownRequest r = request({MixStem{mono({0.5f}), 0, StemMix{17.0f, 0.0f, false, false}}}, 0, 4);
  r.ceiling = 2.0f;
  r.memory_budget = 0;
  EXPECT_EQ(mixdown_render(r, cancelled).error().kind, MixErrorKind::MemoryBudget);
  // 4 frames at 8 bytes, just enough.
  r.memory_budget = 32;
  EXPECT_EQ(mixdown_render(r, cancelled).error().kind, MixErrorKind::InvalidCeiling);
  r.ceiling.reset();
  EXPECT_EQ(mixdown_render(r, cancelled).error().kind, MixErrorKind::InvalidStemMix);
  r.stems[0].mix.gain = 1.0f;
  EXPECT_EQ(mixdown_render(r, cancelled).error().kind, MixErrorKind::Cancelled);
  // The first invalid stem in order decides, even after a stem that would fail its format.
  r.stems = {MixStem{mono({kNaN}), 0, StemMix{}}, MixStem{mono({0.5f}), 0, StemMix{1.0f, 2.0f, false, false}}};
  // The NaN sample sits in the first stem and the bad pan in the second, yet the pan is reported:
  // the settings of the whole list are checked before the PCM of a stem is.
  EXPECT_EQ(render(r).error().kind, MixErrorKind::InvalidStemMix);
}

TEST(Mixdown, CancelledWithoutStemsStillStopsAtTheFirstBlock) {
  const auto token = sync_core::cancel_token_new();
  sync_core::cancel(token);
  EXPECT_EQ(mixdown_render(request({}, 0, 4), token).error().kind, MixErrorKind::Cancelled);
  // An empty window runs no block at all.
  const auto empty = mixdown_render(request({}, 7, 7), token);
  // The token is already cancelled, but it is looked at per block, and a window of no frames has
  // none.
  ASSERT_TRUE(empty.has_value());
}

TEST(Mixdown, SoloAndMute) {
  const auto a = mono({1.0f});
  const auto b = mono({0.5f});
  // Panned hard left so that a mono sample arrives on the left at unit gain and can be read off
  // directly.
  const StemMix soloed{1.0f, -1.0f, false, true};
  const StemMix plain{1.0f, -1.0f, false, false};
  const StemMix muted_solo{1.0f, -1.0f, true, true};

  // A muted soloed stem does not activate solo: the plain stem still sounds.
  auto out = render(request({MixStem{a, 0, muted_solo}, MixStem{b, 0, plain}}, 0, 1));
  ASSERT_TRUE(out.has_value());
  // If the muted stem had activated solo, the plain one would be silenced and this would read 0.
  EXPECT_FLOAT_EQ(left_at(*out, 0), 0.5f);
  // One unmuted soloed stem silences every other one.
  out = render(request({MixStem{a, 0, soloed}, MixStem{b, 0, plain}}, 0, 1));
  ASSERT_TRUE(out.has_value());
  EXPECT_FLOAT_EQ(left_at(*out, 0), 1.0f);
}

TEST(Mixdown, OnlyMixedStemsMustMatchTheFormat) {
  const auto wrong_rate = mono({0.5f}, 44100);
  const auto nan = mono({kNaN});
  const struct {
    StemMix mix;
    bool fails;
  } cases[] = {
      {StemMix{}, true},
      {StemMix{1.0f, 0.0f, true, false}, false},   // muted
      {StemMix{0.0f, 0.0f, false, false}, false},  // gain exactly 0
  };
  // Each buffer is unfit in its own way, by rate or by content, and must be accepted as long as
  // its stem does not take part in the mix.
  for (const auto& buffer : {wrong_rate, nan}) {
    for (const auto& c : cases) {
      const auto out = render(request({MixStem{buffer, 0, c.mix}}, 0, 1));
      ASSERT_EQ(out.has_value(), !c.fails);
      if (c.fails) {
        EXPECT_EQ(out.error().kind, MixErrorKind::StemFormat);
      }
    }
  }
  // Left out by another stem's solo.
  EXPECT_TRUE(render(request({MixStem{nan, 0, StemMix{}},
                              MixStem{mono({0.5f}), 0, StemMix{1.0f, 0.0f, false, true}}},
                             0, 1)));
  // Three channels, an odd stereo sample count, no buffer at all.
  const auto three = std::make_shared<const pcm_core::AudioBuffer>(pcm_core::AudioBuffer{
      pcm_core::ChannelLayout::channels(3), {0.0f, 0.0f, 0.0f}, kRate, false});
  const auto odd = std::make_shared<const pcm_core::AudioBuffer>(
      pcm_core::AudioBuffer{pcm_core::ChannelLayout::stereo(), {0.0f, 0.0f, 0.0f}, kRate, false});
  // The empty pointer must come back as a format error rather than be dereferenced.
  for (const auto& buffer : {three, odd, std::shared_ptr<const pcm_core::AudioBuffer>{}}) {
    EXPECT_EQ(render(request({MixStem{buffer, 0, StemMix{}}}, 0, 1)).error().kind,
              MixErrorKind::StemFormat);
  }
}

TEST(Mixdown, StemsOutsideOrAcrossTheWindow) {
  // Sample values name their position, so an output of 3 means the third sample of the stem.
  const auto ramp = mono({1.0f, 2.0f, 3.0f, 4.0f, 5.0f});
  const StemMix left_only{1.0f, -1.0f, false, false};
  // Starting before the window, at a negative timeline frame: only the overlap sounds.
  auto out = render(request({MixStem{ramp, -2, left_only}}, 0, 4));
  ASSERT_TRUE(out.has_value());
  // Window frame 0 is the stem's index 2. The stem's last sample lands on frame 2, which leaves
  // frame 3 silent.
  EXPECT_EQ(left_at(*out, 0), 3.0f);
  EXPECT_EQ(left_at(*out, 2), 5.0f);
  EXPECT_EQ(left_at(*out, 3), 0.0f);
  // The window itself away from 0.
  out = render(request({MixStem{ramp, 10, left_only}}, 12, 20));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(left_at(*out, 0), 3.0f);

  // Wholly outside: no contribution, but the PCM is still checked.
  EXPECT_FALSE(prepare_stem(MixStem{ramp, 4, left_only}, kRate, 0, 4)->has_value());
  EXPECT_FALSE(prepare_stem(MixStem{ramp, -5, left_only}, kRate, 0, 4)->has_value());
  EXPECT_EQ(prepare_stem(MixStem{mono({kNaN}), 100, left_only}, kRate, 0, 4).error().kind,
            MixErrorKind::StemFormat);
  // Extreme start frames do not overflow the placement arithmetic.
  const auto far = prepare_stem(MixStem{ramp, std::numeric_limits<std::int64_t>::max(), left_only},
                                kRate, 0, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(far.has_value() && far->has_value());
  // The overlap runs from 2^63 - 1 to 2^63 + 4, which fits unsigned 64-bit but not signed, so the
  // sum has to be formed unsigned.
  EXPECT_EQ((*far)->overlap_start, std::uint64_t{std::numeric_limits<std::int64_t>::max()});
  EXPECT_EQ((*far)->overlap_end - (*far)->overlap_start, 5u);
  EXPECT_FALSE(prepare_stem(MixStem{ramp, std::numeric_limits<std::int64_t>::min(), left_only},
                            kRate, 0, std::numeric_limits<std::uint64_t>::max())
                   ->has_value());
}

TEST(Mixdown, EmptyWindow) {
  const auto out = render(request({MixStem{mono({1.0f}), 0, StemMix{}}}, 3, 3));
  // An empty window is a success with no samples, and the gain keeps its neutral value of 1.
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->audio.samples.empty());
  EXPECT_EQ(out->audio.layout, pcm_core::ChannelLayout::stereo());
  EXPECT_EQ(out->audio.sample_rate, kRate);
  EXPECT_EQ(out->gain, 1.0);
  EXPECT_EQ(out->peak, 0.0);
}

TEST(Mixdown, OutOfRangeOnlyWithoutCeiling) {
  // 3e38 at gain 16, hard left: about 4.8e39, beyond the 32-bit range.
  MixdownRequest r = request({MixStem{mono({0.0f, 3e38f}), 0, StemMix{16.0f, -1.0f, false, false}}}, 0, 2);
  EXPECT_EQ(render(r).error().kind, MixErrorKind::OutOfRange);
  // With a ceiling, the peak is taken in 64-bit and the mix scaled down before it is narrowed to
  // float, so the same request now fits.
  r.ceiling = 1.0f;
  const auto out = render(r);
  ASSERT_TRUE(out.has_value());
  // The tolerance covers the rounding of 3e38 to a float, which the gain of 16 enlarges as well.
  EXPECT_NEAR(out->peak, 16.0 * 3e38, 1e33);
  EXPECT_FLOAT_EQ(left_at(*out, 1), 1.0f);
  EXPECT_EQ(out->clipped_samples, 1u);
}

}  // namespace
}  // namespace mix_core::mixdown_test
