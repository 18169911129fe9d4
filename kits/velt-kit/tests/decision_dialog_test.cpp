#include <gtest/gtest.h>

#include <string>

#include "velt-kit/desktop/decision_dialog.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"
#include "widget_scene.hpp"

namespace {

using namespace velt_kit;
using ui_core::Key;
using velt_test::Context;
using velt_test::Region;
using velt_test::Scene;

struct LanguageTexts {
  Language language;
  const char *closing, *opening, *new_document, *switching;
  const char *message_save, *message_no_save;
  const char *save_close, *save_continue, *save_as, *discard, *keep;
};

const LanguageTexts kTexts[] = {
    {Language::en, "Save changes before closing {product}?", "Save changes before opening another file?", "Save changes before starting a new document?", "Save changes before switching to “{target}”?",
     "Your edits will be permanently lost if you continue without saving.", "This workspace has unsaved edits. Continuing will discard them permanently.",
     "Save & Close", "Save & Continue", "Save As…", "Discard Changes", "Keep Editing"},
    {Language::zh_cn, "关闭 {product} 前是否保存更改？", "打开其他文件前是否保存当前更改？", "新建文档前是否保存当前更改？", "切换到“{target}”前是否保存更改？",
     "如果不保存直接继续，当前未保存的修改将会永久丢失。", "当前工作区有未保存的修改。继续操作将会永久放弃这些更改。",
     "保存并关闭", "保存并继续", "另存为…", "放弃更改", "继续编辑"},
    {Language::zh_hant, "關閉 {product} 前是否儲存變更？", "開啟其他檔案前是否儲存目前變更？", "建立新檔案前是否儲存目前變更？", "切換至「{target}」前是否儲存變更？",
     "若不儲存而直接繼續，目前尚未儲存的修改將永久遺失。", "目前工作區有未儲存的修改。繼續操作將永久捨棄這些變更。",
     "儲存並關閉", "儲存並繼續", "另存新檔…", "捨棄變更", "繼續編輯"},
    {Language::ja, "{product} を閉じる前に変更を保存しますか？", "別のファイルを開く前に変更を保存しますか？", "新規作成する前に変更を保存しますか？", "「{target}」へ切り替える前に変更を保存しますか？",
     "保存せずに続行すると、未保存の変更は完全に失われます。", "未保存の編集があります。続行すると変更は完全に破棄されます。",
     "保存して閉じる", "保存して続行", "別名で保存…", "変更を破棄", "編集を続ける"},
    {Language::ko, "{product}을(를) 닫기 전에 변경 사항을 저장할까요?", "다른 파일을 열기 전에 변경 사항을 저장할까요?", "새 문서를 만들기 전에 변경 사항을 저장할까요?", "“{target}”(으)로 전환하기 전에 변경 사항을 저장할까요?",
     "저장하지 않고 계속하면 저장되지 않은 편집 내용이 영구히 사라집니다.", "저장되지 않은 변경 사항이 있습니다. 계속하면 변경 내용이 영구히 삭제됩니다.",
     "저장 후 닫기", "저장 후 계속", "다른 이름으로 저장…", "변경 사항 버리기", "계속 편집"},
    {Language::de, "Änderungen vor dem Schließen von {product} speichern?", "Änderungen vor dem Öffnen einer anderen Datei speichern?", "Änderungen vor einem neuen Dokument speichern?", "Änderungen vor dem Wechsel zu „{target}“ speichern?",
     "Ungespeicherte Änderungen gehen dauerhaft verloren, wenn Sie fortfahren.", "Dieser Arbeitsbereich enthält ungespeicherte Änderungen. Beim Fortfahren werden sie verworfen.",
     "Speichern & schließen", "Speichern & fortfahren", "Speichern unter…", "Änderungen verwerfen", "Weiter bearbeiten"},
    {Language::fr, "Enregistrer avant de fermer {product} ?", "Enregistrer avant d’ouvrir un autre fichier ?", "Enregistrer avant de créer un nouveau document ?", "Enregistrer avant de passer à « {target} » ?",
     "Vos modifications non enregistrées seront définitivement perdues.", "Cet espace contient des modifications non enregistrées qui seront définitivement ignorées.",
     "Enregistrer et fermer", "Enregistrer et continuer", "Enregistrer sous…", "Ignorer les modifications", "Continuer l’édition"},
    {Language::es, "¿Guardar los cambios antes de cerrar {product}?", "¿Guardar los cambios antes de abrir otro archivo?", "¿Guardar los cambios antes de crear un nuevo documento?", "¿Guardar los cambios antes de cambiar a «{target}»?",
     "Los cambios sin guardar se perderán de forma permanente si continúas.", "Este espacio tiene cambios sin guardar que se descartarán de forma permanente.",
     "Guardar y cerrar", "Guardar y continuar", "Guardar como…", "Descartar cambios", "Seguir editando"},
    {Language::pt, "Salvar alterações antes de fechar o {product}?", "Salvar alterações antes de abrir outro arquivo?", "Salvar alterações antes de criar um novo documento?", "Salvar alterações antes de mudar para “{target}”?",
     "As edições não salvas serão perdidas permanentemente se você continuar.", "Este espaço possui edições não salvas que serão descartadas permanentemente.",
     "Salvar e fechar", "Salvar e continuar", "Salvar como…", "Descartar alterações", "Continuar editando"},
    {Language::ru, "Сохранить изменения перед закрытием {product}?", "Сохранить изменения перед открытием другого файла?", "Сохранить изменения перед созданием нового документа?", "Сохранить изменения перед переходом к «{target}»?",
     "Несохранённые правки будут безвозвратно потеряны, если продолжить.", "В рабочей области есть несохранённые изменения. При продолжении они будут удалены.",
     "Сохранить и закрыть", "Сохранить и продолжить", "Сохранить как…", "Сбросить изменения", "Продолжить работу"},
};

std::string with(std::string text, std::string_view key, std::string_view value) {
  const auto at = text.find(key);
  if (at != std::string::npos) text.replace(at, key.size(), value);
  return text;
}

TEST(DecisionMessage, FiveKindsInEveryLanguage) {
  for (const LanguageTexts& l : kTexts) {
    SCOPED_TRACE(std::string(language_code(l.language)));
    const DialogTexts texts = dialog_texts(l.language);
    const auto message = [&](const DecisionKind& kind, bool can_save = true, bool save_as = false) {
      return decision_message(texts, kind, can_save, save_as, std::nullopt, std::nullopt, std::nullopt);
    };
    const DecisionTexts close = message(DecisionKind::close_app("Merrow"));
    EXPECT_EQ(close.title, with(l.closing, "{product}", "Merrow"));
    EXPECT_EQ(close.message, l.message_save);
    EXPECT_EQ(close.save_label, l.save_close);
    EXPECT_EQ(close.discard_label, l.discard);
    EXPECT_EQ(close.keep_label, l.keep);
    const DecisionTexts open = message(DecisionKind::open_other(), false);
    EXPECT_EQ(open.title, l.opening);
    EXPECT_EQ(open.message, l.message_no_save);
    EXPECT_EQ(open.save_label, l.save_continue);
    const DecisionTexts fresh = message(DecisionKind::new_document(), true, true);
    EXPECT_EQ(fresh.title, l.new_document);
    EXPECT_EQ(fresh.save_label, l.save_as);
    const DecisionTexts sw = message(DecisionKind::switch_to("Take 2"));
    EXPECT_EQ(sw.title, with(l.switching, "{target}", "Take 2"));
    EXPECT_EQ(sw.save_label, l.save_continue);
    // A custom question brings its own message whatever saving offers.
    const DecisionTexts custom = message(DecisionKind::custom("Replace the take?", "The old take goes."), false);
    EXPECT_EQ(custom.title, "Replace the take?");
    EXPECT_EQ(custom.message, "The old take goes.");
    EXPECT_EQ(custom.save_label, l.save_continue);
  }
}

TEST(DecisionMessage, OverridesAndNamesHoldingPlaceholders) {
  const DialogTexts en = dialog_texts(Language::en);
  const DecisionTexts t = decision_message(en, DecisionKind::close_app("{target}"), true, true, "Keep Both", "Throw Away", "Back");
  EXPECT_EQ(t.title, "Save changes before closing {target}?");
  EXPECT_EQ(t.save_label, "Keep Both");
  EXPECT_EQ(t.discard_label, "Throw Away");
  EXPECT_EQ(t.keep_label, "Back");
  EXPECT_EQ(decision_message(en, DecisionKind::switch_to("{product}"), true, false, {}, {}, {}).title,
            "Save changes before switching to “{product}”?");
  ConfirmDialog d = confirm_dialog_detail(confirm_dialog("q", DecisionKind::open_other()), "take.wav");
  EXPECT_EQ(confirm_dialog_detail(d, "").detail, "take.wav");
  d = confirm_dialog_note(d, "Edited 2 minutes ago");
  EXPECT_EQ(confirm_dialog_note(d, "").note, "Edited 2 minutes ago");
}

struct DecisionScene : Scene {
  ConfirmDialog d = confirm_dialog("merrow-close-confirm", DecisionKind::close_app("Merrow"));
  ConfirmOutcome out = ConfirmOutcome::None;
  bool popup = false;
  bool discard_first_pass = false;
  Language language = Language::en;
  bool enter_left = false, save_key_left = false, escape_left = false;

