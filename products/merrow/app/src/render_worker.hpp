// The job hub's one render thread. It starts with the first render request and lives until
// the hub shuts down, running one request at a time, always the latest: a request posted
// while another still waits replaces it (the overtaken one is dropped without running), and
// one posted while a render runs waits for that render to end (the hub has already
// cancelled its token). A fader drag therefore costs one thread however many frames it
// lasts, and the GUI thread only posts.
//
// Renders free whole mixes: once no request came for the trim's settle time after one
// ran, the thread gives the free memory back (MemoryTrim), once; during a drag requests
// keep coming and it never trims.
//
// Threads: post and stop on the GUI thread; requests run on the worker thread. The lock is
// held only to swap the waiting request, never while one runs or is destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "merrow-app/jobs.hpp"

namespace merrow {

class RenderWorker {
 public:
  using Request = std::move_only_function<void()>;
  struct Mailbox;  // the waiting request and the stop mark, shared with the thread

  explicit RenderWorker(MemoryTrim trim = {});
  RenderWorker(const RenderWorker&) = delete;
  RenderWorker& operator=(const RenderWorker&) = delete;
  ~RenderWorker();  // stop, then join

  // Makes `request` the waiting one, starting the thread through `start` (named `name`)
  // when it is not running. A thread that cannot start is the error, and the request is
  // dropped; a later post tries again.
  std::expected<void, std::string> post(Request request, const ThreadStarter& start,
                                        const std::string& name);
  // Drops the waiting request and tells the thread to end once the running request
  // returns; `join` then waits for it. Both idempotent; later posts are dropped.
  void stop() noexcept;
  void join() noexcept;
  // After stop: join, unless the running request has not returned by `until`; the thread is
  // then detached (false) and ends by itself.
  bool join_until(std::chrono::steady_clock::time_point until) noexcept;

  bool running() const noexcept { return thread_.joinable(); }
  // A request waiting or being run.
  bool busy() const noexcept;
  // Requests replaced while they waited, never run.
  std::uint64_t overtaken() const noexcept;

 private:
  std::shared_ptr<Mailbox> mailbox_;
  MemoryTrim trim_;
  std::thread thread_;
};

}  // namespace merrow
