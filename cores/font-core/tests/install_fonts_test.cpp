/*
 * Checks the embedded interface font and the family order that installation produces. The font is
 * compared by length and hash, and its axes are read through FreeType, since the instances depend
 * on their tags and ranges. The installation tests use a fresh context with a tiny CJK font or
 * none, then compare family lists and lay out text to see which font supplies the glyphs. Pointers
 * to font bytes identify the font, which works because the data is used in place.
 */
#include "font-core/install_fonts.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "font-core/ui_font.hpp"
#include "project-core/files/sha256.hpp"
#include "tiny_font.hpp"

namespace font_core {
namespace {

using Names = std::vector<std::string>;

TEST(UiFont, IsInterVariable4001AsPublished) {
  const auto bytes = ui_font_bytes();
  ASSERT_EQ(bytes.size(), kUiFontBytes);
  EXPECT_EQ(bytes.size(), 879708u);
  EXPECT_EQ(project_core::sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())),
            kUiFontSha256);

  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face = nullptr;
  ASSERT_EQ(FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face), 0);
  FT_MM_Var* mm = nullptr;
  ASSERT_EQ(FT_Get_MM_Var(face, &mm), 0);
  struct Axis {
    std::string tag;
    double min, def, max;
  };
  std::vector<Axis> axes;
  for (FT_UInt i = 0; i < mm->num_axis; ++i) {
    const FT_Var_Axis& a = mm->axis[i];
    // The tag packs four characters into 32 bits with the first one highest: for "wght",
    // 0x77676874, the shift by 24 leaves 0x77, 'w'. The casts keep only the low byte, and the
    // final 0 ends the string.
    const char tag[5] = {static_cast<char>(a.tag >> 24), static_cast<char>(a.tag >> 16), static_cast<char>(a.tag >> 8),
                         static_cast<char>(a.tag), 0};
    // FreeType gives axis values as 16.16 fixed point, so 917504 becomes 14.0.
    const auto fixed = [](FT_Fixed v) { return static_cast<double>(v) / 65536.0; };
    axes.push_back({tag, fixed(a.minimum), fixed(a.def), fixed(a.maximum)});
  }
  // An ASSERT, since the lines below index both entries.
  ASSERT_EQ(axes.size(), 2u);
  EXPECT_EQ(axes[0].tag, "opsz");
  EXPECT_EQ(axes[0].min, 14.0);
  EXPECT_EQ(axes[0].def, 14.0);
  EXPECT_EQ(axes[0].max, 32.0);
  EXPECT_EQ(axes[1].tag, "wght");
  EXPECT_EQ(axes[1].min, 100.0);
  EXPECT_EQ(axes[1].def, 400.0);
  EXPECT_EQ(axes[1].max, 900.0);
  EXPECT_STREQ(face->family_name, "Inter Variable");
  // The axis description and the face both belong to the library, so they are released before it.
  FT_Done_MM_Var(library, mm);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

// The variations are checked by position, so reordering them in instance_ui_font fails here even
// if the rendered result is the same.
TEST(UiFont, InstancesAtAWeightAndOpticalSize14) {
  const ui_core::FontData d = instance_ui_font(600.0f);
  EXPECT_EQ(d.bytes.data(), ui_font_bytes().data());  // used in place, not copied
  EXPECT_EQ(d.face_index, 0u);
  ASSERT_EQ(d.variations.size(), 2u);
  EXPECT_EQ(std::string(d.variations[0].tag, 4), "wght");
  EXPECT_EQ(d.variations[0].value, 600.0f);
  EXPECT_EQ(std::string(d.variations[1].tag, 4), "opsz");
  EXPECT_EQ(d.variations[1].value, 14.0f);
}

