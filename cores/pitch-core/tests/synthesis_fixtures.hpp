// Signals, contours and checks shared by the synthesis tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/contour/cents.hpp"
#include "pitch-core/correction/pitch_contour.hpp"
#include "pitch-core/synthesis/synthesis_geometry.hpp"
#include "pitch-core/contour/yin_estimator.hpp"
#include "sung-voice/sung_voice.hpp"

namespace pitch_core::test {

inline pcm_core::AudioBuffer mono_buffer(std::vector<float> samples, std::uint32_t rate) {
  pcm_core::AudioBuffer b;
  b.layout = pcm_core::ChannelLayout::mono();
  b.samples = std::move(samples);
  b.sample_rate = rate;
  return b;
}

// The same mono signal on both channels of a stereo buffer, interleaved or planar.
inline pcm_core::AudioBuffer stereo_twin(const std::vector<float>& samples, std::uint32_t rate,
                                         bool planar) {
  pcm_core::AudioBuffer b;
  b.layout = pcm_core::ChannelLayout::stereo();
  b.sample_rate = rate;
  b.planar = planar;
  b.samples.resize(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    b.samples[b.index(0, i)] = samples[i];
    b.samples[b.index(1, i)] = samples[i];
  }
  return b;
}

// A band-limited pulse train: the first `harmonics` cosine harmonics of `hz`, peaking at
// every period start (sample 0, 1 period, ...).
inline std::vector<float> pulse_train(double hz, std::uint32_t rate, std::size_t frames,
                                      int harmonics = 20, double amplitude = 0.05) {
  std::vector<float> out(frames);
  for (std::size_t n = 0; n < frames; ++n) {
    double sum = 0.0;
    for (int k = 1; k <= harmonics; ++k) {
      sum += std::cos(6.283185307179586 * hz * k * static_cast<double>(n) / rate);
    }
    out[n] = static_cast<float>(amplitude * sum);
  }
  return out;
}

// A contour with a point every `hop` frames: `pitch_of(position)` (nothing: unvoiced).
template <class PitchOf>
PitchContour contour_from(std::uint64_t frames, std::uint32_t rate, std::uint64_t hop,
                          PitchOf pitch_of) {
  std::vector<ContourPoint> points;
  for (std::uint64_t p = 0; p < frames; p += hop) {
    points.push_back(ContourPoint{pitch_of(p), p});
  }
  return *pitch_contour_from_points(std::move(points), frames, rate);
}

inline PitchContour constant_contour(std::uint64_t frames, std::uint32_t rate, float hz,
                                     std::uint64_t hop = 240) {
  return contour_from(frames, rate, hop, [hz](std::uint64_t) { return std::optional<float>(hz); });
}

// Every voiced pitch of `contour` moved by `cents`.
inline PitchContour shifted(const PitchContour& contour, double cents) {
  PitchContour out = contour;
  for (ContourPoint& p : out.points) {
    if (p.pitch) p.pitch = static_cast<float>(*p.pitch * std::exp2(cents / 1200.0));
  }
  return out;
}

// The contour of a synthetic voice from its known pitch, a point every 240 frames.
inline PitchContour voice_contour(const sung_voice::SungVoice& voice, std::uint32_t rate) {
  return contour_from(voice.f0.size(), rate, 240, [&](std::uint64_t p) {
    return voice.f0[p] > 0.0 ? std::optional<float>(static_cast<float>(voice.f0[p]))
                             : std::nullopt;
  });
}

// The counters every result must satisfy.
inline void expect_consistent(const SynthesisOutput& out) {
  EXPECT_EQ(out.stats.synthesized + out.stats.unchanged, out.selection_end - out.selection_start);
  EXPECT_EQ(out.pcm.frames(), out.output_end - out.output_start);
}

// The median pitch difference in cents between `shifted_pcm` and `source` over YIN windows
// centred on `centres` (the same instants on both, equal rates). Windows where either side
// has no pitch are left out; `measured` counts the rest.
inline double median_shift_cents(const std::vector<float>& source,
                                 const std::vector<float>& shifted_pcm, std::uint32_t rate,
                                 const std::vector<std::size_t>& centres, std::size_t* measured) {
  constexpr std::size_t kWindow = 2048;
  YinEstimator yin(kWindow);
  std::vector<double> diffs;
  for (std::size_t c : centres) {
    if (c < kWindow / 2 || c + kWindow / 2 > std::min(source.size(), shifted_pcm.size())) continue;
    const auto a = yin.estimate(std::span(source).subspan(c - kWindow / 2, kWindow), rate, 0.01f, 0.6f);
    if (!a) continue;
    const auto b =
        yin.estimate(std::span(shifted_pcm).subspan(c - kWindow / 2, kWindow), rate, 0.01f, 0.6f);
    if (!b) continue;
    diffs.push_back(cents_between(static_cast<double>(b->frequency_hz), a->frequency_hz));
  }
  if (measured) *measured = diffs.size();
  if (diffs.empty()) return std::nan("");
  std::sort(diffs.begin(), diffs.end());
  return diffs[diffs.size() / 2];
}

}  // namespace pitch_core::test
