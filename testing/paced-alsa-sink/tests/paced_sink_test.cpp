// The paced sink through alsa-lib as programs open it: the player's clock watch takes it
// for a device with a playback clock, the file plugin over it records exactly what was
// played, and it never takes samples faster than real time, starved or not.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio-device-core/output_stream.hpp"
#include "paced-alsa-sink/paced_sink_config.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "test_paths.hpp"

namespace paced_alsa_sink {
namespace {

using namespace std::chrono_literals;
namespace adc = audio_device_core;

const scratch_dir::ScratchDir& test_dir() {
  static const scratch_dir::ScratchDir dir("paced-alsa-sink-tests");
  return dir;
}

std::filesystem::path recorded_file() { return test_dir() / "recorded.raw"; }

// "paced" alone, and "recorded": the file plugin over it, as the end-to-end runs use it.
class AlsaConfigEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::filesystem::path conf = test_dir() / "asoundrc";
    std::ofstream(conf) << pcm_definition("paced", PACED_SINK_MODULE)
                        << "pcm.recorded {\n"
                           "  type file\n"
                           "  slave.pcm \"paced\"\n"
                           "  file \""
                        << recorded_file().string()
                        << "\"\n"
                           "  format raw\n"
                           "}\n";
    const std::string path = "/usr/share/alsa/alsa.conf:" + conf.string();
    ::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
  }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new AlsaConfigEnvironment);

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

float left_of(std::uint64_t f) { return static_cast<float>(f % 997) / 997.0f * 0.5f; }
float right_of(std::uint64_t f) { return -static_cast<float>(f % 331) / 331.0f * 0.5f; }

// Renders a known ramp and notes how many frames it was asked for, and when it started.
struct Tally {
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::int64_t> first_ns{0};
};

class RampRenderer final : public adc::BlockRenderer {
 public:
  explicit RampRenderer(std::shared_ptr<Tally> tally) : tally_(std::move(tally)) {}
  void render(std::optional<adc::MonotonicTime>, std::span<float> left, std::span<float> right) noexcept override {
    if (frame_ == 0) tally_->first_ns.store(std::chrono::steady_clock::now().time_since_epoch().count());
    for (std::size_t i = 0; i < left.size(); ++i, ++frame_) {
      left[i] = left_of(frame_);
      right[i] = right_of(frame_);
    }
    tally_->frames.store(frame_);
  }

 private:
  std::shared_ptr<Tally> tally_;
  std::uint64_t frame_ = 0;
};

