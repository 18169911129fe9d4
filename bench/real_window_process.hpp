// The real program in a window of its own, for the benches that measure what a user's
// process does: a private Xvfb display, the merrow executable started on it with a take on
// its command line (its own home and XDG folders, ALSA's null device, software GL, no
// session bus), xdotool for input, and the process's resident set and CPU time read from
// /proc. Every wait is bounded and polls what can be seen from outside.
//
// Threads: one caller.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

class RealWindowProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts Xvfb (1600 x 1000, so all of the 1440 x 900 window is on the screen) and the
  // program with `args`; `folder` holds its home and log. Check `started()`.
  RealWindowProcess(const std::filesystem::path& executable, const std::vector<std::string>& args,
                    const std::filesystem::path& folder, std::vector<std::pair<std::string, std::string>> env = {})
      : folder_(folder) {
    start_display();
    if (display_.empty()) return;
    const std::filesystem::path home = folder / "home";
    for (const char* dir : {"cache", "config", "data", "run"}) std::filesystem::create_directories(home / dir);
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    std::ofstream(folder / "asoundrc") << "pcm.!default { type null }\n";
    // The caller's `env` comes first: getenv finds the first of two equal names.
    env.insert(env.end(), {{"DISPLAY", display_},
                             {"HOME", home.string()},
                             {"XDG_CACHE_HOME", (home / "cache").string()},
                             {"XDG_CONFIG_HOME", (home / "config").string()},
                             {"XDG_DATA_HOME", (home / "data").string()},
                             // Its own runtime folder: without one libpulse makes one in the shared /tmp.
                             {"XDG_RUNTIME_DIR", (home / "run").string()},
                             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-bus").string()},
                             {"ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + (folder / "asoundrc").string()},
                             {"LIBGL_ALWAYS_SOFTWARE", "1"}});
    std::vector<std::string> argv{executable.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    program_ = spawn(argv, env, folder / "program.log");
  }
  ~RealWindowProcess() {
    stop(program_, SIGTERM);
    stop(xvfb_, SIGTERM);
  }
  RealWindowProcess(const RealWindowProcess&) = delete;
  RealWindowProcess& operator=(const RealWindowProcess&) = delete;

  bool started() const { return program_ > 0; }
  pid_t pid() const { return program_; }
  std::string log_tail() const {
    std::ifstream in(folder_ / "program.log");
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
  }
  bool running() {
    if (program_ <= 0) return false;
    int status = 0;
    if (::waitpid(program_, &status, WNOHANG) == program_) {
      program_ = -1;
      return false;
    }
    return true;
  }

  // The program's window, once mapped (its id for xdotool; empty when it did not come).
  std::string wait_window(std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until && running()) {
      std::string id =
          command("DISPLAY=" + display_ + " xdotool search --all --pid " + std::to_string(program_) + " --name '^Merrow$'");
      if (const auto nl = id.find('\n'); nl != std::string::npos) id.resize(nl);
      if (!id.empty()) return window_ = id;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return {};
  }

  // Input through the X server at window positions (the window is not scaled).
  void click(double x, double y) {
    xdotool("windowfocus --sync " + window_);
    xdotool("mousemove --window " + window_ + " " + std::to_string(static_cast<int>(x)) + " " +
            std::to_string(static_cast<int>(y)) + " click 1");
  }
  void key(const std::string& name) { xdotool("key --window " + window_ + " " + name); }

  // Resident set (VmRSS) and its high-water mark (VmHWM) of the program, in bytes; the mark
  // restarts from the present resident set.
  double resident_bytes() const { return status_bytes("VmRSS"); }
  double resident_peak_bytes() const { return status_bytes("VmHWM"); }
  void reset_resident_peak() const {
    std::ofstream("/proc/" + std::to_string(program_) + "/clear_refs") << "5";
  }

  // User plus system time of all its threads, in clock ticks.
  std::uint64_t cpu_ticks() const {
    std::ifstream stat("/proc/" + std::to_string(program_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    std::uint64_t ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::strtoull(field.c_str(), nullptr, 10);
    }
    return ticks;
  }
  // Waits until the program used less than `busy_ticks` of CPU in each of `quiet` on end
  // (its jobs done, the window at rest), at most `limit`; false when it did not settle. When
  // `started_work` is given, it must first have worked (more than `busy_ticks` in one
  // interval) within that time.
  bool wait_quiet(std::chrono::milliseconds quiet, std::uint64_t busy_ticks, std::chrono::seconds limit,
                  std::optional<std::chrono::seconds> started_work = std::nullopt) {
    const auto begin = Clock::now();
    const auto until = begin + limit;
    bool worked = !started_work.has_value();
    std::uint64_t last = cpu_ticks();
    auto quiet_since = Clock::now();
    while (Clock::now() < until && running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      const std::uint64_t now = cpu_ticks();
      const bool busy = now - last > busy_ticks / 4 + 1;
      last = now;
      if (busy) {
        worked = true;
        quiet_since = Clock::now();
      } else if (!worked && Clock::now() - begin > *started_work) {
        return false;
      }
      if (worked && Clock::now() - quiet_since >= quiet) return true;
    }
    return false;
  }

 private:
  static std::string command(const std::string& line) {
    std::string out;
    if (FILE* pipe = ::popen((line + " 2>/dev/null").c_str(), "r")) {
      std::array<char, 256> buffer{};
      while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
      ::pclose(pipe);
    }
    return out;
  }
  void xdotool(const std::string& args) const {
    (void)command("DISPLAY=" + display_ + " xdotool " + args);
  }

  double status_bytes(const char* field) const {
    std::ifstream status("/proc/" + std::to_string(program_) + "/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
      if (line.starts_with(prefix)) return std::strtod(line.c_str() + prefix.size(), nullptr) * 1024.0;
    }
    return 0.0;
  }

  static pid_t spawn(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& set,
                     const std::filesystem::path& log) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const std::string_view name = entry.substr(0, entry.find('='));
      bool replaced = name == "WAYLAND_DISPLAY" || name == "XDG_RUNTIME_DIR";
      for (const auto& kv : set) replaced = replaced || kv.first == name;
      if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [name, value] : set) env.push_back(name + "=" + value);
    std::vector<std::string> argv_text = args;
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Xvfb picks a free display and writes its number to a pipe.
  void start_display() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                  {}, folder_ / "xvfb.log");
    ::close(fds[1]);
    std::string number;
    char c = 0;
    const auto until = Clock::now() + std::chrono::seconds(30);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    while (Clock::now() < until) {
      const ssize_t n = ::read(fds[0], &c, 1);
      if (n == 1 && c == '\n') break;
      if (n == 1) {
        number += c;
        continue;
      }
      if (n == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }

  static void stop(pid_t& pid, int signal) {
    if (pid <= 0) return;
    ::kill(pid, signal);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    (void)::waitpid(pid, nullptr, 0);
    pid = -1;
  }

  std::filesystem::path folder_;
  std::string display_;
  std::string window_;
  pid_t xvfb_ = -1;
  pid_t program_ = -1;
};

}  // namespace bench
