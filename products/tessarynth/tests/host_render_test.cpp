// Renders through the processor entry as a host does: 48 kHz stereo, a sung voice in, the
// voice loaded by the host's program pick or by the editor, the take compared bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host_doubles.hpp"
#include "sung-voice/sung_voice.hpp"
#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth/editor/editor_sync.hpp"
#include "tessarynth/plugin/host_bridge.hpp"
#include "tessarynth/plugin/plugin_instance.hpp"

namespace host_render_test {
namespace {

namespace te = tessarynth_engine;
namespace v = vst3_abi;

constexpr std::int32_t kMaxBlock = 1024;
constexpr std::uint32_t kRate = 48000;

// Four seconds of a sung phrase, the right channel a little quieter than the left.
const std::vector<float>& sung_input() {
  static const std::vector<float> take = [] {
    sung_voice::VoiceStyle style;
    style.rate = kRate;
    style.rms = 0.12;
    style.drift_cents = 15.0;
    const std::vector<sung_voice::SungPhrase> phrases = {{{220.0, 246.9, 277.2, 329.6}, 0.55, 0.2},
                                                        {{196.0, 261.6, 293.7}, 0.6, 0.3}};
    return sung_voice::with_noise(sung_voice::sing(phrases, style), 45.0, 7);
  }();
  return take;
}

enum class Load { ProgramPick, Editor };

struct Host {
  host_doubles::Plugin p;
  std::unique_ptr<tessarynth::EditorSync> sync;

