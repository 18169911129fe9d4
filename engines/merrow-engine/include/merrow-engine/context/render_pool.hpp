// The engine's render pool: a fixed set of named threads ("pitch-render-0" ...) that run
// fork-join pairs and indexed jobs for offline renders, built once on first use.
//
// Size: the available parallelism capped at 6; 1 when the system does not report it, and
// a pool of fewer than 2 threads is never built (every render runs on its caller).
//
// Admission: one outer parallel operation at a time. `acquire_render_pool` takes the busy
// flag with a compare-exchange and never waits: a caller that finds it taken works
// sequentially. Work that already runs inside the pool (on a pool thread, or on the thread
// that holds the flag) is marked thread-locally and gets `InPool`, so the flag is never
// re-entered by its holder and nested splits share the threads.
//
// Jobs: `run_indexed` hands job indices out to the pool threads and to the calling thread,
// which works too, and returns when every index is done; a caller only ever waits for jobs
// that some thread is already running, so nested use cannot deadlock. A job that throws is
// reported as a failure, never propagated across threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "merrow-engine/domain/engine_error.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

inline constexpr std::size_t kRenderPoolMaxThreads = 6;
inline constexpr std::string_view kRenderWorkerFailedText = "audio rendering worker failed";

// "pitch-render-" and the decimal index.
std::string render_thread_name(std::size_t index);

// min(available, 6), or 1 when the system reports nothing (absent or 0).
std::size_t render_pool_thread_count(std::optional<std::size_t> available) noexcept;

// What std::thread reports, absent when it reports 0.
std::optional<std::size_t> system_available_parallelism() noexcept;

class RenderPool;

// The outcome of acquire_render_pool. Holds the busy flag while it lives when Locked.
class PoolAccess {
 public:
  enum class Kind : std::uint8_t { Sequential, Locked, InPool };

  PoolAccess(PoolAccess&& other) noexcept;
  PoolAccess& operator=(PoolAccess&&) = delete;
  PoolAccess(const PoolAccess&) = delete;
  PoolAccess& operator=(const PoolAccess&) = delete;
  ~PoolAccess();

  Kind kind() const noexcept { return kind_; }
  bool parallel() const noexcept { return kind_ != Kind::Sequential; }
  RenderPool* pool() const noexcept { return pool_; }

 private:
  friend class RenderPool;
  PoolAccess(Kind kind, RenderPool* pool) noexcept : kind_(kind), pool_(pool) {}
  Kind kind_;
  RenderPool* pool_;
  const RenderPool* previous_mark_ = nullptr;  // the thread's mark before a Locked access
};

class RenderPool {
 public:
  // `available` stands for the system's report (tests pass their own).
  explicit RenderPool(std::uint64_t memory_ceiling,
                      std::optional<std::size_t> available = system_available_parallelism());
  RenderPool(const RenderPool&) = delete;
  RenderPool& operator=(const RenderPool&) = delete;
  ~RenderPool();  // stops and joins the threads

  std::size_t threads() const noexcept { return threads_; }
  std::uint64_t memory_ceiling() const noexcept { return memory_ceiling_; }
  // Whether the threads exist (built by the first acquire with threads() >= 2).
  bool built() const noexcept;

  PoolAccess acquire();

  // Runs job(i) for every i in [0, count), on the pool threads and the caller; true when no
  // job threw. Without threads (never built) everything runs on the caller. Call it only
  // while holding a Locked or InPool access, so one outer operation uses the pool at a time.
  bool run_indexed(std::size_t count, const std::function<void(std::size_t)>& job);

  // The OS names of the pool threads as the kernel reports them, in index order (waits for
  // the threads to have started). Empty when the pool is not built.
  std::vector<std::string> thread_os_names();

  struct Shared;

 private:
  friend class PoolAccess;
  void ensure_built();

  const std::size_t threads_;
  const std::uint64_t memory_ceiling_;
  std::once_flag build_once_;
  std::atomic<bool> built_{false};
  std::atomic<bool> busy_{false};
  std::shared_ptr<Shared> shared_;
};

// Same as constructing a RenderPool (the thread count from the system).
std::unique_ptr<RenderPool> render_pool_config(std::uint64_t memory_ceiling);
inline PoolAccess acquire_render_pool(RenderPool& pool) { return pool.acquire(); }

// Piece boundaries s(0) = start < s(1) < ... < s(jobs) = end for a range touching `blocks`
// blocks of length L (block boundaries at multiples of L).
std::vector<std::uint64_t> render_block_bounds(std::uint64_t start, std::uint64_t end,
                                               std::uint64_t block_length, std::size_t jobs);

// A block driver: the block length L, the divisor D and the renderer of one piece.
struct BlockDriver {
  std::uint64_t block_length = 0;
  std::uint64_t divisor = 1;
  std::size_t channels = 1;
  std::function<std::expected<pcm_core::AudioBuffer, EngineError>(std::uint64_t start,
                                                                  std::uint64_t end)>
      render;
  bool worker_failure_is_io = true;  // a job that throws becomes "audio rendering worker failed"
};

// Renders [start, end) in ordered pieces on the pool when that pays and fits in the memory
// ceiling, otherwise sequentially; joins the pieces in order.
std::expected<pcm_core::AudioBuffer, EngineError> render_blocks(RenderPool& pool,
                                                                const BlockDriver& driver,
                                                                std::uint64_t start,
                                                                std::uint64_t end,
                                                                const sync_core::CancelToken& cancel);

// Runs two halves as a fork-join pair on the pool (or one after the other when the pool is
// not available); the first failure in order lead, voice wins. The voice half runs only
// after a successful lead on the sequential route.
std::expected<void, EngineError> render_fork_join(
    RenderPool& pool, const std::function<std::expected<void, EngineError>()>& lead,
    const std::function<std::expected<void, EngineError>()>& voice,
    const sync_core::CancelToken& cancel);

}  // namespace merrow_engine
