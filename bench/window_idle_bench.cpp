// What the real merrow window costs while nothing happens: the program as a user starts it,
// on its own Xvfb, on the demo take (a short one), with a playback device (the paced ALSA
// sink, which keeps real time) and a playback done, the start screen closed and the pointer
// off the window. Its CPU time over 30 s of wall time, per thread, with the times each thread
// woke; beside it, as the reference in the same run, the same window's CPU time while it
// plays (what a window costs that draws every frame), and the X server's time over both
// spans (a window that draws shows there too).
// Then the companion's editor opened from the toolbar ("Tessarynth") and closed again ("Close
// Rack"), the pointer off the window, and the same 30 s once more: a closed editor must leave
// nothing awake.
//
// Lines: "window idle CPU over 30 s, % of a core: X" and "window idle CPU over 30 s after the
// companion editor was opened and closed, % of a core: X" (the goal is 0.2 at most for both).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_bench.hpp"
#include "bench_clock.hpp"
#include "paced-alsa-sink/paced_sink_config.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "window_harness.hpp"

#if !defined(MERROW_EXECUTABLE) || !defined(PACED_SINK_MODULE) || !defined(MERROW_BUILD_DIR)
#error "MERROW_EXECUTABLE, PACED_SINK_MODULE and MERROW_BUILD_DIR are set by the build"
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "window-idle-bench: %s\n", what.c_str());
  std::exit(1);
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

template <class Done>
bool wait_for(Done done, std::chrono::milliseconds limit, std::chrono::milliseconds every = 100ms) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(every);
  }
  return done();
}

// The child inherits this process's descriptors that are not close-on-exec (Xvfb's pipe).
pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& env, const fs::path& log) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> e = env;
  std::vector<char*> envp;
  for (std::string& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  if (!wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10s, 20ms)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
}

// utime + stime of a /proc stat file, in clock ticks.
std::uint64_t stat_ticks(const fs::path& stat) {
  std::ifstream in(stat);
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  std::uint64_t ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stoull(field);
  return ticks;
}

struct ThreadUse {
  std::string name;
  std::uint64_t ticks = 0;
  std::uint64_t wakeups = 0;  // voluntary context switches
};

std::map<std::string, ThreadUse> threads_of(pid_t pid) {
  std::map<std::string, ThreadUse> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    ThreadUse use;
    std::ifstream comm(task.path() / "comm");
    std::getline(comm, use.name);
    use.ticks = stat_ticks(task.path() / "stat");
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) use.wakeups = std::strtoull(line.c_str() + 24, nullptr, 10);
    out[task.path().filename().string()] = use;
  }
  return out;
}

std::uint64_t process_ticks(pid_t pid) { return stat_ticks("/proc/" + std::to_string(pid) + "/stat"); }

double percent(std::uint64_t ticks, double seconds) {
  return 100.0 * static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
}

// The window's and the X server's CPU over `span`, with the window's threads that worked or woke.
struct Span {
  double window = 0.0, server = 0.0;
  std::vector<std::pair<ThreadUse, std::string>> busy;  // the thread's use over the span, its id
};

Span measure(pid_t window, pid_t server, std::chrono::seconds span) {
  const auto threads_before = threads_of(window);
  const std::uint64_t w0 = process_ticks(window), s0 = process_ticks(server);
  const auto start = Clock::now();
  std::this_thread::sleep_for(span);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const std::uint64_t w1 = process_ticks(window), s1 = process_ticks(server);
  Span out{percent(w1 - w0, wall), percent(s1 - s0, wall), {}};
  for (const auto& [tid, after] : threads_of(window)) {
    const auto before = threads_before.find(tid);
    ThreadUse d = after;
    if (before != threads_before.end()) {
      d.ticks -= std::min(d.ticks, before->second.ticks);
      d.wakeups -= std::min(d.wakeups, before->second.wakeups);
    }
    if (d.ticks > 0 || d.wakeups > 0) out.busy.emplace_back(d, tid);
  }
  return out;
}

