#include "tessarynth-engine/service/prepared_chain.hpp"

#include <algorithm>
#include <cmath>

#include "fx-core/graph/sample_bound.hpp"
#include "pcm-core/decibel.hpp"

namespace tessarynth_engine {
namespace {

// Meter readings in dB, held at -60.
float meter_db(float level) noexcept { return pcm_core::gain_to_db_floored(level, -60.0F); }

// Largest |x|; NaN never replaces a number already held.
float peak_of(std::span<const float> samples) {
  float peak = 0.0F;
  for (float x : samples) {
    const float a = std::abs(x);
    if (a > peak) peak = a;
  }
  return peak;
}

void fold_to_mid(std::span<const float> left, std::span<const float> right, std::span<float> mid) {
  for (std::size_t j = 0; j < mid.size(); ++j) mid[j] = (left[j] + right[j]) * 0.5F;
}

// The chain's input: bounded as the effect graph bounds its input, so a non-finite sample
// becomes 0 and a huge one stays where the modules' arithmetic cannot overflow.
void fold_input_to_mid(std::span<const float> left, std::span<const float> right, std::span<float> mid) {
  for (std::size_t j = 0; j < mid.size(); ++j) {
    mid[j] = (fx_core::bounded_sample(left[j]) + fx_core::bounded_sample(right[j])) * 0.5F;
  }
}

// Bounds a stage's output the same way; true when it held a non-finite sample. The stage's
// input was bounded, so only its own state can have made one.
bool bound_output(std::span<float> x) noexcept {
  bool non_finite = false;
  for (float& v : x) {
    non_finite = non_finite || !std::isfinite(v);
    v = fx_core::bounded_sample(v);
  }
  return non_finite;
}

void spread_to_both(std::span<const float> mono, std::span<float> left, std::span<float> right) {
  std::copy(mono.begin(), mono.end(), left.begin());
  std::copy(mono.begin(), mono.end(), right.begin());
}

void process_block(PreparedChain& chain, std::span<float> left, std::span<float> right) {
  const std::size_t m = left.size();
  const std::span<float> mid(chain.scratch.data(), m);
  fold_input_to_mid(left, right, mid);
  const float input_db = meter_db(peak_of(mid));

  bool stereo = false;
  float reduction = 0.0F;
  for (std::size_t p = 0; p < chain.active_len; ++p) {
    const ModuleKind kind = chain.order[p];
    const std::size_t k = kind_index(kind);
    if (k >= kModuleCount || !chain.enabled[k]) continue;
    ProcessorSlot& slot = chain.processors[k];
    bool poisoned = false;
    if (!stereo) {
      if (slot.layout == ModuleLayout::Stereo) {
        spread_to_both(mid, left, right);
        slot.processor.process_stereo(left, right);
        poisoned = bound_output(left) | bound_output(right);
        stereo = true;
      } else {
        slot.processor.process_mono(mid);
        poisoned = bound_output(mid);
      }
    } else if (slot.layout == ModuleLayout::Mono) {
      fold_to_mid(left, right, mid);
      slot.processor.process_mono(mid);
      poisoned = bound_output(mid);
      spread_to_both(mid, left, right);
    } else {
      slot.processor.process_stereo(left, right);
      poisoned = bound_output(left) | bound_output(right);
    }
    // A module whose state went non-finite would stay so for good: it starts afresh.
    if (poisoned) slot.processor.reset();
    const float r = slot.processor.gain_reduction_db();
    if (r > reduction) reduction = r;
  }
  if (!stereo) spread_to_both(mid, left, right);

  fx_core::master_gain_process(chain.master, left, right);
  const fx_core::MasterDynamicsReading reading = fx_core::master_dynamics_process(chain.master, left, right, false);
  if (bound_output(left) | bound_output(right)) fx_core::master_section_reset(chain.master);

  const float output_db = meter_db(std::max(peak_of(left), peak_of(right)));
  chain.frames_processed += m;
  const float peak_db = reading.true_peak_present != 0 ? meter_db(reading.true_peak) : output_db;
  if (peak_db >= -0.1F) {
    const auto rate = static_cast<std::uint64_t>(chain.sample_rate);
    chain.clip_hold_until = chain.frames_processed + (rate * 1500 / 8) / 125;
  }
  const float master_reduction = -meter_db(reading.smallest_gain);
  if (master_reduction > reduction) reduction = master_reduction;

  MeterReadouts& meters = *chain.meters;
  meters.bands = chain.enabled[kind_index(ModuleKind::ResonanceSuppressor)]
                     ? chain.processors[kind_index(ModuleKind::ResonanceSuppressor)].processor.band_readout()
                     : BandReadout{};
  meters.input_db = input_db;
  meters.output_db = output_db;
  meters.peak_db = peak_db;
  meters.reduction_db = reduction;
  meters.clipping = chain.frames_processed < chain.clip_hold_until;
}

}  // namespace

PreparedChain prepare_engine_chain(std::uint32_t sample_rate, const RackState& rack) {
  const float rate = static_cast<float>(std::max<std::uint32_t>(sample_rate, 8000));
  PreparedChain chain{.processors = {},
                      .scratch = {},
                      .master = fx_core::master_section_new(rate),
                      .meters = std::make_shared<MeterReadouts>(),
                      .active_len = kModuleCount,
                      .frames_processed = 0,
                      .clip_hold_until = 0,
                      .sample_rate = rate,
                      .enabled = {},
                      .order = {}};
  for (std::size_t k = 0; k < kModuleCount; ++k) {
    chain.processors[k].processor = build_module_processor(kind_at(k), rate);
    chain.processors[k].layout = chain.processors[k].processor.layout();
    chain.order[k] = kind_at(k);
  }
  apply_rack_to_chain(chain, rack);
  reset_prepared_chain(chain);
  return chain;
}

void apply_rack_to_chain(PreparedChain& chain, const RackState& rack) {
  chain.enabled.fill(false);
  chain.active_len = rack_chain_len(rack.chain);
  for (std::size_t i = 0; i < chain.active_len; ++i) {
    const ModuleKind kind = rack.chain.kinds[i];
    chain.order[i] = kind;
    if (kind_index(kind) < kModuleCount) chain.enabled[kind_index(kind)] = module_values(rack, kind).enabled;
  }
  for (std::size_t k = 0; k < kModuleCount; ++k) {
    const ModuleDescriptor& descriptor = module_descriptor(kind_at(k));
    chain.processors[k].processor.configure(ModuleValueSpan(rack.modules[k].values), descriptor);
  }
  const float level = rack.master.level_db;
  const float gain = std::isfinite(level) ? pcm_core::db_to_gain(level) : 0.0F;
  fx_core::PeakGuardSettings guard = rack.master.guard;
  fx_core::master_guard_configure(chain.master, rack.master.limiter, guard, gain);
}

void process_prepared_chain(PreparedChain& chain, std::span<float> left, std::span<float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  for (std::size_t at = 0; at < n; at += kChainBlockFrames) {
    const std::size_t m = std::min(kChainBlockFrames, n - at);
    process_block(chain, left.subspan(at, m), right.subspan(at, m));
  }
}

void reset_prepared_chain(PreparedChain& chain) {
  for (ProcessorSlot& slot : chain.processors) slot.processor.reset();
  fx_core::master_section_reset(chain.master);
  chain.frames_processed = 0;
  chain.clip_hold_until = 0;
  chain.meters->bands = BandReadout{};
}

std::uint32_t chain_latency_samples(const PreparedChain& chain) {
  return chain.master.settings.mode != fx_core::GuardMode::Live ? 384U : 0U;
}

std::shared_ptr<MeterReadouts> share_meter_readouts(const PreparedChain& chain) { return chain.meters; }

MeterReadouts read_meter_readouts(const MeterReadouts& readouts) { return readouts; }

}  // namespace tessarynth_engine
