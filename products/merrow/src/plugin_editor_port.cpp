/*
 * Passes the kit's editor calls on to the plug-in services, unwrapping the kit's handle to its
 * plain value and turning returned sizes into the kit's own type. It keeps no editor state of its
 * own here, so each answer comes straight from the services.
 */
#include "merrow/plugin_editor_port.hpp"

namespace merrow {

velt_kit::EditorFrameSize PluginEditorPort::forward_editor_size(velt_kit::EditorHandle editor) {
  auto [w, h] = services_.forward_editor_size(editor.value);
  return {w, h};
}

bool PluginEditorPort::forward_editor_is_open(velt_kit::EditorHandle editor) {
  return services_.forward_editor_is_open(editor.value);
}

void PluginEditorPort::forward_editor_resize(velt_kit::EditorHandle editor, std::uint32_t width,
                                             std::uint32_t height, float scale) {
  services_.forward_editor_resize(editor.value, width, height, scale);
}

std::optional<velt_kit::EditorFrameSize> PluginEditorPort::forward_editor_frame(velt_kit::EditorHandle editor,
                                                                                std::uint64_t& serial,
                                                                                std::vector<std::uint8_t>& pixels) {
  // Serial and pixels go on by reference, so the services work directly on the caller's serial and
  // buffer, with no copy made here. Without a frame the caller gets none, and neither of the two
  // is reset here.
  auto frame = services_.forward_editor_frame(editor.value, serial, pixels);
  if (!frame) return std::nullopt;
  return velt_kit::EditorFrameSize{frame->width, frame->height};
}

void PluginEditorPort::forward_editor_event(velt_kit::EditorHandle editor, const velt_kit::HostEvent& event) {
  services_.forward_editor_event(editor.value, event);  // the kit's record is the surface's
}

std::uint32_t PluginEditorPort::forward_editor_state(velt_kit::EditorHandle editor) {
  return services_.forward_editor_state(editor.value);
}

void PluginEditorPort::forward_editor_focus(velt_kit::EditorHandle editor, bool focused) {
  services_.forward_editor_focus(editor.value, focused);
}

}  // namespace merrow
