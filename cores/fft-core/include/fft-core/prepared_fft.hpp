// Prepared FFT: a radix-2 complex transform whose work can be spread over many calls.
//
// `prepare_fft` builds the plan of one power-of-two size N once (twiddle tables and the
// bit-reversal swap list); `fft_transform_step` then transforms re + i im in place, doing
// at most `budget` work units per call (one unit is one swap or one butterfly) and
// remembering where it stopped in an `FftProgress`. A complete transform costs
// P + (N/2) log2 N units, P the number of swap pairs. The result is the unscaled forward
// transform X[k] = sum x[n] e^(-2 pi i k n / N) in natural order. Splitting one transform
// over many calls gives bit-identical output to doing it in one call.
//
// Threads: a plan is read-only after preparation and may be shared. The step never
// allocates, locks or waits; it runs on the audio thread of the resonance analyser.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace fft_core {

struct FftSwap {
  std::uint32_t i = 0;
  std::uint32_t j = 0;
};

struct PreparedFft {
  std::uint64_t size = 0;
  std::vector<float> cosine;  // N - 1 entries, stage blocks from h = N/2 down to h = 1
  std::vector<float> sine;
  std::vector<FftSwap> swaps;  // i < j = bit-reversal of i, increasing i
};

struct FftProgress {
  std::uint64_t swaps_done = 0;
  std::uint64_t half_size = 0;  // 0 before the first stage (treated as 1)
  std::uint64_t butterfly = 0;
};

enum class PreparedFftErrorKind : std::uint8_t {
  NotPowerOfTwo,   // N < 2 or not a power of two
  TooLarge,        // log2 N > 32
  LengthMismatch,  // work arrays not of length N
  OutOfMemory,
};

struct PreparedFftError {
  PreparedFftErrorKind kind = PreparedFftErrorKind::NotPowerOfTwo;
};

// "FFT size must be a power of two >= 2", "FFT size must fit the bit-reversal table",
// "FFT work arrays must hold the transform size", "out of memory preparing an FFT".
std::string display(const PreparedFftError& error);

// Swap pairs of a size: (N - 2^ceil(log2 N / 2)) / 2; N must be a power of two >= 2.
std::uint64_t fft_swap_pair_count(std::uint64_t size);

std::expected<PreparedFft, PreparedFftError> prepare_fft(std::uint64_t size);

// Performs at most `budget` units; true once the transform is complete. Arrays of another
// length than the plan's are refused (nothing is touched, false is returned).
bool fft_transform_step(const PreparedFft& plan, std::span<float> re, std::span<float> im,
                        FftProgress& progress, std::uint64_t budget) noexcept;

}  // namespace fft_core
