/*
 * Collects the events and parameter points a plug-in emits while processing, in storage reserved
 * beforehand, and hands them to the host afterwards. prepare builds one shared state plus the
 * event list, parameter changes and queue objects that the plug-in calls through function tables.
 * begin_chunk opens the state and sets the chunk's start; the callbacks validate input, turn chunk
 * offsets into positions and count what they refuse; end_chunk closes the state and sorts. Events
 * and points pile up across chunks until reset. Callbacks and host calls share the state under its
 * one mutex.
 */
#include "vst3-host-core/output_capture.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <tuple>

#include "vst3-abi/counted.hpp"
#include "vst3-abi/guarded.hpp"
#include "vst3-abi/vst3_abi.hpp"
#include "vst3-host-core/output_events.hpp"

namespace vst3_host_core {

namespace {

// Payload room per captured event: data bytes and UTF-16 units, with overall caps so a
// large event capacity does not reserve gigabytes.
constexpr std::size_t kDataPerEvent = 256;
constexpr std::size_t kTextPerEvent = 128;
constexpr std::size_t kDataCap = std::size_t{16} << 20;
constexpr std::size_t kTextCap = std::size_t{8} << 20;

void bump(std::uint64_t& counter) {
  // Stops at the maximum, so a counter never wraps back to zero.
  if (counter != UINT64_MAX) ++counter;
}

}  // namespace

// Shared by the capture and by every object given to the plug-in. The active flags are true only
// from begin_chunk until end_chunk or reset; outside that window new events and points are
// refused.
struct OutputCaptureState {
  std::mutex mutex;
  // events
  bool events_active = false;
  // Added to an event's chunk offset to form its position: with base 512, offset 10 is stored as
  // 522.
  std::uint64_t event_base = 0;
  std::size_t event_length = 0;
  std::vector<CapturedEvent> events;
  // Matches the reserved room, and push_back is reached only below it, so adding an event does not
  // allocate or move the vector.
  std::size_t event_capacity = 0;
  // Index of the current chunk's first event. The plug-in sees the list from here on, while events
  // of earlier chunks stay stored before it.
  std::size_t chunk_first = 0;
  // Runs on across chunks and restarts in reset; it breaks ties between events at the same
  // position.
  std::uint64_t event_order = 0;
  struct BusEntry {
    std::uint32_t bus;
    std::int32_t channels;
  };
  std::vector<BusEntry> buses;  // sorted by id
  OutputPayloadStore payload;
  // parameters
  bool params_active = false;
  std::uint64_t param_base = 0;
  std::size_t param_length = 0;
  // One parameter point, linked to the next by its index in nodes. The flag is needed because
  // index 0 is a real node and cannot mark the end of a list.
  struct Node {
    bool has_next = false;
    std::size_t next = 0;
    std::uint64_t position = 0;
    double value = 0.0;
    // Copied from the record, since points() must still report it after the records have been
    // cleared.
    std::uint32_t id = 0;
    // The node's index when it was added, kept as the tie-breaker for sorting, which moves nodes.
    std::size_t own = 0;
  };
  std::vector<Node> nodes;
  std::size_t node_capacity = 0;
  // One parameter's list within the current chunk. While count is 0, first has no meaning.
  struct Record {
    std::size_t first = 0, last = 0;
    std::uint32_t id = 0;
    std::int32_t count = 0;
  };
  std::vector<Record> records;
  // Limits distinct parameters per chunk, because begin_chunk clears the records; the point limit,
  // in contrast, is shared by all parameters and chunks until reset.
  std::size_t queue_count = 0;
  // Slot i serves records[i]. The objects are reused, so the same queue may stand for another
  // parameter in the next chunk.
  std::vector<void*> queue_objects;
  CaptureCounters counters;
  // Set by end_chunk and emptied by reset; without it no completed event block is available.
  std::optional<std::uint64_t> completed;
};

namespace {

template <class Vtbl>
struct OutObject {
  // Must come first, because callers reach the function table through the object's first pointer.
  const Vtbl* vtbl = nullptr;
  std::atomic<std::int64_t> refs{1};
  // Shared ownership keeps the state and its mutex alive if the plug-in holds a reference longer
  // than the capture exists.
  std::shared_ptr<OutputCaptureState> state;
  std::size_t slot = 0;
};
using OutEvents = OutObject<vst3_abi::IEventListVtbl>;
using OutChanges = OutObject<vst3_abi::IParameterChangesVtbl>;
using OutQueue = OutObject<vst3_abi::IParamValueQueueVtbl>;

template <class T>
T* output_capture_self_of(void* self) {
  return reinterpret_cast<T*>(self);
}
template <class T>
std::uint32_t output_capture_add_ref(void* self) {
  return vst3_abi::add_ref_bounded(output_capture_self_of<T>(self)->refs);
}
template <class T>
std::uint32_t output_capture_release(void* self) {
  return vst3_abi::release_and_delete(output_capture_self_of<T>(self));
}
template <class T>
vst3_abi::tresult output_capture_query(void* self, const std::uint8_t* iid, void** obj, const vst3_abi::TUID& own) {
  return vst3_abi::answer_query(output_capture_self_of<T>(self), self, own, iid, obj);
}

// Each object's method bodies (`k...Calls`); plug-ins reach them only through the guarded
// table after them, so nothing thrown inside unwinds into the plug-in.
constexpr vst3_abi::IEventListVtbl kEventsCalls = {
    [](void* self, const std::uint8_t* iid, void** obj) {
      return output_capture_query<OutEvents>(self, iid, obj, vst3_abi::kIEventListIid);
    },
    output_capture_add_ref<OutEvents>,
    output_capture_release<OutEvents>,
    [](void* self) -> std::int32_t {
      auto& s = *output_capture_self_of<OutEvents>(self)->state;
      std::lock_guard lock(s.mutex);
      return s.events_active ? static_cast<std::int32_t>(s.events.size() - s.chunk_first) : 0;
    },
    [](void* self, std::int32_t index, vst3_abi::Event* e) -> vst3_abi::tresult {
      if (e == nullptr || index < 0) return vst3_abi::kInvalidArgument;
      auto& s = *output_capture_self_of<OutEvents>(self)->state;
      std::lock_guard lock(s.mutex);
      // The index is relative to the chunk: if earlier chunks left 5 events, index 0 reads
      // events[5].
      const std::size_t at = s.chunk_first + static_cast<std::size_t>(index);
      if (!s.events_active || at >= s.events.size()) return vst3_abi::kInvalidArgument;
      *e = s.events[at].event;
      return vst3_abi::kResultOk;
    },
    [](void* self, vst3_abi::Event* e) -> vst3_abi::tresult {
      auto& s = *output_capture_self_of<OutEvents>(self)->state;
      std::lock_guard lock(s.mutex);
      // The offset must lie inside the chunk; for a length of 256 the last accepted one is 255.
      // The sign test on the bus also keeps the unsigned cast below exact.
      if (e == nullptr || !s.events_active || e->busIndex < 0 || e->sampleOffset < 0 ||
          static_cast<std::size_t>(e->sampleOffset) >= s.event_length) {
        bump(s.counters.events_rejected);
        return vst3_abi::kInvalidArgument;
      }
      auto bus = std::lower_bound(s.buses.begin(), s.buses.end(), static_cast<std::uint32_t>(e->busIndex),
                                  [](const OutputCaptureState::BusEntry& b, std::uint32_t v) { return b.bus < v; });
      if (bus == s.buses.end() || bus->bus != static_cast<std::uint32_t>(e->busIndex)) {
        bump(s.counters.events_rejected);
        return vst3_abi::kInvalidArgument;
      }
      // Room is tested before check_output_event receives the payload store, so an event that has
      // no slot cannot use up payload.
      if (s.events.size() >= s.event_capacity) {
        bump(s.counters.events_dropped);
        return vst3_abi::kOutOfMemory;
      }
      auto checked = check_output_event(s.payload, *e, bus->channels);
      if (!checked) {
        // The error code picks the counter: unsupported kinds, lack of room, and anything else as
        // rejected.
        switch (checked.error()) {
          case vst3_abi::kNotImplemented: bump(s.counters.events_unsupported); return vst3_abi::kNotImplemented;
          case vst3_abi::kOutOfMemory: bump(s.counters.events_dropped); return vst3_abi::kOutOfMemory;
          default: bump(s.counters.events_rejected); return vst3_abi::kInvalidArgument;
        }
      }
      s.events.push_back({*checked, s.event_base + static_cast<std::uint64_t>(e->sampleOffset), s.event_order++});
      return vst3_abi::kResultOk;
    },
};
const vst3_abi::IEventListVtbl kEventsTable = {
    vst3_abi::entry<"IEventList::queryInterface", kEventsCalls.queryInterface>,
    vst3_abi::entry<"IEventList::addRef", kEventsCalls.addRef>,
    vst3_abi::entry<"IEventList::release", kEventsCalls.release>,
    vst3_abi::entry<"IEventList::getEventCount", kEventsCalls.getEventCount, 0>,
    vst3_abi::entry<"IEventList::getEvent", kEventsCalls.getEvent>,
    vst3_abi::entry<"IEventList::addEvent", kEventsCalls.addEvent>,
};

// The rank-th node of a record in offset order.
const OutputCaptureState::Node* nth_node(const OutputCaptureState& s, const OutputCaptureState::Record& r,
                                         std::int32_t rank) {
  // The caller must have checked that rank is below the record's count, since the links are
  // followed without testing has_next.
  std::size_t at = r.first;
  for (std::int32_t i = 0; i < rank; ++i) at = s.nodes[at].next;
  return &s.nodes[at];
}

constexpr vst3_abi::IParamValueQueueVtbl kOutQueueCalls = {
    [](void* self, const std::uint8_t* iid, void** obj) {
      return output_capture_query<OutQueue>(self, iid, obj, vst3_abi::kIParamValueQueueIid);
    },
    output_capture_add_ref<OutQueue>,
    output_capture_release<OutQueue>,
    [](void* self) -> vst3_abi::ParamID {
      auto* q = output_capture_self_of<OutQueue>(self);
      std::lock_guard lock(q->state->mutex);
      // A slot that has no record in this chunk reports 0 instead of reading past the records.
      return q->slot < q->state->records.size() ? q->state->records[q->slot].id : 0;
    },
    [](void* self) -> std::int32_t {
      auto* q = output_capture_self_of<OutQueue>(self);
      std::lock_guard lock(q->state->mutex);
      return q->slot < q->state->records.size() ? q->state->records[q->slot].count : 0;
    },
    [](void* self, std::int32_t index, std::int32_t* offset, vst3_abi::ParamValue* value) -> vst3_abi::tresult {
      if (offset == nullptr || value == nullptr || index < 0) return vst3_abi::kInvalidArgument;
      auto* q = output_capture_self_of<OutQueue>(self);
      auto& s = *q->state;
      std::lock_guard lock(s.mutex);
      if (!s.params_active || q->slot >= s.records.size() || index >= s.records[q->slot].count)
        return vst3_abi::kInvalidArgument;
      const auto* node = nth_node(s, s.records[q->slot], index);
      *offset = static_cast<std::int32_t>(node->position - s.param_base);
      *value = node->value;
      return vst3_abi::kResultOk;
    },
    [](void* self, std::int32_t offset, vst3_abi::ParamValue value, std::int32_t* index) -> vst3_abi::tresult {
      auto* q = output_capture_self_of<OutQueue>(self);
      auto& s = *q->state;
      std::lock_guard lock(s.mutex);
      // The value test is written as a negation so that NaN, which fails both comparisons, is
      // refused too.
      if (q->slot >= s.records.size() || !s.params_active || offset < 0 ||
          static_cast<std::size_t>(offset) >= s.param_length || !(value >= 0.0 && value <= 1.0)) {
        bump(s.counters.params_rejected);
        return vst3_abi::kInvalidArgument;
      }
      auto& r = s.records[q->slot];
      const std::uint64_t position = s.param_base + static_cast<std::uint64_t>(offset);
      // Walk the record's list in offset order: replace an equal offset, else insert.
      std::int32_t rank = 0;
      bool has_prev = false;
      std::size_t prev = 0, at = r.first;
      // Rank ends as the number of points before the new one, which is its index. An equal offset
      // only changes the value and returns before the capacity test, so it works even when no node
      // is free.
      for (std::int32_t i = 0; i < r.count; ++i) {
        auto& node = s.nodes[at];
        if (node.position == position) {
          node.value = value;
          if (index != nullptr) *index = rank;
          return vst3_abi::kResultOk;
        }
        if (node.position > position) break;
        has_prev = true;
        prev = at;
        at = node.next;
        ++rank;
      }
      if (s.nodes.size() >= s.node_capacity) {
        bump(s.counters.points_exhausted);
        return vst3_abi::kOutOfMemory;
      }
      const std::size_t fresh = s.nodes.size();
      OutputCaptureState::Node node;
      node.position = position;
      node.value = value;
      node.id = r.id;
      node.own = fresh;
      // Links the new node behind prev, or at the head when nothing comes before it. With offset
      // 10 in node 0 and 30 in node 1, adding 20 makes node 2: node 0 points to 2, node 2 points
      // to 1, and the reported index is 1.
      if (has_prev) {
        node.has_next = s.nodes[prev].has_next;
        node.next = s.nodes[prev].next;
        s.nodes[prev].has_next = true;
        s.nodes[prev].next = fresh;
      } else {
        node.has_next = r.count > 0;
        node.next = r.first;
        r.first = fresh;
      }
      if (!node.has_next) r.last = fresh;
      s.nodes.push_back(node);  // within the reserved capacity
      ++r.count;
      if (index != nullptr) *index = rank;
      return vst3_abi::kResultOk;
    },
};
const vst3_abi::IParamValueQueueVtbl kOutQueueTable = {
    vst3_abi::entry<"IParamValueQueue::queryInterface", kOutQueueCalls.queryInterface>,
    vst3_abi::entry<"IParamValueQueue::addRef", kOutQueueCalls.addRef>,
    vst3_abi::entry<"IParamValueQueue::release", kOutQueueCalls.release>,
    vst3_abi::entry<"IParamValueQueue::getParameterId", kOutQueueCalls.getParameterId>,
    vst3_abi::entry<"IParamValueQueue::getPointCount", kOutQueueCalls.getPointCount, 0>,
    vst3_abi::entry<"IParamValueQueue::getPoint", kOutQueueCalls.getPoint>,
    vst3_abi::entry<"IParamValueQueue::addPoint", kOutQueueCalls.addPoint>,
};

constexpr vst3_abi::IParameterChangesVtbl kOutChangesCalls = {
    [](void* self, const std::uint8_t* iid, void** obj) {
      return output_capture_query<OutChanges>(self, iid, obj, vst3_abi::kIParameterChangesIid);
    },
    output_capture_add_ref<OutChanges>,
    output_capture_release<OutChanges>,
    [](void* self) -> std::int32_t {
      auto& s = *output_capture_self_of<OutChanges>(self)->state;
      std::lock_guard lock(s.mutex);
      return static_cast<std::int32_t>(s.records.size());
    },
    [](void* self, std::int32_t index) -> void* {
      auto& s = *output_capture_self_of<OutChanges>(self)->state;
      std::lock_guard lock(s.mutex);
      if (index < 0 || static_cast<std::size_t>(index) >= s.records.size()) return nullptr;
      // The pointer is lent without an added reference.
      return s.queue_objects[static_cast<std::size_t>(index)];
    },
    [](void* self, const vst3_abi::ParamID* id, std::int32_t* index) -> void* {
      auto& s = *output_capture_self_of<OutChanges>(self)->state;
      std::lock_guard lock(s.mutex);
      if (id == nullptr || !s.params_active) {
        bump(s.counters.params_rejected);
        return nullptr;
      }
      // A parameter that already has a queue in this chunk gets the same one back, so repeated
      // calls do not use up queues.
      for (std::size_t i = 0; i < s.records.size(); ++i)
        if (s.records[i].id == *id) {
          if (index != nullptr) *index = static_cast<std::int32_t>(i);
          return s.queue_objects[i];
        }
      if (s.records.size() >= s.queue_count) {
        bump(s.counters.queues_exhausted);
        return nullptr;
      }
      OutputCaptureState::Record r;
      r.id = *id;
      s.records.push_back(r);  // within the reserved capacity
      if (index != nullptr) *index = static_cast<std::int32_t>(s.records.size() - 1);
      return s.queue_objects[s.records.size() - 1];
    },
};
const vst3_abi::IParameterChangesVtbl kOutChangesTable = {
    vst3_abi::entry<"IParameterChanges::queryInterface", kOutChangesCalls.queryInterface>,
    vst3_abi::entry<"IParameterChanges::addRef", kOutChangesCalls.addRef>,
    vst3_abi::entry<"IParameterChanges::release", kOutChangesCalls.release>,
    vst3_abi::entry<"IParameterChanges::getParameterCount", kOutChangesCalls.getParameterCount, 0>,
    vst3_abi::entry<"IParameterChanges::getParameterData", kOutChangesCalls.getParameterData>,
    vst3_abi::entry<"IParameterChanges::addParameterData", kOutChangesCalls.addParameterData>,
};

}  // namespace

std::expected<std::unique_ptr<OutputCapture>, HostError> OutputCapture::prepare(const OutputCaptureConfig& config) {
  OutputCaptureConfig c = config;
  // Sorting serves both the duplicate test below and the binary search in addEvent. Routing keeps
  // its given order.
  std::sort(c.buses.begin(), c.buses.end());
  // Buses and event capacity must be both present or both absent, and the same holds for queues
  // and points. Routes without buses, repeated buses and counts above the limit are refused.
  const bool bad = c.buses.empty() != (c.event_capacity == 0) || (c.buses.empty() && !c.routing.empty()) ||
                   (c.queues == 0) != (c.point_capacity == 0) ||
                   std::adjacent_find(c.buses.begin(), c.buses.end()) != c.buses.end() ||
                   c.event_capacity > kCaptureCountLimit || c.queues > kCaptureCountLimit ||
                   c.point_capacity > kCaptureCountLimit;
  if (bad) return std::unexpected(HostError::simple(HostErrorKind::OutputCaptureConfiguration));
  // Having nothing to capture is a success with a null pointer, which the caller must expect.
  if (c.buses.empty() && c.queues == 0) return std::unique_ptr<OutputCapture>();
  std::unique_ptr<OutputCapture> capture(new OutputCapture());
  capture->config_ = c;
  try {
    auto state = std::make_shared<OutputCaptureState>();
    if (!c.buses.empty()) {
      state->events.reserve(c.event_capacity);
      state->event_capacity = c.event_capacity;
      // Room grows with the event capacity up to 65536 events, then stays at the caps: 1000 events
      // ask for 256000 data bytes and 128000 text units.
      auto store = reserve_output_payload_store(std::min(c.event_capacity, kDataCap / kDataPerEvent) * kDataPerEvent,
                                                std::min(c.event_capacity, kTextCap / kTextPerEvent) * kTextPerEvent);
      if (!store) return std::unexpected(store.error());
      state->payload = std::move(*store);
      // A limit of 16 channels applies until route_event_buses supplies the bus's own count.
      for (std::uint32_t bus : c.buses) state->buses.push_back({bus, 16});
    }
    if (c.queues > 0) {
      state->nodes.reserve(c.point_capacity);
      state->node_capacity = c.point_capacity;
      state->records.reserve(c.queues);
      state->queue_count = c.queues;
      state->queue_objects.reserve(c.queues);
    }
    // Stored before any object is made, so that if a later allocation fails the destructor can
    // still find and release the queues already built.
    capture->state_ = state.get();
    capture->holder_ = state;
    if (!c.buses.empty()) {
      auto* events = new OutEvents();
      events->vtbl = &kEventsTable;
      events->state = state;
      capture->events_ = events;
    }
    if (c.queues > 0) {
      for (std::size_t i = 0; i < c.queues; ++i) {
        auto* q = new OutQueue();
        q->vtbl = &kOutQueueTable;
        q->state = state;
        q->slot = i;
        state->queue_objects.push_back(q);
      }
      auto* changes = new OutChanges();
      changes->vtbl = &kOutChangesTable;
      changes->state = state;
      capture->changes_ = changes;
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(HostError::simple(HostErrorKind::OutputCaptureStorage));
  } catch (const std::length_error&) {
    // reserve throws length_error when asked for more than a vector can hold; it is reported like
    // exhausted memory.
    return std::unexpected(HostError::simple(HostErrorKind::OutputCaptureStorage));
  }
  return capture;
}

OutputCapture::~OutputCapture() {
  vst3_abi::release_interface(events_);
  vst3_abi::release_interface(changes_);
  if (holder_) {
    // Queue objects hold the state; break the cycle by releasing them here.
    std::vector<void*> queues;
    {
      std::lock_guard lock(state_->mutex);
      // The list is swapped out under the lock and released afterwards; holder_ still keeps the
      // state alive during the releases.
      queues.swap(state_->queue_objects);
    }
    for (void* q : queues) vst3_abi::release_interface(q);
  }
}

// Opens a chunk that covers positions from start up to, but not including, start + length. The
// returned pointers are lent, and a side that was not configured is null.
std::expected<OutputCapture::ChunkObjects, HostError> OutputCapture::begin_chunk(std::uint64_t start,
                                                                                 std::size_t length) noexcept {
  std::lock_guard lock(state_->mutex);
  auto& s = *state_;
  if (events_ != nullptr) {
    s.chunk_first = s.events.size();
    s.events_active = true;
    s.event_base = start;
    s.event_length = length;
  }
  if (changes_ != nullptr) {
    // Forgets the previous chunk's parameter lists, so each queue starts empty; their nodes stay
    // in storage for points().
    s.records.clear();
    s.params_active = true;
    s.param_base = start;
    s.param_length = length;
  }
  return ChunkObjects{events_, changes_};
}

// Closes the chunk and puts all captured output, earlier chunks included, in position order.
// block_value becomes the frame count of completed_event_block.
std::expected<void, HostError> OutputCapture::end_chunk(std::uint64_t block_value) noexcept {
  std::lock_guard lock(state_->mutex);
  auto& s = *state_;
  s.events_active = false;
  // Insertion numbers are unique, so the order is total and the sort is deterministic.
  std::sort(s.events.begin(), s.events.end(), [](const CapturedEvent& a, const CapturedEvent& b) {
    return std::tie(a.position, a.order) < std::tie(b.position, b.order);
  });
  s.params_active = false;
  // Must be cleared before the sort, which moves nodes and so breaks the index links that records
  // lead to.
  s.records.clear();
  std::sort(s.nodes.begin(), s.nodes.end(), [](const auto& a, const auto& b) {
    return std::tie(a.position, a.own) < std::tie(b.position, b.own);
  });
  s.completed = block_value;
  return {};
}

// Starts a new capture. Event and point slots are freed only here, so without a reset between
// blocks the limits fill up. Clearing the vectors keeps their reserved memory, and the buses and
// queue objects stay.
void OutputCapture::reset() noexcept {
  std::lock_guard lock(state_->mutex);
  auto& s = *state_;
  s.completed.reset();
  s.events.clear();
  s.payload.clear();
  s.chunk_first = 0;
  s.event_order = 0;
  s.events_active = false;
  s.nodes.clear();
  s.records.clear();
  s.params_active = false;
  s.counters = {};
}

std::expected<void, HostError> OutputCapture::check_event_buses(std::span<const EventBusDescriptor> buses) const {
  for (std::uint32_t id : config_.buses) {
    bool found = std::any_of(buses.begin(), buses.end(), [&](const EventBusDescriptor& b) { return b.bus == id; });
    if (!found) return std::unexpected(HostError::with_counts(HostErrorKind::EventOutputBusUnavailable, id));
  }
  return {};
}

std::expected<void, HostError> OutputCapture::route_event_buses(std::span<const EventBusDescriptor> buses) {
  // Checked in full first, so a missing bus leaves all channel counts unchanged.
  if (auto r = check_event_buses(buses); !r) return r;
  std::lock_guard lock(state_->mutex);
  // Counts are capped at 16: a bus with 32 channels is stored as 16, one with 4 as 4.
  for (auto& entry : state_->buses)
    for (const auto& b : buses)
      if (b.bus == entry.bus) entry.channels = std::min(b.channel_count, 16);
  return {};
}

std::optional<std::uint64_t> OutputCapture::completed() const {
  std::lock_guard lock(state_->mutex);
  return state_->completed;
}

std::vector<CapturedEvent> OutputCapture::events() const {
  std::lock_guard lock(state_->mutex);
  // Copies the events as they are, including any payload pointers; completed_event_block instead
  // gives data and text their own storage.
  return state_->events;
}

std::vector<CapturedPoint> OutputCapture::points() const {
  std::lock_guard lock(state_->mutex);
  std::vector<CapturedPoint> out;
  // Gives insertion order until end_chunk has sorted the nodes, and position order after it.
  for (const auto& n : state_->nodes) out.push_back({n.position, n.value, n.id});
  return out;
}

CaptureCounters OutputCapture::counters() const {
  std::lock_guard lock(state_->mutex);
  return state_->counters;
}

std::expected<CompletedEventBlock, HostError> OutputCapture::completed_event_block() const {
  const auto none = std::unexpected(HostError::simple(HostErrorKind::NoCompletedEventOutputBlock));
  if (events_ == nullptr) return none;
  std::lock_guard lock(state_->mutex);
  const auto& s = *state_;
  if (!s.completed) return none;
  CompletedEventBlock block;
  block.frames = *s.completed;
  // Destination buses of each captured event, in route order; its own bus without a route.
  const auto destinations = [this](std::int32_t bus, auto&& take) {
    bool routed = false;
    for (const EventRoute& r : config_.routing) {
      // Widened to 64 bits so that a large unsigned bus number cannot match a negative index.
      if (static_cast<std::int64_t>(r.bus) != bus) continue;
      routed = true;
      take(static_cast<std::int32_t>(r.destination));
    }
    if (!routed) take(bus);
  };
  // Room first, so the stores never move once events point into them.
  std::size_t events = 0;
  std::size_t data = 0;
  std::size_t text = 0;
  for (const CapturedEvent& c : s.events) {
    std::size_t copies = 0;
    // An event with two matching routes counts twice, so 100 data bytes need room for 200.
    destinations(c.event.busIndex, [&copies](std::int32_t) { ++copies; });
    events += copies;
    switch (c.event.type) {
      case vst3_abi::kDataEvent: data += copies * c.event.data.size; break;
      case vst3_abi::kNoteExpressionTextEvent:
        // The extra unit per copy holds the terminator that copy_text appends.
        text += copies * (c.event.noteExpressionText.textLen + std::size_t{1});
        break;
      case vst3_abi::kChordEvent: text += copies * (c.event.chord.textLen + std::size_t{1}); break;
      case vst3_abi::kScaleEvent: text += copies * (c.event.scale.textLen + std::size_t{1}); break;
      default: break;
    }
  }
  block.events.reserve(events);
  block.data.reserve(data);
  block.text.reserve(text);
  // Appends length units and a terminator, and returns where they start. A null source leaves
  // zeros in place of the text, so the length still matches.
  const auto copy_text = [&block](const char16_t* from, std::size_t length) {
    const std::size_t at = block.text.size();
    if (from != nullptr) block.text.insert(block.text.end(), from, from + length);
    block.text.resize(at + length, u'\0');
    block.text.push_back(u'\0');
    return block.text.data() + at;
  };
  for (const CapturedEvent& c : s.events) {
    destinations(c.event.busIndex, [&](std::int32_t bus) {
      RoutedEvent r;
      r.event = c.event;
      r.event.busIndex = bus;
      // Replaces the chunk offset with the position: 10 in a chunk that began at 512 becomes 522.
      r.event.sampleOffset = static_cast<std::int32_t>(c.position);
      r.offset = static_cast<std::int64_t>(c.position);
      switch (r.event.type) {
        case vst3_abi::kDataEvent: {
          const std::size_t at = block.data.size();
          const std::uint8_t* from = c.event.data.bytes;
          if (from != nullptr) block.data.insert(block.data.end(), from, from + c.event.data.size);
          r.event.data.bytes = block.data.data() + at;
          break;
        }
        case vst3_abi::kNoteExpressionTextEvent:
          r.event.noteExpressionText.text =
              copy_text(c.event.noteExpressionText.text, c.event.noteExpressionText.textLen);
          break;
        case vst3_abi::kChordEvent: r.event.chord.text = copy_text(c.event.chord.text, c.event.chord.textLen); break;
        case vst3_abi::kScaleEvent: r.event.scale.text = copy_text(c.event.scale.text, c.event.scale.textLen); break;
        default: break;
      }
      block.events.push_back(r);
    });
  }
  // The payload pointers set above refer to the vectors' buffers. Moving a vector keeps its
  // buffer, whereas copying one would leave them aimed at the old storage.
  return block;
}

// Both accessors lend their pointer and return null when that side was not configured.
void* OutputCapture::event_list() const { return events_; }
void* OutputCapture::parameter_changes() const { return changes_; }

}  // namespace vst3_host_core
