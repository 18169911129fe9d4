#include "vst3-host-core/host_events.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "vst3-abi/counted.hpp"
#include "vst3-abi/guarded.hpp"
#include "vst3-abi/vst3_abi.hpp"

namespace vst3_host_core {

namespace {

// Orders events by sample offset, equal offsets keeping their list order, without
// allocating (std::stable_sort takes a buffer): binary insertion, each event rotated into
// place. Lists hold at most a few hundred events and usually arrive nearly in order.
void sort_by_offset(std::span<vst3_abi::Event> events) noexcept {
  auto by_offset = [](std::int32_t x, const vst3_abi::Event& e) { return x < e.sampleOffset; };
  for (auto it = events.begin(); it != events.end(); ++it) {
    auto at = std::upper_bound(events.begin(), it, it->sampleOffset, by_offset);
    std::rotate(at, it, it + 1);
  }
}

// ---- event list ----

// The plug-in reads and adds events on its processing thread, so no call of the list takes
// a lock. Events sit in slots of fixed room, each guarded by a stamp: odd while the slot is
// written, 2 g + 2 once it holds an event of generation g (a clear starts the next
// generation). Adding reserves a slot with one compare-and-swap on `reserved`, writes it,
// then moves `published` (the readable prefix) past every finished slot; the writer of an
// earlier slot moves it on when it finishes later. Both counters carry the generation in
// their high half, so a clear is two stores and a writer of the cleared generation never
// publishes into the next. The words of an event are atomics and a reader checks the
// stamp around its copy, so a plug-in calling from another thread, even during a clear,
// meets no data race: it gets an event that was whole when it was read, or an error.
constexpr std::size_t kEventWords = sizeof(vst3_abi::Event) / sizeof(std::uint64_t);
static_assert(sizeof(vst3_abi::Event) % sizeof(std::uint64_t) == 0 && std::is_trivially_copyable_v<vst3_abi::Event>);

struct EventSlot {
  std::atomic<std::uint64_t> stamp{0};
  std::array<std::atomic<std::uint64_t>, kEventWords> words{};
};

constexpr std::uint64_t kCountMask = 0xFFFFFFFFu;
constexpr std::uint64_t ready_stamp(std::uint64_t generation) noexcept { return 2 * generation + 2; }

struct EventList {
  const vst3_abi::IEventListVtbl* vtbl = nullptr;
  std::atomic<std::int64_t> refs{1};
  std::unique_ptr<EventSlot[]> slots;
  std::size_t capacity = 0;                 // below 2^32
  std::atomic<std::uint64_t> reserved{0};   // generation << 32 | slots handed out
  std::atomic<std::uint64_t> published{0};  // generation << 32 | events readable
  std::vector<vst3_abi::Event> scratch;     // the host's sort, between process calls; capacity reserved

  std::size_t count() const noexcept {
    return std::min<std::size_t>(published.load(std::memory_order_acquire) & kCountMask, capacity);
  }

  // Appends when there is room; false when the list is full.
  bool append(const vst3_abi::Event& e) noexcept {
    std::uint64_t r = reserved.load(std::memory_order_acquire);
    do {
      if ((r & kCountMask) >= capacity) return false;
    } while (!reserved.compare_exchange_weak(r, r + 1, std::memory_order_acq_rel, std::memory_order_acquire));
    const std::uint64_t generation = r >> 32;
    write_slot(slots[r & kCountMask], e, generation);
    publish(generation);
    return true;
  }

  static void write_slot(EventSlot& slot, const vst3_abi::Event& e, std::uint64_t generation) noexcept {
    std::array<std::uint64_t, kEventWords> words;
    std::memcpy(words.data(), &e, sizeof(vst3_abi::Event));
    slot.stamp.store(2 * generation + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t i = 0; i < kEventWords; ++i) {
      slot.words[i].store(words[i], std::memory_order_relaxed);
    }
    // Sequentially consistent, like the loads in publish: of two writers finishing at
    // once, one sees the other's slot ready, so no finished event stays unpublished.
    slot.stamp.store(ready_stamp(generation), std::memory_order_seq_cst);
  }

