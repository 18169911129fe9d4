// The real window playing through a sound server, as on most desktops: ALSA's default device
// is the pulse plug-in on a private PulseAudio server with a null sink. Every core busy (as
// under a parallel build), what the server played (its monitor) holds no silence the take
// does not have, at normal priority and with the program at nice 15. The machine's other
// work may keep the threads that carry the sound off the CPU for longer than any buffer at
// normal priority holds (the run's load, `nice` over the whole run): a silence that such a
// stall overlaps and covers is the machine's and is listed, so long as such silences stay a
// small share of the take; every other fails, so the test decides the same way at any load, and
// a gap planted in the program's audio callback fails it. Compare pressed while an edited long
// take plays keeps sounding and says what it waits for, and on a busy machine the original's
// render, seconds long, leaves the audio feed its lead as plain playback has it; and Stop after
// an edit leaves no stream of the program's on the server.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "end_to_end_driver.hpp"
#include "pulse-server/pulse_server.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "test-bus/test_bus.hpp"
#include "test_paths.hpp"

namespace merrow::e2e::server_playback_window_test {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr double kTakeSeconds = 40.0;
constexpr double kToneHz = 220.0;

void write_float_wav(const fs::path& path, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary);
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(samples.size() * 4);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(3);  // IEEE float
  u16(1);
  u32(kRate);
  u32(kRate * 4);
  u16(4);
  u16(32);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(bytes));
}

// A steady 220 Hz tone at half scale: no silence of its own anywhere.
void write_tone(const fs::path& path, double seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(0.5 * std::sin(2.0 * 3.14159265358979 * kToneHz * static_cast<double>(i) / kRate));
  write_float_wav(path, samples);
}

// Notes of a second each, legato, C4 and E4 in turn, at half scale: no silence anywhere, and
// every note and its semitone up told apart by frequency alone.
constexpr double kNoteHz[2] = {261.6255653005986, 329.6275569128699};
constexpr double kSemitone = 1.0594630943592953;
void write_notes(const fs::path& path, double seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * kRate));
  double phase = 0.0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(0.5 * std::sin(phase));
    phase += 2.0 * 3.14159265358979 * kNoteHz[(i / kRate) % 2] / kRate;
  }
  write_float_wav(path, samples);
}

struct Case {
  const char* name;
  bool nice;  // the program at nice 15
};

// A display and the tools to play through a private server, or the test is skipped.
template <class Base>
class WithServer : public Base {
 protected:
  void SetUp() override {
    display = fixture_display();
    if (!display) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
    ::setenv("DISPLAY", display->c_str(), 1);
    if (const std::string missing = pulse_server::missing_tools(); !missing.empty())
      GTEST_SKIP() << "no sound server to play through: missing " << missing;
    int status = 0;
    (void)run_command("command -v xdotool >/dev/null", &status);
    ASSERT_EQ(status, 0) << "xdotool is in the set-up list";
  }
  std::optional<std::string> display;
};

class ServerPlaybackWindow : public WithServer<::testing::TestWithParam<Case>> {};
class ServerWindow : public WithServer<::testing::Test> {};

// What the server played of a steady tone, and how its silences were judged.
struct Played {
  std::vector<float> samples;
  std::size_t silences = 0;
  pulse_server::SilenceVerdict verdict;
};

