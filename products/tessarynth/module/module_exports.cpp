// The module's only exported symbols. Everything else in the shared object is hidden.
#include <cstdio>

#include "tessarynth/editor/editor_entry.hpp"

extern "C" {

__attribute__((visibility("default"))) void* GetPluginFactory() {
  try {
    return tessarynth::get_plugin_factory();
  } catch (...) {
    std::fputs("Tessarynth: the plug-in factory could not be created\n", stderr);
    return nullptr;
  }
}

__attribute__((visibility("default"))) bool ModuleEntry(void* /*library_handle*/) { return true; }

__attribute__((visibility("default"))) bool ModuleExit() {
  // A dialog that did not end in time is left behind: the host is leaving either way.
  tessarynth::module_exit();
  return true;
}

}
