// Reference counting for the interface objects we implement: each object keeps one 64-bit
// count after its table pointers. addRef refuses to go past a ceiling instead of wrapping,
// so a plug-in that leaks references cannot take the other side down; release hands the
// new count back for the caller to free the object at zero.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <initializer_list>

#include "vst3-abi/ids.hpp"
#include "vst3-abi/method_tables.hpp"

namespace vst3_abi {

inline constexpr std::int64_t kRefCountCeiling = INT32_MAX;

// The new count, or the ceiling when the reference was refused.
inline std::uint32_t add_ref_bounded(std::atomic<std::int64_t>& refs,
                                     std::int64_t ceiling = kRefCountCeiling) noexcept {
  std::int64_t now = refs.load(std::memory_order_relaxed);
  while (now < ceiling && !refs.compare_exchange_weak(now, now + 1, std::memory_order_relaxed)) {
  }
  const std::int64_t count = std::min(now, ceiling - 1) + 1;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(count, UINT32_MAX));
}

// The count left after dropping one reference; the object goes when it is 0.
inline std::int64_t drop_ref(std::atomic<std::int64_t>& refs) noexcept {
  return refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
}

// What release returns for the count left.
inline std::uint32_t release_result(std::int64_t left) noexcept {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(left, 0, UINT32_MAX));
}

// release for an object that needs nothing but its destructor.
template <class T>
std::uint32_t release_and_delete(T* object) noexcept {
  const std::int64_t left = drop_ref(object->refs);
  if (left == 0) delete object;
  return release_result(left);
}

// One interface an object answers: its id and the table pointer handed out for it.
struct InterfaceSlot {
  const TUID* iid;
  void* slot;
};

// queryInterface over a fixed list of interfaces; FUnknown answers with the first slot.
// A found interface gets a reference through add_ref.
template <class AddRef>
tresult answer_query(const std::uint8_t* iid, void** obj, std::initializer_list<InterfaceSlot> slots,
                     AddRef&& add_ref) {
  if (obj == nullptr) return kInvalidArgument;
  *obj = nullptr;
  if (iid == nullptr) return kInvalidArgument;
  void* found = nullptr;
  if (iid_equal(iid, kFUnknownIid) && slots.size() > 0) found = slots.begin()->slot;
  for (const InterfaceSlot& s : slots) {
    if (found == nullptr && iid_equal(iid, *s.iid)) found = s.slot;
  }
  if (found == nullptr) return kNoInterface;
  add_ref();
  *obj = found;
  return kResultOk;
}

// The same for an object with one interface and a `refs` count.
template <class T>
tresult answer_query(T* object, void* self, const TUID& own, const std::uint8_t* iid, void** obj) {
  return answer_query(iid, obj, {{&own, self}}, [object] { add_ref_bounded(object->refs); });
}

// The other side's objects: the interface `iid` of `object` with a reference added, or null
// when the object is null or does not answer it.
inline void* query_interface(void* object, const TUID& iid) {
  if (object == nullptr) return nullptr;
  void* out = nullptr;
  if (table_of<FUnknownVtbl>(object).queryInterface(object, iid.data(), &out) != kResultOk) return nullptr;
  return out;
}
inline void release_interface(void* object) {
  if (object != nullptr) table_of<FUnknownVtbl>(object).release(object);
}

}  // namespace vst3_abi
