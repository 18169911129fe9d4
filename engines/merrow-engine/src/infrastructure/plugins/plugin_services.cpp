/*
 * Manages the companion plug-in for a project's tracks: discovery, attaching and restoring
 * inserts, presets, editors and the slots that get saved. Discovery sets the companion class;
 * opening a track then creates an instance, restores its slot and puts it in the shared registry,
 * from which editors and presets work. Other threads use that registry too, so its lock is held
 * only to copy handles or write results back, and a result is written only if the track still
 * holds the same instance. The remaining members have no lock here, so calls to one object must
 * not overlap.
 */
#include "merrow-engine/infrastructure/plugins/plugin_services.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "merrow-engine/infrastructure/plugins/editor_embedding.hpp"
#include "vst3-host-core/ascii.hpp"
#include "vst3-host-core/plugin_state.hpp"

namespace merrow_engine {

namespace vhc = vst3_host_core;

namespace {

const PluginPresetInfo* find_preset(const std::vector<PluginPresetInfo>& presets, std::string_view name) {
  // The first match wins, ignoring ASCII case. The pointer leads into the caller's vector and is
  // valid only as long as that is unchanged.
  for (const auto& p : presets) {
    if (vhc::ascii_iequal(p.name, name)) return &p;
  }
  return nullptr;
}

// Program 0 of the first program list.
const PluginPresetInfo* default_preset(const std::vector<PluginPresetInfo>& presets) {
  if (presets.empty()) return nullptr;
  // With entries from list 7 followed by list 9, only index 0 of list 7 counts; index 0 of list 9
  // is passed over. Without such an entry there is no default.
  for (const auto& p : presets) {
    if (p.list_id == presets.front().list_id && p.index == 0) return &p;
  }
  return nullptr;
}

std::string unavailable_notice(bool user, const std::string& name) {
  return user ? "Custom Tessarynth preset “" + name + "” unavailable — loaded default."
              : "Tessarynth preset “" + name + "” unavailable — loaded default.";
}

// Whether a saved slot is ours to attach: the companion's product, and its class when named.
std::optional<std::string> foreign_slot_text(const VocalPluginSlot& slot, const vhc::DiscoveredClass& companion) {
  const std::string name = slot.plugin_name.empty() ? slot.product_id : slot.plugin_name;
  if (slot.product_id != kCompanionProductId)
    return "The plug-in “" + name + "” on this track is not Tessarynth; it was kept as saved.";
  // A slot that names no class is accepted on its product alone.
  if (slot.plugin_uid && !vhc::ascii_iequal(*slot.plugin_uid, companion.uid))
    return "The plug-in “" + name + "” on this track is another Tessarynth class; it was kept as saved.";
  return std::nullopt;
}

// A null pointer counts as closed. These overloads let std::visit treat embedded editors and
// separate windows alike.
bool still_open(const std::shared_ptr<vhc::EmbeddedEditorHost>& e) { return e && e->editor_is_open(); }
bool still_open(const std::shared_ptr<vhc::EditorWindow>& e) { return e && e->is_open(); }
void close_editor(const std::shared_ptr<vhc::EmbeddedEditorHost>& e) {
  if (e) e->close_editor();
}
// Sets the window's close flag and joins its thread.
void close_editor(const std::shared_ptr<vhc::EditorWindow>& e) {
  if (e) e->close();
}
void close_open_editor(const OpenEditor& editor) {
  std::visit([](const auto& e) { close_editor(e); }, editor);
}

// The track's entry while it still holds `instance` (the caller holds the registry's lock):
// a result read from an instance that was removed or replaced meanwhile is dropped.
TrackInsert* entry_holding(TrackPluginRegistry& registry, const TrackId& track, const SharedInsertInstance& instance) {
  auto it = registry.entries.find(track);
  if (it == registry.entries.end() || !it->second.instance.same_instance(instance)) return nullptr;
  return &it->second;
}

}  // namespace

bool open_editor_is_open(const OpenEditor& editor) {
  return std::visit([](const auto& e) { return still_open(e); }, editor);
}

std::expected<void, vhc::HostError> apply_program(SharedInsertInstance& instance, const PluginPresetInfo& entry) {
  auto applied = instance.locked_apply_preset(entry.index);
  if (!applied) return std::unexpected(applied.error());
  return {};
}

std::vector<PluginPresetInfo> instance_presets(SharedInsertInstance& instance) {
  return preset_infos(instance.locked_program_lists());
}

PluginServices::PluginServices(PluginServicesConfig config) : config_(std::move(config)) {}

PluginServices::~PluginServices() {
  // Closes the editors and empties the registry first; the reset after it cancels a running
  // discovery and waits for its thread.
  close_all_editors();
  discovery_.reset();
}

void PluginServices::start_companion_discovery() {
  DiscoverySetup setup{config_.scanner, config_.companion, config_.scan_all_roots, config_.repaint};
  // Without a scanner program the search runs here and blocks the caller. The result is in place
  // on return, but saved inserts are not attached; only the polled path does that.
  if (!config_.scanner.program) {
    apply_discovery_outcome(discover_companion_in_process(setup));
    return;
  }
  // One worker at a time: a second request during a scan is dropped and the status text stays.
  if (discovery_) return;
  status_text_.reset();
  auto worker = DiscoveryWorker::start(std::move(setup));
  if (!worker) {
    status_text_ = "Could not start Tessarynth discovery: " + worker.error();
    return;
  }
  discovery_ = std::move(*worker);
}

// To be called repeatedly while discovery runs. It returns true only on the call that applied an
// outcome, so the caller knows when to refresh what it shows.
bool PluginServices::poll_companion_discovery(const Project& project) {
  if (!discovery_) return false;
  auto outcome = discovery_->take();
  if (!outcome) return false;
  discovery_.reset();  // joins the ended worker
  apply_discovery_outcome(std::move(*outcome));
  attach_project_inserts(project);
  return true;
}

void PluginServices::apply_discovery_outcome(DiscoveryOutcome outcome) {
  // Overwrites the earlier result as a whole: a search that found nothing also clears the known
  // companion and the catalogue. Messages are joined by line breaks, so two messages give two
  // lines.
  companion_ = std::move(outcome.companion);
  status_text_.reset();
  if (!outcome.messages.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < outcome.messages.size(); ++i) {
      if (i > 0) joined += '\n';
      joined += outcome.messages[i];
    }
    status_text_ = std::move(joined);
  }
  catalogue_ = std::move(outcome.presets);
}

