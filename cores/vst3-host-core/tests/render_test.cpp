// Rendering through hosted instances: chunking, the process context sent for each clock,
// note events, edits, the offline bounce and replacement instances.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "scripted_plugin.hpp"

namespace render_test {

namespace v = vst3_abi;

// A host block may be longer than the size the plug-in was prepared for. It is then processed in
// pieces of at most that size: 10000 = 4096 + 4096 + 1808, with the rest coming last.
TEST(Render, BlockIsSplitIntoPreparedChunks) {
  scripted::Script s;
  s.gain = 0.5f;
  auto p = scripted::make_or_fail(s);  // 4096-frame block
  ASSERT_TRUE(p);
  // The channels carry opposite signs so that swapped sides would show in the results. The buffers
  // are both input and output, so the rendered samples replace these.
  std::vector<float> left(10000, 1.0f), right(10000, -1.0f);
  ASSERT_TRUE(p->render_stereo(left, right));
  ASSERT_EQ(s.processed.size(), 3u);
  EXPECT_EQ(s.processed[0].frames, 4096);
  EXPECT_EQ(s.processed[1].frames, 4096);
  EXPECT_EQ(s.processed[2].frames, 1808);
  EXPECT_EQ(left.back(), 0.5f);
  EXPECT_EQ(right.front(), -0.5f);

  // Unequal sides: the shorter length is rendered, the rest left alone.
  std::vector<float> l(512, 1.0f), r(500, 1.0f);
  ASSERT_TRUE(p->render_stereo(l, r));
  EXPECT_EQ(s.processed.back().frames, 500);
  EXPECT_EQ(l[499], 0.5f);
  EXPECT_EQ(l[500], 1.0f);
}

TEST(Render, NonFiniteOutputBecomesZero) {
  scripted::Script s;
  // Puts one bad sample into each channel at different offsets. The neighbours must come through
  // as 1.0, which shows that single samples are replaced and not the whole chunk or channel.
  s.on_process = [](scripted::Script&, v::ProcessData& d) {
    d.outputs[0].channelBuffers32[0][0] = NAN;
    d.outputs[0].channelBuffers32[1][1] = INFINITY;
  };
  auto p = scripted::make_or_fail(s);
  ASSERT_TRUE(p);
  std::vector<float> left(2, 1.0f), right(2, 1.0f);
  ASSERT_TRUE(p->render_stereo(left, right));
  EXPECT_EQ(left, (std::vector<float>{0.0f, 1.0f}));
  EXPECT_EQ(right, (std::vector<float>{1.0f, 0.0f}));
}

TEST(Render, EveryBlockHandsThePluginAnOutputParameterList) {
  // `takes_queues` is what the plug-in should see when it asks for a parameter queue. The list
  // itself has to be present in all three rows, even where its output is not captured.
  struct Case {
    const char* name;
    std::optional<vst3_host_core::OutputCaptureConfig> capture;
    bool takes_queues;
  };
  const Case cases[] = {
      {"nothing captured", std::nullopt, false},
      {"only events captured", vst3_host_core::OutputCaptureConfig{{0}, 16, {}, 0, 0}, false},
      {"parameters captured", vst3_host_core::OutputCaptureConfig{{}, 0, {}, 4, 16}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scripted::Script s;
    // The row that captures event bus 0 needs a plug-in with an event output; the other rows leave
    // the script as it is.
    if (c.capture && !c.capture->buses.empty()) s.event_outputs = {1};
    std::vector<void*> lists;
    std::vector<bool> took;
    std::vector<std::int32_t> counts;
    s.on_process = [&](scripted::Script&, v::ProcessData& d) {
      // The pointer is recorded before the null check. A missing list is then reported by the
      // comparison below instead of crashing inside the callback.
      lists.push_back(d.outputParameterChanges);
      if (d.outputParameterChanges == nullptr) return;
      const auto& t = v::table_of<v::IParameterChangesVtbl>(d.outputParameterChanges);
      const v::ParamID id = 7;
      // A null return is how the list tells the plug-in that its output is not taken. The count
      // read next must agree: 1 after an accepted queue, 0 after a refused one.
      took.push_back(t.addParameterData(d.outputParameterChanges, &id, nullptr) != nullptr);
      counts.push_back(t.getParameterCount(d.outputParameterChanges));
    };
    vst3_host_core::InstanceConfig config;
    config.max_block = 64;
    config.capture = c.capture;
    auto p = scripted::make_or_fail(s, config);
    ASSERT_TRUE(p);
    std::vector<float> left(100), right(100);
    ASSERT_TRUE(p->render_stereo(left, right));
    ASSERT_TRUE(p->render_stereo(left, right));
    // Each render of 100 frames is split at 64 into 64 + 36, so two renders make four process
    // calls and four recorded pointers.
    ASSERT_EQ(lists.size(), 4u);
    for (void* list : lists) {
      EXPECT_NE(list, nullptr);
      // One list made with the instance: nothing is made per block.
      EXPECT_EQ(list, lists.front());
    }
    EXPECT_EQ(took, std::vector<bool>(4, c.takes_queues));
    EXPECT_EQ(counts, std::vector<std::int32_t>(4, c.takes_queues ? 1 : 0));
  }
}

TEST(Clock, FixedTransportIsClampedAndAdvancedPerChunk) {
  scripted::Script s;
  vst3_host_core::InstanceConfig config;
  config.max_block = 100;  // prepares 100 frames
  config.sample_rate = 48000.0;
  auto p = scripted::make_or_fail(s, config);
  ASSERT_TRUE(p);
  vst3_host_core::Transport t;
  // Tempo and time signature are out of range on purpose. The context must show 500 lowered to 400
  // and both zeros raised to 1, and the render must still succeed.
  t.tempo = 500.0;
  t.numerator = 0;
  t.denominator = 0;
  t.position_samples = 1000;
  t.position_quarters = 2.0;
  t.playing = true;
  std::vector<float> left(150), right(150);
  ASSERT_TRUE(p->render_stereo(left, right, {}, {}, t));
  ASSERT_EQ(s.processed.size(), 2u);
  const auto& first = s.processed[0].context;
  EXPECT_EQ(first.tempo, 400.0);
  EXPECT_EQ(first.timeSigNumerator, 1);
  EXPECT_EQ(first.timeSigDenominator, 1);
  EXPECT_EQ(first.projectTimeSamples, 1000);
  EXPECT_EQ(first.projectTimeMusic, 2.0);
  EXPECT_EQ(first.sampleRate, 48000.0);
  // The whole state word is compared, so a validity flag for something the transport did not
  // supply, such as a cycle, would fail here.
  EXPECT_EQ(first.state, v::kTempoValid | v::kTimeSigValid | v::kProjectTimeMusicValid | v::kPlaying);
  const auto& second = s.processed[1].context;
  EXPECT_EQ(second.projectTimeSamples, 1100);
  // The second chunk starts 100 frames later. At the clamped 400 bpm that is 400 / 60 * 100 /
  // 48000, about 0.0139 quarters, giving roughly 2.0139. Advancing with the requested 500 bpm
  // would give a different position.
  EXPECT_DOUBLE_EQ(second.projectTimeMusic, 2.0 + (400.0 / 60.0) * (100.0 / 48000.0));

  // The default clock: 120 bpm, 4/4, stopped.
  ASSERT_TRUE(p->render_stereo(left, right));
  const auto& d = s.processed.back().context;
  EXPECT_EQ(d.tempo, 120.0);
  EXPECT_EQ(d.timeSigNumerator, 4);
  EXPECT_EQ(d.state & v::kPlaying, 0u);
}

TEST(Clock, CallbackChunksAndTheirChecks) {
  scripted::Script s;
  auto p = scripted::make_or_fail(s);
  ASSERT_TRUE(p);
  std::vector<std::pair<std::size_t, std::size_t>> asked;
  // The host asks for a clock at the current offset and passes the frames still to do. The
  // callback may answer for fewer, and the host then asks again from where that chunk ended.
  vst3_host_core::ClockCallback cb =
      [&](std::size_t offset,
          std::size_t length) -> std::expected<vst3_host_core::ChunkClock, vst3_host_core::HostError> {
    asked.emplace_back(offset, length);
    vst3_host_core::ChunkClock c;
    // With at most 30 frames per answer, 70 frames become 30, 30 and 10, which gives the requests
    // (0, 70), (30, 40) and (60, 10).
    c.frames = std::min<std::size_t>(length, 30);
    // Using the offset as the position makes each chunk recognisable: 30.0 in the second context
    // proves that it came from the second answer. The bar start of 0.0 stays at or before each of
    // these positions, as the checks demand.
    c.position_quarters = static_cast<double>(offset);
    c.bar_position = 0.0;
    c.cycle = std::pair{0.0, 8.0};
    c.continuous_samples = 77;
    return c;
  };
  std::vector<float> left(70), right(70);
  ASSERT_TRUE(p->render_stereo(left, right, {}, {}, cb));
  EXPECT_EQ(asked, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 70}, {30, 40}, {60, 10}}));
  ASSERT_EQ(s.processed.size(), 3u);
  EXPECT_EQ(s.processed[1].context.projectTimeMusic, 30.0);
  EXPECT_EQ(s.processed[1].context.continousTimeSamples, 77);
  // The mask picks out the four flags that belong to the optional fields set above, so the other
  // bits of the state do not affect the comparison.
  EXPECT_EQ(s.processed[1].context.state & (v::kBarPositionValid | v::kCycleValid | v::kCycleActive | v::kContTimeValid),
            v::kBarPositionValid | v::kCycleValid | v::kCycleActive | v::kContTimeValid);

  // `spoil` damages a single field of a clock that is otherwise left valid, so a refusal can be
  // traced to that field. The frame count has its own text; the other rows share one message for a
  // bad position.
  struct Case {
    const char* name;
    std::function<void(vst3_host_core::ChunkClock&)> spoil;
    const char* text;
  } cases[] = {
      {"too many frames", [](vst3_host_core::ChunkClock& c) { c.frames = 71; },
       "VST3 process clock supplied 71 frames at offset 0, maximum 70"},
      {"position not finite", [](vst3_host_core::ChunkClock& c) { c.position_quarters = NAN; },
       "invalid VST3 process clock position at block offset 0"},
      {"bar after the position", [](vst3_host_core::ChunkClock& c) { c.bar_position = 1.0; },
       "invalid VST3 process clock position at block offset 0"},
      {"empty cycle",
       [](vst3_host_core::ChunkClock& c) {
         c.cycle = std::pair{2.0, 2.0};
       },
       "invalid VST3 process clock position at block offset 0"},
      {"zero tempo", [](vst3_host_core::ChunkClock& c) { c.tempo = 0.0; },
       "invalid VST3 process clock position at block offset 0"},
  };
  for (const auto& c : cases) {
    vst3_host_core::ClockCallback bad =
        [&](std::size_t, std::size_t length) -> std::expected<vst3_host_core::ChunkClock, vst3_host_core::HostError> {
      vst3_host_core::ChunkClock k;
      // Answers for the whole request, 70 frames, before the damage is done. The row with 71
      // frames is thus one over the maximum.
      k.frames = length;
      c.spoil(k);
      return k;
    };
    auto r = p->render_stereo(left, right, {}, {}, bad);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().display(), c.text) << c.name;
  }
}

