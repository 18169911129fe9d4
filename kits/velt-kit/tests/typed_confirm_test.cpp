#include <gtest/gtest.h>

#include <string>

#include "velt-kit/confirm/typed_confirm.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/widgets/motion.hpp"
#include "widget_scene.hpp"

namespace typed_confirm_test {

using namespace velt_kit;
using ui_core::Context;
using ui_core::Id;
using ui_core::Key;

// A dialog shown every frame; its decisions are counted.
struct ConfirmScene {
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  Theme theme = theme_dark_defaults();
  TypedConfirm d;
  ConfirmDecision last = ConfirmDecision::Pending;
  int decisions = 0;
  bool discard_first_pass = false;

  ConfirmScene() {
    theme.reduced_motion = true;
    d.id = Id::global("confirm");
    d.kind = ConfirmKind::Replace;
    d.message = "The voice will be replaced.";
    d.phrase = "delete";
  }
  void run() {
    h.frame([&](Context& ctx) {
      install_theme(theme, ctx);
      if (discard_first_pass && ctx.pass_index() == 0) (void)ctx.request_discard("test pass");
      last = show_typed_confirm(d, ctx);
      if (last != ConfirmDecision::Pending) ++decisions;
    });
  }
  void settle() {
    for (int i = 0; i < 4; ++i) run();
  }
  const ui_core::TextRecord* text(std::string_view t) const {
    for (const auto& r : h.last().texts)
      if (r.text == t) return &r;
    return nullptr;
  }
  const ui_core::WidgetRecord* button(std::string_view label) const { return h.widget_labelled(label); }
  std::string typed() { return h.context().memory().get<std::string>(d.id.child("dk-confirm-typed")).value_or(""); }
};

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
    ConfirmScene s;
    s.settle();
    ASSERT_NE(s.text("0 / 6"), nullptr);
    EXPECT_EQ(s.text("0 / 6")->color, s.theme.text_muted);  // nothing typed yet
    s.h.text(c.typed);
    s.settle();
    EXPECT_EQ(s.typed(), c.typed);
    const auto* counter = s.text(c.counter);
    ASSERT_NE(counter, nullptr);
    const Color want = c.ink == Case::Success ? s.theme.success : c.ink == Case::Danger ? s.theme.danger : s.theme.warning;
    EXPECT_EQ(counter->color, want);
    const auto* replace = s.button("Replace");
    ASSERT_NE(replace, nullptr);
    EXPECT_EQ(replace->enabled, c.confirm_enabled);
    EXPECT_EQ(s.decisions, 0);
  }
}

TEST(TypedConfirm, MatchingCountsScalarsAndTheFillHasAFloorOnceWrong) {
  EXPECT_EQ(match_phrase("überall", "überall").matched, 7u);
  EXPECT_TRUE(match_phrase("überall", "überall").exact);
  EXPECT_EQ(match_phrase("überall", "übe").matched, 3u);
  const PhraseMatch delx = match_phrase("delete", "delx");
  EXPECT_TRUE(delx.wrong);
  EXPECT_FALSE(delx.exact);
  EXPECT_FLOAT_EQ(phrase_fill_fraction(delx), 4.0f / 6.0f);
  EXPECT_FLOAT_EQ(phrase_fill_fraction(match_phrase("abcdefghij", "x")), 0.14f);
  EXPECT_FLOAT_EQ(phrase_fill_fraction(match_phrase("del", "delete")), 1.0f);  // capped
  EXPECT_FLOAT_EQ(phrase_fill_fraction(match_phrase("", "")), 0.0f);
  EXPECT_TRUE(match_phrase("", "").exact);
  EXPECT_FLOAT_EQ(phrase_fill_fraction(match_phrase("", "a")), 1.0f);  // empty phrase: length 1

  ConfirmScene s;
  s.settle();
  s.d.phrase = "überall";
  s.h.text("überall");
  s.settle();
  EXPECT_NE(s.text("7 / 7"), nullptr);
}

