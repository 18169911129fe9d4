/*
 * Checks the version parser and the ordering built on it: one table decides which texts are
 * accepted, and one ascending list is walked pair by pair to compare neighbours. The ordering test
 * dereferences parsed results, so it depends on the strict parsing that the first test pins down.
 */
#include <gtest/gtest.h>

#include "update-core/semver.hpp"

namespace update_core {
namespace {

TEST(SemVer, ParsesOnlyStrictVersions) {
  struct Case {
    const char* text;
    bool ok;
  };
  // 18446744073709551615 is the largest unsigned 64-bit value and passes, while one more is
  // refused rather than wrapped to 0.
  const Case cases[] = {
      {"0.1.0", true},         {"1.2.3", true},          {"1.2.3-rc.1", true},     {"1.2.3+build.5", true},
      {"1.2.3-0.a-b+007", true}, {"1.2", false},         {"1.2.3.4", false},       {"v1.2.3", false},
      {"01.2.3", false},       {"1.02.3", false},        {"1.2.03", false},        {"1.2.3-01", false},
      {"1.2.3-", false},       {"1.2.3+", false},        {"1.2.3-a..b", false},    {"1.2.3-a_b", false},
      {"", false},             {" 1.2.3", false},        {"1.2.3 ", false},        {"18446744073709551616.0.0", false},
      {"18446744073709551615.0.0", true},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text).has_value(), c.ok) << c.text;
}

TEST(SemVer, OrdersByPrecedenceThenBuild) {
  // Each row is lower than the next.
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
                             "1.0.0+1",      "1.0.0+2",       "1.0.0+10",  "1.0.0+a",
                             "1.0.1",        "1.1.0",         "2.0.0"};
  // Stopping at i + 1 keeps the second index inside the array: 15 versions give 14 neighbouring
  // pairs, checked in both directions.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto a = parse_semver(ascending[i]);
    const auto b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(compare_semver(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_semver(*b, *a) > 0);
  }
  EXPECT_TRUE(compare_semver(*parse_semver("1.2.3"), *parse_semver("1.2.3")) == 0);
  EXPECT_EQ(parse_semver("1.2.3-rc.1+b.5")->text(), "1.2.3-rc.1+b.5");
}

}  // namespace
}  // namespace update_core
