/*
 * Loads and saves the stored settings as a JSON file in the user's data folder. The folder is
 * found from environment variables or the password database, and its missing levels are created on
 * save. A save takes the folder lock, looks at the file already there, and only then writes, so
 * that settings with another schema version or an unreadable file are not overwritten blindly.
 * Loading takes no lock and treats a missing file as default settings. The JSON side pairs reader
 * tables with a hand-written writer, so their keys have to agree.
 */
#include "tessarynth-engine/infrastructure/settings_store.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "project-core/files/atomic_output.hpp"
#include "project-core/files/io_error.hpp"
#include "project-core/files/regular_file.hpp"
#include "project-core/json/json_read.hpp"
#include "project-core/json/json_write.hpp"
#include "sync-core/cancel_token.hpp"
#include "tessarynth-engine/infrastructure/folder_lock.hpp"

namespace tessarynth_engine {
// Declared early because the specialisations below refer to these readers; extern also gives the
// const definitions further down external linkage.
extern const project_core::JsonValueReader kStoredAudioReader;
extern const project_core::JsonValueReader kStoredVoiceReader;
extern const project_core::JsonValueReader kStoredAppearanceReader;
extern const project_core::JsonValueReader kStoredSettingsReader;
}  // namespace tessarynth_engine

// These specialisations must come before the settings field table, whose members are of these
// types.
template <>
struct project_core::JsonRead<tessarynth_engine::StoredAudio> {
  static constexpr const JsonValueReader& reader = tessarynth_engine::kStoredAudioReader;
};
template <>
struct project_core::JsonRead<tessarynth_engine::StoredVoice> {
  static constexpr const JsonValueReader& reader = tessarynth_engine::kStoredVoiceReader;
};
template <>
struct project_core::JsonRead<tessarynth_engine::StoredAppearance> {
  static constexpr const JsonValueReader& reader = tessarynth_engine::kStoredAppearanceReader;
};

namespace tessarynth_engine {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUntaggedVoiceText = "data did not match any variant of untagged enum Written";
constexpr std::string_view kNotSettingsJson = "the file is not valid settings JSON: ";

// The last voice: its name alone as a string, or the object form.
project_core::JsonStep read_last_voice(const nlohmann::json& value, project_core::JsonFrame& frame,
                                       project_core::JsonReader& reader) {
  // The frame carries an untyped target, so this reader may only be attached where the target is a
  // StoredVoice.
  auto& voice = *static_cast<StoredVoice*>(frame.target);
  if (value.is_string()) {
    // A bare string carries no bank, so that stays empty.
    voice = StoredVoice{value.get<std::string>(), std::nullopt};
    return project_core::JsonStep::Done;
  }
  if (auto object = project_core::read_json_value<StoredVoice>(value)) {
    voice = std::move(*object);
    return project_core::JsonStep::Done;
  }
  // The object reader's own error is dropped, because with two accepted forms it would describe
  // only one of them.
  return reader.fail(project_core::JsonError::message(kUntaggedVoiceText));
}

// The buffered form hands over a complete JSON value, which is needed because its type decides how
// it is read.
constexpr project_core::JsonBufferedDesc kLastVoiceDesc{&read_last_voice};
constexpr project_core::JsonValueReader kLastVoiceReader = project_core::json_buffered_reader(kLastVoiceDesc);
constexpr project_core::JsonOptionalDesc kOptionalLastVoiceDesc{
    &kLastVoiceReader, &project_core::json_detail::emplace_optional<StoredVoice>,
    &project_core::json_detail::reset_optional<StoredVoice>};
// Adds the optional layer around the two-form reader, so that lastPreset can also be the null that
// write_stored_settings produces when no voice is set.
constexpr project_core::JsonValueReader kOptionalLastVoiceReader{
    &project_core::json_optional_event, &project_core::json_pass_child_done, &kOptionalLastVoiceDesc};

constexpr project_core::JsonField kAudioFields[] = {
    project_core::json_field<&StoredAudio::input>("input", project_core::JsonPresence::Optional),
    project_core::json_field<&StoredAudio::output>("output", project_core::JsonPresence::Optional),
    project_core::json_field<&StoredAudio::sample_rate>("sampleRate"),
    project_core::json_field<&StoredAudio::buffer_frames>("bufferFrames"),
};
constexpr project_core::JsonRecord kAudioRecord{"struct StoredAudio", kAudioFields};

constexpr project_core::JsonField kVoiceFields[] = {
    project_core::json_field<&StoredVoice::name>("name"),
    project_core::json_field<&StoredVoice::bank>("bank", project_core::JsonPresence::Optional),
};
constexpr project_core::JsonRecord kVoiceRecord{"struct StoredVoice", kVoiceFields};

constexpr project_core::JsonField kAppearanceFields[] = {
    project_core::json_field<&StoredAppearance::appearance>("appearance", project_core::JsonPresence::Optional),
    project_core::json_field<&StoredAppearance::accent>("accent", project_core::JsonPresence::Optional),
};
constexpr project_core::JsonRecord kAppearanceRecord{"struct StoredAppearance", kAppearanceFields};

// lastPreset names its reader explicitly; the one registered for StoredVoice is the plain record
// reader and knows nothing of the bare string form.
constexpr project_core::JsonField kSettingsFields[] = {
    project_core::json_field<&StoredSettings::schema_version>("schemaVersion"),
    project_core::json_field<&StoredSettings::audio>("audio"),
    project_core::json_field<&StoredSettings::last_preset>("lastPreset", project_core::JsonPresence::Optional,
                                                           kOptionalLastVoiceReader),
    project_core::json_field<&StoredSettings::appearance>("appearance", project_core::JsonPresence::Defaulted),
};
constexpr project_core::JsonRecord kSettingsRecord{"struct StoredSettings", kSettingsFields};

}  // namespace

