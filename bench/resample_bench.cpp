// Sample-rate conversion side by side: our convert_sample_rate against soxr (very high
// quality) and libsamplerate (best sinc), all in this process on one thread.
//
// For each: speed converting 60 s of a stereo test signal 44.1 -> 48 kHz (times real
// time, best of 3), the SNR of a 1 kHz tone after 44.1 -> 48 -> 44.1 kHz (least-squares
// fit of sin, cos and DC at 1 kHz over the middle, so delay and gain do not count), and
// the rejection of a 21 kHz tone converted 44.1 -> 32 kHz (output RMS against input RMS).
// The last line is the speed ratio of ours against soxr.
#include <samplerate.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "pcm-core/audio_buffer.hpp"
#include "resample-core/resample/convert.hpp"

namespace {

using Samples = std::vector<float>;

// Interleaved mono or stereo PCM converted to `out_rate`, as interleaved samples; empty
// on failure. Every library reads the same buffer, so no copy of the input is timed.
using Converter = std::function<Samples(const pcm_core::AudioBuffer&, std::uint32_t out_rate)>;

Samples convert_ours(const pcm_core::AudioBuffer& in, std::uint32_t out_rate) {
  auto out = resample_core::convert_sample_rate(in, out_rate);
  if (!out) {
    std::fprintf(stderr, "convert_sample_rate: %s\n", out.error().display().c_str());
    return {};
  }
  return std::move(out->samples);
}

Samples convert_soxr(const pcm_core::AudioBuffer& buffer, std::uint32_t out_rate) {
  const Samples& in = buffer.samples;
  const std::size_t channels = buffer.channel_count();
  const std::uint32_t in_rate = buffer.sample_rate;
  const std::size_t in_frames = in.size() / channels;
  const std::size_t out_frames = static_cast<std::size_t>(
      (static_cast<std::uint64_t>(in_frames) * out_rate + in_rate / 2) / in_rate);
  Samples out(out_frames * channels);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  std::size_t done = 0;
  const soxr_error_t err =
      soxr_oneshot(in_rate, out_rate, static_cast<unsigned>(channels), in.data(), in_frames,
                   nullptr, out.data(), out_frames, &done, &io, &quality, &runtime);
  if (err) {
    std::fprintf(stderr, "soxr: %s\n", err);
    return {};
  }
  out.resize(done * channels);
  return out;
}

Samples convert_libsamplerate(const pcm_core::AudioBuffer& buffer, std::uint32_t out_rate) {
  const Samples& in = buffer.samples;
  const std::size_t channels = buffer.channel_count();
  const std::uint32_t in_rate = buffer.sample_rate;
  const std::size_t in_frames = in.size() / channels;
  const double ratio = static_cast<double>(out_rate) / in_rate;
  Samples out((static_cast<std::size_t>(static_cast<double>(in_frames) * ratio) + 16) * channels);
  SRC_DATA data{};
  data.data_in = in.data();
  data.data_out = out.data();
  data.input_frames = static_cast<long>(in_frames);
  data.output_frames = static_cast<long>(out.size() / channels);
  data.src_ratio = ratio;
  const int err = src_simple(&data, SRC_SINC_BEST_QUALITY, static_cast<int>(channels));
  if (err != 0) {
    std::fprintf(stderr, "libsamplerate: %s\n", src_strerror(err));
    return {};
  }
  out.resize(static_cast<std::size_t>(data.output_frames_gen) * channels);
  return out;
}

pcm_core::AudioBuffer as_buffer(Samples samples, std::size_t channels, std::uint32_t rate) {
  return {channels == 2 ? pcm_core::ChannelLayout::stereo() : pcm_core::ChannelLayout::mono(),
          std::move(samples), rate, false};
}

// A few sines per channel plus low noise, fixed seed.
Samples test_signal(double seconds, std::uint32_t rate) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  Samples s(frames * 2);
  std::uint32_t seed = 0x12345678u;
  const auto noise = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 2e-3;
  };
  constexpr double tau = 2.0 * std::numbers::pi;
  for (std::size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / rate;
    s[2 * n] = static_cast<float>(0.3 * std::sin(tau * 440.0 * t) +
                                  0.2 * std::sin(tau * 3000.0 * t + 0.5) +
                                  0.1 * std::sin(tau * 11000.0 * t) + noise());
    s[2 * n + 1] = static_cast<float>(0.3 * std::sin(tau * 660.0 * t + 1.0) +
                                      0.2 * std::sin(tau * 5000.0 * t) +
                                      0.05 * std::sin(tau * 17000.0 * t + 2.0) + noise());
  }
  return s;
}

