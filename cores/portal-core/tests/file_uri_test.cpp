/*
 * Checks the conversion of file addresses to paths with two tables, one of addresses that must
 * decode to an exact path and one of addresses that must be refused with an exact text. Each case
 * is a single call with no shared state, so rows can be added in any order. The texts are written
 * out again here, so a change of wording in the code under test makes these cases fail.
 */
#include "portal-core/file_uri.hpp"

#include <gtest/gtest.h>

namespace portal_core {
namespace {

constexpr const char* kNotFile = "the file chooser returned something other than a file:// address";
constexpr const char* kRemote = "the file chooser returned a file on another computer";
constexpr const char* kNotAbsolute = "the file chooser returned a path that is not absolute";
constexpr const char* kQuery = "the file chooser returned an address with a query or fragment";
constexpr const char* kBadEscape = "the file chooser returned an address with a bad percent escape";
constexpr const char* kNul = "the file chooser returned an address with a NUL byte";
constexpr const char* kControl = "the file chooser returned an address with a control character";

TEST(FileUri, LocalFilesDecode) {
  // Decoding runs once only: "x%25" ends as "x%" because 2 * 16 + 5 = 37 is the percent sign,
  // which is not read as the start of a new escape.
  const std::pair<std::string_view, const char*> cases[] = {
      {"file:///tmp/My%20Voice.typreset.json", "/tmp/My Voice.typreset.json"},
      {"FILE://LocalHost/a/b", "/a/b"},
      {"file:///%e2%82%ac%2Fx%25", "/\xE2\x82\xAC/x%"},  // lower-case hex; an encoded slash is a slash
      {"file:///caf\xC3\xA9 raw", "/caf\xC3\xA9 raw"},       // unencoded UTF-8 from a lax portal
      {"file:///tmp/line%0Abreak", "/tmp/line\nbreak"},     // a legal, if odd, file name
      {"file:///", "/"},
  };
  for (const auto& [uri, path] : cases) {
    SCOPED_TRACE(uri);
    const auto got = file_path_from_uri(uri);
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(got->string(), path);
  }
}

TEST(FileUri, AnythingElseIsRefused) {
  using namespace std::string_view_literals;
  // The host is compared whole, so "localhost.evil" counts as remote. The sv suffix keeps the
  // bytes after the raw NUL; a view made from the plain literal would stop before it and the
  // address would be accepted.
  const std::pair<std::string_view, const char*> cases[] = {
      {"", kNotFile},
      {"/tmp/x.json", kNotFile},
      {"file:/tmp/x.json", kNotFile},
      {"file:tmp/x.json", kNotFile},
      {"smb://server/share/x.json", kNotFile},
      {"filex:///tmp/x", kNotFile},
      {"file://studio/tmp/x.json", kRemote},
      {"file://localhost.evil/tmp/x", kRemote},
      {"file://", kNotAbsolute},
      {"file://localhost", kNotAbsolute},
      {"file:///tmp/x?y=1", kQuery},
      {"file:///tmp/x#frag", kQuery},
      {"file:///tmp/%zz.json", kBadEscape},
      {"file:///tmp/x%2", kBadEscape},
      {"file:///tmp/x%", kBadEscape},
      {"file:///tmp/%g0", kBadEscape},
      {"file:///tmp/a%00b", kNul},
      {"file:///tmp/a\0b"sv, kNul},
      {"file:///tmp/a\tb", kControl},
      {"file:///tmp/a\x7f", kControl},
  };
  for (const auto& [uri, text] : cases) {
    SCOPED_TRACE(std::string(uri));
    const auto got = file_path_from_uri(uri);
    // If an address is wrongly accepted, the path it gave is printed.
    ASSERT_FALSE(got.has_value()) << got->string();
    EXPECT_EQ(got.error().text, text);
  }
}

}  // namespace
}  // namespace portal_core
