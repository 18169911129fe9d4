#include "tessarynth/views/screens/studio_screens.hpp"

namespace tessarynth {

// The studio units' drawings come with their own views; until then their screens show the
// frame alone.
void studio_screen_contents(ScreenPainter& sp, const ScreenInputs& in) {
  (void)sp;
  (void)in;
}

}  // namespace tessarynth
