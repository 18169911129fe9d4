// The effect rack's cost: the share of one core that the default voice and each factory
// voice take at 48 kHz stereo in 64-frame blocks, and the rack's own overhead against its
// modules' processors and the master section called directly in a hand-written loop.
//
// Input: a 15-second sung take (its voice a little louder on the left) looped; each voice
// runs 4 s of audio, the best of 3 runs of the calling thread's CPU time. The overhead compares the
// default voice run through `process_prepared_chain` with the same enabled processors (built
// and configured alike) called in chain order on the mid signal, then the master section:
// best of 7 runs, taken in turns. Automation: the default voice with one parameter (the
// equalizer's presence) moved every block as a host automates it (the rack value written,
// the module handed its values, which then glide), against the same voice left still: best
// of 7 runs, taken in turns. Single thread.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "fx-core/units/master_section.hpp"
#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth-engine/service/prepared_chain.hpp"
#include "looped_input.hpp"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlock = 64;
constexpr double kSeconds = 4.0;

// Runs kSeconds of the looped input through `step` in 64-frame blocks; CPU ns.
template <class Step>
double time_run(const bench::StereoInput& in, Step&& step) {
  std::vector<float> left(kBlock), right(kBlock);
  const auto blocks = static_cast<std::size_t>(kSeconds * kRate / kBlock);
  return bench::time_looped_blocks(in, left, right, blocks, [&](std::size_t) {
    step(std::span<float>(left), std::span<float>(right));
  });
}

double share_percent(double ns) { return ns / (kSeconds * 1e9) * 100.0; }

// The same processors and master section driven without the chain.
struct Direct {
  std::vector<tessarynth_engine::ProcessorSlot> slots;
  fx_core::MasterSection master;
  std::vector<float> mid = std::vector<float>(kBlock);

  explicit Direct(const tessarynth_engine::RackState& rack)
      : master(fx_core::master_section_new(static_cast<float>(kRate))) {
    for (tessarynth_engine::ModuleKind kind : rack_chain_slots(rack.chain)) {
      if (!module_enabled(rack, kind)) continue;
      tessarynth_engine::ProcessorSlot slot;
      slot.processor = build_module_processor(kind, static_cast<float>(kRate));
      slot.layout = slot.processor.layout();
      slot.processor.configure(tessarynth_engine::ModuleValueSpan(module_values(rack, kind).values),
                               module_descriptor(kind));
      slot.processor.reset();
      slots.push_back(std::move(slot));
    }
    fx_core::PeakGuardSettings guard = rack.master.guard;
    fx_core::master_guard_configure(master, rack.master.limiter, guard, std::pow(10.0F, rack.master.level_db / 20.0F));
    fx_core::master_section_reset(master);
  }

  void run(std::span<float> left, std::span<float> right) {
    for (std::size_t i = 0; i < kBlock; ++i) mid[i] = (left[i] + right[i]) * 0.5F;
    bool stereo = false;
    for (tessarynth_engine::ProcessorSlot& slot : slots) {
      if (!stereo && slot.layout == tessarynth_engine::ModuleLayout::Stereo) {
        std::copy(mid.begin(), mid.end(), left.begin());
        std::copy(mid.begin(), mid.end(), right.begin());
        stereo = true;
      }
      if (stereo) {
        slot.processor.process_stereo(left, right);
      } else {
        slot.processor.process_mono(mid);
      }
    }
    if (!stereo) {
      std::copy(mid.begin(), mid.end(), left.begin());
      std::copy(mid.begin(), mid.end(), right.begin());
    }
    fx_core::master_gain_process(master, left, right);
    fx_core::master_dynamics_process(master, left, right, false);
  }
};

}  // namespace

