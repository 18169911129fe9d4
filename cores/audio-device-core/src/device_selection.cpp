/*
 * Turns an output request into a device, a format and a buffer size, and tells whether an ALSA PCM
 * name leads to hardware. The stream worker calls the choices in that order, since the format is
 * read from the chosen device and the buffer size is bounded by the range that comes with the
 * format. Failures come back as text, except in is_hardware_pcm, which answers false.
 */
#include "audio-device-core/device_selection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "alsa_quiet.hpp"

namespace audio_device_core {

// Without a name the host's default is taken. With one, the comparison is exact and the first
// match wins, so a later device of the same name is not reached.
std::expected<std::unique_ptr<OutputDevice>, std::string> select_output_device(
    AudioHost& host, const std::optional<std::string>& device_name) {
  if (!device_name) {
    auto device = host.default_output_device();
    if (!device) return std::unexpected(std::string("no default output device available"));
    return device;
  }
  const QuietAlsa quiet;
  auto devices = host.output_devices();
  if (!devices) {
    return std::unexpected(
        fmt::format("could not enumerate output devices: {}", devices.error().display()));
  }
  std::vector<std::string> remembered;
  for (auto& device : *devices) {
    auto name = device->name();
    // A device whose name cannot be read is passed over and does not end the search.
    if (!name) continue;
    if (*name == *device_name) return std::move(device);
    // The cap limits only the list shown in the error; the search still goes through the remaining
    // devices.
    if (remembered.size() < kRememberedDeviceNames) remembered.push_back(std::move(*name));
  }
  return std::unexpected(device_not_found_message(*device_name, remembered));
}

std::string device_not_found_message(std::string_view requested,
                                     std::span<const std::string> remembered) {
  if (remembered.empty()) return fmt::format("output device not found: {}", requested);
  return fmt::format("output device not found: {}; available output devices: {}", requested,
                     fmt::join(remembered, ", "));
}

// Only rate_mode 1 looks beyond the default format. A range that spans the rate with the default's
// sample format and channels wins at once, even after a poorer one: with an F32 stereo default, an
// I16 range listed first is kept as fallback, but a later F32 stereo range is returned. Only an
// unreadable default is an error.
std::expected<OutputFormat, std::string> choose_output_format(const OutputDevice& device,
                                                              std::uint32_t rate_mode,
                                                              std::uint32_t requested_rate) {
  auto fallback_default = device.default_output_config();
  if (!fallback_default) {
    return std::unexpected(fmt::format("could not read the default output format: {}",
                                       fallback_default.error().display()));
  }
  const OutputFormat& def = *fallback_default;
  if (rate_mode != 1 || def.sample_rate == requested_rate) return def;
  auto ranges = device.supported_output_configs();
  if (!ranges) return def;
  std::optional<OutputFormat> fallback;
  for (const OutputFormatRange& range : *ranges) {
    if (!range.spans(requested_rate)) continue;
    OutputFormat at = range.at(requested_rate);
    if (at.sample_format == def.sample_format && at.channels == def.channels) return at;
    if (!fallback) fallback = at;
  }
  return fallback ? *fallback : def;
}

// Zero means 512, and other requests are held to 16..16384; the device's range then has the last
// word. A request of 8 with a range of 64..1024 becomes 16, then 64.
std::uint32_t choose_buffer_frames(std::uint32_t requested,
                                   std::optional<BufferRange> buffer_range) noexcept {
  const std::uint32_t base = requested == 0 ? 512u : std::clamp<std::uint32_t>(requested, 16, 16384);
  if (buffer_range) {
    // The bounds are sorted first, since std::clamp needs lo <= hi. A range whose larger bound is
    // zero is ignored.
    const std::uint32_t hi = std::max(buffer_range->min, buffer_range->max);
    if (hi > 0) {
      const std::uint32_t lo = std::max<std::uint32_t>(std::min(buffer_range->min, buffer_range->max), 1);
      return std::clamp(base, lo, hi);
    }
  }
  return base;
}

namespace {

// The string at `key` (dotted path) of `node`, if it exists and holds a string.
const char* string_at(snd_config_t* node, const char* key) {
  snd_config_t* found = nullptr;
  if (snd_config_search(node, key, &found) < 0) return nullptr;
  // The string belongs to the configuration node: it must not be freed, and it dies with the node.
  const char* value = nullptr;
  if (snd_config_get_string(found, &value) < 0) return nullptr;
  return value;
}

bool string_key_is(snd_config_t* node, const char* key, std::string_view expected) {
  const char* value = string_at(node, key);
  return value != nullptr && std::string_view(value) == expected;
}

// The type of the PCM definition named `name`, compared with `expected`.
bool definition_type_is(snd_config_t* top, const char* name, std::string_view expected) {
  snd_config_t* definition = nullptr;
  if (snd_config_search_definition(top, "pcm", name, &definition) < 0) return false;
  const bool matches = string_key_is(definition, "type", expected);
  // The search hands back an expanded copy that the caller owns, so it is deleted here.
  snd_config_delete(definition);
  return matches;
}

// Looks one level down only: a plug whose slave is another plug does not count as hardware.
bool plug_slave_is_hw(snd_config_t* top, snd_config_t* plug) {
  if (string_key_is(plug, "slave.pcm.type", "hw")) return true;
  // The usual form names the slave: slave.pcm "hw:1,0" (or the short slave "hw:1,0").
  const char* slave = string_at(plug, "slave.pcm");
  if (slave == nullptr) slave = string_at(plug, "slave");
  return slave != nullptr && definition_type_is(top, slave, "hw");
}

}  // namespace

bool is_hardware_pcm(std::string_view name) {
  // c_str() would end at an embedded NUL, and a shorter name than the one asked for would be
  // looked up.
  if (name.find('\0') != std::string_view::npos) return false;
  const QuietAlsa quiet;
  snd_config_t* top = nullptr;
  // Takes a reference that keeps the tree alive during the lookups; the unref at the end balances
  // it.
  if (snd_config_update_ref(&top) < 0) return false;
  const std::string pcm_name(name);
  snd_config_t* definition = nullptr;
  bool hardware = false;
  if (snd_config_search_definition(top, "pcm", pcm_name.c_str(), &definition) >= 0) {
    if (string_key_is(definition, "type", "hw")) {
      hardware = true;
    } else if (string_key_is(definition, "type", "plug")) {
      hardware = plug_slave_is_hw(top, definition);
    }
    snd_config_delete(definition);
  }
  snd_config_unref(top);
  return hardware;
}

}  // namespace audio_device_core
