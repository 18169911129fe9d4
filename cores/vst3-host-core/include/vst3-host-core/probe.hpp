// Probe children: third-party module code runs in a child copy of the program, started
// with posix_spawn (no shell, no PATH search), its own process group, descriptors above 2
// closed, and one JSON reply over a socket on its standard input. A child that crashes,
// hangs or floods is reported, killed as a group and reaped; it never takes the host down.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "sync-core/cancel_token.hpp"
#include "vst3-host-core/bundles.hpp"
#include "vst3-host-core/host_error.hpp"
#include "vst3-host-core/plugin_state.hpp"

namespace vst3_host_core {

inline constexpr std::size_t kProbeReplyLimit = 4194304;
inline constexpr std::size_t kProbeClassLimit = 4096;

struct ScannerConfig {
  std::filesystem::path program = "/proc/self/exe";
  std::chrono::milliseconds timeout = std::chrono::seconds(8);
};

enum class ScanErrorKind : std::uint8_t {
  Host, Launch, Io, Exited, TimedOut, Cancelled, ReplyTooLarge, InvalidReply, InspectionFailed,
};

struct ScanError {
  ScanErrorKind kind = ScanErrorKind::Io;
  HostError host;           // Host
  std::string text;         // Launch: program path; InvalidReply, InspectionFailed: text
  std::error_code io;       // Launch, Io
  std::string exit_status;  // Exited: "exit status: 3" or "signal: 6 (SIGABRT)"...
  std::chrono::milliseconds timeout{0};

  std::string display() const;
};

// The child's side. Returns nullopt when the arguments are no probe mode, 2 on a usage
// error; otherwise the child writes its reply and ends with _exit (0 written, 1 not).
std::optional<int> serve_probe_mode(std::span<const std::string> args);

// The parent's side.
std::expected<std::vector<std::uint8_t>, ScanError> run_probe_child(
    const ScannerConfig& config, const std::vector<std::string>& args,
    const sync_core::CancelToken& cancel);
std::expected<std::vector<DiscoveredClass>, ScanError> probe_bundle(
    const ScannerConfig& config, const std::filesystem::path& bundle,
    const sync_core::CancelToken& cancel);
// Classes of a probe reply, bound to the bundle they came from.
std::expected<std::vector<DiscoveredClass>, ScanError> parse_probe_reply(
    std::span<const std::uint8_t> reply, const std::string& bundle_path,
    const std::string& module_file);
// The compact reply a probe child writes for an inspection result.
std::string probe_reply_text(const std::expected<std::vector<DiscoveredClass>, HostError>& result);

struct PluginPresetCatalog {
  std::vector<ProgramEntry> presets;
};

// Factory programs of one class, listed by a probe child that creates an instance.
std::expected<PluginPresetCatalog, ScanError> probe_presets(
    const ScannerConfig& config, const DiscoveredClass& cls, const std::string& host_name,
    std::size_t block_size, double sample_rate, const sync_core::CancelToken& cancel);
std::string presets_reply_text(const std::expected<std::vector<ProgramEntry>, HostError>& result);
std::expected<PluginPresetCatalog, ScanError> parse_presets_reply(std::span<const std::uint8_t> reply);

ScanReport scan_plugin_roots(const std::vector<std::filesystem::path>& roots,
                             const sync_core::CancelToken& cancel, const ScannerConfig& config);

}  // namespace vst3_host_core
