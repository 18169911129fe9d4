// Sections:
//   helpers
//   Program
//   the twin
//   Driver
//   outputs
//   the companion and start-up steps

#include "end_to_end_driver.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <sstream>
#include <thread>

#include "merrow-engine/infrastructure/plugins/companion_discovery.hpp"
#include "merrow-views/shell/app_texts.hpp"
#include "merrow-views/shell/gui_ports.hpp"
#include "test_paths.hpp"
#include "merrow/companion_identity.hpp"
#include "merrow-views/workspace/page.hpp"
#include "note_spot.hpp"
#include "velt-kit/hosted/window_controls.hpp"
#include "velt-kit/texts/language.hpp"

extern char** environ;

namespace merrow::e2e {

// ---- helpers ----

bool poll(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds every) {
  // The condition is checked before the deadline, so it runs at least once even with a zero limit,
  // and once more after the last sleep. The wait can therefore overrun the limit by about one
  // interval plus the time done() takes.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(every);
  }
}

// Runs the command through the shell and returns its standard output, so callers quote their
// arguments and redirect stderr themselves. The status is the exit code, or -1 when the pipe could
// not be opened or the command did not exit normally.
std::string run_command(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (status != nullptr) *status = -1;
    return out;
  }
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // pclose waits for the command to end, so its effects are complete when this returns.
  const int raw = ::pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<std::string> fixture_display() {
  const char* state = std::getenv("UI_XVFB_STATE");
  if (state == nullptr) return std::nullopt;
  std::ifstream in(fs::path(state) / "display");
  std::string display;
  if (!(in >> display)) return std::nullopt;
  return display;
}

// Waits until the file exists and two looks in a row, 100 ms apart, find the same size, as a sign
// that its writer is done. Sizes of 0, 4096 and 4096 succeed on the third look.
bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
  std::error_code ec;
  // A size no real file has, so the first look cannot count as a repeat.
  std::uintmax_t last = static_cast<std::uintmax_t>(-1);
  return poll(
      [&] {
        const std::uintmax_t size = fs::file_size(path, ec);
        if (ec) return false;
        const bool same = size == last;
        last = size;
        return same;
      },
      limit, 100ms);
}

// ---- Program ----

namespace {

// xdotool takes whole pixels, so the position is rounded to the nearest one: (10.6, 20.2) becomes
// "11 20".
std::string point_args(ui_core::Vec2 at) {
  return std::to_string(static_cast<int>(std::lround(at.x))) + " " + std::to_string(static_cast<int>(std::lround(at.y)));
}

}  // namespace

// Starts the program with a home, bus and sound configuration of its own, so that it neither reads
// nor changes those of the user running the tests. A failed start is recorded as a test failure
// and leaves pid_ at -1, which running() reports as not running.
Program::Program(ProgramOptions options) : options_(std::move(options)) {
  std::vector<std::string> env;
  const std::vector<std::pair<std::string, std::string>> set = [&] {
    std::vector<std::pair<std::string, std::string>> s{
        {"DISPLAY", options_.display},
        {"HOME", options_.home.string()},
        {"XDG_CACHE_HOME", (options_.home / "cache").string()},
        {"XDG_CONFIG_HOME", (options_.home / "config").string()},
        {"XDG_DATA_HOME", (options_.home / "data").string()},
        // Its own runtime folder: without one libpulse makes one in the shared /tmp.
        {"XDG_RUNTIME_DIR", (options_.home / "run").string()},
        {"DBUS_SESSION_BUS_ADDRESS", options_.bus_address},
        {"ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + options_.alsa_config.string()},
        {"LIBGL_ALWAYS_SOFTWARE", "1"},
    };
    // The test's own entries join the list before the inherited environment is filtered, so they
    // too replace inherited variables of the same name.
    s.insert(s.end(), options_.env.begin(), options_.env.end());
    return s;
  }();
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    // WAYLAND_DISPLAY is dropped without a replacement: the window has to open on the X display,
    // where xdotool and the pixel capture can reach it.
    const bool replaced = name == "WAYLAND_DISPLAY" ||
                          std::any_of(set.begin(), set.end(), [&](const auto& kv) { return kv.first == name; });
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : set) env.push_back(name + "=" + value);
  for (const char* dir : {"cache", "config", "data", "run"}) fs::create_directories(options_.home / dir);
  // The XDG rules require the runtime folder to be accessible to its owner alone, and libraries
  // may refuse it otherwise; the umask cannot be relied on for that.
  fs::permissions(options_.home / "run", fs::perms::owner_all, fs::perm_options::replace);

  std::vector<char*> argv;
  // argv and envp point into the strings of options_.argv and env, which must stay unchanged until
  // the spawn has returned. Both arrays end with a null pointer.
  for (std::string& a : options_.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, options_.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The actions run in the order added: stdout is the log by now, so stderr follows it into the
  // same file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // posix_spawn does no PATH search, so the first argument has to be a path to the program.
  const int err = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    ADD_FAILURE() << "could not start " << options_.argv[0] << ": " << std::strerror(err);
    pid_ = -1;
  }
}

