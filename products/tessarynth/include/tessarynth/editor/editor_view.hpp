// The editor view: the IPlugView object createView hands to the host, with content-scale
// support and the timer that drains editor messages on the host's UI thread. It owns the
// size rules (logical size, content scale, the host's physical pixels) and the checks of
// the frame-surface descriptor; drawing belongs to the editor thread, which it starts on
// attach and joins on removal.
//
// Threads: every method on the host's UI thread.
#pragma once

#include <cstdint>
#include <memory>

#include "tessarynth/editor/view_size.hpp"
#include "tessarynth/plugin/host_bridge.hpp"
#include "tessarynth/plugin/host_link.hpp"
#include "vst3-abi/vst3_abi.hpp"

namespace tessarynth {

// IPlugView with one reference, or null (before module initialisation, after terminate).
void* create_editor_view(const std::shared_ptr<ParameterStore>& store, const std::shared_ptr<HostLink>& link);
// For tests: the view's bridge.
std::shared_ptr<HostBridge> editor_view_bridge(void* view);

}  // namespace tessarynth
