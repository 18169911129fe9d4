/*
 * Shows the typed-confirmation dialog frame by frame in a test harness and checks its counter,
 * buttons, focus, texts and decisions. ConfirmScene owns the theme, the dialog settings and the
 * last decision. A test changes these, queues input on the harness, then runs frames and reads the
 * result. Input is given after the dialog has been shown for a few frames, so that there is an
 * entry or button to receive it. The matching rules, the default texts and the tones and icons are
 * checked by direct calls, without drawing anything.
 */
#include <gtest/gtest.h>

#include <string>

#include "velt-kit/confirm/typed_confirm.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/widgets/motion.hpp"
#include "widget_scene.hpp"

namespace typed_confirm_test {

// A dialog shown every frame; its decisions are counted.
struct ConfirmScene {
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  velt_kit::Theme theme = velt_kit::theme_dark_defaults();
  velt_kit::TypedConfirm d;
  velt_kit::ConfirmDecision last = velt_kit::ConfirmDecision::Pending;
  int decisions = 0;
  // Makes the frame callback reject its own first pass, so the same input is handled by a second
  // pass within one frame.
  bool discard_first_pass = false;

  ConfirmScene() {
    // Motion is reduced by default; the shake case turns it back on before its first frame because
    // it needs an offset other than zero.
    theme.reduced_motion = true;
    // The stored text and the focusable entry both have ids derived from this one, under two
    // different child names.
    d.id = ui_core::Id::global("confirm");
    d.kind = velt_kit::ConfirmKind::Replace;
    d.message = "The voice will be replaced.";
    d.phrase = "delete";
  }
  // One frame can call the callback several times. Each pass overwrites last, while decisions adds
  // up over passes and frames.
  void run() {
    h.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(theme, ctx);
      // Only pass 0 asks for the discard; asking on every pass would reject the repeat as well.
      if (discard_first_pass && ctx.pass_index() == 0) (void)ctx.request_discard("test pass");
      last = velt_kit::show_typed_confirm(d, ctx);
      // Counting happens per pass, so a decision reported by both the discarded pass and its
      // repeat would show up as 2.
      if (last != velt_kit::ConfirmDecision::Pending) ++decisions;
    });
  }
  // Runs four frames and leaves the decision of the fourth in last. A test that checks last after
  // a key or click therefore calls run() once instead, since a later Pending would overwrite the
  // decision.
  void settle() {
    for (int i = 0; i < 4; ++i) run();
  }
  // Finds a text by exact equality in the latest frame. The pointer refers to the harness's record
  // of that frame, so look it up again after running another one.
  const ui_core::TextRecord* text(std::string_view t) const {
    for (const auto& r : h.last().texts)
      if (r.text == t) return &r;
    return nullptr;
  }
  const ui_core::WidgetRecord* button(std::string_view label) const { return h.widget_labelled(label); }
  // A missing stored value and an empty one both read as "", so callers can't tell a dialog that
  // was never typed into from a cleared one.
  std::string typed() { return h.context().memory().get<std::string>(d.id.child("dk-confirm-typed")).value_or(""); }
};

