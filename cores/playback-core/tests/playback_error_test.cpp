/*
 * Pins the wording, numeric values and conversions of the playback errors, together with the
 * stream status texts and the starting transport commands. The tests build values through their
 * factory functions and compare them with literals, so a changed text, a reordered enum or a new
 * default fails here. Errors from starting a stream and from resampling are also converted to
 * OutputError, which has to keep their payload.
 */
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "playback-core/playback_error.hpp"
#include "playback-core/playback_types.hpp"

namespace playback_core {
namespace {

TEST(OutputErrorTest, DisplaysEveryKindWithItsPayload) {
  struct Case {
    OutputError error;
    OutputErrorKind kind;
    // The number behind the kind, pinned separately: reordering the enumerators would keep the
    // comparison by name passing but change these values.
    std::uint8_t value;
    std::string text;
  };
  // One row for each kind from 0 to 9. The io row takes its expected text from the standard
  // library's own message, because that wording differs between platforms.
  const std::vector<Case> cases = {
      {OutputError::device("no card"), OutputErrorKind::Device, 0, "audio device error: no card"},
      {OutputError::stream("xrun"), OutputErrorKind::Stream, 1, "audio stream error: xrun"},
      {OutputError::start_timed_out(5000), OutputErrorKind::StartTimedOut, 2,
       "audio stream start timed out after 5000 ms"},
      {OutputError::invalid_input("no tracks"), OutputErrorKind::InvalidInput, 3,
       "invalid input: no tracks"},
      {OutputError::io_error(std::make_error_code(std::errc::no_such_file_or_directory)),
       OutputErrorKind::Io, 4,
       "io error: " + std::make_error_code(std::errc::no_such_file_or_directory).message()},
      {OutputError::unsupported_channel_layout("playback needs at least one source channel"),
       OutputErrorKind::UnsupportedChannelLayout, 5,
       "unsupported channel layout: playback needs at least one source channel"},
      {OutputError::unsupported_sample_rate(0), OutputErrorKind::UnsupportedSampleRate, 6,
       "unsupported sample rate: 0"},
      {OutputError::resample_failed("ratio"), OutputErrorKind::ResampleFailed, 7,
       "resample failed: ratio"},
      {OutputError::allocation_failed("left playback channel", 4096),
       OutputErrorKind::AllocationFailed, 8,
       "audio allocation failed for left playback channel (4096 bytes requested)"},
      {OutputError::backend_unavailable("alsa"), OutputErrorKind::BackendUnavailable, 9,
       "backend unavailable: alsa"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind, c.kind);
    EXPECT_EQ(static_cast<std::uint8_t>(c.error.kind), c.value);
    EXPECT_EQ(c.error.display(), c.text);
  }
}

TEST(OutputErrorTest, AllocationBeyondSixtyFourBitsIsShownExactly) {
  // 2^64 is one more than a 64-bit integer can hold, so a byte count narrowed on its way to the
  // text would show 0. The shift has to start from a u128, since shifting a plain int by 64 is
  // undefined.
  const pcm_core::u128 bytes = pcm_core::u128{1} << 64;
  EXPECT_EQ(OutputError::allocation_failed("prepared playback frames", bytes).display(),
            "audio allocation failed for prepared playback frames "
            "(18446744073709551616 bytes requested)");
}

TEST(StreamStartErrorTest, DisplaysAndConvertsKindByKind) {
  const StreamStartError timed_out = StreamStartError::start_timed_out(5000);
  EXPECT_EQ(timed_out.display(), "audio stream start timed out after 5000 ms");
  const OutputError converted = OutputError::from(timed_out);
  EXPECT_EQ(converted.kind, OutputErrorKind::StartTimedOut);
  // Both types have to word the same failure alike, so converting an error does not change what is
  // displayed.
  EXPECT_EQ(converted.display(), timed_out.display());

  const StreamStartError device = StreamStartError::device("busy");
  EXPECT_EQ(device.display(), "audio device error: busy");
  // Compares whole values, so a lost or altered message fails here as well as a wrong kind.
  EXPECT_EQ(OutputError::from(device), OutputError::device("busy"));
  const StreamStartError stream = StreamStartError::stream("bad format");
  EXPECT_EQ(stream.display(), "audio stream error: bad format");
  EXPECT_EQ(OutputError::from(stream), OutputError::stream("bad format"));
}

// The kinds keep their names except for processing, which becomes resample_failed. The differing
// short payloads show that each message, and the byte count of the allocation error, arrives
// unchanged.
TEST(OutputErrorTest, ResampleErrorsMapOneToOne) {
  using resample_core::ResampleError;
  EXPECT_EQ(OutputError::from(ResampleError::unsupported_sample_rate(0)),
            OutputError::unsupported_sample_rate(0));
  EXPECT_EQ(OutputError::from(ResampleError::unsupported_channel_layout("x")),
            OutputError::unsupported_channel_layout("x"));
  EXPECT_EQ(OutputError::from(ResampleError::processing("y")), OutputError::resample_failed("y"));
  EXPECT_EQ(OutputError::from(ResampleError::allocation_failed("w", 16384)),
            OutputError::allocation_failed("w", 16384));
  EXPECT_EQ(OutputError::from(ResampleError::backend_unavailable("z")),
            OutputError::backend_unavailable("z"));
}

// Waiting for the clock is a state of its own but not an error, so it has no text, just like the
// ok state.
TEST(StreamStatusTest, StartsPendingOnlyWhenTheClockIsWatched) {
  const auto plain = new_stream_status(false);
  EXPECT_EQ(plain->state.load(), kStreamOk);
  EXPECT_EQ(stream_error_text(*plain), std::nullopt);
  const auto watched = new_stream_status(true);
  EXPECT_EQ(watched->state.load(), kStreamClockPending);
  EXPECT_EQ(stream_error_text(*watched), std::nullopt);
}

TEST(StreamStatusTest, RecordedErrorsAndStatesReadAsTheirTexts) {
  const auto status = new_stream_status(true);
  record_stream_error(*status, DeviceStreamErrorKind::DeviceNotAvailable);
  EXPECT_EQ(stream_error_text(*status), "audio output device is no longer available");
  // Replaces the error recorded before it: the status holds one state, and here the later record
  // is the one that is read.
  record_stream_error(*status, DeviceStreamErrorKind::Other);
  EXPECT_EQ(stream_error_text(*status), "audio output backend reported a stream error");
  EXPECT_EQ(stream_error_text(kStreamNoClock),
            "audio output device is consuming samples without a playback clock");
  // A code without a meaning of its own still yields a general text rather than an empty result,
  // so it is not taken for a working stream. The explicit type selects the overload for raw codes.
  EXPECT_EQ(stream_error_text(std::uint8_t{9}), "audio output stream reported an unknown error");
}

// The two starting records differ on purpose in these checks: an audition waits for a play
// command, rewinds at its end and fades its edges over 4 ms, while a tone plays at once, holds at
// its end and has neither fades nor track gains.
TEST(TransportCommandTest, StartingRecordsOfAuditionAndTone) {
  const TransportCommand a = TransportCommand::audition({0.5f, 1.0f});
  EXPECT_FALSE(a.loop_region);
  EXPECT_FALSE(a.skip_region);
  EXPECT_EQ(a.end_mode, static_cast<std::uint64_t>(EndMode::Rewind));
  EXPECT_EQ(a.track_gains, (std::vector<float>{0.5f, 1.0f}));
  EXPECT_EQ(a.speed, 1.0);
  EXPECT_EQ(a.fade_seconds, 0.004f);
  EXPECT_EQ(a.playing, 0);
  const TransportCommand t = TransportCommand::tone();
  EXPECT_EQ(t.end_mode, static_cast<std::uint64_t>(EndMode::Hold));
  EXPECT_TRUE(t.track_gains.empty());
  EXPECT_EQ(t.fade_seconds, 0.0f);
  EXPECT_EQ(t.playing, 1);
  // A new shared block must carry the no-seek marker and not 0, because 0 is a valid target and
  // would send the first block to the beginning.
  EXPECT_EQ(PlayerSharedBlock{}.seek.load(), kNoSeek);
}

}  // namespace
}  // namespace playback_core
