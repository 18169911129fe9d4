/*
 * Checks how uploads change a texture cache and what sampling then returns. Helpers build whole
 * uploads and patches, which are applied to a fresh cache in each test or case, after which
 * pixels, derived fields and generations are compared. The generation counter is shared by the
 * textures of one cache, so the tests use it to show that refused or ignored uploads consumed
 * nothing. The sampling tests obtain their textures through the same upload path, so the derived
 * fields are filled in as in normal use.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "raster-kit/texture_cache.hpp"
#include "raster_fixtures.hpp"

namespace raster_kit {
namespace {

// The missing position is what makes this an upload of a whole texture. The pixel vector must
// outlive the returned upload.
TextureUpload whole(TextureId id, std::size_t w, std::size_t h, const std::vector<std::uint32_t>& p,
                    TextureOptions options = {}) {
  return TextureUpload{.id = id, .position = std::nullopt, .width = w, .height = h, .pixels = p,
                       .options = options};
}

// A position turns the upload into a patch, with x and y in texels of the existing texture.
TextureUpload patch(TextureId id, std::size_t x, std::size_t y, std::size_t w, std::size_t h,
                    const std::vector<std::uint32_t>& p) {
  return TextureUpload{.id = id, .position = std::array<std::size_t, 2>{x, y}, .width = w,
                       .height = h, .pixels = p, .options = {}};
}

// Sixteen distinct channel values, so a swapped channel or a misplaced texel cannot go unnoticed.
const std::vector<std::uint32_t> kFour{test_support::px(1, 2, 3, 4), test_support::px(5, 6, 7, 8),
                                       test_support::px(9, 10, 11, 12),
                                       test_support::px(13, 14, 15, 16)};

TEST(TextureCache, WholeUploadSwapsRedAndBlueOnlyForBgra) {
  for (const ChannelOrder order : {ChannelOrder::Bgra, ChannelOrder::Rgba}) {
    TextureCache cache;
    ASSERT_TRUE(apply_texture_update(cache, whole({0, 1}, 2, 2, kFour), order).has_value());
    const RasterTexture& t = cache.textures.at({0, 1});
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(t.pixels[i], order == ChannelOrder::Bgra ? swap_red_blue(kFour[i]) : kFour[i]);
    }
    // first_texel has to match the stored pixel, after any channel swap, and not the uploaded one.
    EXPECT_EQ(t.first_texel, t.pixels[0]);
    EXPECT_EQ(t.last_column, 1);
    EXPECT_EQ(t.last_row, 1);
    EXPECT_EQ(t.width_f, 2.0f);
  }
}

TEST(TextureCache, PatchWritesInsideAndBumpsTheGeneration) {
  TextureCache cache;
  ASSERT_EQ(apply_texture_update(cache, whole({0, 1}, 2, 2, kFour), ChannelOrder::Rgba), 1u);
  const std::vector<std::uint32_t> one{test_support::px(99, 0, 0, 255)};
  // Position (1, 1) in a texture two texels wide is index 1 * 2 + 1 = 3, so the other three texels
  // must stay as they were.
  ASSERT_EQ(apply_texture_update(cache, patch({0, 1}, 1, 1, 1, 1, one), ChannelOrder::Rgba), 2u);
  const RasterTexture& t = cache.textures.at({0, 1});
  EXPECT_EQ(t.pixels[0], kFour[0]);
  EXPECT_EQ(t.pixels[1], kFour[1]);
  EXPECT_EQ(t.pixels[2], kFour[2]);
  EXPECT_EQ(t.pixels[3], one[0]);
  EXPECT_EQ(texture_generation(cache, {0, 1}), 2u);

  // A patch of an id never uploaded changes nothing and hands out no generation.
  EXPECT_EQ(apply_texture_update(cache, patch({0, 7}, 0, 0, 1, 1, one), ChannelOrder::Rgba), 0u);
  EXPECT_EQ(cache.generation_counter, 2u);
  EXPECT_EQ(texture_generation(cache, {0, 7}), 0u);
}

TEST(TextureCache, GenerationsGrowAcrossIds) {
  TextureCache cache;
  const auto a1 = apply_texture_update(cache, whole({0, 1}, 2, 2, kFour), ChannelOrder::Rgba);
  const auto b = apply_texture_update(cache, whole({1, 1}, 2, 2, kFour), ChannelOrder::Rgba);
  // The braced vector is a temporary that lives until the end of this statement, which is long
  // enough for the call to read it.
  const auto a2 = apply_texture_update(cache, whole({0, 1}, 1, 1, {kFour[3]}), ChannelOrder::Rgba);
  EXPECT_EQ(*a1, 1u);
  EXPECT_EQ(*b, 2u);  // the user id with the same number is another texture
  EXPECT_EQ(*a2, 3u);
  EXPECT_EQ(cache.textures.at({0, 1}).width, 1u);  // replaced whatever its old size

  // The second id was never uploaded: freeing it must do no harm, and the texture that is not
  // listed must survive.
  const std::array<TextureId, 2> freed{TextureId{0, 1}, TextureId{0, 42}};
  free_textures(cache, freed);
  EXPECT_FALSE(cache.textures.contains({0, 1}));
  EXPECT_EQ(texture_generation(cache, {0, 1}), 0u);
  EXPECT_TRUE(cache.textures.contains({1, 1}));
}

TEST(TextureCache, RefusalsLeaveTheCacheUnchanged) {
  const std::vector<std::uint32_t> three(3, test_support::px(1, 1, 1, 1));
  const std::vector<std::uint32_t> none;
  const std::vector<std::uint32_t> wide(3 * 1, test_support::px(2, 2, 2, 2));
  // One texel more than the permitted side of 32768, with a matching pixel count, so that the size
  // limit is what refuses it and not the count.
  const std::vector<std::uint32_t> huge(32769, 0);
  const std::vector<std::uint32_t> one{
      test_support::px(3, 3, 3, 3)};  // uploads borrow their pixels
  // A null text marks a case that must be accepted; otherwise it is the exact error message.
  struct Case {
    TextureUpload up;
    const char* text;
  };
  // The patches aim at the 2 by 2 texture with id {0, 5} that the loop uploads first, while the
  // whole uploads use another id, so an entry wrongly created would be visible. The largest x
  // would wrap to 0 if 1 were simply added to it.
  const Case cases[] = {
      {whole({0, 1}, 2, 2, three), "image holds 3 pixels, not 2 × 2"},
      {whole({0, 1}, 0, 0, none), "texture image has no pixels"},
      {whole({0, 1}, 32769, 1, huge), "texture size 32769 × 1 is outside 1..32768 per side"},
      // As written, a wide patch would wrap into the next row; it must lie inside.
      {patch({0, 5}, 0, 0, 3, 1, wide), "patch 3 × 1 at (0, 0) lies outside the 2 × 2 texture"},
      {patch({0, 5}, 1, 1, 1, 1, one),
       nullptr},  // fits: accepted (checked below that the refusals did nothing)
      {patch({0, 5}, std::numeric_limits<std::size_t>::max(), 0, 1, 1, one),
       "patch 1 × 1 at (18446744073709551615, 0) lies outside the 2 × 2 texture"},
  };
  for (const Case& c : cases) {
    TextureCache cache;
    // Uses up generation 1, so a counter still at 1 after a refusal shows that none was handed
    // out.
    ASSERT_TRUE(apply_texture_update(cache, whole({0, 5}, 2, 2, kFour), ChannelOrder::Rgba));
    // Copies the pixels rather than referring to them, as a reference would follow a change and
    // hide it.
    const auto before = cache.textures.at({0, 5}).pixels;
    const auto r = apply_texture_update(cache, c.up, ChannelOrder::Rgba);
    if (c.text == nullptr) {
      EXPECT_TRUE(r.has_value());
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.text);
    EXPECT_EQ(cache.generation_counter, 1u);
    EXPECT_EQ(cache.textures.at({0, 5}).pixels, before);
    EXPECT_FALSE(cache.textures.contains({0, 1}));
  }
}

TEST(TextureCache, ListAppliesTheGoodEntriesAndReportsTheFirstRefusal) {
  TextureCache cache;
  const std::vector<std::uint32_t> three(3, 0);
  const std::vector<std::uint32_t> first{kFour[0]};
  // The middle entry offers 3 pixels for a 2 by 2 image. The list must go on past it, and the
  // third entry gets generation 2 because the refusal consumed none.
  const std::vector<TextureUpload> ups{whole({0, 1}, 2, 2, kFour), whole({0, 2}, 2, 2, three),
                                       whole({0, 3}, 1, 1, first)};
  const auto r = apply_texture_updates(cache, ups, ChannelOrder::Rgba);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, RasterErrorKind::ImageSizeMismatch);
  EXPECT_EQ(texture_generation(cache, {0, 1}), 1u);
  EXPECT_EQ(texture_generation(cache, {0, 3}), 2u);
}

TEST(TextureCache, ExhaustedGenerationsAreRefused) {
  TextureCache cache;
  // One more step would wrap the counter to 0, which texture_generation reports for an id that is
  // not held.
  cache.generation_counter = std::numeric_limits<std::uint64_t>::max();
  const auto r = apply_texture_update(cache, whole({0, 1}, 2, 2, kFour), ChannelOrder::Rgba);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "texture generations exhausted");
  EXPECT_TRUE(cache.textures.empty());
  // A patch for a texture the cache does not hold is still only ignored.
  const std::vector<std::uint32_t> one{kFour[0]};
  // Returns 0 and not the exhaustion error, so an ignored patch must never need a new generation.
  EXPECT_EQ(apply_texture_update(cache, patch({0, 1}, 0, 0, 1, 1, one), ChannelOrder::Rgba), 0u);
}

// Returns a copy, since the cache ends with the function. Channels change from one texel to the
// next by different amounts, so reading a neighbouring texel gives another value.
RasterTexture texture(std::size_t w, std::size_t h, TextureFilter filter, TextureWrap wrap) {
  TextureCache cache;
  std::vector<std::uint32_t> p(w * h);
  for (std::size_t i = 0; i < p.size(); ++i) {
    p[i] = test_support::px(static_cast<std::uint32_t>(i * 10 % 256),
                            static_cast<std::uint32_t>(i * 3 % 256),
                            static_cast<std::uint32_t>(255 - i % 256), 255);
  }
  EXPECT_TRUE(apply_texture_update(cache, whole({0, 1}, w, h, p, {filter, filter, wrap, 0}),
                                   ChannelOrder::Rgba));
  return cache.textures.at({0, 1});
}

TEST(SampleTexture, TexelCentresReturnTheTexelAtEveryFilterAndWrap) {
  for (const TextureFilter f : {TextureFilter::Nearest, TextureFilter::Linear}) {
    for (const TextureWrap w :
         {TextureWrap::ClampToEdge, TextureWrap::Repeat, TextureWrap::MirroredRepeat}) {
      const RasterTexture t = texture(4, 3, f, w);
      for (std::size_t y = 0; y < 3; ++y) {
        for (std::size_t x = 0; x < 4; ++x) {
          const float u = (static_cast<float>(x) + 0.5f) / 4.0f;
          const float v = (static_cast<float>(y) + 0.5f) / 3.0f;
          // At a texel's centre linear filtering gives that texel the full weight, so equality is
          // exact even though coordinates divided by 3 are rounded.
          EXPECT_EQ(sample_texture(t, u, v), t.pixels[y * 4 + x]) << x << "," << y;
        }
      }
    }
  }
}

TEST(SampleTexture, OriginShortcutAndWrapEdges) {
  // (0, 0) gives the first texel, even linear, except with linear repeat: then the four
  // wrapped corner texels, each weighted 0.25.
  const RasterTexture clamp_linear = texture(2, 2, TextureFilter::Linear, TextureWrap::ClampToEdge);
  EXPECT_EQ(sample_texture(clamp_linear, 0.0f, 0.0f), clamp_linear.first_texel);
  const RasterTexture repeat_linear = texture(2, 2, TextureFilter::Linear, TextureWrap::Repeat);
  const std::uint32_t mixed = sample_texture(repeat_linear, 0.0f, 0.0f);
  for (unsigned c = 0; c < 4; ++c) {
    std::uint32_t sum = 0;
    for (std::uint32_t p : repeat_linear.pixels) sum += channel(p, c);
    // The exact mean may end in .5 while the result is a whole byte. Green is 0, 3, 6 and 9 here,
    // with mean 4.5, so either 4 or 5 is within 0.51.
    EXPECT_NEAR(static_cast<double>(channel(mixed, c)), sum / 4.0, 0.51) << c;
  }
  // Mirrored repeat: u = 1.25 samples where u = 0.75 does.
  for (const TextureFilter f : {TextureFilter::Nearest, TextureFilter::Linear}) {
    const RasterTexture m = texture(8, 2, f, TextureWrap::MirroredRepeat);
    // Mirroring reflects the coordinate about 1, and 2 - 1.25 = 0.75.
    EXPECT_EQ(sample_texture(m, 1.25f, 0.3f), sample_texture(m, 0.75f, 0.3f));
  }
  // Nearest at u = 1.0 with clamp-to-edge: the last column.
  const RasterTexture nearest = texture(4, 3, TextureFilter::Nearest, TextureWrap::ClampToEdge);
  // u = 1.0 scales to column 4, one past the end, and is held at 3; v = 0.5 scales to 1.5, which
  // is row 1.
  EXPECT_EQ(sample_texture(nearest, 1.0f, 0.5f), nearest.pixels[1 * 4 + 3]);
  // NaN coordinates read a texel inside the texture.
  EXPECT_EQ(sample_texture(nearest, std::numeric_limits<float>::quiet_NaN(), 0.5f),
            nearest.pixels[1 * 4 + 0]);
}

}  // namespace
}  // namespace raster_kit
