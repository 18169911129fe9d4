#include <gtest/gtest.h>

#include <limits>

#include "alloc-guard/alloc_guard.hpp"
#include "ui-core/text.hpp"
#include "ui-core/utf8.hpp"

namespace {

std::u32string u32(std::string_view s) {
  const auto cps = ui_core::decode_utf8(s);
  return {cps.begin(), cps.end()};
}

std::string row_text(const ui_core::LaidOutText& t, std::size_t row) {
  return t.text.substr(t.rows[row].byte_begin, t.rows[row].byte_end - t.rows[row].byte_begin);
}

TEST(Text, KerningMakesAVAVNarrowerThanItsAdvances) {
  ui_core::TextSystem text;
  const ui_core::FontId font{20.0f};
  const auto laid = text.layout("AVAV", font);
  ASSERT_EQ(laid->rows.size(), 1u);
  EXPECT_EQ(laid->glyphs.size(), 4u);
  EXPECT_LT(laid->size.x, text.nominal_advance("AVAV", font) - 1.0f);
  // Without kerning pairs the two agree.
  EXPECT_NEAR(text.layout("HHHH", font)->size.x, text.nominal_advance("HHHH", font), 1e-3);
  // Monospace: every glyph one advance.
  const auto mono = text.layout("iiWW", ui_core::FontId{20.0f, ui_core::FontFamily::monospace});
  EXPECT_EQ(mono->glyphs[0].advance, mono->glyphs[3].advance);
}

TEST(Text, OneClusterForACharacterBeyondTheBasicPlaneAndForInvalidBytes) {
  ui_core::TextSystem text;
  const auto clef = text.layout("\xF0\x9D\x84\x9E", ui_core::FontId{});
  ASSERT_EQ(clef->glyphs.size(), 1u);
  EXPECT_GT(clef->glyphs[0].advance, 0.0f);
  EXPECT_GT(clef->size.y, 0.0f);
  const auto bad = text.layout("a\xF0\x9D", ui_core::FontId{});
  EXPECT_EQ(bad->text, "a\xEF\xBF\xBD");
  EXPECT_EQ(bad->glyphs.size(), 2u);
}

TEST(Text, BreakRulesForSpacesCjkAndPunctuation) {
  const auto opp = ui_core::line_break_opportunities(u32("ab cd"));
  EXPECT_EQ(opp, (std::vector<bool>{false, false, false, true, false}));
  // Between CJK characters, but not before 。 or ” nor after “.
  const auto cjk = ui_core::line_break_opportunities(u32("包含“键”的。"));
  EXPECT_EQ(cjk, (std::vector<bool>{false, true, true, false, false, true, false}));
  EXPECT_EQ(ui_core::line_break_opportunities(u32("(a)")), (std::vector<bool>{false, false, false}));
}

TEST(Text, WrapsAtSpacesAndHangsTrailingSpaces) {
  ui_core::TextSystem text;
  const ui_core::FontId font{14.0f};
  const float one = text.layout("alpha beta", font)->size.x;
  const auto wrapped = text.layout("alpha beta gamma", font, one + 1.0f);
  ASSERT_EQ(wrapped->rows.size(), 2u);
  EXPECT_EQ(row_text(*wrapped, 0), "alpha beta");
  EXPECT_EQ(row_text(*wrapped, 1), "gamma");
  EXPECT_LE(wrapped->rows[0].width, one + 1.0f);
  EXPECT_EQ(wrapped->rows[1].top, wrapped->row_height);
  EXPECT_EQ(wrapped->size.y, 2 * wrapped->row_height);
  // Hard breaks.
  EXPECT_EQ(text.layout("one\ntwo\n", font)->rows.size(), 3u);
  // A word longer than the row breaks between its characters; every row takes at least one.
  const auto narrow = text.layout("abcdefgh", font, 1.0f);
  EXPECT_EQ(narrow->rows.size(), 8u);
}

TEST(Text, ChineseNeverStartsARowWithClosingPunctuation) {
  ui_core::TextSystem text;
  const std::string s = "未找到包含“{query}”的快捷键。";
  const float full = text.layout(s, ui_core::FontId{16.0f})->size.x;
  for (float w = 4.0f; w <= full + 8.0f; w += 3.0f) {
    const auto laid = text.layout(s, ui_core::FontId{16.0f}, w);
    std::string joined;
    for (std::size_t r = 0; r < laid->rows.size(); ++r) {
      const std::string row = row_text(*laid, r);
      ASSERT_FALSE(row.empty()) << w;
      EXPECT_NE(row.rfind("。", 0), 0u) << "width " << w << " row " << r << ": " << row;
      EXPECT_NE(row.rfind("”", 0), 0u) << "width " << w << " row " << r << ": " << row;
      EXPECT_FALSE(row.ends_with("“")) << "width " << w << " row " << r << ": " << row;
      joined += row;
    }
    EXPECT_EQ(joined, s) << w;  // nothing lost, nothing doubled
  }
}

TEST(Text, CrowdedCacheKeepsOnlyTheLastFrame) {
  // Past the entry bound an idle layout does not wait out the kept frames.
  ui_core::TextSystem text;
  for (std::size_t i = 0; i <= ui_core::TextSystem::kMaxIdleEntries; ++i) {
    std::string name = "n";  // appended: GCC 12 takes `"n" + std::string&&` for an overlapping copy
    name += std::to_string(i);
    text.layout(name, ui_core::FontId{13.0f});
  }
  text.end_frame();
  EXPECT_EQ(text.cache_stats().entries, ui_core::TextSystem::kMaxIdleEntries + 1);
  text.layout("n7", ui_core::FontId{13.0f});
  text.end_frame();
  EXPECT_EQ(text.cache_stats().entries, 1u);
  EXPECT_EQ(text.layout("n7", ui_core::FontId{13.0f})->text, "n7");
}

TEST(Text, SteadyFramesHitTheCache) {
  ui_core::TextSystem text;
  const char* labels[] = {"Open", "Save", "Export audio", "Preferences", "Quit", "撤销", "元に戻す", "취소"};
  for (int frame = 0; frame < 40; ++frame) {
    for (const char* l : labels) text.layout(l, ui_core::FontId{13.0f});
    text.layout("status 42%", ui_core::FontId{13.0f}, 120.0f);
    text.end_frame();
  }
  const auto stats = text.cache_stats();
  EXPECT_GE(static_cast<double>(stats.hits) / static_cast<double>(stats.hits + stats.misses), 0.95);
  EXPECT_EQ(stats.entries, 9u);
  // A layout stays while it is asked for within the kept frames; one idle for that many
  // frames is dropped.
  for (std::uint32_t f = 1; f < ui_core::TextSystem::kIdleFramesKept; ++f) {
    text.layout("Save", ui_core::FontId{13.0f});
    text.end_frame();
  }
  EXPECT_EQ(text.cache_stats().entries, 9u);
  text.layout("Save", ui_core::FontId{13.0f});
  text.end_frame();
  EXPECT_EQ(text.cache_stats().entries, 1u);
  for (std::uint32_t f = 1; f < ui_core::TextSystem::kIdleFramesKept; ++f) text.end_frame();
  EXPECT_EQ(text.cache_stats().entries, 1u);
  text.end_frame();
  EXPECT_EQ(text.cache_stats().entries, 0u);
  // Asked again after being dropped (or after the language changed): laid out afresh, never
  // served from what the cache held before.
  const auto misses = text.cache_stats().misses;
  EXPECT_EQ(text.layout("Save", ui_core::FontId{13.0f})->text, "Save");
  EXPECT_EQ(text.layout("Save", ui_core::FontId{13.0f}, 120.0f)->text, "Save");
  EXPECT_EQ(text.cache_stats().misses, misses + 2);
  text.set_language("ja");
  EXPECT_EQ(text.layout("Save", ui_core::FontId{13.0f})->text, "Save");
  EXPECT_EQ(text.cache_stats().misses, misses + 3);
  // Texts alike at both ends and in length stay apart.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(text.layout("Export all of the audio", ui_core::FontId{13.0f})->text, "Export all of the audio");
    EXPECT_EQ(text.layout("Export any of the audio", ui_core::FontId{13.0f})->text, "Export any of the audio");
    EXPECT_EQ(text.layout("Export any of the audio", ui_core::FontId{12.0f})->font.size, 12.0f);
  }
}

