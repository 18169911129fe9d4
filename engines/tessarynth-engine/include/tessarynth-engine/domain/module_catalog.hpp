// The rack's fixed module catalogue: 16 vocal modules and 5 studio units, each with its
// ordered parameter specs, and the conversions of a parameter value between its plain form
// (in its unit; what the rack stores), its normalized form 0..1 (what hosts automate) and
// its text (what hosts and views show and users type).
//
// Threads: the catalogue is constant data; every function is pure. Only the functions that
// return text allocate.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessarynth_engine {

enum class ModuleKind : std::uint8_t {
  Gate = 0,
  Pitch = 1,
  DeEsser = 2,
  DeHarsh = 3,
  Comp = 4,
  Preamp = 5,
  Eq = 6,
  Exciter = 7,
  Formant = 8,
  Harmonizer = 9,
  Doubler = 10,
  Chorus = 11,
  Radio = 12,
  Delay = 13,
  Reverb = 14,
  Limiter = 15,
  DynamicEq = 16,
  Expander = 17,
  AcousticRoom = 18,
  ResonanceSuppressor = 19,
  StereoDetune = 20,
};

inline constexpr std::size_t kModuleCount = 21;
inline constexpr std::size_t kVocalModuleCount = 16;
inline constexpr std::size_t kMaxModuleParameters = 18;

constexpr std::size_t kind_index(ModuleKind kind) noexcept { return static_cast<std::size_t>(kind); }
constexpr ModuleKind kind_at(std::size_t index) noexcept { return static_cast<ModuleKind>(index); }
constexpr bool is_studio_unit(ModuleKind kind) noexcept { return kind_index(kind) >= kVocalModuleCount; }

// Parameter counts by kind; the catalogue's lists have exactly these lengths (198 in all).
inline constexpr std::array<std::uint8_t, kModuleCount> kModuleParameterCounts = {
    5, 6, 5, 5, 18, 6, 7, 5, 5, 5, 6, 17, 5, 11, 12, 5, 13, 16, 18, 11, 17};

enum class ModuleSection : std::uint8_t { PitchClean = 0, DynamicsTone = 1, HarmonyWidth = 2, SpaceMaster = 3 };

// "Pitch & Clean", "Dynamics & Tone", "Harmony & Width", "Space & Master".
std::string_view module_section_title(ModuleSection section);

enum class ValueUnit : std::uint8_t {
  Decibels = 0,
  Hertz = 1,
  Milliseconds = 2,
  Seconds = 3,
  Percent = 4,  // the plain value is a fraction: 1.0 shows as 100%
  Ratio = 5,
  Semitones = 6,
  Cents = 7,
  Plain = 8,
  Degrees = 9,
};

enum class ScaleKind : std::uint8_t { Continuous, Choice };

struct ParameterSpec {
  ScaleKind scale = ScaleKind::Continuous;
  ValueUnit unit = ValueUnit::Plain;  // continuous only
  bool logarithmic = false;           // continuous only
  bool bipolar = false;               // for the views
  float min = 0.0F;                   // continuous; a choice's range is 0..count-1
  float max = 0.0F;
  std::span<const std::string_view> options;  // choice only; the plain value is the index
  std::string_view key;
  std::string_view label;
  float default_value = 0.0F;
  bool off_at_default = false;  // the default displays as "Off" and "off" selects it
};

struct ModuleDescriptor {
  std::string_view id;
  std::string_view name;
  std::string_view blurb;
  std::string_view colour;
  std::span<const ParameterSpec> params;
  ModuleKind kind;
  ModuleSection section;
  bool enabled_by_default;
};

const ModuleDescriptor& module_descriptor(ModuleKind kind);
std::string_view module_id(ModuleKind kind);
// Exact, case-sensitive match of the id; kinds searched in order.
const ModuleDescriptor* descriptor_by_id(std::string_view id);
std::optional<ModuleKind> module_kind_by_id(std::string_view id);

std::optional<std::size_t> find_parameter_spec(const ModuleDescriptor& descriptor, std::string_view key);
const ParameterSpec* parameter_spec_by_key(const ModuleDescriptor& descriptor, std::string_view key);

// Not finite: the default. Choice: rounded half away from zero, clamped to the options.
// Continuous: clamped to min..max, never stepped.
float spec_sanitize_plain(const ParameterSpec& spec, float plain);
// Normalized (not finite: 0, clamped to 0..1) to plain, linear or logarithmic.
float spec_plain_from_normalized(const ParameterSpec& spec, float normalized);
float spec_normalized_from_plain(const ParameterSpec& spec, float plain);
// "3.8:1", "35%", "6200 Hz", "0.55 Hz", "12.0 ms", "Off".
std::string format_spec_value(const ParameterSpec& spec, float plain);
// Typed text to a sanitized plain value; none when it cannot be read.
std::optional<float> spec_parse_value_text(const ParameterSpec& spec, std::string_view text);

}  // namespace tessarynth_engine
