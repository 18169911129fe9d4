// Our own look at a file's first bytes before the container library sees it: the 12 header
// bytes, the AIFF chunk walk (COMM frame count, SSND size patch) and the frame count a
// PCM WAV's data chunk declares.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "audio_snapshot.hpp"
#include "codec-core/audio_decode.hpp"

namespace codec_core::detail {

inline constexpr std::string_view kAiffChunkText = "invalid or truncated AIFF chunk";

struct HeaderInspection {
  std::array<std::uint8_t, 12> header{};
  // The AIFF COMM sample-frame count, when the file is AIFF or AIFF-C.
  std::optional<std::uint64_t> aiff_frames;
  // The SSND size patch the walk found (size - 8 at the size field). Installed on the
  // snapshot only for a decoder adapter that mistakes the chunk size for the data length.
  std::optional<SnapshotPatch> aiff_ssnd_patch;
  // data bytes / block align of an integer, float, A-law or mu-law RIFF/RF64 WAV whose data
  // chunk states a size (0 and 0xFFFFFFFF mean "until the end" and declare nothing).
  std::optional<std::uint64_t> wav_pcm_frames;
};

// Reads the 12 header bytes and walks AIFF and WAV chunks. The cursor's position afterwards
// is unspecified. Fails with "invalid or truncated AIFF chunk" for a malformed AIFF; a
// malformed WAV only declares nothing (the container library judges it).
std::expected<HeaderInspection, DecodeError> inspect_header(SnapshotCursor& cursor);

// The container kind from the 12 header bytes and the codec's short name.
ContainerKind container_kind(const std::array<std::uint8_t, 12>& header,
                             std::string_view codec_name) noexcept;

}  // namespace codec_core::detail
