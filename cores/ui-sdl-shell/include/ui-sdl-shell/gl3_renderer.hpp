// Draws the toolkit's painted frame with OpenGL 3.3 core: premultiplied colours
// (ONE, ONE_MINUS_SRC_ALPHA), one scissor rectangle per command, textures by the toolkit's
// numbers. Any texture number never uploaded draws as opaque white: untextured shapes carry
// UVs of the toolkit's white pixel and need nothing else. Kept meshes a frame draws by
// reference (PaintedFrame::meshes) are uploaded once per id into buffers of their own, a
// part at a time, and dropped after the first frame that no longer draws them. Needs a
// current GL context.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <utility>
#include <vector>

#include "ui-core/painter.hpp"
#include "ui-sdl-shell/shell_error.hpp"

namespace ui_sdl_shell {

class Gl3Renderer {
 public:
  // Loads the GL functions through SDL and builds the program.
  static std::expected<std::unique_ptr<Gl3Renderer>, ShellError> create();
  ~Gl3Renderer();
  Gl3Renderer(const Gl3Renderer&) = delete;
  Gl3Renderer& operator=(const Gl3Renderer&) = delete;

  // A whole image, or a patch of one held (ignored for a texture not held or outside it).
  void upload(const ui_core::TextureUpdate& update);
  void free_texture(std::uint64_t texture);  // the glyph atlas stays
  std::size_t texture_count() const;         // the glyph atlas and images held
  // Clears to `clear` (premultiplied) and draws; `pixels_per_point` maps points to the
  // framebuffer of `framebuffer_width` x `framebuffer_height` pixels.
  void render(const ui_core::PaintedFrame& frame, float pixels_per_point, int framebuffer_width,
              int framebuffer_height, ui_core::Color clear);
  // The largest framebuffer it can draw, in pixels (0 where the driver says nothing).
  std::pair<int, int> max_framebuffer() const;
  // The framebuffer as RGBA8 rows from the top (for specimens).
  std::vector<std::uint8_t> read_pixels(int width, int height) const;

 private:
  Gl3Renderer();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui_sdl_shell
