#include <gtest/gtest.h>

#include <vector>

#include "ui-harness/harness.hpp"
#include "velt-kit/widgets/menu_navigation.hpp"

namespace menu_navigation_test {

using namespace velt_kit;
using ui_core::Context;
using ui_core::Region;
using ui_harness::Harness;

Id row(int i) { return Id::global("row").child(i); }

TEST(NextMenuItem, WalksEnabledRowsAndWraps) {
  const std::vector<MenuRow> rows{{row(0), false}, {row(1), true}, {row(2), true}, {row(3), false}, {row(4), true}};
  struct Case {
    std::optional<Id> focused;
    std::uint8_t mode;
    bool backwards;
    Id want;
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
  for (const Case& c : cases) EXPECT_EQ(next_menu_item(rows, c.focused, c.mode, c.backwards), c.want);
  const std::vector<MenuRow> dead{{row(0), false}, {row(1), false}};
  for (const int mode : {0, 1, 2}) EXPECT_FALSE(next_menu_item(dead, row(0), static_cast<std::uint8_t>(mode), false).has_value());
}

// One pass of a menu body whose rows ask for the given widths.
void menu_pass(Context& ctx, Id menu, const std::vector<float>& widths) {
  begin_menu_pass(ctx, menu, Id{}, false);
  Region body(ctx, menu, {{0, 0}, {400, 400}});
  set_menu_scope(body, menu);
  Region rows = body.child(ui_core::Layout::top_down());
  for (std::size_t i = 0; i < widths.size(); ++i) {
    report_menu_row_width(rows, widths[i]);
    const ui_core::Response r = rows.allocate_response({widths[i], 20}, row(static_cast<int>(i)), ui_core::Sense::clicks());
    with_menu_navigation(rows, r);
  }
  align_menu_width(body, menu);
}

TEST(MenuWidth, TakesTheWidestRowOnePassLaterAndIgnoresSmallChanges) {
  Harness h;
  const Id menu = Id::global("file").child("popup");
  std::vector<float> widths{200, 180};
  float laid_out = 0;
  auto frame = [&] {
    h.frame([&](Context& ctx) {
      laid_out = menu_min_width(ctx, menu);
      menu_pass(ctx, menu, widths);
    });
  };
  frame();
  EXPECT_EQ(laid_out, kMenuMinWidth);
  frame();
  EXPECT_EQ(laid_out, kMenuMinWidth);  // rows needing 200 leave the menu at 232
  widths = {300, 180};
  frame();
  EXPECT_EQ(laid_out, kMenuMinWidth);
  EXPECT_TRUE(h.last().repaint_after.has_value());  // not a sizing pass: a repaint
  frame();
  EXPECT_EQ(laid_out, 300.0f);
  widths = {300.4f, 180};
  frame();
  frame();
  EXPECT_EQ(laid_out, 300.0f);
  EXPECT_FALSE(h.last().repaint_after.has_value());
}

TEST(MenuWidth, ASizingPassIsDiscardedToLayOutAgain) {
  Harness h;
  const Id menu = Id::global("edit").child("popup");
  h.frame([&](Context& ctx) {
    begin_menu_pass(ctx, menu, Id{}, false);
    Region body(ctx, menu, {{0, 0}, {400, 400}});
    set_menu_scope(body, menu);
    body.begin_sizing_pass();
    report_menu_row_width(body, 280);
    align_menu_width(body, menu);
  });
  EXPECT_EQ(h.last().passes, 2);
  ASSERT_EQ(h.last().discard_reasons.size(), 1u);
  EXPECT_EQ(h.last().discard_reasons[0], "align menu row widths");
}

TEST(MenuRows, RegisteredOncePerPassWithTheirEnabledFlag) {
  Harness h;
  const Id menu = Id::global("view").child("popup");
  MenuNavigation nav;
  h.frame([&](Context& ctx) {
    const std::uint8_t pending = begin_menu_pass(ctx, menu, Id::global("bar"), false);
    EXPECT_EQ(pending, 2);
    Region body(ctx, menu, {{0, 0}, {400, 400}});
    set_menu_scope(body, menu);
    ui_core::Response a = body.allocate_response({100, 20}, row(1), ui_core::Sense::clicks());
    with_menu_navigation(body, a);
    a.enabled = false;
    with_menu_navigation(body, a);  // the same row again: updated, not appended
    body.disable();
    with_menu_navigation(body, body.allocate_response({100, 20}, row(2), ui_core::Sense::clicks()));
    report_menu_row_width(body, NAN);
    nav = menu_navigation(ctx, menu);
  });
  EXPECT_EQ(nav.rows, (std::vector<MenuRow>{{row(1), false}, {row(2), false}}));
  EXPECT_EQ(nav.bar, Id::global("bar"));
  EXPECT_EQ(nav.measured_width, 0.0f);

  // Outside a menu, or in a pass where the menu body did not run, nothing is recorded.
  h.frame([&](Context& ctx) {
    Region stray(ctx, Id::global("stray"), {{0, 0}, {400, 400}});
    with_menu_navigation(stray, stray.allocate_response({10, 10}, row(9), ui_core::Sense::clicks()));
    Region late(ctx, menu, {{0, 0}, {400, 400}});
    set_menu_scope(late, menu);
    report_menu_row_width(late, 500);
    with_menu_navigation(late, late.allocate_response({10, 10}, row(8), ui_core::Sense::clicks()));
    nav = menu_navigation(ctx, menu);
  });
  EXPECT_EQ(nav.rows.size(), 2u);
  EXPECT_EQ(nav.measured_width, 0.0f);
}

TEST(MenuRecord, PendingFocusAndPointerMotion) {
  Harness h;
  const Id menu = Id::global("help").child("popup");
  h.frame([&](Context& ctx) {
    MenuNavigation nav;
    nav.pending_focus = 1;
    nav.keyboard_active = true;
    nav.closed_by_keyboard = true;
    nav.width = NAN;
    store_menu_navigation(ctx, menu, nav);
    EXPECT_EQ(menu_min_width(ctx, menu), kMenuMinWidth);
    EXPECT_EQ(begin_menu_pass(ctx, menu, Id{}, false), 1);
    nav = menu_navigation(ctx, menu);
    EXPECT_EQ(nav.pending_focus, 2);
    EXPECT_TRUE(nav.keyboard_active);
    EXPECT_FALSE(nav.closed_by_keyboard);
    begin_menu_pass(ctx, menu, Id{}, true);
    EXPECT_FALSE(menu_navigation(ctx, menu).keyboard_active);
  });
}

}  // namespace menu_navigation_test
