/*
 * Hands render requests from the posting thread to one long-lived thread through a mailbox with a
 * single slot. post swaps a request into the slot and wakes run_worker, which moves it out, runs
 * it unlocked and then trims memory or marks a trim as due. Both sides own the mailbox through a
 * shared pointer, so a detached thread can finish after the worker is gone. Joining relies on stop
 * having been called, since an idle thread waits without end.
 */
#include "render_worker.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace merrow {

struct RenderWorker::Mailbox {
  std::mutex lock;
  std::condition_variable wake;
  std::optional<Request> waiting;
  // Once set it is not cleared, so a stopped worker cannot be started again.
  bool stopping = false;
  bool running = false;  // a request taken and not yet returned
  std::uint64_t overtaken = 0;
};

namespace {

void run_worker(const std::shared_ptr<RenderWorker::Mailbox>& mailbox, const MemoryTrim& trim) {
  bool trim_due = false;  // a request ran since the last trim
  for (;;) {
    RenderWorker::Request next;
    {
      std::unique_lock guard(mailbox->lock);
      const auto woken = [&] { return mailbox->stopping || mailbox->waiting.has_value(); };
      if (trim_due && trim.trim) {
        // False means the settle time ran out with no request and no stop. The trim runs unlocked
        // so that a post is not held up, and the next wait tests the mailbox before sleeping, so a
        // request posted meanwhile is not missed.
        if (!mailbox->wake.wait_for(guard, trim.settle, woken)) {
          trim_due = false;
          guard.unlock();
          trim.trim();
          continue;
        }
      } else {
        mailbox->wake.wait(guard, woken);
      }
      // Stop is tested first because it can wake the thread with an empty slot, which must not be
      // dereferenced.
      if (mailbox->stopping) return;
      next = std::move(*mailbox->waiting);
      mailbox->waiting.reset();
      // Set under the same lock that empties the slot, so busy() sees no gap between waiting and
      // running.
      mailbox->running = true;
    }
    next();
    // The request's references (its view of the session, its channel end) go now, not when
    // the next one arrives.
    next = nullptr;
    if (trim.after_every_render && trim.trim) {
      trim.trim();
    } else {
      trim_due = true;
    }
    std::lock_guard guard(mailbox->lock);
    mailbox->running = false;
  }
}

}  // namespace

RenderWorker::RenderWorker(MemoryTrim trim) : mailbox_(std::make_shared<Mailbox>()), trim_(std::move(trim)) {}

RenderWorker::~RenderWorker() {
  stop();
  join();
}

std::expected<void, std::string> RenderWorker::post(Request request, const ThreadStarter& start,
                                                    const std::string& name) {
  std::optional<Request> dropped;
  {
    std::lock_guard guard(mailbox_->lock);
    if (mailbox_->stopping) return {};
    if (mailbox_->waiting) ++mailbox_->overtaken;
    dropped = std::exchange(mailbox_->waiting, std::move(request));
  }
  mailbox_->wake.notify_one();
  dropped.reset();  // outside the lock: freeing it may take a while
  if (thread_.joinable()) return {};
  // The thread gets its own copies of the mailbox pointer and the trim, not a pointer to this
  // worker.
  auto started = start(name, [mailbox = mailbox_, trim = trim_] { run_worker(mailbox, trim); });
  if (!started) {
    std::lock_guard guard(mailbox_->lock);
    // Without a thread the request would sit in the slot and busy() would stay true.
    dropped = std::exchange(mailbox_->waiting, std::nullopt);
    return std::unexpected(std::move(started.error()));
  }
  thread_ = std::move(*started);
  return {};
}

void RenderWorker::stop() noexcept {
  // Declared outside the locked block, so the request is destroyed after the unlock.
  std::optional<Request> dropped;
  {
    std::lock_guard guard(mailbox_->lock);
    mailbox_->stopping = true;
    dropped = std::exchange(mailbox_->waiting, std::nullopt);
  }
  mailbox_->wake.notify_one();
}

void RenderWorker::join() noexcept {
  if (thread_.joinable()) thread_.join();
}

bool RenderWorker::join_until(std::chrono::steady_clock::time_point until) noexcept {
  if (!thread_.joinable()) return true;
  {
    std::unique_lock guard(mailbox_->lock);
    // Polls every 5 ms because the worker does not signal when it clears running.
    while (mailbox_->running && std::chrono::steady_clock::now() < until) {
      guard.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      guard.lock();
    }
    if (mailbox_->running) {
      // It holds its own references (the mailbox, the trim): it may outlive this worker.
      thread_.detach();
      return false;
    }
  }
  thread_.join();
  return true;
}

bool RenderWorker::busy() const noexcept {
  std::lock_guard guard(mailbox_->lock);
  return mailbox_->running || mailbox_->waiting.has_value();
}

std::uint64_t RenderWorker::overtaken() const noexcept {
  std::lock_guard guard(mailbox_->lock);
  return mailbox_->overtaken;
}

}  // namespace merrow
