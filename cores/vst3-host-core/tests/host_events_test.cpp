#include <gtest/gtest.h>

#include "vst3-abi/vst3_abi.hpp"
#include "vst3-host-core/host_events.hpp"
#include "vst3-host-core/host_objects.hpp"

namespace {

using namespace vst3_host_core;
namespace v = vst3_abi;

TEST(HostEventList, HoldsItsCapacityAndCopiesEvents) {
  void* list = host_event_list_new(2);
  const auto& t = v::table_of<v::IEventListVtbl>(list);
  EXPECT_EQ(events_for_process(list), nullptr);  // empty: the plug-in gets no list
  v::Event e{};
  e.sampleOffset = 5;
  EXPECT_EQ(t.addEvent(list, &e), v::kResultOk);
  e.sampleOffset = 6;
  EXPECT_EQ(t.addEvent(list, &e), v::kResultOk);
  EXPECT_EQ(t.addEvent(list, &e), v::kOutOfMemory);
  EXPECT_EQ(t.addEvent(list, nullptr), v::kInvalidArgument);
  EXPECT_EQ(t.getEventCount(list), 2);
  EXPECT_EQ(events_for_process(list), list);
  v::Event out{};
  EXPECT_EQ(t.getEvent(list, 0, &out), v::kResultOk);
  EXPECT_EQ(out.sampleOffset, 5);
  EXPECT_EQ(t.getEvent(list, 2, &out), v::kInvalidArgument);
  EXPECT_EQ(t.getEvent(list, -1, &out), v::kInvalidArgument);
  clear_event_list(list);
  EXPECT_EQ(t.getEventCount(list), 0);
  host_object_release(list);
}

TEST(HostParameterChanges, QueuesAreReusedByIdAndLimited) {
  void* changes = host_parameter_changes_new(2);
  const auto& c = v::table_of<v::IParameterChangesVtbl>(changes);
  EXPECT_EQ(changes_for_process(changes), nullptr);
  v::ParamID a = 10, b = 11, d = 12;
  std::int32_t index = -1;
  void* qa = c.addParameterData(changes, &a, &index);
  ASSERT_NE(qa, nullptr);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(c.addParameterData(changes, &a, &index), qa);  // same id, same queue
  EXPECT_NE(c.addParameterData(changes, &b, &index), nullptr);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(c.addParameterData(changes, &d, &index), nullptr);  // no queue left
  EXPECT_EQ(c.addParameterData(changes, nullptr, &index), nullptr);
  EXPECT_EQ(c.getParameterCount(changes), 2);
  EXPECT_EQ(c.getParameterData(changes, 2), nullptr);

  const auto& q = v::table_of<v::IParamValueQueueVtbl>(qa);
  EXPECT_EQ(q.getParameterId(qa), 10u);
  for (std::int32_t i = 0; i < kQueuePointLimit; ++i)
    ASSERT_EQ(q.addPoint(qa, i - 1, 0.5, &index), v::kResultOk);
  EXPECT_EQ(index, kQueuePointLimit - 1);
  EXPECT_EQ(q.addPoint(qa, 40, 0.5, nullptr), v::kOutOfMemory);  // the 33rd point
  std::int32_t offset = -7;
  double value = 0;
  EXPECT_EQ(q.getPoint(qa, 0, &offset, &value), v::kResultOk);
  EXPECT_EQ(offset, 0);  // offsets are raised to 0
  EXPECT_EQ(q.getPoint(qa, kQueuePointLimit, &offset, &value), v::kInvalidArgument);
  EXPECT_EQ(q.getPoint(qa, 0, nullptr, &value), v::kInvalidArgument);

  clear_parameter_changes(changes);
  EXPECT_EQ(c.getParameterCount(changes), 0);
  EXPECT_EQ(q.getPointCount(qa), 0);
  EXPECT_EQ(c.addParameterData(changes, &d, &index), qa);  // the freed queue serves a new id
  EXPECT_EQ(q.getParameterId(qa), 12u);
  host_object_release(changes);
}

}  // namespace
