// Hostile font files: Brotli decoding within its cap, the signature check and FreeType's
// opening of face 0, as the CJK search meets them on disk.
//
// Work per input is kept small so that a minute's run reaches many inputs: the decode cap
// is far below the search's own (the same code guards both), and a stream that declares a
// window above 64 KiB is not decoded, since the decoder then allocates a ring buffer of up
// to 16 MiB before reading a byte of data (a larger buffer, no other code of ours). The
// seeds are tiny fonts (fuzz/corpus_gen/font_seeds.py).
#include <cstdint>
#include <cstdlib>
#include <span>

#include "font-core/font_file.hpp"

namespace {

// The window bits a Brotli stream declares in its first bits (RFC 7932, section 9.1): 16
// for a clear first bit, else 18..24 from the next three, else 10..15 from the three
// after (1 there is invalid), else 17.
unsigned declared_window_bits(std::span<const unsigned char> bytes) {
  if (bytes.empty() || (bytes[0] & 1u) == 0) return 16;
  if (const unsigned n = (bytes[0] >> 1) & 7u; n != 0) return 17 + n;
  if (const unsigned n = (bytes[0] >> 4) & 7u; n != 0) return 8 + n;
  return 17;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const unsigned char> bytes(data, size);
  constexpr std::size_t kCap = 1 << 12;
  if (declared_window_bits(bytes) <= 16) {
    if (auto decoded = font_core::decode_brotli(bytes, kCap)) {
      if (decoded->size() > kCap) std::abort();
      if (font_core::is_sfnt(*decoded)) (void)font_core::font_maps_han(*decoded);
    }
  }
  if (font_core::is_sfnt(bytes)) (void)font_core::font_maps_han(bytes);
  return 0;
}
