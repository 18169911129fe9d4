// The watch over the session's signals, each case in a child process of its own (the signals
// are blocked process-wide there): it sleeps until a signal comes, records it and wakes the
// window, and ends a program that has not ended by itself within the deadline.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "merrow/termination.hpp"

namespace merrow {
namespace {

using namespace std::chrono_literals;

// Runs `body` in a child; its exit status (128 + signal when killed), none when it was still
// running after `limit` (it is then killed).
std::optional<int> in_child(const std::function<int()>& body, std::chrono::milliseconds limit) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return std::nullopt;
}

// The watching thread's voluntary context switches so far.
long watch_wakeups() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != kTerminationThreadName) continue;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

TEST(TerminationWatch, EachSignalIsRecordedAndWakesTheWindowAndNothingElseWakesIt) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    const auto status = in_child(
        [signal] {
          TerminationWatch::block_signals();
          std::atomic<int> woken{0};
          auto watch = TerminationWatch::start([&] { ++woken; }, 60s);
          if (!watch) return 10;
          std::this_thread::sleep_for(200ms);  // asleep in its wait
          const long before = watch_wakeups();
          std::this_thread::sleep_for(1s);
          if (watch_wakeups() != before) return 11;  // it woke without a signal
          if (watch->requested() || woken != 0) return 12;
          ::kill(::getpid(), signal);
          const auto until = std::chrono::steady_clock::now() + 30s;
          while (!watch->requested() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
          while (woken == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
          return watch->requested() && woken == 1 ? 0 : 13;
        },
        60s);
    ASSERT_TRUE(status.has_value()) << "the child hung";
    EXPECT_EQ(*status, 0) << "10: no thread, 11: it polls, 12: a request without a signal, 13: the signal was lost";
  }
}

TEST(TerminationWatch, StoppedWithoutARequestItEndsNothing) {
  const auto status = in_child(
      [] {
        TerminationWatch::block_signals();
        auto watch = TerminationWatch::start([] {}, 100ms);
        if (!watch) return 10;
        watch.reset();  // stopped and joined
        std::this_thread::sleep_for(500ms);
        return 7;  // still here past the deadline
      },
      60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 7);
}

// A program stuck after the request (a job that never sees its cancellation) is ended by the
// watch, with status 0, once the deadline has passed.
TEST(TerminationWatch, AProgramThatDoesNotEndIsEndedPastTheDeadline) {
  const auto status = in_child(
      [] {
        TerminationWatch::block_signals();
        auto watch = TerminationWatch::start([] {}, 300ms);
        if (!watch) return 10;
        ::kill(::getpid(), SIGTERM);
        std::this_thread::sleep_for(60s);
        return 11;
      },
      30s);
  ASSERT_TRUE(status.has_value()) << "still running 30 s after the request";
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace merrow
