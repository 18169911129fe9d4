// The records that cross between the engine, the buffer player, the audio-owner thread,
// the renderer factories and the audio thread of real-time playback.
//
// Units: positions, lengths and seek targets are frames at the output (device) rate;
// rates are Hz; gains are linear. Fields that more than one thread touches are atomics
// with explicit memory orders, whatever the writer's habit of plain stores.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio-device-core/output_types.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "pcm-core/cell_audio.hpp"
#include "playback-core/playback_error.hpp"

namespace playback_core {

// A source of PCM for a track, the live track or the cue. Shared between the engine and
// the audio thread; the buffer never changes while the source exists.
class PcmSource {
 public:
  virtual ~PcmSource() = default;
  // The buffer this source stands for. Must not block, allocate or copy: the audio thread
  // calls it for every frame it reads.
  virtual const pcm_core::AudioBuffer& buffer() const noexcept = 0;
  // A source held as cells (a long render, so that the next one shares the cells it did not
  // change): the cells, read in place, and `buffer` is only their first cell (rate and
  // kind). Null for a whole buffer. Same rules as `buffer`.
  virtual const pcm_core::CellAudio* cells() const noexcept { return nullptr; }
};

// A source that owns its buffer. Allocates; engine side only.
std::shared_ptr<const PcmSource> make_pcm_source(pcm_core::AudioBuffer buffer);
// A source over shared cells, read in place (null without a first cell). Allocates; engine
// side only.
std::shared_ptr<const PcmSource> make_cell_source(std::shared_ptr<const pcm_core::CellAudio> cells);

// The output records (OutputRequest, OutputInfo, the start reports, StreamStatus and its
// state texts) belong to the audio device component; they are named here too.
using audio_device_core::DeviceStreamErrorKind;
using audio_device_core::kStreamBackendError;
using audio_device_core::kStreamClockPending;
using audio_device_core::kStreamDeviceGone;
using audio_device_core::kStreamNoClock;
using audio_device_core::kStreamOk;
using audio_device_core::new_stream_status;
using audio_device_core::OutputInfo;
using audio_device_core::OutputRequest;
using audio_device_core::record_stream_error;
using audio_device_core::RendererPrepared;
using audio_device_core::RendererPreparing;
using audio_device_core::StartError;
using audio_device_core::StartFailed;
using audio_device_core::StartReady;
using audio_device_core::StartReport;
using audio_device_core::stream_error_text;
using audio_device_core::StreamError;
using audio_device_core::StreamStatus;
using audio_device_core::to_output_error;

enum class EndMode : std::uint64_t { Hold = 0, Rewind = 1, StopAt = 2, Wrap = 3 };

struct FrameRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
  friend bool operator==(const FrameRange&, const FrameRange&) = default;
};

// The boxed transport record the engine publishes into a running player's command
// channel; the audio thread applies it at the next block and hands it back to be freed
// on the engine side.
struct TransportCommand {
  std::optional<FrameRange> loop_region;
  std::optional<FrameRange> skip_region;
  std::uint64_t end_mode = static_cast<std::uint64_t>(EndMode::Rewind);
  std::uint64_t stop_frame = 0;
  std::vector<float> track_gains;  // index = track; missing entries mean 1
  double speed = 1.0;              // track frames per output frame
  float master_gain = 1.0f;
  float fade_seconds = 0.004f;
  std::uint8_t playing = 0;

  // No regions, Rewind, the given gains, speed 1, gain 1, 4 ms fades, paused.
  static TransportCommand audition(std::vector<float> track_gains);
  // No regions, Hold, no gains, speed 1, gain 1, no fades, playing.
  static TransportCommand tone();
};

inline constexpr std::uint64_t kNoSeek = ~std::uint64_t{0};

// What the mixer publishes and the engine reads. The snapshot fields are written between
// two increments of `sequence`: a reader who sees the same even value before and after
// reading has a consistent snapshot.
struct PlayerSharedBlock {
  std::uint64_t base_seconds = 0;       // monotonic clock when built (factory, then const)
  std::uint32_t base_nanoseconds = 0;
  std::atomic<std::uint64_t> position{0};
  std::atomic<std::uint64_t> seek{kNoSeek};  // engine stores, mixer exchanges
  std::atomic<std::uint64_t> sequence{0};
  std::atomic<double> block_position{0.0};
  std::atomic<std::uint64_t> block_time_ns{0};
  std::atomic<double> first_audible_position{0.0};
  std::atomic<std::uint64_t> first_audible_time_ns{0};
  std::atomic<std::uint8_t> playing{0};
  std::atomic<std::uint8_t> ended{0};
  std::atomic<std::uint8_t> audible{0};
  std::atomic<std::uint8_t> block_time_valid{0};
  std::atomic<std::uint8_t> first_audible_set{0};
  std::atomic<std::uint8_t> first_audible_time_valid{0};
};

}  // namespace playback_core
