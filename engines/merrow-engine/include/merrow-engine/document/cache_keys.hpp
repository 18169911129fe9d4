// Versioned cache keys: the 32-byte keys of the artefact cache, and the content digests of a
// note sequence and a pitch track that the keys embed.
//
// A key is the SHA-256 of a compact JSON array: a tag naming the artefact and the version of
// its recipe ("merrow/decode-v1"), then every input that determines the artefact, each in
// the document's own compact JSON form. The text is streamed straight into the hasher and
// never kept, so equal inputs give equal keys in every subsystem and process, and a change
// of recipe goes with a new tag version. Forms inside a key:
// - strings escaped as JSON requires and no further; integers in decimal; floats in the
//   shortest form that reads back, with ".0" on whole values; a NaN or an infinity in a key
//   input is null (all such values of one field give the same key);
// - an absent optional input is null; a digest is an array of its 32 byte values in decimal
//   (never hex); a frame range is [start, end]; a ClipId its 36-character text;
// - document values (fingerprint, time map, correction edits, settings, voices, notes) as
//   their document writers write them compact.
// A builder fails only when a document writer refuses a value (for example a note whose
// confidence is not finite, which no document may hold); the caller then neither looks up
// nor inserts. The builders do not validate their inputs.
//
// Memory: one pass over the inputs; nothing grows with the input (a note sequence, a pitch
// track or a time map is fed item by item).
//
// Threads: pure functions; any thread may call them concurrently.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "fx-core/formant/formant_plan.hpp"
#include "harmony-core/targets.hpp"
#include "merrow-engine/document/correction_edits.hpp"
#include "merrow-engine/document/document_ids.hpp"
#include "merrow-engine/document/project_settings.hpp"
#include "merrow-engine/document/project_tree.hpp"
#include "pitch-core/correction/correction.hpp"
#include "pitch-core/notes/note_segmentation.hpp"
#include "pitch-core/notes/note_sequence.hpp"
#include "pitch-core/correction/pitch_contour.hpp"
#include "pitch-core/contour/pitch_track.hpp"
#include "pitch-core/voices/voice_spec.hpp"
#include "project-core/json/json_error.hpp"
#include "resample-core/stretch/time_map.hpp"

