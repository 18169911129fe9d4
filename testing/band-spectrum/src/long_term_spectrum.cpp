/*
 * An iterative radix-2 FFT and the block loop that feeds it. One complex buffer serves every
 * block: windowed samples go in, the transform replaces them by bins, and the squared magnitudes
 * join running sums. The sums are not divided by the block count, so they grow with the signal's
 * length.
 */
#include "band-spectrum/long_term_spectrum.hpp"

#include <cmath>
#include <numbers>
#include <utility>

namespace band_spectrum {

void fft(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  // Bit-reversed order: j counts with its carry running from the top bit down. For n = 8 it goes
  // 4, 2, 6, 1, 5, 3, 7 while i goes 1 to 7, and i < j swaps each pair just once.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> w(1.0, 0.0);
      for (std::size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k];
        const std::complex<double> v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
}

std::vector<double> long_term_spectrum(std::span<const float> x, std::size_t block_size) {
  std::vector<double> window(block_size);
  for (std::size_t i = 0; i < block_size; ++i) {
    window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                     static_cast<double>(block_size));
  }
  // Real input makes the upper bins mirror the lower ones, so the sums stop at block_size / 2.
  std::vector<double> power(block_size / 2 + 1, 0.0);
  std::vector<std::complex<double>> block(block_size);
  for (std::size_t at = 0; at + block_size <= x.size(); at += block_size / 2) {
    for (std::size_t i = 0; i < block_size; ++i) block[i] = window[i] * x[at + i];
    fft(block);
    for (std::size_t k = 0; k < power.size(); ++k) power[k] += std::norm(block[k]);
  }
  return power;
}

}  // namespace band_spectrum
