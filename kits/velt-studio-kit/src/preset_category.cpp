// The factory category words in the interface languages, and the case-folded name match.
#include <array>
#include <cstddef>
#include <string_view>

#include "velt-kit/texts/language.hpp"
#include "velt-studio-kit/preset_menu.hpp"

namespace velt_studio_kit {

namespace {

// One row a word, one column a language in the kit's order (en first: the word itself).
constexpr std::size_t kWords = 9;
using Row = std::array<std::string_view, velt_kit::kLanguageCount>;
constexpr std::array<Row, kWords> kCategoryWords{{
    {"FX", "创意特效", "創意特效", "FX", "FX", "FX", "FX", "FX", "FX", "FX"},
    {"Pop", "流行", "流行", "ポップ", "Pop", "Pop", "Pop", "Pop", "Pop", "Pop"},
    {"R&B", "R&B / 说唱", "R&B / 饒舌", "R&B", "R&B", "R&B", "R&B", "R&B", "R&B", "R&B"},
    {"Rock", "摇滚 / 现场", "搖滾 / 現場", "Rock", "Rock", "Rock", "Rock", "Rock", "Rock", "Rock"},
    {"User", "用户预设", "使用者預設", "ユーザー", "사용자", "Eigene", "Utilisateur", "Usuario", "Usuário", "Мои"},
    {"Voice", "人声 / 旁白", "人聲 / 旁白", "ボイス", "보이스", "Sprache", "Voix", "Voz", "Voz", "Голос"},
    {"Choir", "和声 / 合唱", "和聲 / 合唱", "クワイア", "콰이어", "Chor", "Chœur", "Coro", "Coral", "Хор"},
    {"Studio", "录音棚", "錄音室", "スタジオ", "스튜디오", "Studio", "Studio", "Studio", "Studio", "Студия"},
    {"Broadcast", "播客 / 广播", "播客 / 廣播", "ブロードキャスト", "브로드캐스트", "Broadcast", "Broadcast", "Broadcast",
     "Broadcast", "Эфир"},
}};

}  // namespace

std::string_view preset_category_label(std::string_view word, std::uint8_t language) {
  // The kit's checked decoder maps every byte past the table to English, which shows the
  // word as given: an out-of-range index never reads past the table.
  const auto column = static_cast<std::size_t>(velt_kit::language_from_byte(language));
  if (column == 0) return word;
  for (const Row& row : kCategoryWords)
    if (row[0] == word) return row[column];
  return word;
}

bool preset_name_matches(std::string_view current, std::string_view name) {
  if (current.size() != name.size()) return false;
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < current.size(); ++i)
    if (fold(current[i]) != fold(name[i])) return false;
  return true;
}

}  // namespace velt_studio_kit
