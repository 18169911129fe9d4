// The engine's side of effect plug-ins on tracks: the companion (Tessarynth) running per
// track, its presets, its editors (embedded in the program's window, or in a window of its
// own) and the discovery that finds it. The application creates one PluginServices and
// calls it on the GUI thread; the registry inside is shared with render and export threads.
// No call into a plug-in is made with the registry's lock held (see plugin_registry.hpp).
//
// A project slot is attached only when it names the companion (product id "tessarynth",
// and its class id when it has one); any other slot is left as saved, with a load error.
// When a slot's saved state is refused, the default program is loaded and the slot's own
// state is still what is saved, until the user changes the plug-in.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "merrow-engine/document/project_tree.hpp"
#include "merrow-engine/infrastructure/plugins/companion_discovery.hpp"
#include "merrow-engine/infrastructure/plugins/plugin_registry.hpp"
#include "vst3-host-core/editor_embedded.hpp"
#include "vst3-host-core/editor_window.hpp"

namespace merrow_engine {

inline constexpr std::string_view kCompanionProductId = "tessarynth";
inline constexpr std::string_view kCompanionMissingText = "Tessarynth could not be loaded from the Merrow installation.";
inline constexpr std::string_view kNotAttachedText = "Tessarynth is not attached to this track.";
inline constexpr std::string_view kAttachFirstText = "Attach Tessarynth to this track first.";
inline constexpr std::string_view kStateInvalidNotice = "Saved Tessarynth state was invalid — loaded default.";

struct PluginServicesConfig {
  ScannerSettings scanner;
  std::optional<vst3_host_core::CompanionLocation> companion;
  bool scan_all_roots = false;
  std::function<void()> repaint;
};

// The editor of one track: embedded in the program's window, or in an X11 window of its own.
using OpenEditor = std::variant<std::shared_ptr<vst3_host_core::EmbeddedEditorHost>,
                                std::shared_ptr<vst3_host_core::EditorWindow>>;
bool open_editor_is_open(const OpenEditor& editor);

struct TrackInsertView {
  bool bypassed = false;
  bool editor_open = false;
  std::optional<std::string> preset_name;
  std::vector<PluginPresetInfo> presets;
  std::string plugin_name;
  std::optional<std::string> load_error;
};

struct PluginServicesView {
  std::vector<PluginPresetInfo> catalogue;
  std::optional<std::string> status_text;
  bool discovery_running = false;
  bool scan_all_roots = false;
  bool companion_known = false;
  std::map<TrackId, TrackInsertView> tracks;
};

class PluginServices {
 public:
  explicit PluginServices(PluginServicesConfig config);
  ~PluginServices();  // closes editors, releases instances, cancels and joins discovery
  PluginServices(const PluginServices&) = delete;
  PluginServices& operator=(const PluginServices&) = delete;

  // Discovery.
  void start_companion_discovery();
  bool companion_discovery_running() const { return discovery_ != nullptr; }
  // Applies a finished outcome and attaches the project's inserts; true when one was taken.
  bool poll_companion_discovery(const Project& project);
  void apply_discovery_outcome(DiscoveryOutcome outcome);

  // Inserts. track_plugin_slot, apply_companion_preset, refresh_*: wait while a render holds the instance.
  void attach_project_inserts(const Project& project);
  void reload_project_plugins(const Project& project);
  // The notice of the restore, if any; the failure text.
  std::expected<std::optional<std::string>, std::string> open_companion_for_track(
      const TrackId& track, const std::optional<VocalPluginSlot>& slot);
  std::optional<VocalPluginSlot> track_plugin_slot(const TrackId& track);
  void set_track_insert_bypass(const TrackId& track, bool bypassed);
  std::expected<std::string, std::string> apply_companion_preset(const TrackId& track, std::uint64_t index);
  void detach_track_plugin(const TrackId& track);
  void refresh_track_presets(const TrackId& track);
  void refresh_companion_presets();
  // Tracks with an open editor whose state changed since it was last seen. Never waits for an
  // instance in use elsewhere (a render holding it): that track is looked at on a later call.
  std::vector<TrackId> changed_plugin_states();
  SharedTrackRegistry plugin_registry_handle() const { return registry_; }
  PluginServicesView plugin_services_view() const;

