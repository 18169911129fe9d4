/*
 * Writes a PCM buffer to a ByteSink as a WAV file with 16-bit, 24-bit or 32-bit float samples. The
 * sizes are checked against RIFF's 32-bit fields before anything is written; then come a header
 * with two zero sizes and the samples, converted block by block. Last, the code seeks back to fill
 * in both sizes and returns to the end, so the sink must be able to seek. Positions count from
 * where the sink stood at the start.
 */
#include "codec-core/wav_writer.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "encode_common.hpp"
#include "pcm-core/numeric.hpp"

namespace codec_core {

namespace {

// The RIFF size also counts the header less 8 bytes, at most 68 - 8 = 60, so the 128 spare bytes
// keep that sum within 32 bits.
constexpr std::uint64_t kMaxPayload = 4294967167ull;  // 2^32 - 1 - 128
constexpr std::size_t kPlainHeader = 44;
// 12 bytes of RIFF and WAVE, 8 + 40 for the fmt chunk and 8 for the data chunk's header; the plain
// form has a 16-byte fmt body and gives 44.
constexpr std::size_t kExtensibleHeader = 68;

// KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT: the format tag, then the fixed GUID tail.
constexpr std::array<std::uint8_t, 14> kSubFormatTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The data size has to stay the last field, because encode_wav finds it at header.size() - 4.
std::vector<std::uint8_t> wav_header(WavEncoding encoding, std::uint32_t rate,
                                     std::uint16_t channels, std::uint16_t bytes_per_sample) {
  const bool extensible = encoding != WavEncoding::Int16;
  std::vector<std::uint8_t> h(extensible ? kExtensibleHeader : kPlainHeader);
  const auto block_align = static_cast<std::uint16_t>(channels * bytes_per_sample);
  std::uint8_t* p = h.data();
  std::memcpy(p, "RIFF", 4);
  p = detail::put_le(p + 4, 0, 4);  // RIFF size, filled in at the end
  std::memcpy(p, "WAVEfmt ", 8);
  p = detail::put_le(p + 8, extensible ? 40 : 16, 4);
  p = detail::put_le(p, extensible ? 0xFFFE : 1, 2);
  p = detail::put_le(p, channels, 2);
  p = detail::put_le(p, rate, 4);
  // 48000 Hz stereo at 3 bytes gives 48000 * 6 = 288000. encode_wav has already refused rates
  // whose product exceeds 32 bits.
  p = detail::put_le(p, std::uint64_t{rate} * block_align, 4);
  p = detail::put_le(p, block_align, 2);
  p = detail::put_le(p, 8u * bytes_per_sample, 2);
  if (extensible) {
    p = detail::put_le(p, 22, 2);                         // extension size
    p = detail::put_le(p, 8u * bytes_per_sample, 2);      // valid bits
    p = detail::put_le(p, channels == 1 ? 0x1 : 0x3, 4);  // front centre / front left + right
    p = detail::put_le(p, encoding == WavEncoding::Float32 ? 3 : 1, 2);
    std::memcpy(p, kSubFormatTail.data(), kSubFormatTail.size());
    p += kSubFormatTail.size();
  }
  std::memcpy(p, "data", 4);
  detail::put_le(p + 4, 0, 4);  // data size, filled in at the end
  return h;
}

}  // namespace

std::expected<void, DecodeError> encode_wav(ByteSink& sink, const pcm_core::AudioBuffer& buffer,
                                            WavEncoding encoding, const Dither& dither,
                                            const sync_core::CancelToken& cancel,
                                            const EncodeProgress* progress) {
  if (auto r = detail::validate_input(buffer); !r) return r;
  if (encoding == WavEncoding::Float32 && dither.tpdf) {
    return std::unexpected(DecodeError::invalid_input("dither is only defined for integer PCM"));
  }
  const std::uint16_t bytes_per_sample = encoding == WavEncoding::Int16   ? 2
                                         : encoding == WavEncoding::Int24 ? 3
                                                                          : 4;
  const std::size_t channels = buffer.channel_count();
  const std::size_t frames = buffer.frames();
  // Computed in 128 bits so that a huge rate or buffer cannot wrap around and pass the check
  // below.
  const pcm_core::u128 byte_rate = pcm_core::u128{buffer.sample_rate} * channels * bytes_per_sample;
  const pcm_core::u128 payload = pcm_core::u128{buffer.samples.size()} * bytes_per_sample;
  if (byte_rate > 0xFFFFFFFFu || payload > kMaxPayload) {
    return std::unexpected(DecodeError::invalid_input("PCM payload or rate exceeds RIFF limits"));
  }

  auto start = sink.position();
  if (!start) return std::unexpected(std::move(start.error()));
  const std::vector<std::uint8_t> header = wav_header(
      encoding, buffer.sample_rate, static_cast<std::uint16_t>(channels), bytes_per_sample);
  if (auto r = sink.write(header); !r) return r;

  // Float32 gets 24 here too, but its branch never reads the value.
  const unsigned bits = encoding == WavEncoding::Int16 ? 16 : 24;
  DitherState state = DitherState::from(dither);
  std::vector<std::uint8_t> block(detail::kEncodeBlockFrames * channels * bytes_per_sample);
  for (std::size_t first = 0; first < frames; first += detail::kEncodeBlockFrames) {
    if (auto r = detail::checkpoint(cancel, progress, first, frames); !r) return r;
    const std::size_t count = std::min(detail::kEncodeBlockFrames, frames - first);
    std::uint8_t* p = block.data();
    for (std::size_t i = first; i < first + count; ++i) {
      for (std::size_t c = 0; c < channels; ++c) {
        // With 100 stereo frames, frame 3 of channel 1 is sample 103 when planar and sample 7 when
        // interleaved.
        const float x = buffer.samples[buffer.planar ? c * frames + i : i * channels + c];
        if (encoding == WavEncoding::Float32) {
          // The float's bits are stored unchanged, so values beyond full scale are not clipped.
          p = detail::put_le(p, std::bit_cast<std::uint32_t>(x), 4);
        } else {
          // The cast keeps the two's complement bits and the low bytes are written: -2 is
          // 0xFFFFFFFE and becomes FE FF in 16 bits.
          const auto q = static_cast<std::uint32_t>(quantize_sample(bits, state, x));
          p = detail::put_le(p, q, bytes_per_sample);
        }
      }
    }
    // The length comes from p, so a short last block does not write out leftovers of the previous
    // one.
    if (auto r = sink.write(std::span<const std::uint8_t>(
            block.data(), static_cast<std::size_t>(p - block.data())));
        !r) {
      return r;
    }
  }
  if (auto r = detail::checkpoint(cancel, progress, frames, frames); !r) return r;

  auto end = sink.position();
  if (!end) return std::unexpected(std::move(end.error()));
  std::uint8_t size[4];
  // RIFF does not count its tag and size field: a 44-byte header with 4000 bytes of samples gives
  // 4036.
  const std::uint64_t riff_size = header.size() + static_cast<std::uint64_t>(payload) - 8;
  detail::put_le(size, riff_size, 4);
  if (auto r = sink.seek(*start + 4); !r) return r;
  if (auto r = sink.write(size); !r) return r;
  detail::put_le(size, static_cast<std::uint64_t>(payload), 4);
  // The data size is the last 4 bytes of the header, at offset 40 or 64 depending on its form.
  if (auto r = sink.seek(*start + header.size() - 4); !r) return r;
  if (auto r = sink.write(size); !r) return r;
  if (auto r = sink.seek(*end); !r) return r;
  return sink.flush();
}

}  // namespace codec_core
