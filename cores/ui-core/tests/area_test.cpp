/*
 * Runs areas, modals, popups, scroll areas, hover texts and layer transforms through a harness and
 * checks what is shown and what a press reaches. The usual test has a closure that declares the
 * interface, a frame or two to settle the layout, then scripted pointer input and another frame
 * that answers it. Responses are captured by reference and hold what the latest pass wrote, so
 * they are read before the next frame overwrites them. One frame may run the closure more than
 * once. Expected coordinates follow by hand from the sizes the tests allocate.
 */
#include <gtest/gtest.h>

#include "ui-core/area.hpp"
#include "ui-harness/harness.hpp"

namespace {

// The expected positions below take the harness's screen to have this size.
const ui_core::Rect kAreaScreen{{0, 0}, {800, 600}};

TEST(Areas, NewAreaIsMeasuredInADiscardedSizingPass) {
  ui_harness::Harness h;
  // These gain one entry per pass, not per frame, because the closure runs again for each pass;
  // that is how the measuring pass and the kept one are told apart.
  std::vector<bool> sizing;
  std::vector<ui_core::Rect> rects;
  const auto ui = [&](ui_core::Context& ctx) {
    ui_core::AreaOptions o;
    // Half of the space left over goes before the area on each axis: (800 - 200) / 2 = 300 and
    // (600 - 100) / 2 = 250. The size has to be known first, hence the extra pass.
    o.anchor = ui_core::Vec2{0.5f, 0.5f};
    const ui_core::AreaShown shown = ui_core::show_area(ctx, ui_core::Id::global("card"), o, [&](ui_core::Region& r) {
      sizing.push_back(r.is_sizing_pass());
      const ui_core::Rect box = r.allocate({200, 100});
      r.painter().rect_filled(box, ui_core::Radii::same(12), ui_core::Color::opaque(40, 40, 40));
    });
    rects.push_back(shown.rect);
  };
  const auto& first = h.frame(ui);
  EXPECT_EQ(first.passes, 2);
  EXPECT_EQ(first.discard_reasons, (std::vector<std::string>{"size a new area"}));
  EXPECT_EQ(sizing, (std::vector<bool>{true, false}));
  // Centred by its measured size already in the first frame's kept pass.
  EXPECT_EQ(rects.back(), (ui_core::Rect{{300, 250}, {500, 350}}));
  ASSERT_EQ(first.shapes.size(), 1u);  // the sizing pass painted nothing
  EXPECT_EQ(first.shapes[0].rect, (ui_core::Rect{{300, 250}, {500, 350}}));

  // Emptied so that the next check sees only the new frame's passes. The size is remembered by
  // now, so no measuring pass runs.
  sizing.clear();
  EXPECT_EQ(h.frame(ui).passes, 1);
  EXPECT_EQ(sizing, (std::vector<bool>{false}));

  // Not shown for a frame: measured again when it comes back.
  h.frame([](ui_core::Context&) {});
  sizing.clear();
  EXPECT_EQ(h.frame(ui).passes, 2);
  EXPECT_EQ(sizing, (std::vector<bool>{true, false}));
}

TEST(Areas, WithoutASecondPassTheNewAreaAsksForARepaint) {
  // With one pass allowed, the measuring pass cannot be discarded and run again within the frame.
  // A further frame has to do that work, and a delay of 0.0 asks for it at once.
  ui_harness::Harness h(ui_core::ContextOptions{.max_passes = 1});
  const auto& out = h.frame([](ui_core::Context& ctx) {
    ui_core::show_area(ctx, ui_core::Id::global("popup"), ui_core::AreaOptions{}, [](ui_core::Region& r) {
      r.allocate({10, 10});
    });
  });
  EXPECT_EQ(out.passes, 1);
  EXPECT_EQ(out.repaint_after, 0.0);
}

TEST(Areas, APressOnAnAreaWithNothingClickableThereReachesNothingBelow) {
  ui_harness::Harness h;
  ui_core::Response base;
  const auto ui = [&](ui_core::Context& ctx) {
    ui_core::Region root(ctx, ui_core::Id::global("root"), kAreaScreen);
    base = root.interact(kAreaScreen, ui_core::Id::global("base"), ui_core::Sense::clicks());
    ui_core::AreaOptions a;
    a.position = {100, 100};
    ui_core::show_area(ctx, ui_core::Id::global("label-area"), a, [&](ui_core::Region& r) { r.allocate({200, 100}); });
  };
  // The area covers {100, 100} to {300, 200}, so the first click is on it and the second is not.
  // The second also proves that the base reacts at all; without it the first check could pass
  // because nothing is ever clicked.
  h.frame(ui);
  h.frame(ui);
  h.click_at({150, 150});
  h.frame(ui);
  EXPECT_FALSE(base.clicked);
  h.click_at({500, 500});
  h.frame(ui);
  EXPECT_TRUE(base.clicked);
}

TEST(Areas, HigherLayerTakesThePressAndAPressRaisesAnArea) {
  ui_harness::Harness h;
  ui_core::Response low, high, base;
  const auto ui = [&](ui_core::Context& ctx) {
    ui_core::Region root(ctx, ui_core::Id::global("root"), kAreaScreen);
    base = root.interact({{0, 0}, {400, 400}}, ui_core::Id::global("base"), ui_core::Sense::clicks());
    ui_core::AreaOptions a;
    // Area a covers {0, 0} to {100, 100} and b covers {50, 50} to {150, 150}. So {75, 75} is on
    // both, {25, 25} on a alone, and {300, 300} on neither but still on the base.
    a.position = {0, 0};
    ui_core::show_area(ctx, ui_core::Id::global("a"), a, [&](ui_core::Region& r) {
      low = r.allocate_response({100, 100}, ui_core::Id::global("in-a"), ui_core::Sense::clicks());
    });
    ui_core::AreaOptions b;
    b.position = {50, 50};
    ui_core::show_area(ctx, ui_core::Id::global("b"), b, [&](ui_core::Region& r) {
      high = r.allocate_response({100, 100}, ui_core::Id::global("in-b"), ui_core::Sense::clicks());
    });
  };
  h.frame(ui);
  h.frame(ui);
  h.click_at({75, 75});  // where both areas overlap: b was opened later and is on top
  h.frame(ui);
  EXPECT_TRUE(high.clicked);
  EXPECT_FALSE(low.clicked);
  EXPECT_FALSE(base.clicked);
  h.click_at({25, 25});  // only a: a is raised
  h.frame(ui);
  EXPECT_TRUE(low.clicked);
  // The same point as the first click with the opposite answer: the press at {25, 25} has put a
  // above b. Hover must follow the new order just as clicks do.
  h.click_at({75, 75});
  h.frame(ui);
  EXPECT_TRUE(low.clicked);
  EXPECT_FALSE(high.clicked);
  EXPECT_TRUE(low.hovered);
  EXPECT_FALSE(high.hovered);
  h.click_at({300, 300});  // outside both areas: the root widget
  h.frame(ui);
  EXPECT_TRUE(base.clicked);
}

TEST(Areas, ModalBlocksEverythingBelowAndKnowsTheTopmost) {
  ui_harness::Harness h;
  ui_core::Response below, inside;
  ui_core::ModalShown first, second;
  bool second_open = false;
  const auto ui = [&](ui_core::Context& ctx) {
    ui_core::Region root(ctx, ui_core::Id::global("root"), kAreaScreen);
    below = root.interact({{0, 0}, {100, 100}}, ui_core::Id::global("below"), ui_core::Sense::clicks());
    // Centred on the screen, 200 by 100 covers {300, 250} to {500, 350}, and the second modal's 50
    // by 50 covers {375, 275} to {425, 325}. The clicks below rely on this: {400, 300} is on the
    // first content, {320, 260} on the first but beside the second.
    first = ui_core::show_modal(ctx, ui_core::Id::global("modal-1"), [&](ui_core::Region& r) {
      inside = r.allocate_response({200, 100}, ui_core::Id::global("ok"), ui_core::Sense::clicks());
    });
    if (second_open)
      second = ui_core::show_modal(ctx, ui_core::Id::global("modal-2"), [&](ui_core::Region& r) {
        r.allocate({50, 50});
      });
  };
  h.frame(ui);
  EXPECT_TRUE(first.topmost);
  // The point is on the widget beneath and outside the modal's content, so the backdrop has to
  // take both the press and the hover.
  h.click_at({50, 50});
  h.frame(ui);
  EXPECT_FALSE(below.clicked);
  EXPECT_FALSE(below.hovered);
  EXPECT_TRUE(first.backdrop.clicked);
  h.click_at({400, 300});
  h.frame(ui);
  EXPECT_TRUE(inside.clicked);
  EXPECT_FALSE(first.backdrop.clicked);

  second_open = true;
  // The closure assigns `first` before it shows the second modal, yet `first` must already say it
  // is not topmost when the frame that opens the second one returns.
  h.frame(ui);
  EXPECT_FALSE(first.topmost);
  EXPECT_TRUE(second.topmost);
  h.click_at({320, 260});  // on the first modal's content, under the second's backdrop
  h.frame(ui);
  EXPECT_FALSE(inside.clicked);
  EXPECT_TRUE(second.backdrop.clicked);
  EXPECT_TRUE(second.topmost);
}

// A popup opened by a press inside an area is new, so its frame runs a second pass that
// replays the press; that replay must not raise the area over the popup again.
TEST(Popups, APopupOpenedInsideAnAreaStaysAboveIt) {
  ui_harness::Harness h;
  const ui_core::Id menu = ui_core::Id::global("menu");
  ui_core::Response row, card;
  const auto ui = [&](ui_core::Context& ctx) {
    ui_core::AreaOptions o;
    o.order = ui_core::Order::foreground;
    o.position = {0, 0};
    ui_core::show_area(ctx, ui_core::Id::global("card"), o, [&](ui_core::Region& r) {
      // The body covers the whole area, including the heading and the place where the popup
      // appears. If the area were raised over the popup, the body would take the hover and the
      // click meant for the row.
      card = r.allocate_response({300, 300}, ui_core::Id::global("card-body"), ui_core::Sense::clicks());
      const ui_core::Rect anchor{{10, 10}, {90, 30}};
      // Opening comes before the call that shows the popup, so the popup can appear in the same
      // pass that reports the click.
      if (r.interact(anchor, menu.child("heading"), ui_core::Sense::clicks()).clicked) ctx.open_popup(menu);
      ui_core::show_popup_below(ctx, menu, anchor, [&](ui_core::Region& p) {
        row = p.allocate_response({120, 24}, menu.child("row", 0), ui_core::Sense::clicks());
      });
    });
  };
  h.frame(ui);
  h.frame(ui);
  h.click_at({20, 20});
  h.frame(ui);
  ASSERT_TRUE(h.context().is_popup_open(menu));
  // The popup starts at the anchor's lower left corner, {10, 30}, so the row reaches to {130, 54}
  // and holds this point.
  h.move_to({20, 40});
  h.frame(ui);
  EXPECT_TRUE(row.hovered);
  EXPECT_FALSE(card.hovered);
  h.click_at({20, 40});
  h.frame(ui);
  EXPECT_TRUE(row.clicked);
}

// A popup opened from a control of an area paints over the controls the area paints after
// it: a dialog's list over the dialog's later fields and buttons.
TEST(Popups, APopupPaintsAboveWhatItsAreaPaintsAfterIt) {
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  const ui_core::Id menu = ui_core::Id::global("menu");
  // Each shape has a colour of its own, because the test finds shapes again by colour.
  const ui_core::Color field = ui_core::Color::opaque(1, 2, 3);
  const ui_core::Color list = ui_core::Color::opaque(4, 5, 6);
  const ui_core::Color later = ui_core::Color::opaque(7, 8, 9);
  const auto ui = [&](ui_core::Context& ctx) {
    ui_core::AreaOptions o;
    o.order = ui_core::Order::foreground;
    ui_core::show_area(ctx, ui_core::Id::global("dialog"), o, [&](ui_core::Region& r) {
      const ui_core::Rect anchor{{10, 10}, {90, 30}};
      r.painter().rect_filled(anchor, ui_core::Radii{}, field);
      if (r.interact(anchor, menu.child("field"), ui_core::Sense::clicks()).clicked) ctx.open_popup(menu);
      ui_core::show_popup_below(ctx, menu, anchor, [&](ui_core::Region& p) {
        // The same rectangle that the allocation below takes: {10, 30} plus 120 by 60. It covers
        // the later field completely, so the paint order decides which of the two is seen.
        p.painter().rect_filled(ui_core::Rect{{10, 30}, {130, 90}}, ui_core::Radii{}, list);
        p.allocate({120, 60});
      });
      // The next field and the button, under the list.
      r.painter().rect_filled(ui_core::Rect{{10, 40}, {130, 60}}, ui_core::Radii{}, later);
      r.allocate({300, 200});
    });
  };
  // Gives the place of the first shape with this colour in paint order, where a higher index is
  // painted later and so lies on top. The result is signed so that -1 can mean not painted.
  const auto index_of = [&](ui_core::Color c) {
    const auto& shapes = h.last().shapes;
    for (std::size_t i = 0; i < shapes.size(); ++i)
      if (shapes[i].color == c) return static_cast<std::ptrdiff_t>(i);
    return std::ptrdiff_t{-1};
  };
  h.frame(ui);
  h.frame(ui);
  EXPECT_EQ(index_of(list), -1);
  h.click_at({20, 20});
  h.frame(ui);
  h.frame(ui);
  ASSERT_TRUE(h.context().is_popup_open(menu));
  // Rules out a list that was not painted. A missing `later` is caught too: its index would be -1,
  // and the last check fails then because no index is smaller.
  ASSERT_GE(index_of(list), 0);
  EXPECT_GT(index_of(list), index_of(later));
  EXPECT_LT(index_of(field), index_of(later)) << "within the dialog, call order";
}

TEST(Popups, OneOpenAtATimeClosedByAPressOutside) {
  ui_harness::Harness h;
  const ui_core::Id menu = ui_core::Id::global("menu");
  const ui_core::Id other = ui_core::Id::global("other-menu");
  const ui_core::Rect anchor{{10, 10}, {90, 30}};
  std::optional<ui_core::AreaShown> shown;
  ui_core::Response row;
  const auto ui = [&](ui_core::Context& ctx) {
    ui_core::Region root(ctx, ui_core::Id::global("root"), kAreaScreen);
    if (root.interact(anchor, menu.child("heading"), ui_core::Sense::clicks()).clicked) ctx.open_popup(menu);
    shown = ui_core::show_popup_below(ctx, menu, anchor, [&](ui_core::Region& r) {
      row = r.allocate_response({120, 24}, menu.child("row", 0), ui_core::Sense::clicks());
    });
  };
  h.frame(ui);
  // A closed popup gives no value and its content closure is not run, so `row` means nothing until
  // the popup opens.
  EXPECT_FALSE(shown.has_value());
  h.click_at({20, 20});
  h.frame(ui);
  h.frame(ui);
  ASSERT_TRUE(shown.has_value());
  // The anchor's lower left corner, {10, 30}, plus the row's 120 by 24.
  EXPECT_EQ(shown->rect, (ui_core::Rect{{10, 30}, {130, 54}}));
  h.click_at({20, 40});  // on the row: stays open
  h.frame(ui);
  EXPECT_TRUE(row.clicked);
  EXPECT_TRUE(h.context().is_popup_open(menu));
  h.click_at({500, 500});
  h.frame(ui);
  EXPECT_FALSE(h.context().is_popup_open(menu));

  // Called between frames, straight on the context: opening the second popup replaces the first
  // without any press.
  h.context().open_popup(menu);
  h.context().open_popup(other);
  EXPECT_FALSE(h.context().is_popup_open(menu));
  EXPECT_TRUE(h.context().is_popup_open(other));
  h.context().close_popup(menu);  // not the open one: nothing changes
  EXPECT_TRUE(h.context().any_popup_open());
}

TEST(ScrollAreas, WheelScrollsWithinTheContentAndClipsRows) {
  ui_harness::Harness h;
  ui_core::ScrollShown shown;
  std::vector<ui_core::Response> rows(10);
  const auto ui = [&](ui_core::Context& ctx) {
    ui_core::Region root(ctx, ui_core::Id::global("root"), kAreaScreen);
    // Spacing is removed from the outer and the inner region so that the rows touch and ten of 30
    // make exactly 300.
    root.set_spacing({0, 0});
    shown = ui_core::scroll_area(root, ui_core::Id::global("list"), 100, [&](ui_core::Region& r) {
      r.set_spacing({0, 0});
      for (int i = 0; i < 10; ++i)
        rows[static_cast<std::size_t>(i)] =
            r.allocate_response({200, 30}, ui_core::Id::global("row").child(i), ui_core::Sense::clicks());
    });
  };
  h.frame(ui);
  h.frame(ui);
  EXPECT_EQ(shown.content, 300.0f);
  EXPECT_EQ(shown.viewport, (ui_core::Rect{{0, 0}, {800, 100}}));
  // The pointer is moved over the list before the wheel turns. A wheel step of -45 raises the
  // offset by 45, which puts row 2 at 2 * 30 - 45 = 15.
  h.move_to({50, 50}).wheel({0, -45});
  h.frame(ui);
  EXPECT_EQ(shown.offset, 45.0f);
  EXPECT_EQ(rows[2].rect.min.y, 15.0f);
  h.wheel({0, -1000});
  // The offset stops at content minus view, 300 - 100 = 200, however far the wheel asks to go.
  h.frame(ui);
  EXPECT_EQ(shown.offset, 200.0f);
  // Row 0 lies above the view: a press at its old place reaches the row now shown there.
  h.click_at({50, 5});
  // At offset 200, row 6 covers y from -20 to 10 and so holds the press at 5, while row 0 has
  // moved up to between -200 and -170.
  h.frame(ui);
  EXPECT_FALSE(rows[0].clicked);
  EXPECT_TRUE(rows[6].clicked);
  // The floating bar: a thumb at the bottom of the view.
  bool bar = false;
  // The thumb is known by its edges: it ends at the view's bottom, 100, because the list is
  // scrolled to its end, and 2 points inside the right edge at 800.
  for (const auto& s : h.last().shapes) bar |= s.rect.max.y == 100.0f && s.rect.max.x == 798.0f;
  EXPECT_TRUE(bar);
}

TEST(HoverTexts, ShowAfterTheDelayWhileHovered) {
  ui_harness::Harness h;
  // Each frame advances the clock by 0.1. After the first hovered frame 0.45 of the delay is left,
  // so four more frames (0.4) are too early and the fifth (0.5) shows the text.
  h.set_step(0.1);
  const auto ui = [&](ui_core::Context& ctx) {
    ui_core::Region root(ctx, ui_core::Id::global("root"), kAreaScreen);
    ui_core::hover_text(
        ctx, root.interact({{0, 0}, {50, 50}}, ui_core::Id::global("tip-owner"), ui_core::Sense::clicks()), "Close");
  };
  h.frame(ui);
  h.move_to({10, 10});
  const auto& first = h.frame(ui);
  EXPECT_TRUE(first.hover_texts.empty());
  // While waiting, the frame has to ask for a repaint when the delay runs out; with a still
  // pointer there is no input to cause one.
  ASSERT_TRUE(first.repaint_after.has_value());
  EXPECT_NEAR(*first.repaint_after, 0.45, 1e-9);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(h.frame(ui).hover_texts.empty()) << i;
  const auto& shown = h.frame(ui);
  EXPECT_EQ(shown.hover_texts, (std::vector<std::string>{"Close"}));
  ASSERT_EQ(shown.texts.size(), 1u);  // painted on the tooltip layer beside the pointer
  EXPECT_EQ(shown.texts[0].text, "Close");
  EXPECT_EQ(shown.texts[0].layer.order, ui_core::Order::tooltip);
  // The text starts 18 to the right of the pointer at {10, 10} and 22 below it.
  EXPECT_EQ(shown.texts[0].rect.min, (ui_core::Vec2{28, 32}));
  h.move_to({100, 100});
  EXPECT_TRUE(h.frame(ui).hover_texts.empty());
}

// A control at the screen's corner: its hover text is moved in (above the pointer) so that all
// of a long text is on the screen, wrapped, never cut at the edge.
TEST(HoverTexts, StayOnTheScreenBesideAControlAtItsEdge) {
  ui_harness::Harness h;
  h.set_step(0.1);
  const std::string reason =
      "/usr/lib/tessarynth/plugins/Tessarynth.vst3: bundle not found: "
      "/usr/lib/tessarynth/plugins/Tessarynth.vst3 (the companion is looked for beside the program)";
  const auto ui = [&](ui_core::Context& ctx) {
    ui_core::Region root(ctx, ui_core::Id::global("root"), kAreaScreen);
    ui_core::hover_text(
        ctx, root.interact({{700, 560}, {800, 600}}, ui_core::Id::global("slot"), ui_core::Sense::clicks()), reason);
  };
  h.frame(ui);
  h.move_to({790, 590});
  // The sixth of these frames is the fifth after hovering began, when the delay is over; the frame
  // below is one to spare.
  for (int i = 0; i < 6; ++i) h.frame(ui);
  const auto& shown = h.frame(ui);
  ASSERT_EQ(shown.hover_texts, (std::vector<std::string>{reason}));
  ASSERT_FALSE(shown.texts.empty());
  // Each painted piece is checked, so the test holds whether the wrapped text arrives as one entry
  // or several.
  for (const auto& t : shown.texts) {
    EXPECT_GE(t.rect.min.x, kAreaScreen.min.x) << t.text;
    EXPECT_GE(t.rect.min.y, kAreaScreen.min.y) << t.text;
    EXPECT_LE(t.rect.max.x, kAreaScreen.max.x) << t.text;
    EXPECT_LE(t.rect.max.y, 590.0f) << t.text;  // above the pointer, not under it
  }
}

// Near the window's right and bottom edges the tooltip moves in rather than being cut.
TEST(HoverTexts, StayInsideTheWindow) {
  ui_harness::Harness h;
  h.set_step(0.1);
  // A 40 by 30 box in the lower right corner, from {760, 570}. The pointer goes to {795, 595},
  // where a tooltip below and to the right would have no room.
  const ui_core::Rect owner{kAreaScreen.max - ui_core::Vec2{40, 30}, kAreaScreen.max};
  const auto ui = [&](ui_core::Context& ctx) {
    ui_core::Region root(ctx, ui_core::Id::global("root"), kAreaScreen);
    ui_core::hover_text(ctx, root.interact(owner, ui_core::Id::global("tip-owner"), ui_core::Sense::clicks()),
                        "Turns the module off without losing its settings");
  };
  h.frame(ui);
  h.move_to(kAreaScreen.max - ui_core::Vec2{5, 5});
  for (int i = 0; i < 6; ++i) h.frame(ui);
  const auto& shown = h.frame(ui);
  ASSERT_EQ(shown.texts.size(), 1u);
  const ui_core::Rect tip = shown.texts[0].rect;
  EXPECT_GE(tip.min.x, kAreaScreen.min.x);
  EXPECT_LE(tip.max.x, kAreaScreen.max.x);
  EXPECT_LE(tip.max.y, kAreaScreen.max.y);
  EXPECT_LT(tip.max.y, kAreaScreen.max.y - 5);  // above the pointer, not over it
}

}  // namespace

