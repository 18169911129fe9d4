// What the kit's picture tests share: a windowless context whose frames the shell's GL3
// renderer draws and reads back, the comparison with a committed PNG (or its update with
// UI_PICTURES_UPDATE=1), and the hidden shell window that gives the renderer its context.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display_pictures.hpp"
#include "test_paths.hpp"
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

// At least 99.9 % of the pixels within 2 levels and none beyond 24 (UI_PICTURES_UPDATE=1
// writes the picture instead).
inline void check_picture(const std::string& name, const std::vector<std::uint8_t>& pixels, int w, int h) {
  display_pictures::check_picture(VELT_PICTURES_DIR, VELT_PICTURES_OUT_DIR, name, pixels, w, h, "UI_PICTURES_UPDATE");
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
