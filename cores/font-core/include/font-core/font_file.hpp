// Reading font files from disk: whole files, Brotli-decoded when the name ends in ".br",
// accepted only when they look like an sfnt font.
//
// Files are opened non-blocking and must be regular files (a FIFO or device put where a font
// is expected is refused at once instead of hanging); at most `ReadLimits::max_file_bytes`
// are read and at most `ReadLimits::max_decoded_bytes` decoded, so a hostile file can cost
// neither unbounded memory nor time.
//
// Threads: everything here is safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace font_core {

struct FontError {
  enum class Kind : std::uint8_t {
    unreadable,      // cannot be opened or read
    not_regular,     // a FIFO, device, folder or other non-file
    too_large,       // over a read or decode limit
    corrupt_brotli,  // the ".br" data does not decode
    not_sfnt,        // no sfnt signature
  };
  Kind kind = Kind::unreadable;
  std::string path;
  // "font file <path> …", for logs.
  std::string display() const;
};

struct ReadLimits {
  std::size_t max_file_bytes = std::size_t{64} << 20;
  std::size_t max_decoded_bytes = std::size_t{64} << 20;
};

// Longer than 11 bytes and starting with 00 01 00 00, "OTTO", "true" or "ttcf".
bool is_sfnt(std::span<const unsigned char> bytes);

// The whole file; a path whose extension is exactly ".br" is Brotli-decoded first. The bytes
// are returned only when `is_sfnt` accepts them.
std::expected<std::vector<unsigned char>, FontError> read_font_file(const std::filesystem::path& path,
                                                                    const ReadLimits& limits = {});

// Brotli data decoded whole, at most `max_bytes` of output; `path` only names it in errors.
std::expected<std::vector<unsigned char>, FontError> decode_brotli(std::span<const unsigned char> data,
                                                                   std::size_t max_bytes,
                                                                   const std::filesystem::path& path = {});

// Whether FreeType opens face 0 of the data and maps U+4E2D (中) to a glyph: what makes a
// file a usable CJK fallback, beyond its signature.
bool font_maps_han(std::span<const unsigned char> bytes);

}  // namespace font_core
