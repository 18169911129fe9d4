/*
 * Gives settings and enum choices their text forms and maps a render engine to the synthesis
 * method it uses, with fixed parameters per method. The functions hold no state, and the settings
 * object is written by hand in a fixed key order, so its text depends only on the values.
 */
#include "merrow-engine/context/detection_settings.hpp"

#include "project-core/json/json_write.hpp"

namespace merrow_engine {

std::string serialize_pitch_detection_settings(const pitch_core::PitchDetectionSettings& s) {
  std::string out;
  out.reserve(128);
  out += "{\"min_hz\":";
  out += project_core::json_float_text(s.min_hz).view();
  out += ",\"max_hz\":";
  out += project_core::json_float_text(s.max_hz).view();
  out += ",\"confidence_threshold\":";
  out += project_core::json_float_text(s.confidence_threshold).view();
  out += ",\"min_level_dbfs\":";
  out += project_core::json_float_text(s.min_level_dbfs).view();
  out += ",\"repair_isolated_errors\":";
  out += s.repair_isolated_errors ? "true" : "false";
  out += '}';
  return out;
}

std::string serialize_optional_number(double value) {
  // Copied into an owning string, because the temporary behind the view is gone once this
  // statement ends.
  return std::string(project_core::json_float_text(value).view());
}

std::string serialize_optional_number(float value) {
  return std::string(project_core::json_float_text(value).view());
}

std::string_view serialize_render_source(RenderSource source) noexcept {
  // Any value but Corrected is written as original. The quotes are part of the text, so it can go
  // into JSON as it stands.
  return source == RenderSource::Corrected ? "\"corrected\"" : "\"original\"";
}

SynthesisMethodDescriptor synthesis_method_descriptor(SynthesisMethod method) noexcept {
  switch (method) {
    case SynthesisMethod::PeriodSplice:
      return {0.25, 4.0, "period-splice-v1", 0, 2, 4, false};
    case SynthesisMethod::TdPsola:
      return {0.6, 1.85, "td-psola-v1", 0, 2, 8, true};
  }
  // Reached only by a value outside the enumerators above, which gets a value-initialised
  // descriptor.
  return {};
}

SynthesisMethod synthesis_method_for(RenderEngine engine) noexcept {
  return engine == RenderEngine::Classic ? SynthesisMethod::PeriodSplice
                                             : SynthesisMethod::TdPsola;
}

bool method_allows_prepared_source(SynthesisMethod) noexcept { return true; }

}  // namespace merrow_engine
