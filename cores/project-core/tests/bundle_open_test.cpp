// Opening bundles: a table of hostile archives, one row per refusal, each with its text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../src/bundle/bundle_rules.hpp"
#include "project-core/bundle/bundle_manifest.hpp"
#include "project-core/bundle/project_bundle.hpp"
#include "project-core/files/sha256.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "test_zip_builder.hpp"

namespace project_core::bundle_open_test {
namespace {

constexpr std::string_view kDoc = R"({"product": "merrow", "schemaVersion": 2, "revision": 7})";

// The parts of a bundle; a row changes what it needs and builds the archive.
struct Parts {
  std::string document{kDoc};
  std::vector<std::pair<std::string, std::string>> assets{{"data/a.bin", "abcd"}};
  std::function<void(BundleManifest&)> edit_manifest;
  std::function<void(test::TestArchive&)> edit_archive;
  std::optional<std::string> manifest_text;  // in place of the manifest's JSON
};

std::string sha(std::string_view s) { return sha256_hex(test::bytes_of(s)); }

BundleManifest manifest_for(const Parts& p) {
  BundleManifest m;
  m.bundle_version = 1;
  m.product = "merrow";
  m.document_schema_version = 2;
  m.document = {"project.json", p.document.size(), sha(p.document)};
  for (const auto& [entry, content] : p.assets) {
    m.assets.push_back({entry, "a.bin", "application/octet-stream", content.size(), sha(content)});
  }
  return m;
}

std::string manifest_text(const Parts& p) {
  if (p.manifest_text) return *p.manifest_text;
  BundleManifest m = manifest_for(p);
  if (p.edit_manifest) p.edit_manifest(m);
  return *manifest_to_json(m);
}

test::TestArchive archive_for(const Parts& p) {
  test::TestArchive a;
  a.entries.push_back(test::make_entry("manifest.json", test::bytes_of(manifest_text(p)), 8));
  a.entries.push_back(test::make_entry("project.json", test::bytes_of(p.document), 8));
  for (const auto& [entry, content] : p.assets) {
    a.entries.push_back(test::make_entry(entry, test::bytes_of(content)));
  }
  if (p.edit_archive) p.edit_archive(a);
  return a;
}

test::TestEntry& entry_named(test::TestArchive& a, std::string_view name) {
  for (test::TestEntry& e : a.entries) {
    if (e.name == name) return e;
  }
  ADD_FAILURE() << "no entry " << name;
  return a.entries.front();
}

class BundleOpen : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::vector<std::uint8_t>& bytes, std::string name = "b.merrow") {
    const auto path = dir_.path() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::string open_error(const Parts& parts, const BundleProfile& profile = project_bundle_profile()) {
    auto r = open_project_bundle(profile, write(test::build_zip(archive_for(parts))));
    return r ? std::string("<opened>") : r.error().display();
  }
  scratch_dir::ScratchDir dir_;
};

TEST_F(BundleOpen, OpensAValidBundleAndReadsItsAssets) {
  Parts p;
  p.assets.push_back({"analysis/0b5e.json", "{}"});
  // Sizes in ZIP64 fields, as a writer may give them for any entry.
  p.edit_archive = [](test::TestArchive& a) { entry_named(a, "analysis/0b5e.json").zip64 = true; };
  // Upper-case digests are accepted.
  p.edit_manifest = [](BundleManifest& m) {
    for (char& c : m.document.sha256) c = static_cast<char>(std::toupper(c));
  };
  const auto path = write(test::build_zip(archive_for(p)));
  auto opened = open_project_bundle(project_bundle_profile(), path);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(opened->manifest.assets.size(), 2U);
  EXPECT_EQ(opened->document.at("revision"), 7);
  auto a = read_declared_asset(*opened, "data/a.bin");
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(std::string(a->begin(), a->end()), "abcd");

  auto missing = read_declared_asset(*opened, "data/A.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "bundle has no declared asset 'data/A.bin'");

  // The file changed on disk after opening: the next read re-checks the whole bundle.
  Parts changed = p;
  changed.assets[0].second = "abce";
  write(test::build_zip(archive_for(changed)));
  auto stale = read_declared_asset(*opened, "data/a.bin");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().display(), "entry 'data/a.bin' failed SHA-256 verification");
}

TEST_F(BundleOpen, VersionOneDocumentsAndExactlyMaxEntriesOpen) {
  Parts v1;
  v1.document = R"({"product": "merrow", "schemaVersion": 1})";
  v1.edit_manifest = [](BundleManifest& m) { m.document_schema_version = 1; };
  EXPECT_EQ(open_error(v1), "<opened>");

  BundleProfile four = new_bundle_profile("merrow", "merrow", 2);
  four.max_entries = 4;
  Parts full;
  full.assets = {{"a", "1"}, {"b", "2"}};
  EXPECT_EQ(open_error(full, four), "<opened>");
}

struct Row {
  const char* what;
  std::function<Parts()> parts;
  std::string error;
  std::function<BundleProfile()> profile = [] { return project_bundle_profile(); };
};

Parts with_manifest(std::function<void(BundleManifest&)> edit) {
  Parts p;
  p.edit_manifest = std::move(edit);
  return p;
}

Parts with_archive(std::function<void(test::TestArchive&)> edit) {
  Parts p;
  p.edit_archive = std::move(edit);
  return p;
}

Parts with_asset_entry(std::string name) {
  Parts p;
  p.assets = {{std::move(name), "abcd"}};
  return p;
}

const std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::vector<Row> hostile_rows() {
  std::vector<Row> rows = {
      {"invalid profile", [] { return Parts{}; },
       "invalid bundle specification: product must be a non-empty kebab-case identifier",
       [] { return new_bundle_profile("Merrow", "merrow", 2); }},
      {"document not an object",
       [] {
         Parts p;
         p.document = "[1]";
         return p;
       },
       "invalid project document: top-level JSON value must be an object"},
      {"document version differs from the manifest",
       [] {
         Parts p;
         p.document = R"({"product": "merrow", "schemaVersion": 1})";
         return p;
       },
       "invalid project document: schema version 1 does not match manifest version 2"},
      {"wrong product",
       [] { return with_manifest([](BundleManifest& m) { m.product = "other"; }); },
       "project belongs to 'other', expected 'merrow'"},
      {"schema too new",
       [] { return with_manifest([](BundleManifest& m) { m.document_schema_version = 3; }); },
       "project schema version 3 is unsupported; expected 1 through 2"},
      {"bundle version",
       [] { return with_manifest([](BundleManifest& m) { m.bundle_version = 2; }); },
       "bundle format version 2 is unsupported; expected 1"},
      {"reserved asset name",
       [] { return with_manifest([](BundleManifest& m) { m.assets[0].entry = "MANIFEST.JSON"; }); },
       "ZIP entry 'MANIFEST.JSON' is reserved by the project bundle format"},
      {"name differing only in case",
       [] {
         return with_archive([](test::TestArchive& a) {
           a.entries.push_back(test::make_entry("Project.json", test::bytes_of("x")));
         });
       },
       "duplicate ZIP entry 'Project.json'"},
      {"unsafe original name",
       [] { return with_manifest([](BundleManifest& m) { m.assets[0].original_name = "a/b"; }); },
       "unsafe original asset name 'a/b'"},
      {"empty media type",
       [] { return with_manifest([](BundleManifest& m) { m.assets[0].media_type = ""; }); },
       "asset 'data/a.bin' has invalid media type ''"},
      {"digest text",
       [] { return with_manifest([](BundleManifest& m) { m.assets[0].sha256 = "xyz"; }); },
       "entry 'data/a.bin' has an invalid SHA-256 digest"},
      {"too many entries, before any entry is opened",
       [] {
         Parts p;
         p.assets = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
         p.edit_archive = [](test::TestArchive& a) { a.corrupt_first_local = true; };
         return p;
       },
       "bundle has 5 entries; maximum is 4",
       [] {
         BundleProfile p = new_bundle_profile("merrow", "merrow", 2);
         p.max_entries = 4;
         return p;
       }},
      {"entry too large", [] { return with_asset_entry("data/a.bin"); },
       "entry 'data/a.bin' has 4 bytes; maximum is 3",
       [] {
         BundleProfile p = project_bundle_profile();
         p.max_entry_bytes = 3;
         return p;
       }},
      {"declared manifest size above its limit",
       [] {
         return with_archive(
             [](test::TestArchive& a) { entry_named(a, "manifest.json").size = 2097153; });
       },
       "entry 'manifest.json' has 2097153 bytes; maximum is 2097152"},
      {"compression ratio above 200:1",
       [] {
         return with_archive([](test::TestArchive& a) {
           test::TestEntry& m = entry_named(a, "manifest.json");
           m.size = 2000;
           m.data = std::vector<std::uint8_t>(9, 0);
         });
       },
       "entry 'manifest.json' expands from 9 to 2000 bytes, above the 200:1 limit"},
      {"bzip2 entry",
       [] {
         return with_archive(
             [](test::TestArchive& a) { entry_named(a, "data/a.bin").method = 12; });
       },
       "entry 'data/a.bin' uses unsupported ZIP compression"},
      {"zstd entry",
       [] {
         return with_archive(
             [](test::TestArchive& a) { entry_named(a, "data/a.bin").method = 93; });
       },
       "entry 'data/a.bin' uses unsupported ZIP compression"},
      {"deflated asset",
       [] {
         return with_archive([](test::TestArchive& a) { entry_named(a, "data/a.bin").method = 8; });
       },
       "asset entry 'data/a.bin' must be stored without ZIP compression"},
      {"symbolic link",
       [] {
         return with_archive([](test::TestArchive& a) {
           entry_named(a, "data/a.bin").external = std::uint32_t{0120777} << 16;
         });
       },
       "ZIP entry 'data/a.bin' is not a regular file"},
      {"MS-DOS directory",
       [] {
         return with_archive([](test::TestArchive& a) {
           test::TestEntry& e = entry_named(a, "data/a.bin");
           e.made_by = 0x0014;
           e.external = 0x10;
         });
       },
       "ZIP entry 'data/a.bin' is not a regular file"},
      {"declared asset missing",
       [] {
         return with_manifest([](BundleManifest& m) {
           m.assets.push_back({"data/b.bin", "b.bin", "text/plain", 1, std::string(64, '0')});
         });
       },
       "bundle is missing entry 'data/b.bin'"},
      {"document under another name",
       [] { return with_manifest([](BundleManifest& m) { m.document.entry = "doc.json"; }); },
       "bundle is missing entry 'project.json'"},
      {"unreferenced entry",
       [] {
         return with_archive([](test::TestArchive& a) {
           a.entries.push_back(test::make_entry("extra.txt", test::bytes_of("x")));
         });
       },
       "bundle contains unreferenced entry 'extra.txt'"},
      {"asset size differs from the manifest",
       [] { return with_manifest([](BundleManifest& m) { m.assets[0].size_bytes = 5; }); },
       "entry 'data/a.bin' has 4 bytes; expected 5"},
      {"no project.json",
       [] {
         return with_archive([](test::TestArchive& a) {
           std::erase_if(a.entries,
                         [](const test::TestEntry& e) { return e.name == "project.json"; });
         });
       },
       "entry 'project.json' has 0 bytes; expected " + std::to_string(kDoc.size())},
      {"document digest",
       [] {
         return with_manifest([](BundleManifest& m) { m.document.sha256 = std::string(64, 'f'); });
       },
       "entry 'project.json' failed SHA-256 verification"},
      {"sizes that overflow 64 bits",
       [] {
         return with_archive([](test::TestArchive& a) {
           for (test::TestEntry& e : a.entries) {
             if (e.method == 8) {
               e.size = std::uint64_t{1} << 63;
               e.zip64 = true;
             }
           }
         });
       },
       "bundle size calculation overflowed",
       [] {
         BundleProfile p = project_bundle_profile();
         p.max_manifest_bytes = p.max_document_bytes = p.max_total_bytes = kMax;
         p.max_compression_ratio = kMax;
         return p;
       }},
      {"total above the limit", [] { return Parts{}; }, "<total>",
       [] {
         BundleProfile p = project_bundle_profile();
         p.max_total_bytes = 100;
         return p;
       }},
      {"not a ZIP archive",
       [] {
         return with_archive([](test::TestArchive& a) {
           a.entries.clear();
           a.count = 1;
         });
       },
       "ZIP error while opening the project bundle: invalid ZIP archive: central directory is "
       "too small for its entries"},
      {"encrypted entry",
       [] {
         return with_archive([](test::TestArchive& a) { entry_named(a, "data/a.bin").flags |= 1; });
       },
       "ZIP error while reading a ZIP directory entry: ZIP entry 'data/a.bin' is encrypted"},
      {"local header names another file",
       [] {
         return with_archive(
             [](test::TestArchive& a) { entry_named(a, "data/a.bin").local_name = "data/b.bin"; });
       },
       "ZIP error while reading a ZIP directory entry: invalid ZIP archive: local header of "
       "'data/a.bin' disagrees with the central directory"},
      {"ZIP64 sizes that disagree",
       [] {
         return with_archive([](test::TestArchive& a) {
           test::TestEntry& e = entry_named(a, "data/a.bin");
           e.zip64 = true;
           e.local_size = 5;
         });
       },
       "ZIP error while reading a ZIP directory entry: invalid ZIP archive: local header of "
       "'data/a.bin' disagrees with the central directory"},
      {"saturated size without its ZIP64 field",
       [] {
         return with_archive(
             [](test::TestArchive& a) { entry_named(a, "data/a.bin").size = 0xFFFFFFFF; });
       },
       "ZIP error while opening the project bundle: invalid ZIP archive: missing ZIP64 extra "
       "field"},
      {"malformed manifest",
       [] {
         Parts p;
         p.manifest_text = R"({"bundleVersion": 1,})";
         return p;
       },
       "JSON error while deserializing the bundle manifest: trailing comma at line 1 column 21"},
      {"corrupt document data",
       [] {
         return with_archive([](test::TestArchive& a) {
           test::TestEntry& d = entry_named(a, "project.json");
           d.data = *zip_deflate(d.content);
           (*d.data)[0] ^= 0xFF;
         });
       },
       "<corrupt>"},
      {"document data shorter than its record",
       [] {
         Parts p = with_archive(
             [](test::TestArchive& a) { entry_named(a, "project.json").size = kDoc.size() + 1; });
         p.edit_manifest = [](BundleManifest& m) { ++m.document.size_bytes; };
         return p;
       },
       "entry 'project.json' has " + std::to_string(kDoc.size()) + " bytes; expected " +
           std::to_string(kDoc.size() + 1)},
      {"document checksum",
       [] {
         return with_archive([](test::TestArchive& a) { entry_named(a, "project.json").crc = 1; });
       },
       "<crc>"},
  };
  // Control bytes of a name are shown escaped (a backslash doubled, so the escape reads one way).
  const std::pair<const char*, const char*> unsafe[] = {
      {"a/..", "a/.."}, {"/a", "/a"},   {"a\\b", "a\\\\b"},  {"a//b", "a//b"},     {"a:b", "a:b"},
      {"a\tb", "a\\x09b"}, {"a/", "a/"}, {".", "."}, {"a/./b", "a/./b"}, {"a\x7f", "a\\x7f"}};
  for (const auto& [name, shown] : unsafe) {
    rows.push_back({"unsafe path", [name] { return with_asset_entry(name); },
                    std::string("unsafe ZIP entry path '") + shown + "'"});
  }
  rows.push_back({"a terminal escape in an entry name",
                  [] {
                    return with_archive([](test::TestArchive& a) {
                      a.entries.push_back(test::make_entry("x\x1b[2Jy.txt", test::bytes_of("x")));
                    });
                  },
                  "unsafe ZIP entry path 'x\\x1b[2Jy.txt'"});
  return rows;
}

TEST_F(BundleOpen, RefusesHostileArchivesWithTheirTexts) {
  for (const Row& row : hostile_rows()) {
    const Parts parts = row.parts();
    std::string expected = row.error;
    if (expected == "<total>") {
      expected = "bundle expands to " + std::to_string(manifest_text(parts).size()) +
                 " bytes; maximum is 100";
    }
    const std::string got = open_error(parts, row.profile());
    if (expected == "<crc>") {
      expected = "I/O error while reading a project bundle entry at " +
                 (dir_.path() / "b.merrow").string() + ": CRC-32 mismatch";
    }
    if (expected == "<corrupt>") {
      // The archive layer's own wording follows the step and the path.
      EXPECT_TRUE(got.starts_with("I/O error while reading a project bundle entry at " +
                                  (dir_.path() / "b.merrow").string() + ": "))
          << row.what << ": " << got;
      continue;
    }
    EXPECT_EQ(got, expected) << row.what;
  }
}

TEST_F(BundleOpen, OutsideFilesAreCheckedBeforeReading) {
  const auto missing = dir_.path() / "missing.merrow";
  auto r = open_project_bundle(project_bundle_profile(), missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "I/O error while opening the project bundle at " +
                                     missing.string() + ": No such file or directory");

  // A FIFO must not block the open.
  const auto fifo = dir_.path() / "fifo.merrow";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  r = open_project_bundle(project_bundle_profile(), fifo);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "I/O error while inspecting the project bundle at " +
                                     fifo.string() + ": project bundle is not a regular file");

