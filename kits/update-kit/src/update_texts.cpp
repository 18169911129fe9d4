/*
 * Supplies the wording of the update dialog as complete sets of strings, one set per language,
 * held in a compile-time table. A caller with a UI context goes through update_texts, which asks
 * velt_kit for the active language and passes it to update_texts_for, where the enum value becomes
 * the row index. The rows are positional twice over: their order must follow velt_kit::Language,
 * and the strings inside a row must follow the member order of UpdateTexts. A swapped pair of
 * strings still compiles and shows up only as wrong text on screen.
 */
#include "update-kit/update_texts.hpp"

#include <array>

#include "ui-core/context.hpp"

namespace update_kit {
namespace {

// In the order of velt_kit::Language.
constexpr std::array<UpdateTexts, velt_kit::kLanguageCount> kTexts = {{
    {"Software Update", "Automatically check for updates", "Check for updates", "Checking…", "You are up to date",
     "New version", "Download update", "Downloading", "Show downloaded installer", "Install update",
     "Preparing installation…", "Update ready. Save your work, quit the app normally, then reopen it.",
     "Update did not complete",
     "This build is updated by your system’s package manager."},
    {"软件更新", "自动检查更新", "检查更新", "正在检查…", "已是最新版本", "可更新到", "下载更新", "正在下载",
     "显示已下载的安装包", "安装更新", "正在准备安装…", "更新已准备好。请保存工作，正常退出应用后再打开。",
     "更新未完成",
     "此版本由系统的软件包管理器更新。"},
    {"軟體更新", "自動檢查更新", "檢查更新", "正在檢查…", "已是最新版本", "可更新至", "下載更新", "正在下載",
     "顯示已下載的安裝程式", "安裝更新", "正在準備安裝…",
     "更新已準備就緒。請儲存工作，正常結束應用程式後重新開啟。", "更新未完成",
     "此版本由系統的套件管理程式更新。"},
    {"ソフトウェア更新", "更新を自動的に確認", "更新を確認", "確認中…", "最新バージョンです", "新しいバージョン",
     "更新をダウンロード", "ダウンロード中", "ダウンロード済みのファイルを表示", "更新をインストール",
     "インストールの準備中…", "更新の準備ができました。作業を保存し、アプリを終了して開き直してください。",
     "更新できませんでした",
     "このビルドはシステムのパッケージマネージャーで更新されます。"},
    {"소프트웨어 업데이트", "자동으로 업데이트 확인", "업데이트 확인", "확인 중…", "최신 버전입니다", "새 버전",
     "업데이트 다운로드", "다운로드 중", "다운로드한 설치 파일 보기", "업데이트 설치", "설치 준비 중…",
     "업데이트가 준비되었습니다. 작업을 저장하고 앱을 종료한 후 다시 여세요.", "업데이트를 완료할 수 없습니다",
     "이 빌드는 시스템의 패키지 관리자로 업데이트됩니다."},
    {"Softwareupdate", "Automatisch nach Updates suchen", "Nach Updates suchen", "Suche läuft…",
     "Die Version ist aktuell", "Neue Version", "Update laden", "Download läuft",
     "Geladene Installationsdatei anzeigen", "Update installieren", "Installation wird vorbereitet…",
     "Update bereit. Arbeit speichern, App beenden und erneut öffnen.", "Update fehlgeschlagen",
     "Diese Version wird über die Paketverwaltung des Systems aktualisiert."},
    {"Mises à jour", "Rechercher automatiquement les mises à jour", "Rechercher une mise à jour",
     "Recherche en cours…", "Votre version est à jour", "Nouvelle version", "Télécharger la mise à jour",
     "Téléchargement", "Afficher le programme téléchargé", "Installer la mise à jour",
     "Préparation de l’installation…",
     "Mise à jour prête. Enregistrez votre travail, quittez puis rouvrez l’application.",
     "Échec de la mise à jour",
     "Cette version est mise à jour par le gestionnaire de paquets du système."},
    {"Actualizaciones", "Buscar actualizaciones automáticamente", "Buscar actualizaciones", "Buscando…",
     "La versión está actualizada", "Nueva versión", "Descargar actualización", "Descargando",
     "Mostrar el instalador descargado", "Instalar actualización", "Preparando la instalación…",
     "Actualización lista. Guarda tu trabajo, cierra la aplicación y vuelve a abrirla.", "No se pudo actualizar",
     "Esta versión se actualiza con el gestor de paquetes del sistema."},
    {"Atualizações", "Verificar atualizações automaticamente", "Verificar atualizações", "Verificando…",
     "A versão está atualizada", "Nova versão", "Baixar atualização", "Baixando", "Mostrar o instalador baixado",
     "Instalar atualização", "Preparando a instalação…",
     "Atualização pronta. Salve seu trabalho, feche e reabra o aplicativo.", "Falha na atualização",
     "Esta versão é atualizada pelo gerenciador de pacotes do sistema."},
    {"Обновление программы", "Автоматически проверять обновления", "Проверить обновления", "Проверка…",
     "Установлена актуальная версия", "Новая версия", "Скачать обновление", "Загрузка",
     "Показать загруженный установщик", "Установить обновление", "Подготовка к установке…",
     "Обновление готово. Сохраните работу, закройте и снова откройте приложение.", "Не удалось обновить",
     "Эта сборка обновляется системным менеджером пакетов."},
}};

}  // namespace

// The returned reference points into a constant table with static storage, so it stays valid for
// the whole run and callers may keep it without copying. A later change of language does not alter
// a set already obtained; the caller has to ask again.
const UpdateTexts& update_texts_for(velt_kit::Language language) {
  // A negative enum value would become a very large unsigned number here, so the single
  // upper-bound test below covers both ends.
  const auto i = static_cast<std::size_t>(language);
  // A value outside the table falls back to row 0, the English texts, instead of reading past the
  // end. For example, 5 picks the German row, while a value equal to kTexts.size() gives English.
  return i < kTexts.size() ? kTexts[i] : kTexts[0];
}

// Looks the language up again on each call, so a frame that calls this picks up a language change
// without any notification.
const UpdateTexts& update_texts(const ui_core::Context& ctx) {
  return update_texts_for(velt_kit::active_language(ctx));
}

}  // namespace update_kit
