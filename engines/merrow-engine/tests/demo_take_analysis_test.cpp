#include <gtest/gtest.h>

#include "merrow-engine/api/demo_vocal.hpp"
#include "merrow-engine/api/pitch_analysis.hpp"
#include "merrow-engine/document/key_evidence.hpp"
#include "merrow-engine/document/project_files_sources.hpp"
#include "merrow-engine/domain/project_checks.hpp"
#include "merrow-engine/domain/session_operations.hpp"
#include "scratch-dir/scratch_dir.hpp"

namespace merrow_engine {
namespace {

// The demo as the headless import sees it: written out, imported, analysed with YIN.
TEST(DemoTakeAnalysis, YinFindsTheTuneAndAConfidentMajorKey) {
  scratch_dir::ScratchDir dir("engine-demo");
  auto path = write_demo_vocal(dir.path());
  ASSERT_TRUE(path.has_value()) << path.error().display();
  EngineSettings settings = default_engine_settings();
  settings.onnx_runtime_path = dir.path() / "no-runtime.so";  // YIN, as without ONNX Runtime
  auto engine = std::move(*new_engine(settings));
  auto asset = import_audio_source(*path, engine_decode_limits(settings),
                                   settings.packet_capacity_frames, {});
  ASSERT_TRUE(asset.has_value()) << asset.error().display();
  EXPECT_EQ(asset->source_frames, kDemoVocalFrames);
  EXPECT_EQ(asset->sample_rate, kDemoVocalRate);
  EXPECT_EQ(asset->channels, 1);

  auto project = new_project("Starlight Vocal Take", 44100);
  project->assets.push_back(*asset);
  ProjectSession session = new_session(std::move(*new_history_from_project(std::move(*project))));
  auto imported = analyse_imported_asset(*engine, session, asset->id, {});
  ASSERT_TRUE(imported.has_value()) << imported.error().display();
  EXPECT_EQ(imported->detector, DetectorKind::Yin);

  const auto analysis = find_analysis(session, asset->id);
  ASSERT_NE(analysis, nullptr);
  EXPECT_GE(analysis->notes.notes.size(), 10u);
  auto key = key_evidence_from_notes(analysis->notes.notes, 440.0);
  ASSERT_TRUE(key.has_value()) << key.error().display();
  ASSERT_GE(key->candidates.size(), 2u);
  // The demo picks its scale from the best candidate: C major, scored well above the 0.45
  // the demo take asks for. (Its lead over the relative minor is smaller: the two keys
  // share every pitch class.)
  ASSERT_TRUE(key->key.has_value());
  EXPECT_EQ(key->key->mode, harmony_core::KeyMode::Major);
  EXPECT_EQ(key->key->tonic, harmony_core::PitchClass::C);
  EXPECT_GE(key->candidates.front().score, 0.45f);
  EXPECT_GT(key->confidence, 0.1f);
}

}  // namespace
}  // namespace merrow_engine
