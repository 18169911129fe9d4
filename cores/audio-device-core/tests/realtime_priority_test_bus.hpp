// A test stand-in for RealtimeKit on a private bus (test-bus's PrivateBus).
//
// FakeRealtimeKit owns org.freedesktop.RealtimeKit1 on such a bus from a thread of its own,
// publishes the three limit properties and records every thread call it gets, together
// with this process's RLIMIT_RTTIME at the moment of the call.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test-bus/test_bus.hpp"

struct DBusMessage;

namespace audio_device_core::test_support {

// One published property: its D-Bus type ('i', 'x', 'u' or 's'; 0 = not published).
struct FakeProperty {
  char type = 0;
  std::int64_t value = 0;
};

struct FakeServiceConfig {
  FakeProperty max_realtime_priority{'i', 20};
  FakeProperty min_nice_level{'i', -15};
  FakeProperty rttime_usec_max{'x', 200000};
  std::string refuse_realtime;  // D-Bus error name MakeThreadRealtime answers with, if set
  std::string refuse_release;   // the same for MakeThreadHighPriority
  std::chrono::milliseconds reply_delay{0};
};

struct ThreadCall {
  std::string method;      // "MakeThreadRealtime" or "MakeThreadHighPriority"
  std::uint64_t thread = 0;
  std::int64_t value = 0;  // priority or nice level
  rlimit rttime{};         // RLIMIT_RTTIME when the call arrived
};

class FakeRealtimeKit {
 public:
  // Owns the service name before returning; reports a test failure when it cannot.
  FakeRealtimeKit(const std::string& bus_address, FakeServiceConfig config);
  ~FakeRealtimeKit();
  FakeRealtimeKit(const FakeRealtimeKit&) = delete;
  FakeRealtimeKit& operator=(const FakeRealtimeKit&) = delete;

  std::vector<ThreadCall> calls() const;
  std::uint64_t property_reads() const { return property_reads_.load(std::memory_order_acquire); }

 private:
  void handle(test_bus::BusPeer& peer, DBusMessage* message);

  FakeServiceConfig config_;
  std::atomic<std::uint64_t> property_reads_{0};
  mutable std::mutex mutex_;
  std::vector<ThreadCall> calls_;
  test_bus::BusPeer peer_;  // last: serves until it goes, before the state above
};

}  // namespace audio_device_core::test_support
