/*
 * Checks real-time promotion against a fake RealtimeKit service on a private message bus. A test
 * starts the service on the fixture's bus, parks a CallbackThread to have a kernel thread id,
 * promotes that thread and then compares the calls the service recorded. The service has to be
 * running before the promotion and has to outlive it, because destroying a held promotion sends
 * one more call. Towards the end the same path is taken through the PriorityRequest interface and
 * with the callback thread of a stream on ALSA's null device.
 */
#include "audio-device-core/realtime_priority.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <cerrno>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "audio-device-core/alsa_host.hpp"
#include "audio-device-core/device_layer.hpp"
#include "audio-device-core/device_selection.hpp"
#include "realtime_priority_test_bus.hpp"

namespace audio_device_core {
namespace {

// Stands in for the device layer's callback thread: it learns its own identity the way
// the data callback does and stays alive until the test ends.
class CallbackThread {
 public:
  // Blocks until the new thread has read its own id, so identity() is complete once the
  // constructor returns and the promise on this stack is no longer waited for.
  CallbackThread() {
    std::promise<std::optional<ThreadId>> identity;
    auto future = identity.get_future();
    thread_ = std::thread([this, &identity] {
      identity.set_value(current_thread_id());
      std::unique_lock lock(mutex_);
      // The predicate covers a destructor that sets done_ before the thread gets here, as well as
      // spurious wake-ups.
      cv_.wait(lock, [this] { return done_; });
    });
    identity_ = future.get();
  }
  // The flag is set under the mutex, so the change cannot fall between the thread's check and its
  // sleep, where the notification would be lost.
  ~CallbackThread() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // Gives 0 for an id that could not be read, the same value the promotion functions reject as no
  // thread.
  ThreadId identity() const { return identity_.value_or(0); }
  // On Linux this call accepts the id of a single thread, so it reports on the parked thread and
  // not on the whole process.
  int policy() const { return ::sched_getscheduler(static_cast<pid_t>(identity())); }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::optional<ThreadId> identity_;
  // Declared last and started in the constructor body, so the mutex, the condition and the flag
  // exist before the thread uses them.
  std::thread thread_;
};

rlimit current_rttime() {
  rlimit r{};
  ::getrlimit(RLIMIT_RTTIME, &r);
  return r;
}

// Gives the smaller of the two, with no limit counted as larger than any cap: unlimited with a cap
// of 150000 gives 150000, and 100000 stays 100000.
rlim_t capped(rlim_t value, rlim_t cap) {
  return value == RLIM_INFINITY || value > cap ? cap : value;
}

// The service answers at once; the generous call limit keeps a loaded machine from turning
// a slow round trip into a NoReply (the hung-service test sets its own short limit).
RealtimeOptions options_for(const test_bus::PrivateBus& bus) {
  RealtimeOptions o;
  o.bus_address = bus.address();
  o.call_timeout = std::chrono::seconds(60);
  return o;
}

class RealtimePriorityTest : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so no test runs without its bus.
  void SetUp() override { ASSERT_TRUE(bus.running()); }
  // Each test gets a bus of its own. It outlives the services and promotions, which are locals of
  // the test body.
  test_bus::PrivateBus bus;
};

TEST_F(RealtimePriorityTest, PromotesTheCallbackThreadAndDemotesItOnRelease) {
  test_support::FakeRealtimeKit service(bus.address(), {});
  CallbackThread callback;
  ASSERT_GT(callback.identity(), 0);
  // The promoted thread has to differ from the caller, or code that promoted the calling thread by
  // mistake would pass.
  ASSERT_NE(callback.identity(), current_thread_id());

  auto promotion = promote_thread(callback.identity(), 512, 48000, options_for(bus));
  ASSERT_TRUE(promotion.has_value()) << promotion.error().display();
  EXPECT_TRUE(promotion->held());
  // The values come from the fake's default configuration. As no priority is requested, the
  // maximum of 20 is also the one asked for below.
  EXPECT_EQ(promotion->limits(), (RealtimeLimits{20, -15, 200000}));

  auto calls = service.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "MakeThreadRealtime");
  EXPECT_EQ(calls[0].thread, static_cast<std::uint64_t>(callback.identity()));
  EXPECT_EQ(calls[0].value, 20);

