/*
 * Turns FFmpeg's decoded frames into interleaved 32-bit float samples, by two paths that share
 * convert_frame. The streaming path opens and vets a file in decode_snapshot_pcm, leaves
 * everything in a SnapshotDecoder::State, and then each read_source_snapshot call runs
 * next_packet, which checks limits, grows the one sample buffer if needed, converts, hashes FLAC
 * samples and counts frames. When the stream runs out, finish_stream compares that count and hash
 * with what the file declared. The in-memory path, snapshot_from_bytes, loops over the frames
 * itself and appends them to one vector, without the declared-count or MD5 comparison.
 */
#include "codec-core/audio_decode.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "audio_snapshot.hpp"
#include "container_inspect.hpp"
#include "ffmpeg_stream.hpp"

namespace codec_core {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Widens before multiplying, so that two full 64-bit factors cannot wrap and slip under a limit:
// (2^64 - 1) squared is still below 2^128.
pcm_core::u128 mul(pcm_core::u128 a, pcm_core::u128 b) {
  return a * b;
}  // operands are at most 64 bits wide

// Clamps instead of truncating. With two channels and a cap of 2^64 - 1 frames the product becomes
// 2^64 - 1, where a plain cast would give 2^64 - 2.
std::uint64_t saturate_u64(pcm_core::u128 v) {
  return v > kU64Max ? kU64Max : static_cast<std::uint64_t>(v);
}

std::string rate_range_text(std::uint32_t rate, const DecodeLimits& limits) {
  return "decoded sample rate " + std::to_string(rate) + " Hz is outside " +
         std::to_string(limits.min_sample_rate) + "..=" + std::to_string(limits.max_sample_rate) +
         " Hz";
}

// The three length checks shared by the declared total and the per-packet maximum.
std::expected<void, DecodeError> check_declared_length(std::uint64_t frames,
                                                       std::optional<std::uint32_t> rate,
                                                       std::optional<std::uint64_t> channels,
                                                       const DecodeLimits& limits) {
  // Equality with a limit passes here and in the checks below; only a larger value is refused.
  if (frames > limits.max_frames) {
    return std::unexpected(DecodeError::limit("decoded frame count", frames, limits.max_frames));
  }
  // The time limit is compared in frames, so there is no division and no rounding: 48000 Hz and 10
  // seconds allow 480000 frames, and 480001 is refused. Without a declared rate the check is
  // skipped here, and next_packet applies it to the real frames.
  if (rate) {
    const pcm_core::u128 max_duration = mul(*rate, limits.max_duration_seconds);
    if (frames > max_duration) {
      return std::unexpected(
          DecodeError::limit("decoded duration frame count", frames, max_duration));
    }
  }
  if (channels) {
    const pcm_core::u128 samples = mul(frames, *channels);
    if (samples > limits.max_samples || samples > kU64Max) {
      return std::unexpected(
          DecodeError::limit("decoded sample count", samples, limits.max_samples));
    }
  }
  return {};
}

// Interleaves one decoded frame into `out` (channels x frames floats).
void convert_frame(const detail::FrameView& v, float* out) {
  const std::size_t channels = static_cast<std::size_t>(v.channels);
  const std::size_t frames = static_cast<std::size_t>(v.frames);
  // Planar frames have one pointer per channel, interleaved ones keep everything in planes[0]. For
  // stereo 16-bit samples, frame 3 of channel 1 is at planes[1] + 6 when planar and at planes[0] +
  // (3 x 2 + 1) x 2 = 14 when interleaved.
  auto sample_at = [&](std::size_t c, std::size_t i, std::size_t width) -> const std::uint8_t* {
    return v.planar ? v.planes[c] + i * width : v.planes[0] + (i * channels + c) * width;
  };
  // Runs the frame-by-channel loop for one source type. T cannot be deduced from the arguments, so
  // callers name it through operator(). The width passed must equal sizeof(T), because it sets the
  // stride while memcpy reads sizeof(T) bytes.
  auto each = [&]<class T>(std::size_t width, auto&& to_float) {
    for (std::size_t i = 0; i < frames; ++i) {
      for (std::size_t c = 0; c < channels; ++c) {
        T x;
        // memcpy reads the sample without requiring the byte pointer to be aligned for T and
        // without breaking the aliasing rules.
        std::memcpy(&x, sample_at(c, i, width), sizeof x);
        out[i * channels + c] = to_float(x);
      }
    }
  };
  switch (v.format) {
    case detail::SampleFormat::U8:
      // Unsigned 8-bit audio has its silence at 128: 0 gives -1.0, 128 gives 0.0 and 255 gives
      // 0.9921875.
      each.template operator()<std::uint8_t>(
          1, [](std::uint8_t x) { return static_cast<float>(x) / 128.0f - 1.0f; });
      break;
    case detail::SampleFormat::S16:
      // Dividing by 2^15 maps -32768 to exactly -1.0 and 32767 to just under 1.0; both are exact
      // in a float.
      each.template operator()<std::int16_t>(
          2, [](std::int16_t x) { return static_cast<float>(x) / 32768.0f; });
      break;
    case detail::SampleFormat::S32:
      // A 24-bit sample left-aligned in 32 bits survives exactly, since a float holds 24
      // significant bits. Wider samples are rounded, so 2147483647 comes out as 1.0 itself.
      each.template operator()<std::int32_t>(4, [](std::int32_t x) {
        return static_cast<float>(static_cast<double>(x) / 2147483648.0);
      });
      break;
    case detail::SampleFormat::S64:
      each.template operator()<std::int64_t>(8, [](std::int64_t x) {
        return static_cast<float>(static_cast<double>(x) / 9223372036854775808.0);
      });
      break;
    case detail::SampleFormat::F32:
      // Float sources are passed through without clipping, so values beyond -1.0 to 1.0 reach the
      // caller.
      each.template operator()<float>(4, [](float x) { return x; });
      break;
    case detail::SampleFormat::F64:
      each.template operator()<double>(8, [](double x) { return static_cast<float>(x); });
      break;
  }
}

}  // namespace

