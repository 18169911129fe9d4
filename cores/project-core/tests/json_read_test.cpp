/*
 * Checks that JSON turns into C++ records, and that bad input is refused with an exact message,
 * along two paths: straight from text, and from a tree parsed beforehand. Constant tables of
 * fields and variants describe the sample types, and each JsonRead specialisation ties a type to
 * the reader built from its table. The helpers text_error and value_error run one path each and
 * return the message, so a case can be a plain pair of input and expected text. Messages from the
 * text path end in a line and column; those from reading a tree carry no position.
 */
#include "project-core/json/json_read.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "project-core/json/json_error.hpp"

// Small document types standing in for the real ones: a record with every presence, a
// nested record, a sequence, a choice of names and a choice with values.
namespace project_core {
namespace {

struct Inner {
  std::uint32_t a = 0;             // required
  std::optional<std::string> b;    // optional: missing from an object means none
  // The initializer is the default itself: reading {"a": 1} leaves 7 here.
  std::uint64_t c = 7;             // defaulted
  friend bool operator==(const Inner&, const Inner&) = default;
};

enum class Quality { Preview, Final };

// Holds no data but still needs ==, because comparing two Mode values compares the alternatives
// they hold.
struct Off {
  friend bool operator==(const Off&, const Off&) = default;
};
struct Custom {
  std::uint8_t n = 0;
  friend bool operator==(const Custom&, const Custom&) = default;
};
using Mode = std::variant<Off, float, Custom>;

struct Outer {
  std::uint32_t version = 0;
  std::string name;
  Inner inner;
  std::vector<std::uint64_t> ids;
  Quality quality = Quality::Preview;
  Mode mode;
  std::optional<float> gain;
};

struct Lenient {
  std::uint32_t rate = 0;
  std::int32_t list = 0;
};

// Table order matters: it is the element order of the array form and the order of names in
// messages. In an array only the defaulted field may be left off the end, so [1, "b"] reads with c
// at 7, while [1] is refused although b is optional.
constexpr JsonField kInnerFields[] = {
    json_field<&Inner::a>("a"),
    json_field<&Inner::b>("b", JsonPresence::Optional),
    json_field<&Inner::c>("c", JsonPresence::Defaulted),
};
// With no further arguments a record refuses unknown keys and takes both objects and arrays. The
// name is quoted in messages, as in "expected struct Inner with 3 elements".
constexpr JsonRecord kInnerRecord{"struct Inner", kInnerFields};

// Neither variant has a value reader, so each is written as a bare name or as an object holding
// null: "final" and {"final": null} both select Final, while {"final": 0} is refused with
// "expected unit".
constexpr JsonVariant kQualityVariants[] = {
    {"preview", nullptr, {}, &json_select_value<Quality::Preview>},
    {"final", nullptr, {}, &json_select_value<Quality::Final>},
};
constexpr JsonChoice kQualityChoice{kQualityVariants};

constexpr JsonField kCustomFields[] = {json_field<&Custom::n>("n")};
// Unlike the other variant payloads, this one is a record of its own: unknown keys are skipped, so
// {"n": 9, "extra": [1]} reads as 9, but an array such as [1] is refused.
constexpr JsonRecord kCustomRecord{kJsonExpectStructVariant, kCustomFields, JsonUnknownKeys::Skip,
                                   JsonRecordForms::ObjectOnly};
constexpr JsonValueReader kCustomReader = json_record_reader(kCustomRecord);

}  // namespace

// A specialisation cannot be declared inside the unnamed namespace, which is why that one is
// closed and reopened around it. It must also come before the first use of JsonRead<Inner>, so it
// stays above the table for Outer.
template <>
struct JsonRead<Inner> {
  static constexpr JsonValueReader reader = json_record_reader(kInnerRecord);
};
template <>
struct JsonRead<Quality> {
  static constexpr JsonValueReader reader = json_choice_reader(kQualityChoice);
};

namespace {

// The numbers are positions in Mode: 0 is Off, 1 is float, 2 is Custom. Reordering the variant's
// types means changing them here too. An entry with a reader needs a value, so the bare name
// "shift" is refused as a unit variant.
constexpr JsonVariant kModeVariants[] = {
    {"off", nullptr, {}, &json_select_alternative<Mode, 0>},
    {"shift", &JsonRead<float>::reader, kJsonExpectNewtypeVariant,
     &json_select_alternative<Mode, 1>},
    {"custom", &kCustomReader, kJsonExpectStructVariant, &json_select_alternative<Mode, 2>},
};
constexpr JsonChoice kModeChoice{kModeVariants};
constexpr JsonValueReader kModeReader = json_choice_reader(kModeChoice);

// Missing fields are reported in this order, so {"version": 1} complains about name first. Mode
// has no JsonRead specialisation, so its reader is passed by hand.
constexpr JsonField kOuterFields[] = {
    json_field<&Outer::version>("version"),
    json_field<&Outer::name>("name"),
    json_field<&Outer::inner>("inner"),
    json_field<&Outer::ids>("ids"),
    json_field<&Outer::quality>("quality"),
    json_field<&Outer::mode>("mode", JsonPresence::Required, kModeReader),
    json_field<&Outer::gain>("gain", JsonPresence::Optional),
};
constexpr JsonRecord kOuterRecord{"struct Outer", kOuterFields};

// Runs on the filled record, which arrives untyped and must be a Lenient. A rate of 100 passes;
// 101 is refused with this text, placed at the closing brace.
std::string_view check_lenient(const void* record) {
  return static_cast<const Lenient*>(record)->rate > 100 ? "rate is too high" : "";
}
// Zero is a valid u32, so rate names the stricter reader explicitly. A missing list stays at its
// initial 0.
constexpr JsonField kLenientFields[] = {
    json_field<&Lenient::rate>("rate", JsonPresence::Required, json_nonzero_u32_reader),
    json_field<&Lenient::list>("list", JsonPresence::Defaulted),
};
constexpr JsonRecord kLenientRecord{"struct Lenient", kLenientFields, JsonUnknownKeys::Skip,
                                    JsonRecordForms::ObjectOrArray, &check_lenient};

}  // namespace

template <>
struct JsonRead<Outer> {
  static constexpr JsonValueReader reader = json_record_reader(kOuterRecord);
};
template <>
struct JsonRead<Lenient> {
  static constexpr JsonValueReader reader = json_record_reader(kLenientRecord);
};

namespace {

constexpr std::string_view kGood =
    R"({"version": 2, "name": "x", "inner": {"a": 1}, "ids": [3, 4], "quality": "final",)"
    R"( "mode": {"shift": 1.5}, "gain": null})";

// Returns the marker "<read>" when the text is accepted, so a case that should fail but succeeds
// shows up as a plain mismatch.
template <class T>
std::string text_error(std::string_view text) {
  auto r = read_json_text<T>(text);
  if (r) return "<read>";
  return r.error().display();
}

// Goes through the tree. The "<parse> " prefix tells a failure to build the tree, which has a
// position, from a failure to read the record out of it, which has none.
template <class T>
std::string value_error(std::string_view text) {
  auto tree = parse_json_value(text);
  if (!tree) return "<parse> " + tree.error().display();
  auto r = read_json_value<T>(*tree);
  if (r) return "<read>";
  return r.error().display();
}

TEST(JsonReadText, ReadsObjectAndArrayForms) {
  auto obj = read_json_text<Outer>(kGood);
  ASSERT_TRUE(obj) << obj.error().display();
  EXPECT_EQ(obj->version, 2U);
  EXPECT_EQ(obj->name, "x");
  // The missing b becomes none and the missing c keeps its 7.
  EXPECT_EQ(obj->inner, (Inner{1, std::nullopt, 7}));
  EXPECT_THAT(obj->ids, ::testing::ElementsAre(3U, 4U));
  EXPECT_EQ(obj->quality, Quality::Final);
  EXPECT_EQ(obj->mode, Mode(1.5F));
  // An explicit null in an optional field reads as none, the same as leaving the key out.
  EXPECT_FALSE(obj->gain);

  // The same record as arrays; the inner record leaves its defaulted field off the end.
  auto arr = read_json_text<Outer>(
      R"([2, "x", [1, "b"], [], {"preview": null}, {"custom": {"n": 9, "extra": [1]}}, 0.25])");
  ASSERT_TRUE(arr) << arr.error().display();
  EXPECT_EQ(arr->inner, (Inner{1, std::string("b"), 7}));
  EXPECT_EQ(arr->quality, Quality::Preview);
  // The payload's unknown key "extra" is skipped together with its nested array.
  EXPECT_EQ(arr->mode, Mode(Custom{9}));
  EXPECT_EQ(arr->gain, 0.25F);
}

// Both strings end at the first NUL byte, since the helpers get them as plain C strings; a row
// cannot test a NUL inside the text.
struct ErrorCase {
  const char* text;
  const char* error;
};

// One row per refusal: the whole user text, position included.
const ErrorCase kTextErrors[] = {
    // Keys: repeated, unknown, missing (in field order, looked for at the closing brace).
    {R"({"version": 1, "version": 2})", "duplicate field `version` at line 1 column 24"},
    {R"({"version": 1, "colour": 2})",
     "unknown field `colour`, expected one of `version`, `name`, `inner`, `ids`, `quality`, "
     "`mode`, `gain` at line 1 column 23"},
    {R"({"a": 1, "z": 2})", "<inner>"},
    {R"({"version": 1})", "missing field `name` at line 1 column 14"},
    {R"({"version": 1, "name": "n", "inner": {}})", "missing field `a` at line 1 column 39"},
    // Values.
    {R"({"version": "1"})", "invalid type: string \"1\", expected u32 at line 1 column 15"},
    {R"({"version": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
    {R"({"version": 4294967296})",
     "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
    {R"({"version": 1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 15"},
    {R"({"version": true})", "invalid type: boolean `true`, expected u32 at line 1 column 16"},
    {R"({"version": 1, "name": null})",
     "invalid type: null, expected a string at line 1 column 27"},
    {R"({"version": 1, "name": "n", "inner": [1, null], "ids": {}})",
     "invalid type: map, expected a sequence at line 1 column 56"},
    {R"({"version": 1, "name": "n", "inner": [1]})",
     "invalid length 1, expected struct Inner with 3 elements at line 1 column 40"},
    {R"({"version": 1, "name": "n", "inner": "i"})",
     "invalid type: string \"i\", expected struct Inner at line 1 column 40"},
    {"{\"version\": 1, \"name\": 5, \"q\": \"a\\\"\\n\"}",
     "invalid type: integer `5`, expected a string at line 1 column 24"},
    // Array forms: too few (the length read so far), too many, a trailing comma.
    {"[1]", "invalid length 1, expected struct Outer with 7 elements at line 1 column 3"},
    {R"([1, "n", []])", "invalid length 0, expected struct Inner with 3 elements at line 1 column 11"},
    {R"([1, "n", [1, null, 2, 3]])", "trailing characters at line 1 column 23"},
    {R"([1, "n", [1, null, 2 , {"x": 1}]])", "trailing characters at line 1 column 24"},
    {R"([1, "n", [1, null, 2,]])", "trailing comma at line 1 column 22"},
    {R"([1, "n", [1,]])", "trailing comma at line 1 column 13"},
    // Choices on the text path.
    {R"([1, "n", [1, null], [], "best"])",
     "unknown variant `best`, expected `preview` or `final` at line 1 column 30"},
    {R"([1, "n", [1, null], [], 3])", "expected value at line 1 column 25"},
    {R"([1, "n", [1, null], [], {}])", "expected value at line 1 column 26"},
    {R"([1, "n", [1, null], [], {"final": null, "preview": null}])",
     "expected value at line 1 column 49"},
    {R"([1, "n", [1, null], [], {"final": 0}])",
     "invalid type: integer `0`, expected unit at line 1 column 35"},
    {R"([1, "n", [1, null], [], "final", "shift"])",
     "invalid type: unit variant, expected newtype variant at line 1 column 40"},
    {R"([1, "n", [1, null], [], "final", {"custom": [1]}])",
     "invalid type: sequence, expected struct variant at line 1 column 45"},
    {R"([1, "n", [1, null], [], "final", {"custom": {}}])",
     "missing field `n` at line 1 column 46"},
    {R"([1, "n", [1, null], [], "final", {"shift": "up"}])",
     "invalid type: string \"up\", expected f32 at line 1 column 47"},
    // Positions across lines: the column counts bytes from the line's start.
    {"{\n  \"version\": 1,\n  \"version\": 2\n}", "duplicate field `version` at line 3 column 11"},
    // Malformed text.
    {"", "EOF while parsing a value at line 1 column 0"},
    {"  \n ", "EOF while parsing a value at line 2 column 1"},
    {"{", "EOF while parsing an object at line 1 column 1"},
    {"[", "EOF while parsing a list at line 1 column 1"},
    {"[1,", "EOF while parsing a value at line 1 column 3"},
    {R"({"version")", "EOF while parsing an object at line 1 column 10"},
    {R"({"version)", "EOF while parsing a string at line 1 column 9"},
    {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    {R"({"version": 1 "name": 2})", "expected `,` or `}` at line 1 column 15"},
    {R"({"version" 1})", "expected `:` at line 1 column 12"},
    {"{1: 2}", "key must be a string at line 1 column 2"},
    {R"({"version": 1, })", "trailing comma at line 1 column 16"},
    {R"({"version": 1, 2})", "key must be a string at line 1 column 16"},
    {"[tru]", "expected ident at line 1 column 5"},
    {"[x]", "expected value at line 1 column 2"},
    {"[-]", "invalid number at line 1 column 3"},
    {"[1.]", "invalid number at line 1 column 4"},
    {R"(["\x"])", "invalid escape at line 1 column 4"},
    {"[\"a\x01\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
    {"[\"\xff\"]", "invalid unicode code point at line 1 column 3"},
    {"[1e400]", "number out of range at line 1 column 6"},
};

// Only whitespace may follow the value.
const ErrorCase kTrailingText[] = {
    {R"({"rate": 1} x)", "trailing characters at line 1 column 13"},
    {"{\"rate\": 1}  ,\n", "trailing comma at line 1 column 14"},
    {R"({"rate": 1},1)", "trailing characters at line 1 column 12"},
    {R"([1] [2])", "trailing characters at line 1 column 5"},
};

// Columns are 1-based and point at the last byte taken in. In {"version": 1, "version": 2} the
// repeated key fills columns 16 to 24, so the duplicate is reported at 24, its closing quote; a
// wrong number is reported at its last digit, and a missing field at the closing brace.
TEST(JsonReadText, RefusesWithExactTextsAndPositions) {
  for (const ErrorCase& c : kTextErrors) {
    std::string got;
    // This marker stands in the error column of one row and picks Inner instead of Outer, whose
    // own table would already refuse the key "a". The key "z" ends at column 12.
    if (std::string_view(c.error) == "<inner>") {
      got = text_error<Inner>(c.text);
      EXPECT_EQ(got, "unknown field `z`, expected one of `a`, `b`, `c` at line 1 column 12")
          << c.text;
      continue;
    }
    got = text_error<Outer>(c.text);
    EXPECT_EQ(got, c.error) << "text: " << c.text;
  }
}

TEST(JsonReadText, OnlyWhitespaceFollowsTheValue) {
  // A comma counts as a trailing comma only when nothing but whitespace follows it; with a 1 after
  // it, the same comma is reported as trailing characters.
  for (const ErrorCase& c : kTrailingText) EXPECT_EQ(text_error<Lenient>(c.text), c.error) << c.text;
  EXPECT_TRUE(read_json_text<Lenient>(" \r\n\t{\"rate\": 1}\n\n "));
}

TEST(JsonReadText, NestingBeyondTheLimitIsRefused) {
  // The object is one level; skipped values count too.
  auto nested = [](std::size_t depth) {
    // The object supplies one level and the brackets the other depth - 1, so depth must be at
    // least 1; at 0 the unsigned subtraction would wrap.
    return R"({"rate": 1, "x": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
           "}";
  };
  EXPECT_TRUE(read_json_text<Lenient>(nested(kJsonMaxDepth)));
  // The text before the brackets is 17 bytes, so column 145 is the 128th bracket, which with the
  // object makes level 129. The expected text therefore holds only while kJsonMaxDepth is 128.
  EXPECT_EQ(text_error<Lenient>(nested(kJsonMaxDepth + 1)),
            "recursion limit exceeded at line 1 column 145");
  // The tree path fails while parsing, before any record is read, hence the prefix and the same
  // position.
  EXPECT_EQ(value_error<Lenient>(nested(kJsonMaxDepth + 1)),
            "<parse> recursion limit exceeded at line 1 column 145");
}

TEST(JsonReadText, SkippedKeysNonzeroAndRecordChecks) {
  // The skipped key x appears twice: only keys that belong to the record are checked for repeats
  // here.
  auto ok = read_json_text<Lenient>(R"({"x": {"deep": [1, {"y": null}]}, "rate": 5, "x": 1})");
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->rate, 5U);
  EXPECT_EQ(ok->list, 0);
  EXPECT_EQ(text_error<Lenient>(R"({"rate": 0})"),
            "invalid value: integer `0`, expected a nonzero u32 at line 1 column 10");
  EXPECT_EQ(text_error<Lenient>(R"({"rate": -3})"),
            "invalid value: integer `-3`, expected a nonzero u32 at line 1 column 11");
  // 2147483648 is one more than the largest i32; its last digit is at column 30.
  EXPECT_EQ(text_error<Lenient>(R"({"rate": 1, "list": 2147483648})"),
            "invalid value: integer `2147483648`, expected i32 at line 1 column 30");
  EXPECT_EQ(text_error<Lenient>(R"({"rate": 101})"), "rate is too high at line 1 column 13");
  EXPECT_EQ(text_error<Lenient>("[]"),
            "invalid length 0, expected struct Lenient with 2 elements at line 1 column 2");
  // One element is enough because list is defaulted, although the message for an empty array
  // speaks of 2 elements.
  auto arr = read_json_text<Lenient>("[7]");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->rate, 7U);
}

TEST(JsonReadValue, KeysInByteOrderLastRepeatWinsNoPositions) {
  // Text order reports `zz` first; byte order reports `ids` first.
  const std::string both = R"({"zz": 1, "ids": "x"})";
  EXPECT_EQ(text_error<Outer>(both),
            "unknown field `zz`, expected one of `version`, `name`, `inner`, `ids`, `quality`, "
            "`mode`, `gain` at line 1 column 5");
  // The tree keeps its keys sorted, so ids is read before zz and its type error is met first. The
  // text path meets zz first, as it follows the order of the input.
  EXPECT_EQ(value_error<Outer>(both), "invalid type: string \"x\", expected a sequence");

  // The second name replaces the first while the tree is built, so the record reader sees one key
  // and has no duplicate to refuse. Read directly as text, the same input would fail.
  auto tree = parse_json_value(
      R"({"version": 1, "name": "a", "name": "b", "inner": [1, null], "ids": [],)"
      R"( "quality": {"final": null}, "mode": "off"})");
  ASSERT_TRUE(tree) << tree.error().display();
  auto v = read_json_value<Outer>(*tree);
  ASSERT_TRUE(v) << v.error().display();
  EXPECT_EQ(v->name, "b");
  EXPECT_EQ(v->mode, Mode(Off{}));
  EXPECT_FALSE(v->gain);
}

// A tree's array has a known length, so four elements for Inner are refused as "invalid length 4",
// where the text path stops at the fourth element with trailing characters. An object with no key
// or with two gives one shared message for a choice. The last case fails in parsing, so the fields
// it lacks are not reported.
TEST(JsonReadValue, ArrayFormsAndChoicesUseTheValueTexts) {
  const ErrorCase cases[] = {
      {R"([1, "n", [1, null, 2, 3]])", "invalid length 4, expected fewer elements in array"},
      {"[1]", "invalid length 1, expected struct Outer with 7 elements"},
      {R"([1, "n", [1, null], [], {}])",
       "invalid value: map, expected map with a single key"},
      {R"([1, "n", [1, null], [], {"final": null, "preview": null}])",
       "invalid value: map, expected map with a single key"},
      {R"([1, "n", [1, null], [], 3])", "invalid type: integer `3`, expected string or map"},
      {R"([1, "n", [1, null], [], ["final"]])", "invalid type: sequence, expected string or map"},
      {R"([1, "n", [1, null], [], {"final": false}])",
       "invalid type: boolean `false`, expected unit"},
      {R"([1, "n", [1, null], [], "final", {"custom": [2]}])",
       "invalid type: sequence, expected struct variant"},
      {R"([1, "n", [1, null], [], "final", "custom"])",
       "invalid type: unit variant, expected struct variant"},
      {R"({"version": 1} 2)", "<parse> trailing characters at line 1 column 16"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(value_error<Outer>(c.text), c.error) << c.text;
}

TEST(JsonReadValue, FloatsTakeAnyNumberAtTheirWidth) {
  struct F {
    float f = 0;
    double d = 0;
  };
  // Static constants have fixed addresses, so a descriptor built at compile time can refer to the
  // one before it; plain local constants could not serve that way.
  static constexpr JsonField fields[] = {json_field<&F::f>("f"), json_field<&F::d>("d")};
  static constexpr JsonRecord rec{"struct F", fields};
  static constexpr JsonValueReader reader = json_record_reader(rec);
  F f;
  // F is local to the test and has no JsonRead specialisation, so the reader and the target are
  // passed directly. The same f is filled again by each later read.
  ASSERT_TRUE(read_json_text(R"({"f": 16777217, "d": -2})", reader, &f));
  // 16777217 is 2^24 + 1, which needs 25 bits where an f32 has 24. It lies midway between two
  // floats and goes to the even one, 16777216.
  EXPECT_EQ(f.f, 16777216.0F);  // nearest f32
  EXPECT_EQ(f.d, -2.0);
  ASSERT_TRUE(read_json_text(R"({"f": 1e39, "d": 0.1})", reader, &f));
  // 1e39 fits a double but is past the f32 range, and the plain float reader turns it into
  // infinity instead of failing.
  EXPECT_TRUE(std::isinf(f.f));
  // Just below halfway to 2^128 still rounds to the largest f32; halfway goes to infinity.
  ASSERT_TRUE(read_json_text(R"({"f": 3.40282356e38, "d": 0})", reader, &f));
  EXPECT_EQ(f.f, std::numeric_limits<float>::max());
  ASSERT_TRUE(read_json_text(R"({"f": -3.4028235677973366e38, "d": 0})", reader, &f));
  // A tie goes to the value whose last significand bit is even. The largest f32 has an odd one, so
  // the halfway point rounds away from it.
  EXPECT_EQ(f.f, -std::numeric_limits<float>::infinity());
  auto bad = read_json_text(R"({"f": "1"})", reader, &f);
  ASSERT_FALSE(bad);
  // The wrong type is reported at once, at the string's closing quote in column 9. The missing d
  // is not reached, since missing fields are looked for at the closing brace.
  EXPECT_EQ(bad.error().display(), "invalid type: string \"1\", expected f32 at line 1 column 9");
}

TEST(JsonParseValue, BuildsTheTreeOrGivesTheTextError) {
  auto v = parse_json_value(R"({"b": [1, -2, 2.5, "s", true, null], "a": {}})");
  ASSERT_TRUE(v);
  // The dump lists a before b although the text had them the other way round, because the tree
  // sorts its keys.
  EXPECT_EQ(v->dump(), R"({"a":{},"b":[1,-2,2.5,"s",true,null]})");
  auto bad = parse_json_value("{\"a\": [1,\n 2,]}");
  ASSERT_FALSE(bad);
  // Column 4 of the second line is the closing bracket after the comma, not the comma itself, and
  // the newline started the count again.
  EXPECT_EQ(bad.error().display(), "trailing comma at line 2 column 4");
}

}  // namespace
}  // namespace project_core

namespace project_core {
namespace {

// A buffered stand-in for an internally tagged form: {"tag": "a"|"b", ...}; it reports the
// tree it was given so both paths can be compared.
struct Tagged {
  std::string seen;
};

// Gets the whole value as a finished tree. A value that is not an object gives the same error as
// an object without the key, so 5 and {"x": 1} both report a missing tag. Only the key's presence
// is checked; its value may be of any type.
JsonStep tagged_value(const nlohmann::json& value, JsonFrame& frame, JsonReader& reader) {
  if (!value.is_object() || !value.contains("tag")) {
    return reader.fail(JsonError::missing_field("tag"));
  }
  // The frame's target is untyped, so this reader may only be attached to a field of type Tagged.
  static_cast<Tagged*>(frame.target)->seen = value.dump();
  return JsonStep::Done;
}

constexpr JsonBufferedDesc kTaggedDesc{&tagged_value};
constexpr JsonValueReader kTaggedReader = json_buffered_reader(kTaggedDesc);

struct Holder {
  Tagged t;
  std::uint32_t n = 0;
  float f = 0.0F;
};

// Both numbers are defaulted, so the cases below can leave them out and give t alone. f takes the
// finite reader, which refuses what the plain float reader would round to infinity.
constexpr JsonField kHolderFields[] = {
    json_field<&Holder::t>("t", JsonPresence::Required, kTaggedReader),
    json_field<&Holder::n>("n", JsonPresence::Defaulted),
    json_field<&Holder::f>("f", JsonPresence::Defaulted, json_finite_f32_reader),
};
constexpr JsonRecord kHolderRecord{"struct Holder", kHolderFields};

}  // namespace

template <>
struct JsonRead<Holder> {
  static constexpr JsonValueReader reader = json_record_reader(kHolderRecord);
};

namespace {

TEST(JsonBufferedReader, SeesTheWholeValueOnBothPaths) {
  const std::string text = R"({"t": {"x": [1, {"y": null}], "tag": "a", "z": -2.5}, "n": 3})";
  auto from_text = read_json_text<Holder>(text);
  ASSERT_TRUE(from_text) << from_text.error().display();
  auto tree = parse_json_value(text);
  ASSERT_TRUE(tree);
  auto from_value = read_json_value<Holder>(*tree);
  ASSERT_TRUE(from_value) << from_value.error().display();
  // The keys came in as x, tag, z and come out sorted, which shows that the text was gathered into
  // a tree before the function ran.
  EXPECT_EQ(from_text->t.seen, R"({"tag":"a","x":[1,{"y":null}],"z":-2.5})");
  EXPECT_EQ(from_value->t.seen, from_text->t.seen);
  EXPECT_EQ(from_text->n, 3U);  // the record goes on after the buffered value

  // Its own failure is placed at the end of the value; a repeated key on text is refused.
  EXPECT_EQ(text_error<Holder>(R"({"t": {"x": 1}})"), "missing field `tag` at line 1 column 14");
  // Gathering a value from text refuses repeated keys, unlike parse_json_value, which keeps the
  // last. The second "tag" ends at column 22.
  EXPECT_EQ(text_error<Holder>(R"({"t": {"tag": 1, "tag": 2}})"),
            "duplicate field `tag` at line 1 column 22");
  EXPECT_EQ(value_error<Holder>(R"({"t": 5})"), "missing field `tag`");
}

// A tree may hold binary values; the buffered reader's copy keeps them whole, subtype and
// all, where the members around them are.
TEST(JsonBufferedReader, KeepsBinaryValuesOfATree) {
  // Built in code because JSON text has no way to write a binary value.
  nlohmann::json tree = nlohmann::json::object();
  tree["t"]["tag"] = nlohmann::json::binary({1, 2, 3}, 7);
  // The braces make an array here: the library builds an object only when every element is a pair
  // that starts with a string.
  tree["t"]["list"] = {nlohmann::json::binary({}), 4};
  auto from_value = read_json_value<Holder>(tree);
  ASSERT_TRUE(from_value) << from_value.error().display();
  EXPECT_EQ(from_value->t.seen, tree["t"].dump());
  // The literal also pins down how a dump shows binary data: bytes and subtype, with null where no
  // subtype was given, as for the empty one.
  EXPECT_EQ(from_value->t.seen,
            R"({"list":[{"bytes":[],"subtype":null},4],"tag":{"bytes":[1,2,3],"subtype":7}})");
}

TEST(JsonFiniteF32Reader, RefusesNumbersThatRoundToInfinity) {
  auto ok = read_json_text<Holder>(R"({"t": {"tag": 0}, "f": 3.40282356e38})");
  ASSERT_TRUE(ok) << ok.error().display();
  // The number lies slightly above the largest f32 but rounds down to it, so it counts as finite.
  // The check applies to the rounded result.
  EXPECT_EQ(ok->f, std::numeric_limits<float>::max());
  EXPECT_EQ(text_error<Holder>(R"({"t": {"tag": 0}, "f": 1e39})"),
            "invalid value: floating point `1e+39`, expected a finite f32 at line 1 column 27");
  // The message shows the number as a double, before rounding to f32, so the reader of the message
  // sees the input and not "inf".
  EXPECT_EQ(value_error<Holder>(R"({"t": {"tag": 0}, "f": -3.4028235677973366e38})"),
            "invalid value: floating point `-3.4028235677973366e+38`, expected a finite f32");
  // A wrong type gets the ordinary "expected f32"; the word "finite" appears only for numbers that
  // are too large.
  EXPECT_EQ(value_error<Holder>(R"({"t": {"tag": 0}, "f": null})"),
            "invalid type: null, expected f32");
}

}  // namespace
}  // namespace project_core
