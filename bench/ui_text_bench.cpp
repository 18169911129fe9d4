// Text layout benchmark: interface labels in ten languages laid out by ui-core (cold: the
// layout cache emptied first; warm: every label cached) against a bare hb_shape of the same
// label with the same font, one thread, in this process. Prints
//   text layout cold / hb_shape: R   and   warm / hb_shape: R
// with the microseconds per label of each. The labels are typical menu and dialog texts
// (the message catalogues are not built yet); the default font has no CJK glyphs, so those
// labels shape to .notdef glyphs, as a build without the CJK fallback would.
#include <hb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ui-core/text.hpp"

namespace {

const char* const kLabels[] = {
    // en
    "Open…", "Save project", "Export corrected audio", "Undo", "Preferences",
    // zh-CN
    "打开…", "保存项目", "导出修正后的音频", "撤销", "未找到包含“{query}”的快捷键。",
    // zh-Hant
    "開啟…", "儲存專案", "匯出修正後的音訊", "復原", "偏好設定",
    // ja
    "開く…", "プロジェクトを保存", "修正したオーディオを書き出す", "取り消す", "環境設定",
    // ko
    "열기…", "프로젝트 저장", "보정된 오디오 내보내기", "실행 취소", "환경설정",
    // de
    "Öffnen…", "Projekt speichern", "Korrigiertes Audio exportieren", "Rückgängig", "Einstellungen",
    // fr
    "Ouvrir…", "Enregistrer le projet", "Exporter l’audio corrigé", "Annuler", "Préférences",
    // es
    "Abrir…", "Guardar proyecto", "Exportar audio corregido", "Deshacer", "Preferencias",
    // pt
    "Abrir…", "Salvar projeto", "Exportar áudio corrigido", "Desfazer", "Preferências",
    // ru
    "Открыть…", "Сохранить проект", "Экспортировать исправленное аудио", "Отменить", "Настройки",
};
constexpr int kRounds = 200;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  constexpr std::size_t n = std::size(kLabels);
  std::printf("ui_text_bench: threads 1, %zu labels in 10 languages, %d rounds\n", n, kRounds);

  std::ifstream file(UI_BENCH_FONT, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  hb_blob_t* blob = hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  hb_font_set_scale(font, 14 * 64, 14 * 64);
  hb_buffer_t* buffer = hb_buffer_create();

  ui_core::TextSystem text;
  const ui_core::FontId id{14.0f};
  std::vector<double> cold, warm, shape;
  std::size_t glyphs = 0;
  for (int round = 0; round < kRounds; ++round) {
    text.end_frame();
    text.end_frame();  // the cache is empty now
    double t0 = now();
    for (const char* label : kLabels) glyphs += text.layout(label, id)->glyphs.size();
    cold.push_back((now() - t0) / n);
    text.end_frame();
    t0 = now();
    for (const char* label : kLabels) glyphs += text.layout(label, id)->glyphs.size();
    warm.push_back((now() - t0) / n);
    t0 = now();
    for (const char* label : kLabels) {
      hb_buffer_clear_contents(buffer);
      hb_buffer_add_utf8(buffer, label, -1, 0, -1);
      hb_buffer_guess_segment_properties(buffer);
      hb_shape(font, buffer, nullptr, 0);
      glyphs += hb_buffer_get_length(buffer);
    }
    shape.push_back((now() - t0) / n);
  }
  const double c = median(cold), w = median(warm), s = median(shape);
  std::printf("text layout cold / hb_shape: R %.3f (%.2f us vs %.2f us a label)\n", c / s, c * 1e6, s * 1e6);
  std::printf("warm / hb_shape: R %.3f (%.3f us a label)\n", w / s, w * 1e6);
  const auto stats = text.cache_stats();
  std::printf("cache: %llu hits, %llu misses (%zu glyphs laid out in all)\n", static_cast<unsigned long long>(stats.hits),
              static_cast<unsigned long long>(stats.misses), glyphs);

  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return 0;
}