void PluginServices::attach_project_inserts(const Project& project) {
  if (!companion_) return;
  for (const Track& track : project.tracks) {
    // Skips tracks without a saved plug-in and those the user detached, which would otherwise come
    // back although the project still names them.
    if (!track.vocal_plugin || detached_.contains(track.id)) continue;
    {
      // The lock ends with this block because opening the track takes it again. A track that
      // already has an insert keeps it, with its present state.
      std::lock_guard lock(registry_->mutex);
      if (registry_->entries.contains(track.id)) continue;
    }
    (void)open_companion_for_track(track.id, track.vocal_plugin);
  }
}

void PluginServices::reload_project_plugins(const Project& project) {
  // This clears the registry and the detached set as well as the editors, so every track with a
  // saved plug-in is attached afresh.
  close_all_editors();
  attach_project_inserts(project);
}

std::optional<std::string> PluginServices::fail_track(const TrackId& track, std::string text) {
  // The text is recorded and handed straight back. The optional is always filled, which is why
  // callers dereference it unchecked.
  load_errors_[track] = text;
  return text;
}

// The caller must have checked that companion_ is set, since it is dereferenced below; only the
// configured location is tested here.
std::expected<SharedInsertInstance, vhc::HostError> PluginServices::new_instance() const {
  if (!config_.companion) return std::unexpected(vhc::HostError::bundle_not_found("Tessarynth.vst3"));
  auto module = vhc::open_companion_module(*config_.companion);
  if (!module) return std::unexpected(module.error());
  vhc::InstanceConfig config;
  config.host_name = std::string(kPluginHostName);
  config.sample_rate = kPluginSampleRate;
  config.max_block = kPluginMaxBlock;
  auto created = vhc::HostedPlugin::create(*module, *companion_, config);
  if (!created) return std::unexpected(created.error());
  return vhc::SharedHostedPlugin::share(std::move(*created));
}

