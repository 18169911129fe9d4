#include "pitch-core/voices/voice_stem.hpp"

#include <algorithm>
#include <utility>

#include "fx-core/formant/formant_block.hpp"
#include "fx-core/formant/formant_plan.hpp"

namespace pitch_core {
namespace {

constexpr std::uint64_t kGateCancelStride = 2048;

std::unexpected<HarmonyError> invalid(std::string_view reason) {
  return std::unexpected(HarmonyError::invalid(reason));
}
std::unexpected<HarmonyError> formant_failure(fx_core::FormantError error) {
  return std::unexpected(HarmonyError::from_formant(std::move(error)));
}

std::uint64_t source_end(const VoicePlan& plan) noexcept {
  return resample_core::time_map_source_end(plan.timing);
}

std::expected<void, HarmonyError> check_window(const VoicePlan& plan, SourceSpan window) {
  // A reversed window selects nothing of the recording either.
  if (window.end > source_end(plan) || window.start > window.end) {
    return invalid(kVoiceSelectionOutsideReason);
  }
  return {};
}

std::expected<SourceSpan, HarmonyError> formant_input_window(const VoicePlan& plan,
                                                             SourceSpan window) {
  const auto geometry = fx_core::formant_plan_for_rate(plan.curve.source_rate);
  if (!geometry) return formant_failure(geometry.error());
  const auto range =
      fx_core::align_range_to_blocks(*geometry, source_end(plan), window.start, window.end);
  if (!range) return formant_failure(range.error());
  return SourceSpan{range->start, range->end};
}

std::expected<SynthesisOutput, SynthesisError> synthesize(const SynthesisMethod& method,
                                                          const SynthesisSource& source,
                                                          const PitchContour& target,
                                                          SourceSpan selection,
                                                          const sync_core::CancelToken& cancel) {
  if (method.ops != nullptr && method.ops->synthesize_from_source != nullptr) {
    return method.ops->synthesize_from_source(source, target, selection, 0, cancel);
  }
  return synthesize_from_source(SynthesisMethodValue::PeriodSplice, source, target, selection, 0,
                                cancel);
}

bool synthesis_matches(const SynthesisOutput& out, const VoicePlan& plan, SourceSpan window) {
  return out.selection_start == window.start && out.selection_end == window.end &&
         out.pcm.sample_rate == plan.curve.source_rate &&
         out.pcm.frames() == window.end - window.start &&
         pcm_core::validate_pcm(out.pcm).has_value();
}

bool formant_matches(const pcm_core::AudioBuffer& out, const pcm_core::AudioBuffer& synthesized,
                     SourceSpan window) {
  return out.sample_rate == synthesized.sample_rate && out.layout == synthesized.layout &&
         out.frames() == window.end - window.start &&
         out.samples.size() == out.frames() * out.channel_count() &&
         pcm_core::validate_pcm(out).has_value();
}

std::expected<pcm_core::AudioBuffer, HarmonyError> formant_shifted(
    const VoicePlan& plan, const pcm_core::AudioBuffer& synthesized, SourceSpan synthesis_window,
    SourceSpan window, const sync_core::CancelToken& cancel) {
  const auto formant_plan = fx_core::formant_plan_with_limits(plan.curve.source_rate);
  if (!formant_plan) return formant_failure(formant_plan.error());
  // The voice's shift as every formant render sees one: through the settings rule, with
  // nothing of the pitch processing's envelope movement to undo.
  const auto shift = fx_core::effective_formant_shift(
      fx_core::FormantSettings{plan.formant_semitones, 1.0f, 0.0f});
  if (!shift) return formant_failure(shift.error());
  auto shifted = fx_core::formant_stft_blocks(*formant_plan, synthesized, synthesis_window.start,
                                              source_end(plan), window.start, window.end,
                                              fx_core::constant_shift(*shift), cancel);
  if (!shifted) return formant_failure(shifted.error());
  if (!formant_matches(*shifted, synthesized, window)) return invalid(kFormantOutputMismatchReason);
  return std::move(*shifted);
}

}  // namespace

std::expected<SourceSpan, HarmonyError> voice_render_window(const VoicePlan& plan,
                                                            SourceSpan window) {
  if (auto ok = check_window(plan, window); !ok) return std::unexpected(ok.error());
  if (plan.formant_semitones == 0.0f) return window;
  return formant_input_window(plan, window);
}

std::expected<VoiceStem, HarmonyError> render_voice_stem(const SynthesisMethod& method,
                                                         const SynthesisSource& source,
                                                         const VoicePlan& plan, SourceSpan window,
                                                         const sync_core::CancelToken& cancel) {
  const auto synthesis_window = voice_render_window(plan, window);
  if (!synthesis_window) return std::unexpected(synthesis_window.error());

  auto output = synthesize(method, source, plan.curve, *synthesis_window, cancel);
  if (!output) return std::unexpected(HarmonyError::from_synthesis(output.error()));
  if (!synthesis_matches(*output, plan, *synthesis_window)) {
    return invalid(kSynthesisOutputMismatchReason);
  }

  VoiceStem stem;
  if (plan.formant_semitones != 0.0f) {
    auto shifted = formant_shifted(plan, output->pcm, *synthesis_window, window, cancel);
    if (!shifted) return std::unexpected(shifted.error());
    stem.audio = std::move(*shifted);
  } else {
    stem.audio = std::move(output->pcm);
  }

  if (plan.guides) {
    if (auto gated = apply_guide_gate(stem.audio, window.start, *plan.guides, cancel); !gated) {
      return std::unexpected(gated.error());
    }
  }
  stem.window = window;
  stem.selection_start = output->selection_start;
  stem.selection_end = output->selection_end;
  stem.output_start = output->output_start;
  stem.output_end = output->output_end;
  stem.stats = output->stats;
  return stem;
}

std::expected<void, HarmonyError> apply_guide_gate(pcm_core::AudioBuffer& buffer,
                                                   std::uint64_t position,
                                                   std::span<const GuideSpan> guides,
                                                   const sync_core::CancelToken& cancel) {
  const std::size_t frames = buffer.frames();
  const std::size_t channels = buffer.channel_count();
  const std::uint64_t max_fade = buffer.sample_rate / 400;  // 2.5 ms
  auto span = std::partition_point(guides.begin(), guides.end(),
                                   [&](const GuideSpan& g) { return g.end <= position; });
  for (std::size_t i = 0; i < frames; ++i) {
    if (i % kGateCancelStride == 0 && sync_core::is_cancelled(cancel)) {
      return std::unexpected(HarmonyError::cancelled());
    }
    const std::uint64_t x = position + i;
    while (span != guides.end() && span->end <= x) ++span;
    double gain = 0.0;
    if (span != guides.end() && span->start <= x) {
      const std::uint64_t a = span->start;
      const std::uint64_t b = span->end;
      const std::uint64_t t = std::min(b - x - 1, x - a);
      const std::uint64_t fade = std::min((b - a - 1) / 2, max_fade);
      const double ramp = fade > 0 ? static_cast<double>(t) / static_cast<double>(fade) : 1.0;
      gain = ramp < 1.0 ? ramp : 1.0;
    }
    if (gain == 1.0) continue;
    for (std::size_t c = 0; c < channels; ++c) {
      float& sample = buffer.samples[buffer.index(c, i)];
      sample = static_cast<float>(static_cast<double>(sample) * gain);
    }
  }
  return {};
}

}  // namespace pitch_core
