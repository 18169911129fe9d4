/*
 * Feeds scripted pointer, keyboard, input-method and wheel events to a UI context and checks what
 * widgets and input queries report. Events are queued on a harness first, and the next frame call
 * hands them to the UI callback, so results are read after that frame or inside its callback. Most
 * tests run one frame before any input so that the widgets already exist. The pointer and focus
 * tests share the same two ids and rectangles, while each test, and each table case, builds its
 * own harness so that focus, time and click history do not carry over.
 */
#include <gtest/gtest.h>

#include "ui-core/context.hpp"
#include "ui-harness/harness.hpp"

namespace {

const ui_core::Id kButton = ui_core::Id::global("button");
const ui_core::Id kOther = ui_core::Id::global("other");
// The rectangles share x 10 to 110 and are stacked at y 10 to 40 and 50 to 80. So {30, 20} hits
// the first button, {30, 60} the second, and {500, 500} neither.
const ui_core::Rect kButtonRect{{10, 10}, {110, 40}};
const ui_core::Rect kOtherRect{{10, 50}, {110, 80}};

// Two buttons; the frame's responses land in `out`.
struct TwoButtons {
  ui_core::Response button;
  ui_core::Response other;
  // The order of the calls matters: the Tab tests expect focus to reach kButton first and kOther
  // second. Both responses are overwritten on every frame, so a test must check one frame's result
  // before running the next. Only the first button senses drags.
  void operator()(ui_core::Context& ctx) {
    button = ctx.interact(kButtonRect, kButton, ui_core::Sense::clicks_and_drags());
    other = ctx.interact(kOtherRect, kOther, ui_core::Sense::clicks());
  }
};

// Press and release reach the widget in a single frame, so the distance between them has to decide
// the outcome. The cases place the limit: 6 points is still a click and 8 is a drag. The release
// position counts by itself, since the 8-point case without a move event drags too.
TEST(Clicks, PressMovesAndReleaseDecideClickOrDrag) {
  struct Case {
    const char* name;
    float release_dx;   // release this far right of the press
    bool move_first;    // a move event before the release
    bool click;
    bool drag;
  };
  const Case cases[] = {
      {"still", 0, false, true, false},
      {"3 points", 3, true, true, false},
      {"exactly 6 points", 6, false, true, false},
      {"8 points, no move event", 8, false, false, true},
      {"8 points with a move", 8, true, false, true},
  };
  for (const Case& c : cases) {
    ui_harness::Harness h;
    TwoButtons ui;
    h.frame(ui);
    const ui_core::Vec2 at{30, 20};
    const ui_core::Vec2 to{30 + c.release_dx, 20};
    // Nothing runs between these events and the frame below, which is why that frame reports
    // pressed while held is already false.
    h.move_to(at).press(at);
    if (c.move_first) h.move_to(to);
    h.release(to);
    h.frame(ui);
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(ui.button.pressed);
    EXPECT_EQ(ui.button.clicked, c.click);
    // Both drag edges may fall in one frame.
    EXPECT_EQ(ui.button.drag_started, c.drag);
    EXPECT_EQ(ui.button.drag_stopped, c.drag);
    EXPECT_FALSE(ui.button.dragged);
    EXPECT_FALSE(ui.button.held);
    EXPECT_FALSE(ui.other.clicked);
  }
}

// Follows one drag over several frames. Each delta is measured from the pointer position of the
// frame before, not from the press.
TEST(Clicks, DragAcrossFramesReportsItsEdgesAndDeltas) {
  ui_harness::Harness h;
  TwoButtons ui;
  h.frame(ui);
  h.move_to({20, 20}).press({20, 20});
  h.frame(ui);
  EXPECT_TRUE(ui.button.pressed);
  EXPECT_TRUE(ui.button.held);
  EXPECT_FALSE(ui.button.drag_started);

  h.move_to({24, 20});  // inside the slop: still a press
  h.frame(ui);
  EXPECT_FALSE(ui.button.pressed);
  EXPECT_FALSE(ui.button.dragged);

  h.move_to({40, 25});
  h.frame(ui);
  EXPECT_TRUE(ui.button.drag_started);
  EXPECT_TRUE(ui.button.dragged);
  // From {24, 20} to {40, 25} is {16, 5}. The 4 points moved inside the slop belonged to the
  // previous frame and are not added once the drag starts.
  EXPECT_EQ(ui.button.drag_delta, (ui_core::Vec2{16, 5}));

  // Leaving the rectangle keeps the drag, and hovering another widget does not light it.
  h.move_to({40, 60});
  // {40, 60} lies inside kOtherRect, so without the running drag the other button would be the one
  // under the pointer.
  h.frame(ui);
  EXPECT_TRUE(ui.button.dragged);
  EXPECT_FALSE(ui.button.drag_started);
  EXPECT_EQ(ui.button.drag_delta, (ui_core::Vec2{0, 35}));
  EXPECT_FALSE(ui.other.hovered);
  EXPECT_EQ(h.context().pointer_press_origin(), (ui_core::Vec2{20, 20}));

  // The release's frame carries the motion that came with it, but is no longer a drag.
  h.move_to({46, 62});
  h.release({50, 60});
  h.frame(ui);
  EXPECT_TRUE(ui.button.drag_stopped);
  EXPECT_FALSE(ui.button.dragged);
  // The frame before ended at {40, 60} and the release is at {50, 60}, giving {10, 0}. The stop at
  // {46, 62} on the way leaves no trace in the sum.
  EXPECT_EQ(ui.button.drag_delta, (ui_core::Vec2{10, 0}));
  EXPECT_FALSE(ui.button.clicked);
  EXPECT_FALSE(ui.other.clicked);
  EXPECT_EQ(h.context().last_release_position(), (ui_core::Vec2{50, 60}));
  // The press origin lasts only as long as the press, whereas the release position can still be
  // read after it.
  EXPECT_EQ(h.context().pointer_press_origin(), std::nullopt);
}

// The cases bracket both limits: a gap of 0.25 s passes and 0.35 s fails, 5 points passes and 8
// fails. Even the far point {30, 28} is inside the button, so the second click itself still counts
// in every case.
TEST(Clicks, DoubleClickNeedsTheSameWidgetWithinTimeAndDistance) {
  struct Case {
    const char* name;
    double gap;
    ui_core::Vec2 second;
    bool dbl;
  };
  const Case cases[] = {
      {"quick, same place", 0.2, {30, 20}, true},
      {"quick, 5 points away", 0.25, {35, 20}, true},
      {"too slow", 0.35, {30, 20}, false},
      {"too far", 0.1, {30, 28}, false},
  };
  for (const Case& c : cases) {
    ui_harness::Harness h;
    TwoButtons ui;
    h.frame(ui);
    h.click_at({30, 20});
    h.frame(ui);
    EXPECT_TRUE(ui.button.clicked);
    EXPECT_FALSE(ui.button.double_clicked);
    // The frame that delivers the second click accounts for one step of time, so that step is
    // taken off here to leave the clicks c.gap seconds apart.
    h.advance(c.gap - h.step());
    h.click_at(c.second);
    h.frame(ui);
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(ui.button.clicked);
    EXPECT_EQ(ui.button.double_clicked, c.dbl);
  }
  // Two clicks within one frame also make a double click; a click on another widget between
  // them does not.
  ui_harness::Harness h;
  TwoButtons ui;
  h.frame(ui);
  h.click_at({30, 20}).click_at({30, 20});
  h.frame(ui);
  EXPECT_TRUE(ui.button.double_clicked);
  // A full second is well past the longest gap tried above, so the earlier clicks cannot pair with
  // the next ones.
  h.advance(1.0);
  h.click_at({30, 20}).click_at({30, 60}).click_at({30, 20});
  h.frame(ui);
  EXPECT_FALSE(ui.button.double_clicked);
}

// The button is first submitted in the same frame that delivers the click, so the press must be
// matched against this frame's widgets and not only those of the frame before.
TEST(Clicks, WidgetNewInThisFrameTakesThePress) {
  ui_harness::Harness h;
  bool show = false;
  ui_core::Response r;
  const auto ui = [&](ui_core::Context& ctx) {
    if (show) r = ctx.interact(kButtonRect, kButton, ui_core::Sense::clicks());
  };
  h.frame(ui);
  show = true;
  h.click_at({30, 20});
  h.frame(ui);
  EXPECT_TRUE(r.clicked);
  EXPECT_TRUE(r.has_focus);
}

TEST(Clicks, DisabledWidgetNeitherClicksNorKeepsFocus) {
  ui_harness::Harness h;
  bool enabled = true;
  ui_core::Response r;
  const auto ui = [&](ui_core::Context& ctx) {
    r = ctx.interact(kButtonRect, kButton, ui_core::Sense::clicks(), enabled);
  };
  h.frame(ui);
  h.click_at({30, 20});
  h.frame(ui);
  EXPECT_TRUE(r.clicked);
  EXPECT_TRUE(r.has_focus);
  enabled = false;
  // Space is sent along with the click because the button had focus until now: had it kept that
  // focus, the key could have clicked it even with the pointer click refused.
  h.click_at({30, 20}).key_tap(ui_core::Key::Space);
  h.frame(ui);
  EXPECT_FALSE(r.clicked);
  EXPECT_FALSE(r.hovered);
  EXPECT_FALSE(r.has_focus);
  EXPECT_EQ(h.context().focused(), std::nullopt);
}

TEST(Keyboard, SpaceOrEnterClicksTheFocusedButtonOnce) {
  for (const ui_core::Key key : {ui_core::Key::Space, ui_core::Key::Enter}) {
    ui_harness::Harness h;
    TwoButtons ui;
    h.frame(ui);
    h.key_tap(ui_core::Key::Tab);  // focus the first focusable widget
    h.frame(ui);
    // An assertion that ends the test, since the key checks below mean nothing without focus.
    ASSERT_TRUE(ui.button.has_focus);
    EXPECT_TRUE(ui.button.gained_focus);
    h.key_down(key).key_up(key);
    h.frame(ui);
    EXPECT_TRUE(ui.button.clicked);
    EXPECT_TRUE(ui.button.keyboard_clicked);
    // gained_focus marks the change only: it was set in the Tab frame and is gone one frame later,
    // though the button is still focused.
    EXPECT_FALSE(ui.button.gained_focus);
    EXPECT_FALSE(ui.other.clicked);
    h.frame(ui);
    EXPECT_FALSE(ui.button.clicked);  // once: the release in the next frame does nothing
  }
}

TEST(Keyboard, ConsumingTheActivationKeysHidesThemFromLaterHandlers) {
  ui_harness::Harness h;
  TwoButtons ui;
  bool later_saw_enter = true;
  const auto frame = [&](ui_core::Context& ctx) {
    // The order is the point: the button answers first, its key is then consumed, and only
    // afterwards does the later handler ask for Enter.
    ui(ctx);
    if (ui.button.keyboard_clicked) ctx.consume_activation_keys();
    later_saw_enter = ctx.consume_enter();
  };
  h.frame(frame);
  h.key_tap(ui_core::Key::Tab);
  h.frame(frame);
  h.key_tap(ui_core::Key::Enter);
  h.frame(frame);
  EXPECT_TRUE(ui.button.clicked);
  EXPECT_FALSE(later_saw_enter);
}

// Focus wraps at both ends: Tab goes from kOther back to kButton, and Shift+Tab goes from kButton,
// the first, to kOther, the last.
TEST(Keyboard, TabWalksFocusForwardAndBack) {
  ui_harness::Harness h;
  TwoButtons ui;
  h.frame(ui);
  h.key_tap(ui_core::Key::Tab);
  h.frame(ui);
  EXPECT_EQ(h.context().focused(), kButton);
  h.key_tap(ui_core::Key::Tab);
  h.frame(ui);
  EXPECT_EQ(h.context().focused(), kOther);
  EXPECT_TRUE(ui.button.lost_focus);
  h.key_tap(ui_core::Key::Tab);
  h.frame(ui);
  EXPECT_EQ(h.context().focused(), kButton);
  h.key_tap(ui_core::Key::Tab, ui_core::Modifiers{.shift = true});
  h.frame(ui);
  EXPECT_EQ(h.context().focused(), kOther);
  // A press on empty space clears focus.
  h.click_at({500, 500});
  h.frame(ui);
  EXPECT_EQ(h.context().focused(), std::nullopt);
}

// Shift and Alt do not stop a match in the cases tried, but Ctrl does for Escape and Enter, while
// S needs it.
TEST(Keyboard, ConsumeOperationsMatchKeysAndModifiers) {
  struct Case {
    const char* name;
    ui_core::Key key;
    ui_core::Modifiers mods;
    // A plain function pointer is enough because the lambdas below capture nothing and so convert
    // to it.
    bool (*consume)(ui_core::Context&);
    bool expected;
  };
  const auto esc = [](ui_core::Context& c) { return c.consume_escape(); };
  const auto enter = [](ui_core::Context& c) { return c.consume_enter(); };
  const auto save = [](ui_core::Context& c) { return c.consume_command_key(); };
  const Case cases[] = {
      {"Escape", ui_core::Key::Escape, {}, esc, true},
      {"Shift+Escape", ui_core::Key::Escape, {.shift = true}, esc, true},
      {"Alt+Escape", ui_core::Key::Escape, {.alt = true}, esc, true},
      {"Ctrl+Escape", ui_core::Key::Escape, {.ctrl = true}, esc, false},
      {"Enter", ui_core::Key::Enter, {}, enter, true},
      {"Ctrl+Enter", ui_core::Key::Enter, {.ctrl = true}, enter, false},
      {"Ctrl+S", ui_core::Key::S, {.ctrl = true}, save, true},
      {"Ctrl+Shift+S", ui_core::Key::S, {.ctrl = true, .shift = true}, save, true},
      {"S", ui_core::Key::S, {}, save, false},
  };
  for (const Case& c : cases) {
    ui_harness::Harness h;
    bool first = false;
    // Starts as true so that the expected false can only come from the second call.
    bool second = true;
    // Two presses are queued so that a call taking just one of them would leave the second call
    // something to find.
    h.key_tap(c.key, c.mods).key_tap(c.key, c.mods);
    h.frame([&](ui_core::Context& ctx) {
      first = c.consume(ctx);
      second = c.consume(ctx);
    });
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first, c.expected);
    EXPECT_FALSE(second);  // every matching press went with the first call
  }
}

