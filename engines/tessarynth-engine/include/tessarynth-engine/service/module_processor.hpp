// The interface every rack module processor implements, as a table of operations: how it
// wants its signal (mono, stereo, either), configure from the module's plain values,
// in-place processing, its gain reduction and band readout, and reset.
//
// Threads: a processor belongs to the prepared chain that owns it. Configure, process and
// reset neither allocate, lock nor wait; every buffer is allocated when it is built.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "sync-core/nonblocking.hpp"
#include "tessarynth-engine/domain/module_catalog.hpp"

namespace tessarynth_engine {

enum class ModuleLayout : std::uint8_t { Mono = 0, Stereo = 1, Either = 2 };

struct BandReading {
  float frequency_hz = 0.0F;
  float reduction_db = 0.0F;
  friend bool operator==(const BandReading&, const BandReading&) = default;
};
using BandReadout = std::array<BandReading, 4>;

using ModuleValueSpan = std::span<const float, kMaxModuleParameters>;

struct ModuleProcessorOps {
  ModuleLayout layout;
  void (*configure)(void* state, ModuleValueSpan values, const ModuleDescriptor& descriptor) noexcept MERROW_NONBLOCKING;
  void (*process_mono)(void* state, std::span<float> buffer) noexcept MERROW_NONBLOCKING;
  void (*process_stereo)(void* state, std::span<float> left, std::span<float> right) noexcept MERROW_NONBLOCKING;
  float (*gain_reduction_db)(const void* state) noexcept MERROW_NONBLOCKING;
  BandReadout (*band_readout)(const void* state) noexcept MERROW_NONBLOCKING;
  void (*reset)(void* state) noexcept MERROW_NONBLOCKING;
  void (*destroy)(void* state) noexcept;
};

// Owns one kernel's state and dispatches through its operations. Every operation but
// destroy runs on the audio thread: none may throw, allocate, lock or wait.
class ModuleProcessor {
 public:
  ModuleProcessor() = default;
  ModuleProcessor(const ModuleProcessorOps* ops, void* state) noexcept : ops_(ops), state_(state) {}
  ModuleProcessor(ModuleProcessor&& other) noexcept
      : ops_(std::exchange(other.ops_, nullptr)), state_(std::exchange(other.state_, nullptr)) {}
  ModuleProcessor& operator=(ModuleProcessor&& other) noexcept {
    if (this != &other) {
      release();
      ops_ = std::exchange(other.ops_, nullptr);
      state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
  }
  ModuleProcessor(const ModuleProcessor&) = delete;
  ModuleProcessor& operator=(const ModuleProcessor&) = delete;
  ~ModuleProcessor() { release(); }

  explicit operator bool() const noexcept { return ops_ != nullptr; }
  ModuleLayout layout() const noexcept { return ops_->layout; }
  void configure(ModuleValueSpan values, const ModuleDescriptor& descriptor) noexcept MERROW_NONBLOCKING {
    ops_->configure(state_, values, descriptor);
  }
  void process_mono(std::span<float> buffer) noexcept MERROW_NONBLOCKING { ops_->process_mono(state_, buffer); }
  void process_stereo(std::span<float> left, std::span<float> right) noexcept MERROW_NONBLOCKING {
    ops_->process_stereo(state_, left, right);
  }
  float gain_reduction_db() const noexcept MERROW_NONBLOCKING { return ops_->gain_reduction_db(state_); }
  BandReadout band_readout() const noexcept MERROW_NONBLOCKING { return ops_->band_readout(state_); }
  void reset() noexcept MERROW_NONBLOCKING { ops_->reset(state_); }
  // The kernel's own state, for tests and meters that know its type.
  void* state() const noexcept { return state_; }

 private:
  void release() noexcept {
    if (ops_ != nullptr) ops_->destroy(state_);
    ops_ = nullptr;
    state_ = nullptr;
  }
  const ModuleProcessorOps* ops_ = nullptr;
  void* state_ = nullptr;
};

// The processor of a kind, built for a rate (raised to at least 8000 Hz) with its build
// settings; the chain configures it afterwards.
ModuleProcessor build_module_processor(ModuleKind kind, float sample_rate);

// Kernel utilities shared by the module processors.
// The stored value of `key`; an off-at-default parameter at its default reads 0; an
// unknown key reads 0.
float module_value(ModuleValueSpan values, const ModuleDescriptor& descriptor, std::string_view key) noexcept;
// The same for the parameter at `index` of the descriptor's list (kernels find their keys'
// indices once, when they are built); an index outside the list reads 0.
float module_value_at(ModuleValueSpan values, const ModuleDescriptor& descriptor,
                      std::size_t index) noexcept MERROW_NONBLOCKING;
// Rounded half away from zero and saturated; NaN gives 0.
std::int32_t choice_index(float value) noexcept;
// exp(-1 / (ms x rate / 1000)); one-pole smoothing is y = (1 - c) x + c y.
float time_coefficient(float ms, float rate) noexcept;

// The note of the scale (0 chromatic, 1 major, 2 minor, 3 pentatonic; others chromatic) in
// the key (0 = C) nearest a detected MIDI note; the lower of two equally near.
float nearest_scale_note(float detected, std::int32_t key, std::int32_t scale) noexcept;
// Whether a whole MIDI note belongs to the scale in the key.
bool scale_has_note(float note, std::int32_t key, std::int32_t scale) noexcept;
// The pitch corrector's pull from a detected MIDI note toward `note`, eased by humanize for
// small deviations, at most 3.5 semitones either way.
float note_correction_semitones(float note, float detected, float humanize) noexcept;
// The same toward the nearest note of the scale.
float pitch_correction_semitones(float detected, std::int32_t key, std::int32_t scale, float humanize) noexcept;

// The pitch corrector's delay at a rate (raised to at least 8000 Hz): half its shifter
// window plus the taps' two samples, 26 ms / 2 + 2 samples at every rate. Its output keeps
// this delay at any mix, so a host that compensates it keeps the voice in time.
std::uint32_t pitch_corrector_latency_samples(float sample_rate) noexcept;

}  // namespace tessarynth_engine
