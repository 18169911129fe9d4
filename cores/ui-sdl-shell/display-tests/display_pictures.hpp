// What every picture test under the Xvfb fixture needs: the fixture's display, and PNG files
// read and written as RGBA.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace display_pictures {

// The display the fixture started; SDL must see it before it starts.
inline bool use_fixture_display() {
  const char* state = std::getenv("UI_XVFB_STATE");
  if (state == nullptr) return false;
  std::ifstream in(std::filesystem::path(state) / "display");
  std::string display;
  if (!(in >> display)) return false;
  setenv("DISPLAY", display.c_str(), 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  return true;
}

inline std::vector<std::uint8_t> read_png(const std::filesystem::path& path, int& w, int& h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  w = static_cast<int>(image.width);
  h = static_cast<int>(image.height);
  return pixels;
}

inline bool write_png(const std::filesystem::path& path, const std::vector<std::uint8_t>& pixels, int w,
                      int h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGBA;
  // Beside the target first, then renamed: a failed write leaves the old file whole.
  const std::filesystem::path part = path.string() + ".part";
  if (!png_image_write_to_file(&image, part.c_str(), 0, pixels.data(), 0, nullptr)) return false;
  std::error_code ec;
  std::filesystem::rename(part, path, ec);
  return !ec;
}

}  // namespace display_pictures
