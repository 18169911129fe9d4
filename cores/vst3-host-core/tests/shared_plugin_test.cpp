// The engine's shared handle on a live insert: mix, bypass, poisoning and concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "scripted_plugin.hpp"
#include "vst3-host-core/shared_plugin.hpp"

namespace shared_plugin_test {

namespace v = vst3_abi;

// Loads the scripted plug-in and hands it to a shared handle. The tests go on changing and reading
// the script through their own reference after this returns, so each declares the script before
// the handle and it is destroyed last.
vst3_host_core::SharedHostedPlugin shared(scripted::Script& s) {
  auto p = scripted::make(s);
  EXPECT_TRUE(p) << (p ? "" : p.error().display());
  return vst3_host_core::SharedHostedPlugin::share(std::move(*p));
}

TEST(SharedPlugin, MixBlendsWithTheDrySignal) {
  struct Case {
    const char* name;
    // At 0.5 the silent plug-in gives 0.5 x 0 + 0.5 x 1 = 0.5. A plain blend at 0.99995 would
    // leave 0.00005 of the input, but exactly 0 is expected, so a mix this close to 1 counts as
    // fully wet, as does NaN.
    float mix;
    bool bypass;
    float expected;  // the output for an input of 1.0 through a silent plug-in
    // Whether the plug-in is called at all: a dry, negative or bypassed block must keep its input
    // without a process call.
    bool rendered;
  } cases[] = {
      {"half", 0.5f, false, 0.5f, true},
      {"fully wet", 0.99995f, false, 0.0f, true},
      {"dry", 0.0f, false, 1.0f, false},
      {"negative", -1.0f, false, 1.0f, false},
      {"bypassed", 1.0f, true, 1.0f, false},
      {"not a number", NAN, false, 0.0f, true},
  };
  for (const auto& c : cases) {
    scripted::Script s;
    s.gain = 0.0f;
    auto h = shared(s);
    h.set_mix(c.mix);
    h.set_bypass(c.bypass);
    // Unequal lengths: only the 200 frames both sides have are processed, so index 199 is the last
    // one blended and 200 the first left alone.
    std::vector<float> left(300, 1.0f), right(200, 1.0f);
    ASSERT_TRUE(h.process_insert_block(left, right)) << c.name;
    EXPECT_EQ(left[0], c.expected) << c.name;
    EXPECT_EQ(right[199], c.expected) << c.name;
    EXPECT_EQ(left[200], 1.0f) << c.name;  // past the shorter side: untouched
    EXPECT_EQ(s.processed.size(), c.rendered ? 1u : 0u) << c.name;
  }
}

TEST(SharedPlugin, AThrowingPluginPoisonsTheHandle) {
  scripted::Script s;
  auto h = shared(s);
  // Set only after the handle exists, so loading runs normally and the throw comes from the
  // process call.
  s.on_process = [](scripted::Script&, v::ProcessData&) { throw std::runtime_error("plug-in failure"); };
  std::vector<float> left(16), right(16);
  auto r = h.process_insert_block(left, right);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "the shared VST3 processor is unavailable");
  EXPECT_TRUE(h.poisoned());
  // With the hook gone the plug-in would render again, so the failures below come from the
  // handle's own poisoned state.
  s.on_process = nullptr;

  r = h.process_insert_block(left, right);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "the shared VST3 processor is unavailable");
  auto setup = h.locked_setup_processing(512, 48000.0);
  ASSERT_FALSE(setup);
  EXPECT_EQ(setup.error().display(), "state encoding error: plugin mutex poisoned");
  auto state = h.locked_instance_state();
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().display(), "state encoding error: plugin mutex poisoned");
  EXPECT_TRUE(h.locked_program_lists().empty());
  EXPECT_FALSE(h.locked_create_editor_view());
  auto source = h.locked_capture_replacement_source();
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error().kind, vst3_host_core::HostErrorKind::SharedProcessorUnavailable);
  // reset_processing returns no error to check, so an unchanged call count shows that it never
  // reached the plug-in.
  const auto calls = s.calls.size();
  h.reset_processing();
  EXPECT_EQ(s.calls.size(), calls);
}

TEST(SharedPlugin, ResetRestartsProcessingAndClonesShareTheInstance) {
  scripted::Script s;
  auto h = shared(s);
  vst3_host_core::SharedHostedPlugin clone = h;
  clone.set_mix(0.25f);
  EXPECT_EQ(h.mix(), 0.25f);
  h.reset_processing();
  EXPECT_EQ(s.count("setProcessing(0)"), 1u);
  // One start from before the reset and one from the restart; the single stop above belongs to the
  // reset.
  EXPECT_EQ(s.count("setProcessing(1)"), 2u);
  // Set up through the clone and read back through the original, which proves both reach one
  // instance.
  ASSERT_TRUE(clone.locked_setup_processing(4096, 96000.0));
  EXPECT_EQ(h.with_instance([](vst3_host_core::HostedPlugin& p) { return p.prepared_rate(); }), 96000.0);
  EXPECT_EQ(h.discovered_class().name, "Scripted");
}

// Renders on one thread while another changes the mix, resets and reads the state.
TEST(SharedPlugin, ConcurrentUseIsSerialised) {
  scripted::Script s;
  auto h = shared(s);
  std::atomic<bool> stop{false};
  // Atomic because both threads count into it; it is read only after the join.
  std::atomic<int> failures{0};
  std::thread ui([&] {
    for (int i = 0; i < 200; ++i) {
      h.set_mix(i % 2 == 0 ? 0.5f : 1.0f);
      h.set_bypass(i % 7 == 0);
      h.reset_processing();
      if (!h.locked_instance_state()) ++failures;
    }
    stop = true;
  });
  std::vector<float> left(256), right(256);
  int blocks = 0;
  // The minimum of 10 blocks keeps the render side exercised even when the other thread finishes
  // first.
  while (!stop || blocks < 10) {
    if (!h.process_insert_block(left, right)) ++failures;
    ++blocks;
  }
  ui.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace shared_plugin_test
