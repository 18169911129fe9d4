// FLAC writing: a mono or stereo AudioBuffer as one FLAC stream at 16 or 24 bits.
//
// The stream is the "fLaC" marker, our STREAMINFO as the only metadata block (block sizes
// 4096/4096, the frame count as total samples, the smallest and largest frame size and the
// MD5 of the integer samples filled in at the end), then fixed-size frames of 4096 frames
// (the last holds the rest) encoded by libFLAC with its default configuration except that
// the stereo mode is chosen adaptively (loose mid-side) rather than tried per frame. Samples go
// through quantize_sample with one DitherState for the file.
//
// Threads: runs on the caller's thread; the cancel token is read before every block and
// after the last ("io error: operation interrupted"). A failed write leaves a partial
// stream in the sink.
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

// Writes one complete FLAC stream from the sink's current position, seeking back to it once
// at the end to rewrite the header. Refusals, before anything is written (InvalidInput): the
// buffer's validation text, and "FLAC expects nonempty 16- or 24-bit PCM within the
// sample-count limit" (bits not 16 or 24, no complete frame, 2^36 frames or more). libFLAC
// failures are EncodeError with libFLAC's state text.
std::expected<void, DecodeError> encode_flac(ByteSink& sink, const pcm_core::AudioBuffer& buffer,
                                             std::uint32_t bits_per_sample, const Dither& dither,
                                             const sync_core::CancelToken& cancel,
                                             const EncodeProgress* progress = nullptr);

}  // namespace codec_core
