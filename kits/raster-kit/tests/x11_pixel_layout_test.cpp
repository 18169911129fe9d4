#include <gtest/gtest.h>

#include "raster-kit/x11_pixel_layout.hpp"

namespace raster_kit {
namespace {

TEST(X11PixelLayout, AcceptsTrueColourVisualsWithEightBitChannels) {
  struct Case {
    std::uint8_t depth;
    std::uint32_t r, g, b;
    std::uint8_t order;
    X11PixelLayout want;
  };
  const Case cases[] = {
      {24, 0xFF0000, 0xFF00, 0xFF, 0, {0, 0, 16, 8, 0, 24, 0}},
      {32, 0xFF0000, 0xFF00, 0xFF, 0, {1, 24, 16, 8, 0, 32, 0}},
      {32, 0xFF, 0xFF00, 0xFF0000, 1, {1, 24, 0, 8, 16, 32, 1}},
      // Alpha in the low byte when the colours sit above it.
      {32, 0xFF000000u, 0xFF0000, 0xFF00, 0, {1, 0, 24, 16, 8, 32, 0}},
  };
  for (const Case& c : cases) {
    const auto layout = x11_pixel_layout(c.depth, {4, c.r, c.g, c.b}, {c.depth, 32, 32}, c.order);
    ASSERT_TRUE(layout.has_value()) << std::hex << c.r;
    EXPECT_EQ(*layout, c.want) << std::hex << c.r;
  }
}

TEST(X11PixelLayout, RefusesEveryOtherVisualWithOneError) {
  struct Case {
    std::uint8_t depth;
    X11Visual visual;
    X11PixmapFormat format;
    std::uint8_t order;
  };
  const X11Visual good{4, 0xFF0000, 0xFF00, 0xFF};
  const Case cases[] = {
      {16, {4, 0xF800, 0x7E0, 0x1F}, {16, 16, 32}, 0},
      {24, {5, 0xFF0000, 0xFF00, 0xFF}, {24, 32, 32}, 0},      // DirectColor
      {24, good, {24, 24, 32}, 0},                             // 24 bits per pixel
      {24, good, {32, 32, 32}, 0},                             // format of another depth
      {24, good, {24, 32, 64}, 0},                             // scanline pad
      {24, good, {24, 32, 32}, 2},                             // byte order
      {24, {4, 0x7F0000, 0xFF00, 0xFF}, {24, 32, 32}, 0},      // seven red bits
      {24, {4, 0, 0xFF00, 0xFF}, {24, 32, 32}, 0},             // no red
      {24, {4, 0xFF0000, 0xFF00, 0xFF000000u}, {24, 32, 32}, 0},  // union is not 0xFFFFFF
      {32, {4, 0xFF0000, 0xFF0000, 0xFF}, {32, 32, 32}, 0},    // overlapping masks
      {32, {4, 0x1FF0000, 0xFF00, 0xFF}, {32, 32, 32}, 0},     // nine red bits
  };
  for (const Case& c : cases) {
    const auto layout = x11_pixel_layout(c.depth, c.visual, c.format, c.order);
    ASSERT_FALSE(layout.has_value()) << std::hex << c.visual.red_mask;
    EXPECT_EQ(layout.error().display(), "unsupported X11 visual");
  }
}

TEST(X11PixelLayout, DepthThirtyTwoWithoutAFreeByteHasNoAlpha) {
  // Colours 8 bits each but spread so the free bits are not one byte.
  const auto layout = x11_pixel_layout(32, {4, 0xFF, 0xFF000, 0xFF00000}, {32, 32, 32}, 0);
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->alpha, 0u);
}

}  // namespace
}  // namespace raster_kit