// The window, started on a steady tone of `seconds` (at nice 15 when `nice`), plays it to its
// end through a private server with a busy loop on every core, the threads that carry the
// sound watched for stalls; `env` goes to the program besides.
void play_tone_on_a_busy_machine(const std::string& display, bool nice, double seconds,
                                 std::vector<std::pair<std::string, std::string>> env, Played& out) {
  scratch_dir::ScratchDir dir("merrow-server-playback");
  pulse_server::PrivateServer server;
  ASSERT_TRUE(server.wait_ready(60s)) << server.log_text();
  std::ofstream(dir / "asoundrc") << server.alsa_default_pcm();
  const fs::path take = dir / "tone.wav";
  write_tone(take, seconds);
  test_bus::PrivateBus bus;

  ProgramOptions o;
  if (nice) o.argv = {"/usr/bin/nice", "-n", "15"};
  o.argv.insert(o.argv.end(), {MERROW_EXECUTABLE, take.string()});
  o.home = dir / "home";
  o.display = display;
  o.bus_address = bus.address();
  o.alsa_config = dir / "asoundrc";
  o.log = dir / "session.log";
  o.env = {{"MERROW_RESOURCES", std::string(MERROW_BUILD_DIR) + "/resources"}};
  o.env.insert(o.env.end(), env.begin(), env.end());
  Program window(std::move(o));
  ASSERT_TRUE(window.wait_window(120s)) << window.log_text();
  ASSERT_TRUE(window.wait_jobs_idle(1500ms, 240s)) << "the take was not analysed";
  // A take given on the command line opens with no start screen: nothing to dismiss.
  ASSERT_TRUE(window.wait_image_still(20s));

  ASSERT_TRUE(server.start_recording()) << server.log_text();
  // The threads that carry the sound, the program's and the server's, and the recording's clock.
  pulse_server::StallWatch watch(pulse_server::sound_threads(window.pid(), server), &server);
  {
    // A busy loop per core, at normal priority: a parallel build.
    const pulse_server::MachineLoad load(pulse_server::cores_available());
    (void)window.keys("space");
    // Played to its end: the whole take sounded and the server has been quiet since.
    const auto ended = [&] {
      out.samples = server.recorded();
      const std::size_t tail = std::min<std::size_t>(out.samples.size(), 3 * kRate);
      const bool quiet = std::all_of(out.samples.end() - static_cast<std::ptrdiff_t>(tail), out.samples.end(),
                                     [](float v) { return std::fabs(v) < 1e-3f; });
      return quiet && pulse_server::sounding_seconds(out.samples, kRate) > 1.0;
    };
    ASSERT_TRUE(poll(ended, 600s, 2s)) << "the take did not play to its end\n" << window.log_text();
  }
  const auto silences = pulse_server::inner_silences(out.samples, kRate, 0.020);
  const std::optional<double> began = watch.recording_began();
  ASSERT_TRUE(began.has_value()) << "the recording did not grow while watched";
  out.silences = silences.size();
  out.verdict = pulse_server::judge_silences(silences, watch.stalls(), {.recording_began = *began, .take_seconds = seconds});
}

TEST_P(ServerPlaybackWindow, PlaysTheTakeWithoutGapsOnABusyMachine) {
  if (GetParam().nice) {
    // The program leaves nice 15 by itself where it may, else through RealtimeKit, which the
    // private bus does not offer: held at 15 under busy loops at normal priority, it is starved.
    rlimit nice_limit{};
    if (::geteuid() != 0 && (::getrlimit(RLIMIT_NICE, &nice_limit) != 0 || nice_limit.rlim_cur < 20)) {
      GTEST_SKIP() << "this user may not bring the program back from nice 15 (RLIMIT_NICE), and the test reaches "
                      "no RealtimeKit";
    }
  }
  Played played;
  ASSERT_NO_FATAL_FAILURE(play_tone_on_a_busy_machine(*display, GetParam().nice, kTakeSeconds, {}, played));
  const double sounded = pulse_server::sounding_seconds(played.samples, kRate);
  if (!played.verdict.machines.empty()) std::printf("silences the machine made:%s\n", played.verdict.listed.c_str());
  EXPECT_TRUE(played.verdict.passed()) << played.silences << " silences over 20 ms in " << sounded
                                       << " s of the take:" << played.verdict.listed;
  EXPECT_GE(sounded, kTakeSeconds - 1.0) << "the take did not sound whole";
}

