/*
 * Drives auditions and the reference tone from start to stop without sound hardware: a host that
 * hands out silent devices goes into the options, so start_audition builds a real player on a
 * stream that never calls back. Sources are constant-valued buffers, and results are read from the
 * Audition's own transport, lengths and buffers. Positions are kept on the device clock, and
 * sources at another rate are converted to it. An Audition is moved out of the start result and
 * later given up to audition_stop, after which the variable needs a new value before further use.
 */
#include "merrow-engine/api/audition.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace merrow_engine {
namespace {

namespace adc = audio_device_core;

// An output device that opens at a chosen rate and never calls back: enough for a player
// to start, take commands and stop. The stream keeps its callbacks (they own the player's
// renderer and its mailbox ends) until it is dropped.
class SilentStream final : public adc::OutputStream {
 public:
  SilentStream(adc::DataCallback data, adc::ErrorCallback error)
      : data_(std::move(data)), error_(std::move(error)) {}
  std::expected<void, adc::DeviceError> play() override { return {}; }
  // Lies within the 16 to 4096 frames that the device advertises.
  std::uint32_t buffer_frames() const noexcept override { return 512; }
  std::uint64_t xrun_count() const noexcept override { return 0; }

 private:
  adc::DataCallback data_;
  adc::ErrorCallback error_;
};

class SilentDevice final : public adc::OutputDevice {
 public:
  explicit SilentDevice(std::uint32_t rate) : rate_(rate) {}
  std::expected<std::string, adc::DeviceError> name() const override { return "silent"; }
  std::expected<adc::OutputFormat, adc::DeviceError> default_output_config() const override {
    // Stereo float at the rate the test chose, which the tests then expect back as the audition's
    // device rate.
    return adc::OutputFormat{adc::SampleFormat::F32, 2, rate_, adc::BufferRange{16, 4096}};
  }
  std::expected<std::vector<adc::OutputFormatRange>, adc::DeviceError> supported_output_configs()
      const override {
    // Lowest and highest rate are the same, so this range offers no other rate and the conversions
    // in the tests have a fixed target.
    return std::vector<adc::OutputFormatRange>{
        {adc::SampleFormat::F32, 2, rate_, rate_, adc::BufferRange{16, 4096}}};
  }
  std::expected<std::unique_ptr<adc::OutputStream>, adc::DeviceError> build_output_stream(
      const adc::StreamConfig&, adc::SampleFormat, adc::DataCallback data,
      adc::ErrorCallback error) override {
    // The requested configuration is ignored and the build always succeeds. Both callbacks move
    // into the stream, so they live exactly as long as it does.
    return std::make_unique<SilentStream>(std::move(data), std::move(error));
  }

 private:
  std::uint32_t rate_;
};

class SilentHost final : public adc::AudioHost {
 public:
  explicit SilentHost(std::uint32_t rate) : rate_(rate) {}
  // Each call makes a new device that the caller owns; the host keeps nothing but the rate.
  std::unique_ptr<adc::OutputDevice> default_output_device() override {
    return std::make_unique<SilentDevice>(rate_);
  }
  std::expected<std::vector<std::unique_ptr<adc::OutputDevice>>, adc::DeviceError> output_devices()
      override {
    std::vector<std::unique_ptr<adc::OutputDevice>> out;
    // A list of unique_ptr cannot be filled from a braced list, which would copy its elements,
    // hence the push_back.
    out.push_back(std::make_unique<SilentDevice>(rate_));
    return out;
  }

