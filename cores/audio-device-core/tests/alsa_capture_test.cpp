/*
 * Checks ALSA capture end to end: a known sample pattern goes into the file behind the test
 * device, and the stream's callback copies what arrives into a log made beforehand. The test
 * thread polls the log's atomic counter until it is full, then drops the stream and compares every
 * sample. Along the way it checks the capture thread's name, that its loop leaves the heap alone,
 * and that no callback runs after the drop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "alsa_test_config.hpp"
#include "audio-device-core/input_device.hpp"

namespace audio_device_core::alsa_capture_test {
namespace {

using namespace std::chrono_literals;

// What the capture thread saw, in storage made before the stream starts: the callback
// only copies and counts.
struct CaptureLog {
  explicit CaptureLog(std::size_t capacity) : samples(capacity) {}
  std::vector<std::int16_t> samples;
  std::atomic<std::size_t> filled{0};
  std::atomic<std::uint64_t> blocks{0};
  std::atomic<std::uint64_t> errors{0};
  std::atomic<bool> wrong_format{false};
  std::atomic<std::uint64_t> violations_at_first_block{0};
  std::promise<std::string> thread_name;
};

std::int16_t pattern(std::size_t i) {
  // Runs from -32760 to 32760, so it fits 16 bits: sample 0 is -32760 and sample 1 is -32723.
  // Values repeat only after 65521 samples, so lost or swapped blocks show up as mismatches.
  return static_cast<std::int16_t>(static_cast<std::int64_t>((i * 37) % 65521) - 32760);
}

std::string current_thread_name() {
  std::ifstream comm("/proc/thread-self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(AlsaCaptureTest, TheDefaultDeviceDeliversItsInputInOrderAndStopsOnDrop) {
  // Four seconds of stereo 16-bit input; the pattern does not repeat within a period.
  constexpr std::size_t kSamples = 48000 * 2 * 4;
  {
    std::ofstream in(test_support::alsa_test_capture_input(), std::ios::binary | std::ios::trunc);
    for (std::size_t i = 0; i < kSamples; ++i) {
      const std::int16_t s = pattern(i);
      in.write(reinterpret_cast<const char*>(&s), sizeof s);
    }
  }
  auto host = alsa_input_host();
  auto device = host->default_input_device();
  ASSERT_NE(device, nullptr);
  auto def = device->default_input_config();
  ASSERT_TRUE(def.has_value()) << def.error().display();
  EXPECT_EQ(*def, (InputFormat{SampleFormat::I16, 1, 48000}));

  // Half of the input, 192000 samples or two seconds of stereo, so the log can fill while input
  // remains.
  auto log = std::make_shared<CaptureLog>(kSamples / 2);
  auto stream = device->build_input_stream(
      InputFormat{SampleFormat::I16, 2, 48000},
      [log](const CapturedBlock& block) {
        // Thread-local, so once set it lasts until the capture thread ends and covers the loop
        // between callbacks as well.
        static thread_local std::optional<alloc_guard::AudioSection> audio;
        // Only the first block sees 0 here. Setting the promise twice would throw, and reading the
        // name allocates, so both happen before the section starts.
        if (log->blocks.fetch_add(1) == 0) {
          log->thread_name.set_value(current_thread_name());
          // From here on the capture thread counts as the audio thread: the loop itself
          // must not allocate or free.
          log->violations_at_first_block = alloc_guard::audio_section_violations();
          audio.emplace();
        }
        if (block.format != SampleFormat::I16) log->wrong_format = true;
        const std::size_t at = log->filled.load();
        // Clips the last block to the room left; once the log is full n is 0 and later blocks are
        // just counted.
        const std::size_t n = std::min(block.samples, log->samples.size() - at);
        std::memcpy(log->samples.data() + at, block.data, n * sizeof(std::int16_t));
        // Stored after the copy, so a test thread that sees the new count also sees the samples it
        // covers.
        log->filled.store(at + n);
      },
      [log](const StreamError&) { log->errors.fetch_add(1); });
  ASSERT_TRUE(stream.has_value()) << stream.error().display();
  ASSERT_TRUE((*stream)->play().has_value());
  ASSERT_TRUE((*stream)->play().has_value()) << "a second play is harmless";

  auto name = log->thread_name.get_future();
  ASSERT_EQ(name.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(name.get(), "audio capture");
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (log->filled.load() < log->samples.size() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(log->filled.load(), log->samples.size());
  // Compared while the stream still exists, so heap use during teardown does not count.
  EXPECT_EQ(alloc_guard::audio_section_violations(), log->violations_at_first_block.load())
      << "the capture loop allocated or freed";
  stream->reset();
  const std::uint64_t blocks = log->blocks.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(log->blocks.load(), blocks) << "a callback ran after the stream was dropped";
  EXPECT_EQ(log->errors.load(), 0u);
  EXPECT_FALSE(log->wrong_format.load());
  for (std::size_t i = 0; i < log->samples.size(); ++i) {
    ASSERT_EQ(log->samples[i], pattern(i)) << "sample " << i;
  }
}

}  // namespace
}  // namespace audio_device_core::alsa_capture_test
