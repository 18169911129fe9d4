// A steady frame allocates nothing: the painter's paths and meshes, the tessellation's
// buffers and the child regions reuse what the frames before them left.
//
// Sections:
//   shapes, regions and widget records
//   text fields and labels
//   changing sizes and lengths
//   tiles and kept groups
//   glyphs
//   memory given back
#include <gtest/gtest.h>
#include <malloc.h>

#include <any>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "ui-core/area.hpp"
#include "ui-core/context.hpp"
#include "ui-core/painter.hpp"
#include "ui-core/region.hpp"
#include "ui-core/text.hpp"
#include "ui-core/text_edit.hpp"

namespace steady_frame_test {

namespace {

// ---- shapes, regions and widget records ----

const ui_core::Rect kSteadyScreen{{0, 0}, {800, 600}};

// Every kind of shape a canvas paints, in child regions of a tagged root kept across frames
// (its tag, found from the grandchild, is the only node made).
void paint_scene(const ui_core::Region& root, std::uint64_t& body_calls) {
  const std::uint64_t before = alloc_guard::audio_section_violations();
  ui_core::Region child = root.child(ui_core::Layout::top_down());
  ui_core::Region grandchild = child.child(ui_core::Layout::left_to_right(), ui_core::Rect{{10, 10}, {400, 300}});
  ASSERT_NE(grandchild.find_tag("scope"), nullptr);
  ui_core::Painter p = grandchild.painter();
  const ui_core::Color c = ui_core::Color::opaque(200, 120, 40);
  p.rect_filled({{10, 10}, {60, 40}}, {}, c);
  p.rect_filled({{70, 10}, {120, 40}}, ui_core::Radii::same(6), c);
  p.rect_filled({{130, 10}, {180, 40}}, ui_core::Radii{6, 0, 2, 0}, c);
  p.rect_stroke({{10, 50}, {60, 80}}, ui_core::Radii::same(4), ui_core::Stroke{1.5f, c}, ui_core::StrokeKind::inside);
  p.rect_stroke({{70, 50}, {120, 80}}, ui_core::Radii{4, 0, 0, 4}, ui_core::Stroke{1.0f, c},
                ui_core::StrokeKind::centered);
  p.circle_filled({200, 30}, 8, c);
  p.circle_stroke({230, 30}, 8, ui_core::Stroke{1.0f, c});
  p.line({10, 100}, {300, 100}, ui_core::Stroke{1.0f, c});
  p.line({10, 110}, {300, 110}, ui_core::Stroke{0.6f, c});
  const std::array<ui_core::LineSegment, 3> bars{{{{330, 20}, {330, 60}, ui_core::Stroke{1.4f, c}},
                                                  {{334, 25}, {334, 55}, ui_core::Stroke{2.2f, c}},
                                                  {{338, 30}, {338, 50}, ui_core::Stroke{1.0f, c}}}};
  p.lines(bars);
  const std::array<ui_core::Vec2, 3> triangle{{{10, 120}, {40, 120}, {25, 140}}};
  p.path(triangle, true, c, ui_core::Stroke{1.0f, c});
  const std::array<ui_core::Vec2, 6> notch{{{50, 120}, {90, 120}, {90, 150}, {70, 135}, {50, 150}, {50, 120}}};
  p.path(notch, true, c, ui_core::Stroke{});
  const std::array<ui_core::Vec2, 4> open{{{100, 120}, {120, 140}, {140, 120}, {160, 140}}};
  p.path(open, false, ui_core::Color{}, ui_core::Stroke{2.0f, c});
  const std::array<ui_core::Vec2, 8> quads{
      {{170, 120}, {180, 120}, {180, 130}, {170, 130}, {180, 120}, {190, 122}, {190, 128}, {180, 130}}};
  p.fills(quads, 4, c);
  const std::array<ui_core::MeshVertex, 3> mesh{{{{200, 120}, c}, {{240, 120}, c}, {{220, 150}, ui_core::Color{}}}};
  const std::array<std::uint32_t, 3> indices{0, 1, 2};
  p.mesh(mesh, indices);
  p.shadow({{260, 120}, {320, 160}}, ui_core::Radii::same(6), ui_core::Shadow{ui_core::Color{0, 0, 0, 90}, 0, 2, 8, 1});
  ui_core::Painter faded = p.with_opacity(0.5f).with_clip({{0, 0}, {100, 600}});
  faded.rect_filled({{10, 200}, {300, 220}}, {}, c);
  faded.path(triangle, true, c, ui_core::Stroke{0.5f, c});
  body_calls += alloc_guard::audio_section_violations() - before;
}

// Allocations and frees of the painting calls, and of the whole frame (shapes, tessellation
// and output), counted from the fifth frame on.
TEST(SteadyFrame, PaintedShapesAndChildRegionsAllocateNothing) {
  ui_core::Context ctx;
  ui_core::FrameInput in;
  in.screen = kSteadyScreen;
  ui_core::Region root(ctx, ui_core::Id::global("root"), kSteadyScreen);
  root.set_tag("scope", 7);
  std::uint64_t body = 0, frame = 0;
  for (int i = 0; i < 12; ++i) {
    in.time += 1.0 / 60.0;
    const bool counting = i >= 4;
    std::uint64_t frame_body = 0;
    const std::uint64_t before = alloc_guard::audio_section_violations();
    if (counting) {
      const alloc_guard::AudioSection section;
      (void)ctx.run_frame(in, [&](ui_core::Context&) { paint_scene(root, frame_body); });
    } else {
      (void)ctx.run_frame(in, [&](ui_core::Context&) { paint_scene(root, frame_body); });
    }
    if (counting) {
      body += frame_body;
      frame += alloc_guard::audio_section_violations() - before;
    }
  }
  EXPECT_EQ(body, 0u);
  EXPECT_EQ(frame, 0u);
}

// A popup opened from a dialog paints its shapes inside the dialog's, out of layer order, so
// every frame reorders them by layer: the reordering keeps its storage too.
TEST(SteadyFrame, APopupOverADialogAllocatesNothing) {
  ui_core::Context ctx;
  ui_core::FrameInput in;
  in.screen = kSteadyScreen;
  const ui_core::Id popup = ui_core::Id::global("dialog-popup");
  const auto frame_body = [&](ui_core::Context& c) {
    ui_core::Region root(c, ui_core::Id::global("root"), kSteadyScreen);
    root.painter().rect_filled({{0, 0}, {800, 600}}, {}, ui_core::Color::opaque(20, 20, 20));
    (void)ui_core::show_modal(c, ui_core::Id::global("dialog"), [&](ui_core::Region& dialog) {
      const ui_core::Rect anchor{{100, 100}, {220, 124}};
      dialog.allocate_rect(ui_core::Rect{{0, 0}, {300, 200}});
      dialog.painter().rect_filled(anchor, ui_core::Radii::same(4), ui_core::Color::opaque(90, 90, 90));
      (void)ui_core::show_popup_below(c, popup, anchor, [&](ui_core::Region& list) {
        list.allocate_rect(ui_core::Rect{{0, 0}, {120, 80}});
        for (int row = 0; row < 4; ++row)
          list.painter().rect_filled(
              {{100, 124.0f + 20.0f * static_cast<float>(row)}, {220, 142.0f + 20.0f * static_cast<float>(row)}}, {},
              ui_core::Color::opaque(60, 60, 160));
      });
      dialog.painter().rect_filled({{100, 160}, {220, 184}}, ui_core::Radii::same(4),
                                   ui_core::Color::opaque(90, 90, 90));
    });
  };
  ctx.recycle(ctx.run_frame(in, [&](ui_core::Context& c) {
    c.open_popup(popup);
    frame_body(c);
  }));
  std::uint64_t frame = 0;
  for (int i = 0; i < 12; ++i) {
    in.time += 1.0 / 60.0;
    const std::uint64_t before = alloc_guard::audio_section_violations();
    std::optional<alloc_guard::AudioSection> section;
    if (i >= 4) section.emplace();
    ctx.recycle(ctx.run_frame(in, frame_body));
    section.reset();
    if (i >= 4) frame += alloc_guard::audio_section_violations() - before;
  }
  EXPECT_TRUE(ctx.is_popup_open(popup));
  EXPECT_EQ(frame, 0u);
}

// Two contexts on one thread drawing in turn (a plug-in's editors), at different pixel
// densities so their tessellations differ: each keeps its own buffers and kept meshes, so
// neither's steady frames allocate.
TEST(SteadyFrame, TwoContextsDrawingInTurnAllocateNothing) {
  std::array<ui_core::Context, 2> contexts;
  std::array<ui_core::FrameInput, 2> inputs;
  inputs[1].pixels_per_point = 2.0f;
  std::vector<ui_core::Region> roots;
  for (std::size_t k = 0; k < 2; ++k) {
    inputs[k].screen = kSteadyScreen;
    roots.emplace_back(contexts[k], ui_core::Id::global("root"), kSteadyScreen);
    roots.back().set_tag("scope", 7);
  }
  std::array<std::uint64_t, 2> frames{};
  std::uint64_t body = 0;
  for (int i = 0; i < 12; ++i)
    for (std::size_t k = 0; k < 2; ++k) {
      inputs[k].time += 1.0 / 60.0;
      const std::uint64_t before = alloc_guard::audio_section_violations();
      {
        std::optional<alloc_guard::AudioSection> section;
        if (i >= 4) section.emplace();
        contexts[k].recycle(contexts[k].run_frame(inputs[k], [&](ui_core::Context&) { paint_scene(roots[k], body); }));
      }
      if (i >= 4) frames[k] += alloc_guard::audio_section_violations() - before;
    }
  EXPECT_EQ(body, 0u);
  EXPECT_EQ(frames[0], 0u);
  EXPECT_EQ(frames[1], 0u);
}

// The same without warming up shows what the count catches: the first frame allocates.
TEST(SteadyFrame, TheFirstFrameIsCounted) {
  ui_core::Context ctx;
  ui_core::FrameInput in;
  in.screen = kSteadyScreen;
  ui_core::Region root(ctx, ui_core::Id::global("root"), kSteadyScreen);
  root.set_tag("scope", 7);
  std::uint64_t body = 0;
  const std::uint64_t before = alloc_guard::audio_section_violations();
  {
    const alloc_guard::AudioSection section;
    (void)ctx.run_frame(in, [&](ui_core::Context&) { paint_scene(root, body); });
  }
  EXPECT_GT(alloc_guard::audio_section_violations() - before, 0u);
}

// Widgets described with labels past the short-string size: with the last output handed
// back, the records and their labels are refilled in place; without it, every frame copies
// them anew (which shows the count sees them).
TEST(SteadyFrame, RecycledOutputKeepsWidgetRecordsWithoutAllocating) {
  const auto widgets = [](ui_core::Context& c) {
    for (int i = 0; i < 40; ++i) {
      const ui_core::Id id = ui_core::Id::global("w").child(std::int64_t{i});
      const float y = static_cast<float>(i) * 12.0f;
      (void)c.interact({{0, y}, {200, y + 10}}, id, ui_core::Sense::clicks_and_drags());
      c.describe(id, ui_core::Role::slider, "a widget label well past the short-string buffer",
                 "value text past sixteen");
    }
  };
  for (const bool recycle : {true, false}) {
    SCOPED_TRACE(recycle ? "recycled" : "dropped");
    ui_core::Context ctx;
    ui_core::FrameInput in;
    in.screen = kSteadyScreen;
    std::uint64_t frame = 0;
    for (int i = 0; i < 10; ++i) {
      in.time += 1.0 / 60.0;
      const std::uint64_t before = alloc_guard::audio_section_violations();
      std::optional<alloc_guard::AudioSection> section;
      if (i >= 4) section.emplace();
      ui_core::FrameOutput out = ctx.run_frame(in, widgets);
      ASSERT_EQ(out.widgets.size(), 40u);
      EXPECT_EQ(out.widgets[39].label, "a widget label well past the short-string buffer");
      EXPECT_EQ(out.widgets[39].role, ui_core::Role::slider);
      if (recycle) ctx.recycle(std::move(out));
      section.reset();
      if (i >= 4) frame += alloc_guard::audio_section_violations() - before;
    }
    if (recycle) {
      EXPECT_EQ(frame, 0u);
    } else {
      EXPECT_GT(frame, 0u);
    }
  }
}

// Regions made and tagged anew each frame (a popup's scope, nested) take pooled tag nodes;
// the nearest tag still wins and a name of the outer scope stays visible. A value too large to
// sit inside std::any (a shared style) is assigned into the box the pooled node kept.
TEST(SteadyFrame, RegionsTaggedEveryFrameReuseTheirNodes) {
  ui_core::Context ctx;
  ui_core::FrameInput in;
  in.screen = kSteadyScreen;
  using Shared = std::shared_ptr<const std::array<int, 4>>;
  const std::array<Shared, 2> styles{std::make_shared<const std::array<int, 4>>(), std::make_shared<const std::array<int, 4>>()};
  std::uint64_t frame = 0;
  for (int i = 0; i < 10; ++i) {
    in.time += 1.0 / 60.0;
    const std::uint64_t before = alloc_guard::audio_section_violations();
    std::optional<alloc_guard::AudioSection> section;
    if (i >= 4) section.emplace();
    const Shared& style = styles[static_cast<std::size_t>(i % 2)];
    ctx.recycle(ctx.run_frame(in, [&](ui_core::Context& c) {
      ui_core::Region root(c, ui_core::Id::global("root"), kSteadyScreen);
      root.set_tag("a tag name past the short-string size", i);
      ui_core::Region inner = root.child(ui_core::Layout::top_down());
      inner.set_tag("scope", i + 100);
      inner.set_tag("scope", i + 200);
      inner.set_tag("style", style);
      ui_core::Region leaf = inner.child(ui_core::Layout::top_down());
      const std::any* shared = leaf.find_tag("style");
      ASSERT_TRUE(shared);
      EXPECT_EQ(std::any_cast<Shared>(*shared), style);
      const std::any* scope = leaf.find_tag("scope");
      const std::any* outer = leaf.find_tag("a tag name past the short-string size");
      ASSERT_TRUE(scope && outer);
      EXPECT_EQ(std::any_cast<int>(*scope), i + 200);
      EXPECT_EQ(std::any_cast<int>(*outer), i);
      EXPECT_EQ(root.find_tag("scope"), nullptr);
    }));
    section.reset();
    if (i >= 4) frame += alloc_guard::audio_section_violations() - before;
  }
  EXPECT_EQ(frame, 0u);
}

// Pooled tag nodes pass between regions whose tags differ (a themed cell with a scoped theme
// and a style, a menu bar with a style only), in an order that changes from frame to frame:
// a value still lands in a box that held its type.
TEST(SteadyFrame, PooledNodesServeRegionsWithDifferentTagsWithoutAllocating) {
  ui_core::Context ctx;
  ui_core::FrameInput in;
  in.screen = kSteadyScreen;
  using Theme = std::shared_ptr<const std::array<int, 8>>;
  using Style = std::shared_ptr<const std::array<int, 4>>;
  const Theme theme = std::make_shared<const std::array<int, 8>>();
  const Style style = std::make_shared<const std::array<int, 4>>();
  std::uint64_t frame = 0;
  for (int i = 0; i < 12; ++i) {
    in.time += 1.0 / 60.0;
    const std::uint64_t before = alloc_guard::audio_section_violations();
    std::optional<alloc_guard::AudioSection> section;
    if (i >= 4) section.emplace();
    ctx.recycle(ctx.run_frame(in, [&](ui_core::Context& c) {
      ui_core::Region root(c, ui_core::Id::global("root"), kSteadyScreen);
      const auto cell = [&] {
        ui_core::Region r = root.child(ui_core::Layout::top_down());
        r.set_tag("scoped-theme", theme);
        r.set_tag("style", style);
        EXPECT_NE(r.find_tag("scoped-theme"), nullptr);
      };
      const auto dial = [&] {
        ui_core::Region r = root.child(ui_core::Layout::top_down());
        r.set_tag("scoped-theme", theme);
        EXPECT_EQ(r.find_tag("style"), nullptr);
      };
      const auto bar = [&] {
        ui_core::Region r = root.child(ui_core::Layout::top_down());
        r.set_tag("style", style);
        EXPECT_EQ(r.find_tag("scoped-theme"), nullptr);
      };
      switch (i % 3) {
        case 0:
          cell();
          bar();
          dial();
          break;
        case 1:
          bar();
          dial();
          cell();
          break;
        default:
          dial();
          cell();
          bar();
          break;
      }
    }));
    section.reset();
    if (i >= 4) frame += alloc_guard::audio_section_violations() - before;
  }
  EXPECT_EQ(frame, 0u);
}

// ---- text fields and labels ----

// A text field left alone (a search box, a name field) keeps its editing state in the
// context's memory in place and copies its text only while it has focus and keys may change
// it: an idle field, focused or not, allocates nothing.
TEST(SteadyFrame, AnIdleTextFieldAllocatesNothing) {
  for (const bool focused : {false, true}) {
    SCOPED_TRACE(focused ? "focused" : "unfocused");
    ui_core::Context ctx;
    ui_core::FrameInput in;
    in.screen = kSteadyScreen;
    const ui_core::Id id = ui_core::Id::global("field");
    std::string text = "a voice name well past the short-string buffer";
    std::uint64_t frame = 0;
    bool changed = false;
    for (int i = 0; i < 10; ++i) {
      in.time += 1.0 / 60.0;
      const std::uint64_t before = alloc_guard::audio_section_violations();
      std::optional<alloc_guard::AudioSection> section;
      if (i >= 4) section.emplace();
      ctx.recycle(ctx.run_frame(in, [&](ui_core::Context& c) {
        if (focused && i == 0) c.request_focus(id);
        const ui_core::Painter p(c, ui_core::LayerId{}, kSteadyScreen);
        changed |= ui_core::text_edit(c, p, {{10, 10}, {300, 34}}, id, text).changed;
      }));
      section.reset();
      if (i >= 4) frame += alloc_guard::audio_section_violations() - before;
    }
    EXPECT_EQ(frame, 0u);
    EXPECT_FALSE(changed);
    EXPECT_EQ(text, "a voice name well past the short-string buffer");
  }
}

// Labels scrolling into view (a panned ruler) are new texts every few frames: laid out
// without allocating, into storage that dropped entries left. A layout still held when its
// entry is dropped is never written again.
TEST(SteadyFrame, NewLabelsTakeStorageDroppedLayoutsLeft) {
  ui_core::TextSystem text;
  const ui_core::FontId font{11.0f};
  (void)text.layout("0:00.0", font);  // the face at this size, once
  const auto held = text.layout("held 1:00.0", font);
  const auto label = [](int n) {
    std::array<char, 16> buf{};
    const int len = std::snprintf(buf.data(), buf.size(), "%d:%02d.%d", n / 600, n / 10 % 60, n % 10);
    return std::pair{buf, static_cast<std::size_t>(len)};
  };
  std::uint64_t allocations = 0;
  for (int frame = 0; frame < 3 * static_cast<int>(ui_core::TextSystem::kIdleFramesKept); ++frame) {
    const std::uint64_t before = alloc_guard::audio_section_violations();
    {
      const alloc_guard::AudioSection section;
      // A new label every frame, two every third frame.
      for (int k = 0; k < (frame % 3 == 0 ? 2 : 1); ++k) {
        const auto [buf, len] = label(frame * 2 + k);
        const std::string_view want(buf.data(), len);
        const auto laid = text.layout(want, font);
        ASSERT_EQ(laid->text, want);
        ASSERT_EQ(laid->glyphs.size(), want.size());
        ASSERT_EQ(laid->rows.size(), 1u);
      }
      text.end_frame();
    }
    allocations += alloc_guard::audio_section_violations() - before;
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(held->text, "held 1:00.0");
  EXPECT_EQ(held->glyphs.size(), 11u);
}

// ---- changing sizes and lengths ----

// Rounded fills, strokes, dots and lines whose sizes move on every frame (a panned canvas's
// shapes), cycling through more sizes than the kept meshes' pool holds, so that meshes are
// kept, given up, packed and kept again.
void paint_moving_sizes(ui_core::Painter& p, int frame) {
  const ui_core::Color c = ui_core::Color::opaque(90, 160, 220);
  for (int k = 0; k < 24; ++k) {
    const float w = 20.0f + static_cast<float>((frame * 7 + k * 13) % 331) * 0.5f;
    const float x = 10.0f + static_cast<float>(k % 6) * 120.0f, y = 10.0f + static_cast<float>(k / 6) * 60.0f;
    p.rect_filled({{x, y}, {x + w * 0.6f, y + 40.0f}}, ui_core::Radii::same(static_cast<std::uint8_t>(3 + k % 9)), c);
    p.rect_stroke({{x, y}, {x + w * 0.5f, y + 30.0f}}, ui_core::Radii::same(4), ui_core::Stroke{1.5f, c},
                  ui_core::StrokeKind::inside);
    p.circle_filled({x + 5.0f, y + 50.0f}, 2.0f + w * 0.05f, c);
    p.line({x, y + 55.0f}, {x + w * 0.4f, y + 58.0f}, ui_core::Stroke{0.7f, c});
  }
}

TEST(SteadyFrame, ShapesOfNewSizesEveryFrameAllocateNothing) {
  ui_core::Context ctx;
  ui_core::FrameInput in;
  in.screen = kSteadyScreen;
  std::uint64_t allocations = 0;
  for (int frame = 0; frame < 400; ++frame) {
    in.time += 1.0 / 60.0;
    const std::uint64_t before = alloc_guard::audio_section_violations();
    {
      std::optional<alloc_guard::AudioSection> section;
      if (frame >= 4) section.emplace();
      ctx.recycle(ctx.run_frame(in, [&](ui_core::Context& c) {
        ui_core::Painter p = ui_core::Region(c, ui_core::Id::global("moving"), kSteadyScreen).painter();
        paint_moving_sizes(p, frame);
      }));
    }
    if (frame >= 4) allocations += alloc_guard::audio_section_violations() - before;
  }
  EXPECT_EQ(allocations, 0u);
}

// Paths whose lengths change every frame: an icon's few points, a panned curve's runs of a
// dozen to hundreds. Each takes a spare block with room for it, or grows one to a room that
// holds the next paths of its kind: a short path's block grown past the short ones' room
// would leave the next frame's short path without one.
void paint_moving_paths(ui_core::Painter& p, int frame) {
  const ui_core::Color c = ui_core::Color::opaque(220, 200, 90);
  std::array<ui_core::Vec2, 320> points{};
  for (int k = 0; k < 40; ++k) {
    const int n = k < 24 ? 3 + (frame + k) % 6 : 9 + (frame * 11 + k * 37) % 300;
    const float y = 10.0f + static_cast<float>(k) * 14.0f;
    for (int i = 0; i < n; ++i)
      points[static_cast<std::size_t>(i)] = {10.0f + static_cast<float>(i) * 2.0f, y + static_cast<float>(i % 3) * 4.0f};
    p.path(std::span<const ui_core::Vec2>(points.data(), static_cast<std::size_t>(n)), false, ui_core::Color{},
           ui_core::Stroke{1.2f, c});
  }
  // Batches of strokes and quads that change size as a panned view's notes do.
  std::array<ui_core::LineSegment, 180> strokes{};
  for (int k = 0; k < 12; ++k) {
    const int lines = 3 + (frame * 5 + k * 13) % 178;
    const int quads = 9 + (frame * 7 + k * 3) % 64;
    const float x = 300.0f + static_cast<float>(k) * 30.0f;
    for (int i = 0; i < lines; ++i)
      strokes[static_cast<std::size_t>(i)] = {
          {x + static_cast<float>(i % 20), 20.0f}, {x + static_cast<float>(i % 20), 40.0f}, ui_core::Stroke{1.1f, c}};
    p.lines(std::span<const ui_core::LineSegment>(strokes.data(), static_cast<std::size_t>(lines)));
    for (int i = 0; i < quads; ++i) {
      const float y = 60.0f + static_cast<float>(i) * 2.0f;
      const std::size_t at = 4 * static_cast<std::size_t>(i);
      points[at] = {x, y}, points[at + 1] = {x + 20, y}, points[at + 2] = {x + 20, y + 2}, points[at + 3] = {x, y + 2};
    }
    p.fills(std::span<const ui_core::Vec2>(points.data(), 4 * static_cast<std::size_t>(quads)), 4, c);
  }
}

TEST(SteadyFrame, PathsAndBatchesOfChangingLengthsAllocateNothing) {
  ui_core::Context ctx;
  ui_core::FrameInput in;
  in.screen = kSteadyScreen;
  std::uint64_t allocations = 0;
  for (int frame = 0; frame < 200; ++frame) {
    in.time += 1.0 / 60.0;
    const std::uint64_t before = alloc_guard::audio_section_violations();
    {
      std::optional<alloc_guard::AudioSection> section;
      if (frame >= 8) section.emplace();
      ctx.recycle(ctx.run_frame(in, [&](ui_core::Context& c) {
        ui_core::Painter p = ui_core::Region(c, ui_core::Id::global("paths"), kSteadyScreen).painter();
        paint_moving_paths(p, frame);
      }));
    }
    if (frame >= 8) allocations += alloc_guard::audio_section_violations() - before;
  }
  EXPECT_EQ(allocations, 0u);
}

// ---- tiles and kept groups ----

// Tiles of a panned view: placed groups keyed by slot. A slot used for the first time, or
// meeting denser content, takes the kept storage of a tile out of view instead of allocating;
// that tile, shown again, is painted anew and draws as a fresh context draws it.
void paint_tile(ui_core::Painter& p, std::uint64_t slot, float x, int density) {
  const ui_core::Color c = ui_core::Color::opaque(120, 200, 160);
  p.placed_group(
      0x7113 + slot, static_cast<std::uint64_t>(density), {x, 0.0f}, ui_core::Rect{{0, 0}, {200, 600}},
      [&](ui_core::Painter& q) {
        for (int i = 0; i < density; ++i) {
          const float y = 4.0f + static_cast<float>(i) * 3.0f;
          q.rect_filled({{4, y}, {60.0f + static_cast<float>(i % 7) * 9.0f, y + 2.0f}}, ui_core::Radii::same(1), c);
          q.circle_filled({150, y + 1.0f}, 1.5f, c);
        }
      });
}

TEST(SteadyFrame, ATileSlotUsedFirstBorrowsTheRoomOfATileOutOfView) {
  ui_core::ContextOptions capturing;
  capturing.capture_painted = true;  // records every frame: counted in a context without
  ui_core::Context counted, worn(capturing);
  ui_core::FrameInput in;
  in.screen = kSteadyScreen;
  struct Shown {
    std::uint64_t slot;
    int density;
  };
  const auto run = [&](ui_core::Context& c, std::initializer_list<Shown> tiles) {
    in.time += 1.0 / 60.0;
    return c.run_frame(in, [&](ui_core::Context& cc) {
      ui_core::Painter p = ui_core::Region(cc, ui_core::Id::global("tiles"), kSteadyScreen).painter();
      float x = 0.0f;
      for (const Shown& t : tiles) paint_tile(p, t.slot, x += 200.0f, t.density);
    });
  };
  // Slot 0 shown dense and kept; then it leaves the view and slot 1, never used, comes in
  // with as much: it takes slot 0's storage.
  std::uint64_t allocations = 0;
  for (ui_core::Context* c : {&counted, &worn}) {
    for (int i = 0; i < 4; ++i) c->recycle(run(*c, {{0, 150}}));
    const std::uint64_t before = alloc_guard::audio_section_violations();
    ui_core::FrameOutput out;
    {
      std::optional<alloc_guard::AudioSection> section;
      if (c == &counted) section.emplace();
      out = run(*c, {{1, 150}});
    }
    if (c == &counted) allocations = alloc_guard::audio_section_violations() - before;
    c->recycle(std::move(out));
  }
  EXPECT_EQ(allocations, 0u);
  // Slot 0 back in view next to slot 1, then both kept: each frame draws what a fresh
  // context draws.
  for (int i = 0; i < 3; ++i) {
    const ui_core::FrameOutput a = run(worn, {{0, 150}, {1, 150}});
    ui_core::Context fresh(capturing);
    const ui_core::FrameOutput b = run(fresh, {{0, 150}, {1, 150}});
    ASSERT_EQ(a.painted.vertices.size(), b.painted.vertices.size()) << "frame " << i;
    ASSERT_EQ(a.painted.indices, b.painted.indices) << "frame " << i;
    for (std::size_t v = 0; v < a.painted.vertices.size(); ++v) {
      ASSERT_NEAR(a.painted.vertices[v].position.x, b.painted.vertices[v].position.x, 1e-3f) << "frame " << i;
      ASSERT_NEAR(a.painted.vertices[v].position.y, b.painted.vertices[v].position.y, 1e-3f) << "frame " << i;
      ASSERT_EQ(a.painted.vertices[v].color, b.painted.vertices[v].color) << "frame " << i;
    }
  }
}

// A group replayed from its kept mesh paints no shapes: it must not take the shape lists
// that the groups painted in the same frame need. Here a kept tile replays while a new tile
// and a group painted every frame (nothing kept) each paint hundreds of shapes.
TEST(SteadyFrame, ReplayedGroupsLeaveTheShapeListsToGroupsPaintedAnew) {
  ui_core::Context ctx;
  ui_core::FrameInput in;
  in.screen = kSteadyScreen;
  const ui_core::Color c = ui_core::Color::opaque(200, 90, 90);
  const auto many = [&](ui_core::Painter& q) {
    for (int i = 0; i < 300; ++i)
      q.rect_filled({{2, 2.0f + static_cast<float>(i)}, {40, 3.0f + static_cast<float>(i)}}, {}, c);
  };
  const ui_core::Rect local{{0, 0}, {100, 600}};
  const auto run = [&](bool second_tile, std::uint64_t& body_allocations) {
    in.time += 1.0 / 60.0;
    ctx.recycle(ctx.run_frame(in, [&](ui_core::Context& cc) {
      const std::uint64_t before = alloc_guard::audio_section_violations();
      ui_core::Painter p = ui_core::Region(cc, ui_core::Id::global("groups"), kSteadyScreen).painter();
      // The frame's own list of shapes has room for one more group.
      for (int i = second_tile ? 1 : 0; i < 4; ++i) {
        const float y = 10.0f * static_cast<float>(i);
        p.rect_filled({{400, y}, {410, y + 5.0f}}, {}, c);
      }
      p.placed_group(1, 11, {0, 0}, local, many);
      if (second_tile) p.placed_group(2, 12, {100, 0}, local, many);
      p.placed_group(3, std::nullopt, {200, 0}, local, many);
      body_allocations += alloc_guard::audio_section_violations() - before;
    }));
  };
  std::uint64_t ignored = 0, allocations = 0;
  for (int i = 0; i < 4; ++i) run(false, ignored);
  {
    const alloc_guard::AudioSection section;
    run(true, allocations);
  }
  // The new tile's kept mesh is made at tessellation, after the painting counted here.
  EXPECT_EQ(allocations, 0u);
}

// Kept meshes come back where drawing them would put them, also after their pool was packed:
// the frame of a context that ran hundreds of frames matches a fresh context's, vertex for
// vertex.
TEST(SteadyFrame, KeptMeshesReplayAsDrawnAfterThePoolWasPacked) {
  ui_core::ContextOptions options;
  options.capture_painted = true;
  ui_core::Context worn(options);
  ui_core::FrameInput in;
  in.screen = kSteadyScreen;
  const auto run = [&](ui_core::Context& ctx, int frame) {
    return ctx.run_frame(in, [&](ui_core::Context& c) {
      ui_core::Painter p = ui_core::Region(c, ui_core::Id::global("moving"), kSteadyScreen).painter();
      paint_moving_sizes(p, frame);
    });
  };
  for (int frame = 0; frame < 300; ++frame) worn.recycle(run(worn, frame));
  for (const int frame : {300, 301, 331}) {
    const ui_core::FrameOutput a = run(worn, frame);
    ui_core::Context fresh(options);
    const ui_core::FrameOutput b = run(fresh, frame);
    ASSERT_EQ(a.painted.vertices.size(), b.painted.vertices.size()) << "frame " << frame;
    ASSERT_EQ(a.painted.indices, b.painted.indices) << "frame " << frame;
    for (std::size_t i = 0; i < a.painted.vertices.size(); ++i) {
      const ui_core::PaintedVertex& u = a.painted.vertices[i];
      const ui_core::PaintedVertex& v = b.painted.vertices[i];
      ASSERT_NEAR(u.position.x, v.position.x, 1e-3f) << "frame " << frame << " vertex " << i;
      ASSERT_NEAR(u.position.y, v.position.y, 1e-3f) << "frame " << frame << " vertex " << i;
      ASSERT_EQ(u.color, v.color) << "frame " << frame << " vertex " << i;
    }
  }
}

// ---- glyphs ----

// Glyphs prepared ahead are in the atlas: later frames showing them in new labels neither
// change the atlas nor allocate.
TEST(SteadyFrame, PreparedGlyphsLeaveTheAtlasAlone) {
  ui_core::Context ctx;
  ui_core::FrameInput in;
  in.screen = kSteadyScreen;
  const ui_core::FontId font{10.0f, ui_core::FontFamily::monospace};
  std::uint64_t allocations = 0;
  int atlas_changes = 0;
  for (int frame = 0; frame < 40; ++frame) {
    in.time += 1.0 / 60.0;
    std::array<char, 16> buf{};
    const int len = std::snprintf(buf.data(), buf.size(), "%d:%02d.%d", frame / 7, frame * 13 % 60, frame % 10);
    const std::string_view label(buf.data(), static_cast<std::size_t>(len));
    const std::uint64_t before = alloc_guard::audio_section_violations();
    ui_core::FrameOutput out;
    {
      std::optional<alloc_guard::AudioSection> section;
      if (frame >= 4) section.emplace();
      out = ctx.run_frame(in, [&](ui_core::Context& c) {
        c.prepare_glyphs(*c.layout_text("0123456789:.", font));
        // The first frames' labels show only some of the digits; later ones bring the rest.
        ui_core::Region(c, ui_core::Id::global("label"), kSteadyScreen)
            .painter()
            .text({10, 10}, c.layout_text(label, font), ui_core::Color::opaque(255, 255, 255));
      });
    }
    if (frame >= 4) {
      allocations += alloc_guard::audio_section_violations() - before;
      atlas_changes += out.atlas_update.has_value() ? 1 : 0;
    }
    ctx.recycle(std::move(out));
  }
  EXPECT_EQ(atlas_changes, 0);
  EXPECT_EQ(allocations, 0u);
}

}  // namespace

// ---- memory given back ----

namespace {

// Bytes in use, in the heap and in chunks mapped on their own (large blocks).
std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

}  // namespace

// A layer of thousands of shapes painted plainly once, then kept and replayed (a zoomed-out
// canvas): the shape lists give back the room that one frame took, and the replayed frames
// allocate nothing after that.
TEST(SteadyFrame, ALayerPaintedOnceThenKeptGivesBackItsRoom) {
  ui_core::Context ctx;
  ui_core::FrameInput in;
  in.screen = kSteadyScreen;
  const auto layer = [](ui_core::Painter& p) {
    for (int i = 0; i < 6000; ++i) {
      const float x = static_cast<float>(i % 100) * 8.0f, y = static_cast<float>(i / 100) * 8.0f;
      p.rect_filled({{x, y}, {x + 5.0f, y + 5.0f}}, {}, ui_core::Color::opaque(200, 120, static_cast<std::uint8_t>(i)));
    }
  };
  const auto frame = [&](bool kept) {
    in.time += 1.0 / 60.0;
    (void)ctx.run_frame(in, [&](ui_core::Context& c) {
      ui_core::Painter p(c, ui_core::LayerId{}, kSteadyScreen);
      if (kept)
        p.kept_group(1, 42, ui_core::Vec2{}, layer);
      else
        layer(p);
    });
  };
  frame(false);  // plain: the frame's shape list grows
  frame(true);   // kept: painted into the group's own list, then tessellated and kept
  const std::size_t painted = heap_in_use();
  frame(true);   // replayed: both lists give their room back
  const std::size_t replayed = heap_in_use();
  const std::uint64_t before = alloc_guard::audio_section_violations();
  {
    const alloc_guard::AudioSection section;
    for (int i = 0; i < 3; ++i) frame(true);
  }
  EXPECT_EQ(alloc_guard::audio_section_violations() - before, 0u);
  if (painted == 0) GTEST_SKIP() << "the allocator gives no heap figures (a sanitizer's): the room given back is not measured";
  EXPECT_GT(painted, replayed + 1'000'000) << painted << " bytes after painting, " << replayed << " replayed";
}

// The draw lists grow by halves; after a frame that grew them they keep at most a quarter
// more room than that frame's output took, whatever its size.
TEST(SteadyFrame, DrawListsGiveBackRoomTheirGrowthOvershot) {
  for (const int rects : {700, 3000, 5200, 9000}) {
    SCOPED_TRACE(rects);
    ui_core::Context ctx(ui_core::ContextOptions{.capture_painted = true});
    ui_core::FrameInput in;
    in.screen = kSteadyScreen;
    ui_core::FrameOutput out;
    for (int frame = 0; frame < 3; ++frame) {
      in.time += 1.0 / 60.0;
      out = ctx.run_frame(in, [&](ui_core::Context& c) {
        ui_core::Painter p(c, ui_core::LayerId{}, kSteadyScreen);
        for (int i = 0; i < rects; ++i) {
          const float x = static_cast<float>(i % 100) * 8.0f, y = static_cast<float>(i / 100) * 6.0f;
          p.rect_filled({{x, y}, {x + 5.0f, y + 4.0f}}, {}, ui_core::Color::opaque(90, 160, 220));
        }
      });
    }
    const std::size_t output = out.painted.vertices.size() * 20 + out.painted.indices.size() * 4;
    EXPECT_LE(ctx.draw_list_bytes(), output + output / 4 + 4096) << output << " bytes of output";
  }
}

// The room is given back in the frame that grew the lists: a frame after it with no more
// to draw (the first steady frame after a view's busiest) allocates nothing.
TEST(SteadyFrame, TheFrameAfterDrawListsGrewAllocatesNothing) {
  ui_core::Context ctx;
  ui_core::FrameInput in;
  in.screen = kSteadyScreen;
  const auto frame = [&](int rects) {
    in.time += 1.0 / 60.0;
    ctx.recycle(ctx.run_frame(in, [&](ui_core::Context& c) {
      ui_core::Painter p(c, ui_core::LayerId{}, kSteadyScreen);
      for (int i = 0; i < rects; ++i) {
        const float x = static_cast<float>(i % 100) * 8.0f, y = static_cast<float>(i / 100) * 6.0f;
        p.rect_filled({{x, y}, {x + 5.0f, y + 4.0f}}, {}, ui_core::Color::opaque(90, 160, 220));
      }
    }));
  };
  for (int i = 0; i < 3; ++i) frame(3000);
  frame(5200);  // grows the lists by halves, past what it needs
  const std::uint64_t before = alloc_guard::audio_section_violations();
  {
    const alloc_guard::AudioSection section;
    frame(5200);
    frame(4000);
  }
  EXPECT_EQ(alloc_guard::audio_section_violations() - before, 0u);
}

// A list's first pass can write one large mesh into it at once, growing it to just that; the
// next frame's few more vertices in the same list must still fit.
TEST(SteadyFrame, AListGrownByOneLargeWriteTakesAFewMoreVerticesNextFrame) {
  const auto strip = [](int n, float y) {
    std::vector<ui_core::MeshVertex> v;
    std::vector<std::uint32_t> idx;
    for (int i = 0; i < n; ++i)
      v.push_back(
          {{static_cast<float>(i % 400) * 2.0f, y + static_cast<float>(i % 2) * 3.0f + static_cast<float>(i / 400)},
           ui_core::Color::opaque(200, 120, 40)});
    for (int i = 0; i + 2 < n; ++i)
      for (const int k : {i, i + 1, i + 2}) idx.push_back(static_cast<std::uint32_t>(k));
    return std::pair{v, idx};
  };
  const auto [big_v, big_i] = strip(20000, 0.0f);
  const auto [small_v, small_i] = strip(600, 300.0f);
  ui_core::Context ctx;
  ui_core::FrameInput in;
  in.screen = kSteadyScreen;
  const auto frame = [&](ui_core::Order small_on) {
    in.time += 1.0 / 60.0;
    ctx.recycle(ctx.run_frame(in, [&](ui_core::Context& c) {
      ui_core::Painter(c, ui_core::LayerId{}, kSteadyScreen).mesh(big_v, big_i);
      ui_core::Painter(c, ui_core::LayerId{small_on, ui_core::Id{}}, kSteadyScreen).mesh(small_v, small_i);
    }));
  };
  for (int i = 0; i < 3; ++i) frame(ui_core::Order::middle);
  const std::uint64_t before = alloc_guard::audio_section_violations();
  {
    const alloc_guard::AudioSection section;
    frame(ui_core::Order::background);  // the small mesh joins the large one's list
  }
  EXPECT_EQ(alloc_guard::audio_section_violations() - before, 0u);
}

}  // namespace steady_frame_test
