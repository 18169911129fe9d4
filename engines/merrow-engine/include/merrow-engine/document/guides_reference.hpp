// Reference guides and saved alignments of a clip, and their JSON forms in "project.json".
//
// A clip may follow a reference melody: a vocal recording of the project or a track of a
// Standard MIDI File. The clip keeps the guide (ReferenceTrack, key "reference": where the
// melody comes from, the alignment settings, the note pairs fixed by hand) and the result
// of the last alignment (pitch-core's SavedAlignment, key "referenceAlignment").
//
// JSON (keys in the order listed, every key written, an absent optional as null):
// - ReferenceTrack {"source", "settings", "manual"}: "settings" and "manual" may be
//   missing (kDocumentAlignmentConfig, no matches); unknown keys refused.
// - ReferenceSource, tagged by "kind": {"kind": "vocal", "asset": id} or
//   {"kind": "midi", "path": text, "track": u64 or null, "fingerprint": {...}}; also
//   ["vocal", id] / ["midi", path, track, fingerprint].
// - AlignmentConfig {"mode", "octaves", "pitch_strength", "timing_strength",
//   "minimum_confidence", "band_notes", "max_cells"}: every key may be missing.
// - ManualMatch {"source_id", "reference_id"}; SavedAlignment {"source_rate",
//   "source_frames", "reference_rate", "reference_frames", "config", "matches",
//   "unmatched_reference_ids"} (all required, rates nonzero); ReferenceMatch {"recording",
//   "reference", "status", "confidence", "octave_shift"} (unknown keys skipped);
//   MelodyObservation {"id", "span", "pitch", "confidence"}.
// - ReferenceMode "pitch-only" | "pitch-and-duration"; OctavePolicy "preserve-recording" |
//   "exact-reference"; MatchStatus "matched" | "low-confidence" | "unmatched" | "manual" |
//   "manual-skip".
// Reading a SavedAlignment also runs saved_alignment_fault: a saved alignment that comes
// out of a document holds together. Note ids of this file are plain u64 on reading (0 is
// refused by the checks, not by the reader).
//
// Writing fails when a MIDI path is not UTF-8 ("path contains invalid UTF-8 characters"),
// when a float the reader refuses as null is not finite, and when an observation's pitch is
// not finite and positive. A match's non-finite "confidence" is written as null.
//
// The writers take a JsonWriter; document_json.hpp's to_json_text does not find them for
// pitch-core's types (lookup of its call sees only pitch_core and project_core).
//
// Threads: plain values, constant tables and pure functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "merrow-engine/document/document_ids.hpp"
#include "merrow-engine/document/document_json.hpp"
#include "pitch-core/alignment/alignment_types.hpp"
#include "pitch-core/correction/correction.hpp"
#include "project-core/json/json_read.hpp"
#include "project-core/json/json_write.hpp"

namespace merrow_engine {

// A reference vocal recording: one of the project's audio assets.
struct VocalReference {
  AssetId asset;
  friend bool operator==(const VocalReference&, const VocalReference&) = default;
};

// A Standard MIDI File: its path, the track taken from it (none when no track was named)
// and the identity of the file's bytes when it was loaded.
struct MidiReference {
  std::filesystem::path path;
  std::optional<std::uint64_t> track;
  AssetFingerprint fingerprint;
  friend bool operator==(const MidiReference&, const MidiReference&) = default;
};

// Index 0 "vocal", index 1 "midi".
using ReferenceSource = std::variant<VocalReference, MidiReference>;

// The settings a guide gets when its document leaves them out.
inline constexpr pitch_core::AlignmentConfig kDocumentAlignmentConfig{
    pitch_core::ReferenceMode::PitchOnly,
    pitch_core::OctavePolicy::PreserveRecording,
    1.0f,
    1.0f,
    0.55f,
    48,
    4'000'000,
};

// The reference guide of a clip. Settings and manual matches are not checked on reading;
// the session checks them before it uses the guide.
struct ReferenceTrack {
  ReferenceSource source;
  pitch_core::AlignmentConfig settings = kDocumentAlignmentConfig;
  std::vector<pitch_core::ManualMatch> manual;  // in the order they were made

