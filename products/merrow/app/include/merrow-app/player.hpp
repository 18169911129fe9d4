// The player: playback of the rendered mixes on one long-lived worker thread ("merrow-audio")
// that alone owns the engine's audition, and the GUI side that drives it.
//
// The GUI side never touches the audition. Each operation writes the shared transport state
// at once (so the views show the change in the same frame), queues a command for the worker
// and asks for a repaint. Commands travel over a channel of 64; a GUI-side send never waits:
// while the worker is busy (opening the audio device can take seconds) further commands wait
// in a GUI-side queue, in order, and `player_flush` (called once a frame) moves them on;
// consecutive seeks waiting there collapse into the last one.
//
// The transport state is the only state shared under a lock. The lock marks itself failed
// when an exception leaves a section that holds it; from then on updates are skipped and
// snapshots give the initial state, as after a crash of the other side.
//
// Threads: `Player` and the player_* functions on the GUI thread only; the worker runs
// `player_worker_main`. The audition back end and the clock are injectable for tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "merrow-engine/api/audition.hpp"
#include "merrow-engine/context/engine.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "pcm-core/cell_audio.hpp"
#include "sync-core/thread_channel.hpp"

namespace merrow {

inline constexpr std::size_t kPlayerChannelCapacity = 64;
inline constexpr std::string_view kPlayerThreadName = "merrow-audio";
inline constexpr std::string_view kPlayerTrackName = "Vocal Mix";
// The worker polls the audition this often while playing.
inline constexpr std::chrono::milliseconds kPlayerPollInterval{20};
// A replaced mix goes back from the audio thread within a device period or two; while
// nothing plays, the worker polls once this long after the replace so that it is freed
// then, not at the next edit (a whole-take mix is hundreds of megabytes on a long take).
inline constexpr std::chrono::milliseconds kReplacedMixReclaimDelay{100};
// A seek shows its target until the audition reports a position near it, at most this long.
inline constexpr std::chrono::milliseconds kSeekSettleTime{180};
inline constexpr double kSeekSettleDistance = 0.12;
// A finished report this soon after play is ignored unless the audition was seen running.
inline constexpr std::chrono::milliseconds kPlayStartGrace{180};
// A run that ends having played more than twice its wall time plus half a second had no
// playback clock behind it.
inline constexpr double kClocklessRatio = 2.0;
inline constexpr double kClocklessMargin = 0.5;
// The output device is let go once nothing has played for this long, and opened again by
// the next play: an open stream costs a core's time even while it plays silence.
inline constexpr std::chrono::milliseconds kIdleDeviceRelease{2000};
inline constexpr double kMinLoopSeconds = 0.05;
inline constexpr double kWholeMixLoopMinSeconds = 0.2;

using LoopRange = std::pair<double, double>;  // start, end seconds

struct TransportState {
  std::optional<LoopRange> loop_range;
  std::optional<std::string> error;  // the last playback error's display text
  std::uint64_t failed_plays = 0;    // plays that a start or device failure stopped
  double position = 0.0;             // seconds
  float level_a = 0.0f;
  float level_b = 0.0f;
  bool playing = false;
  bool compare = false;  // the original mix is heard instead of the edited one
  bool loop_enabled = false;

  bool operator==(const TransportState&) const = default;
};
using TransportSnapshot = TransportState;

// The transport state under its mutex, with the failed mark described above.
class Transport {
 public:
  // Runs fn(state) under the lock; false (fn not run) once the lock has failed. An exception
  // from fn marks the lock failed and is swallowed.
  template <class Fn>
  bool update(Fn&& fn) noexcept {
    const std::lock_guard lock(mutex_);
    if (failed_) return false;
    try {
      std::forward<Fn>(fn)(state_);
    } catch (...) {
      failed_ = true;
      return false;
    }
    return true;
  }
  // A copy of the state; the initial state once the lock has failed.
  TransportSnapshot snapshot() const noexcept;
  bool failed() const noexcept;

