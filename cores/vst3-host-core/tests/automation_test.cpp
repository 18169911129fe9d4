// Automation lanes, event input checks and MIDI controller mapping through a render.
#include <gtest/gtest.h>

#include <cmath>

#include "scripted_plugin.hpp"

namespace automation_test {

namespace v = vst3_abi;
using Points = std::vector<std::pair<std::int32_t, double>>;

// The valid lane used here starts at sample 0, stays below the 100-frame block and holds values
// from 0 to 1. The failing cases break one rule apiece, and the whole message is compared, so the
// parameter ID and the sample it names are pinned too.
TEST(Automation, LanesAreCheckedInOrder) {
  const std::vector<vst3_host_core::AutomationPoint> good = {{0, 0.0}, {10, 1.0}};
  const std::vector<vst3_host_core::AutomationPoint> late = {{5, 0.5}};
  // Samples run from 0 to 99 in a 100-frame block, so 100 is the first offset that has to be
  // refused.
  const std::vector<vst3_host_core::AutomationPoint> outside = {{0, 0.5}, {100, 0.5}};
  // An equal offset counts as a fault just like a smaller one: two points at sample 20 would give
  // the lane two values at one moment.
  const std::vector<vst3_host_core::AutomationPoint> backwards = {{0, 0.5}, {20, 0.5}, {20, 0.6}};
  const std::vector<vst3_host_core::AutomationPoint> nan = {{0, 0.5}, {30, NAN}};
  const std::vector<vst3_host_core::AutomationPoint> high = {{0, 1.5}};
  struct Case {
    const char* name;
    std::vector<vst3_host_core::AutomationLane> lanes;
    const char* text;
  } cases[] = {
      {"same parameter twice", {{7, good}, {7, good}}, "automation parameter 7 must follow the preceding parameter ID"},
      {"no initial point", {{3, late}}, "automation parameter 3 needs an initial point at sample zero"},
      {"empty lane", {{3, {}}}, "automation parameter 3 needs an initial point at sample zero"},
      {"outside the block", {{4, outside}}, "automation parameter 4 has a point at sample 100 outside its 100-frame block"},
      {"repeated sample", {{4, backwards}}, "automation parameter 4 repeats or reverses sample 20"},
      {"not a number", {{4, nan}}, "automation parameter 4 needs a finite normalized value at sample 30"},
      {"above one", {{4, high}}, "automation parameter 4 needs a finite normalized value at sample 0"},
  };
  for (const auto& c : cases) {
    auto r = vst3_host_core::check_automation(c.lanes, 100, vst3_host_core::kAutomationLaneLimit);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().display(), c.text) << c.name;
  }
  std::vector<vst3_host_core::AutomationLane> many;
  // IDs 0 to 128 rise strictly and share a valid lane, so the number of lanes is the one thing
  // wrong with this set.
  for (std::uint32_t id = 0; id < 129; ++id) many.push_back({id, good});
  auto r = vst3_host_core::check_automation(many, 100, vst3_host_core::kAutomationLaneLimit);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "129 parameter lanes exceed the prepared limit of 128");
  // The limit is inclusive: the same lanes cut to 128 pass.
  EXPECT_TRUE(vst3_host_core::check_automation(std::span(many).first(128), 100, vst3_host_core::kAutomationLaneLimit));

  // Both ranges draw on one shared point buffer. It holds two points, so the range for parameter 1
  // fits while the one for parameter 2 reaches past the end, and the error names the parameter and
  // not the range's position.
  const std::vector<vst3_host_core::LaneRange> ranges = {{0, 2, 1}, {1, 3, 2}};
  auto shared = vst3_host_core::automation_lanes_shared(ranges, good);
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error().display(), "automation parameter 2 has a point range outside the supplied buffer");
}

