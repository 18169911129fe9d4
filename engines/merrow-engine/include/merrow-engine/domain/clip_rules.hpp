// The rules a clip must satisfy before a project holding it is committed: its name and
// warp, its notes' clock, its note and selection edits, its local tuning regions, its
// harmony voices, its reference guide and saved alignment, its note formants and its
// extent on the project clock. Also the effective note edits: the clip's own edits with
// the targets an applied reference melody adds.
//
// Every refusal is ProjectError Invalid with the texts below (shown after "invalid
// project: "), or the lower check's own text.
//
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "merrow-engine/document/project_error.hpp"
#include "merrow-engine/document/project_settings.hpp"
#include "merrow-engine/document/project_tree.hpp"
#include "pitch-core/alignment/alignment_types.hpp"
#include "pitch-core/correction/correction.hpp"
#include "pitch-core/notes/note_sequence.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

inline constexpr std::string_view kClipIdentityText =
    "clip identity or warp does not match its recording";
inline constexpr std::string_view kAppliedReferenceText = "an applied reference needs clip notes";
inline constexpr std::string_view kClipClockText = "clip notes use a different source clock";
inline constexpr std::string_view kVoiceIdentityText =
    "harmony voices need unique IDs and the same immutable audio asset as the clip";
inline constexpr std::string_view kHarmonyGuidePastSourceText =
    "harmony guide extends past the source audio";
inline constexpr std::string_view kMidiReferenceIdentityText =
    "MIDI reference needs an absolute path and an immutable byte identity";
inline constexpr std::string_view kManualMatchText =
    "manual match needs unique, existing source and reference note identities";
inline constexpr std::string_view kReferenceEvidenceText =
    "saved reference evidence does not describe this clip";

// What a render or a check needs beside the clip itself.
struct ClipContext {
  std::vector<pitch_core::NoteEdit> note_edits;  // effective_note_edits of the clip
  std::vector<pitch_core::SelectionEdit> selections;
  pitch_core::ParameterPatch track_correction;
  pitch_core::CorrectionParams project_correction;
};

// The clip's note edits, extended by a saved alignment with a nonzero pitch strength: each
// note whose match names it unchanged (id, span, centre and confidence exactly) with a
// reference note, status matched or manual and a finite positive target pitch gets that
// target: an edit without a target becomes "tune" (centre 1.0 when the edit sets none), a
// note without an edit gains one (tune, centre 1.0); explicit targets stay.
std::vector<pitch_core::NoteEdit> effective_note_edits(
    const std::optional<pitch_core::SavedAlignment>& alignment,
    const std::optional<pitch_core::NoteSequence>& notes,
    std::span<const pitch_core::NoteEdit> edits);

// The guide's settings, a MIDI source's identity, then the manual matches against the
// recording notes.
std::expected<void, ProjectError> validate_reference_guide(const ReferenceTrack& guide,
                                                           const pitch_core::NoteSequence& notes);

// The guide (when present), then that a saved alignment describes this clip: its config
// equals the guide's settings and its source clock the notes'. No alignment without a guide.
std::expected<void, ProjectError> validate_reference_state(
    const std::optional<ReferenceTrack>& guide,
    const std::optional<pitch_core::SavedAlignment>& alignment,
    const pitch_core::NoteSequence& notes);

// Per voice in order: the clip's asset and a fresh id, the voice's own settings, then its
// chord regions or MIDI guide notes inside the asset's source.
std::expected<void, ProjectError> validate_clip_voices(std::span<const pitch_core::VoiceSpec> voices,
                                                       const AudioAsset& asset);

// A MIDI file as a clip's reference guide: the settings are checked first, then the file is
// read and fingerprinted (its refusals unchanged: "MIDI input must be a regular file of at
// most 16 MiB", "MIDI reference track index is outside the file").
std::expected<ReferenceTrack, ProjectError> load_midi_guide(
    const std::filesystem::path& path, std::optional<std::uint64_t> track,
    const pitch_core::AlignmentConfig& settings, std::vector<pitch_core::ManualMatch> manual,
    const sync_core::CancelToken& cancel);

// The per-clip checks of a project's validation, first failure wins.
std::expected<void, ProjectError> validate_clip(const Clip& clip, const AudioAsset& asset,
                                                std::uint32_t project_rate,
                                                const ClipContext& context,
                                                const TuningSettings& tuning);

}  // namespace merrow_engine
