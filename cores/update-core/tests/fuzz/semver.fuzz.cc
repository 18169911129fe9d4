// libFuzzer target: the strict SemVer parser and its order. A parsed version prints back to
// the same text; the order is antisymmetric and agrees with equality.
#include <cstdint>
#include <string_view>

#include "update-core/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = text.find('\n');
  const std::string_view first = text.substr(0, cut);
  const auto a = update_core::parse_semver(first);
  if (a && a->text() != first) __builtin_trap();
  if (cut == std::string_view::npos || !a) return 0;
  const auto b = update_core::parse_semver(text.substr(cut + 1));
  if (!b) return 0;
  const auto ab = update_core::compare_semver(*a, *b);
  const auto ba = compare_semver(*b, *a);
  if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) __builtin_trap();
  if ((ab == 0) != (*a == *b)) __builtin_trap();
  return 0;
}
