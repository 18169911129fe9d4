#include "tessarynth-engine/service/prepared_chain.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fx-core/graph/graph_filters.hpp"
#include "fx-core/graph/sample_bound.hpp"
#include "pcm-core/decibel.hpp"

namespace tessarynth_engine {
namespace {

bool same_values(const std::array<float, kMaxModuleParameters>& a,
                 const std::array<float, kMaxModuleParameters>& b) noexcept {
  return std::memcmp(a.data(), b.data(), sizeof(a)) == 0;
}

void configure_current(PreparedChain& chain, std::size_t k) noexcept MERROW_NONBLOCKING {
  chain.processors[k].processor.configure(ModuleValueSpan(chain.glides[k].current), module_descriptor(kind_at(k)));
}

void land(PreparedChain& chain, std::size_t k) noexcept MERROW_NONBLOCKING {
  ModuleGlide& g = chain.glides[k];
  g.current = g.target;
  g.moving = false;
  configure_current(chain, k);
}

// One glide step of a module's values by `factor`; a value that stalls short of its target
// lands on it, so a glide ends on exactly the values asked for.
void step_glide(ModuleGlide& g, double factor) noexcept MERROW_NONBLOCKING {
  bool moving = false;
  for (std::size_t i = 0; i < kMaxModuleParameters; ++i) {
    float next = g.target[i];
    if ((g.continuous >> i) & 1u) {
      next = static_cast<float>(fx_core::smooth_toward(g.current[i], g.target[i], factor));
      if (next == g.current[i] || !std::isfinite(next)) next = g.target[i];
    }
    g.current[i] = next;
    moving = moving || std::memcmp(&next, &g.target[i], sizeof next) != 0;
  }
  g.moving = moving;
}

// Runs module k over `frames` frames through `run(at, n)`: at once while its values rest,
// in pieces of kGlideFrames with a glide step and a reconfiguration before each while they
// move.
template <class Run>
void run_module(PreparedChain& chain, std::size_t k, std::size_t frames, Run&& run) noexcept MERROW_NONBLOCKING {
  ModuleGlide& g = chain.glides[k];
  if (!g.moving) {
    run(std::size_t{0}, frames);
    return;
  }
  for (std::size_t at = 0; at < frames; at += kGlideFrames) {
    const std::size_t n = std::min(kGlideFrames, frames - at);
    if (g.moving) {
      const double factor = n == kGlideFrames ? chain.glide_step
                                              : fx_core::glide_coefficient(kGlideMs, chain.sample_rate / static_cast<float>(n));
      step_glide(g, factor);
      configure_current(chain, k);
    }
    run(at, n);
  }
}

// Nothing processed since the preparation or the last reset: values set while no audio ran
// take effect at the first sample, so a render right after a change is the render every
// later one is.
bool chain_at_rest(const PreparedChain& chain) noexcept { return chain.frames_processed == 0; }

void set_module_targets(PreparedChain& chain, std::size_t k, const ModuleValues& values,
                        bool glide) noexcept MERROW_NONBLOCKING {
  ModuleGlide& g = chain.glides[k];
  if (same_values(values.values, g.target)) return;
  g.target = values.values;
  // Only a module the chain runs, and runs now, needs a glide; the others take their values
  // at once.
  if (glide && chain.enabled[k] && !chain_at_rest(chain)) {
    g.moving = true;
  } else {
    land(chain, k);
  }
}

// Meter readings in dB, held at -60.
float meter_db(float level) noexcept { return pcm_core::gain_to_db_floored(level, -60.0F); }

// Largest |x|; NaN never replaces a number already held.
float peak_of(std::span<const float> samples) noexcept {
  float peak = 0.0F;
  for (float x : samples) {
    const float a = std::abs(x);
    if (a > peak) peak = a;
  }
  return peak;
}

void fold_to_mid(std::span<const float> left, std::span<const float> right, std::span<float> mid) noexcept {
  for (std::size_t j = 0; j < mid.size(); ++j) mid[j] = (left[j] + right[j]) * 0.5F;
}

// The chain's input: bounded as the effect graph bounds its input, so a non-finite sample
// becomes 0 and a huge one stays where the modules' arithmetic cannot overflow.
void fold_input_to_mid(std::span<const float> left, std::span<const float> right,
                       std::span<float> mid) noexcept {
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

// Both channels bounded, whatever the first held; true when either held a non-finite sample.
bool bound_both(std::span<float> left, std::span<float> right) noexcept {
  const bool left_non_finite = bound_output(left);
  const bool right_non_finite = bound_output(right);
  return left_non_finite || right_non_finite;
}

void spread_to_both(std::span<const float> mono, std::span<float> left, std::span<float> right) noexcept {
  std::copy(mono.begin(), mono.end(), left.begin());
  std::copy(mono.begin(), mono.end(), right.begin());
}

// The module's readings for this block; `input_peak` is what went into it.
ModuleMeter module_meter(const ModuleProcessor& processor, ModuleKind kind, float input_peak) noexcept MERROW_NONBLOCKING {
  ModuleMeter meter;
  meter.input_db = meter_db(input_peak);
  meter.reduction_db = processor.gain_reduction_db();
  if (kind == ModuleKind::ResonanceSuppressor) {
    const BandReadout bands = processor.band_readout();
    for (std::size_t i = 0; i < bands.size(); ++i) {
      meter.analysis[2 * i] = bands[i].frequency_hz;
      meter.analysis[2 * i + 1] = bands[i].reduction_db;
    }
    meter.has_analysis = true;
  }
  return meter;
}

// The pitch corrector's place while its delay is counted: its input always goes into the
// hold ring; while it is off, the signal leaves the ring as late as the corrector would have
// made it.
void hold_pitch_delay(PreparedChain& chain, bool stereo, std::span<float> mid, std::span<float> left,
                      std::span<float> right, bool replace) noexcept MERROW_NONBLOCKING {
  const std::size_t length = chain.pitch_hold_left.size();
  if (length == 0) return;
  // Below -120 dBFS: nothing anyone hears is lost when such a hold is dropped.
  constexpr float kQuiet = 1e-6F;
  std::size_t at = chain.pitch_hold_index;
  for (std::size_t j = 0; j < mid.size(); ++j) {
    float& l = stereo ? left[j] : mid[j];
    float& r = stereo ? right[j] : mid[j];
    const float delayed_l = chain.pitch_hold_left[at];
    const float delayed_r = chain.pitch_hold_right[at];
    chain.pitch_hold_left[at] = l;
    chain.pitch_hold_right[at] = r;
    const bool quiet = std::fabs(l) <= kQuiet && std::fabs(r) <= kQuiet;
    chain.pitch_hold_quiet = quiet ? std::min(chain.pitch_hold_quiet + 1, length) : 0;
    if (replace) {
      l = delayed_l;
      if (stereo) r = delayed_r;
    }
    at = at + 1 == length ? 0 : at + 1;
  }
  chain.pitch_hold_index = at;
}

void process_block(PreparedChain& chain, std::span<float> left, std::span<float> right) noexcept MERROW_NONBLOCKING {
  const std::size_t m = left.size();
  const std::span<float> mid(chain.scratch.data(), m);
  fold_input_to_mid(left, right, mid);
  const float input_db = meter_db(peak_of(mid));
  MeterReadouts& meters = *chain.meters;
  meters.modules.fill(ModuleMeter{});

  bool stereo = false;
  float reduction = 0.0F;
  for (std::size_t p = 0; p < chain.active_len; ++p) {
    const ModuleKind kind = chain.order[p];
    const std::size_t k = kind_index(kind);
    // Switched on after the preparation: once admitted, its delay counts from now on, and
    // while it is off again the hold keeps the signal as late, so the latency stays what the
    // host was told.
    if (kind == ModuleKind::Pitch && k < kModuleCount && chain.enabled[k] && !chain.pitch_latency_counted &&
        !chain.pitch_hold_left.empty()) {
      if (!chain.pitch_admitted) continue;  // kept out until its delay is admitted
      chain.pitch_latency_counted = true;
    }
    if (kind == ModuleKind::Pitch && chain.pitch_latency_counted && k < kModuleCount) {
      hold_pitch_delay(chain, stereo, mid, left, right, !chain.enabled[k]);
    }
    if (k >= kModuleCount || !chain.enabled[k]) continue;
    ProcessorSlot& slot = chain.processors[k];
    const auto mono = [&](std::size_t at, std::size_t n) { slot.processor.process_mono(mid.subspan(at, n)); };
    const auto both = [&](std::size_t at, std::size_t n) {
      slot.processor.process_stereo(left.subspan(at, n), right.subspan(at, n));
    };
    bool poisoned = false;
    float input_peak = 0.0F;
    if (!stereo) {
      input_peak = peak_of(mid);
      if (slot.layout == ModuleLayout::Stereo) {
        spread_to_both(mid, left, right);
        run_module(chain, k, m, both);
        poisoned = bound_both(left, right);
        stereo = true;
      } else {
        run_module(chain, k, m, mono);
        poisoned = bound_output(mid);
      }
    } else if (slot.layout == ModuleLayout::Mono) {
      fold_to_mid(left, right, mid);
      input_peak = peak_of(mid);
      run_module(chain, k, m, mono);
      poisoned = bound_output(mid);
      spread_to_both(mid, left, right);
    } else {
      input_peak = std::max(peak_of(left), peak_of(right));
      run_module(chain, k, m, both);
      poisoned = bound_both(left, right);
    }
    // A module whose state went non-finite would stay so for good: it starts afresh.
    if (poisoned) slot.processor.reset();
    meters.modules[k] = module_meter(slot.processor, kind, input_peak);
    const float r = meters.modules[k].reduction_db;
    if (r > reduction) reduction = r;
  }
  if (!stereo) spread_to_both(mid, left, right);

  fx_core::master_gain_process(chain.master, left, right);
  const fx_core::MasterDynamicsReading reading = fx_core::master_dynamics_process(chain.master, left, right, false);
  if (bound_both(left, right)) fx_core::master_section_reset(chain.master);

  const float output_db = meter_db(std::max(peak_of(left), peak_of(right)));
  chain.frames_processed += m;
  const float peak_db = reading.true_peak_present != 0 ? meter_db(reading.true_peak) : output_db;
  if (peak_db >= -0.1F) {
    const auto rate = static_cast<std::uint64_t>(chain.sample_rate);
    chain.clip_hold_until = chain.frames_processed + (rate * 1500 / 8) / 125;
  }
  const float master_reduction = -meter_db(reading.smallest_gain);
  if (master_reduction > reduction) reduction = master_reduction;

  meters.bands = chain.enabled[kind_index(ModuleKind::ResonanceSuppressor)]
                     ? chain.processors[kind_index(ModuleKind::ResonanceSuppressor)].processor.band_readout()
                     : BandReadout{};
  meters.input_db = input_db;
  meters.output_db = output_db;
  meters.peak_db = peak_db;
  meters.reduction_db = reduction;
  meters.clipping = chain.frames_processed < chain.clip_hold_until;
  meters.frames_total += m;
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
  chain.glide_step = fx_core::glide_coefficient(kGlideMs, rate / static_cast<float>(kGlideFrames));
  for (std::size_t k = 0; k < kModuleCount; ++k) {
    chain.processors[k].processor = build_module_processor(kind_at(k), rate);
    chain.processors[k].layout = chain.processors[k].processor.layout();
    chain.order[k] = kind_at(k);
    const ModuleDescriptor& descriptor = module_descriptor(kind_at(k));
    ModuleGlide& g = chain.glides[k];
    for (std::size_t i = 0; i < descriptor.params.size() && i < kMaxModuleParameters; ++i) {
      if (descriptor.params[i].scale == ScaleKind::Continuous) g.continuous |= 1u << i;
    }
    g.target = module_values(rack, kind_at(k)).values;
    land(chain, k);
  }
  chain.pitch_latency = pitch_corrector_latency_samples(rate);
  chain.pitch_latency_counted = pitch_counts_in_latency(rack);
  // Also when off: switched on later, it starts counting without an allocation.
  chain.pitch_hold_left.assign(chain.pitch_latency, 0.0F);
  chain.pitch_hold_right.assign(chain.pitch_latency, 0.0F);
  apply_rack_to_chain(chain, rack);
  reset_prepared_chain(chain);
  return chain;
}

void apply_rack_switches_to_chain(PreparedChain& chain, const RackState& rack) noexcept MERROW_NONBLOCKING {
  chain.enabled.fill(false);
  chain.active_len = rack_chain_len(rack.chain);
  for (std::size_t i = 0; i < chain.active_len; ++i) {
    const ModuleKind kind = rack.chain.kinds[i];
    chain.order[i] = kind;
    if (kind_index(kind) < kModuleCount) chain.enabled[kind_index(kind)] = module_values(rack, kind).enabled;
  }
}

void apply_module_values_to_chain(PreparedChain& chain, ModuleKind kind, const ModuleValues& values) noexcept MERROW_NONBLOCKING {
  if (kind_index(kind) < kModuleCount) set_module_targets(chain, kind_index(kind), values, true);
}

void apply_master_to_chain(PreparedChain& chain, const MasterState& master) noexcept MERROW_NONBLOCKING {
  const float level = master.level_db;
  const float gain = std::isfinite(level) ? pcm_core::db_to_gain(level) : 0.0F;
  fx_core::PeakGuardSettings guard = master.guard;
  fx_core::master_guard_configure(chain.master, master.limiter, guard, gain);
  if (chain_at_rest(chain)) chain.master.level = chain.master.level_target;
}

void apply_rack_to_chain(PreparedChain& chain, const RackState& rack) noexcept MERROW_NONBLOCKING {
  apply_rack_switches_to_chain(chain, rack);
  for (std::size_t k = 0; k < kModuleCount; ++k) set_module_targets(chain, k, rack.modules[k], true);
  apply_master_to_chain(chain, rack.master);
}

void process_prepared_chain(PreparedChain& chain, std::span<float> left, std::span<float> right) noexcept MERROW_NONBLOCKING {
  const std::size_t n = std::min(left.size(), right.size());
  for (std::size_t at = 0; at < n; at += kChainBlockFrames) {
    const std::size_t m = std::min(kChainBlockFrames, n - at);
    process_block(chain, left.subspan(at, m), right.subspan(at, m));
  }
}

void reset_prepared_chain(PreparedChain& chain) noexcept MERROW_NONBLOCKING {
  for (std::size_t k = 0; k < kModuleCount; ++k) {
    if (chain.glides[k].moving) land(chain, k);
  }
  for (ProcessorSlot& slot : chain.processors) slot.processor.reset();
  fx_core::master_section_reset(chain.master);
  chain.frames_processed = 0;
  chain.clip_hold_until = 0;
  std::fill(chain.pitch_hold_left.begin(), chain.pitch_hold_left.end(), 0.0F);
  std::fill(chain.pitch_hold_right.begin(), chain.pitch_hold_right.end(), 0.0F);
  chain.pitch_hold_index = 0;
  chain.pitch_hold_quiet = chain.pitch_hold_left.size();
  chain.meters->bands = BandReadout{};
  chain.meters->modules.fill(ModuleMeter{});
}

std::uint32_t chain_latency_samples(const PreparedChain& chain) {
  const std::uint32_t guard = chain.master.settings.mode != fx_core::GuardMode::Live ? 384U : 0U;
  return guard + (chain.pitch_latency_counted ? chain.pitch_latency : 0U);
}

bool pitch_delay_releasable(const PreparedChain& chain) noexcept MERROW_NONBLOCKING {
  if (!chain.pitch_latency_counted) return false;
  const std::size_t k = kind_index(ModuleKind::Pitch);
  const auto in_chain = std::find(chain.order.begin(), chain.order.begin() + static_cast<std::ptrdiff_t>(chain.active_len),
                                  ModuleKind::Pitch) != chain.order.begin() + static_cast<std::ptrdiff_t>(chain.active_len);
  if (!in_chain) return true;  // nothing passes through the hold any more
  if (k >= kModuleCount || chain.enabled[k]) return false;
  return chain.pitch_hold_quiet >= chain.pitch_hold_left.size();
}

void release_pitch_delay(PreparedChain& chain) noexcept MERROW_NONBLOCKING {
  chain.pitch_latency_counted = false;
  std::fill(chain.pitch_hold_left.begin(), chain.pitch_hold_left.end(), 0.0F);
  std::fill(chain.pitch_hold_right.begin(), chain.pitch_hold_right.end(), 0.0F);
  chain.pitch_hold_index = 0;
  chain.pitch_hold_quiet = chain.pitch_hold_left.size();
}

bool pitch_counts_in_latency(const RackState& rack) noexcept {
  return rack_chain_contains(rack.chain, ModuleKind::Pitch) && module_values(rack, ModuleKind::Pitch).enabled;
}

std::uint32_t rack_latency_samples(const RackState& rack, std::uint32_t sample_rate) noexcept {
  const std::uint32_t guard = rack.master.guard.mode != fx_core::GuardMode::Live ? 384U : 0U;
  const auto rate = static_cast<float>(std::max<std::uint32_t>(sample_rate, 8000));
  return guard + (pitch_counts_in_latency(rack) ? pitch_corrector_latency_samples(rate) : 0U);
}

std::shared_ptr<MeterReadouts> share_meter_readouts(const PreparedChain& chain) { return chain.meters; }

MeterReadouts read_meter_readouts(const MeterReadouts& readouts) { return readouts; }

}  // namespace tessarynth_engine
