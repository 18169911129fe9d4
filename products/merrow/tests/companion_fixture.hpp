// An App whose plug-in services find the built Tessarynth module laid out as an installed
// bundle, with the identity the program records for it, and the companion commands on the
// project's track.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "app_fixtures.hpp"
#include "merrow-app/executor.hpp"
#include "merrow-app/job_bodies.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/document/project_lookup.hpp"
#include "merrow-views/shell/app_texts.hpp"
#include "merrow/companion_identity.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "test_paths.hpp"

namespace merrow::test_support {

// The module copied into a bundle under `root`, and services that find it there.
inline merrow_engine::PluginServicesConfig companion_config(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  ::setenv("TESSARYNTH_DATA_HOME", (root / "data").c_str(), 1);
  const fs::path bundle = root / "lib/tessarynth/plugins/Tessarynth.vst3";
  fs::create_directories(bundle / "Contents/x86_64-linux");
  fs::create_directories(bundle / "Contents/Resources");
  fs::copy_file(fs::path(TESSARYNTH_MODULE), bundle / "Contents/x86_64-linux/Tessarynth.so");
  std::ofstream(bundle / "Contents/Resources/build.json")
      << R"({"schema":"ostrel.vst3-bundle.v1","product":"tessarynth"})";
  merrow_engine::PluginServicesConfig config;
  config.companion = vst3_host_core::CompanionLocation{bundle, companion_identity()};
  return config;
}

struct CompanionApp : ::testing::Test {
  scratch_dir::ScratchDir dir{"merrow-companion"};
  std::unique_ptr<App> app;
  ExecutorHooks hooks;
  merrow_engine::TrackId track{};

  void SetUp() override {
    namespace fs = std::filesystem;
    namespace me = merrow_engine;
    AppCreation c;
    c.texts = &app_catalogue_texts();
    auto engine = me::new_engine(me::default_engine_settings());
    ASSERT_TRUE(engine.has_value());
    std::shared_ptr<me::Engine> shared = std::move(*engine);
    shared->hooks.onnx_runtime_found = [] { return false; };
    c.engine = shared;
    c.demo_folder = []() -> std::expected<fs::path, me::EngineError> {
      return std::unexpected(me::EngineError::invalid_input("no demo here"));
    };
    c.recordings_folder = [this]() -> std::expected<fs::path, UserFileError> { return dir.path(); };
    c.presets_file = dir / "custom-presets.tsv";  // never the user's own
    const me::PluginServicesConfig config = companion_config(dir.path());
    c.plugin_services = [config](RepaintHandle) { return config; };
    auto created = App::create(std::move(c));
    ASSERT_TRUE(created.has_value()) << created.error().display();
    app = std::move(*created);
    ASSERT_TRUE(app->plugin_services);
    track = app->current_track;
  }
  void TearDown() override {
    if (app) close_plugin_editors_on_exit(*app);
  }

  // A sung take imported onto the project's track: renders have audio to run through the
  // insert (a project without a clip renders nothing).
  void import_take() {
    const std::filesystem::path take = dir / "take.wav";
    write_wav(take, sung_phrases(44100));
    auto imported = import_audio_project(*app->engine, take, {}, JobProgress{});
    ASSERT_TRUE(imported.has_value()) << imported.error();
    adopt_loaded_project(*app, *imported);
    track = app->current_track;
  }

  CompanionCommand command(CompanionCommand::Kind kind) const {
    CompanionCommand c;
    c.kind = kind;
    c.track_id = track.uuid.bytes;
    return c;
  }
  std::string notice() const { return app->notice ? app->notice->text : std::string(); }
  merrow_engine::SessionStatus status() const { return merrow_engine::session_status(app->session); }
  std::optional<merrow_engine::VocalPluginSlot> saved_slot() const {
    const merrow_engine::SessionStatus s = status();
    const merrow_engine::Track* t = merrow_engine::find_track(*s.project, track);
    return t ? t->vocal_plugin : std::nullopt;
  }
};

}  // namespace merrow::test_support
