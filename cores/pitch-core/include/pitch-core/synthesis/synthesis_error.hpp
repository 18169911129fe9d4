// SynthesisError: the one error type of resynthesis (geometry, source preparation, both
// renderers, the synthesis entry) and of the pitch change spans that build on it.
//
// A plain value: a kind plus the payload its message needs. `display()` gives the user
// text exactly as the product shows it; `debug_name()` the kind's name. `InvalidInput`
// carries a static reason, one of the k*Reason constants below; `Pcm` carries the
// PcmError kind of a failed PCM check or cut and shows that error's own text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pcm-core/audio_buffer.hpp"

namespace pitch_core {

enum class SynthesisErrorKind : std::uint8_t {
  Pcm = 0,
  InvalidInput = 1,
  Cancelled = 2,
  TooLarge = 3,
  NonFiniteOutput = 4,
};

inline constexpr std::string_view kSynthesisInvalidInputPrefix = "invalid synthesis input: ";
inline constexpr std::string_view kSynthesisCancelledText = "synthesis cancelled";
inline constexpr std::string_view kSynthesisTooLargeText =
    "synthesis result is too large to allocate";
inline constexpr std::string_view kSynthesisNonFiniteText = "synthesis produced nonfinite PCM";

// InvalidInput reasons.
inline constexpr std::string_view kInvalidSourceSelectionReason = "invalid source selection";
inline constexpr std::string_view kContextOutsidePreparedReason =
    "render selection needs waveform context outside the prepared region";
inline constexpr std::string_view kPreparationOutsideSourceReason =
    "preparation region is outside the source";
inline constexpr std::string_view kSourceRateReason = "sample rate must be 8000 to 192000 Hz";
inline constexpr std::string_view kTimeBaseMismatchReason =
    "pitch curve does not match the PCM time base";
inline constexpr std::string_view kOutputRateReason =
    "output sample rate must be 8000 to 192000 Hz";
inline constexpr std::string_view kSelectionOutsideSourceReason =
    "render selection is outside the source";
inline constexpr std::string_view kInvalidRateRatioReason = "invalid rate ratio";
inline constexpr std::string_view kTargetPitchAbsentReason =
    "target pitch is absent in an edited voiced region";
inline constexpr std::string_view kMismatchedChangeClocksReason =
    "mismatched pitch change clocks";

struct SynthesisError {
  SynthesisErrorKind kind = SynthesisErrorKind::InvalidInput;
  pcm_core::PcmErrorKind pcm = pcm_core::PcmErrorKind::InvalidFormat;  // Pcm
  std::string_view reason;                                             // InvalidInput

  static SynthesisError from_pcm(pcm_core::PcmError error) noexcept;
  // `reason` must outlive every copy of the error: pass a static text.
  static SynthesisError invalid_input(std::string_view reason) noexcept;
  static SynthesisError cancelled() noexcept;
  static SynthesisError too_large() noexcept;
  static SynthesisError non_finite_output() noexcept;

  // E.g. "invalid synthesis input: invalid source selection", "synthesis cancelled", or
  // the wrapped PcmError's own text.
  std::string display() const;
  // "Pcm", "InvalidInput", "Cancelled", "TooLarge", "NonFiniteOutput".
  std::string_view debug_name() const noexcept;

  friend bool operator==(const SynthesisError&, const SynthesisError&) = default;
};

}  // namespace pitch_core
