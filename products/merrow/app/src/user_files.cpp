// Folders for user files and the presets file.
#include "merrow-app/user_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "project-core/files/atomic_output.hpp"
#include "project-core/files/regular_file.hpp"
#include "project-core/json/json_write.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow {

namespace fs = std::filesystem;

std::string UserFileError::display() const {
  switch (kind) {
    case Kind::Io:
      return detail;
    case Kind::NoFolder:
      return fmt::format("no folder for user files: {}", detail);
    case Kind::NotPrivate:
      return fmt::format("private folder is not a directory owned by this user: {}", detail);
  }
  return detail;
}

namespace {

UserFileError io_error(const project_core::IoError& e) { return {UserFileError::Kind::Io, e.display()}; }
UserFileError errno_error(int err) { return io_error(project_core::io_error_from_errno(err)); }

// An unset variable gives nullopt and an empty one an empty string; absolute() turns both down.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Folder variables count only when they start with "/". A relative XDG_CONFIG_HOME such as "conf"
// is ignored and the next candidate is tried.
bool absolute(const std::optional<std::string>& v) { return v && !v->empty() && v->front() == '/'; }

// Only picks a path and does not touch the disk. With HOME=/home/u and no XDG_CONFIG_HOME it gives
// /home/u/.config.
std::optional<fs::path> config_base(const UserFolderEnv& env) {
  if (absolute(env.xdg_config_home)) return fs::path(*env.xdg_config_home);
  if (absolute(env.home)) return fs::path(*env.home) / ".config";
  return std::nullopt;
}

std::optional<fs::path> data_base(const UserFolderEnv& env) {
  if (absolute(env.xdg_data_home)) return fs::path(*env.xdg_data_home);
  if (absolute(env.home)) return fs::path(*env.home) / ".local" / "share";
  return std::nullopt;
}

// The base folder for the chosen kind, or the private fallback made and checked.
std::expected<fs::path, UserFileError> base_or_private(const std::optional<fs::path>& first,
                                                       const std::optional<fs::path>& second,
                                                       const UserFolderEnv& env) {
  if (first) return *first;
  if (second) return *second;
  // Reached only when neither candidate exists. The fallback has a predictable name in a temporary
  // folder, so it is handed out only after its type, owner and mode have been checked.
  const fs::path fallback = private_fallback_folder(env);
  if (auto ok = ensure_private_folder(fallback); !ok) return std::unexpected(ok.error());
  return fallback;
}

fs::path product_folder(const fs::path& base) {
  return base / kVendorFolderName / kProductFolderName;
}

// Unicode white space (White_Space=yes) at the front or back of UTF-8 text.
std::size_t leading_space(std::string_view s) {
  auto is_space = [](char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
  };
  // Returns a count of bytes, not characters. Only two- and three-byte sequences are decoded,
  // which is enough because no white space code point lies above U+FFFF; the first byte of a
  // longer sequence matches nothing and ends the loop.
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t c = b;
    std::size_t n = 1;
    if (b >= 0xC2 && b <= 0xDF && i + 1 < s.size()) {
      // For example the bytes C2 A0 give (2 << 6) | 0x20 = 0xA0, the no-break space.
      c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      n = 2;
    } else if (b >= 0xE0 && b <= 0xEF && i + 2 < s.size()) {
      // For example E3 80 80 gives 3 << 12 = 0x3000, the ideographic space.
      c = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
          (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
      n = 3;
    }
    if (!is_space(c)) break;
    i += n;
  }
  return i;
}

// Sets len only when it returns true, to the number of bytes the caller has to cut off.
bool is_space_end(std::string_view s, std::size_t& len) {
  // The last code point: step back over continuation bytes.
  if (s.empty()) return false;
  // The step back stops after four bytes, the longest UTF-8 sequence, so a run of stray
  // continuation bytes is not walked to its start.
  std::size_t start = s.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
  const std::string_view last = s.substr(start);
  // The last code point is white space exactly when leading_space uses up all of it.
  if (leading_space(last) == last.size()) {
    len = last.size();
    return true;
  }
  return false;
}

// Both ends use the same white space test. The front goes first, so a text of nothing but white
// space is already empty when the back is looked at.
std::string trim_unicode(std::string_view s) {
  s.remove_prefix(leading_space(s));
  std::size_t len = 0;
  while (is_space_end(s, len)) s.remove_suffix(len);
  return std::string(s);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

UserFolderEnv UserFolderEnv::from_process() {
  // The values are positional and must stay in the field order of UserFolderEnv.
  return {env_value("HOME"), env_value("XDG_CONFIG_HOME"), env_value("XDG_DATA_HOME"),
          env_value("XDG_DOCUMENTS_DIR"), env_value("TMPDIR")};
}

// Only builds the name and creates nothing. The effective user id keeps users apart in a shared
// folder: id 1000 gives /tmp/merrow-1000 when TMPDIR is not absolute.
fs::path private_fallback_folder(const UserFolderEnv& env) {
  const fs::path tmp = absolute(env.tmpdir) ? fs::path(*env.tmpdir) : fs::path("/tmp");
  return tmp / fmt::format("merrow-{}", ::geteuid());
}

std::expected<void, UserFileError> ensure_private_folder(const fs::path& folder) {
  // A folder that is already there is fine at this point; the checks below decide whether it may
  // be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_error(errno));
  struct stat st {};
  // lstat does not follow links, so a symbolic link is refused even when it leads to a directory
  // of this user.
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(errno_error(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(UserFileError{UserFileError::Kind::NotPrivate, folder.string()});
  }
  // Any group or other bit leads to a chmod: 0755 & 077 is 055, so the mode is set to 0700, while
  // a folder at 0700 is left alone.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return std::unexpected(errno_error(errno));
  return {};
}

void ensure_dir(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);  // 0777 less the umask; failures show in later calls
}

// Prefers the config folder, then the data folder, then the private fallback, and tries to create
// what it returns. An error can come only from the fallback; a failed creation shows up when the
// folder is used.
std::expected<fs::path, UserFileError> presets_folder(const UserFolderEnv& env) {
  auto base = base_or_private(config_base(env), data_base(env), env);
  if (!base) return std::unexpected(base.error());
  fs::path folder = product_folder(*base);
  ensure_dir(folder);
  return folder;
}

// Follows the same order as presets_folder but creates and checks nothing, so the path may not
// exist. The two must keep the same order, or they would name different folders.
fs::path presets_folder_path(const UserFolderEnv& env) {
  if (auto base = config_base(env)) return product_folder(*base);
  if (auto base = data_base(env)) return product_folder(*base);
  return product_folder(private_fallback_folder(env));
}

std::expected<fs::path, UserFileError> presets_file_path(const UserFolderEnv& env) {
  auto folder = presets_folder(env);
  if (!folder) return std::unexpected(folder.error());
  return *folder / kPresetsFileName;
}

std::expected<fs::path, UserFileError> presets_file_path() { return presets_file_path(UserFolderEnv::from_process()); }

std::expected<fs::path, UserFileError> update_prefs_file_path(const UserFolderEnv& env) {
  auto folder = presets_folder(env);
  if (!folder) return std::unexpected(folder.error());
  return *folder / kUpdatePrefsFileName;
}

// Moves files from an older folder into the current one. It reports nothing: a file that cannot be
// moved stays where it is, and a later call can try it again. Files already in the current folder
// win over old ones with the same name.
void adopt_legacy_settings(const UserFolderEnv& env) {
  const std::optional<fs::path> base = config_base(env);
  if (!base) return;
  const fs::path vendor = *base / "ostrel-software";
  const fs::path old = vendor / "merrow";
  std::error_code ec;
  // symlink_status looks at the entry itself, so an old folder that is a symbolic link is left
  // alone.
  if (!fs::is_directory(fs::symlink_status(old, ec))) return;
  auto folder = presets_folder(env);
  if (!folder) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(old, ec)) {
    std::error_code entry_ec;
    // is_regular_file follows links, so a link to a file would pass it; the second test keeps
    // links out.
    if (!entry.is_regular_file(entry_ec) || entry.is_symlink(entry_ec)) continue;
    if (entry.path().extension() == ".lock") continue;  // held by a running updater, or stale
    const fs::path target = *folder / entry.path().filename();
    // This check is needed because rename replaces an existing target. Using symlink_status makes
    // a dangling link count as existing too.
    if (fs::exists(fs::symlink_status(target, entry_ec))) continue;
    fs::rename(entry.path(), target, entry_ec);  // the same file system: nothing half-written
  }
  // Only an empty folder goes; whatever stayed keeps it.
  fs::remove(old / "updates.lock", ec);
  // fs::remove does not delete a folder with content, and the error is ignored, so both calls do
  // nothing while files remain. The inner folder has to go first for the outer one to become
  // empty.
  fs::remove(old, ec);
  fs::remove(vendor, ec);
}

// Recordings prefer the data folder, not the config folder. XDG_DOCUMENTS_DIR is used only when
// neither XDG_DATA_HOME nor HOME is absolute, and after it comes the private fallback.
std::expected<fs::path, UserFileError> recordings_dir(const UserFolderEnv& env) {
  std::optional<fs::path> documents;
  if (absolute(env.xdg_documents_dir)) documents = fs::path(*env.xdg_documents_dir);
  auto base = base_or_private(data_base(env), documents, env);
  if (!base) return std::unexpected(base.error());
  fs::path folder = product_folder(*base) / kRecordingsFolderName;
  ensure_dir(folder);
  return folder;
}

std::expected<fs::path, UserFileError> recordings_dir() { return recordings_dir(UserFolderEnv::from_process()); }

// Renames the file to the first free name of the form ".unreadable-1", ".unreadable-2" and so on,
// and returns that name. Earlier kept files are not replaced.
std::expected<fs::path, UserFileError> move_aside_unreadable(const fs::path& file) {
  for (unsigned n = 1; n <= 10000; ++n) {
    fs::path target = file;
    target += fmt::format(".unreadable-{}", n);
    // RENAME_NOREPLACE makes the test for a free name and the rename one step; a taken name gives
    // EEXIST and the next number is tried.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno == EEXIST) continue;
    // EINVAL and ENOSYS mean that the flag or the call is not supported, which leads to the hard
    // link below. Other errors, such as a missing file, would be the same for every number and end
    // the search.
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno_error(errno));
    // No exclusive rename on this file system: a hard link never replaces either.
    if (::link(file.c_str(), target.c_str()) == 0) {
      ::unlink(file.c_str());
      return target;
    }
    if (errno == EEXIST) continue;
    return std::unexpected(errno_error(errno));
  }
  // Every one of the 10000 names was taken.
  return std::unexpected(errno_error(EEXIST));
}