  friend bool operator==(const ReferenceTrack&, const ReferenceTrack&) = default;
};

// The texts of this file.
inline constexpr std::string_view kInvalidRecordingObservationText =
    "invalid recording observation in saved alignment";
inline constexpr std::string_view kInvalidReferenceObservationText =
    "invalid reference observation in saved alignment";
inline constexpr std::string_view kInconsistentMatchText =
    "inconsistent match evidence in saved alignment";
inline constexpr std::string_view kInvalidUnmatchedNoteText =
    "invalid unmatched note in saved alignment";
inline constexpr std::string_view kPathNotUtf8Text = "path contains invalid UTF-8 characters";
inline constexpr std::string_view kExpectReferenceSource = "internally tagged enum ReferenceSource";

// The first fault of a saved alignment in the reading order, or nothing when it holds
// together: the config's ranges ("invalid reference alignment: strength or confidence
// outside 0..=1, or invalid DTW limits"), then per match in order its recording note, its
// reference note (running observation checks limited by source_frames and
// reference_frames) and its consistency under the config's minimum confidence, then the
// unmatched reference ids (nonzero, not repeated, not a matched reference note).
std::optional<std::string_view> saved_alignment_fault(const pitch_core::SavedAlignment& saved);

// The pitch a match corrects its recording note to, when the match gives a usable one: it
// has a reference note, its status is "matched" or "manual", under "preserve-recording" it
// has an octave shift, and recording x 2^(strength x (log2(reference / recording) + shift))
// (shift 0 under "exact-reference"; computed in double) is, as f32, finite and positive.
// With a pitch strength of 0 the recording note's own pitch.
std::optional<float> reference_match_pitch(const pitch_core::SavedAlignment& saved,
                                           const pitch_core::ReferenceMatch& match) noexcept;

// Before a new alignment is stored in a clip: the edits of the notes the alignment retunes
// give up their target and their "center" parameter; an edit left with nothing set is
// removed. Edits whose target is bypass, edits of other notes and every edit when the pitch
// strength is 0 stay as they are; the order is kept. Never fails.
void apply_alignment_matches(std::vector<pitch_core::NoteEdit>& edits,
                             const pitch_core::SavedAlignment& saved);

void write_json(project_core::JsonWriter& w, const ReferenceTrack& guide);
void write_json(project_core::JsonWriter& w, const ReferenceSource& source);
void write_json(project_core::JsonWriter& w, const pitch_core::AlignmentConfig& config);
void write_json(project_core::JsonWriter& w, pitch_core::ReferenceMode mode);
void write_json(project_core::JsonWriter& w, pitch_core::OctavePolicy octaves);
void write_json(project_core::JsonWriter& w, const pitch_core::ManualMatch& match);
void write_json(project_core::JsonWriter& w, const pitch_core::SavedAlignment& saved);
void write_json(project_core::JsonWriter& w, const pitch_core::ReferenceMatch& match);
void write_json(project_core::JsonWriter& w, pitch_core::MatchStatus status);
void write_json(project_core::JsonWriter& w, const pitch_core::MelodyObservation& observation);

}  // namespace merrow_engine

namespace project_core {

#define MERROW_ENGINE_GUIDES_JSON_READ(T) \
  template <>                             \
  struct JsonRead<T> {                    \
    static const JsonValueReader reader;  \
  };

MERROW_ENGINE_GUIDES_JSON_READ(merrow_engine::ReferenceTrack)
MERROW_ENGINE_GUIDES_JSON_READ(merrow_engine::ReferenceSource)
MERROW_ENGINE_GUIDES_JSON_READ(pitch_core::AlignmentConfig)
MERROW_ENGINE_GUIDES_JSON_READ(pitch_core::ReferenceMode)
MERROW_ENGINE_GUIDES_JSON_READ(pitch_core::OctavePolicy)
MERROW_ENGINE_GUIDES_JSON_READ(pitch_core::ManualMatch)
MERROW_ENGINE_GUIDES_JSON_READ(pitch_core::SavedAlignment)
MERROW_ENGINE_GUIDES_JSON_READ(pitch_core::ReferenceMatch)
MERROW_ENGINE_GUIDES_JSON_READ(pitch_core::MatchStatus)
MERROW_ENGINE_GUIDES_JSON_READ(pitch_core::MelodyObservation)

#undef MERROW_ENGINE_GUIDES_JSON_READ

}  // namespace project_core
