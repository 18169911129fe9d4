/*
 * Runs settings rows, labelled fields, separators and the language row in a small test scene and
 * compares the rectangles, texts and shapes recorded there with the layout rules. A test draws one
 * or more frames through a callback, which copies out the geometry that exists only while the
 * frame runs, and checks it afterwards. Widths are picked right at a threshold, so that a limit
 * moved by one unit fails. The language test also feeds clicks, each of which needs a following
 * frame to take effect. The decimal separator is checked as a plain text function, without a
 * scene.
 */
#include <gtest/gtest.h>

#include <string>

#include "velt-kit/catalog_language/decimal_separator.hpp"
#include "velt-kit/settings_row/settings_row.hpp"
#include "velt-kit/texts/language.hpp"
#include "widget_scene.hpp"

namespace settings_row_test {

// One row in an area `width` wide; the control is a 60 x 20 box whose rectangle and strip
// are kept.
struct RowScene {
  velt_test::Scene s;
  // These are filled in by `show` and mean nothing before it has run. `control` is the box itself,
  // `area_max` the space the row offered for it.
  ui_core::Rect control{}, area_max{}, used{};
  int runs = 0;

  // The counter is reset before the frame, not inside the callback, so a control run twice within
  // one frame would be counted as 2.
  void show(const velt_kit::SettingsRow& row, float width) {
    s.root = {{0, 0}, {width, 600}};
    runs = 0;
    s.frame([&](ui_core::Region& r) {
      const int got = row.show(r, [&](ui_core::Region& area) {
        ++runs;
        // The offered space is read before the box is allocated, so that it describes the strip as
        // the row handed it over.
        area_max = area.max_rect();
        control = area.allocate({60.0f, 20.0f});
        return 7;
      });
      EXPECT_EQ(got, 7);  // the control's result comes back
      used = r.used_rect();
    });
  }
  const ui_core::TextRecord* label(std::string_view t) const { return s.text(t); }
};

TEST(SettingsRow, StacksBelowItsThresholdAndRunsTheControlOnceEitherWay) {
  struct Case {
    const char* hint;
    float width;
    bool stacked;
  };
  // Each pair lies on either side of a threshold: with a hint the row needs 440 to stay side by
  // side, without one 300. The threshold itself already counts as wide enough.
  const Case cases[] = {{"Follows the host.", 439, true}, {"Follows the host.", 440, false},
                        {"", 299, true},                  {"", 300, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hint) + " at " + std::to_string(c.width));
    RowScene rs;
    rs.show(velt_kit::SettingsRow{velt_kit::IconId{196}, "Language", c.hint}, c.width);
    EXPECT_EQ(rs.runs, 1);
    const auto* label = rs.label("Language");
    ASSERT_NE(label, nullptr);
    if (c.stacked) {
      EXPECT_GE(rs.control.min.y, label->rect.max.y + 8.0f);   // under the label block
      EXPECT_GE(rs.area_max.height(), 32.0f);                  // the control strip
      EXPECT_FLOAT_EQ(rs.control.max.x, c.width);              // at its right edge
    } else {
      EXPECT_LT(rs.control.min.y, label->rect.max.y);  // beside the label
      EXPECT_FLOAT_EQ(rs.control.max.x, c.width);
      // At 440 wide the 60 wide control starts at 380, so the label has to end by 368. The 0.01
      // allows for float rounding.
      EXPECT_LE(label->rect.max.x, rs.control.min.x - 12.0f + 0.01f);  // 12 between them
    }
  }
}

TEST(SettingsRow, SideBySideRowIsAtLeast28HighAndGrowsWithAWrappedLabel) {
  RowScene rs;
  rs.show(velt_kit::SettingsRow{std::nullopt, "Theme", {}}, 500);
  EXPECT_GE(rs.used.height(), 28.0f);
  // The upper bound shows that a short label without a hint takes one line and adds no space for a
  // second.
  EXPECT_LT(rs.used.height(), 40.0f);
  // Without an icon the label starts at the left edge (no icon column).
  EXPECT_FLOAT_EQ(rs.label("Theme")->rect.min.x, 0.0f);

  const std::string words = "Managed by the host application. Device, sample rate and buffer size follow the host.";
  RowScene wrapped;
  // 460 is just above the 440 threshold, so the row is still side by side, yet too narrow for the
  // long hint on one line. The wrapped text then has to push the height past the 28 minimum.
  wrapped.show(velt_kit::SettingsRow{velt_kit::IconId{165}, "Audio engine", words}, 460);
  EXPECT_GT(wrapped.used.height(), 40.0f);
}

