// The master section's output protection settings and the four guard fields through which
// the plug-in presents and edits them: clamped setters, mappings to and from the host's
// normalized 0..1 values, value texts with units, and parsing of typed text.
//
// Fields: 0 Ceiling (dB, -18..0, default -0.445528, the level of a linear peak of 0.95),
// 1 Release (ms, 5..1000, default 60, logarithmic when normalized), 2 Hold (ms, 0..100,
// default 0), 3 Auto Release (%, 0..100, default 0). A value that is not finite takes the
// field's default; every other value is clamped.
//
// Threads: plain values and pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fx_core {

enum class GuardMode : std::uint8_t {
  Live = 0,      // sample-peak guard, no latency
  TruePeak = 1,  // true-peak limiter chain, 384 frames of latency
};

inline constexpr float kDefaultGuardCeilingDb = -0.445528F;

struct PeakGuardSettings {
  float ceiling_db = kDefaultGuardCeilingDb;
  float release_ms = 60.0F;
  float hold_ms = 0.0F;
  float adaptive_percent = 0.0F;
  GuardMode mode = GuardMode::Live;
  friend bool operator==(const PeakGuardSettings&, const PeakGuardSettings&) = default;
};

enum class GuardField : std::uint8_t { Ceiling = 0, Release = 1, Hold = 2, AutoRelease = 3 };

struct GuardFieldInfo {
  std::string_view name;  // "Ceiling", "Release", "Hold", "Auto Release"
  std::string_view unit;  // "dBFS" ("dBTP" in true-peak mode), "ms", "ms", "%"
  int decimals;
  float minimum;
  float maximum;
  float default_value;
};

GuardFieldInfo guard_field_info(GuardField field, bool true_peak = false);

// The four numbers: not finite -> default, then clamped. The mode is unchanged.
void sanitize_peak_guard_settings(PeakGuardSettings& settings);

// Writes one field by the same rule.
void set_guard_field(PeakGuardSettings& settings, GuardField field, float value);
float guard_field_value(const PeakGuardSettings& settings, GuardField field);

// Plain value to 0..1: ceiling (v + 18) / 18, release ln(v / 5) / ln 200, hold and auto
// release v / 100.
float guard_field_to_normalized(GuardField field, float value);
// 0..1 to the plain value; not finite gives the default, and the default's own normalized
// position gives the default exactly.
float guard_field_from_normalized(GuardField field, float normalized);

// "-0.45 dBFS", "60 ms", "25%": the clamped value (default when not finite) with the
// field's decimals, a blank and the unit (no blank before "%").
std::string format_guard_value(GuardField field, bool true_peak, float value);

// Typed text to a plain value (not clamped): a trailing unit of ASCII letters and "%" must
// be empty or match `unit` ignoring case ("dBFS" also takes "dB" and "dBTP"); the rest must
// be a finite number.
std::optional<float> parse_guard_value_text(std::string_view unit, std::string_view text);

}  // namespace fx_core