PluginServices::Restored PluginServices::restore_slot(SharedInsertInstance& instance,
                                                      const std::vector<PluginPresetInfo>& presets,
                                                      const std::optional<VocalPluginSlot>& slot) {
  // Sources are tried in a fixed order: a user preset by name, then the saved state, then a preset
  // by name. With no slot, or a slot holding none of these, the instance stays as it was created.
  Restored r;
  auto apply_default = [&] {
    if (const auto* d = default_preset(presets)) (void)apply_program(instance, *d);
    r.preset_name.reset();
    r.preset_is_user = false;
  };
  // A named preset that cannot be applied falls back to the default with a notice.
  auto apply_named = [&](const std::string& name, bool user) {
    if (const auto* p = find_preset(presets, name); p && apply_program(instance, *p)) {
      // The catalogue's spelling is kept, not the slot's: a slot saying "warm pad" matches "Warm
      // Pad" and is reported as that.
      r.preset_name = p->name;
      r.preset_is_user = p->is_user;
    } else {
      apply_default();
      r.notice = unavailable_notice(user, name);
    }
  };
  if (!slot) return r;
  // Goes before the saved state, so a user preset loads with its present content even when the
  // slot also carries a state.
  if (slot->preset_is_user && slot->preset_name) {
    apply_named(*slot->preset_name, true);
    return r;
  }
  if (slot->state_b64) {
    auto bytes = vhc::base64_decode(*slot->state_b64);
    // Text that does not decode, or decodes to nothing, is treated as no state: control falls
    // through to the preset name below.
    if (bytes && !bytes->empty()) {
      vhc::StateBlocks blocks;
      blocks.component = std::move(*bytes);
      blocks.strict = true;
      auto restored = instance.with_instance([&](vhc::HostedPlugin& plugin) {
        return vhc::apply_state_blocks(blocks, plugin.component(), plugin.controller(),
                                       plugin.has_separate_controller());
      });
      // Two layers to check: whether the call reached the instance, and whether the plug-in took
      // the state.
      if (restored && *restored) {
        r.preset_name = slot->preset_name;
        return r;
      }
      apply_default();
      r.notice = std::string(kStateInvalidNotice);
      // Tells open_companion_for_track to hold on to the saved state, so that the default just
      // loaded does not replace it at the next save.
      r.state_refused = true;
      return r;
    }
  }
  if (slot->preset_name) apply_named(*slot->preset_name, false);
  return r;
}

// On success the optional text is a notice about a fallback, empty when the slot was restored as
// saved. The new instance is built and restored before it enters the registry, so when creation
// fails a previous insert stays in place, though its editor has been closed by then.
std::expected<std::optional<std::string>, std::string> PluginServices::open_companion_for_track(
    const TrackId& track, const std::optional<VocalPluginSlot>& slot) {
  if (!companion_) return std::unexpected(*fail_track(track, std::string(kCompanionMissingText)));
  if (slot) {
    if (auto foreign = foreign_slot_text(*slot, *companion_)) return std::unexpected(*fail_track(track, *foreign));
  }
  // The old editor shows the instance about to be replaced, so it has to go first.
  close_track_editor(track);
  auto created = new_instance();
  if (!created)
    return std::unexpected(*fail_track(track, "Could not load " + companion_->name + ": " + created.error().display()));
  SharedInsertInstance instance = *created;
  auto presets = instance_presets(instance);
  Restored restored = restore_slot(instance, presets, slot);
  // A copy, since `presets` is moved into the entry below.
  catalogue_ = presets;

  TrackInsert entry;
  entry.plugin_class = *companion_;
  entry.instance = instance;
  entry.presets = std::move(presets);
  entry.preset_name = restored.preset_name;
  entry.preset_is_user = restored.preset_is_user;
  instance.set_bypass(slot && slot->bypassed);
  // Both texts are stored together: slot_of() returns the saved one for as long as the plug-in
  // still reports the default read here, after the restore has loaded it.
  if (restored.state_refused) {
    entry.kept_state = slot->state_b64;
    entry.default_state = instance_state_b64(instance);
  }
  registry_insert(*registry_, track, std::move(entry));
  load_errors_.erase(track);
  detached_.erase(track);
  // Read back through the registry to set the baseline, so loading the plug-in does not itself
  // show up in changed_plugin_states().
  auto saved = track_plugin_slot(track);
  last_states_[track] = saved ? saved->state_b64 : std::nullopt;
  return restored.notice;
}

