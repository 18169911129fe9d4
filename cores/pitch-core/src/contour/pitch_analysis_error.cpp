/*
 * Builds pitch-analysis errors and turns them into text. Each factory sets the kind and at most
 * one payload, and display() later uses the kind to decide which payload to read. Kind and payload
 * therefore have to be set together, and a new kind needs a factory as well as a case in both
 * switches.
 */
#include "pitch-core/contour/pitch_analysis_error.hpp"

#include <utility>

namespace pitch_core {

PitchAnalysisError PitchAnalysisError::from_resample(resample_core::ResampleError error) {
  PitchAnalysisError e;
  e.kind = PitchAnalysisErrorKind::Resample;
  e.resample = std::move(error);
  return e;
}

PitchAnalysisError PitchAnalysisError::invalid_input(std::string_view reason) {
  PitchAnalysisError e;
  e.kind = PitchAnalysisErrorKind::InvalidInput;
  e.reason = reason;
  return e;
}

PitchAnalysisError PitchAnalysisError::cancelled() {
  PitchAnalysisError e;
  e.kind = PitchAnalysisErrorKind::Cancelled;
  return e;
}

PitchAnalysisError PitchAnalysisError::model_unavailable(std::string text) {
  PitchAnalysisError e;
  e.kind = PitchAnalysisErrorKind::ModelUnavailable;
  e.text = std::move(text);
  return e;
}

PitchAnalysisError PitchAnalysisError::model_identity() {
  PitchAnalysisError e;
  e.kind = PitchAnalysisErrorKind::ModelIdentity;
  return e;
}

PitchAnalysisError PitchAnalysisError::inference(std::string text) {
  PitchAnalysisError e;
  e.kind = PitchAnalysisErrorKind::Inference;
  e.text = std::move(text);
  return e;
}

// Reads just the payload that belongs to the kind: the wrapped error formats itself, reason and
// text follow a fixed prefix, and cancellation and model identity have a constant sentence and no
// payload.
std::string PitchAnalysisError::display() const {
  switch (kind) {
    case PitchAnalysisErrorKind::Resample: return resample.display();
    case PitchAnalysisErrorKind::InvalidInput:
      return std::string(kInvalidInputPrefix) + std::string(reason);
    case PitchAnalysisErrorKind::Cancelled: return std::string(kPitchCancelledText);
    case PitchAnalysisErrorKind::ModelUnavailable:
      return std::string(kModelUnavailablePrefix) + text;
    case PitchAnalysisErrorKind::ModelIdentity: return std::string(kModelIdentityText);
    case PitchAnalysisErrorKind::Inference: return std::string(kInferencePrefix) + text;
  }
  // Only a bad cast reaches this; the invalid-input text is the least surprising.
  return std::string(kInvalidInputPrefix) + std::string(reason);
}

// The views point at string literals, so they stay valid after the error object is gone.
std::string_view PitchAnalysisError::debug_name() const noexcept {
  switch (kind) {
    case PitchAnalysisErrorKind::Resample: return "Resample";
    case PitchAnalysisErrorKind::InvalidInput: return "InvalidInput";
    case PitchAnalysisErrorKind::Cancelled: return "Cancelled";
    case PitchAnalysisErrorKind::ModelUnavailable: return "ModelUnavailable";
    case PitchAnalysisErrorKind::ModelIdentity: return "ModelIdentity";
    case PitchAnalysisErrorKind::Inference: return "Inference";
  }
  // Reached when kind holds no listed enumerator; it agrees with the fallback in display().
  return "InvalidInput";
}

}  // namespace pitch_core