// Renders 128 frames through an instance prepared for 64. A chunk can therefore end for two
// reasons: the prepared block is full, or one queue has reached 32 points.
TEST(Automation, ChunkQueuesInterpolateAndStayWithin32Points) {
  scripted::Script s;
  vst3_host_core::InstanceConfig config;
  config.max_block = 64;
  auto p = scripted::make_or_fail(s, config);
  ASSERT_TRUE(p);
  const std::vector<vst3_host_core::AutomationPoint> ramp = {{0, 0.0}, {100, 1.0}};
  const std::vector<vst3_host_core::AutomationPoint> flat = {{0, 0.5}};
  std::vector<vst3_host_core::AutomationPoint> dense;
  // One point on each sample from 0 to 39 makes 40 points, more than a single queue may carry,
  // which forces the chunk to be cut short.
  for (std::size_t i = 0; i < 40; ++i) dense.push_back({i, static_cast<double>(i) / 40.0});
  const std::vector<vst3_host_core::AutomationLane> lanes = {{1, ramp}, {2, flat}, {3, dense}};
  vst3_host_core::RenderRequest request;
  request.automation = lanes;
  std::vector<float> left(128), right(128);
  ASSERT_TRUE(p->render_stereo_checked(left, right, request, true));
  // The dense lane ends the first chunk right after its 31st point past frame 0.
  ASSERT_GE(s.processed.size(), 2u);
  // Frames 0 to 31 already give parameter 3 its 32 points, so the chunk stops at 32 frames
  // although 64 were prepared. The cut applies to the other lanes as well.
  EXPECT_EQ(s.processed[0].frames, 32);
  const auto& q = s.processed[0].queues;
  ASSERT_EQ(q.size(), 3u);
  // The ramp's next point lies at sample 100, outside this chunk, so the queue closes with an
  // interpolated value on its last frame: 31 / 100 = 0.31. The doubles are compared exactly, so a
  // change in how the interpolation is computed can fail here by a rounding step.
  EXPECT_EQ(q[0].points, (Points{{0, 0.0}, {31, 0.31}}));
  // A constant lane needs just its opening point, because there is no later value to reach.
  EXPECT_EQ(q[1].points, (Points{{0, 0.5}}));
  EXPECT_EQ(q[2].points.size(), 32u);
  for (const auto& chunk : s.processed)
    for (const auto& queue : chunk.queues) EXPECT_LE(queue.points.size(), 32u);
  // Offsets in a queue count from the start of its chunk, and a lane's current value is sent again
  // at offset 0 of the next chunk even when nothing changed.
  EXPECT_EQ(s.processed[1].queues[1].points, (Points{{0, 0.5}}));

  // A ramp over the first 64-frame chunk of a longer render.
  scripted::Script plain;
  auto p2 = scripted::make_or_fail(plain, config);
  const std::vector<vst3_host_core::AutomationLane> one = {{1, ramp}};
  request.automation = one;
  std::vector<float> l(128), r(128);
  ASSERT_TRUE(p2->render_stereo_checked(l, r, request, true));
  // Without the dense lane the chunk fills the prepared 64 frames, so the interpolated end point
  // moves to frame 63: 63 / 100 = 0.63.
  EXPECT_EQ(plain.processed[0].queues[0].points, (Points{{0, 0.0}, {63, 0.63}}));
}

