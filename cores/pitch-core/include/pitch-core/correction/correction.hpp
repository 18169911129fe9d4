// Correction settings of a clip: parameters, partial overrides and per-note edits.
//
// `CorrectionParams` says how a clip's pitch is corrected; a `ParameterPatch` overrides
// some of its fields for the clip, a note or a source range; a `NoteEdit` chooses a note's
// target, adds a manual or drawn offset and changes its gain. The corrected pitch curve
// reads them after `resolve_note_edits` has checked them against the clip's notes.
//
// Units: pitches Hz, offsets cents (1200 per octave), times ms unless a name says
// otherwise, positions source frames, spans [start, end). Field order is the stored order.
// Plain data without locking; every function here is pure and may run on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "pitch-core/correction/correction_error.hpp"
#include "pitch-core/notes/note_sequence.hpp"

namespace pitch_core {

// Defaults are the neutral values: with every field neutral a note is resynthesised
// unchanged. Ranges are inclusive; NaN is outside every range.
struct CorrectionParams {
  float center = 0.0f;               // 0..=1: pull toward the tuning target
  float modulation = 1.0f;           // 0..=3: factor on the residual modulation
  float drift = 0.0f;                // 0..=1: share of the drift line removed
  float shift_semitones = 0.0f;      // -36..=36: static transposition
  float fine_cents = 0.0f;           // -100..=100: static offset
  float retune_ms = 0.0f;            // 0..=2000: approach time constant (0: immediate)
  float humanize = 0.0f;             // 0..=1: relaxation of the pull in longer notes
  float flex_cents = 0.0f;           // 0..=150: no pull within this distance of the target
  float vibrato_depth_cents = 0.0f;  // 0..=300: added sine vibrato depth
  float vibrato_rate_hz = 0.0f;      // 0..=20: vibrato rate; 0 keeps the note's own
  float vibrato_preserve = 1.0f;     // 0..=2: factor on the note's own vibrato
  float vibrato_onset_ms = 0.0f;     // 0..=5000: vibrato delay after the note start
  float transition_ms = 0.0f;        // 0..=500: fade of the correction at note edges
  float tilt_cents = 0.0f;           // -1200..=1200: linear tilt from start to end
  float offset_cents = 0.0f;         // -2400..=2400: static offset
  float scale = 1.0f;                // 0..=3: factor on the whole shaped deviation
  float limit_cents = 2400.0f;       // 0..=4800: largest total correction
  float leveling = 0.0f;             // 0..=1: not used by the pitch curve

  friend bool operator==(const CorrectionParams&, const CorrectionParams&) = default;
};

// The same fields, each optional: a patch replaces exactly the fields it holds.
struct ParameterPatch {
  std::optional<float> center;
  std::optional<float> modulation;
  std::optional<float> drift;
  std::optional<float> shift_semitones;
  std::optional<float> fine_cents;
  std::optional<float> retune_ms;
  std::optional<float> humanize;
  std::optional<float> flex_cents;
  std::optional<float> vibrato_depth_cents;
  std::optional<float> vibrato_rate_hz;
  std::optional<float> vibrato_preserve;
  std::optional<float> vibrato_onset_ms;
  std::optional<float> transition_ms;
  std::optional<float> tilt_cents;
  std::optional<float> offset_cents;
  std::optional<float> scale;
  std::optional<float> limit_cents;
  std::optional<float> leveling;

  friend bool operator==(const ParameterPatch&, const ParameterPatch&) = default;
};

inline constexpr std::size_t kCorrectionParamCount = 18;

// The stored key names, in field order: "center", "modulation", ..., "leveling". They are
// also the reasons `validate_correction_params` reports.
const std::array<std::string_view, kCorrectionParamCount>& correction_param_keys() noexcept;

// What a note is corrected toward. Keep: no target, only the shape is processed. Bypass:
// the note is left exactly as recorded (no static offsets either). Tune: pulled toward
// `hz`, which only Tune uses.
enum class NoteTargetKind : std::uint8_t { Keep = 0, Bypass = 1, Tune = 2 };

struct NoteTarget {
  NoteTargetKind kind = NoteTargetKind::Keep;
  float hz = 0.0f;

  static constexpr NoteTarget keep() noexcept { return {NoteTargetKind::Keep, 0.0f}; }
  static constexpr NoteTarget bypass() noexcept { return {NoteTargetKind::Bypass, 0.0f}; }
  static constexpr NoteTarget tune(float hz) noexcept { return {NoteTargetKind::Tune, hz}; }

  friend bool operator==(const NoteTarget&, const NoteTarget&) = default;
};

// One point of a drawn offset curve inside a note.
struct DrawnPoint {
  std::uint64_t position = 0;  // source frame
  float offset_cents = 0.0f;

  friend bool operator==(const DrawnPoint&, const DrawnPoint&) = default;
};

struct NoteEdit {
  NoteId id;                          // the note it edits
  std::optional<NoteTarget> target;   // absent: the automatic target applies
  ParameterPatch parameters;          // over the clip's parameters, for this note
  float manual_cents = 0.0f;          // constant offset, |x| <= 4800
  float gain_db = 0.0f;               // -24..=12; not used by the pitch curve
  std::vector<DrawnPoint> curve;      // inside the note, strictly increasing positions

  friend bool operator==(const NoteEdit&, const NoteEdit&) = default;
};

struct SelectionEdit {
  SourceSpan range;           // nonempty, ending at or before the source end
  ParameterPatch parameters;  // applied inside the range

  friend bool operator==(const SelectionEdit&, const SelectionEdit&) = default;
};

// Everything the corrected curve and the checks receive for one clip. The effective clip
// parameters are `base` with `clip_patch` applied. Edits may come in any order and
// selections may overlap; selections apply in list order.
struct CorrectionSet {
  CorrectionParams base;
  ParameterPatch clip_patch;
  std::vector<NoteEdit> note_edits;
  std::vector<SelectionEdit> selection_edits;

  friend bool operator==(const CorrectionSet&, const CorrectionSet&) = default;
};

// Success, or Invalid carrying the key of the first field (in field order) outside its
// range, e.g. "invalid correction setting or edit: retune_ms".
std::expected<void, CorrectionError> validate_correction_params(const CorrectionParams& params);

// `base` with every field present in `patch` replaced. Does not validate.
CorrectionParams apply_parameter_patch(const CorrectionParams& base,
                                       const ParameterPatch& patch) noexcept;

// The patch applied to the neutral parameters, validated: checks that a stored patch
// holds only values in range.
std::expected<CorrectionParams, CorrectionError> correction_params_from_patch(
    const ParameterPatch& patch);

// Checks a clip's correction set against its notes, first failure wins, in this order:
// base parameters; clip patch; the note sequence (its NotesError as the Notes kind);
// each note edit in list order (its patch; an id naming a note, else "unknown target
// note"; no earlier edit for the same id, |manual_cents| <= 4800, gain_db in -24..=12,
// a tune target finite and above 0, drawn points inside the note [start, end) with |offset_cents| <= 4800 at strictly
// increasing positions, else "invalid, duplicate or unordered note edit"); each selection
// in list order (its patch; start < end <= source_frames, else "selection has an invalid
// source range"). NaN fails every range check.
std::expected<void, CorrectionError> resolve_note_edits(const CorrectionSet& set,
                                                        const NoteSequence& notes);

}  // namespace pitch_core
