// The lock-free parameter store shared by the host's main thread, its audio thread and the
// editor: one 64-bit slot per parameter (low half the f32 normalized value, high half the
// generation of the write), dirty marks for the audio side, and whole-rack snapshots.
//
// Generations are 32-bit and wrap. They are never compared by plain "<": a slot blocks a
// write only when its generation was taken after the write's own (it lies between the
// write's generation and the counter's head), and "newer than the last rack change" means
// "not that rack change's generation" (every slot is stamped by each rack change). So the
// store keeps working after the counter wraps, however long a slot stayed untouched.
//
// Threads: every operation may run on any thread, except that take_pending_engine_snapshot
// and publish_meters belong to the one thread that processes the engine (the audio thread).
// The audio side (store_parameter_value_if_newer, take_pending_engine_snapshot,
// publish_meters) never locks or waits: whole-rack snapshots reach it through a swap
// channel, and the snapshots it is done with are freed by the next publisher. Whole racks
// applied from the other threads take their turns (RackTurns), which the audio side never
// does.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "sync-core/nonblocking.hpp"
#include "sync-core/spsc_ring.hpp"

#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth-engine/service/prepared_chain.hpp"

namespace tessarynth {

// The engine an instance processes with; owned by the thread that processes it.
struct InstanceEngine {
  tessarynth_engine::PreparedChain chain;
  tessarynth_engine::RackState rack;
  std::uint32_t sample_rate = 48000;
  std::uint8_t guard_override = 2;  // 0 live, 1 true peak, 2 none
};

// True when generation `g` was taken after `since` and no later than `head`, wrap-aware.
constexpr bool generation_taken_after(std::uint32_t g, std::uint32_t since, std::uint32_t head) noexcept {
  const std::uint32_t d = g - since;
  return d != 0 && d <= head - since;
}

// The voice the rack was last loaded from or saved as, by the host's program menu or the
// editor: kept with the instance (and its state), so the editor names it and a reopened
// project does too.
struct CurrentVoice {
  bool user = false;  // from the preset bank, else a factory voice
  std::string name;
  friend bool operator==(const CurrentVoice&, const CurrentVoice&) = default;
};

struct EditorSnapshot {
  tessarynth_engine::RackState rack;
  tessarynth_engine::MeterReadouts meters;
  std::uint32_t sample_rate = 48000;
  // Audio ran lately (set by the editor's synchronisation, never by the store): the module
  // screens animate only while it is set.
  bool live = false;
};

// Whole racks applied from several threads (a voice the host picks, a state, the editor's
// rack changes) go into the
// store one at a time, with what belongs to them (the program, the voice), and the one
// decided last is what stays: each takes a ticket when it is decided, and one that finds a
// later ticket already applied when its turn comes is dropped. An application never runs
// beside another: it waits for the one under way, however long that takes, which is safe
// because what an application runs in its turn never calls into the host and never waits
// for a lock a waiting thread may hold (a file is read before the turn, not in it); so the
// host's thread only ever waits behind store updates. One decided inside a turn on the same
// thread runs in that turn. Never on the audio thread.
class RackTurns {
 public:
  RackTurns() = default;
  RackTurns(const RackTurns&) = delete;
  RackTurns& operator=(const RackTurns&) = delete;

  // The ticket of an application just decided.
  std::uint64_t ask() noexcept { return asked_.fetch_add(1, std::memory_order_acq_rel) + 1; }
  // Runs `run` in the turn of `ticket`, after the application under way (waiting for it to
  // end), unless one decided later applied first. True when it ran.
  template <class Run>
  bool apply(std::uint64_t ticket, Run&& run) {
    return apply_erased(ticket, [](void* f) { (*static_cast<std::remove_reference_t<Run>*>(f))(); }, &run);
  }
  // Applications waiting for the one under way now.
  int waiting() const noexcept { return waiting_.load(std::memory_order_acquire); }

 private:
  bool apply_erased(std::uint64_t ticket, void (*run)(void*), void* context);

