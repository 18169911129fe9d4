// Finding the companion plug-in in this installation and reading its presets. Normally on a
// worker thread, "merrow-vst3-scan", that probes bundles in child copies of the program, so
// that a plug-in that crashes while loading cannot take the program down; the GUI thread
// polls for the one outcome. Without a probe program the same discovery runs at once in
// process, and then covers the companion's own bundle only (its module verified first).
//
// Only the installation's own bundle counts as the companion: a class with the companion's
// product id found anywhere else is not taken.
//
// Threads: start and take on the GUI thread; the worker touches nothing of the caller but
// its channel and the repaint notifier, and is joined when its handle goes.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "merrow-engine/infrastructure/plugins/plugin_preset_info.hpp"
#include "vst3-host-core/companion.hpp"
#include "vst3-host-core/module_registry.hpp"
#include "vst3-host-core/plugin_state.hpp"

namespace merrow_engine {

inline constexpr std::string_view kDiscoveryThreadName = "merrow-vst3-scan";
inline constexpr std::string_view kDiscoveryStoppedText = "The Tessarynth discovery worker stopped.";
inline constexpr std::string_view kNoInstallationText =
    "The Merrow installation could not be located, so Tessarynth was not looked for.";
inline constexpr std::string_view kPluginHostName = "Merrow";
inline constexpr double kPluginSampleRate = 48000.0;
inline constexpr std::size_t kPluginMaxBlock = 4096;

struct ScannerSettings {
  // The program started as probe child (the running program itself); none: in process.
  std::optional<std::filesystem::path> program;
  std::chrono::milliseconds timeout{8000};
};

struct DiscoverySetup {
  ScannerSettings scanner;
  std::optional<vst3_host_core::CompanionLocation> companion;  // none: the program's path is unknown
  bool scan_all_roots = false;
  std::function<void()> repaint;
};

struct DiscoveryOutcome {
  std::vector<PluginPresetInfo> presets;
  std::vector<std::string> messages;  // problems met, in order
  std::optional<vst3_host_core::DiscoveredClass> companion;
};

std::vector<PluginPresetInfo> preset_infos(const std::vector<vst3_host_core::ProgramEntry>& programs);

// The companion's presets, read from an instance created in this process.
std::expected<std::vector<PluginPresetInfo>, vst3_host_core::HostError> read_presets_in_process(
    const vst3_host_core::CompanionLocation& location, const vst3_host_core::DiscoveredClass& cls);

// The in-process discovery: the companion bundle only, whatever scan_all_roots says (no
// third-party module is loaded into this process).
DiscoveryOutcome discover_companion_in_process(const DiscoverySetup& setup);

class DiscoveryWorker {
 public:
  // Starts the thread; the error is the system's text.
  static std::expected<std::unique_ptr<DiscoveryWorker>, std::string> start(DiscoverySetup setup);
  // Cancels (a running probe child is killed within its poll period) and joins.
  ~DiscoveryWorker();
  DiscoveryWorker(const DiscoveryWorker&) = delete;
  DiscoveryWorker& operator=(const DiscoveryWorker&) = delete;

  // The outcome once the worker has ended: what it sent, or a stopped report when it ended
  // without sending. None while it runs.
  std::optional<DiscoveryOutcome> take();

  struct Channel {
    std::mutex mutex;
    std::optional<DiscoveryOutcome> outcome;
    bool ended = false;
  };

 private:
  DiscoveryWorker() = default;
  std::shared_ptr<Channel> channel_;
  sync_core::CancelToken cancel_;
  std::thread thread_;
};

}  // namespace merrow_engine