// A gap the program makes is the program's however busy the machine: its audio callback,
// planted with a sleep once (longer by 200 ms than the sound server's buffer), loses some
// 200 ms of the take, and the verdict on what the server played names that silence the
// program's and fails.
TEST_F(ServerWindow, AGapTheProgramMakesIsItsOwnOnABusyMachine) {
  constexpr double kPlantedSeconds = 12.0;
  Played played;
  ASSERT_NO_FATAL_FAILURE(
      play_tone_on_a_busy_machine(*display, false, kPlantedSeconds, {{"MERROW_TEST_CALLBACK_SLEEP_MS", "600"}}, played));
  const auto& programs = played.verdict.programs;
  EXPECT_FALSE(played.verdict.passed()) << "the planted gap passed:" << played.verdict.listed;
  EXPECT_TRUE(std::any_of(programs.begin(), programs.end(), [](const auto& s) { return s.seconds >= 0.1; }))
      << "no silence of 0.1 s or more was the program's:" << played.verdict.listed;
  std::printf("the planted gap:%s\n", played.verdict.listed.c_str());
}

// pactl on the server, as one of its clients.
std::string pactl(const pulse_server::PrivateServer& server) {
  std::string command = "env";
  for (const std::string& variable : server.client_environment()) command += " '" + variable + "'";
  return command + " pactl --server='" + server.address() + "'";
}

// The program's streams on the server (`pactl list short sink-inputs`, one line each).
std::string server_streams(const pulse_server::PrivateServer& server) {
  return run_command(pactl(server) + " list short sink-inputs 2>&1");
}

// The window started on `take` (no start screen with a file), playing through `server`
// (ALSA's default device), analysed and still.
std::unique_ptr<Program> start_window(const fs::path& dir, const fs::path& take, const std::string& display,
                                      const pulse_server::PrivateServer& server, const test_bus::PrivateBus& bus) {
  std::ofstream(dir / "asoundrc") << server.alsa_default_pcm();
  ProgramOptions o;
  o.argv = {MERROW_EXECUTABLE, take.string()};
  o.home = dir / "home";
  o.display = display;
  o.bus_address = bus.address();
  o.alsa_config = dir / "asoundrc";
  o.log = dir / "session.log";
  o.env = {{"MERROW_RESOURCES", std::string(MERROW_BUILD_DIR) + "/resources"}};
  auto window = std::make_unique<Program>(std::move(o));
  EXPECT_TRUE(window->wait_window(120s)) << window->log_text();
  EXPECT_TRUE(window->wait_jobs_idle(1500ms, 300s)) << "the take was not analysed";
  window->move_off();  // no note hovered: the status bar shows the state
  EXPECT_TRUE(window->wait_image_still(20s));
  return window;
}

// The frequency of the recorded tone over [from, to) seconds, from its rising zero
// crossings (interpolated); 0 without two of them.
double tone_hz(const std::vector<float>& played, double from, double to) {
  const auto first = static_cast<std::size_t>(std::max(from, 0.0) * kRate);
  const std::size_t last = std::min(played.size(), static_cast<std::size_t>(std::max(to, 0.0) * kRate));
  std::optional<double> start;
  double end = 0.0;
  std::size_t crossings = 0;
  for (std::size_t i = first + 1; i < last; ++i) {
    if (!(played[i - 1] < 0.0f && played[i] >= 0.0f)) continue;
    const double at = static_cast<double>(i - 1) + played[i - 1] / (played[i - 1] - played[i]);
    if (!start) start = at;
    end = at;
    ++crossings;
  }
  if (crossings < 2) return 0.0;
  return static_cast<double>(crossings - 1) * kRate / (end - *start);
}