// The counter gives the length of the correct beginning, not the number of typed characters.
// "delx" shows 3 / 6 because x breaks the match, and "Delete" shows 0 / 6 because case matters
// from the first letter. "delete " reaches 6 / 6, yet the extra space keeps it inexact, so the
// button stays disabled.
TEST(TypedConfirm, CounterAndFillFollowTheTypedText) {
  struct Case {
    const char* typed;
    const char* counter;
    enum { Tone, Danger, Success } ink;
    bool confirm_enabled;
  };
  const Case cases[] = {
      {"del", "3 / 6", Case::Tone, false},
      {"delx", "3 / 6", Case::Danger, false},
      {"Delete", "0 / 6", Case::Danger, false},
      {"delete ", "6 / 6", Case::Danger, false},
      {"delete", "6 / 6", Case::Success, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // A new scene for each case keeps text typed in one case out of the next.
    ConfirmScene s;
    s.settle();
    ASSERT_NE(s.text("0 / 6"), nullptr);
    EXPECT_EQ(s.text("0 / 6")->color, s.theme.text_muted);  // nothing typed yet
    s.h.text(c.typed);
    s.settle();
    EXPECT_EQ(s.typed(), c.typed);
    const auto* counter = s.text(c.counter);
    ASSERT_NE(counter, nullptr);
    // Tone means theme.warning here, the colour of an unfinished but correct beginning. A wrong
    // character gives danger and an exact match gives success.
    const velt_kit::Color want = c.ink == Case::Success  ? s.theme.success
                                 : c.ink == Case::Danger ? s.theme.danger
                                                         : s.theme.warning;
    EXPECT_EQ(counter->color, want);
    const auto* replace = s.button("Replace");
    ASSERT_NE(replace, nullptr);
    EXPECT_EQ(replace->enabled, c.confirm_enabled);
    // Even a complete match decides nothing by itself; Enter or a button has to follow.
    EXPECT_EQ(s.decisions, 0);
  }
}

TEST(TypedConfirm, MatchingCountsScalarsAndTheFillHasAFloorOnceWrong) {
  // In UTF-8 the ü takes two bytes, so "überall" is 8 bytes but 7 scalars. The expected 7 and 3
  // show that bytes aren't what is counted.
  EXPECT_EQ(velt_kit::match_phrase("überall", "überall").matched, 7u);
  EXPECT_TRUE(velt_kit::match_phrase("überall", "überall").exact);
  EXPECT_EQ(velt_kit::match_phrase("überall", "übe").matched, 3u);
  const velt_kit::PhraseMatch delx = velt_kit::match_phrase("delete", "delx");
  EXPECT_TRUE(delx.wrong);
  EXPECT_FALSE(delx.exact);
  // The fill follows the typed length, not the matched length: 4 typed of 6 gives 4/6, although
  // only 3 match.
  EXPECT_FLOAT_EQ(velt_kit::phrase_fill_fraction(delx), 4.0f / 6.0f);
  // One typed character of ten would give 0.1; a wrong text is raised to the floor of 0.14.
  EXPECT_FLOAT_EQ(velt_kit::phrase_fill_fraction(velt_kit::match_phrase("abcdefghij", "x")), 0.14f);
  // Six typed against a phrase of three would give 2.0 without the cap.
  EXPECT_FLOAT_EQ(velt_kit::phrase_fill_fraction(velt_kit::match_phrase("del", "delete")), 1.0f);  // capped
  EXPECT_FLOAT_EQ(velt_kit::phrase_fill_fraction(velt_kit::match_phrase("", "")), 0.0f);
  EXPECT_TRUE(velt_kit::match_phrase("", "").exact);
  EXPECT_FLOAT_EQ(velt_kit::phrase_fill_fraction(velt_kit::match_phrase("", "a")), 1.0f);  // empty phrase: length 1

  ConfirmScene s;
  s.settle();
  // The phrase is replaced while the dialog is already showing, and the next frame must match and
  // count against the new one.
  s.d.phrase = "überall";
  s.h.text("überall");
  s.settle();
  EXPECT_NE(s.text("7 / 7"), nullptr);
}

TEST(TypedConfirm, EnterCancelsOrConfirmsAndAWrongPhraseShakesWithoutDeciding) {
  {  // No phrase: Enter confirms, or cancels with the flag.
    for (const bool cancels : {false, true}) {
      ConfirmScene s;
      // Resetting the phrase leaves the optional without a value, so the dialog asks for no typing
      // and Enter can decide at once.
      s.d.phrase.reset();
      s.d.enter_cancels = cancels;
      s.settle();
      s.h.key_tap(ui_core::Key::Enter);
      s.run();
      EXPECT_EQ(s.last, cancels ? velt_kit::ConfirmDecision::Cancel : velt_kit::ConfirmDecision::Confirm);
    }
  }
  {  // A phrase typed and matched, Enter in the entry: confirms (or cancels with the flag).
    for (const bool cancels : {false, true}) {
      ConfirmScene s;
      s.d.enter_cancels = cancels;
      s.settle();
      s.h.text("delete");
      // The typed text gets a frame of its own before Enter arrives, so the key meets an entry
      // that already holds the whole phrase.
      s.run();
      s.h.key_tap(ui_core::Key::Enter);
      s.run();
      EXPECT_EQ(s.last, cancels ? velt_kit::ConfirmDecision::Cancel : velt_kit::ConfirmDecision::Confirm);
    }
  }
  {  // Unmatched, without the flag: stays open, shaking.
    ConfirmScene s;
    s.theme.reduced_motion = false;
    s.settle();
    s.h.text("dele");
    s.run();
    s.h.key_tap(ui_core::Key::Enter);
    s.run();
    EXPECT_EQ(s.last, velt_kit::ConfirmDecision::Pending);
    float shake = 0.0f;
    // This frame installs the theme but doesn't show the dialog. It only reads the shake that the
    // rejected Enter left under the dialog's id.
    s.h.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(s.theme, ctx);
      shake = velt_kit::sheet_shake_offset(ctx, s.d.id);
    });
    EXPECT_NE(shake, 0.0f);
    // Four more frames show that the refused Enter isn't turned into a decision later.
    s.settle();
    EXPECT_EQ(s.decisions, 0);
  }
}

