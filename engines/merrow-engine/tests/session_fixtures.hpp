// A small valid project for the session tests: one 48 kHz mono asset of two seconds on a
// track with one clip at position 0, the project rendering at 48 kHz.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "merrow-engine/document/document_file.hpp"
#include "merrow-engine/document/project_tree.hpp"
#include "merrow-engine/domain/project_checks.hpp"

namespace merrow_engine::testing {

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

inline std::shared_ptr<const DocumentState> state_of(Project project) {
  return std::make_shared<const DocumentState>(new_document_state(std::move(project)));
}

}  // namespace merrow_engine::testing
