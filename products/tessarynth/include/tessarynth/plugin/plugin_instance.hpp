// The plug-in's single class: one object that is component, audio processor, edit
// controller, unit information and program list data at once. Hosts reach it only through
// the interface tables; these functions are its C++ face for the factory and the tests.
//
// Threads: the host's main thread for setup, state and controller calls; its audio thread
// for process, which never locks or waits. The main thread builds engines and publishes
// them through a swap channel; the audio thread adopts the newest at the start of a block
// and hands the one it replaced back to be freed by the next publisher.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sync-core/spsc_ring.hpp"
#include "tessarynth/plugin/host_link.hpp"
#include "tessarynth/plugin/parameter_store.hpp"
#include "vst3-abi/guarded.hpp"
#include "vst3-abi/vst3_abi.hpp"

namespace tessarynth {

inline constexpr std::array<std::uint8_t, 16> kClassId = {'T', 'e', 's', 's', 'a', 'r', 'y', 'n',
                                                          't', 'h', 'E', 'f', 'f', 'e', 'c', 't'};
inline constexpr std::uint32_t kMaxBlockFrames = 8192;
inline constexpr std::int32_t kUnitCount = 23;
inline constexpr std::int32_t kFactoryProgramCount = 28;
// The program-change parameter, after the rack's 225 (whose ids never move): hosts reach
// the voice list only through it, in the root unit that owns the list.
inline constexpr std::uint32_t kProgramParameterId = 225;

struct PluginInstance;

// One host parameter queue while a block is split at its points: the next point not yet
// applied.
struct QueueCursor {
  void* queue = nullptr;
  std::uint32_t id = 0;
  std::int32_t count = 0;
  std::int32_t index = 0;
  std::size_t offset = 0;
  double value = 0.0;
};
// Queues split a block only this many frames apart at the least; a point that falls
// closer to the last split takes effect at the next one.
inline constexpr std::size_t kMinSegmentFrames = 16;

// One table pointer of the object, followed by the way back to the object. The host sees
// only the first word.
struct InterfaceSlot {
  const void* table;
  PluginInstance* owner;
};

// How far a program pick has gone inside the host's call: its voice's rack built (a user
// voice read from its file), or that rack in the store with the program and the voice still
// to follow.
enum class PickStage : std::uint8_t { RackBuilt, RackApplied };

struct PluginInstance {
  InterfaceSlot base;        // IPluginBase, also FUnknown
  InterfaceSlot component;   // IComponent
  InterfaceSlot processor;   // IAudioProcessor
  InterfaceSlot controller;  // IEditController
  InterfaceSlot units;       // IUnitInfo
  InterfaceSlot programs;    // IProgramListData
  InterfaceSlot connection;  // IConnectionPoint
  std::atomic<std::int64_t> references{1};
  // A host that makes the controller an object of its own (JUCE 6's, asking the factory for
  // the controller class first) creates a second instance for it and connects the two: that
  // controller then serves the component's store, link and programs, so the host's values
  // are the processor's at once and its handler hears the processor's latency. Set when the
  // factory made this instance for IEditController; the component it serves, one reference
  // held, while connected.
  std::atomic<bool> made_as_controller{false};
  std::atomic<PluginInstance*> component_peer{nullptr};

