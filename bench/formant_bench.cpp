// Formant benchmark: a +3 semitone formant shift of 60 s of synthetic voice at 48 kHz,
// mono and stereo, one thread, best of 3; printed as times real time (source seconds per
// wall second). Also shown: the same render cut into blocks on every hardware thread (the
// way the render service runs it, checked to give the same samples), and how far the shift
// moves the first formant of a test vowel.
//
// No reference library is run beside it: Rubber Band's R3 formant scale at pitch scale 1,
// the nearest offer, leaves the test vowel's first formant where it was, so its speed would
// not be for the same work.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "fft-core/real_fft.hpp"
#include "fx-core/formant/formant_block.hpp"
#include "fx-core/formant/formant_plan.hpp"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = 60 * kRate;
constexpr float kShift = 3.0f;
constexpr int kRuns = 3;

struct Formants {
  double f[3];
};

// Sung phrases: notes of 110..262 Hz, 0.6 s each with 40 ms glides and a 5.5 Hz vibrato,
// equal-amplitude harmonics through three resonators that move between the vowels /a/,
// /i/ and /u/ every 1.5 s, with a little breath noise.
std::vector<float> synthetic_voice(std::uint32_t seed) {
  static constexpr double kNotes[] = {110.0, 123.5, 130.8, 146.8, 164.8, 174.6, 196.0, 220.0,
                                      246.9, 261.6};
  static constexpr Formants kVowels[] = {{{700, 1220, 2600}}, {{300, 2300, 3000}},
                                         {{350, 800, 2300}}};
  static constexpr double kBandwidth[] = {90, 120, 180};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, 9);
  std::normal_distribution<double> breath(0.0, 0.02);
  const double fs = kRate;
  const std::size_t note_len = kRate * 6 / 10;
  const std::size_t glide = kRate / 25;
  std::vector<double> target(kFrames / note_len + 2);
  for (double& t : target) t = kNotes[pick(rng)];

  std::vector<double> x(kFrames);
  double phase = 0.0;
  double y1[3] = {}, y2[3] = {};
  for (std::size_t i = 0; i < kFrames; ++i) {
    const std::size_t n = i / note_len;
    const std::size_t into = i % note_len;
    double f0 = target[n];
    if (n > 0 && into < glide) {
      const double u = static_cast<double>(into) / glide;
      f0 = target[n - 1] * std::pow(target[n] / target[n - 1], u);
    }
    const double t = static_cast<double>(i) / fs;
    f0 *= std::pow(2.0, 0.3 / 12.0 * std::sin(2.0 * std::numbers::pi * 5.5 * t));
    phase += 2.0 * std::numbers::pi * f0 / fs;
    if (phase > 2.0 * std::numbers::pi) phase -= 2.0 * std::numbers::pi;
    double s = breath(rng);
    for (int h = 1; h * f0 < 0.45 * fs; ++h) s += std::sin(h * phase) * 0.3;

    // Vowel position: hold for 1.2 s, move over 0.3 s.
    const double cycle = t / 1.5;
    const auto v = static_cast<std::size_t>(cycle) % 3;
    const double frac = std::clamp((cycle - std::floor(cycle) - 0.8) / 0.2, 0.0, 1.0);
    for (int k = 0; k < 3; ++k) {
      const double hz = kVowels[v].f[k] * (1.0 - frac) + kVowels[(v + 1) % 3].f[k] * frac;
      const double r = std::exp(-std::numbers::pi * kBandwidth[k] / fs);
      const double a1 = 2.0 * r * std::cos(2.0 * std::numbers::pi * hz / fs);
      const double y = (1.0 - r) * s + a1 * y1[k] - r * r * y2[k];
      y2[k] = y1[k];
      y1[k] = y;
      s = y;
    }
    x[i] = s;
  }
  double peak = 0.0;
  for (const double v : x) peak = std::max(peak, std::fabs(v));
  std::vector<float> out(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) out[i] = static_cast<float>(0.5 * x[i] / peak);
  return out;
}

// The test vowel: /a/ (F1 700 Hz) on a glide from 110 to 220 Hz, 3 s.
std::vector<float> test_vowel() {
  const double fs = kRate;
  const std::size_t n = 3 * kRate;
  const double formants[3][2] = {{700, 100}, {1220, 120}, {2600, 180}};
  std::vector<double> x(n);
  double phase = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double f = 110.0 * std::pow(2.0, static_cast<double>(i) / static_cast<double>(n));
    phase += 2.0 * std::numbers::pi * f / fs;
    double s = 0.0;
    for (int h = 1; h * f < 0.45 * fs; ++h) s += std::sin(h * phase);
    x[i] = s;
  }
  for (const auto& fm : formants) {
    const double r = std::exp(-std::numbers::pi * fm[1] / fs);
    const double a1 = 2.0 * r * std::cos(2.0 * std::numbers::pi * fm[0] / fs);
    double y1 = 0.0, y2 = 0.0;
    for (double& v : x) {
      const double y = (1.0 - r) * v + a1 * y1 - r * r * y2;
      y2 = y1;
      y1 = y;
      v = y;
    }
  }
  double peak = 0.0;
  for (const double v : x) peak = std::max(peak, std::fabs(v));
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(0.5 * x[i] / peak);
  return out;
}

