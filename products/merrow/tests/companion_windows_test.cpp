// The companion's editor window over the built Tessarynth module, in windowless frames: it
// shows the placeholder until the editor's first frame, a click in it reaches the editor, its
// bypass is one undoable change that re-renders, and closing it writes the insert's state
// into the project first.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "companion_fixture.hpp"
#include "merrow-views/shell/app_frame.hpp"
#include "merrow-views/shell/companion_windows.hpp"
#include "merrow/plugin_editor_port.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/theme/theme.hpp"

namespace merrow {
namespace {

namespace me = merrow_engine;

// The program's port onto the editors, noting what passes through it.
struct RecordingPort final : velt_kit::HostedEditorPort {
  explicit RecordingPort(velt_kit::HostedEditorPort& port) : real(port) {}
  velt_kit::HostedEditorPort& real;
  std::vector<velt_kit::HostEvent> events;
  int frames = 0;  // frames the editor handed over

  velt_kit::EditorFrameSize forward_editor_size(velt_kit::EditorHandle e) override { return real.forward_editor_size(e); }
  bool forward_editor_is_open(velt_kit::EditorHandle e) override { return real.forward_editor_is_open(e); }
  void forward_editor_resize(velt_kit::EditorHandle e, std::uint32_t w, std::uint32_t h, float s) override {
    real.forward_editor_resize(e, w, h, s);
  }
  std::optional<velt_kit::EditorFrameSize> forward_editor_frame(velt_kit::EditorHandle e, std::uint64_t& serial,
                                                                std::vector<std::uint8_t>& pixels) override {
    auto frame = real.forward_editor_frame(e, serial, pixels);
    if (frame) ++frames;
    return frame;
  }
  void forward_editor_event(velt_kit::EditorHandle e, const velt_kit::HostEvent& event) override {
    events.push_back(event);
    real.forward_editor_event(e, event);
  }
  std::uint32_t forward_editor_state(velt_kit::EditorHandle e) override { return real.forward_editor_state(e); }
  void forward_editor_focus(velt_kit::EditorHandle e, bool focused) override { real.forward_editor_focus(e, focused); }
};

// The window's frames over the App's editors.
struct CompanionWindowApp : test_support::CompanionApp {
  ui_harness::Harness h{ui_core::ContextOptions{}};
  std::optional<PluginEditorPort> port;
  std::optional<RecordingPort> recorder;
  merrow_views::CompanionWindows windows;
  bool changed = false;  // the last frame's clicks moved the project to a new revision

  void SetUp() override {
    test_support::CompanionApp::SetUp();
    if (HasFatalFailure()) return;
    import_take();
    if (HasFatalFailure()) return;
    port.emplace(*app->plugin_services);
    recorder.emplace(*port);
    h.set_screen({{0, 0}, {1000, 700}});
  }
  // One frame of the windows, their clicks run by the executor as the window's frame runs them.
  void frame() {
    const auto revision = status().revision;
    h.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
      run_queued_actions(*app, hooks,
                         merrow_views::show_companion_windows(*app, ctx, windows, *recorder, velt_kit::Language::en));
    });
    changed = status().revision != revision;
  }
  velt_kit::EditorHandle handle() const { return PluginEditorPort::handle_for(*app->plugin_services, track); }
  const ui_core::WidgetRecord* part(const char* name) const {
    return h.widget(velt_kit::hosted_window_id(handle()).child(name));
  }
};

TEST_F(CompanionWindowApp, TheWindowBypassesAndClosesThroughTheProject) {
  ASSERT_TRUE(run_companion_command(*app, command(CompanionCommand::Kind::AttachOpen), 1.0f))
      << (app->notice ? app->notice->text : "");
  ASSERT_TRUE(saved_slot().has_value());
  EXPECT_FALSE(saved_slot()->bypassed);
  ASSERT_NE(handle().value, 0u);

  frame();
  frame();
  EXPECT_FALSE(changed);
  ASSERT_NE(part("bypass"), nullptr);
  ASSERT_NE(part("close"), nullptr);
  const auto* state = windows.state(handle());
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(static_cast<bool>(state->texture), recorder->frames > 0);  // the placeholder until the editor draws

  // Bypass: one change at the next revision, rendered, and undone in one step.
  const auto revision = status().revision;
  const auto renders = app->jobs->render_sequence();
  h.click_at(part("bypass")->rect.center());
  frame();
  EXPECT_TRUE(changed);
  EXPECT_EQ(status().revision, revision + 1);
  ASSERT_TRUE(saved_slot().has_value());
  EXPECT_TRUE(saved_slot()->bypassed);
  EXPECT_GT(app->jobs->render_sequence(), renders);
  frame();
  EXPECT_FALSE(changed);

  // The insert changed behind the window (as from the editor): closing writes it first.
  app->plugin_services->set_track_insert_bypass(track, false);
  h.click_at(part("close")->rect.center());
  frame();
  EXPECT_TRUE(changed);
  ASSERT_TRUE(saved_slot().has_value());
  EXPECT_FALSE(saved_slot()->bypassed);
  EXPECT_TRUE(app->plugin_services->open_editors().empty());
  frame();
  EXPECT_EQ(windows.state(handle()), nullptr);
  EXPECT_FALSE(changed);
}

