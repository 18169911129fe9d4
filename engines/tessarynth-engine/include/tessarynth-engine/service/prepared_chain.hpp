// The prepared chain: the audio engine of one plug-in instance. Built once per sample
// rate with a processor for every module kind (in the chain or not), a 1024-frame mono
// scratch buffer, the master section and the shared meter readouts. Applying a rack copies
// its chain order and enabled flags and hands each module its values; processing runs a
// stereo buffer in place through the enabled modules in chain order and the master section.
//
// Values: a module whose values did not change is not reconfigured. An enabled module's
// continuous values glide toward new ones (one-pole, kGlideMs) and the module is
// reconfigured every kGlideFrames frames while they move, so gains, mixes and filter
// settings change without steps; choices jump. A module outside the chain or switched off
// takes new values at once, and so does every module, and the master level, while the chain
// has processed nothing since it was prepared or reset: values set while no audio ran take
// effect at the first sample.
//
// Signal: the input is folded to its mid signal (L+R)/2; mono modules run on it once; the
// signal becomes stereo at the first stereo module (a mono module after that makes both
// channels equal again). Blocks are cut at 1024 frames.
//
// Bad input: the input and every module's and the master section's output are bounded the
// way fx-core's effect graph bounds audio (non-finite to 0, within +-1e6). A module or the
// master section that produced a non-finite sample, or whose state went non-finite, is reset
// at the end of that block, so one bad block never poisons the blocks after it.
//
// Threads: the chain belongs to the thread that processes it (the audio thread). Processing,
// applying and resetting allocate nothing, take no locks and never wait. The meter readouts
// are shared by reference count; the chain writes them at the end of each block and only
// its own thread copies them. Each enabled module's meter describes the block's signal as it
// entered that module; a module the chain did not run reads at rest.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "fx-core/units/master_section.hpp"
#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth-engine/service/module_processor.hpp"

