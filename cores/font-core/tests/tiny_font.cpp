/*
 * Builds test fonts in memory and puts fixtures on disk. Each font table is filled in its own
 * big-endian byte buffer, then a directory with checksums and offsets is written, followed by the
 * padded tables in the same order. The glyph count derived from the code points must agree across
 * the metrics, location and character map tables. The file helpers create parent folders first and
 * set modes explicitly.
 */
#include "tiny_font.hpp"

#include <brotli/encode.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

namespace font_core::test_support {
namespace {

struct Writer {
  std::vector<unsigned char> b;
  // Keeps only the low 16 bits, so wrapped negative values can be passed in.
  void u16(unsigned v) {
    b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
    b.push_back(static_cast<unsigned char>(v & 0xFF));
  }
  void u32(std::uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  }
  void zeros(std::size_t n) { b.insert(b.end(), n, 0); }
};

// Sums big-endian 32-bit words modulo 2^32; missing bytes of a short last word count as zero,
// matching the padding written after each table.
std::uint32_t checksum(const std::vector<unsigned char>& t) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < t.size(); i += 4) {
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 4; ++k) word = (word << 8) | (i + k < t.size() ? t[i + k] : 0u);
    sum += word;
  }
  return sum;
}

}  // namespace

std::vector<unsigned char> tiny_font(std::span<const char32_t> mapped_in) {
  std::vector<char32_t> mapped(mapped_in.begin(), mapped_in.end());
  // Format 4 segments must ascend by end code. Glyph ids therefore follow sorted order, not the
  // caller's order.
  std::sort(mapped.begin(), mapped.end());
  const unsigned glyphs = static_cast<unsigned>(mapped.size()) + 1;  // .notdef first

  Writer head;
  head.u32(0x00010000); head.u32(0x00010000); head.u32(0); head.u32(0x5F0F3CF5);
  head.u16(0); head.u16(1000); head.zeros(16);  // flags, units per em, created, modified
  head.u16(0); head.u16(0); head.u16(1000); head.u16(1000);  // bounding box
  head.u16(0); head.u16(8); head.u16(2); head.u16(0); head.u16(0);  // style, ppem, hint, short loca

  Writer hhea;
  // 0x10000 - 200 is -200 as a 16-bit two's complement descender.
  hhea.u32(0x00010000); hhea.u16(800); hhea.u16(0x10000 - 200); hhea.u16(0); hhea.u16(1000);
  hhea.zeros(6); hhea.u16(1); hhea.zeros(2 + 2 + 8 + 2); hhea.u16(glyphs);

  Writer maxp;
  maxp.u32(0x00010000); maxp.u16(glyphs); maxp.zeros(8); maxp.u16(2); maxp.zeros(16);

  Writer hmtx;
  for (unsigned g = 0; g < glyphs; ++g) { hmtx.u16(1000); hmtx.u16(0); }

  Writer cmap;
  // One segment per code point plus the mandatory closing 0xFFFF segment.
  const unsigned segs = static_cast<unsigned>(mapped.size()) + 1;
  unsigned power = 1, log2 = 0;
  // Finds the largest power of two not above segs for the search fields: 3 segments give power 2
  // and log2 1, hence 4, 1 and 2.
  while (power * 2 <= segs) { power *= 2; ++log2; }
  cmap.u16(0); cmap.u16(1); cmap.u16(3); cmap.u16(1); cmap.u32(12);
  cmap.u16(4); cmap.u16(16 + 8 * segs); cmap.u16(0); cmap.u16(segs * 2);
  cmap.u16(power * 2); cmap.u16(log2); cmap.u16(segs * 2 - power * 2);
  for (const char32_t c : mapped) cmap.u16(static_cast<unsigned>(c));
  cmap.u16(0xFFFF); cmap.u16(0);
  for (const char32_t c : mapped) cmap.u16(static_cast<unsigned>(c));
  cmap.u16(0xFFFF);
  // The delta is added to the code modulo 65536 to give glyph i + 1: for U+0041 at index 0 it is
  // 0xFFC0, and 0x41 + 0xFFC0 wraps to 1.
  for (unsigned i = 0; i < mapped.size(); ++i) cmap.u16((i + 1 - static_cast<unsigned>(mapped[i])) & 0xFFFF);
  // Delta 1 wraps 0xFFFF to glyph 0.
  cmap.u16(1);
  for (unsigned i = 0; i < segs; ++i) cmap.u16(0);

  Writer loca;
  // Needs one entry more than there are glyphs; equal neighbouring offsets make every glyph empty,
  // so glyf holds no bytes.
  for (unsigned g = 0; g <= glyphs; ++g) loca.u16(0);
  Writer glyf;
  Writer name;
  name.u16(0); name.u16(0); name.u16(6);
  Writer post;
  post.u32(0x00030000); post.zeros(28);

  // Tags stay in ascending order, as directory lookup expects.
  const std::pair<const char*, const std::vector<unsigned char>*> tables[] = {
      {"cmap", &cmap.b}, {"glyf", &glyf.b}, {"head", &head.b}, {"hhea", &hhea.b}, {"hmtx", &hmtx.b},
      {"loca", &loca.b}, {"maxp", &maxp.b}, {"name", &name.b}, {"post", &post.b}};
  constexpr unsigned n = 9;
  Writer out;
  out.u32(0x00010000); out.u16(n); out.u16(128); out.u16(3); out.u16(n * 16 - 128);
  // Data starts after the 12-byte header and nine 16-byte records, at 156.
  std::uint32_t offset = 12 + 16 * n;
  for (const auto& [tag, data] : tables) {
    for (int k = 0; k < 4; ++k) out.b.push_back(static_cast<unsigned char>(tag[k]));
    out.u32(checksum(*data)); out.u32(offset); out.u32(static_cast<std::uint32_t>(data->size()));
    offset += static_cast<std::uint32_t>((data->size() + 3) / 4 * 4);
  }
  for (const auto& [tag, data] : tables) {
    out.b.insert(out.b.end(), data->begin(), data->end());
    // The outer modulo adds nothing to an aligned table; the 6-byte name table gets 2 bytes.
    out.zeros((4 - data->size() % 4) % 4);
  }
  return out.b;
}

std::vector<unsigned char> tiny_cjk_font() {
  static constexpr char32_t kMapped[] = {U'A', U'\u4E2D'};
  return tiny_font(kMapped);
}

std::vector<unsigned char> brotli(std::span<const unsigned char> bytes) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64);
  // Passed in as the capacity, returned as the encoded length.
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(), &size,
                             out.data()))
    throw std::runtime_error("brotli encoding failed");
  out.resize(size);
  return out;
}

void make_dirs(const std::filesystem::path& path) {
  std::filesystem::path at;
  for (const auto& part : path) {
    at /= part;
    // Existing folders keep their mode; new ones get chmod because the umask can narrow the
    // creation mode.
    if (!std::filesystem::exists(at)) {
      std::filesystem::create_directory(at);
      ::chmod(at.c_str(), 0755);
    }
  }
}

void write_file(const std::filesystem::path& path, std::span<const unsigned char> bytes, mode_t mode) {
  make_dirs(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes buffered data, so the check below also catches late write failures.
  f.close();
  if (!f) throw std::runtime_error("cannot write " + path.string());
  ::chmod(path.c_str(), mode);
}

void write_file(const std::filesystem::path& path, std::string_view text, mode_t mode) {
  write_file(path, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()), mode);
}

}  // namespace font_core::test_support
