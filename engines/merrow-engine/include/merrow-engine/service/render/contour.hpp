// The pitch contour render: everything the editing canvas draws for one clip (detected and
// corrected pitch, notes with their levels and corrections, harmony voices, the aligned
// reference, warp markers, the clip's key estimate), computed in one pass on the project's
// time axis (seconds) and a MIDI pitch axis.
//
// A point at render frame r of the clip (its time map applied to a source frame, at the
// asset's rate) sits at r / asset rate + clip position / project rate seconds. Curves are
// thinned to about 1400 points; envelopes have 24 points.
//
// Threads: a job thread; pure apart from reading the cancel token.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harmony-core/key_estimate.hpp"
#include "merrow-engine/document/pitch_analysis_result.hpp"
#include "merrow-engine/document/project_tree.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/service/waveform.hpp"
#include "pitch-core/alignment/alignment_types.hpp"
#include "pitch-core/correction/pitch_contour.hpp"
#include "pitch-core/notes/note_sequence.hpp"
#include "resample-core/stretch/time_map.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

inline constexpr std::string_view kClipMissingAssetText = "clip references missing audio asset";
inline constexpr std::size_t kContourMaxPoints = 1400;
inline constexpr std::size_t kEnvelopePoints = 24;
inline constexpr double kContourMinDuration = 0.25;

struct ContourPoint {
  std::uint32_t voiced = 0;  // 1 when the point carries a pitch
  float pitch = 0.0f;        // MIDI; meaningful only when voiced
  double time = 0.0;         // seconds
  float weight = 0.0f;       // 1 when voiced, else 0
};

struct ContourNote {
  std::vector<float> envelope;  // 24 points, or 4 from the confidence without overview bins
  std::uint64_t id = 0;
  std::uint64_t origin_id = 0;
  std::uint64_t start_frame = 0;
  std::uint64_t end_frame = 0;
  double start = 0.0;
  double end = 0.0;
  float pitch = 0.0f;
  float corrected_pitch = 0.0f;
  float target_pitch = 0.0f;
  float manual_cents = 0.0f;
  float correction_cents = 0.0f;
  float intensity = 0.0f;
  float vibrato_depth_cents = 0.0f;
  float vibrato_rate_hz = 0.0f;
  float vibrato_preserve = 0.0f;
  float drift = 0.0f;
  float formant_semitones = 0.0f;
  float formant_offset = 0.0f;
  float gain_db = 0.0f;
  float level_offset_db = 0.0f;
  float fine_cents = 0.0f;
  bool preserve_set = false;
  bool drift_set = false;
  bool edited = false;
};

struct ContourInterval {
  double start = 0.0;
  double end = 0.0;
  float pitch = 0.0f;
};

struct ContourVoice {
  std::string label;  // "Voice 1", "Voice 2", ...
  std::vector<ContourInterval> intervals;
  std::uint64_t voice_id = 0;
  bool audible = false;
};

struct ContourGuide {
  double start = 0.0;
  double end = 0.0;
  float pitch = 0.0f;
  pitch_core::MatchStatus status = pitch_core::MatchStatus::Unmatched;
};

struct ContourMarker {
  std::uint64_t index = 0;  // from 1
  double source_time = 0.0;
  double render_time = 0.0;
};

// One key of the estimate with harmony-core's score for it.
struct ContourKeyCandidate {
  std::uint8_t tonic = 0;  // pitch class 0..=11
  harmony_core::KeyMode mode = harmony_core::KeyMode::Major;
  float score = 0.0f;
};

// The key estimate of the working notes: the best candidate when the estimate was confident
// enough, the estimate's confidence ((best - second) / best), and all candidates, best first.
struct ContourKey {
  std::optional<ContourKeyCandidate> best;
  float confidence = 0.0f;
  std::vector<ContourKeyCandidate> candidates;
};

struct ContourRender {
  std::vector<ContourNote> notes;
  std::vector<ContourPoint> source_curve;
  std::vector<ContourPoint> corrected_curve;
  std::vector<ContourVoice> voices;
  std::vector<ContourGuide> reference;
  std::vector<ContourMarker> warp_markers;
  ContourKey key;
  double duration = kContourMinDuration;  // seconds, at least 0.25
  std::uint32_t project_rate = 0;
  std::uint32_t asset_rate = 0;
};

// Where a clip's curve points land: its time map, its start in seconds, the asset rate.
struct ClipTimeline {
  const resample_core::TimeMap* map = nullptr;
  double offset_seconds = 0.0;
  std::uint32_t rate = 0;
};

// The contour of `clip` on `track` from its asset's analysis and, when given, the asset's
// waveform overview. InvalidInput kClipMissingAssetText for an asset the project lacks;
// Cancelled; the errors of the key estimate (Theory, Tonality), the targets, the contour
// (Analysis), the corrected curve (Correction), the extent (Project) and the voice planning
// (Harmony) in their own kinds. Nothing partial is returned.
std::expected<ContourRender, EngineError> render_contour(const Project& project,
                                                         const Track& track, const Clip& clip,
                                                         const AnalysisResult& analysis,
                                                         const Waveform* overview,
                                                         const sync_core::CancelToken& cancel);

// The curve thinned to about 1400 points on the time axis, with gap points where the map
// drops source frames or cuts hard, and unvoiced points inside `muted` source ranges.
struct MutedRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};
std::vector<ContourPoint> contour_points(const pitch_core::PitchContour& curve,
                                         std::span<const MutedRange> muted,
                                         const ClipTimeline& timeline, double concert_pitch_hz);

// A note's level shape and intensity from the overview's finest level. Without bins for the
// note (no overview, or an empty range at a bin boundary) the four-point shape of its
// confidence.
std::pair<std::vector<float>, float> note_envelope(const pitch_core::Note& note,
                                                   const Waveform* overview, float reference_peak);
// The largest |peak| of the overview's finest level, at least 0.05; 1 without an overview.
float overview_reference_peak(const Waveform* overview) noexcept;

// The MIDI pitch of a positive finite frequency at the concert pitch, else none.
std::optional<float> midi_of_frequency(double concert_pitch_hz, float hz) noexcept;

// Element n/2 of the sorted values (the upper middle); 0 for none.
float median_of(std::vector<float> values);

}  // namespace merrow_engine