// In detail rather than the anonymous namespace: SnapshotDecoder::State holds one.
namespace detail {

// MD5 of the decoded samples as FLAC signs them: each sample an integer at the stream's
// bit depth, little-endian in (bits + 7) / 8 bytes, frame by frame, channel by channel.
class FlacSignature {
 public:
  FlacSignature(const detail::FlacStreamInfo& info) : info_(info) {}
  // OpenSSL accepts a null context here, so an object whose start() was never called or failed can
  // be destroyed. The class owns the raw pointer, which is why copying is deleted: two copies
  // would free it twice.
  ~FlacSignature() { EVP_MD_CTX_free(ctx_); }
  FlacSignature(const FlacSignature&) = delete;
  FlacSignature& operator=(const FlacSignature&) = delete;

  // Kept apart from the constructor so that a failure can be returned. Call it once, before the
  // first add(); its result becomes State::signature_usable.
  bool start() {
    ctx_ = EVP_MD_CTX_new();
    return ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) == 1;
  }

  // False when the frame cannot be signed (a sample format FLAC never decodes to).
  bool add(const detail::FrameView& v) {
    if (ctx_ == nullptr) return false;
    const unsigned bits = info_.bits_per_sample;
    unsigned container;
    std::size_t width;
    // The container must be at least as wide as the declared depth, otherwise the shift below
    // would wrap around as an unsigned number.
    if (v.format == detail::SampleFormat::S16 && bits <= 16) {
      container = 16;
      width = 2;
    } else if (v.format == detail::SampleFormat::S32 && bits <= 32) {
      container = 32;
      width = 4;
    } else {
      return false;
    }
    // For 24 bits in a 32-bit container the shift is 8 and three bytes are written: 0x12345600
    // becomes 0x123456 and is hashed as 56 34 12. For 12 bits in a 16-bit container the shift is 4
    // and two bytes are written.
    const unsigned shift = container - bits;  // the decoder left-aligns narrower samples
    const std::size_t bytes = (bits + 7) / 8;
    const std::size_t channels = static_cast<std::size_t>(v.channels);
    const std::size_t frames = static_cast<std::size_t>(v.frames);
    // The scratch buffer is a member so its storage is reused from frame to frame; its size is
    // exactly what this frame hashes.
    scratch_.resize(frames * channels * bytes);
    std::uint8_t* out = scratch_.data();
    for (std::size_t i = 0; i < frames; ++i) {
      for (std::size_t c = 0; c < channels; ++c) {
        const std::uint8_t* p =
            v.planar ? v.planes[c] + i * width : v.planes[0] + (i * channels + c) * width;
        std::int32_t x;
        if (width == 2) {
          std::int16_t s;
          std::memcpy(&s, p, 2);
          x = s;
        } else {
          std::memcpy(&x, p, 4);
        }
        x >>= shift;  // arithmetic: keeps the sign
        // The unsigned copy keeps the sign-extended upper bits, so a 20-bit -1 is hashed as FF FF
        // FF, the padding bits following the sign.
        const auto u = static_cast<std::uint32_t>(x);
        for (std::size_t b = 0; b < bytes; ++b) *out++ = static_cast<std::uint8_t>(u >> (8 * b));
      }
    }
    return EVP_DigestUpdate(ctx_, scratch_.data(), scratch_.size()) == 1;
  }

