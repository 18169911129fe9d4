// What the host hears, and when: what a host call moved for the host (every value, the
// latency) before that call returns, except inside a call the host makes from its own
// handler (it may hold its own locks there); edits from the host's timer or, for a host
// without one, at the end of its next call; every call into the host's handler on a thread
// of the host's; a latency the next block will have reaches every host, so its compensation
// keeps a take in place; a pick from the host's list loads its voice.
//
// Sections:
//   host doubles (a host that delivers on its own timer or none, a JUCE-like host)
//   re-entry
//   latency compensation
//   the host's threads
//   program picks
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "host_doubles.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth-engine/domain/module_catalog.hpp"
#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth-engine/service/prepared_chain.hpp"
#include "tessarynth/plugin/host_bridge.hpp"
#include "tessarynth/plugin/plugin_instance.hpp"
#include "tessarynth/plugin/state_chunk.hpp"

namespace host_delivery_test {
namespace {

namespace te = tessarynth_engine;
namespace v = vst3_abi;
using Clock = std::chrono::steady_clock;

// ---- host doubles ----

struct PrivateDataHome {
  scratch_dir::ScratchDir dir{"tessarynth-home"};
  PrivateDataHome() { ::setenv("TESSARYNTH_DATA_HOME", dir.path().c_str(), 1); }
  ~PrivateDataHome() { ::unsetenv("TESSARYNTH_DATA_HOME"); }
};

std::uint32_t pitch_on_id() { return *te::parameter_id_of_address(te::enabled_address(te::ModuleKind::Pitch)); }
std::uint32_t pitch_mix_id() {
  const auto index = te::find_parameter_spec(te::module_descriptor(te::ModuleKind::Pitch), "mix");
  return *te::parameter_id_of_address(te::parameter_address(te::ModuleKind::Pitch, static_cast<std::uint8_t>(*index)));
}
std::int32_t program_of(std::string_view voice) {
  const auto names = te::factory_voice_names();
  return static_cast<std::int32_t>(std::find(names.begin(), names.end(), voice) - names.begin());
}
double program_value(std::int32_t index) { return static_cast<double>(index) / 27.0; }

// Waits for `ready`, running `pump` (the host's message thread) meanwhile.
bool eventually(const std::function<bool()>& ready, const std::function<void()>& pump = [] {}) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    pump();
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ready();
}

// A host that counts what it hears, from whichever thread it comes, and notes any call that
// arrives on its own thread while one of its calls into the plug-in runs (a re-entry), but
// for a value told by itself (performEdit without a touch), which is how a load inside its
// call tells it what moved. Like Ardour, it activates the processor again when told of a
// latency change, and reads the figure then.
struct WatchfulHost {
  const v::IComponentHandlerVtbl* table;
  host_doubles::Plugin* plugin = nullptr;
  std::thread::id own_thread = std::this_thread::get_id();
  std::atomic<bool> in_call{false};
  std::atomic<int> in_handler{0};
  std::atomic<int> reentries{0};
  std::atomic<int> values_heard{0};  // restarts to re-read every value, and values told
  std::atomic<int> latency_restarts{0};
  std::atomic<int> touches{0};
  std::atomic<std::uint32_t> latency{0};
  std::mutex mutex;
  std::string first_reentry;  // under mutex

  static WatchfulHost& of(void* self) { return *static_cast<WatchfulHost*>(self); }
  static std::uint32_t one_ref(void*) { return 1; }
  // A touch inside one of the host's calls, or anything inside the host's own handler.
  void note(const char* what, bool inside_handler_only = false) {
    const bool inside = in_handler.load() > 0 || (!inside_handler_only && in_call.load());
    if (std::this_thread::get_id() == own_thread && inside) {
      if (reentries.fetch_add(1) == 0) {
        std::lock_guard lock(mutex);
        first_reentry = what;
      }
    }
  }
  static v::tresult begin(void* self, v::ParamID) {
    of(self).note("beginEdit");
    ++of(self).touches;
    return v::kResultOk;
  }
  static v::tresult perform(void* self, v::ParamID, double) {
    of(self).note("performEdit", true);
    ++of(self).values_heard;
    return v::kResultOk;
  }
  static v::tresult end(void* self, v::ParamID) {
    of(self).note("endEdit");
    ++of(self).touches;
    return v::kResultOk;
  }
  static v::tresult restart(void* self, std::int32_t flags) {
    WatchfulHost& h = of(self);
    h.note("restartComponent", true);
    ++h.in_handler;
    if ((flags & v::kParamValuesChanged) != 0) ++h.values_heard;
    if ((flags & v::kLatencyChanged) != 0) {
      h.plugin->proc().setProcessing(h.plugin->processor(), 0);
      h.plugin->comp().setActive(h.plugin->component, 0);
      h.plugin->comp().setActive(h.plugin->component, 1);
      h.plugin->proc().setProcessing(h.plugin->processor(), 1);
      h.latency = h.plugin->proc().getLatencySamples(h.plugin->processor());
      ++h.latency_restarts;
    }
    --h.in_handler;
    return v::kResultOk;
  }
  static constexpr v::IComponentHandlerVtbl kTable = {host_doubles::no_interface, one_ref, one_ref, begin, perform,
                                                      end, restart};

  explicit WatchfulHost(host_doubles::Plugin& p) : table(&kTable), plugin(&p) {
    p.ctrl().setComponentHandler(p.controller(), this);
  }
  ~WatchfulHost() { plugin->ctrl().setComponentHandler(plugin->controller(), nullptr); }
  WatchfulHost(const WatchfulHost&) = delete;
  WatchfulHost& operator=(const WatchfulHost&) = delete;

  // One call of the host's into the plug-in.
  template <class F>
  auto call(F&& f) {
    in_call = true;
    auto result = f();
    in_call = false;
    return result;
  }
};

// A host built like JUCE's: the component handler may be called from any thread and only
// notes what it was asked (restarts are taken on the message thread, pump()); the latency is
// read when the processor is prepared and when a restart asks; renders are compensated by
// the latency last read.
struct JuceLikeHost {
  const v::IComponentHandlerVtbl* table;
  host_doubles::Plugin* plugin = nullptr;
  std::atomic<std::int32_t> flags{0};
  std::uint32_t latency = 0;  // message thread

  static JuceLikeHost& of(void* self) { return *static_cast<JuceLikeHost*>(self); }
  static std::uint32_t one_ref(void*) { return 1; }
  static v::tresult edit(void*, v::ParamID) { return v::kResultOk; }
  static v::tresult perform(void*, v::ParamID, double) { return v::kResultOk; }
  static v::tresult restart(void* self, std::int32_t f) {
    of(self).flags.fetch_or(f);
    return v::kResultOk;
  }
  static constexpr v::IComponentHandlerVtbl kTable = {host_doubles::no_interface, one_ref, one_ref, edit, perform,
                                                      edit, restart};