void print_busy(const Span& span) {
  for (const auto& [use, tid] : span.busy)
    std::printf("  %-16s (%s) %.3f %% of a core, woke %llu times\n", use.name.c_str(), tid.c_str(), percent(use.ticks, 30.0),
                static_cast<unsigned long long>(use.wakeups));
}

bool has_thread(pid_t pid, std::string_view name) {
  for (const auto& [tid, use] : threads_of(pid))
    if (use.name == name) return true;
  return false;
}

// Where the companion's toolbar button is in a 1440 x 900 window: the window drawn headless,
// a short take open. The button keeps its right end whatever it says ("Tessarynth", "Close
// Rack"; "Unavailable" here, with no companion), so a point near that end clicks it in both.
std::optional<ui_core::Vec2> companion_button_at(const fs::path& folder) {
  fs::create_directories(folder);
  bench::use_null_alsa_device(folder);
  const fs::path take = folder / "short.wav";
  if (bench::write_sung_take(take, 0.2, 73, 44100) == 0) return std::nullopt;
  bench::HeadlessWindow window(folder, "window-idle-bench");
  window.settle();
  window.open_take(take);
  for (const char* label : {"Tessarynth", "Unavailable", "Scanning\u2026"}) {
    if (const ui_core::WidgetRecord* button = window.widget(label)) {
      return ui_core::Vec2{button->rect.max.x - 12.0f, button->rect.center().y};
    }
  }
  return std::nullopt;
}

}  // namespace

