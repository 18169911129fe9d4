// Time-stretch benchmark: our WSOLA against SoundTouch and Rubber Band, same process, one
// thread, best of 3.
//
// 60 s of a sung-like tone (220 Hz, 12 harmonics, 5.5 Hz vibrato of 30 cents) over a
// click track, mono 48 kHz, stretched to 0.8 and 1.25 times its length. Prints the speed
// of each (source seconds per wall second) and the pitch drift of the stretched tone in
// cents: a plain autocorrelation pitch estimate over the middle of the stretched tone
// (stretched again without the clicks), against the same estimate on the source. The last
// line is our speed over SoundTouch's, the mean of the two factors.
#include <SoundTouch.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "resample-core/stretch/stretch_profile.hpp"
#include "resample-core/stretch/stretch_window.hpp"
#include "resample-core/stretch/time_map.hpp"
#include "resample-core/stretch/wsola_stretch.hpp"
#include "rubberband_offline.hpp"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = 60 * kRate;
constexpr int kRuns = 3;

std::vector<float> sung_tone() {
  std::vector<float> out(kFrames);
  double phase = 0.0;
  for (std::size_t i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double f = 220.0 * std::pow(2.0, 30.0 / 1200.0 *
                                              std::sin(2.0 * std::numbers::pi * 5.5 * t));
    phase += 2.0 * std::numbers::pi * f / kRate;
    double s = 0.0;
    for (int h = 1; h <= 12; ++h) s += std::sin(h * phase) / h;
    out[i] = static_cast<float>(0.15 * s);
  }
  return out;
}

// A drum-like click every 250 ms: a short decaying noise burst, every fourth one louder.
std::vector<float> with_clicks(std::vector<float> x) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const std::size_t step = kRate / 4;
  const std::size_t len = kRate / 40;
  for (std::size_t at = step / 2, n = 0; at < x.size(); at += step, ++n) {
    const float gain = n % 4 == 0 ? 0.8f : 0.45f;
    for (std::size_t i = 0; i < len && at + i < x.size(); ++i) {
      x[at + i] += gain * std::exp(-static_cast<float>(i) / 120.0f) * u(rng);
    }
  }
  return x;
}

std::size_t render_length(double factor) {
  return static_cast<std::size_t>(std::llround(static_cast<double>(kFrames) * factor));
}

// ---- The three stretchers -----------------------------------------------------------

std::vector<float> stretch_ours(const std::vector<float>& x, double factor) {
  using namespace resample_core;
  pcm_core::AudioBuffer pcm;
  pcm.samples = x;
  pcm.sample_rate = kRate;
  const auto view = make_signal_view(pcm, kRate);
  const auto settings = stretch_fade_curve(kRate);
  if (!view || !settings) return {};
  const auto profile = build_stretch_profile(*view, never_cancel);
  if (!profile) return {};
  const auto attacks = stretch_profile_pages(*profile, never_cancel);
  if (!attacks) return {};
  const std::uint64_t out_len = render_length(factor);
  const TimeMap map = time_map_linear(x.size(), out_len);
  const auto window = render_stretch_window(*attacks, map, 0, out_len, *settings, never_cancel);
  if (!window) {
    std::printf("plan failed: %s\n", window.error().display().c_str());
    return {};
  }
  auto out = render_wsola_span(*settings, window->pieces, 0, out_len, *view, never_cancel);
  if (!out) return {};
  return std::move(out->samples);
}

std::vector<float> stretch_soundtouch(const std::vector<float>& x, double factor) {
  soundtouch::SoundTouch st;
  st.setSampleRate(kRate);
  st.setChannels(1);
  st.setTempo(1.0 / factor);
  std::vector<float> out;
  out.reserve(render_length(factor) + kRate);
  std::vector<float> buf(8192);
  const auto drain = [&] {
    for (;;) {
      const unsigned got = st.receiveSamples(buf.data(), static_cast<unsigned>(buf.size()));
      if (got == 0) break;
      out.insert(out.end(), buf.begin(), buf.begin() + got);
    }
  };
  constexpr std::size_t kChunk = 4096;
  for (std::size_t at = 0; at < x.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, x.size() - at);
    st.putSamples(x.data() + at, static_cast<unsigned>(n));
    drain();
  }
  st.flush();
  drain();
  return out;
}

