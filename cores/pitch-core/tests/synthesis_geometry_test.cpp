// Synthesis geometry: selection mapping between rates, the working region's blend writer,
// the 32-tap reads and the rate step.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "pcm-core/regions.hpp"
#include "pitch-core/synthesis/synthesis_error.hpp"
#include "pitch-core/synthesis/synthesis_geometry.hpp"
#include "synthesis_fixtures.hpp"

namespace pitch_core {
namespace {

// Each error's text is compared whole. invalid_input puts "invalid synthesis input: " before its
// reason, an error made from a PcmError shows that error's own text with nothing added, and the
// last three have fixed texts.
TEST(SynthesisErrorTest, DisplayTexts) {
  const pcm_core::PcmError pcm{pcm_core::PcmErrorKind::NonFiniteSample};
  const struct {
    SynthesisError error;
    std::string text;
  } cases[] = {
      {SynthesisError::from_pcm(pcm), std::string(pcm.display())},
      {SynthesisError::invalid_input(kInvalidSourceSelectionReason),
       "invalid synthesis input: invalid source selection"},
      {SynthesisError::invalid_input(kContextOutsidePreparedReason),
       "invalid synthesis input: render selection needs waveform context outside the prepared "
       "region"},
      {SynthesisError::invalid_input(kPreparationOutsideSourceReason),
       "invalid synthesis input: preparation region is outside the source"},
      {SynthesisError::invalid_input(kSourceRateReason),
       "invalid synthesis input: sample rate must be 8000 to 192000 Hz"},
      {SynthesisError::invalid_input(kTimeBaseMismatchReason),
       "invalid synthesis input: pitch curve does not match the PCM time base"},
      {SynthesisError::invalid_input(kOutputRateReason),
       "invalid synthesis input: output sample rate must be 8000 to 192000 Hz"},
      {SynthesisError::invalid_input(kSelectionOutsideSourceReason),
       "invalid synthesis input: render selection is outside the source"},
      {SynthesisError::invalid_input(kInvalidRateRatioReason),
       "invalid synthesis input: invalid rate ratio"},
      {SynthesisError::invalid_input(kTargetPitchAbsentReason),
       "invalid synthesis input: target pitch is absent in an edited voiced region"},
      {SynthesisError::invalid_input(kMismatchedChangeClocksReason),
       "invalid synthesis input: mismatched pitch change clocks"},
      {SynthesisError::cancelled(), "synthesis cancelled"},
      {SynthesisError::too_large(), "synthesis result is too large to allocate"},
      {SynthesisError::non_finite_output(), "synthesis produced nonfinite PCM"},
  };
  // The rows have no names of their own, so the error's debug name tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text) << c.error.debug_name();
}

// The expected numbers come from the output side: output frame n is read at source position n x
// from / to, and the context spans the taps of the first and last output frames, cut to the
// source. From rate 3 to 2, the selection [1, 4) maps to 0.67 and 2.67, so the output is [1, 3).
// Frame 1 reads at 1.5 and frame 2 at 3, so the context runs from 0 (1 - 15 is below the source)
// to 3 + 17 = 20.
TEST(RenderGeometryTest, MapsSelectionsBetweenRates) {
  const struct {
    std::uint64_t frames;
    std::uint32_t from, to;
    SourceSpan selection;
    // Three half-open ranges as start and end pairs, then the output rate. The 17 in the context
    // ends is the 16 taps after the read index plus one for the exclusive end.
    RenderGeometry expected;  // context, selection, output, rate
  } cases[] = {
      // Equal rates: output frames are the selection frames, the context is the selection.
      {5000, 48000, 48000, {100, 2000}, {100, 2000, 100, 2000, 100, 2000, 48000}},
      // 44.1 to 48 kHz: the context starts at 0, not below, and ends 17 after the last read.
      {50000, 44100, 48000, {0, 44100}, {0, 44099 + 17, 0, 44100, 0, 48000, 48000}},
      {44100, 44100, 48000, {0, 44100}, {0, 44100, 0, 44100, 0, 48000, 48000}},
      // 48 to 44.1 kHz: 15 frames before the first read, 17 after the last.
      {200000, 48000, 44100, {48000, 96000}, {47985, 95998 + 17, 48000, 96000, 44100, 88200, 44100}},
      // Rounding of the output ends: nearest, halves up.
      {1000, 3, 2, {1, 4}, {0, 20, 1, 4, 1, 3, 2}},
      // An empty selection maps to an empty output with the selection as context.
      {1000, 44100, 48000, {100, 100}, {100, 100, 100, 100, 109, 109, 48000}},
  };
  for (const auto& c : cases) {
    const auto g = render_geometry(c.frames, c.from, c.selection, c.to);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(*g, c.expected) << c.from << " -> " << c.to << " [" << c.selection.start << ", "
                              << c.selection.end << ")";
  }
}

TEST(RenderGeometryTest, OverflowAndInvertedSelectionsAreTooLarge) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // From 8000 to 192000 Hz positions grow 24 times, so the largest 64-bit frame number maps to an
  // output end that no longer fits in 64 bits.
  EXPECT_EQ(render_geometry(max, 8000, {0, max}, 192000).error(), SynthesisError::too_large());
  // A selection that ends before it starts gives the same error as an overflow. It is tried with
  // equal and with unequal rates, because the context is derived differently in the two cases.
  EXPECT_EQ(render_geometry(1000, 48000, {10, 5}, 48000).error(), SynthesisError::too_large());
  EXPECT_EQ(render_geometry(1000, 48000, {10, 5}, 44100).error(), SynthesisError::too_large());
  // A source rate of 0 is reported as a bad ratio and not as a size. The selection is a valid one,
  // so the rate is the only thing that can fail.
  EXPECT_EQ(render_geometry(1000, 0, {0, 5}, 44100).error(),
            SynthesisError::invalid_input(kInvalidRateRatioReason));
}

// Builds a region by hand, so that a test can choose context and selection freely without a
// geometry. Source frame n sits at index n - context_start of the PCM, and the context's end
// follows from the buffer's length. Nothing here checks that the selection lies within it; the
// stats keep their initial values.
SynthesisWorkingRegion region_of(pcm_core::AudioBuffer pcm, std::uint64_t context_start,
                                  SourceSpan selection) {
  SynthesisWorkingRegion r;
  r.pcm = std::move(pcm);
  r.context_start = context_start;
  r.selection_start = selection.start;
  r.selection_end = selection.end;
  return r;
}

TEST(BlendRegionSampleTest, WeightsChannelsAndCounting) {
  // Context [100, 104), selection [101, 103).
  auto region = region_of(test::mono_buffer({1, 1, 1, 1}, 48000), 100, {101, 103});
  ASSERT_TRUE(blend_region_sample(region, 1.0, 100, 5.0, 9.0, true));   // outside: not counted
  ASSERT_TRUE(blend_region_sample(region, 0.0, 101, 5.0, 9.0, true));   // weight 0: untouched
  ASSERT_TRUE(blend_region_sample(region, -1.0, 101, 5.0, 9.0, true));  // negative as well
  ASSERT_TRUE(blend_region_sample(region, 0.25, 102, 5.0, 9.0, false));
  // Frame 100 is written although it lies outside the selection. Frame 101 keeps its 1, since a
  // weight of 0 or less writes nothing. Frame 102 becomes 1 + 0.25 x (5 - 1) = 2. The 9 meant for
  // a second channel appears nowhere, as the region is mono.
  EXPECT_EQ(region.pcm.samples, (std::vector<float>{5, 1, 2, 1}));
  // Only frame 102 counts as synthesized: it was inside the selection and had a positive weight.
  // The limited flag of the three earlier calls left no trace.
  EXPECT_EQ(region.stats, (SynthesisStats{1, 0, 0, 0}));
  ASSERT_TRUE(blend_region_sample(region, 1.0, 101, 5.0, 9.0, true));
  // The same frame 101 counts now that its weight is positive, and the flag raises the limited
  // counter, the third one, along with the synthesized one.
  EXPECT_EQ(region.stats, (SynthesisStats{2, 0, 1, 0}));

  // Stereo: channel 1 takes x1, interleaved or planar.
  for (bool planar : {false, true}) {
    // The context starts at 10, so frame 11 is index 1 of the buffer. index(channel, frame) finds
    // the sample in either storage order, which lets one set of checks serve both.
    auto stereo = region_of(test::stereo_twin({0, 0, 0}, 48000, planar), 10, {10, 13});
    ASSERT_TRUE(blend_region_sample(stereo, 1.0, 11, 3.0, -4.0, false));
    EXPECT_EQ(stereo.pcm.samples[stereo.pcm.index(0, 1)], 3.0f);
    EXPECT_EQ(stereo.pcm.samples[stereo.pcm.index(1, 1)], -4.0f);
    // The neighbouring frame stays 0; a write that mixed up the storage orders could land there.
    EXPECT_EQ(stereo.pcm.samples[stereo.pcm.index(0, 0)], 0.0f);
  }
}

// 1e39 is finite as a double but above the largest float, about 3.4e38, so it turns infinite once
// narrowed to a sample. The check therefore has to cover the range of the stored type, not only
// NaN and infinity in the double.
TEST(BlendRegionSampleTest, OverflowingValueIsNonFinite) {
  auto region = region_of(test::mono_buffer({1, 1}, 48000), 0, {0, 2});
  const auto r = blend_region_sample(region, 1.0, 0, 1e39, 0.0, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "synthesis produced nonfinite PCM");
  // Channel 1 of a stereo region is checked too.
  auto stereo = region_of(test::stereo_twin({1, 1}, 48000, false), 0, {0, 2});
  // Channel 0 gets a harmless 0 here, so the error can come from channel 1 alone.
  EXPECT_EQ(blend_region_sample(stereo, 1.0, 1, 0.0, -1e39, false).error(),
            SynthesisError::non_finite_output());
}

TEST(GatherSincTapsTest, ClampsTapsIntoTheRange) {
  const auto table = resample_core::sinc_table_for_ratio(1.0);
  std::vector<float> ramp(64);
  // Squares modulo 17 go 0, 1, 4, 9, 16, 8, 2 and so on: small whole numbers, exact in a float,
  // which rise and fall so that a tap taken from the wrong frame is likely to change the result.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i * i % 17);
  const auto pcm = test::mono_buffer(ramp, 48000);
  const SynthesisPcmView view = synthesis_pcm_view(pcm);
  // Taps of index 12 within [10, 40): positions -3 .. 28, clamped to 10 .. 28.
  std::array<float, 32> taps{};
  std::array<float, 32> zeros{};
  for (int i = 0; i < 32; ++i) {
    // Tap i belongs to frame index + i - 15, so 15 taps lie before the read index and 16 after it.
    // Here taps 0 to 13 all read frame 10: the first 13 are clamped up to it and the last one
    // falls on it. The sum is done in int because it goes below zero.
    taps[static_cast<std::size_t>(i)] = ramp[static_cast<std::size_t>(std::clamp(i + 12 - 15, 10, 39))];
  }
  const auto expected = resample_core::sinc_interpolate(*table, taps, zeros, 0.3);
  const auto got = gather_sinc_taps(view, *table, 12, 0.3, 10, 40);
  // Equality is exact: the same taps in the same order through the same interpolation must give
  // the same float.
  EXPECT_EQ(got.left, expected.left);
  // A mono source has no second channel, and its right value is 0.
  EXPECT_EQ(got.right, 0.0f);
  // Inside the range the taps are the plain neighbourhood.
  for (std::size_t i = 0; i < 32; ++i) taps[i] = ramp[i + 20 - 15];
  EXPECT_EQ(gather_sinc_taps(view, *table, 20, 0.7, 0, 64).left,
            resample_core::sinc_interpolate(*table, taps, zeros, 0.7).left);
}

TEST(GatherSincTapsTest, StereoChannelsStayApartInBothStorageOrders) {
  const auto table = resample_core::sinc_table_for_ratio(1.5);
  std::vector<float> left(100);
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = std::sin(0.1f * static_cast<float>(i));
  for (bool planar : {false, true}) {
    auto pcm = test::stereo_twin(left, 48000, planar);
    // stereo_twin puts the same signal in both channels, which would hide a swap. Scaling channel
    // 1 by -2 makes the two distinguishable, and the mono read still predicts both.
    for (std::size_t i = 0; i < left.size(); ++i) pcm.samples[pcm.index(1, i)] = -2.0f * left[i];
    const auto got = gather_sinc_taps(synthesis_pcm_view(pcm), *table, 50, 0.25, 0, 100);
    const auto mono = gather_sinc_taps(synthesis_pcm_view(test::mono_buffer(left, 48000)), *table,
                                       50, 0.25, 0, 100);
    EXPECT_EQ(got.left, mono.left) << planar;
    EXPECT_NEAR(got.right, -2.0f * mono.left, 1e-6f) << planar;
  }
}

// The renderers read several frames at once; every read must give the very bits a single
// read gives, at the run's ends, at every fraction (row edges, 1, out of range, not finite)
// and in every channel layout.
TEST(GatherSincTapsTest, ReadsSideBySideGiveTheBitsOfSingleReads) {
  const auto table = resample_core::sinc_table_for_ratio(1.26);
  ASSERT_TRUE(table);
  std::vector<float> left(200);
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = std::sin(0.37f * static_cast<float>(i)) + 0.25f * std::cos(1.9f * static_cast<float>(i));
  }
  auto interleaved = test::stereo_twin(left, 48000, false);
  auto planar = test::stereo_twin(left, 48000, true);
  for (std::size_t i = 0; i < left.size(); ++i) {
    // The right channel is the left one reversed, negated and offset, so it is no plain multiple
    // of the left and a tap from the wrong channel or frame shows up.
    interleaved.samples[interleaved.index(1, i)] = 0.5f - left[left.size() - 1 - i];
    planar.samples[planar.index(1, i)] = 0.5f - left[left.size() - 1 - i];
  }
  pcm_core::AudioBuffer three;
  three.layout = pcm_core::ChannelLayout::channels(3);
  three.sample_rate = 48000;
  // Three interleaved channels take neither the mono nor the stereo path for granted: the reads
  // side by side must treat such a layout just as the single read does.
  for (float v : left) three.samples.insert(three.samples.end(), {v, -v, 2.0f * v});
  const pcm_core::AudioBuffer mono = test::mono_buffer(left, 48000);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::array<double, 12> fractions = {0.0,  0.3,   1.0 / 256.0, 0.5 - 1e-12, 0.999999,
                                            1.0,  -0.25, 1.75,        nan,         inf,
                                            0.61, 0.125};
  // Taps reach from index - 15 to index + 16. Index 185 therefore needs frame 201 of a run that
  // ends at 199, [90, 110) has 20 frames for 32 taps, and in [60, 61) each tap reads frame 60.
  const struct {
    std::uint64_t first_index;  // reads at first_index, first_index + step, ..
    std::uint64_t step;
    std::uint64_t lo;
    std::uint64_t hi;
  } spans[] = {
      {40, 3, 0, 200},    // inside
      {0, 1, 0, 200},     // clamped at the start
      {185, 2, 0, 200},   // clamped at the end
      {95, 1, 90, 110},   // a run shorter than the taps
      {60, 5, 60, 61},    // a run of one frame
      {5, 40, 10, 150},   // indices before and after the run
  };
  for (const pcm_core::AudioBuffer* pcm : std::array<const pcm_core::AudioBuffer*, 4>{&mono, &interleaved, &planar, &three}) {
    const SynthesisPcmView view = synthesis_pcm_view(*pcm);
    for (const auto& span : spans) {
      // Counts below the lane number are tried as well, since a caller's last group of reads may
      // be only partly filled.
      for (std::size_t count = 1; count <= kSincReadLanes; ++count) {
        std::array<std::uint64_t, kSincReadLanes> index{};
        std::array<double, kSincReadLanes> fraction{};
        for (std::size_t l = 0; l < count; ++l) {
          index[l] = span.first_index + l * span.step;
          // The starting fraction moves with the count, so a lane meets different fractions: lane
          // 0 gets 0.3 when one read is made and 1/256 when two are.
          fraction[l] = fractions[(l + count) % fractions.size()];
        }
        SincReads got;
        // A left lane that the call failed to write would keep this 9 and differ from the single
        // read.
        got.left.fill(9.0f);
        gather_sinc_taps_lanes(view, *table, index, fraction, count, span.lo, span.hi, got);
        for (std::size_t l = 0; l < count; ++l) {
          const auto one = gather_sinc_taps(view, *table, index[l], fraction[l], span.lo, span.hi);
          // Bits are compared instead of values because == takes 0 and -0 as equal and a NaN as
          // unequal to itself, and the fractions include NaN and infinity.
          EXPECT_EQ(std::bit_cast<std::uint32_t>(got.left[l]), std::bit_cast<std::uint32_t>(one.left))
              << pcm->channel_count() << " channels, read " << l << " of " << count << " at "
              << index[l] << " + " << fraction[l];
          EXPECT_EQ(std::bit_cast<std::uint32_t>(got.right[l]), std::bit_cast<std::uint32_t>(one.right))
              << pcm->channel_count() << " channels, read " << l << " of " << count;
        }
      }
    }
  }
}

