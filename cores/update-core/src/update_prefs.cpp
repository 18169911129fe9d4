/*
 * Keeps the update settings in one small JSON file that several processes may share. A change
 * takes the lock, reads the file afresh, edits the record and replaces the file, holding the lock
 * throughout. At program start load_update_prefs first reads without the lock and takes it just
 * when the running version has reached the pending one. The overloads that take a product work out
 * the path and pass the rest on.
 */
#include "update-core/update_prefs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fmt/format.h>

#include "project-core/files/atomic_output.hpp"
#include "project-core/files/regular_file.hpp"
#include "project-core/files/unique_fd.hpp"
#include "project-core/json/json_read.hpp"
#include "project-core/json/json_write.hpp"
#include "update_files.hpp"

namespace update_core {

namespace {

// The pending key may be missing from the file. Unknown keys are skipped on reading, and because
// encode_prefs writes just these three, the next change drops them. A new field needs an entry
// here and its lines in encode_prefs.
constexpr project_core::JsonField kPrefsFields[] = {
    project_core::json_field<&Prefs::automatic>("automatic"),
    project_core::json_field<&Prefs::last_check>("last_check"),
    project_core::json_field<&Prefs::pending>("pending", project_core::JsonPresence::Optional),
};
constexpr project_core::JsonRecord kPrefsRecord{"struct Prefs", kPrefsFields, project_core::JsonUnknownKeys::Skip,
                                                project_core::JsonRecordForms::ObjectOnly};
constexpr project_core::JsonValueReader kPrefsReader = project_core::json_record_reader(kPrefsRecord);

UpdateError settings_error(std::string text) { return UpdateError{UpdateErrorKind::Settings, std::move(text)}; }

// The lock on "updates.lock", held until the value goes.
std::expected<project_core::UniqueFd, UpdateError> take_prefs_lock(const std::filesystem::path& folder,
                                                                   LockWaiter waiter,
                                                                   const sync_core::CancelToken* cancel) {
  // The folder comes first because the lock file lives in it. The lock is on a file of its own:
  // the settings file is replaced by a rename, so a lock on that would stay with the old file.
  if (auto made = detail::create_private_dirs(folder); !made) return std::unexpected(os_update_error(made.error()));
  auto lock = detail::open_lock_file(folder / "updates.lock");
  if (!lock) return std::unexpected(os_update_error(lock.error()));
  int os_error = 0;
  switch (detail::lock_exclusive(lock->get(), lock_wait_limit(waiter), cancel, os_error)) {
    case detail::LockResult::Locked: return std::move(*lock);
    case detail::LockResult::Busy: return std::unexpected(settings_error(std::string(kSettingsBusyText)));
    case detail::LockResult::Cancelled:
      return std::unexpected(update_error(UpdateErrorKind::Cancelled, kCancelledText));
    case detail::LockResult::Failed: break;
  }
  return std::unexpected(os_update_error(os_error));
}

std::expected<void, UpdateError> write_prefs(const std::filesystem::path& path, const Prefs& prefs) {
  // The shared writer syncs the file and then its folder, so a crash never leaves the rename unrecorded.
  const std::string bytes = encode_prefs(prefs);
  // A token nobody cancels: once the record has been edited, stopping the job must not abandon the
  // write.
  const sync_core::CancelToken never;
  auto written = project_core::write_bytes_atomic(
      path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), true, never);
  if (!written) {
    const auto& e = written.error();
    if (e.kind == project_core::OutputErrorKind::Io && e.io.message.empty() && e.io.os_error != 0) {
      return std::unexpected(os_update_error(e.io.os_error));
    }
    return std::unexpected(update_error(UpdateErrorKind::Os, e.display()));
  }
  return {};
}

}  // namespace