Program::~Program() {
  // Once status_ is set the process has been reaped and its pid may belong to another, so the kill
  // is skipped then.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    (void)wait_exit(10s);
  }
  if (shm_ != nullptr) {
    // The segment is detached on both sides while the connection is still open; disconnecting
    // comes last.
    xcb_shm_detach(x_, shm_segment_);
    (void)::shmdt(shm_);
  }
  if (x_ != nullptr) xcb_disconnect(x_);
}

namespace {

constexpr std::uint16_t kWindowWidth = 1440;
constexpr std::uint16_t kWindowHeight = 900;
// Four bytes a pixel: 1440 x 900 x 4 = 5,184,000 bytes for a whole window.
constexpr std::size_t kWindowBytes = std::size_t{kWindowWidth} * kWindowHeight * 4;

}  // namespace

// Sets up a memory segment shared with the X server, so that a capture need not pass 5 MB through
// the socket. Each failure leaves shm_ null, and pixels() then uses ordinary image replies.
void Program::attach_shared_memory() {
  // Set before the first attempt can fail, so a display without shared memory is asked once and
  // not at each capture.
  shm_tried_ = true;
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(x_, &xcb_shm_id);
  if (extension == nullptr || extension->present == 0) return;
  const int id = ::shmget(IPC_PRIVATE, kWindowBytes, IPC_CREAT | 0600);
  if (id < 0) return;
  void* at = ::shmat(id, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) {
    (void)::shmctl(id, IPC_RMID, nullptr);
    return;
  }
  const xcb_shm_seg_t segment = xcb_generate_id(x_);
  // The checked request waits for the server's answer, so the server has attached before the
  // segment is marked for removal below. Marked earlier, it could be gone when the server looks
  // for it.
  xcb_generic_error_t* error = xcb_request_check(x_, xcb_shm_attach_checked(x_, segment, static_cast<std::uint32_t>(id), 0));
  // Marked for removal once the server holds it: it goes when both sides detach or exit.
  (void)::shmctl(id, IPC_RMID, nullptr);
  if (error != nullptr) {
    std::free(error);
    (void)::shmdt(at);
    return;
  }
  shm_segment_ = segment;
  shm_ = static_cast<std::uint8_t*>(at);
}

// Captures the window as it is now. The view points into shm_ or reply_pixels_, which the next
// capture overwrites, so a caller that compares two captures needs image() for a copy. Empty means
// there is no window yet, or it could not be read.
std::span<const std::uint8_t> Program::pixels() {
  if (window_.empty()) return {};
  if (x_ == nullptr) {
    x_ = xcb_connect(options_.display.c_str(), nullptr);
    if (xcb_connection_has_error(x_) != 0) return {};
  }
  if (!shm_tried_) attach_shared_memory();
  // Base 0 accepts both decimal and 0x-prefixed ids.
  const auto id = static_cast<xcb_window_t>(std::stoul(window_, nullptr, 0));
  if (shm_ != nullptr) {
    xcb_generic_error_t* error = nullptr;
    // The server writes the pixels into the segment before it sends this reply, so shm_ is read
    // only after the reply has arrived. A window that has gone gives an error and no reply.
    xcb_shm_get_image_reply_t* image = xcb_shm_get_image_reply(
        x_,
        xcb_shm_get_image(x_, id, 0, 0, kWindowWidth, kWindowHeight, ~0U, XCB_IMAGE_FORMAT_Z_PIXMAP, shm_segment_, 0),
        &error);
    std::free(error);
    if (image == nullptr) return {};
    const std::size_t length = std::min<std::size_t>(image->size, kWindowBytes);
    std::free(image);
    return {shm_, length};
  }
  xcb_get_image_reply_t* image = xcb_get_image_reply(
      x_, xcb_get_image(x_, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0, 0, kWindowWidth, kWindowHeight, ~0U), nullptr);
  if (image == nullptr) return {};
  const std::uint8_t* data = xcb_get_image_data(image);
  const int length = xcb_get_image_data_length(image);
  // Copied because the data lies inside the reply, which is freed next.
  reply_pixels_.assign(data, data + std::max(length, 0));
  std::free(image);
  return reply_pixels_;
}

std::vector<std::uint8_t> Program::image() {
  const std::span<const std::uint8_t> now = pixels();
  return {now.begin(), now.end()};
}

