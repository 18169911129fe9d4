// The shared kernel and streaming converter behind every conversion: identical bits on
// every CPU path and under any chunking.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "../src/resample/sinc_converter.hpp"
#include "../src/resample/sinc_kernel.hpp"
#include "resample_fixtures.hpp"

namespace resample_core::detail {
namespace {

// A row whose taps sum to 1 passes a constant signal at its own level. If rows differed in their
// sums, the level would change with the fractional read position. The second cutoff covers a
// kernel narrowed for downsampling.
TEST(SincKernelTest, EveryRowHasUnitGainAtZeroHertz) {
  for (double cutoff : {0.95, 0.95 * 16000.0 / 44100.0}) {
    const auto kernel = sinc_kernel_for_cutoff(cutoff);
    for (std::size_t s = 0; s < kPhases; ++s) {
      // Summing in double keeps the rounding of the test's own additions far below the 1e-5
      // tolerance.
      double sum = 0.0;
      for (std::size_t j = 0; j < kTaps; ++j) sum += kernel->row(s)[j];
      EXPECT_NEAR(sum, 1.0, 1e-5) << "row " << s;
    }
  }
}

// Upsampling keeps the full 0.95, while downsampling scales it by to / from: 16000 / 48000 gives a
// third.
TEST(SincKernelTest, CutoffFollowsTheDownsamplingRatio) {
  EXPECT_DOUBLE_EQ(sinc_cutoff_for_rates(44100, 48000), 0.95);
  EXPECT_DOUBLE_EQ(sinc_cutoff_for_rates(48000, 16000), 0.95 / 3.0);
}

// Renders `frames` output frames over random input from a random start position with
// one variant, returning the frames and the final position.
struct Rendered {
  std::vector<float> samples;
  double position = 0.0;
  std::size_t count = 0;
};

Rendered render_with(RenderFn fn, std::size_t channels, double step, double start,
                     std::size_t frames) {
  // The step is source rate over target rate, so its inverse is the downsampling ratio; a step of
  // 3 gives 0.95 / 3, and steps below 1 keep 0.95.
  const auto kernel = sinc_kernel_for_cutoff(0.95 * std::min(1.0, 1.0 / step));
  // Static storage gives every variant the same samples without generating them again. The two
  // seeds differ so that swapped channels would change the result.
  static const std::vector<float> left = resample_test::noise(20000, 11);
  static const std::vector<float> right = resample_test::noise(20000, 12);
  RenderInput in;
  in.channel[0] = left.data();
  in.channel[1] = right.data();
  in.channels = channels;
  // The first sample in memory stands for position -50, while last_start is an index into the
  // samples: the last one with kSupport samples left from there on.
  in.origin = -50.0;
  in.last_start = left.size() - kSupport;
  Rendered r;
  r.samples.assign(frames * channels, 0.0f);
  RenderOutput out;
  out.channel[0] = r.samples.data();
  // Starting one slot later with a stride equal to the channel count interleaves stereo output. In
  // mono the stride is 1 and the samples are contiguous.
  out.channel[1] = r.samples.data() + 1;
  out.stride = channels;
  r.position = start;
  // The render function advances r.position in place, so the final position can be compared as
  // well as the samples.
  r.count = fn(*kernel, in, step, r.position, frames, out);
  return r;
}

TEST(SincKernelTest, AllCodePathsGiveIdenticalBits) {
  std::vector<std::pair<const char*, RenderFn>> variants = {{"baseline", render_frames_baseline}};
  // The wider variants are added only after the CPU check, because running unsupported
  // instructions would end the process. The baseline stays at index 0 as the reference.
  if (cpu_has_avx2()) variants.emplace_back("avx2", render_frames_avx2);
  if (cpu_has_avx512()) variants.emplace_back("avx512", render_frames_avx512);
  if (variants.size() == 1) GTEST_SKIP() << "this CPU runs only the baseline path";

  std::mt19937 rng(7);
  std::uniform_real_distribution<double> start(-50.0, 1000.0);
  for (double step : {44100.0 / 48000.0, 48000.0 / 44100.0, 3.0, 0.2296875}) {
    for (std::size_t channels : {1u, 2u}) {
      const double p0 = start(rng);
      const Rendered ref = render_with(variants[0].second, channels, step, p0, 3000);
      // The largest step, 3, moves 9000 positions from a start below 1000, well inside the 20000
      // samples, so a short count would be an error and not the end of the input.
      ASSERT_EQ(ref.count, 3000u);
      for (std::size_t v = 1; v < variants.size(); ++v) {
        const Rendered got = render_with(variants[v].second, channels, step, p0, 3000);
        EXPECT_EQ(got.count, ref.count);
        EXPECT_EQ(got.position, ref.position);
        EXPECT_TRUE(resample_test::same_bits(got.samples, ref.samples))
            << variants[v].first << " step " << step << " channels " << channels;
      }
    }
  }
}

TEST(SincKernelTest, RenderStopsAtTheEndOfItsInput) {
  const auto kernel = sinc_kernel_for_cutoff(0.95);
  const std::vector<float> x = resample_test::noise(300, 3);
  RenderInput in;
  in.channel[0] = x.data();
  in.origin = 10.0;
  in.last_start = x.size() - kSupport;  // first taps 10 .. 53 (absolute)
  std::vector<float> out_samples(100);
  RenderOutput out;
  out.channel[0] = out_samples.data();
  double p = 9.5;  // next positions 10.5, 11.5, ..., 53.5, then 54.5 is out
  EXPECT_EQ(render_frames(*kernel, in, 1.0, p, 100, out), 44u);
  // The position is that of the last frame rendered, not of the one that did not fit, so a later
  // call can go on from it.
  EXPECT_EQ(p, 53.5);
  p = 4.0;  // the first position, 5, lies before the input
  EXPECT_EQ(render_frames(*kernel, in, 1.0, p, 100, out), 0u);
  EXPECT_EQ(p, 4.0);
}

// The converter's frames do not depend on how its input is cut into chunks, including
// chunks shorter than the kernel, and a limit only defers frames.
TEST(SincConverterTest, ChunkingDoesNotChangeTheFrames) {
  const std::size_t frames = 5000;
  const std::vector<float> left = resample_test::noise(frames, 21);
  const std::vector<float> right = resample_test::noise(frames, 22);
  const struct {
    std::uint32_t from, to;
  } rates[] = {{44100, 48000}, {48000, 44100}, {192000, 8000}, {8000, 44100}};
  const struct {
    std::size_t chunk;
    bool limited;  // emit at most chunk / 2 + 1 frames per call
  } runs[] = {{6000, false}, {4096, false}, {257, false}, {100, false}, {1, false},
              {4096, true},  {257, true},   {100, true}};
  for (const auto& r : rates) {
    // Rounded down: 5000 frames from 44100 to 48000 give 5442.
    const std::size_t wanted = frames * r.to / r.from;
    std::vector<std::vector<float>> outputs;
    for (const auto& run : runs) {
      auto conv = SincConverter::create(r.from, r.to, run.chunk, 2);
      ASSERT_TRUE(conv);
      // A limited run can fall behind its input. From 8000 to 44100 a chunk of 100 is worth about
      // 551 frames, but only 51 may leave per call, so the converter has to keep the backlog.
      const std::size_t limit =
          run.limited ? run.chunk / 2 + 1 : static_cast<std::size_t>(conv->max_output_per_chunk());
      std::vector<float> l(run.chunk), rr(run.chunk);
      std::vector<float> ol(limit), orr(limit);
      std::vector<float> out;
      // Zeros follow the signal until enough frames have come out, which pushes out those still
      // waiting for look-ahead. The bound on pos ends the loop if the converter stops producing.
      for (std::size_t pos = 0; out.size() < 2 * wanted && pos < 100 * frames; pos += run.chunk) {
        for (std::size_t n = 0; n < run.chunk; ++n) {
          l[n] = pos + n < frames ? left[pos + n] : 0.0f;
          rr[n] = pos + n < frames ? right[pos + n] : 0.0f;
        }
        const float* in[2] = {l.data(), rr.data()};
        float* o[2] = {ol.data(), orr.data()};
        const std::size_t got = conv->process(in, o, 1, limit);
        ASSERT_LE(got, limit);
        for (std::size_t n = 0; n < got; ++n) {
          out.push_back(ol[n]);
          out.push_back(orr[n]);
        }
      }
      ASSERT_GE(out.size(), 2 * wanted) << r.from << "->" << r.to << " chunk " << run.chunk;
      // Runs overshoot by different amounts, so all are cut to the same length before comparing.
      out.resize(2 * wanted);
      outputs.push_back(std::move(out));
    }
    // Run 0 is the reference: its chunk of 6000 takes the whole 5000-frame signal in one call.
    for (std::size_t i = 1; i < outputs.size(); ++i) {
      EXPECT_TRUE(resample_test::same_bits(outputs[i], outputs[0]))
          << r.from << "->" << r.to << " chunk " << runs[i].chunk << " limited " << runs[i].limited;
    }
  }
}

// Each call breaks one argument: a zero source rate, a zero chunk size, and three channels.
TEST(SincConverterTest, RefusesBadConfigurations) {
  EXPECT_FALSE(SincConverter::create(0, 48000, 4096, 2));
  EXPECT_FALSE(SincConverter::create(44100, 48000, 0, 2));
  EXPECT_FALSE(SincConverter::create(44100, 48000, 4096, 3));
}

}  // namespace
}  // namespace resample_core::detail