constinit const project_core::JsonValueReader kStoredAudioReader = project_core::json_record_reader(kAudioRecord);
constinit const project_core::JsonValueReader kStoredVoiceReader = project_core::json_record_reader(kVoiceRecord);
constinit const project_core::JsonValueReader kStoredAppearanceReader =
    project_core::json_record_reader(kAppearanceRecord);
constinit const project_core::JsonValueReader kStoredSettingsReader = project_core::json_record_reader(kSettingsRecord);

std::expected<StoredSettings, project_core::JsonError> read_stored_settings(std::string_view text) {
  StoredSettings settings;
  if (auto r = project_core::read_json_text(text, kStoredSettingsReader, &settings); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return settings;
}

namespace {

// Writes an explicit null for a missing value, so the key is present in the file either way.
void optional_text(project_core::JsonWriter& w, std::string_view key, const std::optional<std::string>& value) {
  w.key(key);
  if (value) {
    w.string_value(*value);
  } else {
    w.null_value();
  }
}

}  // namespace

// Produces the whole file text. The last voice is written in its object form, never as the bare
// name that read_last_voice also accepts.
std::expected<std::string, project_core::JsonError> write_stored_settings(const StoredSettings& settings) {
  project_core::JsonWriter w(project_core::JsonStyle::Pretty);
  w.begin_object();
  w.key("schemaVersion");
  w.uint_value(settings.schema_version);
  w.key("audio");
  w.begin_object();
  optional_text(w, "input", settings.audio.input);
  optional_text(w, "output", settings.audio.output);
  w.key("sampleRate");
  w.uint_value(settings.audio.sample_rate);
  w.key("bufferFrames");
  w.uint_value(settings.audio.buffer_frames);
  w.end_object();
  w.key("lastPreset");
  if (settings.last_preset) {
    w.begin_object();
    w.key("name");
    w.string_value(settings.last_preset->name);
    // Unlike the audio device names, a missing bank is left out rather than written as null.
    if (settings.last_preset->bank) {
      w.key("bank");
      w.string_value(*settings.last_preset->bank);
    }
    w.end_object();
  } else {
    w.null_value();
  }
  w.key("appearance");
  w.begin_object();
  optional_text(w, "appearance", settings.appearance.appearance);
  optional_text(w, "accent", settings.appearance.accent);
  w.end_object();
  w.end_object();
  return std::move(w).finish();
}

// Supplies the real environment and password database as callables, so data_home_dir_from can run
// on other sources without touching the process.
DataHomeSources process_data_home_sources() {
  DataHomeSources sources;
  sources.environment = [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a null-terminated name, which a string_view doesn't promise, hence the
    // temporary string.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    // Copied at once, since a later change to the environment may invalidate the pointer.
    return std::string(value);
  };
  sources.user_home = []() -> std::optional<std::string> {
    // The strings in the entry point into this buffer, so the home path is copied out before the
    // buffer goes away. An entry too large for it makes the lookup fail and gives no home.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is not an error for getpwuid_r: it returns 0 and sets the result to
    // null, so both have to be checked.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
      return std::nullopt;
    }
    return std::string(found->pw_dir);
  };
  return sources;
}