// Reduces a capture to one number, so that waiting for a change need not keep whole images. An
// unreadable window gives 0, which callers treat as one more picture: a window that closes thus
// counts as changed.
std::uint64_t Program::image_digest() {
  const std::span<const std::uint8_t> now = pixels();
  if (now.empty()) return 0;
  // FNV-1a over 8 bytes at a time, rotated so that every bit of a word reaches the whole hash:
  // a look at 5 MB in a fraction of the byte-wise time.
  std::uint64_t h = 1469598103934665603ULL;
  // A full capture of 5,184,000 bytes is exactly 648,000 words; the byte-wise loop after this one
  // takes the rest when a length is not a multiple of 8.
  std::size_t i = 0;
  for (; i + 8 <= now.size(); i += 8) {
    std::uint64_t word = 0;
    // memcpy reads the word without needing the bytes to be aligned.
    std::memcpy(&word, now.data() + i, 8);
    h = (std::rotl(h, 29) ^ word) * 1099511628211ULL;
  }
  for (; i < now.size(); ++i) h = (h ^ now[i]) * 1099511628211ULL;
  return h;
}

bool Program::wait_image_still(std::chrono::milliseconds limit, std::chrono::milliseconds quiet) {
  // Still for `quiet` (half a second), not between two looks: a slow machine (or a sanitizer
  // build) can leave more than one look between a settling window's frames.
  const auto kQuiet = quiet;
  std::uint64_t last = image_digest();
  auto same_since = std::chrono::steady_clock::now();
  return poll(
      [&] {
        const std::uint64_t now = image_digest();
        const auto at = std::chrono::steady_clock::now();
        // exchange stores the new digest and returns the previous one, so a difference restarts
        // the quiet period. With 500 ms of quiet and looks at 0, 120, 240 ms and so on, a last
        // change seen at 240 ms succeeds at 840 ms: at 720 ms only 480 ms have passed.
        if (std::exchange(last, now) != now) same_since = at;
        return at - same_since >= kQuiet;
      },
      limit, 120ms);
}

// The digest must be taken before the input is sent; taken afterwards, it could already contain
// the change and the wait would run to its limit.
bool Program::changed_from(std::uint64_t before, std::chrono::milliseconds limit) {
  return poll([&] { return image_digest() != before; }, limit, 30ms);
}

// Also reaps the process: waitpid reports an exit once, so the result is kept in status_ and later
// calls answer from there.
bool Program::running() {
  if (pid_ <= 0 || status_) return false;
  int raw = 0;
  const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
  if (r == pid_) {
    // A death by signal follows the shell's convention: signal 9 gives 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return false;
  }
  return r == 0;
}

// Returns an empty value when the program is still running at the limit; running() fills status_
// during the wait.
std::optional<int> Program::wait_exit(std::chrono::milliseconds limit) {
  (void)poll([&] { return !running(); }, limit, 20ms);
  return status_;
}

std::string Program::log_text() const {
  std::ifstream in(options_.log);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Looks for the program's main window and stores its id, which the input and capture methods need,
// so this must succeed before they are used.
bool Program::wait_window(std::chrono::milliseconds limit) {
  return poll(
      [&] {
        // Ends the wait early when the program has exited; window_ is then still empty and the
        // check after the poll turns the result into false.
        if (!running()) return true;  // reported below
        // --all: both conditions (xdotool's default is either).
        const std::string ids =
            run_command("xdotool search --all --pid " + std::to_string(pid_) + " --name '^Merrow$' 2>/dev/null");
        std::istringstream lines(ids);
        std::string id;
        while (std::getline(lines, id)) {
          if (id.empty()) continue;
          const std::string info = run_command("xwininfo -id " + id + " 2>/dev/null");
          // The size tells the main window from others of the same name, and it must be viewable
          // because X refuses to read the image of an unmapped window.
          if (info.find("Width: 1440") != std::string::npos && info.find("Height: 900") != std::string::npos &&
              info.find("IsViewable") != std::string::npos) {
            window_ = id;
            return true;
          }
        }
        return false;
      },
      limit, 100ms) &&
         !window_.empty();
}

namespace {

// Returns the user plus system time of a process or thread in clock ticks, or 0 when the file
// cannot be read, as after its exit.
std::uint64_t stat_ticks(const fs::path& stat) {
  std::ifstream in(stat);
  std::string line;
  std::getline(in, line);
  // The name stands in parentheses and may itself hold spaces and parentheses, so counting starts
  // after the last one. In "12 (a b) S 1" the remaining text begins at "S", which is field 3.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  std::uint64_t ticks = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stoull(field);
  return ticks;
}

}  // namespace

std::uint64_t Program::cpu_ticks() const { return stat_ticks("/proc/" + std::to_string(pid_) + "/stat"); }

// Adds up the threads that carry this name. The kernel cuts names to 15 bytes, so the name asked
// for is cut the same way before comparing.
std::uint64_t Program::thread_ticks(std::string_view name) const {
  std::error_code ec;
  std::uint64_t ticks = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ec)) {
    std::ifstream in(task.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    if (comm == name.substr(0, 15)) ticks += stat_ticks(task.path() / "stat");
  }
  return ticks;
}