TEST(Keyboard, EscapePressedOnlyUntilConsumed) {
  ui_harness::Harness h;
  h.key_down(ui_core::Key::Escape, {.ctrl = true});
  h.frame([](ui_core::Context& ctx) {
    EXPECT_TRUE(ctx.escape_pressed());
    EXPECT_TRUE(ctx.escape_pressed());  // the query consumes nothing
    EXPECT_FALSE(ctx.consume_escape()); // Ctrl+Escape is not for consume_escape
    EXPECT_TRUE(ctx.consume_key(ui_core::Key::Escape, {.ctrl = true}));
    EXPECT_FALSE(ctx.escape_pressed());
  });
}

// Up is pressed before Down, yet the first call returns 1 for Down, so a fixed preference and not
// the event order decides. Each call takes one step, and an empty result means none is left.
TEST(Keyboard, VerticalStepPrefersDown) {
  ui_harness::Harness h;
  h.key_tap(ui_core::Key::ArrowUp).key_tap(ui_core::Key::ArrowDown);
  h.frame([](ui_core::Context& ctx) {
    EXPECT_EQ(ctx.consume_vertical_step(), 1);
    EXPECT_EQ(ctx.consume_vertical_step(), -1);
    EXPECT_EQ(ctx.consume_vertical_step(), std::nullopt);
  });
}

