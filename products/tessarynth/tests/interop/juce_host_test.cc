// The built bundle in JUCE's own VST3 host (juce::VST3PluginFormat, AudioPluginInstance),
// driven as JUCE-based script hosts drive it: values set through the host's parameters
// (setValue) on the thread that made the MessageManager, state read before and between
// blocks and set into fresh instances, a .vstpreset loaded, the voice changed through its
// parameter and as the current program, the latency read right after a change, before the
// next block, and after prepareToPlay; blocks with and without prepareToPlay before them.
// Every case runs with no message loop at all (a script host) and with JUCE's message loop
// run for a moment between calls (a DAW), and with the controller made as JUCE 7 makes it
// (the component asked for it) and as JUCE 6 does (an instance of its own from the factory,
// connected to the component). A value the host sets is part of the plug-in at once, and
// what the plug-in changes is what the host reads at once.
//
// Sections:
//   the host
//   values and state
//   presets
//   voices
//   renders after a reset
//   latency
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "juce_host_options.hpp"
#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth-engine/domain/module_catalog.hpp"
#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth-engine/service/module_processor.hpp"
#include "tessarynth-engine/service/prepared_chain.hpp"
#include "test_paths.hpp"

namespace juce_host_test {
namespace {

namespace te = tessarynth_engine;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kSecond = 48000;
constexpr std::uint32_t kVoiceId = 225;
constexpr float kSame = 1e-4F;

// ---- the host ----

std::uint32_t switch_id(te::ModuleKind kind) { return *te::parameter_id_of_address(te::enabled_address(kind)); }
std::uint32_t value_id(te::ModuleKind kind, std::string_view key) {
  const auto index = te::find_parameter_spec(te::module_descriptor(kind), key);
  return *te::parameter_id_of_address(te::parameter_address(kind, static_cast<std::uint8_t>(*index)));
}
float value_normalized(te::ModuleKind kind, std::string_view key, float plain) {
  const auto index = te::find_parameter_spec(te::module_descriptor(kind), key);
  return te::spec_normalized_from_plain(te::module_descriptor(kind).params[*index], plain);
}
std::uint32_t level_id() { return *te::parameter_id_of_address({te::AddressKind::MasterLevel, te::ModuleKind::Gate, 0}); }
float level_normalized(float db) { return (db + 24.0F) / 36.0F; }
std::int32_t program_of(std::string_view voice) {
  const auto names = te::factory_voice_names();
  return static_cast<std::int32_t>(std::find(names.begin(), names.end(), voice) - names.begin());
}
float voice_value(std::string_view voice) { return static_cast<float>(program_of(voice)) / 27.0F; }
// The first factory voice with the Pitch module on.
std::string_view pitch_voice() {
  for (const std::string_view name : te::factory_voice_names()) {
    if (te::pitch_counts_in_latency(*te::build_factory_voice(name))) return name;
  }
  return {};
}
int pitch_delay() { return static_cast<int>(te::pitch_corrector_latency_samples(static_cast<float>(kRate))); }

using Plugin = std::unique_ptr<juce::AudioPluginInstance>;

Plugin load_plugin() {
  juce::VST3PluginFormat format;
  juce::OwnedArray<juce::PluginDescription> found;
  format.findAllTypesForFile(found, TESSARYNTH_BUNDLE);
  if (found.isEmpty()) return nullptr;
  juce::String error;
  Plugin plugin = format.createInstanceFromDescription(*found[0], kRate, kBlock, error);
  EXPECT_NE(plugin, nullptr) << error;
  return plugin;
}

juce::AudioProcessorParameter* parameter(juce::AudioPluginInstance& p, std::uint32_t id) {
  for (juce::AudioProcessorParameter* q : p.getParameters()) {
    auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(q);
    if (hosted != nullptr && hosted->getParameterID() == juce::String(id)) return q;
  }
  return nullptr;
}

// What the host reads for a parameter (JUCE's copy of it).
float host_value(juce::AudioPluginInstance& p, std::uint32_t id) {
  juce::AudioProcessorParameter* q = parameter(p, id);
  return q != nullptr ? q->getValue() : -1.0F;
}

// The call a script host makes: the parameter's setValue, on the message thread.
void set_value(juce::AudioPluginInstance& p, std::uint32_t id, float value) {
  juce::AudioProcessorParameter* q = parameter(p, id);
  ASSERT_NE(q, nullptr) << "no parameter " << id;
  q->setValue(value);
}

juce::MemoryBlock state_of(juce::AudioPluginInstance& p) {
  juce::MemoryBlock state;
  p.getStateInformation(state);
  return state;
}

// The host's state of `source` set into a fresh instance.
Plugin copy_of(juce::AudioPluginInstance& source) {
  const juce::MemoryBlock state = state_of(source);
  Plugin copy = load_plugin();
  if (copy != nullptr) copy->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
  return copy;
}

// What a JUCE host saves as a .vstpreset.
juce::MemoryBlock preset_of(juce::AudioPluginInstance& p) {
  struct Visitor : juce::ExtensionsVisitor {
    juce::MemoryBlock preset;
    void visitVST3Client(const VST3Client& client) override { preset = client.getPreset(); }
  } visitor;
  p.getExtensions(visitor);
  return visitor.preset;
}

// The call the hosts make (JUCE 7 marks it deprecated for the visitor's setPreset,
// which runs the same load).
bool load_preset(juce::AudioPluginInstance& p, const juce::MemoryBlock& preset) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return juce::VST3PluginFormat::setStateFromVSTPresetFile(&p, preset);
#pragma GCC diagnostic pop
}

// A 220 Hz tone (or what `input` gives) through `p` in blocks of `block`; the left output.
std::vector<float> render(juce::AudioPluginInstance& p, int frames, int block,
                          const std::function<float(int)>& input = [](int i) {
                            return 0.25F * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * i / kRate));
                          }) {
  std::vector<float> out;
  juce::AudioBuffer<float> buffer(2, block);
  juce::MidiBuffer midi;
  for (int at = 0; at < frames; at += block) {
    const int n = std::min(block, frames - at);
    buffer.setSize(2, n, false, false, true);
    for (int i = 0; i < n; ++i) buffer.setSample(0, i, input(at + i)), buffer.setSample(1, i, input(at + i));
    p.processBlock(buffer, midi);
    out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
  }
  return out;
}

