// The companion commands over fake plug-in services: which services each kind calls, when the
// track's slot is written into the project (and rendered), what becomes a warning, and that a
// slot write the project refuses is a warning and no change.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app_fixtures.hpp"
#include "merrow-app/executor.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/document/project_lookup.hpp"
#include "merrow-engine/infrastructure/plugins/plugin_services.hpp"
#include "project-core/json/json_write.hpp"

namespace merrow {
namespace {

namespace fs = std::filesystem;
namespace me = merrow_engine;
using Kind = CompanionCommand::Kind;

// The fake attaches this same value when no slot is saved, and the tests compare the project's
// slot with it, so both sides must take it from here. Its state "AAAA" differs from the states the
// tests set later ("BBBB" to "EEEE"), which lets an assertion tell which state reached the
// project.
me::VocalPluginSlot attached_slot() {
  me::VocalPluginSlot slot;
  slot.product_id = "tessarynth";
  slot.plugin_uid = "5445535341525931";
  slot.plugin_name = "Tessarynth";
  slot.state_b64 = "AAAA";
  return slot;
}

// The services as the commands see them: one track's running insert, the calls made in order
// and the answers the test sets. `on_call` runs inside every call, after it took effect.
struct FakeServices final : CompanionPort {
  // Empty means no plug-in runs on the track. Tests change it directly to stand for a knob turned
  // in the editor, and the commands read it back through track_plugin_slot.
  std::optional<me::VocalPluginSlot> insert;
  std::vector<std::string> calls;
  // An error makes its call fail. The restore notice is different: it comes back as the value of a
  // successful attach, so the insert exists and there is still something to warn about.
  std::optional<std::string> attach_error, restore_notice, editor_error, preset_error;
  std::function<void(const std::string&)> on_call;

  // The call is recorded before the hook runs. Attach, detach and bypass change `insert` before
  // they come here, so a hook on those calls sees the new insert.
  void called(std::string call) {
    calls.push_back(call);
    if (on_call) on_call(call);
  }
  void start_companion_discovery() override { called("discovery"); }
  // A failing attach leaves `insert` as it was. Otherwise the saved slot wins over the default
  // one, so attaching again to a track that has a saved slot brings back that slot and gives the
  // project nothing new to store.
  std::expected<std::optional<std::string>, std::string> open_companion_for_track(
      const me::TrackId&, const std::optional<me::VocalPluginSlot>& saved) override {
    if (attach_error) {
      called("attach");
      return std::unexpected(*attach_error);
    }
    insert = saved ? *saved : attached_slot();
    called("attach");
    return restore_notice;
  }
  // The call is recorded even when it then fails, with the title and scale in its text, so that
  // tests can check both. A set error is answered before the missing insert is looked at.
  std::expected<void, std::string> open_companion_editor(const me::TrackId&, const std::string& title,
                                                         float scale) override {
    called(fmt::format("editor {} @{}", title, scale));
    if (editor_error) return std::unexpected(*editor_error);
    if (!insert) return std::unexpected(std::string(me::kAttachFirstText));
    return {};
  }
  void close_track_editor(const me::TrackId&) override { called("close"); }
  void detach_track_plugin(const me::TrackId&) override {
    insert.reset();
    called("detach");
  }
  // Without an insert the call is recorded but has no effect, so a command that forgot to attach
  // first would show in both the call list and the saved slot.
  void set_track_insert_bypass(const me::TrackId&, bool bypassed) override {
    if (insert) insert->bypassed = bypassed;
    called(bypassed ? "bypass on" : "bypass off");
  }
  // Success changes two fields of the insert, name and state, and returns the name. Both failures
  // leave the insert alone, so there is nothing new to save.
  std::expected<std::string, std::string> apply_companion_preset(const me::TrackId&, std::uint64_t index) override {
    called(fmt::format("preset {}", index));
    if (preset_error) return std::unexpected(*preset_error);
    if (!insert) return std::unexpected(std::string(me::kNotAttachedText));
    insert->preset_name = "Warm Lead";
    insert->state_b64 = "BBBB";
    return *insert->preset_name;
  }
  void refresh_track_presets(const me::TrackId&) override { called("refresh"); }
  std::optional<me::VocalPluginSlot> track_plugin_slot(const me::TrackId&) override { return insert; }
};

// Tests change the fake or the App, send a command through `run`, then compare the calls made, the
// project's slot, its revision and the notice. SetUp gives a test one new App, and the table tests
// call `fresh` again for each row.
struct CompanionCommands : ::testing::Test {
  scratch_dir::ScratchDir dir{"merrow-companion-commands"};
  std::unique_ptr<App> app;
  FakeServices services;
  me::TrackId track{};

