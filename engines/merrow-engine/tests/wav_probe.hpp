// A strict little WAV reader for the export tests: the format fields and the data chunk as
// written, without going through the decoder the engine itself uses.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace merrow_engine::test_support {

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct WavProbe {
  std::uint16_t format = 0;  // 1 PCM, 3 float (the sub-format of an extensible header)
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
  std::span<const std::uint8_t> data;

  std::uint64_t frames() const {
    const std::uint64_t frame_bytes = std::uint64_t{channels} * (bits / 8u);
    return frame_bytes == 0 ? 0 : data.size() / frame_bytes;
  }
  // Sample `i` of a 24-bit PCM file as a signed integer.
  std::int32_t int24(std::size_t i) const {
    const std::uint8_t* p = data.data() + i * 3;
    const std::uint32_t v = p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
    return static_cast<std::int32_t>(v << 8) >> 8;
  }
};

inline std::uint32_t le(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The fields of a RIFF/WAVE file whose chunks all lie within the bytes; none otherwise.
inline std::optional<WavProbe> probe_wav(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0 || le(bytes.data() + 4, 4) + 8 != bytes.size()) {
    return std::nullopt;
  }
  WavProbe probe;
  bool have_fmt = false;
  bool have_data = false;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::uint8_t* chunk = bytes.data() + at;
    const std::uint32_t size = le(chunk + 4, 4);
    if (at + 8 + size > bytes.size()) return std::nullopt;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      probe.format = static_cast<std::uint16_t>(le(chunk + 8, 2));
      probe.channels = static_cast<std::uint16_t>(le(chunk + 10, 2));
      probe.rate = le(chunk + 12, 4);
      probe.bits = static_cast<std::uint16_t>(le(chunk + 22, 2));
      if (probe.format == 0xFFFE) {
        if (size < 40) return std::nullopt;
        probe.format = static_cast<std::uint16_t>(le(chunk + 32, 2));
      }
      have_fmt = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      probe.data = bytes.subspan(at + 8, size);
      have_data = true;
    }
    at += 8 + size + (size & 1u);
  }
  if (!have_fmt || !have_data) return std::nullopt;
  return probe;
}

}  // namespace merrow_engine::test_support