TEST(Render, NotesAreClampedIntoTheBlockAndMarkedLive) {
  scripted::Script s;
  s.event_inputs = {16};
  vst3_host_core::InstanceConfig config;
  config.max_block = 128;
  auto p = scripted::make_or_fail(s, config);
  ASSERT_TRUE(p);
  // The last field decides between note-on (false) and note-off (true). Both offsets lie outside
  // the 256-frame block, one before it and one after.
  const std::vector<vst3_host_core::NoteEvent> notes = {
      {-5, 0.8f, 1, 0, 60, false},
      {300, 2.0f, 1, 0, 60, true},
  };
  std::vector<float> left(256), right(256);
  ASSERT_TRUE(p->render_stereo(left, right, notes));
  // Each note must arrive in one chunk alone: the early one in the first, the late one in the
  // second.
  ASSERT_EQ(s.processed.size(), 2u);
  ASSERT_EQ(s.processed[0].events.size(), 1u);
  const v::Event& on = s.processed[0].events[0];
  EXPECT_EQ(on.type, v::kNoteOnEvent);
  EXPECT_EQ(on.sampleOffset, 0);
  EXPECT_EQ(on.flags, v::kIsLive);
  EXPECT_FLOAT_EQ(on.noteOn.velocity, 0.8f);
  ASSERT_EQ(s.processed[1].events.size(), 1u);
  const v::Event& off = s.processed[1].events[0];
  EXPECT_EQ(off.type, v::kNoteOffEvent);
  EXPECT_EQ(off.sampleOffset, 127);  // clamped to 255, relative to the chunk at 128
  // The velocity of 2.0 is clamped as well, to 1.0, and this holds for a note-off as it does for a
  // note-on.
  EXPECT_EQ(off.noteOff.velocity, 1.0f);
}

