// The track plug-in registry: one running companion instance per track that carries one,
// shared between the GUI thread (which edits it) and the render and export threads (which
// read it). The registry's lock is held only to copy or store values, never across a call
// into a plug-in: a plug-in call can take long, or wait for a render that holds the
// instance. Callers copy the instance handle, drop the lock, call the plug-in, and write what
// it answered back only while the track still holds that same instance (one removed or
// replaced meanwhile is neither resurrected nor updated). Entries taken out are released
// after the registry lock is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "merrow-engine/document/document_ids.hpp"
#include "merrow-engine/infrastructure/plugins/plugin_preset_info.hpp"
#include "vst3-host-core/module_registry.hpp"
#include "vst3-host-core/shared_plugin.hpp"

namespace merrow_engine {

// The running instance behind its own lock; clones share it (and its bypass flag).
using SharedInsertInstance = vst3_host_core::SharedHostedPlugin;

// The rate the instance's processing is set up for.
struct RenderCell {
  std::mutex mutex;
  std::uint32_t sample_rate = 48000;
};

struct TrackInsert {
  vst3_host_core::DiscoveredClass plugin_class;
  SharedInsertInstance instance;
  std::vector<PluginPresetInfo> presets;
  std::optional<std::string> preset_name;
  std::shared_ptr<RenderCell> render_cell = std::make_shared<RenderCell>();
  bool preset_is_user = false;
  // After a refused restore: the slot's own state, saved in place of the default that was
  // loaded, until the plug-in's state moves away from `default_state`.
  std::optional<std::string> kept_state;
  std::optional<std::string> default_state;
};

struct TrackPluginRegistry {
  std::mutex mutex;
  std::map<TrackId, TrackInsert> entries;
};
using SharedTrackRegistry = std::shared_ptr<TrackPluginRegistry>;

// Primitives on the shared registry, each under its lock.
void registry_set_bypass(TrackPluginRegistry& registry, const TrackId& track, bool bypassed);
std::optional<std::pair<vst3_host_core::DiscoveredClass, SharedInsertInstance>> registry_entry_handles(
    TrackPluginRegistry& registry, const TrackId& track);
// Puts the entry in; one that was there is released after the lock is dropped.
void registry_insert(TrackPluginRegistry& registry, const TrackId& track, TrackInsert entry);
void registry_remove(TrackPluginRegistry& registry, const TrackId& track);
void registry_clear(TrackPluginRegistry& registry);

// The component state of an instance as standard Base64, none when it cannot be read or is
// empty. Takes the instance's lock.
std::optional<std::string> instance_state_b64(SharedInsertInstance& instance);
// The same without waiting: none (outside) while the instance is in use elsewhere.
std::optional<std::optional<std::string>> try_instance_state_b64(SharedInsertInstance& instance);

}  // namespace merrow_engine
