// Preparation of hosted instances: rates and blocks, the insert and explicit bus layouts,
// event inputs, restart handling and the buffers handed to process.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scripted_plugin.hpp"

namespace bus_topology_test {

namespace v = vst3_abi;

// The range is 8000 to 384000 Hz with both ends included. NaN has its own case because it compares
// false against either bound, so a test written as "below or above" would let it through.
TEST(Setup, RatesOutsideTheRangeAreRefused) {
  struct Case {
    double rate;
    const char* text;
  } cases[] = {
      {7999.9, "invalid audio configuration: invalid rate 7999.9"},
      {384000.1, "invalid audio configuration: invalid rate 384000.1"},
      {std::numeric_limits<double>::quiet_NaN(), "invalid audio configuration: invalid rate NaN"},
      {std::numeric_limits<double>::infinity(), "invalid audio configuration: invalid rate inf"},
  };
  scripted::Script s;
  // One instance serves the whole test, so the accepted rates at the end also show that earlier
  // refusals left it usable.
  auto p = scripted::make_or_fail(s);
  ASSERT_TRUE(p);
  for (const auto& c : cases) {
    auto r = p->setup_processing(512, c.rate);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.text);
  }
  for (double ok : {8000.0, 384000.0}) {
    EXPECT_TRUE(p->setup_processing(512, ok)) << ok;
    EXPECT_EQ(p->prepared_rate(), ok);
  }
}

// Block sizes are held between 64 and 8192. A later setup is skipped when the prepared one already
// covers it, which spares the plug-in a needless stop and restart.
TEST(Setup, BlockIsClampedAndAnUnchangedSetupMakesNoCall) {
  struct Case {
    std::size_t asked, prepared;
  } cases[] = {{0, 64}, {10, 64}, {10000, 8192}, {4096, 4096}};
  for (const auto& c : cases) {
    scripted::Script s;
    vst3_host_core::InstanceConfig config;
    config.max_block = c.asked;
    auto p = scripted::make_or_fail(s, config);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->prepared_block(), c.prepared) << c.asked;
    // The plug-in must see the clamped size, not the one asked for: a request for 10 arrives as
    // 64.
    EXPECT_EQ(s.count("setupProcessing(" + std::to_string(c.prepared) + ")"), 1u);
  }
  scripted::Script s;
  auto p = scripted::make_or_fail(s);  // 48 kHz, 4096 frames
  ASSERT_TRUE(p);
  const auto calls = s.calls.size();
  // 1024 frames fit in the prepared 4096, and 48000.4 Hz is close enough to 48000 to count as the
  // same rate.
  ASSERT_TRUE(p->setup_processing(1024, 48000.4));
  EXPECT_EQ(s.calls.size(), calls);  // the fast path
  ASSERT_TRUE(p->setup_processing(8192, 48000.0));
  EXPECT_GT(s.calls.size(), calls);  // a larger block prepares again
  EXPECT_EQ(p->prepared_block(), 8192u);
}

// These errors arise while the instance is being made, so no usable plug-in comes back. A
// sidechain has to name an existing input bus other than the main one, and that bus must be
// declared auxiliary.
TEST(InsertLayout, BusCountsAndSidechainsAreChecked) {
  struct Case {
    const char* name;
    std::size_t inputs, outputs;
    std::int32_t aux_type;
    std::optional<std::uint32_t> sidechain;
    const char* text;
  } cases[] = {
      {"17 inputs, no outputs", 17, 0, v::kAux, std::nullopt,
       "invalid audio configuration: plugin declares unsupported audio bus count (17 in, 0 out)"},
      {"sidechain out of range", 2, 1, v::kAux, 3u, "invalid audio configuration: no auxiliary audio input bus 3"},
      {"sidechain on the main bus", 2, 1, v::kAux, 0u, "invalid audio configuration: no auxiliary audio input bus 0"},
      {"sidechain not auxiliary", 2, 1, v::kMain, 1u,
       "invalid audio configuration: audio input bus 1 is not auxiliary"},
  };
  for (const auto& c : cases) {
    scripted::Script s;
    s.inputs.assign(c.inputs, scripted::AudioBus{});
    s.outputs.assign(c.outputs, scripted::AudioBus{});
    // Bus 1 is the candidate for the sidechain; the size check keeps the index valid for layouts
    // with a single input.
    if (c.inputs > 1) s.inputs[1].type = c.aux_type;
    vst3_host_core::InstanceConfig config;
    config.layout = vst3_host_core::InsertLayout{c.sidechain};
    auto p = scripted::make(s, config);
    ASSERT_FALSE(p) << c.name;
    EXPECT_EQ(p.error().display(), c.text) << c.name;
  }
}

