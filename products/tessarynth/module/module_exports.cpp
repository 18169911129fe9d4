// The module's only exported symbols. Everything else in the shared object is hidden.
#include <cstdio>

#include "tessarynth/plugin_module.hpp"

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
  tessarynth::log_caught_failures(stderr);
  return true;
}

}
