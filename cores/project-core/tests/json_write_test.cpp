/*
 * Pins the exact text the JSON writer produces and checks that it survives a round trip. Most
 * tests drive a JsonWriter through begin, key, value and end calls and then take the result with
 * finish(), which is called on an rvalue and yields either the text or an error. The free
 * formatting functions are checked against the same expectations, so that both routes to a number
 * or a quoted string agree. The final test covers the wording of JsonError, whose display() adds a
 * position when one is set.
 */
#include "project-core/json/json_write.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "project-core/json/json_error.hpp"
#include "project-core/json/json_read.hpp"

namespace project_core {
namespace {

// Both layouts are produced from this one call sequence, so any difference between the two
// expected texts comes from the style alone. Inside an object each value needs its key() first;
// array elements have none.
void write_sample(JsonWriter& w) {
  w.begin_object();
  w.key("name");
  // The space after \x01 ends the hex escape. Quote, backslash and control characters must come
  // out escaped, while é passes through as plain UTF-8.
  w.string_value("a \"q\" \\ \n\t\x01 é");
  w.key("empty");
  w.begin_object();
  w.end_object();
  w.key("none");
  w.begin_array();
  w.end_array();
  w.key("list");
  w.begin_array();
  w.uint_value(1);
  w.begin_object();
  w.key("x");
  // Has to go through the float path: 0.1F widened to double would print as 0.10000000149011612
  // instead of 0.1.
  w.f32_value(0.1F);
  w.key("y");
  w.null_value();
  w.end_object();
  w.int_value(-3);
  w.end_array();
  w.key("ok");
  w.bool_value(true);
  w.end_object();
}

TEST(JsonWriter, PrettyAndCompactLayouts) {
  JsonWriter pretty(JsonStyle::Pretty);
  write_sample(pretty);
  auto p = std::move(pretty).finish();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p,
            "{\n"
            "  \"name\": \"a \\\"q\\\" \\\\ \\n\\t\\u0001 é\",\n"
            "  \"empty\": {},\n"
            "  \"none\": [],\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": 0.1,\n"
            "      \"y\": null\n"
            "    },\n"
            "    -3\n"
            "  ],\n"
            "  \"ok\": true\n"
            "}");

  JsonWriter compact(JsonStyle::Compact);
  write_sample(compact);
  auto c = std::move(compact).finish();
  ASSERT_TRUE(c);
  EXPECT_EQ(*c,
            "{\"name\":\"a \\\"q\\\" \\\\ \\n\\t\\u0001 é\",\"empty\":{},\"none\":[],"
            "\"list\":[1,{\"x\":0.1,\"y\":null},-3],\"ok\":true}");