// The GUI gives up after 200 ms, so a busy lock cannot freeze it for long; a job has its own
// thread and can wait 30 seconds.
std::chrono::milliseconds lock_wait_limit(LockWaiter waiter) noexcept {
  return waiter == LockWaiter::Gui ? std::chrono::milliseconds(200) : std::chrono::milliseconds(30'000);
}

std::expected<std::filesystem::path, UpdateError> update_prefs_path(std::string_view product) {
  auto config = detail::user_dir("XDG_CONFIG_HOME", ".config");
  if (!config) return std::unexpected(settings_error(std::string(kNoConfigDirText)));
  return *config / "ostrel-software" / std::string(product) / "updates.json";
}

std::expected<Prefs, UpdateError> decode_prefs(std::string_view bytes) {
  Prefs prefs;
  if (auto r = project_core::read_json_text(bytes, kPrefsReader, &prefs); !r) {
    return std::unexpected(settings_error(r.error().display()));
  }
  return prefs;
}

std::string encode_prefs(const Prefs& prefs) {
  project_core::JsonWriter w(project_core::JsonStyle::Compact);
  w.begin_object();
  w.key("automatic");
  w.bool_value(prefs.automatic);
  w.key("last_check");
  w.uint_value(prefs.last_check);
  w.key("pending");
  if (prefs.pending) {
    w.string_value(*prefs.pending);
  } else {
    w.null_value();
  }
  w.end_object();
  auto text = std::move(w).finish();
  // Only a pending text that is not UTF-8 can fail; it was read from JSON or parsed as a
  // version, so write null rather than nothing.
  if (!text) return fmt::format("{{\"automatic\":{},\"last_check\":{},\"pending\":null}}", prefs.automatic,
                                prefs.last_check);
  return std::move(*text);
}

// A missing file gives the defaults and is no error, so a first run needs no set-up, and nothing
// is created here. An empty file is different: it goes to decode_prefs like any other text.
std::expected<Prefs, UpdateError> read_update_prefs(const std::filesystem::path& path) {
  auto bytes = project_core::read_regular_file(path, kPrefsMaxBytes);
  if (!bytes) {
    const project_core::IoError& e = bytes.error();
    if (e.os_error == ENOENT) return Prefs{};
    if (project_core::is_not_regular_file(e)) return std::unexpected(settings_error(std::string(kSettingsNotFileText)));
    if (project_core::is_file_too_large(e)) return std::unexpected(settings_error(std::string(kSettingsTooLargeText)));
    return std::unexpected(os_update_error(e.os_error));
  }
  return decode_prefs(*bytes);
}

// Stamps the time before the check runs, so a check that later fails still counts, and a second
// automatic run reading the record afterwards finds it not due. A check that is not automatic
// passes even with automatic checks off.
bool apply_claim(Prefs& prefs, bool automatic_run, std::uint64_t now) {
  if (!automatic_run) {
    prefs.last_check = now;
    return true;
  }
  if (!prefs.automatic) return false;
  // The first test also guards the unsigned subtraction: with last_check 1000 and now 900 the
  // clock has gone back, and the check is due. Otherwise it is due from exactly
  // kCheckIntervalSeconds after the last one; one second less is too early.
  if (now < prefs.last_check || now - prefs.last_check > kCheckIntervalSeconds - 1) {
    prefs.last_check = now;
    return true;
  }
  return false;
}

// The edit sees the record as read under the lock, so changes from two processes follow one
// another and neither is lost. Its return value becomes due. The file is written even when the
// edit changed nothing.
std::expected<PrefsChangeResult, UpdateError> modify_update_prefs_with(
    const std::filesystem::path& path, const std::function<bool(Prefs&)>& edit, LockWaiter waiter,
    const sync_core::CancelToken* cancel) {
  const std::filesystem::path folder = path.parent_path();
  // A bare file name has no parent path, so it is refused before any folder or lock file is made.
  if (folder.empty()) return std::unexpected(settings_error(std::string(kInvalidSettingsDirText)));
  auto lock = take_prefs_lock(folder, waiter, cancel);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto prefs = read_update_prefs(path);
  if (!prefs) return std::unexpected(std::move(prefs.error()));
  PrefsChangeResult result{std::move(*prefs), false};
  result.due = edit(result.prefs);
  if (auto w = write_prefs(path, result.prefs); !w) return std::unexpected(std::move(w.error()));
  return result;
}

std::expected<PrefsChangeResult, UpdateError> modify_update_prefs(const std::filesystem::path& path,
                                                                  const PrefsChange& change, LockWaiter waiter,
                                                                  const sync_core::CancelToken* cancel) {
  return modify_update_prefs_with(
      path,
      [&](Prefs& prefs) {
        return std::visit(
            [&](const auto& c) {
              using C = std::decay_t<decltype(c)>;
              if constexpr (std::is_same_v<C, ClaimUpdateCheck>) {
                return apply_claim(prefs, c.automatic_run, c.now.value_or(unix_now_seconds()));
              } else if constexpr (std::is_same_v<C, SetAutomaticPref>) {
                prefs.automatic = c.automatic;
              } else if constexpr (std::is_same_v<C, RecordPendingUpdate>) {
                prefs.pending = c.version;
              } else {
                // Clears the entry just when it still names this version; one that another process
                // has recorded since then stays.
                if (prefs.pending == c.version) prefs.pending.reset();
              }
              return false;
            },
            change);
      },
      waiter, cancel);
}

std::expected<PrefsChangeResult, UpdateError> modify_update_prefs(std::string_view product,
                                                                  const PrefsChange& change, LockWaiter waiter,
                                                                  const sync_core::CancelToken* cancel) {
  auto path = update_prefs_path(product);
  if (!path) return std::unexpected(std::move(path.error()));
  return modify_update_prefs(*path, change, waiter, cancel);
}

// Drops the pending entry once the running version has reached it. With 1.3.0 pending, running
// 1.2.9 keeps it, while 1.3.0 clears it and reports it in cleared. Versions that do not parse
// leave it alone.
std::expected<LoadedPrefs, UpdateError> load_update_prefs(const std::filesystem::path& path,
                                                          std::string_view running_version) {
  auto first = read_update_prefs(path);
  if (!first) return std::unexpected(std::move(first.error()));
  if (!first->pending) return LoadedPrefs{std::move(*first), std::nullopt};
  const auto pending = parse_semver(*first->pending);
  const auto running = parse_semver(running_version);
  if (!pending || !running || compare_semver(*running, *pending) < 0) {
    return LoadedPrefs{std::move(*first), std::nullopt};
  }
  const std::filesystem::path folder = path.parent_path();
  if (folder.empty()) return std::unexpected(settings_error(std::string(kInvalidSettingsDirText)));
  auto lock = take_prefs_lock(folder, LockWaiter::Gui, nullptr);
  if (!lock) return std::unexpected(std::move(lock.error()));
  // The first read was made without the lock, so the file may have changed since. If the entry is
  // no longer the one compared, it is kept and cleared stays empty.
  auto again = read_update_prefs(path);
  if (!again) return std::unexpected(std::move(again.error()));
  LoadedPrefs loaded{std::move(*again), std::nullopt};
  if (loaded.prefs.pending == first->pending) {
    loaded.prefs.pending.reset();
    loaded.cleared = pending;
  }
  if (auto w = write_prefs(path, loaded.prefs); !w) return std::unexpected(std::move(w.error()));
  return loaded;
}

std::expected<LoadedPrefs, UpdateError> load_update_prefs(std::string_view product,
                                                          std::string_view running_version) {
  auto path = update_prefs_path(product);
  if (!path) return std::unexpected(std::move(path.error()));
  return load_update_prefs(*path, running_version);
}

std::uint64_t unix_now_seconds() noexcept {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives 0, which apply_claim treats as a clock gone back when last_check
  // is later.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace update_core
