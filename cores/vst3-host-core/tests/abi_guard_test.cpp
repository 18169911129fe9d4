// The host side of the C boundary: every method of every object we hand a plug-in runs
// behind the shared guard, so a failure thrown behind any of them comes back as the VST3
// error code (or a zero count, id or pointer) and is recorded with its kind and entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vst3-abi/guarded.hpp"
#include "vst3-abi/vst3_abi.hpp"
#include "vst3-host-core/host_events.hpp"
#include "vst3-host-core/host_objects.hpp"
#include "vst3-host-core/memory_stream.hpp"
#include "vst3-host-core/output_capture.hpp"
#include "vst3-host-core/plug_frame.hpp"

namespace abi_guard_test {

namespace v = vst3_abi;

// Brings every return type to one number, so one table can hold rows for codes, counts, ids and
// pointers. A pointer becomes 0 for null and 1 otherwise, which makes a fallback of 0 mean "null"
// in pointer rows.
template <class T>
std::int64_t as_number(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return value == nullptr ? 0 : 1;
  } else {
    return static_cast<std::int64_t>(value);
  }
}

// One guarded entry: the name the guard should record, the value the call should return when its
// body fails, and the call itself.
struct Row {
  std::string_view entry;
  std::int64_t fallback;
  std::function<std::int64_t()> call;
};

// A row calling one slot of `object` through its table `Vtbl`.
template <class Vtbl, class F>
Row slot(std::string_view entry, void* object, F call, std::int64_t fallback = v::kInternalError) {
  // The object pointer and the callable are copied into the closure, but the callable may hold
  // references to locals of the test. Rows must therefore run before that test body ends. The
  // default fallback fits entries that return a result code; those returning counts, ids or
  // pointers pass 0.
  return {entry, fallback, [object, call] { return as_number(call(v::table_of<Vtbl>(object), object)); }};
}

// Gives null when the object refuses the interface, so callers have to check. By the COM rule a
// pointer obtained this way carries its own reference, which is why support and loop are released
// separately at the end.
void* interface_of(void* object, const v::TUID& iid) {
  void* found = nullptr;
  v::table_of<v::FUnknownVtbl>(object).queryInterface(object, iid.data(), &found);
  return found;
}

class AbiGuard : public testing::Test {
 protected:
  // The failure record is global, so it is emptied after each test to keep it from reaching the
  // next one.
  void TearDown() override { v::clear_entry_failures(); }
};