// An event is accepted when its bus was prepared, its channel exists on that bus and its offset
// lies inside the block. The routing source, where given, must also agree with the destination in
// rate and frame count.
TEST(EventInput, RoutedEventsAreCheckedAgainstThePreparedBuses) {
  scripted::Script s;
  // The bus has two channels, so 0 and 1 are valid and channel 2 is the first to be refused.
  s.event_inputs = {2};
  vst3_host_core::InstanceConfig config;
  config.event_inputs = std::vector<std::uint32_t>{0};
  auto p = scripted::make_or_fail(s, config);
  ASSERT_TRUE(p);
  // Builds a note-on at pitch 60 with full velocity; the -1 is the VST3 note ID for a note without
  // one.
  auto note = [](std::int32_t bus, std::int16_t channel, std::int64_t offset) {
    vst3_host_core::RoutedEvent r;
    r.event.busIndex = bus;
    r.event.type = v::kNoteOnEvent;
    r.event.noteOn = {channel, 60, 0.0f, 1.0f, 0, -1};
    // The block offset travels in the routed wrapper and the event's own sampleOffset is left
    // alone here. The successful render below shows the plug-in receiving 10 in that field.
    r.offset = offset;
    return r;
  };
  struct Case {
    const char* name;
    std::vector<vst3_host_core::RoutedEvent> events;
    std::optional<vst3_host_core::EventRoutingSource> routing;
    const char* text;
  } cases[] = {
      {"channel beyond the bus", {note(0, 2, 3)}, std::nullopt, "invalid VST3 event for input bus 0 at block offset 3"},
      {"bus not prepared", {note(1, 0, 4)}, std::nullopt, "invalid VST3 event for input bus 1 at block offset 4"},
      {"offset past the block",
       {note(0, 0, 64)},
       std::nullopt,
       "invalid VST3 event for input bus 0 at block offset 64"},
      {"rates differ",
       {},
       vst3_host_core::EventRoutingSource{64, 44100.0},
       "VST3 event routing needs matching rates, but the source is 44100 Hz and the destination is 48000 Hz"},
      {"frames differ",
       {},
       vst3_host_core::EventRoutingSource{32, 48000.0},
       "VST3 event routing expected 32 frames for the destination block, found 64"},
  };
  // With 64 frames, offset 64 is the first one past the end, and a source of 32 frames no longer
  // matches the destination.
  std::vector<float> left(64), right(64);
  for (const auto& c : cases) {
    vst3_host_core::RenderRequest request;
    request.events = c.events;
    request.routing = c.routing;
    auto r = p->render_stereo_checked(left, right, request, true);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().display(), c.text) << c.name;
  }
  EXPECT_TRUE(s.processed.empty());  // checks run before any chunk

  // Both notes share offset 10 but use different channels, so the assertions can tell that events
  // at equal offsets reach the plug-in in the order supplied: channel 1 stays first.
  const std::vector<vst3_host_core::RoutedEvent> fine = {note(0, 1, 10), note(0, 0, 10)};
  vst3_host_core::RenderRequest request;
  request.events = fine;
  ASSERT_TRUE(p->render_stereo_checked(left, right, request, true));
  ASSERT_EQ(s.processed[0].events.size(), 2u);
  EXPECT_EQ(s.processed[0].events[0].noteOn.channel, 1);
  EXPECT_EQ(s.processed[0].events[1].sampleOffset, 10);

  scripted::Script unprepared;
  auto q = scripted::make_or_fail(unprepared);
  // This is the request that has just succeeded. It fails here because no event inputs were
  // selected when the instance was made.
  auto r = q->render_stereo_checked(left, right, request, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "the VST3 event inputs need preparation");
}

// Holds a scripted plug-in with one 16-channel event input, prepared and ready for a MIDI mapping.
// Members are destroyed in reverse order, so the instance goes first while the script it calls
// into is still alive; swapping the two fields would break that teardown.
struct Mapped {
  scripted::Script s;
  std::unique_ptr<vst3_host_core::HostedPlugin> p;
  // The argument picks the mapping interface the script offers: with 1 it answers lookups one
  // controller at a time, with 2 it hands over complete lists of records.
  explicit Mapped(int interface) {
    s.event_inputs = {16};
    s.midi_mapping = interface;
    vst3_host_core::InstanceConfig config;
    config.max_block = 128;
    config.event_inputs = std::vector<std::uint32_t>{0};
    p = scripted::make_or_fail(s, config);
  }
};

// The legacy interface answers for one bus, channel and controller at a time, so the host
// assembles the mapping from single replies. What a reply other than success means is the point
// here: some statuses mean "not assigned", others end the preparation.
TEST(MidiMapping, LegacyLookupBuildsTheMapping) {
  Mapped none(1);  // answers kResultFalse for every controller
  ASSERT_TRUE(none.p->prepare_midi_mapping({{0}, 64}));
  // Finding no assignment still counts as a prepared mapping; it exists and is empty.
  EXPECT_TRUE(none.p->midi_mapping()->assignments.empty());

  Mapped m(1);
  // Controller 7 maps to parameter 40 on channel 0 and 41 on channel 1. The remaining channels and
  // controllers are unassigned.
  m.s.midi1_lookup = [](std::int32_t, std::int16_t channel, std::int16_t number, v::ParamID* id) {
    if (number == 7 && channel < 2) {
      *id = 40 + static_cast<v::ParamID>(channel);
      return v::kResultOk;
    }
    // Controller 129 is the highest one a lookup can name. Answering "not implemented" for it must
    // be taken as unassigned, or the preparation would fail.
    return number == 129 ? v::kNotImplemented : v::kResultFalse;
  };
  ASSERT_TRUE(m.p->prepare_midi_mapping({{0}, 64}));
  // An assignment reads as address, bus, channel and parameter, and the two channels stay separate
  // entries under the same address.
  EXPECT_EQ(m.p->midi_mapping()->assignments,
            (std::vector<vst3_host_core::MidiAssignment>{{vst3_host_core::midi1_address(7), 0, 0, 40},
                                                         {vst3_host_core::midi1_address(7), 0, 1, 41}}));
  EXPECT_EQ(m.p->midi_mapping()->ids, (std::vector<std::uint32_t>{40, 41}));

  Mapped broken(1);
  // An internal error is neither success nor "unassigned", so the whole preparation fails and
  // reports the call with its status number.
  broken.s.midi1_lookup = [](std::int32_t, std::int16_t, std::int16_t, v::ParamID*) { return v::kInternalError; };
  auto r = broken.p->prepare_midi_mapping({{0}, 64});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "VST3 ABI call `getMidiControllerAssignment` failed with status 4");
}

