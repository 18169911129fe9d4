// One hosted VST3 effect: the component, its processor and edit controller, the host
// objects handed to the plug-in, the negotiated buses with host-owned audio storage, and
// the processing state. Used by one thread at a time (the shared handle serialises it).
// Creation and teardown follow the plug-in's lifecycle (initialize, controller hand-shake,
// setup, activation; deactivation, disconnect, terminate); the module stays loaded while
// the instance lives.
//
// A prepared instance is active and processing at (prepared rate, prepared block, I/O
// generation). A restartComponent from the plug-in moves the generation or sets the latency
// flag; renders then refuse until setup_processing or refresh_after_restart prepares again.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vst3-host-core/automation.hpp"
#include "vst3-host-core/bus_layout.hpp"
#include "vst3-host-core/host_error.hpp"
#include "vst3-host-core/host_objects.hpp"
#include "vst3-host-core/module_registry.hpp"
#include "vst3-host-core/output_capture.hpp"
#include "vst3-host-core/plugin_state.hpp"
#include "vst3-host-core/render_request.hpp"

namespace vst3_host_core {

inline constexpr std::size_t kQueuedEditLimit = 4096;
inline constexpr std::size_t kInputQueueCount = 256;
inline constexpr std::size_t kInputEventCount = 256;

struct InstanceConfig {
  std::string host_name = "Merrow";
  double sample_rate = 48000.0;
  std::size_t max_block = 4096;
  bool offline = false;
  LayoutRequest layout = InsertLayout{};
  std::optional<std::vector<std::uint32_t>> event_inputs;  // none: default event handling
  std::optional<OutputCaptureConfig> capture;
};

struct BounceResult {
  std::vector<float> left, right;
  std::uint32_t tail_kind = 0;  // 0 none, 1 finite, 2 infinite
  std::uint32_t reported_tail = 0;
  std::size_t tail_frames = 0;
  std::uint32_t latency = 0;
};

struct QueuedEdit {
  double value = 0.0;
  std::uint32_t id = 0;
  std::int32_t offset = 0;
};

// Everything needed to build an offline copy of a live instance.
struct ReplacementSource {
  DiscoveredClass cls;
  std::string host_name;
  LayoutRequest layout;
  std::optional<std::vector<std::uint32_t>> event_inputs;
  std::optional<OutputCaptureConfig> capture;
  std::optional<MidiMappingConfig> midi_mapping;
  LiveModuleHandle module;
  StateBlocks state;
};

// An editor view of an instance; the view keeps its module loaded.
struct EditorViewRef {
  void* view = nullptr;  // IPlugView, one reference owned here
  LiveModuleHandle module;
  EditorViewRef() = default;
  EditorViewRef(void* v, LiveModuleHandle m) : view(v), module(std::move(m)) {}
  EditorViewRef(EditorViewRef&& o) noexcept : view(std::exchange(o.view, nullptr)), module(std::move(o.module)) {}
  EditorViewRef& operator=(EditorViewRef&&) = delete;
  ~EditorViewRef();
};

class HostedPlugin {
 public:
  // Realtime or offline instance (config.offline); `saved` is restored before the setup.
  static std::expected<std::unique_ptr<HostedPlugin>, HostError> create(
      LiveModuleHandle module, const DiscoveredClass& cls, const InstanceConfig& config,
      const std::optional<SavedPluginState>& saved = std::nullopt);
  // Offline copy built from a captured source: its layout, selections and state.
  static std::expected<std::unique_ptr<HostedPlugin>, HostError> create_offline(
      const ReplacementSource& source, std::size_t max_block, double sample_rate);
  ~HostedPlugin();
  HostedPlugin(const HostedPlugin&) = delete;
  HostedPlugin& operator=(const HostedPlugin&) = delete;

  // (Re)prepares processing; returns at once when nothing changed.
  std::expected<void, HostError> setup_processing(std::size_t max_block, double sample_rate);
  // Prepares again after a latency change (or when not processing); returns the latency.
  std::expected<std::uint32_t, HostError> refresh_after_restart();
  void deactivate();

  // ---- rendering ----
  // Insert layout only: renders min(left, right) frames in place with note and VST3 events.
  std::expected<void, HostError> render_stereo(std::span<float> left, std::span<float> right,
                                               std::span<const NoteEvent> notes = {},
                                               std::span<const RoutedEvent> events = {},
                                               ProcessClock clock = DefaultClock{});
  std::expected<void, HostError> render_stereo_checked(std::span<float> left, std::span<float> right,
                                                       const RenderRequest& request, bool check_layout);
  std::expected<void, HostError> render_block(std::size_t frames, const RenderRequest& request,
                                              std::span<float> left, std::span<float> right);
  // The plain insert path: no events, default clock.
  std::expected<void, HostError> process_stereo(std::span<float> left, std::span<float> right) {
    return render_stereo(left, right);
  }
  // Offline render with latency compensation: the output keeps the input's length plus the
  // rendered tail (at most max_tail frames), aligned as if the plug-in had no latency.
  std::expected<BounceResult, HostError> bounce_offline(std::vector<float> left,
                                                        std::vector<float> right,
                                                        const RenderRequest& request,
                                                        std::size_t max_tail);
  std::expected<BounceResult, HostError> bounce_offline(std::vector<float> left,
                                                        std::vector<float> right,
                                                        std::size_t max_tail) {
    return bounce_offline(std::move(left), std::move(right), RenderRequest{}, max_tail);
  }
  std::expected<ReplacementSource, HostError> capture_replacement_source();
  // The sidechain bus's channel count (0 without one), or why the stereo entry points refuse.
  std::expected<std::size_t, HostError> stereo_layout_check() const;

