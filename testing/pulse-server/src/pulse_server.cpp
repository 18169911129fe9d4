/*
 * Runs a PulseAudio server as a child process, records its null sink into a file through a second
 * child, and weighs the silences found there against the times threads waited for a CPU. Server
 * and recorder share one scratch folder, which holds the socket, the logs and the raw samples; a
 * recording needs the server to be answering first. A background thread samples /proc and the
 * recording's length, which yields stalls and the moment the recording began on the same clock.
 * The judging step moves each silence onto that clock, compares it with the joined stalls, and
 * gives it to the machine or the program.
 */
#include "pulse-server/pulse_server.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

extern char** environ;

namespace pulse_server {
namespace {

namespace fs = std::filesystem;

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // Empty PATH entries are skipped, so the current folder is not searched through them.
    if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

bool pulse_plugin_installed() {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu/alsa-lib", "/usr/lib64/alsa-lib", "/usr/lib/alsa-lib",
                          "/usr/lib/aarch64-linux-gnu/alsa-lib"}) {
    // With an error code, a folder that cannot be examined counts as lacking the plug-in instead
    // of throwing.
    std::error_code ec;
    if (fs::exists(fs::path(dir) / "libasound_module_pcm_pulse.so", ec)) return true;
  }
  return false;
}

// Starts `argv` with this process's environment plus `extra`, its output to `out` (appended).
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra, const fs::path& out) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // The key keeps its '=', so an extra "HOME=/x" replaces "HOME=/root" but leaves "HOMEPAGE=1"
    // alone.
    const std::string key = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || x.rfind(key, 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Taken only once `env` is complete: growing the vector could move its strings and leave these
  // pointers dangling.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output and standard error go to separate files because the recorder's output is raw
  // samples, and a message mixed in would corrupt them.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (out.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  pid_t pid = -1;
  // posix_spawnp returns its error number instead of setting errno.
  const int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return err == 0 ? pid : -1;
}

// Asks the child to finish, gives it about 5 s (500 tries of 10 ms), then kills it. Either way the
// child is reaped and `pid` becomes -1, so a second call does nothing. The guard matters: kill()
// with 0 or -1 would signal a whole process group or every process it may reach.
void end(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// A file that cannot be opened reads as an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::string missing_tools() {
  std::string missing;
  const auto add = [&](const char* what) { missing += missing.empty() ? what : std::string(", ") + what; };
  if (!on_path("pulseaudio")) add("pulseaudio");
  if (!on_path("parec")) add("parec (pulseaudio-utils)");
  if (!pulse_plugin_installed()) add("ALSA's pulse plug-in (libasound2-plugins)");
  return missing;
}

PrivateServer::PrivateServer() {
  const fs::path run = dir() / "run";
  fs::create_directories(run / "pulse");
  fs::create_directories(dir() / "home");
  fs::create_directories(dir() / "client-run");
  // Sets owner-only access whatever the umask gave the new folder.
  fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(dir() / "client-run", fs::perms::owner_all, fs::perm_options::replace);
  // Staying in the foreground keeps the server our direct child, so the pid is the one to signal
  // and wait for. "-n" skips the default startup script, which leaves just the modules loaded
  // here. The log goes to standard error, and so to server.log.err.
  server_ = spawn({"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
                   "--log-target=stderr",
                   "--load=module-null-sink sink_name=merrow_null rate=" + std::to_string(kSinkRate) +
                       " channels=2",
                   "--load=module-native-protocol-unix auth-anonymous=1 socket=" + (dir() / "native").string()},
                  {"HOME=" + (dir() / "home").string(), "XDG_RUNTIME_DIR=" + run.string(),
                   "PULSE_RUNTIME_PATH=" + (run / "pulse").string(),
                   "XDG_CONFIG_HOME=" + (dir() / "home" / ".config").string()},
                  dir() / "server.log");
}

PrivateServer::~PrivateServer() {
  // The recorder is a client of the server, so it ends first. `dir_` is destroyed after this body,
  // when neither process uses the folder any more.
  end(recorder_);
  end(server_);
}

