// Update preferences: whether the program checks by itself, when it last started a check,
// and which version it was installing when it last replaced itself.
//
// "updates.json" lives in $XDG_CONFIG_HOME (absolute only, else $HOME/.config) under
// "ostrel-software/<product>/". It is one compact JSON object, keys in the order
// "automatic", "last_check", "pending", mode 0600. Every change is a read-modify-write
// under an exclusive flock on "updates.lock" beside it, finished by one rename; the lock is
// waited for at most 200 ms on the GUI thread and 30 s on a job, then the change fails
// with kSettingsBusyText (a stopped copy of the program must not freeze the window).
//
// Threads: every function may run on any thread, in any number of processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "sync-core/cancel_token.hpp"
#include "update-core/semver.hpp"
#include "update-core/update_error.hpp"

namespace update_core {

struct Prefs {
  bool automatic = true;
  std::uint64_t last_check = 0;        // Unix seconds; 0 = never
  std::optional<std::string> pending;  // version being installed, not yet confirmed
  friend bool operator==(const Prefs&, const Prefs&) = default;
};

// Who waits for "updates.lock", and how long.
enum class LockWaiter { Gui, Job };
std::chrono::milliseconds lock_wait_limit(LockWaiter waiter) noexcept;

inline constexpr std::uint64_t kPrefsMaxBytes = 64 * 1024;
inline constexpr std::uint64_t kCheckIntervalSeconds = 86'400;

std::expected<std::filesystem::path, UpdateError> update_prefs_path(std::string_view product);

// Decodes the file's bytes (strict: duplicate keys refused, unknown keys ignored).
std::expected<Prefs, UpdateError> decode_prefs(std::string_view bytes);
std::string encode_prefs(const Prefs& prefs);

// Reads without the lock. A missing file gives the defaults; a file that is not regular or
// is larger than 64 KiB is refused.
std::expected<Prefs, UpdateError> read_update_prefs(const std::filesystem::path& path);

struct ClaimUpdateCheck {
  bool automatic_run = false;
  std::optional<std::uint64_t> now{};  // Unix seconds of the caller's clock; absent: unix_now_seconds
};
struct SetAutomaticPref {
  bool automatic = true;
};
struct RecordPendingUpdate {
  std::string version;
};
struct ClearPendingUpdate {
  std::string version;
};
using PrefsChange = std::variant<ClaimUpdateCheck, SetAutomaticPref, RecordPendingUpdate, ClearPendingUpdate>;

struct PrefsChangeResult {
  Prefs prefs;
  bool due = false;  // ClaimUpdateCheck: a check may run now
};

// The claim rule, applied to a record: a manual check is always due; an automatic one only
// while automatic is on and a day has passed (or the clock went back).
bool apply_claim(Prefs& prefs, bool automatic_run, std::uint64_t now);

// Applies one change under the lock and writes the file. `cancel` stops a lock wait early.
std::expected<PrefsChangeResult, UpdateError> modify_update_prefs(
    const std::filesystem::path& path, const PrefsChange& change, LockWaiter waiter,
    const sync_core::CancelToken* cancel = nullptr);
std::expected<PrefsChangeResult, UpdateError> modify_update_prefs(
    std::string_view product, const PrefsChange& change, LockWaiter waiter,
    const sync_core::CancelToken* cancel = nullptr);

// The same cycle with any edit of the record (the four changes above go through it);
// `edit` returns the due flag it wants reported.
std::expected<PrefsChangeResult, UpdateError> modify_update_prefs_with(
    const std::filesystem::path& path, const std::function<bool(Prefs&)>& edit, LockWaiter waiter,
    const sync_core::CancelToken* cancel = nullptr);

struct LoadedPrefs {
  Prefs prefs;
  std::optional<SemVer> cleared;  // the pending version this start found complete
};

// At start: clears a pending version that the running version has reached.
std::expected<LoadedPrefs, UpdateError> load_update_prefs(const std::filesystem::path& path,
                                                          std::string_view running_version);
std::expected<LoadedPrefs, UpdateError> load_update_prefs(std::string_view product,
                                                          std::string_view running_version);

// Whole seconds since the Unix epoch; 0 before it.
std::uint64_t unix_now_seconds() noexcept;

}  // namespace update_core