  r = open_project_bundle(project_bundle_profile(), write(test::bytes_of("PK not really")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "ZIP error while opening the project bundle: invalid ZIP archive: too short to be a "
            "ZIP archive");
}

TEST(BundleRules, RatioGuardBoundaries) {
  struct Case {
    std::uint64_t size, compressed, ratio;
    bool passes;
  };
  const Case cases[] = {
      {2000, 10, 200, true},  // exactly 200:1
      {2000, 9, 200, false},
      {0, 0, 200, true},  // an empty entry
      {1, 0, 200, false},
      {kMax, kMax / 2, 200, true},  // the product overflows
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bundle::check_compression_ratio("e", c.size, c.compressed, c.ratio).has_value(), c.passes)
        << c.size << " / " << c.compressed;
  }
}

TEST(BundleRules, EntryAndOriginalNames) {
  for (const char* ok : {"a", "analysis/0b5e.json", "a/b/c", "é.json", "a..b", ".hidden"}) {
    EXPECT_TRUE(bundle::is_safe_entry_name(ok, 255)) << ok;
  }
  for (const std::string& bad : {std::string(""), std::string(256, 'a'), std::string("a\0b", 3),
                                std::string("a\xc2\x85"), std::string("\xff")}) {
    EXPECT_FALSE(bundle::is_safe_entry_name(bad, 255)) << bad;
  }
  EXPECT_TRUE(bundle::is_safe_entry_name(std::string(255, 'a'), 255));
  EXPECT_TRUE(bundle::is_safe_original_name("take 1.wav", 255));
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:", "a\nb"}) {
    EXPECT_FALSE(bundle::is_safe_original_name(bad, 255)) << bad;
  }
}