// Tells whether a job thread used processor time since the previous call, by comparing its ticks
// with those kept in job_ticks_. The answer depends on the interval between calls: time shorter
// than a clock tick does not show.
bool Program::job_running() {
  std::error_code ec;
  bool working = false;
  std::map<std::string, std::uint64_t> now;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ec)) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    std::getline(in, name);
    // Linux keeps 15 bytes of a thread's name.
    if (!name.starts_with("pitch-") && name != merrow_engine::kDiscoveryThreadName.substr(0, 15)) continue;
    const std::string tid = task.path().filename().string();
    const std::uint64_t ticks = stat_ticks(task.path() / "stat");
    const auto last = job_ticks_.find(tid);
    // A new job thread counts as working until it is seen idle.
    if (last == job_ticks_.end() || last->second != ticks) working = true;
    now[tid] = ticks;
  }
  // Replaced as a whole, so threads that ended are forgotten and one that later reuses their id
  // counts as new.
  job_ticks_ = std::move(now);
  return working;
}

// Succeeds when no look during `quiet` found a job at work. The period starts at the call, so even
// an idle program takes that long, and a short pause between two jobs does not pass for the end.
bool Program::wait_jobs_idle(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  auto idle_since = std::chrono::steady_clock::now();
  return poll(
      [&] {
        const auto now = std::chrono::steady_clock::now();
        if (job_running()) idle_since = now;
        return now - idle_since >= quiet;
      },
      limit, 20ms);
}

// A failing xdotool is recorded as a test failure, but the test goes on.
void Program::xdotool(const std::string& args) {
  int status = 0;
  (void)run_command("xdotool " + args + " 2>&1", &status);
  EXPECT_EQ(status, 0) << "xdotool " << args;
}

// Waits until hover effects have settled, so they are not taken for the result of the next input.
// A window that keeps moving is given three seconds and no failure.
void Program::move(ui_core::Vec2 at) {
  xdotool("mousemove --window " + window_ + " " + point_args(at));
  (void)wait_image_still(3s);
}

void Program::move_off() {
  // The screen's corner: the window sits inside the larger screen, clear of it.
  xdotool("mousemove 0 0");
  (void)wait_image_still(3s);
}

bool Program::click(ui_core::Vec2 at) {
  // Over the target first and settled, so the press lands on a widget the window already
  // drew hovered and the change seen afterwards is the click's.
  move(at);
  // Taken after the move has settled and before the press, so hovering alone does not make the
  // click look effective.
  const std::uint64_t before = image_digest();
  xdotool("click 1");
  return changed_from(before);
}

// Returns whether the settled picture after the release differs from the one before the press; a
// drag that ends looking as it began returns false.
bool Program::drag(ui_core::Vec2 from, ui_core::Vec2 to, int steps) {
  move(from);
  const std::uint64_t before = image_digest();
  xdotool("mousedown 1");
  for (int i = 1; i <= steps; ++i) {
    // Runs up to exactly 1, so the last step reaches the target: with 4 steps it is 0.25, 0.5,
    // 0.75 and 1.
    const float t = static_cast<float>(i) / static_cast<float>(steps);
    const std::uint64_t was = image_digest();
    xdotool("mousemove --window " + window_ + " " + point_args(from + (to - from) * t));
    // Each step in a frame of its own, as a hand moves (a step may change nothing shown).
    (void)changed_from(was, 2s);
  }
  (void)wait_image_still(3s);
  xdotool("mouseup 1");
  (void)wait_image_still(3s);
  return image_digest() != before;
}

// The keys go to the shell unquoted, so several can be given with spaces between them. The focus
// is set in the same command, before the first key.
bool Program::keys(const std::string& xdotool_keys) {
  const std::uint64_t before = image_digest();
  xdotool("windowfocus " + window_ + " key --delay 40 " + xdotool_keys);
  return changed_from(before);
}

// The text is put between single quotes for the shell, so it must not contain one.
bool Program::type(const std::string& text) {
  const std::uint64_t before = image_digest();
  xdotool("windowfocus " + window_ + " type --delay 40 '" + text + "'");
  if (!changed_from(before)) return false;
  // The first change may show only part of the text: a busy window takes the rest later, and
  // a key sent next could then land in the same frame as the last letter and show nothing.
  (void)wait_image_still(20s);
  return true;
}

