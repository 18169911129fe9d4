/*
 * Stores synthesizer voices as one file each in a bank folder, the file name minus its suffix
 * being the listed name. Saving and importing meet in save_voice, which holds a folder lock while
 * it lists the bank, picks the target file and writes it. Reading goes from bytes to a preset
 * document and, for imports, on to a rack state. Failures come back as StoreError values carrying
 * the operation and the path. Listing, sorting and overwriting share one rule: names are compared
 * in lower case.
 */
#include "tessarynth/plugin/preset_bank.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "project-core/files/io_error.hpp"
#include "project-core/files/path_opener.hpp"
#include "project-core/files/regular_file.hpp"
#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth-engine/infrastructure/folder_lock.hpp"
#include "tessarynth-engine/infrastructure/settings_store.hpp"
#include "velt-kit/texts/lower_case.hpp"

namespace tessarynth {

namespace fs = std::filesystem;
namespace te = tessarynth_engine;

namespace {

// Unicode lower case ("Ärger" and "ärger" are the same voice name).
std::string lower(std::string_view text) { return velt_kit::lower_case(text); }

// The size test must come first: with a text shorter than the suffix, the unsigned subtraction
// would wrap and substr would throw.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// Gives nullopt when no data home directory can be determined, so callers must handle having no
// bank at all.
std::optional<PresetBank> default_preset_bank() {
  auto home = te::data_home_dir();
  if (!home) return std::nullopt;
  return PresetBank{*home};
}

// Picks entries by file name alone and opens none of them; whether one is a regular file with
// valid content only shows in read_voice_file.
std::expected<std::vector<BankVoice>, te::StoreError> list_bank(const PresetBank& bank) {
  const fs::path folder = bank.folder();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    // A bank folder that does not exist yet counts as an empty bank, so a first save can list it
    // without failing.
    if (ec == std::errc::no_such_file_or_directory) return std::vector<BankVoice>{};
    return std::unexpected(te::StoreError::io("list", folder.string(), ec.message()));
  }
  std::vector<BankVoice> voices;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // the rest of the folder cannot be read; keep what was listed
    const fs::path& path = it->path();
    std::string file;
    // Converting a path to a string can throw; such an entry is skipped so that one odd name does
    // not cost the whole listing.
    try {
      file = path.filename().string();
    } catch (...) {
      continue;
    }
    if (!ends_with(file, kVoiceFileSuffix)) continue;
    voices.push_back({file.substr(0, file.size() - kVoiceFileSuffix.size()), path});
  }
  // The bank list's voice order, each name lower-cased once.
  std::vector<std::pair<std::string, BankVoice>> keyed;
  keyed.reserve(voices.size());
  for (BankVoice& voice : voices) {
    // The key has to be built before the next line moves the voice, and its name with it, away.
    std::string key = lower(voice.name);
    keyed.emplace_back(std::move(key), std::move(voice));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return voice_name_order_folded(a.first, a.second.name, b.first, b.second.name);
  });
  voices.clear();
  for (auto& [key, voice] : keyed) voices.push_back(std::move(voice));
  return voices;
}

// Turns a listing error into an empty list; use list_bank where an unreadable folder must be told
// apart from an empty one.
std::vector<BankVoice> bank_listing(const PresetBank& bank) {
  auto listed = list_bank(bank);
  return listed ? std::move(*listed) : std::vector<BankVoice>{};
}

// Reports a file that cannot be read as an io error and one that was read but does not parse as
// invalid_json.
std::expected<te::PresetDocument, te::StoreError> read_voice_file(const fs::path& path) {
  const auto failed = [&path](std::string text) {
    return std::unexpected(te::StoreError::io("read", path.string(), std::move(text)));
  };
  // Non-blocking: a FIFO in place of a file must not hold the editor.
  auto text = project_core::read_regular_file(path, kMaxVoiceFileBytes);
  if (!text) {
    if (project_core::is_not_regular_file(text.error())) return failed(std::string(kNotRegularFileText));
    if (project_core::is_file_too_large(text.error())) return failed(std::string(kVoiceFileTooLargeText));
    return failed(text.error().display());
  }
  auto document = te::read_preset_document(*text);
  if (!document) return std::unexpected(te::StoreError::invalid_json(path.string(), document.error().display()));
  return std::move(*document);
}

// Encodes the whole document before touching the target, so an encoding failure leaves an existing
// file as it was.
std::expected<void, te::StoreError> write_voice_document(const fs::path& path, const te::PresetDocument& document) {
  if (auto made = te::ensure_data_dir(path.parent_path()); !made) return std::unexpected(made.error());
  auto text = te::write_preset_document(document);
  if (!text) return std::unexpected(te::StoreError::io("encode", path.string(), text.error().display()));
  const auto* data = reinterpret_cast<const std::uint8_t*>(text->data());
  return te::write_data_file(path, std::span<const std::uint8_t>(data, text->size()));
}

