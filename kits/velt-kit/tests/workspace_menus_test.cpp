/*
 * Opens the workspace menus in a test harness and checks which rows are enabled, what a click
 * changes and which records it queues. Workspace holds the menu state that the drawing code reads
 * and writes, so tests set it first and inspect it after the click. Rows are found by their
 * visible label in the output of the latest frame, so a menu must be opened before its rows can be
 * looked up. Some rows change a flag in the state, others append a record to the actions, and the
 * choice rows do both.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ui-harness/harness.hpp"
#include "velt-kit/desktop/workspace_menus.hpp"

namespace {

using namespace velt_kit;
using ui_core::Context;
using ui_core::Vec2;
using ui_harness::Harness;

struct Workspace {
  Harness h;
  WorkspaceMenuState state;

  Workspace() {
    // The overlay list is empty, so rows carry the base texts that the label lists below spell
    // out.
    state.catalog = Catalog{workspace_menu_texts(), {}, 0};
    // Ready with playback available is the starting point; tests switch these off to see rows
    // become disabled.
    state.ready = true;
    state.playback_available = true;
  }

  // Passing no menu means that nothing is asked to open, so whether a menu stays visible is up to
  // its own state.
  const ui_core::FrameOutput& frame(std::optional<WorkspaceMenu> open = std::nullopt) {
    return h.frame([&](Context& ctx) {
      Theme theme = theme_dark_defaults();
      theme.reduced_motion = true;
      install_theme(theme, ctx);
      workspace_menus_frame(ctx, state, open);
    });
  }
  // Asks for the same menu in three frames in a row, so that its rows are in the latest output
  // when the test looks them up.
  void open(WorkspaceMenu menu) {
    for (int i = 0; i < 3; ++i) frame(menu);
  }
  // A missing label is recorded as a failure and gives a zero position, so the test goes on
  // without a null access.
  Vec2 centre(const std::string& label) {
    const ui_core::WidgetRecord* w = h.widget_labelled(label);
    EXPECT_NE(w, nullptr) << label;
    return w ? w->rect.center() : Vec2{};
  }
  // Runs exactly one frame after the click, so lookups that follow still see what was drawn while
  // the click was handled.
  void click(const std::string& label) {
    h.click_at(centre(label));
    frame();
  }
  // Two frames after the move give a submenu opened by the pointer time to draw its rows.
  void hover(const std::string& label) {
    h.move_to(centre(label));
    frame();
    frame();
  }
  // Labels of the drawn rows that are enabled, among `labels`.
  std::set<std::string> enabled_among(const std::vector<std::string>& labels) {
    std::set<std::string> out;
    for (const std::string& label : labels) {
      const ui_core::WidgetRecord* w = h.widget_labelled(label);
      EXPECT_NE(w, nullptr) << label << " is not drawn";
      if (w && w->enabled) out.insert(label);
    }
    return out;
  }
};

// The row lists serve two purposes: each label must be drawn, and those missing from a case's
// enabled set must be disabled.
const std::vector<std::string> kFileRows{"Open Vocal Audio…", "Open Project…", "Load Starlight Demo", "Save", "Save As…",
                                         "Export Audio…",     "Export MIDI…",  "Record Microphone",   "Settings…", "Quit"};
const std::vector<std::string> kEditRows{"Undo",
                                         "Redo",
                                         "Copy Note Settings",
                                         "Paste Note Settings",
                                         "Delete Note",
                                         "Snap Selected to Scale",
                                         "Split Note at Midpoint",
                                         "Glue Selected Notes",
                                         "Re-Segment Selected",
                                         "Reset Selected Notes",
                                         "Reset All Pitch Edits"};
// The first six are the presets, and a preset's position here equals the byte its record carries.
const std::vector<std::string> kTuneRows{"Clean (No Tuning)", "Natural Vocal", "Pop Balanced", "Tight Studio",
                                         "Hard Tune",         "Leveling Only", "Save Custom Preset…", "Auto Key"};

TEST(WorkspaceMenus, RowsAreEnabledByTheStatusAndTheSelection) {
  struct Case {
    const char* what;
    // Changes a new Workspace's state before its menu is opened, so cases don't affect each other.
    std::function<void(WorkspaceMenuState&)> set;
    WorkspaceMenu menu;
    const std::vector<std::string>* rows;
    std::set<std::string> enabled;
  };
  // Undo, redo, a selection and copied settings are all present, so only ready being false can
  // explain disabled Edit rows.
  const auto busy = [](WorkspaceMenuState& s) {
    s.ready = false;
    s.can_undo = s.can_redo = true;
    s.selected_count = 3;
    s.note_settings_copied = true;
  };
  const Case cases[] = {
      {"busy File", busy, WorkspaceMenu::file, &kFileRows, {"Settings…", "Quit"}},
      {"busy File while recording",
       [&](WorkspaceMenuState& s) {
         busy(s);
         // Recording brings back just the microphone row while everything else stays as in the
         // busy case.
         s.recording = true;
       },
       WorkspaceMenu::file, &kFileRows, {"Record Microphone", "Settings…", "Quit"}},
      {"busy Edit", busy, WorkspaceMenu::edit, &kEditRows, {}},
      {"busy Tune", busy, WorkspaceMenu::tune, &kTuneRows, {}},
      {"ready File", [](WorkspaceMenuState&) {}, WorkspaceMenu::file, &kFileRows,
       std::set<std::string>(kFileRows.begin(), kFileRows.end())},
      {"no selection",
       [](WorkspaceMenuState& s) {
         // Copied settings alone don't enable Paste, which also needs a selected note; Reset All
         // Pitch Edits works without one.
         s.can_undo = s.can_redo = true;
         s.note_settings_copied = true;
       },
       WorkspaceMenu::edit, &kEditRows, {"Undo", "Redo", "Reset All Pitch Edits"}},
      {"one note",
       [](WorkspaceMenuState& s) { s.selected_count = 1; },
       WorkspaceMenu::edit, &kEditRows,
       {"Copy Note Settings", "Delete Note", "Snap Selected to Scale", "Split Note at Midpoint", "Re-Segment Selected",
        "Reset Selected Notes", "Reset All Pitch Edits"}},
      {"two notes, settings copied",
       [](WorkspaceMenuState& s) {
         // Compared with one note, Split Note at Midpoint becomes disabled and Glue Selected Notes
         // enabled. Paste is enabled because settings were copied.
         s.selected_count = 2;
         s.note_settings_copied = true;
       },
       WorkspaceMenu::edit, &kEditRows,
       {"Copy Note Settings", "Paste Note Settings", "Delete Note", "Snap Selected to Scale", "Glue Selected Notes",
        "Re-Segment Selected", "Reset Selected Notes", "Reset All Pitch Edits"}},
      {"ready Tune", [](WorkspaceMenuState&) {}, WorkspaceMenu::tune, &kTuneRows,
       std::set<std::string>(kTuneRows.begin(), kTuneRows.end())},
  };
  for (const Case& c : cases) {
    Workspace w;
    c.set(w.state);
    w.open(c.menu);
    EXPECT_EQ(w.enabled_among(*c.rows), c.enabled) << c.what;
  }
}

TEST(WorkspaceMenus, PlaybackRowsFollowTheTransport) {
  struct Case {
    bool playing, original, available;
    const char* first;
    const char* last;
    std::uint8_t first_tag;
  };
  // The labels follow the state: while playing, the first row reads Pause, and while the original
  // is audible, the last one offers Edited.
  const Case cases[] = {
      {false, false, true, "Play", "Original", menu_tag::play},
      {true, true, true, "Pause", "Edited", menu_tag::pause},
  };
  for (const Case& c : cases) {
    Workspace w;
    w.state.playing = c.playing;
    w.state.original_audible = c.original;
    w.open(WorkspaceMenu::playback);
    // The opposite label must be missing, which shows one row changing its text and not two rows
    // side by side.
    EXPECT_EQ(w.h.widget_labelled(c.playing ? "Play" : "Pause"), nullptr);
    EXPECT_EQ(w.h.widget_labelled(c.original ? "Original" : "Edited"), nullptr);
    ASSERT_NE(w.h.widget_labelled(c.last), nullptr);
    w.click(c.first);
    EXPECT_EQ(w.state.actions, (std::vector<MenuRecord>{MenuRecord::plain(c.first_tag)}));
    // The first click closed the menu, so it is opened again; back() then looks only at the newest
    // record.
    w.open(WorkspaceMenu::playback);
    w.click(c.last);
    EXPECT_EQ(w.state.actions.back(), MenuRecord::plain(menu_tag::original_or_edited));
  }
  Workspace off;
  off.state.playback_available = false;
  off.open(WorkspaceMenu::playback);
  // The rows are still drawn when playback is unavailable, because enabled_among would fail on a
  // missing one.
  EXPECT_EQ(off.enabled_among({"Play", "Stop", "Loop", "Original"}), std::set<std::string>{});
}

TEST(WorkspaceMenus, RowsQueueTheirRecordWithItsPayload) {
  struct Case {
    WorkspaceMenu menu;
    const char* row;
    std::uint8_t tag;
    std::vector<std::uint8_t> payload;
  };
  // Tags can be shared, with the payload telling rows apart: both Open rows use 24, with byte 0 or
  // 1. Tag 25 carries eight bytes with the lowest first, so Quit's 4, 0, 0 and so on is the number
  // 4. Rows without a parameter have an empty payload.
  const Case cases[] = {
      {WorkspaceMenu::file, "Open Vocal Audio…", 24, {0}},
      {WorkspaceMenu::file, "Open Project…", 24, {1}},
      {WorkspaceMenu::file, "Load Starlight Demo", 25, {0, 0, 0, 0, 0, 0, 0, 0}},
      {WorkspaceMenu::file, "Quit", 25, {4, 0, 0, 0, 0, 0, 0, 0}},
      {WorkspaceMenu::file, "Save As…", 23, {}},
      {WorkspaceMenu::tune, "Clean (No Tuning)", 37, {0}},
      {WorkspaceMenu::tune, "Tight Studio", 37, {3}},
      {WorkspaceMenu::tune, "Leveling Only", 37, {5}},
      {WorkspaceMenu::tune, "Auto Key", 47, {}},
      {WorkspaceMenu::edit, "Reset All Pitch Edits", 53, {}},
  };
  for (const Case& c : cases) {
    Workspace w;
    w.open(c.menu);
    w.click(c.row);
    // Stops the test when the count is wrong, since the next step reads element 0.
    ASSERT_EQ(w.state.actions.size(), 1u) << c.row;
    const MenuRecord& r = w.state.actions[0];
    EXPECT_EQ(r.tag, c.tag) << c.row;
    // The bytes are copied into a vector so that length and content are compared together.
    EXPECT_EQ(std::vector<std::uint8_t>(r.bytes().begin(), r.bytes().end()), c.payload) << c.row;
    // The click closed the menu: nothing of it is drawn afterwards.
    w.frame();
    EXPECT_EQ(w.h.widget_labelled(c.row), nullptr) << c.row;
  }
}

TEST(WorkspaceMenus, FlagAndToggleRows) {
  struct Case {
    WorkspaceMenu menu;
    const char* row;
    // A pointer to member lets one loop check a different flag for each row.
    bool WorkspaceMenuState::*flag;
  };
  const Case cases[] = {
      {WorkspaceMenu::file, "Export Audio…", &WorkspaceMenuState::show_export},
      {WorkspaceMenu::file, "Settings…", &WorkspaceMenuState::show_settings},
      {WorkspaceMenu::help, "Keyboard Shortcuts", &WorkspaceMenuState::show_shortcuts},
      {WorkspaceMenu::help, "About Merrow", &WorkspaceMenuState::show_about},
      {WorkspaceMenu::view, "Waveform Overview", &WorkspaceMenuState::show_waveform},
      {WorkspaceMenu::view, "Follow Playhead", &WorkspaceMenuState::follow_playhead},
  };
  for (const Case& c : cases) {
    Workspace w;
    w.open(c.menu);
    w.click(c.row);
    EXPECT_TRUE(w.state.*c.flag) << c.row;
    // These rows write straight into the state, so nothing may be queued.
    EXPECT_TRUE(w.state.actions.empty()) << c.row;
  }
  // A toggle shows its flag and flips it back.
  Workspace w;
  // Starting from true makes the click prove a real flip and not just a flag being set.
  w.state.show_expression_lane = true;
  w.open(WorkspaceMenu::view);
  EXPECT_TRUE(w.h.widget_labelled("Expression Lane")->selected);
  EXPECT_FALSE(w.h.widget_labelled("Reference Guides")->selected);
  w.click("Expression Lane");
  EXPECT_FALSE(w.state.show_expression_lane);
}

// Both choices follow one path: hover the parent row to open the submenu, click an entry, then
// check the tick, the stored value and the single queued record.
TEST(WorkspaceMenus, AChoiceMovesTheCheckInTheSamePassAndQueuesOneRecord) {
  {
    Workspace w;
    w.state.language = Language::ru;
    w.open(WorkspaceMenu::view);
    w.hover("Language");
    ASSERT_TRUE(w.h.widget_labelled("Русский") && w.h.widget_labelled("Русский")->selected);
    w.click("Deutsch");
    // click() ran one frame only, so this reads the output of the frame that handled the choice,
    // in which the submenu was still drawn.
    EXPECT_FALSE(w.h.widget_labelled("Русский")->selected) << "rows after the choice compare with the new value";
    EXPECT_EQ(w.state.language, Language::de);
    EXPECT_EQ(w.state.actions, (std::vector<MenuRecord>{MenuRecord::with_byte(87, 5)}));
    w.frame();
    EXPECT_EQ(w.h.widget_labelled("Deutsch"), nullptr) << "the chain closed";
  }
  {
    Workspace w;
    // Value 2 is Dark and 1 is Light, as the checks before and after the click show.
    w.state.appearance = 2;
    w.open(WorkspaceMenu::view);
    w.hover("Appearance");
    ASSERT_TRUE(w.h.widget_labelled("Dark")->selected);
    w.click("Light");
    EXPECT_FALSE(w.h.widget_labelled("Dark")->selected);
    EXPECT_EQ(w.state.appearance, 1);
    // The record's byte is the same 1 that was just stored in state.appearance.
    EXPECT_EQ(w.state.actions, (std::vector<MenuRecord>{MenuRecord::with_byte(85, 1)}));
  }
}

TEST(WorkspaceMenus, LanguageRowsUseTheNativeNamesInEveryLanguage) {
  Workspace w;
  // The overlay replaces just two texts; the menu.language one is the label the test has to hover.
  static constexpr CatalogEntry kJa[] = {{"menu.view", "表示"}, {"menu.language", "言語"}};
  static constexpr CatalogOverlay kOverlays[] = {{kJa, static_cast<std::uint8_t>(Language::ja)}};
  // The last value matches the overlay's own language, and finding the row as 言語 shows that the
  // overlay is used.
  w.state.catalog = Catalog{workspace_menu_texts(), kOverlays, static_cast<std::uint8_t>(Language::ja)};
  w.open(WorkspaceMenu::view);
  w.hover("言語");
  // With Japanese menus, each language must still be listed under its own name.
  for (const Language language : kLanguages)
    EXPECT_NE(w.h.widget_labelled(language_native_name(language)), nullptr) << language_code(language);
}

// The hook gets its context back as an untyped pointer, which must point to an int here. Its
// result says whether the row was clicked, and that is what lets the menu close.
bool draw_update_row(void* context, ui_core::Region& region) {
  ++*static_cast<int*>(context);
  MenuItem item = menu_item("Software Update");
  item.icon = 61;
  return menu_item_ui(item, region).clicked;
}

TEST(WorkspaceMenus, HelpDrawsTheUpdateRowOnlyThroughItsHook) {
  Workspace plain;
  plain.open(WorkspaceMenu::help);
  // Finding About first proves that the menu is open, so the missing update row can't be explained
  // by a closed menu.
  ASSERT_NE(plain.h.widget_labelled("About Merrow"), nullptr);
  EXPECT_EQ(plain.h.widget_labelled("Software Update"), nullptr);

  Workspace w;
  int drawn = 0;
  // The state keeps the address of drawn, so the counter has to exist for as long as frames are
  // run.
  w.state.update_row = UpdateMenuRow{draw_update_row, &drawn};
  w.open(WorkspaceMenu::help);
  ASSERT_NE(w.h.widget_labelled("Software Update"), nullptr);
  // The hook runs again whenever the menu is drawn, over several frames, so only a lower bound is
  // checked.
  EXPECT_GT(drawn, 0);
  // Between Keyboard Shortcuts and About.
  EXPECT_LT(w.centre("Keyboard Shortcuts").y, w.centre("Software Update").y);
  EXPECT_LT(w.centre("Software Update").y, w.centre("About Merrow").y);
  w.click("Software Update");
  w.frame();
  EXPECT_EQ(w.h.widget_labelled("About Merrow"), nullptr) << "a click on the update row closes the menu";
  // The hook's own row queues no record; its click is reported through the return value alone.
  EXPECT_TRUE(w.state.actions.empty());
}

TEST(WorkspaceMenus, TheKeyboardWalksTheFileMenu) {
  Workspace w;
  w.state.ready = false;  // only Settings and Quit can take focus
  w.open(WorkspaceMenu::file);
  // Each key press is followed by two frames, so the moved focus has reached the widget records
  // before they are read.
  w.h.key_tap(ui_core::Key::ArrowDown);
  w.frame();
  w.frame();
  // Gives the label of the first focused widget, or an empty string when nothing has focus.
  const auto focused = [&] {
    for (const auto& r : w.h.last().widgets)
      if (r.focused) return r.label;
    return std::string();
  };
  EXPECT_EQ(focused(), "Settings…");
  // One more step goes from Settings to Quit; the first step had already passed the eight disabled
  // rows above them.
  w.h.key_tap(ui_core::Key::ArrowDown);
  w.frame();
  w.frame();
  EXPECT_EQ(focused(), "Quit");
  w.h.key_tap(ui_core::Key::Enter);
  w.frame();
  // Enter queues the same record as a click on Quit: tag 25 with the number 4 as its eight-byte
  // payload.
  EXPECT_EQ(w.state.actions, (std::vector<MenuRecord>{MenuRecord::with_u64(25, 4)}));
}

}  // namespace
