// Sections:
//   FUnknown for every table
//   IPluginBase
//   IComponent
//   IAudioProcessor
//   automation points
//   channels and blocks
//   process and tail
//   the tables and the instance's life

#include "tessarynth/plugin/plugin_instance.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "sync-core/nonblocking.hpp"
#include "tessarynth-engine/domain/module_catalog.hpp"
#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth/plugin/host_bridge.hpp"
#include "tessarynth/plugin/state_chunk.hpp"
#include "tessarynth/plugin/text_fields.hpp"

namespace tessarynth {

namespace v = ::vst3_abi;
namespace te = tessarynth_engine;

PluginInstance* instance_of(void* interface_pointer) noexcept {
  return static_cast<InterfaceSlot*>(interface_pointer)->owner;
}

namespace {

PluginInstance* me(void* self) noexcept { return instance_of(self); }

// ---- FUnknown for every table ----
v::tresult query_interface(void* self, const std::uint8_t* iid, void** obj) {
  return v::guarded(v::kResultFalse, [&] { return instance_query_interface(me(self), iid, obj); });
}
std::uint32_t add_ref(void* self) { return instance_add_ref(me(self)); }
std::uint32_t release(void* self) { return instance_release(me(self)); }

// ---- IPluginBase ----
v::tresult initialize(void* self, void* context) {
  return v::guarded(v::kResultFalse, [&] { return instance_initialize(me(self), context); });
}
v::tresult terminate(void* self) {
  return v::guarded(v::kResultFalse, [&] {
    HostLink::HostCall call(*me(self)->host_link);
    return instance_terminate(me(self));
  });
}

// ---- IComponent ----
v::tresult get_controller_class_id(void* /*self*/, std::uint8_t* cid) {
  if (cid == nullptr) return v::kInvalidArgument;
  std::copy(kClassId.begin(), kClassId.end(), cid);
  return v::kResultOk;
}
v::tresult set_io_mode(void*, std::int32_t) { return v::kResultOk; }
std::int32_t get_bus_count(void*, std::int32_t type, std::int32_t) { return type == v::kAudio ? 1 : 0; }
v::tresult get_bus_info(void* self, std::int32_t type, std::int32_t dir, std::int32_t index, v::BusInfo* bus) {
  if (type != v::kAudio || index != 0 || bus == nullptr) return v::kInvalidArgument;
  const PluginInstance& inst = *me(self);
  const bool mono = dir == v::kInput ? inst.mono_input.load(std::memory_order_acquire)
                                     : inst.mono_output.load(std::memory_order_acquire);
  std::memset(bus, 0, sizeof(*bus));
  bus->mediaType = v::kAudio;
  bus->direction = dir;
  bus->channelCount = mono ? 1 : 2;
  copy_to_string128(mono ? "Mono" : "Stereo", bus->name);
  bus->busType = v::kMain;
  bus->flags = v::kDefaultActive;
  return v::kResultOk;
}
v::tresult get_routing_info(void*, v::RoutingInfo*, v::RoutingInfo*) { return v::kNotImplemented; }
v::tresult activate_bus(void*, std::int32_t type, std::int32_t dir, std::int32_t index, v::TBool) {
  return type == v::kAudio && index == 0 && (dir == v::kInput || dir == v::kOutput) ? v::kResultOk
                                                                                    : v::kInvalidArgument;
}

// A new engine for the store's current rack at the set-up rate, its guard mode fixed for
// the activation (the latency hosts read depends on it), handed to the audio side. A new
// rate that moves the latency (the pitch corrector's delay is a whole number of samples at
// each rate) is reported to the host as a latency change.
// An activation on the host's UI thread is followed by the host's look at the latency, so
// the engine counts the corrector's delay when the rack has it on. One made on another
// thread (Ardour's process thread around an export) may be followed by a read the host does
// not act on before it renders, so the engine keeps the delay the host's last figure holds:
// a corrector switched on since stays out until the host is told on its UI thread, and one
// switched off since leaves its delay held. Except where the host read or was told, while
// the processor was off, the figure this activation gives (Ardour answers a restart by
// activating on its process thread): that figure is the host's.
// Under setup_mutex; allocates.
void publish_fresh_engine(PluginInstance& inst, bool on_host_thread) {
  auto engine = std::make_unique<InstanceEngine>();
  engine->rack = inst.store->current_rack_state();
  engine->sample_rate = inst.setup_rate;
  engine->guard_override = static_cast<std::uint8_t>(engine->rack.master.guard.mode);
  inst.activated_guard.store(engine->guard_override, std::memory_order_release);
  engine->chain = te::prepare_engine_chain(engine->sample_rate, engine->rack);
  // A figure the host read or was told while the processor was off is the one it expects of
  // this activation, whichever thread makes it.
  const std::int64_t told = inst.store->latency_told_inactive.exchange(-1, std::memory_order_acq_rel);
  const bool expected = told >= 0 && static_cast<std::uint32_t>(told) == te::chain_latency_samples(engine->chain);
  if (!on_host_thread && !expected && inst.activated_rate == inst.setup_rate) {
    const bool held = inst.store->pitch_admitted.load(std::memory_order_acquire) &&
                      inst.store->pitch_latency_counted.load(std::memory_order_acquire);
    engine->chain.pitch_latency_counted = held && !engine->chain.pitch_hold_left.empty();
  }
  engine->chain.pitch_admitted = engine->chain.pitch_latency_counted;
  const std::uint32_t latency = te::chain_latency_samples(engine->chain);
  const std::uint32_t before = inst.store->latency_samples.exchange(latency, std::memory_order_acq_rel);
  inst.store->pitch_latency_counted.store(engine->chain.pitch_latency_counted, std::memory_order_release);
  inst.store->pitch_admitted.store(engine->chain.pitch_latency_counted, std::memory_order_release);
  inst.store->pitch_delay_held.store(engine->chain.pitch_latency_counted, std::memory_order_release);
  inst.store->module_latency_samples.store(engine->chain.pitch_latency_counted ? engine->chain.pitch_latency : 0,
                                           std::memory_order_release);
  // The new engine carries what its latency says: no release asked of the old one applies.
  inst.store->pitch_release_requested.store(false, std::memory_order_release);
  inst.store->pitch_hold_silent.store(false, std::memory_order_release);
  if (inst.activated_rate != 0 && inst.activated_rate != inst.setup_rate && latency != before) {
    inst.host_link->queue_editor_message({EditorMessageKind::Restart, 0, 0.0});
  }
  inst.activated_rate = inst.setup_rate;
  inst.store->note_change();
  inst.engine_channel.engine.publish(std::move(engine));
}

// An activation the host prepared (setupProcessing since the last deactivation) is
// followed by its own look at the latency; a bare one (a reset: deactivated and activated
// again) is not, so the host is told before setActive returns when the latency moved (the
// held delay goes at a reset), if the call came on its UI thread.
v::tresult set_active(void* self, v::TBool state) {
  return v::guarded(v::kResultFalse, [&] {
    PluginInstance& inst = *me(self);
    if (state == 0) {
      HostLink::HostCall call(*inst.host_link, HostCallKind::Prepared);
      inst.processing.store(false, std::memory_order_release);
      inst.active.store(false, std::memory_order_release);
      inst.store->processor_active.store(false, std::memory_order_release);
      return v::kResultOk;
    }
    const bool prepared = inst.prepared.exchange(false, std::memory_order_acq_rel);
    HostLink::HostCall call(*inst.host_link, prepared ? HostCallKind::Prepared : HostCallKind::Plain);
    if (inst.active.load(std::memory_order_acquire)) return v::kResultOk;
    {
      std::lock_guard lock(inst.setup_mutex);
      publish_fresh_engine(inst, inst.host_link->on_host_thread());
    }
    inst.reset_requested.store(true, std::memory_order_release);
    inst.active.store(true, std::memory_order_release);
    inst.store->processor_active.store(true, std::memory_order_release);
    inst.host_link->note_activation();
    return v::kResultOk;
  });
}

// The host hears of the values the state moved before the load returns.
v::tresult component_set_state(void* self, void* stream) {
  return v::guarded(v::kResultFalse, [&] {
    HostLink::HostCall call(*me(self)->host_link, HostCallKind::State);
    const HostValues before = host_values(*me(self));
    const v::tresult result = load_instance_state(me(self), stream);
    tell_moved_values(*me(self), before, true);
    return result;
  });
}
v::tresult component_get_state(void* self, void* stream) {
  return v::guarded(v::kResultFalse, [&] {
    HostLink::HostCall call(*me(self)->host_link);
    return save_instance_state(me(self), stream);
  });
}

// ---- IAudioProcessor ----
// The rack is a stereo path. A mono input is fed to both of its sides; a mono output is the
// mono sum of its two sides. A stereo input into a mono output is left to the host to fold.
v::tresult set_bus_arrangements(void* self, std::uint64_t* inputs, std::int32_t num_ins, std::uint64_t* outputs,
                                std::int32_t num_outs) {
  if (inputs == nullptr || outputs == nullptr || num_ins != 1 || num_outs != 1) return v::kResultFalse;
  const std::uint64_t in = inputs[0], out = outputs[0];
  const bool taken = (in == v::kStereo && out == v::kStereo) || (in == v::kMono && (out == v::kStereo || out == v::kMono));
  if (!taken) return v::kResultFalse;
  PluginInstance& inst = *me(self);
  inst.mono_input.store(in == v::kMono, std::memory_order_release);
  inst.mono_output.store(out == v::kMono, std::memory_order_release);
  return v::kResultOk;
}
v::tresult get_bus_arrangement(void* self, std::int32_t dir, std::int32_t index, std::uint64_t* arr) {
  if (dir < 0 || dir > 1 || index != 0 || arr == nullptr) return v::kInvalidArgument;
  const PluginInstance& inst = *me(self);
  const bool mono = dir == v::kInput ? inst.mono_input.load(std::memory_order_acquire)
                                     : inst.mono_output.load(std::memory_order_acquire);
  *arr = mono ? v::kMono : v::kStereo;
  return v::kResultOk;
}
v::tresult can_process_sample_size(void*, std::int32_t size) {
  return size == v::kSample32 ? v::kResultOk : v::kResultFalse;
}
std::uint32_t get_latency_samples(void* self) {
  return v::guarded(std::uint32_t{0}, [&] {
    PluginInstance& inst = *me(self);
    const std::uint32_t latency = instance_latency_samples(inst);
    inst.store->note_latency_read(latency);
    inst.host_link->note_latency_read(latency);
    return latency;
  });
}

v::tresult setup_processing(void* self, v::ProcessSetup* setup) {
  return v::guarded(v::kResultFalse, [&] {
    PluginInstance& inst = *me(self);
    HostLink::HostCall call(*inst.host_link, HostCallKind::Prepared);
    if (setup == nullptr || inst.active.load(std::memory_order_acquire)) return v::kInvalidArgument;
    if (setup->symbolicSampleSize != v::kSample32) return v::kResultFalse;
    // Everything is checked before anything changes.
    if (setup->maxSamplesPerBlock < 1) return v::kInvalidArgument;
    const double rate = setup->sampleRate;
    if (!std::isfinite(rate) || rate < 8000.0 || rate > 384000.0) return v::kInvalidArgument;
    const auto whole_rate = static_cast<std::uint32_t>(std::lround(rate));
    std::lock_guard lock(inst.setup_mutex);
    inst.max_block.store(static_cast<std::uint64_t>(setup->maxSamplesPerBlock), std::memory_order_release);
    // The engine for the rate is built when the processor is activated.
    inst.setup_rate = whole_rate;
    inst.store->sample_rate.store(std::max<std::uint32_t>(whole_rate, 8000), std::memory_order_release);
    inst.store->note_change();
    inst.prepared.store(true, std::memory_order_release);
    return v::kResultOk;
  });
}

// A host may call this from its processing thread: atomics only. Nothing it changes is news
// for the host, so it tells the host nothing.
v::tresult set_processing_now(PluginInstance& inst, v::TBool state) noexcept MERROW_NONBLOCKING {
  // Requested before processing shows as on, so no block runs between the two.
  if (state != 0 && !inst.processing.load(std::memory_order_acquire)) {
    inst.reset_requested.store(true, std::memory_order_release);
  }
  inst.processing.store(state != 0, std::memory_order_release);
  if (state == 0) inst.reset_requested.store(true, std::memory_order_release);
  return v::kResultOk;
}

v::tresult set_processing(void* self, v::TBool state) {
  return v::guarded(v::kResultFalse, [&] { return set_processing_now(*me(self), state); });
}

// ---- automation points ----

// Every queue of the block's changes that holds points for one of our parameters, in host
// order, as (queue, id, point count). Bounded by the host's queue count.
template <class Visit>
void visit_parameter_queues(v::IParameterChanges* changes, Visit&& visit) noexcept MERROW_NONBLOCKING {
  if (changes == nullptr) return;
  const auto& list = v::table_of<v::IParameterChangesVtbl>(changes);
  const std::int32_t count = list.getParameterCount(changes);
  for (std::int32_t i = 0; i < count; ++i) {
    void* queue = list.getParameterData(changes, i);
    if (queue == nullptr) continue;
    const auto& q = v::table_of<v::IParamValueQueueVtbl>(queue);
    const v::ParamID id = q.getParameterId(queue);
    const std::int32_t points = q.getPointCount(queue);
    if (id >= te::kParameterCount || points <= 0) continue;
    visit(queue, id, points);
  }
}

// One automation value reaches the engine's rack, the store and the part of the chain it
// belongs to. Each value is sanitised on its own (what sanitising the whole rack would do
// to it), so a point costs its own module, not the rack.
void apply_automation_point(PluginInstance& inst, v::ParamID id, float value) noexcept MERROW_NONBLOCKING {
  InstanceEngine& engine = *inst.engine;
  const float clean = sanitize_store_value(id, value);
  te::set_parameter_normalized(id, engine.rack, clean);
  inst.store->store_parameter_value_if_newer(id, clean);
  apply_parameter_to_chain(engine, id);
}

// A queue's last point applied at once; a point that cannot be read is skipped.
void apply_last_point(PluginInstance& inst, void* queue, v::ParamID id, std::int32_t points) noexcept MERROW_NONBLOCKING {
  std::int32_t offset = 0;
  v::ParamValue value = 0.0;
  const auto& q = v::table_of<v::IParamValueQueueVtbl>(queue);
  if (q.getPoint(queue, points - 1, &offset, &value) == v::kResultOk) {
    apply_automation_point(inst, id, static_cast<float>(value));
  }
}

void apply_parameter_changes_at_once(PluginInstance& inst, v::IParameterChanges* changes) noexcept MERROW_NONBLOCKING {
  visit_parameter_queues(changes, [&](void* queue, v::ParamID id, std::int32_t points) {
    apply_last_point(inst, queue, id, points);
  });
}

// Reads point `c.index` of the cursor's queue; a point that cannot be read ends the queue.
void read_cursor_point(QueueCursor& c, std::size_t frames) noexcept MERROW_NONBLOCKING {
  if (c.index >= c.count) return;
  std::int32_t offset = 0;
  v::ParamValue value = 0.0;
  const auto& q = v::table_of<v::IParamValueQueueVtbl>(c.queue);
  if (q.getPoint(c.queue, c.index, &offset, &value) != v::kResultOk) {
    c.index = c.count;
    return;
  }
  c.offset = offset <= 0 ? 0 : std::min(static_cast<std::size_t>(offset), frames);
  c.value = value;
}

// Cursors on the block's queues; queues past the cursor capacity apply their last point at once.
std::size_t open_cursors(PluginInstance& inst, v::IParameterChanges* changes, std::size_t frames) noexcept MERROW_NONBLOCKING {
  std::size_t open = 0;
  visit_parameter_queues(changes, [&](void* queue, v::ParamID id, std::int32_t points) {
    if (open == inst.cursors.size()) {
      apply_last_point(inst, queue, id, points);
      return;
    }
    QueueCursor& c = inst.cursors[open++];
    c = QueueCursor{queue, id, points, 0, 0, 0.0};
    read_cursor_point(c, frames);
  });
  return open;
}

// Applies every point due at or before frame `at`; returns the offset of the next point
// still to come (`frames` when none).
std::size_t apply_due_points(PluginInstance& inst, std::size_t open, std::size_t at,
                             std::size_t frames) noexcept MERROW_NONBLOCKING {
  std::size_t next = frames;
  for (std::size_t i = 0; i < open; ++i) {
    QueueCursor& c = inst.cursors[i];
    while (c.index < c.count && c.offset <= at) {
      apply_automation_point(inst, c.id, static_cast<float>(c.value));
      ++c.index;
      read_cursor_point(c, frames);
    }
    if (c.index < c.count) next = std::min(next, c.offset);
  }
  return next;
}

// ---- channels and blocks ----

bool usable_channel(const float* p, std::size_t frames) noexcept {
  if (p == nullptr || reinterpret_cast<std::uintptr_t>(p) % alignof(float) != 0) return false;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  return frames * sizeof(float) <= UINTPTR_MAX - start;
}

bool ranges_overlap(const float* a, const float* b, std::size_t frames) noexcept {
  const auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
  const std::uintptr_t bytes = frames * sizeof(float);
  return x < y + bytes && y < x + bytes;
}

// `right` is null for a mono output.
void zero_outputs(float* left, float* right, std::size_t frames, v::AudioBusBuffers& out) noexcept {
  std::fill_n(left, frames, 0.0F);
  if (right != nullptr) std::fill_n(right, frames, 0.0F);
  out.silenceFlags = right != nullptr ? 3u : 1u;
}

// A refused block leaves no host garbage: the channels of the one output bus that can be
// reached (present, aligned, not wrapping, not overlapping one already cleared) are
// cleared over the block's declared length. Other sample sizes are not ours to write.
void zero_reachable_outputs(const v::ProcessData& data) noexcept MERROW_NONBLOCKING {
  if (data.numSamples <= 0 || data.symbolicSampleSize != v::kSample32) return;
  if (data.outputs == nullptr || data.numOutputs <= 0) return;
  v::AudioBusBuffers& bus = data.outputs[0];
  if (bus.numChannels <= 0 || bus.channelBuffers32 == nullptr) return;
  const auto frames = static_cast<std::size_t>(data.numSamples);
  float* cleared[2] = {nullptr, nullptr};
  for (std::int32_t c = 0; c < std::min(bus.numChannels, 2); ++c) {
    float* channel = bus.channelBuffers32[c];
    if (!usable_channel(channel, frames)) continue;
    if (cleared[0] != nullptr && ranges_overlap(cleared[0], channel, frames)) continue;
    std::fill_n(channel, frames, 0.0F);
    cleared[c] = channel;
    bus.silenceFlags |= std::uint64_t{1} << c;
  }
}

// The input's channels for the block, or none when no input bus is usable.
struct InputPair {
  const float* left = nullptr;
  const float* right = nullptr;
};
InputPair usable_input(const v::ProcessData& data, std::size_t frames) noexcept {
  if (data.numInputs <= 0 || data.inputs == nullptr) return {};
  const v::AudioBusBuffers& in = data.inputs[0];
  if (in.numChannels <= 0 || in.channelBuffers32 == nullptr) return {};
  const float* first = in.channelBuffers32[0];
  if (!usable_channel(first, frames)) return {};
  if (in.numChannels == 1) return {first, first};
  const float* second = in.channelBuffers32[1];
  // An unusable second channel reads as a mono input rather than leaving the host's
  // leftovers in the right output for the chain to fold in.
  return {first, usable_channel(second, frames) ? second : first};
}

// The block's output: the stereo pair, or one channel (right null) that takes the mono sum.
struct OutputPair {
  float* left = nullptr;
  float* right = nullptr;
};

// Frames [from, to) of the block through the chain. A stereo output is processed in place;
// a mono one through the staging pair, then summed.
void run_range(PluginInstance& inst, const InputPair& input, const OutputPair& out, std::size_t from,
               std::size_t to) noexcept MERROW_NONBLOCKING {
  float* stage_left = inst.scratch.data();
  float* stage_right = stage_left + kMaxBlockFrames;
  const bool mono = out.right == nullptr;
  // The corrector's delay comes in once the host has read a figure that holds it; then the
  // chain holds the signal that late even when the corrector went off again before this block
  // saw it, or the host's compensation would move it early by the delay.
  te::PreparedChain& counted = inst.engine->chain;
  counted.pitch_admitted = inst.store->pitch_admitted.load(std::memory_order_acquire) &&
                           inst.store->pitch_latency_counted.load(std::memory_order_acquire);
  if (!counted.pitch_latency_counted && !counted.pitch_hold_left.empty() && counted.pitch_admitted)
    counted.pitch_latency_counted = true;
  for (std::size_t at = from; at < to; at += kMaxBlockFrames) {
    const std::size_t n = std::min<std::size_t>(kMaxBlockFrames, to - at);
    float* left = mono ? stage_left : out.left + at;
    float* right = mono ? stage_right : out.right + at;
    if (input.left != nullptr) {
      // Read both inputs before writing either output: an input may alias the other output.
      std::copy_n(input.left + at, n, stage_left);
      std::copy_n(input.right + at, n, stage_right);
      if (!mono) {
        std::copy_n(stage_left, n, left);
        std::copy_n(stage_right, n, right);
      }
    } else if (mono) {
      std::fill_n(stage_left, n, 0.0F);
      std::fill_n(stage_right, n, 0.0F);
    }
    te::process_prepared_chain(inst.engine->chain, std::span<float>(left, n), std::span<float>(right, n));
    if (mono) {
      for (std::size_t i = 0; i < n; ++i) out.left[at + i] = 0.5F * (left[i] + right[i]);
    }
  }
  const te::PreparedChain& chain = inst.engine->chain;
  if (chain.pitch_latency_counted && !inst.store->pitch_delay_held.load(std::memory_order_relaxed))
    inst.store->pitch_delay_held.store(true, std::memory_order_release);
}

// The block split at its automation points: each point takes effect at its offset (or at
// the next split kMinSegmentFrames after the last one).
void run_block(PluginInstance& inst, const v::ProcessData& data, const OutputPair& out,
               std::size_t frames) noexcept MERROW_NONBLOCKING {
  const InputPair input = usable_input(data, frames);
  if (input.left == nullptr && out.right != nullptr) {
    // No usable input: process silence, never what the host left in the outputs.
    std::fill_n(out.left, frames, 0.0F);
    std::fill_n(out.right, frames, 0.0F);
  }
  const std::size_t open = open_cursors(inst, data.inputParameterChanges, frames);
  std::size_t at = 0;
  while (at < frames) {
    const std::size_t next = std::max(apply_due_points(inst, open, at, frames), std::min(at + kMinSegmentFrames, frames));
    run_range(inst, input, out, at, next);
    at = next;
  }
  apply_due_points(inst, open, frames, frames);
}

// The newest engine the main thread published becomes the audio side's; the one it
// replaces goes back to be freed there.
void adopt_published_engine(PluginInstance& inst) noexcept MERROW_NONBLOCKING {
  sync_core::RetireHandle<InstanceEngine>& inbox = inst.engine_channel.audio;
  if (!inbox.flush_overflow()) return;
  InstanceEngine* fresh = inbox.take_pending();
  if (fresh == nullptr) return;
  InstanceEngine* old = inst.engine.release();
  inst.engine.reset(fresh);
  inbox.spsc_ring_push(old);
}

// ---- process and tail ----

v::tresult process(void* self, v::ProcessData* data) noexcept MERROW_NONBLOCKING {
  PluginInstance& inst = *me(self);
  if (data == nullptr) return v::kInvalidArgument;
  if (data->numSamples < 0 || data->symbolicSampleSize != v::kSample32) {
    zero_reachable_outputs(*data);
    return v::kInvalidArgument;
  }
  const auto frames = static_cast<std::size_t>(data->numSamples);
  if (frames > inst.max_block.load(std::memory_order_acquire)) {
    zero_reachable_outputs(*data);
    return v::kInvalidArgument;
  }
  adopt_published_engine(inst);
  inst.store->take_pending_engine_snapshot(*inst.engine);
  v::IParameterChanges* changes = data->inputParameterChanges;
  if (frames == 0) {
    apply_parameter_changes_at_once(inst, changes);
    inst.store->publish_meters(*inst.engine);
    return v::kResultOk;
  }
  const auto refuse = [&] {
    apply_parameter_changes_at_once(inst, changes);
    zero_reachable_outputs(*data);
    return v::kInvalidArgument;
  };
  if (data->numOutputs != 1 || data->outputs == nullptr) return refuse();
  v::AudioBusBuffers& out = data->outputs[0];
  // One channel only where the host set a mono output bus.
  const bool mono_out = out.numChannels == 1 && inst.mono_output.load(std::memory_order_acquire);
  if ((out.numChannels != 2 && !mono_out) || out.channelBuffers32 == nullptr) return refuse();
  float* left = out.channelBuffers32[0];
  float* right = mono_out ? nullptr : out.channelBuffers32[1];
  if (!usable_channel(left, frames)) return refuse();
  if (!mono_out && (!usable_channel(right, frames) || ranges_overlap(left, right, frames))) return refuse();
  const bool run = inst.processing.load(std::memory_order_acquire) && inst.active.load(std::memory_order_acquire);
  if (!run) {
    apply_parameter_changes_at_once(inst, changes);
    zero_outputs(left, right, frames, out);
    return v::kResultOk;
  }
  auto all_zero = [frames](const float* p) {
    for (std::size_t i = 0; i < frames; ++i) {
      if (!(p[i] == 0.0F)) return false;
    }
    return true;
  };
  // A host idles with its transport stopped for a number of blocks that varies with its
  // load (an offline export too), and modulation and envelopes move on meanwhile. When only
  // silence went in and came out since the stop, nothing of that can be heard, so the start
  // of play resets it: the same start gives the same sound.
  const bool playing = data->processContext != nullptr && (data->processContext->state & v::kPlaying) != 0;
  bool reset = inst.reset_requested.exchange(false, std::memory_order_acq_rel);
  if (playing && !inst.transport_playing && inst.silent_since_stop) reset = true;
  if (reset) {
    te::reset_prepared_chain(inst.engine->chain);
    inst.silent_since_stop = true;
  }
  bool input_silent = true;
  if (!playing) {
    const InputPair input = usable_input(*data, frames);
    input_silent = input.left == nullptr || (all_zero(input.left) && all_zero(input.right));
  }
  // The corrector's delay, held since it went off so the host's compensation stayed right,
  // goes where the host was told it goes (settle_held_pitch_delay): from this block on.
  if (inst.store->pitch_release_requested.exchange(false, std::memory_order_acq_rel)) {
    if (inst.engine->chain.pitch_latency_counted) te::release_pitch_delay(inst.engine->chain);
    inst.store->pitch_delay_held.store(false, std::memory_order_release);
  }
  run_block(inst, *data, OutputPair{left, right}, frames);
  // Whether dropping the held delay now would lose nothing anyone hears.
  const te::PreparedChain& chain = inst.engine->chain;
  const bool hold_silent = chain.pitch_latency_counted &&
                           (te::pitch_delay_releasable(chain) || chain.pitch_hold_quiet >= chain.pitch_hold_left.size());
  inst.store->pitch_hold_silent.store(!playing && hold_silent, std::memory_order_release);
  inst.store->publish_meters(*inst.engine);
  const bool left_zero = all_zero(left);
  const bool right_zero = right == nullptr || all_zero(right);
  out.silenceFlags = (left_zero ? 1u : 0u) | (right != nullptr && right_zero ? 2u : 0u);
  if (!playing) {
    const bool quiet = input_silent && left_zero && right_zero;
    inst.silent_since_stop = (inst.transport_playing || inst.silent_since_stop) && quiet;
  }
  inst.transport_playing = playing;
  return v::kResultOk;
}

v::tresult process_guarded(void* self, v::ProcessData* data) {
  return v::guarded(v::kResultFalse, [&] { return process(self, data); });
}

std::uint32_t get_tail_samples(void* self) {
  return v::guarded(std::uint32_t{0}, [&] {
    const ParameterStore& store = *me(self)->store;
    const std::uint8_t mask = store.tail_mask();
    const auto ids = store.tail_unit_switch_ids();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if ((mask & (1u << i)) != 0 && store.slot(ids[i]).first >= 0.5F) return v::kInfiniteTail;
    }
    return std::uint32_t{0};
  });
}

// ---- the tables and the instance's life ----

constexpr v::IPluginBaseVtbl kBaseTable = {query_interface, add_ref, release, initialize, terminate};
constexpr v::IComponentVtbl kComponentTable = {
    query_interface, add_ref,      release,        initialize, terminate,           get_controller_class_id,
    set_io_mode,     get_bus_count, get_bus_info,  get_routing_info, activate_bus, set_active,
    component_set_state, component_get_state};
constexpr v::IAudioProcessorVtbl kProcessorTable = {
    query_interface, add_ref,          release,         set_bus_arrangements, get_bus_arrangement,
    can_process_sample_size, get_latency_samples, setup_processing, set_processing, process_guarded,
    get_tail_samples};
}  // namespace

