// Every input is drawn without another input: the window's loop runs frames after an input
// until the widgets drawn stop changing, then sleeps.
#include <gtest/gtest.h>

#include <vector>

#include "merrow-views/shell/frame_settle.hpp"
#include "shell_fixture.hpp"
#include "velt-kit/hosted/window_controls.hpp"

namespace merrow_views {
namespace {

// The window's loop over the fixture: one frame with whatever input is queued, then frames
// as long as the frame asked for one at once or the settling does. The frames it ran.
int frames_until_asleep(test_support::ShellFixture& f, FrameSettle& settle, bool had_input) {
  int frames = 0;
  for (bool due = true; due && frames < 200; ++frames) {
    const ui_core::FrameOutput& out = f.run();
    const bool asked = out.repaint_after.has_value() && *out.repaint_after == 0.0;
    due = settle.after_frame(had_input && frames == 0, out.widgets) || asked;
  }
  return frames;
}

const ui_core::WidgetRecord* widest(const test_support::ShellFixture& f, std::string_view label) {
  const ui_core::WidgetRecord* best = nullptr;
  for (const auto& w : f.harness.last().widgets)
    if (w.label == label && (best == nullptr || w.rect.width() > best->rect.width())) best = &w;
  return best;
}

TEST(FrameSettle, InputIsFollowedByFramesUntilTheWidgetsStopChanging) {
  std::vector<ui_core::WidgetRecord> a(2), b(2);
  a[0].id.value = 1;
  b = a;
  b[1].hovered = true;
  FrameSettle settle;
  EXPECT_FALSE(settle.after_frame(false, a)) << "no input, nothing to settle";
  EXPECT_TRUE(settle.after_frame(true, a));
  EXPECT_TRUE(settle.after_frame(false, b)) << "the hover moved in the frame after the input";
  EXPECT_FALSE(settle.after_frame(false, b)) << "settled";
  EXPECT_FALSE(settle.after_frame(false, a)) << "a change long after the input is the frame's own business";
  // Widgets that change on every frame stop being chased.
  EXPECT_TRUE(settle.after_frame(true, a));
  int frames = 0;
  for (int i = 0; i < 100 && settle.after_frame(false, i % 2 == 0 ? b : a); ++i) ++frames;
  EXPECT_EQ(frames, kMaxSettleFrames - 1);
}

// A pick in the export dialog's format list, the pointer left where it picked: the list
// closes and the field shows the pick before the window sleeps.
TEST(FrameSettle, APickInTheFormatListIsDrawnWithoutAnotherInput) {
  test_support::ShellFixture f;
  FrameSettle settle;
  f.app->workspace.start_screen = false;
  ASSERT_TRUE(f.run_until([&] { return f.app->status == merrow::AppStatus::Ready; }));
  f.app->workspace.export_open = true;
  frames_until_asleep(f, settle, false);
  const ui_core::WidgetRecord* field = widest(f, "WAV 24-bit PCM");
  ASSERT_NE(field, nullptr);
  f.harness.click_at(field->rect.center());
  frames_until_asleep(f, settle, true);
  const ui_core::WidgetRecord* row = widest(f, "WAV 16-bit PCM");
  ASSERT_NE(row, nullptr) << "the list did not open";
  f.harness.click_at(row->rect.center());
  frames_until_asleep(f, settle, true);
  EXPECT_EQ(f.app->workspace.export_encoding, 0);
  EXPECT_EQ(widest(f, "WAV 24-bit PCM"), nullptr) << "the list is still drawn open on the old value";
  EXPECT_NE(widest(f, "WAV 16-bit PCM"), nullptr);
  EXPECT_EQ(widest(f, "FLAC 24-bit Lossless"), nullptr) << "the list is still drawn open";
}

// The start screen's Close and the Escape key: the next frames show the workspace.
TEST(FrameSettle, TheStartScreensCloseAndEscapeAreDrawnWithoutAnotherInput) {
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "Close");
    test_support::ShellFixture f;
    FrameSettle settle;
    ASSERT_TRUE(f.run_until([&] { return f.app->status == merrow::AppStatus::Ready; }));
    f.app->workspace.start_screen = true;
    frames_until_asleep(f, settle, false);
    const auto on_start_screen = [&] {
      for (const auto& w : f.harness.last().widgets)
        if (w.label == "Close" && w.id != velt_kit::window_control_id(velt_kit::WindowAction::Close)) return true;
      return false;
    };
    ASSERT_TRUE(on_start_screen());
    if (escape) {
      f.harness.key_tap(ui_core::Key::Escape);
    } else {
      for (const auto& w : f.harness.last().widgets)
        if (w.label == "Close" && w.id != velt_kit::window_control_id(velt_kit::WindowAction::Close))
          f.harness.click_at(w.rect.center());
    }
    frames_until_asleep(f, settle, true);
    EXPECT_FALSE(f.app->workspace.start_screen);
    EXPECT_FALSE(on_start_screen()) << "the start screen is still drawn";
  }
}

