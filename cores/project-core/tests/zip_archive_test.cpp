/*
 * Builds ZIP archives in memory, reads them back and compares content, or the exact error text,
 * with what is expected. Well-formed archives come from write_archive, which drives ZipWriter;
 * damaged ones come from test::build_zip, or from its bytes with single positions altered. Reading
 * goes through ZipReader::open, next_entry, open_entry and read_entry in that order, and a damaged
 * archive is expected to fail at one particular stage. The last test needs no archive and checks
 * the conversion to DOS date and time.
 */
#include "project-core/bundle/zip_archive.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "test_zip_builder.hpp"

namespace project_core {
namespace {

// An entry as the tests state it: content is the expanded bytes, and write_archive compresses them
// when method asks for Deflate.
struct Item {
  std::string name;
  std::vector<std::uint8_t> content;
  std::uint16_t method;
};

// The content is compressed before start_entry because the header passed there already carries the
// CRC-32 and both sizes. The CRC and size describe the expanded bytes, compressed_size the stored
// ones.
std::vector<std::uint8_t> write_archive(const std::vector<Item>& items, ZipWriteOptions options) {
  MemoryZipSink sink;
  ZipWriter w(sink, options);
  for (const Item& it : items) {
    std::vector<std::uint8_t> data =
        it.method == kZipMethodDeflate ? *zip_deflate(it.content) : it.content;
    ZipEntryHeader h;
    h.name = it.name;
    h.method = it.method;
    h.crc32 = zip_crc32(it.content);
    h.size = it.content.size();
    h.compressed_size = data.size();
    EXPECT_TRUE(w.start_entry(h));
    // In two pieces, as a streaming copy does.
    const std::size_t half = data.size() / 2;
    // For an empty stored entry half is 0, so write_data is called twice with an empty span and
    // must accept both.
    EXPECT_TRUE(w.write_data(std::span(data).first(half)));
    EXPECT_TRUE(w.write_data(std::span(data).subspan(half)));
  }
  EXPECT_TRUE(w.finish());
  return sink.bytes();
}

// The same seed gives the same bytes on each run, and random bytes leave Deflate next to nothing
// to shorten.
std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

TEST(ZipArchive, WritesAndReadsBackWithAndWithoutZip64) {
  // Both methods appear with and without content. An empty Deflate entry still has a few stored
  // bytes, so its compressed size is above its expanded size of 0.
  const std::vector<Item> items = {
      {"manifest.json", test::bytes_of(std::string(5000, '{')), kZipMethodDeflate},
      {"empty.json", {}, kZipMethodDeflate},
      {"dir/noise.bin", noise(200000, 1), kZipMethodStored},
      {"zero", {}, kZipMethodStored},
  };
  for (const bool force : {false, true}) {
    const auto bytes = write_archive(items, {.force_zip64 = force});
    MemoryZipSource source(bytes);
    auto reader = ZipReader::open(source);
    ASSERT_TRUE(reader) << reader.error().display();
    ASSERT_EQ(reader->entry_count(), items.size());
    for (const Item& it : items) {
      auto e = reader->next_entry();
      // The first test catches a read error, the second the end of the directory.
      ASSERT_TRUE(e && *e);
      const ZipEntry& entry = **e;
      EXPECT_EQ(entry.name, it.name);
      EXPECT_EQ(entry.method, it.method);
      EXPECT_EQ(entry.size, it.content.size());
      EXPECT_EQ(entry.creator_system(), kZipSystemUnix);
      // The upper 16 bits hold the Unix mode: a regular file that only its owner may read and
      // write. write_archive sets no mode, so this is the writer's default.
      EXPECT_EQ(entry.external_attributes >> 16, 0100600U);
      auto data = reader->open_entry(entry);
      ASSERT_TRUE(data) << data.error().display();
      // A limit one above the declared size keeps the limit itself from being what gives the
      // content its right length.
      auto content = reader->read_entry(entry, *data, entry.size + 1);
      ASSERT_TRUE(content) << content.error().display();
      EXPECT_EQ(*content, it.content) << it.name;
    }
    // Past the last entry the call succeeds with an empty optional; the end is no error.
    auto end = reader->next_entry();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
  }
}

TEST(ZipArchive, MoreThan65535EntriesUseZip64Counts) {
  std::vector<Item> items;
  // The plain end record counts in 16 bits. 65537 cut to 16 bits would read as 1, far from the
  // expected count.
  for (int i = 0; i < 65537; ++i) items.push_back({std::to_string(i), {}, kZipMethodStored});
  const auto bytes = write_archive(items, {});
  MemoryZipSource source(bytes);
  auto reader = ZipReader::open(source);
  ASSERT_TRUE(reader) << reader.error().display();
  EXPECT_EQ(reader->entry_count(), 65537U);
  std::uint64_t n = 0;
  std::string last;
  for (;;) {
    auto e = reader->next_entry();
    ASSERT_TRUE(e);
    if (!*e) break;
    last = (*e)->name;
    ++n;
  }
  EXPECT_EQ(n, 65537U);
  // Names count up from 0, so the last one shows that the directory was walked in written order to
  // its end.
  EXPECT_EQ(last, "65536");
}

// One MiB of zeros shrinks to a small entry. Reaching the limit counts as success and returns the
// first 1000 bytes.
TEST(ZipArchive, ReadingStopsAtTheLimit) {
  const std::vector<std::uint8_t> zeros(1 << 20, 0);
  const auto bytes = write_archive({{"bomb", zeros, kZipMethodDeflate}}, {});
  MemoryZipSource source(bytes);
  auto reader = ZipReader::open(source);
  ASSERT_TRUE(reader);
  const ZipEntry e = **reader->next_entry();
  auto out = reader->read_entry(e, *reader->open_entry(e), 1000);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 1000U);
  // Capacity of at most 65536 bytes shows that the buffer was not reserved from the declared size
  // of 1048576.
  EXPECT_LT(out->capacity(), 65537U);
}

// Archives the reader refuses, with the archive layer's own text.
TEST(ZipArchive, RefusesBrokenStructures) {
  // The base archive has 113 bytes: a 30-byte local header, 5 of name, 5 of data, a 51-byte
  // central record and a 22-byte end record. The offsets below count back from its end.
  test::TestArchive good;
  good.entries.push_back(test::make_entry("a.txt", test::bytes_of("hello")));
  const auto base = test::build_zip(good);

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, "invalid ZIP archive: too short to be a ZIP archive"});
  auto cut = base;
  cut.pop_back();
  cases.push_back({"truncated end record", cut, "invalid ZIP archive: end of central directory record not found"});
  auto trailing = base;
  trailing.push_back('x');
  cases.push_back({"bytes after the end record", trailing,
                   "invalid ZIP archive: end of central directory record not found"});
  auto offset = base;
  // Byte 16 of the end record is the low byte of the directory offset. 40 becomes 41, and 41 + 51
  // = 92 misses the end record at 91.
  offset[offset.size() - 6] ^= 1;  // central directory offset
  cases.push_back({"directory offset", offset,
                   "invalid ZIP archive: central directory does not end where the end record starts"});
  test::TestArchive counted = good;
  // Two records need at least 2 x 46 = 92 bytes, but the directory has 51.
  counted.count = 2;
  cases.push_back({"count above the records", test::build_zip(counted),
                   "invalid ZIP archive: central directory is too small for its entries"});
  test::TestArchive several = good;
  several.entries.push_back(test::make_entry("b.txt", test::bytes_of("b")));
  several.count = 1;
  cases.push_back({"count below the records", test::build_zip(several),
                   "invalid ZIP archive: central directory holds more than its entries"});
  test::TestArchive saturated = good;
  // In a 32-bit size field this value means that the true size is in the ZIP64 extra field, which
  // this entry lacks.
  saturated.entries[0].size = 0xFFFFFFFF;
  cases.push_back({"saturated size without ZIP64", test::build_zip(saturated),
                   "invalid ZIP archive: missing ZIP64 extra field"});
  auto disk = base;
  disk[disk.size() - 18] = 1;  // number of this disk
  cases.push_back({"several disks", disk, "ZIP archives on several disks are not supported"});
  auto signature = base;
  signature[signature.size() - 22 - 46 - 5] ^= 0xFF;  // central record signature
  cases.push_back({"record signature", signature, "invalid ZIP archive: bad central directory record signature"});

  for (const Case& c : cases) {
    MemoryZipSource source(c.bytes);
    // Each case must fail here already, so open has to check the directory records before any
    // entry is asked for.
    auto r = ZipReader::open(source);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().display(), c.error) << c.what;
  }

  // An archive comment (ours have none) moves the end record away from the end.
  auto commented = base;
  // The comment starts with the end record's signature, so a search from the back meets it before
  // the real one. Read as a record, its comment length would be the letters "gn" instead of the 5
  // bytes that remain.
  const std::string comment = "PK\x05\x06 looks like a signature";
  commented[commented.size() - 2] = static_cast<std::uint8_t>(comment.size());
  commented.insert(commented.end(), comment.begin(), comment.end());
  MemoryZipSource source(commented);
  auto r = ZipReader::open(source);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->entry_count(), 1U);
}