  // Finalizes the digest, so it can be called only once and nothing may be added afterwards.
  // finish_stream keeps to this because it sets done before it gets here.
  bool matches() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (ctx_ == nullptr || EVP_DigestFinal_ex(ctx_, digest, &length) != 1 || length != 16) {
      return false;
    }
    return std::memcmp(digest, info_.md5.data(), 16) == 0;
  }

 private:
  detail::FlacStreamInfo info_;
  EVP_MD_CTX* ctx_ = nullptr;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace detail

namespace {

// Strict UTF-8 check: it decodes each sequence to its code point and then rejects values that the
// encoding forbids. In the code n is the number of continuation bytes after the lead byte. An
// empty string passes.
bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else
      return false;
    // The last continuation byte is at i + n and must lie inside the string. A lone C3 at the end
    // gives 0 + 1 >= 1 and is refused before anything is read past the end.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes (3 << 6) | 0x29 =
      // 0xE9.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, surrogates and values above the Unicode range. C0 AF decodes to
    // 0x2F, which fits in one byte and is therefore invalid as two; ED A0 80 decodes to the
    // surrogate 0xD800.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace

// Zero does not mean unlimited. A default-constructed DecodeLimits is all zeros and so is refused;
// a caller who wants no ceiling uses unbounded().
bool DecodeLimits::valid() const noexcept {
  return max_encoded_bytes != 0 && max_channels != 0 && max_duration_seconds != 0 &&
         max_frames != 0 && max_samples != 0 && min_sample_rate >= 1 &&
         min_sample_rate <= max_sample_rate;
}

struct SnapshotDecoder::State {
  // Declared before the stream, which reads through it, so it is destroyed after it.
  std::unique_ptr<detail::FileSnapshot> snapshot;
  // Reads through the snapshot by reference, so the two must be kept and released together.
  std::unique_ptr<detail::FfmpegStream> stream;
  SourceInfo info;
  DecodeLimits limits;
  // Upper bound on the frame capacity of one decoded frame; next_packet also uses it to bound the
  // growth of the sample buffer.
  std::uint64_t packet_frame_limit = 0;
  // The storage that DecodedPacket::samples points into. Each packet overwrites it from the start,
  // and growing replaces it, which is why a packet lives only until the next call.
  std::unique_ptr<float[]> samples;
  std::size_t capacity = 0;  // floats in `samples`
  // Frames handed out so far. It gives first_frame of the next packet, the base for the limit
  // checks and the number compared with the declared count at the end.
  std::uint64_t frames_decoded = 0;
  // Set at the end of the stream and on any error; once true, the stream is not touched again.
  bool done = false;
  // Null unless the source is a FLAC stream that carries an MD5 to compare with.
  std::unique_ptr<detail::FlacSignature> signature;
  // Drops to false when hashing could not start or a frame could not be hashed; the digest would
  // then cover only part of the audio, so it is not compared.
  bool signature_usable = false;
  // Gapless trimming for block codecs in WAV and AIFF (IMA ADPCM): frames past the declared
  // count are the padding of the last block.
  bool trim_to_declared = false;
};

SnapshotDecoder::SnapshotDecoder(std::unique_ptr<State> state) noexcept
    : state_(std::move(state)) {}
// The moves and the destructor are defined after State because unique_ptr needs the complete type
// to delete it. A moved-from decoder has a null state_, and must not be passed to
// read_source_snapshot or source_info, which dereference it.
SnapshotDecoder::SnapshotDecoder(SnapshotDecoder&&) noexcept = default;
SnapshotDecoder& SnapshotDecoder::operator=(SnapshotDecoder&&) noexcept = default;
SnapshotDecoder::~SnapshotDecoder() = default;

// Builds the State step by step; any early return destroys it together with whatever was opened so
// far. Checks on the declared values come before create_decoder, so an oversized file is refused
// without creating a decoder.
std::expected<SnapshotDecoder, DecodeError> decode_snapshot_pcm(const std::filesystem::path& path,
                                                                const DecodeLimits& limits,
                                                                std::uint64_t packet_frame_limit) {
  if (!limits.valid()) {
    return std::unexpected(DecodeError::invalid_input(
        "audio decode limits must be non-zero and have an ordered sample-rate range"));
  }
  if (packet_frame_limit == 0) {
    return std::unexpected(DecodeError::invalid_input("packet frame limit must be positive"));
  }
  auto opened = detail::FileSnapshot::open(path, limits.max_encoded_bytes);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto state = std::make_unique<SnapshotDecoder::State>();
  state->snapshot = std::move(*opened);
  state->limits = limits;
  state->packet_frame_limit = packet_frame_limit;
  // Refers to the heap object, not to the unique_ptr, so the address the stream reads through
  // stays the same when state is moved into the returned decoder.
  detail::FileSnapshot& snapshot = *state->snapshot;

  if (snapshot.length() < 12) {
    return std::unexpected(DecodeError::decode("audio container header is incomplete"));
  }
  detail::SnapshotCursor cursor(snapshot);
  auto inspected = detail::inspect_header(cursor);
  if (!inspected) return std::unexpected(std::move(inspected.error()));
  // The patch has to be in place before FfmpegStream::open, which already reads the header through
  // the snapshot.
  if (detail::FfmpegStream::kPatchesAiffSsndSize && inspected->aiff_ssnd_patch) {
    snapshot.set_patch(*inspected->aiff_ssnd_patch);
  }

  std::string hint;
  // extension() includes the dot, so substr(1) turns ".wav" into "wav"; has_extension() ensures
  // there is a character to drop. An extension that is not valid UTF-8 gives no hint instead of an
  // error.
  if (path.has_extension()) {
    const std::string ext = path.extension().string().substr(1);
    if (is_utf8(ext)) hint = ext;
  }
  auto opened_stream = detail::FfmpegStream::open(snapshot, hint, detail::StreamOptions{});
  if (!opened_stream) return std::unexpected(std::move(opened_stream.error()));
  state->stream = std::move(*opened_stream);
  const detail::TrackParams& track = state->stream->track();

  // The container's own frame count for WAV, where FFmpeg drops a size that runs past the
  // end of the file (exactly the truncation the end check must report).
  const ContainerKind kind_by_header = detail::container_kind(inspected->header, "");
  std::optional<std::uint64_t> track_frames = track.total_frames;
  // Keeping the header's count lets the end check see a cut file: with 1000 frames declared and
  // 600 present, reading ends in "audio declares 1000 frames but decoded 600".
  if (kind_by_header == ContainerKind::Wav && inspected->wav_pcm_frames) {
    track_frames = inspected->wav_pcm_frames;
  }

  // A missing rate or channel count passes these checks and is refused only after create_decoder.
  if (track.sample_rate && (*track.sample_rate < limits.min_sample_rate ||
                            *track.sample_rate > limits.max_sample_rate)) {
    return std::unexpected(DecodeError::invalid_input(rate_range_text(*track.sample_rate, limits)));
  }
  if (track.channels) {
    if (*track.channels == 0) {
      return std::unexpected(DecodeError::invalid_input("decoded audio contains no channels"));
    }
    if (*track.channels > limits.max_channels) {
      return std::unexpected(
          DecodeError::limit("decoded channel count", *track.channels, limits.max_channels));
    }
  }
  // The largest packet is held to the same limits as the total, so a file with a small or missing
  // total is still refused when a single declared packet is too long.
  for (const auto& length : {track_frames, track.max_frames_per_packet}) {
    if (!length) continue;
    if (auto r = check_declared_length(*length, track.sample_rate, track.channels, limits); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }

  if (auto r = state->stream->create_decoder(); !r) return std::unexpected(std::move(r.error()));

  SourceInfo& info = state->info;
  info.codec = track.codec_name;
  info.tags = track.tags;
  info.kind = detail::container_kind(inspected->header, track.codec_name);
  info.encoded_bytes = snapshot.length();
  info.bits_per_sample = track.bits_per_sample;
  if (!track.sample_rate)
    return std::unexpected(DecodeError::decode("audio sample rate is absent"));
  if (!track.channels) return std::unexpected(DecodeError::decode("audio channel count is absent"));
  info.sample_rate = *track.sample_rate;
  info.channels = *track.channels;
  // A frame count read from an AIFF header takes precedence over the track's count. The field
  // stays empty when neither exists, and then neither trimming nor the count check at the end
  // applies.
  info.declared_frames = inspected->aiff_frames ? inspected->aiff_frames : track_frames;
  if (info.declared_frames && *info.declared_frames == 0) {
    return std::unexpected(DecodeError::decode("audio has no samples"));
  }

  state->trim_to_declared =
      track.block_coded && (info.kind == ContainerKind::Wav || info.kind == ContainerKind::Aiff);

  // FFmpeg ignores the STREAMINFO signature; we check it over what we decode.
  if (const auto flac = state->stream->flac_stream_info()) {
    // FLAC marks a stream without a signature by an all-zero MD5 field, so there is nothing to
    // compare in that case.
    const bool signed_stream =
        std::any_of(flac->md5.begin(), flac->md5.end(), [](std::uint8_t b) { return b != 0; });
    // Four bits is the smallest depth FLAC defines. The bound also keeps the shift in
    // FlacSignature::add at 28 or less, within the width of a 32-bit integer.
    if (signed_stream && flac->bits_per_sample >= 4) {
      state->signature = std::make_unique<detail::FlacSignature>(*flac);
      state->signature_usable = state->signature->start();
    }
  }
  return SnapshotDecoder(std::move(state));
}

namespace {

// Runs once, when the stream has no more frames. done is set first, so whichever way this returns,
// later reads yield nothing.
std::expected<std::optional<DecodedPacket>, DecodeError> finish_stream(SnapshotDecoder::State& s) {
  s.done = true;
  if (s.frames_decoded == 0) {
    return std::unexpected(DecodeError::decode("audio contains no complete frames"));
  }
  const ContainerKind kind = s.info.kind;
  // Only these kinds have their count enforced; for MP3, Ogg and the rest the declared number is
  // information for the caller and a difference is accepted.
  if ((kind == ContainerKind::Wav || kind == ContainerKind::Flac || kind == ContainerKind::Aiff) &&
      s.info.declared_frames && *s.info.declared_frames != s.frames_decoded) {
    return std::unexpected(
        DecodeError::decode("audio declares " + std::to_string(*s.info.declared_frames) +
                            " frames but decoded " + std::to_string(s.frames_decoded)));
  }
  if (s.signature && s.signature_usable && !s.signature->matches()) {
    return std::unexpected(DecodeError::decode("audio integrity check failed"));
  }
  return std::nullopt;
}

// Loops until it has a packet with samples, the stream ends or something fails. All limits are
// tested on the would-be totals before the buffer grows and before frames_decoded changes, so a
// refused frame is never counted.
std::expected<std::optional<DecodedPacket>, DecodeError> next_packet(SnapshotDecoder::State& s) {
  const DecodeLimits& limits = s.limits;
  const std::uint64_t channels = s.info.channels;
  for (;;) {
    auto frame = s.stream->next_frame();
    if (!frame) return std::unexpected(std::move(frame.error()));
    if (!*frame) return finish_stream(s);
    // A copy of the view, so trimming changes only this local frame count.
    detail::FrameView v = **frame;
    if (s.trim_to_declared && s.info.declared_frames) {
      const std::uint64_t declared = *s.info.declared_frames;
      // With 1000 frames declared and blocks of 505, the second block keeps 495 frames and a third
      // would keep 0. The comparison avoids an unsigned wrap once the declared count is passed.
      const std::uint64_t room = declared > s.frames_decoded ? declared - s.frames_decoded : 0;
      v.frames = std::min(v.frames, room);
    }

    if (v.sample_rate != s.info.sample_rate || v.channels != channels) {
      return std::unexpected(DecodeError::decode(
          "decoded stream changed sample rate or channel count between packets"));
    }
    const pcm_core::u128 total = pcm_core::u128{s.frames_decoded} + v.frames;
    if (total > limits.max_frames) {
      return std::unexpected(DecodeError::limit("decoded frame count", total, limits.max_frames));
    }
    const pcm_core::u128 max_duration = mul(s.info.sample_rate, limits.max_duration_seconds);
    if (total > max_duration) {
      return std::unexpected(
          DecodeError::limit("decoded duration frame count", total, max_duration));
    }
    const pcm_core::u128 total_samples = total * channels;
    if (total_samples > limits.max_samples) {
      return std::unexpected(
          DecodeError::limit("decoded sample count", total_samples, limits.max_samples));
    }
    const std::uint64_t cap = std::min(limits.max_frames, s.packet_frame_limit);
    // Tests the capacity the frame reports, not the frames it holds: with a limit of 1152, a frame
    // of capacity 4096 is refused even if it carries only 100 frames.
    if (v.capacity > cap) {
      return std::unexpected(DecodeError::limit("packet frame capacity", v.capacity, cap));
    }
    const std::uint64_t sample_cap = std::min(saturate_u64(mul(cap, channels)), limits.max_samples);
    const pcm_core::u128 needed = mul(channels, v.frames);
    if (needed > sample_cap) {
      return std::unexpected(DecodeError::limit("decoded sample capacity", needed, sample_cap));
    }
    const auto need = static_cast<std::size_t>(needed);
    // Grows by doubling, bounded by sample_cap: from 2048 floats, a need of 2304 allocates 4096
    // when the cap is 8192. The need was checked against the cap above, so the result is always
    // large enough.
    if (s.capacity < need) {
      const std::uint64_t doubled =
          s.capacity > kU64Max / 2 ? kU64Max : 2 * static_cast<std::uint64_t>(s.capacity);
      const std::uint64_t grown = std::min(sample_cap, std::max<std::uint64_t>(doubled, need));
      float* fresh = grown > SIZE_MAX / sizeof(float)
                         ? nullptr
                         : new (std::nothrow) float[static_cast<std::size_t>(grown)];
      if (fresh == nullptr) {
        return std::unexpected(DecodeError::allocation("decoded audio samples", mul(grown, 4)));
      }
      // The old contents are dropped without copying, since convert_frame fills the whole packet
      // anew.
      s.samples.reset(fresh);
      s.capacity = static_cast<std::size_t>(grown);
    }
    convert_frame(v, s.samples.get());
    // Once a frame cannot be hashed the flag stays false for the rest of the stream.
    if (s.signature && s.signature_usable) s.signature_usable = s.signature->add(v);
    const std::uint64_t first = s.frames_decoded;
    s.frames_decoded = static_cast<std::uint64_t>(total);
    // A frame that is empty or trimmed to nothing is skipped, so the caller never gets an empty
    // packet and reading goes on to the end checks.
    if (need == 0) continue;
    return DecodedPacket{std::span<const float>(s.samples.get(), need), first};
  }
}

}  // namespace

std::expected<std::optional<DecodedPacket>, DecodeError> read_source_snapshot(
    SnapshotDecoder& decoder) {
  SnapshotDecoder::State& s = *decoder.state_;
  if (s.done) return std::nullopt;
  auto result = next_packet(s);
  // Covers errors from next_packet itself; a normal end has already set the flag in finish_stream.
  if (!result) s.done = true;
  return result;
}

const SourceInfo& source_info(const SnapshotDecoder& decoder) noexcept {
  return decoder.state_->info;
}

std::expected<pcm_core::AudioBuffer, DecodeError> snapshot_from_bytes(
    std::span<const std::uint8_t> bytes) {
  const DecodeLimits limits = DecodeLimits::unbounded();
  if (bytes.size() > limits.max_encoded_bytes) {
    return std::unexpected(
        DecodeError::limit("encoded byte count", bytes.size(), limits.max_encoded_bytes));
  }
  std::vector<std::uint8_t> copy;
  try {
    copy.assign(bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    // Running out of memory for the copy is returned as an AllocationFailed value with the byte
    // count, not thrown.
    return std::unexpected(DecodeError::allocation("encoded audio snapshot", bytes.size()));
  }
  // Declared before the stream that reads from it, so it is destroyed after it.
  detail::MemorySnapshot source(std::move(copy));
  detail::StreamOptions options;
  options.gapless = false;
  options.verify = false;
  options.collect_tags = false;
  options.skip_undecodable = true;
  auto opened = detail::FfmpegStream::open(source, "", options);
  if (!opened) return std::unexpected(std::move(opened.error()));
  detail::FfmpegStream& stream = **opened;
  if (auto r = stream.create_decoder(); !r) return std::unexpected(std::move(r.error()));

  // Start with what the track declares, if anything. The first frame fills in a missing value, and
  // every later frame must match, because one buffer can have only one rate and layout.
  std::optional<std::uint32_t> rate = stream.track().sample_rate;
  std::optional<std::uint64_t> channels = stream.track().channels;
  std::vector<float> out;
  std::uint64_t total_frames = 0;
  std::uint64_t total_samples = 0;
  for (;;) {
    auto frame = stream.next_frame();
    if (!frame) return std::unexpected(std::move(frame.error()));
    if (!*frame) break;
    const detail::FrameView& v = **frame;
    if (v.sample_rate < limits.min_sample_rate || v.sample_rate > limits.max_sample_rate) {
      return std::unexpected(DecodeError::invalid_input(rate_range_text(v.sample_rate, limits)));
    }
    if (v.channels == 0) {
      return std::unexpected(DecodeError::invalid_input("decoded audio contains no channels"));
    }
    if (v.channels > limits.max_channels) {
      return std::unexpected(
          DecodeError::limit("decoded channel count", v.channels, limits.max_channels));
    }
    if ((rate && v.sample_rate != *rate) || (channels && v.channels != *channels)) {
      return std::unexpected(DecodeError::decode(
          "decoded stream changed sample rate or channel count between packets"));
    }
    rate = v.sample_rate;
    channels = v.channels;
    const pcm_core::u128 capacity_samples = mul(v.capacity, v.channels);
    if (capacity_samples > kU64Max) {
      return std::unexpected(
          DecodeError::invalid_input("decoded packet capacity multiplication overflowed"));
    }
    if (v.capacity > limits.max_frames) {
      return std::unexpected(
          DecodeError::limit("decoded packet frame capacity", v.capacity, limits.max_frames));
    }
    if (capacity_samples > limits.max_samples) {
      return std::unexpected(DecodeError::limit("decoded packet sample capacity", capacity_samples,
                                                limits.max_samples));
    }
    const pcm_core::u128 packet_samples = mul(v.frames, v.channels);
    if (packet_samples > kU64Max) {
      return std::unexpected(
          DecodeError::invalid_input("decoded packet frame/channel multiplication overflowed"));
    }
    const pcm_core::u128 new_frames = pcm_core::u128{total_frames} + v.frames;
    if (new_frames > kU64Max) {
      return std::unexpected(DecodeError::invalid_input("decoded frame count overflowed"));
    }
    const pcm_core::u128 new_samples = pcm_core::u128{total_samples} + packet_samples;
    if (new_samples > kU64Max) {
      return std::unexpected(DecodeError::invalid_input("decoded sample count overflowed"));
    }
    if (new_frames > limits.max_frames) {
      return std::unexpected(
          DecodeError::limit("decoded frame count", new_frames, limits.max_frames));
    }
    const pcm_core::u128 max_duration = mul(v.sample_rate, limits.max_duration_seconds);
    if (new_frames > max_duration) {
      return std::unexpected(
          DecodeError::limit("decoded duration frame count", new_frames, max_duration));
    }
    const pcm_core::u128 frame_samples = new_frames * v.channels;
    if (frame_samples > limits.max_samples) {
      return std::unexpected(
          DecodeError::limit("decoded sample count", frame_samples, limits.max_samples));
    }
    if (new_samples > limits.max_samples) {
      return std::unexpected(
          DecodeError::limit("decoded sample count", new_samples, limits.max_samples));
    }

    // The most samples the limits allow in total, used as the ceiling for growth. frame_cap is at
    // most 2^64 - 1, so multiplying it by the channel count stays within 128 bits.
    const pcm_core::u128 frame_cap = std::min<pcm_core::u128>(max_duration, limits.max_frames);
    const pcm_core::u128 sample_cap =
        std::min<pcm_core::u128>(frame_cap * v.channels, limits.max_samples);
    if (new_samples > sample_cap) {
      return std::unexpected(
          DecodeError::limit("decoded sample capacity", new_samples, sample_cap));
    }
    // Keeps the size in bytes representable: a float takes four bytes, so the sample count may be
    // at most a quarter of SIZE_MAX.
    if (new_samples > SIZE_MAX / sizeof(float)) {
      return std::unexpected(DecodeError::allocation("decoded audio samples", new_samples * 4));
    }
    const auto need = static_cast<std::size_t>(new_samples);
    // Doubling avoids a copy for each packet. With stereo packets of 1152 frames the requests are
    // 2304, 4608 and 9216 floats; the fourth packet needs 9216 and fits without a new allocation.
    if (out.capacity() < need) {
      const pcm_core::u128 grown = std::min<pcm_core::u128>(
          sample_cap, std::max<pcm_core::u128>(pcm_core::u128{out.capacity()} * 2, need));
      const auto reserve =
          static_cast<std::size_t>(std::min<pcm_core::u128>(grown, SIZE_MAX / sizeof(float)));
      try {
        // reserve throws bad_alloc or length_error; both are turned into AllocationFailed with the
        // bytes requested.
        out.reserve(reserve);
      } catch (const std::exception&) {
        return std::unexpected(
            DecodeError::allocation("decoded audio samples", pcm_core::u128{reserve} * 4));
      }
    }
    // The offset is taken before resize and the data pointer after it, so the new packet lands
    // right behind the earlier samples. The capacity is already there, so resize does not
    // reallocate.
    const std::size_t at = out.size();
    out.resize(need);
    convert_frame(v, out.data() + at);
    total_frames = static_cast<std::uint64_t>(new_frames);
    total_samples = static_cast<std::uint64_t>(new_samples);
  }

  const std::uint32_t final_rate = rate.value_or(44100);
  const std::uint64_t final_channels = channels.value_or(2);
  if (final_rate < limits.min_sample_rate || final_rate > limits.max_sample_rate) {
    return std::unexpected(DecodeError::invalid_input(rate_range_text(final_rate, limits)));
  }
  if (final_channels > limits.max_channels) {
    return std::unexpected(
        DecodeError::limit("decoded channel count", final_channels, limits.max_channels));
  }
  pcm_core::AudioBuffer buffer;
  // One and two channels get their named layouts; any other count is kept as a plain number, so
  // six channels give channels(6).
  buffer.layout = final_channels == 1 ? pcm_core::ChannelLayout::mono()
                  : final_channels == 2
                      ? pcm_core::ChannelLayout::stereo()
                      : pcm_core::ChannelLayout::channels(static_cast<std::size_t>(final_channels));
  buffer.samples = std::move(out);
  buffer.sample_rate = final_rate;
  // convert_frame wrote the channels interleaved, whatever the source layout was, so the buffer
  // must be marked as not planar.
  buffer.planar = false;
  return buffer;
}

}  // namespace codec_core