// Checks the whole shape by hand before converting. "1.", ".5" and "+2e3" pass; ".", "1e", " 1"
// and an empty field do not. The check also keeps out "inf" and "nan", which from_chars would
// accept.
std::optional<float> parse_preset_value(std::string_view field) {
  std::size_t i = 0;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) ++i;
  const std::size_t number_start = i;
  std::size_t digits = 0;
  while (i < field.size() && is_digit(field[i])) ++i, ++digits;
  if (i < field.size() && field[i] == '.') {
    ++i;
    while (i < field.size() && is_digit(field[i])) ++i, ++digits;
  }
  // Digits on both sides of the point are counted together, so one on either side is enough.
  if (digits == 0) return std::nullopt;
  if (i < field.size() && (field[i] == 'e' || field[i] == 'E')) {
    ++i;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < field.size() && is_digit(field[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != field.size()) return std::nullopt;
  // from_chars takes no '+', is locale-free and rounds to the nearest f32.
  std::string_view number = field.substr(number_start);
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value,
                                         std::chars_format::general);
  // The shape alone does not bound the size: "1e99" passes the scan but is out of range for a
  // float and is refused here.
  if (ec != std::errc{} || end != number.data() + number.size() || !std::isfinite(value)) return std::nullopt;
  // The number was converted from behind the sign, so a minus is applied now. The digits found
  // above guarantee that the field is not empty.
  if (field.front() == '-') value = -value;
  return value;
}

