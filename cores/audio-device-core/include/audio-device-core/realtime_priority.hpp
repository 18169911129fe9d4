// Real-time scheduling for the device's callback thread, asked of RealtimeKit.
//
// An unprivileged process cannot put a thread under SCHED_FIFO; RealtimeKit, a service on
// the D-Bus system bus, does it on the process's behalf within limits it publishes as
// properties of org.freedesktop.RealtimeKit1 at /org/freedesktop/RealtimeKit1. A promotion:
//   1. reads MaxRealtimePriority, MinNiceLevel and RTTimeUSecMax;
//   2. lowers this process's RLIMIT_RTTIME (soft and hard) to at most RTTimeUSecMax: the
//      service refuses processes without that limit, which is what stops a runaway
//      real-time thread from freezing the machine;
//   3. calls MakeThreadRealtime with the thread's kernel id (gettid) and the priority.
// Release calls MakeThreadHighPriority with nice 0 (or MinNiceLevel when that is higher),
// which puts the thread back under normal scheduling.
//
// There is deliberately no fallback to sched_setscheduler: without the service (or when it
// refuses) the thread keeps the scheduling it has.
//
// Threads: everything here blocks on the bus and belongs on the audio-owner thread; one
// thread at a time uses a promotion or a RealtimeKitPriority. The callback thread learns its
// own id with `current_thread_id` (priority_request.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "audio-device-core/priority_request.hpp"

// Opaque libdbus connection, so that this header does not pull in the D-Bus headers.
struct DBusConnection;

namespace audio_device_core {
// The limits the service publishes.
struct RealtimeLimits {
  std::int32_t max_realtime_priority = 0;  // highest SCHED_FIFO priority it grants
  std::int32_t min_nice_level = 0;         // lowest nice level it grants
  std::int64_t rttime_usec_max = 0;        // largest RLIMIT_RTTIME it accepts, microseconds
  friend bool operator==(const RealtimeLimits&, const RealtimeLimits&) = default;
};

enum class RealtimeErrorKind : std::uint8_t {
  Connect,        // text: the bus library's message
  Call,           // method, name (D-Bus error name), text (its message)
  BadReply,       // method, text: what was wrong with the reply
  NoPriority,     // value: MaxRealtimePriority
  NoTimeLimit,    // value: RTTimeUSecMax
  PeriodTooLong,  // value: buffer period in microseconds, limit: RTTimeUSecMax
  ResourceLimit,  // value: errno of setrlimit
  InvalidThread,  // no payload
  NotHeld,        // no payload
};

struct RealtimeError {
  RealtimeErrorKind kind = RealtimeErrorKind::Call;
  std::string method;
  std::string name;
  std::string text;
  std::int64_t value = 0;
  std::int64_t limit = 0;

  // Connect: "could not connect to the system bus: {text}"
  // Call: "RealtimeKit {method} failed: {name}: {text}"
  // BadReply: "RealtimeKit {method} gave an unexpected reply: {text}"
  // NoPriority: "RealtimeKit grants no real-time priority (MaxRealtimePriority {value})"
  // NoTimeLimit: "RealtimeKit gives no usable CPU time limit (RTTimeUSecMax {value})"
  // PeriodTooLong: "a buffer period of {value} us is longer than RealtimeKit's CPU time
  //                 limit of {limit} us"
  // ResourceLimit: "could not set RLIMIT_RTTIME: {strerror(value)}"
  // InvalidThread: "the audio thread has no kernel thread id"
  // NotHeld: "the thread holds no real-time promotion"
  std::string display() const;

  friend bool operator==(const RealtimeError&, const RealtimeError&) = default;
};

struct RealtimeOptions {
  // D-Bus address of the bus the service lives on; empty means the system bus (which
  // honours DBUS_SYSTEM_BUS_ADDRESS). Tests give the address of a private bus.
  std::string bus_address;
  // Priority to ask for; 0 or less means the service's MaxRealtimePriority. A value above
  // it is lowered to it.
  std::int32_t priority = 0;
  // Longest wait for one reply of the service.
  std::chrono::milliseconds call_timeout{2000};
};

// Reads the three limits. Blocks on the bus.
std::expected<RealtimeLimits, RealtimeError> read_realtime_limits(const RealtimeOptions& options);

// A thread promoted by the service. Move-only; holds its bus connection until released.
// Destroying a promotion that is still held releases it and drops any failure: call
// `release` to hear about one.
class RealtimePromotion {
 public:
  RealtimePromotion() = default;
  RealtimePromotion(RealtimePromotion&& other) noexcept;
  RealtimePromotion& operator=(RealtimePromotion&& other) noexcept;
  RealtimePromotion(const RealtimePromotion&) = delete;
  RealtimePromotion& operator=(const RealtimePromotion&) = delete;
  ~RealtimePromotion();

  bool held() const noexcept { return connection_ != nullptr; }
  ThreadId thread() const noexcept { return thread_; }
  std::int32_t priority() const noexcept { return priority_; }
  const RealtimeLimits& limits() const noexcept { return limits_; }

  // Puts the thread back under normal scheduling (MakeThreadHighPriority with nice
  // max(0, MinNiceLevel)) and closes the connection, whatever the service answers.
  // NotHeld when there is nothing to release.
  std::expected<void, RealtimeError> release();

 private:
  friend std::expected<RealtimePromotion, RealtimeError> promote_thread(
      ThreadId, std::uint32_t, std::uint32_t, const RealtimeOptions&);

  DBusConnection* connection_ = nullptr;
  ThreadId thread_ = 0;
  std::int32_t priority_ = 0;
  RealtimeLimits limits_{};
  std::chrono::milliseconds call_timeout_{2000};
};

// Promotes `thread` (a thread of this process) to real-time scheduling. buffer_frames and
// sample_rate give the thread's wake-up period (a rate below 8000 Hz counts as 8000): a
// period longer than RTTimeUSecMax is refused, because one busy period could then exceed
// the CPU time limit and get the process killed. Blocks on the bus.
std::expected<RealtimePromotion, RealtimeError> promote_thread(ThreadId thread,
                                                               std::uint32_t buffer_frames,
                                                               std::uint32_t sample_rate,
                                                               const RealtimeOptions& options);

// Brings `thread` from a nice level above 0 back to 0: by itself where the process may
// (RLIMIT_NICE, CAP_SYS_NICE), else through the service's MakeThreadHighPriority (with
// MinNiceLevel when that is above 0). Nothing at nice 0 or below. Blocks on the bus.
std::expected<void, RealtimeError> leave_background_priority(ThreadId thread,
                                                             const RealtimeOptions& options);

// The PriorityRequest the output stream uses in the product: promotions through
// `promote_thread`, error texts from `RealtimeError::display`. Promotions still held when
// it is destroyed are released.
class RealtimeKitPriority final : public PriorityRequest {
 public:
  explicit RealtimeKitPriority(RealtimeOptions options = {});
  std::expected<PriorityGrant, std::string> promote(ThreadId thread_id,
                                                    std::uint32_t buffer_frames,
                                                    std::uint32_t sample_rate) override;
  // Releases the promotion made for grant.thread_id (the oldest, if there are several).
  std::expected<void, std::string> demote(const PriorityGrant& grant) override;
  std::expected<void, std::string> leave_background(ThreadId thread_id) override;

 private:
  RealtimeOptions options_;
  std::vector<RealtimePromotion> held_;
};

}  // namespace audio_device_core