// Which version of the notes played over a stretch of the recording: the take's own pitches,
// each a semitone up, or neither (a stretch across a note change).
enum class Heard { Original, Edited, Unclear };
Heard heard_at(const std::vector<float>& played, double from, double to) {
  const double hz = tone_hz(played, from, to);
  for (double note : kNoteHz) {
    if (std::abs(hz - note) < 1.0) return Heard::Original;
    if (std::abs(hz - note * kSemitone) < 2.0) return Heard::Edited;
  }
  return Heard::Unclear;
}

// The last `count` clear stretches of 0.2 s before `to` seconds all heard as `version`.
bool last_heard(const std::vector<float>& played, double to, Heard version, int count) {
  int seen = 0;
  for (double t = to; t - 0.2 >= 0.0 && seen < count; t -= 0.2) {
    const Heard h = heard_at(played, t - 0.2, t);
    if (h == Heard::Unclear) continue;
    if (h != version) return false;
    ++seen;
  }
  return seen == count;
}

// Compare pressed while an edited long take plays, its original not made yet: the edited mix
// plays on (no silence longer than a device period from the press on, the crossfade to the
// original included) while the status bar says the original is being prepared, and the
// original then plays on from where playback stood.
TEST_F(ServerWindow, CompareOnALongTakeKeepsSoundingAndSaysWhatItWaitsFor) {
  constexpr double kLongTake = 240.0;
  constexpr double kDevicePeriod = 512.0 / kRate;
  scratch_dir::ScratchDir dir("merrow-server-compare");
  pulse_server::PrivateServer server;
  ASSERT_TRUE(server.wait_ready(60s)) << server.log_text();
  const fs::path take = dir / "long-take.wav";
  write_notes(take, kLongTake);
  test_bus::PrivateBus bus;
  auto window = start_window(dir.path(), take, *display, server, bus);
  ASSERT_FALSE(::testing::Test::HasFailure());

  // Every note a semitone up, and the render settled.
  ASSERT_TRUE(window->keys("ctrl+a"));
  ASSERT_TRUE(window->keys("Up"));
  ASSERT_TRUE(window->wait_jobs_idle(1500ms, 300s)) << "the edit's render did not settle";
  window->move_off();
  ASSERT_TRUE(window->wait_image_still(20s));

  ASSERT_TRUE(server.start_recording()) << server.log_text();
  const auto recorded_seconds = [&] {
    std::error_code ec;
    const auto bytes = fs::file_size(server.dir() / "monitor.raw", ec);
    return ec ? 0.0 : static_cast<double>(bytes / 8) / kRate;
  };
  ASSERT_TRUE(window->keys("space"));
  ASSERT_TRUE(poll([&] { return pulse_server::sounding_seconds(server.recorded(), kRate) > 3.0; }, 60s, 100ms))
      << "the edited take did not play\n" << window->log_text();
  // The status bar's message, the window's last rows (the canvas above moves with the playhead).
  const auto status_bar = [&] {
    const std::vector<std::uint8_t> image = window->image();
    const auto rows = static_cast<std::ptrdiff_t>(std::size_t{1440} * 4 * 22);
    return image.size() >= std::size_t{1440} * 4 * 900 ? std::vector<std::uint8_t>(image.end() - rows, image.end())
                                                       : std::vector<std::uint8_t>();
  };
  const std::vector<std::uint8_t> ready_bar = status_bar();
  ASSERT_FALSE(ready_bar.empty());

  ASSERT_TRUE(window->keys("b"));
  const double pressed = recorded_seconds();
  bool shown = false;
  const auto original_plays = [&] {
    if (!shown && status_bar() != ready_bar) shown = true;
    const std::vector<float> played = server.recorded();
    return last_heard(played, static_cast<double>(played.size()) / kRate, Heard::Original, 3) &&
           status_bar() == ready_bar;
  };
  const bool switched = poll(original_plays, 120s, 20ms);
  ASSERT_TRUE(window->keys("Return"));  // Stop
  const std::vector<float> played = server.stop_recording();
  EXPECT_TRUE(shown) << "the status bar did not say what Compare waits for";
  EXPECT_TRUE(switched) << "the original did not take over, with the status bar as it was\n" << window->log_text();
  EXPECT_TRUE(last_heard(played, pressed, Heard::Edited, 3)) << "the edited mix was not what played";

  const std::size_t from = static_cast<std::size_t>(std::max(pressed - 1.0, 0.0) * kRate);
  const std::vector<pulse_server::Silence> silences =
      pulse_server::inner_silences(std::span<const float>(played).subspan(std::min(from, played.size())), kRate,
                                   kDevicePeriod);
  std::string listed;
  for (const auto& s : silences) listed += "\n  " + std::to_string(s.seconds) + " s at " + std::to_string(s.start) + " s";
  EXPECT_TRUE(silences.empty()) << silences.size() << " silences longer than a device period after the press:" << listed;
}