TEST(TypedConfirm, EnterCancelsOrConfirmsAndAWrongPhraseShakesWithoutDeciding) {
  {  // No phrase: Enter confirms, or cancels with the flag.
    for (const bool cancels : {false, true}) {
      ConfirmScene s;
      s.d.phrase.reset();
      s.d.enter_cancels = cancels;
      s.settle();
      s.h.key_tap(Key::Enter);
      s.run();
      EXPECT_EQ(s.last, cancels ? ConfirmDecision::Cancel : ConfirmDecision::Confirm);
    }
  }
  {  // A phrase typed and matched, Enter in the entry: confirms (or cancels with the flag).
    for (const bool cancels : {false, true}) {
      ConfirmScene s;
      s.d.enter_cancels = cancels;
      s.settle();
      s.h.text("delete");
      s.run();
      s.h.key_tap(Key::Enter);
      s.run();
      EXPECT_EQ(s.last, cancels ? ConfirmDecision::Cancel : ConfirmDecision::Confirm);
    }
  }
  {  // Unmatched, without the flag: stays open, shaking.
    ConfirmScene s;
    s.theme.reduced_motion = false;
    s.settle();
    s.h.text("dele");
    s.run();
    s.h.key_tap(Key::Enter);
    s.run();
    EXPECT_EQ(s.last, ConfirmDecision::Pending);
    float shake = 0.0f;
    s.h.frame([&](Context& ctx) {
      install_theme(s.theme, ctx);
      shake = sheet_shake_offset(ctx, s.d.id);
    });
    EXPECT_NE(shake, 0.0f);
    s.settle();
    EXPECT_EQ(s.decisions, 0);
  }
}

TEST(TypedConfirm, DismissalCancelsEvenWhenMatchedAndTheButtonsDecide) {
  ConfirmScene s;
  s.settle();
  s.h.text("delete");
  s.settle();
  s.h.key_tap(Key::Escape);
  s.run();
  EXPECT_EQ(s.last, ConfirmDecision::Cancel);

  ConfirmScene b;
  b.settle();
  b.h.text("delete");
  b.settle();
  b.h.click_at(b.button("Replace")->rect.center());
  b.run();
  EXPECT_EQ(b.last, ConfirmDecision::Confirm);

  ConfirmScene c;
  c.settle();
  c.h.click_at(c.button("Cancel")->rect.center());
  c.run();
  EXPECT_EQ(c.last, ConfirmDecision::Cancel);
}

TEST(TypedConfirm, ADecisionInADiscardedPassIsReportedOnce) {
  ConfirmScene s;
  s.d.phrase.reset();
  s.settle();
  s.discard_first_pass = true;
  s.h.key_tap(Key::Enter);
  s.run();
  s.discard_first_pass = false;
  s.settle();
  EXPECT_EQ(s.decisions, 1);
}

TEST(TypedConfirm, ReopenedItStartsEmptyAndTakesFocusAgain) {
  ConfirmScene s;
  s.settle();
  const Id entry = s.d.id.child("confirm-typed");
  EXPECT_TRUE(s.h.context().has_focus(entry));
  s.h.text("dele");
  s.settle();
  s.h.key_tap(Key::Escape);
  s.run();
  ASSERT_EQ(s.last, ConfirmDecision::Cancel);
  s.h.context().surrender_focus(entry);
  // Away for a few frames, then shown again.
  for (int i = 0; i < 3; ++i) s.h.frame([&](Context& ctx) { install_theme(s.theme, ctx); });
  s.settle();
  EXPECT_EQ(s.typed(), "");
  EXPECT_NE(s.text("0 / 6"), nullptr);
  EXPECT_TRUE(s.h.context().has_focus(entry));
}