TEST(SettingsRow, EmptyHintAddsNoSecondLine) {
  velt_test::Scene s;
  float with = 0, without = 0;
  s.frame([&](ui_core::Region& r) {
    // Both heights are measured at the same width of 300 and without an icon, so the hint is the
    // only difference between them.
    without = velt_kit::settings_row_label_height(r.context(), velt_kit::SettingsRow{std::nullopt, "Accent", {}}, 300);
    with = velt_kit::settings_row_label_height(
        r.context(), velt_kit::SettingsRow{std::nullopt, "Accent", "Colour of controls"}, 300);
    // With an icon the block is at least 24; without none is imposed.
    EXPECT_GE(
        velt_kit::settings_row_label_height(r.context(), velt_kit::SettingsRow{velt_kit::IconId{99}, "A", {}}, 300),
        24.0f);
  });
  // Staying under 24 proves that the icon's minimum height is not applied to a row that has no
  // icon.
  EXPECT_LT(without, 24.0f);
  EXPECT_GT(with, without + 2.0f);
}

TEST(LabeledField, RowHeightFollowsDensityAndTheDividerIsOneHighInBorderAt75) {
  for (const bool comfortable : {true, false})
    for (const bool divider : {false, true}) {
      // Each combination gets a fresh scene, so that lines from an earlier one cannot be counted.
      velt_test::Scene s;
      s.theme.comfortable = comfortable;
      ui_core::Rect used{};
      s.frame([&](ui_core::Region& r) {
        velt_kit::labeled_field_ui(r, "Peak", "-3.2 dB", true, divider);
        used = r.used_rect();
      });
      // The divider adds to the row instead of being drawn inside it: 30 becomes 31 when
      // comfortable, 26 becomes 27 when compact.
      const float row = comfortable ? 30.0f : 26.0f;
      EXPECT_FLOAT_EQ(used.height(), row + (divider ? 1.0f : 0.0f)) << comfortable << divider;
      const auto lines = s.shapes(ui_core::ShapeKind::line);
      if (divider) {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].color, s.theme.border.multiplied(0.75f));
      } else {
        EXPECT_TRUE(lines.empty());
      }
      ASSERT_NE(s.text("Peak"), nullptr);
      EXPECT_EQ(s.text("Peak")->color, s.theme.text_muted);
      // The scene's own area is used here, and its right edge lies at 800.
      EXPECT_FLOAT_EQ(s.text("-3.2 dB")->rect.max.x, 800.0f);  // right-aligned
    }
}

TEST(Separator, OneHighRuleInBorderAt55) {
  velt_test::Scene s;
  ui_core::Rect used{};
  s.frame([&](ui_core::Region& r) {
    velt_kit::separator_ui(r);
    used = r.used_rect();
  });
  EXPECT_FLOAT_EQ(used.height(), 1.0f);
  const auto lines = s.shapes(ui_core::ShapeKind::line);
  // Exactly one line may be recorded, so the rule must not be built from several shapes.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].color, s.theme.border.multiplied(0.55f));
}

// The language row: pick "Deutsch" in the select; from the next frame the kit speaks German.
TEST(LanguageRow, APickedLanguageChangesKitTextsFromTheNextFrame) {
  velt_test::Scene s;
  s.root = {{0, 0}, {520, 600}};
  ui_core::Response select{};
  // The response is kept outside the callback because its rectangle is needed for the click
  // between frames.
  auto ui = [&](ui_core::Region& r) { select = velt_kit::language_settings_row(r, "settings-language"); };
  s.frame(ui);
  ASSERT_NE(s.text("Language"), nullptr);
  EXPECT_EQ(velt_kit::active_language(s.h.context()), velt_kit::Language::en);
  s.h.click_at(select.rect.center());
  // The first frame takes the click that opens the list, the second lets the opened list be laid
  // out before its entries are looked up.
  s.frame(ui);
  s.frame(ui);
  const ui_core::WidgetRecord* deutsch = s.h.widget_labelled("Deutsch");
  ASSERT_NE(deutsch, nullptr);
  s.h.click_at(deutsch->rect.center());
  s.frame(ui);
  // The choice is active as soon as the frame with the click ends, but that frame had begun in
  // English. The translated label is therefore looked for only after one more frame.
  EXPECT_TRUE(select.changed);
  EXPECT_EQ(velt_kit::active_language(s.h.context()), velt_kit::Language::de);
  s.frame(ui);
  EXPECT_NE(s.text("Sprache"), nullptr);
  EXPECT_EQ(s.text("Language"), nullptr);
  // The choice is kept for the next start.
  EXPECT_EQ(velt_kit::saved_language_selection(s.h.context()), std::optional<std::string>("de"));
}

