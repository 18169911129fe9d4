/*
 * Exercises the host's event list and its parameter change list from both sides: through the
 * function tables a plug-in calls, found with table_of, and through the host's own fill, clear and
 * release functions. Lists get a fixed capacity when created, are filled up to or past it, read
 * back, and released by hand at the end of a test. Where real-time behaviour matters, the calls
 * run inside an AudioSection and the violation count is compared before and after. The threaded
 * tests build events with numbered(), whose fields derive from a single id, and use whole() to
 * check what a concurrent read returned.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "sync-core/nonblocking.hpp"

#include "vst3-abi/vst3_abi.hpp"
#include "vst3-host-core/host_events.hpp"
#include "vst3-host-core/host_objects.hpp"

namespace host_events_test {

namespace v = vst3_abi;

TEST(HostEventList, HoldsItsCapacityAndCopiesEvents) {
  void* list = vst3_host_core::host_event_list_new(2);
  const auto& t = v::table_of<v::IEventListVtbl>(list);
  EXPECT_EQ(vst3_host_core::events_for_process(list), nullptr);  // empty: the plug-in gets no list
  // This one Event object is reused for both adds. Reading offset 5 back from index 0, after the
  // object was changed to 6, shows that the list holds copies and keeps no pointer to the caller's
  // event.
  v::Event e{};
  e.sampleOffset = 5;
  EXPECT_EQ(t.addEvent(list, &e), v::kResultOk);
  e.sampleOffset = 6;
  EXPECT_EQ(t.addEvent(list, &e), v::kResultOk);
  EXPECT_EQ(t.addEvent(list, &e), v::kOutOfMemory);
  // The list is already full here, so the result also fixes the order of the checks: a null event
  // is reported as a bad argument even when there is no room.
  EXPECT_EQ(t.addEvent(list, nullptr), v::kInvalidArgument);
  EXPECT_EQ(t.getEventCount(list), 2);
  EXPECT_EQ(vst3_host_core::events_for_process(list), list);
  v::Event out{};
  EXPECT_EQ(t.getEvent(list, 0, &out), v::kResultOk);
  EXPECT_EQ(out.sampleOffset, 5);
  // Valid indices run from 0 to count - 1. With two events, 2 is the first index past the end, and
  // a negative index must be refused as well.
  EXPECT_EQ(t.getEvent(list, 2, &out), v::kInvalidArgument);
  EXPECT_EQ(t.getEvent(list, -1, &out), v::kInvalidArgument);
  vst3_host_core::clear_event_list(list);
  EXPECT_EQ(t.getEventCount(list), 0);
  vst3_host_core::host_object_release(list);
}

TEST(HostParameterChanges, QueuesAreReusedByIdAndLimited) {
  void* changes = vst3_host_core::host_parameter_changes_new(2);
  const auto& c = v::table_of<v::IParameterChangesVtbl>(changes);
  EXPECT_EQ(vst3_host_core::changes_for_process(changes), nullptr);
  v::ParamID a = 10, b = 11, d = 12;
  std::int32_t index = -1;
  void* qa = c.addParameterData(changes, &a, &index);
  ASSERT_NE(qa, nullptr);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(c.addParameterData(changes, &a, &index), qa);  // same id, same queue
  EXPECT_NE(c.addParameterData(changes, &b, &index), nullptr);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(c.addParameterData(changes, &d, &index), nullptr);  // no queue left
  // A null id gets no queue, just as a new id does when the queues have run out; the count of 2
  // below shows that neither call added anything.
  EXPECT_EQ(c.addParameterData(changes, nullptr, &index), nullptr);
  EXPECT_EQ(c.getParameterCount(changes), 2);
  EXPECT_EQ(c.getParameterData(changes, 2), nullptr);

  const auto& q = v::table_of<v::IParamValueQueueVtbl>(qa);
  EXPECT_EQ(q.getParameterId(qa), 10u);
  // The offsets run from -1 to kQueuePointLimit - 2. Once -1 is raised to 0, the first two points
  // share offset 0, yet the last index is still kQueuePointLimit - 1, so addPoint keeps both and
  // doesn't replace the earlier one.
  for (std::int32_t i = 0; i < vst3_host_core::kQueuePointLimit; ++i)
    ASSERT_EQ(q.addPoint(qa, i - 1, 0.5, &index), v::kResultOk);
  EXPECT_EQ(index, vst3_host_core::kQueuePointLimit - 1);
  // The index pointer is null here, and the call still reports the lack of room and not a bad
  // argument.
  EXPECT_EQ(q.addPoint(qa, 40, 0.5, nullptr), v::kOutOfMemory);  // the 33rd point
  std::int32_t offset = -7;
  double value = 0;
  EXPECT_EQ(q.getPoint(qa, 0, &offset, &value), v::kResultOk);
  EXPECT_EQ(offset, 0);  // offsets are raised to 0
  EXPECT_EQ(q.getPoint(qa, vst3_host_core::kQueuePointLimit, &offset, &value), v::kInvalidArgument);
  EXPECT_EQ(q.getPoint(qa, 0, nullptr, &value), v::kInvalidArgument);

  // The queue pointer qa remains usable across the clear. Queues belong to the change list and are
  // emptied for reuse, so the old pointer reads zero points and then comes back for the next id.
  // The test releases the list alone, not its queues.
  vst3_host_core::clear_parameter_changes(changes);
  EXPECT_EQ(c.getParameterCount(changes), 0);
  EXPECT_EQ(q.getPointCount(qa), 0);
  EXPECT_EQ(c.addParameterData(changes, &d, &index), qa);  // the freed queue serves a new id
  EXPECT_EQ(q.getParameterId(qa), 12u);
  vst3_host_core::host_object_release(changes);
}

TEST(HostParameterChanges, AListWithoutQueuesStaysEmptyWithoutAllocating) {
  // What a plug-in gets as its output list where nothing captures parameters.
  void* changes = vst3_host_core::host_parameter_changes_new(0);
  const auto& t = v::table_of<v::IParameterChangesVtbl>(changes);
  // The count is cumulative, so it is the difference across the section that matters. Results are
  // kept in locals and checked after audio.reset(), because the test macros may allocate when they
  // report.
  const auto violations = alloc_guard::audio_section_violations();
  std::optional<alloc_guard::AudioSection> audio(std::in_place);
  const v::ParamID id = 9;
  // A value that no queue index can have, so that finding it unchanged below shows a refused call
  // leaves the caller's index alone.
  std::int32_t index = -7;
  void* queue = t.addParameterData(changes, &id, &index);
  const std::int32_t count = t.getParameterCount(changes);
  void* first = t.getParameterData(changes, 0);
  audio.reset();
  EXPECT_EQ(alloc_guard::audio_section_violations(), violations);
  EXPECT_EQ(queue, nullptr);
  EXPECT_EQ(index, -7);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(first, nullptr);
  vst3_host_core::host_object_release(changes);
}

TEST(HostEventList, RoutedEventsKeepTheirOrderAtEqualOffsets) {
  // Both counts fit with the extra note into the 64 slots: 3 + 1 and 40 + 1.
  for (std::size_t count : {3u, 40u}) {
    void* list = vst3_host_core::host_event_list_new(64);
    std::vector<vst3_host_core::RoutedEvent> routed;
    for (std::size_t i = 0; i < count; ++i) {
      vst3_host_core::RoutedEvent r;
      r.offset = 100 + static_cast<std::int64_t>(i % 2);  // 100, 101, 100, 101, ...
      r.event.noteOn.pitch = static_cast<std::int16_t>(i);
      routed.push_back(r);
    }
    // The sort has to be stable: events with equal offsets must stay in the order of their
    // pitches, or the expected sequence below would not be determined.
    std::stable_sort(
        routed.begin(), routed.end(),
        [](const vst3_host_core::RoutedEvent& a, const vst3_host_core::RoutedEvent& b) { return a.offset < b.offset; });
    // A note added first sits behind routed events of the same offset only by insertion.
    ASSERT_TRUE(vst3_host_core::add_note_events(
        list, std::vector<vst3_host_core::NoteEvent>{{101, 1.0f, -1, 0, 99, false}}, 200, 100, 200, {}));
    // Positions are absolute, while the list stores offsets from the block start, here 100. A
    // routed event at 101 is therefore read back with sampleOffset 1, the same as the note at 101.
    ASSERT_TRUE(vst3_host_core::add_routed_events(list, routed, 100, 200));
    const auto& t = v::table_of<v::IEventListVtbl>(list);
    ASSERT_EQ(t.getEventCount(list), static_cast<std::int32_t>(count + 1));
    std::vector<std::pair<std::int32_t, std::int16_t>> seen;
    for (std::int32_t i = 0; i < t.getEventCount(list); ++i) {
      v::Event e{};
      t.getEvent(list, i, &e);
      seen.emplace_back(e.sampleOffset, e.noteOn.pitch);
    }
    // For a count of 3 the routed events are (100, 0), (101, 1) and (100, 2). Merged with the note
    // they must read (0, 0), (0, 2), (1, 99), (1, 1): the note precedes pitch 1 because it was
    // added earlier at that offset.
    std::vector<std::pair<std::int32_t, std::int16_t>> want;
    for (std::size_t i = 0; i < count; i += 2) want.emplace_back(0, static_cast<std::int16_t>(i));
    want.emplace_back(1, 99);
    for (std::size_t i = 1; i < count; i += 2) want.emplace_back(1, static_cast<std::int16_t>(i));
    EXPECT_EQ(seen, want) << count;

    // Routed events that do not fit fail the render, adding nothing.
    std::vector<vst3_host_core::RoutedEvent> many(64);
    // The list still has 60 free slots in the first round and 23 in the second, so part of these
    // 64 events would fit. The unchanged count below shows that it is all or nothing.
    for (auto& r : many) r.offset = 150;
    auto full = vst3_host_core::add_routed_events(list, many, 100, 200);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().display(), "VST3 event input exceeds its prepared storage");
    EXPECT_EQ(t.getEventCount(list), static_cast<std::int32_t>(count + 1));
    vst3_host_core::host_object_release(list);
  }
}

TEST(HostEventList, AFullListIsOrderedByOffsetWithoutAllocating) {
  // Notes far out of order, then routed events on the same offsets: the whole list ends up
  // by offset, ties in arrival order, and filling it on the audio thread takes no memory.
  constexpr std::size_t kHalf = 128;  // a render's list holds 256
  // 128 notes and 128 routed events fill this list to its last slot, so ordering them cannot rely
  // on spare slots in the list.
  void* list = vst3_host_core::host_event_list_new(2 * kHalf);
  std::vector<vst3_host_core::NoteEvent> notes;
  std::vector<vst3_host_core::RoutedEvent> routed;
  for (std::size_t i = 0; i < kHalf; ++i) {
    // Positions cycle downwards: i = 0 gives 100 + 127 % 7 = 101, i = 1 gives 100, i = 2 gives
    // 106, then 105 and so on. The pitch carries i, which tells notes at one position apart.
    notes.push_back({static_cast<std::int32_t>(100 + (kHalf - 1 - i) % 7), 1.0f, -1, 0,
                     static_cast<std::int16_t>(i), false});
    vst3_host_core::RoutedEvent r;
    // Offsets 100 to 104 overlap the notes' 100 to 106, which produces ties between the two kinds.
    // Pitches from 1000 up keep routed events distinct from notes, whose pitches end at 127.
    r.offset = 100 + static_cast<std::int64_t>(i % 5);
    r.event.type = vst3_abi::kNoteOnEvent;
    r.event.noteOn.pitch = static_cast<std::int16_t>(1000 + i);
    routed.push_back(r);
  }
  std::stable_sort(
      routed.begin(), routed.end(),
      [](const vst3_host_core::RoutedEvent& a, const vst3_host_core::RoutedEvent& b) { return a.offset < b.offset; });
  // The expected order is built independently: notes first, then routed events, as they are added,
  // followed by a stable sort on the offset alone. Ties thus stay in arrival order.
  std::vector<std::pair<std::int32_t, std::int16_t>> want;
  for (const vst3_host_core::NoteEvent& n : notes) want.emplace_back(n.position - 100, n.pitch);
  for (const vst3_host_core::RoutedEvent& r : routed)
    want.emplace_back(static_cast<std::int32_t>(r.offset - 100), r.event.noteOn.pitch);
  std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Built before the section opens, so that its construction is not part of what is measured.
  const vst3_host_core::NotePositionFn live;

  const auto violations = alloc_guard::audio_section_violations();
  std::optional<alloc_guard::AudioSection> audio(std::in_place);
  // The && stops after a failed first fill. The outcome is kept in a bool and asserted once the
  // section has closed.
  const bool filled = vst3_host_core::add_note_events(list, notes, 200, 100, 200, live).has_value() &&
                      vst3_host_core::add_routed_events(list, routed, 100, 200).has_value();
  audio.reset();
  EXPECT_EQ(alloc_guard::audio_section_violations(), violations);
  ASSERT_TRUE(filled);

  const auto& t = v::table_of<v::IEventListVtbl>(list);
  std::vector<std::pair<std::int32_t, std::int16_t>> seen;
  for (std::int32_t i = 0; i < t.getEventCount(list); ++i) {
    v::Event e{};
    t.getEvent(list, i, &e);
    seen.emplace_back(e.sampleOffset, e.noteOn.pitch);
  }
  EXPECT_EQ(seen, want);
  vst3_host_core::host_object_release(list);
}

// ---- the event list on several threads ----

// An event whose every field follows from `id`, so a reader can tell a whole event from a
// torn one.
v::Event numbered(std::int32_t id) {
  // For example, id 1000 gives bus 1, sample offset 1000, position 500.0, pitch 104 and velocity
  // 1.0. sampleOffset holds the id unreduced, which is what lets whole() rebuild the event.
  v::Event e{};
  e.busIndex = id % 3;
  e.sampleOffset = id;
  e.ppqPosition = 0.5 * id;
  e.type = v::kNoteOnEvent;
  e.noteOn.pitch = static_cast<std::int16_t>(id % 128);
  e.noteOn.noteId = id;
  e.noteOn.velocity = static_cast<float>(id) / 1000.0f;
  return e;
}
bool whole(const v::Event& e) {
  // The id is taken from the event under test. If its bytes came from two different adds, the
  // rebuilt event would differ somewhere and the comparison would fail.
  const v::Event want = numbered(e.sampleOffset);
  return std::memcmp(&e, &want, sizeof(v::Event)) == 0;
}

// Plug-in threads adding at once into a list with room for three quarters of them, a
// reader polling all the while: exactly the room is taken, every event once, the rest
// refused with kOutOfMemory, and the reader only ever sees whole events in a prefix that
// grows.
TEST(HostEventList, ConcurrentAddsFillTheRoomExactlyAndReadersSeeWholeEvents) {
  constexpr int kWriters = 4;
  constexpr int kEach = 200;
  // 4 * 200 = 800 adds compete for 600 slots, so 200 must be refused however the threads
  // interleave.
  constexpr int kRoom = 600;
  void* list = vst3_host_core::host_event_list_new(kRoom);
  const auto& t = v::table_of<v::IEventListVtbl>(list);
  // Writers spin on this flag until all of them have been created, so that their adds overlap and
  // don't run one thread after another.
  std::atomic<bool> start{false};
  std::atomic<int> accepted{0};
  std::atomic<int> refused{0};
  std::atomic<bool> writing{true};
  std::atomic<int> torn{0};
  std::atomic<int> shrunk{0};
  std::thread reader([&] {
    std::int32_t last = 0;
    while (writing.load()) {
      const std::int32_t n = t.getEventCount(list);
      // Nothing clears the list in this test, so a count below the previous one would mean that
      // published events had vanished.
      shrunk += n < last ? 1 : 0;
      last = n;
      for (std::int32_t i = 0; i < n; ++i) {
        v::Event e{};
        // A reported count of n promises that indices 0 to n - 1 can be read. A failed read is
        // therefore counted as an error too, unlike in the test with clears.
        if (t.getEvent(list, i, &e) != v::kResultOk || !whole(e)) ++torn;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      while (!start.load()) std::this_thread::yield();
      for (int i = 0; i < kEach; ++i) {
        // Each writer has its own range of ids: writer 2 uses 400 to 599. An id found twice at the
        // end can then only come from the list storing an event twice.
        v::Event e = numbered(w * kEach + i);
        const auto r = t.addEvent(list, &e);
        if (r == v::kResultOk) ++accepted;
        if (r == v::kOutOfMemory) ++refused;
      }
    });
  }
  start = true;
  for (auto& w : writers) w.join();
  // The reader is stopped after the writers are joined, so it polls for as long as adds can
  // happen.
  writing = false;
  reader.join();
  // Together the two counters must account for the 800 calls; any other result code would leave
  // one of them short.
  EXPECT_EQ(accepted.load(), kRoom);
  EXPECT_EQ(refused.load(), kWriters * kEach - kRoom);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(shrunk.load(), 0);
  ASSERT_EQ(t.getEventCount(list), kRoom);
  std::vector<std::int32_t> ids;
  for (std::int32_t i = 0; i < kRoom; ++i) {
    v::Event e{};
    ASSERT_EQ(t.getEvent(list, i, &e), v::kResultOk);
    EXPECT_TRUE(whole(e));
    ids.push_back(e.sampleOffset);
  }
  // Sorting brings equal ids next to each other, which adjacent_find needs in order to see a
  // duplicate.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "an event appears twice";
  vst3_host_core::host_object_release(list);
}

// A plug-in that keeps the list and calls it from its own thread while the host clears and
// refills it: no call blocks or fails other than as documented, a read gives a whole event
// or kInvalidArgument, and the host's next fill is exactly what it added.
TEST(HostEventList, CallsFromAnotherThreadDuringClearsStaySound) {
  void* list = vst3_host_core::host_event_list_new(64);
  const auto& t = v::table_of<v::IEventListVtbl>(list);
  std::atomic<bool> running{true};
  std::atomic<int> torn{0};
  std::atomic<int> odd_results{0};
  std::thread stray([&] {
    // Ids start far above the host's 0 to 7, so a stray event that ended up in the final fill
    // would show by its offset.
    std::int32_t id = 1000;
    while (running.load()) {
      v::Event e = numbered(id++);
      const auto r = t.addEvent(list, &e);
      odd_results += r == v::kResultOk || r == v::kOutOfMemory ? 0 : 1;
      const std::int32_t n = t.getEventCount(list);
      for (std::int32_t i = 0; i < n; ++i) {
        v::Event got{};
        // The host may clear the list between the count and this read, so an index that was valid
        // a moment ago can be refused. That is why kInvalidArgument is accepted here.
        const auto g = t.getEvent(list, i, &got);
        if (g == v::kResultOk && !whole(got)) ++torn;
        odd_results += g == v::kResultOk || g == v::kInvalidArgument ? 0 : 1;
      }
    }
  });
  for (int round = 0; round < 2000; ++round) {
    vst3_host_core::clear_event_list(list);
    for (std::int32_t i = 0; i < 8; ++i) {
      // The result is ignored because the other thread may have taken the remaining slots since
      // the clear.
      v::Event e = numbered(i);
      (void)t.addEvent(list, &e);
    }
  }
  running = false;
  stray.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(odd_results.load(), 0);
  // This clear has to follow the join. While the other thread ran, it could add an event after the
  // clear, and the exact checks below would not hold.
  vst3_host_core::clear_event_list(list);
  EXPECT_EQ(vst3_host_core::events_for_process(list), nullptr);
  for (std::int32_t i = 0; i < 8; ++i) {
    v::Event e = numbered(i);
    ASSERT_EQ(t.addEvent(list, &e), v::kResultOk);
  }
  ASSERT_EQ(vst3_host_core::event_list_count(list), 8u);
  for (std::int32_t i = 0; i < 8; ++i) {
    v::Event e{};
    ASSERT_EQ(t.getEvent(list, i, &e), v::kResultOk);
    EXPECT_EQ(e.sampleOffset, i);
  }
  vst3_host_core::host_object_release(list);
}

// What a plug-in does on its processing thread, marked as real-time code (RealtimeSanitizer
// builds stop on a lock or an allocation inside it; every build counts allocations).
std::int32_t process_side_calls(void* list, const v::IEventListVtbl& t) noexcept MERROW_NONBLOCKING {
  std::int32_t sum = 0;
  for (std::int32_t i = 0; i < t.getEventCount(list); ++i) {
    v::Event e{};
    if (t.getEvent(list, i, &e) == v::kResultOk) sum += e.sampleOffset;
  }
  // Added after the loop, so its offset 7 is not in the sum; a successful add contributes 1
  // instead. With events 1, 2 and 3 in the list the function returns 6 + 1 = 7.
  v::Event more = numbered(7);
  if (t.addEvent(list, &more) == v::kResultOk) sum += 1;
  return sum;
}

TEST(HostEventList, ProcessingThreadCallsNeitherLockNorAllocate) {
  // Three events in four slots leave exactly one for the add inside process_side_calls.
  void* list = vst3_host_core::host_event_list_new(4);
  const auto& t = v::table_of<v::IEventListVtbl>(list);
  for (std::int32_t i = 1; i <= 3; ++i) {
    v::Event e = numbered(i);
    ASSERT_EQ(t.addEvent(list, &e), v::kResultOk);
  }
  const auto violations = alloc_guard::audio_section_violations();
  std::optional<alloc_guard::AudioSection> audio(std::in_place);
  const std::int32_t sum = process_side_calls(list, t);
  audio.reset();
  EXPECT_EQ(alloc_guard::audio_section_violations(), violations);
  EXPECT_EQ(sum, 1 + 2 + 3 + 1);
  EXPECT_EQ(t.getEventCount(list), 4);
  vst3_host_core::host_object_release(list);
}

TEST(HostParameterChanges, LaneQueuesAndPendingEdits) {
  void* changes = vst3_host_core::host_parameter_changes_new(2);
  const auto& c = v::table_of<v::IParameterChangesVtbl>(changes);
  std::vector<vst3_host_core::QueuePoint> points(33, vst3_host_core::QueuePoint{0, 0.5});
  EXPECT_FALSE(vst3_host_core::add_lane_queue(changes, 1, points));  // 33 points do not fit
  // A refused lane must not leave an empty queue behind, since that would still be counted as a
  // changed parameter.
  EXPECT_EQ(c.getParameterCount(changes), 0);
  points.resize(32);
  EXPECT_TRUE(vst3_host_core::add_lane_queue(changes, 1, points));

  // The arguments after the list are the value, the parameter id, the sample offset and the queue
  // limit.
  vst3_host_core::merge_pending_edit(changes, 0.75, 1, 0, 8);  // same offset as the last point: replaced
  void* q = c.getParameterData(changes, 0);
  const auto& qt = v::table_of<v::IParamValueQueueVtbl>(q);
  EXPECT_EQ(qt.getPointCount(q), 32);
  std::int32_t offset = -1;
  double value = 0;
  qt.getPoint(q, 31, &offset, &value);
  EXPECT_EQ(value, 0.75);
  vst3_host_core::merge_pending_edit(changes, 0.25, 1, 9, 8);  // a full queue has its last point overwritten
  qt.getPoint(q, 31, &offset, &value);
  EXPECT_EQ(offset, 9);
  EXPECT_EQ(value, 0.25);

  // The list has room for a second queue, but the limit of 1 passed here is already used up by
  // parameter 1. The same call with a limit of 8 succeeds below.
  vst3_host_core::merge_pending_edit(changes, 0.1, 2, 3, 1);  // queue limit reached: dropped
  EXPECT_EQ(c.getParameterCount(changes), 1);
  vst3_host_core::merge_pending_edit(changes, 0.1, 2, 3, 8);
  EXPECT_EQ(c.getParameterCount(changes), 2);
  vst3_host_core::host_object_release(changes);
}

}  // namespace host_events_test
