/*
 * Tests how an output device, its format and its buffer size are chosen, using a fake host and
 * fake devices whose answers and errors are set by each test. The choices run from a name to a
 * device, from the device's default and ranges to a format, and from a requested size to a frame
 * count. Most tests are tables of cases that pin the exact result, including the full text of the
 * error messages.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "audio-device-core/device_selection.hpp"
#include "fake_device.hpp"

namespace audio_device_core {
namespace {

// Turns the result into one string, the device's name or its error with a prefix, so that a table
// can hold successes and failures side by side.
std::string selected_name(AudioHost& host, const std::optional<std::string>& name) {
  auto device = select_output_device(host, name);
  if (!device) return "error: " + device.error();
  return *(*device)->name();
}

TEST(SelectOutputDeviceTest, FindsTheRequestedNameByteForByte) {
  test_support::FakeHost host;
  for (int i = 0; i < 8; ++i)
    host.devices.push_back(test_support::named_device("dev" + std::to_string(i)));
  auto unreadable = test_support::named_device("");
  // A device whose name cannot be read. The search must pass over it to reach the device behind
  // it, and it must not appear in the error message.
  unreadable->name.reset();
  host.devices.push_back(unreadable);
  host.devices.push_back(test_support::named_device("hw:CARD=Pro,DEV=0"));
  host.devices.push_back(test_support::named_device("dev3"));  // a later duplicate is never reached

  struct Case {
    std::optional<std::string> requested;
    std::string expected;
  };
  // The message lists only the first eight readable names: dev0 to dev7 appear, while the later
  // `hw:CARD=Pro,DEV=0` does not. Neither a difference in case nor a trailing space counts as a
  // match.
  const std::vector<Case> cases = {
      {"hw:CARD=Pro,DEV=0", "hw:CARD=Pro,DEV=0"},  // after eight non-matching ones
      {"dev3", "dev3"},
      {"HW:CARD=PRO,DEV=0",
       "error: output device not found: HW:CARD=PRO,DEV=0; available output devices: dev0, "
       "dev1, dev2, dev3, dev4, dev5, dev6, dev7"},
      {"hw:CARD=Pro,DEV=0 ", "error: output device not found: hw:CARD=Pro,DEV=0 ; available "
                             "output devices: dev0, dev1, dev2, dev3, dev4, dev5, dev6, dev7"},
      {std::nullopt, "error: no default output device available"},
  };
  for (const Case& c : cases) EXPECT_EQ(selected_name(host, c.requested), c.expected);

  // Added only now, so the same request without a name is seen both failing and succeeding on one
  // host.
  host.default_device = test_support::named_device("default");
  EXPECT_EQ(selected_name(host, std::nullopt), "default");
}

TEST(SelectOutputDeviceTest, ReportsEmptyListsAndEnumerationFailures) {
  test_support::FakeHost empty;
  EXPECT_EQ(selected_name(empty, "x"), "error: output device not found: x");

  test_support::FakeHost broken;
  // A failed enumeration gets its own message, so it cannot be mistaken for a device that is not
  // there.
  broken.enumeration_error = DeviceError{DeviceErrorKind::Backend, "hint list: I/O error"};
  EXPECT_EQ(selected_name(broken, "x"),
            "error: could not enumerate output devices: hint list: I/O error");
}

TEST(DeviceNotFoundMessageTest, ListsTheRememberedNames) {
  const std::vector<std::string> none;
  EXPECT_EQ(device_not_found_message("a", none), "output device not found: a");
  const std::vector<std::string> two = {"null", "default"};
  EXPECT_EQ(device_not_found_message("a", two),
            "output device not found: a; available output devices: null, default");
}

TEST(ChooseOutputFormatTest, PrefersTheRequestedRateInTheDefaultShape) {
  const OutputFormat def{SampleFormat::F32, 2, 48000, BufferRange{64, 2048}};
  const OutputFormatRange mono16{SampleFormat::I16, 1, 8000, 48000, BufferRange{32, 1024}};
  const OutputFormatRange stereo_float{SampleFormat::F32, 2, 44100, 192000, std::nullopt};
  const OutputFormatRange stereo16{SampleFormat::I16, 2, 44100, 44100, std::nullopt};

  struct Case {
    const char* what;
    std::uint32_t rate_mode;
    std::uint32_t requested;
    std::vector<OutputFormatRange> ranges;
    OutputFormat expected;
  };
  // In the third case mono16 comes first and spans 44100, yet stereo_float wins because it shares
  // the default's F32 and two channels. In the fourth neither range has that shape, so the first
  // one spanning 44100 is taken. In both the buffer range comes from the chosen range, here none,
  // and not from the default. 22050 lies below stereo_float's 44100, so the last case keeps the
  // default.
  const std::vector<Case> cases = {
      {"rate mode 0 keeps the default", 0, 44100, {mono16, stereo_float}, def},
      {"the default already runs at the rate", 1, 48000, {mono16}, def},
      {"the default's shape wins although listed second", 1, 44100, {mono16, stereo_float},
       {SampleFormat::F32, 2, 44100, std::nullopt}},
      {"otherwise the first range spanning the rate", 1, 44100, {stereo16, mono16},
       {SampleFormat::I16, 2, 44100, std::nullopt}},
      {"no range spans the rate", 1, 22050, {stereo_float}, def},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto setup = test_support::named_device("d");
    setup->default_config = def;
    setup->ranges = c.ranges;
    const test_support::FakeDevice device(setup);
    auto chosen = choose_output_format(device, c.rate_mode, c.requested);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, c.expected);
  }
}

TEST(ChooseOutputFormatTest, OnlyAnUnreadableDefaultFails) {
  auto setup = test_support::named_device("d");
  setup->ranges = std::unexpected(DeviceError{DeviceErrorKind::Backend, "no ranges"});
  const test_support::FakeDevice device(setup);
  auto chosen = choose_output_format(device, 1, 44100);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->sample_rate, 48000u) << "unreadable ranges fall back to the default";

  // The fake device reads from this same setup, so the change shows in its next answer without
  // making a new device.
  setup->default_config = std::unexpected(DeviceError{DeviceErrorKind::Busy, "could not open hw:0: busy"});
  EXPECT_EQ(choose_output_format(device, 1, 44100).error(),
            "could not read the default output format: could not open hw:0: busy");
}

// Zero means 512, other requests are first held within 16 to 16384, and the device's range is
// applied last. That is why 16 becomes 8 in a range of 0 to 8, below the usual minimum. A range of
// 0 to 0 is ignored, and one with its ends swapped works as if in order: with 1024 and 256, a
// request of 4096 gives 1024 and 16 gives 256.
TEST(ChooseBufferFramesTest, ClampsTheRequestThenIntoTheDeviceRange) {
  struct Case {
    std::uint32_t requested;
    std::optional<BufferRange> range;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      {0, std::nullopt, 512},         {8, std::nullopt, 16},
      {100000, std::nullopt, 16384},  {777, std::nullopt, 777},
      {512, BufferRange{256, 1024}, 512}, {16, BufferRange{256, 1024}, 256},
      {4096, BufferRange{256, 1024}, 1024}, {0, BufferRange{0, 0}, 512},
      {4096, BufferRange{1024, 256}, 1024}, {16, BufferRange{1024, 256}, 256},
      {16, BufferRange{0, 8}, 8}, {100, BufferRange{0, 4096}, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_buffer_frames(c.requested, c.range), c.expected)
        << c.requested << " in " << (c.range ? c.range->min : 0) << ".."
        << (c.range ? c.range->max : 0);
  }
}

}  // namespace
}  // namespace audio_device_core
