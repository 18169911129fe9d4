/*
 * Keeps the four settings of a peak limiter within range and converts them to and from slider
 * positions and text. The table in guard_field_info supplies units, limits and defaults, and the
 * setters, converters and formatter pass values through the same sanitising step. Parsing checks
 * syntax and unit but not range, so its result has to go through set_guard_field or
 * sanitize_peak_guard_settings before use.
 */
#include "fx-core/units/peak_guard.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace fx_core {
namespace {

// Natural log of 200, the ratio between the longest and shortest release (1000 / 5).
constexpr float kLnTwoHundred = 5.29831743F;

float peak_guard_sanitized(GuardField field, float value) {
  const GuardFieldInfo info = guard_field_info(field);
  // Tested before the clamp, because std::clamp would let NaN through.
  if (!std::isfinite(value)) return info.default_value;
  return std::clamp(value, info.minimum, info.maximum);
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds ASCII letters only; other bytes must match exactly.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Length of a white-space code point (Unicode White_Space) starting at `s`, or 0.
std::size_t space_at_front(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = static_cast<unsigned char>(s[0]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
  if (s.size() >= 2 && b == 0xC2) {
    const auto c = static_cast<unsigned char>(s[1]);
    // U+0085 and U+00A0 in UTF-8.
    if (c == 0x85 || c == 0xA0) return 2;
  }
  if (s.size() >= 3) {
    const auto c = static_cast<unsigned char>(s[1]);
    const auto d = static_cast<unsigned char>(s[2]);
    if (b == 0xE1 && c == 0x9A && d == 0x80) return 3;  // U+1680
    // The range up to 0x8A is U+2000 to U+200A, as UTF-8 continuation bytes start at 0x80; the
    // single values are U+2028, U+2029 and U+202F.
    if (b == 0xE2 && c == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF)) return 3;
    if (b == 0xE2 && c == 0x81 && d == 0x9F) return 3;  // U+205F
    if (b == 0xE3 && c == 0x80 && d == 0x80) return 3;  // U+3000
  }
  return 0;
}

std::size_t space_at_back(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    const std::string_view tail = s.substr(s.size() - n);
    // The space must fill the whole tail. For " ab" the three-byte tail starts with a space of
    // length 1, not 3, so nothing is cut.
    if (space_at_front(tail) == n) return n;
  }
  return 0;
}

std::string_view trim(std::string_view s) {
  while (const std::size_t n = space_at_front(s)) s.remove_prefix(n);
  while (const std::size_t n = space_at_back(s)) s.remove_suffix(n);
  return s;
}

}  // namespace

GuardFieldInfo guard_field_info(GuardField field, bool true_peak) {
  switch (field) {
    case GuardField::Ceiling:
      // The true-peak flag changes the unit label and nothing else; limits and default stay the
      // same.
      return {"Ceiling", true_peak ? "dBTP" : "dBFS", 2, -18.0F, 0.0F, kDefaultGuardCeilingDb};
    case GuardField::Release:
      return {"Release", "ms", 0, 5.0F, 1000.0F, 60.0F};
    case GuardField::Hold:
      return {"Hold", "ms", 0, 0.0F, 100.0F, 0.0F};
    case GuardField::AutoRelease:
      break;
  }
  return {"Auto Release", "%", 0, 0.0F, 100.0F, 0.0F};
}

void sanitize_peak_guard_settings(PeakGuardSettings& s) {
  s.ceiling_db = peak_guard_sanitized(GuardField::Ceiling, s.ceiling_db);
  s.release_ms = peak_guard_sanitized(GuardField::Release, s.release_ms);
  s.hold_ms = peak_guard_sanitized(GuardField::Hold, s.hold_ms);
  s.adaptive_percent = peak_guard_sanitized(GuardField::AutoRelease, s.adaptive_percent);
}

void set_guard_field(PeakGuardSettings& s, GuardField field, float value) {
  // Limits are applied before the store, so a NaN or out-of-range value cannot reach the settings
  // through here.
  const float v = peak_guard_sanitized(field, value);
  switch (field) {
    case GuardField::Ceiling:
      s.ceiling_db = v;
      return;
    case GuardField::Release:
      s.release_ms = v;
      return;
    case GuardField::Hold:
      s.hold_ms = v;
      return;
    case GuardField::AutoRelease:
      s.adaptive_percent = v;
      return;
  }
}

