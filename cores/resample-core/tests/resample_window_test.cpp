/*
 * Checks sample rate conversion of a window of the output, without converting the whole source. A
 * plan turns an output range into the input frames its filter needs; the caller fetches at least
 * the clamped part of them and passes plan, PCM and the PCM's first frame to the renderer. The
 * central rule is that a window equals the same slice of the whole conversion bit for bit, so
 * windows can be joined without seams. The impact tests go the other way, from changed source
 * frames to the output frames they reach, and are compared with a brute force search.
 */
#include <gtest/gtest.h>

#include <random>

#include "pcm-core/regions.hpp"
#include "resample-core/resample/convert.hpp"
#include "resample-core/resample/window.hpp"
#include "resample_fixtures.hpp"

namespace resample_core {
namespace resample_window_test {

// Frames [first, end) of `b` as a buffer of the same layout, rate and storage order.
pcm_core::AudioBuffer frames_of(const pcm_core::AudioBuffer& b, std::uint64_t first,
                                std::uint64_t end) {
  auto r = pcm_core::pcm_region(b, first, end);
  EXPECT_TRUE(r);
  return *r;
}

// Plans and renders window [start, end), handing over exactly the clamped input range.
std::expected<pcm_core::AudioBuffer, ResampleWindowError> window_of(
    const pcm_core::AudioBuffer& source, std::uint32_t target, std::uint64_t start,
    std::uint64_t end) {
  // A refused plan is wrapped in the renderer's error type, so callers see one error type for both
  // steps.
  auto plan = rescale_window_to_rate(source.sample_rate, source.frames(), target, start, end);
  if (!plan) return std::unexpected(ResampleWindowError(plan.error()));
  const pcm_core::AudioBuffer pcm =
      frames_of(source, plan->clamped_input_start, plan->clamped_input_end);
  // The third argument tells the renderer which source frame the PCM begins at; passing 0 here
  // would misplace each window whose clamped range starts later.
  return resample_window(*plan, pcm, plan->clamped_input_start, sync_core::cancel_token_new());
}

// Takes frame numbers and scales them by the channel count, so it fits interleaved samples only;
// on planar storage it would cut across the channels.
std::vector<float> slice(const std::vector<float>& v, std::size_t channels, std::uint64_t start,
                         std::uint64_t end) {
  return {v.begin() + static_cast<std::ptrdiff_t>(start * channels),
          v.begin() + static_cast<std::ptrdiff_t>(end * channels)};
}

TEST(ResampleWindowTest, WindowsEqualTheWholeConversionBitForBit) {
  const struct {
    std::uint32_t from, to;
  } pairs[] = {{44100, 48000}, {48000, 44100}, {48000, 16000}, {22050, 96000}, {192000, 8000}};
  std::mt19937 rng(5);
  for (const auto& r : pairs) {
    // Both layouts run for each rate pair, because a slip in frame and sample counts shows up only
    // with more than one channel.
    for (pcm_core::ChannelLayout layout :
         {pcm_core::ChannelLayout::mono(), pcm_core::ChannelLayout::stereo()}) {
      const pcm_core::AudioBuffer source =
          resample_test::noise_buffer(layout, 3000, r.from, r.from);
      auto whole = convert_sample_rate(source, r.to);
      ASSERT_TRUE(whole);
      const std::size_t c = layout.channel_count();
      const std::uint64_t total = whole->samples.size() / c;
      for (int i = 0; i < 6; ++i) {
        // The modulus is total + 1 so that the end position itself can be drawn. Equal draws give
        // empty windows, which must also match.
        std::uint64_t a = rng() % (total + 1);
        std::uint64_t b = rng() % (total + 1);
        if (a > b) std::swap(a, b);
        // The two overrides come after the swap and can only widen the window, so a <= b still
        // holds.
        if (i == 0) a = 0;      // from the very start
        if (i == 1) b = total;  // to the very end
        auto w = window_of(source, r.to, a, b);
        ASSERT_TRUE(w) << w.error().display();
        EXPECT_EQ(w->sample_rate, r.to);
        EXPECT_EQ(w->layout, layout);
        EXPECT_TRUE(resample_test::same_bits(w->samples, slice(whole->samples, c, a, b)))
            << r.from << "->" << r.to << " [" << a << ", " << b << ")";

        // Two adjacent windows joined equal the one window.
        const std::uint64_t m = a + (b - a) / 3;
        // The split lies a third of the way in: [100, 400) becomes [100, 200) and [200, 400).
        // Windows under three frames get an empty left part, which must join just as well.
        auto left = window_of(source, r.to, a, m);
        auto right = window_of(source, r.to, m, b);
        ASSERT_TRUE(left && right);
        std::vector<float> joined = left->samples;
        joined.insert(joined.end(), right->samples.begin(), right->samples.end());
        EXPECT_TRUE(resample_test::same_bits(joined, w->samples));
      }
    }
  }
}

TEST(ResampleWindowTest, PlanOfAWindowAtTheStartHasANegativeOrigin) {
  // With t = 44100 / 48000 = 0.91875, output frame k reads from p(k) = -128 + (k + 1) t. Frame 0
  // is therefore at -127.08, whose floor gives the origin -128. The origin stays negative to keep
  // the filter aligned, and only the clamped start is raised to 0, the first frame that can be
  // fetched.
  auto plan = rescale_window_to_rate(44100, 10000, 48000, 0, 10);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->start_position, -128.0);
  EXPECT_EQ(plan->input_origin, -128);  // floor(-128 + 0.91875)
  EXPECT_EQ(plan->clamped_input_start, 0u);
  // p(9) = -128 + 10 t = -118.8125: frames up to -119 + 256 are read.
  EXPECT_EQ(plan->input_end, -119 + 257);
  EXPECT_EQ(plan->clamped_input_end, 138u);
  EXPECT_EQ(plan->output_frames, 10u);
  EXPECT_EQ(plan->source_frames, 10000u);
  EXPECT_DOUBLE_EQ(plan->ratio, 48000.0 / 44100.0);
}

// The position is compared exactly, not within a tolerance. The whole conversion adds t once per
// frame, and the rounding of those additions builds up; a plan using one multiplication could end
// a few bits away, and its samples would no longer match the whole conversion.
TEST(ResampleWindowTest, PlanStartPositionIsTheAccumulatedPositionBeforeTheWindow) {
  const double t = 44100.0 / 48000.0;
  double p = -128.0;
  // 5000 additions give p(4999), about 4465.75, the position just before the window. The origin
  // takes one more step: floor(4466.67) = 4466.
  for (int k = 0; k < 5000; ++k) p += t;  // p(4999)
  auto plan = rescale_window_to_rate(44100, 100000, 48000, 5000, 6000);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->start_position, p);
  EXPECT_EQ(plan->input_origin, static_cast<pcm_core::i128>(std::floor(p + t)));
}

