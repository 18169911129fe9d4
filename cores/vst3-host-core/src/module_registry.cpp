/*
 * Loads plug-in shared libraries, shares one LoadedModule per canonical path while it is in use,
 * and reads the audio classes out of a module's factory. A load goes from the registry lookup
 * through dlopen, ModuleEntry and GetPluginFactory; the LoadedModule destructor undoes these steps
 * in reverse order. The loader lock serialises loading and unloading, and the registry mutex is
 * held only for short map accesses. Modules opened for live use also have their library pinned for
 * the rest of the process.
 */
#include "vst3-host-core/module_registry.hpp"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <utility>

#include "vst3-host-core/bundles.hpp"
#include "vst3-abi/text.hpp"
#include "vst3-abi/vst3_abi.hpp"

namespace vst3_host_core {

namespace fs = std::filesystem;

namespace {

struct Registry {
  std::mutex mutex;
  // Weak references keyed by canonical path: the registry can find a module that is in use but
  // never keeps one loaded.
  std::map<std::string, std::weak_ptr<LoadedModule>> modules;
};
Registry& registry() {
  static Registry* r = new Registry();  // lives past static destruction: modules may outlive it
  return *r;
}
// Recursive: a reference dropped while loading may release another module under the lock.
std::recursive_mutex& loader_lock() {
  // Where both are needed, this lock is taken before the registry mutex; the opposite order could
  // deadlock a load against an unload.
  static auto* m = new std::recursive_mutex();
  return *m;
}
struct LiveTable {
  std::mutex mutex;
  // Keyed by dlopen handle. Entries are added and never removed, so a pinned library stays mapped
  // even after its LoadedModule is gone.
  std::map<void*, std::shared_ptr<void>> pins;
};
LiveTable& live_table() {
  static auto* t = new LiveTable();
  return *t;
}

void call_module_exit(void* handle) {
  using ExitFn = bool (*)();
  if (auto* f = reinterpret_cast<ExitFn>(dlsym(handle, "ModuleExit"))) f();
}

std::string dl_error_text() {
  const char* e = dlerror();
  return e != nullptr ? e : "unknown loader error";
}

}  // namespace

std::string c_string_field(const char* field, std::size_t size) {
  // The field may fill its whole array without a terminator, so the scan also stops at size.
  std::size_t len = 0;
  while (len < size && field[len] != '\0') ++len;
  const std::string_view text(field, len);
  std::string out;
  for (std::size_t i = 0; i < len;) {
    const vst3_abi::Utf8Step step = vst3_abi::next_utf8(text, i);
    vst3_abi::append_utf8(out, step.code_point);
    i += step.length;
  }
  return out;
}

std::string utf16_string_field(const char16_t* field, std::size_t size) {
  return vst3_abi::utf8_from_utf16_field(field, size);
}

LoadedModule::~LoadedModule() {
  // Teardown order matters: the factory's code lives in the library and may need state that
  // ModuleExit tears down, so it is released first and the library handle is dropped last. A
  // concurrent load of the same path finds the weak reference expired and waits on the loader
  // lock.
  std::lock_guard loader(loader_lock());
  if (factory != nullptr) {
    void* f = factory;
    factory = nullptr;
    vst3_abi::table_of<vst3_abi::FUnknownVtbl>(f).release(f);
  }
  if (entered && raw_handle != nullptr) call_module_exit(raw_handle);
  library.reset();
  std::lock_guard lock(registry().mutex);
  auto it = registry().modules.find(key);
  // Another thread may have loaded the path again before this destructor got the loader lock; only
  // an expired entry is removed, so the newer module stays registered.
  if (it != registry().modules.end() && it->second.expired()) registry().modules.erase(it);
}

std::expected<SharedModule, HostError> load_plugin_module(const std::string& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  // Only canonical absolute paths reach the loader: no search path, no relative lookup.
  if (ec) return std::unexpected(HostError::library_load(path, ec.message()));
  std::string key = canonical.string();
  {
    // Quick path without the loader lock, so a module already in use is returned without waiting
    // for other loads.
    std::lock_guard lock(registry().mutex);
    auto it = registry().modules.find(key);
    if (it != registry().modules.end()) {
      if (auto m = it->second.lock()) return m;
    }
  }
  std::lock_guard loader(loader_lock());
  {
    // Looked up again, since another thread may have loaded the same file while this one waited
    // for the loader lock.
    std::lock_guard lock(registry().mutex);
    auto it = registry().modules.find(key);
    if (it != registry().modules.end()) {
      if (auto m = it->second.lock()) return m;
    }
  }
  // Clears any stale error, so the text read after a failed dlopen belongs to that call.
  dlerror();
  void* handle = dlopen(key.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(HostError::library_load(path, dl_error_text()));
  std::shared_ptr<void> library(handle, [](void* h) { dlclose(h); });

  bool entered = false;
  using EntryFn = bool (*)(void*);
  if (auto* entry = reinterpret_cast<EntryFn>(dlsym(handle, "ModuleEntry"))) {
    // ModuleEntry is optional. When it returns false, ModuleExit is not called and dropping the
    // library owner closes the handle.
    if (!entry(handle))
      return std::unexpected(HostError::library_load(path, "ModuleEntry returned false"));
    entered = true;
  }
  using FactoryFn = void* (*)();
  auto* get_factory = reinterpret_cast<FactoryFn>(dlsym(handle, "GetPluginFactory"));
  void* factory = get_factory != nullptr ? get_factory() : nullptr;
  if (factory == nullptr) {
    if (entered) call_module_exit(handle);
    return std::unexpected(HostError::missing_factory(path));
  }
  auto module = std::make_shared<LoadedModule>();
  module->path = path;
  module->key = key;
  module->factory = factory;
  module->library = std::move(library);
  module->raw_handle = handle;
  module->entered = entered;
  std::weak_ptr<LoadedModule> old;
  {
    std::lock_guard lock(registry().mutex);
    auto& slot = registry().modules[key];
    old = std::exchange(slot, module);
  }
  return module;
}

LiveModuleHandle pin_live_module(SharedModule module) {
  {
    std::lock_guard lock(live_table().mutex);
    // A handle that is already pinned is left as it is, so opening the same module repeatedly adds
    // one entry.
    live_table().pins.try_emplace(module->raw_handle, module->library);
  }
  return std::make_shared<const LiveModule>(LiveModule{std::move(module)});
}

std::expected<LiveModuleHandle, HostError> open_live_module(const std::string& path) {
  auto module = load_plugin_module(path);
  if (!module) return std::unexpected(module.error());
  return pin_live_module(*std::move(module));
}

std::expected<LiveModuleHandle, HostError> open_bundle_module(const fs::path& bundle) {
  auto file = bundle_binary_path(bundle);
  if (!file) return std::unexpected(file.error());
  return open_live_module(file->string());
}

std::expected<std::vector<DiscoveredClass>, HostError> inspect_factory(
    void* factory, const std::string& bundle_path, const std::string& module_file,
    const std::optional<std::string>& product_id) {
  // The factory is viewed through the larger version 2 table, but only the base slots may be
  // called on this pointer until queryInterface has confirmed more.
  const auto& f1 = vst3_abi::table_of<vst3_abi::IPluginFactory2Vtbl>(factory);
  vst3_abi::PFactoryInfo info{};
  std::string factory_vendor;
  if (f1.getFactoryInfo(factory, &info) == vst3_abi::kResultOk)
    factory_vendor = c_string_field(info.vendor, sizeof info.vendor);
  std::int32_t count = f1.countClasses(factory);
  // The unsigned cast rejects negatives as well: -1 becomes 4294967295. Counts from 0 to 4096
  // pass.
  if (static_cast<std::uint32_t>(count) >= 4097u)
    return std::unexpected(HostError::class_count(count));

  void* f2 = nullptr;
  void* f3 = nullptr;
  // A failed query may still have written the pointer, so it is cleared. A successful one gives a
  // reference that is released after the loop.
  if (f1.queryInterface(factory, vst3_abi::kIPluginFactory2Iid.data(), &f2) != vst3_abi::kResultOk)
    f2 = nullptr;
  if (f1.queryInterface(factory, vst3_abi::kIPluginFactory3Iid.data(), &f3) != vst3_abi::kResultOk)
    f3 = nullptr;

  std::vector<DiscoveredClass> out;
  for (std::int32_t i = 0; i < count; ++i) {
    DiscoveredClass c;
    std::string category;
    ClassUid cid{};
    bool got = false;
    // Tries the richest class record first and falls back, class by class, to version 2 and then
    // the base record. Fields are filled only after a successful call, so a failed attempt leaves
    // nothing behind.
    if (f3 != nullptr) {
      vst3_abi::PClassInfoW w{};
      if (vst3_abi::table_of<vst3_abi::IPluginFactory3Vtbl>(f3).getClassInfoUnicode(f3, i, &w) ==
          vst3_abi::kResultOk) {
        std::copy(std::begin(w.cid), std::end(w.cid), cid.begin());
        category = c_string_field(w.category, sizeof w.category);
        c.name = utf16_string_field(w.name, 64);
        c.vendor = utf16_string_field(w.vendor, 64);
        c.version = utf16_string_field(w.version, 64);
        c.sub_categories = c_string_field(w.subCategories, sizeof w.subCategories);
        got = true;
      }
    }
    if (!got && f2 != nullptr) {
      vst3_abi::PClassInfo2 p{};
      if (vst3_abi::table_of<vst3_abi::IPluginFactory2Vtbl>(f2).getClassInfo2(f2, i, &p) == vst3_abi::kResultOk) {
        std::copy(std::begin(p.cid), std::end(p.cid), cid.begin());
        category = c_string_field(p.category, sizeof p.category);
        c.name = c_string_field(p.name, sizeof p.name);
        c.vendor = c_string_field(p.vendor, sizeof p.vendor);
        c.version = c_string_field(p.version, sizeof p.version);
        c.sub_categories = c_string_field(p.subCategories, sizeof p.subCategories);
        got = true;
      }
    }
    if (!got) {
      vst3_abi::PClassInfo p{};
      if (f1.getClassInfo(factory, i, &p) == vst3_abi::kResultOk) {
        std::copy(std::begin(p.cid), std::end(p.cid), cid.begin());
        category = c_string_field(p.category, sizeof p.category);
        c.name = c_string_field(p.name, sizeof p.name);
        got = true;
      }
    }
    if (!got || category != "Audio Module Class") continue;
    // The base record supplies no vendor and richer ones may leave it blank; both cases take the
    // factory's vendor.
    if (c.vendor.empty()) c.vendor = factory_vendor;
    c.uid = class_uid_text(cid);
    c.category = std::move(category);
    c.bundle_path = bundle_path;
    c.module_file = module_file;
    c.product_id = product_id;
    out.push_back(std::move(c));
  }
  if (f2 != nullptr) vst3_abi::table_of<vst3_abi::FUnknownVtbl>(f2).release(f2);
  if (f3 != nullptr) vst3_abi::table_of<vst3_abi::FUnknownVtbl>(f3).release(f3);
  return out;
}

std::expected<std::vector<DiscoveredClass>, HostError> load_and_inspect_bundle(
    const fs::path& bundle, const fs::path& module_file) {
  auto product = read_bundle_build_info(bundle);
  // The module is held until the function returns, so the factory stays valid during inspection.
  auto module = load_plugin_module(module_file.string());
  if (!module) return std::unexpected(module.error());
  return inspect_factory((*module)->factory, bundle.string(), (*module)->path, product);
}

std::string class_uid_text(const ClassUid& uid) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (auto b : uid) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

std::expected<ClassUid, HostError> parse_class_uid(std::string_view text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  ClassUid uid{};
  if (text.size() != 32) return std::unexpected(HostError::invalid_uid(std::string(text)));
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = nibble(text[2 * i]);
    int lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected(HostError::invalid_uid(std::string(text)));
    // The first digit is the high half: for a3, 10 * 16 + 3 gives 163.
    uid[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return uid;
}

}  // namespace vst3_host_core
