// The player over the real audition, on ALSA's null device: a private configuration (the
// system's alsa.conf plus a file that makes "default" the null PCM) is loaded through
// ALSA_CONFIG_PATH before any test of this program opens a device. No sound card is needed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "merrow-app/player.hpp"
#include "scratch-dir/scratch_dir.hpp"

namespace merrow {
namespace {

using namespace std::chrono_literals;

const scratch_dir::ScratchDir& alsa_dir() {
  static const scratch_dir::ScratchDir dir("merrow-app-alsa");
  return dir;
}

class NullDefaultEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    // A death test's child runs this again with its parent's environment: it takes the
    // parent's file, for a scratch folder of its own would outlive the child's abort.
    if (const char* held = std::getenv("MERROW_APP_TEST_ASOUNDRC"); held != nullptr && std::filesystem::exists(held))
      return;
    const auto conf = alsa_dir() / "asoundrc";
    ::setenv("MERROW_APP_TEST_ASOUNDRC", conf.c_str(), 1);
    std::ofstream(conf) << "pcm.!default { type null }\n";
    const std::string path = "/usr/share/alsa/alsa.conf:" + conf.string();
    ::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
  }
};

[[maybe_unused]] ::testing::Environment* const g_null_default =
    ::testing::AddGlobalTestEnvironment(new NullDefaultEnvironment);

template <class Done>
bool wait_for(Done done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

TEST(PlayerAlsaNull, PlaySeekAndStopRunOnTheRealAudition) {
  if (!std::filesystem::exists("/usr/share/alsa/alsa.conf")) {
    GTEST_SKIP() << "no /usr/share/alsa/alsa.conf on this machine: the null device cannot be configured";
  }
  playback_core::PlayerEnvironment environment;
  environment.priority = nullptr;  // no RealtimeKit request from a test
  PlayerOptions options;
  options.backend = engine_audition_backend(std::move(environment));
  auto player = player_new({}, std::move(options));

  auto mix = std::make_shared<pcm_core::AudioBuffer>();
  mix->layout = pcm_core::ChannelLayout::mono();
  mix->sample_rate = 48000;
  mix->samples.assign(48000 * 3, 0.05f);
  player_set_sources(*player, nullptr, mix, mix, 1);
  ASSERT_TRUE(wait_for([&] {
    player_flush(*player);
    return player_ready(*player) || transport_snapshot(*player).error.has_value();
  }));
  ASSERT_TRUE(player_ready(*player)) << *transport_snapshot(*player).error;

  player_play(*player);
  ASSERT_TRUE(wait_for([&] { return transport_snapshot(*player).position > 0.05; }))
      << "the position never moved";
  EXPECT_TRUE(transport_snapshot(*player).playing);

  player_seek(*player, 2.0);
  ASSERT_TRUE(wait_for([&] { return transport_snapshot(*player).position >= 2.0; }));

  player_stop(*player);
  ASSERT_TRUE(wait_for([&] { return player->shared->in_flight.load() == 0; }));
  const TransportSnapshot stopped = transport_snapshot(*player);
  EXPECT_FALSE(stopped.playing);
  EXPECT_DOUBLE_EQ(stopped.position, 0.0);
  EXPECT_EQ(stopped.error, std::nullopt);

  player_audition_pitch(*player, 69.0f, 440.0f);
  player_clear(*player);
  player_audition_pitch(*player, 60.0f, 440.0f);  // the tone slot, without an audition
  player_shutdown(*player);
  EXPECT_FALSE(player->worker.joinable());
}

// Each edit hands the player a new whole-take mix; the one it replaces must go soon after,
// even while nothing plays, not live on until the next edit.
TEST(PlayerAlsaNull, AReplacedMixIsFreedWhilePaused) {
  if (!std::filesystem::exists("/usr/share/alsa/alsa.conf")) {
    GTEST_SKIP() << "no /usr/share/alsa/alsa.conf on this machine: the null device cannot be configured";
  }
  playback_core::PlayerEnvironment environment;
  environment.priority = nullptr;
  PlayerOptions options;
  options.backend = engine_audition_backend(std::move(environment));
  auto player = player_new({}, std::move(options));

  auto mix_of = [](float level) {
    auto mix = std::make_shared<pcm_core::AudioBuffer>();
    mix->layout = pcm_core::ChannelLayout::mono();
    mix->sample_rate = 48000;
    mix->samples.assign(48000, level);
    return mix;
  };
  auto original = mix_of(0.05f);
  auto first = mix_of(0.1f);
  std::weak_ptr<const pcm_core::AudioBuffer> first_alive = first;
  player_set_sources(*player, nullptr, original, std::move(first), 1);
  ASSERT_TRUE(wait_for([&] {
    player_flush(*player);
    return player_ready(*player) || transport_snapshot(*player).error.has_value();
  }));
  ASSERT_TRUE(player_ready(*player)) << *transport_snapshot(*player).error;

  auto second = mix_of(0.2f);
  std::weak_ptr<const pcm_core::AudioBuffer> second_alive = second;
  player_replace_render(*player, std::move(second), 2);
  EXPECT_TRUE(wait_for([&] { return first_alive.expired(); }, 2s)) << "the replaced mix is still held";
  EXPECT_FALSE(second_alive.expired());
  EXPECT_FALSE(transport_snapshot(*player).playing);
  player_shutdown(*player);
}

}  // namespace
}  // namespace merrow