TEST(InsertLayout, TooManyChannelsOnABusIsRefused) {
  scripted::Script s;
  // Ten channels with ten speaker bits agree with each other, so the limit of 8 channels is the
  // rule that trips.
  s.outputs.push_back({10, (1ull << 10) - 1, v::kAux});
  auto p = scripted::make(s);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().display(), "invalid audio configuration: audio output bus 1 requires 10 channels (max 8)");
}

TEST(InsertLayout, MonoPluginGetsItsOwnArrangementsAfterARefusedStereoRequest) {
  scripted::Script s;
  s.inputs = {{1, v::kMono, v::kMain}};
  s.outputs = {{1, v::kMono, v::kMain}};
  // The plug-in answers both arrangement requests with a refusal, yet preparation succeeds,
  // because its own reported layout is one the host can work with.
  s.arrangement_answer = v::kResultFalse;
  auto p = scripted::make_or_fail(s);
  ASSERT_TRUE(p);
  EXPECT_EQ(s.count("setBusArrangements"), 2u);  // stereo refused, then its own mono
  EXPECT_EQ(p->bus_layout().inputs, (std::vector<vst3_host_core::BusState>{{1, true}}));
  EXPECT_EQ(p->bus_layout().outputs, (std::vector<vst3_host_core::BusState>{{1, true}}));

  // The numbers separate a downmix from a copy of one side: (1 + 0) / 2 = 0.5 and (0.5 - 0.5) / 2
  // = 0.
  std::vector<float> left = {1.0f, 0.5f}, right = {0.0f, -0.5f};
  ASSERT_TRUE(p->render_stereo(left, right));
  // The plug-in's single channel carries (L + R) / 2, copied back to both sides.
  EXPECT_EQ(left, (std::vector<float>{0.5f, 0.0f}));
  EXPECT_EQ(right, left);
}

TEST(InsertLayout, InactiveAuxiliaryInputIsDeactivatedAndMarkedSilent) {
  scripted::Script s;
  s.inputs.push_back({2, v::kStereo, v::kAux});
  auto p = scripted::make_or_fail(s);
  ASSERT_TRUE(p);
  // The arguments are media type, direction, bus index and state, so this switches audio input 1
  // off and the next line switches the main input on.
  EXPECT_EQ(s.count("activateBus(0,0,1,0)"), 1u);
  EXPECT_EQ(s.count("activateBus(0,0,0,1)"), 1u);
  EXPECT_EQ(p->sidechain_bus(), std::nullopt);
  std::vector<float> left(8, 1.0f), right(8, 1.0f);
  ASSERT_TRUE(p->render_stereo(left, right));
  ASSERT_EQ(s.processed.size(), 1u);
  // Silence flags hold one bit per channel: 3 marks both channels of the unused stereo bus, while
  // the main input carries signal and has none set.
  EXPECT_EQ(s.processed[0].in_silence, (std::vector<std::uint64_t>{0, 3}));
}