Samples tone(double freq, double seconds, std::uint32_t rate, double amplitude) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  Samples s(frames);
  for (std::size_t n = 0; n < frames; ++n) {
    s[n] = static_cast<float>(amplitude *
                              std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(n) / rate));
  }
  return s;
}

// SNR in dB of a `freq` tone in the middle 80% of `x`: least-squares fit of sin, cos and
// DC; fitted sinusoid power over residual power.
double tone_snr_db(const Samples& x, double freq, std::uint32_t rate) {
  const std::size_t lo = x.size() / 10;
  const std::size_t hi = x.size() - x.size() / 10;
  double m[3][4] = {};
  const double w = 2.0 * std::numbers::pi * freq / rate;
  for (std::size_t n = lo; n < hi; ++n) {
    const double b[3] = {std::sin(w * static_cast<double>(n)), std::cos(w * static_cast<double>(n)), 1.0};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) m[i][j] += b[i] * b[j];
      m[i][3] += b[i] * x[n];
    }
  }
  // Gauss-Jordan on the 3x3 normal equations.
  for (int i = 0; i < 3; ++i) {
    for (int r = 0; r < 3; ++r) {
      if (r == i) continue;
      const double f = m[r][i] / m[i][i];
      for (int c = 0; c < 4; ++c) m[r][c] -= f * m[i][c];
    }
  }
  const double cs = m[0][3] / m[0][0];
  const double cc = m[1][3] / m[1][1];
  const double dc = m[2][3] / m[2][2];
  double residual = 0.0;
  for (std::size_t n = lo; n < hi; ++n) {
    const double fit = cs * std::sin(w * static_cast<double>(n)) + cc * std::cos(w * static_cast<double>(n)) + dc;
    residual += (x[n] - fit) * (x[n] - fit);
  }
  residual /= static_cast<double>(hi - lo);
  const double power = (cs * cs + cc * cc) / 2.0;
  return 10.0 * std::log10(power / residual);
}

double middle_rms(const Samples& x) {
  const std::size_t lo = x.size() / 10;
  const std::size_t hi = x.size() - x.size() / 10;
  double sum = 0.0;
  for (std::size_t n = lo; n < hi; ++n) sum += static_cast<double>(x[n]) * x[n];
  return std::sqrt(sum / static_cast<double>(hi - lo));
}

struct Result {
  double speed = 0.0;
  double snr_db = 0.0;
  double rejection_db = 0.0;
  bool ok = true;
};

Result measure(const Converter& convert, const pcm_core::AudioBuffer& signal, double seconds) {
  Result r;
  double best = 1e300;
  for (int run = 0; run < 3; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    const Samples out = convert(signal, 48000);
    const auto t1 = std::chrono::steady_clock::now();
    if (out.empty()) r.ok = false;
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  r.speed = seconds / best;

  const auto one_k = as_buffer(tone(1000.0, 10.0, 44100, 0.5), 1, 44100);
  const Samples there = convert(one_k, 48000);
  const Samples back = there.empty() ? Samples{} : convert(as_buffer(there, 1, 48000), 44100);
  if (back.size() < 1000) {
    r.ok = false;
  } else {
    r.snr_db = tone_snr_db(back, 1000.0, 44100);
  }

  const auto high = as_buffer(tone(21000.0, 10.0, 44100, 0.5), 1, 44100);
  const Samples low = convert(high, 32000);
  if (low.size() < 1000) {
    r.ok = false;
  } else {
    r.rejection_db =
        20.0 * std::log10(middle_rms(high.samples) / std::max(middle_rms(low), 1e-30));
  }
  return r;
}

}  // namespace

int main() {
  constexpr double kSeconds = 60.0;
  const pcm_core::AudioBuffer signal = as_buffer(test_signal(kSeconds, 44100), 2, 44100);

  struct Entry {
    const char* name;
    Converter convert;
    Result result;
  };
  Entry entries[] = {{"ours", convert_ours, {}},
                     {"soxr-vhq", convert_soxr, {}},
                     {"libsamplerate-best", convert_libsamplerate, {}}};
  bool ok = true;
  for (Entry& e : entries) {
    e.result = measure(e.convert, signal, kSeconds);
    ok = ok && e.result.ok;
    std::printf("%-20s speed %8.1fx real time   1 kHz round-trip SNR %6.1f dB   "
                "21 kHz rejection at 32 kHz %6.1f dB\n",
                e.name, e.result.speed, e.result.snr_db, e.result.rejection_db);
  }
  std::printf("resample speed ratio vs soxr: %.2f\n", entries[0].result.speed / entries[1].result.speed);
  return ok ? 0 : 1;
}
