// Where plug-ins are looked for and what counts as one: scan roots, the companion bundle,
// a bundle's module file and build metadata, the walk of a root, and the two scans.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sync-core/cancel_token.hpp"
#include "vst3-host-core/host_error.hpp"
#include "vst3-host-core/module_registry.hpp"

namespace vst3_host_core {

struct ScanReport {
  std::vector<DiscoveredClass> classes;  // one per class id, sorted by lower-cased name
  std::vector<std::string> failures;     // "<bundle path>: <error text>"
};

// ~/.vst3 (when the home is known), /usr/local/lib/vst3, /usr/lib/vst3, <exe dir>/plugins.
std::vector<std::filesystem::path> plugin_scan_roots();
// <exe dir>/../lib/<product>/plugins/<name>.vst3, lexically.
std::optional<std::filesystem::path> companion_bundle_path(const std::string& product_id,
                                                           const std::string& name);

std::expected<std::filesystem::path, HostError> bundle_binary_path(
    const std::filesystem::path& bundle);
// The product id in the bundle's Contents/Resources/build.json: a regular file of at most
// kMaxBuildInfoBytes, read by the strict JSON reader (a repeated key is refused) as an object
// with "schema": "ostrel.vst3-bundle.v1" and a string "product" (other keys are ignored).
// None for anything else, a FIFO or an oversize file included: the bundle is then no
// product of ours.
inline constexpr std::uint64_t kMaxBuildInfoBytes = 64 * 1024;
std::optional<std::string> read_bundle_build_info(const std::filesystem::path& bundle);
bool is_vst3_bundle_dir(const std::filesystem::path& path);
bool is_plugin_file(const std::filesystem::path& path);

// Appends bundles (any depth up to 4 below the root) and module files (directly in the
// root only). Links are followed; the depth limit also ends link cycles.
void walk_plugin_dir(const std::filesystem::path& dir, int depth,
                     std::vector<std::filesystem::path>& out,
                     const sync_core::CancelToken& cancel);

// How one bundle becomes classes; the error is already its display text.
using BundleProbe = std::function<std::expected<std::vector<DiscoveredClass>, std::string>(
    const std::filesystem::path& bundle)>;

// Walks the roots, probes each distinct canonical bundle once, keeps the first class per
// uid and sorts by lower-cased name (stable). Cancellation during the walk gives an empty
// report, during probing what was gathered so far.
ScanReport scan_plugin_roots_with(const std::vector<std::filesystem::path>& roots,
                                  const sync_core::CancelToken& cancel, const BundleProbe& probe);

}  // namespace vst3_host_core