 private:
  std::uint32_t rate_;
};

// Mono, so the sample count equals the frame count. Zero frames give an empty buffer and an
// infinite value gives one without a single finite sample; the refusal tests use both.
std::shared_ptr<const pcm_core::AudioBuffer> pcm(std::uint32_t rate, std::size_t frames,
                                                 float value = 0.25f) {
  auto b = std::make_shared<pcm_core::AudioBuffer>();
  b->layout = pcm_core::ChannelLayout::mono();
  b->sample_rate = rate;
  b->samples.assign(frames, value);
  return b;
}

// Makes two separate buffers of one rate and length, so a test can exchange the original or the
// preview and leave the other as it was.
AuditionTrack track(std::uint32_t rate, std::size_t frames) {
  return AuditionTrack{"Lead", 1.0f, false, false, pcm(rate, frames), pcm(rate, frames), nullptr, nullptr};
}

AuditionOptions silent_options(std::uint32_t device_rate = 48000) {
  AuditionOptions o;
  o.environment.host = std::make_shared<SilentHost>(device_rate);
  o.environment.priority = nullptr;
  return o;
}

// Turns either outcome into text, so a start that should have been refused fails the comparison
// instead of reading an error that is not there.
std::string failure(const std::expected<Audition, EngineError>& r) {
  return r ? std::string("<started>") : r.error().display();
}

TEST(Audition, StartRefusals) {
  const std::string tracks_text = "invalid input: audition requires 1 to 64 tracks and a valid live track index";
  const std::string pcm_text = "invalid input: audition tracks require nonempty PCM at a shared rate";
  const std::string gain_text = "invalid input: preview gain must be in 0..=4";
  EXPECT_EQ(failure(start_audition({}, silent_options())), tracks_text);
  // One track over the maximum of 64.
  std::vector<AuditionTrack> many(65, track(48000, 100));
  EXPECT_EQ(failure(start_audition(many, silent_options())), tracks_text);
  AuditionOptions live = silent_options();
  // Indices count from 0, so with a single track 1 is the first one out of range.
  live.live_track = 1;
  EXPECT_EQ(failure(start_audition({track(48000, 100)}, live)), tracks_text);

  // NaN compares false with both bounds, so a check that asks whether the gain is below 0 or above
  // 4 would let it through; the check must ask whether it is inside.
  for (float gain : {4.01f, -0.1f, std::numeric_limits<float>::quiet_NaN()}) {
    AuditionTrack t = track(48000, 100);
    t.gain = gain;
    EXPECT_EQ(failure(start_audition({t}, silent_options())), gain_text) << gain;
  }
  AuditionTrack mixed_rates = track(48000, 100);
  // The rate must be shared by the two buffers of one track as well, not just between tracks.
  mixed_rates.preview = pcm(44100, 100);
  EXPECT_EQ(failure(start_audition({mixed_rates}, silent_options())), pcm_text);
  AuditionTrack empty = track(48000, 100);
  empty.preview = pcm(48000, 0);
  EXPECT_EQ(failure(start_audition({empty}, silent_options())), pcm_text);
  AuditionTrack nan = track(48000, 100);
  // The shape of this buffer is valid and its samples are not, so the error is of the Audio kind
  // instead of one of the texts above.
  nan.original = pcm(48000, 10, std::numeric_limits<float>::infinity());
  auto bad = start_audition({nan}, silent_options());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, EngineErrorKind::Audio);

  AuditionTrack loudest = track(48000, 100);
  // The upper bound itself is allowed.
  loudest.gain = 4.0f;
  EXPECT_TRUE(start_audition({loudest}, silent_options()));
}

