/*
 * Puts textures through whole frames and checks what each frame's output asks a renderer to upload
 * and to free. A handle made by the context takes images between frames, and the next frame hands
 * over the pending one once. Dropping the handle yields one free in the next frame, but only if
 * the texture was ever sent. Refused images, a handle that outlives its context and a window
 * opened and closed repeatedly follow the same path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "ui-core/window_area.hpp"
#include "ui-harness/harness.hpp"

namespace {

// Four bytes per pixel, all of the same value: 2 × 2 gives 16 bytes. The product is taken in int
// before the cast, so sizes must stay small and not negative.
std::vector<std::uint8_t> image(int w, int h, std::uint8_t fill) {
  return std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4), fill);
}

// Six indices are the two triangles of one quad, so the image has to be a command of its own;
// merged with other shapes, it would not match.
bool draws_texture(const ui_core::FrameOutput& out, std::uint64_t texture) {
  return std::any_of(out.painted.commands.begin(), out.painted.commands.end(),
                     [&](const ui_core::PaintedCommand& c) { return c.texture == texture && c.index_count == 6; });
}

TEST(Textures, LatestImageGoesOutOnceAndFreesFollowTheHandle) {
  ui_harness::Harness h;
  ui_core::TextureHandle t = h.context().create_texture("velt-hosted-Tessarynth");
  ASSERT_TRUE(t);
  EXPECT_TRUE(t.set_image(2, 2, image(2, 2, 10)));
  EXPECT_TRUE(t.set_image(3, 1, image(3, 1, 20)));  // replaced before any frame took it
  const auto& first = h.frame([&](ui_core::Context& ctx) {
    ui_core::Region root(ctx, ui_core::Id::global("root"), ctx.screen_rect());
    root.painter().image(ui_core::Rect::from_min_size({10, 10}, {300, 200}), t.id());
  });
  ASSERT_EQ(first.texture_updates.size(), 1u);
  EXPECT_EQ(first.texture_updates[0].texture, t.id());
  EXPECT_EQ(first.texture_updates[0].width, 3);
  EXPECT_EQ(first.texture_updates[0].pixels, image(3, 1, 20));
  EXPECT_TRUE(draws_texture(first, t.id()));
  EXPECT_TRUE(h.frame([](ui_core::Context&) {}).texture_updates.empty());

  // Kept before the reset, because the free is reported by id once the handle has let go of it.
  const std::uint64_t id = t.id();
  t.reset();
  const auto& freed = h.frame([](ui_core::Context&) {});
  EXPECT_EQ(freed.texture_frees, (std::vector<std::uint64_t>{id}));
  EXPECT_TRUE(h.frame([](ui_core::Context&) {}).texture_frees.empty());
  EXPECT_EQ(h.context().live_textures(), 0u);
}

TEST(Textures, BadImagesAreRefusedAndUnsentTexturesNeedNoFree) {
  ui_harness::Harness h;
  ui_core::TextureHandle t = h.context().create_texture("t");
  // The last row is one byte short of 4 × 4 × 4 = 64.
  const struct {
    int w, h;
    std::size_t bytes;
  } bad[] = {{0, 4, 64}, {4, -1, 64}, {ui_core::kMaxTextureSide + 1, 1, 0}, {4, 4, 63}};
  for (const auto& b : bad) EXPECT_FALSE(t.set_image(b.w, b.h, std::vector<std::uint8_t>(b.bytes))) << b.w << "x" << b.h;
  EXPECT_TRUE(t.set_image(2, 2, std::vector<std::uint8_t>(20, 1)));  // extra bytes are left out
  std::vector<std::uint8_t> short_frame(15, 1);
  EXPECT_FALSE(t.set_image(2, 2, std::move(short_frame)));
  // std::move only casts, so the 15 bytes survive as long as set_image refuses before it takes
  // them; a by-value parameter would already have emptied the buffer.
  EXPECT_EQ(short_frame.size(), 15u);  // a refused buffer stays with the caller
  ui_core::TextureHandle moved = std::move(t);
  EXPECT_FALSE(t);
  EXPECT_FALSE(t.set_image(1, 1, image(1, 1, 0)));
  moved = ui_core::TextureHandle{};  // freed before any frame sent it
  const auto& out = h.frame([](ui_core::Context&) {});
  EXPECT_TRUE(out.texture_updates.empty());
  EXPECT_TRUE(out.texture_frees.empty());
}

TEST(Textures, AHandleMayOutliveItsContext) {
  ui_core::TextureHandle t;
  {
    ui_harness::Harness h;
    t = h.context().create_texture("t");
    t.set_image(1, 1, image(1, 1, 255));
  }
  EXPECT_TRUE(t.set_image(1, 1, image(1, 1, 0)));
  t.reset();
}

// A hosted editor opened and closed again and again: its window, its texture and its frames
// leave nothing behind (run under the asan preset for leaks).
TEST(Textures, HostedWindowOpenCloseLeavesNothing) {
  ui_harness::Harness h;
  h.set_screen({{0, 0}, {1000, 700}});
  const ui_core::Id window = ui_core::Id::global("velt-hosted").child("Tessarynth");
  std::vector<std::uint64_t> created, freed;
  for (int round = 0; round < 20; ++round) {
    auto texture = std::make_unique<ui_core::TextureHandle>(h.context().create_texture("velt-hosted-Tessarynth"));
    created.push_back(texture->id());
    for (int f = 0; f < 3; ++f) {
      // Widths 32, 33 and 34 change the image's size in each frame under the same id.
      texture->set_image(32 + f, 16, image(32 + f, 16, static_cast<std::uint8_t>(f)));
      const auto& out = h.frame([&](ui_core::Context& ctx) {
        ui_core::WindowAreaOptions o;
        o.default_rect = ui_core::Rect::from_min_size({100, 77}, {800, 546});
        ui_core::show_window_area(ctx, window, o, [&](ui_core::Region& r) {
          r.painter().image(ctx.round_to_pixels(r.max_rect()), texture->id(), ui_core::Color{255, 255, 255, 255});
        });
      });
      // Frees are gathered while the window is open too, so an id freed early and again at closing
      // would make the lists differ.
      for (std::uint64_t id : out.texture_frees) freed.push_back(id);
    }
    texture.reset();  // closed
    ui_core::forget_window(h.context(), window);
    for (std::uint64_t id : h.frame([](ui_core::Context&) {}).texture_frees) freed.push_back(id);
  }
  // Equal lists mean one free for each of the 20 rounds, in order of creation.
  EXPECT_EQ(freed, created);
  EXPECT_EQ(h.context().live_textures(), 0u);
  EXPECT_FALSE(ui_core::window_rect(h.context(), window));
}

}  // namespace
