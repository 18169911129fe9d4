// Formant settings, the formant error, and the plan and block grid of formant processing.
//
// Formant shifting moves the spectral envelope (the vowel colour) of a voice by a number of
// semitones while leaving its pitch alone. A `FormantPlan` holds everything that is
// planned once per sample rate: an STFT of frame size N (the smallest power of two of at
// least 42 ms: 512 at 8 kHz, 2048 at 44.1 and 48 kHz, 8192 at 192 kHz) with hop N/4, and
// the envelope tables. Long ranges are rendered on a grid of blocks of 32 hops; the block
// is the unit of parallel work and of re-rendering after an edit, and rendering a block
// reads one frame size of context on each side.
//
// Positions are sample frames of the source (one per channel group), counted from its
// start; ranges are [start, end).
//
// Threads: a plan is built on one thread and then shared read-only by any number of
// renders at once. Everything else here is a plain function on values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "fft-core/stft.hpp"
#include "fx-core/formant/formant_envelope.hpp"

namespace fx_core {

// What a user edits, for the project and per note; kept as plain data in this field order
// (the field names are also the document keys). Storing a value checks nothing;
// `effective_formant_shift` does.
struct FormantSettings {
  float shift_semitones = 0.0f;                // requested envelope movement, -12..=12
  float preserve = 1.0f;                       // share of the pitch processing's movement to undo, 0..=1
  float pitch_envelope_shift_semitones = 0.0f; // how far pitch processing moved the envelope, -24..=24

  friend bool operator==(const FormantSettings&, const FormantSettings&) = default;
};

enum class FormantErrorKind : std::uint8_t {
  RateOutOfRange = 0,
  UnsupportedLayout = 1,
  SampleOutOfRange = 2,
  SelectionOutOfRange = 3,
  ShiftOutOfRange = 4,
  InvalidLimits = 5,
  TooLarge = 6,
  Cancelled = 7,
  Stft = 8,  // carries the StftError
};

// The error of all formant processing.
struct FormantError {
  FormantErrorKind kind = FormantErrorKind::Cancelled;
  fft_core::StftError stft{fft_core::StftErrorKind::InvalidGeometry};  // Stft only

  static FormantError make(FormantErrorKind kind) {
    return FormantError{kind, fft_core::StftError(fft_core::StftErrorKind::InvalidGeometry)};
  }
  static FormantError from_stft(fft_core::StftError error) {
    return FormantError{FormantErrorKind::Stft, std::move(error)};
  }

  // The fixed text of the kind, e.g. "formant processing cancelled"; for Stft the
  // StftError's own text.
  std::string display() const;
  friend bool operator==(const FormantError& a, const FormantError& b) {
    return a.kind == b.kind && (a.kind != FormantErrorKind::Stft || a.stft == b.stft);
  }
};

// The grid of a rate (unsigned machine words): window N, hop N/4, context N (the input
// needed on each side of an output range).
struct FormantGeometry {
  std::size_t window = 0;
  std::size_t hop = 0;
  std::size_t context = 0;

  friend bool operator==(const FormantGeometry&, const FormantGeometry&) = default;
};

// Built once per rate and limits; immutable; shared read-only by parallel renders.
struct FormantPlan {
  fft_core::StftPlan stft;  // frame size N, hop N/4
  EnvelopePlan envelope;    // lifter, lag and band tables for N and the rate
  std::size_t window = 0;   // N
  std::size_t hop = 0;      // N/4
  std::uint32_t rate = 0;   // the sample rate the plan was made for

  FormantGeometry geometry() const noexcept { return FormantGeometry{window, hop, window}; }
};

// A range of positions [start, end).
struct FormantRange {
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const FormantRange&, const FormantRange&) = default;
};

// The shift to apply in semitones: clamp(shift - preserve x envelope movement, -12, 12) in
// 32-bit floats. ShiftOutOfRange when |shift| > 12, preserve outside 0..=1, |envelope
// movement| > 24, or any of them NaN.
std::expected<float, FormantError> effective_formant_shift(const FormantSettings& settings) noexcept;

// The grid of a rate in 8000..=192000 Hz, else RateOutOfRange. Plans nothing.
std::expected<FormantGeometry, FormantError> formant_plan_for_rate(std::uint32_t rate) noexcept;

// Plans the transforms and tables for a rate. RateOutOfRange outside 8000..=192000 Hz;
// InvalidLimits unless 0 <= low_hz < high_hz <= rate / 2, smoothing_ms in 0.25..=5 and
// gain_limit_db in 0.5..=24 (a NaN anywhere fails); Stft wrapping InvalidGeometry if a
// transform cannot be planned.
std::expected<FormantPlan, FormantError> formant_plan_new(std::uint32_t rate,
                                                          const FormantLimits& limits);

// formant_plan_new with formant_limits_default(rate).
std::expected<FormantPlan, FormantError> formant_plan_with_limits(std::uint32_t rate);

// The block length, 32 x hop; TooLarge for a hop of 0 or one that overflows the product.
std::expected<std::size_t, FormantError> formant_block_len(const FormantGeometry& geometry) noexcept;

// The input window needed to render output positions start..end-1 of a source of `length`
// frames: every whole block those positions touch, widened by the context on each side and
// clipped to the source. SelectionOutOfRange when end > length (or the window would be
// reversed); TooLarge for a bad grid; start = end gives the empty window end..end.
std::expected<FormantRange, FormantError> align_range_to_blocks(const FormantGeometry& geometry,
                                                                std::size_t length,
                                                                std::size_t start,
                                                                std::size_t end) noexcept;

// The whole blocks of output whose samples change when the settings of positions
// start..end-1 change (an output sample depends on input up to one frame size away),
// clipped to the source. SelectionOutOfRange when end > length or start > end; TooLarge
// for a bad grid; start = end gives the empty range end..end.
std::expected<FormantRange, FormantError> formant_affected_range(const FormantGeometry& geometry,
                                                                 std::size_t length,
                                                                 std::size_t start,
                                                                 std::size_t end) noexcept;

}  // namespace fx_core