TEST(InstallFonts, OrdersTheFamiliesWithTheCjkFontLast) {
  // The context is handed a view of these bytes, not a vector of its own. Static storage keeps
  // them alive until after ctx is destroyed.
  static const std::vector<unsigned char> cjk = test_support::tiny_cjk_font();
  ui_core::Context ctx;
  const InstalledFonts f = install_fonts(ctx, cjk);
  EXPECT_TRUE(f.cjk);
  EXPECT_TRUE(f.refused.empty());
  ui_core::TextSystem& ts = ctx.text_system();
  EXPECT_EQ(f.button, ts.named_family("velt-button"));
  EXPECT_EQ(f.emphasis, ts.named_family("velt-emphasis"));
  // "dejavu-sans" is the toolkit's default and was there before installation: Inter went in front
  // of it, the CJK font behind.
  EXPECT_EQ(ts.family_fonts(ui_core::FontFamily::proportional), (Names{"velt-inter-regular", "dejavu-sans", "velt-cjk"}));
  EXPECT_EQ(ts.family_fonts(ui_core::FontFamily::monospace), (Names{"dejavu-sans-mono", "velt-cjk"}));
  EXPECT_EQ(ts.family_fonts(f.emphasis),
            (Names{"velt-inter-emphasis", "velt-ui-fallback-dejavu-sans", "velt-cjk"}));
  EXPECT_EQ(ts.family_fonts(f.button), (Names{"velt-inter-button", "velt-ui-fallback-dejavu-sans", "velt-cjk"}));

  // Han text reaches the CJK font; Latin text stays with Inter.
  const auto han = ctx.layout_text("\u4E2D", ui_core::FontId{14.0f, f.button});
  ASSERT_EQ(han->glyphs.size(), 1u);
  // Glyph 0 is .notdef, so a nonzero index shows that some font really has the character.
  EXPECT_NE(han->glyphs[0].glyph, 0u);
  const ui_core::FontData* cjk_data = ts.font_data(han->glyphs[0].face);
  ASSERT_NE(cjk_data, nullptr);
  // The same address proves both that the CJK font was chosen and that its bytes were not copied.
  EXPECT_EQ(cjk_data->bytes.data(), cjk.data());
  const auto latin = ctx.layout_text("Save", ui_core::FontId{14.0f, f.button});
  // All three Inter weights share these bytes, so this shows that Inter was used but not at which
  // weight.
  EXPECT_EQ(ts.font_data(latin->glyphs[0].face)->bytes.data(), ui_font_bytes().data());

  // Installing again adds nothing twice.
  install_fonts(ctx, cjk);
  // Without the check by name, the second call would list each font twice.
  EXPECT_EQ(ts.family_fonts(f.button), (Names{"velt-inter-button", "velt-ui-fallback-dejavu-sans", "velt-cjk"}));
}

TEST(InstallFonts, LeavesTheCjkFontOutWhenThereIsNone) {
  ui_core::Context ctx;
  // The empty span is passed explicitly, because the overload without it takes whatever
  // cjk_font_bytes() returns on this machine.
  const InstalledFonts f = install_fonts(ctx, {});
  EXPECT_FALSE(f.cjk);
  // A CJK font that was not supplied does not count as refused.
  EXPECT_TRUE(f.refused.empty());
  ui_core::TextSystem& ts = ctx.text_system();
  EXPECT_EQ(ts.font_data_named("velt-cjk"), nullptr);
  EXPECT_EQ(ts.family_fonts(ui_core::FontFamily::proportional), (Names{"velt-inter-regular", "dejavu-sans"}));
  EXPECT_EQ(ts.family_fonts(ui_core::FontFamily::monospace), (Names{"dejavu-sans-mono"}));
  EXPECT_EQ(ts.family_fonts(f.button), (Names{"velt-inter-button", "velt-ui-fallback-dejavu-sans"}));
  // Text still lays out; Han characters without a font stay .notdef.
  const auto han = ctx.layout_text("\u4E2D", ui_core::FontId{14.0f, f.button});
  EXPECT_EQ(han->glyphs.size(), 1u);
}

}  // namespace
}  // namespace font_core
