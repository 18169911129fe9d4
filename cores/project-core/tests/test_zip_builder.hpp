// A small ZIP builder for hostile archives: every field of every record can be set to a
// value no honest writer produces. Independent of the writer under test except for the
// Deflate call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project-core/bundle/zip_archive.hpp"

namespace project_core::test {

struct TestEntry {
  std::string name;
  std::vector<std::uint8_t> content;  // the expanded bytes
  std::uint16_t method = 0;           // 8: the builder deflates; others: content goes in raw
  std::uint16_t flags = 0x0800;
  std::uint16_t made_by = 0x031E;                       // Unix
  std::uint32_t external = std::uint32_t{0100644} << 16;  // a regular file
  // Values written in place of the true ones, in both headers.
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> compressed_size;
  std::optional<std::uint32_t> crc;
  std::optional<std::vector<std::uint8_t>> data;  // the stored bytes in place of the content's
  std::optional<std::string> local_name;          // a local header that disagrees
  std::optional<std::uint64_t> local_size;        // likewise for the expanded size
  bool zip64 = false;                             // sizes in ZIP64 extra fields
};

inline TestEntry make_entry(std::string name, std::vector<std::uint8_t> content,
                            std::uint16_t method = 0) {
  TestEntry e;
  e.name = std::move(name);
  e.content = std::move(content);
  e.method = method;
  return e;
}

struct TestArchive {
  std::vector<TestEntry> entries;
  std::optional<std::uint16_t> count;  // the end record's entry count
  bool corrupt_first_local = false;    // break the first local header's signature
};

inline std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

inline std::vector<std::uint8_t> build_zip(const TestArchive& archive) {
  auto p16 = [](std::vector<std::uint8_t>& o, std::uint64_t v) {
    for (int i = 0; i < 2; ++i) o.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto p32 = [](std::vector<std::uint8_t>& o, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto p64 = [](std::vector<std::uint8_t>& o, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) o.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> cd;
  for (const TestEntry& e : archive.entries) {
    std::vector<std::uint8_t> data;
    if (e.data) {
      data = *e.data;
    } else if (e.method == 8) {
      data = *zip_deflate(e.content);
    } else {
      data = e.content;
    }
    const std::uint64_t size = e.size.value_or(e.content.size());
    const std::uint64_t csize = e.compressed_size.value_or(data.size());
    const std::uint32_t crc = e.crc.value_or(zip_crc32(e.content));
    const std::uint64_t offset = out.size();
    const std::string& lname = e.local_name ? *e.local_name : e.name;

    if (archive.corrupt_first_local && offset == 0) {
      p32(out, 0x12345678);
    } else {
      p32(out, 0x04034b50);
    }
    p16(out, e.zip64 ? 45 : 20);
    p16(out, e.flags);
    p16(out, e.method);
    p16(out, 0);
    p16(out, 0x21);
    p32(out, crc);
    const std::uint64_t lsize = e.local_size.value_or(size);
    p32(out, e.zip64 ? 0xFFFFFFFF : csize);
    p32(out, e.zip64 ? 0xFFFFFFFF : lsize);
    p16(out, lname.size());
    p16(out, e.zip64 ? 20 : 0);
    out.insert(out.end(), lname.begin(), lname.end());
    if (e.zip64) {
      p16(out, 1);
      p16(out, 16);
      p64(out, lsize);
      p64(out, csize);
    }
    out.insert(out.end(), data.begin(), data.end());

    p32(cd, 0x02014b50);
    p16(cd, e.made_by);
    p16(cd, e.zip64 ? 45 : 20);
    p16(cd, e.flags);
    p16(cd, e.method);
    p16(cd, 0);
    p16(cd, 0x21);
    p32(cd, crc);
    p32(cd, e.zip64 ? 0xFFFFFFFF : csize);
    p32(cd, e.zip64 ? 0xFFFFFFFF : size);
    p16(cd, e.name.size());
    p16(cd, e.zip64 ? 20 : 0);
    p16(cd, 0);
    p16(cd, 0);
    p16(cd, 0);
    p32(cd, e.external);
    p32(cd, offset);
    cd.insert(cd.end(), e.name.begin(), e.name.end());
    if (e.zip64) {
      p16(cd, 1);
      p16(cd, 16);
      p64(cd, size);
      p64(cd, csize);
    }
  }
  const std::uint64_t cd_offset = out.size();
  out.insert(out.end(), cd.begin(), cd.end());
  const std::uint16_t count = archive.count.value_or(static_cast<std::uint16_t>(archive.entries.size()));
  p32(out, 0x06054b50);
  p16(out, 0);
  p16(out, 0);
  p16(out, count);
  p16(out, count);
  p32(out, cd.size());
  p32(out, cd_offset);
  p16(out, 0);
  return out;
}

}  // namespace project_core::test