double rms_db(const std::vector<float>& x, std::size_t from) {
  double sum = 0.0;
  for (std::size_t i = from; i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
  return 10.0 * std::log10(std::max(sum / static_cast<double>(x.size() - from), 1e-30));
}

// How the host is built and run.
struct Mode {
  bool loop = false;                  // JUCE's message loop runs for a moment between calls
  bool controller_of_its_own = false;  // the controller made from the factory first (JUCE 6)
};

class JuceHost : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    // The user's voices stay out of the voice list.
    home_ = juce::File::createTempFile("tessarynth-home");
    ASSERT_TRUE(home_.createDirectory());
    ::setenv("TESSARYNTH_DATA_HOME", home_.getFullPathName().toRawUTF8(), 1);
    juce::juceHostControllerFromFactoryFirst = GetParam().controller_of_its_own;
  }
  void TearDown() override {
    juce::juceHostControllerFromFactoryFirst = false;
    ::unsetenv("TESSARYNTH_DATA_HOME");
    home_.deleteRecursively();
  }
  // The host going about its business between two calls.
  void between() const {
    if (GetParam().loop) juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
  }

 private:
  juce::File home_;
};

// ---- values and state ----

// Values set through the host, on a fresh instance and between blocks, are in the state a
// copy gets at once, before any block and between blocks, and stay there.
TEST_P(JuceHost, ValuesSetThroughTheHostAreInEveryStateCopy) {
  Plugin p = load_plugin();
  ASSERT_NE(p, nullptr);
  struct Value {
    std::uint32_t id;
    float value;
  };
  const std::uint32_t gate = value_id(te::ModuleKind::Gate, "threshold");
  const std::vector<Value> first = {{gate, value_normalized(te::ModuleKind::Gate, "threshold", -40.0F)},
                                    {level_id(), level_normalized(-6.0F)},
                                    {switch_id(te::ModuleKind::Harmonizer), 1.0F}};
  const std::vector<Value> later = {{gate, value_normalized(te::ModuleKind::Gate, "threshold", -30.0F)},
                                    {level_id(), level_normalized(-12.0F)},
                                    {switch_id(te::ModuleKind::Harmonizer), 0.0F},
                                    {switch_id(te::ModuleKind::Radio), 1.0F}};
  const auto check_copy = [&](const std::vector<Value>& values, const char* when) {
    SCOPED_TRACE(when);
    Plugin copy = copy_of(*p);
    ASSERT_NE(copy, nullptr);
    for (const Value& v : values) EXPECT_NEAR(host_value(*copy, v.id), v.value, kSame) << "parameter " << v.id;
    between();
    Plugin later_copy = copy_of(*p);
    for (const Value& v : values) EXPECT_NEAR(host_value(*later_copy, v.id), v.value, kSame) << "parameter " << v.id;
  };
  for (const Value& v : first) set_value(*p, v.id, v.value);
  check_copy(first, "a fresh instance, before any block");
  between();
  p->prepareToPlay(kRate, kBlock);
  render(*p, 4 * kBlock, kBlock);
  between();
  for (const Value& v : later) set_value(*p, v.id, v.value);
  check_copy(later, "edits since the last block");
  render(*p, kBlock, kBlock);
  check_copy(later, "after the next block");
  p->releaseResources();
}