TEST(Focus, SurrenderAndHeldOrKept) {
  ui_harness::Harness h;
  h.frame([](ui_core::Context& ctx) {
    ctx.request_focus(kButton);
    // Surrendering on behalf of a widget that does not hold focus changes nothing.
    ctx.surrender_focus(kOther);
    EXPECT_EQ(ctx.focused(), kButton);
  });
  // With no widget focused, only the one focused in the previous pass is "kept".
  h.frame([](ui_core::Context& ctx) {
    ctx.surrender_focus(kButton);
    EXPECT_EQ(ctx.focused(), std::nullopt);
    EXPECT_TRUE(ctx.focus_held_or_kept(kButton));
    EXPECT_FALSE(ctx.focus_held_or_kept(kOther));
    // Once another widget takes focus, the previous holder no longer counts as kept, so the checks
    // on kButton above have to come before this call.
    ctx.move_focus_to(kOther);
    EXPECT_FALSE(ctx.focus_held_or_kept(kButton));
    EXPECT_TRUE(ctx.focus_held_or_kept(kOther));
  });
}

// A filter set for an unfocused widget is ignored and not stored for later: after request_focus it
// must be set again. Moving focus to another widget drops it.
TEST(Focus, LockFilterAppliesOnlyWhileFocused) {
  ui_harness::Harness h;
  h.frame([](ui_core::Context& ctx) {
    ctx.set_focus_lock_filter(kButton, {.horizontal_arrows = true});
    EXPECT_FALSE(ctx.focus_lock_filter().horizontal_arrows);
    ctx.request_focus(kButton);
    ctx.set_focus_lock_filter(kButton, {.horizontal_arrows = true});
    EXPECT_TRUE(ctx.focus_lock_filter().horizontal_arrows);
    ctx.request_focus(kOther);
    EXPECT_FALSE(ctx.focus_lock_filter().horizontal_arrows);
  });
}