// Returns the name actually used, which can differ from the one asked for: saving "bass" when the
// bank lists "Bass" takes over "Bass" and returns that.
std::expected<std::string, te::StoreError> save_voice(const PresetBank& bank, std::string_view name,
                                                      const te::RackState& rack) {
  if (auto made = te::ensure_data_dir(bank.folder()); !made) return std::unexpected(made.error());
  // Taken before listing and held until return, so that no other holder of this lock can add a
  // matching voice between the name check and the write. The folder is created first because the
  // lock is taken for it.
  auto lock = te::FolderLock::take(bank.lock_path(), bank.lock_wait, kBankBusyText);
  if (!lock) return std::unexpected(lock.error());
  auto listed = list_bank(bank);
  if (!listed) return std::unexpected(listed.error());
  std::string target = te::sanitize_voice_name(name);
  for (const BankVoice& voice : *listed) {
    if (same_voice_name(voice.name, target)) {
      target = voice.name;
      break;
    }
  }
  const fs::path path = bank.folder() / (te::sanitize_voice_name(target) + std::string(kVoiceFileSuffix));
  if (auto written = write_voice_document(path, te::preset_document_from_rack(target, rack)); !written) {
    return std::unexpected(written.error());
  }
  return target;
}

// Reads without changing the bank. The name comes from the document, or from the file name if the
// document's is blank.
std::expected<std::pair<std::string, te::RackState>, te::StoreError> read_import(const fs::path& path) {
  auto document = read_voice_file(path);
  if (!document) return std::unexpected(document.error());
  auto rack = te::preset_document_to_rack(*document);
  if (!rack) return std::unexpected(rack.error());
  std::string name = document->name;
  // An empty name counts as blank too, since all_of is true for an empty range. The cast is needed
  // because isspace is undefined for negative char values.
  const bool blank = std::all_of(name.begin(), name.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  if (blank) {
    const std::string file = path.filename().string();
    if (ends_with(file, kVoiceFileSuffix)) {
      name = file.substr(0, file.size() - kVoiceFileSuffix.size());
    } else if (ends_with(file, ".json")) {
      // Five is the length of ".json", so "Pad.json" becomes "Pad". The voice suffix is tested
      // first and wins if both match.
      name = file.substr(0, file.size() - 5);
    } else {
      name = "Imported Voice";
    }
  }
  return std::pair{std::move(name), *rack};
}

// The returned name is the one save_voice settled on, not necessarily the one in the imported
// file.
std::expected<std::pair<std::string, te::RackState>, te::StoreError> import_voice(const PresetBank& bank,
                                                                                  const fs::path& path) {
  auto imported = read_import(path);
  if (!imported) return std::unexpected(imported.error());
  auto saved = save_voice(bank, imported->first, imported->second);
  if (!saved) return std::unexpected(saved.error());
  return std::pair{std::move(*saved), imported->second};
}

// Writes to the path the caller chose, without the bank lock or the search for a matching name
// that save_voice does.
std::expected<void, te::StoreError> export_voice(const fs::path& path, std::string_view name,
                                                 const te::RackState& rack) {
  return write_voice_document(path, te::preset_document_from_rack(name, rack));
}

std::expected<void, te::StoreError> delete_voice_file(const fs::path& path) {
  std::error_code ec;
  // remove returns false with no error code when nothing was there; that case is reported as a
  // missing file rather than as success.
  if (!fs::remove(path, ec) || ec) {
    if (ec) return std::unexpected(te::StoreError::io("delete", path.string(), ec.message()));
    return std::unexpected(missing_voice_file("delete", path));
  }
  return {};
}

// Builds the error from ENOENT, so a missing voice reads like a failed system call on that path.
te::StoreError missing_voice_file(std::string_view operation, const fs::path& path) {
  return te::StoreError::io(std::string(operation), path.string(), project_core::io_error_from_errno(ENOENT).display());
}

std::expected<void, te::StoreError> open_bank_folder(const PresetBank& bank) {
  const fs::path folder = bank.folder();
  // Creates the folder first, so that there is something to open even before the first save.
  if (auto made = te::ensure_data_dir(folder); !made) return std::unexpected(made.error());
  if (auto opened = project_core::open_path({folder, project_core::PathOpenMode::Open}); !opened) {
    return std::unexpected(te::StoreError::io(
        "open", folder.string(), fmt::format("the desktop could not start `xdg-open`: {}", opened.error().display())));
  }
  return {};
}

bool voice_name_order(std::string_view a, std::string_view b) {
  return voice_name_order_folded(velt_kit::lower_case(a), a, velt_kit::lower_case(b), b);
}

// Expects both folded names already lower-cased. Equal ones fall back to the raw spelling, which
// keeps the order definite: "Bass" and "bass" both fold to "bass", then "Bass" comes first because
// 'B' is 66 and 'b' is 98.
bool voice_name_order_folded(std::string_view folded_a, std::string_view a, std::string_view folded_b,
                             std::string_view b) noexcept {
  if (folded_a != folded_b) return folded_a < folded_b;
  return a < b;
}

// Decides whether a save replaces an existing voice, so loosening it would make more saves
// overwrite.
bool same_voice_name(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

}  // namespace tessarynth