// Laid out in place, a text is what the cache lays out, and a kept one written again with a
// text as long allocates nothing; bad bytes are repaired as the cache repairs them.
TEST(Text, LayoutIntoMatchesTheCacheAndReusesItsStorage) {
  ui_core::TextSystem text;
  ui_core::LaidOutText kept;
  for (const std::string_view s : {std::string_view("C\u266f4 +45\u00a2"), std::string_view("AVAV 12"),
                                   std::string_view("A\xff")}) {
    SCOPED_TRACE(s);
    text.layout_into(kept, s, ui_core::FontId{9.5f});
    const auto cached = text.layout(s, ui_core::FontId{9.5f});
    EXPECT_EQ(kept.text, cached->text);
    EXPECT_EQ(kept.size.x, cached->size.x);
    EXPECT_EQ(kept.size.y, cached->size.y);
    ASSERT_EQ(kept.glyphs.size(), cached->glyphs.size());
    for (std::size_t i = 0; i < kept.glyphs.size(); ++i) {
      EXPECT_EQ(kept.glyphs[i].glyph, cached->glyphs[i].glyph);
      EXPECT_EQ(kept.glyphs[i].position.x, cached->glyphs[i].position.x);
      EXPECT_EQ(kept.glyphs[i].cluster, cached->glyphs[i].cluster);
    }
    ASSERT_EQ(kept.rows.size(), 1u);
    EXPECT_EQ(kept.rows[0].byte_end, cached->rows[0].byte_end);
  }
  text.layout_into(kept, "G4 -12\u00a2", ui_core::FontId{9.5f});
  const std::uint64_t before = alloc_guard::audio_section_violations();
  {
    const alloc_guard::AudioSection section;
    text.layout_into(kept, "F4 +38\u00a2", ui_core::FontId{9.5f});
  }
  EXPECT_EQ(alloc_guard::audio_section_violations(), before);
  EXPECT_EQ(kept.text, "F4 +38\u00a2");
}

