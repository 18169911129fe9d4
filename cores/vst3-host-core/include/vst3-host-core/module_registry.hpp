// Loading VST3 module files: one load per canonical path at a time, shared by reference
// counting, ModuleEntry/ModuleExit around the library's life, and modules that carried
// live instances kept mapped until the process ends. Also the factory's class list and
// the text form of class ids.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vst3-host-core/host_error.hpp"

namespace vst3_host_core {

using ClassUid = std::array<std::uint8_t, 16>;

struct DiscoveredClass {
  std::string uid;  // 32 lower-case hex digits
  std::string name;
  std::string vendor;
  std::string version;
  std::string category;  // always "Audio Module Class"
  std::string sub_categories;
  std::string bundle_path;
  std::string module_file;
  std::optional<std::string> product_id;
  friend bool operator==(const DiscoveredClass&, const DiscoveredClass&) = default;
};

// One loaded module file. Dropping the last SharedModule releases the factory, runs
// ModuleExit (when ModuleEntry ran) and closes the library unless a live pin holds it.
struct LoadedModule {
  std::string path;  // as the caller passed it
  std::string key;   // canonical path
  void* factory = nullptr;
  std::shared_ptr<void> library;
  void* raw_handle = nullptr;
  bool entered = false;

  LoadedModule() = default;
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  ~LoadedModule();
};
using SharedModule = std::shared_ptr<LoadedModule>;

// A module pinned for live instances: its library stays mapped for the process's life.
struct LiveModule {
  SharedModule module;
};
using LiveModuleHandle = std::shared_ptr<const LiveModule>;

std::expected<SharedModule, HostError> load_plugin_module(const std::string& path);
LiveModuleHandle pin_live_module(SharedModule module);
std::expected<LiveModuleHandle, HostError> open_live_module(const std::string& path);
std::expected<LiveModuleHandle, HostError> open_bundle_module(const std::filesystem::path& bundle);

std::expected<std::vector<DiscoveredClass>, HostError> inspect_factory(
    void* factory, const std::string& bundle_path, const std::string& module_file,
    const std::optional<std::string>& product_id);
std::expected<std::vector<DiscoveredClass>, HostError> load_and_inspect_bundle(
    const std::filesystem::path& bundle, const std::filesystem::path& module_file);

std::string class_uid_text(const ClassUid& uid);
std::expected<ClassUid, HostError> parse_class_uid(std::string_view text);

// Text fields of factory records: up to the first NUL, invalid sequences as U+FFFD.
std::string c_string_field(const char* field, std::size_t size);
std::string utf16_string_field(const char16_t* field, std::size_t size);

}  // namespace vst3_host_core
