// Audio-thread mixer: the cost of mix_output_block per output frame for 1, 8 and 64 tracks,
// with the stem strips off (the player's default strips: flat, bypassed, compressor off,
// which pass samples through untouched) and on (EQ gains, compressor on, not bypassed).
//
// Tracks are 10 s stereo sources at the output rate (read in place, as the audition plays
// them), the transport wraps at the end so every block renders, blocks are 512 frames.
// Each figure is the best of 5 runs of 4 s of output.
//
// The tracks carry a sung-like signal, as a vocal stem would: a harmonic tone (five
// partials) with a 5.5 Hz vibrato and a slow level envelope (a 0.3..0.8 Hz swell), a
// different pitch, phase and envelope per track, peaking around -6 dBFS. The strips
// compress at a typical vocal setting (threshold -20 dB, ratio 4, knee 6 dB), and the
// signal's level lies above the threshold about half of the time; the bench prints that
// share. A compressor that only ever sees quiet input would hide the cost of its level
// computation.
//
// No library mixes this way, so the reference run in this process is the least a mixer
// must do: a plain loop that sums gain x sample of every track from the same buffers and
// clamps. The ratio says what transport, interpolation, ramps, fades and strips cost over
// it. Three lines then break a working strip down: one frame per call, and 128-frame
// blocks (as the mixer drives it) under the compressor's knee and compressing. The last
// line is the budget figure: 64 tracks with strips working at 48 kHz as a share of one
// core.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "bench_clock.hpp"
#include "playback-core/mixer.hpp"
#include "playback-core/mixer_state.hpp"
#include "playback-core/player_track.hpp"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kTrackFrames = 10 * kRate;
constexpr std::size_t kBlock = 512;
constexpr std::size_t kRunFrames = 4 * kRate;
constexpr int kRuns = 5;

constexpr float kThresholdDb = -20.0f;
constexpr float kKneeDb = 6.0f;

// One sung-like stereo track: partials k = 1..5 of a fundamental between 110 and 440 Hz
// at 1 / k^1.3, a 5.5 Hz vibrato of +-0.5 semitone, and a swell between about -26 and
// -6 dBFS peak. `t` picks the pitch, phases and envelope, so no two tracks are alike.
pcm_core::AudioBuffer sung_track(std::size_t t) {
  pcm_core::AudioBuffer b;
  b.layout = pcm_core::ChannelLayout::stereo();
  b.sample_rate = kRate;
  b.samples.resize(kTrackFrames * 2);
  std::mt19937 rng(static_cast<std::uint32_t>(7 + t));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double pi = 3.14159265358979323846;
  const double f0 = 110.0 * std::pow(2.0, 2.0 * unit(rng));
  const double vibrato_phase = 2.0 * pi * unit(rng);
  const double swell_hz = 0.3 + 0.5 * unit(rng);
  const double swell_phase = 2.0 * pi * unit(rng);
  double partial_phase[5];
  double norm = 0.0;
  for (int k = 0; k < 5; ++k) {
    partial_phase[k] = 2.0 * pi * unit(rng);
    norm += std::pow(k + 1.0, -1.3);
  }
  const double peak = std::pow(10.0, -6.0 / 20.0);
  double phase = 0.0;  // of the fundamental, integrated so the vibrato bends the pitch
  for (std::size_t i = 0; i < kTrackFrames; ++i) {
    const double time = static_cast<double>(i) / kRate;
    const double f = f0 * std::pow(2.0, 0.5 / 12.0 * std::sin(2.0 * pi * 5.5 * time + vibrato_phase));
    phase += 2.0 * pi * f / kRate;
    // Level in dB swings between -20 and 0 dB under the peak.
    const double swell_db = -10.0 + 10.0 * std::sin(2.0 * pi * swell_hz * time + swell_phase);
    const double amplitude = peak * std::pow(10.0, swell_db / 20.0) / norm;
    double v = 0.0;
    for (int k = 0; k < 5; ++k) {
      v += std::pow(k + 1.0, -1.3) * std::sin((k + 1) * phase + partial_phase[k]);
    }
    b.samples[2 * i] = static_cast<float>(amplitude * v);
    b.samples[2 * i + 1] = static_cast<float>(0.9 * amplitude * v);
  }
  return b;
}

std::vector<std::shared_ptr<const playback_core::PcmSource>> make_sources(std::size_t count) {
  std::vector<std::shared_ptr<const playback_core::PcmSource>> sources;
  for (std::size_t t = 0; t < count; ++t)
    sources.push_back(playback_core::make_pcm_source(sung_track(t)));
  return sources;
}

