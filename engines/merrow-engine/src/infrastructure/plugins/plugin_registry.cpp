#include "merrow-engine/infrastructure/plugins/plugin_registry.hpp"

#include <utility>

#include "vst3-host-core/plugin_state.hpp"

namespace merrow_engine {

void registry_set_bypass(TrackPluginRegistry& registry, const TrackId& track, bool bypassed) {
  std::lock_guard lock(registry.mutex);
  auto it = registry.entries.find(track);
  if (it != registry.entries.end()) it->second.bypass->store(bypassed, std::memory_order_release);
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
  std::map<TrackId, TrackInsert> old;
  std::lock_guard lock(registry.mutex);
  old.swap(registry.entries);
}

std::optional<std::string> instance_state_b64(InsertInstance& instance) {
  std::lock_guard lock(instance.mutex);
  if (!instance.plugin) return std::nullopt;
  auto bytes = vst3_host_core::read_component_state(instance.plugin->component(), false);
  if (!bytes || !*bytes || (*bytes)->empty()) return std::nullopt;
  return vst3_host_core::base64_encode(**bytes);
}

}  // namespace merrow_engine
