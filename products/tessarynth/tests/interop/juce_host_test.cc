// The built bundle in JUCE's own VST3 host (juce::VST3PluginFormat, AudioPluginInstance),
// driven as JUCE-based hosts drive it: values set through the host's parameters on the
// thread that made the instance, state read before and between blocks and set into fresh
// instances, a .vstpreset loaded, the voice changed through its parameter and as the
// current program, the latency read right after a change and after prepareToPlay. Every
// case runs twice: with no message loop at all (a headless host) and with JUCE's message
// loop run for a moment between calls (a DAW). A value the host sets is part of the
// plug-in at once, and what the plug-in changes is what the host reads at once.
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

#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth-engine/domain/module_catalog.hpp"
#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth-engine/service/module_processor.hpp"
#include "test_paths.hpp"

namespace juce_host_test {
namespace {

namespace te = tessarynth_engine;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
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

void set_value(juce::AudioPluginInstance& p, std::uint32_t id, float value) {
  juce::AudioProcessorParameter* q = parameter(p, id);
  ASSERT_NE(q, nullptr) << "no parameter " << id;
  q->setValueNotifyingHost(value);
}

// The host's state of `source` set into a fresh instance.
Plugin copy_of(juce::AudioPluginInstance& source) {
  juce::MemoryBlock state;
  source.getStateInformation(state);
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

// Every case with no message loop, and with JUCE's loop run for a moment between calls.
class JuceHost : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The user's voices stay out of the voice list.
    home_ = juce::File::createTempFile("tessarynth-home");
    ASSERT_TRUE(home_.createDirectory());
    ::setenv("TESSARYNTH_DATA_HOME", home_.getFullPathName().toRawUTF8(), 1);
  }
  void TearDown() override {
    ::unsetenv("TESSARYNTH_DATA_HOME");
    home_.deleteRecursively();
  }
  // The host going about its business between two calls.
  void between() const {
    if (GetParam()) juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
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
  // The call the hosts make (JUCE 7 marks it deprecated for the visitor's setPreset,
  // which runs the same load).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ASSERT_TRUE(juce::VST3PluginFormat::setStateFromVSTPresetFile(p.get(), preset));
#pragma GCC diagnostic pop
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
        set_value(*p, kVoiceId, static_cast<float>(index) / 27.0F);
      }
      const auto check = [&](juce::AudioPluginInstance& q, const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(q.getCurrentProgram(), index);
        juce::AudioProcessorParameter* program = parameter(q, kVoiceId);
        ASSERT_NE(program, nullptr);
        EXPECT_EQ(program->getText(program->getValue(), 128), juce::String(std::string(name)));
        for (std::uint32_t id = 0; id < te::kParameterCount; ++id) {
          const float want = te::parameter_normalized_value(id, voice);
          if (std::fabs(host_value(q, id) - want) > kSame)
            ADD_FAILURE() << te::parameter_title(id) << " reads " << host_value(q, id) << ", the voice has " << want;
        }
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
float impulses(int i) { return i % 48000 == 24000 ? 0.8F : 0.0F; }

// Where each impulse of `x` comes out (first sample past a quarter of that second's peak).
std::vector<int> onsets(const std::vector<float>& x) {
  std::vector<int> at;
  for (std::size_t s = 0; s + 48000 <= x.size(); s += 48000) {
    float peak = 0.0F;
    for (std::size_t i = s; i < s + 48000; ++i) peak = std::max(peak, std::fabs(x[i]));
    int found = -1;
    for (std::size_t i = s; i < s + 48000 && peak > 1e-4F; ++i) {
      if (std::fabs(x[i]) > 0.25F * peak) {
        found = static_cast<int>(i);
        break;
      }
    }
    at.push_back(found);
  }
  return at;
}

// Processing in one-second blocks, the Pitch module (its mix at 0: a plain delay) switched
// on at 4 s: getLatencySamples answers the corrector's delay at once and after every block,
// and the output the host places by it keeps the take in place. After a release, a change
// made before prepareToPlay is read there, and one made after it at once.
TEST_P(JuceHost, TheLatencyIsAnsweredAtOnceAndTheTakeStaysInPlace) {
  const int delay = static_cast<int>(te::pitch_corrector_latency_samples(static_cast<float>(kRate)));
  const std::uint32_t pitch = switch_id(te::ModuleKind::Pitch);
  const std::uint32_t mix = value_id(te::ModuleKind::Pitch, "mix");
  constexpr int kSecond = 48000;
  Plugin reference = load_plugin();
  Plugin p = load_plugin();
  ASSERT_NE(reference, nullptr);
  ASSERT_NE(p, nullptr);
  set_value(*reference, mix, 0.0F);
  set_value(*p, mix, 0.0F);
  reference->prepareToPlay(kRate, kSecond);
  p->prepareToPlay(kRate, kSecond);
  ASSERT_EQ(p->getLatencySamples(), 0);
  const std::vector<int> want = onsets(render(*reference, 8 * kSecond, kSecond, impulses));
  std::vector<float> out;
  std::vector<int> latency;
  for (int s = 0; s < 8; ++s) {
    if (s == 4) {
      set_value(*p, pitch, 1.0F);
      EXPECT_EQ(p->getLatencySamples(), delay) << "right after the change";
      between();
    }
    latency.push_back(p->getLatencySamples());
    const std::vector<float> block = render(*p, kSecond, kSecond, [s](int i) { return impulses(s * kSecond + i); });
    out.insert(out.end(), block.begin(), block.end());
    EXPECT_EQ(p->getLatencySamples(), s >= 4 ? delay : 0) << "after block " << s;
  }
  const std::vector<int> got = onsets(out);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t s = 0; s < got.size(); ++s) {
    ASSERT_GE(want[s], 0);
    EXPECT_NEAR(got[s] - latency[s], want[s], 2) << "second " << s << " placed by the latency the host read";
  }

  // Released, Pitch off, prepared again; then on again before any block.
  p->releaseResources();
  set_value(*p, pitch, 0.0F);
  between();
  p->prepareToPlay(kRate, kSecond);
  EXPECT_EQ(p->getLatencySamples(), 0);
  set_value(*p, pitch, 1.0F);
  EXPECT_EQ(p->getLatencySamples(), delay) << "a change before the first block";
  between();
  p->reset();
  EXPECT_EQ(p->getLatencySamples(), delay) << "after a reset";
  const std::vector<int> again = onsets(render(*p, 2 * kSecond, kSecond, impulses));
  for (std::size_t s = 0; s < again.size(); ++s) EXPECT_NEAR(again[s] - p->getLatencySamples(), want[s], 2);
  // Released with Pitch on: prepareToPlay reads it.
  p->releaseResources();
  Plugin fresh = load_plugin();
  ASSERT_NE(fresh, nullptr);
  set_value(*fresh, pitch, 1.0F);
  between();
  fresh->prepareToPlay(kRate, kSecond);
  EXPECT_EQ(fresh->getLatencySamples(), delay) << "read by prepareToPlay";
  fresh->releaseResources();
  reference->releaseResources();
}

INSTANTIATE_TEST_SUITE_P(MessageLoop, JuceHost, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& loop) {
                           return loop.param ? std::string("RunBetweenCalls") : std::string("None");
                         });

}  // namespace
}  // namespace juce_host_test

int main(int argc, char** argv) {
  // The message thread is this one, the thread every instance is made on.
  juce::ScopedJuceInitialiser_GUI juce_runtime;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
