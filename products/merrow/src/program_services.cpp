// The roles this build can take. The probe child arrives with the plug-in host and the
// window with the application core; until then each says plainly that it is not built, and
// the process fails instead of pretending to succeed.
#include <iostream>
#include <utility>

#include "merrow-engine/api/acceptance.hpp"
#include "merrow/command_line.hpp"

namespace merrow {

inline constexpr std::string_view kProbeNotBuilt = "the plug-in probe modes are not built yet";
inline constexpr std::string_view kWindowNotBuilt = "the desktop window is not built yet";

EntryServices program_services() {
  EntryServices services;
  services.probe = [](std::span<const std::string>) {
    std::cerr << "merrow: " << kProbeNotBuilt << '\n';
    return 1;
  };
  services.acceptance = [](const std::string& dir) -> std::expected<std::string, std::string> {
    auto report = merrow_engine::acceptance_smoke(dir);
    if (!report) return std::unexpected(report.error().display());
    return std::move(*report);
  };
  services.gui = [](const std::optional<std::string>&) -> std::expected<void, std::string> {
    return std::unexpected(std::string(kWindowNotBuilt));
  };
  return services;
}

}  // namespace merrow
