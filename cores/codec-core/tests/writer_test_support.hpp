// Buffers and command helpers for the writer tests.
#pragma once

#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec-core/pcm_quantize.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "sync-core/cancel_token.hpp"

namespace codec_core::test {

// For the calls that take a token: none of these tests cancels.
inline const sync_core::CancelToken kNeverCancelled = sync_core::cancel_token_new();

inline pcm_core::AudioBuffer make_buffer(std::size_t channels, std::uint32_t rate,
                                         std::vector<float> samples, bool planar = false) {
  pcm_core::AudioBuffer b;
  b.layout = channels == 1 ? pcm_core::ChannelLayout::mono() : pcm_core::ChannelLayout::stereo();
  b.sample_rate = rate;
  b.samples = std::move(samples);
  b.planar = planar;
  return b;
}

// A stereo test signal that reaches past full scale (so clipping is exercised), interleaved.
inline pcm_core::AudioBuffer test_signal(std::size_t frames, std::uint32_t rate = 44100) {
  std::vector<float> s(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    s[2 * i] = static_cast<float>(1.1 * std::sin(0.01 * static_cast<double>(i)));
    s[2 * i + 1] = static_cast<float>(0.3 * std::sin(0.037 * static_cast<double>(i)) +
                                      1e-6 * static_cast<double>(i % 7));
  }
  return make_buffer(2, rate, std::move(s));
}

// The same buffer with its channels stored one after the other.
inline pcm_core::AudioBuffer to_planar(const pcm_core::AudioBuffer& b) {
  const std::size_t c = b.channel_count();
  const std::size_t n = b.frames();
  std::vector<float> p(b.samples.size());
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < c; ++k) p[k * n + i] = b.samples[i * c + k];
  }
  return make_buffer(c, b.sample_rate, std::move(p), true);
}

// The integers the writers must store, in writing order.
inline std::vector<std::int32_t> quantized(const pcm_core::AudioBuffer& interleaved, unsigned bits,
                                           const Dither& dither) {
  DitherState state = DitherState::from(dither);
  std::vector<std::int32_t> out;
  out.reserve(interleaved.samples.size());
  for (float x : interleaved.samples) out.push_back(quantize_sample(bits, state, x));
  return out;
}

struct CommandResult {
  int exit_code = -1;
  std::string output;
};

// Runs a shell command, capturing stdout and stderr together.
inline CommandResult run_command(const std::string& command) {
  CommandResult r;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
  const int status = ::pclose(pipe);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

inline std::vector<std::uint8_t> le_bytes(std::uint64_t value, int n) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

}  // namespace codec_core::test