TEST(TypedConfirm, DefaultTextsInTheTenLanguages) {
  struct Row {
    Language language;
    const char *cancel, *confirm, *delete_title, *delete_label, *replace_title, *replace_label, *reset_title,
        *reset_label, *clear_title, *clear_label, *instruction;
  };
  const Row rows[] = {
      {Language::en, "Cancel", "Confirm", "Delete permanently?", "Delete", "Replace existing item?", "Replace",
       "Reset to defaults?", "Reset", "Clear current content?", "Clear", "Type “{token}” to confirm"},
      {Language::zh_cn, "取消", "确认", "确认永久删除？", "删除", "覆盖已有项目？", "覆盖", "恢复默认设置？", "重置",
       "清空当前内容？", "清空", "请输入“{token}”以确认操作"},
      {Language::zh_hant, "取消", "確認", "確認永久刪除？", "刪除", "覆寫現有項目？", "覆寫", "重設為預設值？", "重設",
       "清除目前內容？", "清除", "請輸入「{token}」以確認操作"},
      {Language::ja, "キャンセル", "確認", "完全に削除しますか？", "削除", "既存の項目を置き換えますか？", "置き換える",
       "初期設定にリセットしますか？", "リセット", "現在の内容をクリアしますか？", "クリア",
       "確認のため「{token}」と入力してください"},
      {Language::ko, "취소", "확인", "영구적으로 삭제할까요?", "삭제", "기존 항목을 덮어쓸까요?", "덮어쓰기",
       "기본값으로 초기화할까요?", "초기화", "현재 내용을 지울까요?", "지우기", "확인하려면 “{token}”을(를) 입력하세요"},
      {Language::de, "Abbrechen", "Bestätigen", "Dauerhaft löschen?", "Löschen", "Vorhandenes Element ersetzen?",
       "Ersetzen", "Auf Standard zurücksetzen?", "Zurücksetzen", "Aktuellen Inhalt leeren?", "Leeren",
       "Zum Bestätigen „{token}“ eingeben"},
      {Language::fr, "Annuler", "Confirmer", "Supprimer définitivement ?", "Supprimer", "Remplacer l’élément existant ?",
       "Remplacer", "Réinitialiser par défaut ?", "Réinitialiser", "Effacer le contenu actuel ?", "Effacer",
       "Saisissez « {token} » pour confirmer"},
      {Language::es, "Cancelar", "Confirmar", "¿Eliminar permanentemente?", "Eliminar", "¿Reemplazar elemento existente?",
       "Reemplazar", "¿Restablecer valores predeterminados?", "Restablecer", "¿Limpiar el contenido actual?", "Limpiar",
       "Escribe «{token}» para confirmar"},
      {Language::pt, "Cancelar", "Confirmar", "Excluir permanentemente?", "Excluir", "Substituir item existente?",
       "Substituir", "Restaurar padrões?", "Restaurar", "Limpar conteúdo atual?", "Limpar",
       "Digite “{token}” para confirmar"},
      {Language::ru, "Отмена", "Подтвердить", "Удалить безвозвратно?", "Удалить", "Заменить существующий элемент?",
       "Заменить", "Сбросить настройки?", "Сбросить", "Очистить содержимое?", "Очистить",
       "Введите «{token}» для подтверждения"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(language_code(r.language)));
    const DialogTexts t = dialog_texts(r.language);
    EXPECT_EQ(t[DialogText::cancel], r.cancel);
    EXPECT_EQ(confirm_default_title(ConfirmKind::Neutral, t), r.confirm);
    EXPECT_EQ(confirm_default_label(ConfirmKind::Danger, t), r.confirm);
    EXPECT_EQ(confirm_default_title(ConfirmKind::Delete, t), r.delete_title);
    EXPECT_EQ(confirm_default_label(ConfirmKind::Delete, t), r.delete_label);
    EXPECT_EQ(confirm_default_title(ConfirmKind::Replace, t), r.replace_title);
    EXPECT_EQ(confirm_default_label(ConfirmKind::Replace, t), r.replace_label);
    EXPECT_EQ(confirm_default_title(ConfirmKind::Reset, t), r.reset_title);
    EXPECT_EQ(confirm_default_label(ConfirmKind::Reset, t), r.reset_label);
    EXPECT_EQ(confirm_default_title(ConfirmKind::Clear, t), r.clear_title);
    EXPECT_EQ(confirm_default_label(ConfirmKind::Clear, t), r.clear_label);
    EXPECT_EQ(t[DialogText::type_to_confirm], r.instruction);
  }
}

TEST(TypedConfirm, KindsGiveTonesAndIcons) {
  struct Case {
    std::uint8_t byte;
    Tone tone;
    IconId header, subject;
  };
  const Case cases[] = {{5, Tone::Danger, 81, 81},   {6, Tone::Warning, 133, 54}, {7, Tone::Warning, 93, 100},
                        {8, Tone::Warning, 84, 84},  {0, Tone::Neutral, 132, 215}, {1, Tone::Accent, 132, 215},
                        {2, Tone::Success, 139, 215}, {3, Tone::Warning, 133, 133}, {4, Tone::Danger, 134, 134},
                        {9, Tone::Neutral, 132, 215}};
  for (const Case& c : cases) {
    const ConfirmKind k = confirm_kind_from_byte(c.byte);
    EXPECT_EQ(confirm_tone(k), c.tone) << int(c.byte);
    EXPECT_EQ(confirm_header_icon(k), c.header) << int(c.byte);
    EXPECT_EQ(confirm_subject_icon(k), c.subject) << int(c.byte);
  }
}

}  // namespace typed_confirm_test
