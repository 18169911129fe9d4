/*
 * Checks how fonts join families, how text falls back from one font to the next, and how text that
 * is too long is cut with an ellipsis. Most tests build their own text system, add fonts from
 * memory and compare glyph numbers, face numbers, widths or the text that was kept. Where an
 * outside font file is absent, a test skips itself or leaves out the part that needs it. The last
 * test paints through a harness and adds up the atlas's ink, to see that a font's axis settings
 * reach the drawing too.
 */
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <map>

#include "test_paths.hpp"
#include "ui-core/text.hpp"
#include "ui-core/utf8.hpp"

namespace {

// Font files stay loaded for the whole test program: fonts are borrowed, never copied.
const std::vector<unsigned char>& font_file(const std::string& path) {
  // Map entries stay where they are when others are added, so the references handed out, and the
  // bytes fonts borrow through them, remain good.
  static std::map<std::string, std::vector<unsigned char>> files;
  auto [it, inserted] = files.try_emplace(path);
  // A file that cannot be opened leaves an empty vector. That is how callers recognise a missing
  // font, and it is not tried again.
  if (inserted) {
    std::ifstream in(path, std::ios::binary);
    it->second.assign(std::istreambuf_iterator<char>(in), {});
  }
  return it->second;
}

// Use it directly in a test body: the skip returns from the function it stands in, so in a helper
// it would leave only the helper.
#define REQUIRE_FONT(path)                                                                    \
  if (font_file(path).empty()) GTEST_SKIP() << "font missing: " << (path) << " (run scripts/setup.sh)"

const std::string kInter = UI_TEST_INTER_FONT;
const std::string kNotoCjk = UI_TEST_NOTO_CJK_FONT;

// Only the weight differs between calls. The opsz axis stays at 14, so a change in width or ink
// comes from the weight alone.
ui_core::FontData inter(float weight) {
  return ui_core::FontData{font_file(kInter), 0, {{{'w', 'g', 'h', 't'}, weight}, {{'o', 'p', 's', 'z'}, 14.0f}}};
}

std::vector<std::uint32_t> glyph_ids(const ui_core::LaidOutText& t) {
  std::vector<std::uint32_t> out;
  for (const auto& g : t.glyphs) out.push_back(g.glyph);
  return out;
}

TEST(FontFamilies, FirstAndLastPriorityOrderTheFamily) {
  REQUIRE_FONT(kInter);
  ui_core::TextSystem text;
  const std::array<ui_core::FamilyPlacement, 1> first{
      {{ui_core::FontFamily::proportional, ui_core::FontPriority::first}}};
  ASSERT_TRUE(text.add_font("inter", inter(400), first));
  const ui_core::FontFamily button = text.named_family("velt-button");
  EXPECT_EQ(text.named_family("velt-button"), button);
  EXPECT_NE(button, ui_core::FontFamily::monospace);
  const std::array<ui_core::FamilyPlacement, 2> both{
      {{ui_core::FontFamily::proportional, ui_core::FontPriority::last}, {button, ui_core::FontPriority::last}}};
  ASSERT_TRUE(text.add_font("inter-600", inter(600), both));
  // The built-in font was there before both calls: `first` went in front of it and `last` behind
  // it.
  EXPECT_EQ(text.family_fonts(ui_core::FontFamily::proportional),
            (std::vector<std::string>{"inter", "dejavu-sans", "inter-600"}));
  EXPECT_EQ(text.family_fonts(button), (std::vector<std::string>{"inter-600"}));
  EXPECT_EQ(text.family_fonts(ui_core::FontFamily::monospace), (std::vector<std::string>{"dejavu-sans-mono"}));
  // An empty named family still lays out, in the default font.
  EXPECT_GT(text.layout("Open", ui_core::FontId{14.0f, text.named_family("velt-empty")})->size.x, 0.0f);
}

TEST(FontFamilies, BadFontsAreRefusedWithTheirTexts) {
  ui_core::TextSystem text;
  // The tag of an OpenType font followed by zeros only, so a look at the first four bytes is not
  // enough to refuse it. Static, because font data is borrowed.
  static const std::array<unsigned char, 12> junk{'O', 'T', 'T', 'O', 0, 0, 0, 0, 0, 0, 0, 0};
  const std::array<ui_core::FamilyPlacement, 1> prop{
      {{ui_core::FontFamily::proportional, ui_core::FontPriority::first}}};
  const auto bad = text.add_font("junk", ui_core::FontData{junk, 0, {}}, prop);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ui_core::UiError::Kind::font_unreadable);
  EXPECT_EQ(bad.error().display(), "The font could not be read: junk");
  // The data is junk here as well, yet the error is about the name, so the name has to be checked
  // before the bytes are read.
  const auto taken = text.add_font("dejavu-sans", ui_core::FontData{junk, 0, {}}, prop);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().display(), "A font with this name is already installed: dejavu-sans");
  if (!font_file(kNotoCjk).empty()) {
    // The bytes are a real font, but index 99 is past the faces it holds, which counts as
    // unreadable too.
    const auto beyond = text.add_font("cjk", ui_core::FontData{font_file(kNotoCjk), 99, {}}, prop);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().kind, ui_core::UiError::Kind::font_unreadable);
  }
  // The refused fonts have left no trace in the family they were meant for.
  EXPECT_EQ(text.family_fonts(ui_core::FontFamily::proportional), (std::vector<std::string>{"dejavu-sans"}));
}