  ASSERT_TRUE(promotion->release().has_value());
  EXPECT_FALSE(promotion->held());
  calls = service.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].method, "MakeThreadHighPriority");
  EXPECT_EQ(calls[1].thread, static_cast<std::uint64_t>(callback.identity()));
  // Release asks for nice 0, not for the floor of -15: the thread goes back to normal and is not
  // favoured.
  EXPECT_EQ(calls[1].value, 0);

  // Only the service changes scheduling: nothing here touched the thread directly.
  EXPECT_EQ(callback.policy(), SCHED_OTHER);
  // A second release has nothing left to release.
  ASSERT_FALSE(promotion->release().has_value());
  EXPECT_EQ(promotion->release().error().kind, RealtimeErrorKind::NotHeld);
  // The repeated releases above failed without sending anything, so the count stays at one
  // promotion and one release.
  EXPECT_EQ(service.calls().size(), 2u);
}

TEST_F(RealtimePriorityTest, LimitsRttimeBeforeAskingForRealtime) {
  // Read before the promotion, because the limit belongs to the whole process and is lowered by
  // it. An unprivileged process cannot raise a hard limit again, so the expected values have to
  // start from whatever is in force now.
  const rlimit before = current_rttime();
  test_support::FakeServiceConfig config;
  config.rttime_usec_max = {'x', 150000};
  test_support::FakeRealtimeKit service(bus.address(), config);
  CallbackThread callback;

  auto promotion = promote_thread(callback.identity(), 512, 48000, options_for(bus));
  ASSERT_TRUE(promotion.has_value()) << promotion.error().display();

  // The limit is only ever lowered: from unlimited it becomes 150000 us, while an earlier hard
  // limit of 100000 would stay.
  const rlim_t hard = capped(before.rlim_max, 150000);
  // Capped by the new hard limit, since a soft limit may not exceed it.
  const rlim_t soft = capped(before.rlim_cur, hard);
  const auto calls = service.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The limit was already in force when the service was asked.
  EXPECT_EQ(calls[0].rttime.rlim_max, hard);
  EXPECT_EQ(calls[0].rttime.rlim_cur, soft);
  EXPECT_EQ(current_rttime().rlim_max, hard);
}

TEST_F(RealtimePriorityTest, DestroyingAHeldPromotionReleasesIt) {
  test_support::FakeServiceConfig config;
  config.min_nice_level = {'i', 5};  // release asks for the service's floor when above 0
  test_support::FakeRealtimeKit service(bus.address(), config);
  CallbackThread callback;
  {
    auto promotion = promote_thread(callback.identity(), 256, 44100, options_for(bus));
    ASSERT_TRUE(promotion.has_value()) << promotion.error().display();
    // Moving hands over the duty to release. Both objects end with this block, but only the one
    // that holds the promotion may call the service.
    RealtimePromotion moved = std::move(*promotion);
    EXPECT_FALSE(promotion->held());
    EXPECT_TRUE(moved.held());
  }
  const auto calls = service.calls();
  ASSERT_EQ(calls.size(), 2u);  // the moved-from promotion released nothing
  EXPECT_EQ(calls[1].method, "MakeThreadHighPriority");
  // The larger of 0 and the service's floor: with a floor of 5, asking for 0 would go below what
  // the service allows.
  EXPECT_EQ(calls[1].value, 5);
}

// A request of 0 or less means the service's maximum; anything else is the smaller of request and
// maximum. With a maximum of 20, -3 gives 20, 5 gives 5 and 99 gives 20.
TEST_F(RealtimePriorityTest, PriorityAskedForIsTheRequestWithinTheServiceMaximum) {
  struct Case {
    std::int32_t requested;
    // A D-Bus type letter and a value: i is a signed and u an unsigned 32-bit integer, x a signed
    // 64-bit one and s a string.
    test_support::FakeProperty max;
    std::int64_t asked;
  };
  const Case cases[] = {
      {0, {'i', 20}, 20}, {-3, {'i', 20}, 20}, {5, {'i', 20}, 5},
      {20, {'i', 20}, 20}, {99, {'i', 20}, 20}, {0, {'u', 7}, 7},  // any integer type is read
  };
  CallbackThread callback;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "requested " << c.requested << " max " << c.max.value);
    test_support::FakeServiceConfig config;
    config.max_realtime_priority = c.max;
    test_support::FakeRealtimeKit service(bus.address(), config);
    RealtimeOptions options = options_for(bus);
    options.priority = c.requested;
    // Declared after the service, so it is destroyed first and its release still finds a service
    // to answer.
    auto promotion = promote_thread(callback.identity(), 512, 48000, options);
    ASSERT_TRUE(promotion.has_value()) << promotion.error().display();
    EXPECT_EQ(promotion->priority(), c.asked);
    ASSERT_FALSE(service.calls().empty());
    EXPECT_EQ(service.calls()[0].value, c.asked);
  }
}

