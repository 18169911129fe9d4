/*
 * Parses, orders and prints semantic versions. parse_semver cuts the text from the right, build
 * part first, then pre-release, then the three numbers, and gives nothing at the first malformed
 * piece. compare_semver goes the other way, from the major number down to the build identifiers,
 * and reports equality only for versions with the same text.
 */
#include "update-core/semver.hpp"

#include <algorithm>

namespace update_core {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// Refuses an empty string, a leading zero (01, though 0 passes) and anything above 64 bits:
// 18446744073709551616 overflows when its last digit is added.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (__builtin_mul_overflow(v, 10u, &v)) return std::nullopt;
    if (__builtin_add_overflow(v, static_cast<std::uint64_t>(c - '0'), &v)) return std::nullopt;
  }
  return v;
}

std::optional<std::vector<std::string>> parse_idents(std::string_view s, bool pre) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t dot = s.find('.');
    const std::string_view id = s.substr(0, dot);
    // An empty identifier fails, which rules out a bare trailing dash or plus and doubled dots.
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return std::nullopt;
    // Numeric pre-release identifiers may not have leading zeros, so rc.01 fails, while the same
    // text passes as a build part.
    if (pre && all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

// Digit strings by value without converting (they may exceed 64 bits).
std::strong_ordering compare_digits(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
  while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
  // Without leading zeros the longer string is the larger number, 10 over 9; at equal length, text
  // order is numeric order.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_idents(const std::vector<std::string>& a,
                                    const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const bool an = all_digits(a[i]);
    const bool bn = all_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (an && bn) {
      c = compare_digits(a[i], b[i]);
      // Equal values can differ in length only through leading zeros, which build parts allow; 1
      // then sorts before 01.
      if (c == 0) c = a[i].size() <=> b[i].size();
    } else if (an != bn) {
      // A number sorts below a word, so alpha.1 comes before alpha.beta.
      c = an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = a[i].compare(b[i]) <=> 0;
    }
    if (c != 0) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The plus is sought before the dash because a build part may contain dashes, as in 1.0.0+a-b.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_idents(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_idents(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = parse_number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    if (i < 2) text.remove_prefix(dot + 1);
  }
  return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release outranks its own pre-releases: 1.0.0 is above 1.0.0-rc.1.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_idents(a.pre, b.pre); c != 0) return c;
  // Build parts break the remaining tie, with no build lowest: 1.0.0 is below 1.0.0+1.
  return compare_idents(a.build, b.build);
}

std::string SemVer::text() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) s += (i == 0 ? "-" : ".") + pre[i];
  for (std::size_t i = 0; i < build.size(); ++i) s += (i == 0 ? "+" : ".") + build[i];
  return s;
}

}  // namespace update_core