TEST(ResampleWindowTest, EqualAndEmptyPlans) {
  // Equal rates need no filter, so the filter fields stay 0 and the clamped range is simply the
  // requested one. Code that uses the plan must not read input_origin as the start of the input
  // here.
  auto equal = rescale_window_to_rate(48000, 1000, 48000, 100, 400);
  ASSERT_TRUE(equal);
  EXPECT_EQ(equal->input_origin, 0);
  EXPECT_EQ(equal->input_end, 0);
  EXPECT_EQ(equal->start_position, 0.0);
  EXPECT_EQ(equal->clamped_input_start, 100u);
  EXPECT_EQ(equal->clamped_input_end, 400u);
  EXPECT_EQ(equal->output_frames, 300u);

  // An empty window needs no input at all, so the clamped range collapses to [0, 0) and not to a
  // position near frame 500.
  auto empty = rescale_window_to_rate(44100, 1000, 48000, 500, 500);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->input_origin, 0);
  EXPECT_EQ(empty->input_end, 0);
  EXPECT_EQ(empty->clamped_input_start, 0u);
  EXPECT_EQ(empty->clamped_input_end, 0u);
  EXPECT_EQ(empty->output_frames, 0u);
  EXPECT_EQ(empty->start_position, 0.0);
}

TEST(ResampleWindowTest, PlanErrors) {
  // 1000 frames at 44.1 kHz make 1088.4 frames at 48 kHz, rounded to 1088, so an end of 1089 is
  // the first one refused. UINT64_MAX frames at double the rate cannot be counted in 64 bits, and
  // that is reported even for a window of one frame.
  const struct {
    std::uint32_t from;
    std::uint64_t frames;
    std::uint32_t to;
    std::uint64_t start, end;
    const char* text;
  } cases[] = {
      {44100, 1000, 48000, 0, 1089, "resample failed: resampling selection exceeds output duration"},
      {1, UINT64_MAX, 2, 0, 1, "resample failed: output frame count overflow"},
      {44100, 1000, 48000, 20, 10, "resample failed: invalid resampling support range"},
      {0, 1000, 48000, 0, 10, "unsupported sample rate: 0"},
      {44100, 1000, 0, 0, 0, "unsupported sample rate: 0"},
  };
  for (const auto& c : cases) {
    auto plan = rescale_window_to_rate(c.from, c.frames, c.to, c.start, c.end);
    ASSERT_FALSE(plan) << c.text;
    EXPECT_EQ(plan.error().display(), c.text);
  }
  EXPECT_TRUE(rescale_window_to_rate(44100, 1000, 48000, 0, 1088));  // the whole output
}

