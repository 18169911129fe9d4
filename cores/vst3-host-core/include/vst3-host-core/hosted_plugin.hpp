// One hosted VST3 effect in the insert layout: stereo main input and output (bus 0 of each
// direction), other buses kept inactive. Used by one thread at a time. Creation and
// teardown follow the plug-in's lifecycle (initialize, controller hand-shake, setup,
// activation; deactivation, disconnect, terminate), and the module stays loaded while the
// instance lives.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vst3-host-core/host_error.hpp"
#include "vst3-host-core/module_registry.hpp"
#include "vst3-host-core/plugin_state.hpp"

namespace vst3_host_core {

struct InstanceConfig {
  std::string host_name = "Merrow";
  double sample_rate = 48000.0;
  std::size_t max_block = 4096;
  bool offline = false;
};

struct BounceResult {
  std::vector<float> left, right;
  std::uint32_t tail_kind = 0;  // 0 none, 1 finite, 2 infinite
  std::uint32_t reported_tail = 0;
  std::size_t tail_frames = 0;
  std::uint32_t latency = 0;
};

class HostedPlugin {
 public:
  static std::expected<std::unique_ptr<HostedPlugin>, HostError> create(
      LiveModuleHandle module, const DiscoveredClass& cls, const InstanceConfig& config,
      const std::optional<SavedPluginState>& saved = std::nullopt);
  ~HostedPlugin();
  HostedPlugin(const HostedPlugin&) = delete;
  HostedPlugin& operator=(const HostedPlugin&) = delete;

  // Runs left/right (equal lengths) through the plug-in in place, in blocks of at most the
  // prepared block; samples that come back not finite become 0.
  std::expected<void, HostError> process_stereo(std::span<float> left, std::span<float> right);

  // Offline render with latency compensation: the output keeps the input's length plus the
  // rendered tail (at most max_tail frames), aligned as if the plug-in had no latency.
  std::expected<BounceResult, HostError> bounce_offline(std::vector<float> left,
                                                        std::vector<float> right,
                                                        std::size_t max_tail);

  // Queues a parameter change (normalized value) for the start of the next processed block.
  bool queue_parameter_change(std::uint32_t id, double value);

  std::uint32_t latency_samples() const;
  std::expected<SavedPluginState, HostError> read_state() const;
  std::expected<void, HostError> restore_state(const SavedPluginState& saved);

  const std::string& class_uid() const { return uid_; }
  bool has_separate_controller() const { return separate_; }
  void* component() const { return component_; }
  void* controller() const { return controller_; }
  void* processor() const { return processor_; }

 private:
  HostedPlugin() = default;
  std::expected<void, HostError> setup_processing();
  void deactivate();

  LiveModuleHandle module_;
  std::string uid_;
  InstanceConfig config_;
  std::size_t block_ = 0;
  void* host_app_ = nullptr;
  void* handler_ = nullptr;
  void* input_changes_ = nullptr;
  void* input_events_ = nullptr;
  void* component_ = nullptr;
  void* processor_ = nullptr;
  void* controller_ = nullptr;
  bool separate_ = false;
  bool connected_ = false;
  bool active_ = false;
  bool processing_ = false;
  struct Bus {
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;
  };
  std::vector<Bus> inputs_, outputs_;
  std::vector<std::uint8_t> bus_records_;  // AudioBusBuffers of inputs then outputs
};

}  // namespace vst3_host_core
