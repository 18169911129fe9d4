// The decoder adapter over FFmpeg: a container reader and the decoder of its default audio
// track, reading only through our byte source.
//
// FFmpeg is shut in: only the formats and codecs we enable are probed into and opened, the
// protocol whitelist is empty and every attempt to open another resource (`io_open`) is
// refused, so no file can make FFmpeg open a second file or a URL. Its log is silenced.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio_snapshot.hpp"
#include "codec-core/decode_error.hpp"

namespace codec_core::detail {

// The sample formats a decoded frame can come in.
enum class SampleFormat : std::uint8_t { U8, S16, S32, S64, F32, F64 };

// A decoded frame as FFmpeg left it: planar (one plane per channel) or packed (plane 0).
struct FrameView {
  SampleFormat format = SampleFormat::F32;
  bool planar = false;
  std::uint64_t channels = 0;
  std::uint64_t frames = 0;
  std::uint64_t capacity = 0;  // frames the decoder allotted for this packet
  std::uint32_t sample_rate = 0;
  const std::uint8_t* const* planes = nullptr;
};

// The declared parameters of the default track (each optional).
struct TrackParams {
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint64_t> channels;
  std::optional<std::uint64_t> total_frames;
  std::optional<std::uint64_t> max_frames_per_packet;
  std::optional<std::uint32_t> bits_per_sample;
  std::string codec_name;  // "unknown" when the registry has none
  bool is_flac = false;
  // Not PCM: the codec works in blocks, and the last block may be padded past the end.
  bool block_coded = false;
  std::map<std::string, std::string> tags;
};

// FLAC STREAMINFO fields the integrity check needs.
struct FlacStreamInfo {
  std::uint32_t bits_per_sample = 0;
  std::uint64_t total_samples = 0;
  std::array<std::uint8_t, 16> md5{};
};

struct StreamOptions {
  bool gapless = true;  // let the decoder trim encoder delay and padding
  bool verify = true;   // decoder checks (CRCs) on
  bool collect_tags = true;
  bool skip_undecodable = false;    // drop packets the decoder calls invalid data
  bool trim_partial_frames = true;  // drop the trailing partial frame of a truncated PCM file
};

class FfmpegStream {
 public:
  // FFmpeg reads the AIFF SSND offset fields itself; patching the size would cut 8 bytes.
  static constexpr bool kPatchesAiffSsndSize = false;

  ~FfmpegStream();
  FfmpegStream(const FfmpegStream&) = delete;
  FfmpegStream& operator=(const FfmpegStream&) = delete;

  // Probes the container over `source` (read from position 0) and finds the default audio
  // track. `hint` is a file extension without the dot, or empty. Failures: "Probe failed:
  // {}" and "No default track".
  static std::expected<std::unique_ptr<FfmpegStream>, DecodeError> open(
      ByteSource& source, std::string_view hint, const StreamOptions& options);

  const TrackParams& track() const noexcept { return track_; }
  std::optional<FlacStreamInfo> flac_stream_info() const;

  // Creates the track's decoder: "Decoder creation failed: {}".
  std::expected<void, DecodeError> create_decoder();

  // The next decoded frame of the track, or nothing at the end of the stream. Errors:
  // "Packet error: {}" and "Decode error: {}". The view is valid until the next call.
  std::expected<std::optional<FrameView>, DecodeError> next_frame();

  struct Handles;

 private:
  FfmpegStream() = default;
  std::unique_ptr<Handles> h_;
  TrackParams track_;
  StreamOptions options_;
};

}  // namespace codec_core::detail
