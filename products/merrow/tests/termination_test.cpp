// The watch over the session's signals, each case in a child process of its own (the signals
// are blocked process-wide there): it sleeps until a signal comes, records it and wakes the
// window, and ends a program that has not ended by itself within the deadline.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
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
#include "scratch-dir/scratch_dir.hpp"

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
// watch once the deadline has passed, as the signal asks (never as a success).
TEST(TerminationWatch, AProgramThatDoesNotEndIsEndedPastTheDeadlineWithTheSignalsStatus) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    const auto status = in_child(
        [signal] {
          TerminationWatch::block_signals();
          auto watch = TerminationWatch::start([] {}, 300ms);
          if (!watch) return 10;
          ::kill(::getpid(), signal);
          std::this_thread::sleep_for(60s);
          return 11;
        },
        30s);
    ASSERT_TRUE(status.has_value()) << "still running 30 s after the request";
    EXPECT_EQ(*status, 128 + signal);
  }
}

// A save the user started is not cut off at the deadline: the program ends once it is
// written, with the signal's status.
TEST(TerminationWatch, ASaveUnderWayIsLetFinishPastTheDeadline) {
  scratch_dir::ScratchDir dir("merrow-termination");
  const std::filesystem::path written = dir / "written";
  const auto status = in_child(
      [&] {
        TerminationWatch::block_signals();
        std::atomic<bool> saving{true};
        auto watch = TerminationWatch::start([] {}, 100ms, [&] { return saving.load(); }, 60s);
        if (!watch) return 10;
        ::kill(::getpid(), SIGTERM);
        while (!watch->requested()) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(1s);  // well past the deadline, still saving
        std::ofstream(written) << "saved";
        saving = false;
        std::this_thread::sleep_for(60s);
        return 11;
      },
      45s);
  ASSERT_TRUE(status.has_value()) << "still running 45 s after the save ended";
  EXPECT_EQ(*status, 128 + SIGTERM);
  EXPECT_TRUE(std::filesystem::exists(written)) << "the save was cut off";
}

// Without a watching thread nothing would take the blocked signals: they keep their default
// action and end the program.
TEST(TerminationWatch, WithoutAWatchTheSignalsEndTheProgramAsAlways) {
  const auto status = in_child(
      [] {
        TerminationWatch::block_signals();
        // No room left for a thread's stack (and no cached stack that large): the watch
        // cannot start.
        pthread_attr_t huge;
        if (pthread_attr_init(&huge) != 0 || pthread_attr_setstacksize(&huge, std::size_t{1} << 40) != 0 ||
            pthread_setattr_default_np(&huge) != 0)
          return 12;
        std::ifstream self("/proc/self/status");
        std::string line;
        rlim_t mapped = 0;
        while (std::getline(self, line))
          if (line.rfind("VmSize:", 0) == 0) mapped = std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
        const rlimit tight{mapped + (1u << 20), mapped + (1u << 20)};
        if (mapped == 0 || ::setrlimit(RLIMIT_AS, &tight) != 0) return 12;
        auto watch = TerminationWatch::start([] {});
        if (watch) return 10;  // the thread started after all
        ::kill(::getpid(), SIGTERM);
        std::this_thread::sleep_for(60s);
        return 11;
      },
      30s);
  ASSERT_TRUE(status.has_value()) << "the signal was left pending";
  EXPECT_EQ(*status, 128 + SIGTERM) << "10: the watch started, 11: the signal did not end it, 12: no limit";
}

}  // namespace
}  // namespace merrow