void* plugin_instance_new() {
  auto* inst = new PluginInstance();  // an allocation failure ends the process, as for any host object
  inst->base = {&kBaseTable, inst};
  inst->component = {&kComponentTable, inst};
  inst->processor = {&kProcessorTable, inst};
  inst->controller = {&kEditControllerTable, inst};
  inst->units = {&kUnitInfoTable, inst};
  inst->programs = {&kProgramListDataTable, inst};
  inst->connection = {&kConnectionPointTable, inst};
  inst->engine = std::make_unique<InstanceEngine>();
  inst->engine->rack = te::default_rack_state();
  inst->engine->chain = te::prepare_engine_chain(48000, inst->engine->rack);
  inst->store = std::make_shared<ParameterStore>(48000);
  inst->host_link = std::make_shared<HostLink>(inst->store);
  inst->scratch.assign(2 * static_cast<std::size_t>(kMaxBlockFrames), 0.0F);
  return &inst->base;
}


v::tresult instance_query_interface(PluginInstance* self, const std::uint8_t* iid, void** obj) {
  if (obj == nullptr) return v::kInvalidArgument;
  *obj = nullptr;
  if (iid == nullptr) return v::kInvalidArgument;
  void* found = nullptr;
  if (v::iid_equal(iid, v::kFUnknownIid) || v::iid_equal(iid, v::kIPluginBaseIid)) {
    found = &self->base;
  } else if (v::iid_equal(iid, v::kIComponentIid)) {
    found = &self->component;
  } else if (v::iid_equal(iid, v::kIAudioProcessorIid)) {
    found = &self->processor;
  } else if (v::iid_equal(iid, v::kIEditControllerIid)) {
    found = &self->controller;
  } else if (v::iid_equal(iid, v::kIUnitInfoIid)) {
    found = &self->units;
  } else if (v::iid_equal(iid, v::kIProgramListDataIid)) {
    found = &self->programs;
  } else if (v::iid_equal(iid, v::kIConnectionPointIid)) {
    found = &self->connection;
  } else {
    return v::kNoInterface;
  }
  instance_add_ref(self);
  *obj = found;
  return v::kResultOk;
}