// Tries a connection about every 50 ms and closes it at once; a connection accepted is the sign of
// readiness. A limit of zero returns false without trying.
bool PrivateServer::wait_ready(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string socket_path = (dir() / "native").string();
  while (server_ > 0 && std::chrono::steady_clock::now() < deadline) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    const bool up = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) ::close(fd);
    if (up) return true;
    // A server that has exited is reaped here and its pid forgotten, so the destructor cannot
    // signal a process that was later given the same number.
    if (::waitpid(server_, nullptr, WNOHANG) == server_) {
      server_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string PrivateServer::address() const { return "unix:" + (dir() / "native").string(); }

std::vector<std::string> PrivateServer::client_environment() const {
  return {"HOME=" + (dir() / "home").string(), "XDG_CONFIG_HOME=" + (dir() / "home" / ".config").string(),
          "XDG_RUNTIME_DIR=" + (dir() / "client-run").string()};
}

std::string PrivateServer::alsa_default_pcm() const {
  // The "!" replaces the system's default instead of merging with it; the control device is
  // redirected along with the PCM.
  return "pcm.!default { type pulse server \"" + address() + "\" }\n"
         "ctl.!default { type pulse server \"" + address() + "\" }\n";
}

bool PrivateServer::start_recording() {
  end(recorder_);
  std::error_code ec;
  // spawn() appends, so an earlier take left here would come before the new one.
  fs::remove(dir() / "monitor.raw", ec);
  // The low latency keeps the file close behind the sink, on which StallWatch's estimate of the
  // recording's start depends.
  recorder_ = spawn({"parec", "--server=" + address(), "--device=merrow_null.monitor", "--format=float32le",
                     "--rate=" + std::to_string(kSinkRate), "--channels=2", "--latency-msec=20", "--raw"},
                    client_environment(), dir() / "monitor.raw");
  return recorder_ > 0;
}

std::vector<float> PrivateServer::stop_recording() {
  // The recorder must have exited before the file is read, or the last samples could be missing.
  end(recorder_);
  return recorded();
}

std::vector<float> PrivateServer::recorded() const {
  const std::string bytes = read_text(dir() / "monitor.raw");
  // A frame is two 4-byte floats, left first. The division drops a frame only partly written: 20
  // bytes give 2 frames.
  std::vector<float> left(bytes.size() / 8);
  for (std::size_t i = 0; i < left.size(); ++i) std::memcpy(&left[i], bytes.data() + 8 * i, 4);
  return left;
}

// Asks for the file's size alone, cheap enough for every sample of StallWatch; no file counts as 0
// frames.
std::uint64_t PrivateServer::recorded_frames() const {
  std::error_code ec;
  const std::uintmax_t bytes = fs::file_size(dir() / "monitor.raw", ec);
  return ec ? 0 : static_cast<std::uint64_t>(bytes / 8);
}

std::string PrivateServer::log_text() const {
  return read_text(dir() / "server.log.err") + read_text(dir() / "monitor.raw.err");
}

// A quiet run opens only after a loud sample and is reported only when another loud one closes it,
// which leaves out the lead-in and the tail. At rate 48000, 4800 quiet samples from index 48000
// give {1.0, 0.1}, kept if `longer_than` is below 0.1.
std::vector<Silence> inner_silences(std::span<const float> samples, std::uint32_t rate, double longer_than) {
  std::vector<Silence> found;
  const auto loud = [](float v) { return std::fabs(v) >= 1e-3f; };
  constexpr std::size_t kNone = ~std::size_t{0};
  std::size_t quiet_from = kNone;
  bool sounded = false;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (!loud(samples[i])) {
      if (sounded && quiet_from == kNone) quiet_from = i;
      continue;
    }
    if (quiet_from != kNone) {
      const double seconds = static_cast<double>(i - quiet_from) / rate;
      if (seconds > longer_than) found.push_back({static_cast<double>(quiet_from) / rate, seconds});
      quiet_from = kNone;
    }
    sounded = true;
  }
  return found;
}

double sounding_seconds(std::span<const float> samples, std::uint32_t rate) {
  std::size_t n = 0;
  // Counts single samples, so the quiet ones around a wave's zero crossings are left out and the
  // total falls a little short of the sound's duration.
  for (float v : samples) n += std::fabs(v) >= 1e-3f ? 1u : 0u;
  return static_cast<double>(n) / rate;
}

struct MachineLoad::State {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
};

unsigned cores_available() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call fails where the kernel's CPU mask is larger than cpu_set_t; the fallback may report
  // 0, hence the floor of 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

MachineLoad::MachineLoad(unsigned threads) : state_(new State) {
  for (unsigned i = 0; i < threads; ++i) {
    // The threads hold the state's pointer, which stays valid until the destructor has joined
    // them. The volatile counter keeps the loop doing work.
    state_->threads.emplace_back([s = state_] {
      volatile std::uint64_t spin = 0;
      while (!s->stop.load(std::memory_order_relaxed)) spin = spin + 1;
    });
  }
}

