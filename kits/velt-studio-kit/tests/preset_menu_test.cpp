// The preset menu in scripted frames: the buttons each slot state shows and what they
// return, the popup's groups, headers, check marks, size, pointer and keyboard choices, and
// names from outside (invalid UTF-8, long names).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui-core/area.hpp"
#include "ui-core/region.hpp"
#include "ui-core/utf8.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/texts/texts.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-studio-kit/preset_menu.hpp"

namespace preset_menu_test {

// Drives the preset menu through a headless harness and checks what it paints, which widgets it
// describes and which action it returns. A scene holds the menu's state; a test changes that
// state, runs frames, finds a widget by its label, clicks it or sends keys, then reads the
// collected actions. Input takes effect only when a frame runs, so each click or key is followed
// by frames before anything is checked. Popup tests build on the same steps, with opening the
// popup as a first click that is itself reported. A few tests call the label, name and width
// helpers directly.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct MenuScene {
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  velt_studio_kit::PresetMenu menu;
  // Edit this list rather than the menu's own, which is overwritten from it at the start of each
  // frame.
  std::vector<velt_studio_kit::PresetEntry> entries;
  ui_core::Layout layout = ui_core::Layout::top_down();
  std::vector<velt_studio_kit::PresetMenuAction> actions;

  // Starts as an installed, attached plug-in in the inline layout, without entries. The preset
  // button therefore stays away until a test adds some.
  explicit MenuScene(velt_kit::Language language = velt_kit::Language::en) {
    menu =
        velt_studio_kit::preset_menu_new(velt_kit::preset_menu_texts("tessarynth-slot", language));
    menu.plugin_name = "Tessarynth";
    menu.installed = true;
    menu.attached = true;
    menu.inline_layout = true;
  }

  // The action of the kept pass (a frame may run twice).
  const ui_core::FrameOutput& frame() {
    menu.entries = entries;
    velt_studio_kit::PresetMenuAction kept;
    const ui_core::FrameOutput& out = h.frame([&](ui_core::Context& ctx) {
      velt_kit::Theme theme = velt_kit::theme_dark_defaults();
      theme.reduced_motion = true;
      velt_kit::install_theme(theme, ctx);
      // The popup's id is derived from this region id, so popup_open() has to use the same
      // "toolbar".
      ui_core::Region root(ctx, ui_core::Id::global("toolbar"), {{0, 0}, {800, 600}}, layout);
      kept = velt_studio_kit::preset_menu_ui(menu, root);
    });
    // Frames without an action are not recorded, so the size of the list counts activations and
    // not frames.
    if (kept.code != velt_studio_kit::PresetMenuCode::none) actions.push_back(kept);
    return out;
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }

  // The first record with this label and role in the last frame, or null. Look it up again after
  // running more frames, since the records are those of the latest one.
  const ui_core::WidgetRecord* widget(std::string_view label,
                                      ui_core::Role role = ui_core::Role::button) const {
    for (const ui_core::WidgetRecord& w : h.last().widgets)
      if (w.label == label && w.role == role) return &w;
    return nullptr;
  }
  // A popup row: the last record of the label (the preset button may carry the same name).
  const ui_core::WidgetRecord* row(std::string_view label) const {
    const auto& ws = h.last().widgets;
    for (auto it = ws.rbegin(); it != ws.rend(); ++it)
      if (it->label == label) return &*it;
    return nullptr;
  }
  // The popup's panel: the widest filled shape around the row.
  ui_core::Rect panel_around(const ui_core::WidgetRecord& row) const {
    // Starts from an empty rectangle, which is also the result when no filled shape contains the
    // row's centre.
    ui_core::Rect best{};
    for (const ui_core::ShapeRecord& sh : h.last().shapes)
      if (sh.kind == ui_core::ShapeKind::rect_filled && sh.rect.contains(row.rect.center()) &&
          sh.rect.width() > best.width())
        best = sh.rect;
    return best;
  }
  // Labels of the popup's headers and rows, in paint order.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const ui_core::TextRecord& t : h.last().texts) out.push_back(t.text);
    return out;
  }
  bool popup_open() {
    return h.context().is_popup_open(
        velt_studio_kit::preset_popup_id(ui_core::Id::global("toolbar"), menu));
  }

  // Reads the position from the last frame, so at least one frame must have run before. The two
  // frames after the click let the menu handle it and then show the result. A failed assertion
  // here ends this helper, not the test that called it.
  void click(std::string_view label, ui_core::Role role = ui_core::Role::button) {
    const ui_core::WidgetRecord* w = widget(label, role);
    ASSERT_NE(w, nullptr) << label;
    h.click_at(w->rect.center());
    frames(2);
  }
  // Clicks the preset button, which is labelled with the current preset or, without one, the word
  // for presets. Pass the label when the shown name differs from the stored one. The click leaves
  // a preset_button action in the list, so tests that count later actions clear it first.
  void open_popup(std::optional<std::string_view> button_label = std::nullopt) {
    frames(2);
    click(button_label.value_or(
        menu.current_preset.value_or(menu.text(velt_kit::PresetMenuSlot::preset))));
    ASSERT_TRUE(popup_open());
  }
};

