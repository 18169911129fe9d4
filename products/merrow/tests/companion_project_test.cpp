// The companion on a track of the App over the built Tessarynth module: attach, bypass,
// preset and detach each reach the project file a save writes, and an audio export through
// the insert is, sample for sample, the engine's render over the same registry.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "app_fixtures.hpp"
#include "companion_fixture.hpp"
#include "merrow-app/frame_events.hpp"
#include "registry_render.hpp"

namespace merrow {
namespace {

namespace fs = std::filesystem;
namespace me = merrow_engine;
using Kind = CompanionCommand::Kind;

// A save or export dialog that answers the path it is given.
struct AnswerDialogs final : FileDialogs {
  fs::path answer;
  DialogAnswer run(const portal_core::FileDialogRequest&) override { return std::optional(answer); }
};

struct FloatWav {
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::vector<float> samples;
};

// The chunks of a RIFF WAVE file as written, without conversion.
FloatWav read_float_wav(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto u16 = [&](std::size_t at) {
    std::uint16_t v = 0;
    std::memcpy(&v, &bytes[at], 2);
    return v;
  };
  const auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, &bytes[at], 4);
    return v;
  };
  FloatWav wav;
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(&bytes[8], "WAVE", 4) != 0) {
    ADD_FAILURE() << path << " is no RIFF WAVE file";
    return wav;
  }
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = u32(at + 4);
    if (at + 8 + size > bytes.size()) break;
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 16) {
      wav.format = u16(at + 8);
      wav.channels = u16(at + 10);
      wav.rate = u32(at + 12);
      wav.bits = u16(at + 22);
    } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
      wav.samples.resize(size / 4);
      std::memcpy(wav.samples.data(), &bytes[at + 8], wav.samples.size() * 4);
    }
    at += 8 + size + (size & 1);
  }
  return wav;
}

struct CompanionSession : test_support::CompanionApp {
  AnswerDialogs dialogs;

  void SetUp() override {
    test_support::CompanionApp::SetUp();
    if (HasFatalFailure()) return;
    hooks.dialogs = &dialogs;
    // The discovery started with the App finishes first: an export waits for it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app->plugin_services->companion_discovery_running() && std::chrono::steady_clock::now() < until) {
      poll_plugin_services(*app, std::chrono::steady_clock::now());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(app->plugin_services->companion_discovery_running());
  }

  bool run(const CompanionCommand& c) { return run_companion_command(*app, c, 1.0f); }

  // Frames until the busy state is over (60 s at most).
  bool until_ready() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      run_frame_events(*app);
      if (app->status == AppStatus::Ready) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(CompanionSession, AttachBypassPresetAndDetachReachTheSavedProject) {
  using Slot = std::optional<me::VocalPluginSlot>;
  std::optional<std::string> attached_state;
  auto bypass = command(Kind::SetBypass);
  bypass.bypass = true;
  auto preset = command(Kind::LoadPreset);
  preset.preset_index = 1;
  struct Step {
    const char* name;
    CompanionCommand command;
    std::function<void(const Slot&)> check;
  };
  const Step steps[] = {
      {"attach", command(Kind::AttachOpen),
       [&](const Slot& slot) {
         ASSERT_TRUE(slot.has_value());
         EXPECT_EQ(slot->product_id, me::kCompanionProductId);
         EXPECT_EQ(slot->plugin_name, "Tessarynth");
         EXPECT_FALSE(slot->bypassed);
         ASSERT_TRUE(slot->state_b64.has_value());
         attached_state = slot->state_b64;
       }},
      {"bypass", bypass,
       [&](const Slot& slot) {
         ASSERT_TRUE(slot.has_value());
         EXPECT_TRUE(slot->bypassed);
         EXPECT_EQ(slot->state_b64, attached_state);
       }},
      {"preset", preset,
       [&](const Slot& slot) {
         ASSERT_TRUE(slot.has_value());
         EXPECT_TRUE(slot->bypassed);
         ASSERT_TRUE(slot->preset_name.has_value());
         EXPECT_FALSE(slot->preset_name->empty());
         EXPECT_NE(slot->state_b64, attached_state);
       }},
      {"detach", command(Kind::Detach), [](const Slot& slot) { EXPECT_FALSE(slot.has_value()); }},
  };
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_TRUE(run(step.command)) << notice();
    dialogs.answer = dir / ("step-" + std::to_string(++n) + ".merrow");
    run_actions(*app, hooks, AppAction::SaveAs{});
    ASSERT_TRUE(test_support::finish_save(*app));
    ASSERT_EQ(status().save_path, dialogs.answer) << notice();

    auto reopened = me::open_project_session(dialogs.answer);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().display();
    const auto project = me::session_status(*reopened).project;
    const auto found = std::find_if(project->tracks.begin(), project->tracks.end(),
                                    [&](const me::Track& t) { return t.id == track; });
    ASSERT_NE(found, project->tracks.end());
    EXPECT_EQ(found->vocal_plugin, saved_slot());
    step.check(found->vocal_plugin);
  }
}