namespace {

constexpr auto kStallSample = std::chrono::milliseconds(5);
constexpr double kStallKept = 0.010;

// The time a thread has waited on a run queue, in seconds (schedstat's second field). The
// kernel adds a wait when it ends, as the thread gets a CPU.
std::optional<double> run_queue_wait(const fs::path& task) {
  std::ifstream in(task / "schedstat");
  unsigned long long ran = 0, waited = 0;
  // Nothing when the thread has ended or the kernel does not provide the file.
  if (!(in >> ran >> waited)) return std::nullopt;
  return static_cast<double>(waited) * 1e-9;
}

// The kernel keeps at most 15 characters of a thread's name, so a longer name in Process::threads
// would match nothing.
std::string thread_name(const fs::path& task) {
  std::ifstream in(task / "comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

// `mutex` guards what changes while the sampler runs: `waited`, `stop`, `seen`, `stalls` and
// `recording_began`. `processes`, `recording` and `began` are set before the thread starts and
// only read afterwards, so they need no lock.
struct StallWatch::State {
  std::vector<Process> processes;
  const PrivateServer* recording = nullptr;
  std::optional<double> recording_began;
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  std::map<std::string, double> waited;  // by /proc task path
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  bool seen = false;
  std::vector<Stall> stalls;
  std::thread sampler;

  double now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  }
  // One sample of every watched thread: a wait that grew by a stall's length since the last
  // sample ended by `at`.
  void sample(double at) {
    for (const Process& p : processes) {
      std::error_code ec;
      // A process that is gone, or a pid of -1, has no such folder and simply yields no threads.
      for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(p.pid) + "/task", ec)) {
        const std::string name = thread_name(task.path());
        if (!p.threads.empty() && std::find(p.threads.begin(), p.threads.end(), name) == p.threads.end()) continue;
        const std::optional<double> now_waited = run_queue_wait(task.path());
        if (!now_waited) continue;
        const std::lock_guard lock(mutex);
        seen = true;
        // A thread's first sighting only sets its baseline, so earlier waits are not taken for a
        // stall. If its total then goes from 0.200 to 0.230 s by the sample at 1.500, the stall is
        // {1.470, 0.030}.
        const auto [known, first] = waited.try_emplace(task.path().string(), *now_waited);
        const double grown = *now_waited - known->second;
        known->second = *now_waited;
        if (!first && grown >= kStallKept) stalls.push_back(Stall{std::max(at - grown, 0.0), grown, name});
      }
    }
    if (recording != nullptr) {
      // The recording reaches the file a little after its samples sounded, and never before:
      // the least lag seen puts its first sample on this clock.
      const std::uint64_t frames = recording->recorded_frames();
      // Reads the clock after the length; `at` dates from before the /proc walk and would put the
      // start too early. With 48000 frames at 3.030 s the estimate is 2.030; 96000 at 4.010 s give
      // 2.010, which replaces it.
      const double first = now() - static_cast<double>(frames) / kSinkRate;
      const std::lock_guard lock(mutex);
      if (frames > 0 && (!recording_began || first < *recording_began)) recording_began = first;
    }
  }
};

// The server passed as `recording` must outlive the watch, since the sampler asks for its length
// until it is joined.
StallWatch::StallWatch(std::vector<Process> processes, const PrivateServer* recording) : state_(new State) {
  state_->processes = std::move(processes);
  state_->recording = recording;
  state_->sample(0.0);  // where every watched thread's waiting stands
  state_->sampler = std::thread([s = state_] {
    for (;;) {
      {
        std::unique_lock lock(s->mutex);
        // Returns true only once `stop` is set, which ends the thread without waiting out the
        // interval. The lock is released before sample(), which takes the same mutex itself.
        if (s->wake.wait_for(lock, kStallSample, [&] { return s->stop; })) return;
      }
      s->sample(s->now());
    }
  });
}