std::optional<VocalPluginSlot> PluginServices::track_plugin_slot(const TrackId& track) {
  return read_track_slot(track, true);
}

std::optional<VocalPluginSlot> PluginServices::read_track_slot(const TrackId& track, bool wait) {
  // Loops because the instance can be replaced while its state is being read without the lock. A
  // pass ends with a slot, a missing entry or, when not waiting, a busy instance.
  for (;;) {
    auto handles = registry_entry_handles(*registry_, track);
    if (!handles) return {};
    // Asked without the registry's lock: a slow plug-in, or a render holding the instance,
    // must not hold up the render and export threads that only copy handles.
    std::optional<std::string> state;
    if (wait) {
      state = instance_state_b64(handles->second);
    } else if (auto now = try_instance_state_b64(handles->second)) {
      state = std::move(*now);
    } else {
      // Looks the same to the caller as a track without an insert; only the call that does not
      // wait can end here.
      return std::nullopt;
    }
    std::lock_guard lock(registry_->mutex);
    auto it = registry_->entries.find(track);
    if (it == registry_->entries.end()) return {};
    if (!it->second.instance.same_instance(handles->second)) continue;  // replaced meanwhile: read the new one
    return slot_of(it->second, std::move(state));
  }
}

// The caller holds the registry's lock, as this may change the entry as well as read it.
VocalPluginSlot PluginServices::slot_of(TrackInsert& e, std::optional<std::string> state) {
  VocalPluginSlot slot;
  slot.product_id = std::string(kCompanionProductId);
  slot.plugin_uid = e.plugin_class.uid;
  slot.plugin_name = e.plugin_class.name;
  slot.bypassed = e.instance.bypass();
  slot.preset_name = e.preset_name;
  slot.preset_is_user = e.preset_is_user;
  slot.state_b64 = std::move(state);
  if (e.kept_state) {
    // The default loaded after a refused restore is not the user's: keep what was saved
    // until the plug-in's state moves away from that default.
    if (slot.state_b64 == e.default_state) {
      slot.state_b64 = e.kept_state;
    } else {
      e.kept_state.reset();
      e.default_state.reset();
    }
  }
  return slot;
}

void PluginServices::set_track_insert_bypass(const TrackId& track, bool bypassed) {
  registry_set_bypass(*registry_, track, bypassed);
}

std::expected<std::string, std::string> PluginServices::apply_companion_preset(const TrackId& track,
                                                                               std::uint64_t index) {
  bool attached = false;
  {
    std::lock_guard lock(registry_->mutex);
    attached = registry_->entries.contains(track);
  }
  // A preset chosen on a bare track attaches the companion first, with no slot to restore.
  if (!attached) {
    auto opened = open_companion_for_track(track, std::nullopt);
    if (!opened) return std::unexpected(opened.error());
  }
  auto handles = registry_entry_handles(*registry_, track);
  if (!handles) return std::unexpected(std::string(kNotAttachedText));
  SharedInsertInstance& instance = handles->second;
  // The plug-in is called without the registry's lock; what it answers is written back only
  // while the track still holds this instance.
  std::vector<PluginPresetInfo> fresh = instance_presets(instance);
  std::vector<PluginPresetInfo> presets;
  {
    std::lock_guard lock(registry_->mutex);
    TrackInsert* e = entry_holding(*registry_, track, instance);
    if (e == nullptr) return std::unexpected(std::string(kNotAttachedText));
    // An empty answer keeps the list already stored. The list is then copied, so the search and
    // the call into the plug-in run without the lock.
    if (!fresh.empty()) e->presets = std::move(fresh);
    presets = e->presets;
  }
  // The index counts within the first program list only: index 3 never picks entry 3 of a second
  // list. front() is reached only from inside the predicate, so an empty list is no problem.
  auto found = std::find_if(presets.begin(), presets.end(), [&](const PluginPresetInfo& p) {
    return p.index == index && p.list_id == presets.front().list_id;
  });
  if (found == presets.end())
    return std::unexpected(vhc::HostError::program_count(static_cast<std::int32_t>(std::min<std::uint64_t>(index, INT32_MAX))).display());
  if (auto applied = apply_program(instance, *found); !applied) return std::unexpected(applied.error().display());
  std::lock_guard lock(registry_->mutex);
  // Checked a second time, because the track may have changed hands while the preset was being
  // applied.
  TrackInsert* e = entry_holding(*registry_, track, instance);
  if (e == nullptr) return std::unexpected(std::string(kNotAttachedText));
  e->preset_name = found->name;
  e->preset_is_user = found->is_user;
  e->kept_state.reset();  // the user changed the plug-in
  e->default_state.reset();
  catalogue_ = e->presets;
  return found->name;
}

