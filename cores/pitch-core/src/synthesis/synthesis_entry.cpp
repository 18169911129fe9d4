/*
 * Validates synthesis requests, works out their render geometry and passes them to the renderer.
 * One route starts from PCM and a contour and prepares a source for the call; the other takes a
 * source already prepared. Both look for cancellation first, then check rates, time base,
 * selection and output rate before asking for the geometry. A method chosen by engine flag reaches
 * the same two routes through a table of function pointers.
 */
#include "pitch-core/synthesis/synthesis.hpp"

#include <algorithm>
#include <utility>

#include "pitch-core/synthesis/synthesis_render.hpp"

namespace pitch_core {
namespace {

constexpr std::uint32_t kMinRate = 8000;
constexpr std::uint32_t kMaxRate = 192000;

// Both bounds are included. Zero fails, which synthesize_from_source uses to refuse a source
// without PCM.
bool rate_in_range(std::uint32_t rate) noexcept { return rate >= kMinRate && rate <= kMaxRate; }

std::unexpected<SynthesisError> invalid(std::string_view reason) {
  return std::unexpected(SynthesisError::invalid_input(reason));
}

// A handle that borrows `value` for the call: it owns nothing.
template <class T>
std::shared_ptr<const T> borrow(const T& value) noexcept {
  // The aliasing constructor with an empty owner gives a non-null pointer with no reference count.
  // Copies do not extend the lifetime, so `value` must outlive them all.
  return std::shared_ptr<const T>(std::shared_ptr<const T>{}, &value);
}

template <SynthesisMethodValue M>
SynthesisMethodDescriptor descriptor_of() noexcept {
  return synthesis_method_descriptor(M);
}

template <SynthesisMethodValue M>
std::expected<SynthesisOutput, SynthesisError> from_pcm_of(const SynthesisRequest& request,
                                                           const sync_core::CancelToken& cancel) {
  return synthesize_from_pcm(M, request, cancel);
}

template <SynthesisMethodValue M>
std::expected<SynthesisOutput, SynthesisError> from_source_of(
    const SynthesisSource& source, const PitchContour& target,
    std::optional<SourceSpan> selection, std::uint32_t output_rate,
    const sync_core::CancelToken& cancel) {
  return synthesize_from_source(M, source, target, selection, output_rate, cancel);
}

// The method is fixed in each wrapper's type, so the table holds plain function pointers whose
// signatures need no method argument. The tables have static storage, so pointers to them stay
// valid in the shared method objects.
template <SynthesisMethodValue M>
constexpr SynthesisMethodOps kOps{&descriptor_of<M>, &from_pcm_of<M>, &from_source_of<M>};

}  // namespace

// The ratio limits come from the method's parameters and the other fields are fixed here. Any
// value other than TdPsola gets the period-splice descriptor.
SynthesisMethodDescriptor synthesis_method_descriptor(SynthesisMethodValue method) noexcept {
  const SynthesisMethodParams params = synthesis_method_params(method);
  if (method == SynthesisMethodValue::TdPsola) {
    return {params.min_ratio, params.max_ratio, kTdPsolaMethodId, 0, 2050, true};
  }
  return {params.min_ratio, params.max_ratio, kPeriodSpliceMethodId, 0, 1026, false};
}

std::expected<SynthesisOutput, SynthesisError> synthesize_from_pcm(
    SynthesisMethodValue method, const SynthesisRequest& request,
    const sync_core::CancelToken& cancel) {
  // Checked before validation, so a cancelled request reports cancellation even if its input is
  // also invalid.
  if (sync_core::is_cancelled(cancel)) return std::unexpected(SynthesisError::cancelled());
  const pcm_core::AudioBuffer& pcm = request.pcm;
  const PitchContour& source_contour = request.source_contour;
  const PitchContour& target = request.target_contour;
  if (!rate_in_range(pcm.sample_rate)) return invalid(kSourceRateReason);
  const std::uint64_t frames = pcm.frames();
  if (source_contour.source_rate != pcm.sample_rate || source_contour.source_frames != frames) {
    return invalid(kTimeBaseMismatchReason);
  }
  // The source contour already matches the PCM, so matching the target to it puts all three on one
  // rate and length.
  if (target.source_rate != source_contour.source_rate ||
      target.source_frames != source_contour.source_frames) {
    return invalid(kTimeBaseMismatchReason);
  }
  const SourceSpan selection = request.selection.value_or(SourceSpan{0, frames});
  if (selection.end > frames) return invalid(kSelectionOutsideSourceReason);
  // Zero asks for the source's own rate; the range check below then applies to the resolved value.
  const std::uint32_t output_rate = request.output_rate == 0 ? pcm.sample_rate : request.output_rate;
  if (!rate_in_range(output_rate)) return invalid(kOutputRateReason);
  const auto geometry = render_geometry(frames, pcm.sample_rate, selection, output_rate);
  if (!geometry) return std::unexpected(geometry.error());

  // An empty output range or an unchanged contour needs no pitch work, so this branch returns
  // without building a synthesis source.
  if (geometry->output_end == geometry->output_start ||
      contour_points_equal(source_contour, target)) {
    // Nothing to re-pitch: the selection, only converted to the output rate.
    if (auto valid = pcm_core::validate_pcm(pcm); !valid) {
      return std::unexpected(SynthesisError::from_pcm(valid.error()));
    }
    if (geometry->context_end < geometry->context_start) {
      return invalid(kInvalidSourceSelectionReason);
    }
    auto working = make_working_region(pcm, *geometry);
    if (!working) return std::unexpected(working.error());
    return resample_synthesis_region(std::move(*working), *geometry, cancel);
  }

  // Takes the union of context and selection, so the source is prepared for whichever reaches
  // further on each side: context [900, 2100) with selection [1000, 2000) gives [900, 2100).
  const SourceSpan prepared{std::min(geometry->context_start, geometry->selection_start),
                            std::max(geometry->context_end, geometry->selection_end)};
  // Borrowing avoids copying the audio and contour. It holds because `source` is local and
  // `request` outlives this call.
  const auto source = build_synthesis_source(borrow(pcm), borrow(source_contour), prepared, cancel);
  if (!source) return std::unexpected(source.error());
  return render_synthesis_region(method, *source, target, *geometry, cancel);
}

std::expected<SynthesisOutput, SynthesisError> synthesize_from_source(
    SynthesisMethodValue method, const SynthesisSource& source, const PitchContour& target,
    std::optional<SourceSpan> selection, std::uint32_t output_rate,
    const sync_core::CancelToken& cancel) {
  if (sync_core::is_cancelled(cancel)) return std::unexpected(SynthesisError::cancelled());
  // Missing PCM becomes rate 0 and fails the range check, so the dereference for `frames` below is
  // reached only with PCM present.
  const std::uint32_t rate = source.pcm ? source.pcm->sample_rate : 0;
  if (!rate_in_range(rate)) return invalid(kSourceRateReason);
  const std::uint64_t frames = source.pcm->frames();
  if (!source.contour || target.source_rate != rate || target.source_frames != frames) {
    return invalid(kTimeBaseMismatchReason);
  }
  const SourceSpan span = selection.value_or(SourceSpan{0, frames});
  if (span.end > frames) return invalid(kSelectionOutsideSourceReason);
  const std::uint32_t out_rate = output_rate == 0 ? source.contour->source_rate : output_rate;
  if (!rate_in_range(out_rate)) return invalid(kOutputRateReason);
  const auto geometry = render_geometry(frames, source.contour->source_rate, span, out_rate);
  if (!geometry) return std::unexpected(geometry.error());
  // Unlike the PCM route, this one has no shortcut for a target equal to the source contour; it
  // goes to the renderer as well.
  return render_synthesis_region(method, source, target, *geometry, cancel);
}

// Each method object is built once, on the first call, and shared by later callers; the language
// makes that initialisation thread-safe. Flag 0 selects TdPsola and any other value PeriodSplice.
std::shared_ptr<const SynthesisMethod> synthesis_method_for(std::uint32_t engine_flag) {
  static const auto natural =
      std::make_shared<const SynthesisMethod>(SynthesisMethod{&kOps<SynthesisMethodValue::TdPsola>});
  static const auto classic = std::make_shared<const SynthesisMethod>(
      SynthesisMethod{&kOps<SynthesisMethodValue::PeriodSplice>});
  return engine_flag == 0 ? natural : classic;
}

}  // namespace pitch_core
