/*
 * Builds, caches and runs the polyphase filter. A cutoff selects a table of sub-phase rows;
 * render_frames then walks a read position through the input and blends two neighbouring rows for
 * each output frame. The inner loop is written once as always-inline templates and expanded inside
 * three entry points, so each is compiled for its own instruction set, and one is picked on first
 * use. Cached kernels are not modified, so rendering takes no lock; the mutex guards only the
 * cache list.
 */
#include "sinc_kernel.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <numbers>
#include <vector>

#include "pcm-core/numeric.hpp"

namespace resample_core::detail {

double sinc_cutoff_for_rates(std::uint32_t source_rate, std::uint32_t target_rate) noexcept {
  // 44100 to 48000 is capped at 1 and gives 0.95; 48000 to 24000 gives 0.475, below the Nyquist
  // frequency of the lower target rate.
  const double ratio = static_cast<double>(target_rate) / static_cast<double>(source_rate);
  return 0.95 * std::min(1.0, ratio);
}

namespace {

constexpr std::size_t kKernelAlign = 64;

// Memory from the aligned operator new[] must go back through the matching aligned delete; a plain
// delete[] would be undefined behaviour.
void free_aligned(float* p) { ::operator delete[](p, std::align_val_t{kKernelAlign}); }

// Blackman-Harris over x in [-128, 128], centred on 0.
double blackman_harris(double x) {
  // All terms add because x is measured from the centre: they sum to 1 at x = 0 and fall to
  // 0.00006 at x = -128 or 128.
  const double a = std::numbers::pi * x / 128.0;
  return 0.35875 + 0.48829 * std::cos(a) + 0.14128 * std::cos(2.0 * a) +
         0.01168 * std::cos(3.0 * a);
}

std::shared_ptr<const SincKernel> build_kernel(double cutoff) {
  auto kernel = std::make_shared<SincKernel>();
  kernel->cutoff = cutoff;
  // The unique_ptr takes ownership in the next statement, before anything else can throw.
  float* taps = static_cast<float*>(
      ::operator new[](kPhases * kTaps * sizeof(float), std::align_val_t{kKernelAlign}));
  kernel->taps = std::unique_ptr<float[], void (*)(float*)>(taps, free_aligned);

  double row[kTaps];
  for (std::size_t s = 0; s < kPhases; ++s) {
    double sum = 0.0;
    for (std::size_t j = 0; j < kTaps; ++j) {
      // Tap j of sub-phase s sits j - 127 - s/256 frames from the read position's centre.
      const double x = static_cast<double>(j) - 127.0 - static_cast<double>(s) / 256.0;
      const double y = cutoff * x;
      // The centre tap (j = 127 in row 0) has y = 0, where the quotient is undefined and the limit
      // is 1.
      const double sinc = y == 0.0 ? 1.0 : std::sin(std::numbers::pi * y) / (std::numbers::pi * y);
      const double w = blackman_harris(x);
      // The window is applied squared, which takes the outermost taps from 0.00006 down to about
      // 4e-9 of the centre.
      row[j] = cutoff * sinc * (w * w);
      sum += row[j];
    }
    // Unit gain at 0 Hz for every sub-phase, so a constant signal stays constant.
    for (std::size_t j = 0; j < kTaps; ++j) taps[s * kTaps + j] = static_cast<float>(row[j] / sum);
  }
  return kernel;
}

}  // namespace

std::shared_ptr<const SincKernel> sinc_kernel_for_cutoff(double cutoff) {
  // A handful of cutoffs serve a session (every upsampling shares 0.95), so keep the last
  // few; kernels are immutable and shared by reference.
  static std::mutex mutex;
  static std::vector<std::shared_ptr<const SincKernel>> cache;
  constexpr std::size_t kCacheSize = 8;
  {
    std::lock_guard lock(mutex);
    for (const auto& k : cache) {
      // The key is the exact bit pattern: the same pair of rates always computes the same cutoff,
      // so no tolerance is needed.
      if (std::bit_cast<std::uint64_t>(k->cutoff) == std::bit_cast<std::uint64_t>(cutoff)) {
        return k;
      }
    }
  }
  // Built without holding the lock, so a slow build does not hold up lookups of other cutoffs. Two
  // threads that miss together each build a kernel and append it.
  auto built = build_kernel(cutoff);
  std::lock_guard lock(mutex);
  // Drops the entry inserted first, whether or not it was used recently. Converters still holding
  // that kernel keep it alive through their shared_ptr.
  if (cache.size() >= kCacheSize) cache.erase(cache.begin());
  cache.push_back(built);
  return built;
}

namespace {

typedef float v16f __attribute__((vector_size(64)));

// Lanes folded pairwise in a fixed order: the same sum on every code path.
[[gnu::always_inline]] inline float reduce_lanes(const v16f& v) {
  float h[8];
  // Float addition is not associative, so the grouping here is part of the result; changing it
  // changes output bits.
  for (int l = 0; l < 8; ++l) h[l] = v[l] + v[l + 8];
  return ((h[0] + h[4]) + (h[2] + h[6])) + ((h[1] + h[5]) + (h[3] + h[7]));
}

// a = row_a . x[i..i+255], b = row_b . x[i+shift..], per channel, one pass over the rows.
template <std::size_t C, bool Shift>
[[gnu::always_inline]] inline void dot_rows(const float* row_a, const float* row_b,
                                            const float* const* x, std::size_t i, float* a,
                                            float* b) {
  v16f acc_a[C];
  v16f acc_b[C];
  for (std::size_t c = 0; c < C; ++c) {
    acc_a[c] = v16f{};
    acc_b[c] = v16f{};
  }
  for (std::size_t g = 0; g < kTaps; g += 16) {
    v16f ka;
    v16f kb;
    std::memcpy(&ka, row_a + g, sizeof ka);
    std::memcpy(&kb, row_b + g, sizeof kb);
    for (std::size_t c = 0; c < C; ++c) {
      v16f xa;
      // i can be any index, so the input is generally not 64-byte aligned; memcpy makes the load
      // valid at any address.
      std::memcpy(&xa, x[c] + i + g, sizeof xa);
      acc_a[c] += ka * xa;
      // Row 256 is row 0 moved one frame later, so b reads x[i+1..i+256]. This is the extra frame
      // that makes the support 257 rather than 256.
      if constexpr (Shift) {
        v16f xb;
        std::memcpy(&xb, x[c] + i + 1 + g, sizeof xb);
        acc_b[c] += kb * xb;
      } else {
        acc_b[c] += kb * xa;
      }
    }
  }
  for (std::size_t c = 0; c < C; ++c) {
    a[c] = reduce_lanes(acc_a[c]);
    b[c] = reduce_lanes(acc_b[c]);
  }
}

template <std::size_t C>
[[gnu::always_inline]] inline std::size_t render_body(const SincKernel& kernel,
                                                      const RenderInput& in, double step,
                                                      double& position, std::size_t max_frames,
                                                      const RenderOutput& out) {
  const double last = static_cast<double>(in.last_start);
  double pos = position;
  std::size_t n = 0;
  for (; n < max_frames; ++n) {
    const double next = pos + step;
    const double whole = std::floor(next);
    const double rel = whole - in.origin;
    // Written as a negated range test so that a NaN position also stops the loop.
    if (!(rel >= 0.0 && rel <= last)) break;
    const auto i = pcm_core::saturate_cast<std::size_t>(rel);
    // Position 10.3 gives 0.3 * 256 = 76.8, so s = 76 and f is about 0.8. The cap matters just
    // below an integer: at -1e-20, next - whole rounds to 1.0 and would give 256. Capped to 255
    // with f = 1, it yields row 0 one frame later, the kernel for position 0.
    const auto s = std::min<std::size_t>(
        pcm_core::saturate_cast<std::size_t>(std::floor((next - whole) * 256.0)), kPhases - 1);
    const double scaled = next * 256.0;
    const auto f = static_cast<float>(scaled - std::floor(scaled));
    float a[C];
    float b[C];
    if (s + 1 < kPhases) {
      dot_rows<C, false>(kernel.row(s), kernel.row(s + 1), in.channel, i, a, b);
    } else {
      dot_rows<C, true>(kernel.row(s), kernel.row(0), in.channel, i, a, b);
    }
    for (std::size_t c = 0; c < C; ++c) out.channel[c][n * out.stride] = a[c] + (b[c] - a[c]) * f;
    // Committed only after the frame is written, so a frame refused by the range test is tried
    // again at the same position in the next call.
    pos = next;
  }
  position = pos;
  return n;
}

[[gnu::always_inline]] inline std::size_t render_any(const SincKernel& kernel,
                                                     const RenderInput& in, double step,
                                                     double& position, std::size_t max_frames,
                                                     const RenderOutput& out) {
  // Any channel count other than 2 takes the mono path, so callers have to check the count
  // beforehand.
  if (in.channels == 2) return render_body<2>(kernel, in, step, position, max_frames, out);
  return render_body<1>(kernel, in, step, position, max_frames, out);
}

}  // namespace

std::size_t render_frames_baseline(const SincKernel& kernel, const RenderInput& in, double step,
                                   double& position, std::size_t max_frames,
                                   const RenderOutput& out) {
  return render_any(kernel, in, step, position, max_frames, out);
}

__attribute__((target("avx2"))) std::size_t render_frames_avx2(
    const SincKernel& kernel, const RenderInput& in, double step, double& position,
    std::size_t max_frames, const RenderOutput& out) {
  return render_any(kernel, in, step, position, max_frames, out);
}

__attribute__((target("avx512f"))) std::size_t render_frames_avx512(
    const SincKernel& kernel, const RenderInput& in, double step, double& position,
    std::size_t max_frames, const RenderOutput& out) {
  return render_any(kernel, in, step, position, max_frames, out);
}

bool cpu_has_avx2() noexcept { return __builtin_cpu_supports("avx2"); }
bool cpu_has_avx512() noexcept { return __builtin_cpu_supports("avx512f"); }

namespace {

RenderFn pick_render() noexcept {
  // Has to precede the feature queries when this might run before the runtime's own constructors
  // have filled in the CPU data.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return render_frames_avx512;
  if (__builtin_cpu_supports("avx2")) return render_frames_avx2;
  return render_frames_baseline;
}

}  // namespace

std::size_t render_frames(const SincKernel& kernel, const RenderInput& in, double step,
                          double& position, std::size_t max_frames, const RenderOutput& out) {
  // Initialised on the first call, and thread-safe as a function-local static; later calls go
  // straight through the pointer.
  static const RenderFn fn = pick_render();
  return fn(kernel, in, step, position, max_frames, out);
}

}  // namespace resample_core::detail