TEST(BundleProfiles, ValuesAndValidation) {
  const BundleProfile p = project_bundle_profile();
  EXPECT_EQ(p.product, "merrow");
  EXPECT_EQ(p.schema_minimum, 1U);
  EXPECT_EQ(p.schema_current, 2U);
  EXPECT_EQ(p.max_entries, 2050U);
  EXPECT_EQ(p.max_manifest_bytes, 2097152U);
  EXPECT_EQ(p.max_document_bytes, 33554432U);
  EXPECT_EQ(p.max_entry_bytes, 268435456U);
  EXPECT_EQ(p.max_total_bytes, 4294967296U);
  EXPECT_EQ(p.max_compression_ratio, 200U);
  EXPECT_EQ(new_bundle_profile("x", "y", 3).max_entries, 64U);
  EXPECT_EQ(new_bundle_profile("x", "y", 3).max_entry_bytes, 1073741824U);

  struct Case {
    std::function<void(BundleProfile&)> edit;
    const char* reason;  // nullptr: valid
  };
  const Case cases[] = {
      {[](BundleProfile& b) { b.product = "a-b-1"; }, nullptr},
      {[](BundleProfile& b) { b.product = "-a"; }, "product must be a non-empty kebab-case identifier"},
      {[](BundleProfile& b) { b.product = std::string(129, 'a'); },
       "product must be a non-empty kebab-case identifier"},
      {[](BundleProfile& b) { b.extension = ".Merrow-2"; }, nullptr},
      // Moved in whole: GCC 12 takes copying a one-character literal over the old text for an
      // overlapping copy (-Wrestrict).
      {[](BundleProfile& b) { b.extension = std::string(1, '.'); },
       "extension must contain only ASCII letters, digits, or hyphens"},
      {[](BundleProfile& b) { b.extension = "a.b"; },
       "extension must contain only ASCII letters, digits, or hyphens"},
      {[](BundleProfile& b) { b.schema_minimum = 0; }, "schema range must be non-zero and ordered"},
      {[](BundleProfile& b) { b.schema_minimum = 3; }, "schema range must be non-zero and ordered"},
      {[](BundleProfile& b) { b.max_entries = 1; },
       "all limits must be non-zero and max_entries must include two reserved entries"},
      {[](BundleProfile& b) { b.max_original_name_bytes = 0; },
       "all limits must be non-zero and max_entries must include two reserved entries"},
  };
  for (const Case& c : cases) {
    BundleProfile b = project_bundle_profile();
    c.edit(b);
    auto r = validate_bundle_profile(b);
    if (c.reason == nullptr) {
      EXPECT_TRUE(r) << r.error().display();
    } else {
      ASSERT_FALSE(r) << c.reason;
      EXPECT_EQ(r.error().display(), std::string("invalid bundle specification: ") + c.reason);
    }
  }
}

