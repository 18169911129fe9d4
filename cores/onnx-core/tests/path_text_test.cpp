/*
 * Checks two path helpers against tables of cases. The first turns arbitrary bytes into valid
 * UTF-8, and the second decides whether two spellings name the same path by their text alone,
 * without touching the file system.
 */
#include "onnx-core/path_text.hpp"

#include <gtest/gtest.h>

namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes.
constexpr std::string_view kFffd = "\xEF\xBF\xBD";

TEST(LossyUtf8, KeepsValidTextAndReplacesEachMaximalInvalidSubpart) {
  const std::string r(kFffd);
  struct Case {
    std::string in;
    std::string out;
  };
  // The literals are split before "b" because a hex escape takes in every hex digit that follows,
  // so "\xFFb" would be read as one oversized escape.
  const Case cases[] = {
      {"/opt/merrow/lib", "/opt/merrow/lib"},
      {"caf\xC3\xA9/\xE6\x97\xA5\xF0\x9F\x8E\xB5", "caf\xC3\xA9/\xE6\x97\xA5\xF0\x9F\x8E\xB5"},
      {"a\xFF"
       "b",
       "a" + r + "b"},  // never a lead byte
      {"a\xC0\xAF"
       "b",
       "a" + r + r + "b"},  // overlong form: two bad bytes
      {"a\xE6\x97"
       "b",
       "a" + r + "b"},  // truncated 3-byte sequence: one
      {"a\xED\xA0\x80"
       "b",
       "a" + r + r + r + "b"},                     // surrogate: each byte on its own
      {"a\xF4\x90\x80\x80", "a" + r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x8E", r},                         // cut off at the end
      {"\x80\x80", r + r},                         // stray continuation bytes
  };
  for (const Case& c : cases) EXPECT_EQ(onnx_core::lossy_utf8(c.in), c.out) << c.in;
}

TEST(SamePath, ComparesComponentsNotBytes) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Repeated slashes, a trailing slash and an inner "." make no difference, while a leading "."
  // does.
  const Case cases[] = {
      {"/opt/lib/libonnxruntime.so", "/opt/lib/libonnxruntime.so", true},
      {"/opt//lib/libonnxruntime.so", "/opt/lib/libonnxruntime.so", true},
      {"/opt/lib/", "/opt/lib", true},
      {"/opt/./lib", "/opt/lib", true},
      {"opt/lib", "/opt/lib", false},
      {"/opt/lib/../lib", "/opt/lib", false},  // nothing is resolved
      {"/opt/Lib", "/opt/lib", false},
      {"./a", "a", false},
  };
  // Both argument orders are tried, so the comparison must be symmetric.
  for (const Case& c : cases) {
    EXPECT_EQ(onnx_core::same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(onnx_core::same_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

}  // namespace
