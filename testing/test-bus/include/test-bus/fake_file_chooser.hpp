// A stand-in for the desktop portal's FileChooser on a private bus, served from a thread of
// its own. It records each OpenFile/SaveFile call as it arrived and each Request.Close, and
// answers as scripted.
//
// By default the Response goes out on the request path the handle_token names, broadcast and
// before the call's reply: only a caller that subscribed before calling receives it.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test-bus/test_bus.hpp"

struct DBusMessage;

namespace test_bus {

struct RecordedFilter {
  std::string name;
  std::vector<std::pair<std::uint32_t, std::string>> globs;
  bool operator==(const RecordedFilter&) const = default;
};

struct RecordedCall {
  std::string method;  // "OpenFile" or "SaveFile"
  std::string parent_window;
  std::string title;
  std::vector<std::string> option_names;  // in the order sent
  std::optional<std::string> handle_token;
  std::optional<bool> modal;
  std::optional<bool> multiple;
  std::optional<bool> directory;
  std::optional<std::string> current_name;
  std::optional<std::vector<RecordedFilter>> filters;
  std::optional<RecordedFilter> current_filter;
};

struct FakeScript {
  std::uint32_t response = 0;
  std::vector<std::string> uris;
  bool silent = false;  // never sends a Response
  // Sends the Response this long after the call's reply, as a user who takes a while.
  std::chrono::milliseconds delay{0};
  // With a delay: the Response also waits while this is true, so a test sees the dialog up
  // for as long as it needs, however slowly the machine runs, and then lets it close.
  std::shared_ptr<std::atomic<bool>> hold;
  bool decoy = false;   // first sends the caller a chosen file on another request path
  bool spoof = false;   // first another peer sends the caller a chosen file on the request's path
  // Returned instead of the token's path; the Response then goes to the caller on it, after the reply.
  std::optional<std::string> handle;
};

class FakeFileChooser {
 public:
  // Owns org.freedesktop.portal.Desktop before returning; reports a test failure when it cannot.
  FakeFileChooser(const std::string& bus_address, FakeScript script);
  ~FakeFileChooser();
  FakeFileChooser(const FakeFileChooser&) = delete;
  FakeFileChooser& operator=(const FakeFileChooser&) = delete;

  // The next calls' chosen files, one list per call in order; a call with none queued takes
  // the script's. A script of several dialogs queues each answer just before its dialog.
  void queue_answer(std::vector<std::string> uris);
  // Waits (at most `limit`) until at least `count` calls arrived.
  bool wait_for_calls(std::size_t count, std::chrono::milliseconds limit) const;

  std::vector<RecordedCall> calls() const;
  std::vector<std::string> closed() const;  // the paths Close was called on
  // The token's request path of the last call ("" before one).
  std::string last_request_path() const;
  // Waits (at most `limit`) until Close was called once.
  bool wait_for_close(std::chrono::milliseconds limit) const;

 private:
  void handle(test_bus::BusPeer& portal, DBusMessage* message);
  static void respond(const test_bus::BusPeer& from, const std::string& path, const char* destination,
                      std::uint32_t code, const std::vector<std::string>& uris);

  FakeScript script_;
  std::unique_ptr<test_bus::BusPeer> impostor_;  // the other peer of `spoof`
  mutable std::mutex mutex_;
  std::vector<RecordedCall> calls_;
  std::deque<std::vector<std::string>> queued_;
  std::vector<std::string> closed_;
  std::string last_request_path_;
  test_bus::BusPeer portal_;  // last: stops serving before the state above goes
};

}  // namespace test_bus