namespace {

TEST(Layers, TransformMovesPaintAndWhereWidgetsReact) {
  ui_harness::Harness h;
  const ui_core::LayerId layer{ui_core::Order::foreground, ui_core::Id::global("sheet")};
  // Maps a layer point p to {100, 40} + 2 * p on the screen, so the widget's {0, 0} to {20, 10}
  // lands on {100, 40} to {140, 60}. Set once before the first frame, it stays in force for the
  // frames that follow.
  h.context().set_layer_transform(layer, {{100, 40}, 2.0f});
  ui_core::Response r;
  const auto ui = [&](ui_core::Context& ctx) {
    ui_core::Region sheet(ctx, ui_core::Id::global("sheet"), ui_core::Rect{{0, 0}, {50, 50}},
                          ui_core::Layout::top_down(), layer);
    r = sheet.allocate_response({20, 10}, ui_core::Id::global("in-sheet"), ui_core::Sense::clicks_and_drags());
    sheet.painter().rect_filled({{0, 0}, {20, 10}}, {}, ui_core::Color::opaque(0, 0, 0));
  };
  h.frame(ui);
  EXPECT_EQ(r.rect, (ui_core::Rect{{0, 0}, {20, 10}}));  // layout stays in layer coordinates
  EXPECT_EQ(h.last().widgets[0].rect, (ui_core::Rect{{100, 40}, {140, 60}}));
  // Starts beyond any real position, so the first vertex replaces both values. The painted
  // triangles are measured as well as the widget, since paint and hit testing must move together.
  float min_x = 1e9f, max_x = -1e9f;
  for (const auto& v : h.last().painted.vertices) {
    min_x = std::min(min_x, v.position.x);
    max_x = std::max(max_x, v.position.x);
  }
  EXPECT_NEAR(min_x, 100.0f, 1.5f);
  EXPECT_NEAR(max_x, 140.0f, 1.5f);

  h.click_at({10, 5});  // where the widget would be without the transform
  h.frame(ui);
  EXPECT_FALSE(r.clicked);
  // In layer coordinates this is {15, 7.5}, inside the widget.
  h.click_at({130, 55});
  h.frame(ui);
  EXPECT_TRUE(r.clicked);
  // Drags report layer units.
  h.move_to({110, 45}).press({110, 45}).move_to({130, 45});
  h.frame(ui);
  // The pointer moved 20 points on the screen, which at scale 2 is 10 layer units.
  EXPECT_EQ(r.drag_delta, (ui_core::Vec2{10, 0}));
  h.release({130, 45});
  h.frame(ui);

  // A scale that is not a number would spoil every position computed from it, so the whole call is
  // refused and the earlier transform stays.
  h.context().set_layer_transform(layer, {{0, 0}, std::numeric_limits<float>::quiet_NaN()});
  EXPECT_EQ(h.context().layer_transform(layer).scale, 2.0f);  // ignored
  h.context().set_layer_transform(layer, {});
  EXPECT_TRUE(h.context().layer_transform(layer).identity());
}

}  // namespace

