// D-Bus stand-ins for tests.
//
// PrivateBus runs a dbus-daemon of its own, configured so that every peer may own any name
// and call anything, listening on a socket in a private directory. BusPeer is one private
// connection to such a bus that may own a well-known name and hands every message it
// receives to a handler on a thread of its own. SilentBus is a socket that accepts
// connections and never answers: a frozen bus daemon.
//
// Failures to start are reported as test failures (GoogleTest), not thrown.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scratch-dir/scratch_dir.hpp"

struct DBusConnection;
struct DBusMessage;

namespace test_bus {

class PrivateBus {
 public:
  PrivateBus();  // reports a test failure when the daemon cannot be started
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool running() const { return pid_ > 0 && !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
  scratch_dir::ScratchDir dir_{"test-bus"};  // removed after the daemon stops
};

class BusPeer {
 public:
  // Called on the peer's thread for every message received; the message stays the peer's.
  using Handler = std::function<void(BusPeer& peer, DBusMessage* message)>;

  // Connects and registers; owns `name` unless it is empty; serves with `handler` unless it
  // is empty. `what` names the peer in failure reports.
  BusPeer(const std::string& bus_address, const std::string& name, Handler handler, std::string what = "peer");
  ~BusPeer();  // stops serving, then closes the connection
  BusPeer(const BusPeer&) = delete;
  BusPeer& operator=(const BusPeer&) = delete;

  DBusConnection* connection() const noexcept { return connection_; }
  // The peer's unique name ("" when not connected).
  std::string unique_name() const;
  // Sends and flushes; drops the caller's reference. A null message is ignored.
  void send(DBusMessage* message) const;
  // Set once the destructor has begun: a handler that waits should stop waiting.
  bool stopping() const noexcept { return stop_.load(std::memory_order_acquire); }

 private:
  void serve();

  Handler handler_;
  DBusConnection* connection_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class SilentBus {
 public:
  SilentBus();  // reports a test failure when the socket cannot be made
  ~SilentBus();  // drops every connection, which the peers then see as a lost bus
  SilentBus(const SilentBus&) = delete;
  SilentBus& operator=(const SilentBus&) = delete;

  const std::string& address() const { return address_; }
  std::size_t accepted() const;
  // Waits (at most `limit`) until a connection has been accepted.
  bool wait_for_connection(std::chrono::milliseconds limit) const;
  // Waits (at most `limit`) until the first bytes a peer sent have been read (and ignored):
  // the peer is then in its handshake, waiting for an answer that never comes.
  bool wait_for_greeting(std::chrono::milliseconds limit) const;
  // Drops every connection accepted so far and every later one at once.
  void hang_up();

 private:
  void serve();

  scratch_dir::ScratchDir dir_{"test-bus-silent"};
  std::string address_;
  int listener_ = -1;
  int wake_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hung_up_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable greeted_;
  std::vector<int> peers_;
  std::size_t accepted_ = 0;
  bool greeting_read_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace test_bus