namespace merrow_engine {

// The SHA-256 of a key text; compared bytewise. Content digests have the same shape.
using CacheKey = std::array<std::uint8_t, 32>;

// The digests of one analysis (a pitch track with its notes); {"pitch", "notes"} in keys.
struct AnalysisDigests {
  CacheKey pitch{};
  CacheKey notes{};
  friend bool operator==(const AnalysisDigests&, const AnalysisDigests&) = default;
};

// Frames [start, end); [start, end] in keys.
using FrameRange = SampleSpan;

// Whether a render uses the unprocessed recording or the corrected voice.
enum class RenderSource : std::uint8_t { Original = 0, Corrected = 1 };

// The correction in effect for one clip: {"global", "track", "notes", "selections"}.
struct ClipCorrection {
  const pitch_core::CorrectionParams& global;  // the project's settings
  const pitch_core::ParameterPatch& track;     // the track's patch
  std::span<const pitch_core::NoteEdit> notes;  // the note edits in effect for the clip
  std::span<const pitch_core::SelectionEdit> selections;
};

// The tags in use, one per artefact; the number is the version of the artefact's recipe.
inline constexpr std::string_view kDecodeKeyTag = "merrow/decode-v1";
inline constexpr std::string_view kPitchKeyTag = "project/pitch-v1";
inline constexpr std::string_view kNotesKeyTag = "project/notes-v3";
inline constexpr std::string_view kSpectrumKeyTag = "project/spectrum-v1";
inline constexpr std::string_view kPreparedKeyTag = "merrow/prepared-v3";
inline constexpr std::string_view kLeadAttacksKeyTag = "merrow/lead-attacks-v11";
inline constexpr std::string_view kNoteRegionKeyTag = "project/note-region-v1";
inline constexpr std::string_view kLeadKeyTag = "merrow/lead-v17";
// A lead window keyed on the part of the plan that reaches it (identity-mapped clips).
inline constexpr std::string_view kLeadWindowKeyTag = "merrow/lead-window-v11";
// A cell of the project mix, keyed on the stems sounding in it.
inline constexpr std::string_view kMixCellKeyTag = "merrow/mix-cell-v1";
inline constexpr std::string_view kVoiceRequestKeyTag = "merrow/voice-request-v1";
inline constexpr std::string_view kVoiceInputKeyTag = "merrow/voice-input-v3";
// The corrected lead a voice was planned against: its notes and what corrects them.
inline constexpr std::string_view kVoiceLeadKeyTag = "merrow/voice-lead-v1";
inline constexpr std::string_view kVoiceOriginKeyTag = "merrow/voice-origin-v11";
inline constexpr std::string_view kAttacksKeyTag = "merrow/attacks-v1";
inline constexpr std::string_view kVoiceKeyTag = "merrow/voice-v14";
inline constexpr std::string_view kVoiceAttacksKeyTag = "merrow/voice-attacks-v11";
// A voice input with the clip's deleted notes silenced: stands in for the input digest in
// the voice's render and attack keys while any note is deleted.
inline constexpr std::string_view kVoiceSilencedKeyTag = "merrow/voice-silenced-v1";

using KeyResult = std::expected<CacheKey, project_core::JsonError>;

// Each builder writes the tag and then its inputs in the order of its parameters.

// Decoded PCM of an asset: fingerprint, sample rate, channels, source frames.
KeyResult hash_decode_key(std::string_view tag, const AssetFingerprint& fingerprint,
                          std::uint32_t sample_rate, std::uint8_t channels,
                          std::uint64_t source_frames);

// Pitch track of an asset. The settings are {"min_hz", "max_hz", "confidence_threshold",
// "min_level_dbfs", "repair_isolated_errors"}.
KeyResult hash_pitch_key(std::string_view tag, const AssetFingerprint& fingerprint,
                         std::uint32_t sample_rate, pitch_core::DetectorId detector,
                         const pitch_core::PitchDetectionSettings& settings);

// Notes segmented from the pitch track whose pitch key is `pitch_key`. The settings are
// {"min_note_frames", "change_cents", "reattack_db"}.
KeyResult hash_notes_key(std::string_view tag, const CacheKey& pitch_key,
                         const pitch_core::NoteSegmentationSettings& settings);

KeyResult hash_spectrum_key(std::string_view tag, const CacheKey& pitch_key);

// A prepared source; no range (null) is the whole asset.
KeyResult hash_prepared_key(std::string_view tag, const AssetFingerprint& fingerprint,
                            const CacheKey& pitch_digest, std::optional<FrameRange> range);

// The engine and quality are written as the pair [engine, quality].
KeyResult hash_lead_attacks_key(std::string_view tag, const ClipId& clip,
                                const AssetFingerprint& fingerprint,
                                const std::optional<CacheKey>& pitch_digest, RenderEngine engine,
                                RenderQuality quality);

KeyResult hash_note_region_key(std::string_view tag, const AssetFingerprint& fingerprint,
                               const CacheKey& pitch_digest, FrameRange region,
                               const pitch_core::NoteSegmentationSettings& settings);

// Everything a rendered lead window depends on, in key order.
struct LeadKeyInputs {
  const AssetFingerprint& fingerprint;
  const resample_core::TimeMap& time_map;
  WarpTransients warp_transients;
  std::optional<CacheKey> clip_notes;  // digest of the clip's own notes
  std::span<const NoteFormant> note_formants;
  std::span<const harmony_core::TargetRegion> target_regions;
  ClipCorrection correction;
  std::optional<AnalysisDigests> analysis;  // of the clip's analysis
  const fx_core::FormantSettings& formant;   // the project's
  const RenderSettings& render;
  const TuningSettings& tuning;              // the project's
  RenderSource source;
  FrameRange window;  // relative to the clip's start
};
KeyResult hash_lead_key(std::string_view tag, const LeadKeyInputs& inputs);

// The voice request is [id, mode, settings] with the settings' "offset_frames" written as 0
// and "mix" as gain 1, pan 0, not muted, not soloed: moving a voice or changing its level
// keeps its request.
KeyResult hash_voice_request_key(std::string_view tag, const AssetFingerprint& fingerprint,
                                 const ClipId& clip, const AnalysisDigests& digests,
                                 const pitch_core::VoiceSpec& voice, RenderEngine engine,
                                 RenderQuality quality, double concert_pitch_hz);

// The lead notes' digest, the clip's target regions, its correction and the project's tuning.
KeyResult hash_voice_lead_key(std::string_view tag, const CacheKey& notes,
                              std::span<const harmony_core::TargetRegion> target_regions,
                              ClipCorrection correction, const TuningSettings& tuning);

// The curve is {"rate", "frames", "points"} with the points as PitchPoint objects; the guide
// spans are null except for a voice in "midi" mode.
KeyResult hash_voice_input_key(std::string_view tag, const AssetFingerprint& fingerprint,
                               const CacheKey& pitch_digest, RenderEngine engine,
                               RenderQuality quality, const pitch_core::PitchContour& curve,
                               float formant_semitones,
                               std::optional<std::span<const FrameRange>> guide_spans,
                               const resample_core::TimeMap& timing);

KeyResult hash_voice_origin_key(std::string_view tag, const AssetFingerprint& fingerprint,
                                const CacheKey& pitch_digest, RenderEngine engine,
                                RenderQuality quality, const ClipId& clip,
                                std::uint64_t voice_id);

KeyResult hash_attacks_key(std::string_view tag, const AssetFingerprint& fingerprint,
                           std::uint32_t sample_rate, std::uint64_t frame_count);

KeyResult hash_voice_key(std::string_view tag, const CacheKey& voice_input_key,
                         const resample_core::TimeMap& time_map, WarpTransients transients,
                         std::uint32_t sample_rate, FrameRange range);

KeyResult hash_voice_attacks_key(std::string_view tag, const CacheKey& voice_input_key,
                                 bool warped);

// The silenced spans are source frame ranges in order.
KeyResult hash_voice_silenced_key(std::string_view tag, const CacheKey& voice_input_key,
                                  std::span<const FrameRange> silenced);

// The SHA-256 of the sequence's (track's) compact JSON object, exactly as the document
// writes it.
KeyResult digest_note_sequence(const pitch_core::NoteSequence& sequence);
KeyResult digest_pitch_track(const pitch_core::PitchTrack& track);

}  // namespace merrow_engine