// ---- presets ----

// A .vstpreset loaded into an instance with other values: the host reads the preset's
// values at once and the render plays them.
TEST_P(JuceHost, APresetLoadMovesTheHostsValuesAndTheSound) {
  Plugin source = load_plugin();
  ASSERT_NE(source, nullptr);
  const std::uint32_t gate = switch_id(te::ModuleKind::Gate);
  set_value(*source, level_id(), level_normalized(-6.0F));
  set_value(*source, gate, 1.0F);
  const juce::MemoryBlock preset = preset_of(*source);
  ASSERT_GT(preset.getSize(), 0u);

  Plugin p = load_plugin();
  ASSERT_NE(p, nullptr);
  p->prepareToPlay(kRate, kBlock);
  set_value(*p, level_id(), level_normalized(-12.0F));
  set_value(*p, gate, 0.0F);
  between();
  ASSERT_TRUE(load_preset(*p, preset));
  EXPECT_NEAR(host_value(*p, level_id()), level_normalized(-6.0F), kSame);
  EXPECT_NEAR(host_value(*p, gate), 1.0F, kSame);
  between();
  const double rendered = rms_db(render(*p, 24 * kBlock, kBlock), 8 * kBlock);
  EXPECT_NEAR(host_value(*p, level_id()), level_normalized(-6.0F), kSame);
  source->prepareToPlay(kRate, kBlock);
  const double wanted = rms_db(render(*source, 24 * kBlock, kBlock), 8 * kBlock);
  EXPECT_NEAR(rendered, wanted, 0.5) << "the preset's level plays";
  Plugin copy = copy_of(*p);
  EXPECT_NEAR(host_value(*copy, level_id()), level_normalized(-6.0F), kSame);
  EXPECT_NEAR(host_value(*copy, gate), 1.0F, kSame);
  p->releaseResources();
  source->releaseResources();
}

// ---- voices ----

// Every value the host reads for `q` is the voice's.
void expect_host_reads(juce::AudioPluginInstance& q, const te::RackState& voice, const char* when) {
  SCOPED_TRACE(when);
  for (std::uint32_t id = 0; id < te::kParameterCount; ++id) {
    const float want = te::parameter_normalized_value(id, voice);
    if (std::fabs(host_value(q, id) - want) > kSame)
      ADD_FAILURE() << te::parameter_title(id) << " reads " << host_value(q, id) << ", the voice has " << want;
  }
}

// The voice set through its parameter (the value a host computes, index / 27) or as the
// current program loads the voice at once: right after the call the host reads its name
// and every value of the voice, whether or not its loop runs; a block later a copy holds
// the voice too.
TEST_P(JuceHost, TheVoiceParameterLoadsTheVoice) {
  for (const std::string_view name : {"Vintage Telephone", "Modern Pop Gloss", "Trap Auto-Lead"}) {
    for (const bool as_program : {false, true}) {
      SCOPED_TRACE(std::string(name) + (as_program ? ", setCurrentProgram" : ", the voice parameter"));
      const std::int32_t index = program_of(name);
      const te::RackState voice = *te::build_factory_voice(name);
      Plugin p = load_plugin();
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(p->getNumPrograms(), 28);
      p->prepareToPlay(kRate, kBlock);
      between();
      if (as_program) {
        p->setCurrentProgram(index);
      } else {
        set_value(*p, kVoiceId, voice_value(name));
      }
      const auto check = [&](juce::AudioPluginInstance& q, const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(q.getCurrentProgram(), index);
        juce::AudioProcessorParameter* program = parameter(q, kVoiceId);
        ASSERT_NE(program, nullptr);
        EXPECT_EQ(program->getText(program->getValue(), 128), juce::String(std::string(name)));
        expect_host_reads(q, voice, "every value");
      };
      check(*p, "at once");
      between();
      render(*p, 2 * kBlock, kBlock);
      check(*p, "after a block");
      Plugin copy = copy_of(*p);
      ASSERT_NE(copy, nullptr);
      check(*copy, "a copy");
      p->releaseResources();
    }
  }
}

