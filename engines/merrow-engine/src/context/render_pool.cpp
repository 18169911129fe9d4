/*
 * Runs render work on a lazily started thread pool, splits block renders and two-part jobs across
 * it, and falls back to the calling thread when the pool can't be used. render_blocks and
 * render_fork_join first take a PoolAccess, then hand a batch of indices to run_indexed; caller
 * and workers claim indices one at a time until none are left. The access must stay alive
 * throughout, because its destructor frees the pool for the next caller. Queue, claims and
 * shutdown are guarded by Shared::mutex, while completion is counted with an atomic.
 */
#include "merrow-engine/context/render_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "pcm-core/numeric.hpp"
#include "sync-core/named_thread.hpp"

namespace merrow_engine {

namespace {

// The pool the calling thread works inside: set for the pool's own threads and, while it
// holds the busy flag, for the thread that acquired it.
thread_local const RenderPool* t_inside_pool = nullptr;

}  // namespace

// Named, not file-local: RenderPool::Shared holds a queue of these.
namespace render_pool_detail {

// One run_indexed call. job points at the caller's function, which stays valid because the caller
// waits for remaining to reach zero. Batches are held by shared_ptr since a worker may still be
// inside notify_all on remaining after the caller has seen zero and left.
struct Batch {
  const std::function<void(std::size_t)>* job = nullptr;
  std::size_t count = 0;
  std::size_t next = 0;  // guarded by Shared::mutex
  std::atomic<std::size_t> remaining{0};
  std::atomic<bool> failed{false};
};

}  // namespace render_pool_detail

namespace {

// An exception is recorded, not rethrown, and the index still counts as finished; otherwise the
// waiting caller would never wake. The acq_rel decrement comes last, so a caller that reads zero
// with acquire also sees failed and whatever the jobs wrote.
void run_one(render_pool_detail::Batch& batch, std::size_t index) {
  try {
    (*batch.job)(index);
  } catch (...) {
    batch.failed.store(true, std::memory_order_relaxed);
  }
  if (batch.remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    batch.remaining.notify_all();
  }
}

}  // namespace

struct RenderPool::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<render_pool_detail::Batch>> queue;  // batches with unclaimed indices
  bool stopping = false;
  std::vector<std::thread> workers;
  std::vector<std::string> os_names;  // filled by each worker as it starts
  std::size_t started = 0;
  std::condition_variable started_cv;

  // Claims the next index of the front batch; removes batches with nothing left.
  std::shared_ptr<render_pool_detail::Batch> claim(std::size_t& index) {
    while (!queue.empty()) {
      std::shared_ptr<render_pool_detail::Batch> front = queue.front();
      if (front->next < front->count) {
        index = front->next++;
        if (front->next == front->count) queue.pop_front();
        return front;
      }
      queue.pop_front();
    }
    return nullptr;
  }
};

std::string render_thread_name(std::size_t index) {
  return fmt::format("pitch-render-{}", index);
}

std::size_t render_pool_thread_count(std::optional<std::size_t> available) noexcept {
  if (!available || *available == 0) return 1;
  return std::min(*available, kRenderPoolMaxThreads);
}

std::optional<std::size_t> system_available_parallelism() noexcept {
  const unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return std::nullopt;
  return n;
}

PoolAccess::PoolAccess(PoolAccess&& other) noexcept
    : kind_(other.kind_), pool_(other.pool_), previous_mark_(other.previous_mark_) {
  // The moved-from object must not release the pool, or busy_ would be cleared while the new owner
  // still works.
  other.kind_ = Kind::Sequential;
  other.pool_ = nullptr;
}

PoolAccess::~PoolAccess() {
  if (kind_ == Kind::Locked && pool_ != nullptr) {
    // The mark is thread-local, so the access has to end on the thread that acquired it.
    t_inside_pool = previous_mark_;
    pool_->busy_.store(false, std::memory_order_release);
  }
}

RenderPool::RenderPool(std::uint64_t memory_ceiling, std::optional<std::size_t> available)
    : threads_(render_pool_thread_count(available)),
      memory_ceiling_(memory_ceiling),
      shared_(std::make_shared<Shared>()) {}

