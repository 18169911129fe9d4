/*
 * Checks the JSON form of a time map in both directions: writing gives an array of objects with
 * source before render, and reading turns such an array back into a map or into an error. The
 * tests pin exact output strings, send random maps through text and back, and compare error
 * messages, kinds and detail fields. Reading is tried on documents with sorted keys and with
 * ordered keys, and both must give equal results.
 */
#include "resample-core/time_map_json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "time_map_fixtures.hpp"

namespace resample_core {
namespace {

using map_testing::describe;
using map_testing::map_of;
using map_testing::random_map;

// Same words as the user text of StretchErrorKind::InvalidMap, so the table below shows that the
// reader passes the map's own message on unchanged, with no prefix or marker index.
const std::string kInvalidMap =
    "a time map must start at (0, 0) and increase in at least one coordinate per segment";

TEST(TimeMapJson, WritesSourceBeforeRender) {
  EXPECT_EQ(time_map_to_json_text(TimeMap()), R"([{"source":0,"render":0}])");
  // The largest source must be written as a plain unsigned integer. Going through a double would
  // round it up to 18446744073709551616, and a signed type would print -1.
  EXPECT_EQ(time_map_to_json_text(map_of({{0, 0}, {0, 7}, {18446744073709551615u, 9}})),
            R"([{"source":0,"render":0},{"source":0,"render":7},)"
            R"({"source":18446744073709551615,"render":9}])");
  // Keys stay in that order inside a larger ordered document too.
  nlohmann::ordered_json doc;
  doc["timeMap"] = time_map_to_json(time_map_linear(10, 20));
  EXPECT_EQ(doc.dump(), R"({"timeMap":[{"source":0,"render":0},{"source":10,"render":20}]})");
}

TEST(TimeMapJson, RandomMapsRoundTrip) {
  // A fixed seed gives the same maps on each run with the same library, so a failing round can be
  // repeated.
  std::mt19937_64 rng(0x5eed0005);
  for (int round = 0; round < 300; ++round) {
    const TimeMap map = random_map(rng);
    const std::string text = time_map_to_json_text(map);
    // Parsing stores non-negative numbers as unsigned, unlike the values set from int in the next
    // test. The assertion below must come before *back is read, and its message asks for the error
    // only when there is no map.
    const auto back = time_map_from_json(nlohmann::json::parse(text));
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().display();
    ASSERT_EQ(*back, map) << describe(map);
    // Reads the written document directly, without the text step, so the reader must also accept
    // what the writer builds in memory.
    const auto ordered = time_map_from_json(time_map_to_json(map));
    ASSERT_TRUE(ordered.has_value());
    ASSERT_EQ(*ordered, map);
  }
}

TEST(TimeMapJson, ReadsValuesBuiltInCode) {
  // Integers set from signed C++ values are stored signed; non-negative ones are positions.
  nlohmann::json marker0;
  marker0["source"] = 0;
  marker0["render"] = 0;
  nlohmann::json marker1;
  marker1["render"] = 20;
  marker1["source"] = 10;
  marker1["comment"] = "unknown keys are ignored";
  // A key besides source and render must not stop the read or change the resulting map, which is
  // compared with a plain two-marker map.
  const auto map = time_map_from_json(nlohmann::json::array({marker0, marker1}));
  ASSERT_TRUE(map.has_value()) << map.error().display();
  EXPECT_EQ(*map, time_map_linear(10, 20));
}

TEST(TimeMapJson, ReadErrorsShowTheirExactText) {
  struct Case {
    const char* json;
    std::string text;
  };
  // Signed and unsigned numbers both read as "integer" in the messages. A literal of 2^64 does not
  // fit an unsigned 64-bit value, so the parser stores it as a double and the message says
  // "floating point". A whole number written as 1.0 is refused for the same reason: the stored
  // type decides, not the value.
  const Case cases[] = {
      // The top level must be an array.
      {R"(null)", "invalid type: null, expected a sequence"},
      {R"(true)", "invalid type: boolean, expected a sequence"},
      {R"(3)", "invalid type: integer, expected a sequence"},
      {R"(-3)", "invalid type: integer, expected a sequence"},
      {R"(0.5)", "invalid type: floating point, expected a sequence"},
      {R"("[]")", "invalid type: string, expected a sequence"},
      {R"({"source":0,"render":0})", "invalid type: map, expected a sequence"},
      // Every marker must be an object.
      {R"([null])", "invalid type: null, expected struct WarpMarker"},
      {R"([false])", "invalid type: boolean, expected struct WarpMarker"},
      {R"([0])", "invalid type: integer, expected struct WarpMarker"},
      {R"([-1])", "invalid type: integer, expected struct WarpMarker"},
      {R"([1.5])", "invalid type: floating point, expected struct WarpMarker"},
      {R"(["0,0"])", "invalid type: string, expected struct WarpMarker"},
      {R"([[0,0]])", "invalid type: sequence, expected struct WarpMarker"},
      {R"([{"source":0,"render":0},{"source":5,"render":5},[5,6]])",
       "invalid type: sequence, expected struct WarpMarker"},
      // Both keys are required.
      {R"([{"render":0}])", "missing field `source`"},
      {R"([{"source":0}])", "missing field `render`"},
      {R"([{}])", "missing field `source`"},
      {R"([{"Source":0,"render":0}])", "missing field `source`"},
      {R"([{"source":0,"render":0},{"source":4}])", "missing field `render`"},
      // Both values must be unsigned 64-bit integers.
      {R"([{"source":-1,"render":0}])", "invalid value: integer, expected u64"},
      {R"([{"source":0,"render":1.0}])", "invalid value: floating point, expected u64"},
      {R"([{"source":18446744073709551616,"render":0}])",
       "invalid value: floating point, expected u64"},
      {R"([{"source":"0","render":0}])", "invalid value: string, expected u64"},
      {R"([{"source":0,"render":null}])", "invalid value: null, expected u64"},
      {R"([{"source":0,"render":true}])", "invalid value: boolean, expected u64"},
      {R"([{"source":[0],"render":0}])", "invalid value: sequence, expected u64"},
      {R"([{"source":0,"render":{}}])", "invalid value: map, expected u64"},
      // The source is read before the render.
      {R"([{"render":-1}])", "missing field `source`"},
      {R"([{"source":-1}])", "invalid value: integer, expected u64"},
      // A well-formed list that breaks the map's rules.
      {R"([])", kInvalidMap},
      {R"([{"source":0,"render":1}])", kInvalidMap},
      {R"([{"source":0,"render":0},{"source":10,"render":10},{"source":10,"render":10}])",
       kInvalidMap},
      {R"([{"source":0,"render":0},{"source":10,"render":10},{"source":9,"render":20}])",
       kInvalidMap},
  };
  for (const auto& c : cases) {
    const auto r = time_map_from_json(nlohmann::json::parse(c.json));
    // Stops here if the read succeeded, because the next line needs an error to display.
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error().display(), c.text) << c.json;
    // The same document read with ordered keys fails the same way.
    const auto o = time_map_from_json(nlohmann::ordered_json::parse(c.json));
    ASSERT_FALSE(o.has_value()) << c.json;
    // Compares the whole error objects, not just their text, so a difference in kind or detail
    // fields would show up too.
    EXPECT_EQ(o.error(), r.error()) << c.json;
  }
}

TEST(TimeMapJson, ErrorsCarryTheirKind) {
  const auto shape = time_map_from_json(nlohmann::json::parse(R"([7])"));
  EXPECT_EQ(shape.error().kind, TimeMapJsonErrorKind::InvalidType);
  const auto rules = time_map_from_json(nlohmann::json::parse(R"([])"));
  EXPECT_EQ(rules.error().kind, TimeMapJsonErrorKind::Map);
  // For a map that breaks the rules, the JSON error carries the map's own error inside it, so a
  // caller can inspect it without matching text.
  EXPECT_EQ(rules.error().map_error, StretchError::of(StretchErrorKind::InvalidMap));
  const auto field = time_map_from_json(nlohmann::json::parse(R"([{"source":0}])"));
  EXPECT_EQ(field.error().kind, TimeMapJsonErrorKind::MissingField);
  // The error names the missing key itself; here source is present, so the reader gets as far as
  // render.
  EXPECT_EQ(field.error().field, "render");
}

}  // namespace
}  // namespace resample_core
