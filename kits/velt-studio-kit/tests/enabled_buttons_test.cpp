/*
 * Runs small rows of widgets in a studio_test::Scene and checks what was painted, recorded and
 * clicked. Responses are kept outside the frame callback, so that after a frame their rectangles
 * can aim the pointer or pick out shapes, and their ids can look up widget records. A first frame
 * must therefore run before any click, and input queued on s.h is seen by the frame that follows
 * it.
 */
#include <gtest/gtest.h>

#include "studio_scene.hpp"
#include "velt-studio-kit/enabled_buttons.hpp"

namespace enabled_buttons_test {

// The alpha of the button's fill: the first rect filled over exactly its rectangle.
std::uint8_t fill_alpha(const studio_test::Scene& s, const ui_core::Response& r) {
  for (const auto& shape : s.shapes(ui_core::ShapeKind::rect_filled))
    if (shape.rect == r.rect) return shape.color.a;
  // ADD_FAILURE records the failure and carries on, which a function returning a value needs,
  // since the ASSERT macros only work where the return type is void.
  ADD_FAILURE() << "no fill over the button";
  return 0;
}

TEST(EnabledButton, OnlyTheDisabledButtonIsGreyedAndInert) {
  studio_test::Scene s;
  ui_core::Response off, on, icon_off, after;
  // Each frame adds 0 or 1 to these, so the totals cover every frame run: a click reported twice
  // would show as 2.
  int clicks_off = 0, clicks_on = 0, clicks_icon = 0;
  auto ui = [&](ui_core::Region& root) {
    root.horizontal([&](ui_core::Region& row) {
      off = velt_studio_kit::enabled_button(row, false, velt_kit::button_primary("Apply"));
      on = velt_studio_kit::enabled_button(row, true, velt_kit::button_primary("Apply"));
      velt_kit::IconButton icon;
      icon.icon = 12;
      icon.kind = velt_kit::ButtonKind::Primary;
      icon_off = velt_studio_kit::enabled_icon_button(row, false, icon);
      after = velt_kit::button_ui(velt_kit::button_primary("Next"), row);
      clicks_off += off.clicked;
      clicks_on += on.clicked;
      clicks_icon += icon_off.clicked;
    });
  };
  s.frame(ui);
  // The loop holds pointers because each frame assigns the responses again, so every click aims at
  // the latest rectangle. The second that passes after each click keeps neighbouring clicks from
  // counting as a double click.
  for (const ui_core::Response* r : {&off, &on, &icon_off}) {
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
  studio_test::Scene s;
  ui_core::Response inside, plain;
  s.frame([&](ui_core::Region& root) {
    root.vertical([&](ui_core::Region& area) {
      area.disable();
      // Disabled twice over, by the area and by its own flag. Fading for each would multiply the
      // opacity in twice and paint it fainter than its neighbour.
      inside = velt_studio_kit::enabled_button(area, false, velt_kit::button_primary("Apply"));
      plain = velt_kit::button_ui(velt_kit::button_primary("Apply"), area);
    });
  });
  EXPECT_EQ(fill_alpha(s, inside), fill_alpha(s, plain));
  // Equality with the neighbour would also hold if both were faded wrongly, so the absolute value
  // is pinned as well.
  EXPECT_EQ(fill_alpha(s, inside), static_cast<std::uint8_t>(std::round(255.0f * ui_core::kDisabledOpacity)));
}

TEST(LabelCell, TakesExactlyItsSizeWithTheCaptionCentred) {
  studio_test::Scene s;
  ui_core::Response cell, next;
  s.frame([&](ui_core::Region& root) {
    root.horizontal([&](ui_core::Region& row) {
      cell = velt_studio_kit::label_cell(row, {96, 24}, velt_studio_kit::CellLabel{"Format"});
      next = velt_studio_kit::label_cell(
          row, {50, 24},
          velt_studio_kit::CellLabel{"Rate", 12.0f, ui_core::Color::opaque(1, 2, 3)});
    });
  });
  EXPECT_EQ(cell.rect.size(), (ui_core::Vec2{96, 24}));
  EXPECT_EQ(next.rect.min.x, cell.rect.max.x + 8.0f);
  const ui_core::TextRecord* format = s.text("Format");
  // Stops the test here if the caption was not painted, before the pointer is dereferenced.
  ASSERT_NE(format, nullptr);
  EXPECT_NEAR(format->rect.center().x, cell.rect.center().x, 0.01f);
  EXPECT_NEAR(format->rect.center().y, cell.rect.center().y, 0.01f);
  EXPECT_EQ(format->color, s.theme.text);
  EXPECT_EQ(s.text("Rate")->color, ui_core::Color::opaque(1, 2, 3));
  EXPECT_EQ(s.h.widget(cell.id)->role, ui_core::Role::label);
}

TEST(LabelCell, ACaptionWiderThanItsCellEndsInAnEllipsisAndShowsWholeOnHover) {
  studio_test::Scene s;
  ui_core::Response cell;
  const std::string_view caption = "Frecuencia de muestreo de la exportación";
  auto ui = [&](ui_core::Region& root) {
    root.horizontal([&](ui_core::Region& row) {
      cell = velt_studio_kit::label_cell(row, {96, 24}, velt_studio_kit::CellLabel{caption});
    });
  };
  s.frame(ui);
  EXPECT_EQ(cell.rect.size(), (ui_core::Vec2{96, 24}));
  // front() on an empty list is undefined, so a missing text must end the test at this point.
  ASSERT_EQ(s.h.last().texts.size(), 1U);
  const ui_core::TextRecord& shown = s.h.last().texts.front();
  EXPECT_TRUE(shown.text.ends_with("…")) << shown.text;
  EXPECT_LE(shown.rect.width(), 96.5f);
  EXPECT_GE(shown.rect.min.x, cell.rect.min.x - 0.5f);
  // Held under the pointer, the whole caption is offered.
  s.h.move_to(cell.rect.center());
  bool offered = false;
  // At most 120 steps of 0.05, which is 6 seconds of advanced time; the loop ends at the first
  // frame that offers the caption.
  for (int i = 0; i < 120 && !offered; ++i) {
    s.frame(ui);
    s.h.advance(0.05);
    for (const std::string& t : s.h.last().hover_texts) offered = offered || t == caption;
  }
  EXPECT_TRUE(offered);
}

}  // namespace enabled_buttons_test