  void start() {
    p.comp().initialize(p.component, nullptr);
    v::ProcessSetup s{0, v::kSample32, kMaxBlock, double{kRate}};
    ASSERT_EQ(p.proc().setupProcessing(p.processor(), &s), v::kResultOk);
    p.comp().setActive(p.component, 1);
    p.proc().setProcessing(p.processor(), 1);
  }
  void load(std::string_view voice, Load how) {
    const auto names = te::factory_voice_names();
    const auto at = std::find(names.begin(), names.end(), voice);
    ASSERT_NE(at, names.end());
    if (how == Load::ProgramPick) {
      const double value = static_cast<double>(at - names.begin()) / static_cast<double>(names.size() - 1);
      ASSERT_EQ(p.ctrl().setParamNormalized(p.controller(), tessarynth::kProgramParameterId, value), v::kResultOk);
    } else {
      tessarynth::PluginInstance* inst = tessarynth::instance_of(p.component);
      sync = std::make_unique<tessarynth::EditorSync>(std::make_shared<tessarynth::HostBridge>(inst->store, inst->host_link));
      sync->take_snapshot();
      sync->apply_whole_rack(*te::build_factory_voice(voice));
    }
    host_doubles::run_host_timer(p, [] {});
  }
  // The whole input in blocks of `block` frames; the two channels one after the other.
  std::vector<float> render(std::int32_t block) {
    const std::vector<float>& in = sung_input();
    std::vector<float> in_l(kMaxBlock), in_r(kMaxBlock), out_l(kMaxBlock), out_r(kMaxBlock);
    float* ins[2] = {in_l.data(), in_r.data()};
    float* outs[2] = {out_l.data(), out_r.data()};
    v::AudioBusBuffers ib{}, ob{};
    ib.numChannels = 2;
    ib.channelBuffers32 = ins;
    ob.numChannels = 2;
    ob.channelBuffers32 = outs;
    v::ProcessData data{};
    data.symbolicSampleSize = v::kSample32;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &ib;
    data.outputs = &ob;
    std::vector<float> left, right;
    for (std::size_t at = 0; at < in.size();) {
      const auto n = static_cast<std::size_t>(std::min<std::size_t>(static_cast<std::size_t>(block), in.size() - at));
      for (std::size_t i = 0; i < n; ++i) {
        in_l[i] = in[at + i];
        in_r[i] = 0.8F * in[at + i];
      }
      data.numSamples = static_cast<std::int32_t>(n);
      EXPECT_EQ(p.proc().process(p.processor(), &data), v::kResultOk);
      left.insert(left.end(), out_l.begin(), out_l.begin() + static_cast<std::ptrdiff_t>(n));
      right.insert(right.end(), out_r.begin(), out_r.begin() + static_cast<std::ptrdiff_t>(n));
      at += n;
    }
    left.insert(left.end(), right.begin(), right.end());
    return left;
  }
};

// How far `b` is from `a`, in dB of `a`'s peak (-inf as -999 when equal).
double distance_db(const std::vector<float>& a, const std::vector<float>& b) {
  double diff = 0.0, peak = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = std::max(diff, std::abs(double{a[i]} - double{b[i]}));
    peak = std::max(peak, std::abs(double{a[i]}));
  }
  return diff == 0.0 ? -999.0 : 20.0 * std::log10(diff / std::max(peak, 1e-30));
}

// The voices whose takes hosts found to move: a stack of pitch shifters, doublers and
// choruses; a band-limited voice with noise, flutter, delay and reverb; the default voice.
constexpr std::string_view kVoices[] = {"Wide Gospel Stack", "Vintage Telephone", "Studio Lead"};

// The take does not depend on how the host cuts it into blocks, the voice loaded either way.
TEST(HostRender, TheTakeIsTheSameInEveryBlockSize) {
  for (std::string_view name : kVoices) {
    for (Load how : {Load::ProgramPick, Load::Editor}) {
      std::vector<float> reference;
      for (std::int32_t block : {512, 32, 64, 1024, 333}) {
        Host h;
        h.start();
        h.load(name, how);
        const std::vector<float> take = h.render(block);
        if (reference.empty()) {
          reference = take;
          continue;
        }
        EXPECT_EQ(distance_db(reference, take), -999.0)
            << name << (how == Load::Editor ? " from the editor" : " from the host's list") << ", blocks of " << block;
      }
    }
  }
}

// A bounce after a reset (activation again, or processing stopped and started) repeats the
// first bounce bit for bit: every random source and every state starts afresh.
TEST(HostRender, ABounceAfterAResetRepeatsTheFirst) {
  struct Reset {
    const char* what;
    void (*run)(host_doubles::Plugin&);
  };
  const Reset resets[] = {{"deactivated and activated",
                           [](host_doubles::Plugin& p) {
                             p.proc().setProcessing(p.processor(), 0);
                             p.comp().setActive(p.component, 0);
                             p.comp().setActive(p.component, 1);
                             p.proc().setProcessing(p.processor(), 1);
                           }},
                          {"processing stopped and started", [](host_doubles::Plugin& p) {
                             p.proc().setProcessing(p.processor(), 0);
                             p.proc().setProcessing(p.processor(), 1);
                           }}};
  for (std::string_view name : kVoices) {
    for (Load how : {Load::ProgramPick, Load::Editor}) {
      for (const Reset& reset : resets) {
        Host h;
        h.start();
        h.load(name, how);
        const std::vector<float> first = h.render(256);
        reset.run(h.p);
        EXPECT_EQ(distance_db(first, h.render(256)), -999.0) << name << ", " << reset.what;
      }
    }
  }
}

// A copy of the state (the component's and the controller's, as a host copies an instance)
// plays what its source plays, also with a module of the voice switched off, but for the
// rounding of plain values through their normalized form.
TEST(HostRender, AStateCopyPlaysWhatItsSourcePlays) {
  const std::uint32_t radio = *te::parameter_id_of_address(te::enabled_address(te::ModuleKind::Radio));
  for (Load how : {Load::ProgramPick, Load::Editor}) {
    Host source;
    source.start();
    source.load("Vintage Telephone", how);
    ASSERT_EQ(source.p.ctrl().setParamNormalized(source.p.controller(), radio, 0.0), v::kResultOk);
    host_doubles::run_host_timer(source.p, [] {});
    source.render(512);  // the source has played before its state is copied
    host_doubles::MemoryStream component, controller;
    ASSERT_EQ(source.p.comp().getState(source.p.component, &component), v::kResultOk);
    ASSERT_EQ(source.p.ctrl().getState(source.p.controller(), &controller), v::kResultOk);
    source.p.proc().setProcessing(source.p.processor(), 0);
    source.p.proc().setProcessing(source.p.processor(), 1);
    const std::vector<float> played = source.render(512);

    Host copy;
    copy.p.comp().initialize(copy.p.component, nullptr);
    ASSERT_EQ(copy.p.comp().setState(copy.p.component, &component), v::kResultOk);
    component.position = 0;
    ASSERT_EQ(copy.p.ctrl().setComponentState(copy.p.controller(), &component), v::kResultOk);
    ASSERT_EQ(copy.p.ctrl().setState(copy.p.controller(), &controller), v::kResultOk);
    host_doubles::run_host_timer(copy.p, [] {});
    v::ProcessSetup s{0, v::kSample32, kMaxBlock, double{kRate}};
    ASSERT_EQ(copy.p.proc().setupProcessing(copy.p.processor(), &s), v::kResultOk);
    copy.p.comp().setActive(copy.p.component, 1);
    copy.p.proc().setProcessing(copy.p.processor(), 1);
    for (std::uint32_t id = 0; id < te::kParameterCount; ++id) {
      ASSERT_EQ(copy.p.ctrl().getParamNormalized(copy.p.controller(), id),
                source.p.ctrl().getParamNormalized(source.p.controller(), id))
          << id;
    }
    EXPECT_LT(distance_db(played, copy.render(512)), -90.0) << (how == Load::Editor ? "from the editor" : "from the host's list");
  }
}

}  // namespace
}  // namespace host_render_test