std::uint32_t instance_add_ref(PluginInstance* self) {
  const std::int64_t count = self->references.fetch_add(1, std::memory_order_seq_cst) + 1;
  if (count <= 0) {
    // A count past the 63-bit range: refuse the reference rather than take the host down.
    self->references.fetch_sub(1);
    return 0xFFFFFFFFu;
  }
  return static_cast<std::uint32_t>(count);
}

std::uint32_t instance_release(PluginInstance* self) {
  const std::int64_t count = self->references.fetch_sub(1, std::memory_order_seq_cst) - 1;
  if (count == 0) {
    disconnect_component(*self);
    delete self;
  }
  return static_cast<std::uint32_t>(std::max<std::int64_t>(count, 0));
}

v::tresult instance_initialize(PluginInstance* self, void* host_context) {
  HostLink::HostCall call(*self->host_link);
  self->host_link->clear_terminated();
  self->host_link->use_context_run_loop(host_context);
  return v::kResultOk;
}

v::tresult instance_terminate(PluginInstance* self) {
  self->processing.store(false, std::memory_order_release);
  self->active.store(false, std::memory_order_release);
  self->store->processor_active.store(false, std::memory_order_release);
  self->host_link->shut_down();
  return v::kResultOk;
}

std::uint32_t instance_latency_samples(const PluginInstance& self) { return self.store->reported_latency(); }

