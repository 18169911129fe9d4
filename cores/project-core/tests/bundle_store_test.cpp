// Writing bundles: layout, targets, refusals, and files that change under the writer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../src/files/outside_file.hpp"
#include "project-core/bundle/project_bundle.hpp"
#include "project-core/files/sha256.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "test_zip_builder.hpp"

namespace project_core {
namespace {

nlohmann::ordered_json document(std::uint64_t schema = 2, std::string product = "merrow") {
  return {{"product", std::move(product)}, {"schemaVersion", schema}, {"revision", 3},
          {"project", {{"name", "Take 1"}, {"gain", 0.5}}}};
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void spit(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Everything in the directory except the given names: leftovers of failed writes.
std::vector<std::string> others(const std::filesystem::path& dir,
                                const std::vector<std::string>& expected) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) out.push_back(name);
  }
  return out;
}

struct ZipView {
  std::vector<ZipEntry> entries;
};

ZipView list_zip(const std::filesystem::path& p) {
  const std::vector<std::uint8_t> bytes = test::bytes_of(slurp(p));
  MemoryZipSource source(bytes);
  ZipView v;
  auto reader = ZipReader::open(source);
  EXPECT_TRUE(reader);
  if (!reader) return v;
  for (;;) {
    auto e = reader->next_entry();
    if (!e || !*e) break;
    v.entries.push_back(**e);
  }
  return v;
}

class BundleStore : public ::testing::Test {
 protected:
  scratch_dir::ScratchDir dir_;
};

TEST_F(BundleStore, WritesTheLayoutAndOpensAgain) {
  const auto local = dir_.path() / "take.wav";
  spit(local, std::string(100000, 'w'));
  std::vector<AssetInput> assets;
  assets.push_back(new_memory_entry(test::bytes_of("{\"b\":1}"), "analysis/b.json",
                                    "analysis-b.json", "application/json"));
  assets.push_back({"audio/take.wav", "take.wav", "audio/wav", local});
  assets.push_back(new_memory_entry(test::bytes_of("{\"a\":1}"), "analysis/a.json",
                                    "analysis-a.json", "application/json"));

  auto written = store_project_bundle(project_bundle_profile(), dir_.path() / "song", document(),
                                      std::move(assets));
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(*written, dir_.path() / "song.merrow");

  const ZipView zip = list_zip(*written);
  std::vector<std::string> names;
  for (const ZipEntry& e : zip.entries) {
    names.push_back(e.name);
    EXPECT_EQ(e.creator_system(), kZipSystemUnix);
    EXPECT_EQ(e.external_attributes >> 16, 0100600U) << e.name;
    EXPECT_NE(e.dos_date, 0x21) << "the time of writing";
    const bool json = e.name == "manifest.json" || e.name == "project.json";
    EXPECT_EQ(e.method, json ? kZipMethodDeflate : kZipMethodStored) << e.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"manifest.json", "project.json", "analysis/a.json",
                                             "analysis/b.json", "audio/take.wav"}));

  auto opened = open_project_bundle(project_bundle_profile(), *written);
  ASSERT_TRUE(opened) << opened.error().display();
  const BundleManifest& m = opened->manifest;
  EXPECT_EQ(m.bundle_version, 1U);
  EXPECT_EQ(m.product, "merrow");
  EXPECT_EQ(m.document_schema_version, 2U);
  ASSERT_EQ(m.assets.size(), 3U);
  EXPECT_EQ(m.assets[0].entry, "analysis/a.json");
  EXPECT_EQ(m.assets[2].sha256, sha256_hex(test::bytes_of(std::string(100000, 'w'))));
  EXPECT_EQ(opened->document.at("project").at("gain"), 0.5);
  auto wav = read_declared_asset(*opened, "audio/take.wav");
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->size(), 100000U);

  // The document entry is exactly the pretty text of the document.
  EXPECT_EQ(m.document.size_bytes, json_text(document(), JsonStyle::Pretty)->size());
  EXPECT_EQ(others(dir_.path(), {"song.merrow", "take.wav"}), std::vector<std::string>{});
}

