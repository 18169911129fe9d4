// The drawings on the module screens of the vocal modules, and the dispatch over every kind:
// kinds 0 to 3 (gate, pitch, de-esser, de-harsh), 4 to 15 (compressor to limiter), the studio
// units 16 to 20 through studio_screen_contents; any other kind draws the gate's.
//
// Each drawing follows the module's values and, while the screen animates, its phase and
// input level; it only paints into the screen's clipped painter.
//
// Threads: the editor thread, inside the frame.
#pragma once

#include "tessarynth/editor/views/screens/screen_frame.hpp"

namespace tessarynth {

void paint_module_screen_contents(ScreenPainter& sp, const ScreenInputs& in);

// Kinds 0 to 3; any other kind draws the gate's. The phase is θ and the scroll time 10 φ s.
void paint_basic_module_screens(ScreenPainter& sp, const ScreenInputs& in);
// Kinds 4 to 15; nothing for other kinds.
void paint_vocal_module_screen(ScreenPainter& sp, const ScreenInputs& in);

}  // namespace tessarynth