  void SetUp() override { fresh(); }

  // A new App with the untitled project, and services with no insert.
  void fresh() {
    // Replacing the whole fake also drops recorded calls, set errors and the `on_call` hook, so
    // one table row cannot leak into the next. Errors and hooks must therefore be set after
    // `fresh`.
    services = FakeServices{};
    AppCreation c;
    c.engine = test_support::yin_engine();
    c.recordings_folder = [this]() -> std::expected<fs::path, UserFileError> { return dir.path(); };
    c.presets_file = dir / "custom-presets.tsv";  // never the user's own
    c.demo_folder = []() -> std::expected<fs::path, me::EngineError> {
      return std::unexpected(me::EngineError::invalid_input("no demo in this test"));
    };
    auto created = App::create(std::move(c));
    ASSERT_TRUE(created.has_value()) << created.error().display();
    app = std::move(*created);
    // The tests read the notice as the command's own result, so one left over from creating the
    // App must go first.
    app->notice.reset();
    track = app->current_track;
  }

  // The insert running and saved in the project, as after an attach.
  void attach() {
    // Both sides get the same slot without any service call, so `calls` stays empty. The commit
    // does move the revision, which is why tests read their starting revision after this.
    services.insert = attached_slot();
    ASSERT_EQ(commit_session_change(app->session, {me::edit::SetTrackPlugin{attached_slot(), track}}, std::nullopt).kind,
              EditOutcome::Kind::Changed);
  }
  // The command carries the track as raw id bytes, which lets a test alter one byte to name a
  // track that is not there.
  CompanionCommand command(Kind kind) const {
    CompanionCommand c;
    c.kind = kind;
    c.track_id = track.uuid.bytes;
    return c;
  }
  // The result is true when the project changed. The scale 1.5 is what comes back in the fake's
  // "editor Lead Vocal @1.5".
  bool run(const CompanionCommand& c) { return run_companion_command(services, *app, c, 1.5f); }
  me::SessionStatus status() const { return me::session_status(app->session); }
  // Empty both when the track is not found and when it has no plug-in. The project is read anew on
  // each call, so the function also works from inside a service hook.
  std::optional<me::VocalPluginSlot> saved_slot() const {
    const me::SessionStatus s = status();
    const me::Track* t = me::find_track(*s.project, track);
    return t ? t->vocal_plugin : std::nullopt;
  }
  std::string notice() const { return app->notice ? app->notice->text : std::string(); }
};

// Returns an optional so that the result compares directly with `saved_slot` and with a row that
// expects no slot.
std::optional<me::VocalPluginSlot> slot_with(const std::function<void(me::VocalPluginSlot&)>& change) {
  auto slot = attached_slot();
  change(slot);
  return slot;
}

// A row that both attaches and bypasses still expects one new revision: the calls are "attach"
// then "bypass on", and the slot is written with both results in it.
TEST_F(CompanionCommands, EachKindCallsItsServicesAndWritesTheSlotThatMoved) {
  const auto bypassed = slot_with([](auto& s) { s.bypassed = true; });
  const auto preset = slot_with([](auto& s) {
    s.preset_name = "Warm Lead";
    s.state_b64 = "BBBB";
  });
  struct Row {
    const char* name;
    Kind kind;
    bool attached;  // before the command
    // Compared as a whole list, so an extra call or another order fails the row.
    std::vector<std::string> calls;
    bool changed;
    std::optional<me::VocalPluginSlot> saved;  // after it
  };
  const Row rows[] = {
      {"attach and open", Kind::AttachOpen, false, {"attach", "editor Lead Vocal @1.5"}, true, attached_slot()},
      {"attach and open again", Kind::AttachOpen, true, {"attach", "editor Lead Vocal @1.5"}, false, attached_slot()},
      {"detach", Kind::Detach, true, {"detach"}, true, std::nullopt},
      {"bypass", Kind::SetBypass, true, {"bypass on"}, true, bypassed},
      {"bypass attaches first", Kind::SetBypass, false, {"attach", "bypass on"}, true, bypassed},
      {"open the editor", Kind::OpenEditor, true, {"editor Lead Vocal @1.5"}, false, attached_slot()},
      {"close the editor", Kind::CloseEditor, true, {"close"}, false, attached_slot()},
      {"load a preset", Kind::LoadPreset, true, {"preset 2"}, true, preset},
      {"refresh presets", Kind::RefreshPresets, true, {"refresh"}, false, attached_slot()},
      {"rescan", Kind::Rescan, true, {"discovery"}, false, attached_slot()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fresh();
    if (row.attached) attach();
    // Taken after `attach`, whose own commit would otherwise count as a change made by the
    // command.
    const auto revision = status().revision;
    const auto renders = app->jobs->render_sequence();
    auto c = command(row.kind);
    // Both values are set for every kind, so this also checks that, for example, a detach is not
    // affected by them.
    c.bypass = true;
    c.preset_index = 2;
    EXPECT_EQ(run(c), row.changed);
    EXPECT_EQ(services.calls, row.calls);
    EXPECT_EQ(saved_slot(), row.saved);
    EXPECT_EQ(status().revision, revision + (row.changed ? 1 : 0));
    // The untitled project has no clip: a change asks for a render, which has nothing to do.
    EXPECT_EQ(app->jobs->render_sequence(), renders);
    EXPECT_FALSE(app->notice.has_value()) << notice();
  }
}

// A plug-in may report its state back in other bytes once its editor is open: showing the
// editor (or the insert the project holds) is still no change to the project.
TEST_F(CompanionCommands, OpeningAnEditorLeavesTheProjectUnchanged) {
  for (const Kind kind : {Kind::OpenEditor, Kind::AttachOpen}) {
    SCOPED_TRACE(static_cast<int>(kind));
    fresh();
    attach();
    // The hook alters the insert within the editor call, so when the command goes on, the running
    // state is "DDDD" while the project holds "AAAA". A plain comparison of the two would count as
    // a change.
    services.on_call = [&](const std::string& call) {
      if (call.starts_with("editor")) services.insert->state_b64 = "DDDD";
    };
    const auto revision = status().revision;
    EXPECT_FALSE(run(command(kind)));
    EXPECT_EQ(status().revision, revision);
    EXPECT_EQ(saved_slot(), attached_slot());
    EXPECT_FALSE(app->notice.has_value()) << notice();
  }
}

// Opening the editor and closing it again, nothing turned, is no edit, whatever bytes the
// plug-in reports; an editor whose opening inserted the companion says so in the question.
TEST_F(CompanionCommands, OpeningAndClosingAnUntouchedEditorIsNoEdit) {
  attach();
  // The hook stays set for the second opening below, so that one also starts from "DDDD".
  services.on_call = [&](const std::string& call) {
    if (call.starts_with("editor")) services.insert->state_b64 = "DDDD";
  };
  const auto revision = status().revision;
  EXPECT_FALSE(run(command(Kind::OpenEditor)));
  // The insert still reports "DDDD", the state it had once the editor was open, so closing finds
  // nothing turned, although the project holds "AAAA".
  EXPECT_FALSE(run(command(Kind::CloseEditor)));
  EXPECT_EQ(status().revision, revision);
  EXPECT_EQ(saved_slot(), attached_slot());
  EXPECT_FALSE(app->companion_edits.inserted_at.has_value());

  // Turned in the editor: closing writes it.
  EXPECT_FALSE(run(command(Kind::OpenEditor)));
  // Set after the opening, so it differs from the "DDDD" the editor opened with, and that
  // difference is what makes closing write the slot.
  services.insert->state_b64 = "EEEE";
  EXPECT_TRUE(run(command(Kind::CloseEditor)));
  EXPECT_EQ(saved_slot()->state_b64, "EEEE");

  // An insert the opening made is the change, and the App knows it was that.
  fresh();
  EXPECT_TRUE(run(command(Kind::AttachOpen)));
  // The recorded value is the revision the attach's commit produced, so it matches as long as
  // nothing else has been committed since.
  EXPECT_EQ(app->companion_edits.inserted_at, status().revision);
  EXPECT_FALSE(run(command(Kind::CloseEditor))) << "closed as it opened";
}

TEST_F(CompanionCommands, ATrackTheProjectDoesNotHaveCallsNothing) {
  attach();
  auto c = command(Kind::SetBypass);
  // Flipping the bits of one byte is sure to give an id other than this track's. The insert and
  // saved slot are there so that a command falling back to the current track would show.
  c.track_id[0] ^= 0xFF;
  for (const Kind kind : {Kind::AttachOpen, Kind::Detach, Kind::SetBypass, Kind::CloseEditor, Kind::LoadPreset}) {
    c.kind = kind;
    EXPECT_FALSE(run(c));
  }
  EXPECT_TRUE(services.calls.empty());
  EXPECT_EQ(saved_slot(), attached_slot());
}

TEST_F(CompanionCommands, ClosingWritesTheEditorsLastStateBeforeTheEditorGoes) {
  attach();
  services.insert->state_b64 = "CCCC";  // turned in the editor since the last poll
  std::optional<me::VocalPluginSlot> saved_at_close;
  // Reads the project at the moment the service is told to close. The slot has to be written by
  // then, because a plug-in's last state is taken from the running insert.
  services.on_call = [&](const std::string& call) {
    if (call == "close") saved_at_close = saved_slot();
  };
  EXPECT_TRUE(run(command(Kind::CloseEditor)));
  // Empty if "close" was not called or if no slot was saved at that point.
  ASSERT_TRUE(saved_at_close.has_value());
  EXPECT_EQ(saved_at_close->state_b64, "CCCC");
  EXPECT_EQ(services.calls, std::vector<std::string>{"close"});
}

// A failure after a successful attach does not undo it: when the editor cannot open, the command
// returns true, saves the slot and also warns. When the attach itself fails, the revision stays
// and no slot is saved.
TEST_F(CompanionCommands, AServicesFailureIsAWarningAndOnlyAnAttachedInsertIsWritten) {
  struct Row {
    const char* name;
    Kind kind;
    bool attached;
    // Must run after `fresh`, which replaces the fake and would wipe the error.
    std::function<void(FakeServices&)> fail;
    std::string warning;
    bool changed;
    std::optional<me::VocalPluginSlot> saved;
  };
  const Row rows[] = {
      {"the companion cannot load", Kind::AttachOpen, false,
       [](FakeServices& s) { s.attach_error = std::string(me::kCompanionMissingText); },
       std::string(me::kCompanionMissingText), false, std::nullopt},
      {"the saved state is refused", Kind::AttachOpen, false,
       [](FakeServices& s) { s.restore_notice = std::string(me::kStateInvalidNotice); },
       std::string(me::kStateInvalidNotice), true, attached_slot()},
      {"the editor cannot open", Kind::AttachOpen, false,
       [](FakeServices& s) { s.editor_error = "no display for the editor"; }, "no display for the editor", true,
       attached_slot()},
      {"an editor without an insert", Kind::OpenEditor, false, [](FakeServices&) {},
       std::string(me::kAttachFirstText), false, std::nullopt},
      {"a preset that cannot be applied", Kind::LoadPreset, true,
       [](FakeServices& s) { s.preset_error = "preset 2 is not in the list"; }, "preset 2 is not in the list", false,
       attached_slot()},
      {"a bypass whose attach fails", Kind::SetBypass, false,
       [](FakeServices& s) { s.attach_error = std::string(me::kCompanionMissingText); },
       std::string(me::kCompanionMissingText), false, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fresh();
    if (row.attached) attach();
    row.fail(services);
    const auto revision = status().revision;
    auto c = command(row.kind);
    c.bypass = true;
    c.preset_index = 2;
    EXPECT_EQ(run(c), row.changed);
    ASSERT_TRUE(app->notice.has_value());
    EXPECT_EQ(app->notice->kind, NoticeKind::Warning);
    EXPECT_EQ(app->notice->text, row.warning);
    EXPECT_EQ(saved_slot(), row.saved);
    EXPECT_EQ(status().revision, revision + (row.changed ? 1 : 0));
  }
}

// The refusal is set up inside the bypass call, between the command's start and its slot write,
// because that is the gap in which the project can move or the plug-in can report something
// unusable.
TEST_F(CompanionCommands, ASlotWriteTheProjectRefusesIsAWarningAndNoChange) {
  struct Row {
    const char* name;
    // Runs once the insert is bypassed, before its slot is written; the warning expected.
    std::function<std::string(CompanionCommands&)> refuse;
    // The commits `refuse` makes by itself: one for the rename, none for the bad name. The command
    // must add nothing to that.
    std::uint64_t revisions_meanwhile;
  };
  const Row rows[] = {
      {"the project moved on meanwhile",
       [](CompanionCommands& t) {
         // Read before the rename, so it is also the revision the command began with. The expected
         // error names that one and the next, which shows that the write is checked against the
         // starting revision.
         const auto revision = t.status().revision;
         EXPECT_EQ(commit_session_change(t.app->session, {me::edit::RenameTrack{"Harmony 2", t.track}}, std::nullopt).kind,
                   EditOutcome::Kind::Changed);
         return me::ProjectError::revision(revision, revision + 1).display();
       },
       1},
      {"the plug-in's name is not UTF-8",
       [](CompanionCommands& t) {
         // The byte 0xC3 opens a two-byte UTF-8 sequence and nothing follows it, so the name
         // cannot be written as JSON text.
         t.services.insert->plugin_name = "Tessarynth \xC3";
         return me::ProjectError::invalid(std::string(project_core::kJsonInvalidUtf8Text)).display();
       },
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fresh();
    attach();
    std::string warning;
    services.on_call = [&](const std::string& call) {
      // The expected text is known only now, since it may contain the revision found at this
      // moment.
      if (call == "bypass on") warning = row.refuse(*this);
    };
    const auto revision = status().revision;
    const auto renders = app->jobs->render_sequence();
    auto c = command(Kind::SetBypass);
    c.bypass = true;
    EXPECT_FALSE(run(c));
    ASSERT_TRUE(app->notice.has_value());
    EXPECT_EQ(app->notice->kind, NoticeKind::Warning);
    EXPECT_EQ(app->notice->text, warning);
    // The saved slot is still the one without bypass, although the running insert has been
    // bypassed by now.
    EXPECT_EQ(saved_slot(), attached_slot());
    EXPECT_EQ(status().revision, revision + row.revisions_meanwhile);
    EXPECT_EQ(app->jobs->render_sequence(), renders);
  }
}

}  // namespace
}  // namespace merrow
