// The engine's handle on a live insert: the hosted instance behind a mutex, with a bypass
// flag and a wet/dry mix the user interface changes without the lock. Clones share all
// three; the instance is torn down when the last clone goes.
//
// A call into the plug-in that throws while the lock is held marks the handle poisoned:
// processing and capture then report SharedProcessorUnavailable, setup, state and presets
// report StateEncoding "plugin mutex poisoned", program lists come back empty, editor
// creation gives none and reset does nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "vst3-host-core/hosted_plugin.hpp"

namespace vst3_host_core {

inline constexpr float kFullyWet = 0.9999f;

class SharedHostedPlugin;

struct SharedEditorView;

class SharedHostedPlugin {
 public:
  static SharedHostedPlugin share(std::unique_ptr<HostedPlugin> instance);

  const DiscoveredClass& discovered_class() const { return *class_; }
  void set_bypass(bool on) { bypass_->store(on, std::memory_order_relaxed); }
  bool bypass() const { return bypass_->load(std::memory_order_relaxed); }
  void set_mix(float mix) { mix_->store(mix, std::memory_order_relaxed); }
  float mix() const { return mix_->load(std::memory_order_relaxed); }
  bool poisoned() const;
  // Whether both handles are clones of one instance.
  bool same_instance(const SharedHostedPlugin& other) const noexcept { return slot_ == other.slot_; }

  // Renders min(left, right) frames in place under the lock, mixed with the dry signal
  // when the mix is below fully wet; bypass or a mix of 0 leave the audio untouched.
  std::expected<void, HostError> process_insert(std::span<float> left, std::span<float> right,
                                                std::span<const NoteEvent> notes = {},
                                                std::span<const RoutedEvent> events = {},
                                                ProcessClock clock = DefaultClock{});
  std::expected<void, HostError> process_insert_block(std::span<float> left, std::span<float> right,
                                                      ProcessClock clock = DefaultClock{}) {
    return process_insert(left, right, {}, {}, std::move(clock));
  }
  std::expected<void, HostError> locked_setup_processing(std::size_t max_block, double sample_rate);
  // Never waits: a lock held elsewhere (or poisoned) means nothing happens.
  void reset_processing();
  // The same, waiting for the lock: for workers that must not carry an earlier tail.
  void locked_reset_processing();
  std::expected<SavedPluginState, HostError> locked_instance_state();
  // The same without waiting: none while the lock is held elsewhere (a render, say).
  std::optional<std::expected<SavedPluginState, HostError>> try_locked_instance_state();
  std::vector<ProgramEntry> locked_program_lists();
  std::expected<std::pair<ProgramEntry, SavedPluginState>, HostError> locked_apply_preset(std::uint64_t index);
  std::optional<SharedEditorView> locked_create_editor_view();
  std::expected<ReplacementSource, HostError> locked_capture_replacement_source();
  // HostedPlugin::completed_event_block under the lock: how a consumer takes the events the
  // instance's output capture took in its last render.
  std::expected<CompletedEventBlock, HostError> locked_completed_event_block();

  // Runs `f` on the instance under the lock (tests and the engine's own helpers).
  template <class F>
  auto with_instance(F&& f) -> std::optional<decltype(f(std::declval<HostedPlugin&>()))> {
    std::lock_guard lock(slot_->mutex);
    if (slot_->poisoned) return std::nullopt;
    // A plug-in that throws under the lock poisons the handle, as the locked calls do.
    try {
      return f(*slot_->plugin);
    } catch (...) {
      slot_->poisoned = true;
      return std::nullopt;
    }
  }

 private:
  struct Slot {
    std::mutex mutex;
    bool poisoned = false;  // guarded by mutex
    std::unique_ptr<HostedPlugin> plugin;
  };
  std::shared_ptr<const DiscoveredClass> class_;
  std::shared_ptr<Slot> slot_;
  std::shared_ptr<std::atomic<bool>> bypass_;
  std::shared_ptr<std::atomic<float>> mix_;
};

struct SharedEditorView {
  DiscoveredClass cls;
  SharedHostedPlugin owner;
  EditorViewRef view;  // keeps the module loaded
};

}  // namespace vst3_host_core