  void publish(std::uint64_t generation) noexcept {
    std::uint64_t p = published.load(std::memory_order_seq_cst);
    for (;;) {
      if ((p >> 32) != generation) return;  // cleared meanwhile
      const std::uint64_t next = p & kCountMask;
      if (next >= capacity) return;
      if (slots[next].stamp.load(std::memory_order_seq_cst) != ready_stamp(generation)) return;
      if (published.compare_exchange_weak(p, p + 1, std::memory_order_seq_cst)) ++p;
    }
  }

  // A copy of event `index` when it is readable now.
  std::optional<vst3_abi::Event> read(std::size_t index) const noexcept {
    const std::uint64_t p = published.load(std::memory_order_acquire);
    if (index >= std::min<std::size_t>(p & kCountMask, capacity)) return std::nullopt;
    const EventSlot& slot = slots[index];
    const std::uint64_t before = slot.stamp.load(std::memory_order_acquire);
    if (before != ready_stamp(p >> 32)) return std::nullopt;  // cleared and refilled meanwhile
    std::array<std::uint64_t, kEventWords> words;
    for (std::size_t i = 0; i < kEventWords; ++i) {
      words[i] = slot.words[i].load(std::memory_order_relaxed);
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.stamp.load(std::memory_order_relaxed) != before) return std::nullopt;
    vst3_abi::Event e;
    std::memcpy(&e, words.data(), sizeof(vst3_abi::Event));
    return e;
  }

  void clear() noexcept {
    const std::uint64_t next = ((reserved.load(std::memory_order_relaxed) >> 32) + 1) << 32;
    reserved.store(next, std::memory_order_seq_cst);
    published.store(next, std::memory_order_seq_cst);
  }

