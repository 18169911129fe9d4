/*
 * Checks the navigation record that the context keeps for each menu id, and next_menu_item, which
 * picks the row to focus from a list of rows. A pass has a fixed order: begin_menu_pass,
 * set_menu_scope on the body, width reports and with_menu_navigation for the rows, then
 * align_menu_width, which settles the width for the next layout. menu_pass runs that order without
 * a real popup, and the tests read the outcome through menu_navigation and menu_min_width.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ui-harness/harness.hpp"
#include "velt-kit/widgets/menu_navigation.hpp"

namespace menu_navigation_test {

// Gives the same id for the same number, so a test can name the row it expects without drawing it.
ui_core::Id row(int i) { return ui_core::Id::global("row").child(i); }

TEST(NextMenuItem, WalksEnabledRowsAndWraps) {
  const std::vector<velt_kit::MenuRow> rows{
      {row(0), false}, {row(1), true}, {row(2), true}, {row(3), false}, {row(4), true}};
  struct Case {
    std::optional<ui_core::Id> focused;
    // 0 goes to the first enabled row and 1 to the last, as the Home and End cases show. 2 steps
    // from the focused row in the direction that backwards gives.
    std::uint8_t mode;
    bool backwards;
    ui_core::Id want;
  };
  const Case cases[] = {
      {std::nullopt, 2, false, row(1)},  // Down with nothing focused: the first enabled row
      {std::nullopt, 2, true, row(4)},   // Up: the last
      {row(4), 2, false, row(1)},        // Down on the last wraps
      {row(1), 2, true, row(4)},         // Up on the first wraps
      {row(2), 2, false, row(4)},        // disabled rows are skipped
      {row(0), 2, false, row(1)},        // a focused row that is disabled counts as none
      {row(2), 0, true, row(1)},         // Home
      {row(1), 1, false, row(4)},        // End
  };
  for (const Case& c : cases) EXPECT_EQ(velt_kit::next_menu_item(rows, c.focused, c.mode, c.backwards), c.want);
  const std::vector<velt_kit::MenuRow> dead{{row(0), false}, {row(1), false}};
  // With no enabled row there is nothing to return in any of the modes, even though the focused
  // row is in the list.
  for (const int mode : {0, 1, 2})
    EXPECT_FALSE(velt_kit::next_menu_item(dead, row(0), static_cast<std::uint8_t>(mode), false).has_value());
}

// One pass of a menu body whose rows ask for the given widths.
void menu_pass(ui_core::Context& ctx, ui_core::Id menu, const std::vector<float>& widths) {
  // Has to come first, because rows and widths are recorded only in a pass begun here. The empty
  // id means that the menu belongs to no bar.
  velt_kit::begin_menu_pass(ctx, menu, ui_core::Id{}, false);
  ui_core::Region body(ctx, menu, {{0, 0}, {400, 400}});
  // Rows find their menu through their region, so the scope is set on the body before the child
  // that takes it over is made.
  velt_kit::set_menu_scope(body, menu);
  ui_core::Region rows = body.child(ui_core::Layout::top_down());
  for (std::size_t i = 0; i < widths.size(); ++i) {
    velt_kit::report_menu_row_width(rows, widths[i]);
    const ui_core::Response r = rows.allocate_response({widths[i], 20}, row(static_cast<int>(i)), ui_core::Sense::clicks());
    velt_kit::with_menu_navigation(rows, r);
  }
  // Comes last because it needs the widest of all the reported rows.
  velt_kit::align_menu_width(body, menu);
}

TEST(MenuWidth, TakesTheWidestRowOnePassLaterAndIgnoresSmallChanges) {
  ui_harness::Harness h;
  const ui_core::Id menu = ui_core::Id::global("file").child("popup");
  std::vector<float> widths{200, 180};
  float laid_out = 0;
  auto frame = [&] {
    h.frame([&](ui_core::Context& ctx) {
      // Read before the body runs, as it would be to size a popup, so it shows what the earlier
      // frames settled on.
      laid_out = velt_kit::menu_min_width(ctx, menu);
      menu_pass(ctx, menu, widths);
    });
  };
  frame();
  EXPECT_EQ(laid_out, velt_kit::kMenuMinWidth);
  frame();
  EXPECT_EQ(laid_out, velt_kit::kMenuMinWidth);  // rows needing 200 leave the menu at 232
  widths = {300, 180};
  frame();
  EXPECT_EQ(laid_out, velt_kit::kMenuMinWidth);
  EXPECT_TRUE(h.last().repaint_after.has_value());  // not a sizing pass: a repaint
  frame();
  EXPECT_EQ(laid_out, 300.0f);
  widths = {300.4f, 180};
  // Two frames, because a width that was acted on would show only in the second.
  frame();
  frame();
  EXPECT_EQ(laid_out, 300.0f);
  EXPECT_FALSE(h.last().repaint_after.has_value());
}

TEST(MenuWidth, ASizingPassIsDiscardedToLayOutAgain) {
  ui_harness::Harness h;
  const ui_core::Id menu = ui_core::Id::global("edit").child("popup");
  h.frame([&](ui_core::Context& ctx) {
    velt_kit::begin_menu_pass(ctx, menu, ui_core::Id{}, false);
    ui_core::Region body(ctx, menu, {{0, 0}, {400, 400}});
    velt_kit::set_menu_scope(body, menu);
    // Marks the pass as one that only measures, so align_menu_width asks for a discard where an
    // ordinary pass would ask for a repaint.
    body.begin_sizing_pass();
    velt_kit::report_menu_row_width(body, 280);
    velt_kit::align_menu_width(body, menu);
  });
  EXPECT_EQ(h.last().passes, 2);
  // Only one discard: the first pass raises the width from 232 to 280, and the second reports 280
  // again and finds nothing to change.
  ASSERT_EQ(h.last().discard_reasons.size(), 1u);
  EXPECT_EQ(h.last().discard_reasons[0], "align menu row widths");
}

TEST(MenuRows, RegisteredOncePerPassWithTheirEnabledFlag) {
  ui_harness::Harness h;
  const ui_core::Id menu = ui_core::Id::global("view").child("popup");
  velt_kit::MenuNavigation nav;
  h.frame([&](ui_core::Context& ctx) {
    const std::uint8_t pending = velt_kit::begin_menu_pass(ctx, menu, ui_core::Id::global("bar"), false);
    // 2 stands for no focus request waiting. MenuRecord below stores a 1 and sees it go back to 2.
    EXPECT_EQ(pending, 2);
    ui_core::Region body(ctx, menu, {{0, 0}, {400, 400}});
    velt_kit::set_menu_scope(body, menu);
    ui_core::Response a = body.allocate_response({100, 20}, row(1), ui_core::Sense::clicks());
    velt_kit::with_menu_navigation(body, a);
    a.enabled = false;
    velt_kit::with_menu_navigation(body, a);  // the same row again: updated, not appended
    // Here the region is disabled and not the response, and the row must still be recorded as
    // disabled.
    body.disable();
    velt_kit::with_menu_navigation(body, body.allocate_response({100, 20}, row(2), ui_core::Sense::clicks()));
    // A width that is not a number must be ignored, leaving the measured width at 0.
    velt_kit::report_menu_row_width(body, NAN);
    nav = velt_kit::menu_navigation(ctx, menu);
  });
  EXPECT_EQ(nav.rows, (std::vector<velt_kit::MenuRow>{{row(1), false}, {row(2), false}}));
  EXPECT_EQ(nav.bar, ui_core::Id::global("bar"));
  EXPECT_EQ(nav.measured_width, 0.0f);

  // Outside a menu, or in a pass where the menu body did not run, nothing is recorded.
  h.frame([&](ui_core::Context& ctx) {
    ui_core::Region stray(ctx, ui_core::Id::global("stray"), {{0, 0}, {400, 400}});
    velt_kit::with_menu_navigation(stray, stray.allocate_response({10, 10}, row(9), ui_core::Sense::clicks()));
    // This region has the menu's scope, but no begin_menu_pass ran in this frame. Its row and its
    // width of 500 are dropped, and the two rows recorded before remain.
    ui_core::Region late(ctx, menu, {{0, 0}, {400, 400}});
    velt_kit::set_menu_scope(late, menu);
    velt_kit::report_menu_row_width(late, 500);
    velt_kit::with_menu_navigation(late, late.allocate_response({10, 10}, row(8), ui_core::Sense::clicks()));
    nav = velt_kit::menu_navigation(ctx, menu);
  });
  EXPECT_EQ(nav.rows.size(), 2u);
  EXPECT_EQ(nav.measured_width, 0.0f);
}

TEST(MenuRecord, PendingFocusAndPointerMotion) {
  ui_harness::Harness h;
  const ui_core::Id menu = ui_core::Id::global("help").child("popup");
  h.frame([&](ui_core::Context& ctx) {
    velt_kit::MenuNavigation nav;
    nav.pending_focus = 1;
    nav.keyboard_active = true;
    nav.closed_by_keyboard = true;
    // A stored width that is not a number must give the minimum width and not reach the layout.
    nav.width = NAN;
    velt_kit::store_menu_navigation(ctx, menu, nav);
    EXPECT_EQ(velt_kit::menu_min_width(ctx, menu), velt_kit::kMenuMinWidth);
    // Hands over the waiting request and resets it to 2, so it is served once. The same call
    // clears closed_by_keyboard, while keyboard_active holds until a pass is begun with true as
    // its last argument, as happens below.
    EXPECT_EQ(velt_kit::begin_menu_pass(ctx, menu, ui_core::Id{}, false), 1);
    nav = velt_kit::menu_navigation(ctx, menu);
    EXPECT_EQ(nav.pending_focus, 2);
    EXPECT_TRUE(nav.keyboard_active);
    EXPECT_FALSE(nav.closed_by_keyboard);
    velt_kit::begin_menu_pass(ctx, menu, ui_core::Id{}, true);
    EXPECT_FALSE(velt_kit::menu_navigation(ctx, menu).keyboard_active);
  });
}

}  // namespace menu_navigation_test
