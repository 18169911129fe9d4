// The plug-in boundary's cost: process() for the default voice at 48 kHz stereo in
// 64-frame blocks, called through the declared interface tables with one host parameter
// change (master level automation) in every block, against the rack engine called
// directly with the same change applied to its rack and chain each block.
//
// Input: a 15-second sung take looped; each run is 4 s of audio, CPU time of the calling
// thread, best of 9 runs taken in turns. Single thread.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <span>
#include <vector>

#include "looped_input.hpp"
#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth-engine/service/prepared_chain.hpp"
#include "tessarynth/editor/editor_entry.hpp"
#include "vst3-abi/vst3_abi.hpp"

namespace {

namespace te = tessarynth_engine;
namespace v = vst3_abi;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlock = 64;
constexpr double kSeconds = 4.0;

// One host parameter queue with one point, as a host hands automation to process().
struct OneChange {
  const v::IParameterChangesVtbl* changes_table;
  struct Queue {
    const v::IParamValueQueueVtbl* table;
    v::ParamID id;
    double value;
  } queue;

  static v::tresult qi(void*, const std::uint8_t*, void** obj) {
    *obj = nullptr;
    return v::kNoInterface;
  }
  static std::uint32_t one(void*) { return 1; }
  static std::int32_t count(void*) { return 1; }
  static void* data(void* self, std::int32_t) { return &static_cast<OneChange*>(self)->queue; }
  static void* add(void*, const v::ParamID*, std::int32_t*) { return nullptr; }
  static v::ParamID id(void* q) { return static_cast<Queue*>(q)->id; }
  static std::int32_t points(void*) { return 1; }
  static v::tresult point(void* q, std::int32_t, std::int32_t* offset, double* value) {
    *offset = 0;
    *value = static_cast<Queue*>(q)->value;
    return v::kResultOk;
  }
  static v::tresult add_point(void*, std::int32_t, double, std::int32_t*) { return v::kResultFalse; }
  static constexpr v::IParameterChangesVtbl kChanges = {qi, one, one, count, data, add};
  static constexpr v::IParamValueQueueVtbl kQueue = {qi, one, one, id, points, point, add_point};
};

double automation_value(std::size_t block) { return 0.55 + 0.1 * std::sin(0.01 * static_cast<double>(block)); }

}  // namespace

int main() {
  const bench::StereoInput in = bench::sung_stereo_input(kRate);
  std::printf("plugin-bench: threads used: 1 (the calling thread)\n");
  std::printf("48 kHz stereo, %zu-frame blocks, %.0f s of a sung take per run, best of 9 (CPU time)\n", kBlock, kSeconds);
  const std::uint32_t level = *te::parameter_id_of_address({te::AddressKind::MasterLevel});
  const auto blocks = static_cast<std::size_t>(kSeconds * kRate / kBlock);

  // The plug-in, through its factory and tables.
  void* factory = tessarynth::get_plugin_factory();
  void* component = nullptr;
  v::table_of<v::IPluginFactory2Vtbl>(factory).createInstance(
      factory, "TessarynthEffect", reinterpret_cast<const char*>(v::kIAudioProcessorIid.data()), &component);
  void* processor = component;
  const auto& proc = v::table_of<v::IAudioProcessorVtbl>(processor);
  void* comp_ptr = nullptr;
  proc.queryInterface(processor, v::kIComponentIid.data(), &comp_ptr);
  const auto& comp = v::table_of<v::IComponentVtbl>(comp_ptr);
  comp.initialize(comp_ptr, nullptr);
  v::ProcessSetup setup{0, v::kSample32, static_cast<std::int32_t>(kBlock), static_cast<double>(kRate)};
  proc.setupProcessing(processor, &setup);
  comp.setActive(comp_ptr, 1);
  proc.setProcessing(processor, 1);

  std::vector<float> in_l(kBlock), in_r(kBlock), out_l(kBlock), out_r(kBlock);
  float* in_ptrs[2] = {in_l.data(), in_r.data()};
  float* out_ptrs[2] = {out_l.data(), out_r.data()};
  v::AudioBusBuffers in_bus{}, out_bus{};
  in_bus.numChannels = 2;
  in_bus.channelBuffers32 = in_ptrs;
  out_bus.numChannels = 2;
  out_bus.channelBuffers32 = out_ptrs;
  OneChange change{&OneChange::kChanges, {&OneChange::kQueue, level, 0.5}};
  v::ProcessData data{};
  data.symbolicSampleSize = v::kSample32;
  data.numSamples = static_cast<std::int32_t>(kBlock);
  data.numInputs = 1;
  data.numOutputs = 1;
  data.inputs = &in_bus;
  data.outputs = &out_bus;
  data.inputParameterChanges = reinterpret_cast<v::IParameterChanges*>(&change);

  auto run_plugin = [&] {
    return bench::time_looped_blocks(in, in_l, in_r, blocks, [&](std::size_t b) {
      change.queue.value = automation_value(b);
      proc.process(processor, &data);
    });
  };

  // The rack engine directly: the same automation applied to its rack, then the chain.
  te::RackState rack = te::default_rack_state();
  te::PreparedChain chain = te::prepare_engine_chain(kRate, rack);
  std::vector<float> left(kBlock), right(kBlock);
  auto run_direct = [&] {
    return bench::time_looped_blocks(in, left, right, blocks, [&](std::size_t b) {
      te::set_parameter_normalized(level, rack, static_cast<float>(automation_value(b)));
      te::apply_rack_to_chain(chain, rack);
      te::process_prepared_chain(chain, left, right);
    });
  };

  double best_plugin = 1e300, best_direct = 1e300;
  for (int run = 0; run < 9; ++run) {
    best_plugin = std::min(best_plugin, run_plugin());
    best_direct = std::min(best_direct, run_direct());
  }
  const double frames = kSeconds * kRate;
  std::printf("process() through the tables: %.0f ns per 64-frame block (%.2f ns/frame)\n",
              best_plugin / static_cast<double>(blocks), best_plugin / frames);
  std::printf("rack engine called directly:  %.0f ns per 64-frame block (%.2f ns/frame)\n",
              best_direct / static_cast<double>(blocks), best_direct / frames);

  proc.setProcessing(processor, 0);
  comp.setActive(comp_ptr, 0);
  comp.terminate(comp_ptr);
  comp.release(comp_ptr);
  proc.release(processor);
  v::table_of<v::FUnknownVtbl>(factory).release(factory);
  std::printf("process overhead vs rack: %.3f\n", best_plugin / best_direct);
  return 0;
}
