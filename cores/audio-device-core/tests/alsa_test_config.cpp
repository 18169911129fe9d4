/*
 * Writes an ALSA configuration with the test PCMs into a scratch folder and points alsa-lib at it
 * through the environment. A GoogleTest environment, registered while globals are initialised,
 * does this in SetUp, before the first test opens a device. The configuration and the tests take
 * their paths from the same functions, so both name the same files.
 */
#include "alsa_test_config.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "scratch-dir/scratch_dir.hpp"

namespace audio_device_core::test_support {
namespace {

class AlsaConfigEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string& dir = alsa_test_dir();
    const std::string conf = dir + "/asoundrc";
    std::ofstream out(conf);
    out << "pcm.test_hw { type hw card 0 }\n"
           "pcm.test_plug_inline { type plug slave { pcm { type hw card 0 device 0 } } }\n"
           "pcm.test_plug_string { type plug slave.pcm \"hw:1,0\" }\n"
           "pcm.test_plug_short { type plug slave \"hw:0\" }\n"
           "pcm.test_plug_null { type plug slave.pcm \"null\" }\n"
           "pcm.test_plug_plughw { type plug slave.pcm \"plughw:0\" }\n"
           "pcm.test_plug_inline_null { type plug slave { pcm { type null } } }\n"
           "pcm.test_file {\n"
           "  type file\n"
           "  slave.pcm null\n"
           "  file \"" << alsa_test_file_output() << "\"\n"
           "  format raw\n"
           "  hint { show on description \"raw test output\" }\n"
           "}\n"
           // The capture tests read the file device's input file through "default", the
           // only PCM the input host opens.
           "pcm.!default {\n"
           "  type file\n"
           "  slave.pcm null\n"
           "  file \"" << alsa_test_dir() << "/default.raw\"\n"
           "  infile \"" << alsa_test_capture_input() << "\"\n"
           "  format raw\n"
           "}\n";
    // Closed before the path is published, so alsa-lib finds the whole text on disk and not a part
    // still buffered.
    out.close();
    // The list is separated by colons and loaded in order. The system file comes first, so that
    // `pcm.!default` in the second one replaces the system's default.
    const std::string path = "/usr/share/alsa/alsa.conf:" + conf;
    ::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
  }
};

// GoogleTest takes ownership of the environment and deletes it. The variable exists only so that
// its initialiser makes the registration.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new AlsaConfigEnvironment);

}  // namespace

// Both statics are made on the first call, the folder before the string taken from it, so every
// caller gets the same folder and a reference that stays valid until the program exits.
const std::string& alsa_test_dir() {
  // Removed when the test program exits.
  static const scratch_dir::ScratchDir scratch("audio-device-core-tests");
  static const std::string dir = scratch.path().string();
  return dir;
}

std::string alsa_test_file_output() { return alsa_test_dir() + "/test_file.raw"; }

std::string alsa_test_capture_input() { return alsa_test_dir() + "/capture_input.raw"; }

}  // namespace audio_device_core::test_support
