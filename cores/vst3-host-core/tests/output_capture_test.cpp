// Capture of output parameter changes and output events, directly and through a render.
#include <gtest/gtest.h>

#include "scripted_plugin.hpp"
#include "vst3-host-core/output_capture.hpp"

namespace output_capture_test {

namespace v = vst3_abi;

// Buses with a capacity, and queues with points, only make sense together, so each half without
// the other is refused, as are routing without buses, a repeated bus and a capacity one above the
// largest signed 32-bit value.
TEST(OutputCapture, ConfigurationsAreChecked) {
  struct Case {
    const char* name;
    // The initialisers below give, in order, the captured buses, the event capacity, the routing
    // pairs of bus and input, the number of parameter queues and the number of points.
    vst3_host_core::OutputCaptureConfig config;
  } bad[] = {
      {"buses without capacity", {{0}, 0, {}, 0, 0}},
      {"capacity without buses", {{}, 8, {}, 0, 0}},
      {"routing without buses", {{}, 0, {{0, 1}}, 0, 0}},
      {"queues without points", {{}, 0, {}, 4, 0}},
      {"points without queues", {{}, 0, {}, 0, 4}},
      {"bus twice", {{1, 1}, 8, {}, 0, 0}},
      {"capacity too large", {{0}, 2147483648u, {}, 0, 0}},
  };
  for (const auto& c : bad) {
    auto r = vst3_host_core::OutputCapture::prepare(c.config);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().display(), "invalid VST3 output capture configuration") << c.name;
  }
  // Asking for no capture at all is a success that holds a null pointer, which is why the later
  // tests check both `prepared` and `*prepared`.
  auto none = vst3_host_core::OutputCapture::prepare({});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
}

// Drives the parameter side through the same function tables a plug-in would call. Queues and
// points are accepted only between begin_chunk and end_chunk, and the results are read once the
// chunk has ended.
TEST(OutputCapture, QueuePointsAreOrderedReplacedAndChecked) {
  auto prepared = vst3_host_core::OutputCapture::prepare({{}, 0, {}, 2, 8});
  ASSERT_TRUE(prepared && *prepared);
  vst3_host_core::OutputCapture& capture = **prepared;
  void* changes = capture.parameter_changes();
  const auto& c = v::table_of<v::IParameterChangesVtbl>(changes);
  v::ParamID id = 4;
  EXPECT_EQ(c.addParameterData(changes, &id, nullptr), nullptr);  // not inside a chunk
  // The first argument is the position of the chunk in the block, the second its length in frames.
  // Offsets must stay within 0 to 63, and 1000 is added to them to give the final positions.
  ASSERT_TRUE(capture.begin_chunk(1000, 64));
  std::int32_t index = -1;
  void* q = c.addParameterData(changes, &id, &index);
  ASSERT_NE(q, nullptr);
  const auto& qt = v::table_of<v::IParamValueQueueVtbl>(q);
  EXPECT_EQ(qt.addPoint(q, 10, 0.1, &index), v::kResultOk);
  // Points are kept sorted by offset, not by order of arrival: 5 goes in front of 10, so the
  // reported index is 0 and the earlier point moves to 1.
  EXPECT_EQ(qt.addPoint(q, 5, 0.2, &index), v::kResultOk);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(qt.addPoint(q, 10, 0.3, &index), v::kResultOk);  // same offset: value replaced
  EXPECT_EQ(index, 1);
  // Three points were added, but the second one at offset 10 took the place of the first, so only
  // two remain.
  EXPECT_EQ(qt.getPointCount(q), 2);
  std::int32_t offset = -1;
  double value = 0;
  ASSERT_EQ(qt.getPoint(q, 0, &offset, &value), v::kResultOk);
  EXPECT_EQ(offset, 5);
  ASSERT_EQ(qt.getPoint(q, 1, &offset, &value), v::kResultOk);
  EXPECT_EQ(value, 0.3);
  // Parameter values are normalised, so 1.5 is refused even though its offset would fit.
  EXPECT_EQ(qt.addPoint(q, 11, 1.5, nullptr), v::kInvalidArgument);
  EXPECT_EQ(qt.addPoint(q, 64, 0.5, nullptr), v::kInvalidArgument);  // past the chunk
  v::ParamID other = 5, third = 6;
  EXPECT_NE(c.addParameterData(changes, &other, nullptr), nullptr);
  EXPECT_EQ(c.addParameterData(changes, &third, nullptr), nullptr);  // two queues only
  ASSERT_TRUE(capture.end_chunk(64));

  // The completed length counts frames, so it is 64 and not the end position 1064.
  EXPECT_EQ(capture.completed(), 64u);
  const auto points = capture.points();
  ASSERT_EQ(points.size(), 2u);
  // Chunk start 1000 plus offset 5.
  EXPECT_EQ(points[0].position, 1005u);
  EXPECT_EQ(points[1].value, 0.3);
  const auto counters = capture.counters();
  // The total of 3 matches the call made before begin_chunk, the value 1.5 and the offset 64.
  // Running out of queues has a counter of its own.
  EXPECT_EQ(counters.params_rejected, 3u);
  EXPECT_EQ(counters.queues_exhausted, 1u);
  capture.reset();
  // After a reset there is no completed length at all, which callers can tell apart from a
  // completed length of zero.
  EXPECT_EQ(capture.completed(), std::nullopt);
  EXPECT_TRUE(capture.points().empty());
}

