// The prepared chain: the audio engine of one plug-in instance. Built once per sample
// rate with a processor for every module kind (in the chain or not), a 1024-frame mono
// scratch buffer, the master section and the shared meter readouts. Applying a rack copies
// its chain order and enabled flags and configures every processor; processing runs a
// stereo buffer in place through the enabled modules in chain order and the master section.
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
// Threads: the chain belongs to whoever holds the instance's engine lock. Processing,
// applying and resetting allocate nothing, take no locks and never wait. The meter readouts
// are shared by reference count; the chain writes them at the end of each block and readers
// copy them under the same engine lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "fx-core/units/master_section.hpp"
#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth-engine/service/module_processor.hpp"

namespace tessarynth_engine {

inline constexpr std::size_t kChainBlockFrames = 1024;

struct MeterReadouts {
  BandReadout bands{};  // the resonance suppressor's, while it is enabled in the chain
  float input_db = -60.0F;
  float output_db = -60.0F;
  float peak_db = -60.0F;
  float reduction_db = 0.0F;
  bool clipping = false;
};

struct ProcessorSlot {
  ModuleProcessor processor;
  ModuleLayout layout = ModuleLayout::Mono;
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
};

// Rate raised to at least 8000 Hz; the rack is applied and the chain reset.
PreparedChain prepare_engine_chain(std::uint32_t sample_rate, const RackState& rack);
void apply_rack_to_chain(PreparedChain& chain, const RackState& rack);
// In place over min(left, right) frames; 0 frames changes nothing.
void process_prepared_chain(PreparedChain& chain, std::span<float> left, std::span<float> right);
// Every time-varying state back to where preparing left it (modulation phases, delay lines,
// reverb tanks, envelopes, the pitch detector's history, meters' clip hold): the same input
// then gives the same output bit for bit. Allocates nothing.
void reset_prepared_chain(PreparedChain& chain);
// 384 while the applied guard mode is true peak, else 0.
std::uint32_t chain_latency_samples(const PreparedChain& chain);
std::shared_ptr<MeterReadouts> share_meter_readouts(const PreparedChain& chain);
MeterReadouts read_meter_readouts(const MeterReadouts& readouts);

}  // namespace tessarynth_engine
