/*
 * Checks colour arithmetic, shadows, highlights, gradients, text fitting and small painted widgets
 * against numbers worked out by hand. Pure functions are called directly. Painting goes through
 * shapes_of(), or through a harness frame where a region or text layout is needed, and the tests
 * then read the recorded shapes in the order they were painted. Several tests mix calls that must
 * paint nothing with calls that must paint, so the number of shapes is itself a result. Colours
 * hold premultiplied channels, which is why many expected values are smaller than the inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "color_print.hpp"
#include "ui-core/region.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/paint_text.hpp"

namespace paint_test {

constexpr velt_kit::Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return velt_kit::Color::opaque(r, g, b);
}
const velt_kit::Rect kScreen{{0, 0}, {800, 600}};

// Runs paint in one frame on a painter bounded by kScreen. The harness ends with this function, so
// the shapes are returned by value.
template <class Fn>
std::vector<ui_core::ShapeRecord> shapes_of(Fn&& paint) {
  ui_harness::Harness h;
  h.frame([&](ui_core::Context& ctx) { paint(ctx, velt_kit::Painter(ctx, {}, kScreen)); });
  return h.last().shapes;
}

TEST(Colours, LerpColor) {
  struct Case {
    velt_kit::Color a, b;
    float t;
    velt_kit::Color want;
  };
  // A t outside 0..1 is limited to the nearer end. At 0.5 the halves go up: 0.5 to 1, 1.5 to 2 and
  // 127.5 to 128. In the first case 200 x 128 / 255 = 100.4 gives 100.
  const Case cases[] = {
      {{200, 0, 0, 128}, {200, 0, 0, 128}, 0.5f, {100, 0, 0, 128}},  // premultiplied a second time
      {rgb(10, 20, 30), rgb(200, 100, 0), -1.0f, rgb(10, 20, 30)},
      {rgb(10, 20, 30), rgb(200, 100, 0), 2.0f, rgb(200, 100, 0)},
      {rgb(0, 0, 0), rgb(1, 3, 255), 0.5f, rgb(1, 2, 128)},  // halves away from zero
      {rgb(90, 90, 90), velt_kit::Color::transparent(), 1.0f, velt_kit::Color::transparent()},
      {rgb(90, 90, 90), velt_kit::Color::transparent(), 0.0f, rgb(90, 90, 90)},
  };
  for (const Case& c : cases) EXPECT_EQ(velt_kit::lerp_color(c.a, c.b, c.t), c.want) << "t = " << c.t;
}

// Every channel and alpha against the written formulas (std::round halves away from zero;
// premultiplying scales by a / 255 and rounds halves up).
TEST(Colours, MixingAndPremultiplyingMatchTheFormulas) {
  const float ts[] = {0.0f, 0.1f, 0.25f, 0.3f, 0.5f, 0.75f, 0.9f, 1.0f};
  // Steps of 3 and 5 both divide 255, so the sweep is thinned out but still reaches 0 and 255 for
  // each colour.
  for (int x = 0; x < 256; x += 3)
    for (int y = 0; y < 256; y += 5)
      for (const float t : ts) {
        // Worked in float, in the order of the written formula; with double, a result close to a
        // half could round the other way.
        const auto want = static_cast<std::uint8_t>(std::round(static_cast<float>(x) * (1.0f - t) + static_cast<float>(y) * t));
        const velt_kit::Color got =
            velt_kit::lerp_color(rgb(static_cast<std::uint8_t>(x), 0, 0), rgb(static_cast<std::uint8_t>(y), 0, 0), t);
        // Stops at the first mismatch, since a wrong formula would otherwise report thousands.
        ASSERT_EQ(got.r, want) << x << " " << y << " t " << t;
      }
  // Alphas 0 and 255 are left out, so this covers the partly transparent range. For example, 200
  // at alpha 128 is 100.39; adding 0.5 and cutting the fraction gives 100.
  for (int a = 1; a < 255; ++a)
    for (int c = 0; c < 256; ++c) {
      const float f = static_cast<float>(a) / 255.0f;
      const auto want = static_cast<std::uint8_t>(std::trunc(static_cast<float>(c) * f + 0.5f));
      const auto ch = static_cast<std::uint8_t>(c);
      ASSERT_EQ(velt_kit::premultiply(ch, ch, ch, static_cast<std::uint8_t>(a)).g, want) << c << " at " << a;
    }
}

TEST(Colours, ShadeMutedAndAlpha) {
  // The flag chooses the direction: true moves towards black, 100 x 0.92 = 92, and false towards
  // white. An amount of 1.5 counts as 1 and ends at full white.
  EXPECT_EQ(velt_kit::shade_color(rgb(100, 100, 100), true, 0.08f), rgb(92, 92, 92));
  EXPECT_EQ(velt_kit::shade_color(rgb(100, 100, 100), false, 1.5f), rgb(255, 255, 255));
  // A fully transparent colour has no channels to lighten, so it must stay transparent.
  EXPECT_EQ(velt_kit::shade_color(velt_kit::Color{0, 0, 0, 0}, false, 0.5f), velt_kit::Color::transparent());
  EXPECT_EQ(velt_kit::muted_color(velt_kit::theme_dark_defaults()), rgb(37, 38, 43));
  // Colour at alpha a: unmultiplied, then premultiplied (an attention row's full hover).
  EXPECT_EQ(velt_kit::color_at_alpha(rgb(245, 158, 11), 34), (velt_kit::Color{33, 21, 1, 34}));
  EXPECT_EQ(velt_kit::color_at_alpha(rgb(245, 158, 11), 0), velt_kit::Color::transparent());
}

TEST(Shadows, ElevationTableAndDegenerateRectangles) {
  const velt_kit::Shadow high = velt_kit::elevation_shadow(true, velt_kit::Elevation::High);
  EXPECT_EQ(high.color, (velt_kit::Color{0, 0, 0, 168}));
  EXPECT_EQ(high.offset_y, 18);
  EXPECT_EQ(high.blur, 44);
  // Found without its namespace because the Elevation argument belongs to velt_kit.
  const velt_kit::Shadow low = elevation_shadow(false, velt_kit::Elevation::Low);
  EXPECT_EQ(low.color.a, 13);
  EXPECT_EQ(low.blur, 3);
  // Only the last of three calls paints: the first rectangle is 1 point wide and the second shadow
  // is the default one.
  const auto shapes = shapes_of([](ui_core::Context&, velt_kit::Painter p) {
    velt_kit::paint_shadow(p, {{0, 0}, {1, 40}}, velt_kit::Radii{},
                           velt_kit::elevation_shadow(true, velt_kit::Elevation::Low));
    velt_kit::paint_shadow(p, {{0, 0}, {40, 40}}, velt_kit::Radii{}, velt_kit::Shadow{});
    velt_kit::paint_shadow(p, {{0, 0}, {40, 40}}, velt_kit::Radii{},
                           velt_kit::elevation_shadow(true, velt_kit::Elevation::Low));
  });
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0].kind, ui_core::ShapeKind::shadow);
}

TEST(FocusRing, HaloOutsideAndLineInside) {
  const auto shapes = shapes_of([](ui_core::Context&, velt_kit::Painter p) {
    velt_kit::paint_focus_ring(p, {{10, 10}, {50, 30}}, velt_kit::Radii::same(6), rgb(148, 163, 255));
  });
  ASSERT_EQ(shapes.size(), 2u);
  // The halo is painted first at alpha 44, so the opaque line lies on top of it.
  EXPECT_EQ(shapes[0].color, velt_kit::color_at_alpha(rgb(148, 163, 255), 44));
  EXPECT_EQ(shapes[1].color, rgb(148, 163, 255));
}

TEST(TopHighlight, InsetsSizeLimitsAndAlpha) {
  const auto shapes = shapes_of([](ui_core::Context&, velt_kit::Painter p) {
    velt_kit::paint_top_highlight(p, {{0, 0}, {4, 20}}, velt_kit::Radii{}, rgb(255, 255, 255));  // too narrow
    velt_kit::paint_top_highlight(p, {{0, 0}, {40, 3}}, velt_kit::Radii{}, rgb(255, 255, 255));  // too low
    velt_kit::paint_top_highlight(p, {{0, 0}, {40, 20}}, velt_kit::Radii{}, velt_kit::Color::transparent());
    // White at 0.55 strength is 255 x 0.55 = 140, and premultiplied white has that same number in
    // all four channels.
    velt_kit::paint_top_highlight(p, {{100, 50}, {140, 70}}, velt_kit::Radii{}, rgb(255, 255, 255));
    velt_kit::paint_top_highlight(p, {{100, 50}, {140, 70}}, velt_kit::Radii{8, 10, 0, 0},
                                  velt_kit::Color{100, 100, 100, 200});
  });
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[0].kind, ui_core::ShapeKind::line);
  EXPECT_EQ(shapes[0].color, (velt_kit::Color{140, 140, 140, 140}));
  EXPECT_FLOAT_EQ(shapes[0].rect.min.x, 102.0f);  // 2 from each end even without radii
  EXPECT_FLOAT_EQ(shapes[0].rect.max.x, 138.0f);
  // The line leaves out the rounded corners, each end by its own radius: 100 + 8 = 108 on the left
  // and 140 - 10 = 130 on the right.
  EXPECT_FLOAT_EQ(shapes[1].rect.min.x, 108.0f);
  EXPECT_FLOAT_EQ(shapes[1].rect.max.x, 130.0f);
  // Unmultiplied (128), alpha round(200 x 0.55) = 110, premultiplied again.
  EXPECT_EQ(shapes[1].color, (velt_kit::Color{55, 55, 55, 110}));
}

TEST(Gradient, RowCounts) {
  struct Case {
    velt_kit::Rect rect;
    velt_kit::Radii radii;
    std::size_t rows;
  };
  // Rows are band edges, one more than the bands. 40 points without corners make 32 bands and 33
  // rows; rounded corners add 8 bands at the top and 8 at the bottom, 49 rows. A height of 1.5
  // still gets 16 bands.
  const Case cases[] = {
      {{{0, 0}, {100, 40}}, velt_kit::Radii{}, 33},
      {{{0, 0}, {100, 40}}, velt_kit::Radii::same(8), 49},
      {{{0, 0}, {100, 1.5f}}, velt_kit::Radii{}, 17},
  };
  for (const Case& c : cases) EXPECT_EQ(velt_kit::gradient_rows(c.rect, c.radii).size(), c.rows);

  // Radii are limited to half the shorter side: the top arc of a 10-wide rectangle ends at 5.
  const auto rows = velt_kit::gradient_rows({{0, 0}, {10, 40}}, velt_kit::Radii::same(8));
  // Row 8 closes the 8 bands of the top arc. An unlimited radius of 8 would put it at 8.
  EXPECT_FLOAT_EQ(rows[8], 5.0f);
}

TEST(Gradient, MeshColoursAndCorners) {
  const velt_kit::Rect r{{0, 0}, {100, 40}};
  const velt_kit::GradientMesh m = velt_kit::gradient_mesh(r, velt_kit::Radii::same(8), rgb(0, 0, 0), rgb(200, 100, 0));
  // Each of the 49 rows has a left and a right vertex, which makes 98. The 48 bands between them
  // take two triangles each: 48 x 6 = 288 indices.
  ASSERT_EQ(m.vertices.size(), 98u);
  EXPECT_EQ(m.indices.size(), 288u);
  EXPECT_EQ(m.vertices.front().color, rgb(0, 0, 0));
  EXPECT_EQ(m.vertices.back().color, rgb(200, 100, 0));
  EXPECT_FLOAT_EQ(m.vertices[0].position.x, 8.0f);   // the corner's full inset at the top row
  EXPECT_FLOAT_EQ(m.vertices[1].position.x, 92.0f);
  // Even indices are left vertices, so 48 is the left end of row 24, halfway down and clear of
  // both arcs.
  const auto mid = m.vertices[48];                     // a middle row: no inset
  EXPECT_FLOAT_EQ(mid.position.x, 0.0f);

  // Equal colours need no mesh and become a plain filled rectangle, a height of 0.5 paints
  // nothing, and the third call gives the mesh.
  const auto shapes = shapes_of([](ui_core::Context&, velt_kit::Painter p) {
    velt_kit::paint_vertical_gradient(p, {{0, 0}, {100, 40}}, velt_kit::Radii::same(4), rgb(1, 2, 3), rgb(1, 2, 3));
    velt_kit::paint_vertical_gradient(p, {{0, 0}, {100, 0.5f}}, velt_kit::Radii{}, rgb(1, 2, 3), rgb(4, 5, 6));
    velt_kit::paint_vertical_gradient(p, {{0, 0}, {100, 40}}, velt_kit::Radii{}, rgb(1, 2, 3), rgb(4, 5, 6));
  });
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[0].kind, ui_core::ShapeKind::rect_filled);
  EXPECT_EQ(shapes[1].kind, ui_core::ShapeKind::mesh);
}

TEST(Text, LayoutElided) {
  ui_harness::Harness h;
  h.frame([&](ui_core::Context& ctx) {
    const velt_kit::FontId font{14.0f};
    const float full = velt_kit::text_width(ctx, "Export audio", font);
    // Being 0.4 points short still counts as fitting, so a small difference in measured width
    // doesn't cost the label its last letters.
    const velt_kit::ElidedText fits = velt_kit::layout_elided(ctx, "Export audio", font, full - 0.4f);
    EXPECT_FALSE(fits.elided);
    EXPECT_EQ(fits.text->text, "Export audio");

    const float ellipsis = velt_kit::text_width(ctx, "…", font);
    // Widths are measured with the same font rather than written as numbers, so the test doesn't
    // depend on the font's metrics.
    const velt_kit::ElidedText cut =
        velt_kit::layout_elided(ctx, "Export audio", font, velt_kit::text_width(ctx, "Expo…", font));
    EXPECT_TRUE(cut.elided);
    EXPECT_EQ(cut.text->text, "Expo…");

    // There is room for the ellipsis but for no letter beside it. Even a width below the ellipsis
    // itself gives the ellipsis, not an empty text.
    const velt_kit::ElidedText none = velt_kit::layout_elided(ctx, "WW", font, ellipsis + 0.1f);
    EXPECT_TRUE(none.elided);
    EXPECT_EQ(none.text->text, "…");
    const velt_kit::ElidedText tiny = velt_kit::layout_elided(ctx, "Export", font, ellipsis - 1.0f);
    EXPECT_EQ(tiny.text->text, "…");

    // Cuts fall between whole scalar values.
    const velt_kit::ElidedText cjk =
        velt_kit::layout_elided(ctx, "导出音频文件", font, velt_kit::text_width(ctx, "导出…", font) + 0.2f);
    EXPECT_EQ(cjk.text->text, "导出…");
  });
}

TEST(Text, FormatShortcut) {
  using K = velt_kit::ShortcutKey;
  struct Case {
    velt_kit::ShortcutModifiers mods;
    K key;
    const char* want;
  };
  // Ctrl and command held together show as one "Ctrl". The minus key uses the minus sign U+2212,
  // not the ASCII hyphen, so the expected text must keep that character.
  const Case cases[] = {
      {{.ctrl = true}, K::ArrowDown, "Ctrl+↓"},
      {{.ctrl = true, .shift = true}, K::Z, "Ctrl+Shift+Z"},
      {{.ctrl = true}, K::Plus, "Ctrl++"},
      {{.ctrl = true}, K::Minus, "Ctrl+−"},
      {{}, K::Delete, "Delete"},
      {{}, K::Space, "Space"},
      {{.ctrl = true, .command = true}, K::A, "Ctrl+A"},
      {{.alt = true}, K::F11, "Alt+F11"},
      {{.ctrl = true}, K::Comma, "Ctrl+,"},
  };
  for (const Case& c : cases) EXPECT_EQ(velt_kit::format_shortcut({c.mods, c.key}), c.want);
  EXPECT_EQ(velt_kit::shortcut_key(ui_core::Key::ArrowUp), K::ArrowUp);
  EXPECT_EQ(velt_kit::shortcut_key(ui_core::Key::Q), K::Q);
  EXPECT_EQ(velt_kit::shortcut_key(ui_core::Key::Num7), K::Num7);
}

TEST(Text, FormatValue) {
  EXPECT_EQ(velt_kit::format_value(3.14159, 2, "dB", true), "+3.14 dB");
  // The sign is decided after rounding: 0.0004 shows as 0.0, and a plus in front of zero would
  // mislead.
  EXPECT_EQ(velt_kit::format_value(0.0004, 1, "", true), "0.0");
  // The half goes to the even neighbour, so -2.5 becomes -2.
  EXPECT_EQ(velt_kit::format_value(-2.5, 0, "st", true), "-2 st");
  EXPECT_EQ(velt_kit::format_value(12.0, 0, "", false), "12");
  // A custom formatter replaces the whole text: 1.0 gives "10", with neither the three decimals
  // nor the unit added.
  EXPECT_EQ(velt_kit::format_value(1.0, 3, "x", false, [](double v) { return std::to_string(int(v * 10)); }), "10");
}

TEST(ToneLabel, SizeColoursAndOutOfRangeTone) {
  ui_harness::Harness h;
  ui_core::Response r;
  float w = 0, hgt = 0;
  h.frame([&](ui_core::Context& ctx) {
    ui_core::Region root(ctx, ui_core::Id::global("root"), kScreen);
    velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
    // Measured in the same frame and at the label's 11-point size, so the checks below isolate the
    // padding: 14 in width and 6 in height.
    const auto laid = ctx.layout_text("Beta", velt_kit::FontId{11.0f});
    w = laid->size.x;
    hgt = laid->size.y;
    // 9 is no named tone, so the label falls back to the grey checked below, at alpha 20 for the
    // fill and opaque for the text.
    r = velt_kit::tone_label_ui(root, "Beta", velt_kit::Tone{9});
  });
  EXPECT_FLOAT_EQ(r.rect.width(), w + 14.0f);
  EXPECT_FLOAT_EQ(r.rect.height(), hgt + 6.0f);
  const auto& shapes = h.last().shapes;
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[0].color, velt_kit::color_at_alpha(rgb(156, 162, 178), 20));
  ASSERT_EQ(h.last().texts.size(), 1u);
  EXPECT_EQ(h.last().texts[0].color, rgb(156, 162, 178));
  ASSERT_NE(h.widget_labelled("Beta"), nullptr);
}

TEST(DocumentGlyph, PaintsTheCardLinesBlocksAndPitch) {
  ui_harness::Harness h;
  h.frame([&](ui_core::Context& ctx) {
    ui_core::Region root(ctx, ui_core::Id::global("root"), kScreen);
    velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
    const auto r = velt_kit::titlebar_mark_ui(root);
    EXPECT_EQ(r.rect.size(), (velt_kit::Vec2{20, 20}));
  });
  std::vector<ui_core::ShapeKind> kinds;
  for (const auto& s : h.last().shapes) kinds.push_back(s.kind);
  // Shapes are recorded in paint order, so this list also fixes the layering: the card's fill and
  // outline lie beneath the lines, the two blocks and the path.
  EXPECT_EQ(kinds,
            (std::vector{ui_core::ShapeKind::rect_filled, ui_core::ShapeKind::rect_stroke, ui_core::ShapeKind::line,
                         ui_core::ShapeKind::line, ui_core::ShapeKind::line, ui_core::ShapeKind::rect_filled,
                         ui_core::ShapeKind::rect_filled, ui_core::ShapeKind::path}));
  EXPECT_EQ(h.last().shapes[0].color, rgb(22, 24, 32));
  EXPECT_EQ(h.last().shapes[1].color, (velt_kit::Color{63, 74, 192, 204}));  // accent x 0.8, all four channels
}

}  // namespace paint_test
