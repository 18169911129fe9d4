#include "tessarynth-engine/domain/peak_guard_json.hpp"

namespace tessarynth_engine {
namespace {

using fx_core::GuardMode;
using fx_core::PeakGuardSettings;
using project_core::JsonChoice;
using project_core::JsonField;
using project_core::JsonPresence;
using project_core::JsonRecord;
using project_core::JsonVariant;

constexpr JsonVariant kModeVariants[] = {
    {"live", nullptr, {}, &project_core::json_select_value<GuardMode::Live>},
    {"truePeak", nullptr, {}, &project_core::json_select_value<GuardMode::TruePeak>},
};
constexpr JsonChoice kModeChoice{kModeVariants};
constexpr project_core::JsonValueReader kModeReader = project_core::json_choice_reader(kModeChoice);

constexpr JsonField kFields[] = {
    project_core::json_field<&PeakGuardSettings::mode>("mode", JsonPresence::Defaulted, kModeReader),
    project_core::json_field<&PeakGuardSettings::ceiling_db>("ceilingDb", JsonPresence::Defaulted),
    project_core::json_field<&PeakGuardSettings::release_ms>("releaseMs", JsonPresence::Defaulted),
    project_core::json_field<&PeakGuardSettings::hold_ms>("holdMs", JsonPresence::Defaulted),
    project_core::json_field<&PeakGuardSettings::adaptive_percent>("adaptivePercent",
                                                                   JsonPresence::Defaulted),
};
constexpr JsonRecord kRecord{"struct PeakGuardSettings", kFields};

}  // namespace

constinit const project_core::JsonValueReader kPeakGuardSettingsReader =
    project_core::json_record_reader(kRecord);

std::expected<PeakGuardSettings, project_core::JsonError> read_peak_guard_settings_json(
    std::string_view text) {
  return project_core::read_json_text<PeakGuardSettings>(text);
}

void write_peak_guard_settings_json(project_core::JsonWriter& w, const PeakGuardSettings& s) {
  w.begin_object();
  if (s.mode == GuardMode::TruePeak) {
    w.key("mode");
    w.string_value("truePeak");
  }
  w.key("ceilingDb");
  w.f32_value(s.ceiling_db);
  w.key("releaseMs");
  w.f32_value(s.release_ms);
  w.key("holdMs");
  w.f32_value(s.hold_ms);
  w.key("adaptivePercent");
  w.f32_value(s.adaptive_percent);
  w.end_object();
}

}  // namespace tessarynth_engine