TEST_F(BundleStore, JsonEntriesThatWouldBreakTheRatioAreStored) {
  nlohmann::ordered_json doc = document();
  doc["padding"] = std::string(200000, 'a');
  auto written = store_project_bundle(project_bundle_profile(), dir_.path() / "big.merrow", doc, {});
  ASSERT_TRUE(written) << written.error().display();
  const ZipView zip = list_zip(*written);
  ASSERT_EQ(zip.entries.size(), 2U);
  EXPECT_EQ(zip.entries[0].method, kZipMethodDeflate);
  EXPECT_EQ(zip.entries[1].method, kZipMethodStored);
  EXPECT_TRUE(open_project_bundle(project_bundle_profile(), *written));

  // Entries up to the ratio in length are Deflate without measuring (they cannot break it);
  // longer ones are measured.
  const BundleProfile p = project_bundle_profile();
  EXPECT_EQ(*choose_entry_compression(p, "project.json", test::bytes_of(std::string(200, 'a'))),
            EntryCompression::Deflate);
  EXPECT_EQ(*choose_entry_compression(p, "project.json", test::bytes_of(std::string(100000, 'a'))),
            EntryCompression::Stored);
  std::string digests;
  for (int i = 0; i < 40; ++i) digests += sha256_hex(test::bytes_of(std::to_string(i)));
  EXPECT_EQ(*choose_entry_compression(p, "manifest.json", test::bytes_of(digests)),
            EntryCompression::Deflate);
}

TEST_F(BundleStore, TargetsGetTheExtension) {
  const BundleProfile p = project_bundle_profile();
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {{"a", "a.merrow"},       {"a.zip", "a.merrow"}, {"a.MeRRow", "a.MeRRow"},
                        {"a.tar.gz", "a.tar.merrow"}, {".hidden", ".hidden.merrow"}};
  for (const Case& c : cases) {
    auto t = locate_bundle_target(p, dir_.path() / c.in);
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(t->filename().string(), c.out);
  }
  auto rel = locate_bundle_target(p, "relative");
  ASSERT_TRUE(rel);
  EXPECT_EQ(*rel, std::filesystem::path("relative.merrow"));

  const auto nowhere = dir_.path() / "nowhere";
  auto missing = locate_bundle_target(p, nowhere / "a.merrow");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "I/O error while locating the bundle directory at " +
                                           nowhere.string() + ": bundle directory does not exist");
  EXPECT_EQ(missing.error().io.kind, IoErrorKind::NotFound);
  for (const auto& bad : {dir_.path() / "sub/", dir_.path() / "..", std::filesystem::path(".")}) {
    auto r = locate_bundle_target(p, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), "invalid bundle specification: bundle target must have a file name");
  }
}

struct StoreRow {
  const char* what;
  std::function<std::vector<AssetInput>(const std::filesystem::path& dir)> assets;
  std::string error;  // a trailing '*' matches any rest
  nlohmann::ordered_json doc = document();
  std::function<void(BundleProfile&)> edit_profile = {};
};

AssetInput mem(std::string entry, std::string content = "x", std::string original = "o.json",
               std::string media = "application/json") {
  return new_memory_entry(test::bytes_of(content), std::move(entry), std::move(original),
                          std::move(media));
}

