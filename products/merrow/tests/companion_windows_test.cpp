// The companion's editor window over the built Tessarynth module, in windowless frames: it
// opens with the placeholder, a click in it reaches the editor, its bypass is one undoable
// change that re-renders, and closing it writes the insert's state into the project first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "merrow-app/executor.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-views/shell/app_frame.hpp"
#include "merrow-views/shell/companion_windows.hpp"
#include "merrow/plugin_editor_port.hpp"
#include "project-core/files/sha256.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "test_paths.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/theme/theme.hpp"

namespace merrow {
namespace {

namespace fs = std::filesystem;
namespace me = merrow_engine;

// The module laid out as an installed bundle, and the services that find it there.
me::PluginServicesConfig companion_config(const fs::path& root) {
  ::setenv("TESSARYNTH_DATA_HOME", (root / "data").c_str(), 1);
  const fs::path bundle = root / "lib/tessarynth/plugins/Tessarynth.vst3";
  fs::create_directories(bundle / "Contents/x86_64-linux");
  fs::create_directories(bundle / "Contents/Resources");
  fs::copy_file(fs::path(TESSARYNTH_MODULE), bundle / "Contents/x86_64-linux/Tessarynth.so");
  std::ofstream(bundle / "Contents/Resources/build.json")
      << R"({"schema":"ostrel.vst3-bundle.v1","product":"tessarynth"})";
  std::ifstream in(bundle / "Contents/x86_64-linux/Tessarynth.so", std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  me::PluginServicesConfig config;
  config.companion = vst3_host_core::CompanionLocation{bundle, {bytes.size(), project_core::sha256_hex(bytes)}};
  return config;
}

struct CompanionApp : ::testing::Test {
  scratch_dir::ScratchDir dir{"merrow-companion"};
  std::unique_ptr<App> app;
  ExecutorHooks hooks;
  ui_harness::Harness h{ui_core::ContextOptions{}};
  std::optional<PluginEditorPort> port;
  merrow_views::CompanionWindows windows;
  me::TrackId track{};
  bool changed = false;

  void SetUp() override {
    AppCreation c;
    auto engine = me::new_engine(me::default_engine_settings());
    ASSERT_TRUE(engine.has_value());
    std::shared_ptr<me::Engine> shared = std::move(*engine);
    shared->hooks.onnx_runtime_found = [] { return false; };
    c.engine = shared;
    c.demo_folder = []() -> std::expected<fs::path, me::EngineError> {
      return std::unexpected(me::EngineError::invalid_input("no demo here"));
    };
    c.recordings_folder = [this]() -> std::expected<fs::path, UserFileError> { return dir.path(); };
    const me::PluginServicesConfig config = companion_config(dir.path());
    c.plugin_services = [config](RepaintHandle) { return config; };
    auto created = App::create(std::move(c));
    ASSERT_TRUE(created.has_value()) << created.error().display();
    app = std::move(*created);
    ASSERT_TRUE(app->plugin_services);
    port.emplace(*app->plugin_services);
    track = app->current_track;
    h.set_screen({{0, 0}, {1000, 700}});
  }
  void TearDown() override {
    if (app) close_plugin_editors_on_exit(*app);
  }

  CompanionCommand command(CompanionCommand::Kind kind) const {
    CompanionCommand c;
    c.kind = kind;
    c.track_id = track.uuid.bytes;
    return c;
  }
  void frame() {
    h.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
      changed = merrow_views::show_companion_windows(*app, ctx, windows, *port, velt_kit::Language::en, 1.0f);
    });
  }
  me::SessionStatus status() const { return me::session_status(app->session); }
  std::optional<me::VocalPluginSlot> saved_slot() const {
    for (const auto& t : status().project->tracks)
      if (t.id == track) return t.vocal_plugin;
    return std::nullopt;
  }
  velt_kit::EditorHandle handle() const { return PluginEditorPort::handle_for(*app->plugin_services, track); }
  const ui_core::WidgetRecord* part(const char* name) const {
    return h.widget(velt_kit::hosted_window_id(handle()).child(name));
  }
};

TEST_F(CompanionApp, TheWindowBypassesAndClosesThroughTheProject) {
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
  EXPECT_FALSE(state->texture);  // the editor draws nothing yet: the placeholder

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

TEST_F(CompanionApp, UndoRestoresTheSlotAndClosesTheEditorsWhenSlotsDiffer) {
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

TEST_F(CompanionApp, TheFrameShowsTheEditorAndReadsItsStateOnTheFramesClock) {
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