// The voice the instance holds, picked again after edits (Radio FX off, Level -9 dB), and
// the first voice picked over edits on a fresh instance: the host reads the voice, a copy of
// the state holds it and the render plays it, as a pick of any other voice does.
TEST_P(JuceHost, APickOfTheHeldVoiceLoadsItForHostStateAndSound) {
  struct Case {
    const char* what;
    std::string_view voice;
    bool picked_before;  // the voice was picked once before the edits
  };
  const std::string_view first = te::factory_voice_names()[0];
  for (const Case& c : {Case{"Vintage Telephone picked again", "Vintage Telephone", true},
                        Case{"the first voice over a fresh instance's edits", first, false}}) {
    SCOPED_TRACE(c.what);
    const te::RackState voice = *te::build_factory_voice(c.voice);
    Plugin clean = load_plugin();
    Plugin p = load_plugin();
    ASSERT_NE(clean, nullptr);
    ASSERT_NE(p, nullptr);
    clean->prepareToPlay(kRate, kBlock);
    p->prepareToPlay(kRate, kBlock);
    set_value(*clean, kVoiceId, voice_value(c.voice));
    if (c.picked_before) set_value(*p, kVoiceId, voice_value(c.voice));
    render(*p, 4 * kBlock, kBlock);
    between();
    set_value(*p, switch_id(te::ModuleKind::Radio), 0.0F);
    set_value(*p, level_id(), level_normalized(-9.0F));
    between();
    set_value(*p, kVoiceId, voice_value(c.voice));
    expect_host_reads(*p, voice, "the host, at once");
    Plugin copy = copy_of(*p);
    ASSERT_NE(copy, nullptr);
    expect_host_reads(*copy, voice, "a copy of the state");
    between();
    const std::vector<float> played = render(*p, 2 * kSecond, kBlock);
    const std::vector<float> wanted = render(*clean, 2 * kSecond, kBlock);
    // Past the glides of the first second.
    EXPECT_NEAR(rms_db(played, kSecond), rms_db(wanted, kSecond), 0.5) << "the render plays the voice";
    expect_host_reads(*p, voice, "the host, after the render");
  }
}

// ---- renders after a reset ----

// The transport as a script host reports it: playing while it processes.
struct RollingPlayHead : juce::AudioPlayHead {
  juce::int64 at = 0;
  juce::Optional<PositionInfo> getPosition() const override {
    PositionInfo info;
    info.setIsPlaying(true);
    info.setTimeInSamples(at);
    return info;
  }
};

// A render as a script host makes one (pedalboard's process with its reset): the processor
// reset and released, prepared again, then the tone in blocks with the transport playing;
// `during` runs before each block (its index given). The left output.
std::vector<float> render_after_reset(juce::AudioPluginInstance& p, RollingPlayHead& head, int frames,
                                      const std::function<void(int)>& during = [](int) {}) {
  p.reset();
  p.releaseResources();
  p.setNonRealtime(true);
  p.prepareToPlay(kRate, kBlock);
  head.at = 0;
  std::vector<float> out;
  juce::AudioBuffer<float> buffer(2, kBlock);
  juce::MidiBuffer midi;
  for (int at = 0; at < frames; at += kBlock) {
    during(at / kBlock);
    const int n = std::min(kBlock, frames - at);
    buffer.setSize(2, n, false, false, true);
    for (int i = 0; i < n; ++i) {
      const float x = 0.25F * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * (at + i) / kRate));
      buffer.setSample(0, i, x);
      buffer.setSample(1, i, x);
    }
    p.processBlock(buffer, midi);
    head.at += n;
    out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
  }
  return out;
}

