// What a host holds of the instance follows it: the state holds every value the host set,
// audio or not; after a load the host's timer has the host re-read every parameter; a
// latency change reaches the host from its timer, never from inside a call of its own.
//
// Sections:
//   helpers
//   state and the host's copy
//   latency
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host_doubles.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth-engine/service/module_processor.hpp"
#include "tessarynth-engine/service/prepared_chain.hpp"
#include "tessarynth/plugin/plugin_instance.hpp"
#include "tessarynth/plugin/state_chunk.hpp"

namespace host_state_test {
namespace {

namespace te = tessarynth_engine;
namespace v = vst3_abi;

// ---- helpers ----

// Points the plug-in's data home at a private folder for the test's lifetime.
struct PrivateDataHome {
  scratch_dir::ScratchDir dir{"tessarynth-home"};
  PrivateDataHome() { ::setenv("TESSARYNTH_DATA_HOME", dir.path().c_str(), 1); }
  ~PrivateDataHome() { ::unsetenv("TESSARYNTH_DATA_HOME"); }
};

std::uint32_t gate_threshold_id() { return *te::parameter_id_of_address(te::parameter_address(te::ModuleKind::Gate, 0)); }
std::uint32_t level_id() { return *te::parameter_id_of_address({te::AddressKind::MasterLevel}); }
std::uint32_t pitch_on_id() { return *te::parameter_id_of_address(te::enabled_address(te::ModuleKind::Pitch)); }

double program_value_of(std::string_view voice) {
  const auto names = te::factory_voice_names();
  const auto at = std::find(names.begin(), names.end(), voice);
  return static_cast<double>(at - names.begin()) / 27.0;
}

host_doubles::MemoryStream stream_of(const std::vector<std::uint8_t>& chunk) {
  return host_doubles::MemoryStream::framed(chunk);
}

v::ProcessSetup setup_48k() { return v::ProcessSetup{0, v::kSample32, 512, 48000.0}; }

// ---- state and the host's copy ----

// A host picks a voice, sets two values (no audio runs), copies the state into a second
// instance, and then hands that instance every value it holds, as hosts flush their own
// copies: the copy is the state, voice and values, and never falls back to a voice.
TEST(HostState, AStateCopyWithoutAudioKeepsEveryValueAndTheVoice) {
  PrivateDataHome home;
  host_doubles::Plugin a;
  host_doubles::MirrorHandler host_a(a.controller(), a.processor());
  const double gate = a.ctrl().plainParamToNormalized(a.controller(), gate_threshold_id(), -40.0);
  const double level = a.ctrl().plainParamToNormalized(a.controller(), level_id(), -6.0);
  ASSERT_EQ(host_a.set(tessarynth::kProgramParameterId, program_value_of("Vintage Telephone")), v::kResultOk);
  ASSERT_EQ(host_a.set(gate_threshold_id(), gate), v::kResultOk);
  ASSERT_EQ(host_a.set(level_id(), level), v::kResultOk);
  // The host hands its copy back: the program it picked is no new pick.
  host_a.send_copy();
  const std::vector<std::uint8_t> chunk = a.state_chunk();
  const te::RackState saved = tessarynth::decode_state_chunk(chunk, te::default_rack_state()).value();
  EXPECT_EQ(te::parameter_normalized_value(gate_threshold_id(), saved), static_cast<float>(gate));
  EXPECT_EQ(te::parameter_normalized_value(level_id(), saved), static_cast<float>(level));
  EXPECT_EQ(tessarynth::read_state_voice(chunk), std::optional(tessarynth::CurrentVoice{false, "Vintage Telephone"}));

  host_doubles::Plugin b;
  host_doubles::MirrorHandler host_b(b.controller(), b.processor());
  host_doubles::MemoryStream component_state = stream_of(chunk);
  ASSERT_EQ(b.comp().setState(b.component, &component_state), v::kResultOk);
  component_state.position = 0;
  ASSERT_EQ(b.ctrl().setComponentState(b.controller(), &component_state), v::kResultOk);
  b.deliver();
  EXPECT_EQ(host_b.copy, host_b.plugin_values());
  host_b.send_copy();
  EXPECT_EQ(b.state_chunk(), chunk);
  EXPECT_EQ(b.ctrl().getParamNormalized(b.controller(), gate_threshold_id()), static_cast<double>(static_cast<float>(gate)));
  EXPECT_DOUBLE_EQ(b.ctrl().getParamNormalized(b.controller(), tessarynth::kProgramParameterId),
                   program_value_of("Vintage Telephone"));
}

// Every way a host loads a state or a preset leaves its copy of every parameter, the program
// change included, equal to the instance's when the load returns (a host such as JUCE's
// reads its copies then), whether or not the instance is active; no audio runs.
TEST(HostState, EveryLoadUpdatesTheHostsCopyBeforeItReturns) {
  PrivateDataHome home;
  te::RackState rack = *te::build_factory_voice("Deep Demon Voice");
  rack.master.level_db = -6.0F;
  std::vector<std::uint8_t> chunk = tessarynth::encode_state_chunk(rack);
  tessarynth::append_state_voice(chunk, {false, "Deep Demon Voice"});
  using Load = std::function<v::tresult(host_doubles::Plugin&, host_doubles::MemoryStream&)>;
  const std::vector<std::pair<const char*, Load>> loads = {
      {"component setState",
       [](host_doubles::Plugin& p, host_doubles::MemoryStream& s) { return p.comp().setState(p.component, &s); }},
      {"controller setComponentState",
       [](host_doubles::Plugin& p, host_doubles::MemoryStream& s) {
         return p.ctrl().setComponentState(p.controller(), &s);
       }},
      {"controller setState",
       [](host_doubles::Plugin& p, host_doubles::MemoryStream& s) { return p.ctrl().setState(p.controller(), &s); }},
  };
  for (const bool active : {false, true}) {
    for (const auto& [what, load] : loads) {
      SCOPED_TRACE(std::string(what) + (active ? ", active" : ", inactive"));
      host_doubles::Plugin p;
      if (active) {
        v::ProcessSetup s = setup_48k();
        ASSERT_EQ(p.proc().setupProcessing(p.processor(), &s), v::kResultOk);
        ASSERT_EQ(p.comp().setActive(p.component, 1), v::kResultOk);
      }
      host_doubles::MirrorHandler host(p.controller(), p.processor());
      host_doubles::MemoryStream in = stream_of(chunk);
      ASSERT_EQ(load(p, in), v::kResultOk);
      const std::vector<double> values = host.plugin_values();
      EXPECT_EQ(host.copy, values) << "the host's copy when the load returned";
      const std::size_t told = host.restarts.size();
      p.deliver();
      EXPECT_EQ(host.restarts.size(), told) << "told once";
      EXPECT_NE(values[level_id()], static_cast<double>(te::parameter_default_normalized(level_id())));
      EXPECT_DOUBLE_EQ(values[tessarynth::kProgramParameterId], program_value_of("Deep Demon Voice"));
    }
  }
}

// ---- latency ----

// The corrector switched on in the audio (automation that never reaches the controller) is
// reported by the host's next timer pass, once.
TEST(HostState, LatencyMovedByTheAudioIsReportedByTheHostsTimer) {
  host_doubles::Plugin p;
  host_doubles::MirrorHandler host(p.controller(), p.processor());
  v::ProcessSetup s = setup_48k();
  ASSERT_EQ(p.proc().setupProcessing(p.processor(), &s), v::kResultOk);
  ASSERT_EQ(p.comp().setActive(p.component, 1), v::kResultOk);
  ASSERT_EQ(p.proc().setProcessing(p.processor(), 1), v::kResultOk);
  ASSERT_EQ(p.proc().getLatencySamples(p.processor()), 0u);

  std::vector<float> left(256, 0.1F), right(256, 0.1F);
  float* channels[2] = {left.data(), right.data()};
  v::AudioBusBuffers bus{};
  bus.numChannels = 2;
  bus.channelBuffers32 = channels;
  host_doubles::ParameterChanges changes;
  changes.set(pitch_on_id(), {{0, 1.0}});
  v::ProcessData block{};
  block.symbolicSampleSize = v::kSample32;
  block.numSamples = 256;
  block.numInputs = 1;
  block.numOutputs = 1;
  block.inputs = &bus;
  block.outputs = &bus;
  block.inputParameterChanges = changes.as_interface();
  ASSERT_EQ(p.proc().process(p.processor(), &block), v::kResultOk);
  EXPECT_TRUE(host.restarts.empty());  // nothing from the audio thread

  p.deliver();
  const std::uint32_t at48 = te::pitch_corrector_latency_samples(48000.0F);
  EXPECT_EQ(host.latencies_read, std::vector<std::uint32_t>{at48});
  // Told once: the next passes and the controller hearing of it have nothing new to report.
  ASSERT_EQ(p.ctrl().setParamNormalized(p.controller(), pitch_on_id(), 1.0), v::kResultOk);
  p.deliver();
  p.deliver();
  EXPECT_EQ(host.latencies_read, std::vector<std::uint32_t>{at48});
}

// A state or preset that switches the corrector on is reported after the load returned,
// through the component as through the controller, active or not, once the host has read a
// figure.
TEST(HostState, ALoadThatMovesTheLatencyIsReportedAfterItReturns) {
  te::RackState rack = te::default_rack_state();
  te::module_values(rack, te::ModuleKind::Pitch).enabled = true;
  ASSERT_TRUE(te::pitch_counts_in_latency(rack));
  const std::vector<std::uint8_t> chunk = tessarynth::encode_state_chunk(rack);
  const std::uint32_t at48 = te::pitch_corrector_latency_samples(48000.0F);
  for (const bool active : {false, true}) {
    for (const bool through_component : {true, false}) {
      SCOPED_TRACE(std::string(through_component ? "component" : "controller") + (active ? ", active" : ", inactive"));
      host_doubles::Plugin p;
      v::ProcessSetup s = setup_48k();
      ASSERT_EQ(p.proc().setupProcessing(p.processor(), &s), v::kResultOk);
      if (active) {
        ASSERT_EQ(p.comp().setActive(p.component, 1), v::kResultOk);
      }
      host_doubles::MirrorHandler host(p.controller(), p.processor());
      ASSERT_EQ(p.proc().getLatencySamples(p.processor()), 0u);
      host_doubles::MemoryStream in = stream_of(chunk);
      ASSERT_EQ(through_component ? p.comp().setState(p.component, &in) : p.ctrl().setComponentState(p.controller(), &in),
                v::kResultOk);
      EXPECT_TRUE(host.latencies_read.empty());
      p.deliver();
      EXPECT_EQ(host.latencies_read, std::vector<std::uint32_t>{at48});
    }
  }
}

}  // namespace
}  // namespace host_state_test
