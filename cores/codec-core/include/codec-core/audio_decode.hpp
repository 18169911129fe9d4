// Audio source decoding: imported audio files become interleaved 32-bit float PCM, one
// decoded packet at a time, within resource limits the caller chooses.
//
// Two entries:
//   - `decode_snapshot_pcm` + `read_source_snapshot`: streaming over a file on disk (project
//     import, the engine's sources). The file is opened once, its length fixed at that moment
//     (bytes appended later are never read), and its header inspected before the container
//     library sees it.
//   - `snapshot_from_bytes`: a whole stream already in memory (the demo take), unbounded
//     limits, corrupt packets skipped.
//
// Containers: RIFF WAVE (and RF64), AIFF and AIFF-C, FLAC, MP3, ADTS AAC, Ogg,
// Matroska/WebM, MP4/M4A and CAF. Codecs: integer and float PCM (A-law and mu-law too),
// ADPCM, ALAC, FLAC, MP3, AAC and Vorbis. Nothing else is probed into or decoded, and a
// file can never make the decoder open another file or a URL (a playlist is refused).
//
// Integrity: at the end of a WAV, AIFF or FLAC stream the frame count the header declared
// must equal the frames decoded, and a FLAC stream's MD5 signature must match its samples.
//
// Every limit is checked before the memory it bounds is committed; a refusal is
// `LimitExceeded` naming the quantity and both numbers.
//
// Threads: a SnapshotDecoder is used by one thread at a time; separate decoders share
// nothing and may run concurrently. All calls block on file I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "codec-core/decode_error.hpp"
#include "pcm-core/audio_buffer.hpp"

namespace codec_core {

// Resource ceilings. Valid only when every 64-bit field is non-zero, min_sample_rate >= 1
// and min_sample_rate <= max_sample_rate.
struct DecodeLimits {
  std::uint64_t max_encoded_bytes = 0;     // "encoded byte count"
  std::uint64_t max_channels = 0;          // "decoded channel count"
  std::uint64_t max_duration_seconds = 0;  // "decoded duration frame count" (rate x seconds)
  std::uint64_t max_frames = 0;            // "decoded frame count" (frames per channel)
  std::uint64_t max_samples = 0;           // "decoded sample count" (frames x channels)
  std::uint32_t min_sample_rate = 0;       // Hz
  std::uint32_t max_sample_rate = 0;       // Hz

  // Every 64-bit field at 2^64 - 1, rates 1..=4294967295 (what snapshot_from_bytes uses).
  static constexpr DecodeLimits unbounded() noexcept {
    constexpr auto all = std::numeric_limits<std::uint64_t>::max();
    return {all, all, all, all, all, 1, std::numeric_limits<std::uint32_t>::max()};
  }
  bool valid() const noexcept;
};

enum class ContainerKind : std::uint8_t {
  Wav = 0,
  Flac = 1,
  Mp3 = 2,
  Aiff = 3,
  Ogg = 4,
  Other = 5
};

// What the decoder knows of its source once open; fixed for the decoder's lifetime.
struct SourceInfo {
  std::optional<std::uint64_t> declared_frames;  // frames per channel the header declares
  std::optional<std::uint32_t> bits_per_sample;  // as the track declares it
  std::string codec;                             // short name ("flac", "mp3"), or "unknown"
  std::uint64_t encoded_bytes = 0;               // the inspected file length
  std::uint64_t channels = 0;
  std::uint32_t sample_rate = 0;            // Hz
  std::map<std::string, std::string> tags;  // ordered by key
  ContainerKind kind = ContainerKind::Other;
};

// One decoded packet: interleaved f32, `channels` samples per frame, never empty, whole
// frames only. `samples` borrows the decoder's buffer and is valid until the next call on
// the same decoder. Packets are contiguous: first_frame is the count of all earlier frames.
struct DecodedPacket {
  std::span<const float> samples;
  std::uint64_t first_frame = 0;
};

class SnapshotDecoder {
 public:
  SnapshotDecoder(SnapshotDecoder&&) noexcept;
  SnapshotDecoder& operator=(SnapshotDecoder&&) noexcept;
  SnapshotDecoder(const SnapshotDecoder&) = delete;
  SnapshotDecoder& operator=(const SnapshotDecoder&) = delete;
  ~SnapshotDecoder();  // closes the file

  struct State;

 private:
  explicit SnapshotDecoder(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;

  friend std::expected<SnapshotDecoder, DecodeError> decode_snapshot_pcm(
      const std::filesystem::path&, const DecodeLimits&, std::uint64_t);
  friend std::expected<std::optional<DecodedPacket>, DecodeError> read_source_snapshot(
      SnapshotDecoder&);
  friend const SourceInfo& source_info(const SnapshotDecoder&) noexcept;
};

// Checks the limits and packet_frame_limit (non-zero), opens the file (non-blocking, regular
// files only), inspects its header, probes the container, picks the default audio track,
// checks its declared rate, channels and lengths against the limits and creates its decoder.
// Nothing is decoded yet.
std::expected<SnapshotDecoder, DecodeError> decode_snapshot_pcm(const std::filesystem::path& path,
                                                                const DecodeLimits& limits,
                                                                std::uint64_t packet_frame_limit);

// The next decoded packet, or nothing at the end of the stream (after the end checks ran
// once: "audio contains no complete frames", "audio declares N frames but decoded M",
// "audio integrity check failed"). After the end or any error the decoder is finished and
// every later call returns nothing.
std::expected<std::optional<DecodedPacket>, DecodeError> read_source_snapshot(
    SnapshotDecoder& decoder);

// The decoder's source information. Decodes nothing; never fails.
const SourceInfo& source_info(const SnapshotDecoder& decoder) noexcept;

// Decodes a whole stream held in memory into one interleaved buffer (mono, stereo, or an
// explicit channel count) with unbounded limits. Undecodable packets are skipped; a stream
// without packets gives an empty buffer at the declared rate and channel count (44100 Hz
// and stereo where the track declares neither).
std::expected<pcm_core::AudioBuffer, DecodeError> snapshot_from_bytes(
    std::span<const std::uint8_t> bytes);

}  // namespace codec_core
