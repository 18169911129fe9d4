// Shared pieces of the module kernels: the f32 biquad in direct form I, the designs the
// kernels use, and the glue that turns a kernel type into a processor's operation table.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>
#include <cmath>
#include <numbers>
#include <span>

#include "fx-core/graph/graph_filters.hpp"
#include "fx-core/primitives/biquad.hpp"
#include "pcm-core/decibel.hpp"
#include "tessarynth-engine/service/module_processor.hpp"

namespace tessarynth_engine::kernel {

struct Coefficients {
  float b0 = 1.0F, b1 = 0.0F, b2 = 0.0F, a1 = 0.0F, a2 = 0.0F;
};

struct History {
  float x1 = 0.0F, x2 = 0.0F, y1 = 0.0F, y2 = 0.0F;
};

inline float biquad(const Coefficients& c, History& h, float x) noexcept {
  const float y = c.b0 * x + c.b1 * h.x1 + c.b2 * h.x2 - c.a1 * h.y1 - c.a2 * h.y2;
  h.x2 = h.x1;
  h.x1 = x;
  h.y2 = h.y1;
  h.y1 = y;
  return y;
}

inline Coefficients to_f32(const fx_core::BiquadCoefficients64& c) noexcept {
  return {static_cast<float>(c.b0), static_cast<float>(c.b1), static_cast<float>(c.b2), static_cast<float>(c.a1),
          static_cast<float>(c.a2)};
}

inline Coefficients lowpass(double f, double rate, double q) { return to_f32(fx_core::design_lowpass(f, rate, q)); }
inline Coefficients highpass(double f, double rate, double q) { return to_f32(fx_core::design_highpass(f, rate, q)); }
inline Coefficients peaking(double f, double gain_db, double rate, double q) {
  return to_f32(fx_core::design_peaking(f, gain_db, rate, q));
}
inline Coefficients low_shelf(double f, double gain_db, double rate, double q) {
  return to_f32(fx_core::design_low_shelf(f, gain_db, rate, q));
}
inline Coefficients high_shelf(double f, double gain_db, double rate, double q) {
  return to_f32(fx_core::design_high_shelf(f, gain_db, rate, q));
}

// Band-pass with a 0 dB peak.
inline Coefficients bandpass(double f, double rate, double q) {
  rate = std::max(rate, 8000.0);
  f = std::clamp(f, 20.0, 0.45 * rate);
  q = std::max(q, 0.1);
  const double w = 2.0 * std::numbers::pi * f / rate;
  const double alpha = std::sin(w) / (2.0 * q);
  const double a0 = 1.0 + alpha;
  return {static_cast<float>(alpha / a0), 0.0F, static_cast<float>(-alpha / a0),
          static_cast<float>(-2.0 * std::cos(w) / a0), static_cast<float>((1.0 - alpha) / a0)};
}

// A kernel's parameters, found by key once when the kernel is built; configuring then reads
// them by position with module_value's rule (an undeclared key reads 0).
template <std::size_t N>
struct ModuleKeys {
  std::array<std::size_t, N> index{};
  ModuleKeys(ModuleKind kind, const std::array<std::string_view, N>& keys) {
    const ModuleDescriptor& d = module_descriptor(kind);
    for (std::size_t i = 0; i < N; ++i) index[i] = find_parameter_spec(d, keys[i]).value_or(kMaxModuleParameters);
  }
  float operator()(ModuleValueSpan v, const ModuleDescriptor& d, std::size_t key) const noexcept MERROW_NONBLOCKING {
    return module_value_at(v, d, index[key]);
  }
};

inline float clampf(float v, float lo, float hi) noexcept { return std::min(std::max(v, lo), hi); }

// The kernels' gain of a level: 0 when not finite (a NaN or overflowing control).
inline float db_gain(float db) noexcept {
  const float g = pcm_core::db_to_gain(db);
  return std::isfinite(g) ? g : 0.0F;
}

inline float sanitize_sample(float x) noexcept { return std::isfinite(x) ? clampf(x, -2.0F, 2.0F) : 0.0F; }

inline BandReadout no_bands(const void*) noexcept MERROW_NONBLOCKING { return {}; }
inline float no_reduction(const void*) noexcept MERROW_NONBLOCKING { return 0.0F; }
inline void no_mono(void*, std::span<float>) noexcept MERROW_NONBLOCKING {}
inline void no_stereo(void*, std::span<float>, std::span<float>) noexcept MERROW_NONBLOCKING {}

template <class K>
void destroy(void* state) noexcept {
  delete static_cast<K*>(state);
}

template <class K>
void configure(void* state, ModuleValueSpan values, const ModuleDescriptor& d) noexcept MERROW_NONBLOCKING {
  static_cast<K*>(state)->configure(values, d);
}

template <class K>
void reset(void* state) noexcept MERROW_NONBLOCKING {
  static_cast<K*>(state)->reset();
}

// A kernel whose state can go non-finite without its output showing it (a gain held at
// its floor by a NaN envelope) says so through `state_finite()`, checked once a block; the
// chain catches the others by their output.
template <class K>
void recover(K& kernel) {
  if constexpr (requires { kernel.state_finite(); }) {
    if (!kernel.state_finite()) kernel.reset();
  }
}

template <class K>
void mono(void* state, std::span<float> buffer) noexcept MERROW_NONBLOCKING {
  static_cast<K*>(state)->process_mono(buffer);
  recover(*static_cast<K*>(state));
}

template <class K>
void stereo(void* state, std::span<float> left, std::span<float> right) noexcept MERROW_NONBLOCKING {
  static_cast<K*>(state)->process_stereo(left, right);
  recover(*static_cast<K*>(state));
}

template <class K>
float reduction(const void* state) noexcept MERROW_NONBLOCKING {
  return static_cast<const K*>(state)->gain_reduction_db();
}

template <class K>
BandReadout bands(const void* state) noexcept MERROW_NONBLOCKING {
  return static_cast<const K*>(state)->band_readout();
}

// The operation tables of a kernel that runs on one channel or on a pair, without a gain
// reduction or band readout.
template <class K>
inline constexpr ModuleProcessorOps mono_ops{ModuleLayout::Mono, &configure<K>, &mono<K>,  &no_stereo,
                                             &no_reduction,      &no_bands,     &reset<K>, &destroy<K>};
template <class K>
inline constexpr ModuleProcessorOps stereo_ops{ModuleLayout::Stereo, &configure<K>, &no_mono,  &stereo<K>,
                                               &no_reduction,        &no_bands,     &reset<K>, &destroy<K>};

}  // namespace tessarynth_engine::kernel
