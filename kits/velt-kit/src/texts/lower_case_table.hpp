// The generated lower-case table (tools/lower-case-table/generate.py): code points whose
// lower case differs, sorted, each with one or two lower-case code points (0: none).
#pragma once

#include <cstddef>

namespace velt_kit::detail {

struct LowerCaseRow {
  char32_t from;
  char32_t first;
  char32_t second;
};

inline constexpr std::size_t kLowerCaseRowCount = 1433;
extern const LowerCaseRow kLowerCaseRows[kLowerCaseRowCount];
extern const char kLowerCaseUnicodeVersion[];

}  // namespace velt_kit::detail
