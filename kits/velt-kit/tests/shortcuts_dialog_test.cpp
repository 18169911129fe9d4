/*
 * Checks the shortcuts dialog from its text helpers up to the finished window. The first tests
 * cover splitting and rewriting key texts, drawing and measuring key caps, filtering rows and the
 * column arithmetic, often comparing a computed width or list with what is really drawn. The later
 * ones run the whole dialog frame by frame. Its query and chosen category live in the context's
 * memory under ids derived from the dialog's id, so tests can set them directly or reach them by
 * clicks and typing. Input given between frames is seen by the next frame, and changed heights
 * need a few more to settle.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "velt-kit/desktop/shortcuts_dialog.hpp"
#include "velt-kit/texts/language.hpp"
#include "widget_scene.hpp"

namespace shortcuts_dialog_test {

namespace {

TEST(ShortcutKeys, SplitIntoKeyNames) {
  struct Case {
    std::string_view alternative;
    std::vector<std::string_view> keys;
  };
  // A plus sign is both separator and key name. Two at the end mean the plus key, so "Ctrl++"
  // gives "Ctrl" and "+", while the single one ending "Ctrl+" only leaves an empty piece, which is
  // dropped. The result is never empty: a text with no usable piece comes back whole, even the
  // empty text.
  const Case cases[] = {
      {"Ctrl+Z", {"Ctrl", "Z"}},
      {"Ctrl + Shift + Z", {"Ctrl", "Shift", "Z"}},
      {"Ctrl++", {"Ctrl", "+"}},
      {"Shift + Ctrl ++", {"Shift", "Ctrl", "+"}},
      {"++", {"+"}},
      {"+", {"+"}},
      {"", {""}},
      {"Ctrl+", {"Ctrl"}},
      {"+ +", {"+ +"}},  // nothing left after dropping empty pieces: the text itself
      {"F1", {"F1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(velt_kit::split_shortcut_keys(c.alternative), c.keys) << c.alternative;
}

TEST(ShortcutKeys, PlatformTextReplacesMacNamesInOrder) {
  struct Case {
    std::string_view keys, shown;
  };
  // The pair "Ctrl / Cmd" is replaced as a whole first, otherwise "Ctrl / Cmd + Z" would become
  // "Ctrl / Ctrl + Z". The pair is looked for in the original text only: "Cmd / Cmd+K" turns into
  // "Ctrl / Ctrl+K" and is not shortened again.
  const Case cases[] = {
      {"Ctrl / Cmd + Z", "Ctrl + Z"},
      {"Ctrl/Cmd+S", "Ctrl+S"},
      {"Cmd+Shift+Z", "Ctrl+Shift+Z"},
      {"Cmd", "Ctrl"},
      {"Cmd / Cmd+K", "Ctrl / Ctrl+K"},
      {"Option+Drag", "Alt+Drag"},
      {"Shift+Option", "Shift+Alt"},
      {"Ctrl / ⌘ + Z", "Ctrl / ⌘ + Z"},  // names it does not know stay as written
      {"1 / F1", "1 / F1"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(velt_kit::platform_shortcut_text(c.keys), c.shown) << c.keys;
}

// The caps drawn for a keys text, in order, with the separators between them.
std::vector<std::string> drawn_caps(std::string_view keys) {
  velt_test::Scene s;
  s.frame([&](ui_core::Region& r) {
    ui_core::Region row = r.child(ui_core::Layout::left_to_right(), velt_kit::Rect{{10, 10}, {400, 34}});
    key_caps_ui(row, s.theme, velt_kit::platform_shortcut_text(keys), 0.0f);
  });
  std::vector<std::string> out;
  std::vector<ui_core::TextRecord> texts = s.h.last().texts;
  // Texts need not be recorded in reading order, so they are sorted by their left edge, which is
  // the order a reader sees in a single row.
  std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.rect.min.x < b.rect.min.x; });
  for (const auto& t : texts) out.push_back(t.text);
  return out;
}

TEST(ShortcutKeys, CapsAndSeparatorsAsDrawn) {
  // A slash separates alternatives and a plus separates the keys of one alternative. In "Ctrl++"
  // the first plus drawn is the separator and the second the key's own cap.
  EXPECT_EQ(drawn_caps("Ctrl / Cmd + Z"), (std::vector<std::string>{"Ctrl", "+", "Z"}));
  EXPECT_EQ(drawn_caps("1 / F1"), (std::vector<std::string>{"1", "/", "F1"}));
  EXPECT_EQ(drawn_caps("Ctrl++"), (std::vector<std::string>{"Ctrl", "+", "+"}));
  EXPECT_EQ(drawn_caps("+"), (std::vector<std::string>{"+"}));
  EXPECT_EQ(drawn_caps("Ctrl / ⌘ + Z"), (std::vector<std::string>{"Ctrl", "/", "⌘", "+", "Z"}));
  // One alternative draws exactly the keys split_shortcut_keys names, "+" between them.
  for (const std::string_view alt : {"Ctrl + Shift + Z", "Shift + Ctrl ++", "++", "Ctrl+", "+ +", " F1 "}) {
    std::vector<std::string> want;
    for (const std::string_view k : velt_kit::split_shortcut_keys(alt)) {
      // The separator goes before every key but the first, so a single key such as "F1" gets none.
      if (!want.empty()) want.emplace_back("+");
      want.emplace_back(k);
    }
    EXPECT_EQ(drawn_caps(alt), want) << alt;
  }
}

TEST(ShortcutKeys, WidthMatchesWhatTheCapsTake) {
  // The samples mix one and several alternatives, a plus key, a symbol and long names, because the
  // measuring function has to add up caps, gaps and separators just as the drawing does.
  for (const std::string_view keys : {"Ctrl / Cmd + Z", "1 / F1", "Ctrl++", "Space", "Ctrl / ⌘ + Z", "Shift + Alt + ArrowDown"}) {
    velt_test::Scene s;
    float measured = 0, drawn = 0;
    s.frame([&](ui_core::Region& r) {
      const std::string shown = velt_kit::platform_shortcut_text(keys);
      measured = velt_kit::shortcut_keys_width(r.context(), shown);
      // The row is 780 wide, far more than the samples need, so the used width is that of the caps
      // and not of the space given.
      ui_core::Region row = r.child(ui_core::Layout::left_to_right(), velt_kit::Rect{{10, 10}, {790, 34}});
      key_caps_ui(row, s.theme, shown, 1.0f);
      drawn = row.used_rect().width();
    });
    EXPECT_NEAR(measured, drawn, 0.01f) << keys;
  }
  // Measuring needs a context with a running frame, hence a scene even though nothing is drawn.
  velt_test::Scene s;
  s.frame([&](ui_core::Region& r) {
    // A one-letter key is 26 wide at least.
    EXPECT_EQ(velt_kit::shortcut_keys_width(r.context(), "Z"), 26.0f);
  });
}

const velt_kit::ShortcutRow kTools[] = {{"1 / F1", "Select"}, {"2 / F2", "Pitch"}};
const velt_kit::ShortcutRow kPlayback[] = {{"Space", "Play / Pause"}, {"L", "Loop"}};
// Each row here exercises one path of the filter: a text whose displayed form differs from the
// written one, a name replaced for display, and a label that needs case folding beyond ASCII.
const velt_kit::ShortcutRow kEdit[] = {
    {"Ctrl / Cmd + Z", "Undo"}, {"Option+Drag", "Duplicate"}, {"Ctrl+K", "Über-Quantize"}};
const velt_kit::ShortcutCategory kCategories[] = {
    {"Tools", kTools, 100}, {"Playback", kPlayback, 104}, {"Edit", kEdit, 115}};

// Flattens the result to "title:label" strings, so that one comparison covers the rows, their
// order and the category they are listed under.
std::vector<std::string> shown_labels(const velt_kit::ShortcutMatches& m) {
  std::vector<std::string> out;
  for (const auto& c : m.categories)
    for (const auto& r : c.rows) out.push_back(std::string(c.title) + ":" + std::string(r.label));
  return out;
}

TEST(ShortcutFilter, MatchesTitleLabelKeysAndDisplayText) {
  struct Case {
    const char* query;
    std::optional<std::size_t> chosen;
    std::vector<std::string> shown;
  };
  // The query is trimmed, wide and no-break spaces included, and compared without regard to case.
  // "ctrl + z" does not occur in the written "Ctrl / Cmd + Z" but does in its displayed "Ctrl +
  // Z"; "option" is the reverse. "l" with category 1 chosen shows both rows, since the title
  // "Playback" already contains it.
  const Case cases[] = {
      {"", std::nullopt,
       {"Tools:Select", "Tools:Pitch", "Playback:Play / Pause", "Playback:Loop", "Edit:Undo", "Edit:Duplicate", "Edit:Über-Quantize"}},
      {"  UNDO\t", std::nullopt, {"Edit:Undo"}},
      {"\u3000undo\u00A0", std::nullopt, {"Edit:Undo"}},
      {"play", std::nullopt, {"Playback:Play / Pause", "Playback:Loop"}},  // the title takes the whole category
      {"alt", std::nullopt, {"Edit:Duplicate"}},                           // only its display text says Alt
      {"option", std::nullopt, {"Edit:Duplicate"}},                        // the keys as written
      {"ctrl + z", std::nullopt, {"Edit:Undo"}},                           // display text only
      {"f1", std::nullopt, {"Tools:Select"}},
      {"ÜBER", std::nullopt, {"Edit:Über-Quantize"}},
      {"xyz", std::nullopt, {}},
      {"", 1, {"Playback:Play / Pause", "Playback:Loop"}},
      {"undo", 0, {}},  // another category's row never shows while one is chosen
      {"l", 1, {"Playback:Play / Pause", "Playback:Loop"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shown_labels(velt_kit::filter_shortcuts(kCategories, c.query, c.chosen)), c.shown) << c.query;
  const velt_kit::ShortcutMatches edit = filter_shortcuts(kCategories, "undo", std::nullopt);
  ASSERT_EQ(edit.categories.size(), 1u);
  // The index is the position in the full list, not among the matches: Edit is the only category
  // left but still reports 2. The chosen category is stored by that same number.
  EXPECT_EQ(edit.categories[0].index, 2u);
  EXPECT_EQ(edit.categories[0].icon, 115);
  // Matched rows carry the displayed key text, so drawing and measuring need not rewrite it again.
  EXPECT_EQ(edit.categories[0].rows[0].keys, "Ctrl + Z");
}

// The key column is sized by the widest caps among the rows shown, as key_caps_ui draws them.
TEST(ShortcutKeys, WidestCapsIsTheWidestShownRowAsDrawn) {
  struct Case {
    const char* query;
    std::optional<std::size_t> chosen;
  };
  const Case cases[] = {{"", std::nullopt}, {"", 1}, {"undo", std::nullopt}, {"f", std::nullopt}, {"xyz", std::nullopt}};
  for (const Case& c : cases) {
    const velt_kit::ShortcutMatches matches = filter_shortcuts(kCategories, c.query, c.chosen);
    // Starting at 0 also gives the expected answer for "xyz", where no row is shown and the
    // measured width has to be 0.
    float drawn_widest = 0.0f;
    for (const velt_kit::ShownCategory& cat : matches.categories)
      for (const velt_kit::ShownShortcut& row : cat.rows) {
        // Every row gets its own scene, so the used width belongs to that row alone.
        velt_test::Scene s;
        s.frame([&](ui_core::Region& r) {
          ui_core::Region caps = r.child(ui_core::Layout::left_to_right(), velt_kit::Rect{{10, 10}, {790, 34}});
          key_caps_ui(caps, s.theme, row.keys, 0.0f);
          drawn_widest = std::max(drawn_widest, caps.used_rect().width());
        });
      }
    velt_test::Scene s;
    s.frame([&](ui_core::Region& r) {
      EXPECT_NEAR(velt_kit::widest_key_caps(r.context(), matches), drawn_widest, 0.01f) << c.query;
    });
  }
}

TEST(ShortcutList, KeyColumnAndKeyBox) {
  struct Column {
    float avail, widest, kc;
  };
  // The column follows the widest caps between 80 and an upper limit, which is 46 % of the width
  // held between 156 and 276. For 520 that limit is 239.2; for 800 it would be 368 and becomes
  // 276; for 100 it is 46 % of 240, or 110.4, and becomes 156. An unmeasured width falls back to
  // the smallest value.
  const Column columns[] = {
      {520, 40, 80},          // never narrower than 80
      {520, 200, 200},        // as wide as the widest caps
      {520, 400, 239.2f},     // 46 % of the width
      {800, 400, 276},        // never wider than 276
      {100, 300, 156},        // a narrow list counts as 240 wide, and 156 at least
      {NAN, 300, 156},
      {520, NAN, 80},
  };
  for (const Column& c : columns)
    EXPECT_FLOAT_EQ(velt_kit::shortcut_key_column(c.avail, c.widest), c.kc) << c.avail << " " << c.widest;

  struct Box {
    float left, right, kc, kw, lw, box_left, box_right;
  };
  // The box ends 8 inside the row, at 492 for a row of 500, and is the caps' width to the left of
  // that: 492 - 60 = 432. Caps of 300 are held to 200 + 8, giving 284. A label limit of 300 moves
  // the left side to 8 + 300 + 10 = 318. In the last case the left side is 192 - 30 = 162, and the
  // 40 minimum counts from there, giving 202.
  const Box boxes[] = {
      {0, 500, 200, 60, 264, 432, 492},   // as wide as the caps, at the row's right
      {0, 500, 200, 300, 264, 284, 492},  // at most the key column + 8
      {0, 500, 200, NAN, 264, 284, 492},  // an unmeasured width takes the column
      {0, 500, 200, 300, 300, 318, 492},  // never left of the label's limit + 10
      {0, 200, 80, 30, 100, 162, 202},    // at least 40 wide
  };
  for (const Box& b : boxes) {
    const velt_kit::KeyBoxSpan span = velt_kit::shortcut_key_box(b.left, b.right, b.kc, b.kw, b.lw);
    EXPECT_FLOAT_EQ(span.left, b.box_left) << b.kw << " " << b.lw;
    EXPECT_FLOAT_EQ(span.right, b.box_right) << b.kw << " " << b.lw;
  }
}

// ---- the dialog ----

struct DialogScene {
  velt_test::Scene s;
  // This is a view, so a test that puts its own categories here has to keep them, their rows and
  // their texts alive for as long as frames are drawn.
  std::span<const velt_kit::ShortcutCategory> categories = kCategories;
  ui_core::Id id = ui_core::Id::global("merrow-shortcuts-modal");
  velt_kit::Language language = velt_kit::Language::en;
  bool discard_next = false;
  // One entry is added per pass, which makes it visible when a close is reported in a pass that is
  // thrown away.
  std::vector<bool> results;  // per pass of the last frame
  bool closed = false;

  DialogScene() {
    s.theme.reduced_motion = true;
    // The screen and the root area must agree, and at 1000 wide they leave free space beside the
    // 620 wide dialog for clicks outside it.
    s.h.set_screen({{0, 0}, {1000, 800}});
    s.root = {{0, 0}, {1000, 800}};
  }
  const ui_core::FrameOutput& frame() {
    results.clear();
    return s.frame([&](ui_core::Region& r) {
      ui_core::Context& ctx = r.context();
      // The language is stored before the dialog is drawn, so its texts follow it within the same
      // pass.
      velt_kit::store_active_language(ctx, language);
      // Only the first pass asks to be discarded. Asking again in the repeated pass would leave no
      // kept pass to check.
      if (discard_next && ctx.pass_index() == 0) ctx.request_discard("test");
      velt_kit::ShortcutsDialog d;
      d.id = id;
      d.categories = categories;
      d.width = 620;
      // Each pass overwrites `closed`, so after the frame it holds the answer of the last pass,
      // the one that counts.
      closed = velt_kit::show_shortcuts_dialog(d, ctx);
      results.push_back(closed);
    });
  }
  // Writes the entry that the dialog itself reads, as if the text had been typed earlier; the next
  // frame filters by it.
  void set_query(std::string q) { s.h.context().memory().insert(id.child("dk-sc-query"), std::move(q)); }
  velt_kit::ShortcutSearch search() { return velt_kit::read_shortcut_search(s.h.context(), id, categories.size()); }
  // Chips are recognised by their toggle role, so this count holds only while the dialog has no
  // other toggles.
  std::size_t chips() const {
    return static_cast<std::size_t>(std::count_if(s.h.last().widgets.begin(), s.h.last().widgets.end(),
                                                  [](const auto& w) { return w.role == ui_core::Role::toggle; }));
  }
  // The list and the sheet's body each take their new height a frame after it changed.
  void settle() {
    for (int i = 0; i < 3; ++i) frame();
  }
  bool shows(std::string_view text) const { return s.text(text) != nullptr; }
};

TEST(ShortcutsDialog, DefaultTextsAndRows) {
  DialogScene d;
  d.frame();
  d.frame();
  EXPECT_TRUE(d.shows("Keyboard Shortcuts"));
  EXPECT_TRUE(d.shows("Quick reference for transport, editing, and navigation"));
  for (const char* label : {"Select", "Play / Pause", "Undo", "Duplicate"}) EXPECT_TRUE(d.shows(label)) << label;
  EXPECT_TRUE(d.shows("Alt")) << "Option is shown as Alt";
  EXPECT_FALSE(d.shows("Option"));
  // No row has "3" among its keys, and the other two categories have two rows each, so this text
  // can only be the count in the Edit header.
  EXPECT_TRUE(d.shows("3")) << "the Edit header counts its rows";
  EXPECT_EQ(d.chips(), 3u);
}

TEST(ShortcutsDialog, ChipsNarrowToOneCategoryAndAClickOnTheChosenOneReturns) {
  DialogScene d;
  d.frame();
  d.frame();
  // The chip is looked up again for every use, because its place and selected state belong to the
  // latest frame.
  const auto chip = [&](std::string_view title) { return d.s.h.widget_labelled(title); };
  ASSERT_NE(chip("Playback"), nullptr);
  d.s.h.click_at(chip("Playback")->rect.center());
  d.frame();
  EXPECT_EQ(d.search().chosen, 1u);
  // The click has already changed the stored choice; one more frame is needed for the chips to be
  // drawn with it.
  d.frame();
  EXPECT_TRUE(chip("Playback")->selected);
  EXPECT_FALSE(chip("Tools")->selected);
  EXPECT_TRUE(d.shows("Loop"));
  EXPECT_FALSE(d.shows("Undo"));
  EXPECT_FALSE(d.shows("Select"));

  // A query that matches another category still shows nothing of it.
  d.set_query("undo");
  d.frame();
  EXPECT_FALSE(d.shows("Undo"));
  EXPECT_TRUE(d.shows("No shortcuts match “undo”."));
  d.set_query("");

  // This frame brings the list back without the query, so that the chip is clicked where it is
  // now.
  d.frame();
  d.s.h.click_at(chip("Playback")->rect.center());
  d.frame();
  EXPECT_EQ(d.search().chosen, std::nullopt);
  // Going from one category back to three makes the list grow, and rows such as "Undo" may not be
  // visible until the heights have followed.
  d.settle();
  EXPECT_TRUE(d.shows("Undo"));

  DialogScene one;
  one.categories = std::span<const velt_kit::ShortcutCategory>(kCategories, 1);
  one.frame();
  one.frame();
  EXPECT_EQ(one.chips(), 0u) << "no chips for a single category";
  EXPECT_TRUE(one.shows("Select"));
}

TEST(ShortcutsDialog, TypingAltFindsTheOptionRow) {
  DialogScene d;
  d.frame();
  d.frame();
  const auto* field = d.s.h.widget_labelled("Filter shortcuts or keys…");
  ASSERT_NE(field, nullptr);
  // The click gives the field the focus, which takes a frame; text sent before that would not
  // reach it.
  d.s.h.click_at(field->rect.center());
  d.frame();
  d.s.h.text("alt");
  d.frame();
  EXPECT_EQ(d.search().query, "alt");
  EXPECT_TRUE(d.shows("Duplicate")) << "filtered again in the frame of the edit";
  EXPECT_FALSE(d.shows("Undo"));
}

TEST(ShortcutsDialog, NoMatchTextAndClearInTwoLanguages) {
  struct Case {
    velt_kit::Language language;
    const char* message;
    const char* clear;
  };
  for (const Case& c : {Case{velt_kit::Language::en, "No shortcuts match “zzz”.", "Clear"},
                        Case{velt_kit::Language::zh_cn, "未找到包含“zzz”的快捷键。", "清空"}}) {
    DialogScene d;
    d.language = c.language;
    // The blanks around the query are stored with it but must not appear in the quoted message.
    d.set_query("  zzz ");
    d.frame();
    d.frame();
    EXPECT_TRUE(d.shows(c.message)) << language_code(c.language);
    const auto* clear = d.s.h.widget_labelled(c.clear);
    ASSERT_NE(clear, nullptr) << language_code(c.language);
    EXPECT_EQ(clear->role, ui_core::Role::button);
    d.s.h.click_at(clear->rect.center());
    d.frame();
    // The click empties the stored query at once, while the full list needs the settling frames
    // below.
    EXPECT_EQ(d.search().query, "");
    d.settle();
    EXPECT_TRUE(d.shows("Undo"));
  }
}

TEST(ShortcutsDialog, EmptyStatesWithoutAQuery) {
  // An array cannot have zero length in C++, so the empty category is a view of no rows over an
  // array of one.
  const velt_kit::ShortcutRow none[] = {{"X", "Nothing"}};
  const velt_kit::ShortcutCategory cats[] = {{"Tools", kTools, 100},
                                             {"Empty", std::span<const velt_kit::ShortcutRow>(none, 0), 1}};
  DialogScene chosen;
  chosen.categories = cats;
  // Choosing the category without rows reaches the empty state with no query, and "Clear" has to
  // appear because of the choice alone.
  chosen.s.h.context().memory().insert(chosen.id.child("dk-sc-cat"), std::size_t{1});
  chosen.frame();
  chosen.frame();
  EXPECT_TRUE(chosen.shows("No matching results"));
  EXPECT_NE(chosen.s.h.widget_labelled("Clear"), nullptr) << "a chosen category can be cleared";

  DialogScene nothing;
  // With neither a query nor a choice there is nothing to undo, so the message stands without a
  // button.
  nothing.categories = {};
  nothing.frame();
  nothing.frame();
  EXPECT_TRUE(nothing.shows("No matching results"));
  EXPECT_EQ(nothing.s.h.widget_labelled("Clear"), nullptr);

  // A stored category beyond the list reads as all of them.
  DialogScene stale;
  // There are three categories, so a stored 7 can only come from a longer list. It must not be
  // used as an index.
  stale.s.h.context().memory().insert(stale.id.child("dk-sc-cat"), std::size_t{7});
  stale.frame();
  EXPECT_EQ(stale.search().chosen, std::nullopt);
  EXPECT_TRUE(stale.shows("Undo"));
}

TEST(ShortcutsDialog, EscapeInADiscardedPassClosesOnceAndClearsTheSearch) {
  DialogScene d;
  d.frame();
  d.frame();
  // Both the query and the category are set beforehand, so that the close has something to clear
  // in each.
  d.set_query("loop");
  d.s.h.context().memory().insert(d.id.child("dk-sc-cat"), std::size_t{1});
  d.frame();
  d.discard_next = true;
  // The frame runs two passes and both see the same key press. Reporting the close in the first
  // would lose it with the discarded pass, and clearing the search there could spoil the second.
  d.s.h.key_tap(ui_core::Key::Escape);
  d.frame();
  EXPECT_EQ(d.results, (std::vector<bool>{false, true})) << "nothing in the discarded pass, once in the kept one";
  EXPECT_TRUE(d.closed);
  d.discard_next = false;
  const velt_kit::ShortcutSearch after = d.search();
  EXPECT_EQ(after.query, "");
  EXPECT_EQ(after.chosen, std::nullopt);
  // The scene goes on showing the dialog after the close, so a key press or close state left over
  // would be reported a second time here.
  d.frame();
  EXPECT_FALSE(d.closed) << "reported once";
}

TEST(ShortcutsDialog, ClosingByTheHeaderButtonOrAnOutsideClick) {
  DialogScene d;
  d.frame();
  d.frame();
  const auto* close = d.s.h.widget_labelled("Close");
  ASSERT_NE(close, nullptr);
  d.s.h.click_at(close->rect.center());
  d.frame();
  EXPECT_TRUE(d.closed);
  // The dialog is still being shown, so these frames open it again before the second way of
  // closing is tried.
  d.frame();
  d.frame();
  d.s.h.click_at({5, 5});
  d.frame();
  EXPECT_TRUE(d.closed);
  // A caller that stops showing it without a close keeps the search for the next opening.
  d.set_query("pitch");
  d.frame();
  // A frame without the dialog stands for a caller that simply stops showing it. Only a reported
  // close clears the search.
  d.s.frame([](ui_core::Region&) {});
  d.frame();
  EXPECT_EQ(d.search().query, "pitch");
}

}  // namespace

namespace {

// The filter's result is kept between frames; texts changed in place, or moved to other
// storage, are filtered afresh.
TEST(ShortcutsDialog, RowsChangedBetweenFramesAreFilteredAfresh) {
  std::string label = "Select";
  std::string keys = "1";
  // The rows hold views into `label` and `keys`, so assigning to those strings changes the row
  // without touching the row itself.
  std::vector<velt_kit::ShortcutRow> rows{{keys, label}, {"2", "Draw"}};
  std::vector<velt_kit::ShortcutCategory> cats{{"Tools", rows, 100}};
  DialogScene d;
  d.categories = cats;
  d.set_query("sel");
  d.settle();
  EXPECT_TRUE(d.shows("Select"));
  EXPECT_FALSE(d.shows("Draw"));
  // "Select" and "Chosen" both have six letters, so address and length stay equal and only the
  // characters differ. A kept result that compared views by address and length would go on showing
  // the row for "sel".
  label = "Chosen";  // same length: the same storage
  d.settle();
  EXPECT_FALSE(d.shows("Chosen"));
  keys = "S";  // the keys now match a query of "s"
  d.set_query("s");
  d.settle();
  EXPECT_TRUE(d.shows("Chosen"));
  // A query filtered a moment ago, asked again after the texts changed in place.
  d.set_query("h");
  d.settle();
  EXPECT_TRUE(d.shows("Chosen"));
  d.set_query("d");
  d.settle();
  EXPECT_TRUE(d.shows("Draw"));
  // "h" was answered with this row earlier. Neither "Picked" nor "X" contains it, so a result
  // remembered for that query would wrongly bring the row back.
  label = "Picked";
  keys = "X";
  d.set_query("h");
  d.settle();
  EXPECT_FALSE(d.shows("Picked"));
  label = "Chosen";
  keys = "S";
  d.set_query("s");
  d.settle();
  EXPECT_TRUE(d.shows("Chosen"));
  // The same texts in new storage: the rows point there.
  std::vector<std::string> copies{"Chosen", "S"};
  std::vector<velt_kit::ShortcutRow> moved{{copies[1], copies[0]}};
  std::vector<velt_kit::ShortcutCategory> moved_cats{{"Tools", moved, 100}};
  d.categories = moved_cats;
  // The old rows are emptied and the old label overwritten with text of equal length, so a kept
  // result still pointing at the former storage would draw "xxxxxx" in place of "Chosen".
  rows.clear();
  label = "xxxxxx";
  d.settle();
  EXPECT_TRUE(d.shows("Chosen"));
  EXPECT_FALSE(d.shows("xxxxxx"));
}

}  // namespace

}  // namespace shortcuts_dialog_test
