// The size and SHA-256 of the companion module this program was built with (generated at
// build time from the built module); the plug-in services load no other companion.
#pragma once

#include "vst3-host-core/companion.hpp"

namespace merrow {

vst3_host_core::CompanionIdentity companion_identity();

}  // namespace merrow