  std::shared_ptr<ParameterStore> store;
  std::shared_ptr<HostLink> host_link;
  // Main-thread side: held while an engine is built and published.
  std::mutex setup_mutex;
  std::uint32_t setup_rate = 48000;  // under setup_mutex
  std::uint32_t activated_rate = 0;  // the rate of the last activation (0: none yet); under setup_mutex
  // The guard mode the last activation fixed (its look-ahead is in the latency until the next).
  std::atomic<std::uint8_t> activated_guard{0};
  sync_core::SwapChannel<InstanceEngine> engine_channel = sync_core::swap_channel_fixed<InstanceEngine, 4>();
  // Audio side: the engine process runs, never null.
  std::unique_ptr<InstanceEngine> engine;
  // One per queue of the block being processed (a host sends at most one per parameter).
  std::array<QueueCursor, tessarynth_engine::kParameterCount> cursors{};
  std::atomic<std::uint64_t> max_block{kMaxBlockFrames};
  std::atomic<std::int32_t> selected_unit{0};
  // The program-change parameter's value as last selected, and whether a program pick or a
  // state load set it (a fresh instance's value names no program yet).
  std::atomic<double> program_value{0.0};
  std::atomic<bool> program_set{false};
  // Called on the host's thread at each stage of a program pick: tests park a pick there to
  // run a host call beside it. Null in a host.
  std::atomic<void (*)(PluginInstance&, PickStage)> pick_probe{nullptr};
  // Set by setupProcessing, taken by the next activation: the host prepared it.
  std::atomic<bool> prepared{true};
  // The host set a mono input bus, a mono output bus (mono in, mono out).
  std::atomic<bool> mono_input{false};
  std::atomic<bool> mono_output{false};
  std::atomic<bool> active{false};
  std::atomic<bool> processing{false};
  // Set by activation and by a stop or restart of processing; the audio thread resets the
  // chain's time-varying state before the next block it processes, so an export repeats exactly.
  std::atomic<bool> reset_requested{false};
  // Audio side: whether the host's transport played in the last block, and whether only
  // silence went in and came out since it stopped (or since the last reset).
  bool transport_playing = false;
  bool silent_since_stop = true;
  // Input staged here before it reaches the outputs, so an input that aliases an output
  // channel is read before anything is written.
  std::vector<float> scratch;

  PluginInstance() = default;
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;
};

// A new instance with one reference, returned as its FUnknown (IPluginBase) pointer.
void* plugin_instance_new();
PluginInstance* instance_of(void* interface_pointer) noexcept;

// Shared by the tables (defined in plugin_instance.cpp).
vst3_abi::tresult instance_query_interface(PluginInstance* self, const std::uint8_t* iid, void** obj);
std::uint32_t instance_add_ref(PluginInstance* self);
std::uint32_t instance_release(PluginInstance* self);
vst3_abi::tresult instance_initialize(PluginInstance* self, void* host_context);
vst3_abi::tresult instance_terminate(PluginInstance* self);
// The instance whose store, link and programs the controller interfaces of `self` serve:
// its connected component, or itself.
PluginInstance& controller_target(PluginInstance& self) noexcept;
// Ends the connection of a controller instance to its component (the host's handler goes
// back to the controller's own link).
void disconnect_component(PluginInstance& controller);
vst3_abi::tresult load_instance_state(PluginInstance* self, void* stream);
vst3_abi::tresult save_instance_state(PluginInstance* self, void* stream);
// The program-change value of the voice a state carries (the first program without one).
double program_value_of_voice(const std::optional<CurrentVoice>& voice);
// The latency getLatencySamples answers now: the activation's engine while active, else the
// store's rack at the set-up rate.
std::uint32_t instance_latency_samples(const PluginInstance& self);
// A latency the host has not heard of is reported by every delivery by itself; this asks
// the host of an active processor to activate it again when `rack_moved` (the caller's rack
// change moved the guard mode or the latency) left a figure only an activation brings: a
// new guard mode, or a lower latency (the corrector's delay stays until then, or until the
// audio side gives it back). Host's main
// thread.
void queue_latency_report(PluginInstance& self, bool rack_moved);
// Every value as the host reads it (getParamNormalized: the rack's and the program change),
// before a load inside a host call; tell_moved_values then tells the host of those the load
// changed (HostLink::perform_now).
struct HostValues {
  std::array<float, tessarynth_engine::kParameterCount> rack{};
  double program = 0.0;
};
HostValues host_values(const PluginInstance& self);
void tell_moved_values(PluginInstance& self, const HostValues& before, bool program_too);

extern const vst3_abi::IEditControllerVtbl kEditControllerTable;
extern const vst3_abi::IUnitInfoVtbl kUnitInfoTable;
extern const vst3_abi::IProgramListDataVtbl kProgramListDataTable;
extern const vst3_abi::IConnectionPointVtbl kConnectionPointTable;

}  // namespace tessarynth
