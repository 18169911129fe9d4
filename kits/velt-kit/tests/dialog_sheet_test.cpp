#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "ui-core/area.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"
#include "widget_scene.hpp"

namespace dialog_sheet_test {

struct SheetScene : velt_test::Scene {
  velt_kit::DialogSheet sheet{.id = ui_core::Id::global("test-sheet")};
  velt_kit::SheetOutcome out;
  bool with_footer = true;
  float footer_content = 28.0f;  // the footer band's frame is this + 26 high
  float body_content = 2000.0f;  // taller than any limit: the body scrolls
  float body_limit = 0.0f;       // the scroll view's height in the kept pass
  std::optional<velt_kit::SheetMotion> motion;
  bool popup = false;
  bool other_modal = false;
  std::uint64_t footer_calls = 0;

  SheetScene() { h.set_screen({{0, 0}, {1440, 900}}); }

  // Shown, then past its entrance.
  void settle() {
    run();
    h.advance(0.5);
    run();
  }

  void run() {
    h.frame([&](ui_core::Context& ctx) {
      install_theme(theme, ctx);
      const ui_core::Id pid = ui_core::Id::global("some-popup");
      if (popup)
        ctx.open_popup(pid);
      else
        ctx.close_popup(pid);
      const auto body = [&](ui_core::Region& r, const velt_kit::SheetMotion& m) {
        body_limit = r.clip_rect().height();
        motion = m;
        r.allocate({100, body_content});
      };
      const auto footer = [&](ui_core::Region& r) {
        ++footer_calls;
        r.allocate({100, footer_content});
      };
      if (with_footer)
        out = velt_kit::show_dialog_sheet(sheet, ctx, body, footer);
      else
        out = velt_kit::show_dialog_sheet(sheet, ctx, body);
      if (other_modal) {
        velt_kit::DialogSheet top{.id = ui_core::Id::global("sheet-on-top")};
        show_dialog_sheet(top, ctx, [](ui_core::Region& r, const velt_kit::SheetMotion&) { r.allocate({50, 50}); });
      }
    });
  }
};

TEST(SheetSize, FitsTheCardToTheScreen) {
  struct Case {
    float w, h, width;
    std::optional<float> max_height;
    float want_width, want_limit;
  } cases[] = {
      {1440, 900, 520, std::nullopt, 520, 852},  // margins 24 and 24
      {300, 200, 520, std::nullopt, 276, 184},   // margins 12 and 8
      {300, 200, 100, std::nullopt, 200, 184},   // the width floor
      {300, 200, 520, 100.0f, 276, 140},         // the height floor
      {300, 200, NAN, NAN, 276, 184},            // not numbers: the available space
      {100, 100, 520, std::nullopt, 92, 92},     // floors never beyond the available space
      {1440, 900, 600, 500.0f, 600, 500},
  };
  for (const Case& c : cases) {
    const velt_kit::SheetSize s = velt_kit::sheet_size({{0, 0}, {c.w, c.h}}, c.width, c.max_height);
    EXPECT_FLOAT_EQ(s.width, c.want_width) << c.w << "x" << c.h << " width " << c.width;
    EXPECT_FLOAT_EQ(s.height_limit, c.want_limit) << c.w << "x" << c.h << " width " << c.width;
  }
}

TEST(DialogSheetLayout, CardIsCentredAndBodyFillsTheHeightLimit) {
  SheetScene s;
  s.with_footer = false;
  s.settle();
  EXPECT_EQ(s.out.card_rect.width(), 520);
  EXPECT_NEAR(s.out.card_rect.center().x, 720, 0.5);
  EXPECT_NEAR(s.out.card_rect.center().y, 450, 0.5);
  // No header: 22 above the body; no footer: 20 below, 4 kept back.
  EXPECT_FLOAT_EQ(s.body_limit, 852 - 22 - 20 - 4);
  EXPECT_FLOAT_EQ(s.out.card_rect.height(), 22 + s.body_limit + 20);

  s.h.set_screen({{0, 0}, {300, 200}});
  s.sheet.width = 100;
  s.settle();
  EXPECT_EQ(s.out.card_rect.width(), 200);
  // A tiny limit still leaves the body 40 high.
  s.sheet.max_height = 50;
  s.run();
  EXPECT_FLOAT_EQ(s.body_limit, 140 - 46);
}

TEST(DialogSheetFooter, MeasuredHeightIsUsedFromTheNextFrame) {
  SheetScene s;
  s.settle();
  // The default footer height of 58: frames lower than 57 store nothing.
  const float first = s.body_limit;
  EXPECT_FLOAT_EQ(first, 852 - 22 - 16 - 58 - 4);
  s.footer_content = 30;  // a 56-high frame, 57 with its separator: still the default
  s.settle();
  EXPECT_FLOAT_EQ(s.body_limit, first);
  EXPECT_FALSE(s.h.last().repaint_after.has_value());

  s.footer_content = 44;  // a 70-high frame, 71 with its separator
  s.run();
  EXPECT_FLOAT_EQ(s.body_limit, first);  // laid out with the old height ...
  EXPECT_EQ(s.h.last().repaint_after, 0.0);  // ... and another frame asked for
  s.run();
  EXPECT_FLOAT_EQ(s.body_limit, first - 13);
  // The card's height changed twice; one more frame re-centres it, then nothing moves.
  s.run();
  EXPECT_FLOAT_EQ(s.body_limit, first - 13);
  EXPECT_FALSE(s.h.last().repaint_after.has_value());
}

TEST(DialogSheetDismissal, OutsideClicksCountOnlyOnceTheSheetWasShown) {
  for (const bool instant : {false, true}) {
    SCOPED_TRACE(instant ? "instant" : "normal");
    SheetScene s;
    s.sheet.instant = instant;
    s.h.click_at({5, 5});
    s.run();
    EXPECT_FALSE(s.out.dismissed) << "a click in the first showing";
    s.h.advance(0.5);
    s.run();
    const velt_kit::Rect card = s.out.card_rect;
    s.h.click_at({card.max.x, card.center().y});
    s.run();
    EXPECT_FALSE(s.out.dismissed) << "a click on the card's edge";
    s.h.click_at(card.center());
    s.run();
    EXPECT_FALSE(s.out.dismissed) << "a click inside";
    s.h.click_at({card.max.x + 1, card.center().y});
    s.run();
    EXPECT_TRUE(s.out.dismissed);
    s.run();
    EXPECT_FALSE(s.out.dismissed) << "reported in its frame only";
  }
}

TEST(DialogSheetDismissal, OutsideClicksCanBeTurnedOff) {
  SheetScene s;
  s.sheet.dismiss_on_outside_click = false;
  s.run();
  s.h.click_at({5, 5});
  s.run();
  EXPECT_FALSE(s.out.dismissed);
}

TEST(DialogSheetDismissal, EscapeOnlyWhenTheSheetIsOnTopAndNoPopupIsOpen) {
  struct Case {
    const char* name;
    bool popup, other_modal, close_on_escape;
    ui_core::Modifiers mods;
    bool dismissed;
  } cases[] = {
      {"plain", false, false, true, {}, true},
      {"popup open", true, false, true, {}, false},
      {"another modal on top", false, true, true, {}, false},
      {"turned off", false, false, false, {}, false},
      {"with Shift", false, false, true, {.shift = true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SheetScene s;
    s.sheet.close_on_escape = c.close_on_escape;
    s.popup = c.popup;
    s.other_modal = c.other_modal;
    s.settle();
    s.h.key_tap(ui_core::Key::Escape, c.mods);
    bool left = false;
    s.h.frame([&](ui_core::Context& ctx) {
      install_theme(s.theme, ctx);
      if (c.popup) ctx.open_popup(ui_core::Id::global("some-popup"));
      s.out = show_dialog_sheet(s.sheet, ctx, [](ui_core::Region& r, const velt_kit::SheetMotion&) {
        r.allocate({10, 10});
      });
      if (c.other_modal)
        show_dialog_sheet(velt_kit::DialogSheet{.id = ui_core::Id::global("sheet-on-top")}, ctx,
                          [](ui_core::Region& r, const velt_kit::SheetMotion&) {
                            r.allocate({50, 50});
                          });
      left = velt_test::key_left(ctx, ui_core::Key::Escape);
    });
    EXPECT_EQ(s.out.dismissed, c.dismissed);
    // A consumed Escape reaches nothing after the sheet.
    if (c.dismissed) {
      EXPECT_FALSE(left);
    }
    if (c.popup) {
      EXPECT_TRUE(left);
    }
  }
}

TEST(DialogSheetPresentation, AnInstantSheetIsSettledInItsFirstFrame) {
  SheetScene s;
  s.sheet.instant = true;
  s.body_content = 120;  // shorter than the limit: the measuring pass must not centre by the limit
  s.run();
  const auto& f = s.h.last();
  EXPECT_EQ(f.passes, 2);
  ASSERT_FALSE(f.discard_reasons.empty());
  EXPECT_EQ(f.discard_reasons.front(), "measure velt_kit::dialogs sheet before presenting workspace");
  ASSERT_TRUE(s.motion.has_value());
  EXPECT_TRUE(s.motion->settled);
  EXPECT_NEAR(s.out.card_rect.center().x, 720, 0.5);
  EXPECT_NEAR(s.out.card_rect.center().y, 450, 0.5);
  // The card is painted at full strength in that first frame.
  const auto cards = s.shapes_at(ui_core::ShapeKind::rect_filled, s.out.card_rect);
  ASSERT_FALSE(cards.empty());
  EXPECT_EQ(cards.front().color, s.theme.surface_raised);
  // The next frame runs once, puts the card where it was and needs nothing more.
  const velt_kit::Rect first = s.out.card_rect;
  s.run();
  EXPECT_EQ(s.out.card_rect, first);
  EXPECT_EQ(s.h.last().passes, 1);
  EXPECT_FALSE(s.h.last().repaint_after.has_value());
}

TEST(DialogSheetPresentation, ANormalSheetEntersAndRestartsAfterAGap) {
  SheetScene s;
  s.run();
  ASSERT_TRUE(s.motion.has_value());
  EXPECT_FALSE(s.motion->settled);
  EXPECT_EQ(s.motion->slide, 12);
  EXPECT_EQ(s.h.last().repaint_after, 0.0);
  s.h.advance(0.4);
  s.run();
  EXPECT_EQ(s.motion->progress, 1);
  s.h.frame([](ui_core::Context&) {});  // not shown for a frame
  s.run();
  EXPECT_EQ(s.motion->slide, 12);
}

TEST(DialogSheetCloseButton, SitsInTheCornerOrInTheHeaderRow) {
  SheetScene s;
  s.sheet.close_hint = "Schließen";
  s.settle();
  const ui_core::WidgetRecord* corner = s.h.widget_labelled("Schließen");
  ASSERT_NE(corner, nullptr);
  const velt_kit::Rect card = s.out.card_rect;
  EXPECT_FLOAT_EQ(corner->rect.max.x, card.max.x - 10);  // 28 points, at the right of a 30-point box
  EXPECT_FLOAT_EQ(corner->rect.min.y, card.min.y + 11);
  s.h.click_at(corner->rect.center());
  s.run();
  EXPECT_TRUE(s.out.dismissed);

  SheetScene titled;
  titled.sheet.header =
      velt_kit::SheetHeader::titled(205, velt_kit::Tone::Accent, true, "Keyboard Shortcuts", "Quick reference");
  titled.settle();
  int buttons = 0;
  for (const auto& w : titled.h.last().widgets) buttons += w.label == "Close" ? 1 : 0;
  EXPECT_EQ(buttons, 1);
  const ui_core::WidgetRecord* in_row = titled.h.widget_labelled("Close");
  ASSERT_NE(in_row, nullptr);
  EXPECT_FLOAT_EQ(in_row->rect.min.y, titled.out.card_rect.min.y + 16);
  EXPECT_NE(titled.text("Keyboard Shortcuts"), nullptr);
  EXPECT_NE(titled.text("Quick reference"), nullptr);

  SheetScene unclosable;
  unclosable.sheet.header = velt_kit::SheetHeader::none(false);
  unclosable.settle();
  EXPECT_EQ(unclosable.h.widget_labelled("Close"), nullptr);
}

}  // namespace dialog_sheet_test