TEST(ResampleWindowTest, PcmMustCoverTheClampedRange) {
  const pcm_core::AudioBuffer source =
      resample_test::noise_buffer(pcm_core::ChannelLayout::stereo(), 2000, 44100);
  // Window [500, 600) needs source frames [332, 680): floor(p(500)) = floor(332.29), and
  // floor(p(599)) + 257 = 423 + 257. Both ends lie inside the 2000 frames, so neither is clamped
  // and losing one frame on either side must fail.
  auto plan = rescale_window_to_rate(44100, 2000, 48000, 500, 600);
  ASSERT_TRUE(plan);
  const auto token = sync_core::cancel_token_new();
  const std::string not_covered =
      "resample failed: PCM does not cover the converter's required input window";

  // Starting one frame after the clamped start.
  const std::uint64_t cs = plan->clamped_input_start;
  const std::uint64_t ce = plan->clamped_input_end;
  auto late = resample_window(*plan, frames_of(source, cs + 1, ce), cs + 1, token);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().display(), not_covered);
  // Ending one frame early.
  auto early = resample_window(*plan, frames_of(source, cs, ce - 1), cs, token);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().display(), not_covered);
  // Another rate.
  pcm_core::AudioBuffer other_rate = frames_of(source, cs, ce);
  // Only the rate label changes; samples and range still fit, so the refusal comes from the rate
  // check alone.
  other_rate.sample_rate = 48000;
  EXPECT_EQ(resample_window(*plan, other_rate, cs, token).error().display(), not_covered);
  // Reaching past the plan's source.
  EXPECT_EQ(resample_window(*plan, source, 1, token).error().display(), not_covered);
  // More PCM than needed is fine.
  EXPECT_TRUE(resample_window(*plan, source, 0, token));
  // An end position beyond 64 bits.
  EXPECT_EQ(resample_window(*plan, source, UINT64_MAX, token).error().display(),
            "resample failed: input window overflow");
}