void queue_latency_report(PluginInstance& self, bool rack_moved) {
  if (!rack_moved || !self.active.load(std::memory_order_acquire)) return;
  const ParameterStore& store = *self.store;
  const bool new_guard = static_cast<std::uint8_t>(store.guard_mode()) != self.activated_guard.load(std::memory_order_acquire);
  const bool lower = te::rack_latency_samples(store.current_rack_state(), store.sample_rate.load(std::memory_order_acquire)) <
                     store.latency_samples.load(std::memory_order_acquire);
  if (new_guard || lower) self.host_link->queue_editor_message({EditorMessageKind::Restart, 0, 0.0});
}

HostValues host_values(const PluginInstance& self) {
  HostValues values;
  for (std::uint32_t id = 0; id < te::kParameterCount; ++id)
    values.rack[id] = self.store->read_parameter_normalized(id);
  values.program = self.program_value.load(std::memory_order_acquire);
  return values;
}

void tell_moved_values(PluginInstance& self, const HostValues& before, bool program_too) {
  std::array<EditorMessage, te::kParameterCount + 1> moved{};
  std::size_t count = 0;
  for (std::uint32_t id = 0; id < te::kParameterCount; ++id) {
    const float now = self.store->read_parameter_normalized(id);
    if (now != before.rack[id]) moved[count++] = {EditorMessageKind::PerformEdit, id, now};
  }
  // A state's voice moves the program change (one the host made it knows).
  const double program = self.program_value.load(std::memory_order_acquire);
  if (program_too && program != before.program) moved[count++] = {EditorMessageKind::PerformEdit, kProgramParameterId, program};
  self.host_link->perform_now(std::span<const EditorMessage>(moved.data(), count));
  // A newer load on another of the host's threads may have told its values before these
  // went out: what the store holds now is told again, so the host's copy ends as the store.
  for (int pass = 0; pass < 3 && count > 0; ++pass) {
    std::size_t stale = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t id = moved[i].id;
      const double now = id == kProgramParameterId ? self.program_value.load(std::memory_order_acquire)
                                                   : static_cast<double>(self.store->read_parameter_normalized(id));
      if (now != moved[i].value) moved[stale++] = {EditorMessageKind::PerformEdit, id, now};
    }
    count = stale;
    if (count > 0) self.host_link->perform_now(std::span<const EditorMessage>(moved.data(), count));
  }
}