RenderPool::~RenderPool() {
  {
    // Setting the flag under the mutex keeps a worker from missing the wake-up between testing its
    // condition and going to sleep.
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  for (std::thread& t : shared_->workers) {
    if (t.joinable()) t.join();
  }
}

bool RenderPool::built() const noexcept { return built_.load(std::memory_order_acquire); }

// A failed thread start isn't retried: the call_once body returns normally, built_ stays false,
// and later acquires are Sequential.
void RenderPool::ensure_built() {
  std::call_once(build_once_, [this] {
    if (threads_ < 2) return;
    Shared& shared = *shared_;
    shared.os_names.assign(threads_, std::string());
    try {
      // With the space reserved, push_back can't fail after a thread has started; destroying a
      // joinable std::thread would end the process.
      shared.workers.reserve(threads_);
      for (std::size_t i = 0; i < threads_; ++i) {
        shared.workers.push_back(sync_core::spawn_named_thread(
            render_thread_name(i), [this, &shared, i] {
              t_inside_pool = this;
              // Linux thread names hold 15 characters and a terminator. The prefix pitch-render-
              // takes 13, which leaves two digits for the index.
              char name[16] = {};
              pthread_getname_np(pthread_self(), name, sizeof name);
              {
                std::lock_guard lock(shared.mutex);
                shared.os_names[i] = name;
                ++shared.started;
              }
              shared.started_cv.notify_all();
              std::unique_lock lock(shared.mutex);
              for (;;) {
                shared.wake.wait(lock, [&] { return shared.stopping || !shared.queue.empty(); });
                std::size_t index = 0;
                std::shared_ptr<render_pool_detail::Batch> batch = shared.claim(index);
                if (!batch) {
                  if (shared.stopping) return;
                  continue;
                }
                // The job runs unlocked, so others can claim meanwhile and a nested run_indexed
                // can take the same mutex.
                lock.unlock();
                run_one(*batch, index);
                lock.lock();
              }
            }));
      }
    } catch (const std::system_error&) {
      // A pool that cannot start all its threads is dropped: renders run sequentially.
      {
        std::lock_guard lock(shared.mutex);
        shared.stopping = true;
      }
      shared.wake.notify_all();
      for (std::thread& t : shared.workers) t.join();
      shared.workers.clear();
      return;
    }
    // The release store pairs with the acquire load in built(), so a thread that sees true also
    // sees the filled workers vector.
    built_.store(true, std::memory_order_release);
  });
}

PoolAccess RenderPool::acquire() {
  if (threads_ < 2) return PoolAccess(PoolAccess::Kind::Sequential, this);
  ensure_built();
  if (!built()) return PoolAccess(PoolAccess::Kind::Sequential, this);
  // Checked before busy_: a nested call from a worker or from the holder would find the flag set
  // and lose its parallelism.
  if (t_inside_pool == this) return PoolAccess(PoolAccess::Kind::InPool, this);
  bool expected = false;
  if (!busy_.compare_exchange_strong(expected, true, std::memory_order_acq_rel,
                                     std::memory_order_relaxed)) {
    return PoolAccess(PoolAccess::Kind::Sequential, this);
  }
  PoolAccess access(PoolAccess::Kind::Locked, this);
  access.previous_mark_ = t_inside_pool;
  t_inside_pool = this;
  return access;
}

// Returns false if at least one job threw; the remaining indices run all the same. A nested call
// can't deadlock on busy workers, because the caller itself takes whatever indices nobody has
// claimed.
bool RenderPool::run_indexed(std::size_t count, const std::function<void(std::size_t)>& job) {
  if (count == 0) return true;
  auto batch = std::make_shared<render_pool_detail::Batch>();
  batch->job = &job;
  batch->count = count;
  batch->remaining.store(count, std::memory_order_relaxed);
  if (built() && count > 1) {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->queue.push_back(batch);
    }
    shared_->wake.notify_all();
  } else {
    batch->next = count;  // nobody else takes any; the loop below runs them all
    for (std::size_t i = 0; i < count; ++i) run_one(*batch, i);
    return !batch->failed.load(std::memory_order_relaxed);
  }
  // The caller works through its own batch, then waits for the indices others claimed.
  for (;;) {
    std::size_t index = 0;
    {
      std::lock_guard lock(shared_->mutex);
      if (batch->next >= batch->count) break;
      index = batch->next++;
      if (batch->next == batch->count) {
        std::erase(shared_->queue, batch);
      }
    }
    run_one(*batch, index);
  }
  for (std::size_t left = batch->remaining.load(std::memory_order_acquire); left != 0;
       left = batch->remaining.load(std::memory_order_acquire)) {
    batch->remaining.wait(left, std::memory_order_acquire);
  }
  return !batch->failed.load(std::memory_order_relaxed);
}

std::vector<std::string> RenderPool::thread_os_names() {
  if (!built()) return {};
  std::unique_lock lock(shared_->mutex);
  // ensure_built may return before the workers have run, so this waits until each has stored its
  // name.
  shared_->started_cv.wait(lock, [&] { return shared_->started == shared_->workers.size(); });
  return shared_->os_names;
}

std::unique_ptr<RenderPool> render_pool_config(std::uint64_t memory_ceiling) {
  return std::make_unique<RenderPool>(memory_ceiling);
}

// Inner bounds lie on multiples of block_length counted from zero, not from start. For start 300,
// end 1000, block_length 256 and two jobs, first_block is 1, blocks is 3, and the bounds are 300,
// 512 and 1000. block_length and jobs must be nonzero.
std::vector<std::uint64_t> render_block_bounds(std::uint64_t start, std::uint64_t end,
                                               std::uint64_t block_length, std::size_t jobs) {
  const std::uint64_t first_block = start / block_length;
  const std::uint64_t blocks = (end + block_length - 1) / block_length - first_block;
  std::vector<std::uint64_t> bounds(jobs + 1);
  bounds.front() = start;
  bounds.back() = end;
  for (std::size_t i = 1; i < jobs; ++i) {
    bounds[i] = (first_block + (static_cast<std::uint64_t>(i) * blocks) / jobs) * block_length;
  }
  return bounds;
}

