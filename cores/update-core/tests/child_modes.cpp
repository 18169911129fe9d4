#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "update-core/update_prefs.hpp"

namespace update_core::test {

namespace {

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

// Makes `count` read-modify-write changes, each adding one to last_check.
int prefs_increment(const std::vector<std::string>& a) {
  const int count = std::atoi(a.at(2).c_str());
  for (int i = 0; i < count; ++i) {
    auto r = modify_update_prefs_with(
        a.at(1), [](Prefs& p) { ++p.last_check; return false; }, LockWaiter::Job);
    if (!r) return 3;
  }
  return 0;
}

// Another instance's automatic check claim; writes "C" when it was due, else "N".
int claim_check(const std::vector<std::string>& a) {
  auto r = modify_update_prefs(std::filesystem::path(a.at(1)), ClaimUpdateCheck{true}, LockWaiter::Job);
  if (!r) return 3;
  return ::write(1, r->due ? "C" : "N", 1) == 1 ? 0 : 3;
}

// Holds the lock on a file until standard input closes.
int hold_lock(const std::vector<std::string>& a) {
  const int fd = ::open(a.at(1).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 3;
  if (::write(1, "L", 1) != 1) return 3;
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}

// Flips the byte at an offset of a file between two values until standard input closes;
// writes "S" once it runs.
int scribble(const std::vector<std::string>& a) {
  const int fd = ::open(a.at(1).c_str(), O_WRONLY | O_CLOEXEC);
  const off_t offset = std::atoll(a.at(2).c_str());
  const char values[2] = {a.at(3).at(0), a.at(4).at(0)};
  if (fd < 0 || ::write(1, "S", 1) != 1) return 3;
  for (std::size_t i = 0;; ++i) {
    if (::pwrite(fd, &values[i % 2], 1, offset) != 1) return 3;
    pollfd in{0, POLLIN, 0};
    if (::poll(&in, 1, 0) > 0) return 0;  // closed (or written to): stop
  }
}

int run_mode(const std::string& mode, const std::vector<std::string>& args) {
  if (mode == "scribble") return scribble(args);
  if (mode == "prefs-increment") return prefs_increment(args);
  if (mode == "hold-lock") return hold_lock(args);
  if (mode == "claim-check") return claim_check(args);
  return 2;
}

const int kChildModeRan = [] {
  const char* mode = std::getenv("UPDATE_CORE_TEST_CHILD");
  if (mode == nullptr) return 0;
  const std::string m(mode);
  ::unsetenv("UPDATE_CORE_TEST_CHILD");
  std::_Exit(run_mode(m, own_arguments()));
}();

}  // namespace

bool Child::read_byte(char& c) const { return ::read(from_child, &c, 1) == 1; }

int Child::wait() {
  if (to_child >= 0) ::close(to_child);
  if (from_child >= 0) ::close(from_child);
  to_child = from_child = -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Child spawn_child(const std::string& mode, const std::vector<std::string>& args) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
  // Everything the child needs is built before the fork: only exec-safe calls after it.
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back("UPDATE_CORE_TEST_CHILD=" + mode);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::vector<std::string> copy = args;
  std::vector<char*> argv{self.data()};
  for (auto& s : copy) argv.push_back(s.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execve("/proc/self/exe", argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  return Child{pid, in[1], out[0]};
}

}  // namespace update_core::test