// Only bus 2 is captured and there is room for two events. Each kind of refusal returns its own
// status and adds to its own counter, so a host can tell bad events from unsupported ones and from
// lack of room.
TEST(OutputCapture, EventsAreCheckedPerBusAndCounted) {
  auto prepared = vst3_host_core::OutputCapture::prepare({{2}, 2, {}, 0, 0});
  ASSERT_TRUE(prepared && *prepared);
  vst3_host_core::OutputCapture& capture = **prepared;
  void* list = capture.event_list();
  const auto& t = v::table_of<v::IEventListVtbl>(list);
  v::Event e{};
  e.busIndex = 2;
  e.type = v::kNoteOnEvent;
  // The fields are channel, pitch, tuning, velocity, length and note id, where -1 means that no id
  // is given.
  e.noteOn = {0, 60, 0.0f, 0.5f, 0, -1};
  EXPECT_EQ(t.addEvent(list, &e), v::kInvalidArgument);  // no chunk open
  ASSERT_TRUE(capture.begin_chunk(500, 32));
  // The order of the cases matters because they share one capture: the two accepted events fill
  // the store, so the last one, though valid, finds no room.
  struct Case {
    const char* name;
    std::function<void(v::Event&)> change;
    v::tresult result;
  } cases[] = {
      {"fine", [](v::Event&) {}, v::kResultOk},
      {"other bus", [](v::Event& x) { x.busIndex = 1; }, v::kInvalidArgument},
      {"past the chunk", [](v::Event& x) { x.sampleOffset = 32; }, v::kInvalidArgument},
      {"bad velocity", [](v::Event& x) { x.noteOn.velocity = 2.0f; }, v::kInvalidArgument},
      {"unknown type", [](v::Event& x) { x.type = 99; }, v::kNotImplemented},
      {"fine again", [](v::Event& x) { x.sampleOffset = 3; }, v::kResultOk},
      {"store full", [](v::Event&) {}, v::kOutOfMemory},
  };
  for (const auto& c : cases) {
    // Each case changes a fresh copy, so a broken field does not carry over into the next one.
    v::Event x = e;
    c.change(x);
    EXPECT_EQ(t.addEvent(list, &x), c.result) << c.name;
  }
  EXPECT_EQ(t.getEventCount(list), 2);
  ASSERT_TRUE(capture.end_chunk(32));
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].position, 500u);
  // Chunk start 500 plus offset 3.
  EXPECT_EQ(events[1].position, 503u);
  const auto counters = capture.counters();
  // The event sent before begin_chunk, the wrong bus, the offset past the chunk and the velocity
  // of 2.0 make four. The unknown type and the full store are counted separately.
  EXPECT_EQ(counters.events_rejected, 4u);
  EXPECT_EQ(counters.events_unsupported, 1u);
  EXPECT_EQ(counters.events_dropped, 1u);
}

