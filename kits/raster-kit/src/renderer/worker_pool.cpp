#include "raster-kit/worker_pool.hpp"

#include "sync-core/named_thread.hpp"

namespace raster_kit {

WorkerPool::WorkerPool(std::size_t workers, std::string name) {
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    try {
      threads_.push_back(sync_core::spawn_named_thread(name, [this] { worker_main(); }));
    } catch (...) {
      break;  // fewer workers: the fan-outs share what there is
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

// Takes indices one at a time: the jobs of a fan-out differ a lot in cost (a tile row of
// the editor's chrome against one of its screens).
void WorkerPool::work(std::size_t n, Job job, void* context) {
  for (std::size_t i = next_.fetch_add(1, std::memory_order_relaxed); i < n;
       i = next_.fetch_add(1, std::memory_order_relaxed)) {
    job(context, i);
  }
}

void WorkerPool::run(std::size_t n, Job job, void* context) {
  if (n == 0) return;
  if (threads_.empty() || n == 1) {
    for (std::size_t i = 0; i < n; ++i) job(context, i);
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    job_ = job;
    context_ = context;
    count_ = n;
    next_.store(0, std::memory_order_relaxed);
    busy_ = threads_.size();
    ++generation_;
  }
  wake_.notify_all();
  work(n, job, context);
  // The job lives in the caller's frame: return only once no worker can touch it.
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return busy_ == 0; });
  job_ = nullptr;
  context_ = nullptr;
}

void WorkerPool::worker_main() {
  std::uint64_t seen = 0;
  for (;;) {
    Job job = nullptr;
    void* context = nullptr;
    std::size_t n = 0;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      job = job_;
      context = context_;
      n = count_;
    }
    work(n, job, context);
    {
      const std::lock_guard lock(mutex_);
      --busy_;
    }
    done_.notify_one();
  }
}

}  // namespace raster_kit