TEST(ResampleWindowTest, NeedsMonoOrStereoPcm) {
  auto plan = rescale_window_to_rate(44100, 10, 48000, 0, 5);
  ASSERT_TRUE(plan);
  // Three channels with 30 samples make 10 whole frames, so only the channel count is wrong. The
  // stereo buffer has the opposite fault: 19 samples leave half a frame. All of them report the
  // same layout error.
  const pcm_core::AudioBuffer bad[] = {
      pcm_core::AudioBuffer{pcm_core::ChannelLayout::channels(3), std::vector<float>(30), 44100,
                            false},
      pcm_core::AudioBuffer{pcm_core::ChannelLayout::channels(0), {}, 44100, false},
      pcm_core::AudioBuffer{pcm_core::ChannelLayout::stereo(), std::vector<float>(19), 44100,
                            false},
  };
  for (const pcm_core::AudioBuffer& pcm : bad) {
    auto r = resample_window(*plan, pcm, 0, sync_core::cancel_token_new());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "unsupported channel layout: resampling window needs mono or stereo PCM");
  }
  // One or two channels of a Channels layout are fine and keep the layout.
  pcm_core::AudioBuffer two{pcm_core::ChannelLayout::channels(2), std::vector<float>(20, 0.5f),
                            44100, false};
  auto r = resample_window(*plan, two, 0, sync_core::cancel_token_new());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->layout, pcm_core::ChannelLayout::channels(2));
  // Five output frames of two channels are 10 samples.
  EXPECT_EQ(r->samples.size(), 10u);
}

TEST(ResampleWindowTest, EqualRatesReturnTheRegionKeepingItsStorage) {
  const pcm_core::AudioBuffer source = resample_test::to_planar(
      resample_test::noise_buffer(pcm_core::ChannelLayout::stereo(), 50, 48000));
  // The request is a range of the source, so the planar buffer can be cut without being converted.
  // The expected buffer is cut by the region helper, which keeps the storage order as well.
  auto plan = rescale_window_to_rate(48000, 50, 48000, 10, 30);
  ASSERT_TRUE(plan);
  auto r = resample_window(*plan, source, 0, sync_core::cancel_token_new());
  ASSERT_TRUE(r);
  const pcm_core::AudioBuffer want = frames_of(source, 10, 30);
  EXPECT_TRUE(r->planar);
  EXPECT_EQ(r->sample_rate, 48000u);
  EXPECT_TRUE(resample_test::same_bits(r->samples, want.samples));
}

TEST(ResampleWindowTest, EmptyWindowKeepsLayoutAndPlanarOnlyForEqualRates) {
  const pcm_core::AudioBuffer source = resample_test::to_planar(
      resample_test::noise_buffer(pcm_core::ChannelLayout::stereo(), 50, 44100));
  for (std::uint32_t target : {44100u, 48000u}) {
    auto plan = rescale_window_to_rate(44100, 50, target, 20, 20);
    ASSERT_TRUE(plan);
    auto r = resample_window(*plan, source, 0, sync_core::cancel_token_new());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->samples.empty());
    EXPECT_EQ(r->layout, pcm_core::ChannelLayout::stereo());
    EXPECT_EQ(r->sample_rate, target);
    // Equal rates hand back a cut of the source and keep its planar flag. A real conversion
    // produces interleaved output, and the flag must say so even when there are no samples.
    EXPECT_EQ(r->planar, target == 44100u);
  }
}

TEST(ResampleWindowTest, CancelledTokenStopsTheWindow) {
  const pcm_core::AudioBuffer source =
      resample_test::noise_buffer(pcm_core::ChannelLayout::mono(), 5000, 44100);
  auto plan = rescale_window_to_rate(44100, 5000, 48000, 0, 4000);
  ASSERT_TRUE(plan);
  const auto token = sync_core::cancel_token_new();
  // The token is cancelled before the call, so the result must be an error and not a partly
  // rendered window.
  sync_core::cancel(token);
  auto r = resample_window(*plan, source, 0, token);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ResampleWindowErrorKind::Cancelled);
  EXPECT_EQ(r.error().display(), "sample rate conversion cancelled");
}

TEST(ResampleImpactTest, OneChangedFrameAt441SeenAt48) {
  // Output frame k reads 257 source frames from floor(p(k)). Source frame 1000 is among them when
  // that floor lies in 744..1000. Frame 949 is the first, at p = 744.8, and frame 1227 the last,
  // at p = 1000.2, hence the range [949, 1228).
  auto r = resampling_impact_window(44100, 10'000'000, 48000, 1000, 1001);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (OutputRange{949, 1228}));
}

