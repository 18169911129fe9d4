// Capture and audition through the real ALSA layer, against the null device: a private
// configuration (the system's alsa.conf plus a file that makes "default" the null PCM) is
// loaded through ALSA_CONFIG_PATH before any test of this program touches ALSA. No sound
// card is needed; the null PCM takes and gives samples as fast as it is asked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "merrow-engine/api/audition.hpp"
#include "merrow-engine/infrastructure/capture_worker.hpp"
#include "scratch-dir/scratch_dir.hpp"

namespace merrow_engine {
namespace {

using namespace std::chrono_literals;

const scratch_dir::ScratchDir& alsa_dir() {
  static const scratch_dir::ScratchDir dir("merrow-engine-alsa");
  return dir;
}

class NullDefaultEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto conf = alsa_dir() / "asoundrc";
    std::ofstream(conf) << "pcm.!default { type null }\n";
    const std::string path = "/usr/share/alsa/alsa.conf:" + conf.string();
    ::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
  }
};

[[maybe_unused]] ::testing::Environment* const g_null_default =
    ::testing::AddGlobalTestEnvironment(new NullDefaultEnvironment);

bool system_alsa_conf() { return std::filesystem::exists("/usr/share/alsa/alsa.conf"); }

TEST(AlsaNullSmoke, CaptureRecordsATake) {
  if (!system_alsa_conf()) GTEST_SKIP() << "no /usr/share/alsa/alsa.conf on this machine";
  auto handle = capture_state_new();
  const auto out = alsa_dir() / "take.wav";
  std::filesystem::remove(out);  // a repeated run writes it again
  auto started = start_capture_worker(*handle, out, {});
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(capture_is_active(*handle));
  while (capture_snapshot(*handle->state()).seconds < 0.05) std::this_thread::sleep_for(1ms);
  const CaptureResult result = finish_capture_worker(*handle);
  ASSERT_EQ(result.kind, CaptureResult::Kind::Written) << result.failure;
  EXPECT_TRUE(std::filesystem::is_regular_file(out));
  EXPECT_FALSE(capture_is_active(*handle));
}

TEST(AlsaNullSmoke, AuditionAndToneStartPlayAndStop) {
  if (!system_alsa_conf()) GTEST_SKIP() << "no /usr/share/alsa/alsa.conf on this machine";
  auto buffer = std::make_shared<pcm_core::AudioBuffer>();
  buffer->layout = pcm_core::ChannelLayout::mono();
  buffer->sample_rate = 48000;
  buffer->samples.assign(48000, 0.1f);
  AuditionOptions options;
  options.environment.priority = nullptr;
  auto started = start_audition({AuditionTrack{"Lead", 1.0f, false, false, buffer, buffer, nullptr, nullptr}},
                                std::move(options));
  ASSERT_TRUE(started) << started.error().display();
  Audition audition = std::move(*started);
  EXPECT_GT(audition.device_rate, 0U);
  audition_play(audition);
  EXPECT_TRUE(audition_seek(audition, 100, 48000));
  EXPECT_TRUE(audition_play_tone(audition, 69.0f, 440.0f));
  const AuditionStatus status = audition_poll(audition);
  EXPECT_EQ(status.device_rate, audition.device_rate);
  audition_stop(std::move(audition));

  ToneSlot slot = tone_slot_empty();
  slot.environment.priority = nullptr;
  auto tone = play_reference_tone(slot, 60.0f, 440.0f);
  ASSERT_TRUE(tone) << tone.error().display();
  stop_reference_tone(slot);
}

}  // namespace
}  // namespace merrow_engine
