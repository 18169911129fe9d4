// The roles this build can take. The probe child arrives with the plug-in host, the window
// with the application core, and the acceptance run once export delivery exists; until
// then each says plainly that it is not built, and the process fails instead of
// pretending to succeed.
#include <iostream>

#include "merrow/command_line.hpp"

namespace merrow {

inline constexpr std::string_view kProbeNotBuilt = "the plug-in probe modes are not built yet";
inline constexpr std::string_view kAcceptanceNotBuilt = "the acceptance run is not built yet";
inline constexpr std::string_view kWindowNotBuilt = "the desktop window is not built yet";

EntryServices program_services() {
  EntryServices services;
  services.probe = [](std::span<const std::string>) {
    std::cerr << "merrow: " << kProbeNotBuilt << '\n';
    return 1;
  };
  services.acceptance = [](const std::string&) -> std::expected<std::string, std::string> {
    return std::unexpected(std::string(kAcceptanceNotBuilt));
  };
  services.gui = [](const std::optional<std::string>&) -> std::expected<void, std::string> {
    return std::unexpected(std::string(kWindowNotBuilt));
  };
  return services;
}

}  // namespace merrow