TEST(Render, PluginEditsReachTheFirstChunkOnlyAndYieldToAutomation) {
  scripted::Script s;
  vst3_host_core::InstanceConfig config;
  config.max_block = 64;
  auto p = scripted::make_or_fail(s, config);
  ASSERT_TRUE(p);
  // Both edits are made before the render, as a plug-in's editor would make them between blocks.
  // They wait in the host until the next process call.
  s.perform_edit(5, 0.25);
  s.perform_edit(6, 0.75);
  const std::vector<vst3_host_core::AutomationPoint> points = {{0, 0.5}};
  // The lane drives parameter 6, which also has a waiting edit of 0.75. Parameter 5 has an edit
  // but no lane, so its value must get through.
  const std::vector<vst3_host_core::AutomationLane> lanes = {{6, points}};
  vst3_host_core::RenderRequest request;
  request.automation = lanes;
  std::vector<float> left(100), right(100);
  ASSERT_TRUE(p->render_stereo_checked(left, right, request, true));
  ASSERT_EQ(s.processed.size(), 2u);
  ASSERT_EQ(s.processed[0].queues.size(), 2u);
  EXPECT_EQ(s.processed[0].queues[0].id, 6u);  // the lane wins over the edit of 6
  EXPECT_EQ(s.processed[0].queues[0].points, (std::vector<std::pair<std::int32_t, double>>{{0, 0.5}}));
  EXPECT_EQ(s.processed[0].queues[1].id, 5u);
  EXPECT_EQ(s.processed[0].queues[1].points, (std::vector<std::pair<std::int32_t, double>>{{0, 0.25}}));
  ASSERT_EQ(s.processed[1].queues.size(), 1u);  // the edit is delivered once
  // The lane still has a queue in the second chunk even though its single point lies in the first.
  // Edits and automation are therefore handled differently from chunk to chunk.
  EXPECT_EQ(s.processed[1].queues[0].id, 6u);
}