TEST_F(RealtimePriorityTest, ReadsTheLimitsTheServicePublishes) {
  test_support::FakeServiceConfig config;
  config.max_realtime_priority = {'i', 9};
  config.min_nice_level = {'i', -11};
  // Cut to 32 bits this would come out as 705032704, which the comparison below would catch.
  config.rttime_usec_max = {'x', 5000000000};  // beyond 32 bits: read as a 64-bit value
  test_support::FakeRealtimeKit service(bus.address(), config);
  auto limits = read_realtime_limits(options_for(bus));
  ASSERT_TRUE(limits.has_value()) << limits.error().display();
  EXPECT_EQ(*limits, (RealtimeLimits{9, -11, 5000000000}));
  // Reading the limits only fetches properties; no thread is changed.
  EXPECT_TRUE(service.calls().empty());
}

// Every failure leaves the thread as it was: no call that changes it, no direct
// sched_setscheduler fallback (which would succeed here when the tests run as root).
TEST_F(RealtimePriorityTest, FailuresLeaveTheThreadUnderNormalScheduling) {
  struct Case {
    const char* label;
    test_support::FakeServiceConfig config;
    bool service_present;
    std::uint32_t frames;
    std::uint32_t rate;
    std::optional<RealtimeErrorKind> kind;  // none: the promotion succeeds
    const char* text;                       // how the display text starts
    // Calls that would change a thread. The checks on priority, time limit and period come before
    // any such call and give 0; a refusal by the service itself gives 1.
    std::size_t thread_calls;
  };
  test_support::FakeServiceConfig refused;
  refused.refuse_realtime = "org.freedesktop.DBus.Error.AccessDenied";
  test_support::FakeServiceConfig no_priority;
  no_priority.max_realtime_priority = {'i', 0};
  test_support::FakeServiceConfig no_limit;
  no_limit.rttime_usec_max = {'x', 0};
  test_support::FakeServiceConfig missing;
  // Type 0 makes the fake answer as if it had no such property, unlike the limit of 0 above, which
  // is readable but not usable.
  missing.rttime_usec_max = {0, 0};
  test_support::FakeServiceConfig wrong_type;
  wrong_type.max_realtime_priority = {'s', 0};
  test_support::FakeServiceConfig short_limit;
  short_limit.rttime_usec_max = {'x', 10000};
  // The period is frames * 1000000 / rate with the rate raised to at least 8000, and it may equal
  // the limit but not exceed it. For a limit of 10000 us, 80 frames pass and 81 do not.
  const Case cases[] = {
      {"no service", {}, false, 512, 48000, RealtimeErrorKind::Call,
       "RealtimeKit Get MaxRealtimePriority failed: org.freedesktop.DBus.Error.ServiceUnknown", 0},
      {"refused", refused, true, 512, 48000, RealtimeErrorKind::Call,
       "RealtimeKit MakeThreadRealtime failed: org.freedesktop.DBus.Error.AccessDenied: "
       "Operation not permitted",
       1},
      {"no priority", no_priority, true, 512, 48000, RealtimeErrorKind::NoPriority,
       "RealtimeKit grants no real-time priority (MaxRealtimePriority 0)", 0},
      {"no time limit", no_limit, true, 512, 48000, RealtimeErrorKind::NoTimeLimit,
       "RealtimeKit gives no usable CPU time limit (RTTimeUSecMax 0)", 0},
      {"property missing", missing, true, 512, 48000, RealtimeErrorKind::Call,
       "RealtimeKit Get RTTimeUSecMax failed: org.freedesktop.DBus.Error.InvalidArgs", 0},
      {"property not a number", wrong_type, true, 512, 48000, RealtimeErrorKind::BadReply,
       "RealtimeKit Get MaxRealtimePriority gave an unexpected reply: expected an integer", 0},
      // 16384 frames at 8000 Hz last 2048000 us.
      {"period too long", short_limit, true, 16384, 8000, RealtimeErrorKind::PeriodTooLong,
       "a buffer period of 2048000 us is longer than RealtimeKit's CPU time limit of 10000 us", 0},
      // A rate below 8000 Hz counts as 8000: 80 frames give 10000 us, exactly the limit.
      {"low rate counts as 8000", short_limit, true, 80, 4000, std::nullopt, "", 1},
      {"one microsecond over", short_limit, true, 81, 8000, RealtimeErrorKind::PeriodTooLong,
       "a buffer period of 10125 us", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Optional, so that one case can run with the bus up and nobody owning the service's name.
    std::optional<test_support::FakeRealtimeKit> service;
    if (c.service_present) service.emplace(bus.address(), c.config);
    CallbackThread callback;
    auto promotion = promote_thread(callback.identity(), c.frames, c.rate, options_for(bus));
    if (!c.kind) {
      EXPECT_TRUE(promotion.has_value()) << promotion.error().display();
    } else {
      ASSERT_FALSE(promotion.has_value());
      EXPECT_EQ(promotion.error().kind, c.kind);
      EXPECT_THAT(promotion.error().display(), ::testing::StartsWith(c.text));
    }
    if (service) {
      // Checked while a successful promotion is still held, so its later release is not counted:
      // one call, not two.
      EXPECT_EQ(service->calls().size(), c.thread_calls);
    }
    EXPECT_EQ(callback.policy(), SCHED_OTHER);
  }
}

TEST_F(RealtimePriorityTest, ConnectionFailuresAndBadThreadsNeverReachTheService) {
  test_support::FakeRealtimeKit service(bus.address(), {});
  CallbackThread callback;

  // Points at a socket that does not exist, so the attempt fails while connecting and the service
  // on the private bus is not involved.
  RealtimeOptions nowhere;
  nowhere.bus_address = "unix:path=/nonexistent/merrow-test-bus";
  auto unreachable = promote_thread(callback.identity(), 512, 48000, nowhere);
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().kind, RealtimeErrorKind::Connect);
  EXPECT_THAT(unreachable.error().display(),
              ::testing::StartsWith("could not connect to the system bus: "));

  // An id of 0 is rejected before anything is sent: not even the limits are read, as the property
  // count below shows.
  auto no_thread = promote_thread(0, 512, 48000, options_for(bus));
  ASSERT_FALSE(no_thread.has_value());
  EXPECT_EQ(no_thread.error().display(), "the audio thread has no kernel thread id");

  EXPECT_EQ(service.property_reads(), 0u);
  EXPECT_TRUE(service.calls().empty());
}