TEST(ZipArchive, EntryChecksAndDataErrors) {
  // Returns the content, or the error prefixed with the stage that refused it, so the expectations
  // below pin down the stage as well as the text.
  auto read = [](test::TestArchive a) -> std::string {
    const auto bytes = test::build_zip(a);
    MemoryZipSource source(bytes);
    auto reader = ZipReader::open(source);
    if (!reader) return "open: " + reader.error().display();
    const ZipEntry e = **reader->next_entry();
    auto data = reader->open_entry(e);
    if (!data) return "entry: " + data.error().display();
    auto out = reader->read_entry(e, *data, e.size + 1);
    if (!out) return "read: " + out.error().display();
    return std::string(out->begin(), out->end());
  };
  auto one = [](std::uint16_t method) {
    test::TestArchive a;
    a.entries.push_back(test::make_entry("a.txt", test::bytes_of("hello hello hello"), method));
    return a;
  };
  EXPECT_EQ(read(one(0)), "hello hello hello");
  EXPECT_EQ(read(one(8)), "hello hello hello");

  test::TestArchive crc = one(8);
  // The builder writes this CRC into both headers, so they agree and the mismatch appears only
  // once the data is expanded.
  crc.entries[0].crc = 7;
  EXPECT_EQ(read(crc), "read: CRC-32 mismatch");
  test::TestArchive corrupt = one(8);
  // The low three bits of 0xFF announce a final block of type 3, which Deflate reserves.
  corrupt.entries[0].data = std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(read(corrupt), "read: compressed data is corrupt");
  test::TestArchive truncated = one(8);
  truncated.entries[0].data = *zip_deflate(test::bytes_of("hello hello hello"));
  truncated.entries[0].data->resize(4);
  EXPECT_EQ(read(truncated), "read: compressed data is truncated");
  test::TestArchive stray = one(8);
  stray.entries[0].data = *zip_deflate(test::bytes_of("hello hello hello"));
  stray.entries[0].data->push_back(0);
  EXPECT_EQ(read(stray), "read: compressed data is followed by stray bytes");
  test::TestArchive outside = one(0);
  // Both sizes change together; otherwise the stored entry would be refused for unequal sizes
  // before its data range is looked at.
  outside.entries[0].compressed_size = 1000;
  outside.entries[0].size = 1000;
  EXPECT_EQ(read(outside), "read: ZIP entry data lies outside the archive");
  test::TestArchive stored_sizes = one(0);
  stored_sizes.entries[0].size = 3;
  EXPECT_EQ(read(stored_sizes),
            "entry: invalid ZIP archive: stored entry 'a.txt' has different compressed and "
            "expanded sizes");
  test::TestArchive renamed = one(0);
  renamed.entries[0].local_name = "b.txt";
  EXPECT_EQ(read(renamed),
            "entry: invalid ZIP archive: local header of 'a.txt' disagrees with the central "
            "directory");
  test::TestArchive bad_local = one(0);
  bad_local.corrupt_first_local = true;
  EXPECT_EQ(read(bad_local), "entry: invalid ZIP archive: bad local header signature for 'a.txt'");
  test::TestArchive aes = one(0);
  // Method 99 marks AES encryption. The encryption bit in flags stays clear, so the method alone
  // must lead to this error.
  aes.entries[0].method = 99;
  EXPECT_EQ(read(aes), "entry: ZIP entry 'a.txt' is encrypted");
}

TEST(ZipArchive, DosTimes) {
  // 2024-02-29 13:45:59 UTC
  const ZipDosTime t = zip_dos_time(1709214359);
  // The date packs years since 1980, month and day into 7, 4 and 5 bits. Seconds are stored
  // halved, so 59 becomes 29.
  EXPECT_EQ(t.date, ((2024 - 1980) << 9) | (2 << 5) | 29);
  EXPECT_EQ(t.time, (13 << 11) | (45 << 5) | 29);
  const ZipDosTime early = zip_dos_time(0);  // 1970: not representable
  // 0x21 is (1 << 5) | 1, the first of January 1980, the earliest date the format can hold.
  EXPECT_EQ(early.date, 0x21);
  EXPECT_EQ(early.time, 0);
  const ZipDosTime late = zip_dos_time(4354819200);  // 2108-01-01
  // Seven bits of year end at 2107. 2108 would need 128, so it gets the same substitute date
  // instead of wrapping.
  EXPECT_EQ(late.date, 0x21);
}

}  // namespace
}  // namespace project_core
