// The audition renderer on a real audio thread inside an audio section, while the engine
// thread sends commands, seeks, replaces both live tracks, publishes cues and reclaims: the
// allocation guard must see no allocation or free on the audio thread, and every source
// the audio thread let go of must be freed on the engine thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "playback-core/mixer.hpp"
#include "playback-core/renderer_factory.hpp"

namespace playback_core {
namespace {

thread_local bool t_audio_thread = false;

std::atomic<int> g_sources_alive{0};
std::atomic<int> g_sources_freed_on_audio{0};

// A source that knows which thread frees it.
class TrackedSource final : public PcmSource {
 public:
  TrackedSource(std::size_t frames, float value) {
    buffer_.layout = pcm_core::ChannelLayout::stereo();
    buffer_.sample_rate = 48000;
    buffer_.samples.assign(frames * 2, value);
    g_sources_alive.fetch_add(1);
  }
  ~TrackedSource() override {
    g_sources_alive.fetch_sub(1);
    if (t_audio_thread) g_sources_freed_on_audio.fetch_add(1);
  }
  const pcm_core::AudioBuffer& buffer() const noexcept override { return buffer_; }

 private:
  pcm_core::AudioBuffer buffer_;
};

PlayerTrack tracked_track(std::size_t frames, float value) {
  auto track = build_player_track(std::nullopt, std::make_shared<TrackedSource>(frames, value),
                                  48000);
  EXPECT_TRUE(track);
  return std::move(*track);
}

TEST(MixerAudioThread, NeverAllocatesOrFreesWhileTheEngineDrivesIt) {
  const int alive_before = g_sources_alive.load();
  {
    auto handoff = handoff_new<AuditionReady>();
    TrackSources tracks;
    for (int i = 0; i < 4; ++i) {
      tracks.push_back({std::nullopt, std::make_shared<TrackedSource>(48000, 0.1f)});
    }
    TransportCommand initial = TransportCommand::audition({1.0f, 0.5f, 0.5f, 1.0f});
    initial.playing = 1;
    auto renderer = build_audition_renderer(
        [](RendererProgress) { return true; },
        AuditionRendererRequest{initial, handoff.sender, std::move(tracks), 0.0, 1,
                                OutputInfo{"test", 48000, 256, 2}, 0});
    ASSERT_TRUE(renderer);
    auto ready = handoff.receiver.try_take();
    ASSERT_TRUE(ready.has_value());
    ASSERT_TRUE(ready->second_live.has_value());
    // Some strips do real work.
    mix_core::StemStripSettings on = default_strip_settings();
    on.bypass = false;
    on.compressor_enabled = true;
    on.low_shelf_gain = 2.0f;
    ASSERT_TRUE(mix_core::stem_strip_apply(*renderer->mixer.strips[0], on));

    const std::uint64_t violations_before = alloc_guard::audio_section_violations();
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> blocks{0};
    std::thread audio([&] {
      t_audio_thread = true;
      std::vector<float> left(256);
      std::vector<float> right(256);
      {
        alloc_guard::AudioSection section;
        while (!stop.load(std::memory_order_acquire)) {
          renderer->mixer.device_time = monotonic_now();
          render_callback_block(*renderer, left, right);
          blocks.fetch_add(1, std::memory_order_relaxed);
        }
      }
      t_audio_thread = false;
    });

    std::size_t reclaimed = 0;
    std::size_t second_reclaimed = 0;
    for (int i = 0; i < 1500; ++i) {
      TransportCommand c = TransportCommand::audition({1.0f, static_cast<float>(i % 3), 0.25f});
      c.playing = (i % 50 == 49) ? 0 : 1;
      c.end_mode = static_cast<std::uint64_t>(i % 4);
      if (i % 5 == 0) c.loop_region = FrameRange{1000, 20000};
      if (i % 7 == 0) c.skip_region = FrameRange{5000, 6000};
      c.speed = 0.5 + static_cast<double>(i % 4) * 0.5;
      ready->controls.commands.publish(std::make_unique<TransportCommand>(std::move(c)));
      if (i % 3 == 0) ready->shared->seek.store(static_cast<std::uint64_t>(i) * 97 % 48000);
      if (i % 4 == 0) {
        auto live = std::make_unique<PlayerTrack>(tracked_track(48000, 0.2f));
        EXPECT_TRUE(ready->live.mailbox.publish(std::move(live)));
      }
      if (i % 5 == 2) {
        auto second = std::make_unique<PlayerTrack>(tracked_track(48000, 0.15f));
        EXPECT_TRUE(ready->second_live->mailbox.publish(std::move(second)));
      }
      if (i % 6 == 0) {
        auto cue = std::make_unique<std::optional<PlayerTrack>>();
        if (i % 12 == 0) *cue = tracked_track(600, 0.3f);
        EXPECT_TRUE(ready->cue.mailbox.publish(std::move(cue)));
      }
      reclaimed += ready->live.mailbox.mailbox_reclaim();
      second_reclaimed += ready->second_live->mailbox.mailbox_reclaim();
      // Let the audio thread render between engine steps, however busy the machine is.
      const std::uint64_t seen = blocks.load(std::memory_order_relaxed);
      while (blocks.load(std::memory_order_relaxed) == seen) std::this_thread::yield();
    }
    stop.store(true, std::memory_order_release);
    audio.join();

    EXPECT_EQ(alloc_guard::audio_section_violations(), violations_before);
    EXPECT_GT(blocks.load(), 100u);
    EXPECT_GT(reclaimed, 10u) << "the audio thread never retired a live track";
    EXPECT_GT(second_reclaimed, 10u) << "the audio thread never retired a second live track";
    EXPECT_EQ(g_sources_freed_on_audio.load(), 0);
  }
  // Renderer, handles and everything still parked in slots and rings are gone now.
  EXPECT_EQ(g_sources_alive.load(), alive_before);
  EXPECT_EQ(g_sources_freed_on_audio.load(), 0);
}

// The engine reads the block snapshot while the audio thread writes it: every snapshot it
// accepts (same even sequence before and after) must be one block's, never a mix of two.
TEST(MixerAudioThread, SnapshotsReadAcrossThreadsAreWhole) {
  std::vector<PlayerTrack> tracks;
  tracks.push_back(PreparedTrack{std::vector<float>(1 << 22, 0.1f),
                                 std::vector<float>(1 << 22, 0.1f), std::nullopt});
  TransportCommand command = TransportCommand::tone();
  MixerParts parts = build_mixer_state(48000, std::move(tracks), command, 0);
  MixerState& state = parts.state;
  const std::shared_ptr<PlayerSharedBlock> shared = state.shared;
  constexpr std::uint64_t kBlock = 64;
  constexpr std::uint64_t kBlocks = 20000;

  std::atomic<bool> done{false};
  std::thread audio([&] {
    std::vector<float> left(kBlock);
    std::vector<float> right(kBlock);
    alloc_guard::AudioSection section;
    for (std::uint64_t k = 0; k < kBlocks; ++k) {
      // Block k starts at frame 64 k and is heard k microseconds after the base instant.
      const std::uint64_t ns = shared->base_nanoseconds + k * 1000;
      state.device_time = MonotonicInstant{shared->base_seconds + ns / 1'000'000'000,
                                           static_cast<std::uint32_t>(ns % 1'000'000'000)};
      mix_output_block(state, left, right);
    }
    done.store(true, std::memory_order_release);
  });

  std::uint64_t whole = 0;
  std::uint64_t torn = 0;
  while (!done.load(std::memory_order_acquire)) {
    const std::uint64_t before = shared->sequence.load(std::memory_order_acquire);
    const double position = shared->block_position.load(std::memory_order_acquire);
    const std::uint64_t time_ns = shared->block_time_ns.load(std::memory_order_acquire);
    const std::uint8_t valid = shared->block_time_valid.load(std::memory_order_acquire);
    const std::uint64_t after = shared->sequence.load(std::memory_order_relaxed);
    if (before != after || (before & 1) != 0 || before == 0) continue;
    ++whole;
    const auto k = static_cast<std::uint64_t>(position) / kBlock;
    if (valid != 1 || time_ns != k * 1000) ++torn;
  }
  audio.join();
  EXPECT_GT(whole, 0u);
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(shared->sequence.load(), 2 * kBlocks);
}

}  // namespace
}  // namespace playback_core
