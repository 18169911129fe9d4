/*
 * Drives both ends of a channel from one or two threads and checks what each call returns. Where a
 * test needs the other thread to be blocked, it polls the channel or a fake clock through
 * `eventually` before acting, so the outcome does not depend on scheduling. Each sender or
 * receiver used by a thread is moved into its lambda, so joining the thread also ends that handle.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sync-core/thread_channel.hpp"

namespace sync_core {
namespace {

using namespace std::chrono_literals;

// Polls until `done` holds; false after a minute, so a thread that never reaches the wait
// the test looks for fails the test instead of hanging it.
template <class Done>
bool eventually(Done done) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(ChannelTest, ARendezvousSendReturnsOnlyOnceTheValueIsTaken) {
  auto [tx, rx] = make_channel<int>(kRendezvous);
  std::atomic<bool> returned{false};
  std::atomic<bool> result{false};
  std::thread sender([&, s = std::move(tx)]() mutable {
    result.store(s.send(7));
    returned.store(true);
  });
  // The queue is empty, so the only wait the send can be in is the one for its taker.
  EXPECT_TRUE(eventually([&] { return rx.blocked_senders() == 1; })) << "the send never waited";
  // Holds because the send was just seen waiting and only the `recv` below can release it.
  EXPECT_FALSE(returned.load()) << "nobody has taken the value yet";
  EXPECT_EQ(rx.recv(), 7);
  sender.join();
  EXPECT_TRUE(result.load());
  // `s` died with the thread's lambda, so this receive finds an empty queue and no sender instead
  // of blocking forever.
  EXPECT_EQ(rx.recv().error(), RecvError::Disconnected) << "the only sender is gone";
}

TEST(ChannelTest, DroppingTheReceiverFailsAWaitingSendAndDropsItsValue) {
  auto [tx, rx] = make_channel<std::shared_ptr<int>>(kRendezvous);
  auto value = std::make_shared<int>(1);
  std::weak_ptr<int> watch = value;
  std::atomic<bool> result{true};
  // Moving `value` in leaves the test only the weak `watch`, so it expires only if the failed send
  // lets go of the value too.
  std::thread sender([&, s = std::move(tx), v = std::move(value)]() mutable {
    result.store(s.send(std::move(v)));
  });
  EXPECT_TRUE(eventually([&] { return rx.blocked_senders() == 1; })) << "the send never waited";
  rx.reset();
  sender.join();
  EXPECT_FALSE(result.load());
  EXPECT_TRUE(watch.expired());
}

TEST(ChannelTest, UnboundedAndBoundedQueues) {
  auto [tx, rx] = make_channel<std::string>(kUnbounded);
  // Nothing receives during this loop, so a send that waited for room would hang here.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send(std::to_string(i)));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(rx.try_recv(), std::to_string(i));
  EXPECT_EQ(rx.try_recv().error(), RecvError::Timeout);

  auto [one_tx, one_rx] = make_channel<int>(1);
  ASSERT_TRUE(one_tx.send(1));
  std::atomic<bool> second_sent{false};
  // A second sender for the thread; it is gone after the join, so resetting `one_tx` then
  // disconnects the channel.
  Sender<int> copy = one_tx;
  std::thread t([&, s = std::move(copy)]() mutable {
    s.send(2);
    second_sent.store(true);
  });
  EXPECT_TRUE(eventually([&] { return one_rx.blocked_senders() == 1; }))
      << "capacity one holds one value";
  EXPECT_FALSE(second_sent.load());
  EXPECT_EQ(one_rx.recv(), 1);
  EXPECT_EQ(one_rx.recv(), 2);
  t.join();
  one_tx.reset();
  EXPECT_EQ(one_rx.recv().error(), RecvError::Disconnected);
}

// Time stands still: a deadline wait ends only when the channel is notified, and the test
// can see that a receive is in one.
class StillClock final : public WaitClock {
 public:
  MonotonicTime now() noexcept override { return MonotonicTime{}; }
  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  MonotonicTime) override {
    // Set while the caller's lock is still held; `cv.wait` releases it only once the thread is
    // waiting.
    waiting.store(true);
    cv.wait(lock);
    waiting.store(false);
  }
  std::atomic<bool> waiting{false};
};

TEST(ChannelTest, ASenderSeesTheReceiverBlockedOnlyInAReceiveWithoutDeadline) {
  auto [tx, rx] = make_channel<int>(kUnbounded);
  EXPECT_FALSE(tx.receiver_blocked());
  StillClock clock;
  std::thread receiver([&, r = std::move(rx)]() mutable {
    EXPECT_EQ(r.recv_for(1s, clock), 1);
    EXPECT_EQ(r.recv(), 2);
  });
  EXPECT_TRUE(eventually([&] { return clock.waiting.load(); }));
  EXPECT_FALSE(tx.receiver_blocked()) << "a deadline receive can end by itself";
  // Ends the deadline receive with 1, so the thread moves on to the plain `recv`, the one that
  // counts as blocked.
  tx.send(1);
  EXPECT_TRUE(eventually([&] { return tx.receiver_blocked(); }));
  tx.send(2);
  receiver.join();
  EXPECT_FALSE(tx.receiver_blocked());
}

TEST(ChannelTest, DeadlineReceives) {
  auto [tx, rx] = make_channel<int>(kUnbounded);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_for(15ms).error(), RecvError::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 15ms);
  tx.send(3);
  EXPECT_EQ(rx.recv_for(0ms), 3) << "a queued value beats a passed deadline";
  tx.reset();
  // The queue is empty and its sender gone, so the result is Disconnected, not Timeout.
  EXPECT_EQ(rx.recv_for(1s).error(), RecvError::Disconnected);
}

}  // namespace
}  // namespace sync_core