  explicit JuceLikeHost(host_doubles::Plugin& p) : table(&kTable), plugin(&p) {
    p.ctrl().setComponentHandler(p.controller(), this);
    v::ProcessSetup setup{0, v::kSample32, 512, 48000.0};
    p.proc().setupProcessing(p.processor(), &setup);
    p.comp().setActive(p.component, 1);
    p.proc().setProcessing(p.processor(), 1);
    latency = p.proc().getLatencySamples(p.processor());
  }
  ~JuceLikeHost() { plugin->ctrl().setComponentHandler(plugin->controller(), nullptr); }
  JuceLikeHost(const JuceLikeHost&) = delete;
  JuceLikeHost& operator=(const JuceLikeHost&) = delete;

  void pump() {
    if ((flags.exchange(0) & v::kLatencyChanged) != 0) latency = plugin->proc().getLatencySamples(plugin->processor());
  }

  // A render of `frames` frames, an impulse at `impulse` (or silence), in 512-frame blocks;
  // the first block carries `changes`. The output as the host places it: `latency` frames
  // earlier.
  std::vector<float> render(std::size_t frames, std::optional<std::size_t> impulse,
                            host_doubles::ParameterChanges* changes = nullptr) {
    std::vector<float> in_l(512), in_r(512), out_l(512), out_r(512), taken;
    float* ins[2] = {in_l.data(), in_r.data()};
    float* outs[2] = {out_l.data(), out_r.data()};
    v::AudioBusBuffers in{}, out{};
    in.numChannels = 2;
    in.channelBuffers32 = ins;
    out.numChannels = 2;
    out.channelBuffers32 = outs;
    v::ProcessContext context{};
    context.state = v::kPlaying;
    v::ProcessData data{};
    data.symbolicSampleSize = v::kSample32;
    data.numSamples = 512;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    data.processContext = &context;
    const std::uint32_t compensation = latency;
    for (std::size_t at = 0; at < frames + compensation; at += 512) {
      for (std::size_t i = 0; i < 512; ++i) in_l[i] = in_r[i] = impulse && at + i == *impulse ? 0.8F : 0.0F;
      data.inputParameterChanges = at == 0 && changes != nullptr ? changes->as_interface() : nullptr;
      EXPECT_EQ(plugin->proc().process(plugin->processor(), &data), v::kResultOk);
      taken.insert(taken.end(), out_l.begin(), out_l.end());
    }
    return {taken.begin() + compensation, taken.begin() + compensation + static_cast<std::ptrdiff_t>(frames)};
  }
};

std::optional<std::size_t> onset(const std::vector<float>& x) {
  float peak = 0.0F;
  for (float s : x) peak = std::max(peak, std::fabs(s));
  if (!(peak > 1e-4F)) return std::nullopt;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::fabs(x[i]) > 0.25F * peak) return i;
  }
  return std::nullopt;
}

// ---- re-entry ----

// A host without a timer going about its business: a call of its own (a state read).
void next_host_call(host_doubles::Plugin& p) {
  host_doubles::MemoryStream state;
  p.comp().getState(p.component, &state);
}

