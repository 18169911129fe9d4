// The real window playing through a sound server, as on most desktops: ALSA's default device
// is the pulse plug-in on a private PulseAudio server with a null sink, every core is busy
// (as under a parallel build), and what the server played (its monitor) holds no silence the
// take does not have, at normal priority and with the program at nice 15. The machine's other
// work may keep the threads that carry the sound off the CPU for longer than any buffer at
// normal priority holds (the run's load, `nice` over the whole run): a silence that such a
// stall covers is the machine's and is listed; every other fails, so the test decides the same
// way at any load.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

// A steady 220 Hz tone at half scale: no silence of its own anywhere.
void write_tone(const fs::path& path) {
  std::vector<float> samples(static_cast<std::size_t>(kTakeSeconds * kRate));
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(0.5 * std::sin(2.0 * 3.14159265358979 * 220.0 * static_cast<double>(i) / kRate));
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

struct Case {
  const char* name;
  bool nice;  // the program at nice 15
};

class ServerPlaybackWindow : public ::testing::TestWithParam<Case> {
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
  scratch_dir::ScratchDir dir("merrow-server-playback");
  pulse_server::PrivateServer server;
  ASSERT_TRUE(server.wait_ready(60s)) << server.log_text();
  std::ofstream(dir / "asoundrc") << server.alsa_default_pcm();
  const fs::path take = dir / "tone.wav";
  write_tone(take);
  test_bus::PrivateBus bus;

  ProgramOptions o;
  if (GetParam().nice) o.argv = {"/usr/bin/nice", "-n", "15"};
  o.argv.insert(o.argv.end(), {MERROW_EXECUTABLE, take.string()});
  o.home = dir / "home";
  o.display = *display;
  o.bus_address = bus.address();
  o.alsa_config = dir / "asoundrc";
  o.log = dir / "session.log";
  o.env = {{"MERROW_RESOURCES", std::string(MERROW_BUILD_DIR) + "/resources"}};
  Program window(std::move(o));
  ASSERT_TRUE(window.wait_window(120s)) << window.log_text();
  ASSERT_TRUE(window.wait_jobs_idle(1500ms, 240s)) << "the take was not analysed";
  ASSERT_TRUE(window.keys("Escape"));  // the start screen goes
  ASSERT_TRUE(window.wait_image_still(20s));

  ASSERT_TRUE(server.start_recording()) << server.log_text();
  std::vector<float> played;
  // The program's audio thread and its sound-server connection's, and every thread of the server.
  pulse_server::StallWatch watch({{window.pid(), {"audio callback", "threaded-ml"}}, {server.pid(), {}}});
  {
    // A busy loop per core, at normal priority: a parallel build.
    const pulse_server::MachineLoad load(pulse_server::cores_available());
    (void)window.keys("space");
    // Played to its end: the whole take sounded and the server has been quiet since.
    const auto ended = [&] {
      played = server.recorded();
      const std::size_t tail = std::min<std::size_t>(played.size(), 3 * kRate);
      const bool quiet = std::all_of(played.end() - static_cast<std::ptrdiff_t>(tail), played.end(),
                                     [](float v) { return std::fabs(v) < 1e-3f; });
      return quiet && pulse_server::sounding_seconds(played, kRate) > 1.0;
    };
    ASSERT_TRUE(poll(ended, 600s, 2s)) << "the take did not play to its end\n" << window.log_text();
  }
  const auto silences = pulse_server::inner_silences(played, kRate, 0.020);
  const auto verdict = pulse_server::judge_silences(silences, watch.stalls());
  if (!verdict.machines.empty()) std::printf("silences the machine made:%s\n", verdict.listed.c_str());
  EXPECT_TRUE(verdict.programs.empty()) << silences.size() << " silences over 20 ms in "
                                        << pulse_server::sounding_seconds(played, kRate)
                                        << " s of the take:" << verdict.listed;
  EXPECT_GE(pulse_server::sounding_seconds(played, kRate), kTakeSeconds - 1.0) << "the take did not sound whole";
}

INSTANTIATE_TEST_SUITE_P(Priorities, ServerPlaybackWindow,
                         ::testing::Values(Case{"NormalPriority", false}, Case{"Nice15", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace merrow::e2e::server_playback_window_test
