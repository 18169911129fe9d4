// The desktop role's pieces that need no window.
#include "merrow/gui.hpp"

#include <gtest/gtest.h>

namespace merrow {
namespace {

// Twelve events go in and six come out in their original order: the key release, the button
// release, the last pointer move, the pointer leaving, the focus loss and the theme change. The
// presses, text, IME commit and wheel are dropped, and so is the earlier move to (10, 10).
TEST(HeldInput, OnlyWhatEndsAnInteractionReachesTheViewsWhileADialogIsUp) {
  using namespace ui_core;
  FrameInput input;
  input.time = 3.5;
  input.screen = Rect{{0, 0}, {1440, 900}};
  input.events = {
      KeyEvent{Key::A, true, false, {}},
      KeyEvent{Key::A, false, false, {}},
      TextEvent{"a"},
      ImeEvent{ImeEvent::Kind::Commit, "あ"},
      PointerMovedEvent{{10, 10}},
      PointerButtonEvent{{10, 10}, PointerButton::Primary, true, {}},
      PointerButtonEvent{{10, 10}, PointerButton::Primary, false, {}},
      PointerMovedEvent{{20, 30}},
      PointerGoneEvent{},
      WheelEvent{{0, 4}, {}},
      WindowFocusEvent{false},
      SystemThemeEvent{SystemTheme::dark},
  };
  const FrameInput held = held_input(input);
  EXPECT_EQ(held.time, input.time);
  EXPECT_EQ(held.screen.max.x, 1440.0f);
  // An assertion, since the lines below index up to events[5] and would read past the end of a
  // shorter list.
  ASSERT_EQ(held.events.size(), 6U);
  // Releases must pass, or a key or button held when the dialog came up would stay down for the
  // views.
  EXPECT_FALSE(std::get<KeyEvent>(held.events[0]).pressed);
  EXPECT_FALSE(std::get<PointerButtonEvent>(held.events[1]).pressed);
  // The pointer's last place, so the first frame after the dialog hovers what it is over.
  EXPECT_EQ(std::get<PointerMovedEvent>(held.events[2]).position.y, 30.0f);
  EXPECT_TRUE(std::holds_alternative<PointerGoneEvent>(held.events[3]));
  EXPECT_TRUE(std::holds_alternative<WindowFocusEvent>(held.events[4]));
  EXPECT_TRUE(std::holds_alternative<SystemThemeEvent>(held.events[5]));
}

}  // namespace
}  // namespace merrow