TEST(Render, RestartDuringProcessIsReported) {
  scripted::Script s;
  auto p = scripted::make_or_fail(s);
  ASSERT_TRUE(p);
  // The plug-in announces the change from inside its own process call. The host cannot rebuild the
  // layout there, so the render returns an error and remembers that preparation is due.
  s.on_process = [](scripted::Script& self, v::ProcessData&) { self.restart(v::kIoChanged); };
  std::vector<float> left(16), right(16);
  auto r = p->render_stereo(left, right);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "the VST3 audio layout needs preparation after an I/O change");
  // With the hook gone no new change is announced, so the next failure can come from the
  // remembered one alone. setup_processing is what clears it.
  s.on_process = nullptr;
  EXPECT_FALSE(p->render_stereo(left, right));  // stale until prepared again
  ASSERT_TRUE(p->setup_processing(4096, 48000.0));
  EXPECT_TRUE(p->render_stereo(left, right));
}

// The bounce tests share this instance: offline mode with 256-frame blocks, so that their inputs
// of 600 and 1000 frames take several process calls.
std::unique_ptr<vst3_host_core::HostedPlugin> open_offline(scripted::Script& s) {
  vst3_host_core::InstanceConfig config;
  config.offline = true;
  config.max_block = 256;
  return scripted::make_or_fail(s, config);
}

