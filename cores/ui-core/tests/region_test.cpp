/*
 * Checks where a region places the items it allocates, and what child regions inherit from their
 * parents. The placement tests go through one helper that opens a fresh 300 by 200 region with
 * fixed spacing, so the expected rectangles can be worked out by hand from that size and the gaps.
 * The scope tests build their own frame instead, because they queue a click before it and read the
 * painted shapes or the widget record after it. Comparisons are exact, so a change to the panel or
 * the spacing shifts nearly every expected number.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ui-core/region.hpp"
#include "ui-harness/harness.hpp"

namespace {

const ui_core::Rect kPanel{{0, 0}, {300, 200}};

// Runs `body` in a root region over kPanel within one frame.
template <class Fn>
void in_region(ui_core::Layout layout, Fn&& body) {
  // A new harness per call means no cursor or memory carries over from one layout to the next.
  ui_harness::Harness h;
  h.frame([&](ui_core::Context& ctx) {
    ui_core::Region r(ctx, ui_core::Id::global("panel"), kPanel, layout);
    // Must come before the body allocates: 10 separates neighbours in a row, 6 separates items in
    // a column and wrapped rows.
    r.set_spacing({10, 6});
    body(r);
  });
}

TEST(Rows, DirectionsPlaceItemsFromTheirStartEdge) {
  in_region(ui_core::Layout::left_to_right(ui_core::Align::min), [](ui_core::Region& r) {
    EXPECT_EQ(r.allocate({40, 20}), (ui_core::Rect{{0, 0}, {40, 20}}));
    // The second item starts at 40 + 10 = 50.
    EXPECT_EQ(r.allocate({30, 10}), (ui_core::Rect{{50, 0}, {80, 10}}));
  });
  // A right-to-left row ends at the right edge.
  in_region(ui_core::Layout::right_to_left(ui_core::Align::min), [](ui_core::Region& r) {
    EXPECT_EQ(r.allocate({40, 20}), (ui_core::Rect{{260, 0}, {300, 20}}));
    // Its right edge is 260 - 10 = 250, and its width of 30 puts the left edge at 220.
    EXPECT_EQ(r.allocate({30, 10}), (ui_core::Rect{{220, 0}, {250, 10}}));
    EXPECT_EQ(r.used_rect(), (ui_core::Rect{{220, 0}, {300, 20}}));
  });
  in_region(ui_core::Layout::top_down(), [](ui_core::Region& r) {
    EXPECT_EQ(r.allocate({40, 20}), (ui_core::Rect{{0, 0}, {40, 20}}));
    EXPECT_EQ(r.allocate({30, 10}), (ui_core::Rect{{0, 26}, {30, 36}}));
  });
  in_region(ui_core::Layout::bottom_up(ui_core::Align::max), [](ui_core::Region& r) {
    EXPECT_EQ(r.allocate({40, 20}), (ui_core::Rect{{260, 180}, {300, 200}}));
    // Going up, the gap is taken first: 180 - 6 = 174 is the bottom, 174 - 10 = 164 the top.
    // Align::max keeps the right edge at 300.
    EXPECT_EQ(r.allocate({30, 10}), (ui_core::Rect{{270, 164}, {300, 174}}));
  });
  in_region(ui_core::Layout::centered(), [](ui_core::Region& r) {
    EXPECT_EQ(r.allocate({100, 20}), (ui_core::Rect{{100, 0}, {200, 20}}));
  });
  // A centred single row centres across its height; a stretched column fills its width.
  in_region(ui_core::Layout::left_to_right(ui_core::Align::center), [](ui_core::Region& r) {
    EXPECT_EQ(r.allocate({40, 20}), (ui_core::Rect{{0, 90}, {40, 110}}));
  });
  in_region(ui_core::Layout::top_down().stretched(), [](ui_core::Region& r) {
    // The requested width of 40 is replaced by the full 300; the height stays as asked.
    EXPECT_EQ(r.allocate({40, 20}), (ui_core::Rect{{0, 0}, {300, 20}}));
  });
}

TEST(Rows, SevenChipsWrapAtWidth300) {
  in_region(ui_core::Layout::wrapping(), [](ui_core::Region& r) {
    std::vector<ui_core::Rect> chips;
    for (int i = 0; i < 7; ++i) chips.push_back(r.allocate({80, 24}));
    // 80 + 10 + 80 + 10 + 80 = 260 fits; a fourth would end at 350.
    for (int i = 0; i < 7; ++i) {
      SCOPED_TRACE(i);
      // Chip 4 is column 1 of row 1, so it starts at x = 90 and y = 30 (80 + 10 across, 24 + 6
      // down).
      EXPECT_EQ(chips[static_cast<std::size_t>(i)].min.x, static_cast<float>((i % 3) * 90));
      EXPECT_EQ(chips[static_cast<std::size_t>(i)].min.y, static_cast<float>((i / 3) * 30));
      EXPECT_LE(chips[static_cast<std::size_t>(i)].max.x, 300.0f);
    }
    // Three rows end at 60 + 24 = 84, and the width is that of the full rows, not of the last one.
    EXPECT_EQ(r.used_rect(), (ui_core::Rect{{0, 0}, {260, 84}}));
  });
  // Right to left wraps from the right edge; an item wider than the row still takes a row.
  in_region(ui_core::Layout::wrapping(ui_core::Direction::right_to_left), [](ui_core::Region& r) {
    EXPECT_EQ(r.allocate({200, 10}), (ui_core::Rect{{100, 0}, {300, 10}}));
    EXPECT_EQ(r.allocate({200, 10}), (ui_core::Rect{{100, 16}, {300, 26}}));
    // The item keeps its width and its right edge, so it runs past the left edge: 300 - 400 =
    // -100.
    EXPECT_EQ(r.allocate({400, 10}), (ui_core::Rect{{-100, 32}, {300, 42}}));
  });
}

TEST(Rows, ChildScopesAdvanceTheParentByWhatTheyUsed) {
  in_region(ui_core::Layout::top_down(), [](ui_core::Region& r) {
    r.horizontal([](ui_core::Region& row) {
      row.allocate({50, 30});
      row.allocate({50, 10});
    });
    // The row used the height of its tallest item, 30, and the column then adds its gap of 6.
    EXPECT_EQ(r.allocate({10, 10}), (ui_core::Rect{{0, 36}, {10, 46}}));
    // A right-to-left row inside a column ends at the column's right edge.
    r.scope(ui_core::Layout::right_to_left(ui_core::Align::min), [](ui_core::Region& row) {
      EXPECT_EQ(row.allocate({40, 12}), (ui_core::Rect{{260, 52}, {300, 64}}));
    });
    // The nested row ended at 64, and the gap of 6 is already added to the cursor.
    EXPECT_EQ(r.cursor().y, 70.0f);
  });
}

TEST(Rows, NonFiniteAndNegativeSizesTakeNoSpace) {
  in_region(ui_core::Layout::left_to_right(ui_core::Align::min), [](ui_core::Region& r) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(r.allocate({nan, -5}), (ui_core::Rect{{0, 0}, {0, 0}}));
    // A non-finite width counts as 0, but the empty item before it still cost one gap, hence x =
    // 10.
    EXPECT_EQ(r.allocate({std::numeric_limits<float>::infinity(), 5}), (ui_core::Rect{{10, 0}, {10, 5}}));
  });
}

TEST(Scopes, DisabledScopeFadesOnceAndBlocksInteraction) {
  ui_harness::Harness h;
  // Starts as true so that the final check fails if the frame never assigns it.
  bool clicked = true;
  std::vector<float> opacities;
  h.frame([](ui_core::Context&) {});
  h.click_at({20, 10});
  h.frame([&](ui_core::Context& ctx) {
    ui_core::Region root(ctx, ui_core::Id::global("panel"), kPanel);
    root.multiply_opacity(0.5f);
    ui_core::Region off = root.child(ui_core::Layout::top_down());
    off.disable();
    opacities.push_back(off.opacity());
    ui_core::Region inner = off.child(ui_core::Layout::top_down());
    inner.disable();  // already disabled: no second fade
    opacities.push_back(inner.opacity());
    clicked = inner.allocate_response({100, 20}, ui_core::Id::global("b"), ui_core::Sense::clicks()).clicked;
    inner.painter().rect_filled({{0, 0}, {10, 10}}, ui_core::Radii::same(2), ui_core::Color::opaque(200, 100, 0));
  });
  // The parent's 0.5 is inherited and multiplied by the disabled fade of 0.45 once, giving 0.225
  // at both levels.
  EXPECT_EQ(opacities, (std::vector<float>{0.5f * 0.45f, 0.5f * 0.45f}));
  EXPECT_FALSE(clicked);
  ASSERT_EQ(h.last().shapes.size(), 1u);
  // 200, 100, 0, 255 at opacity 0.225.
  EXPECT_EQ(h.last().shapes[0].color, (ui_core::Color{45, 23, 0, 57}));
  ASSERT_NE(h.widget(ui_core::Id::global("b")), nullptr);
  // A disabled widget is still recorded, marked as not enabled.
  EXPECT_FALSE(h.widget(ui_core::Id::global("b"))->enabled);
}

TEST(Scopes, ClipLimitsInteractionAndPainting) {
  ui_harness::Harness h;
  bool clicked = true;
  h.frame([](ui_core::Context&) {});
  h.click_at({80, 10});
  h.frame([&](ui_core::Context& ctx) {
    ui_core::Region root(ctx, ui_core::Id::global("panel"), kPanel);
    root.set_clip_rect({{0, 0}, {50, 200}});
    root.set_clip_rect({{-100, -100}, {500, 500}});  // never widens
    // A new clip is intersected with the current one, so the larger rectangle changes nothing.
    EXPECT_EQ(root.clip_rect(), (ui_core::Rect{{0, 0}, {50, 200}}));
    clicked = root.allocate_response({100, 20}, ui_core::Id::global("half-hidden"), ui_core::Sense::clicks()).clicked;
  });
  EXPECT_FALSE(clicked);  // the press fell on the clipped-away half
}

TEST(Scopes, TagsAreSeenByChildrenNearestFirst) {
  in_region(ui_core::Layout::top_down(), [](ui_core::Region& r) {
    r.set_tag("velt-scoped-theme", std::make_shared<int>(1));
    ui_core::Region a = r.child(ui_core::Layout::top_down());
    ui_core::Region b = a.child(ui_core::Layout::top_down());
    b.set_tag("velt-scoped-theme", std::make_shared<int>(2));
    ui_core::Region c = b.child(ui_core::Layout::top_down());
    const auto value = [](const ui_core::Region& x) {
      const std::any* tag = x.find_tag("velt-scoped-theme");
      // The pointer form of any_cast yields null on a type mismatch instead of throwing, so a
      // missing tag and one of another type both read as 0.
      const auto* p = tag ? std::any_cast<std::shared_ptr<int>>(tag) : nullptr;
      return p ? **p : 0;
    };
    EXPECT_EQ(value(a), 1);
    EXPECT_EQ(value(c), 2);
    // The tag set on b stays below it: a and r still see 1.
    EXPECT_EQ(value(r), 1);
    EXPECT_EQ(r.find_tag("other"), nullptr);
    // A tag of another type is found but does not cast.
    ui_core::Region d = r.child(ui_core::Layout::top_down());
    // The nearest tag wins even when its type is wrong; the lookup does not go on to the int held
    // by r.
    d.set_tag("velt-scoped-theme", 3.5);
    EXPECT_EQ(value(d), 0);
  });
}

}  // namespace
