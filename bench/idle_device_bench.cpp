// What the playback path costs while nothing plays: the player with the engine's real
// audition on a paced ALSA sink (a playback device that keeps real time, built for tests),
// its sources set and never played. Measured as the process's CPU time over a window of
// wall time: first while the output stream is open and idle (the reference, before the
// player lets the device go), then over 30 s of the idle window as a user leaves it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench_clock.hpp"
#include "merrow-app/player.hpp"
#include "paced-alsa-sink/paced_sink_config.hpp"
#include "scratch-dir/scratch_dir.hpp"

#ifndef PACED_SINK_MODULE
#error "PACED_SINK_MODULE is set by the build"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "idle-device-bench: %s failed\n", what);
    std::exit(1);
  }
}

// The process's CPU time over `span` of wall time, in percent of one core.
double cpu_percent_over(std::chrono::milliseconds span) {
  const double cpu = bench::process_cpu_seconds();
  const auto start = Clock::now();
  std::this_thread::sleep_for(span);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  return (bench::process_cpu_seconds() - cpu) / wall * 100.0;
}

}  // namespace

int main() {
  if (!std::filesystem::exists("/usr/share/alsa/alsa.conf")) {
    std::printf("no /usr/share/alsa/alsa.conf on this machine: the paced device cannot be configured\n");
    return 0;
  }
  scratch_dir::ScratchDir dir("idle-device-bench");
  const auto conf = dir / "asoundrc";
  std::ofstream(conf) << paced_alsa_sink::pcm_definition("paced", PACED_SINK_MODULE) << "pcm.!default paced\n";
  const std::string path = "/usr/share/alsa/alsa.conf:" + conf.string();
  ::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);

  playback_core::PlayerEnvironment environment;
  environment.priority = nullptr;  // no RealtimeKit request from a bench
  merrow::PlayerOptions options;
  options.backend = merrow::engine_audition_backend(std::move(environment));
  auto player = merrow::player_new({}, std::move(options));
  auto mix = std::make_shared<pcm_core::AudioBuffer>();
  mix->layout = pcm_core::ChannelLayout::stereo();
  mix->sample_rate = 48000;
  mix->samples.assign(48000 * 2 * 60, 0.05f);
  merrow::player_set_sources(*player, nullptr, mix, mix, 1);
  const auto until = Clock::now() + 10s;
  while (!merrow::player_ready(*player) && !merrow::transport_snapshot(*player).error && Clock::now() < until) {
    merrow::player_flush(*player);
    std::this_thread::sleep_for(2ms);
  }
  check(merrow::player_ready(*player), "opening the paced device");

  // The device open and idle: the time before the player lets it go.
  const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(merrow::kIdleDeviceRelease * 3 / 4);
  const double open_idle = cpu_percent_over(held);
  // The idle window as the user leaves it, from the moment the sources were set.
  const double idle = cpu_percent_over(bench::smoke() ? 1s : 30s);
  // Nothing of the player at all, for the process's own floor.
  merrow::player_shutdown(*player);
  const double floor = cpu_percent_over(bench::smoke() ? 1s : 3s);

  std::printf("device: paced ALSA sink (real-time consumer, no sound card); mix: 60 s stereo at 48 kHz, never played\n");
  std::printf("output device open and idle (first %.1f s), CPU %% of a core: %.3f\n",
              std::chrono::duration<double>(held).count(), open_idle);
  std::printf("idle with an output device, CPU %% of a core over 30 s: %.3f\n", idle);
  std::printf("no player (process floor), CPU %% of a core over 3 s: %.3f\n", floor);
  std::printf("idle over 30 s / device open and idle: %.3f\n", open_idle > 0.0 ? idle / open_idle : 0.0);
  return 0;
}
