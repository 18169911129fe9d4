// Linked into every display test: SDL's video and its GL library are held from the first
// test to the end of the process.
//
// SDL stops its video when a shell closes and, with it, Mesa's software driver is unloaded;
// blocks the driver kept in its globals then look leaked, and their stacks end in a module
// that is gone, so no suppression could name them without hiding our own leaks. Held here,
// the driver is loaded once and is still loaded when LeakSanitizer checks at exit, as the
// program's one window is (ShellOptions::leak_check_before_video_quit). Each shell still
// takes and drops its own reference; only the last one would stop video.
#include <SDL.h>

#include "display_pictures.hpp"

namespace video_for_process {

class HeldVideo : public ::testing::Environment {
 public:
  void SetUp() override {
    // Without the fixture's display the tests skip; SDL is not started for them.
    if (!display_pictures::use_fixture_display()) return;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
    // The shells' windows load the GL library too; this reference keeps it between them.
    (void)SDL_GL_LoadLibrary(nullptr);
  }
  // Nothing is released: the driver stays until the leak check at exit.
};

[[maybe_unused]] const ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new HeldVideo);

}  // namespace video_for_process
