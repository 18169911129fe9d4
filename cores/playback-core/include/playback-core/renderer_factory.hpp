// Renderer factories: what the audio-owner thread runs, once the output device is open and
// its rate known, to build everything the audio thread will own and to hand the engine
// its ends of the channels.
//
// - `build_audition_renderer` (audition player): prepares the tracks, builds the mixer
//   state, adds the replaceable live track (mailbox of 2 slots), the second one when asked
//   for (likewise) and the cue (mailbox of 3 slots), and sends the engine side an `AuditionReady` through the handoff.
// - `build_player_renderer` (track player, the reference tone): prepares the tracks and
//   builds the state in any case; a failure travels to the starter inside the
//   `TrackRendererReady` it leaves in the handoff, and the renderer stays silent.
// Both report `RendererProgress::Preparing` first and `Prepared` last (also after a
// failure), so the starter can leave track preparation out of its start timeout.
//
// Thread rules: factories run on the audio-owner thread and allocate; nothing they return
// is touched by another thread except through the channels inside it. The handoff is a
// mutex-guarded slot written by the factory and taken once by the starter.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "playback-core/cue_render.hpp"
#include "playback-core/mixer_state.hpp"
#include "playback-core/playback_error.hpp"
#include "playback-core/playback_types.hpp"
#include "playback-core/player_track.hpp"

namespace playback_core {

// The two progress messages of a factory on the report channel.
enum class RendererProgress : std::uint8_t { Preparing, Prepared };

// Delivers one progress message to the waiting starter (the starter turns it into its
// RendererPreparing / RendererPrepared report); false when nobody awaits the start any
// more. Called on the audio-owner thread.
using ReportSender = std::function<bool(RendererProgress)>;

// Sends `progress`; Stream "output startup is no longer being awaited" when the sender
// says nobody listens (or there is no sender).
std::expected<void, StreamStartError> report_renderer_progress(const ReportSender& sender,
                                                               RendererProgress progress);

template <class T>
struct HandoffPair;
template <class T>
HandoffPair<T> handoff_new();

namespace detail {
template <class T>
struct HandoffBlock {
  std::mutex lock;
  std::optional<T> value;
  bool receiver_gone = false;
};
}  // namespace detail

// Sending end of a handoff slot holding at most one value. Copyable; a send never waits
// for the receiver.
template <class T>
class HandoffSender {
 public:
  // Stores `value`, dropping what the slot held. False (and `value` dropped) when the
  // receiving end is gone.
  bool send(T value) {
    if (!block_) return false;
    std::optional<T> displaced;
    {
      std::lock_guard guard(block_->lock);
      if (block_->receiver_gone) return false;
      displaced = std::exchange(block_->value, std::move(value));
    }
    return true;
  }

 private:
  explicit HandoffSender(std::shared_ptr<detail::HandoffBlock<T>> block)
      : block_(std::move(block)) {}
  std::shared_ptr<detail::HandoffBlock<T>> block_;

  template <class U>
  friend HandoffPair<U> handoff_new();
};

// Receiving end; dropping it makes later sends fail.
template <class T>
class HandoffReceiver {
 public:
  HandoffReceiver(HandoffReceiver&&) noexcept = default;
  HandoffReceiver& operator=(HandoffReceiver&& other) noexcept {
    if (this != &other) {
      close();
      block_ = std::move(other.block_);
    }
    return *this;
  }
  HandoffReceiver(const HandoffReceiver&) = delete;
  HandoffReceiver& operator=(const HandoffReceiver&) = delete;
  ~HandoffReceiver() { close(); }

  // The value sent so far, without waiting; empty when nothing was sent.
  std::optional<T> try_take() {
    if (!block_) return std::nullopt;
    std::lock_guard guard(block_->lock);
    return std::exchange(block_->value, std::nullopt);
  }

 private:
  explicit HandoffReceiver(std::shared_ptr<detail::HandoffBlock<T>> block)
      : block_(std::move(block)) {}

  void close() noexcept {
    if (!block_) return;
    std::optional<T> dropped;
    {
      std::lock_guard guard(block_->lock);
      block_->receiver_gone = true;
      dropped = std::exchange(block_->value, std::nullopt);
    }
    block_.reset();
  }

  std::shared_ptr<detail::HandoffBlock<T>> block_;

  template <class U>
  friend HandoffPair<U> handoff_new();
};

template <class T>
struct HandoffPair {
  HandoffSender<T> sender;
  HandoffReceiver<T> receiver;
};

// A new, empty handoff slot. Allocates.
template <class T>
HandoffPair<T> handoff_new() {
  auto block = std::make_shared<detail::HandoffBlock<T>>();
  return HandoffPair<T>{HandoffSender<T>(block), HandoffReceiver<T>(block)};
}

// What the audition factory hands the engine side.
struct AuditionReady {
  MixerControls controls;
  std::shared_ptr<PlayerSharedBlock> shared;
  LiveTrackHandle live;
  CueHandle cue;
  std::optional<LiveTrackHandle> second_live;  // when the request named a second live track
};

// What the track factory leaves in its handoff; `result` carries a preparation failure.
struct TrackRendererReady {
  MixerControls controls;
  std::expected<void, OutputError> result;
  std::shared_ptr<PlayerSharedBlock> shared;
  std::uint64_t length = 0;
};

struct AuditionRendererRequest {
  TransportCommand initial;
  HandoffSender<AuditionReady> handoff;
  TrackSources tracks;
  double start_seconds = 0.0;  // initial playhead; round(max(s, 0) x rate), saturating
  std::uint64_t live_track = 0;
  OutputInfo output;  // only sample_rate is read
  // A second replaceable track (another index than `live_track`), with a mailbox of its own.
  std::optional<std::uint64_t> second_live_track;
};

struct TrackRendererRequest {
  TransportCommand initial;
  TrackSources tracks;
  HandoffSender<TrackRendererReady> handoff;
  std::uint64_t start_frames = 0;
  OutputInfo output;  // only sample_rate is read
};

// A factory fails with a playback error or, when the starter stopped listening, with the
// device layer's start error.
using RendererFactoryError = std::variant<OutputError, StreamStartError>;

// The audition player's factory. Errors: Stream "output startup is no longer being
// awaited" (report channel closed); InvalidInput "playback needs at least one track",
// "the playback tracks contained no playable samples", "the live track cannot be
// configured here" (also for a second live track out of range or equal to the first); a track's own error; Stream "playback renderer factory never reported
// back" when the handoff's receiver is gone.
std::expected<AuditionRenderer, RendererFactoryError> build_audition_renderer(
    const ReportSender& report, AuditionRendererRequest request);

// The track player's factory. Fails only when a report cannot be delivered; preparation
// failures go into the handoff (and the renderer is paused).
std::expected<MixerState, StreamStartError> build_player_renderer(const ReportSender& report,
                                                                  TrackRendererRequest request);

// Start frame of an audition: round(max(seconds, 0) x rate), halves away from zero,
// saturating at 2^64 - 1 (NaN gives 0).
std::uint64_t audition_start_frame(double start_seconds, std::uint32_t rate) noexcept;

}  // namespace playback_core