TEST_F(BundleStore, RefusesAndLeavesTheDestinationAlone) {
  const std::vector<StoreRow> rows = {
      {"old schema", [](auto&) { return std::vector<AssetInput>{}; },
       "project schema version 1 is unsupported; expected 2 through 2", document(1)},
      {"other product", [](auto&) { return std::vector<AssetInput>{}; },
       "project belongs to 'tessa', expected 'merrow'", document(2, "tessa")},
      {"document not UTF-8", [](auto&) { return std::vector<AssetInput>{}; },
       "JSON error while serializing the project document: string is not valid UTF-8",
       {{"product", "merrow"}, {"schemaVersion", 2}, {"path", "a\xff"}}},
      {"reserved name", [](auto&) { return std::vector<AssetInput>{mem("MANIFEST.json")}; },
       "ZIP entry 'MANIFEST.json' is reserved by the project bundle format"},
      {"unsafe name", [](auto&) { return std::vector<AssetInput>{mem("a/../b")}; },
       "unsafe ZIP entry path 'a/../b'"},
      {"duplicate ignoring case",
       [](auto&) { return std::vector<AssetInput>{mem("data/a.json"), mem("Data/A.json")}; },
       "duplicate ZIP entry 'Data/A.json'"},
      {"original name", [](auto&) { return std::vector<AssetInput>{mem("a", "x", "..")}; },
       "unsafe original asset name '..'"},
      {"media type", [](auto&) { return std::vector<AssetInput>{mem("a", "x", "o", "text/\x01")}; },
       "asset 'a' has invalid media type 'text/\\x01'"},  // the control byte shown escaped
      {"asset too large", [](auto&) { return std::vector<AssetInput>{mem("a", "xyzw")}; },
       "entry 'a' has 4 bytes; maximum is 3", document(),
       [](BundleProfile& p) { p.max_entry_bytes = 3; }},
      {"too many entries",
       [](auto&) { return std::vector<AssetInput>{mem("a"), mem("b")}; },
       "bundle has 4 entries; maximum is 3", document(), [](BundleProfile& p) { p.max_entries = 3; }},
      {"document too large", [](auto&) { return std::vector<AssetInput>{}; },
       "entry 'project.json' has *", document(), [](BundleProfile& p) { p.max_document_bytes = 20; }},
      {"manifest too large", [](auto&) { return std::vector<AssetInput>{}; },
       "entry 'manifest.json' has *", document(), [](BundleProfile& p) { p.max_manifest_bytes = 20; }},
      {"total too large", [](auto&) { return std::vector<AssetInput>{}; }, "bundle expands to *",
       document(), [](BundleProfile& p) { p.max_total_bytes = 50; }},
      {"invalid profile", [](auto&) { return std::vector<AssetInput>{}; },
       "invalid bundle specification: schema range must be non-zero and ordered", document(),
       [](BundleProfile& p) { p.schema_minimum = 0; }},
      {"missing local file",
       [](const std::filesystem::path& d) {
         return std::vector<AssetInput>{{"a", "a.wav", "audio/wav", d / "gone.wav"}};
       },
       "I/O error while opening a local asset at *"},
      {"FIFO as a local asset",
       [](const std::filesystem::path& d) {
         EXPECT_EQ(::mkfifo((d / "pipe.wav").c_str(), 0600), 0);
         return std::vector<AssetInput>{{"a", "a.wav", "audio/wav", d / "pipe.wav"}};
       },
       "ZIP entry 'a' is not a regular file"},
      {"directory as a local asset",
       [](const std::filesystem::path& d) {
         std::filesystem::create_directory(d / "folder");
         return std::vector<AssetInput>{{"a", "a.wav", "audio/wav", d / "folder"}};
       },
       "ZIP entry 'a' is not a regular file"},
  };
  for (const StoreRow& row : rows) {
    scratch_dir::ScratchDir dir;
    const auto dest = dir.path() / "p.merrow";
    spit(dest, "previous");
    BundleProfile profile = project_bundle_profile();
    if (row.edit_profile) row.edit_profile(profile);
    auto r = store_project_bundle(profile, dest, row.doc, row.assets(dir.path()));
    ASSERT_FALSE(r) << row.what;
    const std::string got = r.error().display();
    if (row.error.ends_with('*')) {
      EXPECT_TRUE(got.starts_with(row.error.substr(0, row.error.size() - 1))) << row.what << ": " << got;
    } else {
      EXPECT_EQ(got, row.error) << row.what;
    }
    EXPECT_EQ(slurp(dest), "previous") << row.what;
    EXPECT_EQ(others(dir.path(), {"p.merrow", "pipe.wav", "folder"}), std::vector<std::string>{})
        << row.what;
  }
}

TEST_F(BundleStore, ALocalAssetChangedAfterPreparationFailsTheWrite) {
  struct Case {
    const char* what;
    std::string after;
    std::string error;
  };
  const Case cases[] = {
      {"grew", "0123456789ab", "entry 'audio/a.wav' has 12 bytes; expected 10"},
      {"shrank", "0123", "entry 'audio/a.wav' has 4 bytes; expected 10"},
      {"same size, other bytes", "9876543210", "entry 'audio/a.wav' failed SHA-256 verification"},
  };
  for (const Case& c : cases) {
    const auto local = dir_.path() / "a.wav";
    const auto dest = dir_.path() / "p.merrow";
    spit(local, "0123456789");
    spit(dest, "previous");
    std::vector<AssetInput> in;
    in.push_back({"audio/a.wav", "a.wav", "audio/wav", local});
    auto prepared = prepare_assets(project_bundle_profile(), std::move(in));
    ASSERT_TRUE(prepared) << prepared.error().display();
    EXPECT_EQ((*prepared)[0].record.size_bytes, 10U);
    EXPECT_EQ((*prepared)[0].record.sha256, sha256_hex(test::bytes_of("0123456789")));
    // Rewrite the same file in place (the open descriptor sees the new bytes).
    {
      std::ofstream out(local, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
      out << c.after;
    }
    const std::string doc = R"({"product":"merrow","schemaVersion":2})";
    auto r = write_bundle_entries(dest, test::bytes_of("{}"), EntryCompression::Deflate,
                                  test::bytes_of(doc), EntryCompression::Deflate, *prepared);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().display(), c.error) << c.what;
    EXPECT_EQ(slurp(dest), "previous") << c.what;
    EXPECT_EQ(others(dir_.path(), {"p.merrow", "a.wav"}), std::vector<std::string>{}) << c.what;
  }
}

