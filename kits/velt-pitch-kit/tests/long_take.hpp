// A 10-minute sung take as the canvas gets it: 1,300 notes cut from the voice's pitch and
// 60,000-point source and target contours (one point per 10 ms).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "sung-voice/sung_voice.hpp"
#include "velt-pitch-kit/records/note_blob.hpp"

namespace velt_pitch_kit::scene_tests {

struct LongTake {
  std::vector<velt_pitch_kit::NoteBlob> notes;
  std::vector<velt_pitch_kit::ContourPoint> source;
  std::vector<velt_pitch_kit::ContourPoint> target;
  double total = 600.0;
};

inline LongTake long_take(std::size_t note_count = 1300) {
  using velt_pitch_kit::ContourPoint;
  using velt_pitch_kit::NoteBlob;
  constexpr std::uint32_t kRate = 8000;
  constexpr std::size_t kHop = kRate / 100;
  const sung_voice::SungVoice voice = sung_voice::sung_take(10.0, 44, kRate);
  LongTake take;
  take.total = static_cast<double>(voice.f0.size()) / kRate;
  for (std::size_t i = 0; i < voice.f0.size(); i += kHop) {
    const double hz = voice.f0[i];
    const double t = static_cast<double>(i) / kRate;
    const float midi = hz > 0.0 ? static_cast<float>(69.0 + 12.0 * std::log2(hz / 440.0)) : 0.0f;
    take.source.push_back(ContourPoint{hz > 0.0 ? 1u : 0u, midi, t, 0});
  }
  // Notes: voiced stretches cut where the pitch leaves the note by more than 0.7 semitones.
  const auto close_note = [&](double start, double end, float sum, std::size_t n) {
    if (n < 5) return;
    NoteBlob b;
    b.id = take.notes.size() + 1;
    b.start = start;
    b.end = end;
    b.pitch = b.detected_pitch = sum / static_cast<float>(n);
    b.weight = 0.5f + 0.5f * static_cast<float>(b.id % 3) / 2.0f;
    b.levels = {0.4f, 0.9f, 0.8f, 0.5f};
    take.notes.push_back(b);
  };
  double start = 0.0;
  float sum = 0.0f;
  std::size_t n = 0;
  for (const ContourPoint& p : take.source) {
    const bool voiced = p.voiced == 1;
    if (n > 0 && (!voiced || std::fabs(p.pitch - sum / static_cast<float>(n)) > 0.7f)) {
      close_note(start, p.time, sum, n);
      n = 0;
    }
    if (!voiced) continue;
    if (n == 0) start = p.time, sum = 0.0f;
    sum += p.pitch;
    ++n;
  }
  close_note(start, take.total, sum, n);
  // Exactly `note_count`: halve the longest notes, or keep the first ones.
  while (take.notes.size() < note_count) {
    auto longest = std::max_element(take.notes.begin(), take.notes.end(), [](const NoteBlob& a, const NoteBlob& b) {
      return a.end - a.start < b.end - b.start;
    });
    NoteBlob second = *longest;
    const double mid = 0.5 * (longest->start + longest->end);
    longest->end = mid;
    second.start = mid;
    take.notes.insert(longest + 1, second);
  }
  take.notes.resize(note_count);
  for (std::size_t i = 0; i < take.notes.size(); ++i) take.notes[i].id = i + 1;
  // The target: the source pulled a third of the way to each note's pitch.
  take.target = take.source;
  std::size_t k = 0;
  for (ContourPoint& p : take.target) {
    while (k < take.notes.size() && take.notes[k].end < p.time) ++k;
    if (k < take.notes.size() && p.voiced == 1 && take.notes[k].start <= p.time)
      p.pitch += (take.notes[k].pitch - p.pitch) / 3.0f;
  }
  return take;
}

}  // namespace velt_pitch_kit::scene_tests
