/*
 * Implements the two objects the host hands to a plug-in: an application object, which gives the
 * host's name and says which interfaces the host knows, and a component handler, which collects
 * edits and restart requests. The plug-in calls them through the guarded tables, and the host
 * reads the results through the component_handler functions. Edits wait in a list behind a mutex,
 * while restart flags and generation counters are atomics that can be read without it. Each object
 * is created with one reference, which its creator gives up through host_object_release.
 */
#include "vst3-host-core/host_objects.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <mutex>
#include <utility>

#include "vst3-abi/counted.hpp"
#include "vst3-abi/guarded.hpp"
#include "vst3-abi/text.hpp"

namespace vst3_host_core {

namespace {

// Every object is its interface slots, then the count, then its data.

// ---- host application ----

struct HostApplication {
  const vst3_abi::IHostApplicationVtbl* app_vtbl = nullptr;
  // An interface pointer is the address of its slot, so this object is known to plug-ins by two
  // addresses that share one count.
  const vst3_abi::IPlugInterfaceSupportVtbl* support_vtbl = nullptr;
  std::atomic<std::int64_t> refs{1};
  std::u16string name;
};

HostApplication* app_from(void* self) {
  // Either slot: tell them apart by the table they hold.
  extern const vst3_abi::IHostApplicationVtbl kAppTable;
  auto** slot = static_cast<const void**>(self);
  auto* probe = reinterpret_cast<char*>(self);
  // Anything that does not hold kAppTable is taken for the support slot, so a third interface
  // would need its own branch. With 8-byte pointers the support slot sits at offset 8, and going
  // back 8 bytes gives the object.
  std::size_t offset = *slot == &kAppTable ? offsetof(HostApplication, app_vtbl)
                                           : offsetof(HostApplication, support_vtbl);
  return reinterpret_cast<HostApplication*>(probe - offset);
}

// Both tables use this function, so a query through either slot can reach the other interface.
// What is handed out is a slot address, never the address of a copy, and the reference goes to the
// shared count.
vst3_abi::tresult app_query(void* self, const std::uint8_t* iid, void** obj) {
  HostApplication* app = app_from(self);
  return vst3_abi::answer_query(
      iid, obj,
      {{&vst3_abi::kIHostApplicationIid, &app->app_vtbl}, {&vst3_abi::kIPlugInterfaceSupportIid, &app->support_vtbl}},
      [app] { vst3_abi::add_ref_bounded(app->refs); });
}
std::uint32_t app_add_ref(void* self) { return vst3_abi::add_ref_bounded(app_from(self)->refs); }
std::uint32_t app_release(void* self) { return vst3_abi::release_and_delete(app_from(self)); }

vst3_abi::tresult app_get_name(void* self, vst3_abi::char16* out) {
  if (out == nullptr) return vst3_abi::kInvalidArgument;
  const std::u16string& name = app_from(self)->name;
  // The caller's buffer must hold 128 units. Zeroing them all and copying at most 127 keeps a
  // terminator: a name of 200 units arrives as its first 127 and a zero.
  std::fill_n(out, 128, u'\0');
  std::size_t n = std::min<std::size_t>(name.size(), 127);
  std::copy_n(name.begin(), n, out);
  return vst3_abi::kResultOk;
}
vst3_abi::tresult app_create_instance(void*, const std::uint8_t*, const std::uint8_t*, void** obj) {
  // Nulled before failing, so the caller does not go on with a stale pointer.
  if (obj != nullptr) *obj = nullptr;
  return vst3_abi::kNotImplemented;
}
// The list names interfaces a plug-in implements and the host may call, not those of the host's
// own objects. An unlisted id is an ordinary "no", kResultFalse, and only a null id is an error.
vst3_abi::tresult supported(void*, const std::uint8_t* iid) {
  if (iid == nullptr) return vst3_abi::kInvalidArgument;
  for (const vst3_abi::TUID* known :
       {&vst3_abi::kIComponentIid, &vst3_abi::kIAudioProcessorIid, &vst3_abi::kIEditControllerIid,
        &vst3_abi::kIConnectionPointIid, &vst3_abi::kIUnitInfoIid, &vst3_abi::kIProgramListDataIid,
        &vst3_abi::kIMidiMappingIid, &vst3_abi::kIMidiMapping2Iid}) {
    if (vst3_abi::iid_equal(iid, *known)) return vst3_abi::kResultOk;
  }
  return vst3_abi::kResultFalse;
}

const vst3_abi::IPlugInterfaceSupportVtbl kSupportTable = {
    vst3_abi::entry<"IPlugInterfaceSupport::queryInterface", app_query>,
    vst3_abi::entry<"IPlugInterfaceSupport::addRef", app_add_ref>,
    vst3_abi::entry<"IPlugInterfaceSupport::release", app_release>,
    vst3_abi::entry<"IPlugInterfaceSupport::isPlugInterfaceSupported", supported>,
};

// ---- component handler ----

struct ComponentHandler {
  const vst3_abi::IComponentHandlerVtbl* vtbl = nullptr;
  std::atomic<std::int64_t> refs{1};
  std::mutex mutex;
  // Oldest first, guarded by the mutex.
  std::vector<PendingEdit> edits;
  // Bits gather here until the host takes or clears them, so repeated requests merge into one.
  std::atomic<std::uint32_t> restart_flags{0};
  // Counters rather than flags: whoever remembered an earlier number can tell that something
  // changed, even after the flags were cleared.
  std::atomic<std::uint32_t> io_generation{0};
  std::atomic<std::uint32_t> midi_mapping_generation{0};
};
ComponentHandler* handler_from(void* self) {
  return reinterpret_cast<ComponentHandler*>(static_cast<char*>(self) -
                                             offsetof(ComponentHandler, vtbl));
}

vst3_abi::tresult handler_query(void* self, const std::uint8_t* iid, void** obj) {
  return vst3_abi::answer_query(handler_from(self), self, vst3_abi::kIComponentHandlerIid, iid, obj);
}
std::uint32_t handler_add_ref(void* self) { return vst3_abi::add_ref_bounded(handler_from(self)->refs); }
std::uint32_t handler_release(void* self) { return vst3_abi::release_and_delete(handler_from(self)); }
// Serves both beginEdit and endEdit: the bounds of a gesture are not recorded, only the values in
// between.
vst3_abi::tresult handler_edit_mark(void*, vst3_abi::ParamID) { return vst3_abi::kResultOk; }
vst3_abi::tresult handler_perform(void* self, vst3_abi::ParamID id, vst3_abi::ParamValue value) {
  // Must come before the clamp, which would let NaN through.
  if (!std::isfinite(value)) return vst3_abi::kInvalidArgument;
  ComponentHandler* h = handler_from(self);
  std::lock_guard lock(h->mutex);
  // Beyond the limit, or when memory runs out, the edit is dropped and the plug-in still gets
  // kResultOk.
  if (h->edits.size() < kPendingEditLimit) {
    try {
      h->edits.push_back({std::clamp(value, 0.0, 1.0), id});
    } catch (const std::bad_alloc&) {
    }
  }
  return vst3_abi::kResultOk;
}
vst3_abi::tresult handler_restart(void* self, std::int32_t flags) {
  ComponentHandler* h = handler_from(self);
  auto bits = static_cast<std::uint32_t>(flags);
  // The counters move before the flags are set, so a host thread that sees the flags also sees the
  // new generations. Flags 0x2 move both counters, 0x20 only the MIDI one, 0x8 neither.
  if ((bits & 3u) != 0) h->io_generation.fetch_add(1, std::memory_order_acq_rel);
  if ((bits & 0x23u) != 0) h->midi_mapping_generation.fetch_add(1, std::memory_order_acq_rel);
  h->restart_flags.fetch_or(bits, std::memory_order_acq_rel);
  return vst3_abi::kResultOk;
}
const vst3_abi::IComponentHandlerVtbl kHandlerTable = {
    vst3_abi::entry<"IComponentHandler::queryInterface", handler_query>,
    vst3_abi::entry<"IComponentHandler::addRef", handler_add_ref>,
    vst3_abi::entry<"IComponentHandler::release", handler_release>,
    vst3_abi::entry<"IComponentHandler::beginEdit", handler_edit_mark>,
    vst3_abi::entry<"IComponentHandler::performEdit", handler_perform>,
    vst3_abi::entry<"IComponentHandler::endEdit", handler_edit_mark>,
    vst3_abi::entry<"IComponentHandler::restartComponent", handler_restart>,
};

}  // namespace

namespace {
// Defined this far down because its entries need the functions above, while app_from needs its
// address earlier.
extern const vst3_abi::IHostApplicationVtbl kAppTable;
const vst3_abi::IHostApplicationVtbl kAppTable = {
    vst3_abi::entry<"IHostApplication::queryInterface", app_query>,
    vst3_abi::entry<"IHostApplication::addRef", app_add_ref>,
    vst3_abi::entry<"IHostApplication::release", app_release>,
    vst3_abi::entry<"IHostApplication::getName", app_get_name>,
    vst3_abi::entry<"IHostApplication::createInstance", app_create_instance>,
};
}  // namespace

void* host_application_new(const std::string& name) {
  auto* app = new HostApplication();
  app->app_vtbl = &kAppTable;
  app->support_vtbl = &kSupportTable;
  app->name = vst3_abi::utf16_from_utf8(name);
  return &app->app_vtbl;
}

void* host_component_handler_new() {
  auto* h = new ComponentHandler();
  h->vtbl = &kHandlerTable;
  // Lets the first 64 edits in without allocating. component_handler_take_edits gives this storage
  // away with the list.
  h->edits.reserve(64);
  return &h->vtbl;
}

std::vector<PendingEdit> component_handler_take_edits(void* handler) {
  ComponentHandler* h = handler_from(handler);
  std::lock_guard lock(h->mutex);
  return std::exchange(h->edits, {});
}
// Never waits: if the mutex is taken, the edits stay for a later call.
void component_handler_try_take_edits(void* handler, std::vector<PendingEdit>& into,
                                      std::size_t max) noexcept {
  ComponentHandler* h = handler_from(handler);
  std::unique_lock lock(h->mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  // Only the spare capacity of `into` is used, so the insert cannot reallocate. With capacity 256,
  // size 250, max 16 and 40 edits pending, 6 move over and 34 stay, in order.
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
// Used with component_handler_edit_count: count first, then cut back to that number to drop what
// came later. A list that is already shorter is left alone.
void component_handler_truncate_edits(void* handler, std::size_t keep) {
  ComponentHandler* h = handler_from(handler);
  std::lock_guard lock(h->mutex);
  if (h->edits.size() > keep) h->edits.resize(keep);
}
std::uint32_t component_handler_midi_generation(void* handler) {
  return handler_from(handler)->midi_mapping_generation.load(std::memory_order_acquire);
}
// Moves the generation without setting a restart flag, so the host can mark its own preparation as
// outdated.
void component_handler_bump_io_generation(void* handler) {
  handler_from(handler)->io_generation.fetch_add(1, std::memory_order_acq_rel);
}
void component_handler_bump_midi_generation(void* handler) {
  handler_from(handler)->midi_mapping_generation.fetch_add(1, std::memory_order_acq_rel);
}
void component_handler_set_flags(void* handler, std::uint32_t flags) {
  handler_from(handler)->restart_flags.fetch_or(flags, std::memory_order_acq_rel);
}
// Reads and clears in one step, so two callers cannot both take the same bit. With 0xA set, taking
// 0x8 returns true and leaves 0x2.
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
// Gives up one reference; an object the plug-in still holds lives on.
void host_object_release(void* object) { vst3_abi::release_interface(object); }

}  // namespace vst3_host_core