// Every host-facing call that changes what the host must hear (a program pick of each voice,
// the same program again, a value moving the latency, a state, activation and set-up at a
// new rate) has the host hear of it: a value, a state or a pick before it returns, the rest
// from the host's timer, or at its next call when the host has none. No touch comes inside a
// host's call, and nothing inside the calls the host makes from its handler (it activates
// the processor again for a latency change, as Ardour does). Each new figure is heard once.
TEST(HostCalls, TheHostHearsWhatItsCallsMovedAndNothingInsideItsHandler) {
  PrivateDataHome home;
  for (const host_doubles::Deliveries deliveries :
       {host_doubles::Deliveries::HostTimer, host_doubles::Deliveries::HostCalls}) {
    SCOPED_TRACE(deliveries == host_doubles::Deliveries::HostTimer ? "the host's timer" : "the host's next calls");
    host_doubles::Plugin p(deliveries);
    WatchfulHost host(p);
    const auto timer = [&] {
      if (deliveries == host_doubles::Deliveries::HostTimer) {
        p.deliver();
      } else {
        host.call([&] {
          next_host_call(p);
          return 0;
        });
      }
    };
    v::ProcessSetup setup{0, v::kSample32, 512, 48000.0};
    host.call([&] { return p.proc().setupProcessing(p.processor(), &setup); });
    host.call([&] { return p.comp().setActive(p.component, 1); });
    host.call([&] { return p.proc().setProcessing(p.processor(), 1); });
    host.latency = host.call([&] { return p.proc().getLatencySamples(p.processor()); });
    ASSERT_EQ(host.latency, 0u);
    const std::uint32_t at48 = te::pitch_corrector_latency_samples(48000.0F);
    const std::uint32_t at96 = te::pitch_corrector_latency_samples(96000.0F);

    // Every voice picked in turn: the host hears of the values it moved before the pick
    // returns (the first, the defaults' voice, moves none).
    const auto values = [&] {
      std::vector<double> all;
      for (std::uint32_t id = 0; id < te::kParameterCount; ++id) all.push_back(p.ctrl().getParamNormalized(p.controller(), id));
      return all;
    };
    for (std::string_view name : te::factory_voice_names()) {
      SCOPED_TRACE(std::string(name));
      const int before = host.values_heard.load();
      const std::vector<double> was = values();
      ASSERT_EQ(host.call([&] {
        return p.ctrl().setParamNormalized(p.controller(), tessarynth::kProgramParameterId, program_value(program_of(name)));
      }), v::kResultOk);
      EXPECT_EQ(host.values_heard.load() > before, values() != was);
    }
    // A voice with the corrector on, then the same program again after an edit: the host
    // hears of the latency (activating again) and of the values.
    host.call([&] {
      return p.ctrl().setParamNormalized(p.controller(), tessarynth::kProgramParameterId,
                                         program_value(program_of("Modern Pop Gloss")));
    });
    EXPECT_TRUE(eventually([&] { return host.latency.load() == at48; }, timer));
    host.call([&] { return p.ctrl().setParamNormalized(p.controller(), pitch_on_id(), 0.0); });
    const int heard = host.values_heard.load();
    host.call([&] {
      return p.ctrl().setParamNormalized(p.controller(), tessarynth::kProgramParameterId,
                                         program_value(program_of("Modern Pop Gloss")));
    });
    EXPECT_TRUE(eventually([&] { return host.values_heard.load() > heard; }, timer));
    EXPECT_EQ(p.ctrl().getParamNormalized(p.controller(), pitch_on_id()), 1.0) << "the picked voice is back";

    // A state with the corrector off, then a new rate: each figure reaches the host.
    const te::RackState plain = te::default_rack_state();
    host_doubles::MemoryStream state = host_doubles::MemoryStream::framed(tessarynth::encode_state_chunk(plain));
    host.call([&] { return p.comp().setState(p.component, &state); });
    state.position = 0;
    host.call([&] { return p.ctrl().setComponentState(p.controller(), &state); });
    EXPECT_TRUE(eventually([&] { return host.latency.load() == 0; }, timer));
    host.call([&] { return p.ctrl().setParamNormalized(p.controller(), pitch_on_id(), 1.0); });
    EXPECT_TRUE(eventually([&] { return host.latency.load() == at48; }, timer));
    host.call([&] { return p.comp().setActive(p.component, 0); });
    v::ProcessSetup faster{0, v::kSample32, 512, 96000.0};
    host.call([&] { return p.proc().setupProcessing(p.processor(), &faster); });
    host.call([&] { return p.comp().setActive(p.component, 1); });
    EXPECT_TRUE(eventually([&] { return host.latency.load() == at96; }, timer));

    // Told once: with nothing new, nothing more comes.
    const int told = host.latency_restarts.load();
    for (int i = 0; i < 5; ++i) {
      timer();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(host.latency_restarts.load(), told);
    EXPECT_EQ(host.touches.load(), 0) << "a host's own pick is no touch of the user's";
    EXPECT_EQ(host.reentries.load(), 0) << "first: " << host.first_reentry;
    host.call([&] { return p.comp().terminate(p.component); });
  }
}

// ---- latency compensation ----

// Each way the corrector comes on (a host's automation point, a value, a picked voice, a
// state), before the first render or while renders run, with or without a host timer: the
// next render a JUCE-like host makes, once it heard of the latency, has the take where it
// went in (its Pitch mix at 0, where the module is its plain delay).
TEST(LatencyCompensation, TheNextRenderKeepsTheTakeInPlace) {
  PrivateDataHome home;
  constexpr std::size_t kImpulse = 3000;
  constexpr std::size_t kFrames = 8192;
  const std::uint32_t at48 = te::pitch_corrector_latency_samples(48000.0F);
  te::RackState pitched = te::default_rack_state();
  te::module_values(pitched, te::ModuleKind::Pitch).enabled = true;
  te::set_parameter_normalized(pitch_mix_id(), pitched, 0.0F);
  struct Way {
    const char* what;
    // Switches the corrector on; may fill the first block's changes of the next render.
    std::function<void(host_doubles::Plugin&, host_doubles::ParameterChanges&)> switch_on;
  };
  const std::vector<Way> ways = {
      {"an automation point",
       [](host_doubles::Plugin&, host_doubles::ParameterChanges& c) {
         c.set(pitch_on_id(), {{0, 1.0}});
       }},
      {"a value",
       [](host_doubles::Plugin& p, host_doubles::ParameterChanges&) {
         p.ctrl().setParamNormalized(p.controller(), pitch_on_id(), 1.0);
       }},
      {"a picked voice",
       [](host_doubles::Plugin& p, host_doubles::ParameterChanges&) {
         p.ctrl().setParamNormalized(p.controller(), tessarynth::kProgramParameterId,
                                     program_value(program_of("Modern Pop Gloss")));
         p.ctrl().setParamNormalized(p.controller(), pitch_mix_id(), 0.0);
       }},
      {"a state",
       [&](host_doubles::Plugin& p, host_doubles::ParameterChanges&) {
         host_doubles::MemoryStream state = host_doubles::MemoryStream::framed(tessarynth::encode_state_chunk(pitched));
         p.comp().setState(p.component, &state);
         state.position = 0;
         p.ctrl().setComponentState(p.controller(), &state);
       }},
  };
  for (const host_doubles::Deliveries deliveries :
       {host_doubles::Deliveries::HostTimer, host_doubles::Deliveries::HostCalls}) {
    for (const Way& way : ways) {
      for (const bool running : {false, true}) {
        SCOPED_TRACE(std::string(way.what) + (running ? ", while renders run" : ", before the first render") +
                     (deliveries == host_doubles::Deliveries::HostTimer ? ", host timer" : ", host calls"));
        host_doubles::Plugin p(deliveries);
        p.ctrl().setParamNormalized(p.controller(), pitch_mix_id(), 0.0);
        JuceLikeHost host(p);
        const auto pump = [&] {
          if (deliveries == host_doubles::Deliveries::HostTimer) {
            p.deliver();
          } else {
            next_host_call(p);
          }
          host.pump();
        };
        ASSERT_EQ(host.latency, 0u);
        if (running) host.render(2048, std::nullopt);
        host_doubles::ParameterChanges changes;
        way.switch_on(p, changes);
        // The render that carries the switch (an automation point reaches the processor only
        // with one), then the host hears of the latency.
        host.render(2048, std::nullopt, &changes);
        ASSERT_TRUE(eventually([&] { return host.latency == at48; }, pump)) << "the host reads " << host.latency;
        const auto at = onset(host.render(kFrames, kImpulse));
        ASSERT_TRUE(at.has_value());
        // Where the onset belongs: the same rack without the corrector, which has no latency.
        te::RackState plain = *tessarynth::decode_state_chunk(p.state_chunk(), te::default_rack_state());
        ASSERT_EQ(te::parameter_normalized_value(pitch_on_id(), plain), 1.0F);
        te::module_values(plain, te::ModuleKind::Pitch).enabled = false;
        host_doubles::Plugin reference;
        host_doubles::MemoryStream state = host_doubles::MemoryStream::framed(tessarynth::encode_state_chunk(plain));
        reference.comp().setState(reference.component, &state);
        JuceLikeHost reference_host(reference);
        ASSERT_EQ(reference_host.latency, 0u);
        const auto want = onset(reference_host.render(kFrames, kImpulse));
        ASSERT_TRUE(want.has_value());
        EXPECT_NEAR(static_cast<double>(*at), static_cast<double>(*want), 2.0);
      }
    }
  }
}

// Blocks of 512 frames: a steady tone (or silence, with an impulse), the transport rolling or
// stopped; the first block carries `changes`. Returns the left output.
std::vector<float> run_blocks(host_doubles::Plugin& p, std::size_t blocks, bool playing, bool tone,
                              host_doubles::ParameterChanges* changes = nullptr, std::optional<std::size_t> impulse = {}) {
  std::vector<float> in_l(512), in_r(512), out_l(512), out_r(512), taken;
  float* ins[2] = {in_l.data(), in_r.data()};
  float* outs[2] = {out_l.data(), out_r.data()};
  v::AudioBusBuffers in{}, out{};
  in.numChannels = out.numChannels = 2;
  in.channelBuffers32 = ins;
  out.channelBuffers32 = outs;
  v::ProcessContext context{};
  context.state = playing ? v::kPlaying : 0;
  v::ProcessData data{};
  data.symbolicSampleSize = v::kSample32;
  data.numSamples = 512;
  data.numInputs = data.numOutputs = 1;
  data.inputs = &in;
  data.outputs = &out;
  data.processContext = &context;
  for (std::size_t b = 0; b < blocks; ++b) {
    for (std::size_t i = 0; i < 512; ++i) {
      const std::size_t at = b * 512 + i;
      in_l[i] = in_r[i] = tone ? 0.3F * std::sin(0.03F * static_cast<float>(at)) : (impulse && at == *impulse ? 0.8F : 0.0F);
    }
    data.inputParameterChanges = b == 0 && changes != nullptr ? changes->as_interface() : nullptr;
    EXPECT_EQ(p.proc().process(p.processor(), &data), v::kResultOk);
    taken.insert(taken.end(), out_l.begin(), out_l.end());
  }
  return taken;
}

// The corrector on, then off again while a take runs (a value, an automation point, the
// editor's switch, a voice without it): the delay stays while the transport rolls, so the
// host's compensation stays right, and comes back once the transport stopped and the hold
// went silent: the host's own timer hears 0, without activating the processor again, and a
// take played then comes out where it went in.
TEST(LatencyCompensation, TheCorrectorsDelayComesBackOnceItHoldsNothing) {
  PrivateDataHome home;
  const std::uint32_t at48 = te::pitch_corrector_latency_samples(48000.0F);
  struct Way {
    const char* what;
    std::function<void(host_doubles::Plugin&, host_doubles::ParameterChanges&)> switch_off;
  };
  const std::vector<Way> ways = {
      {"a value", [](host_doubles::Plugin& p, host_doubles::ParameterChanges&) {
         p.ctrl().setParamNormalized(p.controller(), pitch_on_id(), 0.0);
       }},
      {"an automation point", [](host_doubles::Plugin&, host_doubles::ParameterChanges& c) {
         c.set(pitch_on_id(), {{0, 0.0}});
       }},
      {"the editor's switch", [](host_doubles::Plugin& p, host_doubles::ParameterChanges&) {
         auto* inst = tessarynth::instance_of(p.component);
         tessarynth::HostBridge bridge(inst->store, inst->host_link);
         bridge.begin_edit(pitch_on_id());
         bridge.perform_edit(pitch_on_id(), 0.0F);
         bridge.end_edit(pitch_on_id());
       }},
      {"a voice without it", [](host_doubles::Plugin& p, host_doubles::ParameterChanges&) {
         p.ctrl().setParamNormalized(p.controller(), tessarynth::kProgramParameterId,
                                     program_value(program_of(te::factory_voice_names()[0])));
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    host_doubles::Plugin p;
    host_doubles::MirrorHandler host(p.controller(), p.processor());
    v::ProcessSetup setup{0, v::kSample32, 512, 48000.0};
    p.proc().setupProcessing(p.processor(), &setup);
    p.comp().setActive(p.component, 1);
    p.proc().setProcessing(p.processor(), 1);
    ASSERT_EQ(p.proc().getLatencySamples(p.processor()), 0u);
    p.ctrl().setParamNormalized(p.controller(), pitch_mix_id(), 0.0);
    p.ctrl().setParamNormalized(p.controller(), pitch_on_id(), 1.0);
    run_blocks(p, 8, true, true);
    p.deliver();
    ASSERT_FALSE(host.latencies_read.empty());
    ASSERT_EQ(host.latencies_read.back(), at48);

    host_doubles::ParameterChanges changes;
    way.switch_off(p, changes);
    run_blocks(p, 8, true, true, &changes);
    for (int i = 0; i < 3; ++i) {
      p.deliver();
      run_blocks(p, 4, true, true);
    }
    EXPECT_EQ(p.proc().getLatencySamples(p.processor()), at48) << "the delay left while the take ran";
    EXPECT_EQ(host.latencies_read.back(), at48);

    // The transport stops; the hold drains to silence.
    ASSERT_TRUE(eventually([&] { return !host.latencies_read.empty() && host.latencies_read.back() == 0u; },
                           [&] {
                             run_blocks(p, 2, false, false);
                             p.deliver();
                           }))
        << "the host still reads " << host.latencies_read.back();
    EXPECT_EQ(p.proc().getLatencySamples(p.processor()), 0u);
    const auto at = onset(run_blocks(p, 8, true, false, nullptr, std::size_t{1000}));
    ASSERT_TRUE(at.has_value());
    EXPECT_NEAR(static_cast<double>(*at), 1000.0, 2.0) << "the take comes out where it went in";
  }
}

// ---- the host's threads ----

// A handler that notes every call and the thread it came on; a latency request reads the
// latency at once, as JUCE's does on its message thread.
struct ThreadNotingHandler {
  const v::IComponentHandlerVtbl* table;
  host_doubles::Plugin* plugin = nullptr;
  std::mutex mutex;
  std::vector<std::string> calls;            // under mutex
  std::vector<std::thread::id> threads;      // under mutex
  std::atomic<std::uint32_t> latency{0};
  static ThreadNotingHandler& of(void* self) { return *static_cast<ThreadNotingHandler*>(self); }
  static std::uint32_t one_ref(void*) { return 1; }
  void note(std::string what) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(what));
    threads.push_back(std::this_thread::get_id());
  }
  static v::tresult begin(void* self, v::ParamID id) {
    of(self).note("begin " + std::to_string(id));
    return v::kResultOk;
  }
  static v::tresult perform(void* self, v::ParamID id, double) {
    of(self).note("perform " + std::to_string(id));
    return v::kResultOk;
  }
  static v::tresult end(void* self, v::ParamID id) {
    of(self).note("end " + std::to_string(id));
    return v::kResultOk;
  }
  static v::tresult restart(void* self, std::int32_t flags) {
    ThreadNotingHandler& h = of(self);
    h.note("restart " + std::to_string(flags));
    if ((flags & v::kLatencyChanged) != 0) h.latency = h.plugin->proc().getLatencySamples(h.plugin->processor());
    return v::kResultOk;
  }
  static constexpr v::IComponentHandlerVtbl kTable = {host_doubles::no_interface, one_ref, one_ref, begin, perform,
                                                      end, restart};
  explicit ThreadNotingHandler(host_doubles::Plugin& p) : table(&kTable), plugin(&p) {
    p.ctrl().setComponentHandler(p.controller(), this);
  }
  ~ThreadNotingHandler() { plugin->ctrl().setComponentHandler(plugin->controller(), nullptr); }
  ThreadNotingHandler(const ThreadNotingHandler&) = delete;
  ThreadNotingHandler& operator=(const ThreadNotingHandler&) = delete;
  std::size_t count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
};

// A host without a timer (a headless session, Ardour's without an editor open): its UI
// thread picks Vintage Telephone, edits it and picks it again; its audio thread rolls with
// automation switching the corrector on. Every call into the host's handler comes on the UI
// thread, inside one of its calls: nothing while the host makes none, however long it waits
// (Ardour writes automation from a handler call and crashes on a thread it did not make),
// and what the audio thread moved reaches it at its next call.
TEST(HostThreads, EveryCallIntoTheHandlerComesOnTheHostsUiThread) {
  PrivateDataHome home;
  host_doubles::Plugin p(host_doubles::Deliveries::HostCalls);
  ThreadNotingHandler handler(p);
  const std::thread::id ui = std::this_thread::get_id();
  v::ProcessSetup setup{0, v::kSample32, 512, 48000.0};
  p.proc().setupProcessing(p.processor(), &setup);
  p.comp().setActive(p.component, 1);
  p.proc().setProcessing(p.processor(), 1);
  ASSERT_EQ(p.proc().getLatencySamples(p.processor()), 0u);
  const double telephone = program_value(program_of("Vintage Telephone"));
  const std::uint32_t radio = *te::parameter_id_of_address(te::enabled_address(te::ModuleKind::Radio));
  const std::uint32_t level = *te::parameter_id_of_address({te::AddressKind::MasterLevel});
  ASSERT_EQ(p.ctrl().setParamNormalized(p.controller(), tessarynth::kProgramParameterId, telephone), v::kResultOk);
  p.ctrl().setParamNormalized(p.controller(), radio, 0.0);
  p.ctrl().setParamNormalized(p.controller(), level, (-9.0 + 24.0) / 36.0);
  std::thread audio([&] {
    host_doubles::ParameterChanges changes;
    changes.set(pitch_on_id(), {{0, 1.0}});
    run_blocks(p, 16, true, true, &changes);
  });
  audio.join();
  // The host makes no call for a while: nothing comes.
  const std::size_t before = handler.count();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(handler.count(), before) << "the plug-in called the host while the host made no call";
  EXPECT_EQ(handler.latency.load(), 0u);
  // The next call tells of the latency the automation moved.
  next_host_call(p);
  EXPECT_EQ(handler.latency.load(), te::pitch_corrector_latency_samples(48000.0F));
  // The held voice picked again: its values are back, told inside the host's call.
  const std::size_t told = handler.count();
  ASSERT_EQ(p.ctrl().setParamNormalized(p.controller(), tessarynth::kProgramParameterId, telephone), v::kResultOk);
  const te::RackState voice = *te::build_factory_voice("Vintage Telephone");
  EXPECT_EQ(p.ctrl().getParamNormalized(p.controller(), radio), te::parameter_normalized_value(radio, voice));
  EXPECT_EQ(p.ctrl().getParamNormalized(p.controller(), level), te::parameter_normalized_value(level, voice));
  EXPECT_GT(handler.count(), told) << "the host heard nothing of the pick";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard lock(handler.mutex);
  for (std::size_t i = 0; i < handler.calls.size(); ++i)
    EXPECT_EQ(handler.threads[i], ui) << handler.calls[i] << " came on another thread";
}

// A host without a timer hears the editor's edits at its next calls: a touch queued whole
// goes out begin, then its value, then its end once held kTouchHold, each as one of the
// host's calls ends and never between them.
TEST(HostThreads, AHostWithoutATimerHearsTheEditorsEditsAtItsNextCalls) {
  host_doubles::Plugin p(host_doubles::Deliveries::HostCalls);
  ThreadNotingHandler handler(p);
  auto* inst = tessarynth::instance_of(p.component);
  tessarynth::HostBridge bridge(inst->store, inst->host_link);
  const std::uint32_t level = *te::parameter_id_of_address({te::AddressKind::MasterLevel});
  const auto started = Clock::now();
  bridge.begin_edit(level);
  bridge.perform_edit(level, 0.3F);
  bridge.end_edit(level);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(handler.count(), 0u) << "an edit went out while the host made no call";
  const std::string id = std::to_string(level);
  next_host_call(p);
  EXPECT_EQ(handler.calls, (std::vector<std::string>{"begin " + id}));
  next_host_call(p);
  EXPECT_EQ(handler.calls, (std::vector<std::string>{"begin " + id, "perform " + id}));
  ASSERT_TRUE(eventually([&] { return handler.count() == 3; }, [&] { next_host_call(p); }));
  EXPECT_EQ(handler.calls.back(), "end " + id);
  EXPECT_GE(Clock::now() - started, tessarynth::kTouchHold);
}

// Where an impulse at frame 1000 comes out of blocks the host places by the latency it last
// read, less 1000: 0 when the delay carried is the latency read.
std::optional<long> placed_late(host_doubles::Plugin& p, std::uint32_t latency_read) {
  const auto at = onset(run_blocks(p, 8, true, false, nullptr, std::size_t{1000}));
  if (!at) return std::nullopt;
  return static_cast<long>(*at) - static_cast<long>(latency_read) - 1000;
}

// A host without a timer that reads the latency only when told or after it activates, and
// activates again when told (Ardour 7.3). Restoring a session it activates the plug-in,
// reads its latency and sets the saved state, on a machine that may pause anywhere between:
// the state's latency is told as the call ends, whatever the pause, so the host compensates
// it before it renders. A preset it loads later, after other calls, may come inside the lock
// its restart handler takes: nothing is told inside that call, and no block carries a delay
// the host has not read until its next call brings the corrector in.
TEST(HostThreads, AStateSetAfterActivationCarriesOnlyTheLatencyRead) {
  te::RackState pitched = te::default_rack_state();
  te::module_values(pitched, te::ModuleKind::Pitch).enabled = true;
  te::set_parameter_normalized(pitch_mix_id(), pitched, 0.0F);
  const std::vector<std::uint8_t> chunk = tessarynth::encode_state_chunk(pitched);
  const std::uint32_t at48 = te::pitch_corrector_latency_samples(48000.0F);
  for (const bool restore : {true, false}) {
    for (const int pause_ms : {0, 20, 100}) {
      SCOPED_TRACE(std::string(restore ? "a session restored" : "a preset loaded after other calls") + ", a pause of " +
                   std::to_string(pause_ms) + " ms before the state");
      host_doubles::Plugin p(host_doubles::Deliveries::HostCalls);
      WatchfulHost host(p);
      v::ProcessSetup setup{0, v::kSample32, 512, 48000.0};
      p.proc().setupProcessing(p.processor(), &setup);
      p.comp().setActive(p.component, 1);
      p.proc().setProcessing(p.processor(), 1);
      host.latency = p.proc().getLatencySamples(p.processor());
      ASSERT_EQ(host.latency.load(), 0u);
      if (!restore) next_host_call(p);
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      const int restarts = host.latency_restarts.load();
      host_doubles::MemoryStream state = host_doubles::MemoryStream::framed(chunk);
      ASSERT_EQ(host.call([&] { return p.comp().setState(p.component, &state); }), v::kResultOk);
      EXPECT_EQ(host.latency_restarts.load() > restarts, restore) << "told inside the call";
      EXPECT_EQ(host.latency.load(), restore ? at48 : 0u);
      // The host makes no further call: its blocks carry what it read.
      EXPECT_EQ(placed_late(p, host.latency.load()), 0L) << "the host read " << host.latency.load();
      EXPECT_EQ(placed_late(p, host.latency.load()), 0L) << "the host read " << host.latency.load();
      // Its next call tells it; the corrector comes in with the figure it reads.
      next_host_call(p);
      EXPECT_EQ(host.latency.load(), at48);
      EXPECT_EQ(placed_late(p, host.latency.load()), 0L) << "the host read " << host.latency.load();
      EXPECT_EQ(host.reentries.load(), 0) << "first: " << host.first_reentry;
    }
  }
}

// A host that activates the plug-in from its process thread (Ardour 7.3 does around every
// export) and reads the state on a worker, while the editor's edit and a corrector switched
// on by automation wait to be told: nothing calls the host from those threads, with or
// without its timer; the blocks after that activation carry the latency the host read (the
// corrector stays out), and the host hears of it all on its UI thread, at its timer or its
// next call there, where the corrector comes in with the figure it reads.
TEST(HostThreads, CallsOnAnotherThreadOfTheHostsCallItForNothing) {
  PrivateDataHome home;
  const std::uint32_t at48 = te::pitch_corrector_latency_samples(48000.0F);
  for (const host_doubles::Deliveries deliveries :
       {host_doubles::Deliveries::HostTimer, host_doubles::Deliveries::HostCalls}) {
    SCOPED_TRACE(deliveries == host_doubles::Deliveries::HostTimer ? "the host's timer" : "the host's next calls");
    host_doubles::Plugin p(deliveries);
    ThreadNotingHandler handler(p);
    const std::thread::id ui = std::this_thread::get_id();
    v::ProcessSetup setup{0, v::kSample32, 512, 48000.0};
    p.proc().setupProcessing(p.processor(), &setup);
    p.comp().setActive(p.component, 1);
    p.proc().setProcessing(p.processor(), 1);
    handler.latency = p.proc().getLatencySamples(p.processor());
    p.ctrl().setParamNormalized(p.controller(), pitch_mix_id(), 0.0);
    const std::size_t before = handler.count();
    auto* inst = tessarynth::instance_of(p.component);
    tessarynth::HostBridge bridge(inst->store, inst->host_link);
    const std::uint32_t level = *te::parameter_id_of_address({te::AddressKind::MasterLevel});
    bridge.begin_edit(level);
    bridge.perform_edit(level, 0.3F);
    bridge.end_edit(level);
    host_doubles::ParameterChanges changes;
    changes.set(pitch_on_id(), {{0, 1.0}});
    std::thread([&] { run_blocks(p, 4, true, false, &changes); }).join();
    std::thread process_thread([&] {
      p.proc().setProcessing(p.processor(), 0);
      p.comp().setActive(p.component, 0);
      p.comp().setActive(p.component, 1);
      p.proc().setProcessing(p.processor(), 1);
      host_doubles::MemoryStream state;
      p.comp().getState(p.component, &state);
    });
    process_thread.join();
    std::thread([&] {
      host_doubles::MemoryStream state;
      p.ctrl().getState(p.controller(), &state);
    }).join();
    EXPECT_EQ(handler.count(), before) << "the host was called from a thread of its that is not its UI thread";
    EXPECT_EQ(placed_late(p, handler.latency.load()), 0L) << "the host read " << handler.latency.load();
    // On the host's UI thread.
    EXPECT_TRUE(eventually([&] { return handler.latency.load() == at48; },
                           [&] {
                             if (deliveries == host_doubles::Deliveries::HostTimer) {
                               p.deliver();
                             } else {
                               next_host_call(p);
                             }
                           }));
    EXPECT_EQ(placed_late(p, handler.latency.load()), 0L) << "the host read " << handler.latency.load();
    std::lock_guard lock(handler.mutex);
    EXPECT_GT(handler.calls.size(), before);
    for (std::size_t i = 0; i < handler.calls.size(); ++i)
      EXPECT_EQ(handler.threads[i], ui) << handler.calls[i] << " came on another thread";
  }
}

// A host that answers a latency restart by activating the plug-in again on its process
// thread and reading the latency there (Ardour 7.3), told while the processor is off (an
// export has just deactivated it): that activation gives the figure the host was told, and
// its blocks carry it. The same for a figure the host read while the processor was off.
TEST(HostThreads, AFigureToldWhileTheProcessorIsOffIsTheNextActivations) {
  PrivateDataHome home;
  const std::uint32_t at48 = te::pitch_corrector_latency_samples(48000.0F);
  for (const bool told : {true, false}) {
    SCOPED_TRACE(told ? "told by a restart" : "read by the host");
    host_doubles::Plugin p(host_doubles::Deliveries::HostCalls);
    ThreadNotingHandler handler(p);
    v::ProcessSetup setup{0, v::kSample32, 512, 48000.0};
    p.proc().setupProcessing(p.processor(), &setup);
    p.comp().setActive(p.component, 1);
    p.proc().setProcessing(p.processor(), 1);
    std::uint32_t read = p.proc().getLatencySamples(p.processor());
    ASSERT_EQ(read, 0u);
    p.ctrl().setParamNormalized(p.controller(), pitch_mix_id(), 0.0);
    // Automation switches the corrector on; nothing has told the host yet.
    host_doubles::ParameterChanges changes;
    changes.set(pitch_on_id(), {{0, 1.0}});
    run_blocks(p, 4, true, false, &changes);
    std::thread([&] {
      p.proc().setProcessing(p.processor(), 0);
      p.comp().setActive(p.component, 0);
    }).join();
    if (told) {
      // The host's UI thread hands a value: the call's end tells the latency (the handler
      // reads it at once, as the processor is off).
      p.ctrl().setParamNormalized(p.controller(), pitch_mix_id(), 0.001);
      ASSERT_EQ(handler.latency.load(), at48);
    } else {
      handler.latency = p.proc().getLatencySamples(p.processor());
      ASSERT_EQ(handler.latency.load(), at48);
    }
    std::thread([&] {
      p.comp().setActive(p.component, 1);
      p.proc().setProcessing(p.processor(), 1);
      read = p.proc().getLatencySamples(p.processor());
    }).join();
    EXPECT_EQ(read, at48) << "the activation gave another figure than the one the host was told";
    EXPECT_EQ(placed_late(p, read), 0L) << "the host read " << read;
  }
}

// ---- program picks ----

// A pick from the host's list loads its voice even when the program parameter already
// names it (a fresh instance with edits, the program it last picked); a restore does not:
// the program handed back with a state, or with a copy of every value.
TEST(ProgramPicks, APickLoadsItsVoiceARestoreDoesNot) {
  PrivateDataHome home;
  const std::uint32_t pitch = pitch_on_id();
  const te::RackState first = *te::build_factory_voice(te::factory_voice_names()[0]);
  ASSERT_EQ(te::parameter_normalized_value(pitch, first), 0.0F);
  struct Case {
    const char* what;
    std::function<void(host_doubles::Plugin&)> host;
    float pitch_after;  // the Pitch switch once the host's timer ran
  };
  const double zero = 0.0;
  const std::vector<Case> cases = {
      {"the first program picked over an edit",
       [&](host_doubles::Plugin& p) {
         p.ctrl().setParamNormalized(p.controller(), tessarynth::kProgramParameterId, zero);
       },
       0.0F},
      {"a value forwarded just before the pick",
       [&](host_doubles::Plugin& p) {
         p.ctrl().setParamNormalized(p.controller(), pitch, 1.0);
         p.ctrl().setParamNormalized(p.controller(), tessarynth::kProgramParameterId, zero);
       },
       0.0F},
      {"the program restored with a state",
       [&](host_doubles::Plugin& p) {
         p.ctrl().setParamNormalized(p.controller(), tessarynth::kProgramParameterId, zero);
         te::RackState edited = te::default_rack_state();
         te::module_values(edited, te::ModuleKind::Pitch).enabled = true;
         host_doubles::MemoryStream state = host_doubles::MemoryStream::framed(tessarynth::encode_state_chunk(edited));
         p.comp().setState(p.component, &state);
       },
       1.0F},
      {"the program handed back after every value",
       [&](host_doubles::Plugin& p) {
         for (std::uint32_t id = 0; id < te::kParameterCount; ++id) {
           p.ctrl().setParamNormalized(p.controller(), id, p.ctrl().getParamNormalized(p.controller(), id));
         }
         p.ctrl().setParamNormalized(p.controller(), tessarynth::kProgramParameterId, zero);
       },
       1.0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_doubles::Plugin p;
    // As a host does on insertion: the processor's state handed to the controller.
    host_doubles::MemoryStream state;
    p.comp().getState(p.component, &state);
    state.position = 0;
    p.ctrl().setComponentState(p.controller(), &state);
    p.deliver();
    ASSERT_EQ(p.ctrl().getParamNormalized(p.controller(), tessarynth::kProgramParameterId), 0.0);
    p.ctrl().setParamNormalized(p.controller(), pitch, 1.0);
    p.deliver();
    c.host(p);
    p.deliver();
    EXPECT_EQ(p.ctrl().getParamNormalized(p.controller(), pitch), static_cast<double>(c.pitch_after));
  }
}

// A host's copies of the values, kept under a lock: the plug-in may tell it from the host's
// thread and from a delivery at once.
struct LockedMirror {
  const v::IComponentHandlerVtbl* table;
  void* controller = nullptr;
  std::mutex mutex;
  std::vector<double> copy;  // by parameter id, the program change last; under mutex
  static LockedMirror& of(void* self) { return *static_cast<LockedMirror*>(self); }
  static std::uint32_t one_ref(void*) { return 1; }
  static v::tresult edge(void*, v::ParamID) { return v::kResultOk; }
  static v::tresult perform(void* self, v::ParamID id, double value) {
    std::lock_guard lock(of(self).mutex);
    if (id < of(self).copy.size()) of(self).copy[id] = value;
    return v::kResultOk;
  }
  static v::tresult restart(void* self, std::int32_t flags) {
    if ((flags & v::kParamValuesChanged) != 0) of(self).read_all();
    return v::kResultOk;
  }
  static constexpr v::IComponentHandlerVtbl kTable = {host_doubles::no_interface, one_ref, one_ref, edge, perform, edge,
                                                      restart};
  explicit LockedMirror(void* controller_in) : table(&kTable), controller(controller_in) {
    read_all();
    v::table_of<v::IEditControllerVtbl>(controller).setComponentHandler(controller, this);
  }
  ~LockedMirror() { v::table_of<v::IEditControllerVtbl>(controller).setComponentHandler(controller, nullptr); }
  LockedMirror(const LockedMirror&) = delete;
  LockedMirror& operator=(const LockedMirror&) = delete;
  void read_all() {
    const auto& c = v::table_of<v::IEditControllerVtbl>(controller);
    std::lock_guard lock(mutex);
    copy.assign(static_cast<std::size_t>(c.getParameterCount(controller)), 0.0);
    for (std::size_t id = 0; id < copy.size(); ++id) copy[id] = c.getParamNormalized(controller, static_cast<v::ParamID>(id));
  }
  std::vector<double> values() {
    std::lock_guard lock(mutex);
    return copy;
  }
  // The host sets a value: its copy first, then the controller.
  v::tresult set(v::ParamID id, double value) {
    {
      std::lock_guard lock(mutex);
      if (id < copy.size()) copy[id] = value;
    }
    return v::table_of<v::IEditControllerVtbl>(controller).setParamNormalized(controller, id, value);
  }
};

// Every value a host reads, the program change last.
std::vector<double> host_read_values(const host_doubles::Plugin& p) {
  std::vector<double> values(static_cast<std::size_t>(p.ctrl().getParameterCount(p.controller())));
  for (std::size_t id = 0; id < values.size(); ++id) {
    values[id] = p.ctrl().getParamNormalized(p.controller(), static_cast<v::ParamID>(id));
  }
  return values;
}

// Parks a program pick at one stage until the test lets it go (or a minute passed).
struct ParkedPick {
  static inline std::atomic<tessarynth::PickStage> stage{tessarynth::PickStage::RackBuilt};
  static inline std::atomic<bool> parked{false};
  static inline std::atomic<bool> released{false};
  static void probe(tessarynth::PluginInstance&, tessarynth::PickStage at) {
    if (at != stage.load() || parked.exchange(true)) return;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!released.load() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  static void arm(tessarynth::PickStage at) {
    stage.store(at);
    parked.store(false);
    released.store(false);
  }
};

// A host picks the program the instance holds (its voice back over the edits) on one thread
// while a newer call runs on another: a pick from the host's list, a state load, or the
// editor's voice load. The older pick is parked with its rack built, or with its rack in
// the store and the program and voice still to come. Whatever the interleaving, the newer
// one is what stays, every value of it, and what the host reads back, also when the older
// pick stays parked for a second (a slow disk, a busy machine); and meanwhile the
// host's other calls on its UI thread (a value, the latency) never wait for the pick.
TEST(ProgramPicks, TheNewestPickWinsAndNoHostCallWaitsForAnother) {
  using tessarynth::PickStage;
  PrivateDataHome home;
  const std::string_view older = "Podcast Broadcast", newer = "Vintage Telephone";
  const std::uint32_t gate = *te::parameter_id_of_address(te::enabled_address(te::ModuleKind::Gate));
  const std::uint32_t level = *te::parameter_id_of_address({te::AddressKind::MasterLevel});
  // What the host reads once the newer voice is picked, and its state.
  std::vector<double> expected;
  std::vector<std::uint8_t> newer_state;
  {
    host_doubles::Plugin reference;
    reference.ctrl().setParamNormalized(reference.controller(), tessarynth::kProgramParameterId,
                                        program_value(program_of(older)));
    const double older_gate = reference.ctrl().getParamNormalized(reference.controller(), gate);
    reference.ctrl().setParamNormalized(reference.controller(), tessarynth::kProgramParameterId,
                                        program_value(program_of(newer)));
    expected = host_read_values(reference);
    ASSERT_NE(expected[gate], older_gate) << "the two voices must differ where the fault showed";
    newer_state = reference.state_chunk();
  }
  enum class Newer { HostPick, StateLoad, EditorLoad };
  struct Case {
    const char* what;
    PickStage stage;
    Newer by;
    bool held_long = false;  // the older pick stays parked for a second
  };
  const Case cases[] = {
      {"a pick while the older pick's rack is built", PickStage::RackBuilt, Newer::HostPick},
      {"a pick while the older pick's rack is in the store", PickStage::RackApplied, Newer::HostPick},
      {"a state while the older pick's rack is built", PickStage::RackBuilt, Newer::StateLoad},
      {"a state while the older pick's rack is in the store", PickStage::RackApplied, Newer::StateLoad},
      {"the editor's load while the older pick's rack is built", PickStage::RackBuilt, Newer::EditorLoad},
      {"the editor's load while the older pick's rack is in the store", PickStage::RackApplied, Newer::EditorLoad},
      {"a pick while the older pick's rack is in the store for a second", PickStage::RackApplied, Newer::HostPick,
       true},
      {"a state while the older pick's rack is in the store for a second", PickStage::RackApplied, Newer::StateLoad,
       true},
      {"the editor's load while the older pick's rack is in the store for a second", PickStage::RackApplied,
       Newer::EditorLoad, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_doubles::Plugin p(host_doubles::Deliveries::HostCalls);
    auto* inst = tessarynth::instance_of(p.component);
    LockedMirror host(p.controller());
    ASSERT_EQ(host.set(tessarynth::kProgramParameterId, program_value(program_of(older))), v::kResultOk);
    ASSERT_EQ(host.set(gate, 1.0 - host.values()[gate]), v::kResultOk);  // an edit
    // The program picked again from the host's list, on one of its threads.
    ParkedPick::arm(c.stage);
    inst->pick_probe.store(&ParkedPick::probe);
    std::thread older_pick([&] { host.set(tessarynth::kProgramParameterId, program_value(program_of(older))); });
    EXPECT_TRUE(eventually([] { return ParkedPick::parked.load(); })) << "the pick was not made in the host's call";
    // The host's UI thread meanwhile: a value and the latency, answered at once.
    std::atomic<bool> answered{false};
    std::thread ui([&] {
      p.ctrl().setParamNormalized(p.controller(), level, p.ctrl().getParamNormalized(p.controller(), level));
      p.proc().getLatencySamples(p.processor());
      answered.store(true);
    });
    EXPECT_TRUE(eventually([&] { return answered.load(); })) << "the host's UI thread waited for the pick";
    std::atomic<bool> done{false};
    std::thread newer_call([&] {
      switch (c.by) {
        case Newer::HostPick:
          host.set(tessarynth::kProgramParameterId, program_value(program_of(newer)));
          break;
        case Newer::StateLoad: {
          host_doubles::MemoryStream state = host_doubles::MemoryStream::framed(newer_state);
          p.comp().setState(p.component, &state);
          break;
        }
        case Newer::EditorLoad:
          tessarynth::HostBridge(inst->store, inst->host_link).apply_rack(*te::build_factory_voice(newer));
          break;
      }
      done.store(true);
    });
    // Until the newer call is over, or waits for the older pick to be done.
    EXPECT_TRUE(eventually([&] { return done.load() || inst->store->rack_turns.waiting() > 0; }));
    if (c.held_long) {
      const auto until = Clock::now() + std::chrono::seconds(1);
      while (!done.load() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ParkedPick::released.store(true);
    older_pick.join();
    newer_call.join();
    ui.join();
    inst->pick_probe.store(nullptr);
    next_host_call(p);
    const std::vector<double> values = host_read_values(p);
    const std::vector<double> heard = host.values();
    // The editor's load names no program of the host's, and the editor tells the host of
    // its values by its own edits.
    const bool editor = c.by == Newer::EditorLoad;
    for (std::size_t id = 0; id < (editor ? te::kParameterCount : expected.size()); ++id) {
      EXPECT_EQ(values[id], expected[id]) << "parameter " << id;
      if (!editor) {
        EXPECT_EQ(heard[id], expected[id]) << "the host's copy of parameter " << id;
      }
    }
    if (c.by != Newer::EditorLoad) {
      const auto voice = inst->store->voice().second;
      ASSERT_TRUE(voice.has_value());
      EXPECT_EQ(voice->name, newer);
    }
  }
}

// A handler whose first call is held until the test lets it go, and that notes calls made
// while another one runs.
struct HeldHandler {
  const v::IComponentHandlerVtbl* table;
  std::atomic<bool> hold{true};
  std::atomic<bool> entered{false};
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::mutex mutex;
  std::vector<std::string> calls;  // under mutex
  static HeldHandler& of(void* self) { return *static_cast<HeldHandler*>(self); }
  static std::uint32_t one_ref(void*) { return 1; }
  static v::tresult call(void* self, std::string what) {
    HeldHandler& h = of(self);
    if (h.inside.fetch_add(1) != 0) h.overlaps.fetch_add(1);
    if (!h.entered.exchange(true)) {
      while (h.hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
      std::lock_guard lock(h.mutex);
      h.calls.push_back(std::move(what));
    }
    h.inside.fetch_sub(1);
    return v::kResultOk;
  }
  static v::tresult begin(void* self, v::ParamID id) { return call(self, "begin " + std::to_string(id)); }
  static v::tresult perform(void* self, v::ParamID id, double) { return call(self, "perform " + std::to_string(id)); }
  static v::tresult end(void* self, v::ParamID id) { return call(self, "end " + std::to_string(id)); }
  static v::tresult restart(void* self, std::int32_t) { return call(self, "restart"); }
  static constexpr v::IComponentHandlerVtbl kTable = {host_doubles::no_interface, one_ref, one_ref, begin, perform, end,
                                                      restart};
  HeldHandler() : table(&kTable) {}
};

// Two deliveries meet (a host timer on one of the host's threads inside the host with a
// touch's begin while another fires on the UI thread): the second pass returns at once
// without calling the host, and the touch goes out whole and in order once the first call
// returned.
TEST(Deliveries, OneDeliveryAtATimeAndTheUiThreadNeverWaits) {
  host_doubles::Plugin p;
  HeldHandler handler;
  ASSERT_EQ(p.ctrl().setComponentHandler(p.controller(), &handler), v::kResultOk);
  auto* inst = tessarynth::instance_of(p.component);
  tessarynth::HostBridge bridge(inst->store, inst->host_link);
  const std::uint32_t level = *te::parameter_id_of_address({te::AddressKind::MasterLevel});
  bridge.begin_edit(level);
  bridge.perform_edit(level, 0.3F);
  bridge.end_edit(level);  // a touch queued whole
  std::thread first([&] { p.deliver(); });
  ASSERT_TRUE(eventually([&] { return handler.entered.load(); }));
  // The touch's value is due in the next pass; the UI timer fires while the begin is held.
  const auto started = Clock::now();
  for (int i = 0; i < 5; ++i) {
    p.deliver();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  EXPECT_EQ(handler.overlaps.load(), 0) << "two deliveries called the host at once";
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(15)) << "the UI thread waited for the other delivery";
  handler.hold.store(false);
  first.join();
  host_doubles::run_host_timer(p, [] {});
  std::lock_guard lock(handler.mutex);
  const std::string id = std::to_string(level);
  EXPECT_EQ(handler.calls, (std::vector<std::string>{"begin " + id, "perform " + id, "end " + id}));
  EXPECT_EQ(handler.overlaps.load(), 0);
  p.ctrl().setComponentHandler(p.controller(), nullptr);
}

// A host may switch processing from its processing thread (between blocks, around a
// transport jump): that call neither allocates nor calls the host, active or not, and the
// block after it runs.
TEST(HostThreads, SetProcessingFromTheProcessingThreadTouchesNothingElse) {
  for (const bool active : {false, true}) {
    SCOPED_TRACE(active ? "active" : "not active yet");
    host_doubles::Plugin p(host_doubles::Deliveries::HostCalls);
    host_doubles::RecordingHandler handler;
    p.comp().initialize(p.component, nullptr);
    ASSERT_EQ(p.ctrl().setComponentHandler(p.controller(), &handler), v::kResultOk);
    v::ProcessSetup s{0, v::kSample32, 512, 48000.0};
    ASSERT_EQ(p.proc().setupProcessing(p.processor(), &s), v::kResultOk);
    if (active) {
      ASSERT_EQ(p.comp().setActive(p.component, 1), v::kResultOk);
    }
    const std::size_t told = handler.calls.size();
    const auto before = alloc_guard::audio_section_violations();
    const auto set_processing = [&](v::TBool on) {
      alloc_guard::AudioSection section;
      return p.proc().setProcessing(p.processor(), on);
    };
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(set_processing(1), v::kResultOk);
      run_blocks(p, 1, true, true);  // the test's own buffers: outside the section
      EXPECT_EQ(set_processing(0), v::kResultOk);
    }
    EXPECT_EQ(alloc_guard::audio_section_violations(), before) << alloc_guard::last_violation_thread();
    EXPECT_EQ(handler.calls.size(), told) << "the host was called from its processing thread";
    p.comp().terminate(p.component);
  }
}

}  // namespace
}  // namespace host_delivery_test