// A click on the title bar's close right after Escape closed the export dialog, before any
// other frame: the press is hit-tested against the window without the dialog, so it closes
// the window instead of landing on the dialog that is gone.
TEST(FrameSettle, TheFirstClickAfterEscapeReachesTheWindowAsItIsNow) {
  for (const bool hold : {true, false}) {
    SCOPED_TRACE(hold ? "held for the settling frame" : "taken at once");
    test_support::ShellFixture f;
    FrameSettle settle;
    f.frame->services().executor.close_window = [&] { f.app->close_window = true; };
    ASSERT_TRUE(f.run_until([&] { return f.app->status == merrow::AppStatus::Ready; }));
    f.app->workspace.start_screen = false;
    f.app->workspace.export_open = true;
    frames_until_asleep(f, settle, false);
    const ui_core::WidgetRecord* close =
        f.harness.widget(velt_kit::window_control_id(velt_kit::WindowAction::Close));
    ASSERT_NE(close, nullptr);
    const ui_core::Vec2 at = close->rect.center();

    f.harness.key_tap(ui_core::Key::Escape);
    ASSERT_TRUE(settle.after_frame(true, f.run().widgets));
    // The click comes in before the next frame.
    const ui_core::PointerButtonEvent press{at, ui_core::PointerButton::Primary, true, {}};
    ui_core::PointerButtonEvent release = press;
    release.pressed = false;
    std::vector<ui_core::Event> click = {ui_core::PointerMovedEvent{at}, press, release};
    if (hold) {
      for (std::vector<ui_core::Event> later = settle.hold_back(click); !later.empty();
           later = settle.hold_back(click)) {
        EXPECT_TRUE(click.empty()) << "the whole click waits";
        settle.after_frame(false, f.run().widgets);
        click = std::move(later);
      }
    }
    for (const ui_core::Event& e : click) f.harness.event(e);
    frames_until_asleep(f, settle, true);
    f.frame->run_after_frame();
    EXPECT_FALSE(f.app->workspace.export_open);
    EXPECT_EQ(f.app->close_window, hold);
  }
}

// What waits: nothing without a press; the whole batch in the frame right after input; from
// the press on when other input came before it in the batch; nothing when only the pointer
// moved before it.
TEST(FrameSettle, APressWaitsForTheFrameThatDrawsTheInputBeforeIt) {
  const ui_core::Vec2 at{10, 10};
  const ui_core::PointerButtonEvent press{at, ui_core::PointerButton::Primary, true, {}};
  ui_core::PointerButtonEvent release = press;
  release.pressed = false;
  const ui_core::KeyEvent escape{ui_core::Key::Escape, true, false, {}};
  const std::vector<ui_core::WidgetRecord> widgets(1);
  FrameSettle settled;
  FrameSettle after_input;
  ASSERT_TRUE(after_input.after_frame(true, widgets));
  const struct {
    const char* name;
    FrameSettle* settle;
    std::vector<ui_core::Event> events;
    std::size_t kept;  // events left for this frame
  } cases[] = {
      {"a key alone", &after_input, {escape}, 1},
      {"a click right after input", &after_input, {ui_core::PointerMovedEvent{at}, press, release}, 0},
      {"a click on a settled window", &settled, {ui_core::PointerMovedEvent{at}, press, release}, 3},
      {"Escape then a click in one batch", &settled, {escape, ui_core::PointerMovedEvent{at}, press, release}, 2},
      {"two clicks in one batch", &settled, {press, release, press, release}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ui_core::Event> events = c.events;
    const std::vector<ui_core::Event> later = c.settle->hold_back(events);
    EXPECT_EQ(events.size(), c.kept);
    EXPECT_EQ(events.size() + later.size(), c.events.size());
  }
}

}  // namespace
}  // namespace merrow_views
