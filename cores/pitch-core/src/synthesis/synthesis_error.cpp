/*
 * Builds synthesis errors and turns them into text. Each factory starts from a default error and
 * sets its kind, plus the one detail that kind needs: the PCM error's kind or a reason. The two
 * text functions switch on the kind, so the detail is read only where it applies.
 */
#include "pitch-core/synthesis/synthesis_error.hpp"

namespace pitch_core {

SynthesisError SynthesisError::from_pcm(pcm_core::PcmError error) noexcept {
  SynthesisError e;
  e.kind = SynthesisErrorKind::Pcm;
  // Only the kind is kept; display() builds a PcmError from it again to get the text.
  e.pcm = error.kind;
  return e;
}

SynthesisError SynthesisError::invalid_input(std::string_view reason) noexcept {
  SynthesisError e;
  e.kind = SynthesisErrorKind::InvalidInput;
  e.reason = reason;
  return e;
}

SynthesisError SynthesisError::cancelled() noexcept {
  SynthesisError e;
  e.kind = SynthesisErrorKind::Cancelled;
  return e;
}

SynthesisError SynthesisError::too_large() noexcept {
  SynthesisError e;
  e.kind = SynthesisErrorKind::TooLarge;
  return e;
}

SynthesisError SynthesisError::non_finite_output() noexcept {
  SynthesisError e;
  e.kind = SynthesisErrorKind::NonFiniteOutput;
  return e;
}

std::string SynthesisError::display() const {
  switch (kind) {
    case SynthesisErrorKind::Pcm: return std::string(pcm_core::PcmError{pcm}.display());
    case SynthesisErrorKind::InvalidInput:
      return std::string(kSynthesisInvalidInputPrefix) + std::string(reason);
    case SynthesisErrorKind::Cancelled: return std::string(kSynthesisCancelledText);
    case SynthesisErrorKind::TooLarge: return std::string(kSynthesisTooLargeText);
    case SynthesisErrorKind::NonFiniteOutput: return std::string(kSynthesisNonFiniteText);
  }
  // Only a bad cast reaches this; the invalid-input text is the least surprising.
  return std::string(kSynthesisInvalidInputPrefix) + std::string(reason);
}

// Returns string literals, so the view stays valid after the error is gone.
std::string_view SynthesisError::debug_name() const noexcept {
  switch (kind) {
    case SynthesisErrorKind::Pcm: return "Pcm";
    case SynthesisErrorKind::InvalidInput: return "InvalidInput";
    case SynthesisErrorKind::Cancelled: return "Cancelled";
    case SynthesisErrorKind::TooLarge: return "TooLarge";
    case SynthesisErrorKind::NonFiniteOutput: return "NonFiniteOutput";
  }
  // A value outside the enum is named InvalidInput, in line with the fallback text in display().
  return "InvalidInput";
}

}  // namespace pitch_core
