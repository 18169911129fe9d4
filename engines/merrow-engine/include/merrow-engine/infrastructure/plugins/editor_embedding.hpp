// Embedding a plug-in's editor in the program's own window through the frame surface: the
// attach handshake with the running instance's view. A plug-in that does not accept the
// frame surface fails here, before any surface exists, and the services open a window of
// its own instead.
//
// Threads: the handshake runs on the GUI thread; the plug-in's editor thread reaches the
// surface only through its callbacks, and its resize requests through the plug frame.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <utility>

#include "merrow-engine/infrastructure/plugins/plugin_registry.hpp"
#include "vst3-host-core/editor_embedded.hpp"
#include "vst3-host-core/host_error.hpp"

namespace merrow_engine {

inline constexpr std::string_view kNoEditorViewText = "plugin does not provide an editor view";
inline constexpr std::string_view kNoFrameSurfaceText =
    "plugin does not support in-app OstrelFrameSurface embedding";

// Logical (point) size of an embedded editor from the physical size its view reports.
std::pair<std::uint32_t, std::uint32_t> embedded_logical_size(std::int64_t width, std::int64_t height,
                                                              float scale);
// A size the plug-in asks for, as stored for the surface.
std::pair<std::uint32_t, std::uint32_t> embedded_resize_request(std::uint32_t width, std::uint32_t height);

// The view of the instance's controller (createView "editor") under the instance's lock, one
// reference for the caller, or null.
void* create_editor_view(SharedInsertInstance& instance);

std::expected<std::shared_ptr<vst3_host_core::EmbeddedEditorHost>, vst3_host_core::HostError>
embed_plugin_editor(const SharedInsertInstance& instance, std::function<void()> repaint, float scale);

}  // namespace merrow_engine