std::vector<float> stretch_rubberband(const std::vector<float>& x, double factor) {
  using RubberBand::RubberBandStretcher;
  RubberBandStretcher rb(kRate, 1, RubberBandStretcher::OptionProcessOffline, factor, 1.0);
  return bench::rubberband_offline_output(rb, x, render_length(factor) + kRate);
}

// ---- Measurement --------------------------------------------------------------------

// Mean pitch in cents (relative to 220 Hz) over [from, to) of x: per 2048-frame frame,
// the normalised autocorrelation peak between 150 and 400 Hz, refined by a parabola.
double mean_pitch_cents(const std::vector<float>& x, std::size_t from, std::size_t to) {
  constexpr std::size_t kWin = 2048;
  constexpr std::size_t kMinLag = kRate / 400;
  constexpr std::size_t kMaxLag = kRate / 150;
  double sum = 0.0;
  int count = 0;
  std::vector<double> r(kMaxLag + 2);
  for (std::size_t at = from; at + kWin + kMaxLag + 1 < to; at += kWin) {
    double e0 = 0.0;
    for (std::size_t i = 0; i < kWin; ++i) e0 += double(x[at + i]) * x[at + i];
    for (std::size_t lag = kMinLag - 1; lag <= kMaxLag + 1; ++lag) {
      double c = 0.0;
      double el = 0.0;
      for (std::size_t i = 0; i < kWin; ++i) {
        c += double(x[at + i]) * x[at + i + lag];
        el += double(x[at + i + lag]) * x[at + i + lag];
      }
      r[lag] = c / std::sqrt(e0 * el + 1e-30);
    }
    std::size_t best = kMinLag;
    for (std::size_t lag = kMinLag; lag <= kMaxLag; ++lag) {
      if (r[lag] > r[best]) best = lag;
    }
    const double a = r[best - 1];
    const double b = r[best];
    const double c = r[best + 1];
    const double den = a - 2.0 * b + c;
    const double shift = den != 0.0 ? 0.5 * (a - c) / den : 0.0;
    const double f = kRate / (static_cast<double>(best) + shift);
    sum += 1200.0 * std::log2(f / 220.0);
    ++count;
  }
  return count > 0 ? sum / count : 0.0;
}

// The middle 30 s of the source and the output span holding the same source content.
double pitch_drift(const std::vector<float>& source, const std::vector<float>& out, double factor) {
  const double src = mean_pitch_cents(source, 15 * kRate, 45 * kRate);
  const auto from = static_cast<std::size_t>(15.0 * kRate * factor);
  const auto to = std::min(out.size(), static_cast<std::size_t>(45.0 * kRate * factor));
  return mean_pitch_cents(out, from, to) - src;
}

using Stretcher = std::vector<float> (*)(const std::vector<float>&, double);

double best_speed(const Stretcher& run, const std::vector<float>& x, double factor) {
  double best = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<float> out = run(x, factor);
    const auto t1 = std::chrono::steady_clock::now();
    if (out.empty()) return 0.0;
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return (static_cast<double>(x.size()) / kRate) / best;
}

}  // namespace

int main() {
  const std::vector<float> tone = sung_tone();
  const std::vector<float> mix = with_clicks(tone);
  struct Entry {
    const char* name;
    Stretcher run;
  };
  // Ours first, SoundTouch second: the ratio line reads those two.
  const Entry entries[] = {{"wsola", stretch_ours},
                           {"soundtouch", stretch_soundtouch},
                           {"rubberband", stretch_rubberband}};

  double ratio_sum = 0.0;
  int ratios = 0;
  for (double factor : {0.8, 1.25}) {
    double speeds[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
      const Entry& e = entries[i];
      speeds[i] = best_speed(e.run, mix, factor);
      const double drift = pitch_drift(tone, e.run(tone, factor), factor);
      std::printf("%-10s x%.2f: %8.1f x real time, pitch drift %+.3f cents\n", e.name, factor,
                  speeds[i], drift);
      if (i == 0 && std::fabs(drift) > 1.0) std::printf("wsola pitch drift exceeds 1 cent\n");
    }
    if (speeds[1] > 0.0) {
      ratio_sum += speeds[0] / speeds[1];
      ++ratios;
    }
  }
  std::printf("stretch speed ratio vs soundtouch: %.2f\n", ratios > 0 ? ratio_sum / ratios : 0.0);
  return 0;
}
