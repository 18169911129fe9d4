/*
 * Finds the source spans of a voice that change when one plan replaces another. Spans where the
 * pitch curves differ are found first and, under an unchanged non-zero formant shift, widened to
 * whole formant blocks. They then go to voice_change_spans together with the formant and guide
 * data of both plans.
 */
#include "pitch-core/voices/voice_pitch_changes.hpp"

#include <optional>
#include <span>
#include <utility>

#include "fx-core/formant/formant_plan.hpp"
#include "pitch-core/synthesis/pitch_change_spans.hpp"

namespace pitch_core {
namespace {

VoiceChangeSide side_of(const VoicePlan& plan) {
  VoiceChangeSide side;
  side.formant_semitones = plan.formant_semitones;
  // The span only views the plan's vector, so the plan must outlive the returned side.
  if (plan.guides) side.guides = std::span<const SourceSpan>(*plan.guides);
  return side;
}

}  // namespace

std::expected<std::vector<SourceSpan>, HarmonyError> plan_voice_pitch_changes(
    const SynthesisSource& source, const VoicePlan& old_plan, const VoicePlan& new_plan) {
  auto changes = build_pitch_changes(source, old_plan.curve, new_plan.curve);
  if (!changes) return std::unexpected(HarmonyError::from_synthesis(changes.error()));
  // build_pitch_changes refuses a source without a contour, so it is present here.
  const PitchContour& contour = *source.contour;

  const float shift = old_plan.formant_semitones;
  // If the two shifts differ, nothing is widened here; both values reach voice_change_spans
  // through side_of.
  if (shift == new_plan.formant_semitones && shift != 0.0f) {
    // A formant-shifted voice is processed in STFT blocks: a change reaches whole blocks.
    const auto geometry = fx_core::formant_plan_for_rate(contour.source_rate);
    if (!geometry) return std::unexpected(HarmonyError::from_formant(geometry.error()));
    for (SourceSpan& span : *changes) {
      const auto widened =
          fx_core::formant_affected_range(*geometry, contour.source_frames, span.start, span.end);
      if (!widened) return std::unexpected(HarmonyError::from_formant(widened.error()));
      span = SourceSpan{widened->start, widened->end};
    }
  }
  return voice_change_spans(std::move(*changes), side_of(old_plan), side_of(new_plan),
                            contour.source_frames);
}

}  // namespace pitch_core
