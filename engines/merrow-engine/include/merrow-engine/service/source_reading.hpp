// Source reading: the loops that pull decoded packets from a SourceDecoder, check each one
// and either collect them into an AudioBuffer, count their frames, or feed them into
// waveform levels. The engine's source decode and the source waveform are built on these.
//
// Every reader first requires a mono or stereo source at 8000..=192000 Hz, then checks
// every packet: it must start at the frames read so far, hold a positive whole number of
// frames, and only finite samples. A stream without any frame is refused. Nothing partial
// is returned on failure. Decoder failures pass through as Codec.
//
// Cancellation: the token is read before every request for a packet, so a set token stops
// the read before the first packet and after every later one (Cancelled).
//
// Threads: a reader runs on the caller's thread and uses the decoder alone.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "codec-core/audio_decode.hpp"
#include "merrow-engine/context/source_decoder.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "pcm-core/waveform_levels.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

inline constexpr std::string_view kSourceFormatText =
    "source must be mono or stereo at 8000 to 192000 Hz";
inline constexpr std::string_view kSourcePacketText =
    "source decoder produced an invalid or discontinuous PCM packet";
inline constexpr std::string_view kSourceFrameOverflowText = "source frame count overflowed";
inline constexpr std::string_view kSourceNoFramesText = "source has no audio frames";

inline constexpr std::uint32_t kSourceMinRate = 8000;
inline constexpr std::uint32_t kSourceMaxRate = 192000;

// The whole source: its description and its samples, interleaved, mono for one channel and
// stereo for two, at the source's rate.
struct DecodedSource {
  SourceDescription description;
  pcm_core::AudioBuffer audio;
};

// What the counting and levels readers return: the format identity and the frame count.
struct SourceFrames {
  codec_core::ContainerKind container = codec_core::ContainerKind::Other;
  std::string codec;
  std::uint64_t frames = 0;
};

// Collects every packet, never holding more than byte_limit / 4 samples. A stream that needs
// more fails with ImportLimit (the PCM bytes needed, 4 per sample, and byte_limit) before the
// buffer grows. A source that declares its frame count gets that many samples reserved up
// front (capped at the limit); beyond that the buffer grows to max(twice its capacity, the
// samples needed), capped at the limit, and a failed reservation is ImportAllocation naming
// the sample count.
std::expected<DecodedSource, EngineError> decode_source_pcm(SourceDecoder& decoder,
                                                            std::uint64_t byte_limit,
                                                            const sync_core::CancelToken& cancel);

// Counts the frames without keeping any sample.
std::expected<SourceFrames, EngineError> count_source_frames(SourceDecoder& decoder,
                                                             const sync_core::CancelToken& cancel);

// Feeds every packet into `levels` as interleaved samples; `levels` must have been made for
// the source's channel count. On failure `levels` holds what was fed before it.
std::expected<SourceFrames, EngineError> feed_source_levels(SourceDecoder& decoder,
                                                            const sync_core::CancelToken& cancel,
                                                            pcm_core::WaveformLevels& levels);

}  // namespace merrow_engine
