// What the WAV and FLAC writers share: the buffer check, the cancel-and-progress checkpoint
// and the little-endian helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "codec-core/decode_error.hpp"
#include "codec-core/encode_progress.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "sync-core/cancel_token.hpp"

namespace codec_core::detail {

inline constexpr std::size_t kEncodeBlockFrames = 4096;

inline std::expected<void, DecodeError> validate_input(const pcm_core::AudioBuffer& buffer) {
  if (auto r = pcm_core::validate_pcm(buffer); !r) {
    return std::unexpected(DecodeError::invalid_input(std::string(r.error().display())));
  }
  return {};
}

// The cancel check before each block and after the last, with its progress report.
inline std::expected<void, DecodeError> checkpoint(const sync_core::CancelToken& cancel,
                                                   const EncodeProgress* progress,
                                                   std::uint64_t frames_done,
                                                   std::uint64_t frames) {
  if (sync_core::is_cancelled(cancel)) return std::unexpected(DecodeError::interrupted());
  if (progress != nullptr) progress->report(frames_done, frames);
  return {};
}

inline std::uint8_t* put_le(std::uint8_t* p, std::uint64_t value, int bytes) noexcept {
  for (int i = 0; i < bytes; ++i) *p++ = static_cast<std::uint8_t>(value >> (8 * i));
  return p;
}

}  // namespace codec_core::detail
