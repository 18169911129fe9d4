// The companion glue: the tracks' plug-in slots between the project and the App's plug-in
// services, the companion commands (and the executor's handler of their action) and the
// per-frame poll (declared in executor.hpp).
#include <algorithm>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "action_handlers.hpp"
#include "merrow-app/edit_application.hpp"
#include "merrow-app/executor.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/document/project_lookup.hpp"

namespace merrow {

namespace me = merrow_engine;

PluginSlots project_plugin_slots(const me::Project& current) {
  PluginSlots slots;
  for (const auto& track : current.tracks) slots.emplace_back(track.id, track.vocal_plugin);
  return slots;
}

bool plugin_slots_equal(const PluginSlots& a, const PluginSlots& b, std::size_t count) {
  if (a.size() < count || b.size() < count) return false;
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(count), b.begin());
}

void close_plugin_editors(App& app) {
  if (!app.plugin_services) return;
  app.plugin_services->close_all_editors();
  if (const auto current = me::session_status(app.session).project) app.plugin_services->reload_project_plugins(*current);
}

void close_plugin_editors_on_exit(App& app) {
  if (app.plugin_services) app.plugin_services->close_all_editors();
}

namespace {

// Writes the track's current slot into the project at `revision` when it differs from the
// `saved` one of that revision, and renders. Failed with the project's refusal text.
EditOutcome store_track_plugin_slot(App& app, CompanionPort& services, const me::TrackId& track_id,
                                    const std::optional<me::VocalPluginSlot>& saved, std::uint64_t revision) {
  auto slot = services.track_plugin_slot(track_id);
  if (slot == saved) return EditOutcome::unchanged();
  EditOutcome outcome = commit_session_change(app.session, {me::edit::SetTrackPlugin{std::move(slot), track_id}},
                                              std::nullopt, revision);
  if (outcome.kind != EditOutcome::Kind::Failed) finish_edit(app, outcome);
  return outcome;
}

// A refused slot write is the command's warning, and no change.
bool stored_or_warned(App& app, EditOutcome stored) {
  if (stored.kind == EditOutcome::Kind::Failed) show_notice(app, NoticeKind::Warning, std::move(stored.text));
  return stored.kind == EditOutcome::Kind::Changed;
}

// The insert's state as the editor just opened on it reports it.
void remember_opened(App& app, CompanionPort& services, const me::TrackId& track_id) {
  auto& opened = app.companion_edits.opened_as;
  std::erase_if(opened, [&](const auto& entry) { return entry.first == track_id; });
  opened.emplace_back(track_id, services.track_plugin_slot(track_id));
}

// Whether the editor closing on `track_id` reports the state it opened with, and the project
// already holds its bypass (one set behind the window since must still be written); forgets it.
bool closes_untouched(App& app, CompanionPort& services, const me::TrackId& track_id,
                      const std::optional<me::VocalPluginSlot>& saved) {
  auto& opened = app.companion_edits.opened_as;
  const auto found = std::find_if(opened.begin(), opened.end(), [&](const auto& entry) { return entry.first == track_id; });
  if (found == opened.end()) return false;
  const auto now = services.track_plugin_slot(track_id);
  const bool untouched = found->second == now && (!now || !saved || saved->bypassed == now->bypassed);
  opened.erase(found);
  return untouched;
}

class ServicesPollPort final : public PluginPollPort {
 public:
  explicit ServicesPollPort(me::PluginServices& services) : services_(services) {}
  bool take_discovery(const me::Project& project) override { return services_.poll_companion_discovery(project); }
  std::vector<me::TrackId> changed_states() override { return services_.changed_plugin_states(); }

 private:
  me::PluginServices& services_;
};

class ServicesCompanionPort final : public CompanionPort {
 public:
  explicit ServicesCompanionPort(me::PluginServices& services) : services_(services) {}
  void start_companion_discovery() override { services_.start_companion_discovery(); }
  std::expected<std::optional<std::string>, std::string> open_companion_for_track(
      const me::TrackId& track, const std::optional<me::VocalPluginSlot>& saved) override {
    return services_.open_companion_for_track(track, saved);
  }
  std::expected<void, std::string> open_companion_editor(const me::TrackId& track, const std::string& title,
                                                         float scale) override {
    auto editor = services_.open_companion_editor(track, title, scale);
    if (!editor) return std::unexpected(std::move(editor.error()));
    return {};
  }
  void close_track_editor(const me::TrackId& track) override { services_.close_track_editor(track); }
  void detach_track_plugin(const me::TrackId& track) override { services_.detach_track_plugin(track); }
  void set_track_insert_bypass(const me::TrackId& track, bool bypassed) override {
    services_.set_track_insert_bypass(track, bypassed);
  }
  std::expected<std::string, std::string> apply_companion_preset(const me::TrackId& track,
                                                                 std::uint64_t index) override {
    return services_.apply_companion_preset(track, index);
  }
  void refresh_track_presets(const me::TrackId& track) override { services_.refresh_track_presets(track); }
  std::optional<me::VocalPluginSlot> track_plugin_slot(const me::TrackId& track) override {
    return services_.track_plugin_slot(track);
  }

 private:
  me::PluginServices& services_;
};

}  // namespace

bool run_companion_command(App& app, const CompanionCommand& command, float pixels_per_point) {
  if (!app.plugin_services) return false;
  ServicesCompanionPort port(*app.plugin_services);
  return run_companion_command(port, app, command, pixels_per_point);
}

