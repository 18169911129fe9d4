// Three threads on one instance, as a host and the editor drive it: the audio thread at
// 64-frame blocks with automation, the editor editing through its bridge and switching
// voices, and the host's main thread loading state every 10 ms (or activating the
// processor again at another rate). Meant for ThreadSanitizer (the tsan preset): any
// unsynchronised access fails the run; and for RealtimeSanitizer (the rtsan preset): the
// audio thread's process never allocates, locks or waits, whatever the other threads do.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "alloc-guard/alloc_guard.hpp"
#include "host_doubles.hpp"
#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth/plugin/host_bridge.hpp"
#include "tessarynth/plugin/plugin_instance.hpp"
#include "tessarynth/plugin/state_chunk.hpp"

namespace {

namespace te = tessarynth_engine;
namespace v = vst3_abi;

struct AudioBlock {
  std::vector<float> l = std::vector<float>(64), r = std::vector<float>(64);
  float* ptrs[2];
  v::AudioBusBuffers bus{};
  v::ProcessData data{};
  AudioBlock() {
    ptrs[0] = l.data();
    ptrs[1] = r.data();
    bus.numChannels = 2;
    bus.channelBuffers32 = ptrs;
    data.symbolicSampleSize = v::kSample32;
    data.numSamples = 64;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &bus;  // in place
    data.outputs = &bus;
  }
};

void start(host_doubles::Plugin& p) {
  p.comp().initialize(p.component, nullptr);
  v::ProcessSetup s{0, v::kSample32, 64, 48000.0};
  p.proc().setupProcessing(p.processor(), &s);
  p.comp().setActive(p.component, 1);
  p.proc().setProcessing(p.processor(), 1);
}

TEST(Concurrency, AudioEditorAndStateLoadsTogether) {
  host_doubles::Plugin p;
  start(p);
  auto* inst = tessarynth::instance_of(p.component);
  tessarynth::HostBridge bridge(inst->store, inst->host_link);
  const std::uint32_t level = *te::parameter_id_of_address({te::AddressKind::MasterLevel});
  const std::uint32_t comp_on = *te::parameter_id_of_address(te::enabled_address(te::ModuleKind::Comp));

  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::atomic<int> failures{0};
  std::thread audio([&] {
    AudioBlock block;
    host_doubles::ParameterChanges changes;
    changes.set(level, {{0, 0.5}});
    block.data.inputParameterChanges = changes.as_interface();
    int n = 0;
    while (!stop.load(std::memory_order_acquire) || n < 2000) {
      for (std::size_t i = 0; i < 64; ++i) block.l[i] = block.r[i] = 0.2F * std::sin(0.05F * static_cast<float>(static_cast<std::size_t>(n) * 64 + i));
      changes.queues[0].points[0].second = 0.4 + 0.2 * std::sin(0.01 * n);
      if (p.proc().process(p.processor(), &block.data) != v::kResultOk) failures.fetch_add(1);
      for (float s : block.l) {
        if (!std::isfinite(s)) failures.fetch_add(1);
      }
      ++n;
      blocks.store(n, std::memory_order_release);
    }
  });
  std::thread editor([&] {
    int i = 0;
    while (!stop.load(std::memory_order_acquire)) {
      bridge.begin_edit(level);
      bridge.perform_edit(level, 0.3F + 0.001F * static_cast<float>(i % 100));
      bridge.end_edit(level);
      if (i % 50 == 0) {
        auto rack = bridge.snapshot().rack;
        te::set_parameter_normalized(comp_on, rack, (i / 50) % 2 == 0 ? 1.0F : 0.0F);
        bridge.apply_rack(rack);
      }
      if (i % 170 == 0) {
        // A voice change: a whole other rack.
        const auto names = te::factory_voice_names();
        bridge.apply_rack(*te::build_factory_voice(names[static_cast<std::size_t>(i / 170) % names.size()]));
      }
      ++i;
      std::this_thread::yield();
    }
  });
  te::RackState a = te::default_rack_state();
  te::RackState b = te::default_rack_state();
  b.master.level_db = -9.0F;
  te::rack_remove_module(b, te::ModuleKind::Reverb);
  for (int i = 0; i < 60; ++i) {
    host_doubles::MemoryStream stream =
        host_doubles::MemoryStream::framed(tessarynth::encode_state_chunk(i % 2 == 0 ? a : b));
    ASSERT_EQ(p.comp().setState(p.component, &stream), v::kResultOk);
    inst->host_link->drain_editor_messages();  // the host's timer
    p.ctrl().getParamNormalized(p.controller(), level);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop.store(true, std::memory_order_release);
  audio.join();
  editor.join();
  EXPECT_GE(blocks.load(), 2000);
  EXPECT_EQ(failures.load(), 0);

  // Once everything is quiet the last whole-rack load wins everywhere.
  host_doubles::MemoryStream last = host_doubles::MemoryStream::framed(tessarynth::encode_state_chunk(b));
  ASSERT_EQ(p.comp().setState(p.component, &last), v::kResultOk);
  EXPECT_EQ(p.state_chunk(), tessarynth::encode_state_chunk(b));
}

// The main thread builds and hands over new engines (activation at another rate) while the
// audio thread keeps processing: every block returns audio or silence, never an error, and
// the engines it replaced are freed on the main thread.
TEST(Concurrency, EnginesChangeUnderARunningAudioThread) {
  host_doubles::Plugin p;
  start(p);
  const std::uint32_t level = *te::parameter_id_of_address({te::AddressKind::MasterLevel});
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::atomic<int> failures{0};
  std::thread audio([&] {
    AudioBlock block;
    host_doubles::ParameterChanges changes;
    changes.set(level, {{0, 0.5}, {40, 0.6}});
    block.data.inputParameterChanges = changes.as_interface();
    int n = 0;
    while (!stop.load(std::memory_order_acquire) || n < 500) {
      for (std::size_t i = 0; i < 64; ++i) block.l[i] = block.r[i] = 0.2F * std::sin(0.05F * static_cast<float>(i));
      if (p.proc().process(p.processor(), &block.data) != v::kResultOk) failures.fetch_add(1);
      for (float s : block.l) {
        if (!std::isfinite(s)) failures.fetch_add(1);
      }
      blocks.store(++n, std::memory_order_release);
    }
  });
  const double rates[] = {44100.0, 96000.0, 48000.0};
  for (int i = 0; i < 12; ++i) {
    p.proc().setProcessing(p.processor(), 0);
    p.comp().setActive(p.component, 0);
    v::ProcessSetup s{0, v::kSample32, 64, rates[i % 3]};
    ASSERT_EQ(p.proc().setupProcessing(p.processor(), &s), v::kResultOk);
    ASSERT_EQ(p.comp().setActive(p.component, 1), v::kResultOk);
    ASSERT_EQ(p.proc().setProcessing(p.processor(), 1), v::kResultOk);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop.store(true, std::memory_order_release);
  audio.join();
  EXPECT_GE(blocks.load(), 500);
  EXPECT_EQ(failures.load(), 0);
}

// The audio thread neither allocates nor frees, with automation and a pending rack change.
TEST(Concurrency, ProcessAllocatesNothing) {
  host_doubles::Plugin p;
  start(p);
  auto* inst = tessarynth::instance_of(p.component);
  const std::uint32_t level = *te::parameter_id_of_address({te::AddressKind::MasterLevel});
  AudioBlock block;
  host_doubles::ParameterChanges changes;
  changes.set(level, {{0, 0.5}});
  block.data.inputParameterChanges = changes.as_interface();
  te::RackState rack = te::default_rack_state();
  rack.master.level_db = -3.0F;
  inst->store->apply_rack_change(rack);
  inst->store->store_parameter_value(level, 0.25F);
  const auto before = alloc_guard::audio_section_violations();
  {
    alloc_guard::AudioSection section;
    for (int i = 0; i < 200; ++i) {
      changes.queues[0].points[0].second = 0.001 * i;
      p.proc().process(p.processor(), &block.data);
    }
  }
  EXPECT_EQ(alloc_guard::audio_section_violations(), before);
}

}  // namespace