// The scripted plug-in writes one event and one point per process call. Both carry the chunk
// number, so the checks can tell which chunk a captured item came from.
TEST(OutputCapture, RenderCollectsWhatThePluginWritesAcrossChunks) {
  scripted::Script s;
  s.event_outputs = {1};
  s.on_process = [](scripted::Script& self, v::ProcessData& d) {
    // The current call is already in `processed` when the script runs, so the first chunk is
    // number 0.
    const auto chunk = self.processed.size() - 1;
    if (d.outputEvents != nullptr) {
      v::Event e{};
      e.type = v::kLegacyMIDICCOutEvent;
      e.sampleOffset = 5;
      e.midiCCOut = {7, 0, static_cast<std::int8_t>(chunk), 0};
      v::table_of<v::IEventListVtbl>(d.outputEvents).addEvent(d.outputEvents, &e);
    }
    if (d.outputParameterChanges != nullptr) {
      v::ParamID id = 3;
      void* q = v::table_of<v::IParameterChangesVtbl>(d.outputParameterChanges)
                    .addParameterData(d.outputParameterChanges, &id, nullptr);
      v::table_of<v::IParamValueQueueVtbl>(q).addPoint(q, 1, 0.25 * static_cast<double>(chunk + 1), nullptr);
    }
  };
  vst3_host_core::InstanceConfig config;
  // With at most 64 frames per call, the 100 frames below are rendered as chunks of 64 and 36.
  config.max_block = 64;
  config.capture = vst3_host_core::OutputCaptureConfig{{0}, 16, {}, 4, 16};
  auto p = scripted::make(s, config);
  ASSERT_TRUE(p) << p.error().display();
  // The arguments are media type event, direction output, bus 0 and state on: capturing a bus also
  // has to activate it.
  EXPECT_EQ(s.count("activateBus(1,1,0,1)"), 1u);
  std::vector<float> left(100), right(100);
  ASSERT_TRUE((*p)->render_stereo(left, right));
  vst3_host_core::OutputCapture* capture = (*p)->output_capture();
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(capture->completed(), 100u);
  const auto events = capture->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].position, 5u);
  // Offset 5 in the second chunk, which starts at 64. The point at offset 1 becomes 65 in the same
  // way.
  EXPECT_EQ(events[1].position, 69u);
  EXPECT_EQ(events[1].event.midiCCOut.value, 1);
  const auto points = capture->points();
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].position, 65u);
  // The second chunk has number 1, so the script wrote 0.25 * 2.
  EXPECT_EQ(points[1].value, 0.5);

  // A capture of a bus the plug-in does not have cannot be prepared.
  scripted::Script missing;
  config.capture = vst3_host_core::OutputCaptureConfig{{3}, 16, {}, 0, 0};
  auto refused = scripted::make(missing, config);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "VST3 event output bus 3 is unavailable");
}

