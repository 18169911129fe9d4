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
// in every compared channel, and none further than `beyond` levels but a few lone ones: the
// software GL driver picks its code by the CPU, and another CPU flips an edge pixel's coverage
// here and there. A moved edge or a lost glyph makes neighbours differ, and fails.
struct Tolerance {
  double share = 0.999;
  int beyond = 24;           // 255: no limit
  std::size_t lone_far = 8;  // pixels beyond `beyond` allowed when none of their neighbours is
  bool alpha = false;  // alpha compared too (the GL read-back's alpha is not the picture's)
};

// The verdict on two RGBA pictures of w × h, and the difference in red to look at.
struct Comparison {
  double share = 0.0;      // pixels within 2 levels
  std::size_t far = 0;     // pixels beyond the tolerance's `beyond`
  bool far_alone = true;   // no two of those side by side
  bool ok = false;
  std::vector<std::uint8_t> diff;
  std::string summary(const Tolerance& tolerance) const {
    return "within 2 levels " + std::to_string(share * 100.0) + " %, beyond " + std::to_string(tolerance.beyond) + ": " +
           std::to_string(far) + " pixels" + (far_alone ? "" : " (some side by side)");
  }
};

inline Comparison compare_pixels(const std::uint8_t* made, const std::uint8_t* expected, int w, int h,
                                 const Tolerance& tolerance) {
  Comparison c;
  const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  const std::size_t channels = tolerance.alpha ? 4 : 3;
  std::size_t close = 0;
  c.diff.assign(count * 4, 255);
  std::vector<std::uint8_t> far_at(count, 0);
  for (std::size_t p = 0; p < count; ++p) {
    int worst = 0;
    for (std::size_t ch = 0; ch < channels; ++ch) {
      worst = std::max(worst, std::abs(int{made[p * 4 + ch]} - int{expected[p * 4 + ch]}));
    }
    if (worst <= 2) ++close;
    if (worst > tolerance.beyond) {
      ++c.far;
      far_at[p] = 1;
    }
    const auto shade = static_cast<std::uint8_t>(255 - std::min(255, worst * 8));
    c.diff[p * 4 + 1] = shade;
    c.diff[p * 4 + 2] = shade;
  }
  const auto at = [&](int x, int y) {
    return far_at[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] != 0;
  };
  for (int y = 0; y < h && c.far_alone; ++y) {
    for (int x = 0; x < w && c.far_alone; ++x) {
      if (!at(x, y)) continue;
      for (int ny = std::max(0, y - 1); ny <= std::min(h - 1, y + 1); ++ny) {
        for (int nx = std::max(0, x - 1); nx <= std::min(w - 1, x + 1); ++nx) {
          if ((nx != x || ny != y) && at(nx, ny)) c.far_alone = false;
        }
      }
    }
  }
  c.share = count == 0 ? 1.0 : static_cast<double>(close) / static_cast<double>(count);
  c.ok = c.share >= tolerance.share && (c.far == 0 || (c.far_alone && c.far <= tolerance.lone_far));
  return c;
}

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
  const Comparison c = compare_pixels(pixels.data(), expected.data(), w, h, tolerance);
  if (!c.ok) {
    write_png(out_dir / ("actual-" + name), pixels, w, h);
    write_png(out_dir / ("diff-" + name), c.diff, w, h);
  }
  EXPECT_TRUE(c.ok) << name << ": " << c.summary(tolerance) << "; see " << out_dir / ("diff-" + name);
}

}  // namespace display_pictures
