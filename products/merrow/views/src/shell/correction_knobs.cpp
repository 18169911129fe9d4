/*
 * Turns a project's stored correction settings and formant shift into the knob array, holding each
 * value inside the range used for that knob.
 */
#include "merrow-views/shell/correction_knobs.hpp"

#include <algorithm>
#include <cmath>

#include "fx-core/formant/formant_plan.hpp"

namespace merrow_views {

namespace {

// std::clamp passes a NaN through, since its comparisons with the bounds are false, so NaN is
// turned into the low bound first.
float clamp_knob(float value, float low, float high) { return std::isnan(value) ? low : std::clamp(value, low, high); }

}  // namespace

CorrectionKnobs knobs_from_project(const merrow_engine::Project& project) {
  const auto& c = project.correction;
  CorrectionKnobs k{};
  k[kKnobCenter] = clamp_knob(c.center, 0.0f, 1.0f);
  k[kKnobRetune] = clamp_knob(c.retune_ms, 0.0f, 250.0f);
  k[kKnobDrift] = clamp_knob(c.drift, 0.0f, 1.0f);
  k[kKnobFlex] = clamp_knob(c.flex_cents, 0.0f, 30.0f);
  k[kKnobVibrato] = clamp_knob(c.vibrato_preserve, 0.0f, 2.0f);
  k[kKnobHumanize] = clamp_knob(c.humanize, 0.0f, 1.0f);
  k[kKnobLeveling] = clamp_knob(c.leveling, 0.0f, 1.0f);
  const auto formant = fx_core::effective_formant_shift(project.formant);
  // No effective shift gives 0; a shift of 15 becomes 12.
  k[kKnobFormant] = formant ? clamp_knob(*formant, -12.0f, 12.0f) : 0.0f;
  return k;
}

}  // namespace merrow_views