// Follows a mono sidechain from the request to the plug-in's buffer, then tries a render without
// one and two with the wrong shape.
TEST(InsertLayout, SidechainSignalReachesTheAuxiliaryBus) {
  scripted::Script s;
  s.inputs.push_back({1, v::kMono, v::kAux});
  vst3_host_core::InstanceConfig config;
  config.layout = vst3_host_core::InsertLayout{1u};
  auto p = scripted::make_or_fail(s, config);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->sidechain_bus(), 1u);
  EXPECT_EQ(p->stereo_layout_check(), 1u);

  std::vector<float> left(4, 0.0f), right(4, 0.0f);
  const std::vector<float> key = {0.25f, 0.5f, 0.75f, 1.0f};
  vst3_host_core::RenderRequest request;
  // The bus is mono, so just the first channel is given; the empty second one means it is not
  // supplied.
  request.sidechain = vst3_host_core::StereoSidechain{key, {}};
  ASSERT_TRUE(p->render_stereo_checked(left, right, request, true));
  ASSERT_EQ(s.processed.size(), 1u);
  EXPECT_EQ(s.processed[0].sidechain, (std::vector<std::vector<float>>{key}));
  EXPECT_EQ(s.processed[0].in_silence[1], 0u);

  // No signal supplied: zeros, all silence bits set.
  ASSERT_TRUE(p->render_stereo_checked(left, right, vst3_host_core::RenderRequest{}, true));
  // A mono bus has a single channel and therefore a single silence bit, so fully silent is 1 here
  // and not 3.
  EXPECT_EQ(s.processed[1].in_silence[1], 1u);
  EXPECT_EQ(s.processed[1].sidechain[0], std::vector<float>(4, 0.0f));

  // The main block has four frames. A shorter key is refused, not padded with zeros.
  const std::vector<float> short_key(3, 0.0f);
  request.sidechain = vst3_host_core::StereoSidechain{short_key, {}};
  auto r = p->render_stereo_checked(left, right, request, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "sidechain channel 0 has 3 frames, expected 4");
  // Two channels for a one-channel bus are refused as well; the host does not mix them down.
  request.sidechain = vst3_host_core::StereoSidechain{key, key};
  r = p->render_stereo_checked(left, right, request, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "sidechain has 2 channels, expected 1");
}

TEST(InsertLayout, RestartDuringPreparationLeavesTheInstanceDeactivated) {
  scripted::Script s;
  auto p = scripted::make_or_fail(s);
  ASSERT_TRUE(p);
  // The plug-in reports an I/O change from inside the setProcessing call, while the host is still
  // preparing it. The layout just negotiated can no longer be relied on, so the host has to back
  // out.
  s.on_set_processing = [](scripted::Script& self) { self.restart(v::kIoChanged); };
  auto r = p->setup_processing(8192, 44100.0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "the VST3 audio layout needs preparation after an I/O change");
  EXPECT_FALSE(p->active());
  EXPECT_FALSE(p->processing());
  // With the hook removed the identical setup succeeds, so the failure leaves no lasting damage.
  s.on_set_processing = nullptr;
  ASSERT_TRUE(p->setup_processing(8192, 44100.0));
  std::vector<float> left(8), right(8);
  EXPECT_TRUE(p->render_stereo(left, right));
}

// Component and controller are one object here, so there is nothing to connect and no second
// instance, yet the host still offers a controller and installs its handler.
TEST(InsertLayout, SingleObjectPluginIsItsOwnController) {
  scripted::Script s;
  auto p = scripted::make_or_fail(s);
  ASSERT_TRUE(p);
  EXPECT_EQ(s.instances, 1);  // no second createInstance for a controller
  EXPECT_FALSE(p->has_separate_controller());
  EXPECT_FALSE(p->components_connected());
  EXPECT_NE(p->controller(), nullptr);
  EXPECT_NE(s.handler, nullptr);
  // The script outlives the instance, so the teardown can be read from it afterwards. The handler
  // must be gone by then, or the plug-in would keep a pointer to a host object that no longer
  // exists.
  p.reset();
  EXPECT_EQ(s.handler, nullptr);  // the handler is taken back at teardown
  EXPECT_EQ(s.calls.back(), "terminate");
}

