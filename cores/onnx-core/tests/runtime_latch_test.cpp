// The latch's states with a stand-in loader: what is loaded, when, and what is refused.
#include "runtime_latch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace runtime_latch_test {

const onnx_core::OnnxRuntimeIdentity kA{"/opt/merrow/lib/libonnxruntime.so.1.26.0",
                                        std::string(64, 'a'), 100};
const onnx_core::OnnxRuntimeIdentity kB{"/home/me/ort/libonnxruntime.so", std::string(64, 'b'),
                                        200};

// Counts its calls and returns a preset answer. True means the load created the environment, false
// means an environment was already there, and an error means the load failed.
struct Loader {
  std::atomic<int> calls{0};
  std::expected<bool, onnx_core::ModelRuntimeError> answer = true;

  // The returned function captures this, so the Loader must outlive it. It reads the answer when
  // it is called, so a test can change the outcome between two binds.
  onnx_core::RuntimeLoader fn() {
    return [this](const onnx_core::OnnxRuntimeIdentity&) {
      calls.fetch_add(1);
      return answer;
    };
  }
};

std::string latch_text(const std::expected<void, onnx_core::ModelRuntimeError>& r) {
  return r ? std::string("ok") : r.error().display();
}

TEST(OnnxRuntimeLatch, BindsOnceAndThenAcceptsOnlyTheSameIdentity) {
  onnx_core::OnnxRuntimeLatch latch;
  Loader loader;
  EXPECT_EQ(latch_text(latch.latch_and_load(kA, loader.fn())), "ok");
  EXPECT_EQ(loader.calls, 1);
  EXPECT_EQ(latch.bound(), kA);

  // The same identity, also under another spelling of its path, costs no second load.
  onnx_core::OnnxRuntimeIdentity respelt = kA;
  // The doubled and the trailing slash change the string but not the path's components, so this
  // still counts as the same identity.
  respelt.path = "/opt//merrow/lib/libonnxruntime.so.1.26.0/";
  EXPECT_EQ(latch_text(latch.latch_and_load(kA, loader.fn())), "ok");
  EXPECT_EQ(latch_text(latch.latch_and_load(respelt, loader.fn())), "ok");
  EXPECT_EQ(loader.calls, 1);

  // These two keep kA's path and change one other field each. They show that the path alone is not
  // enough, and their refusal names the same path twice.
  onnx_core::OnnxRuntimeIdentity other_hash = kA;
  other_hash.sha256 = std::string(64, 'c');
  onnx_core::OnnxRuntimeIdentity other_size = kA;
  other_size.bytes = 101;
  const std::string refused_a =
      "model runtime unavailable: ONNX Runtime is already bound to "
      "/opt/merrow/lib/libonnxruntime.so.1.26.0; refusing different exact library ";
  EXPECT_EQ(latch_text(latch.latch_and_load(kB, loader.fn())),
            refused_a + "/home/me/ort/libonnxruntime.so");
  EXPECT_EQ(latch_text(latch.latch_and_load(other_hash, loader.fn())),
            refused_a + "/opt/merrow/lib/libonnxruntime.so.1.26.0");
  EXPECT_EQ(latch_text(latch.latch_and_load(other_size, loader.fn())),
            refused_a + "/opt/merrow/lib/libonnxruntime.so.1.26.0");
  // Still one: the refusals are decided before the loader is called.
  EXPECT_EQ(loader.calls, 1);
}

TEST(OnnxRuntimeLatch, AFailedLoadLatchesThePathAndMayBeRetried) {
  onnx_core::OnnxRuntimeLatch latch;
  Loader loader;
  loader.answer = std::unexpected(onnx_core::ModelRuntimeError::unavailable("load failed"));
  EXPECT_EQ(latch_text(latch.latch_and_load(kA, loader.fn())),
            "model runtime unavailable: load failed");
  // The path is latched even though nothing was bound, because a failed load may already have left
  // its mark on the process. From here on another library is refused, while the same one may be
  // tried again.
  EXPECT_EQ(latch.latched_path(), kA.path);
  EXPECT_FALSE(latch.bound().has_value());

  EXPECT_EQ(latch_text(latch.latch_and_load(kB, loader.fn())),
            "model runtime unavailable: ONNX Runtime library path is already latched to "
            "/opt/merrow/lib/libonnxruntime.so.1.26.0; refusing different exact library "
            "/home/me/ort/libonnxruntime.so");
  // The refusal of kB did not reach the loader; the single call is the failed load of kA.
  EXPECT_EQ(loader.calls, 1);

  // Same path again: loads again, and this time it works.
  loader.answer = true;
  EXPECT_EQ(latch_text(latch.latch_and_load(kA, loader.fn())), "ok");
  EXPECT_EQ(loader.calls, 2);
  EXPECT_EQ(latch.bound(), kA);
}