namespace tessarynth_engine {

inline constexpr std::size_t kChainBlockFrames = 1024;
// Frames between two glide steps (and reconfigurations) of a module whose values move.
inline constexpr std::size_t kGlideFrames = 16;
// The glide's time constant.
inline constexpr double kGlideMs = 20.0;

inline constexpr std::size_t kModuleAnalysisValues = 8;

// One module's readings for its screen: the peak of the signal going into it (dBFS, held at
// -60), its gain reduction (dB), and an analysis block; the resonance suppressor's is its
// four strongest live cuts as (Hz, dB) pairs.
struct ModuleMeter {
  float input_db = -60.0F;
  float reduction_db = 0.0F;
  std::array<float, kModuleAnalysisValues> analysis{};
  bool has_analysis = false;
};

struct MeterReadouts {
  BandReadout bands{};  // the resonance suppressor's, while it is enabled in the chain
  float input_db = -60.0F;
  float output_db = -60.0F;
  float peak_db = -60.0F;
  float reduction_db = 0.0F;
  bool clipping = false;
  std::array<ModuleMeter, kModuleCount> modules{};  // by kind index
  // Frames processed since the chain was built, wrapping; never reset, so a reader that sees
  // it move knows audio ran in between.
  std::uint64_t frames_total = 0;
};

struct ProcessorSlot {
  ModuleProcessor processor;
  ModuleLayout layout = ModuleLayout::Mono;
};

// A module's values as its processor was last configured with them, and where they go.
struct ModuleGlide {
  std::array<float, kMaxModuleParameters> current{};
  std::array<float, kMaxModuleParameters> target{};
  std::uint32_t continuous = 0;  // bit i: value i glides (the others jump)
  bool moving = false;
};

struct PreparedChain {
  std::array<ProcessorSlot, kModuleCount> processors;
  std::array<float, kChainBlockFrames> scratch{};
  fx_core::MasterSection master;
  std::shared_ptr<MeterReadouts> meters;
  std::size_t active_len = kModuleCount;
  std::uint64_t frames_processed = 0;
  std::uint64_t clip_hold_until = 0;
  float sample_rate = 48000.0F;
  std::array<bool, kModuleCount> enabled{};
  std::array<ModuleKind, kModuleCount> order{};
  std::array<ModuleGlide, kModuleCount> glides{};
  double glide_step = 1.0;  // the glide factor of a whole kGlideFrames step
  // The pitch corrector's delay, counted in the chain's latency when it was on in the chain
  // at preparation or has been switched on since. While counted, switching it off leaves the
  // same delay in its place (a ring kept filled with its input), so the output stays where
  // the host compensates it until the host activates the plug-in again.
  std::uint32_t pitch_latency = 0;
  bool pitch_latency_counted = false;
  std::vector<float> pitch_hold_left{}, pitch_hold_right{};
  std::size_t pitch_hold_index = 0;
  // How many of the latest frames that went into the hold were silent (at most its length):
  // at its length, the hold keeps nothing that could be heard.
  std::size_t pitch_hold_quiet = 0;
  // Whether the corrector's delay may start counting. While not, a corrector switched on
  // stays out of the signal (it is not run), so the output keeps the latency the host was
  // told until the host has read the figure that holds the delay.
  bool pitch_admitted = true;
};

// Rate raised to at least 8000 Hz; the rack is applied and the chain reset.
PreparedChain prepare_engine_chain(std::uint32_t sample_rate, const RackState& rack);
void apply_rack_to_chain(PreparedChain& chain, const RackState& rack) noexcept MERROW_NONBLOCKING;
// The parts of apply_rack_to_chain one changed parameter reaches: the chain order and
// enabled flags, one module's values, the master section.
void apply_rack_switches_to_chain(PreparedChain& chain, const RackState& rack) noexcept MERROW_NONBLOCKING;
void apply_module_values_to_chain(PreparedChain& chain, ModuleKind kind,
                                  const ModuleValues& values) noexcept MERROW_NONBLOCKING;
void apply_master_to_chain(PreparedChain& chain, const MasterState& master) noexcept MERROW_NONBLOCKING;
// In place over min(left, right) frames; 0 frames changes nothing.
void process_prepared_chain(PreparedChain& chain, std::span<float> left,
                            std::span<float> right) noexcept MERROW_NONBLOCKING;
// Every time-varying state back to where preparing left it (modulation phases, delay lines,
// reverb tanks, envelopes, the pitch detector's history, meters' clip hold) and gliding
// values on their targets: the same input then gives the same output bit for bit.
// Allocates nothing.
void reset_prepared_chain(PreparedChain& chain) noexcept MERROW_NONBLOCKING;
// 384 while the applied guard mode is true peak, else 0; plus the pitch corrector's delay
// once it is counted: from the preparation when the corrector was on then, else from the
// first block it runs in after its delay was admitted.
std::uint32_t chain_latency_samples(const PreparedChain& chain);
// The corrector's delay is counted but no longer needed (the corrector off or out of the
// chain) and dropping it loses nothing: the hold keeps only silence, or the signal no longer
// passes through it.
bool pitch_delay_releasable(const PreparedChain& chain) noexcept MERROW_NONBLOCKING;
// Stops holding the corrector's delay: the signal leaves its place at once, and the chain's
// latency no longer counts it (until the corrector is switched on again).
void release_pitch_delay(PreparedChain& chain) noexcept MERROW_NONBLOCKING;
// Whether the pitch corrector is in the rack's chain and on: its delay then counts.
bool pitch_counts_in_latency(const RackState& rack) noexcept;
// The latency a chain prepared now for `rack` at `sample_rate` would have: 384 for a true-peak
// guard, plus the pitch corrector's delay while it is on in the chain.
std::uint32_t rack_latency_samples(const RackState& rack, std::uint32_t sample_rate) noexcept;
std::shared_ptr<MeterReadouts> share_meter_readouts(const PreparedChain& chain);
MeterReadouts read_meter_readouts(const MeterReadouts& readouts);

}  // namespace tessarynth_engine
