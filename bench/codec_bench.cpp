// Codec speed side by side: our decoder against `ffmpeg -f f32le`, and our FLAC writer
// against `flac -5`, on a generated 10-minute stereo 44.1 kHz file.
//
// The command-line tools are spawned and timed from spawn to exit (their start-up is part
// of their time); ours run in this process on one thread. Decoding is timed for a 16-bit
// WAV and a 16-bit FLAC made by our writers; encoding reads the same 10 minutes (ours from
// the float buffer, flac from the 16-bit WAV). Each figure is the best of 3 runs, printed as
// times real time, and each pair ends in the ratio of our speed to the tool's.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "bench_clock.hpp"
#include "codec-core/audio_decode.hpp"
#include "codec-core/byte_sink.hpp"
#include "codec-core/flac_encoder.hpp"
#include "codec-core/wav_writer.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "sync-core/cancel_token.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 44100;
constexpr double kSeconds = 600.0;
constexpr int kRuns = 3;

// A vowel-like harmonic tone with vibrato on the left, a sweep with a little noise on the
// right: enough structure for FLAC's predictors to behave as on real material.
pcm_core::AudioBuffer make_signal() {
  const std::size_t frames = static_cast<std::size_t>((bench::smoke() ? kSeconds / 5 : kSeconds) * kRate);
  pcm_core::AudioBuffer b;
  b.layout = pcm_core::ChannelLayout::stereo();
  b.sample_rate = kRate;
  b.samples.resize(frames * 2);
  std::uint64_t noise = 0x12345678;
  double phase = 0.0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double f0 = 220.0 * (1.0 + 0.01 * std::sin(2 * std::numbers::pi * 5.5 * t));
    phase += 2 * std::numbers::pi * f0 / kRate;
    double left = 0.0;
    for (int h = 1; h <= 8; ++h) left += std::sin(h * phase) * 0.3 / h;
    noise = noise * 6364136223846793005ull + 1442695040888963407ull;
    const double jitter = static_cast<double>(noise >> 40) / 16777216.0 - 0.5;
    const double sweep = std::sin(2 * std::numbers::pi * (100.0 + 20.0 * std::fmod(t, 60.0)) * t);
    b.samples[2 * i] = static_cast<float>(left);
    b.samples[2 * i + 1] = static_cast<float>(0.4 * sweep + 0.01 * jitter);
  }
  return b;
}

double seconds_of(const std::function<bool()>& run) {
  double best = 1e300;
  for (int r = 0; r < bench::runs(kRuns); ++r) {
    const auto start = std::chrono::steady_clock::now();
    if (!run()) return -1.0;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// Spawns a command with its output thrown away; true when it exits with 0.
bool spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool write_file(
    const fs::path& path,
    const std::function<std::expected<void, codec_core::DecodeError>(codec_core::ByteSink&)>&
        encode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  codec_core::FileSink sink(fd);
  auto r = encode(sink);
  ::close(fd);
  if (!r) std::fprintf(stderr, "encode: %s\n", r.error().display().c_str());
  return r.has_value();
}

// Decodes the whole file with our streaming entry; the checksum keeps the work alive.
double checksum = 0.0;
bool decode_ours(const fs::path& path) {
  const codec_core::DecodeLimits limits{~0ull, 2, 14400, ~0ull, ~0ull, 8000, 192000};
  auto decoder = codec_core::decode_snapshot_pcm(path, limits, 65536);
  if (!decoder) {
    std::fprintf(stderr, "decode: %s\n", decoder.error().display().c_str());
    return false;
  }
  for (;;) {
    auto packet = codec_core::read_source_snapshot(*decoder);
    if (!packet) {
      std::fprintf(stderr, "decode: %s\n", packet.error().display().c_str());
      return false;
    }
    if (!*packet) return true;
    checksum += (*packet)->samples.back();
  }
}

void print_pair(const char* what, double ours, const char* tool, double theirs) {
  if (ours <= 0 || theirs <= 0) {
    std::printf("%-26s failed (ours %.3f s, %s %.3f s)\n", what, ours, tool, theirs);
    return;
  }
  std::printf(
      "%-26s ours %7.1fx real time (%.3f s) | %-12s %7.1fx real time (%.3f s) | ratio %.2f\n", what,
      kSeconds / ours, ours, tool, kSeconds / theirs, theirs, theirs / ours);
}

}  // namespace

int main() {
  std::optional<scratch_dir::ScratchDir> scratch;
  try {
    scratch.emplace("merrow-codec-bench");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot make a scratch folder: %s\n", e.what());
    return 1;
  }
  const fs::path dir = scratch->path();
  const sync_core::CancelToken cancel = sync_core::cancel_token_new();
  const pcm_core::AudioBuffer signal = make_signal();
  const fs::path wav = dir / "ten-minutes.wav";
  const fs::path flac = dir / "ten-minutes.flac";
  const fs::path ours_out = dir / "ours.flac";
  const fs::path tool_out = dir / "tool.flac";
  int status = 0;
  const bool ready = write_file(wav,
                                [&](codec_core::ByteSink& s) {
                                  return codec_core::encode_wav(
                                      s, signal, codec_core::WavEncoding::Int16, {}, cancel);
                                }) &&
                     write_file(flac, [&](codec_core::ByteSink& s) {
                       return codec_core::encode_flac(s, signal, 16, {}, cancel);
                     });
  if (!ready) {
    status = 1;
  } else {
    std::printf("codec-bench: 10 minutes of stereo 44.1 kHz, best of %d, single thread\n", kRuns);
    for (const auto& [name, file] :
         {std::pair{"decode WAV 16-bit", wav}, std::pair{"decode FLAC 16-bit", flac}}) {
      const double ours = seconds_of([&] { return decode_ours(file); });
      const double tool = seconds_of([&] {
        return spawn({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", file.string(),
                      "-f", "f32le", "-y", "/dev/null"});
      });
      print_pair(name, ours, "ffmpeg f32le", tool);
    }
    const double ours = seconds_of([&] {
      return write_file(ours_out, [&](codec_core::ByteSink& s) {
        return codec_core::encode_flac(s, signal, 16, {}, cancel);
      });
    });
    const double tool = seconds_of([&] {
      return spawn({"flac", "-5", "-s", "-f", "-o", tool_out.string(), wav.string()});
    });
    print_pair("encode FLAC 16-bit", ours, "flac -5", tool);
    std::printf("sizes: ours %ju bytes, flac -5 %ju bytes (checksum %.3f)\n",
                static_cast<std::uintmax_t>(fs::exists(ours_out) ? fs::file_size(ours_out) : 0),
                static_cast<std::uintmax_t>(fs::exists(tool_out) ? fs::file_size(tool_out) : 0),
                checksum);
  }
  return status;
}