std::array<float, kPresetValueCount> clamp_knob_set(const std::array<float, kPresetValueCount>& values) {
  // The ranges are matched to the values by position, so a change in the order of preset values
  // needs the same change here.
  static constexpr std::array<std::pair<float, float>, kPresetValueCount> kRanges{
      {{0.0f, 1.0f}, {0.0f, 250.0f}, {0.0f, 1.0f}, {0.0f, 30.0f}, {0.0f, 2.0f}, {0.0f, 1.0f}, {0.0f, 1.0f}, {-12.0f, 12.0f}}};
  std::array<float, kPresetValueCount> out{};
  for (std::size_t i = 0; i < kPresetValueCount; ++i) {
    const auto [low, high] = kRanges[i];
    // NaN needs its own case because std::clamp would return it unchanged. In the last range, 15
    // becomes 12 and NaN becomes -12.
    out[i] = std::isnan(values[i]) ? low : std::clamp(values[i], low, high);
  }
  return out;
}

// Keeps four decimals, so finer detail is lost across a save and a load: 0.33333 is written as
// "0.3333".
std::string format_preset_value(float value) { return fmt::format("{:.4f}", value); }

// The first line is dropped as the header without looking at its text. A bad line is skipped on
// its own and the presets around it are kept. Values are not limited here; that is the work of
// clamp_knob_set.
std::vector<CustomPreset> parse_custom_presets(std::string_view text) {
  std::vector<CustomPreset> out;
  bool first = true;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    // A '\r' belongs to the line end only when a '\n' follows it.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      continue;
    }
    std::vector<std::string_view> fields;
    // Empty fields are kept, so "a\t\tb" gives three fields and the later values stay in their
    // positions.
    for (;;) {
      const std::size_t tab = line.find('\t');
      fields.push_back(line.substr(0, tab));
      if (tab == std::string_view::npos) break;
      line.remove_prefix(tab + 1);
    }
    // A line needs a name and every value; extra fields at the end are ignored.
    if (fields.size() < 1 + kPresetValueCount) continue;
    CustomPreset preset;
    preset.name = trim_unicode(fields[0]);
    if (preset.name.empty()) continue;
    bool ok = true;
    for (std::size_t v = 0; v < kPresetValueCount && ok; ++v) {
      const auto value = parse_preset_value(fields[1 + v]);
      ok = value.has_value();
      if (ok) preset.values[v] = *value;
    }
    // One unreadable value drops the whole line, so no preset is kept with part of its values.
    if (ok) out.push_back(std::move(preset));
  }
  return out;
}

