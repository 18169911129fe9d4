// The one polyphase windowed-sinc kernel behind every rate conversion of this component
// (whole buffer, windows, playback preparation), and its inner loop.
//
// 256 taps, 256 sub-phases per input frame, linear blend between neighbouring
// sub-phases. Output frame at read position p: i = floor(p), s = sub-phase of p,
// a = row s over frames i..i+255, b = row s+1 over the same frames (row 256 is row 0 one
// frame later), out = a + (b - a) * f with f the fraction of p * 256 between sub-phases.
// The dot products sum tap j into lane j % 16 and reduce the lanes in a fixed order, so a
// frame gets the same bits whichever code path (baseline, AVX2, AVX-512) computes it and
// however a conversion is split into calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace resample_core::detail {

inline constexpr std::size_t kTaps = 256;
inline constexpr std::size_t kPhases = 256;
// Input frames one output frame reads: 256 taps plus one for the blend toward row 256.
inline constexpr std::size_t kSupport = kTaps + 1;
// Zero frames before the signal: the first read position is -128.
inline constexpr std::size_t kHalfTaps = kTaps / 2;

struct SincKernel {
  double cutoff = 0.0;  // fraction of the input's Nyquist frequency
  // kPhases rows of kTaps floats, 64-byte aligned.
  std::unique_ptr<float[], void (*)(float*)> taps{nullptr, nullptr};

  const float* row(std::size_t phase) const noexcept { return taps.get() + phase * kTaps; }
};

// 0.95 x min(1, target / source) of the input's Nyquist frequency.
double sinc_cutoff_for_rates(std::uint32_t source_rate, std::uint32_t target_rate) noexcept;

// The kernel for a cutoff, from a small process-wide cache of immutable kernels (building
// one takes a few milliseconds). Thread-safe. Throws std::bad_alloc.
std::shared_ptr<const SincKernel> sinc_kernel_for_cutoff(double cutoff);

// Channel vectors one render call reads. Vector index 0 is input frame `origin`; every
// frame read must lie in [0, last_start + kSupport).
struct RenderInput {
  const float* channel[2] = {nullptr, nullptr};
  std::size_t channels = 1;  // 1 or 2
  double origin = 0.0;       // input frame of index 0 (an integer)
  std::size_t last_start = 0;  // largest admissible first-tap index
};

// Where rendered frames go: frame n of channel c at channel[c][n * stride].
struct RenderOutput {
  float* channel[2] = {nullptr, nullptr};
  std::size_t stride = 1;
};

// Renders output frames one after another: each adds `step` to `position` (the read
// position of the previous frame) and evaluates the kernel there. Stops after
// `max_frames`, or before the first frame whose first tap index floor(position) - origin
// falls outside [0, last_start]; `position` is left at the last rendered frame's.
// Returns the number of frames rendered.
using RenderFn = std::size_t (*)(const SincKernel& kernel, const RenderInput& input,
                                 double step, double& position, std::size_t max_frames,
                                 const RenderOutput& output);

// The fastest variant this CPU runs. All variants give identical bits.
std::size_t render_frames(const SincKernel& kernel, const RenderInput& input, double step,
                          double& position, std::size_t max_frames, const RenderOutput& output);

// The variants themselves, for tests that compare them. Call the AVX ones only where
// cpu_has_avx2() / cpu_has_avx512() say so.
std::size_t render_frames_baseline(const SincKernel&, const RenderInput&, double, double&,
                                   std::size_t, const RenderOutput&);
std::size_t render_frames_avx2(const SincKernel&, const RenderInput&, double, double&,
                               std::size_t, const RenderOutput&);
std::size_t render_frames_avx512(const SincKernel&, const RenderInput&, double, double&,
                                 std::size_t, const RenderOutput&);
bool cpu_has_avx2() noexcept;
bool cpu_has_avx512() noexcept;

}  // namespace resample_core::detail
