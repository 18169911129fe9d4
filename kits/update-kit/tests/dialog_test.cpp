// The update dialog in every phase: header, status blocks, texts, buttons and the action
// each raises; the ways to close it; the switch; size texts; the language of its texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "update-kit/update_dialog.hpp"
#include "update_fixture.hpp"
#include "velt-kit/texts/catalogue.hpp"
#include "velt-kit/texts/language.hpp"

namespace update_kit {
namespace {

namespace uc = update_core;

// The size feeds the expected texts: 1,234,567 bytes appear as "1.2 MB". The whole value is also
// compared inside StartDownload and StartInstall, so a field lost on the way through the dialog
// fails the test.
uc::Download dialog_release_130() {
  uc::Download d;
  d.version = "1.3.0";
  d.file_name = "merrow-1.3.0-linux-x64.AppImage";
  d.size = 1'234'567;
  d.sha256 = std::string(64, 'b');
  d.url = "https://downloads.merrow.test/downloads/merrow/" + d.file_name;
  d.platform = "linux-x64";
  d.arch = "x86_64";
  d.kind = "appimage";
  return d;
}

// Goes into PhaseReady and into the expected actions alike, which shows that the dialog hands the
// path on unchanged.
const std::filesystem::path kStaged = "/cache/merrow-1.3.0-linux-x64.AppImage";

// The dialog as the controller draws it, collecting what the kept passes raise.
struct DialogFrame {
  // The test owns the phase and the dialog never changes it, so a raised action does not move the
  // dialog to another phase here.
  uc::UpdatePhase phase = uc::PhaseIdle{};
  bool automatic = true;
  std::vector<DialogAction> actions{};
  // A count and not a flag, so that closing reported twice for one press would be noticed.
  int closed = 0;
  void operator()(ui_core::Context& ctx) {
    const DialogResult r = show_update_dialog(ctx, kUpdateDialogId, "0.1.0", automatic, phase, update_texts(ctx));
    // A discarded pass is run again with the same input. Collecting from both would turn one click
    // into two actions.
    if (ctx.will_discard()) return;
    actions.insert(actions.end(), r.actions.begin(), r.actions.end());
    closed += r.closed ? 1 : 0;
  }
};

// A multiset, because "Close" appears twice and a plain set would hide a missing one. The switch
// is not among the labels, as it does not have the button role.
std::multiset<std::string> button_labels(const ui_core::FrameOutput& out) {
  std::multiset<std::string> labels;
  for (const auto& w : out.widgets)
    if (w.role == ui_core::Role::button) labels.insert(w.label);
  return labels;
}

// Compares whole texts, so "v1.3.0" is not found inside a longer line.
bool shows_text(const ui_core::FrameOutput& out, std::string_view text) {
  return std::any_of(out.texts.begin(), out.texts.end(), [&](const auto& t) { return t.text == text; });
}

// The full list lets the test check absence as well as presence. A block key that is missing here
// would go unnoticed when it shows up in the wrong phase.
const char* const kBlockKeys[] = {"uk-checking-bar",   "uk-up-to-date",   "uk-available",      "uk-download-bar",
                                  "uk-ready",          "uk-ready-err",    "uk-installing-bar", "uk-done-callout",
                                  "uk-error-callout",  "uk-incomplete-callout"};

// One row of expectations for a phase. Buttons must match exactly, while the texts are a minimum
// and further ones may be painted.
struct PhaseCase {
  const char* name;
  uc::UpdatePhase phase;
  PhaseHeader header;
  std::vector<std::string> blocks;  // the block keys shown
  std::vector<std::string> texts;   // texts that must be painted
  std::multiset<std::string> buttons;
  // Empty where no click is tried, as in the Ready row with an error, whose buttons are still
  // checked by label.
  std::vector<std::pair<std::string, DialogAction>> clicks;  // button label, the action raised
};

// The block lists follow the keys in kBlockKeys. Ready with an error expects two blocks at once,
// the error and the release, since a failed attempt must not hide the installer.
std::vector<PhaseCase> phase_cases() {
  const uc::Download r = dialog_release_130();
  const std::string check = "Check for updates";
  return {
      {"Idle", uc::PhaseIdle{}, {209, 1}, {}, {"Automatically check for updates"}, {check, "Close", "Close"},
       {{check, CheckNow{}}}},
      {"Checking", uc::PhaseChecking{}, {209, 1}, {"uk-checking-bar"}, {"Checking…"}, {"Close", "Close"}, {}},
      {"UpToDate", uc::PhaseUpToDate{}, {139, 2}, {"uk-up-to-date"}, {"You are up to date", "v0.1.0"},
       {check, "Close", "Close"}, {{check, CheckNow{}}}},
      {"Available", uc::PhaseAvailable{r}, {61, 1}, {"uk-available"}, {"New version", "1.2 MB", "v0.1.0", "v1.3.0"},
       {"Download update", "Close", "Close"}, {{"Download update", StartDownload{r}}}},
      {"Downloading", uc::PhaseDownloading{400'000, 1'234'567}, {61, 1}, {"uk-download-bar"},
       {"Downloading", "0.4 / 1.2 MB"}, {"Close", "Close"}, {}},
      {"Ready", uc::PhaseReady{r, kStaged, std::nullopt}, {61, 1}, {"uk-ready"}, {"New version", "v1.3.0", "1.2 MB"},
       {"Show downloaded installer", "Install update", "Close", "Close"},
       {{"Install update", StartInstall{r, kStaged}}, {"Show downloaded installer", RevealInstaller{kStaged}}}},
      {"Ready with an error", uc::PhaseReady{r, kStaged, "The saved installer failed verification."}, {61, 1},
       {"uk-ready-err", "uk-ready"}, {"Update did not complete", "The saved installer failed verification."},
       {"Show downloaded installer", "Install update", "Close", "Close"}, {}},
      {"Installing", uc::PhaseInstalling{}, {61, 1}, {"uk-installing-bar"}, {"Preparing installation…"},
       {"Close", "Close"}, {}},
      {"Installed", uc::PhaseInstalled{}, {139, 2}, {"uk-done-callout"}, {}, {"Close", "Close"}, {}},
      {"Failed", uc::PhaseFailed{"The requested URL returned error: 404"}, {134, 4}, {"uk-error-callout"},
       {"Update did not complete", "The requested URL returned error: 404"}, {check, "Close", "Close"},
       {{check, CheckNow{}}}},
      {"Incomplete", uc::PhaseIncomplete{}, {134, 3}, {"uk-incomplete-callout"}, {"Update did not complete"},
       {check, "Close", "Close"}, {{check, CheckNow{}}}},
  };
}

// First checks the resting picture of each phase, then each button on its own. A block that should
// not be there fails just like one that is missing.
TEST(UpdateDialog, EveryPhase) {
  for (const PhaseCase& c : phase_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(phase_header(c.phase).icon, c.header.icon);
    EXPECT_EQ(phase_header(c.phase).tone, c.header.tone);
    ui_harness::Harness h;
    DialogFrame dialog{c.phase};
    // Captures by reference, so that the actions and the closed count collect in this one object
    // across all frames.
    auto ui = [&](ui_core::Context& ctx) { dialog(ctx); };
    update_kit::test::settle(h, ui, 30);
    const auto& out = h.last();
    for (const char* key : kBlockKeys) {
      const bool expected = std::find(c.blocks.begin(), c.blocks.end(), key) != c.blocks.end();
      EXPECT_EQ(h.widget(update_dialog_block_id(kUpdateDialogId, key)) != nullptr, expected) << key;
    }
    EXPECT_TRUE(shows_text(out, "Software Update"));
    EXPECT_TRUE(shows_text(out, "v0.1.0")) << "the subtitle";
    EXPECT_TRUE(shows_text(out, "Automatically check for updates")) << "the preference row in every phase";
    for (const auto& t : c.texts) EXPECT_TRUE(shows_text(out, t)) << t;
    EXPECT_EQ(button_labels(out), c.buttons) << "the header's close control and the footer's close button";
    // Drawing alone must raise nothing; an action here would mean that the dialog acts without a
    // click.
    EXPECT_TRUE(dialog.actions.empty());
    EXPECT_EQ(dialog.closed, 0);

    for (const auto& [label, action] : c.clicks) {
      SCOPED_TRACE(label);
      // A new harness and a new dialog for each button, so no hover, focus or collected action is
      // left from the click before.
      ui_harness::Harness fresh;
      DialogFrame d{c.phase};
      auto run = [&](ui_core::Context& ctx) { d(ctx); };
      update_kit::test::settle(fresh, run, 30);
      const auto* button = fresh.widget_labelled(label);
      ASSERT_NE(button, nullptr);
      fresh.click_at(button->rect.center());
      // The click takes effect in this frame; exactly one action may come out of it.
      fresh.frame(run);
      ASSERT_EQ(d.actions.size(), 1u);
      EXPECT_EQ(d.actions.front(), action);
      EXPECT_EQ(d.closed, 0);
    }
  }
}

// The table above lists no texts for Installed, so the message is checked here through the
// callout's record, which has the message as its label and the detail as its value.
TEST(UpdateDialog, TheCalloutTextsOfInstalled) {
  ui_harness::Harness h;
  DialogFrame dialog{uc::PhaseInstalled{}};
  auto ui = [&](ui_core::Context& ctx) { dialog(ctx); };
  update_kit::test::settle(h, ui, 30);
  const auto* block = h.widget(update_dialog_block_id(kUpdateDialogId, "uk-done-callout"));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->label, "Update ready. Save your work, quit the app normally, then reopen it.");
  EXPECT_EQ(block->value, "") << "no detail";
}

TEST(UpdateDialog, EveryWayOfClosingReportsClosed) {
  struct Case {
    const char* name;
    std::function<void(ui_harness::Harness&)> act;
  };
  // Returns an action that finds the close buttons only when it runs, because their places are
  // known only after the dialog has been drawn.
  const auto click_close = [](std::size_t which) {
    return [which](ui_harness::Harness& h) {
      std::vector<const ui_core::WidgetRecord*> closes;
      for (const auto& w : h.last().widgets)
        if (w.role == ui_core::Role::button && w.label == "Close") closes.push_back(&w);
      // A failed ASSERT leaves only this lambda. The test goes on, and the closed count below then
      // fails too.
      ASSERT_EQ(closes.size(), 2u);
      // Index 0 is the header's control and 1 the footer's button, which relies on the order in
      // which the widgets are recorded.
      h.click_at(closes[which]->rect.center());
    };
  };
  const Case cases[] = {
      {"Escape", [](ui_harness::Harness& h) { h.key_tap(ui_core::Key::Escape); }},
      {"a press on the scrim", [](ui_harness::Harness& h) { h.click_at({6, 6}); }},
      {"the header's close control", click_close(0)},
      {"the footer's close button", click_close(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_harness::Harness h;
    DialogFrame dialog{uc::PhaseAvailable{dialog_release_130()}};
    auto ui = [&](ui_core::Context& ctx) { dialog(ctx); };
    update_kit::test::settle(h, ui, 30);
    // The scrim case presses at (6, 6), near the corner of the window and outside the dialog's
    // panel.
    c.act(h);
    h.frame(ui);
    EXPECT_EQ(dialog.closed, 1);
    EXPECT_TRUE(dialog.actions.empty());
  }
}

// The dialog does not store the new value itself; it asks for the opposite of what it was given.
// DialogFrame keeps passing the old value, so the second frame after the click would reveal a
// switch that raises its action again while the value stays unchanged.
TEST(UpdateDialog, EachSwitchChangeRaisesOneSetAutomatic) {
  for (const bool automatic : {false, true}) {
    ui_harness::Harness h;
    DialogFrame dialog{uc::PhaseUpToDate{}, automatic};
    auto ui = [&](ui_core::Context& ctx) { dialog(ctx); };
    update_kit::test::settle(h, ui, 30);
    const auto* sw = h.widget_labelled("Automatically check for updates");
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(sw->value, automatic ? "true" : "false");
    h.click_at(sw->rect.center());
    h.frame(ui);
    h.frame(ui);
    ASSERT_EQ(dialog.actions.size(), 1u);
    EXPECT_EQ(dialog.actions.front(), DialogAction{SetAutomatic{!automatic}});
  }
}

// Megabytes are decimal: 1,234,567 / 1,000,000 = 1.234567, shown as 1.2. There is no larger unit,
// so 999,999,999 rounds up to 1000.0, and 4,294,967,296, one more than 32 bits can hold, checks
// that the count is not cut short.
TEST(UpdateDialog, SizeAndProgressTexts) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case sizes[] = {
      {0, "0.0 MB"},
      {1'234'567, "1.2 MB"},
      {1'250'000, "1.2 MB"},  // 1.25 is exact in binary: printf rounds the tie to even
      {1'050'000, "1.1 MB"},  // 1.05 is a little above in binary
      {999'999'999, "1000.0 MB"},
      {4'294'967'296, "4295.0 MB"},
  };
  for (const Case& c : sizes) EXPECT_EQ(megabytes_text(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(progress_text(0, 0), "0.0 / 0.0 MB");
  EXPECT_EQ(progress_text(400'000, 1'234'567), "0.4 / 1.2 MB");
  // A total of zero gives an empty bar in place of a division by zero.
  EXPECT_EQ(progress_fraction(5, 0), 0.0f);
  // A quarter is exact in binary, so the floats can be compared for equality.
  EXPECT_EQ(progress_fraction(1, 4), 0.25f);
  EXPECT_EQ(progress_fraction(9, 4), 1.0f) << "more than the total is a full bar";
}

// Runs the zero total through the whole dialog, where the fraction has to reach the bar's record
// as plain "0".
TEST(UpdateDialog, DownloadingWithoutATotalShowsAnEmptyBar) {
  ui_harness::Harness h;
  DialogFrame dialog{uc::PhaseDownloading{0, 0}};
  auto ui = [&](ui_core::Context& ctx) { dialog(ctx); };
  update_kit::test::settle(h, ui, 30);
  EXPECT_TRUE(shows_text(h.last(), "0.0 / 0.0 MB"));
  const auto* bar = h.widget(update_dialog_block_id(kUpdateDialogId, "uk-download-bar"));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->label, "Downloading");
  EXPECT_EQ(bar->value, "0");
}

// The texts are fetched from the context in each frame, so one frame after the switch must be
// enough. The failure message comes from the phase and not from the text table, which is why it
// keeps its wording.
TEST(UpdateDialog, SwitchingTheLanguageChangesEveryTextInTheNextFrame) {
  ui_harness::Harness h;
  DialogFrame dialog{uc::PhaseFailed{"The download is too slow."}};
  auto ui = [&](ui_core::Context& ctx) { dialog(ctx); };
  update_kit::test::settle(h, ui, 30);
  const UpdateTexts& en = update_texts_for(velt_kit::Language::en);
  // A baseline: a new context starts in English, so the absence checked further down is a real
  // change.
  for (const auto t : {en.title, en.auto_check, en.check_for_updates, en.incomplete}) EXPECT_TRUE(shows_text(h.last(), t));

  velt_kit::store_active_language(h.context(), velt_kit::Language::de);
  h.frame(ui);
  const UpdateTexts& de = update_texts_for(velt_kit::Language::de);
  for (const auto t : {de.title, de.auto_check, de.check_for_updates, de.incomplete}) EXPECT_TRUE(shows_text(h.last(), t)) << t;
  // Checking only for the German texts would miss an English one left beside them.
  for (const auto t : {en.title, en.auto_check, en.check_for_updates, en.incomplete}) EXPECT_FALSE(shows_text(h.last(), t)) << t;
  // The label of the close buttons comes from the kit's own catalogue, not from UpdateTexts, so
  // this shows that both sources follow the same language.
  const std::string_view close = velt_kit::kit_text(velt_kit::Language::de, "window.close");
  // If the German label were also "Close", the count below would pass without any switch of
  // language.
  EXPECT_NE(close, "Close");
  EXPECT_EQ(button_labels(h.last()).count(std::string(close)), 2u);
  EXPECT_TRUE(shows_text(h.last(), "The download is too slow.")) << "failure texts stay as given";
}

}  // namespace
}  // namespace update_kit
