// What every picture test needs: the Xvfb fixture's display, PNG files read and written as
// RGBA, and the comparison of a drawn picture with its committed PNG.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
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

// How close a picture must come to its PNG: at least `share` of the pixels within 2 levels
// in every compared channel, and none further than `beyond` levels.
struct Tolerance {
  double share = 0.999;
  int beyond = 24;     // 255: no limit
  bool alpha = false;  // alpha compared too (the GL read-back's alpha is not the picture's)
};

// Compares RGBA `pixels` with the PNG `name` in `dir`. A difference fails the test and leaves
// "actual-" and "diff-" pictures (the difference in red) in `out_dir`. With the environment
// variable `update_variable` set, the PNG is written instead and the test skipped.
inline void check_picture(const std::filesystem::path& dir, const std::filesystem::path& out_dir, const std::string& name,
                          const std::vector<std::uint8_t>& pixels, int w, int h, const char* update_variable,
                          Tolerance tolerance = {}) {
  const std::filesystem::path expected_path = dir / name;
  std::filesystem::create_directories(out_dir);
  if (std::getenv(update_variable) != nullptr) {
    ASSERT_TRUE(write_png(expected_path, pixels, w, h));
    GTEST_SKIP() << "wrote " << expected_path;
  }
  int ew = 0, eh = 0;
  const auto expected = read_png(expected_path, ew, eh);
  ASSERT_FALSE(expected.empty()) << "cannot read " << expected_path;
  ASSERT_EQ(ew, w);
  ASSERT_EQ(eh, h);
  ASSERT_EQ(pixels.size(), expected.size());
  const std::size_t channels = tolerance.alpha ? 4 : 3;
  std::size_t close = 0, far = 0;
  std::vector<std::uint8_t> diff(pixels.size(), 255);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    int worst = 0;
    for (std::size_t c = 0; c < channels; ++c) worst = std::max(worst, std::abs(int{pixels[i + c]} - int{expected[i + c]}));
    if (worst <= 2) ++close;
    if (worst > tolerance.beyond) ++far;
    const auto shade = static_cast<std::uint8_t>(255 - std::min(255, worst * 8));
    diff[i + 1] = shade;
    diff[i + 2] = shade;
  }
  const double share = static_cast<double>(close) / static_cast<double>(pixels.size() / 4);
  const bool ok = share >= tolerance.share && far == 0;
  if (!ok) {
    write_png(out_dir / ("actual-" + name), pixels, w, h);
    write_png(out_dir / ("diff-" + name), diff, w, h);
  }
  EXPECT_TRUE(ok) << name << ": within 2 levels " << share * 100.0 << " %, beyond " << tolerance.beyond << ": " << far
                  << " pixels; see " << out_dir / ("diff-" + name);
}

}  // namespace display_pictures
