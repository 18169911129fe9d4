#include "vst3-host-core/host_events.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "vst3-abi/counted.hpp"
#include "vst3-abi/guarded.hpp"
#include "vst3-abi/vst3_abi.hpp"

namespace vst3_host_core {

namespace {

using namespace vst3_abi;

// Orders events by sample offset, equal offsets keeping their list order, without
// allocating (std::stable_sort takes a buffer): binary insertion, each event rotated into
// place. Lists hold at most a few hundred events and usually arrive nearly in order.
void sort_by_offset(std::span<Event> events) noexcept {
  auto by_offset = [](std::int32_t x, const Event& e) { return x < e.sampleOffset; };
  for (auto it = events.begin(); it != events.end(); ++it) {
    auto at = std::upper_bound(events.begin(), it, it->sampleOffset, by_offset);
    std::rotate(at, it, it + 1);
  }
}

// ---- event list ----

struct EventList {
  const IEventListVtbl* vtbl = nullptr;
  std::atomic<std::int64_t> refs{1};
  std::mutex mutex;
  std::vector<Event> events;  // capacity fixed at creation; at equal offsets, in arrival order
  std::size_t capacity = 0;

  void append(const Event& e) { events.push_back(e); }  // within the reserved capacity
};
EventList* list_of(void* self) { return reinterpret_cast<EventList*>(self); }

// Each object's method bodies (`k...Calls`); plug-ins reach them only through the guarded
// table after them, so nothing thrown inside unwinds into the plug-in.
constexpr IEventListVtbl kEventListCalls = {
    [](void* self, const std::uint8_t* iid, void** obj) {
      return answer_query(list_of(self), self, kIEventListIid, iid, obj);
    },
    [](void* self) { return add_ref_bounded(list_of(self)->refs); },
    [](void* self) { return release_and_delete(list_of(self)); },
    [](void* self) -> std::int32_t {
      EventList* l = list_of(self);
      std::lock_guard lock(l->mutex);
      return static_cast<std::int32_t>(l->events.size());
    },
    [](void* self, std::int32_t index, Event* e) -> tresult {
      if (e == nullptr || index < 0) return kInvalidArgument;
      EventList* l = list_of(self);
      std::lock_guard lock(l->mutex);
      if (static_cast<std::size_t>(index) >= l->events.size()) return kInvalidArgument;
      *e = l->events[static_cast<std::size_t>(index)];
      return kResultOk;
    },
    [](void* self, Event* e) -> tresult {
      if (e == nullptr) return kInvalidArgument;
      EventList* l = list_of(self);
      std::lock_guard lock(l->mutex);
      if (l->events.size() >= l->capacity) return kOutOfMemory;
      l->append(*e);
      return kResultOk;
    },
};
const IEventListVtbl kEventListTable = {
    entry<"IEventList::queryInterface", kEventListCalls.queryInterface>,
    entry<"IEventList::addRef", kEventListCalls.addRef>,
    entry<"IEventList::release", kEventListCalls.release>,
    entry<"IEventList::getEventCount", kEventListCalls.getEventCount, 0>,
    entry<"IEventList::getEvent", kEventListCalls.getEvent>,
    entry<"IEventList::addEvent", kEventListCalls.addEvent>,
};

// ---- parameter changes ----

// The plug-in may call a queue from any thread, so its points sit behind its own mutex. Its
// id is written only by the owning changes object with both mutexes held: a scan under the
// changes' mutex reads ids without locking every queue.
struct ValueQueue {
  const IParamValueQueueVtbl* vtbl = nullptr;
  std::atomic<std::int64_t> refs{1};
  std::mutex mutex;
  ParamID id = 0;
  std::int32_t count = 0;
  std::int32_t offsets[kQueuePointLimit] = {};
  double values[kQueuePointLimit] = {};
};
ValueQueue* queue_of(void* self) { return reinterpret_cast<ValueQueue*>(self); }

constexpr IParamValueQueueVtbl kQueueCalls = {
    [](void* self, const std::uint8_t* iid, void** obj) {
      return answer_query(queue_of(self), self, kIParamValueQueueIid, iid, obj);
    },
    [](void* self) { return add_ref_bounded(queue_of(self)->refs); },
    [](void* self) { return release_and_delete(queue_of(self)); },
    [](void* self) -> ParamID {
      ValueQueue* q = queue_of(self);
      std::lock_guard lock(q->mutex);
      return q->id;
    },
    [](void* self) -> std::int32_t {
      ValueQueue* q = queue_of(self);
      std::lock_guard lock(q->mutex);
      return q->count;
    },
    [](void* self, std::int32_t index, std::int32_t* offset, ParamValue* value) -> tresult {
      if (offset == nullptr || value == nullptr || index < 0) return kInvalidArgument;
      ValueQueue* q = queue_of(self);
      std::lock_guard lock(q->mutex);
      if (index >= q->count) return kInvalidArgument;
      *offset = q->offsets[index];
      *value = q->values[index];
      return kResultOk;
    },
    [](void* self, std::int32_t offset, ParamValue value, std::int32_t* index) -> tresult {
      ValueQueue* q = queue_of(self);
      std::lock_guard lock(q->mutex);
      if (q->count >= kQueuePointLimit) return kOutOfMemory;
      q->offsets[q->count] = std::max(offset, 0);
      q->values[q->count] = value;
      if (index != nullptr) *index = q->count;
      ++q->count;
      return kResultOk;
    },
};
const IParamValueQueueVtbl kQueueTable = {
    entry<"IParamValueQueue::queryInterface", kQueueCalls.queryInterface>,
    entry<"IParamValueQueue::addRef", kQueueCalls.addRef>,
    entry<"IParamValueQueue::release", kQueueCalls.release>,
    entry<"IParamValueQueue::getParameterId", kQueueCalls.getParameterId>,
    entry<"IParamValueQueue::getPointCount", kQueueCalls.getPointCount, 0>,
    entry<"IParamValueQueue::getPoint", kQueueCalls.getPoint>,
    entry<"IParamValueQueue::addPoint", kQueueCalls.addPoint>,
};

struct ParameterChanges {
  const IParameterChangesVtbl* vtbl = nullptr;
  std::atomic<std::int64_t> refs{1};
  std::mutex mutex;
  std::vector<ValueQueue*> queues;  // made at creation, never changed; one reference each
  std::size_t in_use = 0;
  ~ParameterChanges() {
    for (ValueQueue* q : queues) release_and_delete(q);
  }
};
ParameterChanges* changes_of(void* self) { return reinterpret_cast<ParameterChanges*>(self); }

constexpr IParameterChangesVtbl kChangesCalls = {
    [](void* self, const std::uint8_t* iid, void** obj) {
      return answer_query(changes_of(self), self, kIParameterChangesIid, iid, obj);
    },
    [](void* self) { return add_ref_bounded(changes_of(self)->refs); },
    [](void* self) { return release_and_delete(changes_of(self)); },
    [](void* self) -> std::int32_t {
      ParameterChanges* c = changes_of(self);
      std::lock_guard lock(c->mutex);
      return static_cast<std::int32_t>(c->in_use);
    },
    [](void* self, std::int32_t index) -> void* {
      ParameterChanges* c = changes_of(self);
      std::lock_guard lock(c->mutex);
      if (index < 0 || static_cast<std::size_t>(index) >= c->in_use) return nullptr;
      return c->queues[static_cast<std::size_t>(index)];
    },
    [](void* self, const ParamID* id, std::int32_t* index) -> void* {
      if (id == nullptr) return nullptr;
      ParameterChanges* c = changes_of(self);
      std::lock_guard lock(c->mutex);
      for (std::size_t i = 0; i < c->in_use; ++i) {
        ValueQueue* q = c->queues[i];
        if (q->id == *id) {
          if (index != nullptr) *index = static_cast<std::int32_t>(i);
          return q;
        }
      }
      if (c->in_use >= c->queues.size()) return nullptr;
      ValueQueue* q = c->queues[c->in_use];
      {
        std::lock_guard qlock(q->mutex);
        q->id = *id;
        q->count = 0;
      }
      if (index != nullptr) *index = static_cast<std::int32_t>(c->in_use);
      ++c->in_use;
      return q;
    },
};
const IParameterChangesVtbl kChangesTable = {
    entry<"IParameterChanges::queryInterface", kChangesCalls.queryInterface>,
    entry<"IParameterChanges::addRef", kChangesCalls.addRef>,
    entry<"IParameterChanges::release", kChangesCalls.release>,
    entry<"IParameterChanges::getParameterCount", kChangesCalls.getParameterCount, 0>,
    entry<"IParameterChanges::getParameterData", kChangesCalls.getParameterData>,
    entry<"IParameterChanges::addParameterData", kChangesCalls.addParameterData>,
};

}  // namespace

void* host_event_list_new(std::size_t capacity) {
  auto* l = new EventList();
  l->vtbl = &kEventListTable;
  l->events.reserve(capacity);
  l->capacity = capacity;
  return l;
}
void clear_event_list(void* list) noexcept {
  EventList* l = list_of(list);
  std::lock_guard lock(l->mutex);
  l->events.clear();
}
void* events_for_process(void* list) noexcept {
  EventList* l = list_of(list);
  std::lock_guard lock(l->mutex);
  return l->events.empty() ? nullptr : list;
}

void* host_parameter_changes_new(std::size_t queues) {
  auto* c = new ParameterChanges();
  c->vtbl = &kChangesTable;
  c->queues.reserve(queues);
  for (std::size_t i = 0; i < queues; ++i) {
    auto* q = new ValueQueue();
    q->vtbl = &kQueueTable;
    c->queues.push_back(q);
  }
  return c;
}
void clear_parameter_changes(void* changes) noexcept {
  ParameterChanges* c = changes_of(changes);
  std::lock_guard lock(c->mutex);
  for (std::size_t i = 0; i < c->in_use; ++i) {
    std::lock_guard qlock(c->queues[i]->mutex);
    c->queues[i]->count = 0;
  }
  c->in_use = 0;
}
void* changes_for_process(void* changes) noexcept {
  ParameterChanges* c = changes_of(changes);
  std::lock_guard lock(c->mutex);
  return c->in_use > 0 ? changes : nullptr;
}

std::size_t event_list_count(void* list) noexcept {
  EventList* l = list_of(list);
  std::lock_guard lock(l->mutex);
  return l->events.size();
}

std::expected<void, HostError> add_note_events(void* list, std::span<const NoteEvent> notes,
                                               std::size_t frames, std::size_t start, std::size_t end,
                                               const NotePositionFn& position) {
  clear_event_list(list);
  EventList* l = list_of(list);
  const std::int64_t last = frames == 0 ? 0 : static_cast<std::int64_t>(frames - 1);
  for (const NoteEvent& note : notes) {
    auto p = static_cast<std::size_t>(std::clamp<std::int64_t>(note.position, 0, last));
    if (p < start || p >= end) continue;
    Event e{};
    e.busIndex = 0;
    e.sampleOffset = static_cast<std::int32_t>(p - start);
    if (position) {
      auto ppq = position(p);
      if (!ppq) return std::unexpected(ppq.error());
      if (!std::isfinite(*ppq))
        return std::unexpected(HostError::with_counts(HostErrorKind::InvalidClockPosition, p));
      e.ppqPosition = *ppq;
      e.flags = 0;
    } else {
      e.ppqPosition = 0.0;
      e.flags = kIsLive;
    }
    const float velocity = std::isnan(note.velocity) ? 0.0f : std::clamp(note.velocity, 0.0f, 1.0f);
    if (note.note_off) {
      e.type = kNoteOffEvent;
      e.noteOff = {note.channel, note.pitch, velocity, note.note_id, 0.0f};
    } else {
      e.type = kNoteOnEvent;
      e.noteOn = {note.channel, note.pitch, 0.0f, velocity, 0, note.note_id};
    }
    std::lock_guard lock(l->mutex);
    if (l->events.size() < l->capacity) l->append(e);  // a full list drops the note
  }
  return {};
}

std::expected<void, HostError> add_routed_events(void* list, std::span<const RoutedEvent> events,
                                                 std::size_t start, std::size_t end) {
  auto by_offset = [](const RoutedEvent& e, std::int64_t x) { return e.offset < x; };
  auto first = std::lower_bound(events.begin(), events.end(), static_cast<std::int64_t>(start), by_offset);
  auto last = std::lower_bound(first, events.end(), static_cast<std::int64_t>(end), by_offset);
  EventList* l = list_of(list);
  std::lock_guard lock(l->mutex);
  const auto count = static_cast<std::size_t>(last - first);
  if (l->capacity - l->events.size() < count)
    return std::unexpected(HostError::simple(HostErrorKind::EventInputStorageExceeded));
  for (auto it = first; it != last; ++it) {
    Event e = it->event;
    e.sampleOffset = static_cast<std::int32_t>(it->offset - static_cast<std::int64_t>(start));
    l->append(e);
  }
  sort_by_offset(l->events);
  return {};
}

bool add_lane_queue(void* changes, std::uint32_t id, std::span<const QueuePoint> points) noexcept {
  if (points.size() > static_cast<std::size_t>(kQueuePointLimit)) return false;
  ParameterChanges* c = changes_of(changes);
  std::lock_guard lock(c->mutex);
  if (c->in_use >= c->queues.size()) return false;
  ValueQueue* q = c->queues[c->in_use];
  std::lock_guard qlock(q->mutex);
  q->id = id;
  q->count = 0;
  for (const QueuePoint& p : points) {
    q->offsets[q->count] = std::max(p.offset, 0);
    q->values[q->count] = p.value;
    ++q->count;
  }
  ++c->in_use;
  return true;
}

void merge_pending_edit(void* changes, double value, std::uint32_t id, std::int32_t offset,
                        std::size_t queue_limit) noexcept {
  ParameterChanges* c = changes_of(changes);
  std::lock_guard lock(c->mutex);
  for (std::size_t i = 0; i < c->in_use; ++i) {
    ValueQueue* q = c->queues[i];
    if (q->id != id) continue;
    std::lock_guard qlock(q->mutex);
    if (q->count > 0 && q->offsets[q->count - 1] == offset) {
      q->values[q->count - 1] = value;
    } else if (q->count < kQueuePointLimit) {
      q->offsets[q->count] = offset;
      q->values[q->count] = value;
      ++q->count;
    } else {
      q->offsets[q->count - 1] = offset;
      q->values[q->count - 1] = value;
    }
    return;
  }
  if (c->in_use < queue_limit && c->in_use < c->queues.size()) {
    ValueQueue* q = c->queues[c->in_use];
    std::lock_guard qlock(q->mutex);
    q->id = id;
    q->count = 1;
    q->offsets[0] = offset;
    q->values[0] = value;
    ++c->in_use;
  }
}

std::size_t parameter_changes_capacity(void* changes) noexcept {
  return changes_of(changes)->queues.size();  // fixed at creation
}

}  // namespace vst3_host_core
