// Test fixtures: the smallest TrueType font FreeType and HarfBuzz accept (empty glyphs,
// a format 4 cmap of the given BMP code points), files written with a mode, and Brotli.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace font_core::test_support {

// A font mapping each code point (BMP only) to its own empty glyph.
std::vector<unsigned char> tiny_font(std::span<const char32_t> mapped);
// A font that maps U+4E2D, as a CJK fallback must.
std::vector<unsigned char> tiny_cjk_font();

std::vector<unsigned char> brotli(std::span<const unsigned char> bytes);

// Writes the file (making its folders 0755) and sets its mode.
void write_file(const std::filesystem::path& path, std::span<const unsigned char> bytes, mode_t mode = 0644);
void write_file(const std::filesystem::path& path, std::string_view text, mode_t mode = 0644);
// Makes the folders of the path, each 0755.
void make_dirs(const std::filesystem::path& path);

}  // namespace font_core::test_support