TEST(FontFamilies, WeightAxisWidensText) {
  REQUIRE_FONT(kInter);
  ui_core::TextSystem text;
  const ui_core::FontFamily regular = text.named_family("regular");
  const ui_core::FontFamily emphasis = text.named_family("emphasis");
  ASSERT_TRUE(
      text.add_font("r", inter(400), std::array{ui_core::FamilyPlacement{regular, ui_core::FontPriority::first}}));
  ASSERT_TRUE(
      text.add_font("e", inter(600), std::array{ui_core::FamilyPlacement{emphasis, ui_core::FontPriority::first}}));
  const std::string s = "Export audio settings";
  const auto r = text.layout(s, ui_core::FontId{16.0f, regular});
  const auto e = text.layout(s, ui_core::FontId{16.0f, emphasis});
  EXPECT_EQ(glyph_ids(*r), glyph_ids(*e));  // the same glyphs, other outlines
  // The margin of one point keeps a mere rounding difference from passing as a wider weight.
  EXPECT_GT(e->size.x, r->size.x + 1.0f);
  // Inter kerns too.
  EXPECT_LT(text.layout("AVAV", ui_core::FontId{20.0f, regular})->size.x,
            text.nominal_advance("AVAV", ui_core::FontId{20.0f, regular}) - 1.0f);
}

TEST(FontFamilies, HanTakesTheRegionalFormsOfTheInterfaceLanguage) {
  REQUIRE_FONT(kNotoCjk);
  ui_core::TextSystem text;
  ASSERT_TRUE(text.add_font(
      "cjk", ui_core::FontData{font_file(kNotoCjk), 0, {}},
      std::array{ui_core::FamilyPlacement{ui_core::FontFamily::proportional, ui_core::FontPriority::last}}));
  // The numbers are glyph ids inside this font file, so another build of the font may need other
  // ones. Only the language changes between cases; the two characters stay the same.
  const struct {
    const char* language;
    std::vector<std::uint32_t> glyphs;
  } cases[] = {
      {"zh-CN", {27874, 45133}}, {"zh-Hans", {27874, 45133}}, {"zh-Hant", {27874, 45134}},
      {"ja", {27873, 45132}},    {"zh-Hans", {27874, 45133}},  // back again: the cache forgot "ja"
  };
  for (const auto& c : cases) {
    text.set_language(c.language);
    const auto laid = text.layout("直骨", ui_core::FontId{});
    EXPECT_EQ(glyph_ids(*laid), c.glyphs) << c.language;
    // Faces 0 and 1 are the built-in fonts, so the first font added is 2.
    for (const auto& g : laid->glyphs) EXPECT_EQ(g.face, 2u) << c.language;  // the CJK font, by fallback
  }
}

