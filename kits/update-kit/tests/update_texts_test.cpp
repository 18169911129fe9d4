#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "ui-harness/harness.hpp"
#include "update-kit/update_texts.hpp"

namespace {

using update_kit::UpdateTexts;
using velt_kit::Language;

std::array<std::string_view, 13> fields(const UpdateTexts& t) {
  return {t.title,          t.auto_check,     t.check_for_updates, t.checking,  t.up_to_date,
          t.new_version,    t.download_update, t.downloading,      t.show_installer, t.install_update,
          t.preparing,      t.ready,          t.incomplete};
}

struct LanguageTexts {
  Language language;
  std::array<std::string_view, 13> texts;
};

// Rows in field order: title, auto_check, check_for_updates, checking, up_to_date,
// new_version, download_update, downloading, show_installer, install_update, preparing,
// ready, incomplete.
const LanguageTexts kExpected[] = {
    {Language::en,
     {"Software Update", "Automatically check for updates", "Check for updates", "Checking\u2026",
      "You are up to date", "New version", "Download update", "Downloading", "Show downloaded installer",
      "Install update", "Preparing installation\u2026",
      "Update ready. Save your work, quit the app normally, then reopen it.", "Update did not complete"}},
    {Language::zh_cn,
     {"软件更新", "自动检查更新", "检查更新", "正在检查\u2026", "已是最新版本", "可更新到", "下载更新", "正在下载",
      "显示已下载的安装包", "安装更新", "正在准备安装\u2026", "更新已准备好。请保存工作，正常退出应用后再打开。",
      "更新未完成"}},
    {Language::zh_hant,
     {"軟體更新", "自動檢查更新", "檢查更新", "正在檢查\u2026", "已是最新版本", "可更新至", "下載更新", "正在下載",
      "顯示已下載的安裝程式", "安裝更新", "正在準備安裝\u2026",
      "更新已準備就緒。請儲存工作，正常結束應用程式後重新開啟。", "更新未完成"}},
    {Language::ja,
     {"ソフトウェア更新", "更新を自動的に確認", "更新を確認", "確認中\u2026", "最新バージョンです",
      "新しいバージョン", "更新をダウンロード", "ダウンロード中", "ダウンロード済みのファイルを表示",
      "更新をインストール", "インストールの準備中\u2026",
      "更新の準備ができました。作業を保存し、アプリを終了して開き直してください。", "更新できませんでした"}},
    {Language::ko,
     {"소프트웨어 업데이트", "자동으로 업데이트 확인", "업데이트 확인", "확인 중\u2026", "최신 버전입니다", "새 버전",
      "업데이트 다운로드", "다운로드 중", "다운로드한 설치 파일 보기", "업데이트 설치", "설치 준비 중\u2026",
      "업데이트가 준비되었습니다. 작업을 저장하고 앱을 종료한 후 다시 여세요.", "업데이트를 완료할 수 없습니다"}},
    {Language::de,
     {"Softwareupdate", "Automatisch nach Updates suchen", "Nach Updates suchen", "Suche l\u00e4uft\u2026",
      "Die Version ist aktuell", "Neue Version", "Update laden", "Download l\u00e4uft",
      "Geladene Installationsdatei anzeigen", "Update installieren", "Installation wird vorbereitet\u2026",
      "Update bereit. Arbeit speichern, App beenden und erneut \u00f6ffnen.", "Update fehlgeschlagen"}},
    {Language::fr,
     {"Mises \u00e0 jour", "Rechercher automatiquement les mises \u00e0 jour", "Rechercher une mise \u00e0 jour",
      "Recherche en cours\u2026", "Votre version est \u00e0 jour", "Nouvelle version",
      "T\u00e9l\u00e9charger la mise \u00e0 jour", "T\u00e9l\u00e9chargement", "Afficher le programme t\u00e9l\u00e9charg\u00e9",
      "Installer la mise \u00e0 jour", "Pr\u00e9paration de l\u2019installation\u2026",
      "Mise \u00e0 jour pr\u00eate. Enregistrez votre travail, quittez puis rouvrez l\u2019application.",
      "\u00c9chec de la mise \u00e0 jour"}},
    {Language::es,
     {"Actualizaciones", "Buscar actualizaciones autom\u00e1ticamente", "Buscar actualizaciones", "Buscando\u2026",
      "La versi\u00f3n est\u00e1 actualizada", "Nueva versi\u00f3n", "Descargar actualizaci\u00f3n", "Descargando",
      "Mostrar el instalador descargado", "Instalar actualizaci\u00f3n", "Preparando la instalaci\u00f3n\u2026",
      "Actualizaci\u00f3n lista. Guarda tu trabajo, cierra la aplicaci\u00f3n y vuelve a abrirla.",
      "No se pudo actualizar"}},
    {Language::pt,
     {"Atualiza\u00e7\u00f5es", "Verificar atualiza\u00e7\u00f5es automaticamente", "Verificar atualiza\u00e7\u00f5es",
      "Verificando\u2026", "A vers\u00e3o est\u00e1 atualizada", "Nova vers\u00e3o", "Baixar atualiza\u00e7\u00e3o",
      "Baixando", "Mostrar o instalador baixado", "Instalar atualiza\u00e7\u00e3o",
      "Preparando a instala\u00e7\u00e3o\u2026", "Atualiza\u00e7\u00e3o pronta. Salve seu trabalho, feche e reabra o aplicativo.",
      "Falha na atualiza\u00e7\u00e3o"}},
    {Language::ru,
     {"Обновление программы", "Автоматически проверять обновления", "Проверить обновления", "Проверка\u2026",
      "Установлена актуальная версия", "Новая версия", "Скачать обновление", "Загрузка",
      "Показать загруженный установщик", "Установить обновление", "Подготовка к установке\u2026",
      "Обновление готово. Сохраните работу, закройте и снова откройте приложение.", "Не удалось обновить"}},
};

TEST(UpdateTexts, EveryTextOfEveryLanguageVerbatim) {
  for (const auto& expected : kExpected) {
    const auto got = fields(update_kit::update_texts_for(expected.language));
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], expected.texts[i]) << velt_kit::language_code(expected.language) << " field " << i;
  }
}