// A program started with `nice` still plays in real time: a thread above nice 0 goes back to
// 0, by itself where the process may and otherwise through the service; a thread at 0 is
// left alone and the service never asked. The test itself may run under `nice`, where a
// user's threads all start above 0 and none can be brought back there.
TEST_F(RealtimePriorityTest, ABackgroundThreadGoesBackToNiceZero) {
  test_support::FakeRealtimeKit service(bus.address(), {});
  rlimit nice_limit{};
  // RLIMIT_NICE allows a nice value down to 20 minus the limit, so 20 is the smallest limit that
  // lets an unprivileged process go back to nice 0.
  const bool may_itself = ::geteuid() == 0 || (::getrlimit(RLIMIT_NICE, &nice_limit) == 0 && nice_limit.rlim_cur >= 20);
  CallbackThread normal;
  const auto normal_tid = static_cast<id_t>(normal.identity());
  if (may_itself) {
    // On Linux this sets the nice value of the one thread with this id, not of the whole process.
    ASSERT_EQ(::setpriority(PRIO_PROCESS, normal_tid, 0), 0);
  }
  // Skipped when the test was started under nice and cannot undo it, since there is then no thread
  // at 0 to check.
  if (::getpriority(PRIO_PROCESS, normal_tid) == 0) {
    ASSERT_TRUE(leave_background_priority(normal.identity(), options_for(bus)).has_value());
    EXPECT_EQ(::getpriority(PRIO_PROCESS, normal_tid), 0);
    EXPECT_TRUE(service.calls().empty());
  }

  CallbackThread background;
  const auto tid = static_cast<id_t>(background.identity());
  // Making a thread nicer needs no privilege, so the starting point of 15 can be set up without
  // root.
  ASSERT_EQ(::setpriority(PRIO_PROCESS, tid, 15), 0);
  ASSERT_TRUE(leave_background_priority(background.identity(), options_for(bus)).has_value());
  // Exactly one of two ways is taken: the process changes the thread itself and sends nothing, or
  // it sends one request for nice 0. In the second case only the request is checked.
  if (may_itself) {
    EXPECT_EQ(::getpriority(PRIO_PROCESS, tid), 0);
    EXPECT_TRUE(service.calls().empty());
  } else {
    ASSERT_EQ(service.calls().size(), 1u);
    EXPECT_EQ(service.calls()[0].method, "MakeThreadHighPriority");
    EXPECT_EQ(service.calls()[0].thread, static_cast<std::uint64_t>(background.identity()));
    EXPECT_EQ(service.calls()[0].value, 0);
  }

  auto no_thread = leave_background_priority(0, options_for(bus));
  ASSERT_FALSE(no_thread.has_value());
  EXPECT_EQ(no_thread.error().display(), "the audio thread has no kernel thread id");
}

