/*
 * Builds a multi-resolution peak and RMS summary of a sample stream whose expected length is given
 * up front. Creation fixes the number of bins, pushes add interleaved samples chunk by chunk, and
 * finishing turns the bins into levels, each about half as long as the one before. The accumulator
 * carries its position between pushes, so chunk boundaries need not line up with bin edges.
 */
#include "pcm-core/waveform_levels.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdio>

#include "pcm-core/numeric.hpp"

namespace pcm_core {
namespace {

// Broken shapes are caller bugs, never outside input: debug builds stop on them, others
// say so once and hand back an accumulator that takes nothing.
WaveformLevels refused_levels(const char* message) {
  // One flag serves both messages, so only the first refusal in the process is printed. Relaxed
  // order is enough because the flag guards no other data.
  static std::atomic<bool> reported{false};
  if (!reported.exchange(true, std::memory_order_relaxed)) {
    std::fprintf(stderr, "%s; the levels stay empty\n", message);
  }
  return WaveformLevels{};
}

// ceil(total x k / count) in 128 bits; the result is at most total, so it fits.
std::size_t bin_edge(std::size_t total, std::size_t k, std::size_t count) noexcept {
  // With total 10 and count 4 the edges are 3, 5, 8 and 10, so the bins hold 3, 2, 3 and 2 frames.
  const u128 product = static_cast<u128>(total) * static_cast<u128>(k);
  return static_cast<std::size_t>((product + (count - 1)) / count);
}

// Sums of squares are added rather than RMS values, so a merged RMS weighs each bin by its finite
// samples.
void add_bin(LevelBin& into, const LevelBin& from) noexcept {
  into.sum_of_squares += from.sum_of_squares;
  into.finite_samples += from.finite_samples;
  into.frames += from.frames;
  into.peak = std::max(into.peak, from.peak);
}

std::vector<LevelSpan> make_level(const std::vector<LevelBin>& bins) {
  std::vector<LevelSpan> level;
  level.reserve(bins.size());
  std::uint64_t start = 0;
  for (const LevelBin& bin : bins) {
    // A bin may hold frames but no finite sample; the floor of 1 avoids dividing by zero.
    const double count = static_cast<double>(std::max<std::uint64_t>(bin.finite_samples, 1));
    level.push_back(LevelSpan{start, start + bin.frames, bin.peak,
                              static_cast<float>(std::sqrt(bin.sum_of_squares / count))});
    start += bin.frames;
  }
  return level;
}

}  // namespace

WaveformLevels waveform_levels_new(std::size_t frames, std::size_t bins, std::size_t channels) {
  if (channels == 0) {
    assert(false && "waveform levels need at least one channel");
    return refused_levels("waveform levels need at least one channel");
  }
  if (bins == 0) {
    assert(false && "waveform levels need at least one bin");
    return refused_levels("waveform levels need at least one bin");
  }
  WaveformLevels w;
  w.total_frames = frames == 0 ? 1 : frames;
  // No more bins than frames, so each bin spans at least one frame.
  const std::size_t count = std::min(bins, w.total_frames);
  w.bins.assign(count, LevelBin{});
  w.channels = channels;
  w.consumed_frames = 0;
  w.current_bin = 0;
  w.current_bin_end = bin_edge(w.total_frames, 1, count);
  return w;
}

void waveform_levels_push(WaveformLevels& w, std::span<const float> samples) {
  if (w.bins.empty() || w.channels == 0) return;
  if (samples.size() % w.channels != 0) {
    assert(false && "incomplete channel frame");
    samples = samples.first(samples.size() - samples.size() % w.channels);
  }
  const std::size_t count = w.bins.size();
  const float* in = samples.data();
  std::size_t m = samples.size() / w.channels;
  while (m != 0) {
    // The step to the next bin waits until more frames arrive, and the last bin is never left.
    if (w.consumed_frames == w.current_bin_end && w.current_bin + 1 < count) {
      ++w.current_bin;
      w.current_bin_end = bin_edge(w.total_frames, w.current_bin + 1, count);
    }
    const bool last = w.current_bin + 1 == count;
    // The last bin has no upper limit: frames beyond the announced total all land in it.
    const std::size_t t = last ? m : std::min(w.current_bin_end - w.consumed_frames, m);

    LevelBin& bin = w.bins[w.current_bin];
    const std::size_t n = t * w.channels;
    float peak = bin.peak;
    double sum = bin.sum_of_squares;
    std::uint64_t finite = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const float x = in[i];
      // Nonfinite samples are left out of peak and RMS, but their frames still count below, so
      // span positions stay true to the stream.
      if (!std::isfinite(x)) continue;
      peak = std::max(peak, std::fabs(x));
      const double d = x;
      sum += d * d;
      ++finite;
    }
    bin.peak = peak;
    bin.sum_of_squares = sum;
    bin.finite_samples += finite;
    bin.frames += t;
    w.consumed_frames += t;
    in += n;
    m -= t;
  }
}

// Returns the finest level first and a single span last: 5 bins give levels of 5, 3, 2 and 1
// spans. No frames at all gives no levels.
std::vector<std::vector<LevelSpan>> waveform_levels_finish(WaveformLevels&& w) {
  std::vector<LevelBin> bins = std::move(w.bins);
  // A moved-from vector has no guaranteed content; clearing it makes a later push return at once.
  w.bins.clear();
  // A stream shorter than announced leaves its tail bins untouched; they would become zero-length
  // spans.
  std::erase_if(bins, [](const LevelBin& b) { return b.frames == 0; });

  std::vector<std::vector<LevelSpan>> levels;
  if (bins.empty()) return levels;
  levels.push_back(make_level(bins));
  while (bins.size() > 1) {
    // Merge pairs in place; an odd last bin stays alone.
    const std::size_t merged = (bins.size() + 1) / 2;
    for (std::size_t i = 0; i < merged; ++i) {
      // Reading at 2i and writing at i never overwrites a bin that is still to be read.
      LevelBin b = bins[2 * i];
      if (2 * i + 1 < bins.size()) add_bin(b, bins[2 * i + 1]);
      bins[i] = b;
    }
    bins.resize(merged);
    levels.push_back(make_level(bins));
  }
  return levels;
}

}  // namespace pcm_core
