#include <gtest/gtest.h>

#include "velt-kit/texts/lower_case.hpp"

namespace lower_case_test {
namespace {

TEST(LowerCase, FullMappingsFromTheTable) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"VOC", "voc"},
      {"Lead Vocal 2", "lead vocal 2"},
      {"ÄÖÜ ẞ", "äöü ß"},
      {"İstanbul", "i\u0307stanbul"},  // one capital, two lower-case code points
      {"ΣΟΦΙΑ", "σοφια"},              // no final-sigma context: the same letter either side
      {"ǅ", "ǆ"},                       // title case
      {"ВОКАЛ", "вокал"},
      {"中文カナ", "中文カナ"},
      {"A\xff", "a\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(velt_kit::lower_case(c.in), c.want) << c.in;
  EXPECT_FALSE(velt_kit::lower_case_unicode_version().empty());
}

}  // namespace
}  // namespace lower_case_test