bool run_companion_command(CompanionPort& services, App& app, const CompanionCommand& command,
                           float pixels_per_point) {
  if (command.kind == CompanionCommand::Kind::Rescan) {  // no track: discovery runs off the frame
    services.start_companion_discovery();
    return false;
  }
  const me::SessionStatus status = me::session_status(app.session);
  if (!status.project) return false;
  me::TrackId track_id{};
  std::copy(command.track_id.begin(), command.track_id.end(), track_id.uuid.bytes.begin());
  const auto track = std::find_if(status.project->tracks.begin(), status.project->tracks.end(),
                                  [&](const me::Track& t) { return t.id == track_id; });
  if (track == status.project->tracks.end()) return false;
  const auto store = [&] { return store_track_plugin_slot(app, services, track_id, track->vocal_plugin, status.revision); };
  std::optional<std::string> message;
  switch (command.kind) {
    case CompanionCommand::Kind::AttachOpen: {
      if (auto opened = services.open_companion_for_track(track_id, track->vocal_plugin); !opened) {
        message = std::move(opened.error());
        break;
      } else if (*opened) {
        message = std::move(**opened);
      }
      auto editor = services.open_companion_editor(track_id, track->name, pixels_per_point);
      if (!editor) message = std::move(editor.error());
      // Opening the insert the project already holds changes nothing: what the plug-in
      // reports back may differ in its bytes alone. A new insert is written, and the
      // unsaved-changes question names it as what changed.
      if (track->vocal_plugin) {
        if (editor) remember_opened(app, services, track_id);
        if (message) show_notice(app, NoticeKind::Warning, std::move(*message));
        return false;
      }
      if (message) show_notice(app, NoticeKind::Warning, std::move(*message));
      const bool inserted = stored_or_warned(app, store());
      if (inserted) app.companion_edits.inserted_at = me::session_status(app.session).revision;
      if (editor) remember_opened(app, services, track_id);
      return inserted;
    }
    case CompanionCommand::Kind::Detach:
      services.detach_track_plugin(track_id);
      break;
    case CompanionCommand::Kind::CloseEditor: {
      // Closed as it opened: nothing was turned in it, whatever bytes it reports.
      if (closes_untouched(app, services, track_id, track->vocal_plugin)) {
        services.close_track_editor(track_id);
        return false;
      }
      // The editor's last state goes into the project while the editor still holds it.
      auto stored = store();
      services.close_track_editor(track_id);
      return stored_or_warned(app, std::move(stored));
    }
    case CompanionCommand::Kind::RefreshPresets:
      services.refresh_track_presets(track_id);
      break;
    case CompanionCommand::Kind::Rescan:
      break;
    case CompanionCommand::Kind::OpenEditor: {
      // Showing the editor is no change to the project; what is turned in it is written
      // when it closes, at the next command and at a save.
      auto editor = services.open_companion_editor(track_id, track->name, pixels_per_point);
      if (!editor) show_notice(app, NoticeKind::Warning, std::move(editor.error()));
      else remember_opened(app, services, track_id);
      return false;
    }
    case CompanionCommand::Kind::SetBypass:
      if (!services.track_plugin_slot(track_id)) {
        // Bypassing an insert that is not there yet attaches it first, from the saved slot.
        if (auto opened = services.open_companion_for_track(track_id, track->vocal_plugin); !opened) {
          message = std::move(opened.error());
          break;
        } else if (*opened) {
          message = std::move(**opened);
        }
      }
      services.set_track_insert_bypass(track_id, command.bypass);
      break;
    case CompanionCommand::Kind::LoadPreset:
      if (auto loaded = services.apply_companion_preset(track_id, command.preset_index); !loaded) {
        message = std::move(loaded.error());
      }
      break;
  }
  if (message) show_notice(app, NoticeKind::Warning, std::move(*message));
  return stored_or_warned(app, store());
}

void actions::handle(App& app, ExecutorHooks& hooks, const A::RunCompanionCommand& a) {
  (void)run_companion_command(app, a.command, hooks.pixels_per_point);
}

bool poll_plugin_services(PluginPollPort& port, const me::Project* current, std::chrono::steady_clock::time_point now,
                          std::optional<std::chrono::steady_clock::time_point>& last_poll) {
  bool changed = current != nullptr && port.take_discovery(*current);
  if (!last_poll) last_poll = now;
  if (now - *last_poll >= kPluginStatePollInterval) {
    last_poll = now;
    if (!port.changed_states().empty()) changed = true;
  }
  return changed;
}

bool poll_plugin_services(App& app, std::chrono::steady_clock::time_point now) {
  if (!app.plugin_services) return false;
  ServicesPollPort port(*app.plugin_services);
  const auto current = me::session_status(app.session).project;
  return poll_plugin_services(port, current ? &*current : nullptr, now, app.plugin_poll_time);
}

std::string track_display_name(const App& app, const me::TrackId& track_id) {
  if (const auto current = me::session_status(app.session).project) {
    if (const me::Track* track = me::find_track(*current, track_id)) return track->name;
  }
  return std::string(kUntitledTrackName);
}

void collect_plugin_slots(App& app) {
  if (!app.plugin_services) return;
  EditBatch edits;
  for (const auto& [track, editor] : app.plugin_services->open_editors()) {
    (void)editor;
    edits.push_back(me::edit::SetTrackPlugin{app.plugin_services->track_plugin_slot(track), track});
  }
  const auto outcome = commit_session_change(app.session, std::move(edits), std::nullopt);
  if (outcome.kind == EditOutcome::Kind::Failed) show_notice(app, NoticeKind::Error, outcome.text);
}

}  // namespace merrow
