// Shared pieces of the codec tests: the fixture matrix (made once in the build tree by the
// committed script), the integer signal it encodes, scratch folders, whole-file decoding
// and small hand-built containers.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "codec-core/audio_decode.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "test_paths.hpp"

namespace codec_core::test {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kFixtureFrames = 22050;
inline constexpr std::uint32_t kFixtureRate = 44100;

// The signal the fixture script generates (stereo, 22050 frames).
inline std::int32_t signal16(std::uint64_t n, unsigned channel) {
  return channel == 0 ? static_cast<std::int32_t>((n * 523) % 4001) * 8 - 16000
                      : static_cast<std::int32_t>((n * 331) % 3001) * 10 - 15000;
}
inline std::int32_t signal24(std::uint64_t n, unsigned channel) {
  return channel == 0 ? (static_cast<std::int32_t>((n * 523) % 4001) - 2000) * 2048 +
                            static_cast<std::int32_t>((n * 7) % 256)
                      : (static_cast<std::int32_t>((n * 331) % 3001) - 1500) * 2560 +
                            static_cast<std::int32_t>((n * 11) % 256) - 128;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The fixture folder, made on first use. Test processes may run in parallel, so the script
// runs under a lock; it returns at once when the set is already complete.
inline const fs::path& fixture_dir() {
  static const fs::path dir = [] {
    const fs::path d = CODEC_CORE_FIXTURE_DIR;
    fs::create_directories(d);
    const int lock = ::open((d / ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    const std::string command = "bash '" + std::string(CODEC_CORE_FIXTURE_SCRIPT) + "' '" +
                                d.string() + "' >'" + (d / "make_fixtures.log").string() +
                                "' 2>&1";
    const int rc = std::system(command.c_str());
    if (lock >= 0) ::close(lock);
    return rc == 0 ? d : fs::path();
  }();
  return dir;
}

#define CODEC_REQUIRE_FIXTURES()                                                       \
  ASSERT_FALSE(::codec_core::test::fixture_dir().empty())                              \
      << "make_fixtures.sh failed (sox, ffmpeg and flac must be installed): "          \
      << ::codec_core::test::read_text(std::filesystem::path(CODEC_CORE_FIXTURE_DIR) / \
                                       "make_fixtures.log")

inline fs::path fixture(const std::string& name) { return fixture_dir() / name; }

inline std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

inline void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Everything a streaming decode gave: the interleaved samples, how it ended, the packet sizes.
struct Decoded {
  SourceInfo info;
  std::vector<float> samples;
  std::vector<std::uint64_t> packet_frames;
  std::optional<DecodeError> error;  // the open error or the error that ended reading
  bool opened = false;

  std::uint64_t frames() const { return info.channels ? samples.size() / info.channels : 0; }
};

inline DecodeLimits engine_limits() { return {8ull << 30, 2, 14400, ~0ull, ~0ull, 8000, 192000}; }

inline Decoded decode_file(const fs::path& path, const DecodeLimits& limits = engine_limits(),
                           std::uint64_t packet_frame_limit = 65536) {
  Decoded out;
  auto decoder = decode_snapshot_pcm(path, limits, packet_frame_limit);
  if (!decoder) {
    out.error = decoder.error();
    return out;
  }
  out.opened = true;
  out.info = source_info(*decoder);
  for (;;) {
    auto packet = read_source_snapshot(*decoder);
    if (!packet) {
      out.error = packet.error();
      break;
    }
    if (!*packet) break;
    EXPECT_EQ((*packet)->first_frame, out.frames()) << "packets must be contiguous";
    EXPECT_EQ((*packet)->samples.size() % out.info.channels, 0u) << "whole frames only";
    out.packet_frames.push_back((*packet)->samples.size() / out.info.channels);
    out.samples.insert(out.samples.end(), (*packet)->samples.begin(), (*packet)->samples.end());
  }
  // Finished decoders stay finished.
  auto again = read_source_snapshot(*decoder);
  EXPECT_TRUE(again.has_value() && !again->has_value());
  return out;
}

inline std::string error_text(const std::optional<DecodeError>& e) {
  return e ? e->display() : std::string("<no error>");
}

// A canonical RIFF WAVE header (format tag 1 or 3) stating `data_bytes` of data.
inline std::vector<std::uint8_t> wav_header(std::uint16_t channels, std::uint32_t rate,
                                            std::uint16_t bits, std::uint32_t data_bytes,
                                            std::uint16_t format = 1) {
  std::vector<std::uint8_t> h;
  h.reserve(44);
  auto put = [&](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) h.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::uint8_t>(t[i]));
  };
  const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
  tag("RIFF");
  put(36 + std::uint64_t{data_bytes}, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(format, 2);
  put(channels, 2);
  put(rate, 4);
  put(std::uint64_t{rate} * align, 4);
  put(align, 2);
  put(bits, 2);
  tag("data");
  put(data_bytes, 4);
  return h;
}

}  // namespace codec_core::test
