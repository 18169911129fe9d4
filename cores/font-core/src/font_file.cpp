/*
 * Loads a font file into memory with bounds on its size, and answers two questions about font
 * bytes: whether they start like a font and whether they map a Han character. A read goes through
 * the plain file reader, then the Brotli decoder if the name ends in ".br", then the signature
 * check; the first failure ends it and comes back as an error with the path. The Han check is a
 * separate call that opens the bytes with FreeType, so bytes that pass the signature check can
 * still fail there.
 */
#include "font-core/font_file.hpp"

#include <brotli/decode.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "project-core/files/unique_fd.hpp"

namespace font_core {
namespace {

constexpr std::size_t kDecodeReserve = std::size_t{16} << 20;

std::unexpected<FontError> failure(FontError::Kind kind, const std::filesystem::path& path) {
  return std::unexpected(FontError{kind, path.string()});
}

// The size from fstat serves only as a first bound and a buffer size. The limit is checked again
// while reading, because the file can change between the two.
std::expected<std::vector<unsigned char>, FontError> read_whole(const std::filesystem::path& path,
                                                                std::size_t max_bytes) {
  auto fd = project_core::open_read_only(path);
  if (!fd) return failure(FontError::Kind::unreadable, path);
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return failure(FontError::Kind::unreadable, path);
  if (!S_ISREG(st.st_mode)) return failure(FontError::Kind::not_regular, path);
  // The negative case is tested first, since the cast would turn it into a huge unsigned value.
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes)
    return failure(FontError::Kind::too_large, path);

  std::vector<unsigned char> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t used = 0;
  // Repeats a read that a signal interrupted, so callers see only a count, 0 at the end of the
  // file, or a real error.
  const auto read_some = [&](unsigned char* to, std::size_t room) -> ssize_t {
    for (;;) {
      const ssize_t n = ::read(fd->get(), to, room);
      if (n >= 0 || errno != EINTR) return n;
    }
  };
  while (used < bytes.size()) {
    const ssize_t n = read_some(bytes.data() + used, bytes.size() - used);
    if (n < 0) return failure(FontError::Kind::unreadable, path);
    if (n == 0) break;  // shrank since fstat
    used += static_cast<std::size_t>(n);
  }
  bytes.resize(used);
  // It may also have grown since fstat: read on, within the limit.
  unsigned char more[4096];
  for (;;) {
    const ssize_t n = read_some(more, sizeof more);
    if (n < 0) return failure(FontError::Kind::unreadable, path);
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) return failure(FontError::Kind::too_large, path);
    bytes.insert(bytes.end(), more, more + n);
  }
  return bytes;
}

}  // namespace

// Needs the whole stream in one span. A stream that stops early makes the decoder ask for more
// input, which ends the loop with ok still false and the error at corrupt_brotli.
std::expected<std::vector<unsigned char>, FontError> decode_brotli(std::span<const unsigned char> in,
                                                                   std::size_t max_bytes,
                                                                   const std::filesystem::path& path) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return failure(FontError::Kind::unreadable, path);
  std::vector<unsigned char> out;
  out.reserve(std::min(kDecodeReserve, max_bytes));
  const std::uint8_t* next_in = in.data();
  std::size_t avail_in = in.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::unexpected<FontError> error = failure(FontError::Kind::corrupt_brotli, path);
  bool ok = false;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    if (out.size() > max_bytes) {
      error = failure(FontError::Kind::too_large, path);
      break;
    }
    const std::size_t used = out.size();
    // One byte beyond the limit shows that the output would exceed it.
    const std::size_t grow = std::min<std::size_t>(std::max<std::size_t>(used, 1 << 16), max_bytes + 1 - used);
    // The buffer doubles from 64 KiB up to one byte past the limit. With max_bytes 200000 and full
    // buffers, the size goes 65536, 131072, then 200001, because the last step is cut from 131072
    // to 68929.
    out.resize(used + grow);
    std::uint8_t* next_out = out.data() + used;
    std::size_t avail_out = grow;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Drops the part the decoder left unfilled, so out.size() is again the count of decoded bytes
    // on which the next round and the limit checks rely.
    out.resize(used + grow - avail_out);
    // Success also requires that all input was used: bytes after the end of the stream make the
    // file corrupt.
    if (result == BROTLI_DECODER_RESULT_SUCCESS) ok = avail_in == 0 && out.size() <= max_bytes;
    if (out.size() > max_bytes) error = failure(FontError::Kind::too_large, path);
  }
  // The loop leaves by break, not return, so that the decoder state is released here on failure
  // too.
  BrotliDecoderDestroyInstance(state);
  if (!ok) return error;
  return out;
}

std::string FontError::display() const {
  switch (kind) {
    case Kind::unreadable: return "font file " + path + " cannot be read";
    case Kind::not_regular: return "font file " + path + " is not a regular file";
    case Kind::too_large: return "font file " + path + " is larger than 64 MiB";
    case Kind::corrupt_brotli: return "font file " + path + " is not valid Brotli data";
    case Kind::not_sfnt: return "font file " + path + " is not an OpenType or TrueType font";
  }
  return "font file " + path;
}

// Twelve bytes is the length of an sfnt header; the memcmp below relies on at least four being
// there.
bool is_sfnt(std::span<const unsigned char> bytes) {
  if (bytes.size() <= 11) return false;
  static constexpr unsigned char kSignatures[][4] = {
      {0x00, 0x01, 0x00, 0x00}, {'O', 'T', 'T', 'O'}, {'t', 'r', 'u', 'e'}, {'t', 't', 'c', 'f'}};
  for (const auto& s : kSignatures)
    if (std::memcmp(bytes.data(), s, 4) == 0) return true;
  return false;
}

std::expected<std::vector<unsigned char>, FontError> read_font_file(const std::filesystem::path& path,
                                                                    const ReadLimits& limits) {
  auto bytes = read_whole(path, limits.max_file_bytes);
  if (!bytes) return bytes;
  // The comparison is case-sensitive and sees only the last extension: "a.otf.br" is decoded,
  // "a.otf.BR" is checked as it stands.
  if (path.extension() == ".br") {
    bytes = decode_brotli(*bytes, limits.max_decoded_bytes, path);
    if (!bytes) return bytes;
  }
  if (!is_sfnt(*bytes)) return failure(FontError::Kind::not_sfnt, path);
  return bytes;
}

// U+4E2D stands in for Han coverage as a whole, and only face 0 of a collection is looked at.
// Bytes that FreeType cannot open give false.
bool font_maps_han(std::span<const unsigned char> bytes) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return false;
  FT_Face face = nullptr;
  bool maps = false;
  if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) == 0) {
    // Glyph index 0 means that the font has no glyph for the character.
    maps = FT_Get_Char_Index(face, 0x4E2D) != 0;
    // FreeType reads the caller's bytes in place, so the face is closed before this function
    // returns, and before its library.
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return maps;
}

}  // namespace font_core