  // Orders the events by offset (ties in list order). Host side, between process calls.
  void sort() noexcept {
    const std::uint64_t p = published.load(std::memory_order_acquire);
    scratch.clear();
    for (std::size_t i = 0; i < std::min<std::size_t>(p & kCountMask, capacity); ++i) {
      if (auto e = read(i)) scratch.push_back(*e);  // within the reserved capacity
    }
    sort_by_offset(scratch);
    for (std::size_t i = 0; i < scratch.size(); ++i) write_slot(slots[i], scratch[i], p >> 32);
  }
};
EventList* list_of(void* self) { return reinterpret_cast<EventList*>(self); }

// Each object's method bodies (`k...Calls`); plug-ins reach them only through the guarded
// table after them, so nothing thrown inside unwinds into the plug-in.
constexpr vst3_abi::IEventListVtbl kEventListCalls = {
    [](void* self, const std::uint8_t* iid, void** obj) {
      return vst3_abi::answer_query(list_of(self), self, vst3_abi::kIEventListIid, iid, obj);
    },
    [](void* self) { return vst3_abi::add_ref_bounded(list_of(self)->refs); },
    [](void* self) { return vst3_abi::release_and_delete(list_of(self)); },
    [](void* self) -> std::int32_t { return static_cast<std::int32_t>(list_of(self)->count()); },
    [](void* self, std::int32_t index, vst3_abi::Event* e) -> vst3_abi::tresult {
      if (e == nullptr || index < 0) return vst3_abi::kInvalidArgument;
      const std::optional<vst3_abi::Event> got = list_of(self)->read(static_cast<std::size_t>(index));
      if (!got) return vst3_abi::kInvalidArgument;
      *e = *got;
      return vst3_abi::kResultOk;
    },
    [](void* self, vst3_abi::Event* e) -> vst3_abi::tresult {
      if (e == nullptr) return vst3_abi::kInvalidArgument;
      return list_of(self)->append(*e) ? vst3_abi::kResultOk : vst3_abi::kOutOfMemory;
    },
};
const vst3_abi::IEventListVtbl kEventListTable = {
    vst3_abi::entry<"IEventList::queryInterface", kEventListCalls.queryInterface>,
    vst3_abi::entry<"IEventList::addRef", kEventListCalls.addRef>,
    vst3_abi::entry<"IEventList::release", kEventListCalls.release>,
    vst3_abi::entry<"IEventList::getEventCount", kEventListCalls.getEventCount, 0>,
    vst3_abi::entry<"IEventList::getEvent", kEventListCalls.getEvent>,
    vst3_abi::entry<"IEventList::addEvent", kEventListCalls.addEvent>,
};

// ---- parameter changes ----

// The plug-in may call a queue from any thread, so its points sit behind its own mutex. Its
// id is written only by the owning changes object with both mutexes held: a scan under the
// changes' mutex reads ids without locking every queue.
struct ValueQueue {
  const vst3_abi::IParamValueQueueVtbl* vtbl = nullptr;
  std::atomic<std::int64_t> refs{1};
  std::mutex mutex;
  vst3_abi::ParamID id = 0;
  std::int32_t count = 0;
  std::int32_t offsets[kQueuePointLimit] = {};
  double values[kQueuePointLimit] = {};
};
ValueQueue* queue_of(void* self) { return reinterpret_cast<ValueQueue*>(self); }

constexpr vst3_abi::IParamValueQueueVtbl kQueueCalls = {
    [](void* self, const std::uint8_t* iid, void** obj) {
      return vst3_abi::answer_query(queue_of(self), self, vst3_abi::kIParamValueQueueIid, iid, obj);
    },
    [](void* self) { return vst3_abi::add_ref_bounded(queue_of(self)->refs); },
    [](void* self) { return vst3_abi::release_and_delete(queue_of(self)); },
    [](void* self) -> vst3_abi::ParamID {
      ValueQueue* q = queue_of(self);
      std::lock_guard lock(q->mutex);
      return q->id;
    },
    [](void* self) -> std::int32_t {
      ValueQueue* q = queue_of(self);
      std::lock_guard lock(q->mutex);
      return q->count;
    },
    [](void* self, std::int32_t index, std::int32_t* offset, vst3_abi::ParamValue* value) -> vst3_abi::tresult {
      if (offset == nullptr || value == nullptr || index < 0) return vst3_abi::kInvalidArgument;
      ValueQueue* q = queue_of(self);
      std::lock_guard lock(q->mutex);
      if (index >= q->count) return vst3_abi::kInvalidArgument;
      *offset = q->offsets[index];
      *value = q->values[index];
      return vst3_abi::kResultOk;
    },
    [](void* self, std::int32_t offset, vst3_abi::ParamValue value, std::int32_t* index) -> vst3_abi::tresult {
      ValueQueue* q = queue_of(self);
      std::lock_guard lock(q->mutex);
      if (q->count >= kQueuePointLimit) return vst3_abi::kOutOfMemory;
      q->offsets[q->count] = std::max(offset, 0);
      q->values[q->count] = value;
      if (index != nullptr) *index = q->count;
      ++q->count;
      return vst3_abi::kResultOk;
    },
};
const vst3_abi::IParamValueQueueVtbl kQueueTable = {
    vst3_abi::entry<"IParamValueQueue::queryInterface", kQueueCalls.queryInterface>,
    vst3_abi::entry<"IParamValueQueue::addRef", kQueueCalls.addRef>,
    vst3_abi::entry<"IParamValueQueue::release", kQueueCalls.release>,
    vst3_abi::entry<"IParamValueQueue::getParameterId", kQueueCalls.getParameterId>,
    vst3_abi::entry<"IParamValueQueue::getPointCount", kQueueCalls.getPointCount, 0>,
    vst3_abi::entry<"IParamValueQueue::getPoint", kQueueCalls.getPoint>,
    vst3_abi::entry<"IParamValueQueue::addPoint", kQueueCalls.addPoint>,
};

struct ParameterChanges {
  const vst3_abi::IParameterChangesVtbl* vtbl = nullptr;
  std::atomic<std::int64_t> refs{1};
  std::mutex mutex;
  std::vector<ValueQueue*> queues;  // made at creation, never changed; one reference each
  std::size_t in_use = 0;
  ~ParameterChanges() {
    for (ValueQueue* q : queues) vst3_abi::release_and_delete(q);
  }
};
ParameterChanges* changes_of(void* self) { return reinterpret_cast<ParameterChanges*>(self); }

constexpr vst3_abi::IParameterChangesVtbl kChangesCalls = {
    [](void* self, const std::uint8_t* iid, void** obj) {
      return vst3_abi::answer_query(changes_of(self), self, vst3_abi::kIParameterChangesIid, iid, obj);
    },
    [](void* self) { return vst3_abi::add_ref_bounded(changes_of(self)->refs); },
    [](void* self) { return vst3_abi::release_and_delete(changes_of(self)); },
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
    [](void* self, const vst3_abi::ParamID* id, std::int32_t* index) -> void* {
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
const vst3_abi::IParameterChangesVtbl kChangesTable = {
    vst3_abi::entry<"IParameterChanges::queryInterface", kChangesCalls.queryInterface>,
    vst3_abi::entry<"IParameterChanges::addRef", kChangesCalls.addRef>,
    vst3_abi::entry<"IParameterChanges::release", kChangesCalls.release>,
    vst3_abi::entry<"IParameterChanges::getParameterCount", kChangesCalls.getParameterCount, 0>,
    vst3_abi::entry<"IParameterChanges::getParameterData", kChangesCalls.getParameterData>,
    vst3_abi::entry<"IParameterChanges::addParameterData", kChangesCalls.addParameterData>,
};

}  // namespace

void* host_event_list_new(std::size_t capacity) {
  auto* l = new EventList();
  l->vtbl = &kEventListTable;
  l->capacity = std::min<std::size_t>(capacity, kCountMask);
  l->slots = std::make_unique<EventSlot[]>(l->capacity);
  l->scratch.reserve(l->capacity);
  return l;
}
void clear_event_list(void* list) noexcept { list_of(list)->clear(); }
void* events_for_process(void* list) noexcept { return list_of(list)->count() == 0 ? nullptr : list; }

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

std::size_t event_list_count(void* list) noexcept { return list_of(list)->count(); }

std::expected<void, HostError> add_note_events(void* list, std::span<const NoteEvent> notes,
                                               std::size_t frames, std::size_t start, std::size_t end,
                                               const NotePositionFn& position) {
  clear_event_list(list);
  EventList* l = list_of(list);
  const std::int64_t last = frames == 0 ? 0 : static_cast<std::int64_t>(frames - 1);
  for (const NoteEvent& note : notes) {
    auto p = static_cast<std::size_t>(std::clamp<std::int64_t>(note.position, 0, last));
    if (p < start || p >= end) continue;
    vst3_abi::Event e{};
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
      e.flags = vst3_abi::kIsLive;
    }
    const float velocity = std::isnan(note.velocity) ? 0.0f : std::clamp(note.velocity, 0.0f, 1.0f);
    if (note.note_off) {
      e.type = vst3_abi::kNoteOffEvent;
      e.noteOff = {note.channel, note.pitch, velocity, note.note_id, 0.0f};
    } else {
      e.type = vst3_abi::kNoteOnEvent;
      e.noteOn = {note.channel, note.pitch, 0.0f, velocity, 0, note.note_id};
    }
    (void)l->append(e);  // a full list drops the note
  }
  return {};
}

std::expected<void, HostError> add_routed_events(void* list, std::span<const RoutedEvent> events,
                                                 std::size_t start, std::size_t end) {
  auto by_offset = [](const RoutedEvent& e, std::int64_t x) { return e.offset < x; };
  auto first = std::lower_bound(events.begin(), events.end(), static_cast<std::int64_t>(start), by_offset);
  auto last = std::lower_bound(first, events.end(), static_cast<std::int64_t>(end), by_offset);
  EventList* l = list_of(list);
  const auto count = static_cast<std::size_t>(last - first);
  const std::size_t taken =
      std::min<std::size_t>(l->reserved.load(std::memory_order_acquire) & kCountMask, l->capacity);
  if (l->capacity - taken < count) return std::unexpected(HostError::simple(HostErrorKind::EventInputStorageExceeded));
  for (auto it = first; it != last; ++it) {
    vst3_abi::Event e = it->event;
    e.sampleOffset = static_cast<std::int32_t>(it->offset - static_cast<std::int64_t>(start));
    (void)l->append(e);
  }
  l->sort();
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