TEST(BundleHeaders, DocumentHeaderChecks) {
  const BundleProfile p = project_bundle_profile();
  struct Case {
    const char* doc;
    bool require_current;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {R"({"product": "merrow", "schemaVersion": 1})", false, nullptr},
      {R"({"product": "merrow", "schemaVersion": 1})", true,
       "project schema version 1 is unsupported; expected 2 through 2"},
      {R"({"product": "merrow", "schemaVersion": 0})", false,
       "project schema version 0 is unsupported; expected 1 through 2"},
      {R"({"product": "other", "schemaVersion": 2})", false,
       "project belongs to 'other', expected 'merrow'"},
      {R"({"schemaVersion": 2})", false, "invalid project document: missing string field 'product'"},
      {R"({"product": "merrow", "schemaVersion": -2})", false,
       "invalid project document: missing unsigned integer field 'schemaVersion'"},
      {R"({"product": "merrow", "schemaVersion": 2.0})", false,
       "invalid project document: missing unsigned integer field 'schemaVersion'"},
      {R"({"product": "merrow", "schemaVersion": 2} {})", false,
       "JSON error while reading the project document header: trailing characters at line 1 "
       "column 43"},
  };
  for (const Case& c : cases) {
    auto r = read_document_header(p, test::bytes_of(c.doc), c.require_current);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(r->product, "merrow");
    } else {
      ASSERT_FALSE(r) << c.doc;
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
}

}  // namespace
}  // namespace project_core::bundle_open_test