// ---- the twin ----

DialogAnswer QueuedDialogs::run(const portal_core::FileDialogRequest& request) {
  // Recorded even when no answer is queued, so a test can check what was asked.
  asked.push_back(request);
  // With nothing queued the dialog acts as if the user had cancelled it: a successful answer
  // without a path, not an error.
  if (answers.empty()) return std::optional<fs::path>{};
  std::optional<fs::path> answer = std::move(answers.front());
  answers.pop_front();
  return answer;
}

// Builds the same app inside the test process, with folders, settings and dialogs of its own under
// options.dir. If App::create fails, app_ and frame_ stay null and a test failure is recorded;
// on_exit allows for that, while the frame methods need both.
Twin::Twin(TwinOptions options) {
  fs::create_directories(options.dir / "demo");
  fs::create_directories(options.dir / "recordings");
  const fs::path settings = options.dir / "settings.json";
  // Copied before the store is made on that path, so the twin begins with the given settings and
  // its changes go to the copy.
  if (options.settings && fs::exists(*options.settings))
    fs::copy_file(*options.settings, settings, fs::copy_options::overwrite_existing);
  store_ = std::make_unique<SettingsStore>(settings);

  AppCreation c;
  c.toolkit = merrow_views::context_toolkit(harness_.context());
  c.store = store_.get();
  c.texts = &app_catalogue_texts();
  c.path = options.file;
  const fs::path dir = options.dir;
  c.demo_folder = [dir]() -> std::expected<fs::path, merrow_engine::EngineError> { return dir / "demo"; };
  c.recordings_folder = [dir]() -> std::expected<fs::path, UserFileError> { return dir / "recordings"; };
  c.presets_file = dir / "custom-presets.tsv";
  if (options.probe_program) {
    // The program and companion paths are captured by value, because options ends with this
    // constructor while the app keeps the function.
    c.plugin_services = [program = *options.probe_program, bundle = options.companion](RepaintHandle repaint) {
      merrow_engine::PluginServicesConfig config = plugin_services_config(std::move(repaint));
      config.scanner.program = program;
      if (bundle) config.companion = vst3_host_core::CompanionLocation{*bundle, companion_identity()};
      return config;
    };
  }
  auto made = App::create(std::move(c));
  if (!made) {
    ADD_FAILURE() << "the twin's App: " << made.error().display();
    return;
  }
  app_ = std::move(*made);

  merrow_views::FrameServices services;
  services.executor.dialogs = &dialogs_;
  // This and the lambdas below that capture `this` are held by frame_, so the twin has to stay at
  // its address while they live.
  services.executor.set_language = [this](std::uint8_t language) {
    velt_kit::set_language(harness_.context(), velt_kit::language_from_byte(language));
  };
  services.executor.close_window = [this] { app_->close_window = true; };
  // exchange clears the request as it is read, so one request_close is seen by one frame.
  services.take_close_request = [this] { return std::exchange(close_requested_, false); };
  services.take_dropped_files = [] { return std::vector<std::string>{}; };
  services.files_hovered = [] { return false; };
  services.workspace = merrow_views::show_workspace;
  services.run_update_controller = false;
  frame_ = std::make_unique<merrow_views::AppFrame>(*app_, std::move(services));
  // The same size as the real window, so that a position found in the twin's layout can be clicked
  // in the window.
  harness_.set_screen({{0, 0}, {1440, 900}});
}

Twin::~Twin() { on_exit(); }

// May be called by a test and again by the destructor: exited_ lets the app's exit work run once,
// and a twin whose construction failed has nothing to end.
void Twin::on_exit() {
  if (exited_ || !frame_) return;
  exited_ = true;
  frame_->on_exit(harness_.context());
}

const ui_core::FrameOutput& Twin::frame() {
  // The twin has no loop of its own: the app's update runs when this is called, which is why the
  // input methods below call it after their events.
  return harness_.frame([this](ui_core::Context& ctx) { frame_->update(ctx); });
}

// Runs a frame before each check, so the condition sees the state that frame left, including
// results that background jobs delivered meanwhile.
bool Twin::frames_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return poll(
      [&] {
        frame();
        return done();
      },
      limit, 10ms);
}

// Waits until the file is ready, the jobs are idle, a contour is there and no companion discovery
// runs. Without plugin services the discovery counts as finished; a twin that gets no contour runs
// into the limit and gives false.
bool Twin::settle(std::chrono::milliseconds limit) {
  return frames_until(
      [&] {
        const bool scanning = app_->plugin_services && app_->plugin_services->companion_discovery_running();
        return app_->status == AppStatus::Ready && app_->jobs->idle() && app_->clip_contour.has_value() &&
               !scanning;
      },
      limit);
}