TEST(Bounce, TailKindsAndLatency) {
  // `kind` is 0 for no tail, 1 for a finite one and 2 for the endless tail that VST3 marks with
  // 0xFFFFFFFF. The rendered frames are the smaller of reported tail and `max_tail`: a tail of 100
  // with a limit of 40 gives 40, and an endless tail gives the limit itself.
  struct Case {
    std::uint32_t tail;
    std::size_t max_tail;
    std::uint32_t kind;
    std::size_t frames;
  } cases[] = {{0, 500, 0, 0}, {100, 500, 1, 100}, {100, 40, 1, 40}, {0xFFFFFFFFu, 0, 2, 0}, {0xFFFFFFFFu, 300, 2, 300}};
  for (const auto& c : cases) {
    scripted::Script s;
    s.tail = c.tail;
    s.latency = 10;
    auto p = open_offline(s);
    ASSERT_TRUE(p);
    auto b = p->bounce_offline(std::vector<float>(1000, 1.0f), std::vector<float>(1000, 1.0f), c.max_tail);
    ASSERT_TRUE(b) << b.error().display();
    EXPECT_EQ(b->tail_kind, c.kind) << c.tail;
    // The tail is reported as the plug-in gave it, not shortened to the limit, so a caller can
    // tell a cut tail from a complete one.
    EXPECT_EQ(b->reported_tail, c.tail);
    EXPECT_EQ(b->tail_frames, c.frames) << c.tail;
    EXPECT_EQ(b->latency, 10u);
    // The result is the input plus the tail, for example 1000 + 40 = 1040 frames. The latency of
    // 10 is reported beside it and does not make the output longer.
    EXPECT_EQ(b->left.size(), 1000 + c.frames);
    EXPECT_EQ(b->right.size(), 1000 + c.frames);
    EXPECT_EQ(s.processed.front().mode, v::kOffline);
  }
}

TEST(Bounce, LatencyChangeDuringProcessFailsTheBounce) {
  scripted::Script s;
  auto p = open_offline(s);
  ASSERT_TRUE(p);
  // The change arrives while audio is being rendered, so earlier and later output would no longer
  // share one latency. The bounce gives an error and no partial audio.
  s.on_process = [](scripted::Script& self, v::ProcessData&) { self.restart(v::kLatencyChanged); };
  auto b = p->bounce_offline(std::vector<float>(600), std::vector<float>(600), 0);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().display(), "the VST3 processor changed its latency or audio layout during the bounce");
}

TEST(Bounce, EmptyInputReportsTheTailWithoutRendering) {
  scripted::Script s;
  s.tail = 7;
  auto p = open_offline(s);
  ASSERT_TRUE(p);
  // The tail of 7 fits within the limit of 100, yet no tail is rendered, because there was no
  // input to ring out. The kind still says that the plug-in has a finite one.
  auto b = p->bounce_offline({}, {}, 100);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->left.empty());
  EXPECT_EQ(b->tail_kind, 1u);
  EXPECT_EQ(b->tail_frames, 0u);
  EXPECT_TRUE(s.processed.empty());
}

TEST(Replacement, OfflineCopyCarriesLayoutSelectionAndState) {
  scripted::Script s;
  s.event_inputs = {16};
  s.state = {9, 8, 7};
  vst3_host_core::InstanceConfig config;
  config.host_name = "Merrow Test";
  config.event_inputs = std::vector<std::uint32_t>{0};
  auto live = scripted::make_or_fail(s, config);
  ASSERT_TRUE(live);
  // The source holds what a second instance needs, including its own copy of the component state.
  // It must be taken while the live instance still has the state to be carried over.
  auto source = live->capture_replacement_source();
  ASSERT_TRUE(source) << source.error().display();
  EXPECT_EQ(source->host_name, "Merrow Test");
  EXPECT_EQ(source->event_inputs, (std::vector<std::uint32_t>{0}));
  ASSERT_TRUE(source->state.component);
  EXPECT_EQ(*source->state.component, (std::vector<std::uint8_t>{9, 8, 7}));

  // Both instances work on the same script. Emptying its state here means that the bytes found
  // after the copy was made can have come only from the captured source.
  s.state.clear();
  // The count is taken before the copy is created, so the check below measures the copy's own
  // calls: exactly one restore.
  const auto set_states = s.count("setState");
  auto copy = vst3_host_core::HostedPlugin::create_offline(*source, 4096, 44100.0);
  ASSERT_TRUE(copy) << copy.error().display();
  EXPECT_TRUE((*copy)->offline());
  EXPECT_EQ((*copy)->prepared_rate(), 44100.0);
  EXPECT_EQ(s.count("setState"), set_states + 1);
  EXPECT_EQ(s.state, (std::vector<std::uint8_t>{9, 8, 7}));
  EXPECT_EQ((*copy)->prepared_event_inputs().size(), 1u);
}

}  // namespace render_test
