// One note edit through the whole App, as the window drives it: a ten-second sung take is
// imported, note 2 raised two semitones by the canvas's pitch commit, exported, undone and
// exported again; the exports, the MIDI file and a saved and reopened project are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "app_fixtures.hpp"
#include "merrow-app/executor.hpp"
#include "merrow-app/frame_events.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "midi-core/smf_parse.hpp"
#include "scripted_dialogs.hpp"

namespace merrow {
namespace {

namespace fs = std::filesystem;
namespace me = merrow_engine;
namespace vpk = velt_pitch_kit;

constexpr std::uint32_t kEndToEndRate = 44100;

// Four legato phrases of a C-major line, exactly ten seconds of mono audio.
pcm_core::AudioBuffer ten_second_take() {
  sung_voice::VoiceStyle style;
  style.rate = kEndToEndRate;
  const auto voice = sung_voice::sing({{{261.63, 293.66, 329.63, 349.23}, 0.6, 0.4},
                                       {{392.0, 349.23, 329.63, 293.66}, 0.6, 0.4},
                                       {{261.63, 329.63, 392.0, 329.63}, 0.6, 0.4},
                                       {{293.66, 261.63}, 0.6, 0.4}},
                                      style);
  pcm_core::AudioBuffer buffer;
  buffer.sample_rate = kEndToEndRate;
  buffer.samples = voice.samples;
  buffer.samples.resize(std::size_t{kEndToEndRate} * 10, 0.0f);
  return buffer;
}

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// Where a RIFF WAVE file's sample bytes start, how many there are, and the bytes of one frame.
struct WavData {
  std::size_t offset = 0;
  std::size_t size = 0;
  std::size_t frame_bytes = 0;
};

WavData wav_data(const std::vector<std::uint8_t>& b) {
  WavData d;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string id(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + 4));
    const std::size_t size = le32(b, at + 4);
    if (id == "fmt ") d.frame_bytes = std::size_t{b[at + 8 + 12]} | std::size_t{b[at + 8 + 13]} << 8;
    if (id == "data") {
      d.offset = at + 8;
      d.size = std::min(size, b.size() - d.offset);
      return d;
    }
    at += 8 + size + (size & 1U);
  }
  return d;
}

struct EndToEnd : ::testing::Test {
  scratch_dir::ScratchDir dir{"merrow-end-to-end"};
  test_support::ScriptedDialogs dialogs;
  ExecutorHooks hooks;
  std::unique_ptr<App> app;

  void SetUp() override {
    AppCreation c;
    c.engine = test_support::yin_engine();
    c.presets_file = dir / "custom-presets.tsv";
    c.recordings_folder = [this]() -> std::expected<fs::path, UserFileError> { return dir.path(); };
    c.demo_folder = []() -> std::expected<fs::path, me::EngineError> {
      return std::unexpected(me::EngineError::invalid_input("no demo in this test"));
    };
    auto created = App::create(std::move(c));
    ASSERT_TRUE(created.has_value()) << created.error().display();
    app = std::move(*created);
    hooks.dialogs = &dialogs;
  }

  void run(AppAction action) { run_actions(*app, hooks, std::move(action)); }
  me::SessionStatus status() const { return me::session_status(app->session); }
  std::string notice() const { return app->notice ? app->notice->text : std::string(); }

