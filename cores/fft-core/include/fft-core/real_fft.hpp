// Real FFT: the one place that talks to FFTW (single precision).
//
// A handle is a planned real-to-complex (`ForwardFft`) or complex-to-real (`InverseFft`)
// transform of one size N, with F = N/2 + 1 complex bins (integer division). Both are
// unnormalised: the forward transform is the plain sum, the inverse yields N times the
// signal. Handles come from a process-wide cache: the first request for a (direction, size)
// plans it under one lock with FFTW_ESTIMATE (the same plan, hence the same rounding, on
// every run); later requests get the same handle. Cached plans are never destroyed while
// the process runs.
//
// Threads: planning functions may be called from any thread (they serialise on the cache
// lock). A handle is read-only and `run` may be called on it from any number of threads at
// once, each with its own `FftScratch`. `run` never allocates and never locks.
//
// Buffers: callers pass plain spans. FFTW's new-array execution wants the alignment the
// plan was made with, so a misaligned (or, forward, overlapping) caller buffer is staged
// through the scratch; buffers from `AlignedVector` are used directly.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

struct fftwf_plan_s;  // FFTW's opaque plan

namespace fft_core {

namespace detail {
struct PlanCache;  // the process-wide plan cache (real_fft.cpp)
}

// A complex bin, laid out like fftwf_complex (real part, imaginary part).
using Complex = std::complex<float>;

// Allocator that hands out 64-byte aligned storage: enough for every SIMD width FFTW uses.
template <class T>
struct AlignedAllocator {
  using value_type = T;
  static constexpr std::size_t alignment = 64;

  AlignedAllocator() noexcept = default;
  template <class U>
  AlignedAllocator(const AlignedAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{alignment}));
  }
  void deallocate(T* p, std::size_t) noexcept {
    ::operator delete (p, std::align_val_t{alignment});
  }

  template <class U>
  friend bool operator==(const AlignedAllocator&, const AlignedAllocator<U>&) noexcept {
    return true;
  }
};

template <class T>
using AlignedVector = std::vector<T, AlignedAllocator<T>>;

// Even sizes that both directions accept.
inline constexpr std::size_t kMinEvenFftSize = 4;
inline constexpr std::size_t kMaxEvenFftSize = 65536;
// Largest size `plan_forward_fft_any_size` accepts (2^24 samples, 64 MiB per buffer):
// far beyond any analysis frame, and small enough that planning never runs out of memory.
inline constexpr std::size_t kMaxAnyForwardFftSize = std::size_t{1} << 24;

enum class FftErrorKind : std::uint8_t {
  UnsupportedSize,  // outside the range the planning call accepts
  PlanFailed,       // FFTW returned no plan, or its planning buffers could not be allocated
  BufferMismatch,   // a span or scratch passed to `run` does not fit the planned size
};

struct FftError {
  FftErrorKind kind;
  std::size_t size = 0;  // the transform size concerned
  // "transform size {size} is not supported", "could not plan a transform of size {size}",
  // "buffer sizes do not fit a transform of size {size}".
  std::string display() const;
  friend bool operator==(const FftError&, const FftError&) = default;
};

// Staging buffers for one transform size: N floats and F bins. One per thread and run.
class FftScratch {
 public:
  FftScratch() = default;
  explicit FftScratch(std::size_t size);
  std::size_t size() const noexcept { return size_; }

 private:
  std::size_t size_ = 0;
  AlignedVector<float> real_;
  AlignedVector<Complex> bins_;
  friend class ForwardFft;
  friend class InverseFft;
};

// Planned real-to-complex transform of size N.
class ForwardFft {
 public:
  std::size_t size() const noexcept { return size_; }
  std::size_t bins() const noexcept { return size_ / 2 + 1; }
  FftScratch make_scratch() const { return FftScratch(size_); }

  // output[k] = sum over i of input[i] x e^(-2 pi i k / N), k < F. Needs input.size() == N,
  // output.size() == F and a scratch of size N (else BufferMismatch). The input is not
  // changed, and may be read-only memory.
  std::expected<void, FftError> run(std::span<const float> input, std::span<Complex> output,
                                    FftScratch& scratch) const noexcept;

 private:
  ForwardFft(fftwf_plan_s* plan, std::size_t size) noexcept : plan_(plan), size_(size) {}
  fftwf_plan_s* plan_;
  std::size_t size_;
  friend struct detail::PlanCache;
};

// Planned complex-to-real transform of size N.
class InverseFft {
 public:
  std::size_t size() const noexcept { return size_; }
  std::size_t bins() const noexcept { return size_ / 2 + 1; }
  FftScratch make_scratch() const { return FftScratch(size_); }

  // output[i] = sum over the Hermitian extension of the F input bins, i.e. N times the
  // signal whose forward transform they are (the imaginary parts of bin 0 and, for even N,
  // bin N/2 are ignored). Needs input.size() == F, output.size() == N and a scratch of
  // size N (else BufferMismatch). The input is copied into the scratch first, so it stays
  // intact and may alias the output.
  std::expected<void, FftError> run(std::span<const Complex> input, std::span<float> output,
                                    FftScratch& scratch) const noexcept;

 private:
  InverseFft(fftwf_plan_s* plan, std::size_t size) noexcept : plan_(plan), size_(size) {}
  fftwf_plan_s* plan_;
  std::size_t size_;
  friend struct detail::PlanCache;
};

// Forward transform of an even size from 4 to 65536; UnsupportedSize otherwise.
std::expected<std::shared_ptr<const ForwardFft>, FftError> plan_forward_fft(std::size_t size);
// Inverse transform of an even size from 4 to 65536; UnsupportedSize otherwise.
std::expected<std::shared_ptr<const InverseFft>, FftError> plan_inverse_fft(std::size_t size);
// Forward transform of any size from 1 to kMaxAnyForwardFftSize (odd sizes too), for the
// magnitude spectrum; UnsupportedSize otherwise.
std::expected<std::shared_ptr<const ForwardFft>, FftError> plan_forward_fft_any_size(
    std::size_t size);

}  // namespace fft_core