// Exact labels are tried over the whole frame before prefixes, so "Open" finds "Open" even when
// "Open Recent" was drawn first. The pointer refers into the last frame's records, so it should
// not be kept across frame().
const ui_core::WidgetRecord* Twin::widget(std::string_view label) const {
  const auto& widgets = harness_.last().widgets;
  for (const auto& w : widgets)
    if (w.label == label) return &w;
  // Menu rows carry their shortcut after the text.
  for (const auto& w : widgets)
    if (w.label.starts_with(label)) return &w;
  return nullptr;
}

const ui_core::WidgetRecord* Twin::widget(ui_core::Id id) const { return harness_.widget(id); }

std::string Twin::labels() const {
  std::string out;
  for (const auto& w : harness_.last().widgets)
    if (!w.label.empty()) out += "[" + w.label + "] ";
  return out;
}

// Runs a frame first, so the position belongs to the current layout and not to the one before the
// last input.
std::optional<Twin::NoteSpot> Twin::note_spot(std::size_t index) {
  frame();
  const auto spot = merrow_views::test_support::note_spot(*app_, harness_, index);
  if (!spot) return std::nullopt;
  return NoteSpot{spot->centre, spot->row_height, spot->id};
}

void Twin::move(ui_core::Vec2 at) {
  harness_.move_to(at);
  frame();
  frame();
}

// Press and release get a frame each, so the app sees the button down and then up, as it would in
// a real click.
void Twin::click(ui_core::Vec2 at) {
  harness_.move_to(at);
  frame();
  harness_.press(at);
  frame();
  harness_.release(at);
  frame();
  frame();
  frame();
}

// Uses the same steps as Program::drag, so the twin and the window follow the same path, apart
// from the rounding to whole pixels there.
void Twin::drag(ui_core::Vec2 from, ui_core::Vec2 to, int steps) {
  harness_.move_to(from);
  frame();
  harness_.press(from);
  frame();
  for (int i = 1; i <= steps; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(steps);
    harness_.move_to(from + (to - from) * t);
    frame();
  }
  frame();
  harness_.release(to);
  frame();
  frame();
  frame();
}

void Twin::key(ui_core::Key key, ui_core::Modifiers mods) {
  harness_.key_tap(key, mods);
  frame();
  frame();
  frame();
}

void Twin::type(const std::string& text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    std::optional<ui_core::Key> key;
    // Relies on the letter keys being consecutive, and the digit keys too: 'C' becomes A + 2 with
    // shift, '7' becomes Num0 + 7. Other characters except the space have no key event and are
    // sent as text alone. The loop goes byte by byte, so the text should be ASCII.
    if (std::isalpha(u) != 0) key = static_cast<ui_core::Key>(static_cast<int>(ui_core::Key::A) + (std::tolower(u) - 'a'));
    else if (std::isdigit(u) != 0) key = static_cast<ui_core::Key>(static_cast<int>(ui_core::Key::Num0) + (u - '0'));
    else if (c == ' ') key = ui_core::Key::Space;
    const ui_core::Modifiers mods{.shift = std::isupper(u) != 0};
    if (key) harness_.key_down(*key, mods);
    harness_.text(std::string(1, c));
    if (key) harness_.key_up(*key, mods);
    frame();
  }
  frame();
  frame();
}

// ---- Driver ----

std::optional<ui_core::Vec2> Driver::centre_of(std::string_view label) {
  // A fresh frame, so the place is that of the widget as it is laid out now.
  twin_.frame();
  const ui_core::WidgetRecord* w = twin_.widget(label);
  if (w == nullptr) {
    ADD_FAILURE() << "no widget \"" << label << "\" in the twin's frame; labels: " << twin_.labels();
    return std::nullopt;
  }
  return w->rect.center();
}

std::optional<ui_core::Vec2> Driver::centre_of(ui_core::Id id) {
  twin_.frame();
  const ui_core::WidgetRecord* w = twin_.widget(id);
  if (w == nullptr) {
    ADD_FAILURE() << "no widget of that id in the twin's frame; labels: " << twin_.labels();
    return std::nullopt;
  }
  return w->rect.center();
}

bool Driver::click(std::string_view label) {
  // The real window's widgets cannot be queried, so the place comes from the twin, which holds
  // only while both show the same state.
  const auto at = centre_of(label);
  if (!at) return false;
  const bool shown = click(*at);
  EXPECT_TRUE(shown) << "the window showed nothing after a click on \"" << label << "\"";
  return shown;
}

