/*
 * Encodes a PCM buffer as FLAC into a ByteSink, with libFLAC coding the frames and this code
 * writing the header. A header without frame sizes or signature goes out first; quantized blocks
 * then pass through libFLAC, whose callbacks forward coded frames to the sink and collect sizes,
 * sink errors and the MD5 in a shared FrameWriter. Once the encoder has finished, the header is
 * overwritten in place with the collected values. The sink must therefore be able to seek, and the
 * rewrite has to come after the finish call, which delivers the signature.
 */
#include "codec-core/flac_encoder.hpp"

#include <FLAC/format.h>
#include <FLAC/stream_encoder.h>

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "encode_common.hpp"

namespace codec_core {

namespace {

// STREAMINFO stores the sample count in 36 bits, so the largest count accepted is 2^36 - 1 and the
// mask in stream_header drops nothing.
constexpr std::uint64_t kMaxFlacFrames = std::uint64_t{1} << 36;
constexpr std::size_t kStreamInfoLength = 34;

// Lets the early returns in encode_flac release the encoder without a cleanup path of their own.
struct EncoderDeleter {
  void operator()(FLAC__StreamEncoder* e) const noexcept { FLAC__stream_encoder_delete(e); }
};

// Where libFLAC's output goes: frames to the sink, its own metadata (marker, STREAMINFO and
// the VORBIS_COMMENT it always adds) nowhere, since we write the header ourselves.
struct FrameWriter {
  ByteSink* sink = nullptr;
  // Holds the sink's own error, since the callback can hand libFLAC nothing but a status code.
  std::optional<DecodeError> io_error;
  // Starts at the maximum so that the first frame replaces it. It keeps that value if no frame
  // arrives, which encode_flac turns into 0.
  std::uint32_t min_frame_bytes = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t max_frame_bytes = 0;
  std::optional<std::array<std::uint8_t, 16>> md5;  // libFLAC's signature of the samples
};

FLAC__StreamEncoderWriteStatus write_frame(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                           size_t bytes, uint32_t samples, uint32_t, void* client) {
  auto* w = static_cast<FrameWriter*>(client);
  if (samples == 0) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;  // metadata
  if (auto r = w->sink->write(std::span<const std::uint8_t>(buffer, bytes)); !r) {
    w->io_error = std::move(r.error());
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  // STREAMINFO has 3 bytes for a frame size, so a larger one is held at 0xFFFFFF instead of
  // wrapping to a small number.
  const auto size = static_cast<std::uint32_t>(std::min<size_t>(bytes, 0xFFFFFF));
  w->min_frame_bytes = std::min(w->min_frame_bytes, size);
  w->max_frame_bytes = std::max(w->max_frame_bytes, size);
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// libFLAC always signs what it encodes; it hands the final STREAMINFO over at the end.
void take_stream_info(const FLAC__StreamEncoder*, const FLAC__StreamMetadata* metadata,
                      void* client) {
  auto* w = static_cast<FrameWriter*>(client);
  if (metadata != nullptr && metadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
    std::array<std::uint8_t, 16> md5{};
    // Copied out because the signature is needed after the callback has returned.
    std::memcpy(md5.data(), metadata->data.stream_info.md5sum, md5.size());
    w->md5 = md5;
  }
}

// "fLaC", the last-metadata-block header of a 34-byte STREAMINFO, and STREAMINFO itself.
std::array<std::uint8_t, 42> stream_header(std::uint32_t rate, std::uint32_t channels,
                                           std::uint32_t bits, std::uint64_t total,
                                           std::uint32_t min_frame, std::uint32_t max_frame,
                                           const std::array<std::uint8_t, 16>& md5) {
  // The zero fill also supplies h[5] and h[6], the upper bytes of the 24-bit block length.
  std::array<std::uint8_t, 42> h{};
  std::memcpy(h.data(), "fLaC", 4);
  h[4] = 0x80;  // last block, type 0 (STREAMINFO)
  h[7] = static_cast<std::uint8_t>(kStreamInfoLength);
  std::uint8_t* s = h.data() + 8;
  const std::uint32_t block = static_cast<std::uint32_t>(detail::kEncodeBlockFrames);
  // Fills from the last byte backwards, so 4096 in two bytes becomes 0x10, 0x00.
  auto put_be = [](std::uint8_t* p, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
      p[i] = static_cast<std::uint8_t>(v);
      v >>= 8;
    }
  };
  // Minimum and maximum block size are equal because the stream uses one fixed size; FLAC does not
  // count a shorter last block towards the minimum.
  put_be(s, block, 2);
  put_be(s + 2, block, 2);
  put_be(s + 4, min_frame, 3);
  put_be(s + 7, max_frame, 3);
  // The fields take 20 + 3 + 5 + 36 = 64 bits, with channels and depth stored less one. 44100 Hz,
  // stereo and 16 bits give 0x0A 0xC4 0x42 0xF_, where the last digit is the top 4 bits of the
  // total.
  const std::uint64_t packed = (std::uint64_t{rate} << 44) | (std::uint64_t{channels - 1} << 41) |
                               (std::uint64_t{bits - 1} << 36) | (total & 0xFFFFFFFFFull);
  put_be(s + 10, packed, 8);
  std::memcpy(s + 18, md5.data(), md5.size());
  return h;
}

}  // namespace

// On an error or a cancel, what was already written stays in the sink, possibly still under the
// first, incomplete header.
std::expected<void, DecodeError> encode_flac(ByteSink& sink, const pcm_core::AudioBuffer& buffer,
                                             std::uint32_t bits_per_sample, const Dither& dither,
                                             const sync_core::CancelToken& cancel,
                                             const EncodeProgress* progress) {
  if (auto r = detail::validate_input(buffer); !r) return r;
  const std::size_t channels = buffer.channel_count();
  const std::size_t frames = buffer.frames();
  // A total of 0 would mean "unknown" in STREAMINFO, so an empty buffer is refused here.
  if ((bits_per_sample != 16 && bits_per_sample != 24) || frames == 0 || frames >= kMaxFlacFrames) {
    return std::unexpected(DecodeError::invalid_input(
        "FLAC expects nonempty 16- or 24-bit PCM within the sample-count limit"));
  }

  // Declared before the encoder and so destroyed after it: libFLAC keeps a pointer to this object
  // as its client data.
  FrameWriter writer;
  writer.sink = &sink;
  std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> encoder(FLAC__stream_encoder_new());
  if (!encoder) return std::unexpected(DecodeError::encode("cannot create the FLAC encoder"));
  FLAC__StreamEncoder* e = encoder.get();
  // The encoder's defaults otherwise; the subset is left only for rates it cannot express.
  bool configured =
      FLAC__stream_encoder_set_channels(e, static_cast<uint32_t>(channels)) &&
      FLAC__stream_encoder_set_bits_per_sample(e, bits_per_sample) &&
      FLAC__stream_encoder_set_sample_rate(e, buffer.sample_rate) &&
      FLAC__stream_encoder_set_blocksize(e, static_cast<uint32_t>(detail::kEncodeBlockFrames)) &&
      FLAC__stream_encoder_set_total_samples_estimate(e, frames) &&
      // Stereo decorrelation chosen adaptively (re-decided every few frames from the
      // stream's statistics) rather than by coding all four channel pairs in every frame:
      // about a fifth less work for sizes within a fraction of a percent.
      FLAC__stream_encoder_set_loose_mid_side_stereo(e, true) &&
      FLAC__stream_encoder_set_streamable_subset(
          e, FLAC__format_sample_rate_is_subset(buffer.sample_rate));
  if (!configured) return std::unexpected(DecodeError::encode("cannot configure the FLAC encoder"));
  // With null seek and tell callbacks libFLAC cannot go back to complete its own header. The
  // metadata it emits during this call reaches write_frame with zero samples and is dropped, so
  // the sink has not moved yet.
  const FLAC__StreamEncoderInitStatus init =
      FLAC__stream_encoder_init_stream(e, write_frame, nullptr, nullptr, take_stream_info, &writer);
  if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    // This status only says that the encoder itself failed; the actual reason is in its state.
    if (init == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) {
      return std::unexpected(
          DecodeError::encode(FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(e)]));
    }
    return std::unexpected(DecodeError::encode(FLAC__StreamEncoderInitStatusString[init]));
  }
  const auto rate = buffer.sample_rate;
  const auto ch = static_cast<std::uint32_t>(channels);
  // The stream may begin anywhere in the sink, so the later rewrite returns to this position and
  // not to 0.
  auto start = sink.position();
  if (!start) return std::unexpected(std::move(start.error()));
  const std::array<std::uint8_t, 16> no_md5{};
  if (auto r = sink.write(stream_header(rate, ch, bits_per_sample, frames, 0, 0, no_md5)); !r)
    return r;

