/*
 * Opens paths and web addresses by starting xdg-open, and shows a file in its folder by a D-Bus
 * call made with gdbus. The opener's child process is started and reaped on a detached worker
 * thread; run_opener_command waits just for the report on the start, which comes back through a
 * StartChannel. open_path puts a reveal on a worker of its own, which falls back to opening the
 * parent folder. A process-wide count of running workers lets wait_for_path_workers block until
 * none is left.
 */
#include "project-core/files/path_opener.hpp"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "sync-core/named_thread.hpp"

extern char** environ;

namespace project_core {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOpenerThread = "desktop-path-opener";
constexpr const char* kRevealThread = "desktop-path-reveal";

// Live worker count, for wait_for_path_workers. Never destroyed: detached workers may
// still touch it while the process exits.
struct WorkerCount {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
};
// Created on first use; the language makes that initialization thread-safe.
WorkerCount& workers() {
  static auto* count = new WorkerCount;
  return *count;
}
void worker_started() {
  std::lock_guard lock(workers().mutex);
  ++workers().running;
}
void worker_finished() {
  std::lock_guard lock(workers().mutex);
  // Waiters are woken when the last worker leaves, not at each step down.
  if (--workers().running == 0) workers().idle.notify_all();
}

// Starts `body` on a detached, named thread that counts as a path worker.
template <class Body>
std::expected<void, IoError> start_worker(const char* name, Body body) {
  struct Job {
    const char* name;
    Body body;
  };
  auto job = std::make_unique<Job>(Job{name, std::move(body)});
  pthread_attr_t attr;
  if (int err = ::pthread_attr_init(&attr); err != 0) return std::unexpected(io_error_from_errno(err));
  (void)::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Counted before the thread exists, so that wait_for_path_workers, called right after a
  // successful start, can't see zero while the worker has yet to run. The failure path below takes
  // the count back.
  worker_started();
  pthread_t thread;
  int err = ::pthread_create(
      &thread, &attr,
      [](void* raw) -> void* {
        // The new thread takes ownership here, and the creating thread releases its own pointer
        // once pthread_create has succeeded, so one side alone frees the job.
        std::unique_ptr<Job> owned(static_cast<Job*>(raw));
        sync_core::set_current_thread_name(owned->name);
        owned->body();
        owned.reset();  // the body's captures (channel ends included) go first
        worker_finished();
        return nullptr;
      },
      job.get());
  (void)::pthread_attr_destroy(&attr);
  // pthread_create returns its error number instead of setting errno. No thread took the job in
  // this case, so the unique_ptr still frees it.
  if (err != 0) {
    worker_finished();
    return std::unexpected(io_error_from_errno(err));
  }
  (void)job.release();  // the thread owns it now
  return {};
}

// Starts program with args; the child keeps the standard streams and nothing else (a
// descriptor another thread opens without O_CLOEXEC would otherwise leak into a handler
// that may outlive us). The child's pid or the errno.
std::expected<pid_t, int> spawn(const OpenerCommand& command) {
  // The entries point into command's strings, so command must outlive the posix_spawnp call. The
  // two extra slots hold the program name and the closing null.
  std::vector<char*> argv;
  argv.reserve(command.arguments.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& arg : command.arguments) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (int err = ::posix_spawn_file_actions_init(&actions); err != 0) return std::unexpected(err);
  int err = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The caller's thread may block signals (a program's termination watch): the opener
  // starts with none blocked.
  posix_spawnattr_t attributes;
  // err still carries the result of the call above, so attributes is initialized only if that
  // worked; on either failure the file actions alone need destroying.
  if (err == 0) err = ::posix_spawnattr_init(&attributes);
  if (err != 0) {
    (void)::posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(err);
  }
  sigset_t none;
  sigemptyset(&none);
  err = ::posix_spawnattr_setsigmask(&attributes, &none);
  // Without this flag the mask set above is ignored and the child inherits the calling thread's
  // mask.
  if (err == 0) err = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  // Searches PATH for names without a slash, such as xdg-open.
  if (err == 0) err = ::posix_spawnp(&pid, command.program.c_str(), &actions, &attributes, argv.data(), environ);
  (void)::posix_spawnattr_destroy(&attributes);
  (void)::posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return std::unexpected(err);
  return pid;
}

