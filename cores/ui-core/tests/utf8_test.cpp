/*
 * Feeds malformed and well-formed byte strings to the UTF-8 helpers, then sends a cut-off sequence
 * through a frame as typed text. Repair, validity check and decoding have to agree, and widgets
 * must receive only the repaired form.
 */
#include <gtest/gtest.h>

#include "ui-core/utf8.hpp"
#include "ui-harness/harness.hpp"

namespace {

TEST(Utf8, InvalidSequencesReadAsReplacementCharacters) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  // A sequence that starts well and breaks off becomes one replacement, as F0 9D 84 does. Bytes
  // that cannot belong together are replaced singly: A0 may not follow ED, so the surrogate gives
  // three.
  const Case cases[] = {
      {"ascii and CJK", "a\xE7\x9B\xB4", "a\xE7\x9B\xB4"},
      {"G clef", "\xF0\x9D\x84\x9E", "\xF0\x9D\x84\x9E"},
      {"stray continuation", "a\x80z", "a" + r + "z"},
      {"truncated at the end", "ab\xF0\x9D\x84", "ab" + r},
      {"lead byte alone at the end", "\xE7", r},
      {"overlong slash", "\xC0\xAF", r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"truncated then ascii", "\xE7\x9B" "x", r + "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui_core::valid_utf8(c.in), c.out) << c.name;
    EXPECT_EQ(ui_core::utf8_is_valid(c.in), c.in == c.out) << c.name;
  }
  EXPECT_TRUE(ui_core::utf8_is_valid(r));  // a replacement character itself is valid
  // The literal is split because 'a' is a hex digit and would otherwise be read as part of the
  // \x9E escape.
  EXPECT_EQ(ui_core::decode_utf8("\xF0\x9D\x84\x9E" "a"), (std::vector<char32_t>{0x1D11E, U'a'}));
}

TEST(Utf8, TypedTextReachesWidgetsValid) {
  ui_harness::Harness h;
  h.text("ok\xF0\x9F");
  h.frame([](ui_core::Context& ctx) {
    const auto events = ctx.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<ui_core::TextEvent>(events[0]).text, "ok\xEF\xBF\xBD");
  });
}

}  // namespace
