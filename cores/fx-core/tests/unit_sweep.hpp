// The robustness sweep every effect unit passes: {min, default, max} parameters x
// {silence, noise, full-scale square, impulse} x every admitted rate gives finite output,
// and neither the per-block update nor the per-frame tick allocates.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "fx_signals.hpp"

namespace fx_core::test_support {

inline constexpr std::array<float, 6> kSweepRates{8000.0F, 44100.0F, 48000.0F, 96000.0F, 192000.0F, 384000.0F};

enum class SweepSignal { Silence, Noise, Square, Impulse };

inline std::pair<float, float> sweep_input(SweepSignal signal, std::uint64_t frame, Noise& noise) {
  switch (signal) {
    case SweepSignal::Silence:
      return {0.0F, 0.0F};
    case SweepSignal::Noise:
      return {noise.next(), noise.next()};
    case SweepSignal::Square: {
      const float v = (frame / 50) % 2 == 0 ? 1.0F : -1.0F;
      return {v, -v};
    }
    case SweepSignal::Impulse:
      return frame == 0 ? std::pair{1.0F, 1.0F} : std::pair{0.0F, 0.0F};
  }
  return {0.0F, 0.0F};
}

// `make(params, rate)` builds a unit; `update(unit, params)` and `frame(unit, l, r) -> pair`
// drive it. Each case runs 16 blocks of 256 frames with an update before each block.
template <std::size_t N, class Make, class Update, class Frame>
void robustness_sweep(std::span<const std::array<double, N>> parameter_sets, Make make,
                      Update update, Frame frame) {
  for (const float rate : kSweepRates) {
    for (const auto& params : parameter_sets) {
      for (const SweepSignal signal :
           {SweepSignal::Silence, SweepSignal::Noise, SweepSignal::Square, SweepSignal::Impulse}) {
        SCOPED_TRACE(::testing::Message() << "rate " << rate << " signal " << static_cast<int>(signal)
                                          << " first parameter " << params[0]);
        auto unit = make(std::span<const double, N>(params), rate);
        Noise noise(7);
        bool finite = true;
        const std::uint64_t before = alloc_guard::audio_section_violations();
        {
          alloc_guard::AudioSection section;
          std::uint64_t n = 0;
          for (int block = 0; block < 16; ++block) {
            update(unit, std::span<const double, N>(params));
            for (int i = 0; i < 256; ++i, ++n) {
              const auto [l, r] = sweep_input(signal, n, noise);
              const auto [ol, orr] = frame(unit, l, r);
              finite = finite && std::isfinite(ol) && std::isfinite(orr);
            }
          }
        }
        EXPECT_TRUE(finite);
        EXPECT_EQ(alloc_guard::audio_section_violations(), before);
      }
    }
  }
}

}  // namespace fx_core::test_support