// The bar drags: the thumb follows the pointer over the content's range, a row beneath the
// thumb does not take the press, and beside the thumb the content keeps its presses.
TEST(ScrollAreas, TheBarsThumbDrags) {
  ui_harness::Harness h;
  ui_core::ScrollShown shown;
  ui_core::Response under;
  const auto ui = [&](ui_core::Context& ctx) {
    ui_core::Region root(ctx, ui_core::Id::global("root"), kAreaScreen);
    root.set_spacing({0, 0});
    shown = ui_core::scroll_area(root, ui_core::Id::global("list"), 100, [&](ui_core::Region& r) {
      r.set_spacing({0, 0});
      // As wide as the view and sensing drags as well as clicks, the row also lies under the bar
      // at x = 796 and would take the press if the thumb did not win it.
      under = r.allocate_response({800, 400}, ui_core::Id::global("wide row"), ui_core::Sense::clicks_and_drags());
    });
  };
  h.frame(ui);
  h.frame(ui);
  ASSERT_EQ(shown.content, 400.0f);
  // View 100 of 400: a 25-point thumb travels 75 points for 300 of offset.
  h.move_to({796, 5}).press({796, 5});
  h.frame(ui);
  // Moves in steps, so the offset has to follow the whole way from the press: 35 - 5 = 30 points,
  // at 300 / 75 = 4 of content each.
  for (const float y : {15.0f, 25.0f, 35.0f}) {
    h.move_to({796, y});
    h.frame(ui);
  }
  EXPECT_EQ(shown.offset, 120.0f) << "30 points of thumb are 120 of content";
  h.move_to({796, 500});
  h.frame(ui);
  EXPECT_EQ(shown.offset, 300.0f) << "clamped at the end";
  h.release({796, 500});
  h.frame(ui);
  EXPECT_FALSE(under.clicked);
  EXPECT_FALSE(under.dragged);
  // Above the thumb, now at the bottom, the row takes the press.
  h.click_at({796, 20});
  // Scrolled to the end, the thumb covers y from 75 to 100, so a press at 20 is clear of it.
  h.frame(ui);
  EXPECT_TRUE(under.clicked);
  EXPECT_EQ(shown.offset, 300.0f);
}
