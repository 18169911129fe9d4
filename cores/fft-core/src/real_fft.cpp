#include "fft-core/real_fft.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

namespace fft_core {

namespace {

std::size_t bins_of(std::size_t size) noexcept { return size / 2 + 1; }

// FFTW's new-array functions need the alignment the plan was made on; plans are made on
// fftwf_malloc buffers, whose alignment class is 0.
bool plan_aligned(const void* p) noexcept {
  return fftwf_alignment_of(static_cast<float*>(const_cast<void*>(p))) == 0;
}

bool overlaps(const void* a, std::size_t a_bytes, const void* b, std::size_t b_bytes) noexcept {
  const auto a0 = reinterpret_cast<std::uintptr_t>(a);
  const auto b0 = reinterpret_cast<std::uintptr_t>(b);
  return a0 < b0 + b_bytes && b0 < a0 + a_bytes;
}

bool even_size_supported(std::size_t size) noexcept {
  return size % 2 == 0 && size >= kMinEvenFftSize && size <= kMaxEvenFftSize;
}

// fftwf_malloc'd planning buffer, freed when planning is done (the plan keeps no pointer
// to it: every execution passes its own arrays).
struct FftwBuffer {
  void* p;
  explicit FftwBuffer(std::size_t bytes) : p(fftwf_malloc(bytes)) {}
  ~FftwBuffer() { fftwf_free(p); }
  FftwBuffer(const FftwBuffer&) = delete;
  FftwBuffer& operator=(const FftwBuffer&) = delete;
};

enum class Direction : std::uint8_t { Forward, Inverse };

}  // namespace

namespace detail {

// Plans are made once per (direction, size) and kept for the life of the process: FFTW's
// planner is not thread-safe, and destroying a plan while another thread runs it would be
// a use after free. The cache is leaked on purpose so no static destructor tears it down.
struct PlanCache {
  std::mutex mutex;
  std::map<std::size_t, std::shared_ptr<const ForwardFft>> forward;
  std::map<std::size_t, std::shared_ptr<const InverseFft>> inverse;

  static PlanCache& instance() {
    static PlanCache* cache = new PlanCache;
    return *cache;
  }

  // Caller holds `mutex`.
  static fftwf_plan make_plan(Direction direction, std::size_t size) {
    const int n = static_cast<int>(size);
    FftwBuffer real(size * sizeof(float));
    FftwBuffer bins(bins_of(size) * sizeof(fftwf_complex));
    if (real.p == nullptr || bins.p == nullptr) return nullptr;
    if (direction == Direction::Forward) {
      return fftwf_plan_dft_r2c_1d(n, static_cast<float*>(real.p),
                                   static_cast<fftwf_complex*>(bins.p),
                                   FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
    }
    return fftwf_plan_dft_c2r_1d(n, static_cast<fftwf_complex*>(bins.p),
                                 static_cast<float*>(real.p), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
  }

  static std::expected<std::shared_ptr<const ForwardFft>, FftError> get_forward(std::size_t size) {
    PlanCache& cache = instance();
    const std::lock_guard lock(cache.mutex);
    if (auto it = cache.forward.find(size); it != cache.forward.end()) return it->second;
    fftwf_plan plan = make_plan(Direction::Forward, size);
    if (plan == nullptr) return std::unexpected(FftError{FftErrorKind::PlanFailed, size});
    std::shared_ptr<const ForwardFft> handle(new ForwardFft(plan, size));
    cache.forward.emplace(size, handle);
    return handle;
  }

  static std::expected<std::shared_ptr<const InverseFft>, FftError> get_inverse(std::size_t size) {
    PlanCache& cache = instance();
    const std::lock_guard lock(cache.mutex);
    if (auto it = cache.inverse.find(size); it != cache.inverse.end()) return it->second;
    fftwf_plan plan = make_plan(Direction::Inverse, size);
    if (plan == nullptr) return std::unexpected(FftError{FftErrorKind::PlanFailed, size});
    std::shared_ptr<const InverseFft> handle(new InverseFft(plan, size));
    cache.inverse.emplace(size, handle);
    return handle;
  }
};

}  // namespace detail

std::string FftError::display() const {
  const std::string n = std::to_string(size);
  switch (kind) {
    case FftErrorKind::UnsupportedSize:
      return "transform size " + n + " is not supported";
    case FftErrorKind::PlanFailed:
      return "could not plan a transform of size " + n;
    case FftErrorKind::BufferMismatch:
      return "buffer sizes do not fit a transform of size " + n;
  }
  return "transform of size " + n + " failed";
}

FftScratch::FftScratch(std::size_t size) : size_(size), real_(size), bins_(bins_of(size)) {}

std::expected<void, FftError> ForwardFft::run(std::span<const float> input,
                                              std::span<Complex> output,
                                              FftScratch& scratch) const noexcept {
  if (input.size() != size_ || output.size() != bins() || scratch.size() != size_) {
    return std::unexpected(FftError{FftErrorKind::BufferMismatch, size_});
  }
  // Out-of-place r2c with FFTW_PRESERVE_INPUT never writes its input, so an aligned
  // caller array can be passed as is; the cast only satisfies FFTW's signature.
  float* in = const_cast<float*>(input.data());
  const bool stage_in = !plan_aligned(in) || overlaps(input.data(), input.size_bytes(),
                                                      output.data(), output.size_bytes());
  if (stage_in) {
    std::copy(input.begin(), input.end(), scratch.real_.begin());
    in = scratch.real_.data();
  }
  const bool stage_out = !plan_aligned(output.data());
  Complex* out = stage_out ? scratch.bins_.data() : output.data();
  fftwf_execute_dft_r2c(plan_, in, reinterpret_cast<fftwf_complex*>(out));
  if (stage_out) std::copy(scratch.bins_.begin(), scratch.bins_.end(), output.begin());
  return {};
}

std::expected<void, FftError> InverseFft::run(std::span<const Complex> input,
                                              std::span<float> output,
                                              FftScratch& scratch) const noexcept {
  if (input.size() != bins() || output.size() != size_ || scratch.size() != size_) {
    return std::unexpected(FftError{FftErrorKind::BufferMismatch, size_});
  }
  // c2r destroys its input: always transform a copy.
  std::copy(input.begin(), input.end(), scratch.bins_.begin());
  const bool stage_out = !plan_aligned(output.data());
  float* out = stage_out ? scratch.real_.data() : output.data();
  fftwf_execute_dft_c2r(plan_, reinterpret_cast<fftwf_complex*>(scratch.bins_.data()), out);
  if (stage_out) std::copy(scratch.real_.begin(), scratch.real_.end(), output.begin());
  return {};
}

std::expected<std::shared_ptr<const ForwardFft>, FftError> plan_forward_fft(std::size_t size) {
  if (!even_size_supported(size)) {
    return std::unexpected(FftError{FftErrorKind::UnsupportedSize, size});
  }
  return detail::PlanCache::get_forward(size);
}

std::expected<std::shared_ptr<const InverseFft>, FftError> plan_inverse_fft(std::size_t size) {
  if (!even_size_supported(size)) {
    return std::unexpected(FftError{FftErrorKind::UnsupportedSize, size});
  }
  return detail::PlanCache::get_inverse(size);
}

std::expected<std::shared_ptr<const ForwardFft>, FftError> plan_forward_fft_any_size(
    std::size_t size) {
  if (size < 1 || size > kMaxAnyForwardFftSize) {
    return std::unexpected(FftError{FftErrorKind::UnsupportedSize, size});
  }
  return detail::PlanCache::get_forward(size);
}

}  // namespace fft_core