TEST(Input, InputMethodCompositionIsTracked) {
  ui_harness::Harness h;
  using ui_core::ImeEvent;
  h.event(ImeEvent{ImeEvent::Kind::Enabled, ""}).event(ImeEvent{ImeEvent::Kind::Preedit, "ni"});
  h.frame([](ui_core::Context& ctx) { EXPECT_EQ(ctx.track_input_method(false), (std::pair{true, true})); });
  h.event(ImeEvent{ImeEvent::Kind::Preedit, "nih"}).event(ImeEvent{ImeEvent::Kind::Commit, "你好"});
  h.frame([](ui_core::Context& ctx) { EXPECT_EQ(ctx.track_input_method(true), (std::pair{false, true})); });
  // With no input-method event in the frame, the first result is the value passed in and the
  // second is false. In the two frames above, which had events, the second was true, and the
  // commit turned the first to false.
  h.frame([](ui_core::Context& ctx) { EXPECT_EQ(ctx.track_input_method(true), (std::pair{true, false})); });
}

TEST(Input, NonFiniteInputIsDropped) {
  ui_harness::Harness h;
  TwoButtons ui;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // One bad coordinate drops the whole event: the wheel's y of 1 is finite, yet the delta below
  // stays {0, 0}, and the press leaves no button down.
  h.move_to({nan, 3}).press({inf, 0}).wheel({nan, 1});
  h.set_screen(ui_core::Rect{{0, 0}, {nan, 0}});
  // Read before the frame so that the last check measures only what this frame adds to the
  // program-wide count.
  const std::uint64_t failures = ui_core::imgui_check_failures();
  h.frame(ui);
  EXPECT_EQ(h.context().pointer_latest_position(), std::nullopt);
  EXPECT_FALSE(h.context().pointer_button_down(ui_core::PointerButton::Primary));
  EXPECT_EQ(h.context().wheel_delta(), (ui_core::Vec2{0, 0}));
  EXPECT_EQ(ui_core::imgui_check_failures(), failures);
}