TEST(LanguageRow, StacksTheSelectUnderTheLabelBelow300AndKeepsItsIdentityFromTheSalt) {
  // The language row has no hint, so it follows the 300 threshold: 299 stacks and 300 does not.
  for (const float width : {299.0f, 300.0f}) {
    velt_test::Scene s;
    s.root = {{0, 0}, {width, 600}};
    ui_core::Response select{};
    s.frame([&](ui_core::Region& r) {
      // Nested under another id: the choice's identity must not change.
      ui_core::Region inner = r.child(r.layout(), std::nullopt, ui_core::Id::global("elsewhere"));
      select = velt_kit::language_settings_row(inner, "settings-language");
    });
    const auto* label = s.text("Language");
    ASSERT_NE(label, nullptr);
    if (width < 300) {
      EXPECT_GE(select.rect.min.y, label->rect.max.y);
    } else {
      EXPECT_LT(select.rect.min.y, label->rect.max.y);
    }
    EXPECT_LE(select.rect.width(), 300.0f);
    // Stacked, the label and the select share the same horizontal range, so comparing their sides
    // says nothing. The added 300 lifts the check at 299 wide.
    EXPECT_LE(label->rect.max.x, select.rect.min.x + (width < 300 ? 300 : 0));  // never under the select
    // The id is built from the salt alone, once as a global id and once as its child. If the
    // enclosing "elsewhere" entered it, moving the row to another parent would lose the select's
    // state.
    EXPECT_EQ(select.id, ui_core::Id::global("settings-language").child("settings-language"));
  }
}

TEST(DecimalSeparator, CommaLanguagesChangeOnlyAPlainNumbersFirstPoint) {
  const std::string minus = "\u2212";
  struct Case {
    std::string in;
    velt_kit::Language language;
    std::string out;
  };
  // One leading U+2212 is set aside and the rest has to be a number by itself, with at most one
  // ASCII sign of its own. So U+2212 followed by "-1.5" is converted, while "+-1.5" and a doubled
  // U+2212 are left alone. Blanks, thin spaces included, also disqualify the text.
  const Case cases[] = {
      {"1.5", velt_kit::Language::de, "1,5"},
      {"1.5", velt_kit::Language::ja, "1.5"},
      {minus + "3.25", velt_kit::Language::fr, minus + "3,25"},
      {"-3.25", velt_kit::Language::fr, "-3,25"},
      {"+0.5e-3", velt_kit::Language::ru, "+0,5e-3"},
      {".5", velt_kit::Language::es, ",5"},
      {"5.", velt_kit::Language::pt, "5,"},
      // Not a plain number: a lone point, two signs, a bare exponent, blanks.
      {minus + minus + "1.5", velt_kit::Language::de, minus + minus + "1.5"},
      {"+-1.5", velt_kit::Language::de, "+-1.5"},
      {".", velt_kit::Language::de, "."},
      {minus + "-1.5", velt_kit::Language::de, minus + "-1,5"},  // the sign after U+2212 is the number's own
      {"1.5e", velt_kit::Language::de, "1.5e"},
      {" 1.5", velt_kit::Language::de, " 1.5"},
      {"1.5\u2009", velt_kit::Language::de, "1.5\u2009"},
  };
  for (const Case& c : cases) EXPECT_EQ(velt_kit::localize_decimal_separator(c.language, c.in), c.out) << c.in;
  // No point, a unit, two points: unchanged in every language.
  for (const velt_kit::Language l : velt_kit::kLanguages)
    for (const char* t : {"12", "1.5 dB", "1.2.3"}) EXPECT_EQ(velt_kit::localize_decimal_separator(l, t), t);
  // The first five languages keep even a plain number as it is.
  for (const velt_kit::Language l : {velt_kit::Language::en, velt_kit::Language::zh_cn, velt_kit::Language::zh_hant,
                                     velt_kit::Language::ja, velt_kit::Language::ko})
    EXPECT_EQ(velt_kit::localize_decimal_separator(l, "2.75"), "2.75");
}

}  // namespace settings_row_test
