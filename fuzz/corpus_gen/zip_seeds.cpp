// ZIP seeds beyond the bundles: archives from our writer (empty, stored, deflated, forced
// ZIP64 records) and, from the ZIP tests' hostile builder, records that disagree with each
// other in the ways the reader checks (CRC, local name, entry count, encryption flag, an
// unknown method, creator systems and file types).
#include <string>

#include "project-core/bundle/zip_archive.hpp"
#include "seed_files.hpp"
#include "test_zip_builder.hpp"

namespace corpus_gen {

namespace {

Bytes text_bytes(std::size_t lines) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i)
    text += "line " + std::to_string(i) + " of a small text entry\n";
  return bytes_of(text);
}

Bytes archive_of(const std::vector<std::pair<std::string, Bytes>>& files, bool force_zip64) {
  project_core::test::TestArchive plain;
  for (const auto& [name, content] : files)
    plain.entries.push_back(project_core::test::make_entry(name, content));
  return rewrite_zip(project_core::test::build_zip(plain),
                     Rewrite{Rewrite::Method::Keep, force_zip64});
}

}  // namespace

void write_zip_seeds(const SeedDir& out) {
  out.write("empty.zip", archive_of({}, false));
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"notes.txt", text_bytes(40)}, {"folder/inner.bin", Bytes{0, 1, 2, 3, 255}}, {"empty", {}}};
  out.write("stored.zip", archive_of(files, false));
  out.write("stored-zip64.zip", archive_of(files, true));
  out.write("deflated.zip",
            rewrite_zip(archive_of(files, false), Rewrite{Rewrite::Method::Deflate, false}));
  out.write("deflated-zip64.zip",
            rewrite_zip(archive_of(files, false), Rewrite{Rewrite::Method::Deflate, true}));

  // Disagreements, one per archive, each next to a sound entry.
  auto with = [&](auto change) {
    project_core::test::TestArchive a;
    a.entries.push_back(project_core::test::make_entry("a.txt", text_bytes(3), 8));
    a.entries.push_back(project_core::test::make_entry("b.txt", text_bytes(2)));
    change(a);
    return project_core::test::build_zip(a);
  };
  out.write("local-zip64-extra.zip",
            with([](project_core::test::TestArchive& a) { a.entries[1].zip64 = true; }));
  out.write("wrong-crc.zip",
            with([](project_core::test::TestArchive& a) { a.entries[0].crc = 0x12345678; }));
  out.write("local-name-differs.zip",
            with([](project_core::test::TestArchive& a) { a.entries[1].local_name = "c.txt"; }));
  out.write("count-differs.zip", with([](project_core::test::TestArchive& a) { a.count = 3; }));
  out.write("encrypted.zip",
            with([](project_core::test::TestArchive& a) { a.entries[1].flags = 0x0801; }));
  out.write("method-bzip2.zip",
            with([](project_core::test::TestArchive& a) { a.entries[1].method = 12; }));
  out.write("msdos-creator.zip", with([](project_core::test::TestArchive& a) {
              a.entries[1].made_by = 0x0014;
              a.entries[1].external = 0x20;  // archive bit
            }));
  out.write("symlink.zip", with([](project_core::test::TestArchive& a) {
              a.entries[1].external = std::uint32_t{0120777} << 16;
            }));
  out.write("directory.zip", with([](project_core::test::TestArchive& a) {
              a.entries[1] = project_core::test::make_entry("dir/", {});
              a.entries[1].external = std::uint32_t{040755} << 16;
            }));
  out.write("size-differs.zip",
            with([](project_core::test::TestArchive& a) { a.entries[0].size = 10; }));
}

}  // namespace corpus_gen
