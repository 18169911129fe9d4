// Strict Semantic Versioning 2.0: MAJOR.MINOR.PATCH, optional "-" pre-release and "+" build
// parts, no leading "v", no leading zeros in numbers or numeric pre-release identifiers.
//
// Order: major, minor, patch; then pre-release precedence (none ranks above any); then build
// metadata (none first; identifiers left to right, numeric ones by value and before
// alphanumeric ones, alphanumeric ones by bytes, a shorter list first when one is a prefix).
//
// Threads: plain values and pure functions.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update_core {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers

  // The canonical text ("1.2.3-rc.1+b5").
  std::string text() const;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

std::optional<SemVer> parse_semver(std::string_view text);

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace update_core
