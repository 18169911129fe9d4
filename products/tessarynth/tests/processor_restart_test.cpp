// A restarted processor plays a take again exactly as before: activation, a restart of
// processing and the start of play after silent idling start every time-varying state
// afresh, so two exports of one session match bit for bit however long the host idled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host_doubles.hpp"
#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth/plugin/plugin_instance.hpp"
#include "tessarynth/plugin/state_chunk.hpp"

namespace processor_restart_test {
namespace {

namespace te = tessarynth_engine;
namespace v = vst3_abi;

constexpr std::int32_t kFrames = 512;

// One host block over owned stereo buffers; `input` fills the input before each call.
struct HostBlock {
  std::vector<float> in_l = std::vector<float>(kFrames), in_r = std::vector<float>(kFrames);
  std::vector<float> out_l = std::vector<float>(kFrames), out_r = std::vector<float>(kFrames);
  float* in_ptrs[2] = {in_l.data(), in_r.data()};
  float* out_ptrs[2] = {out_l.data(), out_r.data()};
  v::AudioBusBuffers in{}, out{};
  v::ProcessData data{};

  HostBlock() {
    in.numChannels = 2;
    in.channelBuffers32 = in_ptrs;
    out.numChannels = 2;
    out.channelBuffers32 = out_ptrs;
    data.symbolicSampleSize = v::kSample32;
    data.numSamples = kFrames;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
  }
};

// `blocks` blocks of a sung-like tone (or silence) from the tone's block `from`, the outputs
// one after another.
std::vector<float> play(host_doubles::Plugin& p, HostBlock& b, int blocks, bool silent = false, int from = 0) {
  std::vector<float> taken;
  for (int k = from; k < from + blocks; ++k) {
    for (std::int32_t i = 0; i < kFrames; ++i) {
      const float t = static_cast<float>(k * kFrames + i) / 48000.0F;
      const float x = silent ? 0.0F : 0.3F * std::sin(6.2831853F * 220.0F * t) + 0.1F * std::sin(6.2831853F * 660.0F * t);
      b.in_l[static_cast<std::size_t>(i)] = x;
      b.in_r[static_cast<std::size_t>(i)] = 0.7F * x;
    }
    EXPECT_EQ(p.proc().process(p.processor(), &b.data), v::kResultOk);
    taken.insert(taken.end(), b.out_l.begin(), b.out_l.end());
    taken.insert(taken.end(), b.out_r.begin(), b.out_r.end());
  }
  return taken;
}

// The default voice with its reverb, "Vocal Space", on and well up in the mix.
te::RackState vocal_space_on() {
  te::RackState rack = te::default_rack_state();
  te::module_values(rack, te::ModuleKind::Reverb).enabled = true;
  te::set_module_value_by_key(rack, te::ModuleKind::Reverb, "mix", 0.4F);
  return rack;
}

TEST(ProcessorRestart, EveryFactoryVoiceExportsTheSameTakeTwice) {
  struct Restart {
    const char* what;
    void (*run)(host_doubles::Plugin&);
  };
  const Restart restarts[] = {
      {"deactivate and activate",
       [](host_doubles::Plugin& p) {
         p.comp().setActive(p.component, 0);
         p.comp().setActive(p.component, 1);
         p.proc().setProcessing(p.processor(), 1);
       }},
      {"stop, deactivate, activate, start",
       [](host_doubles::Plugin& p) {
         p.proc().setProcessing(p.processor(), 0);
         p.comp().setActive(p.component, 0);
         p.comp().setActive(p.component, 1);
         p.proc().setProcessing(p.processor(), 1);
       }},
      {"stop and start processing",
       [](host_doubles::Plugin& p) {
         p.proc().setProcessing(p.processor(), 0);
         p.proc().setProcessing(p.processor(), 1);
       }},
  };
  std::vector<std::pair<std::string, te::RackState>> racks;
  racks.emplace_back("default voice, Vocal Space on", vocal_space_on());
  for (std::string_view name : te::factory_voice_names()) racks.emplace_back(name, *te::build_factory_voice(name));
  for (const auto& [name, rack] : racks) {
    for (const Restart& restart : restarts) {
      host_doubles::Plugin p;
      p.comp().initialize(p.component, nullptr);
      host_doubles::MemoryStream state = host_doubles::MemoryStream::framed(tessarynth::encode_state_chunk(rack));
      ASSERT_EQ(p.comp().setState(p.component, &state), v::kResultOk);
      v::ProcessSetup s{0, v::kSample32, kFrames, 48000.0};
      ASSERT_EQ(p.proc().setupProcessing(p.processor(), &s), v::kResultOk);
      p.comp().setActive(p.component, 1);
      p.proc().setProcessing(p.processor(), 1);
      HostBlock b;
      const std::vector<float> first = play(p, b, 40);
      play(p, b, 23, true);  // the host idles with processing on: modulation runs on
      restart.run(p);
      const std::vector<float> second = play(p, b, 40);
      EXPECT_EQ(0, std::memcmp(first.data(), second.data(), first.size() * sizeof(float)))
          << name << ", " << restart.what;
    }
  }
}

// A host that says "processing" again while already processing gets no reset: the take
// runs on as if nothing was said.
TEST(ProcessorRestart, ARepeatedStartIsNotARestart) {
  const te::RackState voice = vocal_space_on();
  std::vector<float> takes[2];
  for (int repeat = 0; repeat < 2; ++repeat) {
    host_doubles::Plugin p;
    p.comp().initialize(p.component, nullptr);
    host_doubles::MemoryStream state = host_doubles::MemoryStream::framed(tessarynth::encode_state_chunk(voice));
    ASSERT_EQ(p.comp().setState(p.component, &state), v::kResultOk);
    v::ProcessSetup s{0, v::kSample32, kFrames, 48000.0};
    ASSERT_EQ(p.proc().setupProcessing(p.processor(), &s), v::kResultOk);
    p.comp().setActive(p.component, 1);
    p.proc().setProcessing(p.processor(), 1);
    HostBlock b;
    takes[repeat] = play(p, b, 20);
    if (repeat == 1) p.proc().setProcessing(p.processor(), 1);
    const std::vector<float> rest = play(p, b, 20);
    takes[repeat].insert(takes[repeat].end(), rest.begin(), rest.end());
  }
  EXPECT_EQ(0, std::memcmp(takes[0].data(), takes[1].data(), takes[0].size() * sizeof(float)));
}

// A host sends its controls' values, read back from the controller, with whichever block
// comes first: idle blocks before the take, or the take's own first block. Values the
// processor already holds change nothing, so the take is the same either way.
TEST(ProcessorRestart, EchoedValuesDoNotChangeTheTake) {
  std::vector<std::pair<std::string, te::RackState>> racks;
  racks.emplace_back("default voice, Vocal Space on", vocal_space_on());
  for (std::string_view name : te::factory_voice_names()) racks.emplace_back(name, *te::build_factory_voice(name));
  for (const auto& [name, rack] : racks) {
    std::vector<float> takes[3];
    for (int when = 0; when < 3; ++when) {  // no echo, echo while idle, echo with the take
      host_doubles::Plugin p;
      p.comp().initialize(p.component, nullptr);
      host_doubles::MemoryStream state = host_doubles::MemoryStream::framed(tessarynth::encode_state_chunk(rack));
      ASSERT_EQ(p.comp().setState(p.component, &state), v::kResultOk);
      host_doubles::MemoryStream controller_state =
          host_doubles::MemoryStream::framed(tessarynth::encode_state_chunk(rack));
      p.ctrl().setComponentState(p.controller(), &controller_state);
      host_doubles::ParameterChanges echo;
      const std::int32_t count = p.ctrl().getParameterCount(p.controller());
      for (std::int32_t id = 0; id < count; ++id) {
        v::ParameterInfo info{};
        p.ctrl().getParameterInfo(p.controller(), id, &info);
        if ((info.flags & v::kIsProgramChange) != 0) continue;
        // The host keeps the plain value as a float and converts it back when it sends it.
        const double normalized = p.ctrl().getParamNormalized(p.controller(), info.id);
        const auto plain = static_cast<float>(p.ctrl().normalizedParamToPlain(p.controller(), info.id, normalized));
        echo.set(info.id, {{0, p.ctrl().plainParamToNormalized(p.controller(), info.id, plain)}});
      }
      v::ProcessSetup s{0, v::kSample32, kFrames, 48000.0};
      ASSERT_EQ(p.proc().setupProcessing(p.processor(), &s), v::kResultOk);
      p.comp().setActive(p.component, 1);
      p.proc().setProcessing(p.processor(), 1);
      HostBlock b;
      if (when == 1) b.data.inputParameterChanges = echo.as_interface();
      play(p, b, 1, true);
      b.data.inputParameterChanges = nullptr;
      play(p, b, 5, true);
      p.proc().setProcessing(p.processor(), 0);
      p.proc().setProcessing(p.processor(), 1);
      if (when == 2) b.data.inputParameterChanges = echo.as_interface();
      takes[when] = play(p, b, 1);
      b.data.inputParameterChanges = nullptr;
      const std::vector<float> rest = play(p, b, 20);
      takes[when].insert(takes[when].end(), rest.begin(), rest.end());
    }
    EXPECT_EQ(0, std::memcmp(takes[0].data(), takes[1].data(), takes[0].size() * sizeof(float))) << name << ", echo while idle";
    EXPECT_EQ(0, std::memcmp(takes[0].data(), takes[2].data(), takes[0].size() * sizeof(float))) << name << ", echo with the take";
  }
}

// How the host cuts the take into blocks is its own affair (a first short block after a
// locate, a freewheeling export with other sizes): the take is the same however it is cut.
TEST(ProcessorRestart, TheTakeDoesNotDependOnHowTheHostCutsIt) {
  const std::vector<std::vector<std::int32_t>> cuts = {{kFrames}, {1, kFrames - 1}, {32}, {64}, {100, 412, 7, 505}, {333}, {kFrames - 1}};
  std::vector<std::pair<std::string, te::RackState>> racks;
  racks.emplace_back("default voice, Vocal Space on", vocal_space_on());
  for (std::string_view name : te::factory_voice_names()) racks.emplace_back(name, *te::build_factory_voice(name));
  constexpr std::size_t kTake = 40 * kFrames;
  for (const auto& [name, rack] : racks) {
    std::vector<float> reference;
    for (std::size_t c = 0; c < cuts.size(); ++c) {
      host_doubles::Plugin p;
      p.comp().initialize(p.component, nullptr);
      host_doubles::MemoryStream state = host_doubles::MemoryStream::framed(tessarynth::encode_state_chunk(rack));
      ASSERT_EQ(p.comp().setState(p.component, &state), v::kResultOk);
      v::ProcessSetup s{0, v::kSample32, kFrames, 48000.0};
      ASSERT_EQ(p.proc().setupProcessing(p.processor(), &s), v::kResultOk);
      p.comp().setActive(p.component, 1);
      p.proc().setProcessing(p.processor(), 1);
      HostBlock b;
      std::vector<float> out_l, out_r;
      std::size_t at = 0;
      for (std::size_t k = 0; at < kTake; ++k) {
        const std::int32_t n = std::min<std::int32_t>(cuts[c][k % cuts[c].size()], static_cast<std::int32_t>(kTake - at));
        for (std::int32_t i = 0; i < n; ++i) {
          const float t = static_cast<float>(at + static_cast<std::size_t>(i)) / 48000.0F;
          const float x = 0.3F * std::sin(6.2831853F * 220.0F * t) + 0.1F * std::sin(6.2831853F * 660.0F * t);
          b.in_l[static_cast<std::size_t>(i)] = x;
          b.in_r[static_cast<std::size_t>(i)] = 0.7F * x;
        }
        b.data.numSamples = n;
        ASSERT_EQ(p.proc().process(p.processor(), &b.data), v::kResultOk);
        out_l.insert(out_l.end(), b.out_l.begin(), b.out_l.begin() + n);
        out_r.insert(out_r.end(), b.out_r.begin(), b.out_r.begin() + n);
        at += static_cast<std::size_t>(n);
      }
      out_l.insert(out_l.end(), out_r.begin(), out_r.end());
      if (c == 0) {
        reference = out_l;
        continue;
      }
      std::size_t first = 0;
      while (first < reference.size() && std::memcmp(&reference[first], &out_l[first], sizeof(float)) == 0) ++first;
      EXPECT_EQ(first, reference.size()) << name << ", cut " << c << ": first differing sample " << first;
    }
  }
}

// A host idles with its transport stopped for as many blocks as its load allows before play
// or an offline export starts (Ardour's export under load: 101 idle blocks one time, 107 the
// next), and modulation and envelopes run on meanwhile. After nothing but silence the start
// of play starts them afresh, so the take does not depend on how long the host idled.
TEST(ProcessorRestart, PlayAfterSilentIdlingDoesNotDependOnHowLongTheHostIdled) {
  std::vector<std::pair<std::string, te::RackState>> racks;
  racks.emplace_back("default voice, Vocal Space on", vocal_space_on());
  for (std::string_view name : te::factory_voice_names()) racks.emplace_back(name, *te::build_factory_voice(name));
  for (const auto& [name, rack] : racks) {
    std::vector<float> takes[2];
    const int idle_blocks[2] = {3, 29};
    bool hums = false;
    for (int run = 0; run < 2; ++run) {
      host_doubles::Plugin p;
      p.comp().initialize(p.component, nullptr);
      host_doubles::MemoryStream state = host_doubles::MemoryStream::framed(tessarynth::encode_state_chunk(rack));
      ASSERT_EQ(p.comp().setState(p.component, &state), v::kResultOk);
      v::ProcessSetup s{0, v::kSample32, kFrames, 48000.0};
      ASSERT_EQ(p.proc().setupProcessing(p.processor(), &s), v::kResultOk);
      p.comp().setActive(p.component, 1);
      p.proc().setProcessing(p.processor(), 1);
      HostBlock b;
      v::ProcessContext context{};
      b.data.processContext = &context;
      const std::vector<float> idle = play(p, b, idle_blocks[run], true);
      hums = hums || std::any_of(idle.begin(), idle.end(), [](float x) { return x != 0.0F; });
      context.state = v::kPlaying;
      takes[run] = play(p, b, 40);
    }
    // A voice that makes sound of its own at rest (the cassette's hiss) is never cut: its
    // takes follow the host's idling, as any running noise would.
    if (hums) {
      EXPECT_EQ(name, "Lo-Fi Cassette") << "hums at rest";
      continue;
    }
    EXPECT_EQ(0, std::memcmp(takes[0].data(), takes[1].data(), takes[0].size() * sizeof(float))) << name;
  }
}

// Sound while the transport is stopped (a singer monitored through the rack, a tail still
// ringing) is never cut when play starts: the take goes on exactly as it would in a host
// that says nothing of its transport.
TEST(ProcessorRestart, PlayAfterSoundWhileStoppedKeepsWhatIsRinging) {
  struct Case {
    const char* what;
    int sound_blocks;
    int silent_blocks;
  };
  const Case cases[] = {{"monitored input", 20, 0}, {"a tail still ringing", 20, 4}};
  const te::RackState voice = vocal_space_on();
  for (const Case& c : cases) {
    std::vector<float> takes[2];
    for (int with_transport = 0; with_transport < 2; ++with_transport) {
      host_doubles::Plugin p;
      p.comp().initialize(p.component, nullptr);
      host_doubles::MemoryStream state = host_doubles::MemoryStream::framed(tessarynth::encode_state_chunk(voice));
      ASSERT_EQ(p.comp().setState(p.component, &state), v::kResultOk);
      v::ProcessSetup s{0, v::kSample32, kFrames, 48000.0};
      ASSERT_EQ(p.proc().setupProcessing(p.processor(), &s), v::kResultOk);
      p.comp().setActive(p.component, 1);
      p.proc().setProcessing(p.processor(), 1);
      HostBlock b;
      v::ProcessContext context{};
      if (with_transport == 1) b.data.processContext = &context;
      takes[with_transport] = play(p, b, c.sound_blocks);
      const std::vector<float> tail = play(p, b, c.silent_blocks, true);
      context.state = v::kPlaying;
      const std::vector<float> rest = play(p, b, 20);
      takes[with_transport].insert(takes[with_transport].end(), tail.begin(), tail.end());
      takes[with_transport].insert(takes[with_transport].end(), rest.begin(), rest.end());
    }
    EXPECT_EQ(0, std::memcmp(takes[0].data(), takes[1].data(), takes[0].size() * sizeof(float))) << c.what;
  }
}

// A host that keeps its controller apart from its processor (JUCE 6 makes a second instance
// from the controller class id) hands the processor what changed on the controller with its
// next block: after a reset, with the first block. Values set while no audio ran take effect
// at the first sample after the reset, so that render is the one every later render is; a
// change during playback still glides from the old value.
TEST(ProcessorRestart, ValuesSentWithTheFirstBlockAfterAResetTakeEffectAtOnce) {
  const auto names = te::factory_voice_names();
  const std::uint32_t level = *te::parameter_id_of_address({te::AddressKind::MasterLevel, te::ModuleKind::Gate, 0});
  const std::uint32_t radio = *te::parameter_id_of_address(te::enabled_address(te::ModuleKind::Radio));
  struct Change {
    std::string what;
    std::vector<std::pair<v::ParamID, double>> set;  // on the host's controller, in order
  };
  std::vector<Change> changes = {{"Level -6 dB with Radio on", {{level, 18.0 / 36.0}, {radio, 1.0}}}};
  for (std::size_t i = 1; i < names.size(); ++i) {
    // A voice with the corrector on moves the latency: until the host has read the new
    // figure (after the next activation here) the corrector stays out, so its first render
    // is not its later ones (LatencyCompensation and the JUCE host's cases cover it).
    if (te::pitch_counts_in_latency(*te::build_factory_voice(names[i]))) continue;
    changes.push_back({std::string(names[i]) + " picked",
                       {{tessarynth::kProgramParameterId, static_cast<double>(i) / static_cast<double>(names.size() - 1)}}});
  }
  const auto start = [](host_doubles::Plugin& p) {
    p.comp().initialize(p.component, nullptr);
    v::ProcessSetup s{0, v::kSample32, kFrames, 48000.0};
    ASSERT_EQ(p.proc().setupProcessing(p.processor(), &s), v::kResultOk);
    p.comp().setActive(p.component, 1);
    p.proc().setProcessing(p.processor(), 1);
  };
  const auto reset = [](host_doubles::Plugin& p) {
    p.proc().setProcessing(p.processor(), 0);
    p.comp().setActive(p.component, 0);
    p.comp().setActive(p.component, 1);
    p.proc().setProcessing(p.processor(), 1);
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    host_doubles::Plugin processor, controller;
    start(processor);
    controller.comp().initialize(controller.component, nullptr);
    HostBlock b;
    play(processor, b, 8);  // the old values have played
    // What the host's controller moved, as the host sends it: each changed value once.
    std::vector<double> before(te::kParameterCount);
    for (std::uint32_t id = 0; id < te::kParameterCount; ++id)
      before[id] = controller.ctrl().getParamNormalized(controller.controller(), id);
    for (const auto& [id, value] : change.set)
      ASSERT_EQ(controller.ctrl().setParamNormalized(controller.controller(), id, value), v::kResultOk);
    host_doubles::ParameterChanges sent;
    for (std::uint32_t id = 0; id < te::kParameterCount; ++id) {
      const double now = controller.ctrl().getParamNormalized(controller.controller(), id);
      if (now != before[id]) sent.set(id, {{0, now}});
    }
    ASSERT_FALSE(sent.queues.empty());
    reset(processor);
    b.data.inputParameterChanges = sent.as_interface();
    std::vector<float> first = play(processor, b, 1);
    b.data.inputParameterChanges = nullptr;
    const std::vector<float> rest = play(processor, b, 59, false, 1);
    first.insert(first.end(), rest.begin(), rest.end());
    reset(processor);
    const std::vector<float> second = play(processor, b, 60);
    std::size_t differs = 0;
    while (differs < first.size() && std::memcmp(&first[differs], &second[differs], sizeof(float)) == 0) ++differs;
    EXPECT_EQ(differs, first.size()) << "the first render after the change differs from sample " << differs;
  }

  // During playback: Level from 0 dB to -12 dB with a block's first point. The block starts
  // at the old level and glides to the new one.
  host_doubles::Plugin steady, moved;
  start(steady);
  start(moved);
  HostBlock bs, bm;
  play(steady, bs, 8);
  play(moved, bm, 8);
  host_doubles::ParameterChanges down;
  down.set(level, {{0, 12.0 / 36.0}});
  bm.data.inputParameterChanges = down.as_interface();
  const std::vector<float> reference = play(steady, bs, 20);
  const std::vector<float> changed = play(moved, bm, 1);
  bm.data.inputParameterChanges = nullptr;
  const std::vector<float> later = play(moved, bm, 19, false, 1);
  // The block's left channel: the first samples against the same samples at the old level.
  double at_start = 0.0, at_start_reference = 0.0;
  for (std::size_t i = 0; i < 16; ++i) {
    at_start += std::fabs(double{changed[i]});
    at_start_reference += std::fabs(double{reference[i]});
  }
  EXPECT_GT(at_start, 0.8 * at_start_reference) << "the change glides from the old level";
  // The last block, left channel: at the new level.
  double at_end = 0.0, at_end_reference = 0.0;
  for (std::size_t i = later.size() - 2 * kFrames; i < later.size() - kFrames; ++i) {
    at_end += std::fabs(double{later[i]});
    at_end_reference += std::fabs(double{reference[i + kFrames * 2]});
  }
  EXPECT_NEAR(at_end / at_end_reference, 0.251, 0.01) << "and reaches the new one";
}

// A copy of an instance's state plays what the instance plays: a voice picked through the
// program change and then edited (a module switched off), copied into a second instance,
// renders the same samples from the same start, but for the rounding of plain values
// through their normalized form (about -100 dB): anything the state missed is far louder.
TEST(ProcessorRestart, AStateCopyPlaysWhatItsSourcePlays) {
  const auto names = te::factory_voice_names();
  struct Edit {
    const char* voice;
    te::ModuleKind off;
  };
  const Edit edits[] = {{"Vintage Telephone", te::ModuleKind::Radio}, {"Wide Gospel Stack", te::ModuleKind::Chorus},
                        {"Modern Pop Gloss", te::ModuleKind::Pitch}};
  for (const Edit& edit : edits) {
    const auto at = std::find(names.begin(), names.end(), edit.voice);
    ASSERT_NE(at, names.end());
    const double program = static_cast<double>(at - names.begin()) / static_cast<double>(names.size() - 1);
    const std::uint32_t off_id = *te::parameter_id_of_address(te::enabled_address(edit.off));
    const auto start = [](host_doubles::Plugin& p) {
      v::ProcessSetup s{0, v::kSample32, kFrames, 48000.0};
      ASSERT_EQ(p.proc().setupProcessing(p.processor(), &s), v::kResultOk);
      p.comp().setActive(p.component, 1);
      p.proc().setProcessing(p.processor(), 1);
    };
    host_doubles::Plugin a;
    a.comp().initialize(a.component, nullptr);
    start(a);
    ASSERT_EQ(a.ctrl().setParamNormalized(a.controller(), tessarynth::kProgramParameterId, program), v::kResultOk);
    ASSERT_EQ(a.ctrl().setParamNormalized(a.controller(), off_id, 0.0), v::kResultOk);
    HostBlock ba;
    play(a, ba, 8);  // the source has played before its state is copied
    a.proc().setProcessing(a.processor(), 0);
    a.proc().setProcessing(a.processor(), 1);
    const std::vector<float> source = play(a, ba, 40);

    host_doubles::Plugin b;
    b.comp().initialize(b.component, nullptr);
    host_doubles::MemoryStream state = host_doubles::MemoryStream::framed(a.state_chunk());
    ASSERT_EQ(b.comp().setState(b.component, &state), v::kResultOk);
    start(b);
    HostBlock bb;
    const std::vector<float> copy = play(b, bb, 40);
    double diff = 0.0, peak = 0.0;
    for (std::size_t i = 0; i < source.size(); ++i) {
      diff = std::max(diff, std::abs(double{source[i]} - double{copy[i]}));
      peak = std::max(peak, std::abs(double{source[i]}));
    }
    EXPECT_LT(20.0 * std::log10(std::max(diff, 1e-30) / peak), -90.0) << edit.voice << " with " << te::module_descriptor(edit.off).name << " off: the copy plays "
                         << 20.0 * std::log10(diff / peak) << " dB away";
  }
}

}  // namespace
}  // namespace processor_restart_test
