// The paced test sink as an alsa-lib configuration: a playback PCM that takes samples at
// the real-time rate of the monotonic clock and discards them (ALSA's null device with a
// playback clock). The module itself is `paced-alsa-sink-module`; a test gets the path of
// the built module and writes these lines into the configuration it loads.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace paced_alsa_sink {

// The PCM type the module defines.
inline constexpr std::string_view kPcmType = "merrow_paced";

// The lines that declare a PCM named `pcm_name` of the paced type, loaded from `module`.
inline std::string pcm_definition(std::string_view pcm_name, const std::filesystem::path& module) {
  std::string out;
  out += "pcm_type.";
  out += kPcmType;
  out += " { lib \"" + module.string() + "\" }\n";
  out += "pcm.";
  out += pcm_name;
  out += " { type ";
  out += kPcmType;
  out += " }\n";
  return out;
}

}  // namespace paced_alsa_sink