// Compare's first press on a take whose original takes seconds to make, every core busy as in
// the playback test above: the edited mix plays on while the original renders and then the
// original, with no silence but what a stall of the threads carrying the sound explains.
// By default a ten-minute take and a busy loop per core. MERROW_ORIGINAL_TAKE_SECONDS (1800
// for a half-hour take) and MERROW_ORIGINAL_LOOPS_PER_CORE (2 or 3) make the take longer and
// the machine busier; a half-hour take spends minutes on its edit's render first, too long for
// the default run.
TEST_F(ServerWindow, MakingTheOriginalOfALongTakeOnABusyMachineKeepsTheAuditionFed) {
  const char* take_text = std::getenv("MERROW_ORIGINAL_TAKE_SECONDS");
  const double kLongTake = take_text != nullptr ? std::max(std::atof(take_text), 600.0) : 600.0;
  const char* loops_text = std::getenv("MERROW_ORIGINAL_LOOPS_PER_CORE");
  const auto loops_per_core = static_cast<unsigned>(loops_text != nullptr ? std::clamp(std::atoi(loops_text), 1, 8) : 1);
  std::printf("a take of %.0f s, %u busy loops per core\n", kLongTake, loops_per_core);
  // The edit's render, and the original's, take longer the longer the take.
  const auto render_limit = std::chrono::seconds(static_cast<long>(kLongTake));
  scratch_dir::ScratchDir dir("merrow-server-original");
  pulse_server::PrivateServer server;
  ASSERT_TRUE(server.wait_ready(60s)) << server.log_text();
  const fs::path take = dir / "long-take.wav";
  write_notes(take, kLongTake);
  test_bus::PrivateBus bus;
  auto window = start_window(dir.path(), take, *display, server, bus);
  ASSERT_FALSE(::testing::Test::HasFailure());

  ASSERT_TRUE(window->keys("ctrl+a"));
  ASSERT_TRUE(window->keys("Up"));
  ASSERT_TRUE(window->wait_jobs_idle(1500ms, render_limit)) << "the edit's render did not settle";
  window->move_off();
  ASSERT_TRUE(window->wait_image_still(20s));

  ASSERT_TRUE(server.start_recording()) << server.log_text();
  const auto recorded_seconds = [&] {
    std::error_code ec;
    const auto bytes = fs::file_size(server.dir() / "monitor.raw", ec);
    return ec ? 0.0 : static_cast<double>(bytes / 8) / kRate;
  };
  // The threads that carry the sound, the program's and the server's, and the recording's clock.
  pulse_server::StallWatch watch(pulse_server::sound_threads(window->pid(), server), &server);
  std::vector<float> played;
  double pressed = 0.0;
  double made_in = 0.0;
  {
    const pulse_server::MachineLoad load(loops_per_core * pulse_server::cores_available());
    ASSERT_TRUE(window->keys("space"));
    ASSERT_TRUE(poll([&] { return pulse_server::sounding_seconds(server.recorded(), kRate) > 3.0; }, 120s, 100ms))
        << "the edited take did not play\n" << window->log_text();
    ASSERT_TRUE(window->keys("b"));
    pressed = recorded_seconds();
    const auto original_plays = [&] {
      const std::vector<float> now = server.recorded();
      return last_heard(now, static_cast<double>(now.size()) / kRate, Heard::Original, 3);
    };
    const bool switched = poll(original_plays, render_limit, 50ms);
    made_in = recorded_seconds() - pressed;
    // A few seconds more of the original, then Stop.
    const double until = recorded_seconds() + 3.0;
    (void)poll([&] { return recorded_seconds() >= until; }, 60s, 50ms);
    ASSERT_TRUE(window->keys("Return"));
    played = server.stop_recording();
    ASSERT_TRUE(switched) << "the original did not take over\n" << window->log_text();
  }
  std::printf("the original played %.2f s after the press\n", made_in);
  EXPECT_TRUE(last_heard(played, pressed, Heard::Edited, 3)) << "the edited mix was not what played";
  const std::size_t from = static_cast<std::size_t>(std::max(pressed - 1.0, 0.0) * kRate);
  const auto after = std::span<const float>(played).subspan(std::min(from, played.size()));
  std::vector<pulse_server::Silence> silences = pulse_server::inner_silences(after, kRate, 0.020);
  for (auto& s : silences) s.start += static_cast<double>(from) / kRate;
  const std::optional<double> began = watch.recording_began();
  ASSERT_TRUE(began.has_value()) << "the recording did not grow while watched";
  const auto verdict = pulse_server::judge_silences(
      silences, watch.stalls(),
      {.recording_began = *began, .take_seconds = static_cast<double>(played.size()) / kRate - static_cast<double>(from) / kRate});
  if (!verdict.machines.empty()) std::printf("silences the machine made:%s\n", verdict.listed.c_str());
  EXPECT_TRUE(verdict.passed()) << silences.size() << " silences over 20 ms from the press on:" << verdict.listed;
}