// F1 of a long-term spectrum: the strongest peak between lo and hi Hz of the power
// averaged over 8192-sample Hann frames and over +-40 Hz.
double first_formant_hz(const std::vector<float>& x, double lo, double hi) {
  constexpr std::size_t kN = 8192;
  const auto fft = fft_core::plan_forward_fft(kN);
  if (!fft) return 0.0;
  auto scratch = (*fft)->make_scratch();
  std::vector<float> frame(kN);
  std::vector<fft_core::Complex> bins(kN / 2 + 1);
  std::vector<double> power(kN / 2 + 1, 0.0);
  for (std::size_t at = 0; at + kN <= x.size(); at += kN / 4) {
    for (std::size_t i = 0; i < kN; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / kN);
      frame[i] = static_cast<float>(w * x[at + i]);
    }
    if (!(*fft)->run(frame, bins, scratch)) return 0.0;
    for (std::size_t k = 0; k < bins.size(); ++k) power[k] += std::norm(bins[k]);
  }
  const double spacing = static_cast<double>(kRate) / kN;
  const auto half = static_cast<std::size_t>(40.0 / spacing);
  std::vector<double> smooth(power.size(), 0.0);
  for (std::size_t k = half; k + half < power.size(); ++k) {
    for (std::size_t j = k - half; j <= k + half; ++j) smooth[k] += power[j];
  }
  std::size_t best = static_cast<std::size_t>(lo / spacing);
  for (std::size_t k = best; k <= static_cast<std::size_t>(hi / spacing); ++k) {
    if (smooth[k] > smooth[best]) best = k;
  }
  const double a = std::log(smooth[best - 1]);
  const double b = std::log(smooth[best]);
  const double c = std::log(smooth[best + 1]);
  return (static_cast<double>(best) + 0.5 * (a - c) / (a - 2.0 * b + c)) * spacing;
}

pcm_core::AudioBuffer buffer_of(const std::vector<float>& left, const std::vector<float>* right) {
  pcm_core::AudioBuffer b;
  b.sample_rate = kRate;
  if (!right) {
    b.samples = left;
    return b;
  }
  b.layout = pcm_core::ChannelLayout::stereo();
  b.samples.resize(left.size() * 2);
  for (std::size_t i = 0; i < left.size(); ++i) {
    b.samples[2 * i] = left[i];
    b.samples[2 * i + 1] = (*right)[i];
  }
  return b;
}

std::vector<float> left_channel(const pcm_core::AudioBuffer& b) {
  std::vector<float> out(b.frames());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = b.samples[b.index(0, i)];
  return out;
}

// ---- The renderers ----------------------------------------------------------------------

pcm_core::AudioBuffer shift_ours(const fx_core::FormantPlan& plan, const pcm_core::AudioBuffer& in) {
  const auto out = fx_core::formant_stft_blocks(plan, in, 0, in.frames(), 0, in.frames(),
                                                fx_core::constant_shift(kShift),
                                                sync_core::cancel_token_new());
  if (!out) {
    std::printf("formant render failed: %s\n", out.error().display().c_str());
    return {};
  }
  return *out;
}

// The same render block by block on `threads` threads, each taking the next free block.
pcm_core::AudioBuffer shift_ours_parallel(const fx_core::FormantPlan& plan,
                                          const pcm_core::AudioBuffer& in, unsigned threads) {
  const std::size_t frames = in.frames();
  auto output = fx_core::formant_output_buffer(in, frames);
  const auto blocks = fx_core::formant_range_blocks(plan, 0, frames);
  if (!output || !blocks) return {};
  const auto token = sync_core::cancel_token_new();
  const auto shifts = fx_core::constant_shift(kShift);
  std::atomic<std::size_t> next{blocks->first};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    for (std::size_t g = next.fetch_add(1, std::memory_order_relaxed); g < blocks->end;
         g = next.fetch_add(1, std::memory_order_relaxed)) {
      if (!fx_core::formant_stft_block(plan, in, 0, frames, 0, frames, g, shifts, token, *output)) {
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  if (failed.load()) std::printf("parallel formant render failed\n");
  return std::move(*output);
}

template <class F>
double best_seconds(F&& run) {
  double best = 1e30;
  for (int r = 0; r < kRuns; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  const auto plan = fx_core::formant_plan_with_limits(kRate);
  if (!plan) {
    std::printf("plan failed: %s\n", plan.error().display().c_str());
    return 1;
  }
  const std::vector<float> left = synthetic_voice(1);
  // A second voice line a little apart, so the stereo channels differ.
  const std::vector<float> right = synthetic_voice(2);
  const double seconds = static_cast<double>(kFrames) / kRate;
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());

  std::printf("formant shift +%.0f semitones, %.0f s of synthetic voice at %u Hz, best of %d\n",
              static_cast<double>(kShift), seconds, kRate, kRuns);
  for (int stereo = 0; stereo < 2; ++stereo) {
    const char* name = stereo ? "stereo" : "mono";
    const pcm_core::AudioBuffer in = buffer_of(left, stereo ? &right : nullptr);
    pcm_core::AudioBuffer serial;
    const double t_ours = best_seconds([&] { serial = shift_ours(*plan, in); });
    pcm_core::AudioBuffer parallel;
    const double t_par = best_seconds([&] { parallel = shift_ours_parallel(*plan, in, threads); });
    std::printf("%-6s %7.1fx real time (%.3f s); block-parallel on %u threads %7.1fx%s\n", name,
                seconds / t_ours, t_ours, threads, seconds / t_par,
                parallel.samples == serial.samples ? " (same samples)" : " (SAMPLES DIFFER)");
  }

  const std::vector<float> vowel = test_vowel();
  const double target = 700.0 * std::pow(2.0, static_cast<double>(kShift) / 12.0);
  const double f1 = first_formant_hz(vowel, 400, 1000);
  const double f1_ours = first_formant_hz(left_channel(shift_ours(*plan, buffer_of(vowel, nullptr))), 400, 1100);
  std::printf("first formant of a 700 Hz test vowel: %.1f Hz, shifted %.1f Hz (target %.1f Hz)\n",
              f1, f1_ours, target * f1 / 700.0);
  return 0;
}