TEST(ResampleSynthesisRegionTest, EqualRatesHandTheRegionOverBitExact) {
  std::vector<float> samples(300);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(0.3f * static_cast<float>(i));
  const auto pcm = test::mono_buffer(samples, 48000);
  const auto g = *render_geometry(300, 48000, {50, 250}, 48000);
  auto region = *make_working_region(pcm, g);
  region.stats.synthesized = 7;  // as if a renderer had written 7 selection frames
  const auto out = resample_synthesis_region(std::move(region), g, sync_core::CancelToken{});
  ASSERT_TRUE(out.has_value());
  // At equal rates the context is the selection itself, so the region's PCM already is the output,
  // frames 50 to 249.
  EXPECT_EQ(out->pcm.samples, std::vector<float>(samples.begin() + 50, samples.begin() + 250));
  EXPECT_EQ(out->pcm.sample_rate, 48000u);
  // The rate step fills in the second counter as the rest of the selection: 200 frames less the 7
  // synthesized leaves 193.
  EXPECT_EQ(out->stats, (SynthesisStats{7, 193, 0, 0}));
  test::expect_consistent(*out);
}

TEST(ResampleSynthesisRegionTest, ConvertsAToneBetweenRates) {
  // 441 Hz at 44.1 kHz: output frames of [0, 44100) at 48 kHz are the same tone there.
  const std::uint64_t frames = 44100 + 100;
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    samples[i] = static_cast<float>(0.5 * std::sin(6.283185307179586 * 441.0 * static_cast<double>(i) / 44100.0));
  }
  const auto pcm = test::stereo_twin(samples, 44100, true);
  const auto g = *render_geometry(frames, 44100, {0, 44100}, 48000);
  const auto out = resample_synthesis_region(*make_working_region(pcm, g), g, sync_core::CancelToken{});
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->pcm.frames(), 48000u);
  EXPECT_TRUE(out->pcm.planar);
  EXPECT_EQ(out->pcm.layout, pcm_core::ChannelLayout::stereo());
  double worst = 0.0;
  // The first outputs have taps before frame 0, which repeat that frame and bend the tone. Output
  // 100 reads at about 91.9, well clear of it.
  for (std::size_t i = 100; i < 48000; ++i) {  // past the clamped start
    const double want = 0.5 * std::sin(6.283185307179586 * 441.0 * static_cast<double>(i) / 48000.0);
    worst = std::max(worst, std::abs(out->pcm.samples[i] - want));
    // In planar order channel 1 starts at sample 48000. Both channels had equal input, so they
    // must agree exactly.
    ASSERT_EQ(out->pcm.samples[i], out->pcm.samples[48000 + i]);
  }
  // This is 0.4 percent of the tone's amplitude of 0.5.
  EXPECT_LT(worst, 2e-3);
  test::expect_consistent(*out);
}

TEST(ResampleSynthesisRegionTest, CancelledTokenStopsTheRateStep) {
  const auto pcm = test::mono_buffer(std::vector<float>(100, 0.1f), 48000);
  const auto token = sync_core::cancel_token_new();
  sync_core::cancel(token);
  // 48000 hands the region over without resampling and 44100 goes through the interpolation; a
  // cancelled token must stop both.
  for (std::uint32_t to : {48000u, 44100u}) {
    const auto g = *render_geometry(100, 48000, {0, 100}, to);
    const auto out = resample_synthesis_region(*make_working_region(pcm, g), g, token);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().display(), "synthesis cancelled");
  }
}

}  // namespace
}  // namespace pitch_core
