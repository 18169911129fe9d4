// WAV writing: a mono or stereo AudioBuffer as one RIFF WAVE file.
//
//   Int16    44-byte header, a 16-byte "fmt " chunk with format tag 1 (integer PCM).
//   Int24    68-byte header, WAVE_FORMAT_EXTENSIBLE (tag 0xFFFE, 22 extension bytes, 24 valid
//            bits, channel mask 0x1 or 0x3, integer PCM sub-format).
//   Float32  68-byte header, WAVE_FORMAT_EXTENSIBLE with the IEEE float sub-format; samples
//            are stored bit for bit (no clipping).
// No "fact" chunk; "data" follows "fmt " directly, with no pad byte after an odd payload.
// Integer samples go through quantize_sample with one DitherState for the file.
//
// Threads: runs on the caller's thread; the cancel token may be set from any thread and is
// read before every 4096th frame and after the last, so a cancel takes effect within 4096
// frames ("io error: operation interrupted"). A failed write leaves a partial file in the
// sink; the writer never removes or repairs it.
#pragma once

#include <cstdint>
#include <expected>

#include "codec-core/byte_sink.hpp"
#include "codec-core/decode_error.hpp"
#include "codec-core/encode_progress.hpp"
#include "codec-core/pcm_quantize.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "sync-core/cancel_token.hpp"

namespace codec_core {

enum class WavEncoding : std::uint8_t { Int16 = 0, Int24 = 1, Float32 = 2 };

// The WAV encoding of an export format code: 0 is Int16, 2 is Float32, any other is Int24.
constexpr WavEncoding wav_encoding_from_code(std::uint8_t code) noexcept {
  return code == 0 ? WavEncoding::Int16 : code == 2 ? WavEncoding::Float32 : WavEncoding::Int24;
}

// Writes one complete WAV file from the sink's current position. Refusals, before anything
// is written (InvalidInput): the buffer's validation text ("PCM needs a sample rate and
// complete mono or stereo frames", "PCM contains a nonfinite sample"); "dither is only
// defined for integer PCM" (Float32 with TPDF); "PCM payload or rate exceeds RIFF limits".
// `progress`, when given, receives the export job's reports.
std::expected<void, DecodeError> encode_wav(ByteSink& sink, const pcm_core::AudioBuffer& buffer,
                                            WavEncoding encoding, const Dither& dither,
                                            const sync_core::CancelToken& cancel,
                                            const EncodeProgress* progress = nullptr);

}  // namespace codec_core