// What one instance's capture took reaches the event input of another render: routed by
// the configuration (bus 1 to input 0, bus 0 kept), at its offset in the block, its data
// bytes copied so they outlive the producer's next render; a consumer whose block differs
// is refused by the routing check, and before any completed block there is nothing to take.
TEST(OutputCapture, CompletedEventsFeedAnotherRendersEventInput) {
  scripted::Script producer;
  producer.event_outputs = {16, 16};
  // Both chunks send this same array with a changed third byte, so the capture has to copy the
  // bytes while addEvent runs; otherwise both events would show the last value.
  std::uint8_t sysex[4] = {0xF0, 0x7E, 0, 0xF7};
  producer.on_process = [&sysex](scripted::Script& self, v::ProcessData& d) {
    if (d.outputEvents == nullptr) return;
    const auto chunk = static_cast<std::int16_t>(self.processed.size() - 1);
    const auto& t = v::table_of<v::IEventListVtbl>(d.outputEvents);
    v::Event note{};
    note.busIndex = 0;
    note.sampleOffset = 3;
    note.type = v::kNoteOnEvent;
    note.noteOn = {0, static_cast<std::int16_t>(60 + chunk), 0.0f, 0.5f, 0, -1};
    t.addEvent(d.outputEvents, &note);
    v::Event data{};
    data.busIndex = 1;
    data.sampleOffset = 10;
    data.type = v::kDataEvent;
    sysex[2] = static_cast<std::uint8_t>(0x10 + chunk);
    // Size, data type and pointer; type 0 marks a MIDI system exclusive message.
    data.data = {4, 0, sysex};
    t.addEvent(d.outputEvents, &data);
  };
  vst3_host_core::InstanceConfig config;
  config.max_block = 64;
  // The pair {1, 0} renames bus 1 to input 0, so events of both buses come out with bus index 0.
  config.capture = vst3_host_core::OutputCaptureConfig{{0, 1}, 16, {{1, 0}}, 0, 0};
  auto source = scripted::make(producer, config);
  ASSERT_TRUE(source) << source.error().display();
  auto nothing = (*source)->completed_event_block();
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().display(), "there is no completed VST3 event output block");

  std::vector<float> left(100), right(100);
  ASSERT_TRUE((*source)->render_stereo(left, right));
  auto block = (*source)->completed_event_block();
  ASSERT_TRUE(block) << block.error().display();
  EXPECT_EQ(block->frames, 100u);
  EXPECT_EQ(block->sample_rate, (*source)->prepared_rate());
  struct Seen {
    std::int64_t offset;
    std::int32_t bus;
    std::uint16_t type;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  for (const vst3_host_core::RoutedEvent& r : block->events) seen.push_back({r.offset, r.event.busIndex, r.event.type});
  // The second chunk starts at 64, so offsets 3 and 10 appear again as 67 and 74.
  EXPECT_EQ(seen,
            (std::vector<Seen>{
                {3, 0, v::kNoteOnEvent}, {10, 0, v::kDataEvent}, {67, 0, v::kNoteOnEvent}, {74, 0, v::kDataEvent}}));
  // The producer's next render resets its capture; the block keeps its own bytes.
  ASSERT_TRUE((*source)->render_stereo(left, right));
  ASSERT_EQ(block->events[3].event.data.size, 4u);
  EXPECT_EQ(block->events[1].event.data.bytes[2], 0x10);
  EXPECT_EQ(block->events[3].event.data.bytes[2], 0x11);

  scripted::Script consumer;
  consumer.event_inputs = {16};
  vst3_host_core::InstanceConfig input;
  input.max_block = 64;
  input.event_inputs = std::vector<std::uint32_t>{0};
  auto destination = scripted::make(consumer, input);
  ASSERT_TRUE(destination) << destination.error().display();
  vst3_host_core::RenderRequest request;
  request.events = block->events;
  request.routing = block->routing();
  ASSERT_TRUE((*destination)->render_stereo_checked(left, right, request, true));
  // The consumer splits the 100 frames into 64 and 36 as well, so each call receives one note and
  // one data event.
  ASSERT_EQ(consumer.processed.size(), 2u);
  ASSERT_EQ(consumer.processed[1].events.size(), 2u);
  const v::Event& late = consumer.processed[1].events[1];
  EXPECT_EQ(late.sampleOffset, 10);  // 74 in the block, the second chunk starts at 64
  EXPECT_EQ(late.type, v::kDataEvent);
  EXPECT_EQ(late.data.bytes[2], 0x11);
  EXPECT_EQ(consumer.processed[0].events[0].noteOn.pitch, 60);

  // The same request with 64 frames instead of 100: the block lengths must match exactly, and the
  // events are not cut to fit.
  std::vector<float> shorter(64);
  auto refused = (*destination)->render_stereo_checked(shorter, shorter, request, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "VST3 event routing expected 100 frames for the destination block, found 64");
}

}  // namespace output_capture_test