TEST_F(RealtimePriorityTest, AHungServiceTimesOutInsteadOfBlockingTheOwnerThread) {
  test_support::FakeServiceConfig config;
  // Forty times the 50 ms call limit set below, so the answer cannot arrive in time even on a slow
  // machine.
  config.reply_delay = std::chrono::milliseconds(2000);
  test_support::FakeRealtimeKit service(bus.address(), config);
  CallbackThread callback;
  RealtimeOptions options = options_for(bus);
  options.call_timeout = std::chrono::milliseconds(50);
  auto promotion = promote_thread(callback.identity(), 512, 48000, options);
  ASSERT_FALSE(promotion.has_value());
  EXPECT_EQ(promotion.error().kind, RealtimeErrorKind::Call);
  // The D-Bus error for a call that got no answer. It arrives as a failed call and not as a
  // connection error, because the bus itself was reached.
  EXPECT_EQ(promotion.error().name, "org.freedesktop.DBus.Error.NoReply");
}

// What the audio-owner thread uses: grants and demotions through the interface, failures
// as the texts it prints.
TEST_F(RealtimePriorityTest, PriorityRequestGrantsDemotesAndExplainsFailures) {
  CallbackThread callback;
  {
    test_support::FakeRealtimeKit service(bus.address(), {});
    RealtimeKitPriority kit(options_for(bus));
    // Used through the interface, as the owner thread of the output does, so the texts and the
    // grant are those the owner sees.
    PriorityRequest& request = kit;
    auto grant = request.promote(callback.identity(), 512, 48000);
    ASSERT_TRUE(grant.has_value()) << grant.error();
    EXPECT_EQ(grant->thread_id, callback.identity());
    ASSERT_TRUE(request.demote(*grant).has_value());
    // The grant is only a value and can be presented twice. The first demotion used up the
    // promotion, so the second fails locally and adds no call.
    auto again = request.demote(*grant);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "the thread holds no real-time promotion");
    const auto calls = service.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].method, "MakeThreadHighPriority");
    EXPECT_EQ(calls[1].thread, static_cast<std::uint64_t>(callback.identity()));
  }
  {
    test_support::FakeServiceConfig config;
    config.refuse_realtime = "org.freedesktop.DBus.Error.AccessDenied";
    test_support::FakeRealtimeKit service(bus.address(), config);
    RealtimeKitPriority kit(options_for(bus));
    auto grant = kit.promote(callback.identity(), 512, 48000);
    ASSERT_FALSE(grant.has_value());
    EXPECT_EQ(grant.error(),
              "RealtimeKit MakeThreadRealtime failed: org.freedesktop.DBus.Error.AccessDenied: "
              "Operation not permitted");
  }
  {
    test_support::FakeServiceConfig config;
    // Lets the promotion succeed and refuses only the way back, so the failure appears in demote()
    // and not in promote().
    config.refuse_release = "org.freedesktop.DBus.Error.AccessDenied";
    test_support::FakeRealtimeKit service(bus.address(), config);
    RealtimeKitPriority kit(options_for(bus));
    auto grant = kit.promote(callback.identity(), 512, 48000);
    ASSERT_TRUE(grant.has_value()) << grant.error();
    auto demoted = kit.demote(*grant);
    ASSERT_FALSE(demoted.has_value());
    EXPECT_EQ(demoted.error(),
              "RealtimeKit MakeThreadHighPriority failed: org.freedesktop.DBus.Error.AccessDenied: "
              "Operation not permitted");
    // A failed release is not retried: the promotion is gone either way.
    EXPECT_EQ(kit.demote(*grant).error(), "the thread holds no real-time promotion");
  }
  {
    // Promotions the owner never demoted are released when the request object goes.
    test_support::FakeRealtimeKit service(bus.address(), {});
    {
      // The inner block ends the request object while the service is still running, so the release
      // it sends can be recorded.
      RealtimeKitPriority kit(options_for(bus));
      ASSERT_TRUE(kit.promote(callback.identity(), 512, 48000).has_value());
    }
    const auto calls = service.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].method, "MakeThreadHighPriority");
  }
}