int main() {
  if (run("command -v Xvfb xdotool").empty()) {
    std::printf("window-idle-bench: Xvfb and xdotool (in the set-up list) are needed\n");
    return 0;
  }
  scratch_dir::ScratchDir dir("window-idle-bench");
  const std::optional<ui_core::Vec2> companion_at = companion_button_at(dir / "headless");
  if (!companion_at) fail("the companion's toolbar button was not found in the headless window");
  std::vector<std::string> base_env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=") && !entry.starts_with("HOME=") &&
        !entry.starts_with("XDG_") && !entry.starts_with("ALSA_CONFIG_PATH=") && !entry.starts_with("DBUS_SESSION_BUS_ADDRESS="))
      base_env.emplace_back(entry);
  }

  // A display of its own: Xvfb tells the number it took through a pipe.
  int fds[2];
  if (::pipe(fds) != 0) fail("no pipe");
  const pid_t server = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1000x24", "-nolisten",
                              "tcp", "-noreset"},
                             base_env, dir / "xvfb.log");
  ::close(fds[1]);
  if (server <= 0) fail("Xvfb did not start");
  std::string number;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) {
    stop(server);
    fail("Xvfb named no display");
  }
  const std::string display = ":" + number;

  const fs::path home = dir / "home";
  for (const char* sub : {"cache", "config", "data"}) fs::create_directories(home / sub);
  std::ofstream(dir / "asoundrc") << paced_alsa_sink::pcm_definition("merrow_sink", PACED_SINK_MODULE)
                                  << "pcm.!default { type plug slave.pcm \"merrow_sink\" }\n";
  std::vector<std::string> env = base_env;
  env.insert(env.end(), {"DISPLAY=" + display, "HOME=" + home.string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
                         "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_DATA_HOME=" + (home / "data").string(),
                         "ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:" + (dir / "asoundrc").string(),
                         "MERROW_RESOURCES=" + std::string(MERROW_BUILD_DIR) + "/resources", "LIBGL_ALWAYS_SOFTWARE=1",
                         // No session bus: the portal's colour-scheme watch and file chooser stay away.
                         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string()});
  const pid_t window = spawn({MERROW_EXECUTABLE}, env, dir / "merrow.log");
  if (window <= 0) {
    stop(server);
    fail("merrow did not start");
  }
  const std::string x = "DISPLAY=" + display + " xdotool ";
  std::string id;
  const bool shown = wait_for(
      [&] {
        id = run(x + "search --all --onlyvisible --pid " + std::to_string(window) + " --name '^Merrow$' 2>/dev/null");
        if (const auto nl = id.find('\n'); nl != std::string::npos) id.resize(nl);
        return !id.empty();
      },
      180s);
  const auto end = [&](const std::string& why) {
    stop(window);
    stop(server);
    fail(why);
  };
  if (!shown) end("no window within 3 minutes");
  // Settled: the demo analysed and rendered (no more than a tenth of a core over 2 s).
  const auto settle = [&](std::chrono::seconds limit) {
    return wait_for(
        [&] {
          const std::uint64_t t0 = process_ticks(window);
          std::this_thread::sleep_for(2s);
          return percent(process_ticks(window) - t0, 2.0) < 10.0;
        },
        limit, 0ms);
  };
  if (!settle(300s)) end("the demo did not settle within 5 minutes");
  (void)run(x + "windowfocus " + id + " key Escape 2>/dev/null");  // the start screen
  std::this_thread::sleep_for(1s);

  // The reference: the same window playing (a frame every refresh), for 5 s.
  (void)run(x + "windowfocus " + id + " key space 2>/dev/null");
  std::this_thread::sleep_for(1s);
  const Span playing = measure(window, server, 5s);
  (void)run(x + "windowfocus " + id + " key space 2>/dev/null");
  (void)run(x + "mousemove 0 0 2>/dev/null");
  // Past the notices' five seconds and the player letting its idle device go.
  std::this_thread::sleep_for(8s);
  if (!settle(120s)) end("the window did not settle after playing");

  const Span idle = measure(window, server, bench::smoke() ? 3s : 30s);

  // The companion's editor opened and closed from the toolbar, then the window left alone.
  const std::string button = std::to_string(static_cast<int>(companion_at->x)) + " " +
                             std::to_string(static_cast<int>(companion_at->y));
  // The editor's thread, "tessarynth-editor-1" as Linux keeps its name.
  constexpr std::string_view kEditorThread = "tessarynth-edit";
  (void)run(x + "windowfocus " + id + " mousemove --window " + id + " " + button + " click 1 2>/dev/null");
  const bool opened = wait_for([&] { return has_thread(window, kEditorThread); }, 60s);
  if (!opened) end("no companion editor thread after a click on \"Tessarynth\" (is the companion built?)");
  if (!settle(120s)) end("the window did not settle with the companion's editor open");
  std::this_thread::sleep_for(2s);
  (void)run(x + "windowfocus " + id + " mousemove --window " + id + " " + button + " click 1 2>/dev/null");
  (void)run(x + "mousemove 0 0 2>/dev/null");
  std::this_thread::sleep_for(8s);
  if (!settle(120s)) end("the window did not settle after the companion's editor closed");
  const Span closed = measure(window, server, bench::smoke() ? 3s : 30s);
  const std::string windows = run(x + "search --all --onlyvisible --pid " + std::to_string(window) + " '' 2>/dev/null");
  stop(window);
  stop(server);

  std::printf("while playing (the reference), 5 s: the window %.2f %% of a core, the X server %.2f %%\n", playing.window,
              playing.server);
  std::printf("idle, 30 s: the X server %.3f %% of a core; the window's threads that worked or woke:\n", idle.server);
  print_busy(idle);
  std::printf("after the companion's editor was opened and closed (%zu visible windows of the program left), idle, "
              "30 s: the X server %.3f %% of a core; the window's threads that worked or woke:\n",
              static_cast<std::size_t>(std::count(windows.begin(), windows.end(), '\n')), closed.server);
  print_busy(closed);
  std::printf("(the companion's toolbar button clicked at %.0f, %.0f in the window)\n", companion_at->x, companion_at->y);
  std::printf("idle over playing: %.4f\n", playing.window > 0.0 ? idle.window / playing.window : 0.0);
  std::printf("window idle CPU over 30 s, %% of a core: %.3f\n", idle.window);
  std::printf("window idle CPU over 30 s after the companion editor was opened and closed, %% of a core: %.3f\n",
              closed.window);
  return 0;
}
