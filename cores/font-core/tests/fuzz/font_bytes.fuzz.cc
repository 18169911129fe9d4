// Hostile font files: Brotli decoding within its cap, the signature check and FreeType's
// opening of face 0, as the CJK search meets them on disk.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "font-core/font_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const unsigned char> bytes(data, size);
  constexpr std::size_t kCap = 1 << 20;
  if (auto decoded = font_core::decode_brotli(bytes, kCap)) {
    if (decoded->size() > kCap) std::abort();
    if (font_core::is_sfnt(*decoded)) (void)font_core::font_maps_han(*decoded);
  }
  if (font_core::is_sfnt(bytes)) (void)font_core::font_maps_han(bytes);
  return 0;
}
