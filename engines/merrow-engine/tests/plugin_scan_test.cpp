/*
 * Pins the JSON form of a preset reply in both directions, down to the wording and position of the
 * refusals. A reply carries a version and a result, and the result is a variant of a preset
 * catalogue under "Ok" or an error string under "Err". Accepted inputs are compared as decoded
 * values, refused ones as text through decode_error, and written ones both as exact text and by
 * reading them back.
 */
#include "merrow-engine/document/plugin_scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace merrow_engine {
namespace {

// The "<decoded>" marker makes a wrongly accepted input fail the text comparison with a readable
// message, instead of asking a successful result for its error.
std::string decode_error(std::string_view input) {
  auto r = preset_reply_from_json(input);
  return r ? std::string("<decoded>") : r.error().display();
}

TEST(PresetReply, DecodesCataloguesAndErrorResults) {
  auto full = preset_reply_from_json(R"({
    "version": 1,
    "result": {"Ok": {"presets": [
      {"index": 0, "listId": 7, "name": "Warm", "category": "Pads", "isUser": true},
      {"tags": ["x", {"y": null}], "name": "Dry", "listId": -1, "index": 18446744073709551615}
    ]}}
  })");
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_EQ(full->version, 1);
  // std::get throws if the result holds the error string, so this line also checks that the "Ok"
  // branch was chosen.
  const auto& presets = std::get<PluginPresetCatalog>(full->result).presets;
  ASSERT_EQ(presets.size(), 2U);
  EXPECT_EQ(presets[0], (PluginPresetInfo{0, 7, "Warm", "Pads", true}));
  // Unknown keys skipped, category and isUser defaulted, keys in any order.
  EXPECT_EQ(presets[1], (PluginPresetInfo{18446744073709551615ULL, -1, "Dry", "", false}));

  auto empty = preset_reply_from_json(R"({"version": 1, "result": {"Ok": {"presets": []}}})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(std::get<PluginPresetCatalog>(empty->result).presets.empty());

  auto err = preset_reply_from_json(R"({"result": {"Err": "no \"programs\"\n"}, "version": 2})");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->version, 2);  // decodes; the host is the one that refuses version 2
  EXPECT_EQ(std::get<std::string>(err->result), "no \"programs\"\n");

  // The array forms of the records.
  auto arrays = preset_reply_from_json(R"([1, {"Ok": [[[3, 4, "A"], [5, 6, "B", "C", true]]]}])");
  ASSERT_TRUE(arrays) << arrays.error().display();
  EXPECT_EQ(std::get<PluginPresetCatalog>(arrays->result).presets,
            (std::vector<PluginPresetInfo>{{3, 4, "A", "", false}, {5, 6, "B", "C", true}}));
}