// The twin gets the same input first, to stay in step with the window; the result tells whether
// the window's picture changed. The other inputs of the driver work in the same way.
bool Driver::click(ui_core::Vec2 at) {
  twin_.click(at);
  return window_.click(at);
}

bool Driver::drag(ui_core::Vec2 from, ui_core::Vec2 to, int steps) {
  twin_.drag(from, to, steps);
  return window_.drag(from, to, steps);
}

// The two forms of the key must name the same stroke, such as a Ctrl modifier with Key::S and
// "ctrl+s"; otherwise the twin and the window drift apart.
bool Driver::key(ui_core::Key key, ui_core::Modifiers mods, const std::string& xdotool_keys) {
  twin_.key(key, mods);
  return window_.keys(xdotool_keys);
}

bool Driver::type(const std::string& text) {
  twin_.type(text);
  return window_.type(text);
}

bool Driver::close_window() {
  const auto at = centre_of(velt_kit::window_control_id(velt_kit::WindowAction::Close));
  if (!at) return false;
  // The window's shell turns the click into a close request once the press is over: the
  // request follows the click, else the question it raises would take the click itself.
  twin_.click(*at);
  twin_.request_close();
  twin_.frame();
  twin_.frame();
  // The window may go: its pixels are then unreadable, which counts as a change.
  return window_.click(*at);
}

bool Driver::menu(std::string_view menu, std::string_view row) {
  // The row is looked up after this click, because the open menu's rows come from the frame that
  // follows it. A row can be named without its shortcut, since the twin's lookup accepts a prefix.
  if (!click(menu)) return false;
  return click(row);
}

// ---- outputs ----

std::optional<WavSamples> read_wav(const fs::path& path) {
  // An unreadable file gives no bytes and fails the header check below.
  const std::vector<std::uint8_t> b = read_bytes(path);
  // Puts the bytes together in little-endian order, whatever the host's: 44 AC in hex becomes
  // 0xAC44, which is 44100. Neither helper checks the range, so the size must be checked before
  // each use.
  const auto u16 = [&](std::size_t i) { return static_cast<std::uint16_t>(b[i] | (b[i + 1] << 8)); };
  const auto u32 = [&](std::size_t i) {
    return static_cast<std::uint32_t>(b[i]) | (static_cast<std::uint32_t>(b[i + 1]) << 8) |
           (static_cast<std::uint32_t>(b[i + 2]) << 16) | (static_cast<std::uint32_t>(b[i + 3]) << 24);
  };
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  WavSamples out;
  std::uint16_t format = 0;
  std::uint16_t bits = 0;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::uint32_t size = u32(at + 4);
    const std::size_t body = at + 8;
    // A chunk that claims more bytes than the file has ends the reading, so the loops below stay
    // within the buffer.
    if (body + size > b.size()) return std::nullopt;
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16) {
      format = u16(body);
      out.channels = u16(body + 2);
      out.rate = u32(body + 4);
      bits = u16(body + 14);
      // 0xFFFE marks the extensible form, where the actual format code is in the first two bytes
      // of the sub-format id, 24 bytes into the chunk.
      if (format == 0xFFFE && size >= 26) format = u16(body + 24);
    } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
      // The format must be known by now: a data chunk placed before "fmt " finds format 0 and is
      // refused. Just 24-bit integer and 32-bit float samples are read.
      if (format == 1 && bits == 24) {
        for (std::size_t i = body; i + 3 <= body + size; i += 3) {
          // The three bytes go to the top of the word and the shift back down spreads the sign: FF
          // FF FF becomes -1, and 00 00 80 becomes -8388608, which scales to -1.0.
          const std::int32_t v = static_cast<std::int32_t>((static_cast<std::uint32_t>(b[i]) << 8) |
                                                           (static_cast<std::uint32_t>(b[i + 1]) << 16) |
                                                           (static_cast<std::uint32_t>(b[i + 2]) << 24)) >> 8;
          out.samples.push_back(static_cast<float>(v) / 8388608.0f);
        }
      } else if (format == 3 && bits == 32) {
        out.samples.resize(size / 4);
        std::memcpy(out.samples.data(), b.data() + body, out.samples.size() * 4);
      } else {
        return std::nullopt;
      }
      return out;
    }
    // Chunks start at even offsets, so an odd size is followed by a padding byte: after 5 bytes
    // the next chunk begins 6 bytes on.
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