// Records arrive as lists of parameter, bus, channel and controller. Those on a selected bus
// become assignments, and a record for another bus is dropped without an error.
TEST(MidiMapping, SecondInterfaceRecordsAndLimits) {
  Mapped m(2);
  m.s.midi1 = {{20, 0, 3, 64}, {21, 5, 0, 1}};  // the second names a bus that is not selected
  // The first byte carries a flag and the bank together: 0x85 is 0x80, the registered flag, plus
  // bank 5.
  m.s.midi2 = {{22, 0, 1, {0x85, 0x12}}};       // registered, bank 5, index 0x12
  ASSERT_TRUE(m.p->prepare_midi_mapping({{0}, 8}));
  // The MIDI 2 record leads the result although both lists were supplied, and nothing remains of
  // parameter 21 on bus 5.
  EXPECT_EQ(m.p->midi_mapping()->assignments,
            (std::vector<vst3_host_core::MidiAssignment>{{vst3_host_core::midi2_address(true, 5, 0x12), 0, 1, 22},
                                                         {vst3_host_core::midi1_address(64), 0, 3, 20}}));

  // The limit, the records themselves and the bus selection are checked in turn. Two records
  // against a limit of 1 get a message of their own; a bad record or a bad selection shares a
  // single text.
  struct Case {
    const char* name;
    std::vector<v::Midi1ControllerParamIDAssignment> midi1;
    vst3_host_core::MidiMappingConfig config;
    const char* text;
  } cases[] = {
      {"over the limit", {{1, 0, 0, 1}, {2, 0, 0, 2}}, {{0}, 1},
       "VST3 MIDI controller mappings exceed the configured limit of 1"},
      {"negative controller", {{1, 0, 0, -1}}, {{0}, 8},
       "the VST3 MIDI controller mapping configuration or assignment is invalid"},
      {"no parameter", {{0xFFFFFFFFu, 0, 0, 1}}, {{0}, 8},
       "the VST3 MIDI controller mapping configuration or assignment is invalid"},
      {"bus selected twice", {}, {{0, 0}, 8}, "the VST3 MIDI controller mapping configuration or assignment is invalid"},
      {"bus the plug-in lacks", {}, {{3}, 8}, "the VST3 MIDI controller mapping configuration or assignment is invalid"},
  };
  for (const auto& c : cases) {
    // A fresh instance per case keeps a mapping or an error from one case out of the next.
    Mapped bad(2);
    bad.s.midi1 = c.midi1;
    auto r = bad.p->prepare_midi_mapping(c.config);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().display(), c.text) << c.name;
  }
}