// The first usable source wins: the program's own variable, then XDG_DATA_HOME, then the home
// directory with .local/share added. With only HOME=/home/u set, the base is /home/u/.local/share,
// and the two fixed folder names follow.
std::expected<fs::path, StoreError> data_home_dir_from(const DataHomeSources& sources) {
  const auto absolute = [](const std::optional<std::string>& value) -> std::optional<fs::path> {
    // A relative path would depend on the current directory, so it is passed over like an unset or
    // empty variable, and the next source is tried.
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return fs::path(*value);
  };
  const auto env = [&](std::string_view name) {
    // Calling an empty std::function throws, so a source that was not supplied counts as an unset
    // variable.
    return sources.environment ? sources.environment(name) : std::nullopt;
  };
  std::optional<fs::path> base = absolute(env("TESSARYNTH_DATA_HOME"));
  if (!base) base = absolute(env("XDG_DATA_HOME"));
  if (!base) {
    std::optional<fs::path> home = absolute(env("HOME"));
    // The password database is asked only if HOME gives no absolute path.
    if (!home && sources.user_home) home = absolute(sources.user_home());
    if (home) base = *home / ".local" / "share";
  }
  if (!base) return std::unexpected(StoreError::no_data_home());
  return *base / "Ostrel Software" / "Tessarynth";
}

std::expected<fs::path, StoreError> data_home_dir() { return data_home_dir_from(process_data_home_sources()); }

// Creates the missing levels from the top down, with access for the owner only. Directories that
// already exist keep their permissions.
std::expected<void, StoreError> ensure_data_dir(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return {};
  fs::path partial;
  // For /a/b the steps are /, /a and /a/b, so each parent exists before its child is made.
  for (const fs::path& part : path) {
    partial /= part;
    if (fs::is_directory(partial, ec)) continue;
    // EEXIST is let through because another process may have created the directory since the check
    // above.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(
          StoreError::io("create", path.string(), project_core::io_error_from_errno(errno).display()));
    }
  }
  // EEXIST is also what mkdir reports when a regular file has that name, so the end result is
  // checked once more.
  if (!fs::is_directory(path, ec)) {
    return std::unexpected(StoreError::io("create", path.string(), project_core::io_error_from_errno(ENOTDIR).display()));
  }
  return {};
}

std::expected<void, StoreError> write_data_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // A bare file name has an empty parent path, which stands for the current directory.
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (auto made = ensure_data_dir(parent); !made) return made;
  const auto written = project_core::write_bytes_atomic(path, bytes, true, sync_core::CancelToken());
  if (!written) return std::unexpected(StoreError::io("save", path.string(), written.error().display()));
  return {};
}