 private:
  mutable std::mutex mutex_;
  TransportState state_;
  bool failed_ = false;
};

// ---- Commands ----

// The mixes travel as cells: a render after an edit shares the cells it did not change
// with the one playing, so replacing it costs only the changed cells.
struct PlayerSetSources {
  std::uint64_t revision = 0;
  std::shared_ptr<merrow_engine::Engine> engine;
  // Null until Compare first asks for it: the edited mix plays on until it comes.
  std::shared_ptr<const pcm_core::CellAudio> original;
  std::shared_ptr<const pcm_core::CellAudio> edited;
};
struct PlayerReplaceRender {
  std::uint64_t revision = 0;
  std::shared_ptr<const pcm_core::CellAudio> edited;
};
// The original mix, rendered when Compare first asked for it, beside the edited mix held:
// it goes into the running audition where playback stands.
struct PlayerSetOriginal {
  std::shared_ptr<const pcm_core::CellAudio> original;
};
// The first cells of a render still running (in order from the start, `cell_frames` long at
// `sample_rate`): they take the place of the edited mix's cells at the same indices, so the
// cells they replace go now and not when the whole render arrives. The length, the revision
// and the cells not rendered yet stay; a mix on another grid or rate is left as it is.
struct PlayerTakeCells {
  std::vector<std::shared_ptr<const pcm_core::AudioBuffer>> cells;
  std::uint64_t cell_frames = 0;
  std::uint32_t sample_rate = 0;
};
struct PlayerPlay {};
struct PlayerPlayAt {
  double position = 0.0;
};
struct PlayerPause {};
struct PlayerStop {};
struct PlayerSeek {
  double position = 0.0;
};
struct PlayerSetCompare {
  bool compare = false;
};
struct PlayerSetLoop {
  bool enabled = false;
  std::optional<LoopRange> range;
};
struct PlayerAudition {
  float pitch = 0.0f;          // MIDI note number
  float concert_pitch = 440.0f;  // Hz of A4
};
struct PlayerClear {};
struct PlayerShutdown {};

using PlayerCommand =
    std::variant<PlayerSetSources, PlayerReplaceRender, PlayerSetOriginal, PlayerTakeCells, PlayerPlay, PlayerPlayAt, PlayerPause,
                 PlayerStop, PlayerSeek, PlayerSetCompare, PlayerSetLoop, PlayerAudition,
                 PlayerClear, PlayerShutdown>;

// ---- The audition as the worker sees it ----

struct AuditionPollResult {
  std::uint64_t position = 0;  // frames at `rate`
  std::uint32_t rate = 0;
  float level_a = 0.0f;
  float level_b = 0.0f;
  bool running = false;
  bool finished = false;
  std::optional<std::string> error;
};

// One running audition. Dropping it stops it.
class RunningAudition {
 public:
  virtual ~RunningAudition() = default;
  virtual void play() = 0;
  virtual void pause() = 0;
  // Positions are frames at `rate`, the caller's rate.
  virtual std::expected<void, merrow_engine::EngineError> seek(std::uint64_t frame, std::uint32_t rate) = 0;
  virtual std::expected<void, merrow_engine::EngineError> set_loop(
      std::optional<std::pair<std::uint64_t, std::uint64_t>> region, std::uint32_t rate) = 0;
  virtual void select_source(merrow_engine::AuditionSource source) = 0;
  virtual std::expected<void, merrow_engine::EngineError> replace_preview(
      std::shared_ptr<const pcm_core::CellAudio> edited, std::uint64_t revision) = 0;
  // The original mix in place of the one it started with, where playback stands.
  virtual std::expected<void, merrow_engine::EngineError> replace_original(
      std::shared_ptr<const pcm_core::CellAudio> original) = 0;
  virtual std::expected<void, merrow_engine::EngineError> play_tone(float pitch, float concert_pitch) = 0;
  virtual AuditionPollResult poll() = 0;
  // The device's rate: a preview at another rate is played from a converted copy, so its
  // cells are not the ones it holds. 0 when unknown.
  virtual std::uint32_t device_rate() const { return 0; }
};

// Starts auditions and plays the reference tone when none runs (the engine's tone slot).
class AuditionBackend {
 public:
  virtual ~AuditionBackend() = default;
  virtual std::expected<std::unique_ptr<RunningAudition>, merrow_engine::EngineError> start(
      std::vector<merrow_engine::AuditionTrack> tracks, merrow_engine::AuditionOptions options) = 0;
  virtual std::expected<void, merrow_engine::EngineError> play_tone(float pitch, float concert_pitch) = 0;
  virtual void stop_tone() = 0;
};

// The engine's audition and tone slot, opened with `environment` (the product's by default).
std::shared_ptr<AuditionBackend> engine_audition_backend(playback_core::PlayerEnvironment environment = {});

// ---- Worker ----

using PlayerRepaint = std::function<void()>;  // thread-safe

// What both sides share.
struct PlayerShared {
  Transport transport;
  std::atomic<bool> ready{false};
  std::atomic<std::size_t> in_flight{0};  // commands sent and not yet handled
  std::atomic<bool> stop{false};          // shut-down asked: the worker ends after its command
};

struct PlayerWorkerState {
  // Wiring.
  std::shared_ptr<PlayerShared> shared;
  std::shared_ptr<AuditionBackend> backend;
  sync_core::WaitClock* clock = &sync_core::steady_wait_clock();
  PlayerRepaint repaint;
  std::shared_ptr<merrow_engine::Engine> engine;  // kept while its mixes play

  // The mixes the audition plays, kept while the device is let go.
  std::shared_ptr<const pcm_core::CellAudio> original;
  std::shared_ptr<const pcm_core::CellAudio> edited;
  std::uint64_t revision = 0;

