/*
 * Asks the user for a file or folder and hands back a path, a cancellation or an error text. The
 * request builders describe a dialog in the portal's terms, and the same request is turned into
 * zenity arguments when no portal is available. The call blocks its caller until the dialog ends,
 * but keeps calling keep_alive meanwhile, and a refusal from it cancels the dialog. Cancelling is
 * an empty optional inside a successful answer, so callers must test both layers. Separately, a
 * default extension is added to chosen save names that lack one.
 */
#include "merrow-app/file_dialogs.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "merrow-app/export.hpp"

extern char** environ;  // NOLINT: POSIX

namespace merrow {
namespace {

// The longest single wait in either dialog loop, which bounds the gap between two keep_alive
// calls.
constexpr int kPumpMs = 16;  // about one frame
// How long a cancelled dialog has to end after SIGTERM before it is killed.
constexpr std::chrono::milliseconds kDialogEndGrace{300};

// Each extension gives two globs, since a glob may be matched case-sensitively: "wav" becomes
// "*.wav" and "*.WAV". Only ASCII letters are raised, independent of the locale.
portal_core::FileFilter filter(std::string name,
                               std::initializer_list<std::string_view> extensions) {
  portal_core::FileFilter f{std::move(name), {}};
  for (const auto ext : extensions) {
    std::string upper(ext);
    for (auto& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    f.globs.push_back(fmt::format("*.{}", ext));
    f.globs.push_back("*." + upper);
  }
  return f;
}

// The stem goes through file_stem_for_project here, so a caller may pass a raw project name, as
// save_project does. A resulting stem "Song" with extension "mid" is proposed as "Song.mid".
portal_core::FileDialogRequest save_request(std::string_view stem, std::string_view extension,
                                            portal_core::FileFilter f, std::string title,
                                            std::string parent) {
  portal_core::FileDialogRequest r;
  r.mode = portal_core::FileDialogMode::Save;
  r.title = std::move(title);
  r.filters.push_back(std::move(f));
  r.proposed_name = fmt::format("{}.{}", file_stem_for_project(stem), extension);
  r.parent_window = std::move(parent);
  return r;
}

// Calls `keep_alive` until `done` says so; once it refuses, `on_refused` runs (once).
template <class Done, class Refused>
void pump_until(const std::function<bool()>& keep_alive, Done&& done, Refused&& on_refused) {
  bool refused = false;
  // There is no sleep in this loop: `done` has to do the waiting itself, for a bounded time, or
  // the loop would spin or starve keep_alive. After a refusal the loop still runs until `done` is
  // true, so the dialog's end is waited for. With an empty keep_alive nothing can cancel.
  while (!done()) {
    if (!refused && keep_alive && !keep_alive()) {
      refused = true;
      on_refused();
    }
  }
}

class NativeFileDialogs final : public FileDialogs {
 public:
  explicit NativeFileDialogs(NativeDialogOptions options) : options_(std::move(options)) {}

  // Zenity is tried only when the portal reports itself unavailable. A cancelled portal dialog is
  // already an answer, and any other portal error is returned as it is, so the user does not get a
  // second dialog after either.
  DialogAnswer run(const portal_core::FileDialogRequest& request) override {
    auto portal = run_portal(request);
    if (portal) return std::move(*portal);
    if (!portal.error().unavailable) return std::unexpected(std::move(portal.error().text));
    bool missing = false;
    auto answer = run_zenity(request, missing);
    // Set only when the program was not found. The text then names both causes, because neither
    // alone explains why no dialog appeared.
    if (missing) {
      return std::unexpected(fmt::format("No file dialog is available: {}, and {} was not found", portal.error().text,
                                         options_.zenity));
    }
    return answer;
  }

 private:
  // Runs the blocking portal call on its own thread while the calling thread keeps pumping. The
  // thread uses this function's locals and the request by reference, so no path may return between
  // its start and the join.
  std::expected<std::optional<std::filesystem::path>, portal_core::PortalError> run_portal(
      const portal_core::FileDialogRequest& request) {
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::expected<std::optional<std::filesystem::path>, portal_core::PortalError> result{std::nullopt};
    std::thread dialog;
    try {
      dialog = std::thread([&] {
        auto answer = portal_core::run_file_dialog(request, cancel, options_.bus_address);
        // The answer and the flag change under one lock, so the waiting side cannot see `done`
        // before the result is in place.
        const std::lock_guard lock(mutex);
        result = std::move(answer);
        done = true;
        cv.notify_all();
      });
    } catch (const std::system_error& e) {
      return std::unexpected(portal_core::PortalError{fmt::format("the file dialog could not start: {}", e.what())});
    }
    pump_until(
        options_.keep_alive,
        [&] {
          std::unique_lock lock(mutex);
          // Wakes at once when the dialog answers, otherwise after kPumpMs with false, which lets
          // pump_until call keep_alive again.
          return cv.wait_for(lock, std::chrono::milliseconds(kPumpMs), [&] { return done; });
        },
        [&] { cancel = true; });
    // After the join no other thread touches `result`, so it is read without the lock.
    dialog.join();
    return result;
  }

  // Starts zenity with its standard output on a pipe, collects what it prints until end of file,
  // then reaps it and lets zenity_answer judge exit code and text. `missing` is written only when
  // the spawn fails.
  DialogAnswer run_zenity(const portal_core::FileDialogRequest& request, bool& missing) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy made on its standard output
    // does not carry that flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string("the file dialog could not start: no pipe"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    auto args = zenity_arguments(request);
    // Must come before the pointers are taken: argv points into the strings of `args`, which may
    // not change or go away until the spawn returns.
    args.front() = options_.zenity;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The program may block its termination signals for a watching thread: the dialog
    // starts with none blocked, so that it can still be ended.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, options_.zenity.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go, or the read below would never reach end of file after the
    // dialog exits.
    close(fds[1]);
    if (spawned != 0) {
      close(fds[0]);
      // posix_spawnp returns the error number itself, not through errno.
      missing = spawned == ENOENT;
      return std::unexpected(fmt::format("the file dialog could not start: {}", std::strerror(spawned)));
    }
    std::string output;
    bool eof = false;
    bool cancelled = false;
    std::chrono::steady_clock::time_point asked_to_end{};
    pump_until(
        options_.keep_alive,
        [&] {
          if (eof) return true;
          // A dialog that ignores the request to end must not outlive the program.
          if (cancelled && std::chrono::steady_clock::now() - asked_to_end >= kDialogEndGrace) {
            kill(pid, SIGKILL);
            return true;
          }
          pollfd p{fds[0], POLLIN, 0};
          // A timeout or an interrupted poll is simply "not done yet"; the next round polls again.
          if (poll(&p, 1, kPumpMs) <= 0) return false;
          char buffer[4096];
          const ssize_t n = read(fds[0], buffer, sizeof buffer);
          if (n > 0) {
            // Output may come in several pieces, so it is gathered here and parsed only after the
            // end.
            output.append(buffer, static_cast<std::size_t>(n));
          } else if (n == 0 || errno != EINTR) {
            // A real read error ends the loop like end of file does; an interrupted read is tried
            // again.
            eof = true;
          }
          return eof;
        },
        [&] {
          cancelled = true;
          asked_to_end = std::chrono::steady_clock::now();
          kill(pid, SIGTERM);
        });
    close(fds[0]);
    int status = 0;
    // Reaps the child so that no zombie is left. It comes after both kill calls, since the pid may
    // be reused once it has been waited for.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Whatever the dialog printed before it was ended is dropped: a refusal counts as cancelled,
    // not as a failure.
    if (cancelled) return std::nullopt;
    // A dialog ended by a signal has no exit code; -1 makes zenity_answer report a failure.
    return zenity_answer(WIFEXITED(status) ? WEXITSTATUS(status) : -1, output);
  }

  NativeDialogOptions options_;
};

}  // namespace

std::unique_ptr<FileDialogs> native_file_dialogs(NativeDialogOptions options) {
  return std::make_unique<NativeFileDialogs>(std::move(options));
}

// Zero means no parent window and gives an empty string. The id is written in hex without a
// prefix: 255 becomes "x11:ff".
std::string x11_parent(std::uint64_t window_id) {
  return window_id == 0 ? std::string() : fmt::format("x11:{:x}", window_id);
}

portal_core::FileDialogRequest open_dialog_request(OpenDialogKind kind, std::string title,
                                                   std::string parent) {
  portal_core::FileDialogRequest r;
  r.mode = portal_core::FileDialogMode::Open;
  r.title = std::move(title);
  r.parent_window = std::move(parent);
  switch (kind) {
    case OpenDialogKind::Audio: r.filters.push_back(filter("Audio", {"wav", "flac", "mp3", "aiff", "aif", "ogg"})); break;
    case OpenDialogKind::Midi: r.filters.push_back(filter("MIDI", {"mid", "midi"})); break;
    case OpenDialogKind::Project: r.filters.push_back(filter("Merrow Project", {"merrow"})); break;
  }
  // Comes last, after the specific filter, so files with an unlisted extension can still be
  // chosen.
  r.filters.push_back(portal_core::FileFilter{"All Files", {"*"}});
  return r;
}

portal_core::FileDialogRequest save_project_request(std::string_view stem, std::string title,
                                                    std::string parent) {
  return save_request(stem, "merrow", filter("Merrow Project", {"merrow"}), std::move(title), std::move(parent));
}

portal_core::FileDialogRequest save_audio_request(std::string_view stem, std::uint8_t encoding,
                                                  std::string title, std::string parent) {
  // Encodings 0 to 2 are offered as WAV, 3 and up as FLAC.
  const bool flac = encoding >= 3;
  return save_request(stem, flac ? "flac" : "wav", flac ? filter("FLAC Audio", {"flac"}) : filter("WAV Audio", {"wav"}),
                      std::move(title), std::move(parent));
}

portal_core::FileDialogRequest save_midi_request(std::string_view stem, std::string title,
                                                 std::string parent) {
  return save_request(stem, "mid", filter("Standard MIDI", {"mid"}), std::move(title), std::move(parent));
}

// Choosing a folder is an Open request with the directory flag set; it carries no filters.
portal_core::FileDialogRequest folder_request(std::string title, std::string parent) {
  portal_core::FileDialogRequest r;
  r.mode = portal_core::FileDialogMode::Open;
  r.title = std::move(title);
  r.parent_window = std::move(parent);
  r.directory = true;
  return r;
}

namespace {

// `lower` must already be lower case, as only `a` is folded. Bytes outside A to Z are compared
// unchanged.
bool equals_ascii_folded(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = a[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) return false;
  }
  return true;
}

// Decides whether a name may stay as typed. "MIDI" satisfies "mid", but "Merrow" does not satisfy
// "merrow", so such a name gets the exact extension appended.
bool has_extension(std::string_view have, std::string_view want) {
  if (want == "merrow") return have == want;  // opened by the exact extension only
  if (want == "mid") return equals_ascii_folded(have, "mid") || equals_ascii_folded(have, "midi");
  return equals_ascii_folded(have, want);
}

}  // namespace

