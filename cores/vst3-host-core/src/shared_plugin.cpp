/*
 * Puts one hosted plug-in behind a mutex, so that handles sharing the same slot can call it one at
 * a time. A call that reaches the plug-in first takes the lock and checks the poisoned flag. If an
 * exception escapes, the flag is set, and since nothing here clears it, later calls stop before
 * the plug-in. Errors returned as values pass through and leave the flag alone. Bypass and mix are
 * atomics outside the slot, so process_insert can read them without waiting for the lock.
 */
#include "vst3-host-core/shared_plugin.hpp"

#include <cmath>
#include <vector>

#include "vst3-abi/vst3_abi.hpp"

namespace vst3_host_core {

namespace {

// Setup, state reads and preset changes report poisoning with this kind. Rendering, replacement
// capture and event blocks use SharedProcessorUnavailable instead.
HostError poisoned_state() { return HostError::with_text(HostErrorKind::StateEncoding, "plugin mutex poisoned"); }

}  // namespace

// The instance must not be null: it is dereferenced here, and later calls use the slot's plug-in
// without checking it. A new handle starts with bypass off and mix at 1.0, fully wet.
SharedHostedPlugin SharedHostedPlugin::share(std::unique_ptr<HostedPlugin> instance) {
  SharedHostedPlugin h;
  // Has to come before the move below, which empties the pointer this reads from. The separate
  // copy lets the class be read without the slot's lock.
  h.class_ = std::make_shared<const DiscoveredClass>(instance->discovered_class());
  h.slot_ = std::make_shared<Slot>();
  h.slot_->plugin = std::move(instance);
  h.bypass_ = std::make_shared<std::atomic<bool>>(false);
  h.mix_ = std::make_shared<std::atomic<float>>(1.0f);
  return h;
}

bool SharedHostedPlugin::poisoned() const {
  std::lock_guard lock(slot_->mutex);
  return slot_->poisoned;
}

// Renders in place over the common length of both channels; samples past the shorter one stay
// untouched. Bypass or a mix of zero returns success before the lock is taken, so neither a busy
// nor a poisoned slot shows up as an error then.
std::expected<void, HostError> SharedHostedPlugin::process_insert(std::span<float> left, std::span<float> right,
                                                                  std::span<const NoteEvent> notes,
                                                                  std::span<const RoutedEvent> events,
                                                                  ProcessClock clock) {
  if (bypass()) return {};
  const float mix = this->mix();
  // A NaN mix also fails the kFullyWet test below, so it ends up on the path that renders without
  // blending.
  if (mix <= 0.0f) return {};  // NaN is not below 0
  std::lock_guard lock(slot_->mutex);
  if (slot_->poisoned) return std::unexpected(HostError::simple(HostErrorKind::SharedProcessorUnavailable));
  const std::size_t n = std::min(left.size(), right.size());
  try {
    if (mix < kFullyWet) {
      // The render overwrites its input, so the dry signal must be copied first.
      const std::vector<float> dry_left(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(n));
      const std::vector<float> dry_right(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(n));
      auto r = slot_->plugin->render_stereo(left.first(n), right.first(n), notes, events, std::move(clock));
      if (!r) return r;
      for (std::size_t i = 0; i < n; ++i) {
        // Linear blend: with mix 0.25, a wet sample of 0.8 and a dry one of 0.4 give 0.2 + 0.3 =
        // 0.5.
        left[i] = left[i] * mix + dry_left[i] * (1.0f - mix);
        right[i] = right[i] * mix + dry_right[i] * (1.0f - mix);
      }
      return {};
    }
    return slot_->plugin->render_stereo(left.first(n), right.first(n), notes, events, std::move(clock));
  } catch (...) {
    // The lock was taken outside the try block, so it is still held while the flag is written. The
    // other handlers rely on the same layout.
    slot_->poisoned = true;
    return std::unexpected(HostError::simple(HostErrorKind::SharedProcessorUnavailable));
  }
}

std::expected<void, HostError> SharedHostedPlugin::locked_setup_processing(std::size_t max_block, double rate) {
  std::lock_guard lock(slot_->mutex);
  if (slot_->poisoned) return std::unexpected(poisoned_state());
  try {
    return slot_->plugin->setup_processing(max_block, rate);
  } catch (...) {
    slot_->poisoned = true;
    return std::unexpected(poisoned_state());
  }
}

namespace {

// Drops the instance's tails; the caller holds the slot's lock.
void reset_locked(bool& poisoned, HostedPlugin& p) {
  if (poisoned) return;
  try {
    // The capture is cleared even when the plug-in isn't processing.
    if (OutputCapture* capture = p.output_capture()) capture->reset();
    if (p.processing()) {
      const auto& a = vst3_abi::table_of<vst3_abi::IAudioProcessorVtbl>(p.processor());
      // Switching processing off and on again is what makes the plug-in drop its tails; it ends in
      // the state it started in. Both results are ignored.
      a.setProcessing(p.processor(), 0);
      a.setProcessing(p.processor(), 1);
    }
  } catch (...) {
    poisoned = true;
  }
}

}  // namespace

// Never waits: if another call holds the slot, the reset is skipped and the caller isn't told. Use
// locked_reset_processing when the reset has to happen.
void SharedHostedPlugin::reset_processing() {
  std::unique_lock lock(slot_->mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  reset_locked(slot_->poisoned, *slot_->plugin);
}

void SharedHostedPlugin::locked_reset_processing() {
  std::lock_guard lock(slot_->mutex);
  reset_locked(slot_->poisoned, *slot_->plugin);
}

namespace {

// The state read under the slot's lock, which the caller holds.
std::expected<SavedPluginState, HostError> read_locked_state(bool& poisoned, HostedPlugin& plugin) {
  if (poisoned) return std::unexpected(poisoned_state());
  try {
    return plugin.read_state();
  } catch (...) {
    poisoned = true;
    return std::unexpected(poisoned_state());
  }
}

}  // namespace

std::expected<SavedPluginState, HostError> SharedHostedPlugin::locked_instance_state() {
  std::lock_guard lock(slot_->mutex);
  return read_locked_state(slot_->poisoned, *slot_->plugin);
}

// An empty optional means only that the slot was busy. A poisoned slot or a failed read comes back
// as an error inside the optional.
std::optional<std::expected<SavedPluginState, HostError>> SharedHostedPlugin::try_locked_instance_state() {
  std::unique_lock lock(slot_->mutex, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return read_locked_state(slot_->poisoned, *slot_->plugin);
}

// An empty list can mean no programs or a poisoned slot; poisoned() tells the two apart.
std::vector<ProgramEntry> SharedHostedPlugin::locked_program_lists() {
  std::lock_guard lock(slot_->mutex);
  if (slot_->poisoned) return {};
  try {
    return slot_->plugin->program_lists();
  } catch (...) {
    slot_->poisoned = true;
    return {};
  }
}

std::expected<std::pair<ProgramEntry, SavedPluginState>, HostError> SharedHostedPlugin::locked_apply_preset(
    std::uint64_t index) {
  std::lock_guard lock(slot_->mutex);
  if (slot_->poisoned) return std::unexpected(poisoned_state());
  try {
    return slot_->plugin->apply_preset(index);
  } catch (...) {
    slot_->poisoned = true;
    return std::unexpected(poisoned_state());
  }
}

// No view and a poisoned slot both give an empty optional. The result carries this handle along
// with the view.
std::optional<SharedEditorView> SharedHostedPlugin::locked_create_editor_view() {
  std::lock_guard lock(slot_->mutex);
  if (slot_->poisoned) return std::nullopt;
  try {
    auto view = slot_->plugin->create_editor_view();
    if (!view) return std::nullopt;
    return SharedEditorView{*class_, *this, std::move(*view)};
  } catch (...) {
    slot_->poisoned = true;
    return std::nullopt;
  }
}

std::expected<ReplacementSource, HostError> SharedHostedPlugin::locked_capture_replacement_source() {
  std::lock_guard lock(slot_->mutex);
  if (slot_->poisoned) return std::unexpected(HostError::simple(HostErrorKind::SharedProcessorUnavailable));
  try {
    return slot_->plugin->capture_replacement_source();
  } catch (...) {
    slot_->poisoned = true;
    return std::unexpected(HostError::simple(HostErrorKind::SharedProcessorUnavailable));
  }
}

std::expected<CompletedEventBlock, HostError> SharedHostedPlugin::locked_completed_event_block() {
  std::lock_guard lock(slot_->mutex);
  if (slot_->poisoned) return std::unexpected(HostError::simple(HostErrorKind::SharedProcessorUnavailable));
  try {
    return slot_->plugin->completed_event_block();
  } catch (...) {
    slot_->poisoned = true;
    return std::unexpected(HostError::simple(HostErrorKind::SharedProcessorUnavailable));
  }
}

}  // namespace vst3_host_core