// Gains come in pairs, a track's original and then its preview, so track t has the slots 2t and 2t
// + 1. The source picks the slot of the pair that sounds; mute zeroes both, and a solo zeroes the
// tracks that are not soloed. For plain and soloed on Preview that leaves slot 3 at 0.9.
TEST(Audition, GainsFollowSourceMuteAndSolo) {
  const AuditionMix plain{0.5f, false, false};
  const AuditionMix muted{0.7f, true, false};
  const AuditionMix soloed{0.9f, false, true};
  struct Case {
    std::vector<AuditionMix> mix;
    AuditionSource source;
    std::vector<float> gains;
  };
  const Case cases[] = {
      {{plain, soloed}, AuditionSource::Preview, {0, 0, 0, 0.9f}},
      {{plain, soloed}, AuditionSource::Original, {0, 0, 0.9f, 0}},
      {{plain, muted}, AuditionSource::Preview, {0, 0.5f, 0, 0}},
      {{plain, plain}, AuditionSource::Original, {0.5f, 0, 0.5f, 0}},
      {{}, AuditionSource::Preview, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(audition_track_gains(c.mix, c.source), c.gains);
}

TEST(Audition, ClockConversion) {
  // The arguments are source rate, position and device rate; the result is position * device rate
  // / source rate, rounded to the nearest frame.
  EXPECT_EQ(*audition_clock_to_frames(44100, 44100, 48000), 48000U);
  EXPECT_EQ(*audition_clock_to_frames(48000, 1, 44100), 1U);  // 0.91875 rounds up
  EXPECT_EQ(*audition_clock_to_frames(3, 1, 1), 0U);          // 1/3 rounds down
  EXPECT_EQ(*audition_clock_to_frames(2, 1, 1), 1U);          // a half rounds up
  const std::string clock = "invalid input: playback timeline cannot be represented on the device clock";
  // Twice the largest 64-bit value does not fit the result, so the call fails instead of returning
  // a wrapped position.
  EXPECT_EQ(audition_clock_to_frames(1, UINT64_MAX, 2).error().display(), clock);
  EXPECT_EQ(audition_clock_to_frames(0, 10, 48000).error().display(), clock);  // no division by 0
}

TEST(Audition, TransportOnARunningPlayer) {
  // Sources at 24 kHz, device at 48 kHz: lengths double on the device clock.
  std::vector<AuditionTrack> tracks = {track(24000, 1000), track(24000, 1500)};
  tracks[1].solo = true;
  tracks[1].gain = 2.0f;
  AuditionOptions options = silent_options(48000);
  options.revision = 6;
  // Later replacements go to the live track, which is track 1 here.
  options.live_track = 1;
  auto started = start_audition(std::move(tracks), std::move(options));
  ASSERT_TRUE(started) << started.error().display();
  Audition a = std::move(*started);
  EXPECT_EQ(a.device_rate, 48000U);
  // On the device clock track 0 ends at 2000 and track 1 at 3000; the latest end counts.
  EXPECT_EQ(audition_playable_end(a), 3000U);
  // Slot 3 is the preview of track 1. Track 0 has no gain because track 1 is soloed.
  EXPECT_EQ(a.transport.track_gains, (std::vector<float>{0, 0, 0, 2.0f}));
  EXPECT_EQ(a.transport.playing, 0);
  EXPECT_FALSE(a.transport.loop_region);

  audition_play(a);
  EXPECT_EQ(a.transport.playing, 1);
  // Moves the gain of track 1 from slot 3, its preview, to slot 2, its original.
  audition_select_source(a, AuditionSource::Original);
  EXPECT_EQ(a.transport.track_gains, (std::vector<float>{0, 0, 2.0f, 0}));

  // Seek: the end itself is allowed, one frame beyond is not; a rate of 0 is refused.
  EXPECT_TRUE(audition_seek(a, 3000, 48000));
  EXPECT_EQ(audition_seek(a, 3001, 48000).error().display(),
            "invalid input: audition seek is outside the playable region");
  // A position cannot be converted from a clock whose rate is 0.
  EXPECT_FALSE(audition_seek(a, 10, 0));

  // Loops.
  const std::string loop_text = "invalid input: invalid audition loop region";
  // A loop must not be empty, and its end may not pass the 3000 playable frames.
  EXPECT_EQ(audition_set_loop(a, std::pair<std::uint64_t, std::uint64_t>{100, 100}, 48000).error().display(), loop_text);
  EXPECT_EQ(audition_set_loop(a, std::pair<std::uint64_t, std::uint64_t>{0, 3001}, 48000).error().display(), loop_text);
  EXPECT_FALSE(audition_set_loop(a, std::pair<std::uint64_t, std::uint64_t>{0, 10}, 0));
  // No region is a valid request and means no loop.
  EXPECT_TRUE(audition_set_loop(a, std::nullopt, 48000));
  // Given on a 24 kHz clock and stored on the device clock: 500 and 1400 become 1000 and 2800.
  ASSERT_TRUE(audition_set_loop(a, std::pair<std::uint64_t, std::uint64_t>{500, 1400}, 24000));
  EXPECT_EQ(a.transport.loop_region, (playback_core::FrameRange{1000, 2800}));

  // Replacing the preview: an older revision is refused, the same one accepted; at another
  // rate it is converted to the device rate; a shorter preview that ends before the loop
  // end clears the loop. Track 0's original still ends at 2000, so the end moves to 2000.
  EXPECT_EQ(replace_audition_pcm(a, pcm(48000, 100), 5).error().display(),
            "invalid input: preview revision has been superseded");
  // Revision 6 is current, so these two calls fail on the PCM itself: a rate of 4000, then an
  // empty buffer.
  EXPECT_EQ(replace_audition_pcm(a, pcm(4000, 100), 6).error().display(),
            "invalid input: invalid replacement preview PCM");
  EXPECT_EQ(replace_audition_pcm(a, pcm(48000, 0), 6).error().display(),
            "invalid input: invalid replacement preview PCM");
  auto replaced = replace_audition_pcm(a, pcm(24000, 500), 6);
  ASSERT_TRUE(replaced) << replaced.error().display();
  // 500 frames at 24 kHz are held as 1000 frames at 48 kHz. In lengths, first belongs to the
  // original and second to the preview.
  EXPECT_EQ(a.previews[1]->sample_rate, 48000U);
  EXPECT_EQ(a.lengths[1].second, 1000U);
  EXPECT_EQ(audition_playable_end(a), 3000U);  // track 1's original is 3000 long
  // The loop ends at 2800, still inside the 3000 playable frames, so it survives the preview
  // shrinking to 1000.
  EXPECT_TRUE(a.transport.loop_region);
  EXPECT_EQ(a.revision, 6U);

  const AuditionStatus status = audition_poll(a);
  EXPECT_EQ(status.device_rate, 48000U);
  EXPECT_EQ(status.revision, 6U);
  // Replacing the preview does not switch back to it: the source selected earlier stays.
  EXPECT_EQ(status.source, AuditionSource::Original);

  EXPECT_TRUE(audition_play_tone(a, 69.0f, 440.0f));
  EXPECT_EQ(audition_play_tone(a, std::numeric_limits<float>::quiet_NaN(), 440.0f).error().display(),
            "invalid input: invalid reference tone frequency");
  audition_stop(std::move(a));
}

// A loop is tied to the playable end, the later end of original and preview. First the original
// holds that end at 2000 and a loop up to 1900 stays. Then, with an original of 1000 and a new
// preview of 1500, the end drops to 1500 and the loop is cleared.
TEST(Audition, ShorterPreviewClearsTheLoop) {
  auto started = start_audition({track(48000, 2000)}, silent_options(48000));
  ASSERT_TRUE(started) << started.error().display();
  Audition a = std::move(*started);
  ASSERT_TRUE(audition_set_loop(a, std::pair<std::uint64_t, std::uint64_t>{100, 1900}, 48000));
  // The original still reaches 2000: the loop stays.
  ASSERT_TRUE(replace_audition_pcm(a, pcm(48000, 1000), 1));
  EXPECT_TRUE(a.transport.loop_region);
  audition_stop(std::move(a));

  AuditionTrack t = track(48000, 2000);
  t.original = pcm(48000, 1000);
  started = start_audition({t}, silent_options(48000));
  ASSERT_TRUE(started);
  // The earlier audition was given up to audition_stop, so a receives a new one before it is used
  // again.
  a = std::move(*started);
  ASSERT_TRUE(audition_set_loop(a, std::pair<std::uint64_t, std::uint64_t>{100, 1900}, 48000));
  ASSERT_TRUE(replace_audition_pcm(a, pcm(48000, 1500), 1));
  EXPECT_FALSE(a.transport.loop_region);
  audition_stop(std::move(a));
}

// A replacement scans only the cells it does not share with the preview playing now: those
// were checked when they came. Shown by a shared cell that went bad behind the audition's
// back (never done by the renders, whose cells are immutable): it is not looked at again,
// while a new cell with the same fault is refused with the sample error.
TEST(Audition, AReplacementChecksOnlyItsNewCells) {
  constexpr std::uint64_t kCell = 1000;
  const auto cells = [](std::vector<std::shared_ptr<const pcm_core::AudioBuffer>> list) {
    auto audio = std::make_shared<pcm_core::CellAudio>();
    audio->sample_rate = 48000;
    audio->cell_frames = kCell;
    // The frames must be summed before the list is moved away; afterwards there would be nothing
    // left to count.
    for (const auto& c : list) audio->frames += c->frames();
    audio->cells = std::move(list);
    return std::shared_ptr<const pcm_core::CellAudio>(std::move(audio));
  };
  // A writable copy, so the test can change a sample while the audition already holds the cell.
  auto shared = std::make_shared<pcm_core::AudioBuffer>(*pcm(48000, kCell));
  AuditionTrack t = track(48000, 2 * kCell);
  t.preview_cells = cells({shared, pcm(48000, kCell)});
  t.original_cells = t.preview_cells;
  auto started = start_audition({t}, silent_options(48000));
  ASSERT_TRUE(started) << started.error().display();
  Audition a = std::move(*started);

  shared->samples[10] = std::numeric_limits<float>::quiet_NaN();
  // Only the 0.5 cell is new here, so acceptance shows that the NaN in the shared cell was not
  // looked at.
  EXPECT_TRUE(replace_audition_cells(a, cells({shared, pcm(48000, kCell, 0.5f)}), 1));
  auto bad = pcm(48000, kCell);
  // Writing through the cast is valid because pcm creates the buffer as a non-const object.
  std::const_pointer_cast<pcm_core::AudioBuffer>(bad)->samples[3] = std::numeric_limits<float>::infinity();
  const auto refused = replace_audition_cells(a, cells({shared, bad}), 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), EngineError::from(pcm_core::PcmError{pcm_core::PcmErrorKind::NonFiniteSample}).display());
  // Cells that do not line up are refused whatever their samples.
  EXPECT_EQ(replace_audition_cells(a, cells({pcm(48000, 10), pcm(48000, kCell)}), 3).error().display(),
            "invalid input: invalid replacement preview PCM");
  audition_stop(std::move(a));
}

// The original can come after the audition started (Compare's first use): it goes in where
// the audition plays, converted to the device's rate like a preview, with no revision to
// supersede, the same checks, and a failure that leaves the one playing.
TEST(Audition, TheOriginalIsReplacedInTheRunningAudition) {
  AuditionTrack t = track(44100, 2000);
  t.original = pcm(44100, 1);  // its stand-in
  auto started = start_audition({t}, silent_options(48000));
  ASSERT_TRUE(started) << started.error().display();
  Audition a = std::move(*started);
  ASSERT_TRUE(a.player->second_live.has_value());
  // 1 * 48000 / 44100 is about 1.09, which gives a length of one frame.
  EXPECT_EQ(a.lengths[0].first, 1u);
  // Raises the revision to 4, so the check after replacing the original has a distinct value to
  // find unchanged.
  ASSERT_TRUE(replace_audition_pcm(a, pcm(44100, 2000, 0.5f), 4));

  const auto original = pcm_core::single_cell(pcm(44100, 4000, 0.75f));
  ASSERT_TRUE(replace_audition_original(a, original));
  EXPECT_EQ(a.revision, 4u) << "the preview's revision stays";
  ASSERT_NE(a.originals[0], nullptr);
  EXPECT_EQ(a.originals[0]->sample_rate, 48000u);
  // 4000 frames become about 4353.7 on the device clock; the tolerance of 2 leaves room for
  // rounding in the converter.
  EXPECT_NEAR(static_cast<double>(a.lengths[0].first), 4000.0 * 48000.0 / 44100.0, 2.0);
  // The 2000-frame preview is only about 2177 frames long at 48 kHz, so the new original sets the
  // end.
  EXPECT_EQ(audition_playable_end(a), a.lengths[0].first);

  auto bad = std::make_shared<pcm_core::AudioBuffer>(*pcm(44100, 10));
  bad->samples[3] = std::numeric_limits<float>::infinity();
  // Taken before the refused call and compared by pointer after it: the very same buffer must
  // still be in place.
  const auto kept = a.originals[0];
  const auto refused = replace_audition_original(a, pcm_core::single_cell(bad));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), EngineError::from(pcm_core::PcmError{pcm_core::PcmErrorKind::NonFiniteSample}).display());
  EXPECT_EQ(a.originals[0], kept);
  // A null original gives an error and is not read.
  EXPECT_EQ(replace_audition_original(a, nullptr).error().display(), "invalid input: invalid replacement preview PCM");
  audition_select_source(a, AuditionSource::Original);
  EXPECT_EQ(audition_poll(a).source, AuditionSource::Original);
  audition_stop(std::move(a));
}

