// The drawings on the module screens of the studio units (kinds 16 to 20): measurements
// rather than animations. Labels are drawn only where the screen is large enough and a
// catalogue is given (miniatures have none).
//
// Threads: the editor thread, inside the frame.
#pragma once

#include "tessarynth/editor/views/screens/screen_frame.hpp"

namespace tessarynth {

// Kinds 16 to 20; nothing for other kinds.
void studio_screen_contents(ScreenPainter& sp, const ScreenInputs& in);

}  // namespace tessarynth
