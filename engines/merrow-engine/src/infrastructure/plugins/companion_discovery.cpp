/*
 * Looks for the companion plug-in's class and reads its presets, either inside this process or on
 * a named worker thread that scans and probes through a scanner program. Both paths fill a
 * DiscoveryOutcome with the first companion class whose presets could be read, plus a message for
 * each failure met on the way. The worker shares a mutex-guarded channel and a cancel token with
 * its DiscoveryWorker: the thread stores the outcome and marks the channel ended, and the owner
 * polls take() until it gets an answer. Destroying the owner cancels the scan and joins the
 * thread.
 */
#include "merrow-engine/infrastructure/plugins/companion_discovery.hpp"

#include <system_error>
#include <utility>

#include "sync-core/named_thread.hpp"
#include "vst3-host-core/hosted_plugin.hpp"
#include "vst3-host-core/probe.hpp"

namespace merrow_engine {

namespace vhc = vst3_host_core;
namespace fs = std::filesystem;

std::vector<PluginPresetInfo> preset_infos(const std::vector<vhc::ProgramEntry>& programs) {
  std::vector<PluginPresetInfo> out;
  out.reserve(programs.size());
  for (const auto& p : programs) out.push_back({p.index, p.list_id, p.name, p.category, p.is_user});
  return out;
}

std::expected<std::vector<PluginPresetInfo>, vhc::HostError> read_presets_in_process(
    const vhc::CompanionLocation& location, const vhc::DiscoveredClass& cls) {
  auto module = vhc::open_companion_module(location);
  if (!module) return std::unexpected(module.error());
  vhc::InstanceConfig config;
  config.host_name = std::string(kPluginHostName);
  config.sample_rate = kPluginSampleRate;
  config.max_block = kPluginMaxBlock;
  auto instance = vhc::HostedPlugin::create(*module, cls, config);
  if (!instance) return std::unexpected(instance.error());
  auto programs = vhc::read_program_lists((*instance)->component(), (*instance)->controller(),
                                          vhc::kProbeProgramLimit);
  if (!programs) return std::unexpected(programs.error());
  // The entries are copied before the locals go, instance first and module last, so the result
  // outlives both.
  return preset_infos(*programs);
}

namespace {

// A companion bundle that is not there is worth a line: a scan of a missing root says nothing.
bool note_missing_bundle(const vhc::CompanionLocation& location, DiscoveryOutcome& outcome) {
  // The error_code overload does not throw on a file system error; a path that cannot be queried
  // counts as missing.
  std::error_code ec;
  if (fs::is_directory(location.bundle, ec)) return false;
  outcome.messages.push_back(location.bundle.string() + ": " +
                             vhc::HostError::bundle_not_found(location.bundle.string()).display());
  return true;
}

std::string class_failure(const vhc::DiscoveredClass& cls, const std::string& error) {
  return cls.bundle_path + ": " + error;
}

void worker_body(DiscoverySetup setup, const sync_core::CancelToken& cancel, DiscoveryOutcome& outcome) {
  if (!setup.companion) {
    outcome.messages.push_back(std::string(kNoInstallationText));
    return;
  }
  // The companion's own bundle goes first: classes are tried in scan order and the first one that
  // yields presets wins, so a copy under another root is only a fallback.
  std::vector<fs::path> roots{setup.companion->bundle};
  if (setup.scan_all_roots) {
    for (auto& r : vhc::plugin_scan_roots()) roots.push_back(std::move(r));
  }
  vhc::ScannerConfig config;
  // The scanner program must be set here; PluginServices starts a worker only when it is.
  config.program = *setup.scanner.program;
  config.timeout = setup.scanner.timeout;
  // A bundle whose module is not the one this program was built with is no companion, even
  // though a child could load it: the slot shows it unavailable and why, as for a missing one.
  if (!note_missing_bundle(*setup.companion, outcome)) {
    if (auto module = vhc::verified_companion_module(*setup.companion); !module) {
      outcome.messages.push_back(setup.companion->bundle.string() + ": " + module.error().display());
      return;
    }
  }
  std::vector<vhc::DiscoveredClass> classes;
  for (const auto& root : roots) {
    if (sync_core::is_cancelled(cancel)) return;
    // One root per call, so cancellation is also checked between roots and failures keep the order
    // of the roots.
    auto report = vhc::scan_plugin_roots({root}, cancel, config);
    for (auto& f : report.failures) outcome.messages.push_back(std::move(f));
    for (auto& c : report.classes) classes.push_back(std::move(c));
  }
  for (const auto& cls : classes) {
    if (sync_core::is_cancelled(cancel)) return;
    if (!vhc::is_companion_class(cls, *setup.companion)) continue;
    auto catalog = vhc::probe_presets(config, cls, std::string(kPluginHostName), kPluginMaxBlock,
                                      kPluginSampleRate, cancel);
    if (!catalog) {
      outcome.messages.push_back(class_failure(cls, catalog.error().display()));
      // A class that cannot be probed leaves its message and the search goes on with the next one.
      continue;
    }
    outcome.presets = preset_infos(catalog->presets);
    outcome.companion = cls;
    return;
  }
}

}  // namespace

DiscoveryOutcome discover_companion_in_process(const DiscoverySetup& setup) {
  DiscoveryOutcome outcome;
  if (!setup.companion) {
    outcome.messages.push_back(std::string(kNoInstallationText));
    return outcome;
  }
  if (note_missing_bundle(*setup.companion, outcome)) return outcome;
  auto report = vhc::scan_companion_in_process(*setup.companion);
  // Replaces the list without losing anything: it is still empty, since a missing bundle has
  // already returned.
  outcome.messages = std::move(report.failures);
  for (const auto& cls : report.classes) {
    if (!vhc::is_companion_class(cls, *setup.companion)) continue;
    auto presets = read_presets_in_process(*setup.companion, cls);
    if (!presets) {
      outcome.messages.push_back(class_failure(cls, presets.error().display()));
      continue;
    }
    outcome.presets = std::move(*presets);
    outcome.companion = cls;
    break;
  }
  return outcome;
}

std::expected<std::unique_ptr<DiscoveryWorker>, std::string> DiscoveryWorker::start(DiscoverySetup setup) {
  std::unique_ptr<DiscoveryWorker> worker(new DiscoveryWorker());
  worker->channel_ = std::make_shared<Channel>();
  worker->cancel_ = sync_core::cancel_token_new();
  try {
    worker->thread_ = sync_core::spawn_named_thread(
        std::string(kDiscoveryThreadName),
        [setup = std::move(setup), channel = worker->channel_, cancel = worker->cancel_]() mutable {
          std::optional<DiscoveryOutcome> sent;
          // An exception leaving a thread's function would end the process, so everything is
          // caught here and the channel is still marked ended.
          try {
            DiscoveryOutcome outcome;
            // Copied out first, because the next line moves the whole setup away.
            auto repaint = setup.repaint;
            worker_body(std::move(setup), cancel, outcome);
            sent = std::move(outcome);
            {
              // Outcome and end flag change under one lock, so take() never sees an ended worker
              // whose outcome is still on its way. The repaint call comes after the lock is
              // released, so a poll it sets off can take the mutex.
              std::lock_guard lock(channel->mutex);
              channel->outcome = std::move(sent);
              channel->ended = true;
            }
            if (!sync_core::is_cancelled(cancel) && repaint) repaint();
            return;
          } catch (...) {
            // Reported on the next poll as a stopped worker.
          }
          std::lock_guard lock(channel->mutex);
          channel->ended = true;
        });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.code().message()));
  }
  return worker;
}

DiscoveryWorker::~DiscoveryWorker() {
  // Cancel must come before join, or the destructor would wait for the whole scan. It still blocks
  // until the worker next notices the token.
  sync_core::cancel(cancel_);
  if (thread_.joinable()) thread_.join();
}

std::optional<DiscoveryOutcome> DiscoveryWorker::take() {
  std::lock_guard lock(channel_->mutex);
  // An empty result means still running. Once ended, the outcome is handed over a single time; a
  // further call would report the worker as stopped, so the owner drops it after the first answer.
  if (!channel_->ended) return std::nullopt;
  if (channel_->outcome) {
    auto outcome = std::move(*channel_->outcome);
    channel_->outcome.reset();
    return outcome;
  }
  DiscoveryOutcome stopped;
  stopped.messages.push_back(std::string(kDiscoveryStoppedText));
  return stopped;
}

}  // namespace merrow_engine
