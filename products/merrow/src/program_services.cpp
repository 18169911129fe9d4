// The roles this build can take: the probe children, the acceptance run and the window.
#include <filesystem>
#include <iostream>
#include <utility>

#include "merrow-app/settings.hpp"
#include "merrow-app/settings_store.hpp"
#include "merrow-app/user_files.hpp"
#include "merrow-engine/api/acceptance.hpp"
#include "merrow/command_line.hpp"
#include "merrow/companion_identity.hpp"
#include "merrow/gui.hpp"
#include "vst3-host-core/probe.hpp"

namespace merrow {

merrow_engine::PluginServicesConfig plugin_services_config(std::function<void()> repaint) {
  merrow_engine::PluginServicesConfig config;
  config.scanner.program = std::filesystem::path("/proc/self/exe");
  config.companion = vst3_host_core::installed_companion(companion_identity());
  config.repaint = std::move(repaint);
  return config;
}

EntryServices program_services() {
  EntryServices services;
  // A probe child answers on its socket and leaves with _exit; it returns only on a usage
  // error (the parser already saw a probe mode, so "not a probe" cannot come back).
  services.probe = [](std::span<const std::string> args) {
    return vst3_host_core::serve_probe_mode(args).value_or(2);
  };
  services.acceptance = [](const std::string& dir, const RunOptions& options,
                            const NoticeSink& notice) -> std::expected<std::string, std::string> {
    // The settings file is only read here: a headless run makes no folder of the user's.
    const UserFolderEnv env = UserFolderEnv::from_process();
    const std::filesystem::path folder = presets_folder_path(env);
    const SettingsStore store(folder / kSettingsFileName);
    merrow_engine::EngineSettings settings = merrow_engine::default_engine_settings();
    settings.onnx_runtime_path = chosen_onnx_runtime(options.ort_library, &store, folder, env.home);
    settings.onnx_runtime_origin = chosen_onnx_runtime_origin(options.ort_library);
    auto report = merrow_engine::acceptance_smoke(dir, notice, std::move(settings));
    if (!report) return std::unexpected(report.error().display());
    return std::move(*report);
  };
  services.gui = [](const std::optional<std::string>& file, const RunOptions& options) {
    return run_gui(file, options.ort_library);
  };
  return services;
}

}  // namespace merrow
