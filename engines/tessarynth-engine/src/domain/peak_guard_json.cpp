/*
 * Converts the peak guard settings to and from JSON. Reading is table driven: the field table
 * binds each key to a struct member, the record wraps the table, and the reader built from that
 * record drives the parse. Writing is done by hand with the same keys, so a renamed or added field
 * has to change in both places.
 */
#include "tessarynth-engine/domain/peak_guard_json.hpp"

namespace tessarynth_engine {
namespace {

// These spellings are part of the stored format; the writer repeats "truePeak" as its own literal.
constexpr project_core::JsonVariant kModeVariants[] = {
    {"live", nullptr, {}, &project_core::json_select_value<fx_core::GuardMode::Live>},
    {"truePeak", nullptr, {}, &project_core::json_select_value<fx_core::GuardMode::TruePeak>},
};
constexpr project_core::JsonChoice kModeChoice{kModeVariants};
constexpr project_core::JsonValueReader kModeReader = project_core::json_choice_reader(kModeChoice);

constexpr project_core::JsonField kFields[] = {
    project_core::json_field<&fx_core::PeakGuardSettings::mode>("mode", project_core::JsonPresence::Defaulted,
                                                                kModeReader),
    project_core::json_field<&fx_core::PeakGuardSettings::ceiling_db>("ceilingDb",
                                                                      project_core::JsonPresence::Defaulted),
    project_core::json_field<&fx_core::PeakGuardSettings::release_ms>("releaseMs",
                                                                      project_core::JsonPresence::Defaulted),
    project_core::json_field<&fx_core::PeakGuardSettings::hold_ms>("holdMs", project_core::JsonPresence::Defaulted),
    project_core::json_field<&fx_core::PeakGuardSettings::adaptive_percent>("adaptivePercent",
                                                                            project_core::JsonPresence::Defaulted),
};
constexpr project_core::JsonRecord kRecord{"struct PeakGuardSettings", kFields};

}  // namespace

// constinit forces the reader to be built at compile time, so other static initialisers can use it
// whatever their order.
constinit const project_core::JsonValueReader kPeakGuardSettingsReader =
    project_core::json_record_reader(kRecord);

std::expected<fx_core::PeakGuardSettings, project_core::JsonError> read_peak_guard_settings_json(
    std::string_view text) {
  return project_core::read_json_text<fx_core::PeakGuardSettings>(text);
}

void write_peak_guard_settings_json(project_core::JsonWriter& w, const fx_core::PeakGuardSettings& s) {
  w.begin_object();
  // A missing key stands for the struct's default mode, so a round trip relies on that default
  // being Live.
  if (s.mode == fx_core::GuardMode::TruePeak) {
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
