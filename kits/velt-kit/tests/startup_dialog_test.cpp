/*
 * Checks the start-up dialog: how recent paths are split and labelled, which icon a file name
 * gets, how the card is laid out, and what outcome a click or key produces. The path and icon
 * tests call plain functions with tables of cases. The others draw the dialog through a scene that
 * keeps its description and latest outcome, find widgets by label, queue input and run another
 * frame to read the result. Some layouts need an extra frame before positions can be relied on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "velt-kit/desktop/startup_dialog.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"
#include "widget_scene.hpp"

namespace startup_dialog_test {

using StartupDialogKind = velt_kit::StartupOutcome::Kind;

// The two functions work in sequence: the split yields a name and an optional folder, and the
// label shortens that folder. For "/home/alice/Music/" the trailing slash is dropped, the name is
// "Music", and the folder "/home/alice" becomes "~".
TEST(RecentPaths, SplitIntoNameAndFolderLabel) {
  struct Case {
    std::string path;
    std::string name;
    std::optional<std::string> label;  // none: no folder
  } cases[] = {
      {"/home/alice/Music/take.wav", "take.wav", "~/Music"},
      {"/home/alice/take.wav", "take.wav", "~"},
      {"/Users/bob/Projects/song.merrow", "song.merrow", "~/Projects"},
      {"/take.wav", "take.wav", "/"},
      {"take.wav", "take.wav", std::nullopt},
      {"/home/alice/Music/", "Music", "~"},
      {"/home/alice", "alice", "/home"},  // the prefix needs the slash after home
      {"C:\\Users\\bob\\take.wav", "take.wav", "C:\\Users\\bob"},
      {"///", "///", std::nullopt},
      {"", "", std::nullopt},
      {"/srv/audio/\xff\xfe.wav", "\xff\xfe.wav", "/srv/audio"},  // bytes kept as they are
  };
  for (const Case& c : cases) {
    const velt_kit::RecentPathParts parts = velt_kit::split_recent_path(c.path);
    EXPECT_EQ(parts.name, c.name) << c.path;
    // A mismatch stops the test here, which keeps the label below from being read when there is
    // none.
    ASSERT_EQ(parts.folder.has_value(), c.label.has_value()) << c.path;
    if (parts.folder) {
      EXPECT_EQ(velt_kit::recent_dir_label(*parts.folder), *c.label) << c.path;
    }
  }
  EXPECT_EQ(velt_kit::recent_dir_label("/Users/bob"), "~");
  EXPECT_EQ(velt_kit::recent_dir_label("/home/"), "~");
  // The first letters match "/home" but no slash follows them, so the path is not shortened.
  EXPECT_EQ(velt_kit::recent_dir_label("/homework/x"), "/homework/x");
}

TEST(FileTypeIcon, ByEndingIgnoringAsciiCase) {
  // Equal numbers mean the same icon. A name with no dot, such as "wav", gets the fallback 197,
  // and so does "song.wav/", because the slash is part of the ending.
  struct Case {
    const char* path;
    velt_kit::IconId icon;
  } cases[] = {
      {"Take.WAV", 57}, {"a.mp3", 57},      {"a.Flac", 57},      {"a.m4a", 57},    {"a.ogg", 57},
      {"a.aiff", 57},   {"song.MID", 115},  {"a.midi", 115},     {"a.mxl", 115},   {"a.musicxml", 115},
      {"data.json", 56}, {"notes.txt", 54}, {"a.pdf", 54},       {"README.md", 54}, {"archive.zip", 197},
      {"song.wav/", 197}, {"", 197},        {"wav", 197},
  };
  for (const Case& c : cases) EXPECT_EQ(velt_kit::file_type_icon(c.path), c.icon) << c.path;
}

// The second string is the key handed back in the outcome; the third is the label by which the
// tests find the card. The dialog may refer to this array through a span, so it has static
// lifetime.
const velt_kit::StartupAction kActions[] = {
    {"Import a vocal take", "audio", "Open Audio", 57, true},
    {std::nullopt, "project", "Open Project", 51, false},
    {"Record from the microphone", "mic", "Record", 175, false},
};

// Keeps one dialog alive over several frames. Tests change d, recent or the queued input between
// runs, then read out.
struct StartupScene : velt_test::Scene {
  velt_kit::StartupDialog d = velt_kit::startup_dialog("merrow-start", "Merrow");
  std::vector<std::string> recent;
  // Written anew in each pass, so after a frame with two passes it holds what the last one
  // returned.
  velt_kit::StartupOutcome out;
  bool discard_first_pass = false;

  StartupScene() {
    h.set_screen({{0, 0}, {1440, 900}});
    d = velt_kit::startup_dialog_version(d, "0.1.0");
    d = velt_kit::startup_dialog_hint(d, "Drop files anywhere on the workspace to open directly.");
    d = velt_kit::startup_dialog_demo_label(d, "");
    d.subtitle = "Pitch editing for singers";
    d.actions = kActions;
    d.width = 588;
  }
  void run() {
    d.recent = recent;
    h.frame([&](ui_core::Context& ctx) {
      install_theme(theme, ctx);
      out = velt_kit::show_startup_dialog(d, ctx);
      // Asked for in the first pass alone; asking again in the repeated pass would call for yet
      // another one.
      if (discard_first_pass && ctx.pass_index() == 0) ctx.request_discard("test");
    });
  }
  velt_kit::Rect rect_of(std::string_view label) const {
    const ui_core::WidgetRecord* w = h.widget_labelled(label);
    // A missing label ends the test with its name in the message instead of reading through a null
    // pointer.
    if (!w) throw std::runtime_error("no widget " + std::string(label));
    return w->rect;
  }
  // The card's right edge, from the corner close button 10 points inside it.
  float card_right() const { return rect_of("Close").max.x + 10; }
};

TEST(StartupDialogLayout, WidthFollowsTheDialog) {
  struct Case {
    float width, card;
  } cases[] = {{588, 588}, {NAN, 520}, {100, 240}, {INFINITY, 520}};
  for (const Case& c : cases) {
    StartupScene s;
    s.d.width = c.width;
    s.run();
    // The card is centred on the 1440-wide screen, so its right edge is 720 plus half its width:
    // 1014 for 588, 980 for the 520 that NaN and infinity fall back to, and 840 for 100 raised to
    // 240.
    EXPECT_NEAR(s.card_right(), 720 + c.card / 2, 0.5) << c.width;
  }
}

TEST(StartupDialogLayout, OneActionFillsTheRowThreeMakeTwoRows) {
  StartupScene s;
  s.d.actions = std::span(kActions, 1);
  s.run();
  // The card's insets take 44 of its width, which leaves 544 for the cards inside.
  const float inner = 588 - 44;
  EXPECT_FLOAT_EQ(s.rect_of("Open Audio").width(), inner);
  s.d.actions = kActions;
  s.run();
  s.run();  // the scroll view follows the taller content a frame later
  const velt_kit::Rect a = s.rect_of("Open Audio"), b = s.rect_of("Open Project"), c = s.rect_of("Record");
  // Two columns share 544 less a gap of 10, so each is 267 wide. The third card starts a new row
  // under the first instead of stretching.
  const float column = std::floor((inner - 10) * 0.5f);
  for (const velt_kit::Rect& r : {a, b, c}) {
    EXPECT_FLOAT_EQ(r.width(), column);
    EXPECT_FLOAT_EQ(r.height(), 56);
  }
  EXPECT_FLOAT_EQ(b.min.x, a.max.x + 10);
  EXPECT_FLOAT_EQ(b.min.y, a.min.y);
  EXPECT_FLOAT_EQ(c.min.x, a.min.x);
  EXPECT_FLOAT_EQ(c.min.y, a.max.y + 10);
}

TEST(StartupDialogLayout, InstantInItsFirstFrame) {
  StartupScene s;
  s.run();
  // The first pass measures the sheet and is discarded, so the texts checked below come from a
  // complete layout within the same frame.
  ASSERT_FALSE(s.h.last().discard_reasons.empty());
  EXPECT_EQ(s.h.last().discard_reasons.front(), velt_kit::kSheetMeasureReason);
  EXPECT_NE(s.text("Merrow"), nullptr);
  EXPECT_NE(s.text("v0.1.0"), nullptr);
  EXPECT_NE(s.h.widget_labelled("Try Demo"), nullptr);
  EXPECT_NE(s.h.widget_labelled("Start Blank"), nullptr);
  EXPECT_EQ(s.text("RECENT"), nullptr);  // no recent files, no section
}

TEST(StartupDialogRecent, RowsShowNameAndFolderAndReturnThePathUnchanged) {
  StartupScene s;
  // The literal is split because a hex escape takes in all the hex digits that follow: unsplit,
  // the "d" would become part of the escape.
  const std::string odd = "/home/alice/Music/b\xff" "d.wav";
  s.recent = {"/home/alice/Music/take.wav", odd, "/srv/projects/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u/v/w/x/y/z/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/song.merrow"};
  s.run();
  EXPECT_NE(s.text("RECENT"), nullptr);
  EXPECT_NE(s.text("take.wav"), nullptr);
  EXPECT_NE(s.text("~/Music"), nullptr);
  EXPECT_NE(s.text("b\uFFFDd.wav"), nullptr);  // shown valid, returned as bytes
  // A long folder keeps its end behind "…".
  bool shortened = false;
  for (const auto& t : s.h.last().texts)
    if (t.text.starts_with("\u2026") && t.text.ends_with("/s/t")) shortened = true;
  EXPECT_TRUE(shortened);

  // The row is found by its displayed name, with the replacement character, while the outcome has
  // to carry the original 0xff byte.
  s.h.click_at(s.rect_of("b\uFFFDd.wav").center());
  s.run();
  EXPECT_EQ(s.out, (velt_kit::StartupOutcome{StartupDialogKind::OpenRecent, odd}));
  s.run();
  EXPECT_EQ(s.out.kind, StartupDialogKind::None);
}

TEST(StartupDialogRecent, ANarrowRowDropsTheFolder) {
  StartupScene s;
  // This is the narrowest card the dialog allows, as the width test shows, and the long name
  // leaves no room for "~/Music".
  s.d.width = 240;
  s.recent = {"/home/alice/Music/a-rather-long-file-name.wav"};
  s.run();
  EXPECT_NE(s.h.widget_labelled("a-rather-long-file-name.wav"), nullptr);
  EXPECT_EQ(s.text("~/Music"), nullptr);
}

TEST(StartupDialogOutcome, EachWayOfChoosing) {
  // A case may click, press Escape or do both; click is null when the key acts alone. With both,
  // the two arrive in the same frame and the action has to win.
  struct Case {
    const char* name;
    const char* click;  // a widget's label
    bool escape;
    bool clearable;
    velt_kit::StartupOutcome want;
  } cases[] = {
      {"action card", "Open Project", false, false, {StartupDialogKind::Action, "project"}},
      {"action card wins over Escape", "Record", true, false, {StartupDialogKind::Action, "mic"}},
      {"recent row", "take.wav", false, false, {StartupDialogKind::OpenRecent, "/home/alice/take.wav"}},
      {"clear", "Clear", false, true, {StartupDialogKind::ClearRecent, ""}},
      {"demo", "Try Demo", false, false, {StartupDialogKind::Demo, ""}},
      {"close button", "Start Blank", false, false, {StartupDialogKind::Close, ""}},
      {"corner close", "Close", false, false, {StartupDialogKind::Close, ""}},
      {"escape", nullptr, true, false, {StartupDialogKind::Close, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartupScene s;
    s.d.clearable = c.clearable;
    s.recent = {"/home/alice/take.wav"};
    s.run();
    s.run();
    if (c.click) s.h.click_at(s.rect_of(c.click).center());
    if (c.escape) s.h.key_tap(ui_core::Key::Escape);
    s.run();
    EXPECT_EQ(s.out, c.want);
  }
  // Outside the card, once it has been shown.
  StartupScene s;
  s.run();
  // The card spans x from 426 to 1014, so this point lies well outside it.
  s.h.click_at({4, 4});
  s.run();
  EXPECT_EQ(s.out.kind, StartupDialogKind::Close);
}

TEST(StartupDialogOutcome, AClickInADiscardedPassIsReportedOnce) {
  StartupScene s;
  s.run();
  s.discard_first_pass = true;
  s.h.click_at(s.rect_of("Open Audio").center());
  // The click is seen in the first pass, whose result is thrown away, so the repeated pass has to
  // return the action again. The frame after that has to be silent.
  s.run();
  EXPECT_EQ(s.h.last().passes, 2);
  EXPECT_EQ(s.out, (velt_kit::StartupOutcome{StartupDialogKind::Action, "audio"}));
  s.run();
  EXPECT_EQ(s.out.kind, StartupDialogKind::None);
}

TEST(StartupDialogOutcome, KeyboardActivatesTheFocusedCard) {
  StartupScene s;
  s.run();
  // Tab through the dialog to the third card.
  for (int i = 0; i < 12 && !s.h.widget_labelled("Record")->focused; ++i) {
    // One Tab per frame, since focus moves while a frame is drawn. Moving it must not choose
    // anything, and the limit of 12 ends the loop if the card is never reached.
    s.h.key_tap(ui_core::Key::Tab);
    s.run();
    EXPECT_EQ(s.out.kind, StartupDialogKind::None);
  }
  ASSERT_TRUE(s.h.widget_labelled("Record")->focused);
  s.h.key_tap(ui_core::Key::Enter);
  s.run();
  EXPECT_EQ(s.out, (velt_kit::StartupOutcome{StartupDialogKind::Action, "mic"}));
}

}  // namespace startup_dialog_test