// Builds entries outside the user group, with values counting up from 100 in list order. The
// second entry is therefore 101, which the keyboard tests rely on.
std::vector<velt_studio_kit::PresetEntry> factory(
    std::initializer_list<std::pair<const char*, const char*>> names) {
  std::vector<velt_studio_kit::PresetEntry> out;
  std::uint64_t value = 100;
  for (const auto& [name, category] : names) out.push_back({name, category, value++, false});
  return out;
}

// ---- the slot states ----

TEST(PresetMenuSlots, NotInstalledAndScanningShowsTheScanningTextDisabledAndReturnsNothing) {
  MenuScene s;
  s.menu.installed = false;
  s.menu.attached = false;
  s.menu.scanning = true;
  s.entries = factory({{"Warm", "Pop"}});
  s.frames(2);
  const ui_core::WidgetRecord* main = s.widget(s.menu.text(velt_kit::PresetMenuSlot::scanning));
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(main->enabled);
  // The button is disabled, so the click must report nothing.
  s.h.click_at(main->rect.center());
  s.frames(2);
  EXPECT_TRUE(s.actions.empty());
  // Not installed: no toggle and no preset button either.
  EXPECT_EQ(s.widget("Preset"), nullptr);
  EXPECT_EQ(s.widget("Bypass"), nullptr);
}

TEST(PresetMenuSlots, MainButtonByState) {
  struct Case {
    bool installed, attached, rack_open, scanning;
    std::string_view label;
    velt_studio_kit::PresetMenuCode code;
  };
  // The plug-in's name labels two different states: it opens the rack when attached and adds the
  // plug-in when not. Only the returned code tells them apart.
  const Case cases[] = {
      {true, true, true, false, "Close Rack", velt_studio_kit::PresetMenuCode::close_rack},
      {true, true, false, false, "Tessarynth", velt_studio_kit::PresetMenuCode::open_rack},
      {true, false, false, false, "Tessarynth", velt_studio_kit::PresetMenuCode::add_plugin},
      {false, false, false, false, "Unavailable", velt_studio_kit::PresetMenuCode::rescan},
  };
  for (const Case& c : cases) {
    // A new scene for each case keeps the list down to the one click made here.
    MenuScene s;
    s.menu.installed = c.installed;
    s.menu.attached = c.attached;
    s.menu.rack_open = c.rack_open;
    s.menu.scanning = c.scanning;
    s.frames(2);
    s.click(c.label);
    ASSERT_EQ(s.actions.size(), 1u) << c.label;
    EXPECT_EQ(s.actions[0], (velt_studio_kit::PresetMenuAction{c.code, 0})) << c.label;
  }
}

