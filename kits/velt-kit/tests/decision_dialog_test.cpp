/*
 * Checks the confirm dialog at two levels: the wording decision_message chooses for a question,
 * and the dialog show_confirm_dialog draws when keys and clicks are fed to it. The wording tests
 * walk kKinds, where a row pairs a question with the text entries it should use. The interaction
 * tests go through DecisionScene: set up d and the scene's switches, settle, queue input on h,
 * then run, which takes in that input and leaves the answer in out. Since out belongs to the
 * latest frame alone, a test reads it before running again.
 */
#include <gtest/gtest.h>

#include <string>

#include "velt-kit/desktop/decision_dialog.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"
#include "widget_scene.hpp"

namespace decision_dialog_test {

// Fills the first match only and returns the text unchanged when key is missing. An empty key
// matches at position 0, so value is inserted in front; rows without a placeholder therefore need
// an empty kind.text to keep their title as it is.
std::string with(std::string text, std::string_view key, std::string_view value) {
  const auto at = text.find(key);
  if (at != std::string::npos) text.replace(at, key.size(), value);
  return text;
}

// One question per kind: the entries it shows and its English wording. The other languages
// are read from the tables (the text generator refuses one that misses an entry or changes a
// placeholder), so what is checked there is the choice of entry and the filled placeholder.
struct KindCase {
  const char* what;
  velt_kit::DecisionKind kind;
  // Both go to decision_message. In the rows below, can_save false goes with the unsaved-edits
  // warning in place of the edits-lost one, and save_as true replaces the save label with the Save
  // As entry.
  bool can_save, save_as;
  velt_kit::DialogText title;
  std::string_view placeholder;  // the title's, filled with kind.text; empty: none
  velt_kit::DialogText message, save;
  const char *english_title, *english_message, *english_save;
};

// The Japanese checks pick rows by index, 0 for closing and 3 for switching, so a new row belongs
// at the end.
const KindCase kKinds[] = {
    {"close", velt_kit::DecisionKind::close_app("Merrow"), true, false, velt_kit::DialogText::save_before_closing,
     "{product}", velt_kit::DialogText::edits_lost_warning, velt_kit::DialogText::save_and_close,
     "Save changes before closing Merrow?", "Your edits will be permanently lost if you continue without saving.",
     "Save & Close"},
    {"open without saving", velt_kit::DecisionKind::open_other(), false, false,
     velt_kit::DialogText::save_before_opening, "", velt_kit::DialogText::unsaved_edits_warning,
     velt_kit::DialogText::save_and_continue, "Save changes before opening another file?",
     "This workspace has unsaved edits. Continuing will discard them permanently.", "Save & Continue"},
    {"new, saving as", velt_kit::DecisionKind::new_document(), true, true, velt_kit::DialogText::save_before_new, "",
     velt_kit::DialogText::edits_lost_warning, velt_kit::DialogText::save_as,
     "Save changes before starting a new document?",
     "Your edits will be permanently lost if you continue without saving.", "Save As\u2026"},
    {"switch", velt_kit::DecisionKind::switch_to("Take 2"), true, false, velt_kit::DialogText::save_before_switching,
     "{target}", velt_kit::DialogText::edits_lost_warning, velt_kit::DialogText::save_and_continue,
     "Save changes before switching to \u201CTake 2\u201D?",
     "Your edits will be permanently lost if you continue without saving.", "Save & Continue"},
};

// The three empty optionals are the save, discard and keep label overrides, in that order; left
// unset, the labels come from texts.
velt_kit::DecisionTexts message_for(velt_kit::DialogTexts texts, const KindCase& c) {
  return decision_message(texts, c.kind, c.can_save, c.save_as, std::nullopt, std::nullopt, std::nullopt);
}

TEST(DecisionMessage, EachKindShowsItsEntriesInEveryLanguage) {
  for (const velt_kit::Language l : velt_kit::kLanguages) {
    const velt_kit::DialogTexts texts = dialog_texts(l);
    for (const KindCase& c : kKinds) {
      SCOPED_TRACE(std::string(language_code(l)) + " " + c.what);
      const velt_kit::DecisionTexts got = message_for(texts, c);
      EXPECT_EQ(got.title, with(std::string(texts[c.title]), c.placeholder, c.kind.text));
      // No name in kKinds contains a brace, so one found here can only come from the wording.
      EXPECT_EQ(got.title.find('{'), std::string::npos) << "a placeholder left unfilled";
      EXPECT_EQ(got.message, texts[c.message]);
      EXPECT_EQ(got.save_label, texts[c.save]);
      EXPECT_EQ(got.discard_label, texts[velt_kit::DialogText::discard_changes]);
      EXPECT_EQ(got.keep_label, texts[velt_kit::DialogText::keep_editing]);
    }
    // A custom question brings its own message whatever saving offers.
    const velt_kit::DecisionTexts custom =
        decision_message(texts, velt_kit::DecisionKind::custom("Replace the take?", "The old take goes."), false, false,
                         std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(custom.title, "Replace the take?");
    EXPECT_EQ(custom.message, "The old take goes.");
    EXPECT_EQ(custom.save_label, texts[velt_kit::DialogText::save_and_continue]);
  }
}

TEST(DecisionMessage, EnglishAndJapaneseWordingAndTheFallback) {
  for (const KindCase& c : kKinds) {
    SCOPED_TRACE(c.what);
    const velt_kit::DecisionTexts en = message_for(velt_kit::dialog_texts(velt_kit::Language::en), c);
    EXPECT_EQ(en.title, c.english_title);
    EXPECT_EQ(en.message, c.english_message);
    EXPECT_EQ(en.save_label, c.english_save);
    EXPECT_EQ(en.discard_label, "Discard Changes");
    EXPECT_EQ(en.keep_label, "Keep Editing");
    // A byte that names no language reads as English.
    EXPECT_EQ(message_for(velt_kit::dialog_texts(static_cast<velt_kit::Language>(200)), c).title, c.english_title);
  }
  // Japanese puts the name first and quotes with corner brackets.
  const velt_kit::DialogTexts ja = velt_kit::dialog_texts(velt_kit::Language::ja);
  EXPECT_EQ(message_for(ja, kKinds[0]).title, "Merrow を閉じる前に変更を保存しますか？");
  EXPECT_EQ(message_for(ja, kKinds[3]).title, "「Take 2」へ切り替える前に変更を保存しますか？");
  EXPECT_EQ(message_for(ja, kKinds[0]).save_label, "保存して閉じる");
}

// A name that itself looks like a placeholder must come through as typed. Filling {product} and
// then {target} one after the other would replace the name {target} as well, so both directions
// are tried.
TEST(DecisionMessage, OverridesAndNamesHoldingPlaceholders) {
  const velt_kit::DialogTexts en = velt_kit::dialog_texts(velt_kit::Language::en);
  // save_as is true here, yet the given label is expected instead of Save As.
  const velt_kit::DecisionTexts t = decision_message(en, velt_kit::DecisionKind::close_app("{target}"), true, true,
                                                     "Keep Both", "Throw Away", "Back");
  EXPECT_EQ(t.title, "Save changes before closing {target}?");
  EXPECT_EQ(t.save_label, "Keep Both");
  EXPECT_EQ(t.discard_label, "Throw Away");
  EXPECT_EQ(t.keep_label, "Back");
  EXPECT_EQ(
      velt_kit::decision_message(en, velt_kit::DecisionKind::switch_to("{product}"), true, false, {}, {}, {}).title,
      "Save changes before switching to “{product}”?");
  velt_kit::ConfirmDialog d =
      velt_kit::confirm_dialog_detail(velt_kit::confirm_dialog("q", velt_kit::DecisionKind::open_other()), "take.wav");
  // An empty string leaves the earlier detail in place, so it cannot be used to clear it; the note
  // below follows the same rule.
  EXPECT_EQ(velt_kit::confirm_dialog_detail(d, "").detail, "take.wav");
  d = velt_kit::confirm_dialog_note(d, "Edited 2 minutes ago");
  EXPECT_EQ(confirm_dialog_note(d, "").note, "Edited 2 minutes ago");
}

// One confirm dialog on a simulated screen. Fields changed between runs take effect in the next
// frame, because run() reads them anew.
struct DecisionScene : velt_test::Scene {
  velt_kit::ConfirmDialog d =
      velt_kit::confirm_dialog("merrow-close-confirm", velt_kit::DecisionKind::close_app("Merrow"));
  velt_kit::ConfirmOutcome out = velt_kit::ConfirmOutcome::None;
  bool popup = false;
  bool discard_first_pass = false;
  velt_kit::Language language = velt_kit::Language::en;
  // True when the key was still unused after the dialog had its turn, which is how the tests tell
  // a consumed key from an ignored one.
  bool enter_left = false, save_key_left = false, escape_left = false;

  DecisionScene() {
    h.set_screen({{0, 0}, {1440, 900}});
    d = velt_kit::confirm_dialog_detail(d, "/home/alice/Music/take.merrow");
    d = velt_kit::confirm_dialog_note(d, "Changes since the last save will be lost.");
  }
  // Order matters inside the frame: theme, language and popup state are set before the dialog is
  // shown so that they apply to it, and the leftover keys are checked after it, once it has taken
  // what it wants.
  void run() {
    h.frame([&](ui_core::Context& ctx) {
      install_theme(theme, ctx);
      velt_kit::store_active_language(ctx, language);
      const ui_core::Id pid = ui_core::Id::global("a-select-list");
      if (popup)
        ctx.open_popup(pid);
      else
        ctx.close_popup(pid);
      // Written on each pass, so in a frame with a discarded pass out ends up with the second
      // pass's answer.
      out = velt_kit::show_confirm_dialog(d, ctx);
      if (discard_first_pass && ctx.pass_index() == 0) ctx.request_discard("test");
      enter_left = velt_test::key_left(ctx, ui_core::Key::Enter);
      save_key_left = velt_test::key_left(ctx, ui_core::Key::S);
      escape_left = velt_test::key_left(ctx, ui_core::Key::Escape);
    });
  }
  // The first frame opens the dialog; the second, half a second later, draws it past its entrance,
  // so the rectangles the tests click on no longer move.
  void settle() {
    run();
    h.advance(0.5);
    run();
  }
  // Throws on a missing label, which fails the test at once instead of clicking at an arbitrary
  // point. Keep Editing is carried by two widgets, the wide button and the corner button, so
  // either may be returned; both answer Keep.
  velt_kit::Rect rect_of(std::string_view label) const {
    const ui_core::WidgetRecord* w = h.widget_labelled(label);
    if (!w) throw std::runtime_error("no widget " + std::string(label));
    return w->rect;
  }
};

// Enter gives the main answer: Save when saving is possible, Keep when it is not. Ctrl+S has no
// such second meaning, so without saving it passes through unconsumed, as plain S does.
TEST(DecisionDialogKeys, EnterAndCtrlS) {
  struct Case {
    const char* name;
    bool can_save;
    ui_core::Key key;
    ui_core::Modifiers mods;
    velt_kit::ConfirmOutcome want;
    bool consumed;
  } cases[] = {
      {"Enter saves", true, ui_core::Key::Enter, {}, velt_kit::ConfirmOutcome::Save, true},
      {"Ctrl+S saves", true, ui_core::Key::S, {.ctrl = true}, velt_kit::ConfirmOutcome::Save, true},
      {"Escape keeps", true, ui_core::Key::Escape, {}, velt_kit::ConfirmOutcome::Keep, true},
      {"plain S does nothing", true, ui_core::Key::S, {}, velt_kit::ConfirmOutcome::None, false},
      {"no saving: Enter keeps", false, ui_core::Key::Enter, {}, velt_kit::ConfirmOutcome::Keep, true},
      {"no saving: Ctrl+S does nothing", false, ui_core::Key::S, {.ctrl = true}, velt_kit::ConfirmOutcome::None, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecisionScene s;
    s.d.can_save = c.can_save;
    s.settle();
    s.h.key_tap(c.key, c.mods);
    s.run();
    EXPECT_EQ(s.out, c.want);
    const bool left = c.key == ui_core::Key::Enter ? s.enter_left
                      : c.key == ui_core::Key::S   ? s.save_key_left
                                                   : s.escape_left;
    EXPECT_EQ(left, !c.consumed);
    // With no new input the answer must not come a second time; a caller acting on out would
    // otherwise save twice.
    s.run();
    EXPECT_EQ(s.out, velt_kit::ConfirmOutcome::None);
  }
}

TEST(DecisionDialogKeys, AnOpenPopupKeepsTheKeysButADismissalStillKeeps) {
  DecisionScene s;
  s.settle();
  s.popup = true;
  s.run();
  s.h.key_tap(ui_core::Key::Enter).key_tap(ui_core::Key::S, {.ctrl = true}).key_tap(ui_core::Key::Escape);
  s.run();
  EXPECT_EQ(s.out, velt_kit::ConfirmOutcome::None);
  // Not answering is only half of it: the keys must also stay available to the popup.
  EXPECT_TRUE(s.enter_left);
  EXPECT_TRUE(s.save_key_left);
  EXPECT_TRUE(s.escape_left);
  s.h.click_at(s.rect_of("Keep Editing").center());
  s.run();
  EXPECT_EQ(s.out, velt_kit::ConfirmOutcome::Keep);
}

TEST(DecisionDialogButtons, EachButtonAnswers) {
  struct Case {
    bool can_save;
    const char* label;
    velt_kit::ConfirmOutcome want;
  } cases[] = {
      {true, "Save & Close", velt_kit::ConfirmOutcome::Save},
      {true, "Discard Changes", velt_kit::ConfirmOutcome::Discard},
      {true, "Keep Editing", velt_kit::ConfirmOutcome::Keep},
      {false, "Discard Changes", velt_kit::ConfirmOutcome::Discard},
      {false, "Keep Editing", velt_kit::ConfirmOutcome::Keep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DecisionScene s;
    s.d.can_save = c.can_save;
    s.settle();
    // can_save false removes the save button altogether rather than disabling it.
    EXPECT_EQ(s.h.widget_labelled("Save & Close") != nullptr, c.can_save);
    s.h.click_at(s.rect_of(c.label).center());
    s.run();
    EXPECT_EQ(s.out, c.want);
  }
  // The corner button carries the keep label as its hover text and answers Keep.
  DecisionScene s;
  s.settle();
  int keeps = 0;
  velt_kit::Rect corner;
  // The corner button shares its label with the wide Keep Editing button, so its 28-point width is
  // what singles it out.
  for (const auto& w : s.h.last().widgets)
    if (w.label == "Keep Editing" && w.rect.width() == 28) {
      ++keeps;
      corner = w.rect;
    }
  ASSERT_EQ(keeps, 1);
  s.h.click_at(corner.center());
  s.run();
  EXPECT_EQ(s.out, velt_kit::ConfirmOutcome::Keep);
}

TEST(DecisionDialogBusy, IgnoresEverything) {
  DecisionScene s;
  s.d.busy = true;
  s.settle();
  EXPECT_NE(s.text("Saving changes…"), nullptr);
  const auto try_frame = [&](auto&& input) {
    input();
    s.run();
    return s.out;
  };
  EXPECT_EQ(try_frame([&] { s.h.key_tap(ui_core::Key::Enter); }), velt_kit::ConfirmOutcome::None);
  EXPECT_TRUE(s.enter_left);
  EXPECT_EQ(try_frame([&] { s.h.key_tap(ui_core::Key::S, {.ctrl = true}); }), velt_kit::ConfirmOutcome::None);
  EXPECT_TRUE(s.save_key_left);
  EXPECT_EQ(try_frame([&] { s.h.key_tap(ui_core::Key::Escape); }), velt_kit::ConfirmOutcome::None);
  EXPECT_TRUE(s.escape_left);
  // Outside the card: 496 wide and centred on 720, it starts at x = 472.
  EXPECT_EQ(try_frame([&] { s.h.click_at({4, 4}); }), velt_kit::ConfirmOutcome::None);
  const velt_kit::Rect save = s.rect_of("Save & Close");
  EXPECT_EQ(try_frame([&] { s.h.click_at(save.center()); }), velt_kit::ConfirmOutcome::None);
  velt_kit::Rect corner;
  for (const auto& w : s.h.last().widgets)
    if (w.label == "Keep Editing" && w.rect.width() == 28) corner = w.rect;
  EXPECT_EQ(try_frame([&] { s.h.click_at(corner.center()); }), velt_kit::ConfirmOutcome::None);
  EXPECT_FALSE(s.h.widget_labelled("Save & Close")->enabled);
  // Once the save is over the dialog answers again.
  s.d.busy = false;
  s.run();
  EXPECT_EQ(try_frame([&] { s.h.key_tap(ui_core::Key::Enter); }), velt_kit::ConfirmOutcome::Save);
}

// The click lands in a frame whose first pass is thrown away. out is overwritten by the second
// pass, so Discard is seen only if the dialog still reports it there, and the frame after must be
// back to None.
TEST(DecisionDialogOutcome, AClickInADiscardedPassIsReportedOnce) {
  DecisionScene s;
  s.settle();
  s.discard_first_pass = true;
  s.h.click_at(s.rect_of("Discard Changes").center());
  s.run();
  EXPECT_EQ(s.h.last().passes, 2);
  EXPECT_EQ(s.out, velt_kit::ConfirmOutcome::Discard);
  s.run();
  EXPECT_EQ(s.out, velt_kit::ConfirmOutcome::None);
}

TEST(DecisionDialogBody, TitleCardAndWidth) {
  DecisionScene s;
  s.settle();
  EXPECT_NE(s.text("Save changes before closing Merrow?"), nullptr);
  EXPECT_NE(s.text("Your edits will be permanently lost if you continue without saving."), nullptr);
  EXPECT_NE(s.text("Unsaved"), nullptr);
  EXPECT_NE(s.text("Changes since the last save will be lost."), nullptr);
  // The sheet is 496 wide: the save button ends at its right edge minus 22.
  EXPECT_NEAR(s.rect_of("Save & Close").max.x, 720 + 248 - 22, 0.5);
  // A name too long for the card is elided.
  DecisionScene longer;
  longer.d.detail = "/home/alice/Music/an-extremely-long-project-name-that-does-not-fit-in-the-card-at-all.merrow";
  longer.settle();
  bool elided = false;
  for (const auto& t : longer.h.last().texts) elided = elided || (t.text.starts_with("/home/alice") && t.text.ends_with("…"));
  EXPECT_TRUE(elided);
}

TEST(DecisionDialogButtons, LongLabelsPutDiscardOnARowBelow) {
  struct Case {
    velt_kit::Language language;
    bool stacked;
  } cases[] = {{velt_kit::Language::en, false}, {velt_kit::Language::ru, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(velt_kit::language_code(c.language)));
    DecisionScene s;
    s.language = c.language;
    s.settle();
    const velt_kit::DialogTexts t = dialog_texts(c.language);
    const velt_kit::Rect discard = s.rect_of(t[velt_kit::DialogText::discard_changes]);
    const velt_kit::Rect save = s.rect_of(t[velt_kit::DialogText::save_and_close]);
    // The corner button has the same label, so the 28-wide match is passed over.
    velt_kit::Rect keep;
    for (const auto& w : s.h.last().widgets)
      if (w.label == t[velt_kit::DialogText::keep_editing] && w.rect.width() != 28) keep = w.rect;
    // Never on top of one another.
    EXPECT_TRUE(discard.max.x <= keep.min.x || discard.min.y >= keep.max.y);
    // Stacked means the top of discard is at or below the bottom of save; the English case must
    // fail that test.
    EXPECT_EQ(discard.min.y >= save.max.y, c.stacked);
    s.h.click_at(discard.center());
    s.run();
    EXPECT_EQ(s.out, velt_kit::ConfirmOutcome::Discard);
  }
}

}  // namespace decision_dialog_test