// What the compressor sees of `b`: its peak in dBFS, the share of 10 ms windows whose
// peak lies above the threshold, and the share of frames whose own level reaches the
// bottom of the knee (those take the level computation).
struct SignalShares {
  double peak_db = 0.0;
  double windows_over = 0.0;
  double frames_in_knee = 0.0;
};

SignalShares signal_shares(const pcm_core::AudioBuffer& b) {
  const float threshold = std::pow(10.0f, kThresholdDb / 20.0f);
  const float knee_bottom = std::pow(10.0f, (kThresholdDb - kKneeDb / 2.0f) / 20.0f);
  constexpr std::size_t kWindow = kRate / 100;
  std::size_t over = 0;
  std::size_t windows = 0;
  std::size_t in_knee = 0;
  float top = 0.0f;
  for (std::size_t start = 0; start + kWindow <= kTrackFrames; start += kWindow) {
    float peak = 0.0f;
    for (std::size_t i = start; i < start + kWindow; ++i) {
      const float level = std::max(std::fabs(b.samples[2 * i]), std::fabs(b.samples[2 * i + 1]));
      peak = std::max(peak, level);
      in_knee += level >= knee_bottom ? 1 : 0;
    }
    over += peak > threshold ? 1 : 0;
    top = std::max(top, peak);
    ++windows;
  }
  return {20.0 * std::log10(static_cast<double>(top)),
          static_cast<double>(over) / static_cast<double>(windows),
          static_cast<double>(in_knee) / static_cast<double>(windows * kWindow)};
}

// The strips' working settings: some EQ, a vocal compressor.
mix_core::StemStripSettings working_strip() {
  mix_core::StemStripSettings on = playback_core::default_strip_settings();
  on.bypass = false;
  on.compressor_enabled = true;
  on.low_shelf_gain = 3.0f;
  on.middle_gain = -2.0f;
  on.high_shelf_gain = 1.5f;
  on.compressor.threshold = kThresholdDb;
  on.compressor.ratio = 4.0f;
  on.compressor.knee = kKneeDb;
  return on;
}

playback_core::MixerState make_state(
    const std::vector<std::shared_ptr<const playback_core::PcmSource>>& sources, bool strips) {
  std::vector<playback_core::PlayerTrack> tracks;
  for (const auto& s : sources) {
    auto track = build_player_track(std::nullopt, s, kRate);
    if (!track) {
      std::fprintf(stderr, "mixer-bench: %s\n", track.error().display().c_str());
      std::exit(1);
    }
    tracks.push_back(std::move(*track));
  }
  playback_core::TransportCommand command =
      playback_core::TransportCommand::audition(std::vector<float>(sources.size(), 0.8f));
  command.end_mode = static_cast<std::uint64_t>(playback_core::EndMode::Wrap);
  command.playing = 1;
  playback_core::MixerParts parts = build_mixer_state(kRate, std::move(tracks), command, 0);
  if (strips) {
    const mix_core::StemStripSettings on = working_strip();
    for (auto& strip : parts.state.strips) {
      if (strip && !mix_core::stem_strip_apply(*strip, on)) std::exit(1);
    }
  }
  return std::move(parts.state);
}

volatile float g_sink = 0.0f;

template <class F>
double best_ns_per_frame(F&& render_block) {
  std::vector<float> left(kBlock);
  std::vector<float> right(kBlock);
  double best = std::numeric_limits<double>::infinity();
  for (int run = 0; run < bench::runs(kRuns); ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t done = 0; done < kRunFrames; done += kBlock) render_block(left, right);
    const auto t1 = std::chrono::steady_clock::now();
    g_sink = g_sink + left[kBlock / 2] + right[7];
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() /
                              static_cast<double>(kRunFrames));
  }
  return best;
}

double mixer_ns(const std::vector<std::shared_ptr<const playback_core::PcmSource>>& sources,
                bool strips) {
  playback_core::MixerState state = make_state(sources, strips);
  return best_ns_per_frame([&state](std::span<float> l, std::span<float> r) {
    playback_core::mix_output_block(state, l, r);
  });
}

// The reference: sum gain x sample over the tracks, clamp.
double plain_ns(const std::vector<std::shared_ptr<const playback_core::PcmSource>>& sources) {
  std::vector<const float*> data;
  for (const auto& s : sources) data.push_back(s->buffer().samples.data());
  std::size_t at = 0;
  return best_ns_per_frame([&](std::span<float> l, std::span<float> r) {
    for (std::size_t i = 0; i < l.size(); ++i) {
      float sl = 0.0f;
      float sr = 0.0f;
      for (const float* d : data) {
        sl += 0.8f * d[2 * at];
        sr += 0.8f * d[2 * at + 1];
      }
      l[i] = std::clamp(sl, -1.0f, 1.0f);
      r[i] = std::clamp(sr, -1.0f, 1.0f);
      at = at + 1 == kTrackFrames ? 0 : at + 1;
    }
  });
}

