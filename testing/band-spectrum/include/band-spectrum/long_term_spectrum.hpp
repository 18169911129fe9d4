// The long-term power spectrum of a signal: Hann-windowed blocks at half overlap through a
// radix-2 FFT, power per bin summed over the blocks. Shares no code with the product.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace band_spectrum {

// In place; the size is a power of two.
void fft(std::vector<std::complex<double>>& a);

// block_size / 2 + 1 bins; bin k is at k × rate / block_size. A signal shorter than one
// block gives all zeros.
std::vector<double> long_term_spectrum(std::span<const float> x, std::size_t block_size = 4096);

}  // namespace band_spectrum