TEST(UpdateTexts, EllipsisAndApostropheAreTheUnicodeCharacters) {
  const UpdateTexts& en = update_kit::update_texts_for(Language::en);
  EXPECT_TRUE(en.checking.ends_with("\xE2\x80\xA6")) << "U+2026, not three dots";
  EXPECT_EQ(en.checking.find("..."), std::string_view::npos);
  const UpdateTexts& fr = update_kit::update_texts_for(Language::fr);
  EXPECT_NE(fr.preparing.find("l\xE2\x80\x99installation"), std::string_view::npos) << "U+2019";
  EXPECT_EQ(fr.preparing.find('\''), std::string_view::npos);
}

TEST(UpdateTexts, TheTwoChineseSetsShareTwoTexts) {
  const auto hans = fields(update_kit::update_texts_for(Language::zh_cn));
  const auto hant = fields(update_kit::update_texts_for(Language::zh_hant));
  for (std::size_t i = 0; i < hans.size(); ++i) {
    const bool shared = i == 4 || i == 12;  // up_to_date, incomplete
    EXPECT_EQ(hans[i] == hant[i], shared) << "field " << i;
  }
}

TEST(UpdateTexts, TheContextsLanguageChoosesAndAnythingElseIsEnglish) {
  ui_harness::Harness h;
  ui_core::Context& ctx = h.context();
  EXPECT_EQ(update_kit::update_texts(ctx).title, "Software Update") << "no language stored";
  velt_kit::store_active_language(ctx, Language::ja);
  EXPECT_EQ(update_kit::update_texts(ctx).title, "ソフトウェア更新");
  ctx.memory().insert(ui_core::Id::global("velt.language.active"), std::uint8_t{200});
  EXPECT_EQ(update_kit::update_texts(ctx).title, "Software Update") << "a byte that names no language";
  EXPECT_EQ(update_kit::update_texts_for(static_cast<Language>(10)).checking, "Checking\u2026");
}

}  // namespace