TEST_F(CompanionWindowApp, TheEditorsWindowShowsThePlaceholderUntilItsFrameAndForwardsAClick) {
  ASSERT_TRUE(run_companion_command(*app, command(CompanionCommand::Kind::AttachOpen), 1.0f)) << notice();
  // The editor draws on its own thread: until its first frame is taken the window has no
  // texture (the placeholder), and from then on it has one.
  bool drawn = false;
  for (int i = 0; i < 300 && !drawn; ++i) {
    frame();
    const auto* state = windows.state(handle());
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(static_cast<bool>(state->texture), recorder->frames > 0);
    drawn = recorder->frames > 0;
    if (!drawn) std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  EXPECT_TRUE(drawn) << "the editor presented no frame in 3 s";

  // A click in the editor's area goes to the editor as press and release records, and is no
  // command of the window's strip.
  const auto revision = status().revision;
  recorder->events.clear();
  ASSERT_NE(part("editor"), nullptr);
  h.click_at(part("editor")->rect.center());
  frame();
  frame();
  EXPECT_FALSE(changed);
  const auto& in = recorder->events;
  const auto press = std::find_if(in.begin(), in.end(), [](const velt_kit::HostEvent& e) { return e.kind == 2; });
  ASSERT_NE(press, in.end());
  EXPECT_EQ(press->value, velt_kit::kHostButtonPrimary);
  EXPECT_TRUE(std::any_of(press, in.end(), [](const velt_kit::HostEvent& e) { return e.kind == 3; }));
  EXPECT_EQ(status().revision, revision);
  EXPECT_EQ(app->plugin_services->open_editors().size(), 1u);
}

TEST_F(CompanionWindowApp, UndoRestoresTheSlotAndClosesTheEditorsWhenSlotsDiffer) {
  ASSERT_TRUE(run_companion_command(*app, command(CompanionCommand::Kind::AttachOpen), 1.0f));
  const auto attached = saved_slot();
  ASSERT_TRUE(attached.has_value());
  EXPECT_TRUE(run_companion_command(*app, command(CompanionCommand::Kind::Detach), 1.0f));
  EXPECT_FALSE(saved_slot().has_value());
  run_actions(*app, hooks, AppAction::Undo{});
  EXPECT_EQ(saved_slot(), attached);

  // The insert came back from the slot: its editor opens, and undoing a bypass closes it.
  EXPECT_FALSE(run_companion_command(*app, command(CompanionCommand::Kind::OpenEditor), 1.0f));
  ASSERT_EQ(app->plugin_services->open_editors().size(), 1u) << (app->notice ? app->notice->text : "");
  auto bypass = command(CompanionCommand::Kind::SetBypass);
  bypass.bypass = true;
  EXPECT_TRUE(run_companion_command(*app, bypass, 1.0f));
  EXPECT_EQ(app->plugin_services->open_editors().size(), 1u);
  run_actions(*app, hooks, AppAction::Undo{});
  EXPECT_EQ(saved_slot(), attached);
  EXPECT_TRUE(app->plugin_services->open_editors().empty());
  frame();
  EXPECT_FALSE(changed);
  EXPECT_EQ(part("close"), nullptr);
}

TEST_F(CompanionWindowApp, TheFrameShowsTheEditorAndReadsItsStateOnTheFramesClock) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours{1};
  merrow_views::FrameServices services;
  services.run_update_controller = false;
  services.companion_editors = &*port;
  services.now = [&now] { return now; };
  merrow_views::AppFrame frame(*app, std::move(services));
  const auto step = [&] { h.frame([&](ui_core::Context& ctx) { frame.update(ctx); }); };

  ASSERT_TRUE(run_companion_command(*app, command(CompanionCommand::Kind::AttachOpen), 1.0f));
  step();
  step();
  EXPECT_NE(part("close"), nullptr);

  // The insert's state changes behind the project (as from its editor): 0.239 s after the
  // poll began nothing is read; a later read finds it and renders.
  const auto preset = app->plugin_services->apply_companion_preset(track, 1);
  ASSERT_TRUE(preset.has_value()) << preset.error();
  const auto renders = app->jobs->render_sequence();
  now += std::chrono::milliseconds{239};
  step();
  EXPECT_EQ(app->jobs->render_sequence(), renders);
  bool rendered = false;
  for (int i = 0; i < 50 && !rendered; ++i) {  // a render holding the instance defers the read
    now += kPluginStatePollInterval;
    step();
    rendered = app->jobs->render_sequence() > renders;
    if (!rendered) std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  EXPECT_TRUE(rendered);
  frame.on_exit(h.context());
}

}  // namespace
}  // namespace merrow