StallWatch::~StallWatch() {
  {
    const std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  state_->wake.notify_all();
  state_->sampler.join();
  delete state_;
}

std::vector<StallWatch::Stall> StallWatch::stalls() const {
  const std::lock_guard lock(state_->mutex);
  std::vector<Stall> out = state_->stalls;
  // Stalls are stored as their ends are noticed, so a long one can follow a shorter one that began
  // later.
  std::sort(out.begin(), out.end(), [](const Stall& a, const Stall& b) { return a.start < b.start; });
  return out;
}

bool StallWatch::sees_stalls() const {
  const std::lock_guard lock(state_->mutex);
  return state_->seen;
}

std::optional<double> StallWatch::recording_began() const {
  const std::lock_guard lock(state_->mutex);
  return state_->recording_began;
}

std::vector<StallWatch::Process> sound_threads(pid_t program, const PrivateServer& server) {
  return {{program, {"audio callback", "threaded-ml"}}, {server.pid(), {"pulseaudio", "null-sink"}}};
}

// Joins the stalls into spans, then looks for one span that accounts for each silence. Neither
// input needs to be sorted.
SilenceVerdict judge_silences(std::span<const Silence> silences, std::span<const StallWatch::Stall> stalls,
                              const Judging& judging) {
  // Stalls this close follow each other: the watch samples every few milliseconds.
  constexpr double kJoined = 0.010;
  struct Span {
    double start = 0.0, end = 0.0;
    std::string threads;
  };
  std::vector<StallWatch::Stall> sorted(stalls.begin(), stalls.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  std::vector<Span> spans;
  for (const StallWatch::Stall& st : sorted) {
    // As the stalls are sorted, only the last span can grow. Stalls of 0.050 s at 1.000 and 0.040
    // s at 1.055 join into 1.000 to 1.095; one at 1.200 opens a new span.
    if (spans.empty() || st.start > spans.back().end + kJoined) spans.push_back({st.start, st.start, {}});
    Span& span = spans.back();
    // A short stall may lie wholly inside a longer one, so the end must not move back.
    span.end = std::max(span.end, st.start + st.seconds);
    // The quotes are part of the search, so a name contained in another is still listed.
    if (span.threads.find("\"" + st.thread + "\"") == std::string::npos) {
      span.threads += (span.threads.empty() ? "\"" : ", \"") + st.thread + "\"";
    }
  }

  SilenceVerdict verdict;
  const double b = judging.buffer;
  for (const Silence& s : silences) {
    const double from = judging.recording_began + s.start, to = from + s.seconds;
    const Span* covering = nullptr;
    const Span* overlapping = nullptr;
    for (const Span& span : spans) {
      if (span.start >= to || span.end <= from) continue;
      // The longest overlapping span is kept for the report, to show what came nearest when none
      // covers the silence.
      if (overlapping == nullptr || span.end - span.start > overlapping->end - overlapping->start) overlapping = &span;
      // With b = 0.1 and a silence from 2.00 to 2.30, a span from 2.05 to 2.28 covers it. One from
      // 2.09 to 2.21 meets both ends, but its 0.12 s is under the 0.20 s required. A silence
      // shorter than b is covered by any span that overlaps it.
      if (span.start <= from + b && span.end >= to - b && span.end - span.start >= s.seconds - b) covering = &span;
    }
    (covering != nullptr ? verdict.machines : verdict.programs).push_back(s);
    if (covering != nullptr) verdict.machines_seconds += s.seconds;
    const Span* told = covering != nullptr ? covering : overlapping;
    char line[400];
    if (told != nullptr) {
      std::snprintf(line, sizeof line, "\n  %.3f s at %.3f s (%.3f s on the watch): %s (%s waited %.3f s for a CPU from %.3f s)",
                    s.seconds, s.start, from, covering != nullptr ? "the machine's" : "the program's: no stall covers it",
                    told->threads.c_str(), told->end - told->start, told->start);
    } else {
      std::snprintf(line, sizeof line, "\n  %.3f s at %.3f s (%.3f s on the watch): the program's (no thread of the sound stalled over it)",
                    s.seconds, s.start, from);
    }
    verdict.listed += line;
  }
  // A 30 s take allows 0.3 s in all. With `take_seconds` left at 0, any silence of the machine's
  // is too many.
  if (verdict.machines_seconds > kMachinesShare * judging.take_seconds) {
    verdict.machines_too_many = true;
    char line[200];
    std::snprintf(line, sizeof line, "\n  the machine's silences add up to %.3f s, more than %.0f%% of the %.1f s take",
                  verdict.machines_seconds, 100.0 * kMachinesShare, judging.take_seconds);
    verdict.listed += line;
  }
  return verdict;
}

MachineLoad::~MachineLoad() {
  // The threads read the flag through the state, so they are joined before it is deleted.
  state_->stop.store(true);
  for (std::thread& t : state_->threads) t.join();
  delete state_;
}

}  // namespace pulse_server
