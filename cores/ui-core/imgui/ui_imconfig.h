// Our build configuration of Dear ImGui (passed to it as IMGUI_USER_CONFIG). Only ui-core
// sees imgui.h. A failed ImGui check must never take the process (or a plug-in host) down,
// so IM_ASSERT records the failure and ImGui carries on; ui-core keeps ImGui away from its
// checks in the first place (finite sizes, delta time > 0, display of at least 1 x 1).
#pragma once

namespace ui_core::imgui_checks {
void record_failure(const char* expression, const char* file, int line) noexcept;
}

#define IM_ASSERT(_EXPR) \
  ((_EXPR) ? (void)0 : ::ui_core::imgui_checks::record_failure(#_EXPR, __FILE__, __LINE__))

// 32-bit indices (large meshes need no vertex offsets) and code points beyond the BMP.
#define ImDrawIdx unsigned int
#define IMGUI_USE_WCHAR32

#define IMGUI_DISABLE_OBSOLETE_FUNCTIONS
#define IMGUI_DISABLE_OBSOLETE_KEYIO
// No ImGui code may open a file: no .ini, no log, no font read from disk.
#define IMGUI_DISABLE_FILE_FUNCTIONS
#define IMGUI_DISABLE_DEBUG_TOOLS

// Inside the plug-in nothing of ImGui may clash with another copy loaded by the host.
#define IMGUI_API __attribute__((visibility("hidden")))
