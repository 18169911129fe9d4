/*
 * Keeps the chosen editor language as a short code in a small file in the data directory; a file
 * that is absent, too long or matches no known code reads as no choice.
 */
#include "tessarynth/editor/language_file.hpp"

#include <fstream>
#include <span>
#include <string>

namespace tessarynth {

namespace te = tessarynth_engine;

namespace {
constexpr std::size_t kMaxLanguageFileBytes = 64;

std::string_view language_trimmed(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n";
  const std::size_t from = s.find_first_not_of(blanks);
  // Blank text gives an empty view; without this test the substr below would throw.
  if (from == std::string_view::npos) return {};
  return s.substr(from, s.find_last_not_of(blanks) - from + 1);
}
}  // namespace

std::optional<velt_kit::Language> read_language_file(const std::filesystem::path& data_home) {
  std::ifstream in(data_home / kLanguageFileName, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte over the limit, so a file longer than 64 bytes shows as 65 read and is refused, not
  // cut.
  std::string text(kMaxLanguageFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got > kMaxLanguageFileBytes) return std::nullopt;
  text.resize(got);
  const std::string_view code = language_trimmed(text);
  for (const velt_kit::Language l : velt_kit::kLanguages)
    if (velt_kit::language_code(l) == code) return l;
  return std::nullopt;
}

std::expected<void, te::StoreError> write_language_file(const std::filesystem::path& data_home,
                                                        velt_kit::Language language) {
  // The directory is made first, and its error is returned before anything is written.
  if (auto made = te::ensure_data_dir(data_home); !made) return std::unexpected(made.error());
  const std::string text = std::string(velt_kit::language_code(language)) + "\n";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return te::write_data_file(data_home / kLanguageFileName, std::span<const std::uint8_t>(bytes, text.size()));
}

}  // namespace tessarynth