// Controller values are held until the next event and do not ramp. The mapped changes are also
// written to the caller's list, which is bounded by mapped_limit.
TEST(MidiMapping, ControllerEventsBecomeSteppedQueues) {
  Mapped m(2);
  // Controller 7 on bus 0, channel 0 drives parameter 9.
  m.s.midi1 = {{9, 0, 0, 7}};
  ASSERT_TRUE(m.p->prepare_midi_mapping({{0}, 8}));
  const std::vector<vst3_host_core::MidiControllerEvent> controllers = {
      {10, 0.25, vst3_host_core::midi1_address(7), 0, 0},
      {50, 0.75, vst3_host_core::midi1_address(7), 0, 0},
      {50, 0.9, vst3_host_core::midi1_address(7), 0, 0},  // same parameter and offset: the first wins
  };
  std::vector<vst3_host_core::MappedChange> mapped;
  // Capacity equals the limit set below, so filling the list up to that limit needs no
  // reallocation.
  mapped.reserve(8);
  vst3_host_core::RenderRequest request;
  request.controllers = controllers;
  request.mapped = &mapped;
  request.mapped_limit = 8;
  std::vector<float> left(128), right(128);
  ASSERT_TRUE(m.p->render_stereo_checked(left, right, request, true));
  // The third number matches the position of the source event, 0 and 1. The event with 0.9 leaves
  // no entry.
  EXPECT_EQ(mapped, (std::vector<vst3_host_core::MappedChange>{{10, 0.25, 0, 9}, {50, 0.75, 1, 9}}));
  // The first change at frame 10 splits the 128 frames into 10 and 118.
  ASSERT_EQ(m.s.processed.size(), 2u);
  EXPECT_EQ(m.s.processed[0].frames, 10);  // a chunk never crosses the first change
  EXPECT_TRUE(m.s.processed[0].queues.empty());
  ASSERT_EQ(m.s.processed[1].queues.size(), 1u);
  // The second chunk starts at frame 10, so the change at 50 lands on offset 50 - 10 = 40. VST3
  // reads a queue as straight lines between points, so the old value is repeated at 39; without
  // that point the parameter would glide from 0.25 to 0.75.
  EXPECT_EQ(m.s.processed[1].queues[0].points, (Points{{0, 0.25}, {39, 0.25}, {40, 0.75}}));

  // Event positions in the message count from zero: the first event is fine and the second, with
  // 1.5, lies above the normalized range.
  const std::vector<vst3_host_core::MidiControllerEvent> bad = {{1, 0.5, vst3_host_core::midi1_address(7), 0, 0},
                                                                {2, 1.5, vst3_host_core::midi1_address(7), 0, 0}};
  request.controllers = bad;
  auto r = m.p->render_stereo_checked(left, right, request, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "VST3 controller event 1 has an invalid address, value or block offset");

  request.controllers = controllers;
  // After the duplicate is dropped two changes remain, still one more than this limit allows.
  request.mapped_limit = 1;
  r = m.p->render_stereo_checked(left, right, request, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "the VST3 MIDI controller block exceeds its limit of 1 mapped changes");

  // Preparing processing again makes the mapping stale.
  ASSERT_TRUE(m.p->setup_processing(256, 48000.0));
  // The limit goes back to 8 so that the stale mapping is what refuses the render.
  request.mapped_limit = 8;
  r = m.p->render_stereo_checked(left, right, request, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "the VST3 MIDI controller mapping changed and needs preparation");

  // A mapping that was never prepared is told apart from a stale one by its own message.
  Mapped fresh(2);
  r = fresh.p->render_stereo_checked(left, right, request, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "prepare the VST3 MIDI controller mapping before delivering controllers");
}

// Probes the edges of both address kinds. A MIDI 1 controller runs from 0 to 129, because VST3
// places aftertouch and pitch bend after the 128 control changes. In a MIDI 2 address, bank and
// index reach 127 and the added bits 0x8000 and 0x800000 make it invalid. A bare number such as 3
// carries no kind and is refused.
TEST(ControllerAddress, ValidityFollowsTheKind) {
  struct Case {
    vst3_host_core::ControllerAddress address;
    bool valid;
  } cases[] = {
      {vst3_host_core::midi1_address(0), true},
      {vst3_host_core::midi1_address(129), true},
      {vst3_host_core::midi1_address(130), false},
      {0x81FFFF, false},
      {vst3_host_core::midi2_address(true, 127, 127), true},
      {vst3_host_core::midi2_address(false, 0, 0), true},
      {vst3_host_core::midi2_address(true, 0, 0) | 0x8000u, false},
      {vst3_host_core::midi2_address(false, 0, 0) | 0x800000u, false},
      {3, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vst3_host_core::controller_address_valid(c.address), c.valid) << std::hex << c.address;
}

}  // namespace automation_test
