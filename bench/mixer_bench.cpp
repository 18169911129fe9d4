// Audio-thread mixer: the cost of mix_output_block per output frame for 1, 8 and 64 tracks,
// with the stem strips off (the player's default strips: flat, bypassed, compressor off,
// which pass samples through untouched) and on (EQ gains, compressor on, not bypassed).
//
// Tracks are 10 s stereo sources at the output rate (read in place, as the audition plays
// them), the transport wraps at the end so every block renders, blocks are 512 frames.
// Each figure is the best of 5 runs of 4 s of output.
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
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "playback-core/mixer.hpp"
#include "playback-core/mixer_state.hpp"
#include "playback-core/player_track.hpp"

namespace {

using namespace playback_core;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kTrackFrames = 10 * kRate;
constexpr std::size_t kBlock = 512;
constexpr std::size_t kRunFrames = 4 * kRate;
constexpr int kRuns = 5;

std::vector<std::shared_ptr<const PcmSource>> make_sources(std::size_t count) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
  std::vector<std::shared_ptr<const PcmSource>> sources;
  for (std::size_t t = 0; t < count; ++t) {
    pcm_core::AudioBuffer b;
    b.layout = pcm_core::ChannelLayout::stereo();
    b.sample_rate = kRate;
    b.samples.resize(kTrackFrames * 2);
    for (float& s : b.samples) s = noise(rng);
    sources.push_back(make_pcm_source(std::move(b)));
  }
  return sources;
}

MixerState make_state(const std::vector<std::shared_ptr<const PcmSource>>& sources, bool strips) {
  std::vector<PlayerTrack> tracks;
  for (const auto& s : sources) {
    auto track = build_player_track(std::nullopt, s, kRate);
    if (!track) {
      std::fprintf(stderr, "mixer-bench: %s\n", track.error().display().c_str());
      std::exit(1);
    }
    tracks.push_back(std::move(*track));
  }
  TransportCommand command = TransportCommand::audition(std::vector<float>(sources.size(), 0.8f));
  command.end_mode = static_cast<std::uint64_t>(EndMode::Wrap);
  command.playing = 1;
  MixerParts parts = build_mixer_state(kRate, std::move(tracks), command, 0);
  if (strips) {
    mix_core::StemStripSettings on = default_strip_settings();
    on.bypass = false;
    on.compressor_enabled = true;
    on.low_shelf_gain = 3.0f;
    on.middle_gain = -2.0f;
    on.high_shelf_gain = 1.5f;
    on.compressor.threshold = -30.0f;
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
  for (int run = 0; run < kRuns; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t done = 0; done < kRunFrames; done += kBlock) render_block(left, right);
    const auto t1 = std::chrono::steady_clock::now();
    g_sink = g_sink + left[kBlock / 2] + right[7];
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() /
                              static_cast<double>(kRunFrames));
  }
  return best;
}

double mixer_ns(const std::vector<std::shared_ptr<const PcmSource>>& sources, bool strips) {
  MixerState state = make_state(sources, strips);
  return best_ns_per_frame([&state](std::span<float> l, std::span<float> r) {
    mix_output_block(state, l, r);
  });
}

// The reference: sum gain x sample over the tracks, clamp.
double plain_ns(const std::vector<std::shared_ptr<const PcmSource>>& sources) {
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
  mix_core::StemStripSettings on = default_strip_settings();
  on.bypass = false;
  on.compressor_enabled = true;
  on.low_shelf_gain = 3.0f;
  on.middle_gain = -2.0f;
  on.high_shelf_gain = 1.5f;
  on.compressor.threshold = -30.0f;
  auto strip = mix_core::stem_strip_prepare(on, kRate);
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
// drives it. `amplitude` 0.01 stays under the compressor's knee (its level computation is
// skipped); 0.5 compresses, so every frame pays a logarithm and a power.
double strip_block_ns(float amplitude) {
  mix_core::StemStripSettings on = default_strip_settings();
  on.bypass = false;
  on.compressor_enabled = true;
  on.low_shelf_gain = 3.0f;
  on.middle_gain = -2.0f;
  on.high_shelf_gain = 1.5f;
  on.compressor.threshold = -30.0f;
  auto strip = mix_core::stem_strip_prepare(on, kRate);
  if (!strip) std::exit(1);
  const auto sources = make_sources(1);
  const float* d = sources[0]->buffer().samples.data();
  const float scale = amplitude / 0.01f;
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
              strip_block_ns(0.01f));
  std::printf("one working strip alone (stem_strip_process_block, 128 frames), compressing: "
              "%.1f ns per frame\n",
              strip_block_ns(0.5f));
  const double share = last_on * static_cast<double>(kRate) / 1e9 * 100.0;
  std::printf("64 tracks with strips at 48 kHz, share of one core: %.1f%%\n", share);
  return 0;
}
