/*
 * Pins down the byte arithmetic under the rasteriser with exact expected values: rounded division
 * by 255, float to byte conversion, blending, modulation and the red-blue exchange. The small
 * domains are walked in full and the rest use hand-worked cases. The surface tests cover which
 * sizes are refused, with which text, and that an accepted surface writes into the caller's own
 * memory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "raster-kit/pixel_surface.hpp"
#include "raster_fixtures.hpp"

namespace raster_kit {
namespace {

// The expected value has no ties to settle: a * b / 255 ending in exactly one half would need 2ab
// to equal an odd multiple of 255, and 2ab is even.
TEST(MulDiv255, BothFormsRoundTheTrueQuotientForEveryPair) {
  for (std::uint32_t a = 0; a < 256; ++a) {
    for (std::uint32_t b = 0; b < 256; ++b) {
      const auto expected = static_cast<std::uint32_t>(std::lround(a * b / 255.0));
      ASSERT_EQ(mul_div255(a, b), expected) << a << " × " << b;
      ASSERT_EQ(mul_div255_wide(a, b), expected) << a << " × " << b;
    }
  }
  // 16384 / 255 is 64.25, and the next two lie on either side of one half: 127 / 255 rounds down
  // and 128 / 255 rounds up.
  EXPECT_EQ(mul_div255(128, 128), 64u);
  EXPECT_EQ(mul_div255(1, 127), 0u);
  EXPECT_EQ(mul_div255(1, 128), 1u);
}

// Scaling is by 255 and then to nearest: 0.5 gives 127.5 and so 128, 0.998 gives 254.49 and so
// 254. NaN has to land on 0.
TEST(UnitToByte, ClampsScalesAndRounds) {
  struct Case {
    float in;
    std::uint8_t out;
  };
  const Case cases[] = {
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 255},
      {-std::numeric_limits<float>::infinity(), 0},
      {-0.1f, 0},
      {-0.0f, 0},
      {0.0f, 0},
      {0.5f, 128},
      {0.998f, 254},
      {1.0f, 255},
      {1.2f, 255},
  };
  for (const Case& c : cases) EXPECT_EQ(unit_to_byte(c.in), c.out) << c.in;
  // A byte through / 255 and back is itself (a white texel's solid colour is the colour).
  for (std::uint32_t b = 0; b < 256; ++b) {
    EXPECT_EQ(unit_to_byte(1.0f * (static_cast<float>(b) / 255.0f)), b);
  }
}

TEST(BlendOver, PremultipliedSourceOverWithSaturatingAdd) {
  struct Case {
    std::uint32_t src, dst, out;
  };
  // Each byte is src + mul_div255(dst, 255 - src alpha), capped at 255. In the last case alpha 64
  // leaves 191, and 100 scaled by that is 75, so red is 250 + 75 capped, green 10 + 75 and blue 0
  // + 75.
  const Case cases[] = {
      // An opaque source replaces whatever is below.
      {test_support::px(10, 20, 30, 255), test_support::px(200, 100, 50, 255),
       test_support::px(10, 20, 30, 255)},
      {test_support::px(0, 0, 0, 255), test_support::px(255, 255, 255, 0),
       test_support::px(0, 0, 0, 255)},
      // Alpha 0 adds, saturating: red 200 onto red 100 is 255.
      {test_support::px(200, 0, 0, 0), test_support::px(100, 0, 0, 0),
       test_support::px(255, 0, 0, 0)},
      {test_support::px(0, 0, 0, 0), test_support::px(1, 2, 3, 4), test_support::px(1, 2, 3, 4)},
      // Alpha 128, red 128 over opaque white: 128 + mul_div255(255, 127) = 255.
      {test_support::px(128, 0, 0, 128), test_support::px(255, 255, 255, 255),
       test_support::px(255, 127, 127, 255)},
      // A colour byte above alpha adds light and still saturates.
      {test_support::px(250, 10, 0, 64), test_support::px(100, 100, 100, 255),
       test_support::px(255, 85, 75, 255)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blend_over(c.src, c.dst), c.out) << std::hex << c.src << " over " << c.dst;
  }
}

TEST(Modulate, MultipliesEveryByte) {
  EXPECT_EQ(modulate(test_support::px(255, 255, 255, 255), test_support::px(1, 2, 3, 4)),
            test_support::px(1, 2, 3, 4));
  // Alpha is multiplied like the colours: 128 by 128 gives 64, and 128 by 255 stays 128.
  EXPECT_EQ(modulate(test_support::px(128, 0, 255, 128), test_support::px(128, 200, 0, 255)),
            test_support::px(64, 0, 0, 128));
}

TEST(PixelSurface, RefusesBadSizesWithTheirTexts) {
  std::vector<std::uint32_t> buf(6);
  struct Case {
    std::uint64_t len, w, h;
    const char* text;  // nullptr: accepted
  };
  // With both sides 0 the width is reported, so it is checked first. The product in the last case
  // is 2 to the power 66, which wraps to 0 in 64 bits and would pass a plain length check.
  const Case cases[] = {
      {6, 0, 0, "assertion failed: width > 0"},
      {6, 0, 3, "assertion failed: width > 0"},
      {6, 3, 0, "assertion failed: height > 0"},
      {6, 3, 2, nullptr},
      {6, 6, 1, nullptr},
      {5, 3, 2, "pixel buffer holds 5 words, a 3 × 2 surface needs 6"},
      {6, std::uint64_t{1} << 33, std::uint64_t{1} << 33,
       "surface size 8589934592 × 8589934592 overflows"},
  };
  for (const Case& c : cases) {
    const auto s = pixel_surface_new(buf.data(), c.len, c.w, c.h);
    if (c.text == nullptr) {
      ASSERT_TRUE(s.has_value()) << s.error().display();
      EXPECT_EQ(s->width, c.w);
      EXPECT_EQ(s->height, c.h);
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().display(), c.text);
    }
  }
  // Four words are enough for 2 × 2, so only the null pointer can cause this refusal.
  const auto null_surface = pixel_surface_new(nullptr, 4, 2, 2);
  ASSERT_FALSE(null_surface.has_value());
  EXPECT_EQ(null_surface.error().display(), "pixel buffer is null");
}

TEST(PixelSurface, OneByOneGivesItsOnlyWord) {
  std::uint32_t word = 7;
  auto s = pixel_surface_new(&word, 1, 1, 1);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->row_span_mut(0, 0, 1).size(), 1u);
  s->pixel_mut(0, 0) = 9;
  EXPECT_EQ(word, 9u);
}

TEST(PixelSurface, SwapRedBlueExchangesBytesZeroAndTwo) {
  EXPECT_EQ(swap_red_blue(0x11223344u), 0x11443322u);
  EXPECT_EQ(swap_red_blue(swap_red_blue(0xA1B2C3D4u)), 0xA1B2C3D4u);
}

}  // namespace
}  // namespace raster_kit
