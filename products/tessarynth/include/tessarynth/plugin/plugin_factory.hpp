// The plug-in's factory (IPluginFactory2) with its one class, the view constructor the
// controller's createView calls, and the module's log of what it recovered from.
//
// The editor lives in the library above this one: the module's initialisation installs its
// view constructor here, and until then createView answers with no view.
//
// Threads: any.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

#include "tessarynth/plugin/host_link.hpp"
#include "tessarynth/plugin/parameter_store.hpp"

namespace tessarynth {

// A new factory with one reference owned by the caller.
void* new_plugin_factory();

// An IPlugView with one reference, or null.
using ViewConstructor = void* (*)(const std::shared_ptr<ParameterStore>& store, const std::shared_ptr<HostLink>& link);
void install_view_constructor(ViewConstructor constructor) noexcept;
// None until one is installed.
ViewConstructor view_constructor() noexcept;

// The module's log of what it recovered from, written off the audio thread (factory calls,
// the editor's timer, module exit): the first failure caught at an interface entry, how
// many followed, and each invariant broken since the last call. Returns the lines written.
std::size_t log_caught_failures(std::FILE* out) noexcept;

}  // namespace tessarynth
