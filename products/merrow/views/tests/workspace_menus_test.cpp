// The workspace menus drawn alone: which rows are enabled, what each row queues or sets, the
// choices of the submenus, the update row's hook and the keyboard; and their steady frames,
// which allocate nothing.
#include "merrow-views/shell/workspace_menus.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "action_values.hpp"
#include "alloc-guard/alloc_guard.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/containers.hpp"
#include "velt-kit/widgets/menu_bar.hpp"

namespace merrow_views {
namespace {

// Holds the harness and the menu state side by side, so input, drawn widgets and queued actions
// carry over from one frame to the next. Tests build a new one for each case, because an open menu
// or a leftover action would spill into the next.
struct Workspace {
  ui_harness::Harness h;
  WorkspaceMenuState state;

  Workspace() {
    // No overlays and language 0, so rows carry the base texts, which are the English labels the
    // tests look up.
    state.catalog = velt_kit::Catalog{workspace_menu_texts(), {}, 0};
    // Both gates start open, so a disabled row in a test comes from what that test changed.
    state.ready = true;
    state.playback_available = true;
  }

  // Passing a menu asks for it to be open in this frame. Passing none asks for nothing, and a menu
  // that is already open stays up, which is how click() and hover() can go on working in it.
  const ui_core::FrameOutput& frame(std::optional<WorkspaceMenu> open = std::nullopt) {
    return h.frame([&](ui_core::Context& ctx) {
      velt_kit::Theme theme = velt_kit::theme_dark_defaults();
      theme.reduced_motion = true;
      velt_kit::install_theme(theme, ctx);
      workspace_menus_frame(ctx, state, open);
    });
  }
  // Repeats the request over three frames, so the rows are laid out and recorded before a test
  // looks them up or aims at them.
  void open(WorkspaceMenu menu) {
    for (int i = 0; i < 3; ++i) frame(menu);
  }
  // Reads the position from the records of the last drawn frame, so the row must already be on
  // screen. A missing label fails the test but does not stop it: the zero point is returned
  // instead of reading through null.
  ui_core::Vec2 centre(const std::string& label) {
    const ui_core::WidgetRecord* w = h.widget_labelled(label);
    EXPECT_NE(w, nullptr) << label;
    return w ? w->rect.center() : ui_core::Vec2{};
  }
  // Draws just one frame after the click. The row that took the click is still recorded in it, and
  // the menu is gone a frame later; the choice tests depend on that to look at the submenu in the
  // very pass that changed it.
  void click(const std::string& label) {
    h.click_at(centre(label));
    frame();
  }
  // Two frames, so that the submenu of the hovered row is drawn by the time the caller looks for
  // its rows.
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
      // A row that is not drawn fails here by itself; otherwise it would look the same as a
      // disabled one.
      EXPECT_NE(w, nullptr) << label << " is not drawn";
      if (w && w->enabled) out.insert(label);
    }
    return out;
  }
};

// Serves both as the rows to probe and, for a ready workspace, as the expected result. The labels
// must match the catalog texts to the character, including the single ellipsis character.
const std::vector<std::string> kFileRows{"Open Vocal Audio…", "Open Project…", "Load Starlight Demo", "Save", "Save As…",
                                         "Export Audio…",     "Export MIDI…",  "Record Microphone",   "Settings…", "Quit"};
// No case expects this whole list enabled: Split wants exactly one selected note and Glue is
// enabled with two, so one of them is always left out.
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
// The first six are the presets, in the order of the indices 0 to 5 that ApplyPreset carries
// below.
const std::vector<std::string> kTuneRows{"Clean (No Tuning)", "Natural Vocal", "Pop Balanced", "Tight Studio",
                                         "Hard Tune",         "Leveling Only", "Save Custom Preset…", "Auto Key"};