TEST(OnnxRuntimeLatch, AnEnvironmentCreatedElsewhereBindsNothing) {
  onnx_core::OnnxRuntimeLatch latch;
  Loader loader;
  // False is a successful call with an unwelcome result: the library loaded, but its environment
  // was not created by this load. The latch must turn that into an error and keep the path.
  loader.answer = false;
  EXPECT_EQ(latch_text(latch.latch_and_load(kA, loader.fn())),
            "model runtime unavailable: ONNX Runtime was initialized outside the exact runtime "
            "boundary before /opt/merrow/lib/libonnxruntime.so.1.26.0");
  EXPECT_FALSE(latch.bound().has_value());
  EXPECT_EQ(latch.latched_path(), kA.path);
}

// The exception does not escape latch_and_load; it comes back as the poison error. Unlike a load
// that returns an error, it cannot be retried, not even with the same identity.
TEST(OnnxRuntimeLatch, AFailureWhileHoldingTheLockPoisonsItForGood) {
  onnx_core::OnnxRuntimeLatch latch;
  Loader fine;
  const onnx_core::RuntimeLoader throwing = [](const onnx_core::OnnxRuntimeIdentity&)
      -> std::expected<bool, onnx_core::ModelRuntimeError> {
    throw std::runtime_error("failed half-way");
  };
  const std::string poisoned =
      "model runtime unavailable: exact ONNX Runtime ownership lock was poisoned";
  EXPECT_EQ(latch_text(latch.latch_and_load(kA, throwing)), poisoned);
  EXPECT_TRUE(latch.poisoned());
  EXPECT_EQ(latch_text(latch.latch_and_load(kA, fine.fn())), poisoned);
  EXPECT_EQ(latch_text(latch.latch_and_load(kB, fine.fn())), poisoned);
  // A poisoned latch refuses before it gets to the loader.
  EXPECT_EQ(fine.calls, 0);
}

TEST(OnnxRuntimeLatch, ConcurrentBindsLoadExactlyOnce) {
  onnx_core::OnnxRuntimeLatch latch;
  std::atomic<int> loads{0};
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  const onnx_core::RuntimeLoader slow = [&](const onnx_core::OnnxRuntimeIdentity&)
      -> std::expected<bool, onnx_core::ModelRuntimeError> {
    // fetch_add returns the previous value, so anything but 0 means another thread is still inside
    // the loader.
    if (inside.fetch_add(1) != 0) overlapped = true;
    // The pause keeps the first load running long enough for the other threads to arrive while it
    // is in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    loads.fetch_add(1);
    inside.fetch_sub(1);
    return true;
  };
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // One thread loads; the other seven find kA already bound and succeed without loading, which
      // gives 1 load and 8 successes.
      if (latch.latch_and_load(kA, slow)) ok.fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(ok, 8);
  EXPECT_FALSE(overlapped);
}

TEST(PoisonMutex, OnlyAnUnwindingHolderPoisons) {
  onnx_core::PoisonMutex m;
  {
    auto g = m.lock();
    ASSERT_TRUE(g.has_value());
  }
  EXPECT_FALSE(m.poisoned());
  // A holder that takes the lock while another exception is already in flight (in a
  // destructor during unwinding) and leaves normally does not poison it.
  struct LocksInDestructor {
    onnx_core::PoisonMutex& m;
    ~LocksInDestructor() { auto g = m.lock(); }
  };
  try {
    // d is destroyed while "unrelated" unwinds, so its guard is taken and released with that
    // exception in flight throughout. A guard that asked merely whether an exception is in flight
    // would poison here.
    LocksInDestructor d{m};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(m.poisoned());
  try {
    // This time the exception starts after the lock was taken and unwinds through the guard, which
    // is what poisons the mutex.
    auto g = m.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.poisoned());
  // Once poisoned, lock() returns no guard, so callers must check the result before relying on it.
  EXPECT_FALSE(m.lock().has_value());
}

}  // namespace runtime_latch_test
