// A small valid project for the session tests: one 48 kHz mono asset of two seconds on a
// track with one clip at position 0, the project rendering at 48 kHz.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "merrow-engine/document/document_file.hpp"
#include "merrow-engine/document/project_tree.hpp"
#include "merrow-engine/domain/project_checks.hpp"

namespace merrow_engine::test_support {

inline AudioAsset fixture_asset(std::uint32_t rate = 48000, std::uint64_t frames = 96000) {
  AudioAsset asset;
  asset.id = new_asset_id();
  asset.path = "/media/take-" + uuid_text(asset.id.uuid) + ".wav";
  asset.fingerprint.encoded_bytes = frames * 2 + 44;
  asset.fingerprint.sha256 = std::string(64, 'a');
  asset.sample_rate = rate;
  asset.channels = 1;
  asset.source_frames = frames;
  return asset;
}

// One asset, one track "Lead" holding one clip "Take" at position 0.
inline Project fixture_project() {
  auto project = new_project("Song", 48000);
  EXPECT_TRUE(project.has_value());
  AudioAsset asset = fixture_asset();
  Track track = new_track("Lead");
  track.clips.push_back(new_clip(asset, "Take", 0));
  project->assets.push_back(std::move(asset));
  project->tracks.push_back(std::move(track));
  EXPECT_TRUE(validate_project(*project).has_value());
  return *project;
}

// A confident note `id` over source frames [start, end) centred on `hz`.
inline pitch_core::Note note_at(std::uint64_t id, std::uint64_t start, std::uint64_t end,
                                float hz) {
  pitch_core::Note n;
  n.id = pitch_core::NoteId{id};
  n.range = {start, end};
  n.center = hz;
  n.confidence = 1.0f;
  return n;
}

// Notes 1 at [24000, 28800) and 2 at [48000, 52800) of the fixture's 48 kHz take.
inline pitch_core::NoteSequence fixture_notes() {
  pitch_core::NoteSequence notes;
  notes.rate = 48000;
  notes.source_frames = 96000;
  pitch_core::Note a;
  a.id = pitch_core::NoteId{1};
  a.range = {24000, 28800};
  a.center = 220.0f;
  a.confidence = 0.9f;
  pitch_core::Note b = a;
  b.id = pitch_core::NoteId{2};
  b.range = {48000, 52800};
  b.center = 247.0f;
  notes.notes = {a, b};
  notes.next_id = 3;
  return notes;
}

// A steady 220 Hz analysis of the asset: 10 ms frames, all voiced, with fixture_notes().
inline AnalysisResult fixture_analysis(const AudioAsset& asset) {
  AnalysisResult analysis;
  analysis.asset = asset.id;
  analysis.fingerprint = asset.fingerprint;
  auto& track = analysis.pitch;
  track.source_rate = asset.sample_rate;
  track.analysis_rate = 16000;
  track.analysis_hop = 160;
  track.source_frames = asset.source_frames;
  const std::uint64_t frames = asset.source_frames / 480;
  for (std::uint64_t i = 0; i < frames; ++i) {
    pitch_core::PitchFrame frame;
    frame.analysis_position = i * 160;
    frame.source_position = i * 480;
    frame.raw_pitch_hz = 220.0;
    frame.raw_confidence = 0.9f;
    frame.confidence = 0.9f;
    frame.pitch = 220.0f;
    frame.level_dbfs = -20.0f;
    track.frames.push_back(frame);
  }
  analysis.notes = fixture_notes();
  return analysis;
}

inline std::shared_ptr<const DocumentState> state_of(Project project) {
  return std::make_shared<const DocumentState>(new_document_state(std::move(project)));
}

}  // namespace merrow_engine::test_support
