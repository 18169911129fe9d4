/*
 * Holds the plug-in's parameters in one atomic slot each, where host threads, the editor and the
 * audio thread meet without blocking audio. Each write takes a generation number, and a slot
 * refuses a value older than the one it holds. A whole-rack change stamps the slots, replaces the
 * mutex-guarded base rack and sends a snapshot to the audio side; a single edit marks its slot
 * dirty instead. The audio thread takes the snapshot first, then the dirty slots, and hands its
 * meter readings back through a sequence counter. Also kept here are the pitch corrector's share
 * of the latency, the current voice and the turns that keep rack applications from overlapping.
 */
#include "tessarynth/plugin/parameter_store.hpp"

#include <cstddef>

#include <algorithm>
#include <bit>
#include <type_traits>
#include <utility>
#include <cmath>
#include <cstring>

#include "tessarynth-engine/domain/module_catalog.hpp"

namespace tessarynth {

namespace te = tessarynth_engine;

namespace {

// One word carries both halves so that a single atomic operation moves value and generation
// together. The generation sits in the high 32 bits: pack(1.0F, 2) gives 0x000000023F800000.
constexpr std::uint64_t pack(float value, std::uint32_t generation) noexcept {
  return (static_cast<std::uint64_t>(generation) << 32) | std::bit_cast<std::uint32_t>(value);
}
constexpr float value_of(std::uint64_t word) noexcept {
  return std::bit_cast<float>(static_cast<std::uint32_t>(word & 0xFFFFFFFFu));
}
constexpr std::uint32_t generation_of(std::uint64_t word) noexcept { return static_cast<std::uint32_t>(word >> 32); }

std::uint8_t guard_mode_of(const te::RackState& rack) noexcept {
  return static_cast<std::uint8_t>(rack.master.guard.mode);
}

// The position in this array is the bit number in the tail mask and the index into tail_ids_, so
// get_tail_samples can pair a bit with its switch. With only Delay and Chorus in the chain the
// mask is 1 + 4 = 5.
constexpr std::array<te::ModuleKind, 5> kTailUnits = {te::ModuleKind::Delay, te::ModuleKind::Reverb,
                                                       te::ModuleKind::Chorus, te::ModuleKind::StereoDetune,
                                                       te::ModuleKind::AcousticRoom};

std::uint8_t compute_tail_mask(const te::RackState& rack) noexcept {
  std::uint8_t mask = 0;
  for (std::size_t i = 0; i < kTailUnits.size(); ++i) {
    if (te::rack_chain_contains(rack.chain, kTailUnits[i])) mask = static_cast<std::uint8_t>(mask | (1u << i));
  }
  return mask;
}

}  // namespace

// Sanitises one value by itself, so automation can store a point without going through the rack.
// Module values make the trip to plain units and back, so the slot holds what the spec accepts
// rather than the raw number. Switches snap at one half: 0.49 is off, 0.5 is on.
float sanitize_store_value(std::uint32_t id, float value) noexcept MERROW_NONBLOCKING {
  const te::ParameterAddress a = te::decode_parameter_address(id);
  // std::clamp would pass a NaN through, so finiteness is tested first. A non-finite value counts
  // as 0, infinity included, except for guard fields, which fall back to their default.
  const bool finite = std::isfinite(value);
  const float clamped = finite ? std::clamp(value, 0.0F, 1.0F) : 0.0F;
  switch (a.kind) {
    case te::AddressKind::ModuleParameter: {
      const auto& d = te::module_descriptor(a.module);
      if (a.index >= d.params.size()) return 0.0F;
      const auto& spec = d.params[a.index];
      return te::spec_normalized_from_plain(spec, te::spec_sanitize_plain(spec, te::spec_plain_from_normalized(spec, clamped)));
    }
    case te::AddressKind::MasterLevel:
      return clamped;
    case te::AddressKind::GuardField:
      return finite ? clamped : te::parameter_default_normalized(id);
    case te::AddressKind::ModuleEnabled:
    case te::AddressKind::MasterLimiter:
      return clamped >= 0.5F ? 1.0F : 0.0F;
    case te::AddressKind::Unassigned:
      return 0.0F;
  }
  return 0.0F;
}

ParameterStore::ParameterStore(std::uint32_t rate, std::uint32_t counter)
    : sample_rate(std::max<std::uint32_t>(rate, 8000)), generation_(counter == 0 ? 1 : counter) {
  current_ = te::default_rack_state();
  // Base rack and slots start with the same stamp, so current_rack_state finds no slot to overlay
  // until something is written.
  current_generation_ = 1;
  for (std::uint32_t id = 0; id < te::kParameterCount; ++id) {
    slots_[id].store(pack(te::parameter_normalized_value(id, current_), 1), std::memory_order_relaxed);
  }
  for (std::size_t i = 0; i < kTailUnits.size(); ++i) {
    const auto id = te::parameter_id_of_address(te::enabled_address(kTailUnits[i]));
    // Every module has a registered switch; a missing one is a broken build.
    tail_ids_[i] = id.value_or(0);
  }
  tail_mask_.store(compute_tail_mask(current_), std::memory_order_release);
  te::MeterReadouts meters;
  // The meter block is kept as 32-bit atomic words; starting from a default MeterReadouts gives an
  // editor valid readings before the first audio block.
  std::array<std::uint32_t, sizeof(meter_words_) / 4> words{};
  std::memcpy(words.data(), &meters, sizeof(meters));
  for (std::size_t i = 0; i < words.size(); ++i) meter_words_[i].store(words[i], std::memory_order_relaxed);
}

std::uint32_t ParameterStore::next_generation() noexcept {
  for (;;) {
    const std::uint32_t g = generation_.fetch_add(1, std::memory_order_seq_cst) + 1;
    if (g != 0) return g;  // 0 is never a generation: after the largest comes 1
  }
}

// One load yields both halves, so the value always belongs to the generation returned with it. An
// id out of range gives generation 0, which no write ever carries.
std::pair<float, std::uint32_t> ParameterStore::slot(std::uint32_t id) const noexcept {
  if (id >= te::kParameterCount) return {0.0F, 0};
  const std::uint64_t w = slots_[id].load(std::memory_order_acquire);
  return {value_of(w), generation_of(w)};
}

// Compare-and-swap loop that lets the later generation win, whatever order the threads arrive in.
// Returns false when the slot already holds a value whose generation was taken after this one.
bool ParameterStore::write_slot(std::uint32_t id, float value, std::uint32_t generation) noexcept {
  if (id >= te::kParameterCount) return false;
  std::uint64_t seen = slots_[id].load(std::memory_order_acquire);
  for (;;) {
    // A failed swap refreshes seen, and the counter is read again too, because the age test is
    // made relative to its current position.
    const std::uint32_t head = generation_.load(std::memory_order_acquire);
    if (generation_taken_after(generation_of(seen), generation, head)) return false;
    if (slots_[id].compare_exchange_weak(seen, pack(value, generation), std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
      return true;
    }
  }
}

void ParameterStore::store_parameter_value(std::uint32_t id, float value) noexcept {
  if (id >= te::kParameterCount) return;
  const float v = sanitize_store_value(id, value);
  write_slot(id, v, next_generation());
  // The marks follow the slot write, and the reader clears them in the opposite order: dirty_any_,
  // then the slot's mark, then the slot itself. A value stored during its scan therefore leaves a
  // mark for the next block.
  dirty_[id].store(1, std::memory_order_release);
  dirty_any_.store(true, std::memory_order_release);
}

// Compares the rack's latency around the store and returns true when it moved. Ids other than the
// Pitch switch are simply stored and answer false.
bool ParameterStore::store_parameter_value_moving_latency(std::uint32_t id, float value) {
  const te::ParameterAddress a = te::decode_parameter_address(id);
  if (a.kind != te::AddressKind::ModuleEnabled || a.module != te::ModuleKind::Pitch) {
    store_parameter_value(id, value);
    return false;
  }
  const std::uint32_t rate = sample_rate.load(std::memory_order_acquire);
  const std::uint32_t before = te::rack_latency_samples(current_rack_state(), rate);
  store_parameter_value(id, value);
  const te::RackState after = current_rack_state();
  if (!te::pitch_counts_in_latency(after)) uncount_pitch_latency_unless_held();
  return te::rack_latency_samples(after, rate) != before;
}

// Takes the corrector's delay out of the reported latency, unless the audio side already holds the
// signal back by it; then the figure must stay until settle_held_pitch_delay.
bool ParameterStore::uncount_pitch_latency_unless_held() noexcept {
  if (pitch_delay_held.load(std::memory_order_acquire)) return false;
  bool counted = true;
  // Only the caller that flips the flag from true to false goes on to subtract, so two racing
  // calls cannot take the delay off twice.
  if (!pitch_latency_counted.compare_exchange_strong(counted, false, std::memory_order_acq_rel)) return false;
  pitch_admitted.store(false, std::memory_order_release);
  latency_samples.fetch_sub(module_latency_samples.exchange(0, std::memory_order_acq_rel), std::memory_order_acq_rel);
  note_change();
  return true;
}

// Counts the corrector's delay in the latency of a running processor once the rack has it on. True
// means the figure has just grown.
bool ParameterStore::announce_pitch_latency() noexcept {
  if (!processor_active.load(std::memory_order_acquire) || pitch_latency_counted.load(std::memory_order_acquire))
    return false;
  if (!te::pitch_counts_in_latency(current_rack_state())) return false;
  return count_pitch_latency(te::pitch_corrector_latency_samples(static_cast<float>(sample_rate.load(std::memory_order_acquire))));
}

// While the processor is off, the figure is kept for publish_fresh_engine, which compares it with
// the latency of the engine it builds. While it runs, a read that includes the corrector's delay
// admits it, and run_range brings the delay in from the next range on.
void ParameterStore::note_latency_read(std::uint32_t latency) noexcept {
  if (!processor_active.load(std::memory_order_acquire)) {
    latency_told_inactive.store(latency, std::memory_order_release);
    return;
  }
  if (pitch_latency_counted.load(std::memory_order_acquire)) pitch_admitted.store(true, std::memory_order_release);
}

// Drops a delay that was held after the corrector went off. It waits until process reports the
// hold silent, which it does only with the transport stopped, and gives up if the rack wants the
// corrector again. The release request makes the audio thread drop the delay at its next processed
// block.
bool ParameterStore::settle_held_pitch_delay() noexcept {
  if (!pitch_latency_counted.load(std::memory_order_acquire) || !pitch_hold_silent.load(std::memory_order_acquire))
    return false;
  if (te::pitch_counts_in_latency(current_rack_state())) return false;
  bool counted = true;
  if (!pitch_latency_counted.compare_exchange_strong(counted, false, std::memory_order_acq_rel)) return false;
  pitch_admitted.store(false, std::memory_order_release);
  latency_samples.fetch_sub(module_latency_samples.exchange(0, std::memory_order_acq_rel), std::memory_order_acq_rel);
  pitch_release_requested.store(true, std::memory_order_release);
  note_change();
  return true;
}

// A running processor answers with the latency of its engine, which can differ from the rack's
// while a delay is held or not yet counted. Otherwise the figure is worked out from the rack.
std::uint32_t ParameterStore::reported_latency() const {
  if (processor_active.load(std::memory_order_acquire)) return latency_samples.load(std::memory_order_acquire);
  return te::rack_latency_samples(current_rack_state(), sample_rate.load(std::memory_order_acquire));
}

bool ParameterStore::count_pitch_latency(std::uint32_t samples) noexcept MERROW_NONBLOCKING {
  // The zero test comes first so that an empty delay never sets the flag; the exchange then lets a
  // single caller add the samples.
  if (samples == 0 || pitch_latency_counted.exchange(true, std::memory_order_acq_rel)) return false;
  latency_samples.fetch_add(samples, std::memory_order_acq_rel);
  module_latency_samples.store(samples, std::memory_order_release);
  note_change();
  return true;
}

// Sets no dirty mark, because apply_automation_point puts the same value into the engine's rack
// and chain itself.
void ParameterStore::store_parameter_value_if_newer(std::uint32_t id, float value) noexcept {
  if (id >= te::kParameterCount) return;
  write_slot(id, sanitize_store_value(id, value), next_generation());
}

float ParameterStore::read_parameter_normalized(std::uint32_t id) const {
  if (id >= te::kParameterCount) return 0.0F;
  // A switch is answered from the assembled, sanitised rack; other values need just one atomic
  // load and no lock.
  if (te::decode_parameter_address(id).kind == te::AddressKind::ModuleEnabled) {
    return te::parameter_normalized_value(id, current_rack_state());
  }
  return slot(id).first;
}

// Copies the base rack under the mutex, then overlays the slots whose generation differs from it.
// With a base of 7, a slot stamped 9 replaces its value and a slot stamped 7 is left alone.
te::RackState ParameterStore::current_rack_state() const {
  std::uint32_t generation = 0;
  te::RackState rack;
  {
    std::lock_guard lock(current_mutex_);
    generation = current_generation_;
    rack = current_;
  }
  bool any = false;
  for (std::uint32_t id = 0; id < te::kParameterCount; ++id) {
    const auto [value, g] = slot(id);
    // Every rack change stamps all slots with its generation: any other generation was
    // written after it.
    if (g != generation) {
      te::set_parameter_normalized(id, rack, value);
      any = true;
    }
  }
  if (any) te::sanitize_rack_state(rack);
  return rack;
}

bool ParameterStore::apply_rack_change(te::RackState rack) {
  te::sanitize_rack_state(rack);
  // Slots are stamped before current_generation_ moves to g. The other way round, a reader would
  // take slots not yet stamped for newer edits and lay old values over the new rack.
  const std::uint32_t g = next_generation();
  for (std::uint32_t id = 0; id < te::kParameterCount; ++id) {
    write_slot(id, te::parameter_normalized_value(id, rack), g);
  }
  std::lock_guard lock(current_mutex_);
  const std::uint32_t head = generation_.load(std::memory_order_acquire);
  if (generation_taken_after(current_generation_, g, head)) return false;  // a later change won
  const std::uint32_t rate = sample_rate.load(std::memory_order_acquire);
  // Must be worked out before current_ is replaced below. The result is true for a changed guard
  // mode and also for a changed rack latency.
  const bool guard_changed = guard_mode_of(rack) != guard_mode_of(current_) ||
                             te::rack_latency_samples(rack, rate) != te::rack_latency_samples(current_, rate);
  tail_mask_.store(compute_tail_mask(rack), std::memory_order_release);
  if (!te::pitch_counts_in_latency(rack)) uncount_pitch_latency_unless_held();
  current_generation_ = g;
  current_ = rack;
  // The box is made here, off the audio thread; publishing also frees the snapshots the
  // audio side has finished with.
  pending_.engine.publish(std::make_unique<PendingRack>(PendingRack{g, rack}));
  return guard_changed;
}

fx_core::GuardMode ParameterStore::guard_mode() const {
  std::lock_guard lock(current_mutex_);
  return current_.master.guard.mode;
}

namespace {

te::MasterState engine_master(const InstanceEngine& engine) noexcept MERROW_NONBLOCKING {
  te::MasterState master = engine.rack.master;
  // An override of 0 or 1 replaces the rack's guard mode; other values leave it.
  // publish_fresh_engine sets it from the rack, so the mode stays fixed for that activation.
  if (engine.guard_override <= 1) master.guard.mode = static_cast<fx_core::GuardMode>(engine.guard_override);
  return master;
}

}  // namespace

// Expects engine.rack to hold the new value already. A module parameter reapplies its module's
// values, a switch all the switches, and a master or guard field the whole master section.
void apply_parameter_to_chain(InstanceEngine& engine, std::uint32_t id) noexcept MERROW_NONBLOCKING {
  const te::ParameterAddress a = te::decode_parameter_address(id);
  switch (a.kind) {
    case te::AddressKind::ModuleParameter:
      te::apply_module_values_to_chain(engine.chain, a.module, te::module_values(engine.rack, a.module));
      return;
    case te::AddressKind::ModuleEnabled: te::apply_rack_switches_to_chain(engine.chain, engine.rack); return;
    case te::AddressKind::MasterLevel:
    case te::AddressKind::MasterLimiter:
    case te::AddressKind::GuardField: te::apply_master_to_chain(engine.chain, engine_master(engine)); return;
    case te::AddressKind::Unassigned: return;
  }
}

void ParameterStore::publish_rack_to_audio(InstanceEngine& engine) noexcept MERROW_NONBLOCKING {
  te::sanitize_rack_state(engine.rack);
  // The whole rack, without copying it: modules whose values did not change keep gliding
  // or resting as they were.
  te::apply_rack_switches_to_chain(engine.chain, engine.rack);
  for (std::size_t k = 0; k < te::kModuleCount; ++k) {
    te::apply_module_values_to_chain(engine.chain, te::kind_at(k), engine.rack.modules[k]);
  }
  te::apply_master_to_chain(engine.chain, engine_master(engine));
}

// Runs at the start of a block, ahead of its automation. While another snapshot is waiting, the
// dirty marks are left untouched, since slots stamped by that coming rack would otherwise look
// like single edits.
void ParameterStore::take_pending_engine_snapshot(InstanceEngine& engine) noexcept MERROW_NONBLOCKING {
  const bool taken = pending_.audio.service([&](PendingRack& pending) noexcept {
    engine.rack = pending.rack;  // RackState is a plain fixed-size value: no allocation
    applied_generation_.store(pending.generation, std::memory_order_release);
  });
  if (taken) publish_rack_to_audio(engine);
  // Marked values wait while a newer snapshot is still on its way.
  if (pending_.engine.has_pending() || !dirty_any_.exchange(false, std::memory_order_acq_rel)) return;
  const std::uint32_t applied = applied_generation_.load(std::memory_order_acquire);
  for (std::uint32_t id = 0; id < te::kParameterCount; ++id) {
    // The mark is cleared before the slot is read, so a store landing in between is either read
    // now or marked again.
    if (dirty_[id].exchange(0, std::memory_order_acq_rel) == 0) continue;
    const auto [value, g] = slot(id);
    // A slot still carrying the applied snapshot's stamp holds an older value.
    if (g != applied) {
      te::set_parameter_normalized(id, engine.rack, value);
      apply_parameter_to_chain(engine, id);
    }
  }
}

void ParameterStore::publish_meters(const InstanceEngine& engine) noexcept MERROW_NONBLOCKING {
  if (!engine.chain.meters) return;
  const te::MeterReadouts readouts = te::read_meter_readouts(*engine.chain.meters);
  std::array<std::uint32_t, sizeof(meter_words_) / 4> words{};
  std::memcpy(words.data(), &readouts, sizeof(readouts));
  // Frames alone move with every block, silent or not: only a changed reading is news for
  // an editor (this thread is the only writer, so the words read back are its own).
  constexpr std::size_t kReadingWords = offsetof(te::MeterReadouts, frames_total) / 4;
  // Stops at the first difference, so a block adds at most one to the change count.
  for (std::size_t i = 0; i < kReadingWords; ++i) {
    if (meter_words_[i].load(std::memory_order_relaxed) != words[i]) {
      meter_changes_.fetch_add(1, std::memory_order_release);
      break;
    }
  }
  // An odd sequence number means a write is under way: it goes from 4 to 5, the words are stored,
  // then it becomes 6. The release fence keeps the words from becoming visible ahead of the odd
  // number.
  const std::uint32_t seq = meter_sequence_.load(std::memory_order_relaxed);
  meter_sequence_.store(seq + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  for (std::size_t i = 0; i < words.size(); ++i) meter_words_[i].store(words[i], std::memory_order_relaxed);
  meter_sequence_.store(seq + 2, std::memory_order_release);
}

EditorSnapshot ParameterStore::editor_snapshot() const {
  EditorSnapshot snapshot;
  snapshot.rack = current_rack_state();
  std::array<std::uint32_t, sizeof(meter_words_) / 4> words{};
  for (;;) {
    // Retries until the number is even and the same before and after the copy, so the words come
    // from one publish. The rack above is read separately and may belong to a slightly different
    // moment.
    const std::uint32_t before = meter_sequence_.load(std::memory_order_acquire);
    if (before & 1u) continue;
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = meter_words_[i].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (meter_sequence_.load(std::memory_order_relaxed) == before) break;
  }
  static_assert(std::is_trivially_copyable_v<te::MeterReadouts>);
  std::memcpy(static_cast<void*>(&snapshot.meters), words.data(), sizeof(snapshot.meters));
  snapshot.sample_rate = sample_rate.load(std::memory_order_acquire);
  return snapshot;
}

namespace {
// The turns whose application runs on this thread now: one decided inside it runs in it.
thread_local const RackTurns* t_turn_held = nullptr;
}  // namespace

// Runs one application at a time and drops a ticket older than the last one applied: after 6,
// ticket 5 returns false and 6 itself would still run. A call made from inside a running turn goes
// straight through, as waiting for busy_ would mean waiting for itself.
bool RackTurns::apply_erased(std::uint64_t ticket, void (*run)(void*), void* context) {
  if (t_turn_held == this) {
    {
      std::lock_guard lock(mutex_);
      if (applied_ > ticket) return false;
      applied_ = ticket;
    }
    run(context);
    return true;
  }
  {
    std::unique_lock lock(mutex_);
    if (busy_) {
      // Never beside the one under way: two applications that overlap can land in either
      // order. Nothing inside a turn calls the host or waits for anything the waiting
      // threads hold, so the wait is only as long as a store update.
      waiting_.fetch_add(1, std::memory_order_acq_rel);
      turn_free_.wait(lock, [&] { return !busy_; });
      waiting_.fetch_sub(1, std::memory_order_acq_rel);
    }
    // Tested after the wait, because a newer ticket may have been applied meanwhile.
    if (applied_ > ticket) return false;
    applied_ = ticket;
    busy_ = true;
  }
  // Frees the turn in a destructor, so it ends even if run throws. Restoring the earlier pointer
  // keeps a turn of another RackTurns on this thread intact.
  struct Done {
    RackTurns& turns;
    const RackTurns* held_before = std::exchange(t_turn_held, &turns);
    ~Done() {
      t_turn_held = held_before;
      {
        std::lock_guard lock(turns.mutex_);
        turns.busy_ = false;
      }
      turns.turn_free_.notify_all();
    }
  } done{*this};
  run(context);
  return true;
}

std::uint64_t ParameterStore::set_voice(std::optional<CurrentVoice> voice) {
  const std::lock_guard lock(voice_mutex_);
  voice_ = std::move(voice);
  // Noted while the lock is held: a reader woken by the change waits in voice() until the new
  // voice and its serial are both in place.
  note_change();
  return ++voice_serial_;
}

std::uint64_t ParameterStore::change_count() const noexcept {
  // Widened to 64 bits before adding. The generation part wraps at 32 bits, so the sum can step
  // down: compare two counts for difference, not for order.
  return std::uint64_t{generation_.load(std::memory_order_acquire)} + meter_changes_.load(std::memory_order_acquire) +
         changes_.load(std::memory_order_acquire);
}

std::pair<std::uint64_t, std::optional<CurrentVoice>> ParameterStore::voice() const {
  const std::lock_guard lock(voice_mutex_);
  return {voice_serial_, voice_};
}

}  // namespace tessarynth