TEST(PresetReply, RefusesWithTheReaderTexts) {
  struct Case {
    std::string_view input;
    // Compared whole, so a change of wording, field order or column breaks the case.
    std::string_view error;
  };
  const Case cases[] = {
      // Reply
      {R"({"version": 1, "result": {"Err": "x"}, "host": 1})",
       "unknown field `host`, expected `version` or `result` at line 1 column 45"},
      {R"({"version": 1, "version": 1, "result": {"Err": "x"}})",
       "duplicate field `version` at line 1 column 24"},
      {R"({"result": {"Err": "x"}})", "missing field `version` at line 1 column 24"},
      {R"({})", "missing field `version` at line 1 column 2"},
      {R"({"version": 1})", "missing field `result` at line 1 column 14"},
      {R"([1])", "invalid length 1, expected struct Reply with 2 elements at line 1 column 3"},
      {R"([1, {"Err": "x"}, 3])", "trailing characters at line 1 column 19"},
      {R"([1, {"Err": "x"},])", "trailing comma at line 1 column 18"},
      {R"("reply")", "invalid type: string \"reply\", expected struct Reply at line 1 column 7"},
      // version
      {R"({"version": 256, "result": {"Err": "x"}})",
       "invalid value: integer `256`, expected u8 at line 1 column 15"},
      {R"({"version": -1, "result": {"Err": "x"}})",
       "invalid value: integer `-1`, expected u8 at line 1 column 14"},
      {R"({"version": 1.0, "result": {"Err": "x"}})",
       "invalid type: floating point `1.0`, expected u8 at line 1 column 15"},
      // result
      {R"({"version": 1, "result": {"Maybe": 1}})",
       "unknown variant `Maybe`, expected `Ok` or `Err` at line 1 column 33"},
      {R"({"version": 1, "result": "Ok"})",
       "invalid type: unit variant, expected newtype variant at line 1 column 29"},
      {R"({"version": 1, "result": "Err"})",
       "invalid type: unit variant, expected newtype variant at line 1 column 30"},
      {R"({"version": 1, "result": {}})", "expected value at line 1 column 27"},
      {R"({"version": 1, "result": {"Err": "x", "Ok": {"presets": []}}})",
       "expected value at line 1 column 42"},
      {R"({"version": 1, "result": {"Err": 5}})",
       "invalid type: integer `5`, expected a string at line 1 column 34"},
      // catalogue
      {R"({"version": 1, "result": {"Ok": {"presets": [], "more": 1}}})",
       "unknown field `more`, expected `presets` at line 1 column 54"},
      {R"({"version": 1, "result": {"Ok": {"presets": [], "presets": []}}})",
       "duplicate field `presets` at line 1 column 57"},
      {R"({"version": 1, "result": {"Ok": {}}})", "missing field `presets` at line 1 column 34"},
      // presets
      {R"({"version": 1, "result": {"Ok": {"presets": [{"listId": 1, "name": "a"}]}}})",
       "missing field `index` at line 1 column 71"},
      {R"({"version": 1, "result": {"Ok": {"presets": [{"index": 1, "name": "a"}]}}})",
       "missing field `listId` at line 1 column 70"},
      {R"({"version": 1, "result": {"Ok": {"presets": [{"index": 1, "listId": 1}]}}})",
       "missing field `name` at line 1 column 70"},
      {R"({"version": 1, "result": {"Ok": {"presets": [{"index": -1}]}}})",
       "invalid value: integer `-1`, expected usize at line 1 column 57"},
      {R"({"version": 1, "result": {"Ok": {"presets": [{"listId": 2147483648}]}}})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 66"},
      {R"({"version": 1, "result": {"Ok": {"presets": [{"name": "a", "name": "b"}]}}})",
       "duplicate field `name` at line 1 column 65"},
      {R"({"version": 1, "result": {"Ok": {"presets": [{"isUser": 1}]}}})",
       "invalid type: integer `1`, expected a boolean at line 1 column 57"},
      {R"({"version": 1, "result": {"Ok": {"presets": [[1]]}}})",
       "invalid length 1, expected struct PluginPresetInfo with 5 elements at line 1 column 48"},
      // text
      {R"({"version": 1, "result": {"Err": "x"}} x)", "trailing characters at line 1 column 40"},
      {"{\"version\": 1,\n \"result\": {\"Err\": \"x\"",
       "EOF while parsing an object at line 2 column 22"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_error(c.input), c.error) << c.input;
  }
}

TEST(PresetReply, WrittenFormDecodesToTheSameReply) {
  // The list ids cover a negative value and 2147483647, the largest the reader takes; 2147483648
  // is refused in the table above.
  PresetReply ok{1, PluginPresetCatalog{{{2, -3, "L\u00e9ad \"1\"", "Vox", true},
                                         {0, 2147483647, "", "", false}}}};
  auto text = preset_reply_to_json(ok);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"version":1,"result":{"Ok":{"presets":[{"index":2,"listId":-3,"name":"L)"
            "\u00e9"
            R"(ad \"1\"","category":"Vox","isUser":true},{"index":0,"listId":2147483647,)"
            R"("name":"","category":"","isUser":false}]}}})");
  auto back = preset_reply_from_json(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, ok);

  PresetReply err{1, std::string("scan child timed out")};
  text = preset_reply_to_json(err);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"version":1,"result":{"Err":"scan child timed out"}})");
  EXPECT_EQ(*preset_reply_from_json(*text), err);
}

}  // namespace
}  // namespace merrow_engine
