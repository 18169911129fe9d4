// Gain curves and the lead render plan.
//
// A clip's lead is rendered under a LeadRenderPlan built once per render request: a gain
// curve (the user's per-note gain edits, automatic note levelling, silence over removed
// notes), the note formant lane over the base formant values, the formant plan when formant
// work is needed, and the corrected pitch when pitch work is needed. Block jobs apply the
// curve to their blocks; the lead window compares two plans' curves and lanes to find the
// frames that changed.
//
// Units: frames of the clip's source (the notes' clock), gains linear (0 mutes), levels in
// dB where a name says so.
//
// Threads: the builder runs on the clip's render job; a built plan is immutable and read by
// block jobs concurrently. The other functions are pure; apply_gain_curve changes only the
// block it is given and never allocates.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "fx-core/formant/formant_plan.hpp"
#include "merrow-engine/document/cache_keys.hpp"
#include "merrow-engine/document/correction_edits.hpp"
#include "merrow-engine/document/pitch_analysis_result.hpp"
#include "merrow-engine/document/project_settings.hpp"
#include "merrow-engine/document/project_tree.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/correction/correction.hpp"
#include "pitch-core/correction/pitch_contour.hpp"
#include "pitch-core/notes/note_sequence.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

inline constexpr std::string_view kZeroSourceRateText = "zero source rate";
inline constexpr std::string_view kPitchEditsNeedAnalysisText =
    "analyze the clip asset before applying pitch edits";

// A removed note shorter than this many frames is never muted.
inline constexpr std::uint64_t kRemovedNoteMinFrames = 440;
inline constexpr float kNoteGainMinDb = -24.0f;
inline constexpr float kNoteGainMaxDb = 12.0f;

struct GainSegment {
  std::uint64_t start = 0;  // inclusive
  std::uint64_t end = 0;    // exclusive
  float gain = 1.0f;        // linear

  friend bool operator==(const GainSegment&, const GainSegment&) = default;
};

// Sorted by start, disjoint; frames outside every segment have gain 1. Empty: unity.
struct GainCurve {
  std::vector<GainSegment> segments;

  friend bool operator==(const GainCurve&, const GainCurve&) = default;
};

struct FrameSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const FrameSpan&, const FrameSpan&) = default;
};

// The three formant values of a lane segment or default.
struct LaneValue {
  float shift_semitones = 0.0f;
  float preserve = 1.0f;
  float pitch_envelope_shift_semitones = 0.0f;

  friend bool operator==(const LaneValue&, const LaneValue&) = default;
};

// One note's formant region: the note's frames and its values.
struct NoteRegion {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  LaneValue value;

  friend bool operator==(const NoteRegion&, const NoteRegion&) = default;
};

// Ordered, disjoint regions over a default.
struct FormantLane {
  std::span<const NoteRegion> regions;
  LaneValue fallback;
};

// What the lead render of one clip is asked for.
struct LeadRenderRequest {
  std::shared_ptr<const pcm_core::AudioBuffer> source;  // the clip asset's decoded PCM
  Clip clip;
  pitch_core::CorrectionSet correction;  // base = project's, clip_patch = track's overrides
  std::shared_ptr<const AnalysisResult> analysis;  // may be absent
  TuningSettings tuning;
  fx_core::FormantSettings formant;  // the project's
  RenderSource render_source = RenderSource::Corrected;
};

// The pitch work of a plan: the detected contour and the corrected curve on its clock.
struct LeadPitchPlan {
  pitch_core::PitchContour source;
  pitch_core::PitchContour corrected;
};

struct LeadRenderPlan {
  GainCurve gain;
  std::vector<NoteRegion> note_regions;
  LaneValue formant_settings;  // base formant values (0, 1, 0 without formant work)
  std::shared_ptr<const fx_core::FormantPlan> formant;
  std::optional<LeadPitchPlan> pitch;
  LeadRenderRequest request;
  std::uint32_t rate = 0;
};

// The plan (see the file comment). InvalidInput kZeroSourceRateText for a source without a
// rate (or without a source); an `original` render source returns the empty plan at once.
// Formant, Analysis, Cancelled, Correction, Theory and Tonality failures pass through.
std::expected<LeadRenderPlan, EngineError> build_lead_render_plan(
    const LeadRenderRequest& request, const sync_core::CancelToken& cancel);

// The gain of the segment holding `frame`, else 1.
float gain_at(const GainCurve& curve, std::uint64_t frame) noexcept;

// Applies the curve to `block`, whose first frame sits at `first_frame`, with 6 ms
// raised-cosine edges at `rate`; samples are clamped to -1..=1. Frames whose factor is
// within 1e-5 of 1 are untouched.
void apply_gain_curve(const GainCurve& curve, pcm_core::AudioBuffer& block,
                      std::uint64_t first_frame, std::uint32_t rate) noexcept;

// RMS of the first channel over [from, to), both clipped to the buffer; 0 for nothing.
float rms_level(const pcm_core::AudioBuffer& pcm, std::uint64_t from, std::uint64_t to) noexcept;

// Ranges of original notes that no current note covers, gaps under 440 frames left out;
// empty when either list is absent.
std::vector<FrameSpan> removed_note_ranges(const pitch_core::NoteSequence* current,
                                           const pitch_core::NoteSequence* original);

// The levelling amount of a correction value: clamped to 0..=1, NaN as 0. Notes are
// levelled only from kMinLevelingAmount on.
inline constexpr float kMinLevelingAmount = 0.01f;
float leveling_amount(float leveling) noexcept;

// The offset in dB that moves a note of `level` towards `reference`:
// 20 log10(reference / level) x 0.85 amount, within +-clamp(8.5 amount, 0.5, 8.5).
float leveling_offset_db(float reference, float level, float amount) noexcept;

// Per-note levelling offsets in dB for the resolved levelling amount (all 0 below 0.01).
std::vector<float> note_leveling_offsets(const pcm_core::AudioBuffer& source,
                                         std::span<const pitch_core::Note> notes,
                                         float leveling);

// One segment per note whose gain edit (the first edit with its id; 0 when not finite) plus
// levelling offset, clamped to -24..=+12 dB, is at least 0.02 dB away from unity.
std::vector<GainSegment> note_gain_segments(std::span<const pitch_core::Note> notes,
                                            std::span<const pitch_core::NoteEdit> edits,
                                            std::span<const float> leveling_db);

// Ranges between neighbouring boundaries where the two curves' gains differ by > 1e-4.
std::vector<FrameSpan> gain_curve_changes(const GainCurve& a, const GainCurve& b);

// The values of the region holding `frame`, else the lane's default.
LaneValue lane_value_at(const FormantLane& lane, std::uint64_t frame) noexcept;
// As gain_curve_changes, comparing lane values.
std::vector<FrameSpan> lane_changes(const FormantLane& a, const FormantLane& b);

// The region of a note from the clip's first formant entry for it: the base shift plus the
// entry's, clamped to -12..=12, with the entry's other two values. None without an entry.
std::optional<NoteRegion> note_formant_region(float base_shift,
                                              std::span<const NoteFormant> formants,
                                              const pitch_core::Note& note);

// Whether a correction state differs from the neutral one (neutral parameters, an empty
// patch, no note or selection edits). NaN always differs.
bool correction_state_differs(const pitch_core::CorrectionSet& state) noexcept;
bool patch_is_set(const pitch_core::ParameterPatch& patch) noexcept;

}  // namespace merrow_engine