  // An empty container stays on one line even in the pretty style, at the root as well as when
  // nested.
  JsonWriter empty(JsonStyle::Pretty);
  empty.begin_array();
  empty.end_array();
  EXPECT_EQ(*std::move(empty).finish(), "[]");
}

TEST(JsonWriter, FloatForms) {
  struct Case {
    double value;
    const char* f64;
    const char* f32;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The columns differ where float has less precision or range. 16777217 is 2^24 + 1, which float
  // cannot hold, so it rounds to 16777216. The smallest normal double underflows in float to zero
  // but keeps its sign, giving -0.0. Values without a JSON number form become null.
  const Case cases[] = {
      {440.0, "440.0", "440.0"},
      {2400.0, "2400.0", "2400.0"},
      {0.1, "0.1", "0.1"},
      {-0.0, "-0.0", "-0.0"},
      {1e20, "1e+20", "1e+20"},
      {1.5e-7, "1.5e-07", "1.5e-07"},
      {1.0 / 3.0, "0.3333333333333333", "0.33333334"},
      {16777217.0, "16777217.0", "16777216.0"},
      {std::nan(""), "null", "null"},
      {inf, "null", "null"},
      {-inf, "null", "null"},
      // The longest forms: a whole value that stays plain, and the extremes.
      {123456789012345678901.0, "123456789012345683968.0", "1.2345679e+20"},
      {-1.7976931348623157e308, "-1.7976931348623157e+308", "null"},
      {-2.2250738585072014e-308, "-2.2250738585072014e-308", "-0.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_json_f64(c.value), c.f64) << c.value;
    EXPECT_EQ(format_json_f32(static_cast<float>(c.value)), c.f32) << c.value;
    // The argument type selects the width here, so the cast to float on the next line is what
    // makes it the 32-bit case.
    EXPECT_EQ(json_float_text(c.value).view(), c.f64) << c.value;
    EXPECT_EQ(json_float_text(static_cast<float>(c.value)).view(), c.f32) << c.value;
  }
  // These two limits give the longest integer texts, 20 characters each: a sign with 19 digits,
  // and 20 digits.
  EXPECT_EQ(json_integer_text(std::numeric_limits<std::int64_t>::min()).view(),
            "-9223372036854775808");
  EXPECT_EQ(json_integer_text(std::numeric_limits<std::uint64_t>::max()).view(),
            "18446744073709551615");
}

// Streamed escaping, piece by piece, gives the writer's string literal.
TEST(JsonWriter, StreamedEscapesMatchTheQuotedString) {
  const std::string every_control = [] {
    std::string s;
    // Starts at NUL, so the string holds 32 characters from 0 to 31. It has to stay a std::string,
    // because a C string would end at the first one.
    for (char c = 0; c < 0x20; ++c) s.push_back(c);
    return s;
  }();
  for (const std::string& text :
       {std::string(), std::string("plain é"), std::string("\"a\\b\""), every_control,
        std::string("\x1f tail"), std::string("head \x7f\n")}) {
    std::string streamed = "\"";
    int empty_pieces = 0;
    json_escape(text, [&](std::string_view piece) {
      // Empty pieces would not change the joined text, so they are counted separately. Adjacent
      // escapes, or one at the very start or end, are where an empty run could slip out.
      if (piece.empty()) ++empty_pieces;
      streamed.append(piece);
    });
    streamed += "\"";
    EXPECT_EQ(streamed, json_quote(text).value_or("<not UTF-8>"));
    EXPECT_EQ(empty_pieces, 0);
  }
}

// Every finite value written and read back is the same bits, at both widths.
TEST(JsonWriter, FloatsReadBackExactly) {
  struct Pair {
    float f = 0;
    double d = 0;
  };
  static constexpr JsonField fields[] = {json_field<&Pair::f>("f"), json_field<&Pair::d>("d")};
  static constexpr JsonRecord rec{"struct Pair", fields};
  static constexpr JsonValueReader reader = json_record_reader(rec);
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 rng(20240611);
  int checked = 0;
  while (checked < 20000) {
    const auto f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    const auto d = std::bit_cast<double>(rng());
    // Infinities and NaN are written as null and cannot be read back as numbers. Skipped pairs are
    // not counted, so the loop still checks 20000 finite ones.
    if (!std::isfinite(f) || !std::isfinite(d)) continue;
    JsonWriter w(JsonStyle::Compact);
    w.begin_object();
    w.key("f");
    w.f32_value(f);
    w.key("d");
    w.f64_value(d);
    w.end_object();
    const auto text = std::move(w).finish();
    ASSERT_TRUE(text);
    Pair back;
    ASSERT_TRUE(read_json_text(*text, reader, &back)) << *text;
    // Comparing bits rather than values also tells -0.0 from 0.0, which == treats as equal.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back.f), std::bit_cast<std::uint32_t>(f)) << *text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back.d), std::bit_cast<std::uint64_t>(d)) << *text;
    ++checked;
  }
}

TEST(JsonWriter, InvalidUtf8FailsTheWrite) {
  // In order: a byte that never occurs in UTF-8, an overlong NUL, the surrogate U+D800, a
  // three-byte sequence cut short, and U+110000, one past the last code point.
  for (const char* bad : {"\xff", "\xc0\x80", "\xed\xa0\x80", "a\xe2\x82", "\xf4\x90\x80\x80"}) {
    JsonWriter w(JsonStyle::Compact);
    w.begin_array();
    // Nothing is reported at this call; the error surfaces from finish(), even though the array is
    // closed normally in between.
    w.string_value(bad);
    w.end_array();
    auto r = std::move(w).finish();
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), "string is not valid UTF-8");
  }
  EXPECT_TRUE(is_valid_utf8("\xf0\x9f\x8e\xb5 \xe2\x82\xac"));
}

TEST(JsonWriter, TreesKeepTheirMemberOrder) {
  // ordered_json keeps insertion order, so zeta must stay ahead of alpha and the later added
  // member comes last.
  nlohmann::ordered_json doc = {{"zeta", 1}, {"alpha", {1.0, 2.5, nullptr}}, {"mid", "s"}};
  doc["empty"] = nlohmann::ordered_json::object();
  auto pretty = json_text(doc, JsonStyle::Pretty);
  ASSERT_TRUE(pretty);
  EXPECT_EQ(*pretty,
            "{\n  \"zeta\": 1,\n  \"alpha\": [\n    1.0,\n    2.5,\n    null\n  ],\n"
            "  \"mid\": \"s\",\n  \"empty\": {}\n}");
  // Plain nlohmann::json sorts its keys, so b parsed before a is written after it.
  auto compact = json_text(nlohmann::json::parse(R"({"b": 1, "a": [true]})"), JsonStyle::Compact);
  ASSERT_TRUE(compact);
  EXPECT_EQ(*compact, R"({"a":[true],"b":1})");
}

TEST(JsonErrorTexts, TemplatesAndNameLists) {
  const std::string_view one[] = {"base"};
  const std::string_view two[] = {"Ok", "Err"};
  const std::string_view three[] = {"path", "revision", "sha256"};
  struct Row {
    JsonError error;
    const char* text;
  };
  const Row rows[] = {
      {JsonError::unknown_field("comment", one), "unknown field `comment`, expected `base`"},
      {JsonError::unknown_field("x", three),
       "unknown field `x`, expected one of `path`, `revision`, `sha256`"},
      {JsonError::unknown_field("x", {}), "unknown field `x`, there are no fields"},
      {JsonError::missing_field("sha256"), "missing field `sha256`"},
      {JsonError::duplicate_field("product"), "duplicate field `product`"},
      {JsonError::unknown_variant("Maybe", two), "unknown variant `Maybe`, expected `Ok` or `Err`"},
      {JsonError::unknown_variant("x", {}), "unknown variant `x`, there are no variants"},
      {JsonError::invalid_type(json_found_string("a\"b\\\n\x01"), "u64"),
       "invalid type: string \"a\\\"b\\\\\\n\\u{1}\", expected u64"},
      {JsonError::invalid_value(json_found_integer(-1), "u64"),
       "invalid value: integer `-1`, expected u64"},
      {JsonError::invalid_type(json_found_float(2.0), "u8"),
       "invalid type: floating point `2.0`, expected u8"},
      {JsonError::invalid_length(5, "struct Document with 6 elements"),
       "invalid length 5, expected struct Document with 6 elements"},
      {JsonError::message("sample span is reversed"), "sample span is reversed"},
      {JsonError::syntax_error(JsonSyntax::TrailingCharacters), "trailing characters"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.error.display(), r.text);

  // The braces check that a name is inserted as it is and not taken for a placeholder. The
  // position shows up in display() but not in message_text().
  JsonError positioned = JsonError::missing_field("{name}");
  positioned.position = TextPosition{3, 14};
  EXPECT_EQ(positioned.display(), "missing field `{name}` at line 3 column 14");
  EXPECT_EQ(positioned.message_text(), "missing field `{name}`");
}

}  // namespace
}  // namespace project_core
