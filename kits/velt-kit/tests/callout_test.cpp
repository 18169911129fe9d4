/*
 * Tests a callout, a notice box with an icon, a title, a message and optionally an action and a
 * close button. The first test checks the computed metrics alone; the next ones draw the box at
 * widths of 400, 250 and 100 and compare positions with the same numbers, so a change to a margin
 * or gap shows up in both. The rest covers colours and icons for the tones, and clicks, where each
 * click is queued at a position taken from the first drawn frame and read from the response of the
 * next.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "color_print.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/callout.hpp"
#include "widget_scene.hpp"

namespace callout_test {

// The shared starting point: the same texts and id each time, with the Accent tone. Tests change
// single fields afterwards. An action of nullopt means no action button, which also changes how
// the width is divided.
velt_kit::Callout notice(bool closable, std::optional<std::string_view> action) {
  velt_kit::Callout c;
  c.title = "A new version is ready";
  c.message = "Restart to finish installing it.";
  c.close_hint = "Dismiss";
  c.id = ui_core::Id::global("notice");
  c.tone = velt_kit::Tone::Accent;
  c.closable = closable;
  c.action = action;
  return c;
}

TEST(CalloutMetrics, WidthDecidesBetweenInlineSeparateRowAndNarrowLayouts) {
  velt_test::Scene s;
  struct Case {
    const char* name;
    float width;
    bool closable;
    std::optional<std::string_view> action;
    // rest is what remains of the width after the icon, its gap and the close button. A text_w of
    // 0 means the text width is not checked for that row.
    float button_w, rest;
    bool inline_action, roomy;
    float text_w;
  };
  // The icon and its gap take 30 points and a close button another 30, so 400 leaves 370 or 340.
  // An action needs its width plus 10: at 250 that is 190 - 86 = 104, too little, so the button
  // leaves the row. Without an action inline_action stays true. roomy still holds at 190 but not
  // at 40. NaN counts as a width of 1, and 1 - 30 gives -29.
  const Case cases[] = {
      {"400, nothing but texts", 400, false, std::nullopt, 0, 370, true, true, 366},
      // A short label is raised to the 76 floor; 340 - 86 = 254 leaves room beside the texts.
      {"400, closable, short action", 400, true, "Go", 76, 340, true, true, 250},
      {"250, closable, short action", 250, true, "Go", 76, 190, false, true, 0},
      {"100, closable", 100, true, std::nullopt, 0, 40, true, false, 0},
      {"NaN reads as 1", NAN, false, std::nullopt, 0, -29, true, false, 0},
  };
  s.frame([&](ui_core::Region& r) {
    for (const Case& c : cases) {
      const velt_kit::CalloutMetrics m = callout_metrics(r, notice(c.closable, c.action), velt_kit::Color{}, c.width);
      EXPECT_EQ(m.button_w, c.button_w) << c.name;
      EXPECT_EQ(m.avail - m.icon_w - m.gap - m.close_w, c.rest) << c.name;
      EXPECT_EQ(m.inline_action, c.inline_action) << c.name;
      EXPECT_EQ(m.roomy, c.roomy) << c.name;
      if (c.text_w > 0) {
        // The text column is 4 points narrower than the space left for it: 370 - 4 = 366, and with
        // an action 340 - 86 - 4 = 250.
        EXPECT_EQ(velt_kit::callout_text_width(m, c.action.has_value()), c.text_w) << c.name;
      }
    }
    // A long label: its width at 12 points plus 22.
    const std::string_view label = "Download and install the update";
    // Longer labels grow past the floor of 76, so the expected width is measured with the same
    // font and not written as a number.
    const velt_kit::CalloutMetrics m = callout_metrics(r, notice(true, label), velt_kit::Color{}, 400);
    EXPECT_FLOAT_EQ(m.button_w, r.context().layout_text(label, ui_core::FontId{12.0f})->size.x + 22.0f);
  });
}

// Where the buttons and the title land, by the width the box gets (13 margins each side).
TEST(CalloutLayout, ButtonsFollowTheMetrics) {
  struct Case {
    const char* name;
    float inner;
    bool action_beside_close;  // same row as the close button
    bool title_below_icon;     // narrow layout
  };
  const Case cases[] = {{"400", 400, true, false}, {"250", 250, false, false}, {"100", 100, false, true}};
  for (const Case& c : cases) {
    velt_test::Scene s;
    // The root is 26 points wider than the wanted inner width, which makes up for the two side
    // margins.
    s.root = {{0, 0}, {c.inner + 26, 600}};
    velt_kit::CalloutResponse out;
    // The narrowest case has no action, so it tests where the title goes and skips the button
    // checks at the end of the loop.
    const bool with_action = c.inner > 100;
    s.frame([&](ui_core::Region& r) {
      out = velt_kit::callout_ui(notice(true, with_action ? std::optional<std::string_view>("Go") : std::nullopt), r);
    });
    // The bottom edge is taken from the response itself, so this checks the other three: the box
    // starts at the origin and fills the root's width.
    EXPECT_EQ(out.response.rect, (velt_kit::Rect{{0, 0}, {c.inner + 26, out.response.rect.max.y}})) << c.name;
    const auto* close = s.h.widget_labelled("Dismiss");
    ASSERT_NE(close, nullptr) << c.name;
    EXPECT_EQ(close->rect.max.x, c.inner + 13) << c.name << ": the close button is rightmost";
    EXPECT_EQ(close->rect.width(), 24) << c.name;
    const auto* title = s.text("A new version is ready");
    ASSERT_NE(title, nullptr);
    if (c.title_below_icon) {
      EXPECT_EQ(title->rect.min.x, 13) << c.name;
      // In the narrow layout the title starts at the left margin, under the icon: a top margin of
      // 10, a first row of 24 and a gap of 4 put it at 38 or lower.
      EXPECT_GE(title->rect.min.y, 10 + 24 + 4) << c.name;
    } else {
      // Otherwise the title stands beside the icon, at 13 + 24 + 10 = 47.
      EXPECT_EQ(title->rect.min.x, 13 + 24 + 10) << c.name;
      EXPECT_EQ(title->rect.min.y, 10) << c.name;
    }
    if (!with_action) continue;
    const auto* action = s.h.widget_labelled("Go");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->rect.width(), 76) << c.name;
    if (c.action_beside_close) {
      // With room enough the action shares the close button's row, 6 points to its left. At 250 it
      // moves below the message instead and ends at the right margin.
      EXPECT_EQ(action->rect.max.x, close->rect.min.x - 6) << c.name;
      EXPECT_EQ(action->rect.min.y, close->rect.min.y) << c.name;
    } else {
      const auto* message = s.text("Restart to finish installing it.");
      ASSERT_NE(message, nullptr);
      EXPECT_EQ(action->rect.max.x, c.inner + 13) << c.name << ": alone on its row, right-aligned";
      EXPECT_GE(action->rect.min.y, message->rect.max.y + 8) << c.name;
    }
  }
}

TEST(CalloutLayout, TextColumnWrapsAtItsWidth) {
  velt_test::Scene s;
  s.root = {{0, 0}, {426, 600}};
  velt_kit::Callout c = notice(false, std::nullopt);
  c.message = "Pitch analysis runs in the background while you keep editing; the notes appear when it is done.";
  s.frame([&](ui_core::Region& r) { velt_kit::callout_ui(c, r); });
  const auto* message = s.text(c.message);
  ASSERT_NE(message, nullptr);
  // The text column ends at the right margin: 13 + 24 + 10 + 366 = 413, which is 426 - 13. The
  // extra half point allows for rounding in the text layout.
  EXPECT_LE(message->rect.max.x, 13 + 24 + 10 + 366 + 0.5f);
  EXPECT_GT(message->rect.height(), 20) << "wrapped onto a second row";
}

TEST(CalloutLayout, AnEmptyMessageAddsNoLineAndNoSpacing) {
  // Builds a new scene for each measurement, so nothing carries over from one height to the next.
  // The root widths of 126 and 426 leave 100 and 400 inside the margins.
  auto height = [](std::string_view message, bool narrow) {
    velt_test::Scene s;
    s.root = {{0, 0}, {narrow ? 126.0f : 426.0f, 600}};
    velt_kit::Callout c = notice(false, std::nullopt);
    c.message = message;
    velt_kit::CalloutResponse out;
    s.frame([&](ui_core::Region& r) { out = velt_kit::callout_ui(c, r); });
    return out.response.rect.height();
  };
  for (const bool narrow : {false, true}) {
    // Measures the two texts on their own, at the widths they get in the box: 100 in the narrow
    // layout and 366 beside the icon. The expected heights then hold for whichever font is used.
    velt_test::Scene probe;
    float title_h = 0, message_h = 0;
    probe.frame([&](ui_core::Region& r) {
      title_h = r.context().layout_text("A new version is ready", ui_core::FontId{13.0f}, narrow ? 100.0f : 366.0f)->size.y;
      message_h = r.context().layout_text("Short.", ui_core::FontId{12.0f}, narrow ? 100.0f : 366.0f)->size.y;
    });
    // Wide: the row is as tall as the 22-point icon cell or the text column.
    if (narrow) {
      // The 20 is the top and bottom margin together, 18 the icon's row without a close button,
      // and 4 the gap above the title. A message adds its own height and a gap of 2; when it is
      // empty both must go, or the box would end in a blank strip.
      EXPECT_FLOAT_EQ(height("", narrow), 20 + 18 + 4 + title_h);
      EXPECT_FLOAT_EQ(height("Short.", narrow), 20 + 18 + 4 + title_h + 2 + message_h);
    } else {
      // Beside the icon the gap between title and message is 3. The 22 point floor applies to the
      // whole text column, so a short title alone does not make the box lower than its icon.
      EXPECT_FLOAT_EQ(height("", narrow), 20 + std::max(title_h, 22.0f));
      EXPECT_FLOAT_EQ(height("Short.", narrow), 20 + std::max(title_h + 3 + message_h, 22.0f));
    }
  }
}

TEST(CalloutPaint, ToneColoursIconAndTint) {
  for (const bool dark : {true, false}) {
    velt_test::Scene s;
    s.theme = dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults();
    s.root = {{0, 0}, {426, 600}};
    velt_kit::Callout neutral = notice(false, std::nullopt);
    neutral.tone = velt_kit::Tone::Neutral;
    velt_kit::CalloutResponse out;
    s.frame([&](ui_core::Region& r) { out = velt_kit::callout_ui(neutral, r); });
    // Kept for the warning callout further down: both have the same texts and root, so the box
    // covers the same rectangle and only its colours differ.
    const velt_kit::Rect frame = out.response.rect;
    ASSERT_EQ(s.shapes_at(ui_core::ShapeKind::rect_filled, frame).size(), 1u);
    EXPECT_EQ(s.shapes_at(ui_core::ShapeKind::rect_filled, frame)[0].color, s.theme.surface);
    EXPECT_EQ(s.shapes_at(ui_core::ShapeKind::rect_stroke, frame)[0].color,
              velt_kit::lerp_color(s.theme.surface, s.theme.border, 0.35f));
    // The circle's box is 22 points across, centred at (25, 21), the middle of the 24 by 22 icon
    // cell that starts at (13, 10).
    const velt_kit::Rect tint{{14, 10}, {36, 32}};  // radius 11 about the icon cell's centre
    EXPECT_TRUE(s.shapes_at(ui_core::ShapeKind::circle_filled, tint).empty())
        << "no tinted circle for the neutral tone";
    // The icon shapes lie in the 15.5 box at the cell's centre and take text_muted.
    const velt_kit::Rect cell{{13, 10}, {37, 32}};
    bool icon_painted = false;
    // Picks the icon out by place: any shape other than text that lies wholly inside the cell. The
    // frame's own fill and outline reach beyond the cell and are passed over.
    for (const auto& sh : s.h.last().shapes)
      if (sh.kind != ui_core::ShapeKind::text && sh.rect.min.x >= cell.min.x && sh.rect.max.x <= cell.max.x &&
          sh.rect.min.y >= cell.min.y && sh.rect.max.y <= cell.max.y) {
        // A shape with zero alpha is let through as it is, since it shows no colour; the others
        // must match.
        EXPECT_EQ(sh.color.a == 0 ? s.theme.text_muted : sh.color, s.theme.text_muted);
        icon_painted = true;
      }
    // Without this the test would pass when no icon is drawn, because the loop would have compared
    // nothing.
    EXPECT_TRUE(icon_painted);

    velt_kit::Callout warning = notice(false, std::nullopt);
    warning.tone = velt_kit::Tone::Warning;
    s.frame([&](ui_core::Region& r) { out = velt_kit::callout_ui(warning, r); });
    // A coloured tone starts from the raised surface, not the plain one used for Neutral, and
    // moves a little toward the tone: 9 % in the dark theme, 5.5 % in the light.
    const velt_kit::Color fill = velt_kit::lerp_color(s.theme.surface_raised, s.theme.warning, dark ? 0.09f : 0.055f);
    EXPECT_EQ(s.shapes_at(ui_core::ShapeKind::rect_filled, frame)[0].color, fill);
    // The outline is mixed from the tinted fill and not from the surface, so the fill has to be
    // worked out first.
    EXPECT_EQ(s.shapes_at(ui_core::ShapeKind::rect_stroke, frame)[0].color,
              velt_kit::lerp_color(fill, s.theme.warning, dark ? 0.18f : 0.14f));
    const auto circles = s.shapes_at(ui_core::ShapeKind::circle_filled, tint);
    ASSERT_EQ(circles.size(), 1u);
    EXPECT_EQ(circles[0].color, velt_kit::color_at_alpha(s.theme.warning, dark ? 28 : 22));
  }
  struct IconCase {
    velt_kit::Tone tone;
    velt_kit::IconId given, shown;
  };
  // An icon of 230 gives way to one chosen by tone: 132 for Neutral and Accent, 131 for Success,
  // 133 for Warning and 134 for Danger. The last row shows that an icon of 12 is kept, even with
  // Danger.
  for (const IconCase c : {IconCase{velt_kit::Tone::Neutral, 230, 132}, IconCase{velt_kit::Tone::Accent, 230, 132},
                           IconCase{velt_kit::Tone::Success, 230, 131}, IconCase{velt_kit::Tone::Warning, 230, 133},
                           IconCase{velt_kit::Tone::Danger, 230, 134}, IconCase{velt_kit::Tone::Danger, 12, 12}}) {
    velt_kit::Callout c2;
    c2.tone = c.tone;
    c2.icon = c.given;
    EXPECT_EQ(velt_kit::callout_icon(c2), c.shown) << static_cast<int>(c.tone);
  }
}

TEST(CalloutClicks, CloseActionAndHint) {
  velt_test::Scene s;
  s.root = {{0, 0}, {426, 600}};
  velt_kit::Callout c = notice(true, "Go");
  c.hint = "Checked a minute ago";
  velt_kit::CalloutResponse out;
  auto ui = [&](ui_core::Region& r) { out = velt_kit::callout_ui(c, r); };
  s.frame(ui);
  // Copied from the first frame, so the rectangles stay usable through the later ones.
  const velt_kit::Rect close = s.h.widget_labelled("Dismiss")->rect;
  const velt_kit::Rect action = s.h.widget_labelled("Go")->rect;
  s.h.click_at(close.center());
  s.frame(ui);
  EXPECT_TRUE(out.dismissed);
  // The two buttons must not be mixed up, so each click also checks that the other flag stays
  // false.
  EXPECT_FALSE(out.action_clicked);
  s.h.click_at(action.center());
  s.frame(ui);
  EXPECT_TRUE(out.action_clicked);
  EXPECT_FALSE(out.dismissed);
  s.frame(ui);
  EXPECT_FALSE(out.action_clicked) << "a click is reported once";

  // A spot on the box but clear of its buttons: the close button spans 389 to 413 and the action
  // 307 to 383, while the pointer is at x = 200.
  s.h.move_to({200, 40});
  s.frame(ui);
  // The pointer rests for a second before the frame that is checked, so a hint that waits for a
  // still pointer has had time to appear.
  s.h.advance(1.0);
  s.frame(ui);
  EXPECT_TRUE(out.response.hovered);
  EXPECT_NE(std::find(s.h.last().hover_texts.begin(), s.h.last().hover_texts.end(), "Checked a minute ago"),
            s.h.last().hover_texts.end());

}

TEST(CalloutClicks, TheDangerToneTintsTheAction) {
  velt_test::Scene s;
  s.root = {{0, 0}, {426, 600}};
  velt_kit::Callout danger = notice(false, "Delete");
  danger.tone = velt_kit::Tone::Danger;
  // Drawn once with no pointer input, so the colour found below is the button's resting one and
  // not a hover shade.
  s.frame([&](ui_core::Region& r) { velt_kit::callout_ui(danger, r); });
  const auto* del = s.h.widget_labelled("Delete");
  ASSERT_NE(del, nullptr);
  // The tinted button at rest: the raised surface 14 % (light: 8 %) toward the danger colour.
  const velt_kit::Color tinted =
      velt_kit::lerp_color(s.theme.surface_raised, s.theme.danger, s.theme.dark ? 0.14f : 0.08f);
  // Stops the test before the next line reads the first fill, which would be out of bounds if
  // nothing had been painted there.
  ASSERT_FALSE(s.shapes_at(ui_core::ShapeKind::rect_filled, del->rect).empty());
  EXPECT_EQ(s.shapes_at(ui_core::ShapeKind::rect_filled, del->rect)[0].color, tinted);
}

}  // namespace callout_test
