// The stereo input the effect benchmarks loop, and the block loop that feeds it: a
// 15-second sung take, its voice a little louder on the left, copied block by block into
// the caller's buffers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bench_clock.hpp"
#include "sung-voice/sung_voice.hpp"

namespace bench {

struct StereoInput {
  std::vector<float> left, right;
};

inline StereoInput sung_stereo_input(std::uint32_t rate) {
  const sung_voice::SungVoice voice = sung_voice::sung_take(0.25, 7, rate);
  StereoInput in;
  in.left.resize(voice.samples.size());
  in.right.resize(voice.samples.size());
  for (std::size_t i = 0; i < voice.samples.size(); ++i) {
    in.left[i] = 2.0F * voice.samples[i];
    in.right[i] = 1.6F * voice.samples[i];
  }
  return in;
}

// Runs `blocks` blocks: the next block of the looped input goes into `left` and `right`
// (their size is the block length), then `step(block_index)` runs. Yields the calling
// thread's CPU time in ns.
template <class Step>
double time_looped_blocks(const StereoInput& in, std::span<float> left, std::span<float> right,
                          std::size_t blocks, Step&& step) {
  const std::size_t block = left.size();
  const std::size_t length = in.left.size() / block * block;
  std::size_t at = 0;
  const double start = thread_cpu_ns();
  for (std::size_t b = 0; b < blocks; ++b) {
    std::copy_n(in.left.begin() + static_cast<std::ptrdiff_t>(at), block, left.begin());
    std::copy_n(in.right.begin() + static_cast<std::ptrdiff_t>(at), block, right.begin());
    step(b);
    at = (at + block) % length;
  }
  return thread_cpu_ns() - start;
}

}  // namespace bench
