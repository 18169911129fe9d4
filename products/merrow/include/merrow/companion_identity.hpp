// The size and SHA-256 of the companion module this program was built with (generated at
// build time from the built module); the plug-in services load no other companion.
#pragma once

#include <functional>

#include "merrow-engine/infrastructure/plugins/plugin_services.hpp"
#include "vst3-host-core/companion.hpp"

namespace merrow {

vst3_host_core::CompanionIdentity companion_identity();

// The plug-in services of this program: probe children are copies of the running program
// ("/proc/self/exe"), and the companion is this installation's own bundle with the identity
// recorded at build time.
merrow_engine::PluginServicesConfig plugin_services_config(std::function<void()> repaint);

}  // namespace merrow
