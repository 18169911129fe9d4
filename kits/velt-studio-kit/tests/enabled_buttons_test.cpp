#include <gtest/gtest.h>

#include "studio_scene.hpp"
#include "velt-studio-kit/enabled_buttons.hpp"

namespace enabled_buttons_test {

using namespace velt_studio_kit;
using studio_test::Scene;
using ui_core::Response;
using ui_core::ShapeKind;

// The alpha of the button's fill: the first rect filled over exactly its rectangle.
std::uint8_t fill_alpha(const Scene& s, const Response& r) {
  for (const auto& shape : s.shapes(ShapeKind::rect_filled))
    if (shape.rect == r.rect) return shape.color.a;
  ADD_FAILURE() << "no fill over the button";
  return 0;
}

TEST(EnabledButton, OnlyTheDisabledButtonIsGreyedAndInert) {
  Scene s;
  Response off, on, icon_off, after;
  int clicks_off = 0, clicks_on = 0, clicks_icon = 0;
  auto ui = [&](ui_core::Region& root) {
    root.horizontal([&](ui_core::Region& row) {
      off = enabled_button(row, false, velt_kit::button_primary("Apply"));
      on = enabled_button(row, true, velt_kit::button_primary("Apply"));
      velt_kit::IconButton icon;
      icon.icon = 12;
      icon.kind = velt_kit::ButtonKind::Primary;
      icon_off = enabled_icon_button(row, false, icon);
      after = velt_kit::button_ui(velt_kit::button_primary("Next"), row);
      clicks_off += off.clicked;
      clicks_on += on.clicked;
      clicks_icon += icon_off.clicked;
    });
  };
  s.frame(ui);
  for (const Response* r : {&off, &on, &icon_off}) {
    s.h.click_at(r->rect.center());
    s.frame(ui);
    s.h.advance(1.0);
  }
  EXPECT_EQ(clicks_off, 0);
  EXPECT_EQ(clicks_on, 1);
  EXPECT_EQ(clicks_icon, 0);
  EXPECT_FALSE(s.h.widget(off.id)->enabled);
  EXPECT_TRUE(s.h.widget(on.id)->enabled);
  EXPECT_TRUE(s.h.widget(after.id)->enabled);
  // Faded by the toolkit's disabled opacity; the buttons after it are not.
  const auto faded = static_cast<std::uint8_t>(std::round(255.0f * ui_core::kDisabledOpacity));
  EXPECT_EQ(fill_alpha(s, off), faded);
  EXPECT_EQ(fill_alpha(s, on), 255);
  EXPECT_EQ(fill_alpha(s, icon_off), faded);
  EXPECT_EQ(fill_alpha(s, after), 255);
  // The disabled one takes its place in the row like any other.
  EXPECT_EQ(on.rect.min.x, off.rect.max.x + 8.0f);
  EXPECT_EQ(off.rect.size(), on.rect.size());
}

TEST(EnabledButton, InsideADisabledAreaItIsFadedOnce) {
  Scene s;
  Response inside, plain;
  s.frame([&](ui_core::Region& root) {
    root.vertical([&](ui_core::Region& area) {
      area.disable();
      inside = enabled_button(area, false, velt_kit::button_primary("Apply"));
      plain = velt_kit::button_ui(velt_kit::button_primary("Apply"), area);
    });
  });
  EXPECT_EQ(fill_alpha(s, inside), fill_alpha(s, plain));
  EXPECT_EQ(fill_alpha(s, inside), static_cast<std::uint8_t>(std::round(255.0f * ui_core::kDisabledOpacity)));
}

}  // namespace enabled_buttons_test
