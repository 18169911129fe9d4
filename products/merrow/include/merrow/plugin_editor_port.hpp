// The UI kit's hosted window reaches embedded plug-in editors through this port: each call
// passes straight through to the render service's plug-in services by the editor's handle.
//
// Threads: GUI thread only.
#pragma once

#include "merrow-engine/infrastructure/plugins/plugin_services.hpp"
#include "velt-kit/hosted/hosted_window.hpp"

namespace merrow {

class PluginEditorPort final : public velt_kit::HostedEditorPort {
 public:
  explicit PluginEditorPort(merrow_engine::PluginServices& services) : services_(services) {}

  static velt_kit::EditorHandle handle_for(const merrow_engine::PluginServices& services,
                                           const merrow_engine::TrackId& track) {
    return {services.editor_handle(track)};
  }

  velt_kit::EditorFrameSize forward_editor_size(velt_kit::EditorHandle editor) override;
  bool forward_editor_is_open(velt_kit::EditorHandle editor) override;
  void forward_editor_resize(velt_kit::EditorHandle editor, std::uint32_t width, std::uint32_t height,
                             float scale) override;
  std::optional<velt_kit::EditorFrameSize> forward_editor_frame(velt_kit::EditorHandle editor, std::uint64_t& serial,
                                                                std::vector<std::uint8_t>& pixels) override;
  void forward_editor_event(velt_kit::EditorHandle editor, const velt_kit::HostEvent& event) override;
  std::uint32_t forward_editor_state(velt_kit::EditorHandle editor) override;
  void forward_editor_focus(velt_kit::EditorHandle editor, bool focused) override;

 private:
  merrow_engine::PluginServices& services_;
};

}  // namespace merrow
