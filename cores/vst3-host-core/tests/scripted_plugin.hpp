// An in-process VST3 effect whose buses, answers and processing a test scripts, served by
// a factory behind a module handle without a library. One object answers IComponent,
// IAudioProcessor, IEditController and (when asked) the MIDI mapping interfaces; every
// call it receives is logged.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vst3-abi/vst3_abi.hpp"
#include "vst3-host-core/hosted_plugin.hpp"
#include "vst3-host-core/module_registry.hpp"

namespace scripted {

namespace v = vst3_abi;

struct AudioBus {
  std::int32_t channels = 2;
  std::uint64_t arrangement = v::kStereo;  // 0: getBusArrangement fails
  std::int32_t type = v::kMain;
};

struct Processed {
  std::int32_t frames = 0;
  std::int32_t mode = 0;
  v::ProcessContext context{};
  bool has_context = false;
  std::vector<std::int32_t> in_channels, out_channels;
  std::vector<std::uint64_t> in_silence;
  struct Queue {
    std::uint32_t id;
    std::vector<std::pair<std::int32_t, double>> points;
  };
  std::vector<Queue> queues;
  std::vector<v::Event> events;
  std::vector<std::vector<float>> sidechain;  // input bus 1 as received
};

struct Script {
  std::vector<AudioBus> inputs{AudioBus{}};
  std::vector<AudioBus> outputs{AudioBus{}};
  std::vector<std::int32_t> event_inputs;   // channel counts
  std::vector<std::int32_t> event_outputs;  // channel counts
  // setBusArrangements answers this unless the request equals the current arrangements.
  v::tresult arrangement_answer = v::kResultOk;
  bool adopt_arrangements = true;  // an accepted request changes the reported buses
  std::uint32_t latency = 0;
  std::uint32_t tail = 0;
  float gain = 1.0f;
  int midi_mapping = 0;  // 0 none, 1 IMidiMapping, 2 IMidiMapping2
  std::vector<v::Midi1ControllerParamIDAssignment> midi1;
  std::vector<v::Midi2ControllerParamIDAssignment> midi2;
  std::function<v::tresult(std::int32_t bus, std::int16_t channel, std::int16_t number, v::ParamID*)> midi1_lookup;
  std::vector<std::uint8_t> state{1, 2, 3};
  struct Program {
    std::string name;
    std::string category;
    std::vector<std::uint8_t> data;
  };
  std::vector<Program> programs;  // empty: no unit information
  std::int32_t skip_program_name = -1;  // getProgramName fails for this index
  v::tresult set_state_answer = v::kResultOk;
  // Hooks run inside the named calls.
  std::function<void(Script&)> on_set_processing;
  std::function<void(Script&, v::ProcessData&)> on_process;
  std::function<void(Script&)> on_set_state;

  // Observed.
  void* handler = nullptr;
  std::vector<std::string> calls;
  std::vector<Processed> processed;
  int instances = 0;
  int controller_created = 0;

  // Calls restartComponent on the host's handler.
  void restart(std::int32_t flags) const;
  void perform_edit(v::ParamID id, double value) const;
  std::size_t count(const std::string& call) const;
};

// A module handle whose factory creates Script-driven instances (class id = kClassId).
vst3_host_core::LiveModuleHandle module_for(Script& script);
vst3_host_core::DiscoveredClass scripted_class();

std::expected<std::unique_ptr<vst3_host_core::HostedPlugin>, vst3_host_core::HostError> make(
    Script& script, vst3_host_core::InstanceConfig config = {});

// `make` for a test: a failure is reported to the test and gives null.
inline std::unique_ptr<vst3_host_core::HostedPlugin> make_or_fail(
    Script& script, vst3_host_core::InstanceConfig config = {}) {
  auto p = make(script, std::move(config));
  if (!p) {
    ADD_FAILURE() << p.error().display();
    return nullptr;
  }
  return std::move(*p);
}

}  // namespace scripted
