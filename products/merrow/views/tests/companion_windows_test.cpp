// The companion's editor windows over a fake editor: frames reach the window's texture only
// on a new serial, input goes out as records, the strip's bypass and close come back per
// track, and a window's state goes with its editor. Then the App's side: no editor, no window.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "merrow-app/executor.hpp"
#include "merrow-views/shell/companion_windows.hpp"
#include "shell_fixture.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/theme/theme.hpp"

namespace merrow_views {
namespace {

namespace me = merrow_engine;

// Runs CompanionWindows against an in-memory editor port and checks what passes in each direction.
// A test puts pixels into the fake with present, and Windows::frame draws one harness frame in
// which the window code can pull them through forward_editor_frame. Input travels the other way
// into the event list of the editor it is meant for, while strip clicks come back as the return
// value of show. The map of editors is the shared state: an entry makes a handle open, and its
// serial tells whether there is a frame to hand over. The last two tests use a ShellFixture's App
// in place of the hand-built window list.
struct FakeEditors final : velt_kit::HostedEditorPort {
  struct Editor {
    std::uint64_t serial = 0;
    velt_kit::EditorFrameSize size;
    std::vector<std::uint8_t> pixels;
    std::vector<velt_kit::HostEvent> events;
    int copies = 0;
  };
  std::map<std::uint64_t, Editor> editors;

  velt_kit::EditorFrameSize forward_editor_size(velt_kit::EditorHandle) override {
    return {980, 620};
  }
  bool forward_editor_is_open(velt_kit::EditorHandle h) override {
    return editors.contains(h.value);
  }
  void forward_editor_resize(velt_kit::EditorHandle, std::uint32_t, std::uint32_t, float) override {
  }
  // The serial is both input and output: the caller passes the one it last saw and gets the new
  // one back with the pixels. An unknown handle, an editor that has presented nothing (serial 0)
  // or an unchanged serial gives nullopt and leaves both arguments untouched. The copy count
  // therefore rises only when pixels are really handed over.
  std::optional<velt_kit::EditorFrameSize> forward_editor_frame(
      velt_kit::EditorHandle h, std::uint64_t& serial, std::vector<std::uint8_t>& pixels) override {
    auto it = editors.find(h.value);
    if (it == editors.end() || it->second.serial == 0 || it->second.serial == serial) return std::nullopt;
    ++it->second.copies;
    pixels = it->second.pixels;
    serial = it->second.serial;
    return it->second.size;
  }
  void forward_editor_event(velt_kit::EditorHandle h, const velt_kit::HostEvent& e) override {
    if (auto it = editors.find(h.value); it != editors.end()) it->second.events.push_back(e);
  }
  std::uint32_t forward_editor_state(velt_kit::EditorHandle) override { return 0; }
  void forward_editor_focus(velt_kit::EditorHandle, bool) override {}

  void present(std::uint64_t handle, std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> bytes) {
    // Indexing the map creates a missing entry, so presenting to an unknown handle also opens it.
    Editor& e = editors[handle];
    // The first frame gets serial 1, which keeps 0 free to mean that nothing has been presented
    // yet.
    ++e.serial;
    e.size = {w, h};
    e.pixels = std::move(bytes);
  }
  // Pointer and key records only (appearance and language are settings).
  std::vector<velt_kit::HostEvent> input(std::uint64_t handle) const {
    // Returns a copy, so later events do not change a list a test already holds. A handle without
    // an entry makes at() throw.
    std::vector<velt_kit::HostEvent> out;
    for (const auto& e : editors.at(handle).events)
      if (e.kind != 10 && e.kind != 12) out.push_back(e);
    return out;
  }
};

// Ids differ only in the first byte and the rest stay zero, so track(2) built twice compares equal
// and track(1) differs from it.
me::TrackId track(std::uint8_t first) {
  me::TrackId id{};
  id.uuid.bytes[0] = first;
  return id;
}

// One window on a 1000 x 700 screen: the window at (100, 77), its editor area from y 115.
struct Windows {
  ui_harness::Harness h{ui_core::ContextOptions{}};
  FakeEditors editors;
  CompanionWindows windows;
  std::vector<CompanionWindow> shown;
  CompanionClicks clicks;

  Windows() {
    h.set_screen({{0, 0}, {1000, 700}});
    // Opens handle 7 with serial 0: the editor exists but has no frame to give.
    editors.editors[7];
    shown.push_back(CompanionWindow{track(1), {7}, "Tessarynth", "Lead Vocal", false});
  }
  const ui_core::FrameOutput& frame() {
    return h.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
      // Each frame replaces the clicks of the one before, so a test must read them before it draws
      // again.
      clicks = windows.show(ctx, shown, velt_kit::Language::en, editors);
    });
  }
  ui_core::Vec2 centre_of(const char* part) const {
    const auto* w = h.widget(velt_kit::hosted_window_id({7}).child(part));
    EXPECT_NE(w, nullptr) << part;
    return w ? w->rect.center() : ui_core::Vec2{};
  }
};

TEST(CompanionWindows, EditorFramesReachTheTextureOnlyOnANewSerial) {
  Windows w;
  w.frame();
  ASSERT_NE(w.windows.state({7}), nullptr);
  EXPECT_FALSE(w.windows.state({7})->texture);  // the placeholder until the first frame

  // Four pixels of four bytes each, 16 bytes for the 2 x 2 frame, with differing values so that
  // swapped pixels or channels would fail the comparison.
  const std::vector<std::uint8_t> pattern = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255};
  w.editors.present(7, 2, 2, pattern);
  const auto& first = w.frame();
  ASSERT_EQ(first.texture_updates.size(), 1u);
  EXPECT_EQ(first.texture_updates[0].pixels, pattern);
  // The serial stays at 1 over these three frames, so the port answers nullopt and the copy count
  // remains 1.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(w.frame().texture_updates.empty());
  EXPECT_EQ(w.editors.editors[7].copies, 1);

  // Serial 2 arrives with another size, 1 x 1 after 2 x 2, and must still cost exactly one update
  // and one copy.
  w.editors.present(7, 1, 1, {1, 2, 3, 255});
  EXPECT_EQ(w.frame().texture_updates.size(), 1u);
  EXPECT_EQ(w.editors.editors[7].copies, 2);
}

