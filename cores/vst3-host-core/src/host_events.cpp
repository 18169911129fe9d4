#include "vst3-host-core/host_events.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "vst3-abi/vst3_abi.hpp"

namespace vst3_host_core {

namespace {

using namespace vst3_abi;

template <class T>
std::uint32_t add_ref_of(T& o) {
  std::int64_t now = o.refs.load(std::memory_order_relaxed);
  while (now < INT32_MAX && !o.refs.compare_exchange_weak(now, now + 1, std::memory_order_relaxed)) {
  }
  return static_cast<std::uint32_t>(std::min<std::int64_t>(now + 1, INT32_MAX));
}
template <class T>
std::uint32_t release_of(T* o) {
  std::int64_t left = o->refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete o;
  return static_cast<std::uint32_t>(std::max<std::int64_t>(left, 0));
}
template <class T>
tresult query_of(T* o, const TUID& own, void* self, const std::uint8_t* iid, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  *obj = nullptr;
  if (iid == nullptr) return kInvalidArgument;
  if (!iid_equal(iid, kFUnknownIid) && !iid_equal(iid, own)) return kNoInterface;
  add_ref_of(*o);
  *obj = self;
  return kResultOk;
}

// ---- event list ----

struct EventList {
  const IEventListVtbl* vtbl = nullptr;
  std::atomic<std::int64_t> refs{1};
  std::mutex mutex;
  std::vector<Event> events;  // capacity fixed at creation
  std::size_t capacity = 0;
};
EventList* list_of(void* self) { return reinterpret_cast<EventList*>(self); }

const IEventListVtbl kEventListTable = {
    [](void* self, const std::uint8_t* iid, void** obj) {
      return query_of(list_of(self), kIEventListIid, self, iid, obj);
    },
    [](void* self) { return add_ref_of(*list_of(self)); },
    [](void* self) { return release_of(list_of(self)); },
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
      l->events.push_back(*e);  // within the reserved capacity
      return kResultOk;
    },
};

// ---- parameter changes ----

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

const IParamValueQueueVtbl kQueueTable = {
    [](void* self, const std::uint8_t* iid, void** obj) {
      return query_of(queue_of(self), kIParamValueQueueIid, self, iid, obj);
    },
    [](void* self) { return add_ref_of(*queue_of(self)); },
    [](void* self) { return release_of(queue_of(self)); },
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

struct ParameterChanges {
  const IParameterChangesVtbl* vtbl = nullptr;
  std::atomic<std::int64_t> refs{1};
  std::mutex mutex;
  std::vector<ValueQueue*> queues;  // each holds one reference owned here
  std::size_t in_use = 0;
  ~ParameterChanges() {
    for (ValueQueue* q : queues) release_of(q);
  }
};
ParameterChanges* changes_of(void* self) { return reinterpret_cast<ParameterChanges*>(self); }

const IParameterChangesVtbl kChangesTable = {
    [](void* self, const std::uint8_t* iid, void** obj) {
      return query_of(changes_of(self), kIParameterChangesIid, self, iid, obj);
    },
    [](void* self) { return add_ref_of(*changes_of(self)); },
    [](void* self) { return release_of(changes_of(self)); },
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
        std::lock_guard qlock(q->mutex);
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

}  // namespace vst3_host_core