void PluginServices::detach_track_plugin(const TrackId& track) {
  close_track_editor(track);
  registry_remove(*registry_, track);
  load_errors_.erase(track);
  // Remembered so that attach_project_inserts() does not bring the plug-in back from the project's
  // slot. Opening the companion on this track again, or reloading the project, lifts it.
  detached_.insert(track);
}

void PluginServices::refresh_track_presets(const TrackId& track) {
  auto handles = registry_entry_handles(*registry_, track);
  if (!handles) {
    refresh_companion_presets();
    return;
  }
  auto presets = instance_presets(handles->second);
  {
    std::lock_guard lock(registry_->mutex);
    TrackInsert* e = entry_holding(*registry_, track, handles->second);
    // Removed or replaced during the read: the list belongs to an instance the track no longer
    // holds, so the catalogue stays too.
    if (e == nullptr) return;
    e->presets = presets;
  }
  catalogue_ = std::move(presets);
}

void PluginServices::refresh_companion_presets() {
  // Tries the cheapest source first: an instance already attached to some track, then a new
  // discovery, and only then a temporary instance that is destroyed on return.
  std::optional<SharedInsertInstance> any;
  {
    std::lock_guard lock(registry_->mutex);
    if (!registry_->entries.empty()) any = registry_->entries.begin()->second.instance;
  }
  if (any) {
    catalogue_ = instance_presets(*any);
    return;
  }
  if (config_.scanner.program) {
    // The catalogue is not new yet on return; it changes when poll_companion_discovery() picks up
    // the outcome.
    start_companion_discovery();
    return;
  }
  if (!companion_) return;
  auto temporary = new_instance();
  if (!temporary) return;
  catalogue_ = instance_presets(*temporary);
}

// Looks only at tracks with an entry among the open editors. Each difference is stored as the new
// baseline, so one change is reported once.
std::vector<TrackId> PluginServices::changed_plugin_states() {
  std::vector<TrackId> changed;
  std::vector<TrackId> tracks;
  for (const auto& [track, editor] : open_editors_) tracks.push_back(track);
  for (const auto& track : tracks) {
    auto slot = read_track_slot(track, false);  // a busy instance is looked at next time
    if (!slot) continue;
    auto it = last_states_.find(track);
    if (it == last_states_.end() || it->second != slot->state_b64) {
      last_states_[track] = slot->state_b64;
      changed.push_back(track);
    }
  }
  return changed;
}

PluginServicesView PluginServices::plugin_services_view() const {
  PluginServicesView view;
  view.catalogue = catalogue_;
  view.status_text = status_text_;
  view.discovery_running = discovery_ != nullptr;
  view.scan_all_roots = config_.scan_all_roots;
  view.companion_known = companion_.has_value();
  // Held while the entries are copied, so the view is consistent. Only tracks with an insert
  // appear; the error of a track that never got one has to be asked for through load_error().
  std::lock_guard lock(registry_->mutex);
  for (const auto& [track, e] : registry_->entries) {
    TrackInsertView t;
    t.bypassed = e.instance.bypass();
    auto open = open_editors_.find(track);
    t.editor_open = open != open_editors_.end() && open_editor_is_open(open->second);
    t.preset_name = e.preset_name;
    t.presets = e.presets;
    t.plugin_name = e.plugin_class.name;
    if (auto err = load_errors_.find(track); err != load_errors_.end()) t.load_error = err->second;
    view.tracks.emplace(track, std::move(t));
  }
  return view;
}

