// A private alsa-lib configuration for the tests: the system's alsa.conf (for "null",
// "hw" and "plughw") plus test PCMs, loaded through ALSA_CONFIG_PATH before any test
// runs. It needs no sound card: the streams use the null and file plugins only.
#pragma once

#include <string>

namespace audio_device_core::test_support {

// The private folder (mode 0700) holding the configuration and the file devices' output.
const std::string& alsa_test_dir();

// Where the file device `test_file` writes its raw bytes.
std::string alsa_test_file_output();

// What the default PCM returns when captured from (its input file, raw bytes).
std::string alsa_test_capture_input();

}  // namespace audio_device_core::test_support
