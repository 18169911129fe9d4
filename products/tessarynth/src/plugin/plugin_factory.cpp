/*
 * Implements the VST3 class factory through which a host finds and creates the one plug-in class
 * offered here. The host calls through a table of plain functions, each given the factory as an
 * untyped pointer, and reference counting decides when the factory is deleted. Creating an
 * instance also writes out failures caught earlier at the interface. The editor's view constructor
 * is kept here too, installed separately from the factory.
 */
#include "tessarynth/plugin/plugin_factory.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "sync-core/checked.hpp"
#include "tessarynth/plugin/plugin_instance.hpp"
#include "tessarynth/plugin/text_fields.hpp"
#include "vst3-abi/guarded.hpp"
#include "vst3-abi/vst3_abi.hpp"

namespace tessarynth {

namespace v = ::vst3_abi;

namespace {

// Stays null until install_view_constructor runs, so a caller of view_constructor must be ready
// for null.
std::atomic<ViewConstructor> g_view_constructor{nullptr};

constexpr const char* kVendor = "Ostrel Software";
constexpr const char* kUrl = "https://www.ostrel.example";

// The table pointer has to stay the first member: the host treats the object's address as a
// pointer to a function table. The count starts at 1 for whoever called new_plugin_factory.
struct PluginFactory {
  const v::IPluginFactory2Vtbl* table;
  std::atomic<std::int64_t> references{1};
};

PluginFactory* factory_of(void* self) { return static_cast<PluginFactory*>(self); }

v::tresult factory_query_interface(void* self, const std::uint8_t* iid, void** obj) {
  if (obj == nullptr) return v::kInvalidArgument;
  *obj = nullptr;
  if (iid == nullptr) return v::kInvalidArgument;
  // One table serves all three interfaces, because IPluginFactory2 extends IPluginFactory, which
  // extends FUnknown. The same pointer can therefore be returned for each.
  if (v::iid_equal(iid, v::kFUnknownIid) || v::iid_equal(iid, v::kIPluginFactoryIid) ||
      v::iid_equal(iid, v::kIPluginFactory2Iid)) {
    factory_of(self)->table->addRef(self);
    *obj = self;
    return v::kResultOk;
  }
  return v::kNoInterface;
}

std::uint32_t factory_add_ref(void* self) {
  const std::int64_t count = factory_of(self)->references.fetch_add(1) + 1;
  if (count <= 0) {
    // A count past the 63-bit range: refuse the reference rather than take the host down.
    factory_of(self)->references.fetch_sub(1);
    return 0xFFFFFFFFu;
  }
  return static_cast<std::uint32_t>(count);
}

std::uint32_t factory_release(void* self) {
  const std::int64_t count = factory_of(self)->references.fetch_sub(1) - 1;
  // The call that takes the count from 1 to 0 deletes the factory; the return value comes from the
  // local copy, so the freed object is not read.
  if (count == 0) delete factory_of(self);
  return static_cast<std::uint32_t>(std::max<std::int64_t>(count, 0));
}

v::tresult get_factory_info(void*, v::PFactoryInfo* info) {
  if (info == nullptr) return v::kInvalidArgument;
  copy_to_char_field(kVendor, info->vendor);
  copy_to_char_field(kUrl, info->url);
  copy_to_char_field("", info->email);
  info->flags = v::kFactoryUnicode;
  return v::kResultOk;
}

std::int32_t count_classes(void*) { return 1; }

// A template because PClassInfo and PClassInfo2 are separate structs that share these field names;
// both queries thus describe the class alike.
template <class Info>
void fill_class_basics(Info& info) {
  std::copy(kClassId.begin(), kClassId.end(), info.cid);
  info.cardinality = v::kManyInstances;
  copy_to_char_field("Audio Module Class", info.category);
  copy_to_char_field("Tessarynth", info.name);
}

v::tresult get_class_info(void*, std::int32_t index, v::PClassInfo* info) {
  // Index 0 is the only valid one, matching the single class count_classes reports.
  if (info == nullptr || index != 0) return v::kInvalidArgument;
  fill_class_basics(*info);
  return v::kResultOk;
}

v::tresult get_class_info2(void*, std::int32_t index, v::PClassInfo2* info) {
  if (info == nullptr || index != 0) return v::kInvalidArgument;
  fill_class_basics(*info);
  info->classFlags = 0;
  copy_to_char_field("Fx", info->subCategories);
  copy_to_char_field(kVendor, info->vendor);
  copy_to_char_field("0.1.1", info->version);
  copy_to_char_field("VST 3.8.1", info->sdkVersion);
  return v::kResultOk;
}

v::tresult create_instance(void*, const char* cid, const char* iid, void** obj) {
  log_caught_failures(stderr);
  // An exception must not cross into the host, so guarded turns one into kResultFalse.
  return v::guarded(v::kResultFalse, [&] {
    if (cid == nullptr || iid == nullptr || obj == nullptr) return v::kInvalidArgument;
    *obj = nullptr;
    // The class id is compared before anything is allocated, and obj is already null by then, so a
    // refused request leaves no stale pointer.
    if (std::memcmp(cid, kClassId.data(), kClassId.size()) != 0) return v::kNoInterface;
    void* unknown = plugin_instance_new();
    // Asked for as a controller: a host that connects it to its component makes it serve that.
    if (v::iid_equal(reinterpret_cast<const std::uint8_t*>(iid), v::kIEditControllerIid))
      instance_of(unknown)->made_as_controller.store(true, std::memory_order_release);
    const auto& table = v::table_of<v::FUnknownVtbl>(unknown);
    const v::tresult result = table.queryInterface(unknown, reinterpret_cast<const std::uint8_t*>(iid), obj);
    // Drops the creation reference once the query has added the host's own. If the query failed,
    // this was the last one and the instance is deleted.
    table.release(unknown);
    return result;
  });
}

// Entries follow the table's declared order, in which createInstance comes before the second
// version's getClassInfo2.
constexpr v::IPluginFactory2Vtbl kFactoryTable = {factory_query_interface, factory_add_ref, factory_release,
                                                  get_factory_info,        count_classes,   get_class_info,
                                                  create_instance,         get_class_info2};

}  // namespace

// Reports only what is new since the last call and returns the number of lines written, check
// failures included. From nothing logged, 1 failure prints just the first-failure line and 3 print
// that line plus the total; going from 2 to 3 prints only the total.
std::size_t log_caught_failures(std::FILE* out) noexcept {
  static std::atomic<std::uint64_t> logged{0};
  std::size_t lines = 0;
  const std::uint64_t caught = v::entry_failure_count();
  // The exchange hands each rise in the count to one caller, so threads creating instances
  // together do not report the same failures twice.
  std::uint64_t before = logged.exchange(caught, std::memory_order_relaxed);
  if (caught < before) before = 0;  // the record was cleared
  if (caught > before && out != nullptr) {
    const auto first = v::first_entry_failure();
    if (before == 0 && first) {
      std::fprintf(out, "Tessarynth: %.*s failed (%.*s) and answered with its fallback\n",
                   static_cast<int>(first->entry.size()), first->entry.data(),
                   static_cast<int>(v::entry_failure_kind_text(first->kind).size()),
                   v::entry_failure_kind_text(first->kind).data());
      ++lines;
    }
    if (caught - before > (before == 0 ? 1u : 0u)) {
      std::fprintf(out, "Tessarynth: %llu failures caught at the interface in all\n",
                   static_cast<unsigned long long>(caught));
      ++lines;
    }
  }
  return lines + sync_core::log_check_failures(out, "Tessarynth");
}

void install_view_constructor(ViewConstructor constructor) noexcept {
  // The release store pairs with the acquire load in view_constructor, so whatever was set up
  // before installing is visible to the thread that reads the pointer.
  g_view_constructor.store(constructor, std::memory_order_release);
}

ViewConstructor view_constructor() noexcept { return g_view_constructor.load(std::memory_order_acquire); }

void* new_plugin_factory() { return new PluginFactory{&kFactoryTable}; }

}  // namespace tessarynth