// Success has two forms: a host when the editor is embedded, and a null pointer when it runs in a
// window of its own. Callers must test the pointer as well as the expected.
std::expected<std::shared_ptr<vhc::EmbeddedEditorHost>, std::string> PluginServices::open_track_editor(
    const TrackId& track, const std::string& title, float scale) {
  if (auto it = open_editors_.find(track); it != open_editors_.end() && open_editor_is_open(it->second)) {
    if (auto* embedded = std::get_if<std::shared_ptr<vhc::EmbeddedEditorHost>>(&it->second)) return *embedded;
    return std::shared_ptr<vhc::EmbeddedEditorHost>{};
  }
  auto handles = registry_entry_handles(*registry_, track);
  if (!handles) return std::unexpected(std::string(kAttachFirstText));
  // Limited here too, although embedding does it again, because the separate window receives this
  // value directly.
  scale = std::isfinite(scale) ? std::clamp(scale, 0.75F, 3.0F) : 1.0F;
  auto& [cls, instance] = *handles;
  auto embedded = embed_plugin_editor(instance, config_.repaint, scale);
  // Opened without the registry's lock: an insert removed or replaced meanwhile gets no editor.
  const auto still_held = [&] {
    std::lock_guard lock(registry_->mutex);
    return entry_holding(*registry_, track, instance) != nullptr;
  };
  std::shared_ptr<vhc::EmbeddedEditorHost> result;
  if (embedded) {
    result = *embedded;
    if (!still_held()) {
      close_editor(result);
      return std::unexpected(std::string(kAttachFirstText));
    }
    open_editors_[track] = result;
    // Each embedded opening gets a new number, so a handle from an earlier editor of this track no
    // longer finds anything. Separate windows get none.
    editor_handles_[track] = next_editor_handle_++;
  } else {
    vhc::EditorWindowRequest request;
    // The request owns copies of the instance handle, as `handles` is gone once this function
    // returns.
    request.create_view = [instance = instance]() mutable { return create_editor_view(instance); };
    request.title = cls.name + " · " + title + " - Merrow";
    request.scale = scale;
    request.keep_alive = std::make_shared<SharedInsertInstance>(instance);
    auto window = vhc::EditorWindow::start(std::move(request));
    if (!window) return std::unexpected(window.error().display());
    std::shared_ptr<vhc::EditorWindow> opened(std::move(*window));
    if (!still_held()) {
      close_editor(opened);
      return std::unexpected(std::string(kAttachFirstText));
    }
    open_editors_[track] = std::move(opened);
  }
  load_errors_.erase(track);
  // Takes the state at opening as the baseline, so only later changes are reported. This read
  // waits if the instance is busy.
  auto saved = track_plugin_slot(track);
  last_states_[track] = saved ? saved->state_b64 : std::nullopt;
  return result;
}

std::expected<std::shared_ptr<vhc::EmbeddedEditorHost>, std::string> PluginServices::open_companion_editor(
    const TrackId& track, const std::string& title, float scale) {
  bool attached = false;
  {
    std::lock_guard lock(registry_->mutex);
    attached = registry_->entries.contains(track);
  }
  if (!attached) {
    auto opened = open_companion_for_track(track, std::nullopt);
    if (!opened) return std::unexpected(opened.error());
  }
  auto editor = open_track_editor(track, title, scale);
  // A separate window comes back as null, so only an embedded editor is sent the event.
  if (editor && *editor) {
    vst3_abi::FrameSurfaceEvent shown{11, 0, 0, 0, 0.0F, 0.0F};
    (*editor)->post_editor_event(shown);
  }
  return editor;
}

void PluginServices::close_track_editor(const TrackId& track) {
  editor_handles_.erase(track);
  auto it = open_editors_.find(track);
  if (it == open_editors_.end()) return;
  // Taken out of the map before closing, so the track is no longer listed while close waits for a
  // window's thread.
  OpenEditor editor = std::move(it->second);
  open_editors_.erase(it);
  close_open_editor(editor);
}

