// What the kit's picture tests share: a windowless context whose frames the shell's GL3
// renderer draws and reads back, the comparison with a committed PNG (or its update with
// UI_PICTURES_UPDATE=1), and the hidden shell window that gives the renderer its context.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display_pictures.hpp"
#include "ui-harness/harness.hpp"
#include "ui-sdl-shell/shell.hpp"

namespace kit_pictures {

struct Canvas {
  Canvas(int width, int height, std::unique_ptr<ui_sdl_shell::Shell> s, ui_core::Color c)
      : w(width), h(height), shell(std::move(s)), clear(c) {
    harness.set_screen({{0, 0}, {static_cast<float>(w), static_cast<float>(h)}});
  }
  int w, h;
  std::unique_ptr<ui_sdl_shell::Shell> shell;
  ui_harness::Harness harness{ui_core::ContextOptions{.paint_output = true}};
  ui_core::Color clear;

  std::vector<std::uint8_t> frame(const std::function<void(ui_core::Context&)>& ui) {
    const ui_core::FrameOutput& out = harness.frame(ui);
    if (out.atlas_update) shell->renderer().upload(*out.atlas_update);
    shell->renderer().render(out.painted, 1.0f, w, h, clear);
    return shell->renderer().read_pixels(w, h);
  }
};

// At least 99.9 % of the pixels within 2 levels and none beyond 24; a failure leaves the
// actual picture and a difference map beside the build.
inline void check_picture(const std::string& name, const std::vector<std::uint8_t>& pixels, int w, int h) {
  namespace fs = std::filesystem;
  const fs::path expected_path = fs::path(VELT_PICTURES_DIR) / name;
  const fs::path out_dir = VELT_PICTURES_OUT_DIR;
  fs::create_directories(out_dir);
  if (std::getenv("UI_PICTURES_UPDATE") != nullptr) {
    ASSERT_TRUE(display_pictures::write_png(expected_path, pixels, w, h));
    GTEST_SKIP() << "wrote " << expected_path;
  }
  int ew = 0, eh = 0;
  const auto expected = display_pictures::read_png(expected_path, ew, eh);
  ASSERT_FALSE(expected.empty()) << "cannot read " << expected_path;
  ASSERT_EQ(ew, w);
  ASSERT_EQ(eh, h);
  std::size_t close = 0, far = 0;
  std::vector<std::uint8_t> diff(pixels.size(), 255);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    int worst = 0;
    for (std::size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int{pixels[i + c]} - int{expected[i + c]}));
    if (worst <= 2) ++close;
    if (worst > 24) ++far;
    const auto shade = static_cast<std::uint8_t>(255 - std::min(255, worst * 8));
    diff[i + 1] = shade;
    diff[i + 2] = shade;
  }
  const double share = static_cast<double>(close) / static_cast<double>(pixels.size() / 4);
  const bool ok = share >= 0.999 && far == 0;
  if (!ok) {
    display_pictures::write_png(out_dir / ("actual-" + name), pixels, w, h);
    display_pictures::write_png(out_dir / ("diff-" + name), diff, w, h);
  }
  EXPECT_TRUE(ok) << "within 2 levels: " << share * 100.0 << " %, beyond 24: " << far << " pixels; see "
                  << out_dir / ("diff-" + name);
}

inline std::unique_ptr<ui_sdl_shell::Shell> open_shell(const char* title, int w, int h) {
  ui_sdl_shell::ShellOptions options;
  options.title = title;
  options.width = w;
  options.height = h;
  options.resizable = false;
  options.follow_color_scheme = false;  // the pictures choose their theme
  auto shell = ui_sdl_shell::Shell::open(options);
  if (!shell) return nullptr;
  return std::move(*shell);
}

}  // namespace kit_pictures