// Compares whole sets, so a row that is wrongly enabled fails just as one that is wrongly
// disabled.
TEST(WorkspaceMenus, RowsAreEnabledByTheStatusAndTheSelection) {
  struct Case {
    const char* what;
    std::function<void(WorkspaceMenuState&)> set;
    WorkspaceMenu menu;
    const std::vector<std::string>* rows;
    std::set<std::string> enabled;
  };
  // Gives the Edit rows what they otherwise need: history, a selection and copied settings. The
  // empty set expected for Edit then comes from ready being false, except for Split, which a
  // selection of three rules out anyway.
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
         // Record Microphone is disabled in the plain busy case but must stay enabled during a
         // recording, since the same row toggles it off again.
         s.recording = true;
       },
       WorkspaceMenu::file, &kFileRows, {"Record Microphone", "Settings…", "Quit"}},
      {"busy Edit", busy, WorkspaceMenu::edit, &kEditRows, {}},
      {"busy Tune", busy, WorkspaceMenu::tune, &kTuneRows, {}},
      {"ready File", [](WorkspaceMenuState&) {}, WorkspaceMenu::file, &kFileRows,
       std::set<std::string>(kFileRows.begin(), kFileRows.end())},
      {"no selection",
       [](WorkspaceMenuState& s) {
         s.can_undo = s.can_redo = true;
         // Copied settings alone do not enable Paste; it also needs a selected note to paste onto.
         // The two-note case below has both and expects the row.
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
         // Going from one note to two swaps Split for Glue. Undo and Redo are missing from the
         // expected set because this case leaves can_undo and can_redo alone.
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

// The first row is named after what a click will do, and so is the compare row: with the original
// audible it reads "Edited", the side it switches to.
TEST(WorkspaceMenus, PlaybackRowsFollowTheTransport) {
  struct Case {
    bool playing, original, available;
    const char* first;
    const char* last;
    merrow::AppAction first_action;
  };
  const Case cases[] = {
      {false, false, true, "Play", "Original", merrow::AppAction::Play{}},
      {true, true, true, "Pause", "Edited", merrow::AppAction::Pause{}},
  };
  for (const Case& c : cases) {
    Workspace w;
    w.state.playing = c.playing;
    w.state.original_audible = c.original;
    w.open(WorkspaceMenu::playback);
    // The opposite wording must be absent: it is one row that changes its label, not two rows side
    // by side.
    EXPECT_EQ(w.h.widget_labelled(c.playing ? "Play" : "Pause"), nullptr);
    EXPECT_EQ(w.h.widget_labelled(c.original ? "Original" : "Edited"), nullptr);
    ASSERT_NE(w.h.widget_labelled(c.last), nullptr);
    w.click(c.first);
    EXPECT_TRUE(test_support::same_actions(w.state.actions, {c.first_action}));
    // The first click closed the menu, so it has to be opened again. Nothing empties the queue in
    // between, which is why two actions are expected and the new one is looked for at the back.
    w.open(WorkspaceMenu::playback);
    w.click(c.last);
    ASSERT_EQ(w.state.actions.size(), 2u);
    EXPECT_TRUE(
        test_support::same_action(w.state.actions.back(), merrow::AppAction::SwitchCompare{}));
  }
  Workspace off;
  // The workspace is still ready here, so playback_available alone must disable all four rows.
  off.state.playback_available = false;
  off.open(WorkspaceMenu::playback);
  EXPECT_EQ(off.enabled_among({"Play", "Stop", "Loop", "Original"}), std::set<std::string>{});
}

// Load Demo and Quit do not queue an action of their own; both travel as a RequestFileAction that
// differs only in its kind.
merrow::AppAction file_action(merrow::PendingFileAction::Kind kind) {
  return merrow::AppAction::RequestFileAction{{kind, {}}};
}

TEST(WorkspaceMenus, EachRowQueuesItsAction) {
  struct Case {
    WorkspaceMenu menu;
    const char* row;
    merrow::AppAction action;
    std::size_t selected = 1;  // Split wants one note, Glue two
  };
  // Rows that set a flag instead of queueing, such as Export Audio and Settings, are in the next
  // test, and the Play and compare rows are in the one before.
  const Case cases[] = {
      {WorkspaceMenu::file, "Open Vocal Audio…", merrow::AppAction::OpenFileDialog{0}},
      {WorkspaceMenu::file, "Open Project…", merrow::AppAction::OpenFileDialog{1}},
      {WorkspaceMenu::file, "Load Starlight Demo",
       file_action(merrow::PendingFileAction::Kind::LoadDemo)},
      {WorkspaceMenu::file, "Save", merrow::AppAction::Save{}},
      {WorkspaceMenu::file, "Save As…", merrow::AppAction::SaveAs{}},
      {WorkspaceMenu::file, "Export MIDI…", merrow::AppAction::ExportMidi{}},
      {WorkspaceMenu::file, "Record Microphone", merrow::AppAction::ToggleRecording{}},
      {WorkspaceMenu::file, "Quit", file_action(merrow::PendingFileAction::Kind::Quit)},
      {WorkspaceMenu::edit, "Undo", merrow::AppAction::Undo{}},
      {WorkspaceMenu::edit, "Redo", merrow::AppAction::Redo{}},
      {WorkspaceMenu::edit, "Copy Note Settings", merrow::AppAction::CopyNotes{}},
      {WorkspaceMenu::edit, "Paste Note Settings", merrow::AppAction::PasteNotes{}},
      {WorkspaceMenu::edit, "Delete Note", merrow::AppAction::DeleteNotes{}},
      {WorkspaceMenu::edit, "Snap Selected to Scale", merrow::AppAction::SnapSelected{}},
      {WorkspaceMenu::edit, "Split Note at Midpoint", merrow::AppAction::SplitMid{}},
      {WorkspaceMenu::edit, "Glue Selected Notes", merrow::AppAction::GlueSelected{}, 2},
      {WorkspaceMenu::edit, "Re-Segment Selected", merrow::AppAction::Reanalyze{}},
      {WorkspaceMenu::edit, "Reset Selected Notes", merrow::AppAction::ResetSelected{}},
      {WorkspaceMenu::edit, "Reset All Pitch Edits", merrow::AppAction::ResetAll{}},
      {WorkspaceMenu::tune, "Clean (No Tuning)", merrow::AppAction::ApplyPreset{0}},
      {WorkspaceMenu::tune, "Natural Vocal", merrow::AppAction::ApplyPreset{1}},
      {WorkspaceMenu::tune, "Pop Balanced", merrow::AppAction::ApplyPreset{2}},
      {WorkspaceMenu::tune, "Tight Studio", merrow::AppAction::ApplyPreset{3}},
      {WorkspaceMenu::tune, "Hard Tune", merrow::AppAction::ApplyPreset{4}},
      {WorkspaceMenu::tune, "Leveling Only", merrow::AppAction::ApplyPreset{5}},
      {WorkspaceMenu::tune, "Save Custom Preset…", merrow::AppAction::OpenSavePresetModal{}},
      {WorkspaceMenu::tune, "Auto Key", merrow::AppAction::ApplyKey{}},
      {WorkspaceMenu::playback, "Stop", merrow::AppAction::Stop{}},
      {WorkspaceMenu::playback, "Loop", merrow::AppAction::ToggleLoop{}},
  };
  for (const Case& c : cases) {
    Workspace w;
    // Every case gets history and copied settings, so only the selection count has to vary to have
    // the clicked row enabled.
    w.state.can_undo = w.state.can_redo = true;
    w.state.note_settings_copied = true;
    w.state.selected_count = c.selected;
    w.open(c.menu);
    w.click(c.row);
    // Checks the whole queue, not just its last entry, so a row that queued its action twice or
    // added another would fail.
    EXPECT_TRUE(test_support::same_actions(w.state.actions, {c.action})) << c.row;
    // The click closed the menu: nothing of it is drawn afterwards.
    w.frame();
    EXPECT_EQ(w.h.widget_labelled(c.row), nullptr) << c.row;
  }
}

TEST(WorkspaceMenus, FlagAndToggleRows) {
  struct Case {
    WorkspaceMenu menu;
    const char* row;
    // A pointer to member lets one loop check a different bool of the state for each row.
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
    // The two View rows flip their flag, so they pass only if it starts false: a flip from true
    // would end at false.
    EXPECT_TRUE(w.state.*c.flag) << c.row;
    // These rows write straight to the state, so nothing may reach the action queue.
    EXPECT_TRUE(w.state.actions.empty()) << c.row;
  }
  // A toggle shows its flag and flips it back.
  Workspace w;
  w.state.show_expression_lane = true;
  w.open(WorkspaceMenu::view);
  EXPECT_TRUE(w.h.widget_labelled("Expression Lane")->selected);
  EXPECT_FALSE(w.h.widget_labelled("Reference Guides")->selected);
  w.click("Expression Lane");
  EXPECT_FALSE(w.state.show_expression_lane);
}

TEST(WorkspaceMenus, AChoiceMovesTheCheckInTheSamePassAndQueuesOneAction) {
  {
    Workspace w;
    // Starts on a language other than the one clicked, so there is a check that has to move.
    w.state.language = velt_kit::Language::ru;
    w.open(WorkspaceMenu::view);
    w.hover("Language");
    // Language rows carry their native names, so they are found this way although the menu itself
    // is in English.
    ASSERT_TRUE(w.h.widget_labelled("Русский") && w.h.widget_labelled("Русский")->selected);
    w.click("Deutsch");
    // Read before any further frame is drawn, so this is the pass that took the click. The value
    // must change as soon as the chosen row is handled, or two rows would show the check for one
    // frame.
    EXPECT_FALSE(w.h.widget_labelled("Русский")->selected) << "rows after the choice compare with the new value";
    EXPECT_EQ(w.state.language, velt_kit::Language::de);
    // The choice is stored in the state at once and also queued, with the enum value as a plain
    // number.
    EXPECT_TRUE(test_support::same_actions(
        w.state.actions,
        {merrow::AppAction::SetLanguage{static_cast<std::uint32_t>(velt_kit::Language::de)}}));
    w.frame();
    EXPECT_EQ(w.h.widget_labelled("Deutsch"), nullptr) << "the chain closed";
  }
  {
    Workspace w;
    // The checks below tie the numbers to the rows: 2 selects Dark and a click on Light stores 1.
    w.state.appearance = 2;
    w.open(WorkspaceMenu::view);
    w.hover("Appearance");
    ASSERT_TRUE(w.h.widget_labelled("Dark")->selected);
    w.click("Light");
    EXPECT_FALSE(w.h.widget_labelled("Dark")->selected);
    EXPECT_EQ(w.state.appearance, 1);
    EXPECT_TRUE(test_support::same_actions(w.state.actions, {merrow::AppAction::SetAppearance{1}}));
  }
}

TEST(WorkspaceMenus, LanguageRowsUseTheNativeNamesInEveryLanguage) {
  Workspace w;
  // Translates only the two headings the test walks through.
  static constexpr velt_kit::CatalogEntry kJa[] = {{"menu.view", "表示"},
                                                   {"menu.language", "言語"}};
  static constexpr velt_kit::CatalogOverlay kOverlays[] = {
      {kJa, static_cast<std::uint8_t>(velt_kit::Language::ja)}};
  w.state.catalog = velt_kit::Catalog{workspace_menu_texts(), kOverlays,
                                      static_cast<std::uint8_t>(velt_kit::Language::ja)};
  w.open(WorkspaceMenu::view);
  // Finding the row by its translated label shows that the overlay is in force before the native
  // names are checked.
  w.hover("言語");
  // The names must not follow the menu's language, so that a user who cannot read the current one
  // still finds their own.
  for (const velt_kit::Language language : velt_kit::kLanguages)
    EXPECT_NE(w.h.widget_labelled(velt_kit::language_native_name(language)), nullptr)
        << velt_kit::language_code(language);
}

// Stands in for the host's hook. The context must point to an int, which counts the draws, and the
// result tells the menu whether the row was clicked.
bool draw_update_row(void* context, ui_core::Region& region) {
  ++*static_cast<int*>(context);
  velt_kit::MenuItem item = velt_kit::menu_item("Software Update");
  item.icon = 61;
  return velt_kit::menu_item_ui(item, region).clicked;
}

TEST(WorkspaceMenus, HelpDrawsTheUpdateRowOnlyThroughItsHook) {
  Workspace plain;
  plain.open(WorkspaceMenu::help);
  ASSERT_NE(plain.h.widget_labelled("About Merrow"), nullptr);
  EXPECT_EQ(plain.h.widget_labelled("Software Update"), nullptr);

  Workspace w;
  int drawn = 0;
  // The address of the counter is the context handed back to the hook on each call.
  w.state.update_row = UpdateMenuRow{draw_update_row, &drawn};
  w.open(WorkspaceMenu::help);
  ASSERT_NE(w.h.widget_labelled("Software Update"), nullptr);
  EXPECT_GT(drawn, 0);
  // Between Keyboard Shortcuts and About.
  EXPECT_LT(w.centre("Keyboard Shortcuts").y, w.centre("Software Update").y);
  EXPECT_LT(w.centre("Software Update").y, w.centre("About Merrow").y);
  w.click("Software Update");
  w.frame();
  EXPECT_EQ(w.h.widget_labelled("About Merrow"), nullptr) << "a click on the update row closes the menu";
  // The click only closes the menu; the menus queue no action for a row that belongs to the hook.
  EXPECT_TRUE(w.state.actions.empty());
}

TEST(WorkspaceMenus, TheKeyboardWalksTheFileMenu) {
  Workspace w;
  w.state.ready = false;  // only Settings and Quit can take focus
  w.open(WorkspaceMenu::file);
  w.h.key_tap(ui_core::Key::ArrowDown);
  w.frame();
  w.frame();
  // Gives the label of the first focused widget, or an empty string if none has focus, so a lost
  // focus shows up as a plain mismatch.
  const auto focused = [&] {
    for (const auto& r : w.h.last().widgets)
      if (r.focused) return r.label;
    return std::string();
  };
  // One press passes the eight disabled rows above Settings.
  EXPECT_EQ(focused(), "Settings…");
  w.h.key_tap(ui_core::Key::ArrowDown);
  w.frame();
  w.frame();
  EXPECT_EQ(focused(), "Quit");
  // Enter must do what a click on the focused row does, with the same single action.
  w.h.key_tap(ui_core::Key::Enter);
  w.frame();
  EXPECT_TRUE(test_support::same_actions(w.state.actions,
                                         {file_action(merrow::PendingFileAction::Kind::Quit)}));
}

// The bar in a title-bar row and the kit's status bar under it, each with its allocations
// counted in the frames asked for.
struct Chrome {
  ui_harness::Harness h;
  WorkspaceMenuState menus;
  // Built once with the fixture, so composing the text is not part of a counted frame.
  std::string title = "SwiftF0 \u00B7 44.1 kHz \u00B7 17 notes \u00B7 100%";
  std::string detail = "Chromatic \u00B7 Detected Key: B Minor (62%)";
  // Both totals add up over all counted frames, so a single allocation in any of them leaves a
  // nonzero result.
  std::uint64_t menu_allocations = 0;
  std::uint64_t status_allocations = 0;

  Chrome() {
    menus.catalog = velt_kit::Catalog{workspace_menu_texts(), {}, 0};
    menus.ready = true;
  }

  // Runs the body either way, but only when asked does it run inside an audio section, where the
  // guard records allocations as violations. The result is the rise of the guard's counter, so
  // violations from earlier sections do not count.
  template <class Fn>
  static std::uint64_t counted(bool on, Fn&& body) {
    if (!on) {
      body();
      return 0;
    }
    const std::uint64_t before = alloc_guard::audio_section_violations();
    {
      const alloc_guard::AudioSection section;
      body();
    }
    return alloc_guard::audio_section_violations() - before;
  }

  // Draws the same things whether or not it counts, so uncounted frames warm up exactly what the
  // counted ones measure. Theme, regions and the status bar's fields are set up outside the
  // counted bodies; only the two widget calls are measured.
  void frame(bool count) {
    h.frame([&](ui_core::Context& ctx) {
      velt_kit::Theme theme = velt_kit::theme_dark_defaults();
      theme.reduced_motion = true;
      velt_kit::install_theme(theme, ctx);
      ui_core::Region bar(ctx, ui_core::Id::global("bar"), ui_core::Rect{{10, 8}, {900, 34}},
                          ui_core::Layout::left_to_right());
      menu_allocations += counted(count, [&] {
        velt_kit::themed_menu_bar(bar, [&](ui_core::Region& b) { (void)workspace_menu_bar(b, menus); });
      });
      velt_kit::StatusBar status;
      status.id = ui_core::Id::global("status");
      status.title = title;
      status.detail = detail;
      ui_core::Region whole(ctx, ui_core::Id::global("status-panel"), ui_core::Rect{{0, 0}, {1200, 800}});
      status_allocations += counted(count, [&] { (void)velt_kit::status_bar_frame_ui(status, whole); });
    });
  }
};

TEST(WorkspaceMenusSteadyFrame, TheClosedBarAllocatesNothing) {
  Chrome c;
  // Frames 0 to 3 warm up, since first frames may still allocate; frames 4 to 9 are the six that
  // count.
  for (int i = 0; i < 10; ++i) c.frame(i >= 4);
  EXPECT_EQ(c.menu_allocations, 0u);
  EXPECT_EQ(c.status_allocations, 0u);
}

// With a heading's menu open the bar draws the menu's panel and rows every frame, in a
// second layer and under the menu's own ids; none of that may allocate once shown.
TEST(WorkspaceMenusSteadyFrame, TheBarWithAMenuOpenAllocatesNothing) {
  for (const char* heading : {"File", "Edit", "Help"}) {
    Chrome c;
    // The headings must have been drawn before they can be looked up.
    for (int i = 0; i < 3; ++i) c.frame(false);
    const ui_core::WidgetRecord* title = c.h.widget_labelled(heading);
    ASSERT_NE(title, nullptr) << heading;
    // Takes the point by value, because the record belongs to the last frame and more frames
    // follow.
    const ui_core::Vec2 at = title->rect.center();
    // Press and release are kept a frame apart, so the bar sees the button go down and come up in
    // separate frames.
    c.h.move_to(at).press(at);
    c.frame(false);
    c.h.release(at);
    // Lets the menu open and make its first allocations before counting starts.
    for (int i = 0; i < 4; ++i) c.frame(false);
    ASSERT_TRUE(c.h.context().any_popup_open()) << heading;
    for (int i = 0; i < 10; ++i) c.frame(true);
    // Checked before and after the ten counted frames: had the menu closed, the zeros would only
    // repeat the closed bar's result.
    EXPECT_TRUE(c.h.context().any_popup_open()) << heading;
    EXPECT_EQ(c.menu_allocations, 0u) << heading;
    EXPECT_EQ(c.status_allocations, 0u) << heading;
  }
}

}  // namespace
}  // namespace merrow_views
