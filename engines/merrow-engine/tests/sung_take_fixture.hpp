// A project for the melody export tests: one track "Lead" with one clip "Verse" at 0 over a
// two-second 48 kHz mono take, analysed as a steady pitch with the notes the test gives.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "merrow-engine/document/midi_export.hpp"
#include "session_fixtures.hpp"

namespace merrow_engine::test_support {

inline constexpr std::uint32_t kTakeRate = 48000;
inline constexpr std::uint64_t kTakeFrames = 96000;

// A frame every 768 source frames (hop 256 at 16 kHz), all voiced at `hz`.
inline pitch_core::PitchTrack steady_track(float hz) {
  pitch_core::PitchTrack t;
  t.detector = pitch_core::DetectorId::Yin;
  t.source_rate = kTakeRate;
  t.analysis_rate = 16000;
  t.analysis_hop = 256;
  t.source_frames = kTakeFrames;
  for (std::uint64_t i = 0; i * 768 < kTakeFrames; ++i) {
    pitch_core::PitchFrame f;
    f.analysis_position = i * 256;
    f.source_position = i * 768;
    f.raw_pitch_hz = hz;
    f.raw_confidence = 0.9f;
    f.confidence = 0.9f;
    f.pitch = hz;
    f.level_dbfs = -12.0f;
    t.frames.push_back(f);
  }
  return t;
}

struct SungTakeProject {
  Project project;
  AnalysisStore analyses;

  SungTakeProject(std::vector<pitch_core::Note> notes, float hz) {
    project.id = new_uuid();
    project.name = "Song";
    project.render = {kTakeRate, RenderQuality::Final, RenderEngine::Natural};
    AudioAsset asset{new_asset_id(), "/take.wav", {1000, std::string(64, 'b')}, kTakeRate, 1,
                     kTakeFrames};
    project.assets.push_back(asset);
    Track track;
    track.id = new_track_id();
    track.name = "Lead";
    track.clips.push_back(new_clip(asset, "Verse", 0));
    project.tracks.push_back(track);

    auto analysis = std::make_shared<AnalysisResult>();
    analysis->asset = asset.id;
    analysis->fingerprint = asset.fingerprint;
    analysis->pitch = steady_track(hz);
    analysis->notes.rate = kTakeRate;
    analysis->notes.source_frames = kTakeFrames;
    for (const pitch_core::Note& n : notes) {
      analysis->notes.next_id = std::max(analysis->notes.next_id, n.id.value + 1);
    }
    analysis->notes.notes = std::move(notes);
    analyses[asset.id] = analysis;
  }

  Clip& clip() { return project.tracks[0].clips[0]; }
  Track& track() { return project.tracks[0]; }
  // The store holds it as const for the code under test; the tests edit it in place.
  AnalysisResult& analysis() { return const_cast<AnalysisResult&>(*analyses.begin()->second); }
};

}  // namespace merrow_engine::test_support
