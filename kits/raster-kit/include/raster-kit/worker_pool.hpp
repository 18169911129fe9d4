// WorkerPool: the few threads one renderer spreads a frame's fan-outs over. Owned by the
// thread that renders (the plug-in's editor thread), so the threads live and end with it
// and the module needs no parallel runtime of the host's machine.
//
// A fan-out runs f(0) .. f(n − 1) on the workers and on the calling thread, and returns once
// every call has returned. Idle workers wait without a timeout: a pool with nothing to do
// costs nothing.
//
// Threads: one thread calls parallel_for at a time (the renderer's owner); f runs on the
// pool's threads and the caller's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace raster_kit {

class WorkerPool {
 public:
  // `workers` threads beside the caller, each named `name` (none when they cannot be made:
  // the fan-outs then run on the caller alone).
  WorkerPool(std::size_t workers, std::string name);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Threads that run a fan-out, the caller included.
  std::size_t concurrency() const noexcept { return threads_.size() + 1; }

  template <class F>
  void parallel_for(std::size_t n, F&& f) {
    using Body = std::remove_reference_t<F>;
    run(n, [](void* context, std::size_t i) { (*static_cast<Body*>(context))(i); }, const_cast<void*>(static_cast<const void*>(&f)));
  }

 private:
  using Job = void (*)(void*, std::size_t);
  void run(std::size_t n, Job job, void* context);
  void work(std::size_t n, Job job, void* context);
  void worker_main();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  // The current fan-out, under mutex_: a new generation wakes the workers.
  std::uint64_t generation_ = 0;
  Job job_ = nullptr;
  void* context_ = nullptr;
  std::size_t count_ = 0;
  std::size_t busy_ = 0;  // workers still inside the current fan-out
  bool stop_ = false;
  // The next index to take; reset before a fan-out is published, while no worker works.
  std::atomic<std::size_t> next_{0};
  std::vector<std::thread> threads_;
};

}  // namespace raster_kit