  std::mutex mutex_;
  std::condition_variable turn_free_;
  bool busy_ = false;              // an application runs; under mutex_
  std::uint64_t applied_ = 0;      // the ticket of the last application that ran; under mutex_
  std::atomic<std::uint64_t> asked_{0};
  std::atomic<int> waiting_{0};
};

class ParameterStore {
 public:
  // `counter` is the generation counter's start (1 normally; tests start near the wrap).
  explicit ParameterStore(std::uint32_t sample_rate, std::uint32_t counter = 1);
  ParameterStore(const ParameterStore&) = delete;
  ParameterStore& operator=(const ParameterStore&) = delete;

  // Host or editor write: sanitized, new generation, marked dirty for the audio side.
  void store_parameter_value(std::uint32_t id, float value) noexcept;
  // Audio-side write of an automation value: no dirty mark.
  void store_parameter_value_if_newer(std::uint32_t id, float value) noexcept;
  float read_parameter_normalized(std::uint32_t id) const;
  tessarynth_engine::RackState current_rack_state() const;
  // True when the master guard mode or the rack's latency (the guard's look-ahead and the
  // pitch corrector's delay while it is on) changed: the host must hear of it. A corrector
  // switched on waits for announce_pitch_latency to count its delay.
  bool apply_rack_change(tessarynth_engine::RackState rack);
  // The current rack's guard mode (the ceiling's unit follows it).
  fx_core::GuardMode guard_mode() const;
  // store_parameter_value, then true when the write moved the rack's latency at the store's
  // rate (the pitch corrector switched): the host must hear of it (a corrector switched on
  // counts once announced).
  bool store_parameter_value_moving_latency(std::uint32_t id, float value);
  // Takes the newest rack snapshot, then the values marked since, into the engine; only the
  // modules whose values changed are reconfigured. Never waits.
  void take_pending_engine_snapshot(InstanceEngine& engine) noexcept MERROW_NONBLOCKING;
  void publish_meters(const InstanceEngine& engine) noexcept MERROW_NONBLOCKING;
  EditorSnapshot editor_snapshot() const;

  std::uint32_t next_generation() noexcept;
  // The slot as (value, generation).
  std::pair<float, std::uint32_t> slot(std::uint32_t id) const noexcept;
  // Compare-and-swap write with a given generation; false when a newer write holds the slot.
  bool write_slot(std::uint32_t id, float value, std::uint32_t generation) noexcept;
  std::uint32_t applied_generation() const noexcept { return applied_generation_.load(std::memory_order_acquire); }
  std::uint8_t tail_mask() const noexcept { return tail_mask_.load(std::memory_order_acquire); }
  std::array<std::uint32_t, 5> tail_unit_switch_ids() const noexcept { return tail_ids_; }
  bool snapshot_pending() const noexcept { return pending_.engine.has_pending(); }

  // The current voice (none: the rack is not a voice's) and a count bumped by every change
  // of it, so an editor sees a voice picked elsewhere.
  // Returns the count after the change.
  std::uint64_t set_voice(std::optional<CurrentVoice> voice);
  std::pair<std::uint64_t, std::optional<CurrentVoice>> voice() const;

  // Moves with every change an editor may show: a parameter value, a rack, a meter reading
  // (not the frame count alone), the voice, or what note_change reports (rate, latency).
  // An idle editor compares it instead of taking snapshots.
  std::uint64_t change_count() const noexcept;
  void note_change() noexcept { changes_.fetch_add(1, std::memory_order_release); }

