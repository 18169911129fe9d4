// Playback through a sound server, as on most desktops: ALSA's default device is the pulse
// plug-in on a private PulseAudio server with a null sink, every core is busy, and what the
// server played (its monitor) must hold no silence the render did not make, but for a few that
// a stall the machine imposed on the threads that carry the sound covers.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "alloc-guard/alloc_guard.hpp"
#include "audio-device-core/output_stream.hpp"
#include "audio-device-core/realtime_priority.hpp"
#include "pulse-server/pulse_server.hpp"

namespace audio_device_core::server_playback_test {
namespace {

using namespace std::chrono_literals;

// A steady tone: the server's output must never fall silent while it plays.
class ToneRenderer final : public BlockRenderer {
 public:
  explicit ToneRenderer(std::shared_ptr<std::atomic<std::uint64_t>> frames) : frames_(std::move(frames)) {}
  void render(std::optional<MonotonicTime>, std::span<float> left, std::span<float> right) noexcept override {
    for (std::size_t i = 0; i < left.size(); ++i) {
      const float v = 0.5f * std::sin(phase_);
      phase_ += 2.0f * 3.14159265f * 440.0f / 48000.0f;
      if (phase_ > 2.0f * 3.14159265f) phase_ -= 2.0f * 3.14159265f;
      left[i] = v;
      right[i] = v;
    }
    frames_->fetch_add(left.size(), std::memory_order_relaxed);
  }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> frames_;
  float phase_ = 0.0f;
};

struct Case {
  const char* name;
  int nice;  // of the thread that starts the output, and so of every audio thread
};

class ServerPlayback : public ::testing::TestWithParam<Case> {};

TEST_P(ServerPlayback, PlaysWithoutGapsOnABusyMachine) {
  if (const std::string missing = pulse_server::missing_tools(); !missing.empty()) {
    GTEST_SKIP() << "no sound server to play through: missing " << missing;
  }
  pulse_server::PrivateServer server;
  ASSERT_TRUE(server.wait_ready(60s)) << server.log_text();
  const auto conf = server.dir() / "asound.conf";
  std::ofstream(conf) << server.alsa_default_pcm();
  ::setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf.string()).c_str(), 1);
  // This process is the server's client: libpulse's files go to the server's scratch folder.
  for (const std::string& variable : server.client_environment()) {
    const auto equals = variable.find('=');
    ::setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
  }

  // A busy loop per core, at normal priority: a parallel build.
  const pulse_server::MachineLoad load(std::max(1u, std::thread::hardware_concurrency()));
  std::this_thread::sleep_for(1s);  // the load has begun
  if (GetParam().nice != 0) {
    rlimit nice_limit{};
    if (::geteuid() != 0 && (::getrlimit(RLIMIT_NICE, &nice_limit) != 0 || nice_limit.rlim_cur < 20)) {
      GTEST_SKIP() << "this user may not bring a thread back from nice " << GetParam().nice
                   << " (RLIMIT_NICE), and the test reaches no RealtimeKit";
    }
    ASSERT_EQ(::setpriority(PRIO_PROCESS, 0, GetParam().nice), 0);
  }
  ASSERT_TRUE(server.start_recording()) << server.log_text();
  // The threads that carry the sound, ours and the server's, and the recording's clock.
  pulse_server::StallWatch watch(pulse_server::sound_threads(::getpid(), server), &server);

  auto frames = std::make_shared<std::atomic<std::uint64_t>>(0);
  OutputStart start;
  start.request = {std::nullopt, 0, 48000, 0, true};
  start.factory = [frames](ReportSender&, const OutputInfo&)
      -> std::expected<std::unique_ptr<BlockRenderer>, StartError> {
    return std::make_unique<ToneRenderer>(frames);
  };
  start.priority = std::make_shared<RealtimeKitPriority>();
  auto output = start_output(std::move(start));
  ASSERT_TRUE(output.has_value()) << to_output_error(output.error()).display();

  // Twenty seconds of tone, however long the busy machine takes to play them.
  constexpr std::uint64_t kFrames = 20 * 48000;
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  while (frames->load() < kFrames && std::chrono::steady_clock::now() < deadline &&
         output->status()->state.load() != kStreamNoClock) {
    std::this_thread::sleep_for(50ms);
  }
  const std::uint8_t state = output->status()->state.load();
  output->stop();
  const std::vector<float> played = server.stop_recording();

  EXPECT_EQ(state, kStreamOk) << stream_error_text(*output->status()).value_or("");
  EXPECT_GE(frames->load(), kFrames) << "the stream stalled";
  const auto silences = pulse_server::inner_silences(played, pulse_server::kSinkRate, 0.020);
  const std::optional<double> began = watch.recording_began();
  ASSERT_TRUE(began.has_value()) << "the recording did not grow while watched";
  const auto verdict = pulse_server::judge_silences(silences, watch.stalls(), {.recording_began = *began,
                                                                               .take_seconds = kFrames / 48000.0});
  if (!verdict.machines.empty()) std::printf("silences the machine made:%s\n", verdict.listed.c_str());
  EXPECT_TRUE(verdict.passed()) << silences.size() << " silences over 20 ms in "
                                        << pulse_server::sounding_seconds(played, pulse_server::kSinkRate)
                                        << " s of tone:" << verdict.listed;
}

INSTANTIATE_TEST_SUITE_P(Priorities, ServerPlayback,
                         ::testing::Values(Case{"NormalPriority", 0}, Case{"Nice15", 15}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace audio_device_core::server_playback_test