// A project saved with a companion preset opens with that preset named on its track, as the
// companion's button shows it.
TEST_F(CompanionSession, AReopenedProjectNamesItsCompanionPreset) {
  ASSERT_TRUE(run(command(Kind::AttachOpen))) << notice();
  auto preset = command(Kind::LoadPreset);
  preset.preset_index = 1;
  ASSERT_TRUE(run(preset)) << notice();
  const auto saved = saved_slot();
  ASSERT_TRUE(saved.has_value() && saved->preset_name.has_value());
  dialogs.answer = dir / "named.merrow";
  run_actions(*app, hooks, AppAction::SaveAs{});
  ASSERT_TRUE(test_support::finish_save(*app));

  run_actions(*app, hooks,
              AppAction::RequestFileAction{PendingFileAction{PendingFileAction::Kind::OpenProject, dialogs.answer}});
  ASSERT_TRUE(until_ready());
  ASSERT_EQ(status().save_path, dialogs.answer) << notice();
  track = app->current_track;
  const auto view = app->plugin_services->plugin_services_view();
  const auto insert = view.tracks.find(track);
  ASSERT_NE(insert, view.tracks.end()) << "the companion is attached again";
  EXPECT_EQ(insert->second.preset_name, saved->preset_name) << notice();
  ASSERT_TRUE(saved_slot().has_value());
  EXPECT_EQ(saved_slot()->preset_name, saved->preset_name);
}

// The same App with an imported take, so that a render has audio to run through the insert.
struct CompanionTake : CompanionSession {
  void SetUp() override {
    CompanionSession::SetUp();
    if (HasFatalFailure()) return;
    import_take();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(until_ready());
  }

  // The engine's render of the whole project, through the registry's running inserts when asked.
  pcm_core::AudioBuffer render(bool with_inserts) {
    auto rendered = test_support::render_through_registry(
        *app->engine, me::session_view(app->session),
        with_inserts ? app->plugin_services->plugin_registry_handle() : me::SharedTrackRegistry{});
    EXPECT_TRUE(rendered.has_value()) << (rendered ? "" : rendered.error().display());
    return rendered ? std::move(rendered->mix) : pcm_core::AudioBuffer{};
  }
};

TEST_F(CompanionTake, AnExportThroughTheInsertIsTheEnginesRenderOverTheSameRegistry) {
  ASSERT_TRUE(run(command(Kind::AttachOpen))) << notice();
  auto preset = command(Kind::LoadPreset);
  preset.preset_index = 1;
  run(preset);
  ASSERT_TRUE(until_ready());
  const pcm_core::AudioBuffer plain = render(false);
  ASSERT_FALSE(plain.samples.empty());

  for (const bool bypassed : {false, true}) {
    SCOPED_TRACE(bypassed ? "bypassed" : "active");
    auto bypass = command(Kind::SetBypass);
    bypass.bypass = bypassed;
    run(bypass);
    ASSERT_TRUE(until_ready());

    app->workspace.export_scope = 0;        // the full mix
    app->workspace.export_encoding = 2;     // 32-bit float: what the render gives, unchanged
    app->workspace.export_sample_rate = 0;  // the project's rate: no conversion
    app->workspace.dither = false;
    dialogs.answer = dir / (bypassed ? "bypassed.wav" : "active.wav");
    run_actions(*app, hooks, AppAction::ExportAudio{});
    ASSERT_TRUE(until_ready());
    ASSERT_FALSE(app->notice && app->notice->kind != NoticeKind::Success) << notice();

    const FloatWav exported = read_float_wav(dialogs.answer);
    const pcm_core::AudioBuffer direct = render(true);
    EXPECT_TRUE(exported.format == 3 || exported.format == 0xFFFE) << exported.format;
    EXPECT_EQ(exported.bits, 32);
    EXPECT_EQ(exported.channels, 2);
    EXPECT_EQ(exported.rate, direct.sample_rate);
    ASSERT_EQ(exported.samples.size(), direct.samples.size());
    std::size_t differ = 0, first = 0;
    for (std::size_t i = 0; i < direct.samples.size(); ++i) {
      if (std::memcmp(&exported.samples[i], &direct.samples[i], sizeof(float)) == 0) continue;
      if (differ++ == 0) first = i;
    }
    EXPECT_EQ(differ, 0u) << "first at sample " << first << ": " << exported.samples[first] << " against "
                          << direct.samples[first];
    // The insert really ran while it was on, and not while it was bypassed.
    EXPECT_EQ(direct.samples == plain.samples, bypassed);
  }
}

}  // namespace
}  // namespace merrow
