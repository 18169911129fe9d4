/*
 * Runs a dbus-daemon child for the lifetime of one object. The constructor writes the
 * configuration into the scratch directory, spawns the daemon with a pipe as its descriptor 3 and
 * blocks until the address line arrives there. If a step fails, address_ stays empty and running()
 * is false. The destructor stops the child and reaps it.
 */
#include "test-bus/test_bus.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <system_error>

extern char** environ;

namespace test_bus {
namespace {

// A daemon refuses a name that no policy lets a peer own, so without the allow rules BusPeer could
// not claim one.
std::string bus_config(const std::filesystem::path& socket) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" +
         socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
}

// Reads the daemon's address line, giving up after a minute (a loaded machine may take a
// while to start the daemon; a healthy one answers at once).
std::string read_address(int fd) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The line may arrive in pieces. The time left is worked out anew each round, so the minute
  // covers the whole wait: after 20 s, poll gets at most 40000 ms.
  while (out.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // Zero means that no write end is open any more, as when the daemon exits early. This depends
    // on the constructor closing its own copy before it reads.
    if (n <= 0) return {};
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out.substr(0, out.find('\n'));
}

}  // namespace

PrivateBus::PrivateBus() {
  const auto config = dir_ / "system.conf";
  std::ofstream(config) << bus_config(dir_ / "system_bus_socket");

  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions run in the child in this order. With pipe_fds {3, 4}, closing 3 after the dup2
  // would close the descriptor just made for the address.
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
  // Its complaints (it cannot raise the fd limit in a container, for one) go to a file that
  // a failure shows.
  const std::string log_path = (dir_ / "daemon.log").string();
  posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::string config_arg = "--config-file=" + config.string();
  std::string program = "dbus-daemon";
  // Keeps the daemon in the spawned process, so that pid_ is the process to signal and wait for.
  std::string nofork = "--nofork";
  std::string nopid = "--nopidfile";
  std::string print = "--print-address=3";
  char* argv[] = {program.data(), config_arg.data(), nofork.data(), nopid.data(), print.data(),
                  nullptr};
  const int rc = ::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // posix_spawnp returns the error number and leaves the pid unspecified, so pid_ is reset for the
  // destructor's check.
  if (rc != 0) {
    pid_ = -1;
    ::close(pipe_fds[0]);
    ADD_FAILURE() << "could not run dbus-daemon (the dbus package): "
                  << std::error_code(rc, std::generic_category()).message();
    return;
  }
  address_ = read_address(pipe_fds[0]);
  ::close(pipe_fds[0]);
  if (address_.empty()) {
    std::ifstream log(log_path);
    const std::string said((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    ADD_FAILURE() << "dbus-daemon printed no address; it said: " << said;
  }
}

PrivateBus::~PrivateBus() {
  // The check matters: kill with a pid of -1 signals every process the caller may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

}  // namespace test_bus
