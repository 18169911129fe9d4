// Per-note tuning targets of a clip, the corrected pitch of a clip, and where a note sits on
// the project's time axis: the pieces the gain plan, the contour render and the MIDI render
// share.
//
// Threads: pure functions apart from reading the cancel token; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "harmony-core/key_estimate.hpp"
#include "harmony-core/scale.hpp"
#include "harmony-core/targets.hpp"
#include "merrow-engine/document/project_settings.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "pitch-core/correction/corrected_pitch_curve.hpp"
#include "pitch-core/correction/pitch_contour.hpp"
#include "pitch-core/notes/note_sequence.hpp"
#include "resample-core/stretch/time_map.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

inline constexpr std::string_view kTargetFrequencyText = "target frequency is unrepresentable";

// The scale of a confident key estimate (major or minor on its tonic), else none.
std::optional<harmony_core::Scale> scale_of_key(const harmony_core::KeyEstimate& key) noexcept;

// One target per note, in note order. The rules are the tuning's, else the scale's, else
// (with a nonempty source) the default rules; with neither and a source of 0 frames there
// are no targets. A bypassed note gets bypass; a note whose midpoint lies in no target region
// while neither tuning nor scale gives rules gets keep, as does a note with no eligible
// pitch; every other note is tuned to its target key at the concert pitch. Theory for a
// centre or key that does not convert, InvalidInput kTargetFrequencyText when the key's
// frequency does not fit a positive finite f32.
std::expected<std::vector<pitch_core::AutomaticTarget>, EngineError> clip_note_targets(
    std::span<const pitch_core::Note> notes, const std::optional<harmony_core::Scale>& scale,
    const TuningSettings& tuning, std::span<const harmony_core::TargetRegion> regions,
    std::uint64_t source_frames, double concert_pitch_hz);

// The targets the render uses: under automatic tuning, those of the notes' key estimate;
// none otherwise. Tonality/Theory/InvalidInput as above.
std::expected<std::vector<pitch_core::AutomaticTarget>, EngineError> automatic_clip_targets(
    const pitch_core::NoteSequence& notes, const TuningSettings& tuning,
    std::span<const harmony_core::TargetRegion> regions);

// The corrected pitch curve of a clip for rendering: `notes` (the clip's own, else the
// analysis'), the automatic targets, the clip's correction state. Correction carrying the
// correction's kind; a cancelled correction is Cancelled.
std::expected<pitch_core::PitchContour, EngineError> corrected_clip_pitch(
    const pitch_core::PitchContour& contour, const pitch_core::NoteSequence& notes,
    std::span<const pitch_core::AutomaticTarget> targets,
    const pitch_core::CorrectionSet& correction, const sync_core::CancelToken& cancel);

// The lead notes moved as the correction moved them: each note's centre, source curve and
// glide by the median offset of `corrected` from `detected` over the note, so that targets
// taken from the notes (a harmony interval, a scale degree, a unison) agree with the
// corrected curve. A note with no voiced point on both curves keeps its pitch.
pitch_core::NoteSequence corrected_lead_notes(const pitch_core::NoteSequence& notes,
                                              const pitch_core::PitchContour& detected,
                                              const pitch_core::PitchContour& corrected);

// The note's span on the time axis: the first render span's start and the last one's end
// over the source rate, offset by the clip start. None when the range has no render span
// or the rate is 0.
std::optional<std::pair<double, double>> note_render_seconds(const resample_core::TimeMap& map,
                                                             double clip_start_seconds,
                                                             std::uint32_t source_rate,
                                                             std::uint64_t start,
                                                             std::uint64_t end);

}  // namespace merrow_engine