  // The transport as the worker keeps it.
  std::optional<LoopRange> loop_range;
  std::unique_ptr<RunningAudition> audition;
  std::optional<sync_core::MonotonicTime> idle_since;  // nothing plays on an open device
  std::optional<sync_core::MonotonicTime> play_requested_at;
  // Where and when the current run of playing began (a play or a seek while playing): a
  // take that ends far sooner than it lasts went to a device without a clock.
  std::optional<sync_core::MonotonicTime> run_started_at;
  double run_started_position = 0.0;
  double seek_target = 0.0;
  std::optional<sync_core::MonotonicTime> seek_requested_at;
  double duration = 0.0;
  double position = 0.0;
  std::uint32_t sample_rate = 44100;
  bool playing = false;
  bool seen_running = false;
  bool compare = false;
  bool loop_enabled = false;
  // When set (only while not playing), the worker polls the audition once at that time.
  std::optional<sync_core::MonotonicTime> reclaim_at;
  // A reference tone played without an audition holds its own output stream since then.
  std::optional<sync_core::MonotonicTime> tone_since;
};

PlayerWorkerState player_worker_state(std::shared_ptr<PlayerShared> shared,
                                      std::shared_ptr<AuditionBackend> backend,
                                      sync_core::WaitClock& clock, PlayerRepaint repaint);

// Handles one command; false for Shutdown.
bool handle_player_command(PlayerWorkerState& state, PlayerCommand command);
// Lets the output device go when it has been idle for kIdleDeviceRelease (the mixes stay and
// the next play opens it again), and the stream of a reference tone played without an
// audition that long after the tone began. True when either was let go.
bool player_release_idle_device(PlayerWorkerState& state);
// One poll of a playing audition: position with seek settling, start grace, levels, error.
void player_poll_step(PlayerWorkerState& state);
// Empties the tone slot and stops the audition.
void player_worker_finish(PlayerWorkerState& state);
// The thread body: receives until Shutdown, a disconnected channel or the stop mark.
void player_worker_main(PlayerWorkerState state, sync_core::Receiver<PlayerCommand> receiver);

// ---- GUI side ----

struct PlayerOptions {
  std::shared_ptr<AuditionBackend> backend;  // null: the engine's
  sync_core::WaitClock* clock = &sync_core::steady_wait_clock();
  // Starts the worker thread; tests inject a failure. Null: a named std::thread.
  std::function<std::thread(std::function<void()>)> start_thread;
};

struct Player {
  sync_core::Sender<PlayerCommand> sender;
  std::shared_ptr<PlayerShared> shared;
  PlayerRepaint repaint;
  std::thread worker;                  // not joinable when it could not start
  std::deque<PlayerCommand> waiting;   // GUI-side queue while the channel is full
  // Mixes were handed over since the last clear: the worker keeps them whether or not a
  // device opened, so a new render replaces them cell by cell in either case.
  bool holds_mix = false;
  // The original mix among them. It is rendered only once Compare asks for it: a whole mix
  // of the take that most sessions never play.
  bool holds_original = false;
  std::uint64_t mix_revision = 0;  // the session revision of the edited mix handed over last

  Player() = default;
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
  // Shuts the worker down and joins it.
  ~Player();
};

std::unique_ptr<Player> player_new(PlayerRepaint repaint, PlayerOptions options = {});

void player_play(Player& player);
void player_play_at(Player& player, double t);
void player_pause(Player& player);
void player_stop(Player& player);
void player_seek(Player& player, double t);
void player_toggle_play_at(Player& player, double t);
void player_switch_compare(Player& player);
void player_toggle_loop(Player& player);
void player_set_loop(Player& player, std::optional<LoopRange> range);
void player_audition_pitch(Player& player, float pitch, float concert_pitch);
void player_set_sources(Player& player, std::shared_ptr<merrow_engine::Engine> engine,
                        std::shared_ptr<const pcm_core::CellAudio> original,
                        std::shared_ptr<const pcm_core::CellAudio> edited, std::uint64_t revision);
void player_replace_render(Player& player, std::shared_ptr<const pcm_core::CellAudio> edited,
                           std::uint64_t revision);
// Once mixes are held: the original joins the edited mix in the running audition, where
// playback stands (a device let go takes it at the next play).
void player_set_original(Player& player, std::shared_ptr<const pcm_core::CellAudio> original);
void player_take_cells(Player& player, std::vector<std::shared_ptr<const pcm_core::AudioBuffer>> cells,
                       std::uint64_t cell_frames, std::uint32_t sample_rate);
// Whole mixes, each played as one cell.
void player_set_sources(Player& player, std::shared_ptr<merrow_engine::Engine> engine,
                        std::shared_ptr<const pcm_core::AudioBuffer> original,
                        std::shared_ptr<const pcm_core::AudioBuffer> edited, std::uint64_t revision);
void player_replace_render(Player& player, std::shared_ptr<const pcm_core::AudioBuffer> edited,
                           std::uint64_t revision);
void player_clear(Player& player);
// Sends what waits in the GUI-side queue as far as the channel takes it. Once a frame.
void player_flush(Player& player);
// Ready false, the worker told to stop and joined. Idempotent.
void player_shutdown(Player& player);
TransportSnapshot transport_snapshot(const Player& player);
bool player_ready(const Player& player);
// Whether the worker holds mixes (set_sources since the last clear), a device open or not.
bool player_holds_mix(const Player& player);
// Compare is on and the original mix is not held: the next render brings it.
bool player_wants_original(const Player& player);
// The same while the edited mix is held: it plays on until the original comes, and the window
// says the original is being prepared.
bool player_preparing_original(const Player& player);

}  // namespace merrow
