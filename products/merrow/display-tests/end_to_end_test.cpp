// merrow end to end on the real window: started as a user starts it on an Xvfb display,
// driven with xdotool at positions from the headless twin's widget record, its file dialogs
// answered by the stand-in file chooser on a private bus, its playback recorded by ALSA's file
// plugin over the paced test sink (a device that keeps real time, as a sound card does). The
// files it writes are checked against the engine's own export of what it saved.
//
// Sections:
//   environments and the desk
//   file and sound checks
//   takes, views and knob drags
//   the runs
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "app_fixtures.hpp"
#include "audio-device-core/alsa_host.hpp"
#include "end_to_end_driver.hpp"
#include "merrow-app/export.hpp"
#include "merrow-app/player.hpp"
#include "merrow-engine/api/delivery.hpp"
#include "merrow-engine/api/project_render.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-views/shell/app_texts.hpp"
#include "midi-core/smf_parse.hpp"
#include "paced-alsa-sink/paced_sink_config.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "sung-voice/sung_voice.hpp"
#include "test-bus/fake_file_chooser.hpp"
#include "test-bus/test_bus.hpp"
#include "test_paths.hpp"
#include "velt-kit/desktop/decision_dialog.hpp"
#include "velt-kit/hosted/window_controls.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/texts/texts.hpp"
#include "vst3-host-core/companion.hpp"

namespace merrow::e2e::end_to_end_test {
namespace {

namespace me = merrow_engine;

// ---- environments and the desk ----

std::string file_uri(const fs::path& path) { return "file://" + path.string(); }

// The twin plays as the window does, on the paced sink, with nothing recorded. It analyses
// with the ONNX Runtime the window finds beside its program (the build tree's lib/merrow):
// the test program lives elsewhere in the tree, and only a development build would search
// there by itself, so a release build's twin would analyse with YIN against the window's
// SwiftF0.
class TwinAlsaEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    const fs::path conf = dir_ / "asoundrc";
    std::ofstream(conf) << paced_alsa_sink::pcm_definition("merrow_sink", PACED_SINK_MODULE)
                        << "pcm.!default { type plug slave.pcm \"merrow_sink\" }\n";
    const std::string path = "/usr/share/alsa/alsa.conf:" + conf.string();
    ::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    ::setenv("MERROW_RESOURCES", (fs::path(MERROW_BUILD_DIR) / "lib/merrow").c_str(), 1);
  }

 private:
  scratch_dir::ScratchDir dir_{"merrow-e2e-alsa"};
};

[[maybe_unused]] ::testing::Environment* const g_twin_alsa = ::testing::AddGlobalTestEnvironment(new TwinAlsaEnvironment);

// An installation as a package lays it out, for the runs that need the companion:
// bin/merrow beside lib/tessarynth/plugins/Tessarynth.vst3 and lib/merrow, where the program
// looks for them from its own path. The program is a hard link (a copy across file systems), as a symbolic
// link would resolve back to the build tree; the bundle is a link to the built one, whose
// module has the identity the program recorded.
struct Installation {
  fs::path program;
  fs::path companion;
};

// One user's machine: the window's home, the files the user saves, the private bus with the
// stand-in file chooser, ALSA's default device (the paced sink, writing what it plays to a
// file where a run records), and the twin's own folders.
struct Desk {
  scratch_dir::ScratchDir dir{"merrow-e2e"};
  std::string display;
  test_bus::PrivateBus bus;
  std::unique_ptr<test_bus::FakeFileChooser> chooser;
  fs::path home = dir / "home";
  fs::path out = dir / "out";          // where the window writes
  fs::path twin_out = dir / "twin-out";  // where the twin writes
  fs::path played = dir / "played.raw";  // 32-bit float stereo
  // ALSA's default device: the paced sink behind the file plugin, recording to `played`,
  // or the paced sink alone (the file plugin's writes cost the window's audio thread more
  // CPU time than the rest of its idle work).
  fs::path alsa_recorded = dir / "asoundrc-recorded";
  fs::path alsa_plain = dir / "asoundrc";
  int sessions = 0;

  explicit Desk(std::string display_name) : display(std::move(display_name)) {
    fs::create_directories(out);
    fs::create_directories(twin_out);
    test_bus::FakeScript script;
    chooser = std::make_unique<test_bus::FakeFileChooser>(bus.address(), script);
    std::ofstream(alsa_plain) << paced_alsa_sink::pcm_definition("merrow_sink", PACED_SINK_MODULE)
                              << "pcm.!default { type plug slave.pcm \"merrow_sink\" }\n";
    std::ofstream(alsa_recorded) << paced_alsa_sink::pcm_definition("merrow_sink", PACED_SINK_MODULE)
                                 << "pcm.!default {\n"
                                    "  type plug\n"
                                    "  slave { pcm \"merrow_tap\" format FLOAT_LE channels 2 }\n"
                                    "}\n"
                                    "pcm.merrow_tap {\n"
                                    "  type file\n"
                                    "  slave.pcm \"merrow_sink\"\n"
                                    "  file \""
                                 << played.string()
                                 << "\"\n"
                                    "  format raw\n"
                                    // The window lets an idle device go and opens it again
                                    // to play: each opening records to a file of its own
                                    // (played.raw, played.raw.0000, ...), read in turn.
                                    "  truncate false\n"
                                    "}\n";
  }