  // Prefers the sink's error, as libFLAC's state would only tell that a callback failed.
  auto encoder_failure = [&]() -> DecodeError {
    if (writer.io_error) return *writer.io_error;
    return DecodeError::encode(FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(e)]);
  };

  // One state serves the whole stream, so the dither sequence runs on across block borders instead
  // of restarting.
  DitherState state = DitherState::from(dither);
  std::vector<FLAC__int32> block(detail::kEncodeBlockFrames * channels);
  for (std::size_t first = 0; first < frames; first += detail::kEncodeBlockFrames) {
    if (auto r = detail::checkpoint(cancel, progress, first, frames); !r) return r;
    const std::size_t count = std::min(detail::kEncodeBlockFrames, frames - first);
    // Planar input keeps channel c at c * frames + i. Samples are visited frame by frame, as in
    // the interleaved branch, so dither values fall on the same samples for either layout.
    if (buffer.planar) {
      FLAC__int32* q = block.data();
      for (std::size_t i = first; i < first + count; ++i) {
        for (std::size_t c = 0; c < channels; ++c) {
          *q++ = quantize_sample(bits_per_sample, state, buffer.samples[c * frames + i]);
        }
      }
    } else {
      // Interleaved as libFLAC takes it: the block is one run of samples.
      const std::span<const float> in(buffer.samples.data() + first * channels, count * channels);
      // On a short last block the input is smaller than the output; quantize_samples stops at the
      // shorter span.
      quantize_samples(bits_per_sample, state, in, block);
    }
    // The count is in frames, not in single samples.
    if (!FLAC__stream_encoder_process_interleaved(e, block.data(), static_cast<uint32_t>(count))) {
      return std::unexpected(encoder_failure());
    }
  }
  // Encodes the frames libFLAC still holds.
  if (!FLAC__stream_encoder_finish(e)) return std::unexpected(encoder_failure());
  if (writer.io_error) return std::unexpected(*writer.io_error);
  if (auto r = detail::checkpoint(cancel, progress, frames, frames); !r) return r;

  if (!writer.md5) return std::unexpected(DecodeError::encode("the encoder gave no MD5 signature"));
  auto end = sink.position();
  if (!end) return std::unexpected(std::move(end.error()));
  if (auto r = sink.seek(*start); !r) return r;
  // 0 stands for an unknown frame size in FLAC, unlike the untouched starting value of
  // min_frame_bytes.
  const std::uint32_t min_frame = writer.max_frame_bytes == 0 ? 0 : writer.min_frame_bytes;
  if (auto r = sink.write(stream_header(rate, ch, bits_per_sample, frames, min_frame,
                                        writer.max_frame_bytes, *writer.md5));
      !r) {
    return r;
  }
  // Leaves the sink behind the last frame, not behind the rewritten header.
  if (auto r = sink.seek(*end); !r) return r;
  return sink.flush();
}

}  // namespace codec_core