namespace {

// Compares a with b from `offset` on, divided by the energy of both, so the result lies between -1
// and 1 and a difference in volume does not lower it. Silence on either side gives 0 instead of a
// division by zero.
double correlation_at(const std::vector<float>& a, const std::vector<float>& b, std::size_t offset, std::size_t step) {
  double ab = 0.0;
  double aa = 0.0;
  double bb = 0.0;
  for (std::size_t i = 0; i < a.size() && offset + i < b.size(); i += step) {
    ab += static_cast<double>(a[i]) * b[offset + i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[offset + i]) * b[offset + i];
  }
  return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// Sums of `factor` samples: a coarse copy to find the region before the exact search.
std::vector<float> decimated(const std::vector<float>& x, std::size_t factor) {
  // The elements start at zero for the sums, and samples left over after the last whole group are
  // dropped.
  std::vector<float> out(x.size() / factor);
  for (std::size_t i = 0; i < out.size(); ++i)
    for (std::size_t k = 0; k < factor; ++k) out[i] += x[i * factor + k];
  return out;
}

}  // namespace

// Finds where the played sound lies within the reference. The coarse pass tries a sixteenth of the
// offsets with a sixteenth of the samples, about 1/256 of the work of a full search. An empty
// recording, or one longer than the reference, gives a default Match.
Match best_match(const std::vector<float>& played, const std::vector<float>& reference) {
  if (played.empty() || played.size() > reference.size()) return {};
  constexpr std::size_t kFactor = 16;
  const std::vector<float> a = decimated(played, kFactor);
  const std::vector<float> b = decimated(reference, kFactor);
  std::vector<std::pair<double, std::size_t>> coarse;
  for (std::size_t o = 0; o + a.size() <= b.size(); ++o) coarse.emplace_back(correlation_at(a, b, o, 1), o);
  // The best few coarse offsets, each refined sample by sample around it.
  std::partial_sort(coarse.begin(), coarse.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(4, coarse.size())),
                    coarse.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  Match best;
  for (std::size_t k = 0; k < std::min<std::size_t>(4, coarse.size()); ++k) {
    // Back to sample units, then 32 samples to each side: coarse offset 100 gives 1600 and a
    // search from 1568 to 1632. Near the start the range is cut at 0, which also keeps the
    // unsigned subtraction from wrapping.
    const std::size_t centre = coarse[k].second * kFactor;
    const std::size_t from = centre > 2 * kFactor ? centre - 2 * kFactor : 0;
    for (std::size_t o = from; o <= centre + 2 * kFactor && o + played.size() <= reference.size(); ++o) {
      const double c = correlation_at(played, reference, o, 1);
      // On equal scores the offset found first stays.
      if (c > best.correlation) best = {c, o};
    }
  }
  return best;
}

// ---- the companion and start-up steps ----

// The module sits at <bundle>/Contents/x86_64-linux/.
fs::path built_companion() { return fs::path(TESSARYNTH_MODULE).parent_path().parent_path().parent_path(); }

// Waits for a longer calm than wait_jobs_idle: besides the job threads, the processor time of the
// whole process must stay low for `quiet`, which covers drawing and loading too.
bool wait_settled(Program& p, std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  auto quiet_since = std::chrono::steady_clock::now();
  std::uint64_t ticks = p.cpu_ticks();
  // At 100 ticks a second the test below allows 2 ticks in a 100 ms look (2 x 50 = 100) and counts
  // 3 as work (150). job_running stands first so that it runs at each look and its kept ticks stay
  // current.
  const long per_second = ::sysconf(_SC_CLK_TCK);
  return poll(
      [&] {
        const auto now = std::chrono::steady_clock::now();
        const std::uint64_t t = p.cpu_ticks();
        // Over 100 ms, more than a fifth of a core is work, not an idle window.
        if (p.job_running() || (t - ticks) * 50 > static_cast<std::uint64_t>(per_second)) quiet_since = now;
        ticks = t;
        return now - quiet_since >= quiet;
      },
      limit, 100ms);
}

std::optional<ui_core::Vec2> start_screen_close(Twin& twin) {
  twin.frame();
  // The title bar's button may carry the same label, so it is told apart by its id. Clicking it
  // would close the window and not the start screen.
  const ui_core::Id titlebar = velt_kit::window_control_id(velt_kit::WindowAction::Close);
  std::optional<ui_core::Vec2> found;
  for (const auto& w : twin.harness().last().widgets)
    if (w.label == "Close" && w.id != titlebar) found = w.rect.center();
  return found;
}

void leave_start_screen(Twin& twin, Driver& drive) {
  // The twin stands for both: when it shows no start screen there is nothing to close, and a
  // caller may call this either way.
  if (!twin.app().workspace.start_screen) return;
  const auto close = start_screen_close(twin);
  // A failed assertion returns from this function alone; the calling test goes on unless it checks
  // for the failure.
  ASSERT_TRUE(close) << twin.labels();
  EXPECT_TRUE(drive.click(*close));
  EXPECT_FALSE(twin.app().workspace.start_screen);
}

}  // namespace merrow::e2e