// Waits for the child; its status, or nothing when waiting failed.
std::optional<int> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal handler can cut the wait short, which is retried; any other error gives up.
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

// A channel holding one start report; closing the sending side without a report is seen.
struct StartChannel {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<std::expected<void, IoError>> report;
  bool closed = false;
};

// The sending end, move-only so that one owner closes it. Its destructor closes the channel, so a
// worker that ends without a report still wakes the waiter.
class StartSender {
 public:
  explicit StartSender(std::shared_ptr<StartChannel> channel) : channel_(std::move(channel)) {}
  // Leaves the other sender with a null channel, which turns its send and close into no-ops.
  StartSender(StartSender&& other) noexcept = default;
  StartSender(const StartSender&) = delete;
  StartSender& operator=(const StartSender&) = delete;
  StartSender& operator=(StartSender&&) = delete;
  ~StartSender() { close(); }

  void send(std::expected<void, IoError> result) {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    // The first report wins; a later one is dropped.
    if (!channel_->report) channel_->report = std::move(result);
    channel_->ready.notify_all();
  }
  void close() {
    if (!channel_) return;
    {
      std::lock_guard lock(channel_->mutex);
      channel_->closed = true;
      channel_->ready.notify_all();
    }
    // Done after the lock's scope has ended: this may be the last reference, and the mutex must
    // not be destroyed while it is held.
    channel_.reset();
  }

 private:
  std::shared_ptr<StartChannel> channel_;
};

// The path's parent directory, as a path component walk sees it: "/a/b/" -> "/a", "/" and
// "" have none.
std::optional<fs::path> parent_directory(const fs::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  fs::path trimmed(text);
  // The trimming keeps at least one character, so "///" arrives here as "/", which has no relative
  // part.
  if (!trimmed.has_relative_path()) return std::nullopt;
  fs::path parent = trimmed.parent_path();
  // A bare name such as "a" has an empty parent_path, which counts as having none.
  if (parent.empty()) return std::nullopt;
  return parent;
}

std::expected<fs::path, IoError> absolute_path(const fs::path& path) {
  if (path.empty()) {
    return std::unexpected(
        io_error(IoErrorKind::InvalidInput, "cannot make an empty path absolute"));
  }
  if (path.is_absolute()) return path;
  // Given a null buffer, glibc's getcwd allocates the string itself, hence the free below once the
  // path has copied it.
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return std::unexpected(io_error_from_errno(errno));
  // Joined without normalizing: "." and ".." components stay as given.
  fs::path result = fs::path(cwd) / path;
  std::free(cwd);
  return result;
}

IoError no_parent() {
  return io_error(IoErrorKind::InvalidInput, "file has no parent directory");
}

}  // namespace

std::string file_uri(const fs::path& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (char byte : path.native()) {
    // As a plain char, a byte from 0x80 up could be negative and index outside hex below.
    const auto c = static_cast<unsigned char>(byte);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(hex[c >> 4]);
      uri.push_back(hex[c & 0x0F]);
    }
  }
  return uri;
}

// Open passes the path itself and the other mode its parent. Requiring an absolute path also means
// the argument starts with a slash, so it can't be taken for an option.
std::expected<OpenerCommand, IoError> opener_command(const PathOpenRequest& request) {
  if (!request.path.is_absolute()) {
    return std::unexpected(io_error(IoErrorKind::InvalidInput, "path is not absolute"));
  }
  if (request.mode == PathOpenMode::Open) return OpenerCommand{"xdg-open", {request.path.native()}};
  auto parent = parent_directory(request.path);
  if (!parent) return std::unexpected(no_parent());
  return OpenerCommand{"xdg-open", {parent->native()}};
}

