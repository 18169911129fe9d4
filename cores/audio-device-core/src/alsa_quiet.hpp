// Silences alsa-lib's error messages on this thread for the guard's lifetime: the layer
// reports failures through its own error values, and alsa-lib's default handler would
// print every failed probe to standard error.
#pragma once

#include <alsa/asoundlib.h>

#include <cstdarg>

// alsa-lib 1.2.8 declares snd_lib_error_set_local outside its extern "C" block, so C++
// would look for a mangled name; bind to the C symbol explicitly.
extern "C" snd_local_error_handler_t audio_device_core_set_local_alsa_error_handler(
    snd_local_error_handler_t func) __asm__("snd_lib_error_set_local");

namespace audio_device_core {

class QuietAlsa {
 public:
  QuietAlsa() noexcept : previous_(audio_device_core_set_local_alsa_error_handler(&ignore)) {}
  ~QuietAlsa() { audio_device_core_set_local_alsa_error_handler(previous_); }
  QuietAlsa(const QuietAlsa&) = delete;
  QuietAlsa& operator=(const QuietAlsa&) = delete;

 private:
  static void ignore(const char*, int, const char*, int, const char*, va_list) {}
  snd_local_error_handler_t previous_;
};

}  // namespace audio_device_core
