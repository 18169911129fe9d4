// A ten-minute sung take as the workspace benches draw it: its contour (1,300 notes, the two
// 60,000-point pitch curves, four harmony voices, a guide over the first minute) and an
// overview of its level.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "merrow-engine/service/render/contour.hpp"
#include "merrow-engine/service/waveform.hpp"

namespace bench {

inline constexpr double kTakeSeconds = 600.0;
inline constexpr std::size_t kTakeNotes = 1300;
inline constexpr std::size_t kTakeCurvePoints = 60000;

// A sung line over ten minutes: notes wandering around an octave, pitch curves with vibrato
// and gaps, four voices a third and a fifth around it, a guide over the first minute.
inline merrow_engine::ContourRender ten_minute_contour() {
  namespace me = merrow_engine;
  me::ContourRender c;
  c.duration = kTakeSeconds;
  c.asset_rate = 48000;
  c.project_rate = 48000;
  const double step = (kTakeSeconds - 1.0) / static_cast<double>(kTakeNotes);
  for (std::size_t i = 0; i < kTakeNotes; ++i) {
    me::ContourNote n;
    n.id = i + 1;
    n.start = 0.5 + step * static_cast<double>(i);
    n.end = n.start + step * 0.8;
    n.start_frame = static_cast<std::uint64_t>(n.start * 48000.0);
    n.end_frame = static_cast<std::uint64_t>(n.end * 48000.0);
    n.pitch = 57.0f + static_cast<float>((i * 5) % 13) + 0.1f * static_cast<float>(i % 3);
    n.target_pitch = std::round(n.pitch);
    n.intensity = 0.3f + 0.05f * static_cast<float>(i % 9);
    n.gain_db = static_cast<float>(static_cast<int>(i % 9) - 4);
    n.envelope.resize(me::kEnvelopePoints);
    for (std::size_t k = 0; k < n.envelope.size(); ++k) n.envelope[k] = 0.4f + 0.02f * static_cast<float>(k % 7);
    c.notes.push_back(std::move(n));
  }
  for (std::size_t i = 0; i < kTakeCurvePoints; ++i) {
    const double t = kTakeSeconds * static_cast<double>(i) / static_cast<double>(kTakeCurvePoints);
    const std::uint32_t voiced = i % 50 < 44 ? 1u : 0u;
    const float p = 57.0f + static_cast<float>((static_cast<std::size_t>(t / step) * 5) % 13) +
                    0.3f * static_cast<float>(std::sin(t * 34.0));
    c.source_curve.push_back({voiced, p, t, voiced ? 1.0f : 0.0f});
    c.corrected_curve.push_back({voiced, std::round(p), t, voiced ? 1.0f : 0.0f});
  }
  for (int v = 0; v < 4; ++v) {
    me::ContourVoice voice;
    voice.label = "Voice " + std::to_string(v + 1);
    voice.voice_id = static_cast<std::uint64_t>(v + 1);
    voice.audible = v < 2;
    for (const me::ContourNote& n : c.notes)
      voice.intervals.push_back({n.start, n.end, n.target_pitch + static_cast<float>(v < 2 ? 4 + 3 * v : -5 - 3 * v)});
    c.voices.push_back(std::move(voice));
  }
  for (std::size_t i = 0; i < 120; ++i)
    c.reference.push_back({c.notes[i].start, c.notes[i].end, c.notes[i].target_pitch, pitch_core::MatchStatus::Matched});
  return c;
}

// The take's overview in `bins` spans: phrases swelling and fading, a breath every 50 bins.
inline merrow_engine::Waveform ten_minute_overview(std::size_t bins = 420) {
  merrow_engine::Waveform w;
  w.rate = 48000;
  w.frames = static_cast<std::uint64_t>(kTakeSeconds * 48000.0);
  const std::uint64_t span = w.frames / bins;
  std::vector<pcm_core::LevelSpan> fine;
  for (std::size_t i = 0; i < bins; ++i) {
    pcm_core::LevelSpan s;
    s.start_frame = static_cast<std::uint64_t>(i) * span;
    s.end_frame = s.start_frame + span;
    s.peak = i % 50 < 3 ? 0.02f : 0.35f + 0.4f * static_cast<float>(std::abs(std::sin(0.37 * static_cast<double>(i))));
    s.rms = 0.6f * s.peak;
    fine.push_back(s);
  }
  w.levels.push_back(std::move(fine));
  return w;
}

}  // namespace bench
