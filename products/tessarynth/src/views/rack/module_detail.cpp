/*
 * Reserves a 74-unit-high strip across the available width, and ends parameter gestures whose
 * control was not seen in the current frame.
 */
#include "tessarynth/views/rack/module_detail.hpp"

namespace tessarynth {

ModuleDetailShown show_module_detail(ui_core::Region& region, const ModuleDetailInputs& in) {
  (void)in;
  const ui_core::Rect screen = region.allocate({region.available_rect().width(), 74.0f});
  return {screen, region.used_rect()};
}

void end_vanished_gestures(std::uint64_t frame, EditorUiState& ui_state, std::vector<EditRequest>& requests) {
  if (ui_state.gesture_module == kNoModule || ui_state.gesture_seen_frame == frame) return;
  requests.push_back(request::EndGesture{tessarynth_engine::parameter_address(
      static_cast<tessarynth_engine::ModuleKind>(ui_state.gesture_module), ui_state.gesture_parameter)});
  // Cleared only after the request has used it for the address; later frames then return early
  // instead of queuing a second EndGesture.
  ui_state.gesture_module = kNoModule;
}

}  // namespace tessarynth