  DecisionScene() {
    h.set_screen({{0, 0}, {1440, 900}});
    d = confirm_dialog_detail(d, "/home/alice/Music/take.merrow");
    d = confirm_dialog_note(d, "Changes since the last save will be lost.");
  }
  void run() {
    h.frame([&](Context& ctx) {
      install_theme(theme, ctx);
      store_active_language(ctx, language);
      const ui_core::Id pid = ui_core::Id::global("a-select-list");
      if (popup) ctx.open_popup(pid);
      else ctx.close_popup(pid);
      out = show_confirm_dialog(d, ctx);
      if (discard_first_pass && ctx.pass_index() == 0) ctx.request_discard("test");
      enter_left = velt_test::key_left(ctx, Key::Enter);
      save_key_left = velt_test::key_left(ctx, Key::S);
      escape_left = velt_test::key_left(ctx, Key::Escape);
    });
  }
  void settle() {
    run();
    h.advance(0.5);
    run();
  }
  Rect rect_of(std::string_view label) const {
    const ui_core::WidgetRecord* w = h.widget_labelled(label);
    if (!w) throw std::runtime_error("no widget " + std::string(label));
    return w->rect;
  }
};

TEST(DecisionDialogKeys, EnterAndCtrlS) {
  struct Case {
    const char* name;
    bool can_save;
    Key key;
    ui_core::Modifiers mods;
    ConfirmOutcome want;
    bool consumed;
  } cases[] = {
      {"Enter saves", true, Key::Enter, {}, ConfirmOutcome::Save, true},
      {"Ctrl+S saves", true, Key::S, {.ctrl = true}, ConfirmOutcome::Save, true},
      {"Escape keeps", true, Key::Escape, {}, ConfirmOutcome::Keep, true},
      {"plain S does nothing", true, Key::S, {}, ConfirmOutcome::None, false},
      {"no saving: Enter keeps", false, Key::Enter, {}, ConfirmOutcome::Keep, true},
      {"no saving: Ctrl+S does nothing", false, Key::S, {.ctrl = true}, ConfirmOutcome::None, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecisionScene s;
    s.d.can_save = c.can_save;
    s.settle();
    s.h.key_tap(c.key, c.mods);
    s.run();
    EXPECT_EQ(s.out, c.want);
    const bool left = c.key == Key::Enter ? s.enter_left : c.key == Key::S ? s.save_key_left : s.escape_left;
    EXPECT_EQ(left, !c.consumed);
    s.run();
    EXPECT_EQ(s.out, ConfirmOutcome::None);
  }
}

TEST(DecisionDialogKeys, AnOpenPopupKeepsTheKeysButADismissalStillKeeps) {
  DecisionScene s;
  s.settle();
  s.popup = true;
  s.run();
  s.h.key_tap(Key::Enter).key_tap(Key::S, {.ctrl = true}).key_tap(Key::Escape);
  s.run();
  EXPECT_EQ(s.out, ConfirmOutcome::None);
  EXPECT_TRUE(s.enter_left);
  EXPECT_TRUE(s.save_key_left);
  EXPECT_TRUE(s.escape_left);
  s.h.click_at(s.rect_of("Keep Editing").center());
  s.run();
  EXPECT_EQ(s.out, ConfirmOutcome::Keep);
}

TEST(DecisionDialogButtons, EachButtonAnswers) {
  struct Case {
    bool can_save;
    const char* label;
    ConfirmOutcome want;
  } cases[] = {
      {true, "Save & Close", ConfirmOutcome::Save},
      {true, "Discard Changes", ConfirmOutcome::Discard},
      {true, "Keep Editing", ConfirmOutcome::Keep},
      {false, "Discard Changes", ConfirmOutcome::Discard},
      {false, "Keep Editing", ConfirmOutcome::Keep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DecisionScene s;
    s.d.can_save = c.can_save;
    s.settle();
    EXPECT_EQ(s.h.widget_labelled("Save & Close") != nullptr, c.can_save);
    s.h.click_at(s.rect_of(c.label).center());
    s.run();
    EXPECT_EQ(s.out, c.want);
  }
  // The corner button carries the keep label as its hover text and answers Keep.
  DecisionScene s;
  s.settle();
  int keeps = 0;
  Rect corner;
  for (const auto& w : s.h.last().widgets)
    if (w.label == "Keep Editing" && w.rect.width() == 28) {
      ++keeps;
      corner = w.rect;
    }
  ASSERT_EQ(keeps, 1);
  s.h.click_at(corner.center());
  s.run();
  EXPECT_EQ(s.out, ConfirmOutcome::Keep);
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
  EXPECT_EQ(try_frame([&] { s.h.key_tap(Key::Enter); }), ConfirmOutcome::None);
  EXPECT_TRUE(s.enter_left);
  EXPECT_EQ(try_frame([&] { s.h.key_tap(Key::S, {.ctrl = true}); }), ConfirmOutcome::None);
  EXPECT_TRUE(s.save_key_left);
  EXPECT_EQ(try_frame([&] { s.h.key_tap(Key::Escape); }), ConfirmOutcome::None);
  EXPECT_TRUE(s.escape_left);
  EXPECT_EQ(try_frame([&] { s.h.click_at({4, 4}); }), ConfirmOutcome::None);
  const Rect save = s.rect_of("Save & Close");
  EXPECT_EQ(try_frame([&] { s.h.click_at(save.center()); }), ConfirmOutcome::None);
  Rect corner;
  for (const auto& w : s.h.last().widgets)
    if (w.label == "Keep Editing" && w.rect.width() == 28) corner = w.rect;
  EXPECT_EQ(try_frame([&] { s.h.click_at(corner.center()); }), ConfirmOutcome::None);
  EXPECT_FALSE(s.h.widget_labelled("Save & Close")->enabled);
  // Once the save is over the dialog answers again.
  s.d.busy = false;
  s.run();
  EXPECT_EQ(try_frame([&] { s.h.key_tap(Key::Enter); }), ConfirmOutcome::Save);
}

TEST(DecisionDialogOutcome, AClickInADiscardedPassIsReportedOnce) {
  DecisionScene s;
  s.settle();
  s.discard_first_pass = true;
  s.h.click_at(s.rect_of("Discard Changes").center());
  s.run();
  EXPECT_EQ(s.h.last().passes, 2);
  EXPECT_EQ(s.out, ConfirmOutcome::Discard);
  s.run();
  EXPECT_EQ(s.out, ConfirmOutcome::None);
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
    Language language;
    bool stacked;
  } cases[] = {{Language::en, false}, {Language::ru, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(language_code(c.language)));
    DecisionScene s;
    s.language = c.language;
    s.settle();
    const DialogTexts t = dialog_texts(c.language);
    const Rect discard = s.rect_of(t[DialogText::discard_changes]);
    const Rect save = s.rect_of(t[DialogText::save_and_close]);
    Rect keep;
    for (const auto& w : s.h.last().widgets)
      if (w.label == t[DialogText::keep_editing] && w.rect.width() != 28) keep = w.rect;
    // Never on top of one another.
    EXPECT_TRUE(discard.max.x <= keep.min.x || discard.min.y >= keep.max.y);
    EXPECT_EQ(discard.min.y >= save.max.y, c.stacked);
    s.h.click_at(discard.center());
    s.run();
    EXPECT_EQ(s.out, ConfirmOutcome::Discard);
  }
}

}  // namespace
