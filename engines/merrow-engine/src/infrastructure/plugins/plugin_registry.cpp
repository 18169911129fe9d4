/*
 * Keeps the map from tracks to their plug-in inserts under one mutex and reads saved state out of
 * an instance. Callers copy handles out under the lock and talk to the plug-in after releasing it.
 * Entries that are replaced, removed or cleared are moved into a local declared before the lock,
 * so their destructors run once the mutex is free.
 */
#include "merrow-engine/infrastructure/plugins/plugin_registry.hpp"

#include <utility>

#include "vst3-host-core/plugin_state.hpp"

namespace merrow_engine {

void registry_set_bypass(TrackPluginRegistry& registry, const TrackId& track, bool bypassed) {
  std::lock_guard lock(registry.mutex);
  auto it = registry.entries.find(track);
  // A track without an insert is left alone; no entry is created.
  if (it != registry.entries.end()) it->second.instance.set_bypass(bypassed);
}

std::optional<std::pair<vst3_host_core::DiscoveredClass, SharedInsertInstance>> registry_entry_handles(
    TrackPluginRegistry& registry, const TrackId& track) {
  std::lock_guard lock(registry.mutex);
  auto it = registry.entries.find(track);
  if (it == registry.entries.end()) return std::nullopt;
  return std::pair{it->second.plugin_class, it->second.instance};
}

void registry_insert(TrackPluginRegistry& registry, const TrackId& track, TrackInsert entry) {
  std::optional<TrackInsert> old;
  {
    std::lock_guard lock(registry.mutex);
    // try_emplace leaves its argument untouched when the key exists, so `entry` is still whole for
    // the replacement below.
    auto [it, inserted] = registry.entries.try_emplace(track, std::move(entry));
    if (!inserted) {
      old = std::move(it->second);
      it->second = std::move(entry);
    }
  }
}

void registry_remove(TrackPluginRegistry& registry, const TrackId& track) {
  std::optional<TrackInsert> old;
  std::lock_guard lock(registry.mutex);
  auto it = registry.entries.find(track);
  if (it == registry.entries.end()) return;
  old = std::move(it->second);
  registry.entries.erase(it);
  // `old` goes after the lock: declared before it, destroyed after it.
}

void registry_clear(TrackPluginRegistry& registry) {
  // Swapped out under the lock, destroyed after it.
  std::map<TrackId, TrackInsert> old;
  std::lock_guard lock(registry.mutex);
  old.swap(registry.entries);
}

namespace {

std::optional<std::string> component_b64(std::expected<vst3_host_core::SavedPluginState, vst3_host_core::HostError> state) {
  // A failed read and an empty component both come back as no state.
  if (!state || state->component.empty()) return std::nullopt;
  return std::move(state->component);
}

}  // namespace

std::optional<std::string> instance_state_b64(SharedInsertInstance& instance) {
  return component_b64(instance.locked_instance_state());
}

std::optional<std::optional<std::string>> try_instance_state_b64(SharedInsertInstance& instance) {
  auto state = instance.try_locked_instance_state();
  // The outer optional is empty when the instance could not be locked just now; the inner one is
  // empty when it was read but gave no state.
  if (!state) return std::nullopt;
  return component_b64(std::move(*state));
}

}  // namespace merrow_engine