TEST(PresetMenuSlots, BypassToggleNamesItsActionAndGivesThree) {
  MenuScene s;
  s.frames(2);
  ASSERT_NE(s.widget("Bypass"), nullptr);  // active: the toggle offers bypassing
  // The label names what a click will do, while the selected flag tells the present state. An
  // active plug-in thus shows "Bypass" and selected.
  EXPECT_TRUE(s.widget("Bypass")->selected);
  s.click("Bypass");
  ASSERT_EQ(s.actions.size(), 1u);
  EXPECT_EQ(s.actions[0].code, velt_studio_kit::PresetMenuCode::toggle_bypass);
  // The state is set by hand here; the label then becomes "Active" and the flag goes off.
  s.menu.bypassed = true;
  s.frames(2);
  ASSERT_NE(s.widget("Active"), nullptr);
  EXPECT_FALSE(s.widget("Active")->selected);
}

TEST(PresetMenuSlots, NoEntriesOrPresetsDisabledMeansNoPresetButton) {
  MenuScene s;
  s.frames(2);
  EXPECT_EQ(s.widget("Preset"), nullptr);
  s.entries = factory({{"Warm", "Pop"}});
  s.frames(2);
  EXPECT_NE(s.widget("Preset"), nullptr);
  // The entries are still there, so this shows that the switch alone removes the button.
  s.menu.presets_enabled = false;
  s.frames(2);
  EXPECT_EQ(s.widget("Preset"), nullptr);
}

TEST(PresetMenuSlots, RightToLeftRowKeepsTheLeftToRightOrder) {
  // Left edges of the bypass toggle, preset button and main button, one set for each direction.
  float ltr[3] = {}, rtl[3] = {};
  for (const bool reversed : {false, true}) {
    MenuScene s;
    s.layout = reversed ? ui_core::Layout::right_to_left() : ui_core::Layout::left_to_right();
    s.entries = factory({{"Warm", "Pop"}});
    s.frames(2);
    float* x = reversed ? rtl : ltr;
    ASSERT_NE(s.widget("Bypass"), nullptr);
    ASSERT_NE(s.widget("Preset"), nullptr);
    ASSERT_NE(s.widget("Tessarynth"), nullptr);
    x[0] = s.widget("Bypass")->rect.min.x;
    x[1] = s.widget("Preset")->rect.min.x;
    x[2] = s.widget("Tessarynth")->rect.min.x;
  }
  EXPECT_LT(ltr[0], ltr[1]);
  EXPECT_LT(ltr[1], ltr[2]);
  EXPECT_LT(rtl[0], rtl[1]);
  EXPECT_LT(rtl[1], rtl[2]);
  // The region is 800 wide, so a row starting past 400 lies wholly in its right half.
  EXPECT_GT(rtl[0], 400.0f);  // laid out from the right edge
}

TEST(PresetMenuSlots, CardStateTexts) {
  struct Case {
    bool installed, attached, bypassed, scanning;
    std::string_view state;
  };
  // An installed plug-in that is not attached shows its format. Among those not installed,
  // scanning decides between the two texts.
  const Case cases[] = {
      {true, false, false, false, "VST3"},       {true, true, false, false, "Active"},
      {true, true, true, false, "Bypass"},       {false, false, false, true, "Scanning…"},
      {false, false, false, false, "Unavailable"},
  };
  for (const Case& c : cases) {
    MenuScene s;
    s.menu.inline_layout = false;
    s.menu.installed = c.installed;
    s.menu.attached = c.attached;
    s.menu.bypassed = c.bypassed;
    s.menu.scanning = c.scanning;
    s.frames(2);
    const auto t = s.texts();
    ASSERT_GE(t.size(), 2u);
    // Texts come in paint order, so the card must draw the name first and the state second.
    EXPECT_EQ(t[0], "Tessarynth");
    EXPECT_EQ(t[1], c.state);
  }
}

TEST(PresetMenuSlots, CardButtonsAndStatusLine) {
  MenuScene s;
  s.menu.inline_layout = false;
  s.menu.status_text = "Plug-in failed to load";
  s.frames(2);
  for (const char* label : {"Open Rack", "Bypass", "Remove"}) EXPECT_NE(s.widget(label), nullptr) << label;
  const auto t = s.texts();
  EXPECT_NE(std::find(t.begin(), t.end(), "Plug-in failed to load"), t.end());
  s.click("Remove");
  ASSERT_EQ(s.actions.size(), 1u);
  EXPECT_EQ(s.actions[0].code, velt_studio_kit::PresetMenuCode::remove_plugin);
}

