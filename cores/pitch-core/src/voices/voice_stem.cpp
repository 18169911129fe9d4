#include "pitch-core/voices/voice_stem.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "fx-core/formant/formant_block.hpp"
#include "fx-core/formant/formant_plan.hpp"
#include "pcm-core/regions.hpp"

namespace pitch_core {
namespace {

constexpr std::uint64_t kGateCancelStride = 2048;

std::unexpected<HarmonyError> stem_invalid(std::string_view reason) {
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
    return stem_invalid(kVoiceSelectionOutsideReason);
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

// Offset removal. Overlap-add of grains cut around the recording's epochs and laid at
// another pitch reads the parts of each period near its epoch more often than the rest, so
// a moved voice gains an offset the recording does not have, which follows its notes. The
// offset is measured as the difference of Hann-weighted means of the synthesised voice and
// of the recording over 2B frames centred on a fixed grid of B-frame steps, and removed as
// the line between neighbouring differences. The grid is absolute, so every window of a
// voice removes the same offset from the same frame; where the voice is the recording, the
// two means are the same sums and nothing changes.
std::uint64_t offset_step(std::uint32_t rate) noexcept {
  return std::max<std::uint64_t>(rate / 20, 16);  // 50 ms: a window of several periods
}

// The frames the offset of `window` is measured over: one grid step beyond the grid points
// around it, clipped to `limit`.
SourceSpan offset_support(SourceSpan window, std::uint64_t step, SourceSpan limit) noexcept {
  if (window.start >= window.end) return window;
  const std::uint64_t first = window.start / step;
  const std::uint64_t last = (window.end - 1) / step + 1;
  const std::uint64_t from = first > 0 ? (first - 1) * step : 0;
  const std::uint64_t to = (last + 1) * step;
  return SourceSpan{std::max(from, limit.start), std::min(to, limit.end)};
}

// Removes the added offset from `pcm`, whose first frame is `origin` and which covers the
// support of `window`; returns `window` of it. `recording` is the source PCM on the same
// frame axis.
std::expected<pcm_core::AudioBuffer, HarmonyError> without_offset(
    const pcm_core::AudioBuffer& pcm, std::uint64_t origin, const pcm_core::AudioBuffer& recording,
    SourceSpan window, std::uint64_t step) {
  const std::size_t channels = pcm.channel_count();
  const std::uint64_t have_end = std::min<std::uint64_t>(origin + pcm.frames(), recording.frames());
  const std::uint64_t first = window.start / step;
  const std::uint64_t last = window.end > window.start ? (window.end - 1) / step + 1 : first;
  // Grid point g: the voice's mean less the recording's over the frames of [g - B, g + B)
  // that exist.
  const auto offset_at = [&](std::uint64_t point, std::size_t channel) {
    const std::uint64_t centre = point * step;
    const std::uint64_t lo = std::max(centre > step ? centre - step : 0, origin);
    const std::uint64_t hi = std::min(centre + step, have_end);
    double voice = 0.0;
    double source = 0.0;
    double weight = 0.0;
    for (std::uint64_t n = lo; n < hi; ++n) {
      const double d = static_cast<double>(n) - static_cast<double>(centre);
      const double w = 0.5 + 0.5 * std::cos(std::numbers::pi * d / static_cast<double>(step));
      voice += w * static_cast<double>(pcm.samples[pcm.index(channel, n - origin)]);
      source += w * static_cast<double>(recording.samples[recording.index(channel, n)]);
      weight += w;
    }
    return weight > 0.0 ? voice / weight - source / weight : 0.0;
  };
  auto out = pcm_core::pcm_region(pcm, window.start - origin, window.end - origin);
  if (!out || recording.channel_count() != channels)
    return stem_invalid(kSynthesisOutputMismatchReason);
  for (std::size_t c = 0; c < channels; ++c) {
    std::vector<double> offsets;
    offsets.reserve(last - first + 1);
    bool any = false;
    for (std::uint64_t g = first; g <= last; ++g) {
      offsets.push_back(offset_at(g, c));
      any = any || offsets.back() != 0.0;
    }
    if (!any) continue;
    for (std::uint64_t n = window.start; n < window.end; ++n) {
      const std::uint64_t g = n / step;
      const double a = static_cast<double>(n - g * step) / static_cast<double>(step);
      const double m0 = offsets[g - first];
      const double m1 = offsets[g + 1 - first];
      float& sample = out->samples[out->index(c, n - window.start)];
      sample = static_cast<float>(static_cast<double>(sample) - (m0 + (m1 - m0) * a));
    }
  }
  return std::move(*out);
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
  if (!formant_matches(*shifted, synthesized, window))
    return stem_invalid(kFormantOutputMismatchReason);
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

  // The synthesis covers the frames the offset of the window is measured over.
  const std::uint64_t step = offset_step(plan.curve.source_rate);
  const std::uint64_t recorded = source.pcm ? source.pcm->frames() : 0;
  const SourceSpan limit{source.region_start,
                         std::min({source.region_end, source_end(plan), recorded})};
  const SourceSpan support = offset_support(*synthesis_window, step, limit);
  const SourceSpan synthesised{std::min(support.start, synthesis_window->start),
                               std::max(support.end, synthesis_window->end)};
  auto output = synthesize(method, source, plan.curve, synthesised, cancel);
  if (!output) return std::unexpected(HarmonyError::from_synthesis(output.error()));
  if (!synthesis_matches(*output, plan, synthesised)) {
    return stem_invalid(kSynthesisOutputMismatchReason);
  }
  if (!source.pcm) return stem_invalid(kSynthesisOutputMismatchReason);
  auto centred =
      without_offset(output->pcm, synthesised.start, *source.pcm, *synthesis_window, step);
  if (!centred) return std::unexpected(centred.error());
  output->pcm = std::move(*centred);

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
  // The fields describe the synthesis window, not the wider span the offset was measured on.
  const std::uint64_t skipped = synthesis_window->start - synthesised.start;
  stem.selection_start = synthesis_window->start;
  stem.selection_end = synthesis_window->end;
  stem.output_start = output->output_start + skipped;
  stem.output_end = stem.output_start + synthesis_window->length();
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