TEST(Text, HostileSizesAndWidthsAreTamed) {
  ui_core::TextSystem text;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(text.layout("x", ui_core::FontId{nan})->font.size, 14.0f);
  EXPECT_EQ(text.layout("x", ui_core::FontId{-3})->font.size, 14.0f);
  EXPECT_EQ(text.layout("x", ui_core::FontId{1e30f})->font.size, 1000.0f);
  EXPECT_EQ(text.layout("a b", ui_core::FontId{}, nan)->rows.size(), 1u);
  EXPECT_EQ(text.layout("", ui_core::FontId{})->rows.size(), 1u);
}

}  // namespace

#include "ui-core/region.hpp"
#include "ui-harness/harness.hpp"

namespace {

TEST(PaintedText, GlyphQuadsComeFromTheAtlasSentOnceWhenItChanges) {
  ui_harness::Harness h;
  const auto ui = [](ui_core::Context& ctx) {
    ui_core::Painter p(ctx, ui_core::LayerId{}, {{0, 0}, {800, 600}});
    p.text({10, 20}, ctx.layout_text("Save as…", ui_core::FontId{16.0f}), ui_core::Color::opaque(20, 30, 40));
    p.text({10, 50}, ctx.layout_text("  ", ui_core::FontId{16.0f}), ui_core::Color::opaque(20, 30, 40));
  };
  const auto& first = h.frame(ui);
  ASSERT_EQ(first.texts.size(), 2u);
  EXPECT_EQ(first.texts[0].text, "Save as…");
  EXPECT_EQ(first.texts[0].color, ui_core::Color::opaque(20, 30, 40));
  EXPECT_EQ(first.texts[0].rect.min, (ui_core::Vec2{10, 20}));
  EXPECT_GT(first.texts[0].rect.width(), 40.0f);
  ASSERT_TRUE(first.atlas_update.has_value());
  EXPECT_EQ(first.atlas_update->pixels.size(),
            static_cast<std::size_t>(first.atlas_update->width * first.atlas_update->height * 4));

  // Seven visible glyphs (the space has no bitmap): seven quads on the atlas texture, each
  // inside the text's rectangle give or take the glyphs' overhang.
  std::uint32_t atlas_indices = 0;
  for (const auto& c : first.painted.commands)
    if (c.texture == ui_core::kGlyphAtlasTexture) atlas_indices += c.index_count;
  EXPECT_EQ(atlas_indices, 7u * 6u);
  for (const auto& v : first.painted.vertices) {
    EXPECT_EQ(v.color, ui_core::Color::opaque(20, 30, 40));
    EXPECT_GE(v.position.x, 9.0f);
    EXPECT_LE(v.position.y, 20.0f + first.texts[0].rect.height() + 1.0f);
  }
  // Coverage is premultiplied white: every channel the same.
  bool inked = false;
  const auto& px = first.atlas_update->pixels;
  for (std::size_t i = 4; i < px.size(); i += 4) {
    EXPECT_TRUE(px[i] == px[i + 1] && px[i] == px[i + 2] && px[i] == px[i + 3]);
    inked |= px[i + 3] > 128;
  }
  EXPECT_TRUE(inked);

  const auto& second = h.frame(ui);
  EXPECT_FALSE(second.atlas_update.has_value());  // nothing new to rasterise
  EXPECT_GE(h.context().text_cache_stats().hits, 2u);
}

}  // namespace