  // Editors. An embedded editor's handle; none for a window of its own.
  std::expected<std::shared_ptr<vst3_host_core::EmbeddedEditorHost>, std::string> open_track_editor(
      const TrackId& track, const std::string& title, float scale);
  std::expected<std::shared_ptr<vst3_host_core::EmbeddedEditorHost>, std::string> open_companion_editor(
      const TrackId& track, const std::string& title, float scale);
  void close_track_editor(const TrackId& track);
  bool prune_closed_editors();
  std::vector<std::pair<TrackId, OpenEditor>> open_editors() const;
  void close_all_editors();

  // Embedded editors by the handle the UI kit's hosted window knows them by (0: none). The
  // forward calls pass through to the embedded editor and answer its closed values for a
  // handle that is not (or no longer) open. Frames are taken once per frame of the hosted
  // window, so that call also runs the editor's run-loop timers on this (the UI) thread.
  std::uint64_t editor_handle(const TrackId& track) const;
  std::pair<std::uint32_t, std::uint32_t> forward_editor_size(std::uint64_t handle) const;
  bool forward_editor_is_open(std::uint64_t handle) const;
  void forward_editor_resize(std::uint64_t handle, std::uint32_t width, std::uint32_t height, float scale);
  std::optional<vst3_host_core::EditorFrameSize> forward_editor_frame(std::uint64_t handle, std::uint64_t& serial,
                                                                     std::vector<std::uint8_t>& pixels);
  void forward_editor_event(std::uint64_t handle, const vst3_abi::FrameSurfaceEvent& event);
  std::uint32_t forward_editor_state(std::uint64_t handle) const;
  void forward_editor_focus(std::uint64_t handle, bool focused);

  const std::optional<vst3_host_core::DiscoveredClass>& companion() const { return companion_; }
  const std::optional<std::string>& status_text() const { return status_text_; }
  const std::vector<PluginPresetInfo>& catalogue() const { return catalogue_; }
  std::optional<std::string> load_error(const TrackId& track) const;

 private:
  struct Restored {
    std::optional<std::string> preset_name;
    bool preset_is_user = false;
    std::optional<std::string> notice;
    bool state_refused = false;
  };
  std::expected<SharedInsertInstance, vst3_host_core::HostError> new_instance() const;
  Restored restore_slot(SharedInsertInstance& instance, const std::vector<PluginPresetInfo>& presets,
                        const std::optional<VocalPluginSlot>& slot);
  std::optional<std::string> fail_track(const TrackId& track, std::string text);
  // None when the track has no insert, or (not waiting) when its instance is in use.
  std::optional<VocalPluginSlot> read_track_slot(const TrackId& track, bool wait);
  // The slot of an entry whose state was read as `state`; the registry's lock is held.
  static VocalPluginSlot slot_of(TrackInsert& entry, std::optional<std::string> state);

  PluginServicesConfig config_;
  std::unique_ptr<DiscoveryWorker> discovery_;
  std::optional<vst3_host_core::DiscoveredClass> companion_;
  std::optional<std::string> status_text_;
  std::vector<PluginPresetInfo> catalogue_;
  SharedTrackRegistry registry_ = std::make_shared<TrackPluginRegistry>();
  std::shared_ptr<vst3_host_core::EmbeddedEditorHost> embedded_editor(std::uint64_t handle) const;

  std::map<TrackId, OpenEditor> open_editors_;
  std::map<TrackId, std::uint64_t> editor_handles_;
  std::uint64_t next_editor_handle_ = 1;
  std::map<TrackId, std::string> load_errors_;
  std::set<TrackId> detached_;
  std::map<TrackId, std::optional<std::string>> last_states_;
};

// Program `entry` applied to the instance (the companion's programs are its state chunks).
// Takes the instance's lock.
std::expected<void, vst3_host_core::HostError> apply_program(SharedInsertInstance& instance, const PluginPresetInfo& entry);
// Empty when the lists cannot be read.
std::vector<PluginPresetInfo> instance_presets(SharedInsertInstance& instance);

}  // namespace merrow_engine
