#include "vst3-host-core/host_objects.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <mutex>
#include <utility>

namespace vst3_host_core {

namespace {

using namespace vst3_abi;

// Every object is its interface slots, then the count, then its data.
template <class T>
std::uint32_t add_ref_of(T& o) {
  std::int64_t now = o.refs.load(std::memory_order_relaxed);
  // A runaway count is refused instead of aborting the host.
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

// ---- host application ----

struct HostApplication {
  const IHostApplicationVtbl* app_vtbl = nullptr;
  const IPlugInterfaceSupportVtbl* support_vtbl = nullptr;
  std::atomic<std::int64_t> refs{1};
  std::u16string name;
};

HostApplication* app_from(void* self) {
  // Either slot: tell them apart by the table they hold.
  extern const IHostApplicationVtbl kAppTable;
  auto** slot = static_cast<const void**>(self);
  auto* probe = reinterpret_cast<char*>(self);
  std::size_t offset = *slot == &kAppTable ? offsetof(HostApplication, app_vtbl)
                                           : offsetof(HostApplication, support_vtbl);
  return reinterpret_cast<HostApplication*>(probe - offset);
}

tresult app_query(void* self, const std::uint8_t* iid, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  *obj = nullptr;
  if (iid == nullptr) return kInvalidArgument;
  HostApplication* app = app_from(self);
  if (iid_equal(iid, kFUnknownIid) || iid_equal(iid, kIHostApplicationIid)) {
    *obj = &app->app_vtbl;
  } else if (iid_equal(iid, kIPlugInterfaceSupportIid)) {
    *obj = &app->support_vtbl;
  } else {
    return kNoInterface;
  }
  add_ref_of(*app);
  return kResultOk;
}
std::uint32_t app_add_ref(void* self) { return add_ref_of(*app_from(self)); }
std::uint32_t app_release(void* self) { return release_of(app_from(self)); }

tresult app_get_name(void* self, char16* out) {
  if (out == nullptr) return kInvalidArgument;
  const std::u16string& name = app_from(self)->name;
  std::fill_n(out, 128, u'\0');
  std::size_t n = std::min<std::size_t>(name.size(), 127);
  std::copy_n(name.begin(), n, out);
  return kResultOk;
}
tresult app_create_instance(void*, const std::uint8_t*, const std::uint8_t*, void** obj) {
  if (obj != nullptr) *obj = nullptr;
  return kNotImplemented;
}
tresult supported(void*, const std::uint8_t* iid) {
  if (iid == nullptr) return kInvalidArgument;
  for (const TUID* known : {&kIComponentIid, &kIAudioProcessorIid, &kIEditControllerIid,
                            &kIConnectionPointIid, &kIUnitInfoIid, &kIProgramListDataIid,
                            &kIMidiMappingIid, &kIMidiMapping2Iid}) {
    if (iid_equal(iid, *known)) return kResultOk;
  }
  return kResultFalse;
}

const IPlugInterfaceSupportVtbl kSupportTable = {app_query, app_add_ref, app_release, supported};

// ---- component handler ----

struct ComponentHandler {
  const IComponentHandlerVtbl* vtbl = nullptr;
  std::atomic<std::int64_t> refs{1};
  std::mutex mutex;
  std::vector<PendingEdit> edits;
  std::atomic<std::uint32_t> restart_flags{0};
  std::atomic<std::uint32_t> io_generation{0};
  std::atomic<std::uint32_t> midi_mapping_generation{0};
};
ComponentHandler* handler_from(void* self) {
  return reinterpret_cast<ComponentHandler*>(static_cast<char*>(self) -
                                             offsetof(ComponentHandler, vtbl));
}

tresult handler_query(void* self, const std::uint8_t* iid, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  *obj = nullptr;
  if (iid == nullptr) return kInvalidArgument;
  if (!iid_equal(iid, kFUnknownIid) && !iid_equal(iid, kIComponentHandlerIid)) return kNoInterface;
  add_ref_of(*handler_from(self));
  *obj = self;
  return kResultOk;
}
std::uint32_t handler_add_ref(void* self) { return add_ref_of(*handler_from(self)); }
std::uint32_t handler_release(void* self) { return release_of(handler_from(self)); }
tresult handler_edit_mark(void*, ParamID) { return kResultOk; }
tresult handler_perform(void* self, ParamID id, ParamValue value) {
  if (!std::isfinite(value)) return kInvalidArgument;
  ComponentHandler* h = handler_from(self);
  std::lock_guard lock(h->mutex);
  if (h->edits.size() < kPendingEditLimit) {
    try {
      h->edits.push_back({std::clamp(value, 0.0, 1.0), id});
    } catch (const std::bad_alloc&) {
    }
  }
  return kResultOk;
}
tresult handler_restart(void* self, std::int32_t flags) {
  ComponentHandler* h = handler_from(self);
  auto bits = static_cast<std::uint32_t>(flags);
  if ((bits & 3u) != 0) h->io_generation.fetch_add(1, std::memory_order_acq_rel);
  if ((bits & 0x23u) != 0) h->midi_mapping_generation.fetch_add(1, std::memory_order_acq_rel);
  h->restart_flags.fetch_or(bits, std::memory_order_acq_rel);
  return kResultOk;
}
const IComponentHandlerVtbl kHandlerTable = {handler_query, handler_add_ref, handler_release,
                                              handler_edit_mark, handler_perform,
                                              handler_edit_mark, handler_restart};

}  // namespace

namespace {
extern const IHostApplicationVtbl kAppTable;
const IHostApplicationVtbl kAppTable = {app_query, app_add_ref, app_release, app_get_name,
                                        app_create_instance};
}  // namespace

void* host_application_new(const std::string& name) {
  auto* app = new HostApplication();
  app->app_vtbl = &kAppTable;
  app->support_vtbl = &kSupportTable;
  // The name is ASCII or UTF-8; decode the common BMP subset plainly.
  for (std::size_t i = 0; i < name.size();) {
    auto c = static_cast<unsigned char>(name[i]);
    char32_t cp = c;
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (len > 1 && i + len <= name.size()) {
      cp = c & (0x7F >> len);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3F);
    } else if (len > 1) {
      cp = 0xFFFD;
      len = name.size() - i;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      app->name += static_cast<char16_t>(0xD800 + (cp >> 10));
      app->name += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      app->name += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return &app->app_vtbl;
}

void* host_component_handler_new() {
  auto* h = new ComponentHandler();
  h->vtbl = &kHandlerTable;
  h->edits.reserve(64);
  return &h->vtbl;
}

std::vector<PendingEdit> component_handler_take_edits(void* handler) {
  ComponentHandler* h = handler_from(handler);
  std::lock_guard lock(h->mutex);
  return std::exchange(h->edits, {});
}
void component_handler_try_take_edits(void* handler, std::vector<PendingEdit>& into,
                                      std::size_t max) noexcept {
  ComponentHandler* h = handler_from(handler);
  std::unique_lock lock(h->mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  std::size_t room = into.capacity() - into.size();
  std::size_t n = std::min({room, max, h->edits.size()});
  into.insert(into.end(), h->edits.begin(), h->edits.begin() + static_cast<std::ptrdiff_t>(n));
  h->edits.erase(h->edits.begin(), h->edits.begin() + static_cast<std::ptrdiff_t>(n));
}
std::size_t component_handler_edit_count(void* handler) {
  ComponentHandler* h = handler_from(handler);
  std::lock_guard lock(h->mutex);
  return h->edits.size();
}
void component_handler_truncate_edits(void* handler, std::size_t keep) {
  ComponentHandler* h = handler_from(handler);
  std::lock_guard lock(h->mutex);
  if (h->edits.size() > keep) h->edits.resize(keep);
}
std::uint32_t component_handler_midi_generation(void* handler) {
  return handler_from(handler)->midi_mapping_generation.load(std::memory_order_acquire);
}
void component_handler_bump_io_generation(void* handler) {
  handler_from(handler)->io_generation.fetch_add(1, std::memory_order_acq_rel);
}
void component_handler_bump_midi_generation(void* handler) {
  handler_from(handler)->midi_mapping_generation.fetch_add(1, std::memory_order_acq_rel);
}
void component_handler_set_flags(void* handler, std::uint32_t flags) {
  handler_from(handler)->restart_flags.fetch_or(flags, std::memory_order_acq_rel);
}
bool component_handler_take_flags(void* handler, std::uint32_t flags) {
  return (handler_from(handler)->restart_flags.fetch_and(~flags, std::memory_order_acq_rel) & flags) != 0;
}
std::uint32_t component_handler_restart_flags(void* handler) {
  return handler_from(handler)->restart_flags.load(std::memory_order_acquire);
}
std::uint32_t component_handler_io_generation(void* handler) {
  return handler_from(handler)->io_generation.load(std::memory_order_acquire);
}
void component_handler_clear_flags(void* handler, std::uint32_t flags) {
  handler_from(handler)->restart_flags.fetch_and(~flags, std::memory_order_acq_rel);
}
void host_object_release(void* object) {
  if (object != nullptr) table_of<FUnknownVtbl>(object).release(object);
}

}  // namespace vst3_host_core