  // ---- automation, events, MIDI mapping ----
  std::expected<void, HostError> prepare_midi_mapping(const MidiMappingConfig& config);
  std::expected<void, HostError> check_event_input(const RenderRequest& request, std::size_t frames) const;
  std::expected<void, HostError> map_controller_events(const RenderRequest& request, std::size_t frames) const;
  const std::optional<MidiControllerMapping>& midi_mapping() const { return mapping_; }

  // Queues a parameter change (normalized value) for the start of the next render.
  bool queue_parameter_change(std::uint32_t id, double value);

  // ---- state, presets, editor ----
  std::uint32_t latency_samples() const;
  std::expected<SavedPluginState, HostError> read_state() const;
  std::expected<void, HostError> restore_instance_state(const SavedPluginState& saved);
  std::expected<void, HostError> restore_state(const SavedPluginState& saved) {
    return restore_instance_state(saved);
  }
  std::vector<ProgramEntry> program_lists() const;
  std::expected<std::pair<ProgramEntry, SavedPluginState>, HostError> apply_preset(std::uint64_t index);
  std::expected<std::pair<ProgramEntry, SavedPluginState>, HostError> apply_preset_by_name(
      std::string_view name);
  std::optional<EditorViewRef> create_editor_view();

  // ---- observation ----
  const DiscoveredClass& discovered_class() const { return class_; }
  const std::string& class_uid() const { return class_.uid; }
  const std::string& host_name() const { return config_.host_name; }
  const LayoutRequest& layout_request() const { return config_.layout; }
  const BusLayout& bus_layout() const { return layout_; }
  const std::vector<EventBusDescriptor>& prepared_event_inputs() const { return event_inputs_; }
  std::optional<std::size_t> sidechain_bus() const { return sidechain_bus_; }
  bool offline() const { return config_.offline; }
  bool active() const { return active_; }
  bool processing() const { return processing_; }
  double prepared_rate() const { return prepared_rate_; }
  std::size_t prepared_block() const { return prepared_block_; }
  bool has_separate_controller() const { return separate_; }
  bool components_connected() const { return connected_; }
  void* component() const { return component_; }
  void* controller() const { return controller_; }
  void* processor() const { return processor_; }
  void* component_handler() const { return handler_; }
  void* host_application() const { return host_app_; }
  OutputCapture* output_capture() const { return capture_.get(); }
  // The events the output capture took in the last completed render, routed onward for the
  // event input of another render (its RenderRequest's events and routing), at this
  // instance's rate; NoCompletedEventOutputBlock without such a block.
  std::expected<CompletedEventBlock, HostError> completed_event_block() const;

 private:
  HostedPlugin() = default;
  static std::expected<std::unique_ptr<HostedPlugin>, HostError> build(
      LiveModuleHandle module, const DiscoveredClass& cls, const InstanceConfig& config,
      const StateBlocks* blocks, const SavedPluginState* saved);
  std::expected<void, HostError> setup_steps(std::size_t block, double rate);
  std::expected<void, HostError> status_check() const;
  std::expected<void, HostError> process_chunk(std::size_t start, std::size_t end, const ChunkClock& clock);
  void assemble_buses(std::span<const float> left, std::span<const float> right,
                      const std::optional<StereoSidechain>& sidechain, std::size_t start,
                      std::size_t frames);
  void read_back(std::span<float> left, std::span<float> right, std::size_t start,
                 std::size_t frames) const;
  void rebuild_buffers(const BusLayout& layout, std::size_t block);

  LiveModuleHandle module_;
  DiscoveredClass class_;
  InstanceConfig config_;
  void* host_app_ = nullptr;
  void* handler_ = nullptr;
  void* input_changes_ = nullptr;
  void* input_events_ = nullptr;
  void* output_changes_ = nullptr;  // empty, takes no queue: for blocks nothing captures
  void* component_ = nullptr;
  void* processor_ = nullptr;
  void* controller_ = nullptr;
  bool separate_ = false;
  bool connected_ = false;
  bool active_ = false;
  bool processing_ = false;
  double prepared_rate_ = 0.0;
  std::size_t prepared_block_ = 0;
  std::uint32_t prepared_io_generation_ = 0;
  std::optional<std::vector<std::uint32_t>> selection_;  // sorted event input selection
  std::vector<EventBusDescriptor> event_inputs_;
  std::vector<QueuedEdit> queued_edits_;
  std::vector<PendingEdit> edit_scratch_;
  std::optional<MidiControllerMapping> mapping_;
  std::size_t mapped_ids_ = 0;  // distinct ids the input changes were sized for
  std::unique_ptr<OutputCapture> capture_;

  BusLayout layout_;
  struct Bus {
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;
    bool active = false;
  };
  std::vector<Bus> inputs_, outputs_;
  std::optional<std::size_t> sidechain_bus_;
  std::vector<std::uint8_t> bus_records_;  // AudioBusBuffers of inputs then outputs
};

}  // namespace vst3_host_core