TEST_F(BundleStore, HashesLocalFilesFromTheirStart) {
  const auto local = dir_.path() / "big.bin";
  std::string content;
  for (int i = 0; i < 70000; ++i) content.push_back(static_cast<char>(i * 7));
  spit(local, content);
  auto fd = open_outside_file(local);
  ASSERT_TRUE(fd);
  ASSERT_EQ(::lseek(fd->get(), 1234, SEEK_SET), 1234);
  auto h = hash_local_asset(fd->get(), local);
  ASSERT_TRUE(h) << h.error().display();
  EXPECT_EQ(*h, sha256_hex(test::bytes_of(content)));
  EXPECT_EQ(::lseek(fd->get(), 0, SEEK_CUR), 0) << "left at its start";
  auto bad = hash_local_asset(-1, local);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(),
            "I/O error while rewinding a local asset at " + local.string() + ": Bad file descriptor");
}

TEST(BundleErrors, EveryKindHasItsText) {
  IoError io = io_error(IoErrorKind::Other, "disk on fire");
  struct Row {
    BundleError e;
    const char* text;
  };
  const Row rows[] = {
      {BundleError::invalid_spec("r"), "invalid bundle specification: r"},
      {BundleError::invalid_document("r"), "invalid project document: r"},
      {BundleError::wrong_product("merrow", "x"), "project belongs to 'x', expected 'merrow'"},
      {BundleError::unsupported_schema(9, 1, 2), "project schema version 9 is unsupported; expected 1 through 2"},
      {BundleError::unsupported_bundle_version(2, 1), "bundle format version 2 is unsupported; expected 1"},
      {BundleError::for_entry(BundleErrorKind::UnsafeEntryPath, "/a"), "unsafe ZIP entry path '/a'"},
      {BundleError::for_entry(BundleErrorKind::ReservedEntry, "e"), "ZIP entry 'e' is reserved by the project bundle format"},
      {BundleError::for_entry(BundleErrorKind::DuplicateEntry, "e"), "duplicate ZIP entry 'e'"},
      {BundleError::invalid_original_name("n"), "unsafe original asset name 'n'"},
      {BundleError::invalid_media_type("e", "m"), "asset 'e' has invalid media type 'm'"},
      {BundleError::for_entry(BundleErrorKind::InvalidSha256, "e"), "entry 'e' has an invalid SHA-256 digest"},
      {BundleError::too_many_entries(65, 64), "bundle has 65 entries; maximum is 64"},
      {BundleError::entry_too_large("e", 5, 4), "entry 'e' has 5 bytes; maximum is 4"},
      {BundleError::total_size_exceeded(5, 4), "bundle expands to 5 bytes; maximum is 4"},
      {BundleError::compression_ratio_exceeded("e", 2000, 9, 200), "entry 'e' expands from 9 to 2000 bytes, above the 200:1 limit"},
      {BundleError::for_entry(BundleErrorKind::UnsupportedCompression, "e"), "entry 'e' uses unsupported ZIP compression"},
      {BundleError::for_entry(BundleErrorKind::CompressedAsset, "e"), "asset entry 'e' must be stored without ZIP compression"},
      {BundleError::for_entry(BundleErrorKind::NonRegularEntry, "e"), "ZIP entry 'e' is not a regular file"},
      {BundleError::for_entry(BundleErrorKind::MissingEntry, "e"), "bundle is missing entry 'e'"},
      {BundleError::for_entry(BundleErrorKind::UnexpectedEntry, "e"), "bundle contains unreferenced entry 'e'"},
      {BundleError::size_mismatch("e", 5, 4), "entry 'e' has 4 bytes; expected 5"},
      {BundleError::for_entry(BundleErrorKind::DigestMismatch, "e"), "entry 'e' failed SHA-256 verification"},
      {BundleError::for_entry(BundleErrorKind::AssetNotFound, "e"), "bundle has no declared asset 'e'"},
      {BundleError::size_overflow(), "bundle size calculation overflowed"},
      {BundleError::io_failure(kBundleStepPublish, "/x/p.merrow", io), "I/O error while publishing the project bundle at /x/p.merrow: disk on fire"},
      {BundleError::zip_failure(kBundleStepFinish, ZipError::from_io(io)), "ZIP error while finishing the project bundle: disk on fire"},
      {BundleError::json_failure(kBundleStepManifest, JsonError::missing_field("assets")), "JSON error while deserializing the bundle manifest: missing field `assets`"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.e.display(), r.text);
}

}  // namespace
}  // namespace project_core