  std::atomic<std::uint32_t> sample_rate;
  std::atomic<std::uint32_t> latency_samples{0};
  // The part of latency_samples the modules add (the pitch corrector's delay); the rest is
  // the peak guard's look-ahead, which the editor compares with the guard mode.
  std::atomic<std::uint32_t> module_latency_samples{0};
  // Whether module_latency_samples holds the pitch corrector's delay (set at activation).
  std::atomic<bool> pitch_latency_counted{false};
  // Adds the pitch corrector's delay to the reported latency until the next activation,
  // once (true when this call added it). Any thread; never waits.
  bool count_pitch_latency(std::uint32_t samples) noexcept MERROW_NONBLOCKING;
  // Where the host is about to be told the latency: a corrector switched on after the
  // activation (by the host, the editor, a state or automation) has its delay counted now.
  // Until then, and until the host has read a figure holding it (pitch_admitted), the audio
  // side keeps the corrector out, so the delay carried is the latency the host read. True
  // when it counted.
  bool announce_pitch_latency() noexcept;
  // getLatencySamples answered `latency`: a counted corrector's delay is the host's now.
  void note_latency_read(std::uint32_t latency) noexcept;
  // The figure the host read or was told while the processor was off (-1: none since the last
  // activation). The next activation gives it, on whatever thread the host makes it: Ardour
  // answers a latency restart by activating the plug-in again on its process thread.
  std::atomic<std::int64_t> latency_told_inactive{-1};
  // The latency the host last read holds the corrector's delay: the audio side may carry it.
  std::atomic<bool> pitch_admitted{false};
  // Whether the audio side's chain holds the signal by the corrector's delay (set at the
  // activation and by the audio thread once it counts it).
  std::atomic<bool> pitch_delay_held{false};
  // Audio side, after each block: the transport stopped and the last frames that went into
  // the held delay silent, so dropping it loses nothing anyone hears.
  std::atomic<bool> pitch_hold_silent{false};
  // Host side to audio side: drop the held delay at the next block (the host was told).
  std::atomic<bool> pitch_release_requested{false};
  // Whether the processor is active (set by setActive and terminate): the latency the host
  // reads is then the activation's, else the current rack's at the set-up rate.
  std::atomic<bool> processor_active{false};
  // What getLatencySamples answers now. Any thread but the audio thread.
  std::uint32_t reported_latency() const;
  // Where the host is about to be told the latency (a delivery on its thread): a delay held
  // for a corrector switched off goes once it holds only silence with the transport
  // stopped, from the next block on, and the latency reported with it. True when it went.
  bool settle_held_pitch_delay() noexcept;
  // The turns of whole-rack applications (apply_rack_change with what goes with it).
  RackTurns rack_turns;
  // Takes the corrector's delay back out of the reported latency while the audio side has
  // never held it (the corrector switched on and off again before any block saw it); the
  // next delivery tells the host. True when it did.
  bool uncount_pitch_latency_unless_held() noexcept;

 private:
  struct PendingRack {
    std::uint32_t generation = 0;
    tessarynth_engine::RackState rack;
  };

  void publish_rack_to_audio(InstanceEngine& engine) noexcept MERROW_NONBLOCKING;

  std::array<std::atomic<std::uint64_t>, tessarynth_engine::kParameterCount> slots_;
  std::array<std::atomic<std::uint8_t>, tessarynth_engine::kParameterCount> dirty_{};
  std::atomic<bool> dirty_any_{false};
  std::atomic<std::uint32_t> generation_;
  mutable std::mutex current_mutex_;
  std::uint32_t current_generation_ = 1;
  tessarynth_engine::RackState current_;
  // Published under current_mutex_; taken by the audio side.
  sync_core::SwapChannel<PendingRack> pending_ = sync_core::swap_channel_fixed<PendingRack, 8>();
  std::atomic<std::uint32_t> applied_generation_{1};
  std::array<std::uint32_t, 5> tail_ids_{};
  std::atomic<std::uint8_t> tail_mask_{0};
  std::atomic<std::uint64_t> meter_changes_{0};
  std::atomic<std::uint64_t> changes_{0};
  mutable std::mutex voice_mutex_;
  std::uint64_t voice_serial_ = 0;
  std::optional<CurrentVoice> voice_;
  // Meter readouts as a seqlock: the audio side writes, the editor copies.
  std::atomic<std::uint32_t> meter_sequence_{0};
  std::array<std::atomic<std::uint32_t>, sizeof(tessarynth_engine::MeterReadouts) / 4 + 1> meter_words_{};
};

float sanitize_store_value(std::uint32_t id, float value) noexcept MERROW_NONBLOCKING;

// Hands the engine rack's value of parameter `id` to its chain: the module it belongs to,
// the chain's switches or the master section (guard mode as the engine overrides it).
void apply_parameter_to_chain(InstanceEngine& engine, std::uint32_t id) noexcept MERROW_NONBLOCKING;

}  // namespace tessarynth