TEST(Audition, ReferenceTone) {
  auto tone = reference_tone_pcm(48000, 69.0f, 440.0f);
  ASSERT_TRUE(tone);
  // 8160 samples are 0.17 seconds at 48 kHz.
  EXPECT_EQ(tone->samples.size(), 8160U);
  EXPECT_EQ(tone->sample_rate, 48000U);
  EXPECT_EQ(tone->channel_count(), 1U);
  EXPECT_EQ(tone->samples[0], 0.0f);  // the attack starts from silence
  // Sample i in the sustained middle, by the formula.
  const std::size_t i = 4000;
  // Pitch 69 is the concert pitch itself, so the fundamental is 440 Hz. The weights 0.72, 0.2 and
  // 0.08 add up to 1, so the tone stays within 0.22. Sample 4000 is 0.083 seconds in, where no
  // fade changes the level.
  const double t = static_cast<double>(i) / 48000.0;
  const double two_pi = 2.0 * 3.14159265358979323846;
  const double expected = (0.72 * std::sin(two_pi * 440 * t) + 0.2 * std::sin(2 * two_pi * 440 * t) +
                           0.08 * std::sin(3 * two_pi * 440 * t)) * 0.22;
  EXPECT_NEAR(tone->samples[i], expected, 1e-6);

  // Pitches are clamped to 24..108.
  EXPECT_EQ(reference_tone_pcm(48000, 12.0f, 440.0f)->samples,
            reference_tone_pcm(48000, 24.0f, 440.0f)->samples);
  EXPECT_EQ(reference_tone_pcm(48000, 120.0f, 440.0f)->samples,
            reference_tone_pcm(48000, 108.0f, 440.0f)->samples);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // A finite pitch out of range is clamped, but these are refused: a NaN pitch, a concert pitch
  // that is not positive and finite, and a rate of 7999.
  for (auto [rate, pitch, concert] : {std::tuple{48000u, nan, 440.0f}, {48000u, 69.0f, 0.0f},
                                      {48000u, 69.0f, -1.0f}, {48000u, 69.0f, inf},
                                      {48000u, 69.0f, nan}, {7999u, 69.0f, 440.0f}}) {
    auto r = reference_tone_pcm(rate, pitch, concert);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "invalid input: invalid reference tone frequency");
  }
}

TEST(Audition, ToneSlotPlaysAndStops) {
  ToneSlot slot = tone_slot_empty();
  // The slot opens its player through this host, so it has to be set before the first play.
  slot.environment.host = std::make_shared<SilentHost>(44100);
  slot.environment.priority = nullptr;
  ASSERT_TRUE(play_reference_tone(slot, 60.0f, 440.0f));
  EXPECT_TRUE(slot.player);
  ASSERT_TRUE(play_reference_tone(slot, 62.0f, 440.0f));  // replaces the first
  stop_reference_tone(slot);
  EXPECT_FALSE(slot.player);
  EXPECT_FALSE(play_reference_tone(slot, 60.0f, 0.0f));
}

}  // namespace
}  // namespace merrow_engine