  // Frames, as the window runs them, until `done` holds (120 s at most).
  template <class Done>
  bool frames_until(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
      run_frame_events(*app);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // A new render of the current project has reached the player.
  bool rendered() {
    app->render_waveform.reset();
    return frames_until([&] { return app->render_waveform.has_value(); });
  }

  // Exports through the export modal's action into `path` (lead only, WAV 24-bit, the
  // project's rate, no dither) and waits for the job.
  void export_audio(const fs::path& path) {
    app->workspace.export_scope = 1;
    app->workspace.export_encoding = 1;
    app->workspace.export_sample_rate = 0;
    app->workspace.dither = false;
    dialogs.answers.push_back(std::optional(path));
    run(AppAction::ExportAudio{});
    ASSERT_EQ(app->status, AppStatus::Exporting) << notice();
    ASSERT_TRUE(frames_until([&] { return app->status == AppStatus::Ready; }));
    ASSERT_TRUE(fs::exists(path)) << notice();
  }

  void export_midi(const fs::path& path) {
    dialogs.answers.push_back(std::optional(path));
    run(AppAction::ExportMidi{});
    ASSERT_TRUE(frames_until([&] { return app->status == AppStatus::Ready; }));
    ASSERT_TRUE(fs::exists(path)) << notice();
  }

  std::vector<midi_core::SmfNote> midi_notes(const fs::path& path) {
    const auto bytes = file_bytes(path);
    auto parsed = midi_core::parse_smf(bytes);
    EXPECT_TRUE(parsed.has_value());
    std::vector<midi_core::SmfNote> notes;
    if (!parsed) return notes;
    for (const auto& track : parsed->tracks) notes.insert(notes.end(), track.notes.begin(), track.notes.end());
    std::stable_sort(notes.begin(), notes.end(),
                     [](const auto& a, const auto& b) { return a.start_tick < b.start_tick; });
    return notes;
  }
};

TEST_F(EndToEnd, ANoteEditChangesOnlyItsRangeUndoRestoresEveryByteAndTheProjectSurvivesSaving) {
  const fs::path take = dir / "take.wav";
  test_support::write_wav(take, ten_second_take());
  run(AppAction::RequestFileAction{{PendingFileAction::Kind::OpenAudio, take}});
  ASSERT_TRUE(frames_until([&] { return app->status == AppStatus::Ready && app->clip_contour.has_value(); }))
      << notice();
  ASSERT_GE(app->clip_contour->notes.size(), 4U) << "the take's notes were not found";
  ASSERT_TRUE(frames_until([&] { return app->render_waveform.has_value(); }));

  export_audio(dir / "before.wav");
  export_midi(dir / "before.mid");

  // Note 2 up two semitones, as the canvas commits a pitch drag.
  const auto note = app->clip_contour->notes[1];
  run(AppAction::CanvasEdit{vpk::SetPitches{{{note.id, note.target_pitch + 2.0f}}, true}});
  ASSERT_TRUE(status().can_undo) << notice();
  ASSERT_TRUE(rendered());
  export_audio(dir / "edited.wav");
  export_midi(dir / "edited.mid");

  run(AppAction::Undo{});
  ASSERT_FALSE(status().can_undo);
  ASSERT_TRUE(rendered());
  export_audio(dir / "undone.wav");

  const auto before = file_bytes(dir / "before.wav");
  const auto edited = file_bytes(dir / "edited.wav");
  const auto undone = file_bytes(dir / "undone.wav");
  EXPECT_TRUE(before == undone) << "undo must give back the very same export";

  // The edit's change set, taken by doing it again; A differs from B only inside its ranges.
  auto redone = me::redo(app->session);
  ASSERT_TRUE(redone.has_value());
  ASSERT_FALSE(redone->ranges.empty());
  const WavData a = wav_data(edited);
  const WavData b = wav_data(undone);
  ASSERT_GT(b.frame_bytes, 0U);
  ASSERT_EQ(a.offset, b.offset);
  ASSERT_EQ(a.size, b.size);
  EXPECT_TRUE(std::equal(edited.begin(), edited.begin() + static_cast<std::ptrdiff_t>(a.offset), undone.begin()))
      << "the headers differ";
  std::size_t changed = 0;
  std::size_t outside = 0;
  std::uint64_t first_outside = 0;
  for (std::size_t i = 0; i < a.size; ++i) {
    if (edited[a.offset + i] == undone[b.offset + i]) continue;
    ++changed;
    const std::uint64_t frame = i / b.frame_bytes;
    const bool inside = std::any_of(redone->ranges.begin(), redone->ranges.end(),
                                    [frame](const me::FrameExtent& r) { return frame >= r.start && frame < r.end; });
    if (!inside && outside++ == 0) first_outside = frame;
  }
  EXPECT_GT(changed, 0U) << "the edit did not reach the export";
  EXPECT_EQ(outside, 0U) << "first changed frame outside the edit's ranges: " << first_outside;
  // The ranges span the edited note's phrase, not the take: the rest must be untouched.
  std::uint64_t covered = 0;
  for (const auto& r : redone->ranges) covered += r.end - r.start;
  EXPECT_LT(covered, a.size / b.frame_bytes / 2) << "the edit's ranges cover most of the take";

  // The MIDI export of the edited project has note 2 two semitones up and its other notes in
  // place. A corrected project's notes take the corrected curve's pitch at their middle
  // instead of their centre, so a short glide fragment may round the other way: only notes of
  // a fifth of a second or more (384 ticks at 120 bpm) must keep their keys.
  const auto plain = midi_notes(dir / "before.mid");
  const auto raised = midi_notes(dir / "edited.mid");
  ASSERT_EQ(plain.size(), raised.size());
  ASSERT_GE(plain.size(), 2U);
  EXPECT_EQ(int{raised[1].key} - int{plain[1].key}, 2);
  for (std::size_t n = 0; n < plain.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(raised[n].start_tick, plain[n].start_tick);
    if (n != 1 && plain[n].end_tick - plain[n].start_tick >= 384) {
      EXPECT_EQ(raised[n].key, plain[n].key);
    }
  }

  // Save as, then open the saved file: the same document.
  ASSERT_TRUE(frames_until([&] { return app->status == AppStatus::Ready; }));
  dialogs.answers.push_back(std::optional(dir / "song"));
  run(AppAction::SaveAs{});
  ASSERT_TRUE(test_support::finish_save(*app));
  ASSERT_TRUE(fs::exists(dir / "song.merrow")) << notice();
  ASSERT_FALSE(status().dirty);
  const auto saved = status().project;
  run(AppAction::RequestFileAction{{PendingFileAction::Kind::OpenProject, dir / "song.merrow"}});
  ASSERT_TRUE(frames_until([&] { return app->status == AppStatus::Ready && status().project != saved; })) << notice();
  ASSERT_TRUE(status().project);
  EXPECT_EQ(*status().project, *saved);
  EXPECT_EQ(status().save_path, dir / "song.merrow");
  EXPECT_FALSE(status().dirty);
}

}  // namespace
}  // namespace merrow