  enum class Sound : std::uint8_t { Plain, Recorded };
  std::unique_ptr<Program> start(std::vector<std::string> argv, Sound sound = Sound::Plain) {
    ProgramOptions o;
    o.argv = std::move(argv);
    o.home = home;
    o.display = display;
    o.bus_address = bus.address();
    o.alsa_config = sound == Sound::Recorded ? alsa_recorded : alsa_plain;
    o.log = dir / ("session-" + std::to_string(++sessions) + ".log");
    // The window finds ONNX Runtime beside its program, as an installed one does.
    o.env = {{"MERROW_RESOURCES", ""}};
    auto p = std::make_unique<Program>(std::move(o));
    EXPECT_TRUE(p->wait_window(120s)) << "no 1440 x 900 window titled Merrow\n" << p->log_text();
    return p;
  }

  // The next file dialog's answer, for the window and the twin alike.
  void answer(Twin& twin, const std::string& name) {
    chooser->queue_answer({file_uri(out / name)});
    twin.dialogs().answers.emplace_back(twin_out / name);
  }

  fs::path settings() const { return home / "config" / "merrow" / "settings.json"; }

  Installation install() const {
    const fs::path root = dir / "install";
    Installation i{root / "bin" / "merrow", root / "lib/tessarynth/plugins/Tessarynth.vst3"};
    fs::create_directories(i.program.parent_path());
    fs::create_directories(i.companion.parent_path());
    std::error_code ec;
    fs::create_hard_link(MERROW_EXECUTABLE, i.program, ec);
    if (ec) fs::copy_file(MERROW_EXECUTABLE, i.program);
    fs::create_directory_symlink(built_companion(), i.companion);
    fs::create_directory_symlink(fs::path(MERROW_BUILD_DIR) / "lib/merrow", root / "lib/merrow");
    return i;
  }
};

// ---- file and sound checks ----

std::vector<midi_core::SmfNote> midi_notes(const fs::path& path) {
  const std::vector<std::uint8_t> bytes = read_bytes(path);
  auto parsed = midi_core::parse_smf(bytes);
  EXPECT_TRUE(parsed.has_value()) << path;
  std::vector<midi_core::SmfNote> notes;
  if (parsed)
    for (const auto& track : parsed->tracks) notes.insert(notes.end(), track.notes.begin(), track.notes.end());
  std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.start_tick < b.start_tick; });
  return notes;
}

// The notes of `edited` against `original`: the same spans, and `index`'s key moved by
// `semitones`. The other keys are not compared here: once the clip has an edit, the export
// keys every note by its corrected pitch at the note's middle rather than by its centre (a
// median), and on a note that glides the two can round apart (as under YIN, the detector of a
// build without the SwiftF0 model). `expect_only_note_edited` and `expect_same_file` cover them.
void expect_only_key_moved(const fs::path& original, const fs::path& edited, std::size_t index, int semitones) {
  const auto a = midi_notes(original);
  const auto b = midi_notes(edited);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_GT(a.size(), index);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].start_tick, b[i].start_tick) << "note " << i + 1;
    EXPECT_EQ(a[i].end_tick, b[i].end_tick) << "note " << i + 1;
    EXPECT_EQ(a[i].velocity, b[i].velocity) << "note " << i + 1;
  }
  EXPECT_EQ(static_cast<int>(b[index].key), a[index].key + semitones) << "note " << index + 1;
}

// The window's file against the twin's, byte for byte: the window holds the edit the twin holds.
void expect_same_file(const fs::path& window, const fs::path& twin) {
  EXPECT_TRUE(read_bytes(window) == read_bytes(twin)) << window << " differs from the twin's " << twin;
}

// The twin's clip holds an edit for `note` and for no other note.
void expect_only_note_edited(Twin& twin, std::uint64_t note) {
  const auto view = me::session_view(twin.app().session);
  ASSERT_TRUE(view.status.project);
  std::vector<std::uint64_t> edited;
  for (const auto& track : view.status.project->tracks)
    for (const auto& clip : track.clips)
      for (const auto& edit : clip.note_edits) edited.push_back(edit.id.value);
  EXPECT_EQ(edited, std::vector<std::uint64_t>{note});
}

std::vector<float> mono(std::span<const float> interleaved, std::size_t channels) {
  std::vector<float> out(interleaved.size() / channels);
  for (std::size_t i = 0; i < out.size(); ++i) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += interleaved[i * channels + c];
    out[i] = sum / static_cast<float>(channels);
  }
  return out;
}

// The files of every opening of the device, oldest first (the plugin numbers the later ones).
std::vector<fs::path> recordings(const fs::path& raw) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(raw.parent_path(), ec))
    if (entry.path().filename().string().starts_with(raw.filename().string())) files.push_back(entry.path());
  std::sort(files.begin(), files.end());  // "played.raw" sorts before "played.raw.0000"
  return files;
}

// Bytes the device wrote so far, over all its openings.
std::uintmax_t recorded_size(const fs::path& raw) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (const fs::path& file : recordings(raw)) {
    const auto size = fs::file_size(file, ec);
    if (!ec) total += size;
  }
  return total;
}

