// The pitch analysis of one audio asset as the document keeps it, and its bundle entry.
//
// An AnalysisResult ties a detected PitchTrack and its segmented NoteSequence to the asset
// they were made from and to the identity of that asset's bytes at analysis time. Document
// states share results read-only (std::shared_ptr<const AnalysisResult>); a result is never
// changed once built. In the bundle each result is the entry "analysis/<asset id>.json",
// written compact and read straight from its text.
//
// JSON (keys in the order listed, every key written, an absent optional as null):
// - AnalysisResult {"asset", "fingerprint", "pitch", "notes"}: all required, unknown keys
//   refused; also an array of exactly the four values.
// - PitchTrack {"detector", "source_rate", "analysis_rate", "source_frames",
//   "analysis_hop", "frames"}: all required, rates nonzero ("a nonzero u32"), unknown keys
//   skipped. The compact text of a PitchTrack alone is what the pitch-track digest hashes.
// - DetectorId: "swift-f0-v030" or "yin" (exact), or {"yin": null}.
// - PitchFrame {"analysis_position", "source_position", "raw_pitch_hz", "raw_confidence",
//   "confidence", "pitch", "level_dbfs"}: "raw_pitch_hz" (f64) and "pitch" may be missing or
//   null; a present "pitch" must be finite and positive as f32 ("pitch must be finite and
//   positive"); unknown keys skipped.
// - NoteSequence and AssetFingerprint: see note_analysis_json.hpp and document_json.hpp.
//
// Writing fails when a float the reader refuses as null is not finite, or a present frame
// pitch is not finite and positive; a non-finite "raw_pitch_hz" is written as null.
//
// The writers take a JsonWriter; document_json.hpp's to_json_text does not find them for
// pitch-core's types (lookup of its call sees only pitch_core and project_core).
//
// Threads: plain values and pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "merrow-engine/document/document_ids.hpp"
#include "merrow-engine/document/document_json.hpp"
#include "merrow-engine/document/note_analysis_json.hpp"
#include "merrow-engine/document/project_error.hpp"
#include "pitch-core/notes/note_sequence.hpp"
#include "pitch-core/contour/pitch_track.hpp"
#include "project-core/json/json_error.hpp"
#include "project-core/json/json_read.hpp"
#include "project-core/json/json_write.hpp"

namespace merrow_engine {

struct AudioAsset;  // project_tree.hpp

struct AnalysisResult {
  AssetId asset;                 // the AudioAsset "id" it was made from
  AssetFingerprint fingerprint;  // the asset's bytes at analysis time
  pitch_core::PitchTrack pitch;
  pitch_core::NoteSequence notes;

  friend bool operator==(const AnalysisResult&, const AnalysisResult&) = default;
};

inline constexpr std::string_view kAnalysisMismatchText =
    "analysis does not match the original audio asset";

// The compact text of the bundle entry, or the writer's error.
std::expected<std::string, project_core::JsonError> analysis_result_to_json(
    const AnalysisResult& analysis);

// Reads an entry's bytes straight from the text (keys in text order, a repeated key
// refused, nothing but whitespace after the value, positions in every error).
std::expected<AnalysisResult, project_core::JsonError> analysis_result_from_json(
    std::string_view text);

// Checks that an analysis belongs to `asset`, in this order: same asset id and fingerprint
// (SHA-256 text compared exactly), the track's and the notes' rate equal to the asset's
// sample rate, their source_frames equal to the asset's (else Invalid "analysis does not
// match the original audio asset"); then validate_pitch_track and validate_note_sequence,
// whose display texts an Invalid error carries. Changes nothing.
std::expected<void, ProjectError> validate_analysis_for_asset(const AnalysisResult& analysis,
                                                              const AudioAsset& asset);

void write_json(project_core::JsonWriter& w, const AnalysisResult& analysis);
void write_json(project_core::JsonWriter& w, const pitch_core::PitchTrack& track);
void write_json(project_core::JsonWriter& w, pitch_core::DetectorId detector);
void write_json(project_core::JsonWriter& w, const pitch_core::PitchFrame& frame);

}  // namespace merrow_engine

namespace project_core {

template <>
struct JsonRead<merrow_engine::AnalysisResult> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<pitch_core::PitchTrack> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<pitch_core::DetectorId> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<pitch_core::PitchFrame> {
  static const JsonValueReader reader;
};

}  // namespace project_core