TEST(Input, LatestEventModifiersComeFromTheLastKeyButtonOrWheel) {
  ui_harness::Harness h;
  h.frame([](ui_core::Context& ctx) { EXPECT_EQ(ctx.latest_event_modifiers(), std::nullopt); });
  h.key_down(ui_core::Key::A, {.ctrl = true}).move_to({5, 5});
  h.frame([](ui_core::Context& ctx) { EXPECT_EQ(ctx.latest_event_modifiers(), (ui_core::Modifiers{.ctrl = true})); });
  // The wheel event comes after the key, so its Shift wins over Ctrl. The text that follows
  // carries no modifiers and does not reset the answer.
  h.key_down(ui_core::Key::A, {.ctrl = true}).event(ui_core::WheelEvent{{0, 1}, {.shift = true}}).text("x");
  h.frame([](ui_core::Context& ctx) { EXPECT_EQ(ctx.latest_event_modifiers(), (ui_core::Modifiers{.shift = true})); });
  h.move_to({6, 6});  // a move carries no modifiers
  h.frame([](ui_core::Context& ctx) { EXPECT_EQ(ctx.latest_event_modifiers(), std::nullopt); });
}

// Unlike latest_event_modifiers, which is empty in a frame without a key or wheel event, the held
// state carries over: Shift survives the frame with only a move and ends when a key event arrives
// without modifiers.
TEST(Input, HeldModifiersOutliveTheFrameOfTheirEventAndIgnoreConsumption) {
  ui_harness::Harness h;
  h.frame([](ui_core::Context& ctx) { EXPECT_EQ(ctx.held_modifiers(), ui_core::Modifiers{}); });
  h.event(ui_core::WheelEvent{{0, 1}, {.shift = true}});
  h.frame([](ui_core::Context& ctx) {
    ctx.consume_wheel();  // another widget took the event; the keys are still held
    EXPECT_EQ(ctx.held_modifiers(), (ui_core::Modifiers{.shift = true}));
  });
  h.move_to({6, 6});
  h.frame([](ui_core::Context& ctx) { EXPECT_EQ(ctx.held_modifiers(), (ui_core::Modifiers{.shift = true})); });
  h.key_down(ui_core::Key::A, {});
  h.frame([](ui_core::Context& ctx) { EXPECT_EQ(ctx.held_modifiers(), ui_core::Modifiers{}); });
}

// Before any viewport state is set, both values read as false instead of as unknown. The pair
// holds maximized first, then fullscreen.
TEST(Input, ViewportStateReadsNotWhenUnreported) {
  ui_harness::Harness h;
  h.frame([](ui_core::Context& ctx) { EXPECT_EQ(ctx.viewport_maximized_fullscreen(), (std::pair{false, false})); });
  h.set_viewport({.maximized = true, .fullscreen = false});
  h.frame([](ui_core::Context& ctx) { EXPECT_EQ(ctx.viewport_maximized_fullscreen(), (std::pair{true, false})); });
}

}  // namespace
