// libFuzzer target: decoding bytes from nowhere. Each input goes through the whole-buffer
// entry (in memory) and through the streaming entry over an in-memory file, so the header
// inspection, the limits, the packet loop and the integrity checks all see it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "codec-core/audio_decode.hpp"

namespace {

void stream(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("decode-fuzz", MFD_CLOEXEC);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const codec_core::DecodeLimits limits{1u << 22, 8, 600, 1u << 22, 1u << 23, 1, 384000};
  auto decoder =
      codec_core::decode_snapshot_pcm("/proc/self/fd/" + std::to_string(fd), limits, 1u << 16);
  if (decoder) {
    const std::uint64_t channels = codec_core::source_info(*decoder).channels;
    std::uint64_t expected_first = 0;
    for (;;) {
      auto packet = codec_core::read_source_snapshot(*decoder);
      if (!packet || !*packet) break;
      // The packet promises: never empty, whole frames, contiguous.
      if ((*packet)->samples.empty() || (*packet)->samples.size() % channels != 0 ||
          (*packet)->first_frame != expected_first) {
        __builtin_trap();
      }
      expected_first += (*packet)->samples.size() / channels;
    }
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto buffer = codec_core::snapshot_from_bytes({data, size});
  if (buffer && buffer->channel_count() != 0 &&
      buffer->samples.size() % buffer->channel_count() != 0) {
    __builtin_trap();
  }
  stream(data, size);
  return 0;
}