// What the device wrote after `from` bytes of its recordings.
std::vector<float> played_mono(const fs::path& raw, std::uintmax_t from) {
  std::vector<std::uint8_t> bytes;
  for (const fs::path& file : recordings(raw)) {
    const std::vector<std::uint8_t> part = read_bytes(file);
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  const std::size_t start = std::min<std::size_t>(static_cast<std::size_t>(from) / 8 * 8, bytes.size());
  std::vector<float> samples((bytes.size() - start) / 8 * 2);
  std::memcpy(samples.data(), bytes.data() + start, samples.size() * 4);
  std::vector<float> m = mono(samples, 2);
  // The device starts and ends with silence around what was played.
  const auto loud = [](float x) { return std::fabs(x) > 1e-4f; };
  const auto first = std::find_if(m.begin(), m.end(), loud);
  const auto last = std::find_if(m.rbegin(), m.rend(), loud).base();
  return first < last ? std::vector<float>(first, last) : std::vector<float>{};
}

// Seconds of sound, from its first to its last sample, the device recorded after `from`
// bytes: a loaded machine can open the device seconds of silence before the sound comes.
double sound_heard(const Desk& d, std::uintmax_t from, double rate) {
  return static_cast<double>(played_mono(d.played, from).size()) / rate;
}

// The first two seconds the device recorded after `from` bytes against `render` (mono, at
// the device's rate): sound, and where in the render it matches best.
Match expect_played(const Desk& d, std::uintmax_t from, const std::vector<float>& render, double rate,
                    const char* what) {
  const std::vector<float> heard = played_mono(d.played, from);
  EXPECT_GT(static_cast<double>(heard.size()), rate) << "nothing was played";
  if (static_cast<double>(heard.size()) <= rate) return {};
  double energy = 0.0;
  for (float x : heard) energy += static_cast<double>(x) * x;
  EXPECT_GT(std::sqrt(energy / static_cast<double>(heard.size())), 1e-3) << "the playback is silent";
  const auto two_seconds = static_cast<std::size_t>(2.0 * rate);
  const std::vector<float> excerpt(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(std::min(heard.size(), two_seconds)));
  const Match match = best_match(excerpt, render);
  std::printf("playback against %s: correlation %.5f at %.3f s\n", what, match.correlation,
              static_cast<double>(match.offset) / rate);
  return match;
}

// ---- takes, views and knob drags ----

// Five sung phrases, 11.5 s: half of its overview lies past 5 s.
pcm_core::AudioBuffer long_take(std::uint32_t rate) {
  sung_voice::VoiceStyle style;
  style.rate = rate;
  const auto voice = sung_voice::sing({{{261.63, 293.66, 329.63, 349.23}, 0.5, 0.3},
                                       {{392.0, 349.23, 329.63, 293.66}, 0.5, 0.3},
                                       {{329.63, 392.0, 440.0, 392.0}, 0.5, 0.3},
                                       {{293.66, 329.63, 349.23, 329.63}, 0.5, 0.3},
                                       {{349.23, 329.63, 293.66, 261.63}, 0.5, 0.3}},
                                      style);
  pcm_core::AudioBuffer buffer;
  buffer.sample_rate = rate;
  buffer.samples = voice.samples;
  return buffer;
}

// The overview strip's plot, where a click seeks: the strip is the widget with the overview's
// label and its 42-point height (the stage bar's toggle has the same label), its plot inset
// 64 points on the left and 27 on the right.
std::optional<ui_core::Rect> overview_plot(Twin& twin) {
  twin.frame();
  const std::string_view label =
      app_text(velt_kit::active_language(twin.harness().context()), "view.waveform");
  for (const auto& w : twin.harness().last().widgets)
    if (w.label == label && std::fabs(w.rect.height() - 42.0f) < 0.5f)
      return ui_core::Rect{{w.rect.min.x + 64.0f, w.rect.min.y}, {w.rect.max.x - 27.0f, w.rect.max.y}};
  return std::nullopt;
}

// The plug-in named in each track's slot (empty where none is attached).
std::vector<std::string> slot_names(const me::Project& project) {
  std::vector<std::string> names;
  for (const auto& track : project.tracks) names.push_back(track.vocal_plugin ? track.vocal_plugin->plugin_name : std::string());
  return names;
}

std::vector<std::string> saved_slot_names(const fs::path& project) {
  auto session = me::open_project_session(project);
  EXPECT_TRUE(session.has_value()) << session.error().display();
  return session ? slot_names(*me::session_view(*session).status.project) : std::vector<std::string>{};
}

// The frame times of a knob dragged up and down over `frames` frames, in the twin, sorted.
std::vector<double> knob_drag_frame_times(Twin& twin, ui_core::Vec2 knob, int frames) {
  auto& h = twin.harness();
  h.move_to(knob);
  twin.frame();
  h.press(knob);
  twin.frame();
  std::vector<double> ms;
  for (int i = 0; i < frames; ++i) {
    // Up 60 points and back, a point a frame.
    const int phase = i % 120;
    const float dy = static_cast<float>(phase < 60 ? phase : 120 - phase);
    h.move_to({knob.x, knob.y - dy});
    const auto t0 = std::chrono::steady_clock::now();
    twin.frame();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  h.release({knob.x, knob.y});
  twin.frame();
  std::sort(ms.begin(), ms.end());
  return ms;
}

// ---- the runs ----

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    auto display = fixture_display();
    if (!display) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
    // xdotool and the pixel reads run from here.
    ::setenv("DISPLAY", display->c_str(), 1);
    int status = 0;
    (void)run_command("command -v xdotool >/dev/null", &status);
    ASSERT_EQ(status, 0) << "xdotool is in the set-up list";
    desk = std::make_unique<Desk>(*display);
    ASSERT_TRUE(desk->bus.running());
  }
  std::unique_ptr<Desk> desk;
};

