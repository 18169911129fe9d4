#include "project-core/bundle/bundle_manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace project_core {
namespace {

const std::string kSha(64, 'a');
const std::string kShaB(64, 'b');

BundleManifest sample() {
  BundleManifest m;
  m.bundle_version = 1;
  m.product = "merrow";
  m.document_schema_version = 2;
  m.document = {"project.json", 1234, kSha};
  m.assets.push_back({"analysis/x.json", "analysis-x.json", "application/json", 99, kShaB});
  return m;
}

TEST(BundleManifest, WritesThePrettyFormInKeyOrder) {
  auto text = manifest_to_json(sample());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"bundleVersion\": 1,\n"
            "  \"product\": \"merrow\",\n"
            "  \"documentSchemaVersion\": 2,\n"
            "  \"document\": {\n"
            "    \"entry\": \"project.json\",\n"
            "    \"sizeBytes\": 1234,\n"
            "    \"sha256\": \"" + kSha + "\"\n"
            "  },\n"
            "  \"assets\": [\n"
            "    {\n"
            "      \"entry\": \"analysis/x.json\",\n"
            "      \"originalName\": \"analysis-x.json\",\n"
            "      \"mediaType\": \"application/json\",\n"
            "      \"sizeBytes\": 99,\n"
            "      \"sha256\": \"" + kShaB + "\"\n"
            "    }\n"
            "  ]\n"
            "}");
  BundleManifest empty = sample();
  empty.assets.clear();
  auto e = manifest_to_json(empty);
  ASSERT_TRUE(e);
  EXPECT_NE(e->find("\"assets\": []\n}"), std::string::npos) << *e;

  auto back = manifest_from_json(*text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, sample());
}

TEST(BundleManifest, ReadsTheArrayFormsToo) {
  const std::string text = R"([1, "merrow", 2, ["project.json", 1234, ")" + kSha +
                           R"("], [["analysis/x.json", "analysis-x.json", "application/json", 99, ")" +
                           kShaB + R"("]]])";
  auto m = manifest_from_json(text);
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(*m, sample());
}

TEST(BundleManifest, RefusesWithTheReaderTexts) {
  const std::string doc = R"({"entry": "project.json", "sizeBytes": 1, "sha256": "x"})";
  auto manifest = [&](const std::string& head, const std::string& tail = R"(, "assets": []})") {
    return R"({"bundleVersion": 1, "product": "merrow", "documentSchemaVersion": 2)" + head +
           tail;
  };
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {manifest(R"(, "document": )" + doc + R"(, "extra": 1)"),
       "unknown field `extra`, expected one of `bundleVersion`, `product`, "
       "`documentSchemaVersion`, `document`, `assets` at line 1 column 147"},
      {manifest(R"(, "document": {"entry": "project.json", "sizeBytes": 1})"),
       "missing field `sha256` at line 1 column 123"},
      {manifest(R"(, "document": )" + doc, "}"), "missing field `assets` at line 1 column 139"},
      {R"({"bundleVersion": 1, "product": "a", "product": "b"})",
       "duplicate field `product` at line 1 column 46"},
      {manifest(R"(, "document": )" + doc) + " x", "trailing characters at line 1 column 155"},
      {manifest(R"(, "document": )" + doc,
                R"(, "assets": [["e", "o", "m", 1, "s", "extra"]]})"),
       "trailing characters at line 1 column 176"},
      {manifest(R"(, "document": )" + doc, R"(, "assets": [["e", "o", "m"]]})"),
       "invalid length 3, expected struct AssetManifest with 5 elements at line 1 column 166"},
      {manifest(R"(, "document": ["project.json"])"),
       "invalid length 1, expected struct DocumentManifest with 3 elements at line 1 column 98"},
      {manifest(R"(, "document": "project.json")"),
       "invalid type: string \"project.json\", expected struct DocumentManifest at line 1 column 96"},
      {manifest(R"(, "document": {"entry": "project.json", "sizeBytes": -1, "sha256": "x"})"),
       "invalid value: integer `-1`, expected u64 at line 1 column 123"},
      {R"({"bundleVersion": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
      {"[]", "invalid length 0, expected struct BundleManifest with 5 elements at line 1 column 2"},
      {"null", "invalid type: null, expected struct BundleManifest at line 1 column 4"},
      {"{\"bundleVersion\": 1,\n  \"product\" \"merrow\"}", "expected `:` at line 2 column 13"},
  };
  for (const Case& c : cases) {
    auto r = manifest_from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.error) << c.text;
  }
  // A version other than 1 is the container's refusal, not the reader's.
  auto v2 = manifest_from_json(manifest(R"(, "document": )" + doc).replace(18, 1, "2"));
  ASSERT_TRUE(v2) << v2.error().display();
  EXPECT_EQ(v2->bundle_version, 2U);
}

}  // namespace
}  // namespace project_core