// An explicit layout binds buses one by one. It also narrows what the instance can do afterwards:
// the stereo render call and an in-place state restore are both refused.
TEST(BusesLayout, BindingsAreResolvedSentAndVerified) {
  scripted::Script s;
  s.inputs = {{2, v::kStereo, v::kMain}, {1, v::kMono, v::kAux}};
  s.outputs = {{2, v::kStereo, v::kMain}};
  vst3_host_core::InstanceConfig config;
  // A binding without an arrangement keeps what the bus has, as for input 0. Input 1 is mono and
  // is asked to become stereo.
  config.layout = vst3_host_core::BusesLayout{{{0, std::nullopt}, {1, v::kStereo}}, {{0, std::nullopt}}};
  auto p = scripted::make_or_fail(s, config);
  ASSERT_TRUE(p);
  EXPECT_EQ(s.count("setBusArrangements"), 1u);
  EXPECT_EQ(s.count("activateBus(0,0,1,1)"), 1u);
  // The second input now reports 2 channels where it was declared with 1, so the layout reflects
  // what the plug-in adopted.
  EXPECT_EQ(p->bus_layout().inputs, (std::vector<vst3_host_core::BusState>{{2, true}, {2, true}}));
  std::vector<float> left(4), right(4);
  auto r = p->render_stereo(left, right);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "use the planar audio bus entry point for this VST3 instance");
  auto restore = p->restore_instance_state(vst3_host_core::SavedPluginState{p->class_uid(), "AQID", ""});
  ASSERT_FALSE(restore);
  EXPECT_EQ(restore.error().display(), "restore state for this VST3 layout through a replacement instance");
}

// The first three layouts are wrong in the request itself; the last two fail on what the plug-in
// reports back. Masks in the messages are hexadecimal: 80000 is the mono speaker and 3 is left
// plus right.
TEST(BusesLayout, BadBindingsAndReportsFailWithTheirTexts) {
  struct Case {
    const char* name;
    vst3_host_core::BusesLayout layout;
    bool adopt;
    std::uint64_t second_arrangement;
    const char* text;
  } cases[] = {
      {"unknown bus", {{{2, std::nullopt}}, {}}, true, v::kMono, "VST3 Input bus 2 is unavailable for audio"},
      {"bound twice", {{}, {{0, std::nullopt}, {0, std::nullopt}}}, true, v::kMono,
       "VST3 Output bus 0 is bound more than once"},
      {"empty arrangement", {{{0, 0ull}}, {}}, true, v::kMono,
       "invalid audio configuration: Input bus 0 needs a nonempty speaker arrangement"},
      {"plug-in ignores the request", {{{0, v::kMono}}, {}}, false, v::kMono,
       "invalid audio configuration: Input bus 0 requested speaker arrangement Some(80000), plugin reports Some(3)"},
      {"mask disagrees with the count", {{{0, std::nullopt}}, {}}, true, v::kStereo,
       "invalid audio configuration: Input bus 1 reports 1 channels but its speaker mask is 0x3"},
  };
  for (const auto& c : cases) {
    scripted::Script s;
    // Input 1 has one channel. Given the stereo mask, which has two bits, it contradicts itself,
    // and the last case expects that to be caught although the layout binds input 0 alone.
    s.inputs = {{2, v::kStereo, v::kMain}, {1, c.second_arrangement, v::kAux}};
    s.adopt_arrangements = c.adopt;
    vst3_host_core::InstanceConfig config;
    config.layout = c.layout;
    auto p = scripted::make(s, config);
    ASSERT_FALSE(p) << c.name;
    EXPECT_EQ(p.error().display(), c.text) << c.name;
  }
}