TEST(ResampleImpactTest, AgreesWithBruteForceOverEveryOutputFrame) {
  const struct {
    std::uint32_t from, to;
  } pairs[] = {{44100, 48000}, {48000, 44100}, {48000, 16000}, {22050, 96000}, {192000, 8000}};
  std::mt19937 rng(17);
  for (const auto& r : pairs) {
    const std::uint64_t frames = 4000;
    // Adding half the divisor rounds the output length to the nearest frame: 4000 frames from
    // 44100 to 48000 make 4353.7, so 4354.
    const std::uint64_t total = (frames * r.to + r.from / 2) / r.from;
    std::vector<double> first_tap(total);
    const double t = static_cast<double>(r.from) / r.to;
    double p = -128.0;
    // The step is added before the floor, so entry 0 belongs to -128 + t. This is the same running
    // sum the plan uses, which lets the edges agree exactly.
    for (std::uint64_t k = 0; k < total; ++k) first_tap[k] = std::floor(p += t);
    for (int i = 0; i < 40; ++i) {
      std::uint64_t a = rng() % (frames + 1);
      std::uint64_t b = rng() % (frames + 1);
      if (a > b) std::swap(a, b);
      // An empty change is widened by one to three frames, because the search below has no answer
      // for it. At the very end of the source there is no room to widen, and the draw is skipped.
      if (a == b) b = std::min(frames, b + 1 + rng() % 3);
      if (a == b) continue;
      // The value total doubles as "no hit yet", since no frame index can reach it.
      std::uint64_t lo = total;
      std::uint64_t hi = total;
      for (std::uint64_t k = 0; k < total; ++k) {
        // Two half-open ranges overlap when each starts before the other ends: the frames read,
        // [tap, tap + 257), and the change, [a, b).
        const bool hit = first_tap[k] < static_cast<double>(b) &&
                         first_tap[k] + 257 > static_cast<double>(a);
        if (hit && lo == total) lo = k;
        // Positions only rise, so the hits form one run, and the last hit plus one is its
        // exclusive end.
        if (hit) hi = k + 1;
      }
      if (lo == total) {  // nothing affected: an empty range where the search lands
        auto got = resampling_impact_window(r.from, frames, r.to, a, b);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->start, got->end);
        continue;
      }
      auto got = resampling_impact_window(r.from, frames, r.to, a, b);
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, (OutputRange{lo, hi})) << r.from << "->" << r.to << " [" << a << ", " << b << ")";
    }
  }
}

TEST(ResampleImpactTest, EqualRatesEmptyChangesAndErrors) {
  // Without a filter a change does not spread, so the range comes back as it went in.
  EXPECT_EQ(*resampling_impact_window(48000, 100, 48000, 10, 20), (OutputRange{10, 20}));
  // Empty change at 3 of 44.1 kHz seen at 48 kHz: round(3 x 48000 / 44100) = round(3.27).
  EXPECT_EQ(*resampling_impact_window(44100, 100, 48000, 3, 3), (OutputRange{3, 3}));
  EXPECT_EQ(*resampling_impact_window(2, 100, 1, 3, 3), (OutputRange{2, 2}));  // 1.5 goes up

  const struct {
    std::uint32_t from;
    std::uint64_t frames;
    std::uint32_t to;
    std::uint64_t start, end;
    const char* text;
  } cases[] = {
      {44100, 100, 48000, 50, 101, "resample failed: changed PCM exceeds source duration"},
      {1, UINT64_MAX, 2, 0, 1, "resample failed: output frame count overflow"},
      {44100, 100, 48000, 60, 50, "resample failed: invalid resampling support range"},
      {44100, 100, 0, 0, 1, "unsupported sample rate: 0"},
  };
  // Every case breaks one rule, and the text tells which check answered. In the first, the end 101
  // is one past the 100 source frames.
  for (const auto& c : cases) {
    auto r = resampling_impact_window(c.from, c.frames, c.to, c.start, c.end);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.text);
  }
}

}  // namespace resample_window_test
}  // namespace resample_core