// `make run` on the demo take: close the start screen, export the melody, edit note 2 (undo,
// redo), export again, play two seconds, turn the Center knob, export the mix and save; then
// reopen the saved project, refuse a truncated copy of it, and export the mix again.
TEST_F(EndToEnd, EditPlayExportSaveAndReopen) {
  Desk& d = *desk;
  ExportChoices choices;
  fs::path twin_project;
  std::vector<float> edited_render;
  double render_rate = 44100.0;
  std::uintmax_t played_from = 0;
  {
    Twin twin({d.dir / "twin-1", std::nullopt, std::nullopt, MERROW_EXECUTABLE, built_companion()});
    ASSERT_TRUE(twin.settle(180s)) << "the twin's demo take was not analysed";
    auto window = d.start({std::string(MERROW_SOURCE_DIR) + "/scripts/run-main.sh", MERROW_BUILD_DIR}, Desk::Sound::Recorded);
    ASSERT_FALSE(window->window().empty());
    ASSERT_TRUE(wait_settled(*window, 2s, 180s)) << "the window's demo take was not analysed";
    Driver drive(twin, *window);

    ASSERT_TRUE(twin.app().workspace.start_screen) << "the demo opens with the start screen";
    const auto close_start = start_screen_close(twin);
    ASSERT_TRUE(close_start) << twin.labels();
    EXPECT_TRUE(drive.click(*close_start));
    EXPECT_FALSE(twin.app().workspace.start_screen);

    d.answer(twin, "m0");
    ASSERT_TRUE(drive.menu("File", "Export MIDI…"));
    ASSERT_TRUE(wait_for_file(d.out / "m0.mid", 60s)) << window->log_text();

    // Note 2, where the twin draws it; the twin's pointer finds it there first.
    auto spot = twin.note_spot(1);
    ASSERT_TRUE(spot);
    twin.move(spot->centre);
    ASSERT_EQ(twin.hovered_note(), spot->id) << "the twin's note 2 is not under its computed centre";
    EXPECT_TRUE(drive.click(spot->centre));
    spot = twin.note_spot(1);
    ASSERT_TRUE(spot);
    EXPECT_TRUE(
        drive.drag(spot->centre, spot->centre - ui_core::Vec2{0.0f, 2.0f * spot->row_height}, 12));
    EXPECT_TRUE(drive.key(ui_core::Key::Z, {.ctrl = true}, "ctrl+z"));
    EXPECT_TRUE(drive.key(ui_core::Key::Z, {.ctrl = true, .shift = true}, "ctrl+shift+z"));
    expect_only_note_edited(twin, spot->id);

    d.answer(twin, "m");
    ASSERT_TRUE(drive.menu("File", "Export MIDI…"));
    ASSERT_TRUE(wait_for_file(d.out / "m.mid", 60s)) << window->log_text();
    expect_only_key_moved(d.out / "m0.mid", d.out / "m.mid", 1, 2);
    ASSERT_TRUE(twin.frames_until([&] { return fs::exists(d.twin_out / "m.mid"); }, 60s));
    ASSERT_TRUE(wait_for_file(d.twin_out / "m.mid", 10s));
    expect_only_key_moved(d.twin_out / "m0.mid", d.twin_out / "m.mid", 1, 2);
    expect_same_file(d.out / "m.mid", d.twin_out / "m.mid");

    // The edited mix, as the twin renders it, is what the window plays.
    ASSERT_TRUE(twin.settle(120s));
    {
      auto render = me::render_project_simple(*twin.app().engine, me::session_view(twin.app().session),
                                              me::ProjectRenderRequest{}, sync_core::cancel_token_new());
      ASSERT_TRUE(render.has_value()) << render.error().display();
      ASSERT_FALSE(render->mix.planar);
      edited_render = mono(render->mix.samples, render->mix.channel_count());
      render_rate = render->mix.sample_rate;
    }
    ASSERT_TRUE(wait_settled(*window, 1s, 120s)) << "the edit was not rendered";
    played_from = recorded_size(d.played);
    EXPECT_TRUE(drive.key(ui_core::Key::Space, {}, "space"));
    const bool played = poll([&] { return sound_heard(d, played_from, render_rate) >= 2.0; }, 30s, 200ms);
    ASSERT_TRUE(played) << "two seconds were not played; the twin's player reports: "
                        << transport_snapshot(*twin.app().player).error.value_or("no error") << "\n"
                        << window->log_text();
    EXPECT_TRUE(drive.key(ui_core::Key::Space, {}, "space"));
    const Match match = expect_played(d, played_from, edited_render, render_rate, "the edited render");
    EXPECT_GE(match.correlation, 0.99);

    const auto knob = drive.centre_of("Center");
    ASSERT_TRUE(knob);
    EXPECT_TRUE(drive.drag(*knob, *knob - ui_core::Vec2{0.0f, 40.0f}, 10));
    // The export waits for the render the knob started.
    ASSERT_TRUE(twin.settle(120s));
    ASSERT_TRUE(wait_settled(*window, 1s, 120s));

    d.answer(twin, "a");
    ASSERT_TRUE(drive.menu("File", "Export Audio…"));
    ASSERT_TRUE(twin.app().workspace.export_open) << "the export dialog did not open";
    ASSERT_TRUE(drive.click("Export Audio…"));
    ASSERT_TRUE(wait_for_file(d.out / "a.wav", 120s)) << window->log_text();

    d.answer(twin, "p");
    EXPECT_TRUE(drive.key(ui_core::Key::S, {.ctrl = true}, "ctrl+s"));
    ASSERT_TRUE(wait_for_file(d.out / "p.merrow", 60s)) << window->log_text();

    choices.sample_rate = twin.app().workspace.export_sample_rate;
    choices.dither = twin.app().workspace.dither;
    choices.encoding = twin.app().workspace.export_encoding;
    choices.scope = 1;

    EXPECT_TRUE(drive.close_window());
    EXPECT_EQ(window->wait_exit(60s), std::optional<int>(0)) << window->log_text();
    twin.on_exit();
  }

  // The saved project again, as its own argument; a broken copy of it is refused.
  const fs::path truncated = d.out / "t.merrow";
  {
    const std::vector<std::uint8_t> saved = read_bytes(d.out / "p.merrow");
    std::ofstream(truncated, std::ios::binary).write(reinterpret_cast<const char*>(saved.data()),
                                                      static_cast<std::streamsize>(saved.size() / 2));
  }
  {
    Twin twin({d.dir / "twin-2", d.out / "p.merrow", d.settings(), MERROW_EXECUTABLE, built_companion()});
    ASSERT_TRUE(twin.settle(180s));
    auto window = d.start({MERROW_EXECUTABLE, (d.out / "p.merrow").string()});
    ASSERT_FALSE(window->window().empty());
    ASSERT_TRUE(wait_settled(*window, 2s, 180s));
    Driver drive(twin, *window);
    if (twin.app().workspace.start_screen) {
      const auto close_start = start_screen_close(twin);
      ASSERT_TRUE(close_start);
      EXPECT_TRUE(drive.click(*close_start));
    }

    d.chooser->queue_answer({file_uri(truncated)});
    twin.dialogs().answers.emplace_back(truncated);
    ASSERT_TRUE(drive.menu("File", "Open Project…"));
    ASSERT_TRUE(twin.frames_until([&] { return twin.app().notice && twin.app().notice->kind == NoticeKind::Error; }, 60s))
        << "the twin shows no error for the truncated project";
    ASSERT_TRUE(wait_settled(*window, 1s, 60s));
    EXPECT_TRUE(window->running());

    d.answer(twin, "b");
    ASSERT_TRUE(drive.menu("File", "Export Audio…"));
    ASSERT_TRUE(drive.click("Export Audio…"));
    ASSERT_TRUE(wait_for_file(d.out / "b.wav", 120s)) << window->log_text();
    const auto exported = std::chrono::steady_clock::now();

    // Idle once the toast has gone: the pointer off the window, nothing to draw.
    window->move_off();
    twin.move({-40.0f, -40.0f});
    (void)poll([&] { return std::chrono::steady_clock::now() - exported > 7s; }, 10s, 100ms);
    ASSERT_TRUE(wait_settled(*window, 2s, 60s));
    // The window's own work, apart from the audio device's callback thread: the player keeps
    // its stream running while paused, and what that costs is set by the device and its
    // period (printed beside).
    const std::string_view audio = audio_device_core::kPlaybackThreadName;
    const std::uint64_t before = window->cpu_ticks();
    const std::uint64_t audio_before = window->thread_ticks(audio);
    const auto t0 = std::chrono::steady_clock::now();
    (void)poll([&] { return std::chrono::steady_clock::now() - t0 >= 10s; }, 11s, 500ms);
    const std::uint64_t audio_ticks = window->thread_ticks(audio) - audio_before;
    const std::uint64_t all_ticks = window->cpu_ticks() - before;
    const std::uint64_t ticks = all_ticks - std::min(audio_ticks, all_ticks);
    const auto percent_of = [](std::uint64_t t) {
      return 100.0 * static_cast<double>(t) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / 10.0;
    };
    const double percent = percent_of(ticks);
    std::printf("idle window CPU over 10 s: %.2f %% of a core (%llu ticks); its audio callback thread beside: %.2f %%\n",
                percent, static_cast<unsigned long long>(ticks), percent_of(audio_ticks));
    EXPECT_LE(percent, 1.0);

    const auto knob = drive.centre_of("Center");
    ASSERT_TRUE(knob);
    std::vector<double> ms = knob_drag_frame_times(twin, *knob, 600);
    std::printf("knob drag, 600 frames of the twin's window frame: p50 %.2f ms, p95 %.2f ms\n", ms[ms.size() / 2],
                ms[ms.size() * 95 / 100]);

    EXPECT_TRUE(drive.close_window());
    EXPECT_EQ(window->wait_exit(60s), std::optional<int>(0)) << window->log_text();
  }

  // a and b alike, and what the engine exports of p.merrow.
  const std::vector<std::uint8_t> a = read_bytes(d.out / "a.wav");
  EXPECT_FALSE(a.empty());
  EXPECT_TRUE(a == read_bytes(d.out / "b.wav")) << "the reopened project exports other bytes";
  {
    auto session = me::open_project_session(d.out / "p.merrow");
    ASSERT_TRUE(session.has_value()) << session.error().display();
    auto engine = me::new_engine(me::default_engine_settings());
    ASSERT_TRUE(engine.has_value());
    me::ExportOutput output;
    output.request.lead_only = choices.scope == 1;
    output.settings = export_settings_for(choices);
    output.path = d.dir / "engine.wav";
    auto written = me::export_project(**engine, me::session_view(*session), std::span(&output, 1), std::nullopt, false,
                                      sync_core::cancel_token_new());
    ASSERT_TRUE(written.has_value()) << written.error().display();
    EXPECT_TRUE(a == read_bytes(output.path)) << "the window's export differs from the engine's";
  }
  int status = 0;
  const std::string unzip = run_command("unzip -t '" + (d.out / "p.merrow").string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << unzip;
}

// `merrow take.wav`: the melody exported before a nudge, after it and after its undo; the
// project saved, reopened and exported again, and its mix exported as FLAC; a nudge then
// makes the close ask first.
TEST_F(EndToEnd, NudgeUndoSaveReopenAndFlac) {
  Desk& d = *desk;
  const fs::path take = d.out / "take.wav";
  merrow::test_support::write_wav(take, merrow::test_support::sung_phrases(48000));
  const auto up = [](Driver& drive) { return drive.key(ui_core::Key::ArrowUp, {}, "Up"); };
  // The nudge moves the selected notes: note 1 is selected first when nothing is.
  const auto select_first_note = [](Twin& twin, Driver& drive) {
    if (!twin.app().workspace.selection.empty()) return;
    const auto spot = twin.note_spot(0);
    ASSERT_TRUE(spot);
    EXPECT_TRUE(drive.click(spot->centre));
    EXPECT_FALSE(twin.app().workspace.selection.empty());
  };
  {
    Twin twin({d.dir / "twin-1", take, std::nullopt, MERROW_EXECUTABLE, built_companion()});
    ASSERT_TRUE(twin.settle(180s)) << "the twin's take was not analysed";
    auto window = d.start({MERROW_EXECUTABLE, take.string()});
    ASSERT_FALSE(window->window().empty());
    ASSERT_TRUE(wait_settled(*window, 2s, 180s)) << "the window's take was not analysed";
    Driver drive(twin, *window);
    leave_start_screen(twin, drive);

    d.answer(twin, "b");
    ASSERT_TRUE(drive.menu("File", "Export MIDI…"));
    ASSERT_TRUE(wait_for_file(d.out / "b.mid", 60s)) << window->log_text();
    select_first_note(twin, drive);
    EXPECT_TRUE(up(drive));
    const auto first = twin.note_spot(0);
    ASSERT_TRUE(first);
    expect_only_note_edited(twin, first->id);
    d.answer(twin, "a");
    ASSERT_TRUE(drive.menu("File", "Export MIDI…"));
    ASSERT_TRUE(wait_for_file(d.out / "a.mid", 60s)) << window->log_text();
    ASSERT_TRUE(twin.frames_until([&] { return fs::exists(d.twin_out / "a.mid"); }, 60s));
    ASSERT_TRUE(wait_for_file(d.twin_out / "a.mid", 10s));
    EXPECT_TRUE(drive.key(ui_core::Key::Z, {.ctrl = true}, "ctrl+z"));
    d.answer(twin, "c");
    ASSERT_TRUE(drive.menu("File", "Export MIDI…"));
    ASSERT_TRUE(wait_for_file(d.out / "c.mid", 60s)) << window->log_text();
    d.answer(twin, "p");
    EXPECT_TRUE(drive.key(ui_core::Key::S, {.ctrl = true}, "ctrl+s"));
    ASSERT_TRUE(wait_for_file(d.out / "p.merrow", 60s)) << window->log_text();
    EXPECT_TRUE(drive.close_window());
    EXPECT_EQ(window->wait_exit(60s), std::optional<int>(0)) << window->log_text();
  }
  EXPECT_TRUE(read_bytes(d.out / "c.mid") == read_bytes(d.out / "b.mid")) << "the undo left the melody changed";
  expect_only_key_moved(d.out / "b.mid", d.out / "a.mid", 0, 1);
  expect_same_file(d.out / "a.mid", d.twin_out / "a.mid");

  {
    Twin twin({d.dir / "twin-2", d.out / "p.merrow", d.settings(), MERROW_EXECUTABLE, built_companion()});
    ASSERT_TRUE(twin.settle(180s));
    auto window = d.start({MERROW_EXECUTABLE, (d.out / "p.merrow").string()});
    ASSERT_FALSE(window->window().empty());
    ASSERT_TRUE(wait_settled(*window, 2s, 180s));
    Driver drive(twin, *window);
    leave_start_screen(twin, drive);

    d.answer(twin, "d");
    ASSERT_TRUE(drive.menu("File", "Export MIDI…"));
    ASSERT_TRUE(wait_for_file(d.out / "d.mid", 60s)) << window->log_text();

    ASSERT_TRUE(drive.menu("File", "Export Audio…"));
    ASSERT_TRUE(twin.app().workspace.export_open) << "the export dialog did not open";
    ASSERT_TRUE(drive.click("WAV 24-bit PCM"));  // the format's select, showing its choice
    ASSERT_TRUE(drive.click("FLAC 24-bit Lossless"));
    EXPECT_EQ(twin.app().workspace.export_encoding, 4);
    d.answer(twin, "e");
    ASSERT_TRUE(drive.click("Export Audio…"));
    ASSERT_TRUE(wait_for_file(d.out / "e.flac", 120s)) << window->log_text();
    ASSERT_TRUE(wait_settled(*window, 1s, 60s));

    // A change, then the close asks before anything goes.
    select_first_note(twin, drive);
    EXPECT_TRUE(up(drive));
    ASSERT_TRUE(me::session_status_api(twin.app().session).dirty) << "the twin's nudge made no change";
    EXPECT_TRUE(drive.close_window());
    EXPECT_TRUE(twin.app().unsaved.question_open()) << "the twin shows no confirmation";
    EXPECT_FALSE(window->wait_exit(2s).has_value()) << "the window closed with unsaved changes";
    const std::string_view discard_label =
        velt_kit::active_kit_texts(twin.harness().context())[velt_kit::DialogText::discard_changes];
    const auto* discard = twin.widget(discard_label);
    ASSERT_NE(discard, nullptr) << twin.labels();
    EXPECT_TRUE(drive.click(discard->rect.center()));
    EXPECT_EQ(window->wait_exit(60s), std::optional<int>(0)) << window->log_text();
  }
  EXPECT_TRUE(read_bytes(d.out / "d.mid") == read_bytes(d.out / "c.mid")) << "the reopened project's melody differs";

  int status = 0;
  const std::string tested = run_command("flac -t -s '" + (d.out / "e.flac").string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << tested;
  (void)run_command("flac -d -s -f -o '" + (d.dir / "e-decoded.wav").string() + "' '" + (d.out / "e.flac").string() + "' 2>&1", &status);
  ASSERT_EQ(status, 0);
  // The same mix as a 24-bit WAV, written by the engine from the saved project.
  auto session = me::open_project_session(d.out / "p.merrow");
  ASSERT_TRUE(session.has_value()) << session.error().display();
  auto engine = me::new_engine(me::default_engine_settings());
  ASSERT_TRUE(engine.has_value());
  ExportChoices wav;
  wav.sample_rate = 44100;
  wav.scope = 1;
  wav.encoding = 1;
  me::ExportOutput output;
  output.request.lead_only = true;
  output.settings = export_settings_for(wav);
  output.path = d.dir / "wav24.wav";
  auto written = me::export_project(**engine, me::session_view(*session), std::span(&output, 1), std::nullopt, false,
                                    sync_core::cancel_token_new());
  ASSERT_TRUE(written.has_value()) << written.error().display();
  const auto decoded = read_wav(d.dir / "e-decoded.wav");
  const auto reference = read_wav(output.path);
  ASSERT_TRUE(decoded && reference);
  EXPECT_EQ(decoded->rate, reference->rate);
  EXPECT_EQ(decoded->channels, reference->channels);
  EXPECT_TRUE(decoded->samples == reference->samples) << "the FLAC decodes to other samples than the WAV export";
}

// `merrow take.wav` from an installation with the companion beside it: the melody exported
// before a drag of note 1 two rows up, after it and after its undo; a click at half the
// overview and Play, recorded from there; the companion button attaches Tessarynth and the
// saved project names it in the track's slot.
TEST_F(EndToEnd, DragUndoPlayFromTheOverviewAndAttachTheCompanion) {
  Desk& d = *desk;
  const fs::path take = d.out / "take.wav";
  merrow::test_support::write_wav(take, long_take(48000));
  const Installation installed = d.install();
  // The companion the twin loads keeps its settings in the desk.
  ::setenv("TESSARYNTH_DATA_HOME", (d.dir / "twin-data").c_str(), 1);

  Twin twin({d.dir / "twin-1", take, std::nullopt, installed.program, installed.companion});
  auto window = d.start({installed.program.string(), take.string()}, Desk::Sound::Recorded);
  ASSERT_FALSE(window->window().empty());
  ASSERT_TRUE(twin.settle(180s)) << "the twin's take was not analysed";
  ASSERT_TRUE(wait_settled(*window, 2s, 180s)) << "the window's take was not analysed";
  Driver drive(twin, *window);
  leave_start_screen(twin, drive);
  ASSERT_GE(twin.app().clip_contour->duration, 10.0);

  d.answer(twin, "b");
  ASSERT_TRUE(drive.menu("File", "Export MIDI…"));
  ASSERT_TRUE(wait_for_file(d.out / "b.mid", 60s)) << window->log_text();
  auto spot = twin.note_spot(0);
  ASSERT_TRUE(spot);
  twin.move(spot->centre);
  ASSERT_EQ(twin.hovered_note(), spot->id) << "the twin's note 1 is not under its computed centre";
  EXPECT_TRUE(drive.click(spot->centre));
  spot = twin.note_spot(0);
  ASSERT_TRUE(spot);
  EXPECT_TRUE(
      drive.drag(spot->centre, spot->centre - ui_core::Vec2{0.0f, 2.0f * spot->row_height}, 12));
  expect_only_note_edited(twin, spot->id);
  d.answer(twin, "a");
  ASSERT_TRUE(drive.menu("File", "Export MIDI…"));
  ASSERT_TRUE(wait_for_file(d.out / "a.mid", 60s)) << window->log_text();
  ASSERT_TRUE(twin.frames_until([&] { return fs::exists(d.twin_out / "a.mid"); }, 60s));
  ASSERT_TRUE(wait_for_file(d.twin_out / "a.mid", 10s));
  EXPECT_TRUE(drive.key(ui_core::Key::Z, {.ctrl = true}, "ctrl+z"));
  d.answer(twin, "c");
  ASSERT_TRUE(drive.menu("File", "Export MIDI…"));
  ASSERT_TRUE(wait_for_file(d.out / "c.mid", 60s)) << window->log_text();
  expect_only_key_moved(d.out / "b.mid", d.out / "a.mid", 0, 2);
  expect_same_file(d.out / "a.mid", d.twin_out / "a.mid");
  EXPECT_TRUE(read_bytes(d.out / "c.mid") == read_bytes(d.out / "b.mid")) << "the undo left the melody changed";

  // The mix after the undo, as the twin renders it, is what the window plays.
  ASSERT_TRUE(twin.settle(120s));
  std::vector<float> render;
  double rate = 44100.0;
  {
    auto mix = me::render_project_simple(*twin.app().engine, me::session_view(twin.app().session),
                                         me::ProjectRenderRequest{}, sync_core::cancel_token_new());
    ASSERT_TRUE(mix.has_value()) << mix.error().display();
    ASSERT_FALSE(mix->mix.planar);
    render = mono(mix->mix.samples, mix->mix.channel_count());
    rate = mix->mix.sample_rate;
  }
  ASSERT_TRUE(wait_settled(*window, 1s, 120s)) << "the undo was not rendered";

  // Half the overview, on a whole pixel as the pointer has it.
  const auto plot = overview_plot(twin);
  ASSERT_TRUE(plot) << twin.labels();
  const ui_core::Vec2 half{std::round(plot->center().x), std::round(plot->center().y)};
  const double seek = (half.x - plot->min.x) / plot->width() * twin.app().clip_contour->duration;
  EXPECT_GE(seek, 5.0);
  EXPECT_TRUE(drive.click(half));
  EXPECT_TRUE(twin.frames_until([&] { return std::fabs(transport_snapshot(*twin.app().player).position - seek) < 0.01; }, 10s))
      << "the twin's transport is at " << transport_snapshot(*twin.app().player).position << " s, not " << seek;

  const std::uintmax_t played_from = recorded_size(d.played);
  const std::string_view play = app_text(velt_kit::active_language(twin.harness().context()), "transport.play");
  const std::string_view pause = app_text(velt_kit::active_language(twin.harness().context()), "transport.pause");
  EXPECT_TRUE(drive.click(play));
  const bool played = poll([&] { return sound_heard(d, played_from, rate) >= 2.5; }, 30s, 200ms);
  ASSERT_TRUE(played) << "two seconds were not played; the twin's player reports: "
                      << transport_snapshot(*twin.app().player).error.value_or("no error") << "\n"
                      << window->log_text();
  EXPECT_TRUE(drive.click(pause));
  const Match match = expect_played(d, played_from, render, rate, "the render");
  EXPECT_GE(match.correlation, 0.99);
  // From the seek on: the first sound the device took is at most a phrase's rest later.
  const double at = static_cast<double>(match.offset) / rate;
  std::printf("seek from half the overview: %.3f s; the recording starts at %.3f s of the render\n", seek, at);
  EXPECT_GE(at, seek - 0.01);
  EXPECT_LE(at, seek + 0.5);

  // The companion: found by the installation's own discovery, attached from its button.
  const std::string_view companion(vst3_host_core::kCompanionBundleName);
  ASSERT_TRUE(drive.click(companion));
  EXPECT_TRUE(twin.frames_until(
      [&] { return slot_names(*me::session_view(twin.app().session).status.project) == std::vector<std::string>{std::string(companion)}; },
      30s))
      << "the twin's button attached nothing";
  ASSERT_TRUE(wait_settled(*window, 1s, 60s));
  d.answer(twin, "p");
  EXPECT_TRUE(drive.key(ui_core::Key::S, {.ctrl = true}, "ctrl+s"));
  ASSERT_TRUE(wait_for_file(d.out / "p.merrow", 60s)) << window->log_text();
  // Saved with the companion's editor open: nothing left to ask about.
  EXPECT_TRUE(drive.close_window());
  EXPECT_FALSE(twin.app().unsaved.question_open()) << "the close asks about unsaved changes";
  EXPECT_EQ(window->wait_exit(60s), std::optional<int>(0)) << window->log_text();
  twin.on_exit();
  EXPECT_EQ(saved_slot_names(d.out / "p.merrow"), std::vector<std::string>{std::string(companion)});
}

}  // namespace
}  // namespace merrow::e2e::end_to_end_test
