#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alsa_test_config.hpp"
#include "audio-device-core/device_selection.hpp"

namespace audio_device_core {
namespace {

// Against real alsa-lib with the private configuration of alsa_test_config.cpp.
TEST(IsHardwarePcmTest, ReadsTheTypeFromAlsaLibsConfiguration) {
  struct Case {
    std::string name;
    bool hardware;
  };
  const std::vector<Case> cases = {
      {"test_hw", true},
      {"hw:0,0", true},  // the system's hw definition, arguments included
      {"hw:1", true},
      {"test_plug_inline", true},
      {"test_plug_string", true},  // slave.pcm "hw:1,0", the usual form
      {"test_plug_short", true},   // slave "hw:0"
      {"plughw:0", true},
      {"test_plug_null", false},
      {"test_plug_plughw", false},  // a plug over a plug is not hardware
      {"test_plug_inline_null", false},
      {"null", false},
      {"test_file", false},
      {"no_such_pcm", false},
      {"", false},
      {std::string("hw\0:0", 5), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_hardware_pcm(c.name), c.hardware) << c.name;
}

}  // namespace
}  // namespace audio_device_core
