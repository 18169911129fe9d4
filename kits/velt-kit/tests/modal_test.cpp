/*
 * Exercises the modal card, its entrance, its ways of closing, the window's resize border and the
 * painting of scrim and shadow. Tests that need a whole modal use ModalScene: they set its flags
 * or queue pointer and key input on the harness, call run() for one frame, then read what that
 * frame left in out. Input must be queued before the run() that should see it, and a layout that
 * depends on a measured size needs a second run(). Other checks call the kit's functions directly.
 */
#include <gtest/gtest.h>

#include "color_print.hpp"
#include "ui-core/area.hpp"
#include "velt-kit/widgets/modal.hpp"
#include "widget_scene.hpp"

namespace modal_test {

// Flags are read inside the frame, so a change shows from the next run() on. The modal and the
// harness live as long as the scene, which lets a press made in one frame meet its release in a
// later one.
struct ModalScene : velt_test::Scene {
  velt_kit::Modal m = velt_kit::modal("merrow-settings-modal", "Settings");
  // Replaced by each run(), so closed speaks only for the latest frame.
  velt_kit::ModalOutcome out;
  bool popup = false;
  bool popup_over_scrim = false;
  bool with_footer = false;
  float footer_extra = 0;
  float body_view = 0;
  void run() {
    h.frame([&](ui_core::Context& ctx) {
      install_theme(theme, ctx);
      // The popup is opened or closed ahead of modal_ui, so the modal meets the popup state of
      // this same frame.
      if (popup)
        ctx.open_popup(ui_core::Id::global("some-popup"));
      else
        ctx.close_popup(ui_core::Id::global("some-popup"));
      velt_kit::ModalBody footer;
      // Without the flag the function stays empty, which stands for a modal with no footer.
      if (with_footer) footer = [&](ui_core::Region& r) { r.allocate({100, 28 + footer_extra}); };
      out = velt_kit::modal_ui(
          m, ctx,
          [&](ui_core::Region& r) {
            // The popup hangs below the anchor (20, 20)-(60, 40) with 200 x 100 of content, so it
            // covers the point (100, 90) that the scrim test clicks.
            if (popup_over_scrim) {
              const ui_core::Id pid = ui_core::Id::global("menu-popup");
              ctx.open_popup(pid);
              ui_core::show_popup_below(ctx, pid, velt_kit::Rect{{20, 20}, {60, 40}}, [](ui_core::Region& p) {
                p.allocate({200, 100});
              });
            }
            body_view = r.max_rect().width();
            r.allocate({200, 900});  // taller than the card: scrolls
          },
          footer);
    });
  }
};

TEST(ModalBounds, ANarrowWindowKeepsTheCardInsideItsInsets) {
  ModalScene s;
  s.h.set_screen({{0, 0}, {150, 400}});
  s.run();
  s.run();
  // The card keeps 12 points free at each side and 8 above and below: 150 - 24 = 126 wide, 400 -
  // 16 = 384 high.
  EXPECT_EQ(velt_kit::modal_bounds(s.h.context()), (velt_kit::Rect{{12, 8}, {138, 392}}));
  EXPECT_EQ(s.out.card_rect.width(), 126);
  EXPECT_LE(s.out.card_rect.height(), 384);
  s.h.set_screen({{0, 0}, {20, 10}});
  s.run();
  // Insets alone would give 20 - 24 = -4 and 10 - 16 = -6, so both sides stop at the 32-point
  // minimum.
  const velt_kit::Rect tiny = velt_kit::modal_bounds(s.h.context());
  EXPECT_EQ(tiny.width(), 32);
  EXPECT_EQ(tiny.height(), 32);
  EXPECT_EQ(velt_kit::modal_width(s.m, 50).width, 200);
  EXPECT_EQ(velt_kit::modal_width(s.m, NAN).width, 480);
}

TEST(ModalEntranceMotion, SlidesAndFadesInUnlessMotionIsReduced) {
  ui_harness::Harness h;
  const ui_core::Id id = ui_core::Id::global("m");
  velt_kit::ModalEntrance first, later;
  // The first call for an id starts its entrance: nothing visible yet, the full 12-point offset,
  // and a repaint wanted at once.
  h.frame([&](ui_core::Context& ctx) { first = velt_kit::modal_enter_progress(ctx, id, false); });
  EXPECT_EQ(first.scrim_fade, 0);
  EXPECT_EQ(first.progress, 0);
  EXPECT_EQ(first.slide, 12);
  EXPECT_EQ(h.last().repaint_after, 0.0);
  // 0.3 s is past the end of the slide. A finished entrance must also stop asking for frames, or
  // an idle window would keep drawing.
  h.advance(0.3);
  h.frame([&](ui_core::Context& ctx) { later = velt_kit::modal_enter_progress(ctx, id, false); });
  EXPECT_EQ(later.progress, 1);
  EXPECT_EQ(later.slide, 0);
  EXPECT_FALSE(h.last().repaint_after.has_value());
  // Skipping a pass restarts it.
  h.frame([](ui_core::Context&) {});
  h.frame([&](ui_core::Context& ctx) { later = velt_kit::modal_enter_progress(ctx, id, false); });
  EXPECT_EQ(later.slide, 12);

  ModalScene s;
  s.theme.reduced_motion = true;
  // This frame installs the reduced-motion theme in the context, where the direct call below finds
  // it.
  s.run();
  const velt_kit::ModalEntrance still = velt_kit::modal_enter_progress(s.h.context(), s.m.id, false);
  EXPECT_EQ(still.content_fade, 1);
  EXPECT_EQ(still.slide, 0);
  s.run();
  EXPECT_FALSE(s.h.last().repaint_after.has_value());
}

TEST(ModalScrim, APressCloseOnlyWhenItStartsAndEndsOnTheScrim) {
  struct Case {
    const char* name;
    bool press_on_card;
    bool release_on_card;
    bool closes;
  };
  const Case cases[] = {
      {"scrim to scrim", false, false, true},
      {"scrim to card", false, true, false},
      {"card to scrim", true, false, false},
  };
  for (const Case& c : cases) {
    // A new scene for each case keeps a press from one case out of the next.
    ModalScene s;
    s.run();
    s.run();
    const velt_kit::Vec2 card = s.out.card_rect.center();
    const velt_kit::Vec2 scrim{20, 20};
    s.h.move_to(c.press_on_card ? card : scrim).press(c.press_on_card ? card : scrim);
    // The press gets a frame of its own, which shows that pressing the scrim alone closes nothing.
    s.run();
    EXPECT_FALSE(s.out.closed) << c.name;
    // (30, 580) is far from the press at (20, 20), so what counts is the surface at both ends, not
    // how far the pointer moved.
    const velt_kit::Vec2 to = c.release_on_card ? card : velt_kit::Vec2{30, 580};
    s.h.move_to(to).release(to);
    s.run();
    EXPECT_EQ(s.out.closed, c.closes) << c.name;
  }
  // A popup over the backdrop takes the press: nothing is armed.
  ModalScene covered;
  covered.popup_over_scrim = true;
  covered.run();
  covered.run();
  covered.run();
  covered.h.click_at({100, 90});
  covered.run();
  EXPECT_FALSE(covered.out.closed);

  ModalScene kept;
  kept.m.dismiss_on_scrim = false;
  kept.run();
  kept.run();
  // The closing case above presses this same point; here the cleared dismiss_on_scrim keeps the
  // modal open.
  kept.h.click_at({20, 20});
  kept.run();
  EXPECT_FALSE(kept.out.closed);
}

TEST(ModalClose, EscapeClosesUnlessAPopupIsOpenAndTheCloseButtonCloses) {
  ModalScene s;
  s.run();
  s.run();
  s.popup = true;
  s.h.key_tap(ui_core::Key::Escape);
  s.run();
  EXPECT_FALSE(s.out.closed);
  s.popup = false;
  // The first tap was spent on the frame with the popup, so closing takes a new one.
  s.h.key_tap(ui_core::Key::Escape);
  s.run();
  EXPECT_TRUE(s.out.closed);

  ModalScene b;  // clicked while the card still slides in
  b.run();
  b.run();
  const ui_core::WidgetRecord* close = b.h.widget_labelled("Close");
  ASSERT_NE(close, nullptr);
  b.h.click_at(close->rect.center());
  b.run();
  EXPECT_TRUE(b.out.closed);
}

TEST(ModalFooter, AGrowingFooterIsMeasuredAndTheBodyShrinksTheNextFrame) {
  ModalScene s;
  s.with_footer = true;
  // Two frames for each reading: the first draws and measures the footer, the second lays out the
  // body with that measure.
  auto card_height = [&] {
    s.run();
    s.run();
    return s.out.card_rect.height();
  };
  const float before = card_height();
  EXPECT_LE(before, 600 - 16);
  // The footer goes from 28 to 48 points. The 900-point body already fills the card to its limit,
  // so the extra height has to come out of the body's view.
  s.footer_extra = 20;
  const float after = card_height();
  EXPECT_NEAR(after, before, 1.0f);  // the body gave up the footer's 20 points
  EXPECT_EQ(s.body_view, 480 - 40);
}

TEST(WindowFrame, ResizeZonesCornersWinOverEdges) {
  const velt_kit::Rect screen{{0, 0}, {800, 600}};
  struct Case {
    velt_kit::Vec2 at;
    std::optional<velt_kit::ResizeDirection> want;
  };
  // (12, 12) is 12 points from both edges and still counts as a corner, while (5, 300) is near the
  // left edge alone.
  const Case cases[] = {
      {{5, 10}, velt_kit::ResizeDirection::NorthWest},    {{12, 12}, velt_kit::ResizeDirection::NorthWest},
      {{5, 300}, velt_kit::ResizeDirection::West},        {{795, 300}, velt_kit::ResizeDirection::East},
      {{400, 3}, velt_kit::ResizeDirection::North},       {{400, 597}, velt_kit::ResizeDirection::South},
      {{790, 590}, velt_kit::ResizeDirection::SouthEast}, {{790, 5}, velt_kit::ResizeDirection::NorthEast},
      {{5, 595}, velt_kit::ResizeDirection::SouthWest},   {{400, 300}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(velt_kit::resize_zone_at(screen, c.at), c.want) << c.at.x << ", " << c.at.y;

  ui_harness::Harness h;
  std::optional<velt_kit::ResizeDirection> started;
  h.move_to({5, 10}).press({5, 10});
  h.frame([&](ui_core::Context& ctx) {
    velt_kit::edge_resize_zone(ctx, [&](velt_kit::ResizeDirection d) { started = d; });
  });
  EXPECT_EQ(started, velt_kit::ResizeDirection::NorthWest);
  EXPECT_EQ(h.last().cursor_icon, ui_core::CursorIcon::resize_nwse);
  // Cleared so that the check after the second frame can't see the direction stored by the first.
  started.reset();
  h.set_viewport({.maximized = true});
  h.release({5, 10}).press({5, 10});
  // The -1 shows that the frame really ran and wrote the 0 expected below.
  float radius = -1;
  h.frame([&](ui_core::Context& ctx) {
    velt_kit::edge_resize_zone(ctx, [&](velt_kit::ResizeDirection d) { started = d; });
    radius = velt_kit::root_corner_radius(ctx);
    velt_kit::paint_root_hairline(ctx);
  });
  EXPECT_FALSE(started.has_value());
  EXPECT_EQ(radius, 0);
}

TEST(ModalPaint, ScrimShadowAndOutlineFollowTheirFactors) {
  velt_test::Scene s;
  // Four calls leave two fills: the factor 0.002 and the rectangle 2 points wide produce no shape.
  s.frame([&](ui_core::Region& r) {
    velt_kit::paint_scrim(r.painter(), {{0, 0}, {100, 100}}, 10, true, 1.0f);
    velt_kit::paint_scrim(r.painter(), {{0, 0}, {100, 100}}, 10, true, 0.002f);
    velt_kit::paint_scrim(r.painter(), {{0, 0}, {2, 100}}, 10, true, 1.0f);
    velt_kit::paint_scrim(r.painter(), {{0, 0}, {100, 100}}, 10, false, 0.5f);
  });
  const auto fills = s.shapes(ui_core::ShapeKind::rect_filled);
  ASSERT_EQ(fills.size(), 2u);
  // Expected colours are premultiplied as well: a channel of 8 at alpha 128 is stored as 4.
  EXPECT_EQ(fills[0].color, velt_kit::premultiply(8, 10, 14, 128));
  EXPECT_EQ(fills[1].color, velt_kit::premultiply(15, 20, 30, 26));
  EXPECT_FALSE(velt_kit::paint_card_shadow({{0, 0}, {10, 10}}, 12, true, 0.01f).has_value());
  const auto shadow = velt_kit::paint_card_shadow({{0, 0}, {10, 10}}, 12, true, 1.0f);
  ASSERT_TRUE(shadow.has_value());
  EXPECT_EQ(shadow->shadow.offset_y, 10);
  EXPECT_EQ(shadow->shadow.color, (velt_kit::Color{0, 0, 0, 96}));
  EXPECT_EQ(velt_kit::paint_card_shadow({{0, 0}, {10, 10}}, 12, false, 0.5f)->shadow.offset_y, 6);
}

}  // namespace modal_test
