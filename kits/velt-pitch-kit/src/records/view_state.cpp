/*
 * Supplies a canvas view with its default member values.
 */
#include "velt-pitch-kit/records/view_state.hpp"

namespace velt_pitch_kit {

CanvasView canvas_view_new() { return CanvasView{}; }

}  // namespace velt_pitch_kit