// Builds one of each host object, lists a row for every table slot, then runs each row with an
// exception armed. Setup runs with nothing armed, so these first calls do their normal work.
TEST_F(AbiGuard, AThrowingCalleeBehindEveryHostEntryGivesTheErrorCodeAndIsRecorded) {
  void* app = vst3_host_core::host_application_new("Merrow");
  void* support = interface_of(app, v::kIPlugInterfaceSupportIid);
  void* handler = vst3_host_core::host_component_handler_new();
  void* stream = vst3_host_core::memory_stream_new();
  void* events = vst3_host_core::host_event_list_new(4);
  void* changes = vst3_host_core::host_parameter_changes_new(2);
  const v::ParamID id = 5;
  // A queue is reached only through its parameter list: adding an id returns the queue for it. The
  // null argument means the index isn't wanted.
  void* queue = v::table_of<v::IParameterChangesVtbl>(changes).addParameterData(changes, &id, nullptr);
  // The capture provides its own event list and parameter changes through a chunk. They are tested
  // next to the stand-alone lists made above.
  auto capture = vst3_host_core::OutputCapture::prepare(vst3_host_core::OutputCaptureConfig{{0}, 4, {}, 2, 8});
  // Both levels are checked: that preparing succeeded, and that it returned a capture.
  ASSERT_TRUE(capture && *capture);
  auto chunk = (*capture)->begin_chunk(0, 64);
  ASSERT_TRUE(chunk);
  void* out_events = chunk->events;
  void* out_changes = chunk->parameters;
  void* out_queue = v::table_of<v::IParameterChangesVtbl>(out_changes).addParameterData(out_changes, &id, nullptr);
  void* frame = vst3_host_core::host_plug_frame_new([](std::uint32_t, std::uint32_t) {});
  void* loop = interface_of(frame, v::kIRunLoopIid);
  // A null object would crash when its table is read, so the test stops here if any lookup failed.
  ASSERT_TRUE(support && queue && out_events && out_changes && out_queue && loop);

  // Targets for the out parameters. The closures below hold references to them, so they have to
  // live as long as the rows.
  std::uint8_t byte = 0;
  std::int32_t n = 0;
  std::int64_t at = 0;
  double value = 0.0;
  char16_t name[128] = {};
  v::Event event{};
  void* obj = nullptr;
  const auto* iid = v::kFUnknownIid.data();

  using App = v::IHostApplicationVtbl;
  using Support = v::IPlugInterfaceSupportVtbl;
  using Handler = v::IComponentHandlerVtbl;
  using Stream = v::IBStreamVtbl;
  using Events = v::IEventListVtbl;
  using Changes = v::IParameterChangesVtbl;
  using Queue = v::IParamValueQueueVtbl;
  using Frame = v::IPlugFrameVtbl;
  using Loop = v::IRunLoopVtbl;
  // Generic over the table type: every table starts with the same three entries, so these lambdas
  // serve them all.
  const auto query = [&](const auto& t, void* o) { return t.queryInterface(o, iid, &obj); };
  const auto add_ref = [](const auto& t, void* o) { return t.addRef(o); };
  const auto release = [](const auto& t, void* o) { return t.release(o); };
  // Builds the six rows for one event list, with names in the same order as the slots. It is
  // called for the host's list and for the capture's.
  const auto events_rows = [&](void* list, const char* const names[6]) {
    return std::vector<Row>{
        slot<Events>(names[0], list, query),
        slot<Events>(names[1], list, add_ref, 0),
        slot<Events>(names[2], list, release, 0),
        slot<Events>(names[3], list, [](const Events& t, void* o) { return t.getEventCount(o); }, 0),
        slot<Events>(names[4], list, [&](const Events& t, void* o) { return t.getEvent(o, 0, &event); }),
        slot<Events>(names[5], list, [&](const Events& t, void* o) { return t.addEvent(o, &event); }),
    };
  };
  const char* const event_names[6] = {"IEventList::queryInterface", "IEventList::addRef",
                                      "IEventList::release",        "IEventList::getEventCount",
                                      "IEventList::getEvent",       "IEventList::addEvent"};
  // Takes a list together with a queue that came from it, since the two tables are covered as a
  // pair: six slots for the list and seven for the queue.
  const auto changes_rows = [&](void* list, void* q) {
    return std::vector<Row>{
        slot<Changes>("IParameterChanges::queryInterface", list, query),
        slot<Changes>("IParameterChanges::addRef", list, add_ref, 0),
        slot<Changes>("IParameterChanges::release", list, release, 0),
        slot<Changes>("IParameterChanges::getParameterCount", list,
                      [](const Changes& t, void* o) { return t.getParameterCount(o); }, 0),
        slot<Changes>("IParameterChanges::getParameterData", list,
                      [](const Changes& t, void* o) { return t.getParameterData(o, 0); }, 0),
        slot<Changes>("IParameterChanges::addParameterData", list,
                      [&](const Changes& t, void* o) { return t.addParameterData(o, &id, nullptr); }, 0),
        slot<Queue>("IParamValueQueue::queryInterface", q, query),
        slot<Queue>("IParamValueQueue::addRef", q, add_ref, 0),
        slot<Queue>("IParamValueQueue::release", q, release, 0),
        slot<Queue>("IParamValueQueue::getParameterId", q, [](const Queue& t, void* o) { return t.getParameterId(o); }, 0),
        slot<Queue>("IParamValueQueue::getPointCount", q, [](const Queue& t, void* o) { return t.getPointCount(o); }, 0),
        slot<Queue>("IParamValueQueue::getPoint", q,
                    [&](const Queue& t, void* o) { return t.getPoint(o, 0, &n, &value); }),
        slot<Queue>("IParamValueQueue::addPoint", q,
                    [&](const Queue& t, void* o) { return t.addPoint(o, 1, 0.5, nullptr); }),
    };
  };

  // The release rows come before other rows on the same object, so the test depends on the armed
  // failure taking the place of the real release. The references are given up only by the calls at
  // the end.
  std::vector<Row> rows = {
      slot<App>("IHostApplication::queryInterface", app, query),
      slot<App>("IHostApplication::addRef", app, add_ref, 0),
      slot<App>("IHostApplication::release", app, release, 0),
      slot<App>("IHostApplication::getName", app, [&](const App& t, void* o) { return t.getName(o, name); }),
      slot<App>("IHostApplication::createInstance", app,
                [&](const App& t, void* o) { return t.createInstance(o, iid, iid, &obj); }),
      slot<Support>("IPlugInterfaceSupport::queryInterface", support, query),
      slot<Support>("IPlugInterfaceSupport::addRef", support, add_ref, 0),
      slot<Support>("IPlugInterfaceSupport::release", support, release, 0),
      slot<Support>("IPlugInterfaceSupport::isPlugInterfaceSupported", support,
                    [&](const Support& t, void* o) { return t.isPlugInterfaceSupported(o, iid); }),
      slot<Handler>("IComponentHandler::queryInterface", handler, query),
      slot<Handler>("IComponentHandler::addRef", handler, add_ref, 0),
      slot<Handler>("IComponentHandler::release", handler, release, 0),
      slot<Handler>("IComponentHandler::beginEdit", handler, [](const Handler& t, void* o) { return t.beginEdit(o, 1); }),
      slot<Handler>("IComponentHandler::performEdit", handler,
                    [](const Handler& t, void* o) { return t.performEdit(o, 1, 0.5); }),
      slot<Handler>("IComponentHandler::endEdit", handler, [](const Handler& t, void* o) { return t.endEdit(o, 1); }),
      slot<Handler>("IComponentHandler::restartComponent", handler,
                    [](const Handler& t, void* o) { return t.restartComponent(o, 1); }),
      slot<Stream>("IBStream::queryInterface", stream, query),
      slot<Stream>("IBStream::addRef", stream, add_ref, 0),
      slot<Stream>("IBStream::release", stream, release, 0),
      slot<Stream>("IBStream::read", stream, [&](const Stream& t, void* o) { return t.read(o, &byte, 1, &n); }),
      slot<Stream>("IBStream::write", stream, [&](const Stream& t, void* o) { return t.write(o, &byte, 1, &n); }),
      slot<Stream>("IBStream::seek", stream, [&](const Stream& t, void* o) { return t.seek(o, 0, 0, &at); }),
      slot<Stream>("IBStream::tell", stream, [&](const Stream& t, void* o) { return t.tell(o, &at); }),
      slot<Frame>("IPlugFrame::queryInterface", frame, query),
      slot<Frame>("IPlugFrame::addRef", frame, add_ref, 0),
      slot<Frame>("IPlugFrame::release", frame, release, 0),
      slot<Frame>("IPlugFrame::resizeView", frame,
                  [](const Frame& t, void* o) {
                    // Built inside the call, so the pointer handed to resizeView is valid while it
                    // runs.
                    v::ViewRect rect{0, 0, 300, 200};
                    return t.resizeView(o, nullptr, &rect);
                  }),
      slot<Loop>("IRunLoop::queryInterface", loop, query),
      slot<Loop>("IRunLoop::addRef", loop, add_ref, 0),
      slot<Loop>("IRunLoop::release", loop, release, 0),
      slot<Loop>("IRunLoop::registerEventHandler", loop,
                 [&](const Loop& t, void* o) { return t.registerEventHandler(o, handler, 0); }),
      slot<Loop>("IRunLoop::unregisterEventHandler", loop,
                 [&](const Loop& t, void* o) { return t.unregisterEventHandler(o, handler); }),
      slot<Loop>("IRunLoop::registerTimer", loop, [&](const Loop& t, void* o) { return t.registerTimer(o, handler, 10); }),
      slot<Loop>("IRunLoop::unregisterTimer", loop, [&](const Loop& t, void* o) { return t.unregisterTimer(o, handler); }),
  };
  // Both lists use the same entry names, so a failing trace names the method but not which of the
  // two lists it was called on.
  for (void* list : {events, out_events}) {
    for (Row& r : events_rows(list, event_names)) rows.push_back(std::move(r));
  }
  for (auto [list, q] : {std::pair{changes, queue}, std::pair{out_changes, out_queue}}) {
    for (Row& r : changes_rows(list, q)) rows.push_back(std::move(r));
  }
  // The six single objects give 5 + 4 + 7 + 7 + 4 + 7 = 34 rows, two event lists give 12, and two
  // pairs of changes and queue give 26. A new slot needs a new row and a new total.
  ASSERT_EQ(rows.size(), 72u);  // every slot of the twelve tables

  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry);
    // Emptied for each row, so that the first failure and the count checked below belong to this
    // row alone.
    v::clear_entry_failures();
    v::inject_entry_failure(v::EntryFailureKind::Exception);
    // The fallback must come back as an ordinary return value; an exception that got out of the
    // slot would fail the test.
    EXPECT_EQ(row.call(), row.fallback);
    // Reads and disarms in one step. A value other than 0 means that the slot never reached the
    // guard, and clearing it stops the leftover failure from hitting the next guarded call.
    EXPECT_EQ(v::detail::injected_failure.exchange(0), 0) << "the slot runs no guarded body";
    const auto failure = v::first_entry_failure();
    // Without a record the two checks below would read an empty optional, so the test ends here
    // instead of going on.
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->entry, row.entry);
    EXPECT_EQ(failure->kind, v::EntryFailureKind::Exception);
    // Exactly one: a failure must not be recorded twice on its way out.
    EXPECT_EQ(v::entry_failure_count(), 1u);
  }

  (*capture)->reset();
  // The frame is closed before its references go. Nothing is armed any more, so from here on the
  // release calls do their real work.
  vst3_host_core::close_plug_frame(frame);
  vst3_host_core::host_object_release(loop);
  vst3_host_core::host_object_release(frame);
  vst3_host_core::host_object_release(changes);
  vst3_host_core::host_object_release(events);
  vst3_host_core::memory_stream_release(stream);
  vst3_host_core::host_object_release(handler);
  vst3_host_core::host_object_release(support);
  vst3_host_core::host_object_release(app);
}