// The id handed to the service is the one the device layer's own callback thread reads
// for itself: a stream on ALSA's "null" device records it from inside its data callback.
TEST_F(RealtimePriorityTest, PromotesTheDeviceLayersCallbackThread) {
  test_support::FakeRealtimeKit service(bus.address(), {});
  auto host = alsa_host();
  auto device = select_output_device(*host, std::string("null"));
  ASSERT_TRUE(device.has_value()) << device.error();
  // This flag and the promise are captured by reference and declared before the stream, so they
  // outlive its callback thread even if an assertion leaves the test early.
  std::atomic<bool> seen{false};
  std::promise<ThreadId> first_callback;
  std::future<ThreadId> callback_id = first_callback.get_future();
  auto stream = (*device)->build_output_stream(
      StreamConfig{2, 48000, BufferSize::fixed(512)}, SampleFormat::F32,
      [&seen, &first_callback](const DeviceBuffer& buffer, const CallbackTiming&) {
        // The callback runs over and over, but a promise accepts one value and throws on a second,
        // so only the first call sets it. An unreadable id becomes -1 and fails the check for a
        // positive one below.
        if (!seen.exchange(true)) first_callback.set_value(current_thread_id().value_or(-1));
        // The cast matches the F32 format asked for above; the stream plays silence.
        std::fill_n(static_cast<float*>(buffer.data), buffer.samples, 0.0f);
      },
      [](const StreamError&) {});
  ASSERT_TRUE(stream.has_value()) << stream.error().display();
  ASSERT_TRUE((*stream)->play().has_value());
  ASSERT_EQ(callback_id.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The stream keeps playing from here until its reset at the end, so the thread with this id
  // stays alive while it is promoted, named and demoted.
  const ThreadId id = callback_id.get();
  ASSERT_GT(id, 0);
  ASSERT_NE(id, current_thread_id());

  RealtimeKitPriority kit(options_for(bus));
  auto grant = kit.promote(id, 512, 48000);
  ASSERT_TRUE(grant.has_value()) << grant.error();
  ASSERT_EQ(service.calls().size(), 1u);
  EXPECT_EQ(service.calls()[0].thread, static_cast<std::uint64_t>(id));
  // And that thread is the layer's callback thread, by its name.
  std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
  std::string name;
  // The path covers only threads of this process. An id from elsewhere would leave the name empty
  // and fail the comparison.
  std::getline(comm, name);
  EXPECT_EQ(name, "audio callback");
  // Demoted before the stream is dropped, while the promoted thread still exists.
  ASSERT_TRUE(kit.demote(*grant).has_value());
  stream->reset();
}

TEST(RealtimeErrorDisplay, ResourceLimitNamesTheSystemError) {
  RealtimeError e;
  e.kind = RealtimeErrorKind::ResourceLimit;
  // For this kind of error the value holds an errno code, and the display text ends with the
  // system's message for it.
  e.value = EPERM;
  EXPECT_EQ(e.display(), "could not set RLIMIT_RTTIME: Operation not permitted");
}

}  // namespace
}  // namespace audio_device_core
