/*
 * Routes a module's screen to one of three painters by its kind number, with inclusive ranges: 15
 * goes to the vocal painter, 16 to the studio one.
 */
#include "tessarynth/views/screens/vocal_screens.hpp"

#include "tessarynth/views/screens/studio_screens.hpp"

namespace tessarynth {

void paint_module_screen_contents(ScreenPainter& sp, const ScreenInputs& in) {
  if (in.kind >= 16 && in.kind <= 20) {
    studio_screen_contents(sp, in);
  } else if (in.kind >= 4 && in.kind <= 15) {
    paint_vocal_module_screen(sp, in);
  } else {
    // Kinds below 4 or above 20 end up here.
    paint_basic_module_screens(sp, in);
  }
}

void paint_basic_module_screens(ScreenPainter& sp, const ScreenInputs& in) {
  (void)sp;
  (void)in;
}

void paint_vocal_module_screen(ScreenPainter& sp, const ScreenInputs& in) {
  (void)sp;
  (void)in;
}

}  // namespace tessarynth
