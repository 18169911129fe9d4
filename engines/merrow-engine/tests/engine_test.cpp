/*
 * Tests the engine through its public calls: new_engine checks an EngineSettings, and the engine
 * it returns is handed to functions that plan a resample, inspect an audio file or write rendered
 * audio. Limits are tried at the last accepted value and the first refused one. Tests that touch
 * files work in a scratch directory, and written audio is checked by decoding it again with
 * wav_frames. Each test makes its own engine, so none relies on state left by another.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <cmath>
#include <fstream>
#include <limits>

#include "merrow-engine/context/engine.hpp"
#include "scratch-dir/scratch_dir.hpp"

namespace merrow_engine {
namespace {

// Each row changes the default settings and names the expected error, if any. The thread count may
// be 1 to 64 and the packet capacity 1 to 1048576 frames. The memory ceiling starts at 4 bytes,
// the size of one float sample, so 3 is refused with the same message as the zero values.
TEST(Engine, SettingsChecks) {
  struct Case {
    const char* what;
    void (*change)(EngineSettings&);
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"defaults", [](EngineSettings&) {}, nullptr},
      {"threads 0", [](EngineSettings& s) { s.swift_f0_threads = 0; },
       "invalid input: SwiftF0 CPU thread count must be between 1 and 64"},
      {"threads 64", [](EngineSettings& s) { s.swift_f0_threads = 64; }, nullptr},
      {"threads 65", [](EngineSettings& s) { s.swift_f0_threads = 65; },
       "invalid input: SwiftF0 CPU thread count must be between 1 and 64"},
      {"packet 1048576", [](EngineSettings& s) { s.packet_capacity_frames = 1048576; }, nullptr},
      {"packet 1048577", [](EngineSettings& s) { s.packet_capacity_frames = 1048577; },
       "invalid input: audio resource ceilings must be positive and packet capacity must be at "
       "most 1048576 frames"},
      {"packet 0", [](EngineSettings& s) { s.packet_capacity_frames = 0; },
       "invalid input: audio resource ceilings must be positive and packet capacity must be at "
       "most 1048576 frames"},
      {"memory 3", [](EngineSettings& s) { s.memory_ceiling_bytes = 3; },
       "invalid input: audio resource ceilings must be positive and packet capacity must be at "
       "most 1048576 frames"},
      {"memory 4", [](EngineSettings& s) { s.memory_ceiling_bytes = 4; }, nullptr},
      {"encoded 0", [](EngineSettings& s) { s.max_encoded_bytes = 0; },
       "invalid input: audio resource ceilings must be positive and packet capacity must be at "
       "most 1048576 frames"},
      {"both broken: ceilings first",
       [](EngineSettings& s) {
         // With both groups broken, the message must be the one about ceilings, which fixes the
         // order of the checks.
         s.max_duration_seconds = 0;
         s.swift_f0_threads = 0;
       },
       "invalid input: audio resource ceilings must be positive and packet capacity must be at "
       "most 1048576 frames"},
  };
  for (const Case& c : cases) {
    // Fresh defaults for every row, so that one row's change cannot leak into the next.
    EngineSettings settings = default_engine_settings();
    c.change(settings);
    auto engine = new_engine(settings);
    if (c.error == nullptr) {
      EXPECT_TRUE(engine.has_value()) << c.what;
    } else {
      ASSERT_FALSE(engine.has_value()) << c.what;
      EXPECT_EQ(engine.error().display(), c.error) << c.what;
    }
  }
}

TEST(Engine, DefaultSettingsAndDecodeLimits) {
  const EngineSettings s = default_engine_settings();
  // Neither path is set by default, and new_engine below still succeeds, so an engine can be made
  // without them.
  EXPECT_FALSE(s.onnx_runtime_path || s.swift_f0_model_path);
  EXPECT_EQ(s.swift_f0_threads, 2u);
  // In larger units the defaults are 8 GiB of encoded input, 14400 seconds or 4 hours of audio, a
  // memory ceiling of 1 GiB and a cache of 256 MiB.
  EXPECT_EQ(s.max_encoded_bytes, 8589934592u);
  EXPECT_EQ(s.max_duration_seconds, 14400u);
  EXPECT_EQ(s.memory_ceiling_bytes, 1073741824u);
  EXPECT_EQ(s.packet_capacity_frames, 65536u);
  EXPECT_EQ(s.cache_bytes, 268435456u);
  const auto limits = engine_decode_limits(s);
  EXPECT_EQ(limits.max_channels, 2u);
  EXPECT_EQ(limits.min_sample_rate, 8000u);
  EXPECT_EQ(limits.max_sample_rate, 192000u);
  // All bits set is the largest value, so the decode limits put no cap of their own on the frame
  // count.
  EXPECT_EQ(limits.max_frames, ~0ull);
  EXPECT_TRUE(limits.valid());
  auto engine = new_engine(s);
  ASSERT_TRUE(engine.has_value());
  EXPECT_EQ((*engine)->render_pool.memory_ceiling(), 1073741824u);
}

TEST(Engine, PlanOutputResample) {
  auto engine = new_engine(default_engine_settings());
  ASSERT_TRUE(engine.has_value());
  // The buffer holds no samples. The frame count is a separate argument, so huge lengths can be
  // planned without allocating them.
  pcm_core::AudioBuffer buffer;
  buffer.sample_rate = 44100;
  EXPECT_TRUE(plan_output_resample(**engine, buffer, 44100, 48000).has_value());
  // A source rate of 3 Hz is accepted: the range of 8000 to 192000 applies to the output rate
  // alone.
  buffer.sample_rate = 3;
  EXPECT_TRUE(plan_output_resample(**engine, buffer, 1, 8000).has_value());
  for (std::uint32_t target : {7999u, 192001u}) {
    auto refused = plan_output_resample(**engine, buffer, 1, target);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(),
              "invalid input: output sample rate must be between 8000 and 192000 Hz");
  }
  buffer.sample_rate = 0;
  // The target of 1 Hz is out of range too, yet the zero source rate is what gets reported, so it
  // is checked first.
  auto zero = plan_output_resample(**engine, buffer, 1, 1);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().display(), "invalid input: zero sample rate");
  // 2^28 frames of mono at the same rate need exactly 1 GiB: accepted; one more is not.
  buffer.sample_rate = 48000;
  // 2^28 frames times 4 bytes is 2^30, the default memory ceiling.
  EXPECT_TRUE(plan_output_resample(**engine, buffer, 1ull << 28, 48000).has_value());
  auto over = plan_output_resample(**engine, buffer, (1ull << 28) + 1, 48000);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, EngineErrorKind::ImportLimit);
}

TEST(Engine, InspectRefusesWhatTheCodecRefuses) {
  scratch_dir::ScratchDir dir("engine-inspect");
  EngineSettings settings = default_engine_settings();
  settings.max_encoded_bytes = 16;
  auto engine = new_engine(settings);
  ASSERT_TRUE(engine.has_value());
  const auto big = dir.path() / "big.wav";
  // The temporary stream closes at the end of this statement, so all 64 bytes are on disk before
  // the file is inspected. They exceed the limit of 16 set above.
  std::ofstream(big) << std::string(64, 'x');
  // A directory, a missing file and an oversized one fail for different reasons, but all three
  // must arrive as Codec errors.
  for (const auto& path : {dir.path(), dir.path() / "missing.wav", big}) {
    auto inspected = inspect_audio_file(**engine, path);
    ASSERT_FALSE(inspected.has_value()) << path;
    EXPECT_EQ(inspected.error().kind, EngineErrorKind::Codec) << path;
  }
}

}  // namespace
}  // namespace merrow_engine

namespace merrow_engine {
namespace {

// Makes a sine with a peak of 0.25, well inside full scale. The phase moves 0.05 radians a sample
// whatever the rate, about 351 Hz at 44100. The channel count is left at the buffer's default.
pcm_core::AudioBuffer engine_tone(std::uint32_t rate, std::size_t frames) {
  pcm_core::AudioBuffer b;
  b.sample_rate = rate;
  for (std::size_t i = 0; i < frames; ++i) {
    b.samples.push_back(0.25f * static_cast<float>(std::sin(0.05 * static_cast<double>(i))));
  }
  return b;
}

// Decodes the file in packets and adds up their samples, which equals the frame count only for
// mono audio. A file that cannot be opened gives 0, and a read error in the middle ends the loop
// with the count so far, so a damaged file shows up as a wrong count.
std::uint64_t wav_frames(const std::filesystem::path& path) {
  auto decoder = codec_core::decode_snapshot_pcm(path, codec_core::DecodeLimits::unbounded(), 4096);
  if (!decoder) return 0;
  std::uint64_t frames = 0;
  // The loop can end in two ways: a failed read makes the outer result false, and an empty packet
  // marks the end of the stream.
  while (auto packet = codec_core::read_source_snapshot(*decoder)) {
    if (!packet->has_value()) break;
    frames += (*packet)->samples.size();
  }
  return frames;
}

TEST(WriteRenderedAudio, ConvertsOnlyWhenTheOutputRateDiffers) {
  scratch_dir::ScratchDir dir("engine-write");
  auto engine = std::move(*new_engine(default_engine_settings()));
  const auto buffer = engine_tone(44100, 4410);
  // A rate of 0 means that the buffer's own rate is kept, so both values must leave the 4410
  // frames as they are.
  for (std::uint32_t rate : {0u, 44100u}) {
    const auto path = dir.path() / ("same-" + std::to_string(rate) + ".wav");
    ASSERT_TRUE(write_rendered_audio(*engine, buffer, {codec_core::AudioExportFormat::WavFloat, {}, rate},
                                     false, {}, path));
    EXPECT_EQ(wav_frames(path), 4410u);
  }
  const auto resampled = dir.path() / "48k.wav";
  ASSERT_TRUE(write_rendered_audio(*engine, buffer, {codec_core::AudioExportFormat::Wav16, {}, 48000},
                                   false, {}, resampled));
  // 4410 frames at 44100 Hz last a tenth of a second, which is 4800 frames at 48000 Hz.
  EXPECT_EQ(wav_frames(resampled), 4800u);
  // Without the replace flag an existing file is refused.
  auto again = write_rendered_audio(*engine, buffer, {codec_core::AudioExportFormat::Wav16, {}, 0},
                                    false, {}, resampled);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, EngineErrorKind::Io);
}

TEST(WriteRenderedAudio, ACancelledTokenOrABadBufferWritesNothing) {
  scratch_dir::ScratchDir dir("engine-write");
  auto engine = std::move(*new_engine(default_engine_settings()));
  sync_core::CancelToken token;
  cancel(token);
  const auto path = dir.path() / "out.wav";
  // The replace flag is true here and below, so a refusal cannot come from an existing file.
  auto cancelled = write_rendered_audio(*engine, engine_tone(44100, 100), {}, true, token, path);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, EngineErrorKind::Cancelled);
  auto bad = engine_tone(44100, 100);
  // A single NaN among 100 samples is enough to have the whole buffer refused.
  bad.samples[3] = std::numeric_limits<float>::quiet_NaN();
  auto invalid = write_rendered_audio(*engine, bad, {}, true, {}, path);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().kind, EngineErrorKind::Audio);
  // Checked after both failures, so neither may leave a file behind, not even a partial one.
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace merrow_engine
