/*
 * Exercises the width clamp, the search field and the select by drawing whole frames and checking
 * what they leave behind. The two scene structs keep the text, query, items and selection that the
 * widgets edit, and their run() draws one frame and stores the widget's output. Input queued on
 * `h` is handled by the next run(), so the tests alternate between queueing, running and checking.
 * Widgets are found again by ids built from the same salts that run() passes in. The filter and
 * arrow-key helpers are also called directly, without opening a popup.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "velt-kit/widgets/fields.hpp"
#include "widget_scene.hpp"

namespace fields_test {

TEST(FieldWidth, ClampedToWhatTheRegionOffers) {
  velt_test::Scene s;
  struct Case {
    float available, desired, minimum, want;
  };
  // The rows show which limit wins. A desired 30 rises to the minimum 72, but a region of 50 gives
  // 50, below that minimum, and a region of 10 still gives 24, wider than the region itself. A NaN
  // width takes all that is offered, 500.
  const Case cases[] = {
      {500, 280, 72, 280},
      {50, 280, 72, 50},
      {10, 280, 72, 24},
      {500, 30, 72, 72},
      {500, NAN, 72, 500},
  };
  s.frame([&](ui_core::Region& root) {
    for (const Case& c : cases) {
      ui_core::Region r(root.context(), ui_core::Id::global("w"), {{0, 0}, {c.available, 40}});
      EXPECT_EQ(velt_kit::clamp_field_width(r, c.desired, c.minimum), c.want) << c.available << " " << c.desired;
    }
  });
}

struct SearchScene : velt_test::Scene {
  std::string text;
  velt_kit::SearchFieldOutput out;
  float width = 280;
  // Must follow the salt set in run(): the input is found as root, find, input. With another
  // id_salt, focused() would compare against an id that no widget has.
  const ui_core::Id input = ui_core::Id::global("root").child("find").child("input");
  void run() {
    frame([&](ui_core::Region& r) {
      velt_kit::SearchField f;
      f.width = width;
      f.id_salt = "find";
      f.text = &text;
      f.placeholder = "Search";
      f.clear_label = "Clear";
      // Replaced on every run, so `cleared` and `changed` describe the latest frame only.
      out = velt_kit::search_field_ui(f, r);
    });
  }
  bool focused() { return h.context().focused() == input; }
};

// The two parts go at different widths. At 60 the input already starts at 4 instead of 28 while
// the clear button is still there; at 51 the button is gone as well. Widening the region brings
// the icon's room back.
TEST(SearchField, NarrowFieldsDropTheIconAndTheClearButton) {
  SearchScene s;
  s.text = "abc";
  s.root = {{0, 0}, {60, 600}};  // the region offers 60
  s.run();
  EXPECT_EQ(s.h.widget(s.input)->rect.min.x, 4);  // no search icon room
  EXPECT_NE(s.h.widget(ui_core::Id::global("root").child("find").child("clear")), nullptr);
  s.root = {{0, 0}, {51, 600}};
  s.run();
  EXPECT_EQ(s.h.widget(ui_core::Id::global("root").child("find").child("clear")), nullptr);
  s.root = {{0, 0}, {800, 600}};
  s.run();
  EXPECT_EQ(s.h.widget(s.input)->rect.min.x, 28);
}

TEST(SearchField, EscapeClearsUndoRestoresAndASecondEscapeDropsFocus) {
  SearchScene s;
  s.text = "vocal";
  s.run();
  // The field starts at the left edge and is 280 wide, so x 100 lies in the input, beyond the 28
  // points before it. The click gives focus only once the next run handles it.
  s.h.click_at({100, 14});
  s.run();
  ASSERT_TRUE(s.focused());
  s.h.key_tap(ui_core::Key::Escape);
  s.run();
  EXPECT_EQ(s.text, "");
  EXPECT_TRUE(s.out.cleared);
  EXPECT_TRUE(s.out.response.changed);
  EXPECT_TRUE(s.focused());
  // Clearing has to be an edit the input can undo: Ctrl+Z on the emptied field brings back
  // "vocal".
  s.h.key_tap(ui_core::Key::Z, ui_core::Modifiers{.ctrl = true});
  s.run();
  EXPECT_EQ(s.text, "vocal");
  s.h.key_tap(ui_core::Key::Escape);
  s.run();
  // The text is already empty here, so this Escape has nothing to clear: `cleared` stays false and
  // the focus goes instead.
  s.h.key_tap(ui_core::Key::Escape);
  s.run();
  EXPECT_EQ(s.text, "");
  EXPECT_FALSE(s.out.cleared);
  EXPECT_FALSE(s.focused());
}

// Erasing back through what was typed finds every shorter text laid out already; a field
// without focus lays out only what it shows.
TEST(SearchField, ErasingLaysOutNoTextAgain) {
  SearchScene s;
  // "ñ" takes two bytes in UTF-8, so the shorter texts have to be cut at characters, not at bytes,
  // to match what was laid out.
  s.text = "pañol";
  s.run();
  s.h.click_at({100, 14});
  s.run();
  ASSERT_TRUE(s.focused());
  for (const char* shorter : {"paño", "pañ", "pa", "p"}) {
    // Read again for each step, so every comparison covers the one frame that shows the shorter
    // text.
    const auto misses = s.h.context().text_cache_stats().misses;
    s.text = shorter;
    s.run();
    EXPECT_EQ(s.h.context().text_cache_stats().misses, misses) << shorter;
  }

  // The counterpart without focus: "ten" was not laid out along with "tenor", so showing it must
  // miss. This also proves that the counter moves, without which the loop above could not fail.
  SearchScene idle;
  idle.text = "tenor";
  idle.run();
  ASSERT_FALSE(idle.focused());
  const auto misses = idle.h.context().text_cache_stats().misses;
  idle.text = "ten";
  idle.run();
  EXPECT_GT(idle.h.context().text_cache_stats().misses, misses);
}

TEST(SearchField, CompositionAndAPointerPressKeepEscapeFromActing) {
  SearchScene s;
  s.text = "ab";
  s.run();
  s.h.click_at({100, 14});
  s.run();
  // Preedit text belongs to the composition and is not yet in `text`. The Escape that follows must
  // neither clear "ab" nor drop the focus.
  s.h.event(ui_core::ImeEvent{ui_core::ImeEvent::Kind::Preedit, "か"});
  s.run();
  s.h.key_tap(ui_core::Key::Escape);
  s.run();
  EXPECT_EQ(s.text, "ab");
  EXPECT_TRUE(s.focused());
  s.h.event(ui_core::ImeEvent{ui_core::ImeEvent::Kind::Commit, "か"});
  s.run();
  EXPECT_EQ(s.text, "abか");
  // A press elsewhere in the same frame: the field is not the focused one for Escape.
  s.h.click_at({600, 400}).key_tap(ui_core::Key::Escape);
  s.run();
  EXPECT_EQ(s.text, "abか");
  EXPECT_FALSE(s.out.cleared);
}

TEST(SearchField, TheClearButtonEmptiesAndKeepsFocusOnTheInput) {
  SearchScene s;
  s.text = "abc";
  s.run();
  // 280 is the scene's width, so the click lands 14 points inside the right edge, on the clear
  // button. The input had no focus before, so the focus checked below comes from pressing the
  // button.
  s.h.click_at({280 - 14, 14});
  s.run();
  EXPECT_EQ(s.text, "");
  EXPECT_TRUE(s.out.cleared);
  EXPECT_TRUE(s.focused());
}

// Each row gives the description first and the label second. Only "Harmony" has a description, and
// its "VOCALS" is the sole reason a query for "voc" finds that row.
const std::vector<velt_kit::SelectItem> kItems{
    {std::nullopt, "Lead vocal", std::nullopt, true},
    {std::nullopt, "Drums", std::nullopt, true},
    {"Backing VOCALS, doubled", "Harmony", std::nullopt, true},
};

struct SelectScene : velt_test::Scene {
  std::size_t selection = 0;
  std::string query;
  // A copy, so a test can rename or clear items without touching kItems.
  std::vector<velt_kit::SelectItem> items = kItems;
  ui_core::Response response;
  // Built from the id_salt given in run(); the two must change together or open() asks about a
  // popup that does not exist.
  const ui_core::Id popup = ui_core::Id::global("root").child("voice").child("popup");
  void run() {
    frame([&](ui_core::Region& r) {
      velt_kit::Select s;
      s.id_salt = "voice";
      s.search = velt_kit::SelectSearch{&query, "Find"};
      response = velt_kit::select_ui(s, r, selection, items);
    });
  }
  bool open() { return h.context().is_popup_open(popup); }
};

TEST(Select, AnIndexBeyondTheListIsCorrectedOnceAndNoItemsShowThePrompt) {
  SelectScene s;
  // With three items, 7 is corrected to the last index, 2, and reported as a change once. Emptying
  // the list later shows the prompt but reports no change.
  s.selection = 7;
  s.run();
  EXPECT_EQ(s.selection, 2u);
  EXPECT_TRUE(s.response.changed);
  ASSERT_NE(s.text("Harmony"), nullptr);
  s.run();
  EXPECT_FALSE(s.response.changed);
  s.items.clear();
  s.run();
  EXPECT_NE(s.text("Select…"), nullptr);
  EXPECT_FALSE(s.response.changed);
}

TEST(Select, ArrowKeysWrapAndStartAtAnEnd) {
  velt_test::Scene s;
  // Item indices with gaps, not positions: Down from 2 gives 5, the next entry here, and not 3.
  const std::vector<std::size_t> visible{0, 2, 5};
  struct Case {
    std::optional<std::size_t> from;
    ui_core::Key key;
    std::optional<std::size_t> want;
    bool changed;
  };
  const Case cases[] = {
      {std::nullopt, ui_core::Key::ArrowUp, 5, true},    // nothing visible selected: the last
      {std::nullopt, ui_core::Key::ArrowDown, 0, true},  // or the first
      {3, ui_core::Key::ArrowDown, 0, true},             // a hidden selection counts as none
      {5, ui_core::Key::ArrowDown, 0, true},             // wraps forward
      {0, ui_core::Key::ArrowUp, 5, true},               // and back
      {2, ui_core::Key::ArrowDown, 5, true},
      {2, ui_core::Key::Tab, 2, false},
  };
  for (const Case& c : cases) {
    std::optional<std::size_t> sel = c.from;
    bool changed = false;
    s.h.key_tap(c.key);
    s.frame([&](ui_core::Region& r) { changed = velt_kit::select_arrow_keys(r, visible, sel); });
    EXPECT_EQ(sel, c.want);
    EXPECT_EQ(changed, c.changed);
  }
}

TEST(Select, TheQueryMatchesLabelsAndDescriptionsInAnyCase) {
  EXPECT_EQ(velt_kit::select_visible_items(kItems, "VOC"), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(velt_kit::select_visible_items(kItems, ""), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_TRUE(velt_kit::select_visible_items(kItems, "xyz").empty());
  // Cyrillic letters show that the case folding goes beyond ASCII.
  const std::vector<velt_kit::SelectItem> ru{{std::nullopt, "Вокал", std::nullopt, true}};
  EXPECT_EQ(velt_kit::select_visible_items(ru, "ВОК"), std::vector<std::size_t>{0});
}

// The filter keeps lowered texts between calls: every change of the items (rewritten in the
// same buffers, descriptions added or dropped, the list grown or shrunk) and of the query
// gives what a fresh filter gives.
TEST(Select, AKeptFilterFollowsEveryChangeOfItemsAndQuery) {
  std::string a = "Lead Vocal", b = "Drums", d = "Wide Harmony";
  const auto items = [&](std::size_t n, bool with_description) {
    std::vector<velt_kit::SelectItem> out{
        {std::nullopt, a, std::nullopt, true},
        {with_description ? std::optional<std::string_view>(d) : std::nullopt, b, std::nullopt, true},
        {std::nullopt, "ВОКАЛ", std::nullopt, true}};
    out.resize(n);
    return out;
  };
  struct Step {
    const char* name;
    std::function<void()> change;
    std::size_t count;
    bool description;
    std::string query;
  };
  // The order matters, because one filter lives through all steps and the strings keep their
  // changes. "harm" finds item 1 through "Wide Harmony", then nothing once d reads "Wide Chorus";
  // "chorus" finds it only while the description is present.
  const Step steps[] = {
      {"first call", [] {}, 3, true, "VOC"},
      {"same again", [] {}, 3, true, "VOC"},
      {"label rewritten in place", [&] { a = "Lead Guitar"; }, 3, true, "VOC"},
      {"description matches", [] {}, 3, true, "harm"},
      {"description rewritten", [&] { d = "Wide Chorus"; }, 3, true, "harm"},
      {"description dropped", [] {}, 3, false, "chorus"},
      {"description back", [] {}, 3, true, "chorus"},
      {"list shrunk", [] {}, 1, true, "lead"},
      {"list grown", [] {}, 3, true, "вок"},
      {"empty query", [] {}, 3, true, ""},
      {"query after an empty one", [&] { b = "Vocal drums"; }, 3, true, "voc"},
  };
  velt_kit::SelectFilter kept;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    st.change();
    const std::vector<velt_kit::SelectItem> now = items(st.count, st.description);
    // The free function keeps nothing between calls, so it serves as the reference for the filter
    // that does.
    EXPECT_EQ(kept.visible(now, st.query), velt_kit::select_visible_items(now, st.query));
  }
  // Spot checks that the comparison above compares something.
  EXPECT_EQ(kept.visible(items(3, true), "VOC"), std::vector<std::size_t>{1});
  // After the steps a is "Lead Guitar" and b is "Vocal drums", which is why "VOC" above finds item
  // 1 alone.
  EXPECT_EQ(kept.visible(items(3, true), "Вок"), std::vector<std::size_t>{2});
  EXPECT_EQ(kept.visible(items(3, false), "chorus"), std::vector<std::size_t>{});
}

TEST(Select, PopupOpensWithFocusedSearchAndClosesOnAClickBesideIt) {
  SelectScene s;
  s.run();
  s.query = "old";
  // The rectangle comes from the run above; before a first run there is nothing to aim at.
  s.h.click_at(s.response.rect.center());
  s.run();
  ASSERT_TRUE(s.open());
  EXPECT_EQ(s.query, "");  // emptied on opening
  // Typed without clicking the search row first, so the text arrives only if opening the popup
  // focused it.
  s.h.text("VOC");
  s.run();
  EXPECT_EQ(s.query, "VOC");
  EXPECT_NE(s.h.widget_labelled("Harmony"), nullptr);
  EXPECT_EQ(s.h.widget_labelled("Drums"), nullptr);
  // An item renamed while the popup is open is filtered by its new name.
  s.items[1].label = "Vocoder";
  s.run();
  EXPECT_NE(s.h.widget_labelled("Vocoder"), nullptr);
  s.items[1].label = "Drums";
  // Escape empties the query; the popup stays.
  s.h.key_tap(ui_core::Key::Escape);
  s.run();
  EXPECT_EQ(s.query, "");
  EXPECT_TRUE(s.open());
  // A click in the search row keeps it open, a click beside it closes it.
  s.h.click_at({40, 28 + 7 + 2 + 12});
  s.run();
  EXPECT_TRUE(s.open());
  s.h.click_at({600, 500});
  s.run();
  EXPECT_FALSE(s.open());
}

TEST(Select, ArrowsMoveTheSelectionAndAClickOnAnOptionChoosesAndCloses) {
  SelectScene s;
  s.run();
  s.h.click_at(s.response.rect.center());
  s.run();
  ASSERT_TRUE(s.open());
  // The arrow moves the selection from 0 to 1 and leaves the popup open; only the click on an
  // option below closes it.
  s.h.key_tap(ui_core::Key::ArrowDown);
  s.run();
  EXPECT_EQ(s.selection, 1u);
  EXPECT_TRUE(s.response.changed);
  EXPECT_TRUE(s.open());
  const ui_core::WidgetRecord* harmony = s.h.widget_labelled("Harmony");
  ASSERT_NE(harmony, nullptr);
  s.h.click_at(harmony->rect.center());
  s.run();
  EXPECT_EQ(s.selection, 2u);
  EXPECT_FALSE(s.open());
}

}  // namespace fields_test