int main() {
  const bench::StereoInput in = bench::sung_stereo_input(kRate);
  std::printf("rack-bench: threads used: 1 (the calling thread)\n");
  std::printf("48 kHz stereo, %zu-frame blocks, %.0f s of a sung take per run, best of 3 (CPU time)\n", kBlock,
              kSeconds);

  double default_share = 0.0;
  for (std::string_view name : tessarynth_engine::factory_voice_names()) {
    const tessarynth_engine::RackState rack = *tessarynth_engine::build_factory_voice(name);
    tessarynth_engine::PreparedChain chain = prepare_engine_chain(kRate, rack);
    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
      best = std::min(best, time_run(in, [&](std::span<float> l, std::span<float> r) {
                        tessarynth_engine::process_prepared_chain(chain, l, r);
                      }));
    }
    const double share = share_percent(best);
    if (name == "Studio Lead") default_share = share;
    std::printf("  %-22.*s %6.2f%% of one core (%zu modules enabled)%s\n",
                static_cast<int>(name.size()), name.data(), share,
                tessarynth_engine::rack_enabled_count(rack), share < 15.0 ? "" : "  ABOVE 15%");
  }

  // Overhead: the default voice through the chain against its processors called directly.
  const tessarynth_engine::RackState rack = tessarynth_engine::default_rack_state();
  tessarynth_engine::PreparedChain chain = prepare_engine_chain(kRate, rack);
  Direct direct(rack);
  double best_chain = 1e300;
  double best_direct = 1e300;
  for (int run = 0; run < 7; ++run) {
    best_chain = std::min(best_chain, time_run(in, [&](std::span<float> l, std::span<float> r) {
                            tessarynth_engine::process_prepared_chain(chain, l, r);
                          }));
    best_direct = std::min(best_direct, time_run(in, [&](std::span<float> l, std::span<float> r) { direct.run(l, r); }));
  }
  std::printf("rack overhead (default voice): chain %.1f ns/frame, processors called directly %.1f ns/frame, "
              "ratio %.3fx\n",
              best_chain / (kSeconds * kRate), best_direct / (kSeconds * kRate), best_chain / best_direct);
  std::printf("default voice at 48 kHz, share of one core: %.2f%%\n", default_share);

  // One automated parameter against none, default voice.
  const auto presence_index = tessarynth_engine::find_parameter_spec(
      tessarynth_engine::module_descriptor(tessarynth_engine::ModuleKind::Eq), "presence");
  const std::uint32_t presence = *tessarynth_engine::parameter_id_of_address(
      tessarynth_engine::parameter_address(tessarynth_engine::ModuleKind::Eq,
                                           static_cast<std::uint8_t>(presence_index.value_or(0))));
  tessarynth_engine::RackState automated_rack = rack;
  tessarynth_engine::PreparedChain still = prepare_engine_chain(kRate, rack);
  tessarynth_engine::PreparedChain automated = prepare_engine_chain(kRate, automated_rack);
  double best_still = 1e300;
  double best_automated = 1e300;
  for (int run = 0; run < 7; ++run) {
    best_still = std::min(best_still, time_run(in, [&](std::span<float> l, std::span<float> r) {
                            tessarynth_engine::process_prepared_chain(still, l, r);
                          }));
    std::size_t block = 0;
    best_automated = std::min(best_automated, time_run(in, [&](std::span<float> l, std::span<float> r) {
                                const double phase = 0.05 * static_cast<double>(block++);
                                tessarynth_engine::set_parameter_normalized(
                                    presence, automated_rack,
                                    static_cast<float>(0.5 + 0.4 * std::sin(phase)));
                                tessarynth_engine::apply_module_values_to_chain(
                                    automated, tessarynth_engine::ModuleKind::Eq,
                                    tessarynth_engine::module_values(
                                        automated_rack, tessarynth_engine::ModuleKind::Eq));
                                tessarynth_engine::process_prepared_chain(automated, l, r);
                              }));
  }
  std::printf("automated block / static block, default voice: %.3f\n", best_automated / best_still);
  return 0;
}
