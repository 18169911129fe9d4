// The editor's entry into the module: the one-time initialisation run by every
// GetPluginFactory call (the module-wide state published, the editor's view constructor
// installed into the plug-in's controller), the factory the module hands out, and module
// exit. Only the module's exported symbols and tests call it.
//
// Threads: any; the initialisation is guarded by a once-flag.
#pragma once

#include <chrono>

namespace tessarynth {

void module_init_once();

// The module's initialisation, then a new factory (IPluginFactory2) with one reference owned
// by the caller: what GetPluginFactory returns.
void* get_plugin_factory();

// How long module exit waits for the preset bank's file dialogs once they are cancelled.
inline constexpr std::chrono::milliseconds kExitDialogWait{500};
// ModuleExit: cancels the file dialogs still open and waits for their threads (at most
// kExitDialogWait), then writes the module's log. False when a dialog thread did not end.
bool module_exit() noexcept;

}  // namespace tessarynth
