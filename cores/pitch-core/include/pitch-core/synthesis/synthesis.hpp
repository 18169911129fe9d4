// Resynthesis entry: re-pitch a stretch of recorded voice along a wanted pitch contour.
//
// Two methods exist, reached through `SynthesisMethod`, a stateless shared object whose
// operation table the render service calls without knowing which method is in use:
//
// | id                 | value | engine setting | ratio range  | code |
// | "period-splice-v1" | 1     | "classic"      | 0.25 ..= 4.0 | 1026 |
// | "td-psola-v1"      | 0     | "natural"      | 0.45 ..= 2.25 | 2050 |
//
// (ratio = source period / synthesized period.) Both operations check their inputs before
// any work, render only where the target contour differs from the source's own contour,
// and return PCM for the selection at the output rate with counters of what was done.
//
// Threads: both operations are re-entrant and keep no state between calls; method objects
// are immutable and shared; a SynthesisSource may serve several calls at once. They run on
// the caller's thread; cancellation arrives only through the token.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/notes/note_sequence.hpp"
#include "pitch-core/correction/pitch_contour.hpp"
#include "pitch-core/synthesis/synthesis_error.hpp"
#include "pitch-core/synthesis/synthesis_geometry.hpp"
#include "pitch-core/synthesis/synthesis_pulse.hpp"
#include "pitch-core/synthesis/synthesis_source.hpp"
#include "sync-core/cancel_token.hpp"

namespace pitch_core {

inline constexpr std::string_view kPeriodSpliceMethodId = "period-splice-v1";
inline constexpr std::string_view kTdPsolaMethodId = "td-psola-v1";

// What the render service reads of a method. The meaning of `reserved`, `code` and `flag`
// is the render service's; their values are fixed per method.
struct SynthesisMethodDescriptor {
  double min_ratio = 0.0;
  double max_ratio = 0.0;
  std::string_view id;
  std::uint32_t reserved = 0;
  std::uint16_t code = 0;  // 1026 for "period-splice-v1", 2050 for "td-psola-v1"
  bool flag = false;       // false for "period-splice-v1", true for "td-psola-v1"

  friend bool operator==(const SynthesisMethodDescriptor&,
                         const SynthesisMethodDescriptor&) = default;
};

// The descriptor of a method value (any value but TdPsola is "period-splice-v1").
SynthesisMethodDescriptor synthesis_method_descriptor(SynthesisMethodValue method) noexcept;

// Input of `synthesize_from_pcm`; everything is borrowed for the call.
struct SynthesisRequest {
  std::optional<SourceSpan> selection;  // source frames; none: the whole source
  const pcm_core::AudioBuffer& pcm;
  const PitchContour& source_contour;  // the pitch the recording has
  const PitchContour& target_contour;  // the pitch the output should have
  std::uint32_t output_rate = 0;       // Hz; 0: the source rate
};

// Re-pitches bare PCM, preparing a one-off source itself. Checks in order (the first
// failure ends the call): cancel token (Cancelled); PCM rate within 8000 ..= 192000 Hz
// ("sample rate must be 8000 to 192000 Hz"); both contours on the PCM's rate and frame
// count ("pitch curve does not match the PCM time base"); selection end within the source
// ("render selection is outside the source"); output rate within 8000 ..= 192000 Hz
// ("output sample rate must be 8000 to 192000 Hz"); the geometry (TooLarge). Identical
// contours or an empty output: the validated selection, only converted to the output
// rate, without any epoch detection. Otherwise the source is prepared over the context and
// selection and rendered.
std::expected<SynthesisOutput, SynthesisError> synthesize_from_pcm(
    SynthesisMethodValue method, const SynthesisRequest& request,
    const sync_core::CancelToken& cancel);

// Re-pitches a prepared source (its PCM is not validated again). Same checks as above,
// with the target's time base compared with the PCM and output rate 0 meaning the source
// contour's rate; then the render driver, which also refuses a geometry needing frames
// outside the prepared range.
std::expected<SynthesisOutput, SynthesisError> synthesize_from_source(
    SynthesisMethodValue method, const SynthesisSource& source, const PitchContour& target,
    std::optional<SourceSpan> selection, std::uint32_t output_rate,
    const sync_core::CancelToken& cancel);

// The operation table of one method, in this order.
struct SynthesisMethodOps {
  SynthesisMethodDescriptor (*descriptor)() noexcept;
  std::expected<SynthesisOutput, SynthesisError> (*synthesize_from_pcm)(
      const SynthesisRequest& request, const sync_core::CancelToken& cancel);
  std::expected<SynthesisOutput, SynthesisError> (*synthesize_from_source)(
      const SynthesisSource& source, const PitchContour& target,
      std::optional<SourceSpan> selection, std::uint32_t output_rate,
      const sync_core::CancelToken& cancel);
};

// A method object: no data but its table. Two exist for the life of the process.
struct SynthesisMethod {
  const SynthesisMethodOps* ops = nullptr;
};

// The render service's choice: engine flag 0 gives the "td-psola-v1" object, any other
// flag the "period-splice-v1" object. Shared handles on the same two objects every call;
// never fails.
std::shared_ptr<const SynthesisMethod> synthesis_method_for(std::uint32_t engine_flag);

}  // namespace pitch_core