// Playing through ALSA's default device on a sound server: a note nudged (which sounds its
// new pitch), then Play and Stop, leave no stream of the program's on the server once it
// has been idle a while, as Play and Stop do without the edit.
TEST_F(ServerWindow, StopAfterAnEditLeavesNoStreamRunning) {
  scratch_dir::ScratchDir dir("merrow-server-stop");
  pulse_server::PrivateServer server;
  ASSERT_TRUE(server.wait_ready(60s)) << server.log_text();
  const fs::path take = dir / "tone.wav";
  write_notes(take, 8.0);
  test_bus::PrivateBus bus;
  auto window = start_window(dir.path(), take, *display, server, bus);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const auto no_stream = [&] { return server_streams(server).empty(); };
  ASSERT_TRUE(poll(no_stream, 60s, 200ms)) << "the idle window keeps a stream:\n" << server_streams(server);

  ASSERT_TRUE(window->keys("ctrl+a"));
  ASSERT_TRUE(window->keys("Up"));
  ASSERT_TRUE(window->wait_jobs_idle(1500ms, 120s)) << "the edit's render did not settle";
  ASSERT_TRUE(server.start_recording()) << server.log_text();
  ASSERT_TRUE(window->keys("space"));
  ASSERT_TRUE(poll([&] { return pulse_server::sounding_seconds(server.recorded(), kRate) > 3.0; }, 60s, 100ms))
      << "the edited take did not play\n" << window->log_text();
  ASSERT_TRUE(window->keys("Return"));  // Stop
  EXPECT_TRUE(poll(no_stream, 30s, 200ms)) << "a stream still runs after Stop:\n"
                                           << run_command(pactl(server) + " list sink-inputs 2>&1");
}

INSTANTIATE_TEST_SUITE_P(Priorities, ServerPlaybackWindow,
                         ::testing::Values(Case{"NormalPriority", false}, Case{"Nice15", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace merrow::e2e::server_playback_window_test