TEST(FontFamilies, EachClusterFallsBackToTheFirstFontThatHasIt) {
  REQUIRE_FONT(kInter);
  REQUIRE_FONT(kNotoCjk);
  ui_core::TextSystem text;
  const std::array<ui_core::FamilyPlacement, 1> first{
      {{ui_core::FontFamily::proportional, ui_core::FontPriority::first}}};
  const std::array<ui_core::FamilyPlacement, 1> last{
      {{ui_core::FontFamily::proportional, ui_core::FontPriority::last}}};
  ASSERT_TRUE(text.add_font("inter", inter(400), first));                              // font 2
  ASSERT_TRUE(text.add_font("cjk", ui_core::FontData{font_file(kNotoCjk), 0, {}}, last));  // font 3
  text.set_language("ja");
  // Inter has the Latin, DejaVu the Georgian "ა", Noto the kana. No font has the G clef (U+1D11E): it goes
  // down the whole list and shows the last font's .notdef, one glyph with an advance.
  const std::string s = "a\xF0\x9D\x84\x9E b ひら აx";
  const auto laid = text.layout(s, ui_core::FontId{16.0f});
  std::string faces;
  for (const auto& g : laid->glyphs) {
    // A cluster is the byte offset where its text starts. The clef follows the one-byte "a", so it
    // is at 1.
    if (g.cluster == 1) {
      EXPECT_EQ(g.glyph, 0u);
      EXPECT_GT(g.advance, 0.0f);
    } else {
      EXPECT_NE(g.glyph, 0u) << "cluster " << g.cluster;
    }
    // One digit per glyph, which works while face numbers stay below ten.
    faces += static_cast<char>('0' + g.face);
  }
  // Read in text order: a 2, clef 3, space 2, b 2, space 2, two kana 3 3, space 2, Georgian letter
  // 0, x 2. Spaces come from Inter, since it is first in the family.
  EXPECT_EQ(faces, "2322233202");
  // Pen positions keep growing across the font changes, and clusters stay in text order.
  for (std::size_t i = 1; i < laid->glyphs.size(); ++i) {
    EXPECT_GT(laid->glyphs[i].position.x, laid->glyphs[i - 1].position.x);
    EXPECT_GT(laid->glyphs[i].cluster, laid->glyphs[i - 1].cluster);
  }
  // Wrapped the same way: the rows hold every byte once.
  const auto wrapped = text.layout(s, ui_core::FontId{16.0f}, 40.0f);
  EXPECT_GT(wrapped->rows.size(), 1u);
  // Wrapping may move glyphs to other rows but must not lose, repeat or replace any.
  EXPECT_EQ(glyph_ids(*wrapped), glyph_ids(*laid));
}

std::string shown(const ui_core::LaidOutText& t) { return t.text; }

TEST(Elision, CutsWholeScalarValuesAndEndsWithAnEllipsis) {
  ui_core::TextSystem text;
  const ui_core::FontId font{14.0f};
  const std::string s = "Ünïcödé 直骨 \xF0\x9D\x84\x9E settings for the export";
  const float full = text.layout(s, font)->size.x;
  const float ellipsis = text.layout("…", font)->size.x;
  {
    const auto fits = text.layout_elided(s, font, full);
    EXPECT_FALSE(fits.elided);
    EXPECT_EQ(shown(*fits.text), s);
    EXPECT_FALSE(text.layout_elided(s, font, full - 0.4f).elided);  // half a point of tolerance
  }
  // Starts at the ellipsis's own width, the narrowest at which a cut text can still fit, and goes
  // up in small steps so that the cut falls at many places, among them the characters of several
  // bytes.
  for (float width = ellipsis; width < full; width += 3.0f) {
    const auto cut = text.layout_elided(s, font, width);
    ASSERT_TRUE(cut.elided) << width;
    // The helper returns a copy, and binding it to a const reference keeps that copy alive for the
    // rest of the loop body.
    const std::string& t = shown(*cut.text);
    ASSERT_TRUE(t.ends_with("…")) << width;
    // The ellipsis takes three bytes in UTF-8.
    const std::string kept = t.substr(0, t.size() - 3);
    EXPECT_TRUE(s.starts_with(kept)) << width;
    EXPECT_TRUE(ui_core::utf8_is_valid(kept)) << width;  // never inside a UTF-8 sequence
    EXPECT_LE(cut.text->size.x, width + 0.5f) << width;
    // The longest such prefix: one more scalar value would not fit.
    if (kept.size() < s.size()) {
      // Steps to the end of the next character: continuation bytes have the form 10xxxxxx, so the
      // loop passes over them.
      std::size_t next = kept.size() + 1;
      while (next < s.size() && (static_cast<unsigned char>(s[next]) & 0xC0) == 0x80) ++next;
      EXPECT_GT(text.layout(s.substr(0, next) + "…", font)->size.x, width + 0.5f) << width;
    }
  }
  // Even when the ellipsis itself is too wide it is still returned, so a cut text is never empty.
  const auto tiny = text.layout_elided(s, font, ellipsis - 0.1f);
  EXPECT_TRUE(tiny.elided);
  EXPECT_EQ(shown(*tiny.text), "…");
  EXPECT_EQ(shown(*text.layout_elided("W", font, 1.0f).text), "…");
  // An exact fit counts as fitting, so one letter stays.
  EXPECT_EQ(shown(*text.layout_elided("WWWW", font, text.layout("W…", font)->size.x).text), "W…");
}