// ---- the popup ----

TEST(PresetPopup, CategoryHeadersFollowTheLastHeadedCategory) {
  MenuScene s;
  // A gets the Pop header and B shares it; C gets Rock. D has no category and so no header, and it
  // does not reset the last one, so E continues under Rock.
  s.entries = factory({{"A", "Pop"}, {"B", "Pop"}, {"C", "Rock"}, {"D", ""}, {"E", "Rock"}});
  s.open_popup();
  const auto t = s.texts();
  // Position in paint order. A text that was not painted gives t.size(), which is past every real
  // position.
  const auto at = [&](std::string_view x) { return std::find(t.begin(), t.end(), x) - t.begin(); };
  EXPECT_EQ(std::count(t.begin(), t.end(), "Pop"), 1);
  EXPECT_EQ(std::count(t.begin(), t.end(), "Rock"), 1);
  EXPECT_LT(at("Pop"), at("A"));
  EXPECT_LT(at("B"), at("Rock"));
  EXPECT_LT(at("Rock"), at("C"));
  EXPECT_LT(at("D"), at("E"));  // no second Rock header before E
  EXPECT_EQ(std::count(t.begin(), t.end(), "User Presets"), 0);
}

TEST(PresetPopup, UserGroupFirstThenFactoryEntries) {
  MenuScene s;
  s.entries = factory({{"Factory", "Pop"}});
  // Added last on purpose: the user group must come first whatever the order of the list.
  s.entries.push_back({"Mine", "", 7, true});
  s.open_popup();
  const auto t = s.texts();
  const auto at = [&](std::string_view x) { return std::find(t.begin(), t.end(), x) - t.begin(); };
  EXPECT_LT(at("User Presets"), at("Mine"));
  EXPECT_LT(at("Mine"), at("Pop"));
  EXPECT_LT(at("Pop"), at("Factory"));
}