float guard_field_value(const PeakGuardSettings& s, GuardField field) {
  switch (field) {
    case GuardField::Ceiling:
      return s.ceiling_db;
    case GuardField::Release:
      return s.release_ms;
    case GuardField::Hold:
      return s.hold_ms;
    case GuardField::AutoRelease:
      break;
  }
  return s.adaptive_percent;
}

// Maps a value to 0..1. The ceiling is linear in dB (-9 gives 0.5), while release is logarithmic:
// 5 ms gives 0, 1000 ms gives 1 and about 70.7 ms gives 0.5. Hold and auto release are divided by
// 100.
float guard_field_to_normalized(GuardField field, float value) {
  const float v = peak_guard_sanitized(field, value);
  switch (field) {
    case GuardField::Ceiling:
      return (v + 18.0F) / 18.0F;
    case GuardField::Release:
      return std::log(v / 5.0F) / kLnTwoHundred;
    case GuardField::Hold:
    case GuardField::AutoRelease:
      break;
  }
  return v / 100.0F;
}

float guard_field_from_normalized(GuardField field, float normalized) {
  const GuardFieldInfo info = guard_field_info(field);
  if (!std::isfinite(normalized)) return info.default_value;
  const float n = std::clamp(normalized, 0.0F, 1.0F);
  switch (field) {
    case GuardField::Ceiling: {
      constexpr float kDefaultPosition = (kDefaultGuardCeilingDb + 18.0F) / 18.0F;
      // The position of the default is matched exactly and answered with the stored default, so a
      // round trip does not pick up float rounding.
      if (n == kDefaultPosition) return info.default_value;
      return 18.0F * n - 18.0F;
    }
    case GuardField::Release: {
      // The position of the 60 ms default, ln(60 / 5) / ln(200). Changing that default or the
      // release limits means changing this number.
      if (n == 0.468999207F) return info.default_value;
      const float v = 5.0F * std::pow(200.0F, n);
      if (!std::isfinite(v)) return info.default_value;
      // pow may round slightly past either end, so the result is clamped again.
      return std::clamp(v, 5.0F, 1000.0F);
    }
    case GuardField::Hold:
    case GuardField::AutoRelease:
      break;
  }
  if (n == 0.0F) return info.default_value;
  return 100.0F * n;
}

std::string format_guard_value(GuardField field, bool true_peak, float value) {
  const GuardFieldInfo info = guard_field_info(field, true_peak);
  const float v = peak_guard_sanitized(field, value);
  std::array<char, 64> buffer{};
  const int n = std::snprintf(buffer.data(), buffer.size(), "%.*f", info.decimals,
                              static_cast<double>(v));
  // A negative snprintf result, meaning an error, becomes an empty number instead of a huge
  // length.
  std::string text(buffer.data(), static_cast<std::size_t>(std::max(n, 0)));
  // Percent is written without a space: "50%", but "-1.00 dBTP".
  if (info.unit != "%") text += ' ';
  text += info.unit;
  return text;
}

std::optional<float> parse_guard_value_text(std::string_view unit, std::string_view text) {
  const std::string_view trimmed = trim(text);
  // Splits off trailing letters and percent signs as the unit: "-1.5 dB" becomes "-1.5 " and "dB".
  // A bare number has an empty suffix and is accepted for every unit.
  std::size_t split = trimmed.size();
  while (split > 0 && (ascii_letter(trimmed[split - 1]) || trimmed[split - 1] == '%')) --split;
  const std::string_view suffix = trim(trimmed.substr(split));
  bool unit_ok = suffix.empty() || equal_ignoring_case(suffix, unit);
  // A dBFS field also takes "dB" and "dBTP"; other units must match their own name.
  if (!unit_ok && equal_ignoring_case(unit, "dBFS")) {
    unit_ok = equal_ignoring_case(suffix, "dB") || equal_ignoring_case(suffix, "dBTP");
  }
  if (!unit_ok) return std::nullopt;
  std::string_view number = trim(trimmed.substr(0, split));
  // from_chars takes no "+"; one leading "+" before digits is standard float syntax.
  if (!number.empty() && number.front() == '+') {
    number.remove_prefix(1);
    // Without this "+-3" would be read as -3 once the plus is gone.
    if (!number.empty() && number.front() == '-') return std::nullopt;
  }
  if (number.empty()) return std::nullopt;
  float value = 0.0F;
  const auto [end, ec] =
      std::from_chars(number.data(), number.data() + number.size(), value);
  // Leftover characters reject the text, so "1.5 2" is not quietly read as 1.5.
  if (ec != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  // from_chars also understands forms such as "nan(1)", which do not end in a letter and so get
  // past the unit split.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace fx_core
