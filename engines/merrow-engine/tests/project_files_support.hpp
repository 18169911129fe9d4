// Fixtures for the project file tests: a private scratch directory, files written from
// bytes, tiny WAV and MIDI files made in the test, and the engine's decode limits.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "codec-core/audio_decode.hpp"
#include "scratch-dir/scratch_dir.hpp"

namespace merrow_engine::test_support {

// Canonical from the start, so paths compare equal to what the operations return.
class Scratch : public scratch_dir::ScratchDir {
 public:
  Scratch() : ScratchDir("merrow-files") {}
};

inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  write_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace detail {
inline void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xff));
}
inline void put_tag(std::vector<std::uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}
}  // namespace detail

// A 32-bit float WAV of `frames` frames whose samples are `value(i)` for sample i.
template <class F>
std::vector<std::uint8_t> float_wav(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames,
                                    F value) {
  using namespace detail;
  const std::uint32_t data_bytes = frames * channels * 4u;
  std::vector<std::uint8_t> out;
  put_tag(out, "RIFF");
  put_u32(out, 36 + data_bytes);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, 3);  // IEEE float
  put_u16(out, channels);
  put_u32(out, rate);
  put_u32(out, rate * channels * 4u);
  put_u16(out, static_cast<std::uint16_t>(channels * 4u));
  put_u16(out, 32);
  put_tag(out, "data");
  put_u32(out, data_bytes);
  for (std::uint32_t i = 0; i < frames * channels; ++i) {
    put_u32(out, std::bit_cast<std::uint32_t>(static_cast<float>(value(i))));
  }
  return out;
}

inline std::vector<std::uint8_t> quiet_wav(std::uint32_t rate, std::uint16_t channels,
                                           std::uint32_t frames) {
  return float_wav(rate, channels, frames, [](std::uint32_t i) { return 0.001 * (i % 7); });
}

// A format-0 Standard MIDI File with one note on channel `channel` (one per-channel track).
inline std::vector<std::uint8_t> one_note_midi(std::uint8_t channel = 0, std::uint8_t key = 60) {
  const std::uint8_t on = static_cast<std::uint8_t>(0x90 | channel);
  const std::uint8_t off = static_cast<std::uint8_t>(0x80 | channel);
  const std::vector<std::uint8_t> events = {0x00, on, key, 100, 0x60, off, key, 0, 0x00, 0xFF, 0x2F, 0x00};
  std::vector<std::uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60,
                                   'M', 'T', 'r', 'k', 0, 0, 0, static_cast<std::uint8_t>(events.size())};
  for (std::uint8_t b : events) out.push_back(b);  // insert() trips a GCC 12 bounds warning
  return out;
}

// The engine's import limits (the defaults of its settings), with a smaller byte
// ceiling where a test needs one.
inline codec_core::DecodeLimits engine_limits(std::uint64_t max_bytes = 8589934592ull) {
  codec_core::DecodeLimits limits;
  limits.max_encoded_bytes = max_bytes;
  limits.max_channels = 2;
  limits.max_duration_seconds = 14400;
  limits.max_frames = ~std::uint64_t{0};
  limits.max_samples = ~std::uint64_t{0};
  limits.min_sample_rate = 8000;
  limits.max_sample_rate = 192000;
  return limits;
}

inline constexpr std::uint64_t kPacketFrames = 65536;

}  // namespace merrow_engine::test_support