// One working strip alone, for the breakdown of the strips-on figures.
double strip_ns() {
  auto strip = mix_core::stem_strip_prepare(working_strip(), kRate);
  if (!strip) std::exit(1);
  const auto sources = make_sources(1);
  const float* d = sources[0]->buffer().samples.data();
  std::size_t at = 0;
  return best_ns_per_frame([&](std::span<float> l, std::span<float> r) {
    for (std::size_t i = 0; i < l.size(); ++i) {
      const auto [a, b] = mix_core::stem_strip_process_frame(*strip, d[2 * at], d[2 * at + 1]);
      l[i] = a;
      r[i] = b;
      at = at + 1 == kTrackFrames ? 0 : at + 1;
    }
  });
}

// One working strip through stem_strip_process_block in 128-frame chunks, as the mixer
// drives it, on the first sung track scaled by `scale`: 0.03 (-30 dB) stays under the
// compressor's knee (its level computation is skipped); 10 (+20 dB) compresses, so nearly
// every frame pays a logarithm and a power.
double strip_block_ns(float scale) {
  auto strip = mix_core::stem_strip_prepare(working_strip(), kRate);
  if (!strip) std::exit(1);
  const auto sources = make_sources(1);
  const float* d = sources[0]->buffer().samples.data();
  std::size_t at = 0;
  std::vector<float> cl(128);
  std::vector<float> cr(128);
  return best_ns_per_frame([&](std::span<float> l, std::span<float> r) {
    for (std::size_t base = 0; base < l.size(); base += cl.size()) {
      for (std::size_t i = 0; i < cl.size(); ++i) {
        cl[i] = scale * d[2 * at];
        cr[i] = scale * d[2 * at + 1];
        at = at + 1 == kTrackFrames ? 0 : at + 1;
      }
      mix_core::stem_strip_process_block(*strip, cl, cr);
      std::copy(cl.begin(), cl.end(), l.begin() + static_cast<std::ptrdiff_t>(base));
      std::copy(cr.begin(), cr.end(), r.begin() + static_cast<std::ptrdiff_t>(base));
    }
  });
}

}  // namespace

int main() {
  std::printf("mixer-bench: mix_output_block at %u Hz, %zu-frame blocks, 10 s stereo tracks read "
              "in place, best of %d runs of %zu frames\n",
              kRate, kBlock, kRuns, kRunFrames);
  {
    SignalShares sum{-std::numeric_limits<double>::infinity(), 0.0, 0.0};
    constexpr std::size_t kShown = 64;
    for (std::size_t t = 0; t < kShown; ++t) {
      const SignalShares one = signal_shares(sung_track(t));
      sum.peak_db = std::max(sum.peak_db, one.peak_db);
      sum.windows_over += one.windows_over / kShown;
      sum.frames_in_knee += one.frames_in_knee / kShown;
    }
    std::printf("sung-like tracks: loudest peak %.1f dBFS; strips compress above %.0f dB (ratio 4, "
                "knee %.0f dB): %.0f%% of 10 ms windows above it, %.0f%% of frames in or over "
                "the knee\n",
                sum.peak_db, static_cast<double>(kThresholdDb), static_cast<double>(kKneeDb),
                100.0 * sum.windows_over, 100.0 * sum.frames_in_knee);
  }
  std::printf("%-7s %14s %14s %14s %12s %12s\n", "tracks", "plain ns/fr", "strips off", "strips on",
              "off/plain", "on/plain");
  double last_on = 0.0;
  for (std::size_t count : {1u, 8u, 64u}) {
    const auto sources = make_sources(count);
    const double plain = plain_ns(sources);
    const double off = mixer_ns(sources, false);
    const double on = mixer_ns(sources, true);
    std::printf("%-7zu %14.1f %14.1f %14.1f %11.2fx %11.2fx\n", count, plain, off, on, off / plain,
                on / plain);
    last_on = on;
  }
  std::printf("one working strip alone (stem_strip_process_frame): %.1f ns per frame\n",
              strip_ns());
  std::printf("one working strip alone (stem_strip_process_block, 128 frames), under the knee: "
              "%.1f ns per frame\n",
              strip_block_ns(0.03f));
  std::printf("one working strip alone (stem_strip_process_block, 128 frames), compressing: "
              "%.1f ns per frame\n",
              strip_block_ns(10.0f));
  const double share = last_on * static_cast<double>(kRate) / 1e9 * 100.0;
  std::printf("64 tracks with strips at 48 kHz, share of one core: %.1f%%\n", share);
  return 0;
}