// Values set while no audio runs (a voice picked, an edit) take effect at the first sample
// of the next render: the render right after the change is the one every later render is.
// A host may set them on its message thread, or on another of its threads (JUCE then hands
// them to the controller from its loop and to the processor with the next block). A change
// during playback still glides from the old value.
TEST_P(JuceHost, TheRenderRightAfterAChangeIsTheRenderEveryLaterOneIs) {
  constexpr int kFrames = 48000;
  const auto edit = [](juce::AudioPluginInstance& p) {
    set_value(p, level_id(), level_normalized(-6.0F));
    set_value(p, switch_id(te::ModuleKind::Radio), 1.0F);
  };
  struct Case {
    const char* what;
    std::function<void(juce::AudioPluginInstance&)> change;
  };
  const Case cases[] = {
      {"Vintage Telephone picked",
       [](juce::AudioPluginInstance& p) {
         set_value(p, kVoiceId, static_cast<float>(program_of("Vintage Telephone")) / 27.0F);
       }},
      {"Level -6 dB with Radio on", edit},
      {"Level -6 dB with Radio on, from another thread of the host",
       [&](juce::AudioPluginInstance& p) { std::thread([&] { edit(p); }).join(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plugin p = load_plugin();
    ASSERT_NE(p, nullptr);
    RollingPlayHead head;
    p->setPlayHead(&head);
    render_after_reset(*p, head, kFrames / 4);  // the old values have played
    c.change(*p);
    between();
    const std::vector<float> first = render_after_reset(*p, head, kFrames);
    between();
    const std::vector<float> second = render_after_reset(*p, head, kFrames);
    std::size_t same = 0;
    while (same < first.size() && first[same] == second[same]) ++same;
    EXPECT_EQ(same, first.size()) << "the first render leaves the second at sample " << same;
    p->releaseResources();
    p->setPlayHead(nullptr);
  }

  // Level from 0 dB to -12 dB between two blocks of a render: the block after it starts at
  // the old level.
  Plugin p = load_plugin();
  ASSERT_NE(p, nullptr);
  RollingPlayHead head;
  p->setPlayHead(&head);
  const std::vector<float> steady = render_after_reset(*p, head, kFrames / 4);
  constexpr int kChangeBlock = 8;
  const std::vector<float> moved = render_after_reset(*p, head, kFrames / 4, [&](int block) {
    if (block == kChangeBlock) set_value(*p, level_id(), level_normalized(-12.0F));
  });
  double start = 0.0, start_before = 0.0, end = 0.0, end_before = 0.0;
  for (std::size_t i = 0; i < 16; ++i) {
    start += std::fabs(moved[kChangeBlock * kBlock + i]);
    start_before += std::fabs(steady[kChangeBlock * kBlock + i]);
  }
  for (std::size_t i = moved.size() - kBlock; i < moved.size(); ++i) {
    end += std::fabs(moved[i]);
    end_before += std::fabs(steady[i]);
  }
  EXPECT_GT(start, 0.8 * start_before) << "the change glides from the old level";
  EXPECT_NEAR(end / end_before, 0.251, 0.01) << "and reaches the new one";
  p->releaseResources();
  p->setPlayHead(nullptr);
}

// ---- latency ----

// An impulse in the middle of every second.
float impulses(int i) { return i % kSecond == kSecond / 2 ? 0.8F : 0.0F; }

// Where each impulse of `x` comes out (first sample past a quarter of that second's peak).
std::vector<int> onsets(const std::vector<float>& x) {
  std::vector<int> at;
  for (std::size_t s = 0; s + kSecond <= x.size(); s += kSecond) {
    float peak = 0.0F;
    for (std::size_t i = s; i < s + kSecond; ++i) peak = std::max(peak, std::fabs(x[i]));
    int found = -1;
    for (std::size_t i = s; i < s + kSecond && peak > 1e-4F; ++i) {
      if (std::fabs(x[i]) > 0.25F * peak) {
        found = static_cast<int>(i);
        break;
      }
    }
    at.push_back(found);
  }
  return at;
}

// Seconds of impulses rendered one block per second, each placed by the latency the host
// read just before its block (as a script host trims its output); true when every impulse
// sits where it went in (within 2 frames).
struct Placed {
  std::vector<int> late;  // per second: where it came out, less where it went in, less the latency read
};
Placed render_placed(juce::AudioPluginInstance& p, int seconds, bool prepare_each) {
  Placed placed;
  for (int s = 0; s < seconds; ++s) {
    if (prepare_each) p.prepareToPlay(kRate, kSecond);
    const int latency = p.getLatencySamples();
    const std::vector<float> block = render(p, kSecond, kSecond, [s](int i) { return impulses(s * kSecond + i); });
    const std::vector<int> at = onsets(block);
    placed.late.push_back(at.empty() || at[0] < 0 ? 1 << 20 : at[0] - latency - kSecond / 2);
  }
  return placed;
}
void expect_in_place(const Placed& placed, const char* when) {
  SCOPED_TRACE(when);
  for (std::size_t s = 0; s < placed.late.size(); ++s)
    EXPECT_NEAR(placed.late[s], 0, 2) << "second " << s << " comes out late by this, against the latency read";
}

// A fresh instance whose Pitch module (at mix 0: a plain delay) is set before the host
// prepares it, with `pitch` for its switch.
Plugin prepared_plain_delay(float pitch) {
  Plugin p = load_plugin();
  if (p == nullptr) return p;
  set_value(*p, value_id(te::ModuleKind::Pitch, "mix"), 0.0F);
  set_value(*p, switch_id(te::ModuleKind::Pitch), pitch);
  p->prepareToPlay(kRate, kSecond);
  return p;
}

// Each way the Pitch module comes on through the host, into a running instance with one-second
// blocks. A value the host sets is told before its call returns: getLatencySamples read
// right after it, before the next block, answers the corrector's delay. A load (a voice
// picked, a state, a .vstpreset) may come inside a lock the host's restart handler takes,
// so it tells no latency: its blocks keep the corrector out and carry the latency the host
// has, until the host's next call (a value it sets) tells it. Every block, with or without
// prepareToPlay before it, comes out where the latency read places it.
TEST_P(JuceHost, EveryBlockCarriesTheLatencyTheHostRead) {
  const std::uint32_t pitch = switch_id(te::ModuleKind::Pitch);
  const std::uint32_t mix = value_id(te::ModuleKind::Pitch, "mix");
  // Pitch on at mix 0, as a state and as a .vstpreset.
  Plugin source = load_plugin();
  ASSERT_NE(source, nullptr);
  set_value(*source, mix, 0.0F);
  set_value(*source, pitch, 1.0F);
  const juce::MemoryBlock state = state_of(*source);
  const juce::MemoryBlock preset = preset_of(*source);
  struct Case {
    const char* what;
    std::function<void(juce::AudioPluginInstance&)> host;
    bool load;    // a load: told at the host's next call
    bool placed;  // the module runs at mix 0, so its output can be placed
  };
  const std::vector<Case> cases = {
      {"the switch set", [&](juce::AudioPluginInstance& p) { set_value(p, pitch, 1.0F); }, false, true},
      {"a Pitch voice picked through the voice parameter",
       [&](juce::AudioPluginInstance& p) { set_value(p, kVoiceId, voice_value(pitch_voice())); }, true, false},
      {"a state with Pitch on", [&](juce::AudioPluginInstance& p) {
         p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
       }, true, true},
      {"a .vstpreset with Pitch on", [&](juce::AudioPluginInstance& p) { ASSERT_TRUE(load_preset(p, preset)); }, true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plugin p = prepared_plain_delay(0.0F);
    ASSERT_NE(p, nullptr);
    expect_in_place(render_placed(*p, 2, false), "before");
    c.host(*p);
    EXPECT_EQ(p->getLatencySamples(), c.load ? 0 : pitch_delay()) << "read right after the call";
    between();
    if (c.placed) expect_in_place(render_placed(*p, 2, false), "blocks right after the call");
    if (c.load) {
      set_value(*p, level_id(), level_normalized(-1.0F));  // the host's next call
      EXPECT_EQ(p->getLatencySamples(), pitch_delay()) << "read after the host's next call";
      between();
    }
    if (!c.placed) continue;
    expect_in_place(render_placed(*p, 2, false), "blocks without prepareToPlay");
    expect_in_place(render_placed(*p, 2, true), "blocks with prepareToPlay");
  }
}

// The host's pauses between an activation and a state it sets (a session restored on a busy
// machine) change nothing: the blocks carry the latency the host read, and a reset (JUCE's
// deactivation and activation on its message thread) brings the corrector in with the figure
// it reads.
TEST_P(JuceHost, AStateAfterAnyPauseKeepsTheLatencyReadAndTheDelayCarriedEqual) {
  Plugin source = load_plugin();
  ASSERT_NE(source, nullptr);
  set_value(*source, value_id(te::ModuleKind::Pitch, "mix"), 0.0F);
  set_value(*source, switch_id(te::ModuleKind::Pitch), 1.0F);
  const juce::MemoryBlock state = state_of(*source);
  for (const int pause_ms : {0, 20, 100}) {
    SCOPED_TRACE("a pause of " + std::to_string(pause_ms) + " ms");
    Plugin p = prepared_plain_delay(0.0F);
    ASSERT_NE(p, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    p->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    between();
    expect_in_place(render_placed(*p, 2, false), "after the state");
    p->reset();
    EXPECT_EQ(p->getLatencySamples(), pitch_delay()) << "after a reset";
    expect_in_place(render_placed(*p, 2, false), "after a reset");
  }
}

// Values set while the processor is released, Pitch among them: the latency prepareToPlay
// reads holds them, though no block has applied them yet, and a reset after a change keeps
// reporting what the blocks carry.
TEST_P(JuceHost, TheLatencyReadAtActivationHoldsEveryValueSet) {
  const std::uint32_t pitch = switch_id(te::ModuleKind::Pitch);
  Plugin p = prepared_plain_delay(0.0F);
  ASSERT_NE(p, nullptr);
  render(*p, kSecond, kSecond, impulses);
  p->releaseResources();
  set_value(*p, pitch, 1.0F);
  between();
  p->prepareToPlay(kRate, kSecond);
  EXPECT_EQ(p->getLatencySamples(), pitch_delay()) << "read by prepareToPlay";
  expect_in_place(render_placed(*p, 2, false), "after prepareToPlay");
  p->reset();
  EXPECT_EQ(p->getLatencySamples(), pitch_delay()) << "after a reset";
  expect_in_place(render_placed(*p, 2, false), "after a reset");
  Plugin fresh = load_plugin();
  ASSERT_NE(fresh, nullptr);
  set_value(*fresh, value_id(te::ModuleKind::Pitch, "mix"), 0.0F);
  set_value(*fresh, pitch, 1.0F);
  fresh->prepareToPlay(kRate, kSecond);
  EXPECT_EQ(fresh->getLatencySamples(), pitch_delay()) << "a fresh instance's first prepareToPlay";
  expect_in_place(render_placed(*fresh, 2, false), "a fresh instance");
}

// Pitch on and renders until the host reads the delay, then Pitch off: the renders that
// follow, after a reset or straight on, with or without prepareToPlay, come out where the
// latency the host read before each block places them. The held delay goes at a reset,
// and the latency reported with it.
TEST_P(JuceHost, PitchOffKeepsTheLatencyReadAndTheDelayCarriedEqual) {
  const std::uint32_t pitch = switch_id(te::ModuleKind::Pitch);
  for (const bool reset : {true, false}) {
    for (const bool prepare_each : {false, true}) {
      SCOPED_TRACE(std::string(reset ? "a reset" : "no reset") + (prepare_each ? ", prepareToPlay" : ""));
      Plugin p = prepared_plain_delay(0.0F);
      ASSERT_NE(p, nullptr);
      set_value(*p, pitch, 1.0F);
      between();
      expect_in_place(render_placed(*p, 2, false), "Pitch on");
      ASSERT_EQ(p->getLatencySamples(), pitch_delay());
      set_value(*p, pitch, 0.0F);
      between();
      if (reset) {
        p->reset();
        between();
      }
      expect_in_place(render_placed(*p, 3, prepare_each), "Pitch off");
      between();
      p->reset();
      expect_in_place(render_placed(*p, 1, prepare_each), "then a reset");
      EXPECT_EQ(p->getLatencySamples(), 0) << "the delay went";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, JuceHost,
                         ::testing::Values(Mode{false, false}, Mode{true, false}, Mode{false, true}, Mode{true, true}),
                         [](const ::testing::TestParamInfo<Mode>& mode) {
                           return std::string(mode.param.loop ? "LoopRunBetweenCalls" : "NoLoop") +
                                  (mode.param.controller_of_its_own ? "ControllerOfItsOwn" : "ControllerInComponent");
                         });

}  // namespace
}  // namespace juce_host_test

int main(int argc, char** argv) {
  // The message thread is this one, the thread every instance is made on.
  juce::ScopedJuceInitialiser_GUI juce_runtime;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