bool PluginServices::prune_closed_editors() {
  bool removed = false;
  for (auto it = open_editors_.begin(); it != open_editors_.end();) {
    if (open_editor_is_open(it->second)) {
      ++it;
      continue;
    }
    OpenEditor editor = std::move(it->second);
    // Must come before the erase below, which invalidates the iterator that holds the key. erase
    // then returns the next position, so the loop advances without ++.
    editor_handles_.erase(it->first);
    it = open_editors_.erase(it);
    close_open_editor(editor);
    removed = true;
  }
  return removed;
}

std::vector<std::pair<TrackId, OpenEditor>> PluginServices::open_editors() const {
  // The copies share ownership, so an editor in the list stays alive even if it is closed and
  // dropped here meanwhile.
  return {open_editors_.begin(), open_editors_.end()};
}

void PluginServices::close_all_editors() {
  // Does more than close editors: it also empties the registry, the load errors, the detached set
  // and the state baselines. The editors go first, while their inserts are still registered.
  auto editors = std::move(open_editors_);
  open_editors_.clear();
  editor_handles_.clear();
  for (auto& [track, editor] : editors) {
    close_open_editor(editor);
  }
  registry_clear(*registry_);
  load_errors_.clear();
  detached_.clear();
  last_states_.clear();
}

std::uint64_t PluginServices::editor_handle(const TrackId& track) const {
  auto it = editor_handles_.find(track);
  // 0 means no embedded editor, and embedded_editor() turns it away.
  return it == editor_handles_.end() ? 0 : it->second;
}

std::shared_ptr<vhc::EmbeddedEditorHost> PluginServices::embedded_editor(std::uint64_t handle) const {
  if (handle == 0) return nullptr;
  for (const auto& [track, h] : editor_handles_) {
    if (h != handle) continue;
    auto it = open_editors_.find(track);
    if (it == open_editors_.end()) return nullptr;
    // Gives null when the track's editor is a separate window, so the forward calls below do
    // nothing or return their defaults.
    if (auto* e = std::get_if<std::shared_ptr<vhc::EmbeddedEditorHost>>(&it->second)) return *e;
  }
  return nullptr;
}

std::pair<std::uint32_t, std::uint32_t> PluginServices::forward_editor_size(std::uint64_t handle) const {
  auto e = embedded_editor(handle);
  // An unknown or outdated handle gets the default size, not zero.
  return e ? e->editor_size() : std::pair{vhc::kDefaultEditorWidth, vhc::kDefaultEditorHeight};
}
bool PluginServices::forward_editor_is_open(std::uint64_t handle) const {
  auto e = embedded_editor(handle);
  return e && e->editor_is_open();
}
void PluginServices::forward_editor_resize(std::uint64_t handle, std::uint32_t width, std::uint32_t height,
                                           float scale) {
  if (auto e = embedded_editor(handle)) e->resize_editor(width, height, scale);
}
std::optional<vhc::EditorFrameSize> PluginServices::forward_editor_frame(std::uint64_t handle, std::uint64_t& serial,
                                                                         std::vector<std::uint8_t>& pixels) {
  auto e = embedded_editor(handle);
  if (!e) return std::nullopt;
  // Timers run on every request, before the frame is fetched, so what they draw can already be
  // part of it.
  e->run_editor_timers();
  return e->editor_frame_if_new(serial, pixels);
}
void PluginServices::forward_editor_event(std::uint64_t handle,
                                          const vst3_abi::FrameSurfaceEvent& event) {
  if (auto e = embedded_editor(handle)) e->post_editor_event(event);
}
std::uint32_t PluginServices::forward_editor_state(std::uint64_t handle) const {
  auto e = embedded_editor(handle);
  // Returns the editor's cursor value, or 0 when the handle finds no embedded editor.
  return e ? e->editor_cursor() : 0;
}
void PluginServices::forward_editor_focus(std::uint64_t handle, bool focused) {
  if (auto e = embedded_editor(handle)) e->set_editor_focus(focused);
}

std::optional<std::string> PluginServices::load_error(const TrackId& track) const {
  // Also answers for tracks whose plug-in never loaded and so have no registry entry.
  auto it = load_errors_.find(track);
  if (it == load_errors_.end()) return std::nullopt;
  return it->second;
}

}  // namespace merrow_engine