v::tresult save_instance_state(PluginInstance* self, void* stream) {
  if (stream == nullptr) return v::kInvalidArgument;
  std::vector<std::uint8_t> chunk = encode_state_chunk(self->store->current_rack_state());
  if (const auto voice = self->store->voice().second) append_state_voice(chunk, *voice);
  return write_length_prefixed(stream, chunk);
}

v::tresult load_instance_state(PluginInstance* self, void* stream) {
  auto bytes = read_length_prefixed(stream);
  if (!bytes) return v::kInvalidArgument;
  // Decided now: a pick the host makes meanwhile on another thread never lands over the state.
  const std::uint64_t ticket = self->store->rack_turns.ask();
  auto rack = decode_state_chunk(*bytes, self->store->current_rack_state());
  if (!rack) return v::kInvalidArgument;
  // The voice the state was saved with, or none: what the editor and the host's program
  // show follows the state, not a program picked before it.
  const std::optional<CurrentVoice> voice = read_state_voice(*bytes);
  const double program = program_value_of_voice(voice);
  self->store->rack_turns.apply(ticket, [&] {
    const bool guard_changed = apply_rack_for_host(*self->store, *self->host_link, *rack);
    queue_latency_report(*self, guard_changed && self->active.load(std::memory_order_acquire));
    self->store->set_voice(voice);
    self->program_value.store(program, std::memory_order_release);
    self->program_set.store(true, std::memory_order_release);
    // Every parameter may have moved: the host reads them all again, told before the load
    // returns (or by the next delivery when the load came from inside one); a latency it
    // has not heard of goes with the next delivery.
    self->host_link->queue_editor_message({EditorMessageKind::RestartValues, 0, 0.0});
  });
  self->host_link->loads_in_sequence.fetch_add(1, std::memory_order_acq_rel);
  // The audio side takes the new rack at its next block.
  return v::kResultOk;
}

}  // namespace tessarynth
