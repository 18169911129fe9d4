#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <limits>
#include <thread>

#include "scratch-dir/scratch_dir.hpp"
#include "sync-core/checked.hpp"
#include "ui-core/context.hpp"
#include "ui-harness/harness.hpp"

namespace {

const ui_core::Id kDialog = ui_core::Id::global("dialog");
const ui_core::Rect kOk{{10, 10}, {110, 40}};

TEST(Passes, DiscardInFirstPassRerunsWithTheSameEvents) {
  ui_harness::Harness h;
  h.frame([](ui_core::Context&) {});
  struct Seen {
    bool escape;
    bool clicked;
    std::uint64_t pass;
  };
  std::vector<Seen> seen;
  std::vector<bool> accepted;
  h.click_at({20, 20}).key_tap(ui_core::Key::Escape);
  const auto& out = h.frame([&](ui_core::Context& ctx) {
    const ui_core::Response ok = ctx.interact(kOk, kDialog.child("ok"), ui_core::Sense::clicks());
    // Consumed in the first pass; the second pass must see it again.
    seen.push_back({ctx.consume_escape(), ok.clicked, ctx.pass_number()});
    accepted.push_back(ctx.request_discard("measure"));
  });
  EXPECT_EQ(out.passes, 2);
  ASSERT_EQ(seen.size(), 2u);
  for (const Seen& s : seen) {
    EXPECT_TRUE(s.escape);
    EXPECT_TRUE(s.clicked);
  }
  EXPECT_EQ(seen[1].pass, seen[0].pass + 1);
  // In the last pass no pass remains: the discard is refused and the pass is kept.
  EXPECT_EQ(accepted, (std::vector<bool>{true, false}));
  EXPECT_EQ(out.discard_reasons, (std::vector<std::string>{"measure"}));
  // The widget record is the kept pass's.
  ASSERT_EQ(out.widgets.size(), 1u);
  EXPECT_TRUE(out.widgets[0].clicked);
}

TEST(Passes, OnePassAFrameRefusesEveryDiscard) {
  ui_harness::Harness h(ui_core::ContextOptions{.max_passes = 1});
  bool possible = true;
  bool accepted = true;
  const auto& out = h.frame([&](ui_core::Context& ctx) {
    possible = ctx.discard_possible();
    accepted = ctx.request_discard("never");
  });
  EXPECT_FALSE(possible);
  EXPECT_FALSE(accepted);
  EXPECT_EQ(out.passes, 1);
  EXPECT_TRUE(out.discard_reasons.empty());
}

// The outcome latch of a measuring dialog: an outcome of a discarded pass is kept in memory
// and reported once, in the first kept pass.
int latch(ui_core::Context& ctx, ui_core::Id id, int this_pass) {
  const ui_core::Id key = id.child("decision");
  if (ctx.will_discard()) {
    if (this_pass != 0) ctx.memory().insert<int>(key, this_pass);
    return 0;
  }
  const std::optional<int> stored = ctx.memory().take<int>(key);
  return this_pass != 0 ? this_pass : stored.value_or(0);
}

TEST(Passes, OutcomeOfADiscardedPassIsReportedOnceInTheKeptPass) {
  ui_harness::Harness h;
  h.frame([](ui_core::Context&) {});
  std::vector<int> reported;
  bool first_pass = true;
  h.click_at({20, 20});
  h.frame([&](ui_core::Context& ctx) {
    const ui_core::Response ok = ctx.interact(kOk, kDialog.child("ok"), ui_core::Sense::clicks());
    if (first_pass) ctx.request_discard("measure dialog");
    // In the kept pass the same click happens again; a click on a widget the measured
    // layout moved away would not, and the latched outcome still arrives.
    const int outcome = first_pass ? (ok.clicked ? 1 : 0) : 0;
    first_pass = false;
    reported.push_back(latch(ctx, kDialog, outcome));
  });
  EXPECT_EQ(reported, (std::vector<int>{0, 1}));
  reported.clear();
  h.frame([&](ui_core::Context& ctx) { reported.push_back(latch(ctx, kDialog, 0)); });
  EXPECT_EQ(reported, (std::vector<int>{0}));
}

// Restart after absence: a record kept with the pass number of its last use.
double entrance_start(ui_core::Context& ctx, ui_core::Id id) {
  struct Record {
    double start;
    std::uint64_t pass;
  };
  const double now = ctx.input_time();
  const std::uint64_t pass = ctx.pass_number();
  return ctx.memory().update<Record>(id.child("dk-entrance"), Record{now, pass}, [&](Record& r) {
    const std::uint64_t next = r.pass == std::numeric_limits<std::uint64_t>::max() ? r.pass : r.pass + 1;
    if (next < pass) r.start = now;
    r.pass = pass;
    return r.start;
  });
}

TEST(Passes, EntranceContinuesOverConsecutivePassesAndRestartsAfterAGap) {
  ui_harness::Harness h;
  std::vector<double> starts;
  const auto show = [&](ui_core::Context& ctx) { starts.push_back(entrance_start(ctx, kDialog)); };
  const double t0 = h.now();
  h.frame(show);
  h.frame(show);
  h.frame([&](ui_core::Context& ctx) {  // a discarded pass draws it too
    show(ctx);
    ctx.request_discard("measure");
  });
  EXPECT_EQ(starts, (std::vector<double>{t0, t0, t0, t0}));
  h.frame([](ui_core::Context&) {});  // not drawn
  const double t4 = h.now();
  h.frame(show);
  EXPECT_EQ(starts.back(), t4);
}

TEST(Passes, RepaintOnlyWhenAsked) {
  ui_harness::Harness h;
  EXPECT_EQ(h.frame([](ui_core::Context&) {}).repaint_after, std::nullopt);
  EXPECT_EQ(h.frame([](ui_core::Context& ctx) { ctx.request_repaint(); }).repaint_after, 0.0);
  EXPECT_EQ(h.frame([](ui_core::Context& ctx) {
               ctx.request_repaint_after(2.0);
               ctx.request_repaint_after(0.5);
               ctx.request_repaint_after(std::numeric_limits<double>::quiet_NaN());
             }).repaint_after,
            0.5);
  EXPECT_EQ(h.frame([](ui_core::Context& ctx) {
               ctx.request_repaint_after(std::numeric_limits<double>::infinity());
             }).repaint_after,
            std::nullopt);
  EXPECT_EQ(h.frame([](ui_core::Context& ctx) { ctx.request_repaint_after(-3); }).repaint_after, 0.0);
}

// Neither ImGui nor ui-core writes a settings, log or any other file.
// A frame started inside a frame (a modal wait pumping the window from an action) used to
// end the outer frame's ImGui frame under it, so the outer frame presented nothing. It is
// refused and counted; the outer frame paints all it drew, and the next frame runs normally.
TEST(Passes, AFrameInsideAFrameIsRefusedAndTheOuterFrameKeepsItsPicture) {
  ui_harness::Harness h(ui_core::ContextOptions{.capture_painted = true});
  const auto paint = [](ui_core::Context& ctx) {
    ui_core::Painter(ctx, ui_core::LayerId{}, ui_core::Rect{{0, 0}, {800, 600}})
        .rect_filled(ui_core::Rect{{0, 0}, {100, 50}}, ui_core::Radii{}, ui_core::Color{200, 40, 40, 255});
  };
  const std::uint64_t refused_before = sync_core::check_failure_count("a toolkit frame is not run inside another");
  ui_core::FrameOutput inner;
  bool inside = false;
  const auto& out = h.frame([&](ui_core::Context& ctx) {
    paint(ctx);
    inside = ctx.in_frame();
    inner = ctx.run_frame(ui_core::FrameInput{}, [&](ui_core::Context& c) { paint(c); });
    paint(ctx);
  });
  EXPECT_TRUE(inside);
  EXPECT_FALSE(h.context().in_frame());
  EXPECT_EQ(inner.passes, 0);
  EXPECT_TRUE(inner.painted.vertices.empty());
  EXPECT_EQ(sync_core::check_failure_count("a toolkit frame is not run inside another"), refused_before + 1);
  EXPECT_EQ(out.passes, 1);
  EXPECT_FALSE(out.painted.vertices.empty()) << "the outer frame presents what it drew";
  EXPECT_EQ(out.shapes.size(), 2u);
  const auto& next = h.frame(paint);
  EXPECT_EQ(next.passes, 1);
  EXPECT_FALSE(next.painted.vertices.empty());
}

TEST(Files, HundredFramesWriteNothingInTheWorkingFolder) {
  scratch_dir::ScratchDir dir("ui-core-files");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  {
    ui_harness::Harness h;
    for (int i = 0; i < 100; ++i) {
      h.move_to({static_cast<float>(i), 20.0f});
      if (i % 10 == 0) h.click_at({20, 20}).key_tap(ui_core::Key::Tab);
      h.frame([&](ui_core::Context& ctx) {
        ctx.interact(kOk, kDialog.child("ok"), ui_core::Sense::clicks_and_drags());
        if (i % 7 == 0) ctx.request_discard("measure");
      });
    }
  }
  std::filesystem::current_path(before);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Two contexts on two threads: ImGui's one global is behind ui-core's lock.
TEST(Threads, TwoContextsRunOnTwoThreads) {
  const std::uint64_t failures = ui_core::imgui_check_failures();
  const auto run = [](int seed) {
    ui_harness::Harness h;
    ui_core::TextureHandle image = h.context().create_texture("frames");
    for (int i = 0; i < 200; ++i) {
      image.set_image(2, 2, std::vector<std::uint8_t>(16, static_cast<std::uint8_t>(i)));
      h.click_at({static_cast<float>(seed + i % 50), 20.0f});
      h.frame([&](ui_core::Context& ctx) {
        ctx.interact(kOk, kDialog.child("ok", seed), ui_core::Sense::clicks());
        ctx.memory().insert<int>(kDialog.child(i), i);
        // Text too: each context shapes and rasterises with its own HarfBuzz and FreeType.
        ui_core::Painter(ctx, ui_core::LayerId{}, ui_core::Rect{{0, 0}, {800, 600}})
            .text({10, 10},
                  ctx.layout_text("Frame " + std::to_string(i % 7), ui_core::FontId{12.0f + static_cast<float>(seed)}),
                  ui_core::Color::opaque(255, 255, 255));
        ui_core::Painter(ctx, ui_core::LayerId{}, ui_core::Rect{{0, 0}, {800, 600}})
            .image(ui_core::Rect{{0, 40}, {40, 80}}, image.id());
      });
    }
  };
  std::thread a(run, 1);
  std::thread b(run, 2);
  a.join();
  b.join();
  EXPECT_EQ(ui_core::imgui_check_failures(), failures);
}

}  // namespace