// Appends rather than replaces, so dots in a name survive: "song.v2" with "merrow" becomes
// "song.v2.merrow", while "take.WAV" with "wav" is left alone.
std::filesystem::path with_default_extension(std::filesystem::path path, std::string_view extension) {
  std::string name = path.filename().string();
  if (name.empty() || extension.empty()) return path;  // a folder: nothing to name
  const std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  const std::string_view have =
      dot == std::string::npos || dot == 0 ? std::string_view() : std::string_view(name).substr(dot + 1);
  if (has_extension(have, extension)) return path;
  // A name that already ends in a dot gets no second one: "take." becomes "take.wav".
  if (!name.ends_with('.')) name.push_back('.');
  name.append(extension);
  path.replace_filename(name);
  return path;
}

DialogAnswer run_save_dialog(FileDialogs& dialogs, const portal_core::FileDialogRequest& request,
                             std::string_view extension) {
  auto answer = dialogs.run(request);
  // The outer test passes errors through, the inner one a cancelled dialog; only a real path is
  // changed.
  if (answer && *answer) **answer = with_default_extension(std::move(**answer), extension);
  return answer;
}

std::vector<std::string> zenity_arguments(const portal_core::FileDialogRequest& request) {
  std::vector<std::string> args{"zenity", "--file-selection", "--title=" + request.title};
  if (request.mode == portal_core::FileDialogMode::Save) {
    args.emplace_back("--save");
    args.emplace_back("--confirm-overwrite");
    if (!request.proposed_name.empty()) args.push_back("--filename=" + request.proposed_name);
  } else if (request.directory) {
    args.emplace_back("--directory");
  }
  // Builds zenity's form of a filter, a name, a bar and its globs: "MIDI | *.mid *.MID *.midi
  // *.MIDI".
  for (const auto& f : request.filters) {
    std::string spec = f.name + " |";
    for (const auto& glob : f.globs) spec += " " + glob;
    args.push_back("--file-filter=" + spec);
  }
  return args;
}

DialogAnswer zenity_answer(int exit_code, std::string_view output) {
  if (exit_code == 1) return std::nullopt;  // cancelled or closed
  if (exit_code != 0) return std::unexpected(fmt::format("the file dialog failed (zenity exit {})", exit_code));
  // Removes just the line end zenity prints after the path. A newline still left is refused below,
  // so a file name that contains one cannot be chosen this way.
  if (output.ends_with('\n')) output.remove_suffix(1);
  if (output.empty()) return std::unexpected(std::string("the file dialog returned no file"));
  if (output.find('\n') != std::string_view::npos || output.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("the file dialog returned more than one file"));
  }
  // Only an absolute path is accepted, so the result never depends on the working directory.
  if (output.front() != '/') return std::unexpected(std::string("the file dialog returned something other than a local file"));
  return std::optional(std::filesystem::path(output));
}

}  // namespace merrow