namespace {

// A frame that paints `text` at `size` points.
auto text_frame(std::string text, float size) {
  return [text, size](ui_core::Context& ctx) {
    ui_core::Painter p(ctx, ui_core::LayerId{}, {{0, 0}, {4000, 4000}});
    p.text({10, 20}, ctx.layout_text(text, ui_core::FontId{size}), ui_core::Color::opaque(0, 0, 0));
  };
}

// A full atlas starts over: a glyph drawn before must be rasterised again afterwards, not
// taken from what the atlas remembered of its old place.
TEST(GlyphAtlas, AGlyphDrawnBeforeTheAtlasStartedOverIsRasterisedAgain) {
  ui_harness::Harness h;
  const auto draw = [](std::string text) { return text_frame(std::move(text), 300.0f); };
  ASSERT_TRUE(h.frame(draw("A")).atlas_update.has_value());
  EXPECT_FALSE(h.frame(draw("A")).atlas_update.has_value());  // known: nothing new
  const auto& crowded = h.frame(draw("BCDEFGH"));
  ASSERT_TRUE(crowded.atlas_update.has_value());
  ASSERT_GT(crowded.atlas_update->width, 512) << "the atlas did not have to grow";
  EXPECT_TRUE(h.frame(draw("A")).atlas_update.has_value()) << "A was taken from before the atlas started over";
}

// After the first frame only what new glyphs cover goes out, as a patch of the image sent
// before; the patches laid over the first image give the atlas the context holds, as a
// whole resend shows.
TEST(GlyphAtlas, NewGlyphsGoOutAsPatchesThatRebuildTheWholeAtlas) {
  ui_harness::Harness h;
  const auto draw = [](std::string text) { return text_frame(std::move(text), 18.0f); };
  const auto& first = h.frame(draw("Save"));
  ASSERT_TRUE(first.atlas_update.has_value());
  EXPECT_FALSE(first.atlas_update->position.has_value());
  ui_core::TextureUpdate kept = *first.atlas_update;
  std::size_t patched = 0;
  for (const char* text : {"Save as", "Export WAV", "Export WAV", "Render 24-bit FLAC"}) {
    const auto& out = h.frame(draw(text));
    if (!out.atlas_update) continue;
    SCOPED_TRACE(text);
    ASSERT_TRUE(out.atlas_update->position.has_value());
    const auto [x, y] = *out.atlas_update->position;
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    EXPECT_LT(out.atlas_update->pixels.size(), kept.pixels.size() / 8) << "more than the new glyphs";
    ASSERT_TRUE(ui_core::apply_texture_update(kept, *out.atlas_update));
    ++patched;
  }
  EXPECT_EQ(patched, 3u);  // the repeated text rasterises nothing
  h.context().resend_atlas();
  const auto& whole = h.frame(draw("Save"));
  ASSERT_TRUE(whole.atlas_update.has_value());
  EXPECT_FALSE(whole.atlas_update->position.has_value());
  EXPECT_EQ(whole.atlas_update->width, kept.width);
  EXPECT_TRUE(whole.atlas_update->pixels == kept.pixels) << "the patches left the kept image different";
}

TEST(TextureUpdates, PatchesApplyInsideTheImageOnly) {
  const auto solid = [](int w, int h, std::uint8_t v, std::optional<std::array<int, 2>> at = std::nullopt) {
    return ui_core::TextureUpdate{7, w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4), v), at};
  };
  ui_core::TextureUpdate image = solid(4, 3, 0);
  ASSERT_TRUE(ui_core::apply_texture_update(image, solid(2, 2, 9, std::array{2, 1})));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(image.pixels[static_cast<std::size_t>((y * 4 + x) * 4)], x >= 2 && y >= 1 ? 9 : 0) << x << "," << y;
  const ui_core::TextureUpdate before = image;
  const struct {
    const char* name;
    ui_core::TextureUpdate update;
  } refused[] = {
      {"past the right edge", solid(2, 1, 5, std::array{3, 0})},
      {"past the bottom", solid(1, 2, 5, std::array{0, 2})},
      {"left of the image", solid(1, 1, 5, std::array{-1, 0})},
      {"too few bytes", ui_core::TextureUpdate{7, 2, 2, std::vector<std::uint8_t>(15, 5), std::array{0, 0}}},
      {"empty", solid(0, 0, 5, std::array{0, 0})},
      {"far past the right edge", solid(1, 1, 5, std::array{std::numeric_limits<int>::max(), 0})},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(ui_core::apply_texture_update(image, r.update)) << r.name;
    EXPECT_TRUE(image.pixels == before.pixels) << r.name;
  }
  // The check a renderer keeping only sizes makes: a patch reaching the far corner fits, the
  // held size does not matter for a whole image.
  EXPECT_TRUE(ui_core::texture_update_fits(solid(2, 2, 5, std::array{2, 1}), 4, 3));
  EXPECT_FALSE(ui_core::texture_update_fits(solid(2, 2, 5, std::array{2, 1}), 3, 3));
  EXPECT_TRUE(ui_core::texture_update_fits(solid(8, 8, 5), 0, 0));
  // A whole image replaces whatever was kept, of any size.
  ASSERT_TRUE(ui_core::apply_texture_update(image, solid(1, 1, 3)));
  EXPECT_EQ(image.width, 1);
  EXPECT_EQ(image.pixels, std::vector<std::uint8_t>(4, 3));
}

}  // namespace