// Blocks until the program has been started or has failed to start, not until it ends. What the
// program does later, its exit status included, is not reported.
std::expected<void, IoError> run_opener_command(OpenerCommand command) {
  auto channel = std::make_shared<StartChannel>();
  // The lambda owns the only sender. If it is destroyed without having reported, the channel
  // closes and the wait below ends.
  auto started = start_worker(
      kOpenerThread, [command = std::move(command), sender = StartSender(channel)]() mutable {
        auto pid = spawn(command);
        if (!pid) {
          sender.send(std::unexpected(io_error_from_errno(pid.error())));
          return;
        }
        sender.send({});
        // Lets go of the channel before the wait for the child, which may run for long.
        sender.close();
        (void)reap(*pid);  // exit status and wait errors are of no interest
      });
  if (!started) return started;

  std::unique_lock lock(channel->mutex);
  // The predicate covers a report that came before this wait began, as well as spurious wakeups.
  channel->ready.wait(lock, [&] { return channel->report.has_value() || channel->closed; });
  // Checked before closed, because after a normal start both may be set by now.
  if (channel->report) return std::move(*channel->report);
  return std::unexpected(io_error(IoErrorKind::Other, "path opener worker exited"));
}

// Blocks its caller until gdbus has ended, which is why open_path runs it on a worker.
void reveal_in_file_manager(const PathOpenRequest& request) {
  OpenerCommand gdbus{"gdbus",
                      {"call", "--session", "--dest", "org.freedesktop.FileManager1",
                       "--object-path", "/org/freedesktop/FileManager1", "--method",
                       "org.freedesktop.FileManager1.ShowItems",
                       "['" + file_uri(request.path) + "']", ""}};
  bool shown = false;
  if (auto pid = spawn(gdbus)) {
    std::optional<int> status = reap(*pid);
    // Needs a normal exit with status 0. A failed start, a failed wait, death by a signal or
    // another status all lead to the fallback.
    shown = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  }
  if (shown) return;
  // No file manager answered: open the containing folder instead; nobody hears of failure.
  if (auto fallback = opener_command(PathOpenRequest{request.path, PathOpenMode::Reveal})) {
    (void)run_opener_command(std::move(*fallback));
  }
}

// For Open the caller learns whether the program started. For Reveal it learns of a bad path or a
// worker that could not be started; anything that goes wrong later stays silent.
std::expected<void, IoError> open_path(const PathOpenRequest& request) {
  auto absolute = absolute_path(request.path);
  if (!absolute) return std::unexpected(absolute.error());
  PathOpenRequest resolved{std::move(*absolute), request.mode};

  if (resolved.mode == PathOpenMode::Open) {
    auto command = opener_command(resolved);
    if (!command) return std::unexpected(command.error());
    return run_opener_command(std::move(*command));
  }
  // Checked here because the reveal worker has no way to report it.
  if (!parent_directory(resolved.path)) return std::unexpected(no_parent());
  return start_worker(kRevealThread,
                      [request = std::move(resolved)] { reveal_in_file_manager(request); });
}

std::expected<void, IoError> open_web_address(std::string_view address) {
  const bool web = address.starts_with("http://") || address.starts_with("https://");
  if (!web || address.find('\0') != std::string_view::npos) {
    return std::unexpected(io_error(IoErrorKind::InvalidInput, "not a web address"));
  }
  return run_opener_command(OpenerCommand{"xdg-open", {std::string(address)}});
}

// Returns at once when no worker is running. An opener worker counts until its child has been
// reaped, so this can last as long as the started program does.
void wait_for_path_workers() {
  std::unique_lock lock(workers().mutex);
  workers().idle.wait(lock, [] { return workers().running == 0; });
}

}  // namespace project_core
