/*
 * Converts frames of 32-bit pixel words to PNG files and back. Writing lays the pixels out as rows
 * behind a filter byte, deflates them as one block and wraps that in length, type, data and CRC
 * chunks. Reading walks the chunks, joins the compressed data, inflates it and undoes the row
 * filters from top to bottom. Both directions go through R, G, B, A byte order and report failure
 * by return value.
 */
#include "png_io.hpp"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace raster_kit::test_support {

namespace {

const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// PNG integers are big-endian, so the high byte goes first: 300 becomes 0, 0, 1, 44.
void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(v >> s));
}

std::uint32_t get32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The length counts the data alone, while the CRC covers type and data. That is why `start` is
// taken after the length has been written.
void chunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  put32(out, static_cast<std::uint32_t>(crc));
}

std::uint32_t to_rgba(std::uint32_t p, ChannelOrder order) {
  return order == ChannelOrder::Bgra ? swap_red_blue(p) : p;
}

// Undoes a row's filter in place (`row` starts with its filter byte); `above` is the row
// before, already unfiltered, or null for the first.
bool unfilter_row(unsigned char* row, const unsigned char* above, std::size_t bytes) {
  const unsigned char filter = row[0];
  unsigned char* p = row + 1;
  // Filters look back one whole pixel, so each channel is predicted from the same channel of its
  // left neighbour.
  constexpr std::size_t kPixel = 4;
  for (std::size_t i = 0; i < bytes; ++i) {
    // Left, above and above-left bytes; neighbours outside the picture count as 0. The left ones
    // were already restored by earlier turns of this loop.
    const int a = i >= kPixel ? p[i - kPixel] : 0;
    const int b = above ? above[i] : 0;
    const int c = above && i >= kPixel ? above[i - kPixel] : 0;
    int predicted = 0;
    switch (filter) {
      case 0: predicted = 0; break;
      case 1: predicted = a; break;
      case 2: predicted = b; break;
      case 3: predicted = (a + b) / 2; break;
      case 4: {
        const int estimate = a + b - c;
        // Takes the neighbour nearest to a + b - c, ties going to a, then b. With a = 50, b = 60,
        // c = 40 the estimate is 70, the distances are 20, 10 and 30, and b is used.
        const int pa = std::abs(estimate - a), pb = std::abs(estimate - b), pc = std::abs(estimate - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        break;
      }
      default: return false;
    }
    // The sum wraps modulo 256, as the filters require: 250 + 10 gives 4.
    p[i] = static_cast<unsigned char>(p[i] + predicted);
  }
  return true;
}

}  // namespace

// `image.words` must hold at least width * height words.
bool write_png(const std::string& path, const PngImage& image, ChannelOrder order) {
  std::vector<unsigned char> raw;
  raw.reserve(image.height * (1 + image.width * 4));
  for (std::size_t y = 0; y < image.height; ++y) {
    raw.push_back(0);
    for (std::size_t x = 0; x < image.width; ++x) {
      const std::uint32_t p = to_rgba(image.words[y * image.width + x], order);
      // Shifting out the low byte first gives R, G, B, A whatever the host's byte order.
      for (int b = 0; b < 4; ++b) raw.push_back(static_cast<unsigned char>(p >> (8 * b)));
    }
  }
  // `packed_len` goes in as the capacity and comes back as the size used, hence the resize below.
  uLongf packed_len = compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> packed(packed_len);
  if (compress2(packed.data(), &packed_len, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
    return false;
  }
  packed.resize(packed_len);
  std::vector<unsigned char> out(kSignature, kSignature + 8);
  std::vector<unsigned char> ihdr;
  put32(ihdr, static_cast<std::uint32_t>(image.width));
  put32(ihdr, static_cast<std::uint32_t>(image.height));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", {});
  // The inner block closes the stream, so the file is complete before it is renamed.
  const std::string tmp = path + ".part";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!f) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::optional<PngImage> read_png(const std::string& path, ChannelOrder order) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  const std::vector<unsigned char> in((std::istreambuf_iterator<char>(f)), {});
  if (in.size() < 8 || std::memcmp(in.data(), kSignature, 8) != 0) return std::nullopt;
  PngImage img;
  std::vector<unsigned char> packed;
  for (std::size_t at = 8; at + 12 <= in.size();) {
    const std::uint32_t len = get32(&in[at]);
    // The length comes from the file, so it is checked before any chunk data is read.
    if (at + 12 + len > in.size()) return std::nullopt;
    const unsigned char* type = &in[at + 4];
    const unsigned char* data = &in[at + 8];
    if (std::memcmp(type, "IHDR", 4) == 0) {
      // Testing the length first keeps the reads up to data[12] inside the chunk.
      if (len != 13 || data[8] != 8 || data[9] != 6 || data[12] != 0) return std::nullopt;
      img.width = get32(data);
      img.height = get32(data + 4);
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      // One compressed stream may be split over several IDAT chunks, so they are joined before
      // inflating.
      packed.insert(packed.end(), data, data + len);
    }
    at += 12 + len;
  }
  // A file with no IHDR still has zero sizes and is refused here; the upper bound limits the
  // allocation below.
  if (img.width == 0 || img.height == 0 || img.width > 16384 || img.height > 16384) return std::nullopt;
  const std::size_t stride = 1 + img.width * 4;
  std::vector<unsigned char> raw(stride * img.height);
  uLongf raw_len = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &raw_len, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
      raw_len != raw.size()) {
    return std::nullopt;
  }
  img.words.resize(img.width * img.height);
  for (std::size_t y = 0; y < img.height; ++y) {
    // Rows must go in order, since each needs the restored bytes of the one before; the + 1 skips
    // that row's filter byte.
    if (!unfilter_row(&raw[y * stride], y > 0 ? &raw[(y - 1) * stride + 1] : nullptr, img.width * 4)) {
      return std::nullopt;
    }
    for (std::size_t x = 0; x < img.width; ++x) {
      const unsigned char* p = &raw[y * stride + 1 + x * 4];
      const std::uint32_t rgba = p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                 std::uint32_t{p[3]} << 24;
      img.words[y * img.width + x] = to_rgba(rgba, order);
    }
  }
  return img;
}

}  // namespace raster_kit::test_support