// Writes what parse_custom_presets reads back. Tabs and line breaks in a name would split the
// fields or lines, so they become spaces: "Lead\t2" is saved as "Lead 2".
std::string format_custom_presets(const std::vector<CustomPreset>& presets) {
  std::string text(kPresetsHeader);
  text += '\n';
  for (const CustomPreset& preset : presets) {
    std::string name = preset.name;
    for (char& c : name)
      if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    name = trim_unicode(name);
    // The parser drops lines without a name, so such a preset is not written at all.
    if (name.empty()) continue;
    text += name;
    for (const float v : preset.values) {
      text += '\t';
      text += format_preset_value(v);
    }
    text += '\n';
  }
  return text;
}

// Gives nullopt both for a file that is fine and for one that does not exist, as neither has to be
// moved aside. It does not look at whether the content parses.
std::optional<std::string> unreadable_reason(const fs::path& file) {
  auto text = project_core::read_regular_file(file, kUserFileMaxBytes);
  if (!text) {
    if (text.error().kind == project_core::IoErrorKind::NotFound) return std::nullopt;
    return text.error().display();
  }
  if (!project_core::is_valid_utf8(*text)) return std::string("not UTF-8 text");
  return std::nullopt;
}

// A missing file gives an empty list and no reason, while a failed read or text that is not UTF-8
// sets unreadable, so a caller can tell the two apart.
LoadedPresets load_custom_presets(const fs::path& file) {
  LoadedPresets out;
  auto text = project_core::read_regular_file(file, kUserFileMaxBytes);
  if (!text) {
    if (text.error().kind != project_core::IoErrorKind::NotFound) out.unreadable = text.error().display();
    return out;
  }
  if (!project_core::is_valid_utf8(*text)) {
    out.unreadable = "not UTF-8 text";
    return out;
  }
  out.presets = parse_custom_presets(*text);
  return out;
}

LoadedPresets load_custom_presets() {
  auto file = presets_file_path();
  if (!file) return {};  // no folder: nothing was saved, and the save will say why
  return load_custom_presets(*file);
}

std::expected<SavedPresets, UserFileError> save_custom_presets(const fs::path& file,
                                                               const std::vector<CustomPreset>& presets) {
  SavedPresets saved;
  // An unreadable file is renamed before the write, which would otherwise replace it. If the
  // rename fails, nothing is written; if it succeeds, the new name is returned in moved_aside.
  if (unreadable_reason(file)) {
    auto moved = move_aside_unreadable(file);
    if (!moved) return std::unexpected(moved.error());
    saved.moved_aside = std::move(*moved);
  }
  const std::string text = format_custom_presets(presets);
  // The span only points into text, which therefore has to live until the write is done.
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  auto written = project_core::write_bytes_atomic(file, bytes, true, sync_core::cancel_token_new());
  if (!written) return std::unexpected(UserFileError{UserFileError::Kind::Io, written.error().display()});
  return saved;
}

std::expected<SavedPresets, UserFileError> save_custom_presets(const std::vector<CustomPreset>& presets) {
  auto file = presets_file_path();
  if (!file) return std::unexpected(file.error());
  return save_custom_presets(*file, presets);
}

}  // namespace merrow