TEST(TypedConfirm, DismissalCancelsEvenWhenMatchedAndTheButtonsDecide) {
  ConfirmScene s;
  s.settle();
  s.h.text("delete");
  s.settle();
  // The phrase matches at this point, so Confirm would be possible; Escape must still give Cancel.
  s.h.key_tap(ui_core::Key::Escape);
  s.run();
  EXPECT_EQ(s.last, velt_kit::ConfirmDecision::Cancel);

  ConfirmScene b;
  b.settle();
  b.h.text("delete");
  b.settle();
  // The click position comes from the rectangle of the last drawn frame, and the button is enabled
  // only because the phrase was typed and settled first.
  b.h.click_at(b.button("Replace")->rect.center());
  b.run();
  EXPECT_EQ(b.last, velt_kit::ConfirmDecision::Confirm);

  ConfirmScene c;
  c.settle();
  // Nothing has been typed here: cancelling doesn't depend on the phrase.
  c.h.click_at(c.button("Cancel")->rect.center());
  c.run();
  EXPECT_EQ(c.last, velt_kit::ConfirmDecision::Cancel);
}

TEST(TypedConfirm, ADecisionInADiscardedPassIsReportedOnce) {
  ConfirmScene s;
  s.d.phrase.reset();
  s.settle();
  // Set only after the dialog has settled, so the discarded pass falls in the very frame that
  // handles Enter.
  s.discard_first_pass = true;
  s.h.key_tap(ui_core::Key::Enter);
  s.run();
  s.discard_first_pass = false;
  // These extra frames would expose a decision reported again later; the total over both passes
  // and all later frames must be 1.
  s.settle();
  EXPECT_EQ(s.decisions, 1);
}

TEST(TypedConfirm, ReopenedItStartsEmptyAndTakesFocusAgain) {
  ConfirmScene s;
  s.settle();
  // This is the id that takes focus; typed() reads the text under a different child id.
  const ui_core::Id entry = s.d.id.child("confirm-typed");
  EXPECT_TRUE(s.h.context().has_focus(entry));
  s.h.text("dele");
  s.settle();
  s.h.key_tap(ui_core::Key::Escape);
  s.run();
  ASSERT_EQ(s.last, velt_kit::ConfirmDecision::Cancel);
  // Focus is given up by hand, so the last check can pass only if the reopened dialog takes it
  // again. The three frames without the dialog then let it count as closed.
  s.h.context().surrender_focus(entry);
  // Away for a few frames, then shown again.
  for (int i = 0; i < 3; ++i) s.h.frame([&](ui_core::Context& ctx) { velt_kit::install_theme(s.theme, ctx); });
  s.settle();
  EXPECT_EQ(s.typed(), "");
  EXPECT_NE(s.text("0 / 6"), nullptr);
  EXPECT_TRUE(s.h.context().has_focus(entry));
}