namespace {

// Appending works only for interleaved samples, so planar pieces are refused, as are differing
// layouts or rates. pieces must not be empty, because front() is read first.
std::expected<pcm_core::AudioBuffer, EngineError> join_pieces(
    std::vector<pcm_core::AudioBuffer>& pieces) {
  pcm_core::AudioBuffer joined;
  joined.layout = pieces.front().layout;
  joined.sample_rate = pieces.front().sample_rate;
  joined.planar = false;
  std::size_t total = 0;
  for (const auto& piece : pieces) {
    if (piece.layout != joined.layout || piece.sample_rate != joined.sample_rate ||
        piece.planar) {
      return std::unexpected(EngineError::from(
          pcm_core::PcmError{pcm_core::PcmErrorKind::FormatMismatch}));
    }
    total += piece.samples.size();
  }
  joined.samples.reserve(total);
  for (const auto& piece : pieces) {
    joined.samples.insert(joined.samples.end(), piece.samples.begin(), piece.samples.end());
  }
  return joined;
}

}  // namespace

std::expected<pcm_core::AudioBuffer, EngineError> render_blocks(
    RenderPool& pool, const BlockDriver& driver, std::uint64_t start, std::uint64_t end,
    const sync_core::CancelToken& cancel) {
  if (is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
  const std::uint64_t length = driver.block_length;
  if (end <= start || length == 0) return driver.render(start, end);
  const std::uint64_t blocks = (end / length + (end % length != 0 ? 1 : 0)) - start / length;
  const std::uint64_t divisor = std::max<std::uint64_t>(driver.divisor, 1);
  // At most two jobs per thread, and at least divisor blocks per job on average: 4 threads, 10
  // blocks and divisor 2 give min(8, 5) = 5.
  const std::uint64_t jobs =
      std::min<std::uint64_t>(2 * static_cast<std::uint64_t>(pool.threads()), blocks / divisor);
  // The pieces and the joined buffer exist together in join_pieces, so samples are held twice. A
  // million stereo frames count as 16,000,000 bytes here.
  const pcm_core::u128 bytes = static_cast<pcm_core::u128>(end - start) * driver.channels * 8;
  if (jobs < 2 || bytes > pool.memory_ceiling()) return driver.render(start, end);
  PoolAccess access = acquire_render_pool(pool);
  if (!access.parallel()) return driver.render(start, end);

  const auto bounds = render_block_bounds(start, end, length, static_cast<std::size_t>(jobs));
  std::vector<std::optional<std::expected<pcm_core::AudioBuffer, EngineError>>> results(
      static_cast<std::size_t>(jobs));
  const bool ok = pool.run_indexed(results.size(), [&](std::size_t i) {
    results[i] = driver.render(bounds[i], bounds[i + 1]);
  });
  std::vector<pcm_core::AudioBuffer> pieces;
  pieces.reserve(results.size());
  for (auto& result : results) {
    if (!result.has_value()) {
      // Only a job that threw leaves no result.
      if (!ok && driver.worker_failure_is_io) {
        return std::unexpected(EngineError::from(project_core::io_error(
            project_core::IoErrorKind::Other, std::string(kRenderWorkerFailedText))));
      }
      return std::unexpected(EngineError::invalid_input(std::string(kRenderWorkerFailedText)));
    }
    // Slots are read in index order, so the error of the earliest range wins, whichever job failed
    // first.
    if (!result->has_value()) return std::unexpected(std::move(result->error()));
    pieces.push_back(std::move(**result));
  }
  if (is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
  return join_pieces(pieces);
}

std::expected<void, EngineError> render_fork_join(
    RenderPool& pool, const std::function<std::expected<void, EngineError>()>& lead,
    const std::function<std::expected<void, EngineError>()>& voice,
    const sync_core::CancelToken& cancel) {
  if (is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
  PoolAccess access = acquire_render_pool(pool);
  if (!access.parallel()) {
    auto first = lead();
    // Run in sequence, a failed lead skips voice; run in parallel, both are run and the lead's
    // error wins when both fail.
    if (!first) return first;
    return voice();
  }
  std::optional<std::expected<void, EngineError>> halves[2];
  const bool ok = pool.run_indexed(2, [&](std::size_t i) { halves[i] = i == 0 ? lead() : voice(); });
  if (!ok || !halves[0] || !halves[1]) {
    return std::unexpected(
        EngineError::from(project_core::io_error(project_core::IoErrorKind::Other,
                                                   std::string(kRenderWorkerFailedText))));
  }
  if (!*halves[0]) return *halves[0];
  return *halves[1];
}

}  // namespace merrow_engine
