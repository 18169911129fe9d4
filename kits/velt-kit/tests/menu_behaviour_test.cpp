/*
 * Drives the menu widgets with scripted keys, clicks and pointer moves, then checks the focus, the
 * menus shown and the rows clicked. MenuScene owns the harness and redraws the same menus each
 * frame. Its run() sends one event per step, finding pointer targets by their label in the last
 * frame, and settles the frames before the next step. The scene's flags can be changed between
 * frames and take effect when the next one is drawn.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ui-core/region.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/widgets/menu_bar.hpp"
#include "velt-kit/widgets/menu_behaviour.hpp"

namespace menu_behaviour_test {

// A bar of four headings: File (New, Open disabled, Save, Recent with One and Two), Edit
// (Undo, Redo), Off (disabled) and View (two disabled rows).
struct MenuScene {
  ui_harness::Harness h;
  // Filled while drawing, and a frame may draw twice when its first pass is discarded. A single
  // expected entry therefore also shows that the click was reported in one pass only. It is not
  // cleared between steps.
  std::vector<std::string> clicked;
  float custom_width = 0.0f;  // a "Wide" row in View that asks for this width when set
  bool edit_disabled = false;
  bool view_disabled = false;
  bool with_bar = true;  // false: the headings sit in a plain row, under no bar

  // One frame is drawn straight away because centre_of looks labels up in the last frame, so the
  // first click already needs the headings in place.
  explicit MenuScene(ui_core::ContextOptions options = {.capture_painted = true}) : h(options) { frame(); }

  // The enabled flag goes into the item instead of disabling the region, so the rows after it are
  // not affected.
  void row(ui_core::Region& r, const char* label, bool enabled = true) {
    velt_kit::MenuItem item = velt_kit::menu_item(label);
    item.enabled = enabled;
    if (velt_kit::menu_item_clicked(r, item)) clicked.emplace_back(label);
  }

  void draw(ui_core::Context& ctx) {
    velt_kit::Theme theme = velt_kit::theme_dark_defaults();
    // Motion is reduced so that the checks on shown menus and on repaint_after do not depend on an
    // animation still under way.
    theme.reduced_motion = true;
    velt_kit::install_theme(theme, ctx);
    ui_core::Region root(ctx, ui_core::Id::global("title"), {{0, 0}, {800, 600}});
    velt_kit::themed_menu_bar(root, [&](ui_core::Region& strip) {
      // Held in a lambda so that the same headings can be drawn inside menu_bar_ui or straight in
      // the strip, where Left and Right have no bar to move along.
      const auto headings = [&](ui_core::Region& bar) {
        velt_kit::menu_popup_ui(bar, "File", [&](ui_core::Region& m, const velt_kit::MenuIds& ids) {
          // Called without its namespace: the MenuIds argument lets argument-dependent lookup find
          // it in velt_kit.
          keyboard_menu_ui(m, ids, [&](ui_core::Region& rows) {
            row(rows, "New");
            row(rows, "Open", false);
            row(rows, "Save");
            // Nested among File's rows, so Recent is a row that the arrow keys reach and at the
            // same time the heading of a menu with ids of its own.
            velt_kit::menu_popup_ui(rows, "Recent", [&](ui_core::Region& s, const velt_kit::MenuIds& sub) {
              keyboard_menu_ui(s, sub, [&](ui_core::Region& r) {
                row(r, "One");
                row(r, "Two");
              });
            });
          });
        });
        // Each heading that can be disabled gets its own scope, so that disable() ends with it and
        // does not reach the headings after it.
        bar.scope(bar.layout(), [&](ui_core::Region& edit) {
          if (edit_disabled) edit.disable();
          velt_kit::menu_popup_ui(edit, "Edit", [&](ui_core::Region& m, const velt_kit::MenuIds& ids) {
            keyboard_menu_ui(m, ids, [&](ui_core::Region& rows) {
              row(rows, "Undo");
              row(rows, "Redo");
            });
          });
        });
        bar.scope(bar.layout(), [&](ui_core::Region& off) {
          off.disable();
          velt_kit::menu_popup_ui(off, "Off", [&](ui_core::Region& m, const velt_kit::MenuIds& ids) {
            keyboard_menu_ui(m, ids, [&](ui_core::Region& rows) { row(rows, "Hidden"); });
          });
        });
        bar.scope(bar.layout(), [&](ui_core::Region& view) {
          if (view_disabled) view.disable();
          velt_kit::menu_popup_ui(view, "View", [&](ui_core::Region& m, const velt_kit::MenuIds& ids) {
            keyboard_menu_ui(m, ids, [&](ui_core::Region& rows) {
              row(rows, "Zoom", false);
              row(rows, "Grid", false);
              if (custom_width > 0.0f) {
                // A row built by hand takes these steps: report the wanted width so the menu can
                // grow, allocate the response, and pass it to with_menu_navigation so the keys can
                // find it. describe() then gives it the label the tests look up.
                velt_kit::report_menu_row_width(rows, custom_width);
                const auto r =
                    rows.allocate_response({custom_width, 28}, rows.id().child("wide"), ui_core::Sense::clicks());
                velt_kit::with_menu_navigation(rows, r);
                ctx.describe(r.id, ui_core::Role::menu_item, "Wide");
              }
            });
          });
        });
      };
      if (with_bar)
        velt_kit::menu_bar_ui(strip, headings);
      else
        headings(strip);
    });
  }

  const ui_core::FrameOutput& frame() {
    return h.frame([&](ui_core::Context& ctx) { draw(ctx); });
  }

  // The frame with the queued events, then quiet frames while a repaint is asked for at once.
  void settle() {
    frame();
    // The limit of six keeps a scene that asks for repaints without end from hanging the test. A
    // repaint wanted after a delay does not count.
    for (int i = 0; i < 6 && h.last().repaint_after == 0.0; ++i) frame();
  }

  // The widget must have been drawn in the last frame. A missing one fails the test but still
  // returns a default point, so the script runs on without touching a null record.
  ui_core::Vec2 centre_of(const char* label) {
    const ui_core::WidgetRecord* w = h.widget_labelled(label);
    EXPECT_NE(w, nullptr) << label << " is not drawn";
    return w ? w->rect.center() : ui_core::Vec2{};
  }

  // Steps: "key:Down", "click:File", "move:Edit".
  void run(const std::vector<std::string>& steps) {
    for (const std::string& step : steps) {
      const auto colon = step.find(':');
      const std::string verb = step.substr(0, colon), what = step.substr(colon + 1);
      if (verb == "key") {
        // Escape is the last branch, so a key name not listed above it is sent as Escape too. Add
        // new keys before it.
        const ui_core::Key key = what == "Down"    ? ui_core::Key::ArrowDown
                                 : what == "Up"    ? ui_core::Key::ArrowUp
                                 : what == "Left"  ? ui_core::Key::ArrowLeft
                                 : what == "Right" ? ui_core::Key::ArrowRight
                                 : what == "Home"  ? ui_core::Key::Home
                                 : what == "End"   ? ui_core::Key::End
                                 : what == "Enter" ? ui_core::Key::Enter
                                 : what == "Space" ? ui_core::Key::Space
                                 : what == "Tab"   ? ui_core::Key::Tab
                                                   : ui_core::Key::Escape;
        h.key_tap(key);
      } else if (verb == "click") {
        h.click_at(centre_of(what.c_str()));
      } else if (verb == "move") {
        h.move_to(centre_of(what.c_str()));
      }
      // Settling after each step lets a menu it opened be measured and drawn before the next step
      // looks for its rows.
      settle();
    }
  }

  std::string focused() const {
    // Reads the focus as recorded in the last frame, so an event that is queued but not yet drawn
    // does not show here.
    for (const auto& w : h.last().widgets)
      if (w.focused) return w.label;
    return "";
  }

  // The labels of the menus shown in the last frame, by a row each of them draws.
  std::string shown_menus() const {
    std::string out;
    // Each probe row is drawn by one menu only. The order of the probes fixes the order of the
    // result, so an open submenu gives "File Recent" and not the reverse.
    const std::pair<const char*, const char*> probes[] = {
        {"File", "New"}, {"Recent", "One"}, {"Edit", "Undo"}, {"Off", "Hidden"}, {"View", "Zoom"}};
    for (const auto& [menu, row] : probes)
      if (h.widget_labelled(row)) out += out.empty() ? menu : std::string(" ") + menu;
    return out;
  }
};

TEST(MenuKeys, ScriptedKeysMoveFocusAndOpenMenus) {
  struct Case {
    std::vector<std::string> steps;
    std::string focus;
    std::string menus;
  };
  // A click leaves the focus on the heading and on no row. From there Down goes to New and Up to
  // the last row, Recent. A second Down passes the disabled Open and lands on Save.
  const Case cases[] = {
      // Rows: no focus yet, wrapping, disabled rows skipped.
      {{"click:File", "key:Down"}, "New", "File"},
      {{"click:File", "key:Up"}, "Recent", "File"},
      {{"click:File", "key:Down", "key:Down"}, "Save", "File"},
      {{"click:File", "key:Down", "key:Up"}, "Recent", "File"},
      {{"click:File", "key:End", "key:Down"}, "New", "File"},
      {{"click:File", "key:End", "key:Home"}, "New", "File"},
      // A menu whose rows are all disabled ignores the keys.
      {{"click:View", "key:Down"}, "View", "View"},
      {{"click:View", "key:End", "key:Up", "key:Home"}, "View", "View"},
      // Submenus: Right opens with the first row focused, Left and Escape close only it.
      {{"click:File", "key:End", "key:Right"}, "One", "File Recent"},
      {{"click:File", "key:End", "key:Right", "key:Down", "key:Down"}, "One", "File Recent"},
      {{"click:File", "key:End", "key:Right", "key:Left"}, "Recent", "File"},
      {{"click:File", "key:End", "key:Enter"}, "One", "File Recent"},
      {{"click:File", "key:End", "key:Space", "key:Up"}, "Two", "File Recent"},
      {{"click:File", "key:End", "key:Right", "key:Escape"}, "Recent", "File"},
      {{"click:File", "key:End", "key:Right", "key:Escape", "key:Escape"}, "File", ""},
      // Across the bar: Right on a plain row, Left, both wrapping and skipping Off.
      {{"click:File", "key:Down", "key:Right"}, "Undo", "Edit"},
      {{"click:Edit", "key:Down", "key:Left"}, "New", "File"},
      {{"click:Edit", "key:Down", "key:Right"}, "View", "View"},
      {{"click:File", "key:Down", "key:Left"}, "View", "View"},
      {{"click:File", "key:End", "key:Right", "key:Right"}, "Undo", "Edit"},
      // Right or Left on a heading whose menu is open.
      {{"click:File", "key:Right"}, "Undo", "Edit"},
      // A closed, focused heading: Down, Up, Enter, Space; Left and Right only move focus.
      {{"key:Tab", "key:Down"}, "New", "File"},
      {{"key:Tab", "key:Up"}, "Recent", "File"},
      {{"key:Tab", "key:Enter"}, "New", "File"},
      {{"key:Tab", "key:Space"}, "New", "File"},
      {{"key:Tab", "key:Left"}, "View", ""},
      {{"key:Tab", "key:Right", "key:Right"}, "View", ""},
      // Enter on a row clicks it and closes the chain.
      {{"click:File", "key:End", "key:Right", "key:Down", "key:Enter"}, "", ""},
  };
  for (const Case& c : cases) {
    // A new scene for each case, so that no focus or open menu carries over.
    MenuScene s;
    s.run(c.steps);
    std::ostringstream name;
    for (const auto& st : c.steps) name << st << ' ';
    EXPECT_EQ(s.focused(), c.focus) << name.str();
    EXPECT_EQ(s.shown_menus(), c.menus) << name.str();
  }
}

TEST(MenuKeys, EnterOnARowReportsOneClickAndClosesTheChain) {
  MenuScene s;
  // End focuses Recent, Right opens it on One, Down moves to Two and Enter clicks it.
  s.run({"click:File", "key:End", "key:Right", "key:Down", "key:Enter"});
  EXPECT_EQ(s.clicked, (std::vector<std::string>{"Two"}));
  EXPECT_EQ(s.shown_menus(), "");
  // The chain starts closed the next time.
  s.run({"click:File"});
  EXPECT_EQ(s.shown_menus(), "File");
}

TEST(MenuKeys, EveryPressOfAKeyIsTakenAtOnceAndCtrlPressesAreLeftAlone) {
  MenuScene s;
  s.run({"click:File"});
  // Sent directly because run() has no way to hold a modifier. The focus staying on the heading
  // shows that the menu did not take the press.
  s.h.key_tap(ui_core::Key::ArrowDown, {.ctrl = true});
  s.settle();
  EXPECT_EQ(s.focused(), "File");
  s.run({"key:Down"});
  // Both presses arrive in one frame with the focus on New. One step passes the disabled Open and
  // reaches Save, where a second step would have gone on to Recent.
  s.h.key_tap(ui_core::Key::ArrowDown).key_tap(ui_core::Key::ArrowDown);
  s.settle();
  EXPECT_EQ(s.focused(), "Save") << "two presses in one frame move once";
}

TEST(MenuKeys, AcrossTheBarEdgeCases) {
  // Under no bar, Left and Right change nothing.
  MenuScene plain;
  plain.with_bar = false;
  // The constructor has already drawn the headings under a bar, so the changed flag needs a frame
  // before the clicks are aimed.
  plain.frame();
  plain.run({"click:File", "key:Down", "key:Right"});
  EXPECT_EQ(plain.focused(), "New");
  EXPECT_EQ(plain.shown_menus(), "File");
  plain.run({"key:Left"});
  EXPECT_EQ(plain.focused(), "New");
  // With one enabled heading, the menu closes and opens again with its first row focused.
  MenuScene one;
  // Off is disabled already, so this leaves File as the only heading, and moving right from its
  // submenu wraps round to File itself.
  one.edit_disabled = one.view_disabled = true;
  one.frame();
  one.run({"click:File", "key:End", "key:Right", "key:Right"});
  EXPECT_EQ(one.focused(), "New");
  EXPECT_EQ(one.shown_menus(), "File");
}

TEST(Submenu, EscapeKeepsItShutWhileThePointerRests) {
  MenuScene s;
  s.run({"click:File", "move:Recent"});
  EXPECT_EQ(s.shown_menus(), "File Recent") << "hovering a submenu row opens it";
  // The keys move the focus into the submenu while the pointer stays on Recent, which sets up the
  // Escape below.
  s.run({"key:End", "key:Right"});
  EXPECT_EQ(s.focused(), "One");
  s.run({"key:Escape"});
  EXPECT_EQ(s.focused(), "Recent");
  // Quiet frames give a reopening by hover the chance to happen before it is ruled out.
  for (int i = 0; i < 3; ++i) s.frame();
  EXPECT_EQ(s.shown_menus(), "File") << "reopened under a resting pointer";
  // A shift of 3 keeps the pointer on the same row but counts as motion, and that is what lets
  // hover open the submenu again.
  s.h.move_to(s.centre_of("Recent") + ui_core::Vec2{3, 0});
  s.settle();
  EXPECT_EQ(s.shown_menus(), "File Recent");
}

TEST(Submenu, PointerOnAnotherRowClosesItAndClicksInsideItKeepTheChain) {
  MenuScene s;
  s.run({"click:File", "move:Recent"});
  // Taken while the submenu is open, since One is drawn only then.
  const ui_core::Vec2 one = s.centre_of("One");
  s.h.click_at(one);
  s.settle();
  EXPECT_EQ(s.clicked, (std::vector<std::string>{"One"})) << "a press in the submenu is not a press outside";
  EXPECT_EQ(s.shown_menus(), "");
  s.run({"click:File", "move:Recent", "move:Save"});
  EXPECT_EQ(s.shown_menus(), "File");
}

TEST(Headings, ClickToggleAndPressOutside) {
  MenuScene s;
  s.run({"click:File"});
  EXPECT_EQ(s.shown_menus(), "File");
  EXPECT_EQ(s.focused(), "File");
  s.run({"click:File"});
  EXPECT_EQ(s.shown_menus(), "");
  EXPECT_EQ(s.focused(), "") << "a click that closes the menu leaves no outline on the heading";
  // No focus outline drawn in the accent either.
  const velt_kit::Color strong = velt_kit::theme_dark_defaults().accent_strong;
  for (const auto& shape : s.h.last().shapes) EXPECT_FALSE(shape.color == strong && shape.kind == ui_core::ShapeKind::rect_stroke);
  s.run({"click:File"});
  // A point inside the 800 by 600 root but clear of the bar and the open menu, so the press hits
  // no widget of the scene.
  s.h.click_at({600, 500});
  s.settle();
  EXPECT_EQ(s.shown_menus(), "");
  // A disabled heading opens nothing.
  s.run({"click:Off"});
  EXPECT_EQ(s.shown_menus(), "");
}

TEST(Headings, AFocusedClosedHeadingHasItsOutline) {
  MenuScene s;
  // With nothing focused, Tab lands on the first heading and leaves its menu closed.
  s.run({"key:Tab"});
  EXPECT_EQ(s.focused(), "File");
  const velt_kit::Color strong = velt_kit::theme_dark_defaults().accent_strong;
  const ui_core::Rect heading = s.h.widget_labelled("File")->rect;
  bool outlined = false;
  // Looks for an accent stroke around the heading's centre, so the test does not depend on how far
  // the outline stands off the heading.
  for (const auto& shape : s.h.last().shapes)
    outlined |= shape.kind == ui_core::ShapeKind::rect_stroke && shape.color == strong && shape.rect.contains(heading.center());
  EXPECT_TRUE(outlined);
}

TEST(HoverSwitch, OpensTheHoveredMenuInTheSameFrame) {
  MenuScene s;
  s.run({"click:File"});
  s.h.move_to(s.centre_of("Edit"));
  // A single frame instead of settle(), because the switch has to be complete within it. The first
  // pass is discarded to measure the hovered menu and the second shows it, hence two passes.
  const ui_core::FrameOutput& out = s.frame();
  EXPECT_EQ(out.passes, 2);
  ASSERT_FALSE(out.discard_reasons.empty());
  EXPECT_EQ(out.discard_reasons[0], "measure the newly hovered menu");
  EXPECT_EQ(s.shown_menus(), "Edit");
  // The focus moves to the hovered heading along with the menu, so the Down that follows starts in
  // Edit and not in File.
  EXPECT_EQ(s.focused(), "Edit");
  // The keyboard goes on from there.
  s.run({"key:Down"});
  EXPECT_EQ(s.focused(), "Undo");
  // A disabled heading changes nothing.
  s.h.move_to(s.centre_of("Off"));
  s.settle();
  EXPECT_EQ(s.shown_menus(), "Edit");
  // Resting on another heading without a menu open opens nothing.
  s.run({"key:Escape", "move:View"});
  EXPECT_EQ(s.shown_menus(), "");
}

TEST(HoverSwitch, ATargetDisabledInThatPassGivesTheOldMenuBack) {
  MenuScene s;
  s.run({"click:File", "key:End", "key:Right"});
  ASSERT_EQ(s.shown_menus(), "File Recent");
  // Edit was still enabled in the last frame, so the pointer is sent to a heading that turns out
  // to be disabled when the switch is drawn.
  s.edit_disabled = true;
  s.h.move_to(s.centre_of("Edit"));
  s.settle();
  // Giving up the switch must restore everything: the submenu as well as File, and the focus on
  // One inside it.
  EXPECT_EQ(s.shown_menus(), "File Recent");
  EXPECT_EQ(s.focused(), "One");
  // Confirms that Edit was drawn and really was disabled, without which the checks above would
  // prove little.
  const ui_core::WidgetRecord* edit = s.h.widget_labelled("Edit");
  ASSERT_NE(edit, nullptr);
  EXPECT_FALSE(edit->enabled);
}

TEST(HoverSwitch, WithoutASecondPassItFinishesAfterTheHeadings) {
  // With one pass allowed no pass can be discarded, so measuring and showing a menu have to fall
  // in separate frames.
  MenuScene t(ui_core::ContextOptions{.max_passes = 1, .capture_painted = true});
  // Each click toggles the menu, so it takes an odd number of them to leave File open.
  t.run({"click:File", "click:File", "click:File"});  // the popup is measured over frames
  ASSERT_EQ(t.shown_menus(), "File");
  t.h.move_to(t.centre_of("Edit"));
  t.frame();
  EXPECT_EQ(t.h.last().passes, 1);
  t.frame();
  const ui_core::WidgetRecord* undo = t.h.widget_labelled("Undo");
  ASSERT_NE(undo, nullptr);
  EXPECT_TRUE(undo->enabled) << "measured in the frame of the switch, shown in the next";
  EXPECT_EQ(t.shown_menus(), "Edit");
  EXPECT_EQ(t.focused(), "Edit");
}

TEST(MenuWidth, FollowsTheWidestRowThroughTheMenu) {
  MenuScene s;
  s.custom_width = 200;
  s.run({"click:View"});
  ASSERT_NE(s.h.widget_labelled("Wide"), nullptr);
  // The row asks for 200, less than the menu's minimum of 232, and is stretched to that minimum.
  EXPECT_FLOAT_EQ(s.h.widget_labelled("Wide")->rect.width(), 232.0f);
  s.custom_width = 300;
  // A single frame shows the delay: the row is laid out with the width from earlier passes,
  // reports 300, and the immediate repaint request brings the frame that uses it.
  s.frame();
  EXPECT_FLOAT_EQ(s.h.widget_labelled("Wide")->rect.width(), 232.0f) << "the width follows a pass later";
  EXPECT_EQ(s.h.last().repaint_after, 0.0);
  s.frame();
  EXPECT_FLOAT_EQ(s.h.widget_labelled("Wide")->rect.width(), 300.0f);
  // A growth of 0.4 is too small to act on. The width stays at 300 and no repaint is requested, so
  // tiny differences cannot keep the menu redrawing.
  s.custom_width = 300.4f;
  s.frame();
  s.frame();
  EXPECT_FLOAT_EQ(s.h.widget_labelled("Wide")->rect.width(), 300.0f);
  EXPECT_FALSE(s.h.last().repaint_after.has_value());
  // Opened afresh, the menu is measured in a discarded pass and shows at its width at once.
  s.run({"key:Escape"});
  s.custom_width = 360;
  s.run({"click:View"});
  EXPECT_FLOAT_EQ(s.h.widget_labelled("Wide")->rect.width(), 360.0f);
}

}  // namespace menu_behaviour_test
