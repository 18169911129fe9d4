// PitchAnalysisError: the one error type of pitch analysis.
//
// Every pitch analysis step fails with it: settings and track validation, preparation of
// the analysis audio, frame assembly and both detectors (YIN and the SwiftF0 model).
// A plain value: a kind plus the payload its message needs. `display()` gives the user
// text exactly as the product shows it; `debug_name()` the kind's name.
//
// Payloads: `InvalidInput` carries a fixed reason (a static text, one of the k*Reason
// constants of the analysis steps); `Resample` carries the conversion's ResampleError
// whole; `ModelUnavailable` and `Inference` carry an owned text. The model runtime hands
// its own error over as that text (its display text), so this type does not depend on
// the runtime binding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "resample-core/resample/resample_error.hpp"

namespace pitch_core {

enum class PitchAnalysisErrorKind : std::uint8_t {
  Resample = 0,
  InvalidInput = 1,
  Cancelled = 2,
  ModelUnavailable = 3,
  ModelIdentity = 4,
  Inference = 5,
};

inline constexpr std::string_view kInvalidInputPrefix = "invalid pitch analysis input: ";
inline constexpr std::string_view kPitchCancelledText = "pitch analysis cancelled";
inline constexpr std::string_view kModelUnavailablePrefix = "pitch model unavailable: ";
inline constexpr std::string_view kModelIdentityText =
    "pitch model file has a different SHA-256 or length from SwiftF0 0.3.0";
inline constexpr std::string_view kInferencePrefix = "pitch inference failed: ";

// InvalidInput reasons of settings and track validation.
inline constexpr std::string_view kInvalidSettingsReason =
    "invalid pitch range, confidence or level threshold";
inline constexpr std::string_view kInvalidTrackGeometryReason = "invalid pitch track geometry";
inline constexpr std::string_view kInvalidTrackFrameReason =
    "invalid pitch frame, level or sample position";

struct PitchAnalysisError {
  PitchAnalysisErrorKind kind = PitchAnalysisErrorKind::InvalidInput;
  std::string_view reason;                // InvalidInput: a static text
  std::string text;                       // ModelUnavailable, Inference
  resample_core::ResampleError resample;  // Resample

  static PitchAnalysisError from_resample(resample_core::ResampleError error);
  // `reason` must outlive every copy of the error: pass a static text.
  static PitchAnalysisError invalid_input(std::string_view reason);
  static PitchAnalysisError cancelled();
  static PitchAnalysisError model_unavailable(std::string text);
  static PitchAnalysisError model_identity();
  static PitchAnalysisError inference(std::string text);

  // E.g. "invalid pitch analysis input: invalid pitch track geometry",
  // "pitch analysis cancelled", or the wrapped ResampleError's own text.
  std::string display() const;
  // "Resample", "InvalidInput", "Cancelled", "ModelUnavailable", "ModelIdentity", "Inference".
  std::string_view debug_name() const noexcept;

  friend bool operator==(const PitchAnalysisError&, const PitchAnalysisError&) = default;
};

}  // namespace pitch_core