// Covers duplicate and unknown buses first, then a valid selection, and finally the selection
// going stale.
TEST(EventInputs, SelectionIsCheckedAndActivated) {
  scripted::Script s;
  s.event_inputs = {16, 4};
  vst3_host_core::InstanceConfig config;
  config.event_inputs = std::vector<std::uint32_t>{1, 1};
  auto twice = scripted::make(s, config);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().display(), "VST3 event input bus 1 is selected more than once");

  config.event_inputs = std::vector<std::uint32_t>{2};
  auto missing = scripted::make(s, config);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "VST3 event input bus 2 is unavailable");

  // The buses are chosen in reverse. Entry 1 of the prepared list still has the 4 channels of bus
  // 1, so the result follows bus order and not the order of selection.
  config.event_inputs = std::vector<std::uint32_t>{1, 0};
  scripted::Script ok;
  ok.event_inputs = {16, 4};
  auto p = scripted::make_or_fail(ok, config);
  ASSERT_TRUE(p);
  // The leading 1 is the event media type; audio buses use 0 there.
  EXPECT_EQ(ok.count("activateBus(1,0,0,1)"), 1u);
  EXPECT_EQ(ok.count("activateBus(1,0,1,1)"), 1u);
  ASSERT_EQ(p->prepared_event_inputs().size(), 2u);
  EXPECT_EQ(p->prepared_event_inputs()[1].channel_count, 4);

  // An I/O change makes the event inputs stale until prepared again.
  ok.restart(v::kIoChanged);
  std::vector<float> left(8), right(8);
  auto r = p->render_stereo(left, right);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "the VST3 event inputs need preparation");
}

// A latency change is not applied on the spot. It stays pending until refresh_after_restart
// prepares the plug-in again and returns the new latency.
TEST(Restart, LatencyChangeIsPickedUpByRefresh) {
  scripted::Script s;
  vst3_host_core::InstanceConfig config;
  config.offline = true;
  auto p = scripted::make_or_fail(s, config);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->refresh_after_restart(), 0u);
  // Taken as a baseline, because making the instance has already called setupProcessing; the
  // refresh should add exactly one.
  const auto setups = s.count("setupProcessing(4096)");
  // The new value is in place before the restart is reported, so the host reads 128 when it asks
  // again.
  s.latency = 128;
  s.restart(v::kLatencyChanged);
  std::vector<float> left(8), right(8);
  auto r = p->render_stereo(left, right);  // offline: a pending restart refuses the render
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, vst3_host_core::HostErrorKind::BounceLayoutChanged);
  EXPECT_EQ(p->refresh_after_restart(), 128u);
  EXPECT_EQ(s.count("setupProcessing(4096)"), setups + 1);
  EXPECT_TRUE(p->render_stereo(left, right));
}

// A plug-in may report parameter edits while it loads a state. Sending those back as automation
// would override values just restored, so they are discarded, while an edit queued beforehand is
// kept.
TEST(Restore, EditsReportedWhileLoadingAreDropped) {
  scripted::Script s;
  auto p = scripted::make_or_fail(s);
  ASSERT_TRUE(p);
  s.perform_edit(3, 0.25);  // the user's edit before the restore
  // Runs inside setState and imitates a plug-in that announces parameter 9 during loading.
  s.on_set_state = [](scripted::Script& self) { self.perform_edit(9, 0.5); };
  auto saved = p->read_state();
  ASSERT_TRUE(saved);
  ASSERT_TRUE(p->restore_instance_state(*saved));
  EXPECT_EQ(s.count("setState"), 1u);
  std::vector<float> left(8), right(8);
  // Pending edits are delivered by the next render, so its queues show which ones survived:
  // parameter 3 does and 9 does not.
  ASSERT_TRUE(p->render_stereo(left, right));
  ASSERT_EQ(s.processed.back().queues.size(), 1u);
  EXPECT_EQ(s.processed.back().queues[0].id, 3u);

  // Nothing to apply calls nothing.
  ASSERT_TRUE(p->restore_instance_state(vst3_host_core::SavedPluginState{}));
  // The count is still 1 from the first restore, so the empty state never reached the plug-in.
  EXPECT_EQ(s.count("setState"), 1u);
}

}  // namespace bus_topology_test