TEST(CompanionWindows, AClickInTheEditorGoesOutAsARecord) {
  Windows w;
  w.frame();
  w.frame();
  // The point lies below y 115, where the editor area begins, so the click falls on the editor and
  // not on the strip.
  w.h.click_at({300, 300});
  w.frame();
  w.frame();
  // Kept in a named copy because the iterators below must all come from the same vector.
  const auto in = w.editors.input(7);
  const auto press = std::find_if(in.begin(), in.end(), [](const velt_kit::HostEvent& e) { return e.kind == 2; });
  ASSERT_NE(press, in.end());
  EXPECT_EQ(press->value, velt_kit::kHostButtonPrimary);
  EXPECT_TRUE(std::any_of(in.begin(), in.end(), [](const velt_kit::HostEvent& e) { return e.kind == 3; }));
  EXPECT_TRUE(w.clicks.empty());  // the editor's own click is no strip command
}

TEST(CompanionWindows, StripClicksComeBackForTheirTrack) {
  Windows w;
  // The last field marks this window as bypassed, which is why the click below must report false
  // for track 2.
  w.shown.push_back(CompanionWindow{track(2), {9}, "Tessarynth", "Harmony", true});
  // Gives handle 9 an entry, so that forward_editor_is_open answers true for it.
  w.editors.editors[9];
  w.frame();
  w.frame();
  // The second window lies over the first: its strip answers.
  const auto* bypass9 = w.h.widget(velt_kit::hosted_window_id({9}).child("bypass"));
  ASSERT_NE(bypass9, nullptr);
  w.h.click_at(bypass9->rect.center());
  w.frame();
  ASSERT_EQ(w.clicks.bypass.size(), 1u);
  EXPECT_EQ(w.clicks.bypass[0], std::pair(track(2), false));  // bypassed: the click turns it on
  EXPECT_TRUE(w.clicks.close.empty());

  const auto* close9 = w.h.widget(velt_kit::hosted_window_id({9}).child("close"));
  ASSERT_NE(close9, nullptr);
  w.h.click_at(close9->rect.center());
  w.frame();
  EXPECT_EQ(w.clicks.close, std::vector<me::TrackId>{track(2)});
  // The bypass click of the earlier frame must not be reported a second time.
  EXPECT_TRUE(w.clicks.bypass.empty());
}

TEST(CompanionWindows, AClosedEditorsWindowStateGoes) {
  Windows w;
  w.editors.present(7, 1, 1, {1, 2, 3, 255});
  w.frame();
  ASSERT_NE(w.windows.state({7}), nullptr);
  EXPECT_TRUE(w.windows.state({7})->texture);
  // Only the list of shown windows is emptied. The fake still holds editor 7 and its frame, so the
  // state must go because the window is no longer listed.
  w.shown.clear();
  w.frame();
  EXPECT_EQ(w.windows.state({7}), nullptr);
  EXPECT_EQ(w.h.widget(velt_kit::hosted_window_id({7}).child("close")), nullptr);
}

TEST(CompanionWindows, TheAppWithoutAnOpenEditorShowsNothingAndChangesNothing) {
  test_support::ShellFixture f;
  FakeEditors editors;
  CompanionWindows windows;
  const auto revision = me::session_status(f.app->session).revision;
  const auto step = [&] {
    // Starts with an Undo in the list, so an empty result proves that the call replaced it and did
    // not merely leave it alone.
    std::vector<merrow::AppAction> queued{merrow::AppAction::Undo{}};
    f.harness.frame([&](ui_core::Context& ctx) {
      queued = show_companion_windows(*f.app, ctx, windows, editors, velt_kit::Language::en);
    });
    return queued;
  };
  EXPECT_TRUE(step().empty());  // no plug-in services
  // With services present but no editor opened, the answer must be the same as without services.
  f.app->plugin_services = std::make_unique<me::PluginServices>(me::PluginServicesConfig{});
  EXPECT_TRUE(step().empty());
  EXPECT_TRUE(companion_windows(*f.app, f.app->plugin_services->plugin_services_view()).empty());
  // The revision was taken before the first step, so an edit committed by either step would show
  // up here.
  EXPECT_EQ(me::session_status(f.app->session).revision, revision);
}

TEST(CompanionWindows, ATrackNotInTheProjectReadsLeadVocal) {
  test_support::ShellFixture f;
  // No track has this id, so the name comes from the fallback.
  EXPECT_EQ(merrow::track_display_name(*f.app, track(0xEE)), "Lead Vocal");
  const auto project = me::session_status(f.app->session).project;
  ASSERT_TRUE(project && !project->tracks.empty());
  const me::TrackId lead = project->tracks[0].id;
  ASSERT_EQ(merrow::commit_session_change(f.app->session, {me::edit::RenameTrack{"Harmony 2", lead}}, std::nullopt).kind,
            merrow::EditOutcome::Kind::Changed);
  // The same function now has to return the committed name, which shows that the fallback does not
  // hide a real track's name.
  EXPECT_EQ(merrow::track_display_name(*f.app, lead), "Harmony 2");
}

}  // namespace
}  // namespace merrow_views