// One stream and one method are enough here, because the test above covers the individual slots.
// This one varies the kind of failure and lets the records add up.
TEST_F(AbiGuard, TheErrorCodeFollowsTheKindAndTheFirstFailureIsKept) {
  void* stream = vst3_host_core::memory_stream_new();
  const auto& t = v::table_of<v::IBStreamVtbl>(stream);
  std::int64_t at = 0;
  struct Case {
    v::EntryFailureKind kind;
    v::tresult code;
  };
  // Only running out of memory has a code of its own. The other two kinds return the same code, so
  // just the recorded kind tells them apart.
  const Case cases[] = {{v::EntryFailureKind::OutOfMemory, v::kOutOfMemory},
                        {v::EntryFailureKind::Exception, v::kInternalError},
                        {v::EntryFailureKind::Unknown, v::kInternalError}};
  // Cleared once before the loop and not inside it, so the count can reach 3.
  v::clear_entry_failures();
  for (const Case& c : cases) {
    // Each armed failure is used up by the next guarded call, so it has to be armed again for
    // every case.
    v::inject_entry_failure(c.kind);
    EXPECT_EQ(t.tell(stream, &at), c.code) << v::entry_failure_kind_text(c.kind);
  }
  EXPECT_EQ(v::entry_failure_count(), 3u);
  // The first case armed OutOfMemory, and the two later failures must not replace it in the
  // record.
  EXPECT_EQ(v::first_entry_failure()->kind, v::EntryFailureKind::OutOfMemory);
  // Nothing armed: the call runs and records nothing.
  EXPECT_EQ(t.tell(stream, &at), v::kResultOk);
  // Still 3 after a successful call, so the count follows failures and not calls.
  EXPECT_EQ(v::entry_failure_count(), 3u);
  vst3_host_core::memory_stream_release(stream);
}

}  // namespace abi_guard_test