TEST(Elision, NRowsKeepTheirRowsAndCutTheLast) {
  ui_core::TextSystem text;
  const ui_core::FontId font{14.0f};
  const std::string s = "The plug-in could not be loaded because its folder is missing or the file is damaged.";
  const float width = 150.0f;
  const auto whole = text.layout(s, font, width);
  // With more than three rows in full, both limits below really cut something.
  ASSERT_GT(whole->rows.size(), 3u);
  for (std::uint32_t rows : {2u, 3u}) {
    const auto cut = text.layout_elided(s, font, width, rows);
    EXPECT_TRUE(cut.elided);
    // Has to stop the test on failure, because the loop below indexes these rows.
    ASSERT_EQ(cut.text->rows.size(), rows);
    EXPECT_TRUE(cut.text->text.ends_with("…"));
    // The rows before the last are the whole text's rows.
    for (std::uint32_t r = 0; r + 1 < rows; ++r)
      EXPECT_EQ(cut.text->text.substr(cut.text->rows[r].byte_begin, cut.text->rows[r].byte_end - cut.text->rows[r].byte_begin),
                s.substr(whole->rows[r].byte_begin, whole->rows[r].byte_end - whole->rows[r].byte_begin));
  }
  // A limit equal to the number of rows needs no cut.
  const auto enough = text.layout_elided(s, font, width, static_cast<std::uint32_t>(whole->rows.size()));
  EXPECT_FALSE(enough.elided);
  EXPECT_EQ(enough.text->rows.size(), whole->rows.size());
}

TEST(Elision, SteadyFramesHitTheCacheWithFallbackAndElision) {
  REQUIRE_FONT(kNotoCjk);
  ui_core::TextSystem text;
  ASSERT_TRUE(text.add_font(
      "cjk", ui_core::FontData{font_file(kNotoCjk), 0, {}},
      std::array{ui_core::FamilyPlacement{ui_core::FontFamily::proportional, ui_core::FontPriority::last}}));
  text.set_language("zh-Hans");
  for (int frame = 0; frame < 40; ++frame) {
    for (const char* l : {"打开", "保存项目", "导出音频", "Preferences", "未找到包含“{query}”的快捷键。"})
      text.layout(l, ui_core::FontId{13.0f});
    text.layout_elided("A long file name that never fits in the title bar.wav", ui_core::FontId{13.0f}, 120.0f);
    text.layout_elided("未找到包含“{query}”的快捷键。", ui_core::FontId{13.0f}, 80.0f, 2);
    // Ends the frame each round, so entries count as hits later only if they outlive the frame
    // that made them.
    text.end_frame();
  }
  const auto stats = text.cache_stats();
  // If only the first of 40 equal frames misses, the rate is 39 / 40 = 0.975. Text laid out anew
  // each frame would fall far below the bound.
  EXPECT_GE(static_cast<double>(stats.hits) / static_cast<double>(stats.hits + stats.misses), 0.95);
}

}  // namespace

#include "ui-core/region.hpp"
#include "ui-harness/harness.hpp"

namespace {

// Ink the atlas holds after one frame that paints `s` in a family of one font.
std::uint64_t atlas_ink(const std::string& s, ui_core::FontData font, const char* language = "") {
  ui_harness::Harness h;
  ui_core::TextSystem& text = h.context().text_system();
  text.set_language(language);
  const ui_core::FontFamily family = text.named_family("probe");
  // The family holds this font alone, so the ink measured is that of the font under test.
  EXPECT_TRUE(text.add_font("probe", std::move(font),
                            std::array{ui_core::FamilyPlacement{family, ui_core::FontPriority::first}}));
  const auto& frame = h.frame([&](ui_core::Context& ctx) {
    ui_core::Painter p(ctx, ui_core::LayerId{}, {{0, 0}, {800, 600}});
    p.text({10, 20}, ctx.layout_text(s, ui_core::FontId{24.0f, family}), ui_core::Color::opaque(0, 0, 0));
  });
  std::uint64_t ink = 0;
  // No update means that nothing was drawn into the atlas, which counts as no ink.
  if (!frame.atlas_update) return 0;
  const auto& px = frame.atlas_update->pixels;
  // Adds the fourth byte of each pixel and starts at the second pixel, so whatever the first one
  // holds does not count as ink.
  for (std::size_t i = 4; i < px.size(); i += 4) ink += px[i + 3];
  return ink;
}

TEST(FontFamilies, TheAtlasDrawsEachFontWithItsCoordinates) {
  REQUIRE_FONT(kInter);
  const std::uint64_t regular = atlas_ink("Velt Studio", inter(400));
  const std::uint64_t emphasis = atlas_ink("Velt Studio", inter(600));
  EXPECT_GT(regular, 0u);
  // If the weight reached the layout but not the drawing, both sums would come from the same
  // outlines and the tenth more ink would be missing.
  EXPECT_GT(static_cast<double>(emphasis), static_cast<double>(regular) * 1.1);
  if (!font_file(kNotoCjk).empty()) {
    // This font is added without any axis settings, so drawing must also work with an empty list.
    EXPECT_GT(atlas_ink("直骨", ui_core::FontData{font_file(kNotoCjk), 0, {}}, "ja"), 0u);
  }
}

}  // namespace

#undef REQUIRE_FONT
