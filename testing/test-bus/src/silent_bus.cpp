/*
 * Listens on a Unix socket, accepts connections and reads from them without ever answering. One
 * thread in serve() sleeps in poll on the listener, the eventfd wake_ and the open peers; the
 * destructor and hang_up set a flag and then write to wake_ to make it look again. mutex_ guards
 * the peer list, the counter and the greeting flag, which the waiting methods read from the test's
 * thread.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "test-bus/test_bus.hpp"

namespace test_bus {

SilentBus::SilentBus() {
  const std::string path = (dir_.path() / "silent_bus_socket").string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must fit with its terminating zero: where sun_path has 108 bytes, as on Linux, 107
  // characters is the limit.
  if (path.size() >= sizeof addr.sun_path) {
    ADD_FAILURE() << "socket path too long: " << path;
    return;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  if (listener_ < 0 || wake_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0) {
    ADD_FAILURE() << "silent bus socket: " << std::strerror(errno);
    return;
  }
  address_ = "unix:path=" + path;
  thread_ = std::thread([this] { serve(); });
}

SilentBus::~SilentBus() {
  // Set before the wake-up. In the other order serve() could consume the wake-up, find stop_ still
  // false and go back into a poll without a timeout, and the join would hang.
  stop_.store(true, std::memory_order_release);
  if (wake_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  // Comes after the join, so no further peer can be accepted, and before wake_ is closed, since
  // hang_up writes to it.
  hang_up();
  for (int fd : {listener_, wake_})
    if (fd >= 0) ::close(fd);
}

std::size_t SilentBus::accepted() const {
  const std::lock_guard lock(mutex_);
  return accepted_;
}

bool SilentBus::wait_for_connection(std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (accepted() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return accepted() > 0;
}

bool SilentBus::wait_for_greeting(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return greeted_.wait_for(lock, limit, [&] { return greeting_read_; });
}

void SilentBus::hang_up() {
  // Set before the list is emptied: a peer being accepted meanwhile is either already in peers_
  // and closed here, or serve() sees the flag under the same lock and closes it.
  hung_up_.store(true, std::memory_order_release);
  {
    const std::lock_guard lock(mutex_);
    for (int fd : peers_) ::close(fd);
    peers_.clear();
  }
  if (wake_ >= 0) {  // the server polls the peers it has: let it see they are gone
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
  }
}

void SilentBus::serve() {
  while (!stop_.load(std::memory_order_acquire)) {
    std::vector<pollfd> fds = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
    {
      const std::lock_guard lock(mutex_);
      // After the first greeting the peers are no longer polled. Their later bytes stay unread,
      // and polling would return for them at once, over and over. The connections stay open in
      // peers_ until hang_up.
      if (!greeting_read_)
        for (int fd : peers_) fds.push_back({fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;  // interrupted
    // Starts over with a fresh list, because hang_up may have closed descriptors in this one.
    // Other events of this round are not lost; the next poll reports them again.
    if ((fds[1].revents & POLLIN) != 0) {
      if (stop_.load(std::memory_order_acquire)) return;
      std::uint64_t count = 0;
      [[maybe_unused]] const auto n = ::read(wake_, &count, sizeof count);
      continue;
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const std::lock_guard lock(mutex_);
      // Only a peer still open (hang_up may have closed it meanwhile); never answered.
      const auto it = std::find(peers_.begin(), peers_.end(), fds[i].fd);
      if (it == peers_.end()) continue;
      char greeting[256];
      // MSG_DONTWAIT keeps the thread from blocking while it holds the lock.
      const auto got = ::recv(fds[i].fd, greeting, sizeof greeting, MSG_DONTWAIT);
      if (got > 0) {
        greeting_read_ = true;
        greeted_.notify_all();
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {  // the peer left
        ::close(*it);
        peers_.erase(it);
      }
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) continue;
    const std::lock_guard lock(mutex_);
    // Counted even when it is dropped just below, so accepted() includes connections made after
    // hang_up.
    ++accepted_;
    // Never written to: the peer waits for an answer to its greeting for ever.
    if (hung_up_.load(std::memory_order_acquire)) {
      ::close(peer);
    } else {
      peers_.push_back(peer);
    }
  }
}

}  // namespace test_bus