namespace {

// Tells a save what it may do with the existing file: an unreadable one is moved aside, while the
// other faults stop the save. Newer covers any version other than the current one, a lower number
// too.
enum class LoadFault { None, Unreadable, Newer, Io };

// The settings hold a value exactly when the fault is None; otherwise they hold the error to show.
struct Loaded {
  std::expected<StoredSettings, StoreError> settings;
  LoadFault fault = LoadFault::None;
};

Loaded load_with_fault(const fs::path& data_home) {
  const fs::path file = data_home / kSettingsFileName;
  // Non-blocking and capped: a FIFO or a device in place of the file must not hold the editor.
  auto text = project_core::read_regular_file(file, kMaxSettingsFileBytes);
  if (!text) {
    // No file yet is the normal state before the first save, so it yields default settings. Any
    // other read failure is a real fault.
    if (text.error().os_error == ENOENT) return {StoredSettings{}, LoadFault::None};
    return {std::unexpected(StoreError::io("read", file.string(), text.error().display())), LoadFault::Io};
  }
  auto parsed = read_stored_settings(*text);
  if (!parsed) {
    return {std::unexpected(
                StoreError::io("read", file.string(), fmt::format("{}{}", kNotSettingsJson, parsed.error().display()))),
            LoadFault::Unreadable};
  }
  // The version is compared after the parse because it is one of the parsed fields.
  if (parsed->schema_version != kSettingsSchemaVersion) {
    return {std::unexpected(StoreError::unsupported_settings_schema(parsed->schema_version)), LoadFault::Newer};
  }
  return {std::move(*parsed), LoadFault::None};
}

}  // namespace

// Callers that only load need the error text, not the fault category.
std::expected<StoredSettings, StoreError> load_settings_in(const fs::path& data_home) {
  return load_with_fault(data_home).settings;
}

// Replaces the settings file while holding the folder lock. If the lock can't be had within the
// wait, nothing is written and the busy error comes back.
std::expected<void, StoreError> save_settings_in(const fs::path& data_home, const StoredSettings& settings,
                                                 std::chrono::milliseconds lock_wait) {
  // The lock file lives in this directory, so it has to exist before the lock is taken.
  if (auto made = ensure_data_dir(data_home); !made) return made;
  auto lock = FolderLock::take(data_home / kSettingsLockName, lock_wait, kSettingsBusyText);
  if (!lock) return std::unexpected(std::move(lock.error()));

  const fs::path file = data_home / kSettingsFileName;
  // Read under the lock, so another save that takes the same lock can't change the file between
  // this check and the write below.
  Loaded current = load_with_fault(data_home);
  switch (current.fault) {
    case LoadFault::None: break;
    case LoadFault::Newer:
    // The file on disk is left as it is, and the caller gets the reason it could not be used.
    case LoadFault::Io: return std::unexpected(std::move(current.settings.error()));
    case LoadFault::Unreadable: {
      // Keep the damaged file for the user rather than writing over it.
      const fs::path aside = data_home / kSettingsAsideName;
      // The rename stays within the same folder and replaces an earlier file set aside under that
      // name, so only the latest damaged copy is kept. If it fails, the save stops before anything
      // is overwritten.
      if (::rename(file.c_str(), aside.c_str()) != 0) {
        return std::unexpected(StoreError::io("save", aside.string(), project_core::io_error_from_errno(errno).display()));
      }
      break;
    }
  }

  auto text = write_stored_settings(settings);
  if (!text) return std::unexpected(StoreError::io("encode", file.string(), text.error().display()));
  // The span only views the text's bytes, so the text has to live until the write returns.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
  return write_data_file(file, std::span<const std::uint8_t>(bytes, text->size()));
}

// The data folder is worked out again on each call, so a changed environment takes effect at the
// next load.
std::expected<StoredSettings, StoreError> load_plugin_settings() {
  auto home = data_home_dir();
  if (!home) return std::unexpected(std::move(home.error()));
  return load_settings_in(*home);
}

// Passes no lock wait, so the default declared with save_settings_in applies.
std::expected<void, StoreError> save_plugin_settings(const StoredSettings& settings) {
  auto home = data_home_dir();
  if (!home) return std::unexpected(std::move(home.error()));
  return save_settings_in(*home, settings);
}

}  // namespace tessarynth_engine
