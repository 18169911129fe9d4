// A tiny PNG writer and reader over zlib for the golden frames: 8-bit RGBA, no interlace.
// The writer leaves rows unfiltered; the reader undoes any of the five row filters (libpng's
// pictures use them all) and refuses other formats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "raster-kit/pixel_surface.hpp"

namespace raster_kit::test_support {

struct PngImage {
  std::size_t width = 0, height = 0;
  std::vector<std::uint32_t> words;  // in the order given to write_png / read_png
};

// Writes the words (bytes in `order`) as R, G, B, A; atomically (temporary, then rename).
bool write_png(const std::string& path, const PngImage& image, ChannelOrder order);
std::optional<PngImage> read_png(const std::string& path, ChannelOrder order);

}  // namespace raster_kit::test_support