TEST(TypedConfirm, DefaultTextsInTheTenLanguages) {
  struct Row {
    velt_kit::Language language;
    const char *cancel, *confirm, *delete_title, *delete_label, *replace_title, *replace_label, *reset_title,
        *reset_label, *clear_title, *clear_label, *instruction;
  };
  const Row rows[] = {
      {velt_kit::Language::en, "Cancel", "Confirm", "Delete permanently?", "Delete", "Replace existing item?",
       "Replace", "Reset to defaults?", "Reset", "Clear current content?", "Clear", "Type “{token}” to confirm"},
      {velt_kit::Language::zh_cn, "取消", "确认", "确认永久删除？", "删除", "覆盖已有项目？", "覆盖", "恢复默认设置？",
       "重置", "清空当前内容？", "清空", "请输入“{token}”以确认操作"},
      {velt_kit::Language::zh_hant, "取消", "確認", "確認永久刪除？", "刪除", "覆寫現有項目？", "覆寫",
       "重設為預設值？", "重設", "清除目前內容？", "清除", "請輸入「{token}」以確認操作"},
      {velt_kit::Language::ja, "キャンセル", "確認", "完全に削除しますか？", "削除", "既存の項目を置き換えますか？",
       "置き換える", "初期設定にリセットしますか？", "リセット", "現在の内容をクリアしますか？", "クリア",
       "確認のため「{token}」と入力してください"},
      {velt_kit::Language::ko, "취소", "확인", "영구적으로 삭제할까요?", "삭제", "기존 항목을 덮어쓸까요?", "덮어쓰기",
       "기본값으로 초기화할까요?", "초기화", "현재 내용을 지울까요?", "지우기",
       "확인하려면 “{token}”을(를) 입력하세요"},
      {velt_kit::Language::de, "Abbrechen", "Bestätigen", "Dauerhaft löschen?", "Löschen",
       "Vorhandenes Element ersetzen?", "Ersetzen", "Auf Standard zurücksetzen?", "Zurücksetzen",
       "Aktuellen Inhalt leeren?", "Leeren", "Zum Bestätigen „{token}“ eingeben"},
      {velt_kit::Language::fr, "Annuler", "Confirmer", "Supprimer définitivement ?", "Supprimer",
       "Remplacer l’élément existant ?", "Remplacer", "Réinitialiser par défaut ?", "Réinitialiser",
       "Effacer le contenu actuel ?", "Effacer", "Saisissez « {token} » pour confirmer"},
      {velt_kit::Language::es, "Cancelar", "Confirmar", "¿Eliminar permanentemente?", "Eliminar",
       "¿Reemplazar elemento existente?", "Reemplazar", "¿Restablecer valores predeterminados?", "Restablecer",
       "¿Limpiar el contenido actual?", "Limpiar", "Escribe «{token}» para confirmar"},
      {velt_kit::Language::pt, "Cancelar", "Confirmar", "Excluir permanentemente?", "Excluir",
       "Substituir item existente?", "Substituir", "Restaurar padrões?", "Restaurar", "Limpar conteúdo atual?",
       "Limpar", "Digite “{token}” para confirmar"},
      {velt_kit::Language::ru, "Отмена", "Подтвердить", "Удалить безвозвратно?", "Удалить",
       "Заменить существующий элемент?", "Заменить", "Сбросить настройки?", "Сбросить", "Очистить содержимое?",
       "Очистить", "Введите «{token}» для подтверждения"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(velt_kit::language_code(r.language)));
    // The call has no namespace prefix and is found through its argument, whose type lives in
    // velt_kit.
    const velt_kit::DialogTexts t = dialog_texts(r.language);
    EXPECT_EQ(t[velt_kit::DialogText::cancel], r.cancel);
    // Neutral has no title of its own and uses the confirm text, just as Danger does for its
    // button label.
    EXPECT_EQ(velt_kit::confirm_default_title(velt_kit::ConfirmKind::Neutral, t), r.confirm);
    EXPECT_EQ(velt_kit::confirm_default_label(velt_kit::ConfirmKind::Danger, t), r.confirm);
    EXPECT_EQ(velt_kit::confirm_default_title(velt_kit::ConfirmKind::Delete, t), r.delete_title);
    EXPECT_EQ(velt_kit::confirm_default_label(velt_kit::ConfirmKind::Delete, t), r.delete_label);
    EXPECT_EQ(velt_kit::confirm_default_title(velt_kit::ConfirmKind::Replace, t), r.replace_title);
    EXPECT_EQ(velt_kit::confirm_default_label(velt_kit::ConfirmKind::Replace, t), r.replace_label);
    EXPECT_EQ(velt_kit::confirm_default_title(velt_kit::ConfirmKind::Reset, t), r.reset_title);
    EXPECT_EQ(velt_kit::confirm_default_label(velt_kit::ConfirmKind::Reset, t), r.reset_label);
    EXPECT_EQ(velt_kit::confirm_default_title(velt_kit::ConfirmKind::Clear, t), r.clear_title);
    EXPECT_EQ(velt_kit::confirm_default_label(velt_kit::ConfirmKind::Clear, t), r.clear_label);
    // The template is compared with {token} still in it; no phrase is filled in at this step.
    EXPECT_EQ(t[velt_kit::DialogText::type_to_confirm], r.instruction);
  }
}

TEST(TypedConfirm, KindsGiveTonesAndIcons) {
  struct Case {
    std::uint8_t byte;
    velt_kit::Tone tone;
    // The two icons can differ within one kind: byte 6 expects 133 in the header and 54 for the
    // subject.
    velt_kit::IconId header, subject;
  };
  // Byte 9 expects the same as byte 0: a neutral tone with icons 132 and 215.
  const Case cases[] = {{5, velt_kit::Tone::Danger, 81, 81},    {6, velt_kit::Tone::Warning, 133, 54},
                        {7, velt_kit::Tone::Warning, 93, 100},  {8, velt_kit::Tone::Warning, 84, 84},
                        {0, velt_kit::Tone::Neutral, 132, 215}, {1, velt_kit::Tone::Accent, 132, 215},
                        {2, velt_kit::Tone::Success, 139, 215}, {3, velt_kit::Tone::Warning, 133, 133},
                        {4, velt_kit::Tone::Danger, 134, 134},  {9, velt_kit::Tone::Neutral, 132, 215}};
  for (const Case& c : cases) {
    const velt_kit::ConfirmKind k = velt_kit::confirm_kind_from_byte(c.byte);
    // The cast to int makes a failure print the number; a std::uint8_t would be streamed as a
    // character.
    EXPECT_EQ(velt_kit::confirm_tone(k), c.tone) << int(c.byte);
    EXPECT_EQ(velt_kit::confirm_header_icon(k), c.header) << int(c.byte);
    EXPECT_EQ(velt_kit::confirm_subject_icon(k), c.subject) << int(c.byte);
  }
}

}  // namespace typed_confirm_test