// The player's output on each device: the clock watch gives its verdict for a clock, the
// stream is never ahead of real time by more than its buffer, and the file plugin holds
// the render sample for sample.
TEST(PacedSink, ThePlayersClockWatchSeesAPlaybackClock) {
  for (const char* device : {"paced", "recorded"}) {
    SCOPED_TRACE(device);
    std::filesystem::remove(recorded_file());
    auto tally = std::make_shared<Tally>();
    adc::OutputStart start;
    start.request = {device, 1, 48000, 512, true};
    start.factory = [tally](adc::ReportSender& reports, const adc::OutputInfo&)
        -> std::expected<std::unique_ptr<adc::BlockRenderer>, adc::StartError> {
      reports.send(adc::RendererPreparing{});
      reports.send(adc::RendererPrepared{});
      return std::make_unique<RampRenderer>(tally);
    };
    auto output = adc::start_output(std::move(start));
    ASSERT_TRUE(output.has_value()) << adc::to_output_error(output.error()).display();
    const auto& status = output->status();
    ASSERT_TRUE(wait_for([&] { return status->state.load() != adc::kStreamClockPending; }, 60s));
    EXPECT_EQ(status->state.load(), adc::kStreamOk)
        << adc::stream_error_text(*status).value_or("(no text)");
    // Half a second played, then: never more than the device's buffer ahead of the clock.
    ASSERT_TRUE(wait_for([&] { return tally->frames.load() >= 24000; }, 60s));
    const std::uint64_t frames = tally->frames.load();
    const double played = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch() -
                                                        std::chrono::nanoseconds(tally->first_ns.load()))
                              .count();
    // A device no sound card drives (as these plug-ins are) is given a deep buffer, ten
    // periods of about 40 ms, that the stream fills at once.
    const double buffer = std::max(4.0 * output->info().buffer_frames, 48000.0 * 0.45);
    EXPECT_LE(static_cast<double>(frames), 48000.0 * played + buffer + 2048.0)
        << frames << " frames rendered in " << played << " s";
    output->stop();
    EXPECT_EQ(status->state.load(), adc::kStreamOk);

    if (std::string(device) != "recorded") continue;
    std::ifstream in(recorded_file(), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t recorded = bytes.size() / 8;
    ASSERT_GE(recorded, 24000u);
    std::vector<float> samples(recorded * 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    for (std::size_t f = 0; f < recorded; ++f) {
      ASSERT_EQ(samples[2 * f], left_of(f)) << "frame " << f;
      ASSERT_EQ(samples[2 * f + 1], right_of(f)) << "frame " << f;
    }
  }
}

struct Pcm {
  snd_pcm_t* pcm = nullptr;
  ~Pcm() {
    if (pcm != nullptr) snd_pcm_close(pcm);
  }
};

// Opens "paced" for 48 kHz stereo S16 with a 100 ms buffer of 25 ms periods.
void open_paced(Pcm& p, int mode) {
  ASSERT_EQ(snd_pcm_open(&p.pcm, "paced", SND_PCM_STREAM_PLAYBACK, mode), 0);
  ASSERT_EQ(snd_pcm_set_params(p.pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 48000, 0, 100000), 0);
  snd_pcm_uframes_t buffer = 0;
  snd_pcm_uframes_t period = 0;
  ASSERT_EQ(snd_pcm_get_params(p.pcm, &buffer, &period), 0);
  EXPECT_EQ(buffer, 4800u);
  EXPECT_EQ(period, 1200u);
}

// Written as fast as the device takes it, through its poll descriptor, then drained: the
// whole took at least the time of what was written, and every wait for room ended.
TEST(PacedSink, TakesSamplesAtTheClocksRateThroughPollAndDrain) {
  Pcm p;
  ASSERT_NO_FATAL_FAILURE(open_paced(p, SND_PCM_NONBLOCK));
  std::vector<pollfd> fds(static_cast<std::size_t>(snd_pcm_poll_descriptors_count(p.pcm)));
  ASSERT_EQ(snd_pcm_poll_descriptors(p.pcm, fds.data(), static_cast<unsigned>(fds.size())), static_cast<int>(fds.size()));
  const std::vector<std::int16_t> period(1200 * 2, 1000);
  constexpr std::size_t kPeriods = 24;  // 0.6 s
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t written = 0; written < kPeriods;) {
    const snd_pcm_sframes_t n = snd_pcm_writei(p.pcm, period.data(), 1200);
    if (n == 1200) {
      ++written;
      continue;
    }
    ASSERT_EQ(n, -EAGAIN) << snd_strerror(static_cast<int>(n));
    ASSERT_GT(::poll(fds.data(), fds.size(), 5000), 0) << "no room within 5 s";
    unsigned short revents = 0;
    ASSERT_EQ(snd_pcm_poll_descriptors_revents(p.pcm, fds.data(), static_cast<unsigned>(fds.size()), &revents), 0);
    EXPECT_EQ(revents & POLLERR, 0);
  }
  // All but one buffer can only have gone at the clock's rate.
  EXPECT_GE(seconds_since(t0), (kPeriods * 1200.0 - 4800.0) / 48000.0 - 0.002);
  EXPECT_EQ(snd_pcm_state(p.pcm), SND_PCM_STATE_RUNNING);

  ASSERT_EQ(snd_pcm_nonblock(p.pcm, 0), 0);
  ASSERT_EQ(snd_pcm_drain(p.pcm), 0);
  EXPECT_GE(seconds_since(t0), kPeriods * 1200.0 / 48000.0 - 0.002);
}

// Starved, the sink waits instead of running dry: no underrun, and what comes later is
// taken at the clock's rate again, not at once to make up for the wait.
TEST(PacedSink, AStarvedSinkWaitsForSamples) {
  Pcm p;
  ASSERT_NO_FATAL_FAILURE(open_paced(p, 0));
  const std::vector<std::int16_t> buffer(4800 * 2, 1000);
  ASSERT_EQ(snd_pcm_writei(p.pcm, buffer.data(), 4800), 4800);
  ASSERT_EQ(snd_pcm_state(p.pcm), SND_PCM_STATE_RUNNING);
  ASSERT_TRUE(wait_for([&] { return snd_pcm_avail_update(p.pcm) == 4800; }, 30s));
  const auto emptied = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for([&] { return seconds_since(emptied) >= 0.2; }, 1s));
  EXPECT_EQ(snd_pcm_avail_update(p.pcm), 4800);
  EXPECT_EQ(snd_pcm_state(p.pcm), SND_PCM_STATE_RUNNING);

  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(snd_pcm_writei(p.pcm, buffer.data(), 4800), 4800);
  const snd_pcm_sframes_t left = snd_pcm_avail_update(p.pcm);
  const double elapsed = seconds_since(t0);
  // Taken since the write: what the clock allows in the time that passed, not the wait.
  EXPECT_LE(static_cast<double>(left), 48000.0 * elapsed + 48.0) << left << " frames free after " << elapsed << " s";
}

}  // namespace
}  // namespace paced_alsa_sink