TEST(PresetPopup, CategoryWordsByLanguage) {
  struct Case {
    std::string_view word;
    std::uint8_t language;
    std::string_view shown;
  };
  // Only an exact word is translated: "voice" in lower case and "Broadcast " with a trailing space
  // come back unchanged. Language numbers without a translation, here 10 and 255, also give the
  // word itself, and an empty category stays empty.
  const Case cases[] = {
      {"Voice", 5, "Sprache"}, {"voice", 5, "voice"},     {"Voice", 0, "Voice"},  {"Choir", 8, "Coral"},
      {"Rock", 1, "摇滚 / 现场"}, {"User", 9, "Мои"},        {"Voice", 10, "Voice"}, {"Voice", 255, "Voice"},
      {"Choir", 10, "Choir"},  {"Broadcast ", 5, "Broadcast "}, {"", 5, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(velt_studio_kit::preset_category_label(c.word, c.language), c.shown)
        << c.word << " " << int(c.language);

  // The same rule seen through the popup: the exact word appears only in German, the lower-case
  // one as it was given.
  MenuScene de(velt_kit::Language::de);
  de.entries = factory({{"A", "Voice"}, {"B", "voice"}});
  de.open_popup();
  const auto t = de.texts();
  EXPECT_NE(std::find(t.begin(), t.end(), "Sprache"), t.end());
  EXPECT_NE(std::find(t.begin(), t.end(), "voice"), t.end());
  EXPECT_EQ(std::find(t.begin(), t.end(), "Voice"), t.end());

  for (const std::uint8_t language : {std::uint8_t{10}, std::uint8_t{255}}) {
    MenuScene s;
    // Sets the raw number past what the catalogue knows; the popup must still open and show the
    // English header.
    s.menu.language = language;
    s.entries = factory({{"A", "Voice"}});
    s.open_popup();
    const auto words = s.texts();
    EXPECT_NE(std::find(words.begin(), words.end(), "Voice"), words.end()) << int(language);
  }
}

TEST(PresetPopup, CurrentPresetIsCheckedIgnoringAsciiCaseOnly) {
  struct Case {
    std::string_view current;
    bool checked;
  };
  // ASCII letters match in either case. A trailing space or an ö in place of the o makes it a
  // different name, so nothing is checked.
  const Case cases[] = {{"warm VOCAL", true}, {"Warm Vocal", true}, {"Warm Vocal ", false}, {"Warm Vöcal", false}};
  for (const Case& c : cases) {
    MenuScene s;
    s.entries = factory({{"Warm Vocal", "Pop"}, {"Other", "Pop"}});
    s.menu.current_preset = c.current;
    s.open_popup();
    // Uses row() because the preset button can carry the very same label, and its record comes
    // earlier.
    const ui_core::WidgetRecord* row = s.row("Warm Vocal");
    ASSERT_NE(row, nullptr) << c.current;
    EXPECT_EQ(row->selected, c.checked) << c.current;
    EXPECT_FALSE(s.row("Other")->selected);
  }
  EXPECT_TRUE(velt_studio_kit::preset_name_matches("ABC-xyz", "abc-XYZ"));
  // Letters beyond ASCII are compared as they are, so Ä and ä differ.
  EXPECT_FALSE(velt_studio_kit::preset_name_matches("ÄB", "äb"));
}

TEST(PresetPopup, AtLeast264WideAndScrollsPast320) {
  MenuScene s;
  std::vector<std::string> names;
  for (int i = 0; i < 28; ++i) names.push_back("Preset " + std::to_string(i));
  // 28 rows are far more than fit: 28 × 28 = 784 points against a scroll height of 320.
  for (std::size_t i = 0; i < names.size(); ++i) s.entries.push_back({names[i], "Pop", i, false});
  s.open_popup();
  const ui_core::WidgetRecord* first = s.row("Preset 0");
  ASSERT_NE(first, nullptr);
  const ui_core::Rect panel = s.panel_around(*first);
  EXPECT_GE(panel.width(), velt_studio_kit::kPresetPopupMinWidth);
  EXPECT_GE(first->rect.width(), velt_studio_kit::kPresetPopupMinWidth);
  // 28 rows of 28 points and a header: the panel stops at the scroll height and its margins.
  EXPECT_GT(panel.height(), velt_studio_kit::kPresetPopupMaxHeight);
  EXPECT_LT(panel.height(), velt_studio_kit::kPresetPopupMaxHeight + 20.0f);
  // The last rows lie below the visible part until scrolled to.
  const ui_core::WidgetRecord* last = s.row("Preset 27");
  ASSERT_NE(last, nullptr);
  // A row outside the visible part still has a record, either with no height or placed below the
  // panel.
  EXPECT_TRUE(last->rect.height() <= 0.0f || last->rect.min.y >= panel.max.y) << last->rect.min.y;
  // The pointer has to be over the list for the wheel to reach it. The distance is longer than the
  // whole content, so the list stops at its end.
  s.h.move_to(first->rect.center()).wheel({0.0f, -2000.0f});
  s.frames(3);
  last = s.row("Preset 27");
  ASSERT_NE(last, nullptr);
  EXPECT_LE(last->rect.max.y, panel.max.y);
}

TEST(PresetPopup, RowClickReturnsItsValueAndCloses) {
  MenuScene s;
  s.entries = factory({{"First", "Pop"}, {"Second", "Pop"}, {"Third", "Rock"}});
  // A value that needs all 64 bits must come back unchanged, with no narrowing or sign change on
  // the way.
  s.entries[1].value = 0xFEEDFACECAFEBEEFull;
  s.open_popup();
  // Drops the action of the opening click, so only the row's remains to be counted.
  s.actions.clear();
  s.click("Second");
  ASSERT_EQ(s.actions.size(), 1u);
  EXPECT_EQ(s.actions[0],
            (velt_studio_kit::PresetMenuAction{velt_studio_kit::PresetMenuCode::load_preset,
                                               0xFEEDFACECAFEBEEFull}));
  EXPECT_FALSE(s.popup_open());
  // No preset is current, so the row was the only button with this name; it disappears with the
  // popup.
  EXPECT_EQ(s.widget("Second"), nullptr);
}

TEST(PresetPopup, PresetButtonTogglesAndGivesSeven) {
  MenuScene s;
  s.entries = factory({{"First", "Pop"}});
  s.open_popup();
  ASSERT_EQ(s.actions.size(), 1u);
  EXPECT_EQ(s.actions[0].code, velt_studio_kit::PresetMenuCode::preset_button);
  // The same button closes the open popup. The click is reported as well, which makes two actions,
  // and must not open the popup again.
  s.click("Preset");
  EXPECT_FALSE(s.popup_open());
  EXPECT_EQ(s.actions.size(), 2u);
  // A press outside closes it too.
  s.click("Preset");
  ASSERT_TRUE(s.popup_open());
  // Inside the region but well away from both the toolbar row and the popup.
  s.h.click_at({700, 500});
  s.frames(2);
  EXPECT_FALSE(s.popup_open());
}

TEST(PresetPopup, DownDownEnterPicksTheSecondRowAndEscapeCloses) {
  MenuScene s;
  s.entries = factory({{"First", "Pop"}, {"Second", "Pop"}, {"Third", "Pop"}});
  s.open_popup();
  s.actions.clear();
  // Opened by pointer, the popup has no row chosen yet: the first Down goes to the first row and
  // the second Down to the second. Enter then returns its value, 100 + 1.
  s.h.key_tap(ui_core::Key::ArrowDown);
  s.frame();
  s.h.key_tap(ui_core::Key::ArrowDown);
  s.frame();
  s.frame();  // the focus moved at the end of that frame
  EXPECT_TRUE(s.widget("Second")->focused);
  s.h.key_tap(ui_core::Key::Enter);
  s.frames(2);
  ASSERT_EQ(s.actions.size(), 1u);
  EXPECT_EQ(s.actions[0],
            (velt_studio_kit::PresetMenuAction{velt_studio_kit::PresetMenuCode::load_preset, 101}));
  EXPECT_FALSE(s.popup_open());

  // Opens again in the same scene, so the earlier choice must not keep the popup from working.
  s.open_popup();
  s.h.key_tap(ui_core::Key::Escape);
  s.frames(2);
  EXPECT_FALSE(s.popup_open());
}

TEST(PresetPopup, EnterOnTheFocusedButtonOpensWithTheFirstRowFocused) {
  MenuScene s;
  s.entries = factory({{"First", "Pop"}, {"Second", "Pop"}});
  s.frames(2);
  // Tab past the bypass toggle to the preset button.
  s.h.key_tap(ui_core::Key::Tab);
  s.frame();
  s.h.key_tap(ui_core::Key::Tab);
  s.frames(2);
  s.h.key_tap(ui_core::Key::Enter);
  s.frame();
  s.frames(3);
  ASSERT_TRUE(s.popup_open());
  ASSERT_NE(s.widget("First"), nullptr);
  // Opened from the keyboard, the popup focuses its first row by itself, with no Down needed as
  // after a click.
  EXPECT_TRUE(s.widget("First")->focused);
  s.h.key_tap(ui_core::Key::Enter);
  s.frames(2);
  ASSERT_FALSE(s.actions.empty());
  // The opening action is still in the list, so only the last one is compared.
  EXPECT_EQ(s.actions.back(),
            (velt_studio_kit::PresetMenuAction{velt_studio_kit::PresetMenuCode::load_preset, 100}));
}

// ---- names from outside ----

TEST(PresetNames, InvalidUtf8ShowsTheReplacementCharacter) {
  MenuScene s;
  // C3 starts a two-byte character but is followed by a bracket, and FF is never valid in UTF-8.
  // Each becomes one replacement character, and both brackets survive.
  const std::string broken = std::string("Bad\xC3") + "(" + "\xFF" + ")";
  s.entries.push_back({broken, "Pop", 1, false});
  s.menu.current_preset = broken;
  const std::string shown = std::string("Bad") + std::string(kReplacement) + "(" + std::string(kReplacement) + ")";
  // The button shows the repaired name while current_preset still holds the raw bytes, so the
  // label is passed in.
  s.open_popup(shown);
  const auto t = s.texts();
  EXPECT_GE(std::count(t.begin(), t.end(), shown), 2);  // the button and the row
  ASSERT_NE(s.row(shown), nullptr);
  // row() searches from the end and widget() from the start. Two different records prove that both
  // the button and the row carry the repaired name.
  EXPECT_NE(s.row(shown), s.widget(shown));
  // The plug-in's name too, inline and in the card.
  for (const bool inline_layout : {true, false}) {
    MenuScene named;
    named.menu.inline_layout = inline_layout;
    // These are the first two bytes of a three-byte character. The cut-off sequence gives a single
    // replacement, not one for each byte.
    named.menu.plugin_name = "Tess\xE2\x82";
    named.frames(2);
    const auto texts = named.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Tess" + std::string(kReplacement)), texts.end()) << inline_layout;
  }
  for (const ui_core::WidgetRecord& w : s.h.last().widgets)
    EXPECT_EQ(w.label.find('\xFF'), std::string::npos);
}

TEST(PresetNames, LongNamesAreElidedOnWholeCharacters) {
  MenuScene s;
  // Mixes one-, two- and three-byte characters, so a cut made at an arbitrary byte could split
  // one.
  const std::string long_name = "Überlanger Stimmklang für Chöre und Räume mit sehr viel Hall — 合唱 Version";
  s.entries.push_back({long_name, "Pop", 1, false});
  s.menu.current_preset = long_name;
  s.frames(2);
  const ui_core::WidgetRecord* button = nullptr;
  // The popup is still closed, so the shortened button label is found by its ending.
  for (const ui_core::WidgetRecord& w : s.h.last().widgets)
    if (w.role == ui_core::Role::button && w.label.ends_with("…")) button = &w;
  ASSERT_NE(button, nullptr);
  EXPECT_NEAR(button->rect.width(), s.menu.width, 0.5f);  // the name does not widen it
  s.h.click_at(button->rect.center());
  s.frames(2);
  ASSERT_TRUE(s.popup_open());
  int elided = 0;
  for (const ui_core::TextRecord& t : s.h.last().texts) {
    if (!t.text.ends_with("…")) continue;
    ++elided;
    // Takes off the ellipsis by its length in bytes. What is left must be valid UTF-8 and a true
    // beginning of the full name.
    const std::string_view kept = std::string_view(t.text).substr(0, t.text.size() - std::string_view("…").size());
    EXPECT_TRUE(ui_core::utf8_is_valid(kept)) << t.text;
    EXPECT_TRUE(std::string_view(long_name).starts_with(kept)) << t.text;
    EXPECT_LE(t.rect.width(), velt_studio_kit::kPresetPopupMinWidth);
  }
  EXPECT_EQ(elided, 2);  // the preset button and the row
}

TEST(PresetMenuRecord, WidthClampAndPanelTexts) {
  velt_studio_kit::PresetMenu m =
      velt_studio_kit::preset_menu_new(velt_kit::preset_menu_texts("x", velt_kit::Language::de));
  EXPECT_EQ(m.width, 138.0f);
  EXPECT_EQ(m.size, 2);
  EXPECT_FALSE(m.inline_layout);
  EXPECT_EQ(m.language, 5);
  EXPECT_EQ(m.text(velt_kit::PresetMenuSlot::user_presets), "Eigene Presets");
  // Widths are held between 92 and 260, and 116 passes through unchanged. NaN gives 138, the
  // starting width.
  EXPECT_EQ(velt_studio_kit::preset_menu_width(m, 10.0f).width, 92.0f);
  EXPECT_EQ(velt_studio_kit::preset_menu_width(m, 116.0f).width, 116.0f);
  EXPECT_EQ(velt_studio_kit::preset_menu_width(m, 1e9f).width, 260.0f);
  EXPECT_EQ(velt_studio_kit::preset_menu_width(m, std::nanf("")).width, 138.0f);
}

}  // namespace preset_menu_test
