/*
 * Pins the exact message texts of host and scanner errors, so a changed word, number or argument
 * order fails a test. Errors are built through HostError's factories or by setting ScanError's
 * fields, and the result of display() is compared with a literal. Two of the tests walk tables
 * that pair an error with its expected text; the third fills its scan errors one by one. No
 * plug-in is loaded and no scanner is started, and the tests share no state, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include "vst3-host-core/host_error.hpp"
#include "vst3-host-core/probe.hpp"

namespace host_error_test {

using K = vst3_host_core::HostErrorKind;

// The factory decides which details an error carries: simple takes the kind alone, with_text adds
// a string, and with_counts adds numbers that fill the message in the order given.
// ClockFrameOverrun with 70, 10, 64 thus reads as 70 frames at offset 10, maximum 64. Swapped
// numbers would still compile, so rows with several numbers need different values for the text to
// reveal a swap.
TEST(HostError, EveryVariantRendersItsText) {
  // The fields run in this order: kind, parameter ID, lane count, lane limit, sample, block
  // frames. This kind prints just the count 129 and the limit 128, so the others stay 0.
  vst3_host_core::RenderLaneError lane_limit{vst3_host_core::RenderLaneErrorKind::LaneLimit, 0, 129, 128, 0, 0};
  struct Case {
    // For audio_bus the numbers after the bus index depend on the kind. AudioBusChannelCount takes
    // found, then expected: 0, 1, 2 is bus 0 with 1 channel where 2 were expected.
    // AudioBusFrameCount puts the channel first: 0, 1, 63, 64 is bus 0, channel 1, with 63 frames
    // instead of 64.
    vst3_host_core::HostError error;
    // Number formatting is part of the text: a rate of 44100.0 is expected as 44100, while 48000.5
    // keeps its fraction. In the I/O row the words after the prefix are the standard error code's
    // own message, so they come from the C++ and C libraries.
    const char* text;
  } cases[] = {
      {vst3_host_core::HostError::bundle_not_found("/p/B.vst3"), "VST3 bundle not found at /p/B.vst3"},
      {vst3_host_core::HostError::library_load("/m.so", "why"), "failed to load VST3 library /m.so: why"},
      {vst3_host_core::HostError::missing_factory("/m.so"), "VST3 module does not export GetPluginFactory: /m.so"},
      {vst3_host_core::HostError::class_count(-1), "VST3 factory reported an unsupported class count of -1"},
      {vst3_host_core::HostError::program_count(8193), "VST3 controller reported an unsupported program count of 8193"},
      {vst3_host_core::HostError::class_not_found("ab"), "VST3 class ab was not found in module"},
      {vst3_host_core::HostError::invalid_uid("xyz"), "invalid VST3 UID string: xyz"},
      {vst3_host_core::HostError::abi_call("setActive(1)", 5), "VST3 ABI call `setActive(1)` failed with status 5"},
      {vst3_host_core::HostError::abi_call("query IProgramListData", -1),
       "VST3 ABI call `query IProgramListData` failed with status -1"},
      {vst3_host_core::HostError::with_text(K::InvalidAudioConfiguration, "no buses"),
       "invalid audio configuration: no buses"},
      {vst3_host_core::HostError::simple(K::PlanarEntryPointRequired),
       "use the planar audio bus entry point for this VST3 instance"},
      {vst3_host_core::HostError::simple(K::PreparedForStereo), "the VST3 instance was prepared for stereo audio"},
      {vst3_host_core::HostError::simple(K::OfflineModeRequired),
       "prepare the VST3 processor in offline mode before bouncing audio"},
      {vst3_host_core::HostError::simple(K::BounceLayoutChanged),
       "the VST3 processor changed its latency or audio layout during the bounce"},
      {vst3_host_core::HostError::simple(K::BounceCapacity),
       "the requested VST3 bounce exceeds the audio buffer capacity"},
      {vst3_host_core::HostError::simple(K::OutputCaptureConfiguration), "invalid VST3 output capture configuration"},
      {vst3_host_core::HostError::simple(K::OutputCaptureStorage), "could not reserve VST3 output capture storage"},
      {vst3_host_core::HostError::with_counts(K::EventOutputBusUnavailable, 2),
       "VST3 event output bus 2 is unavailable"},
      {vst3_host_core::HostError::simple(K::EventOutputsNeedPreparation),
       "the VST3 event outputs need preparation after an I/O change"},
      {vst3_host_core::HostError::simple(K::NoCompletedEventOutputBlock),
       "there is no completed VST3 event output block"},
      {vst3_host_core::HostError::with_counts(K::EventInputBusUnavailable, 3), "VST3 event input bus 3 is unavailable"},
      {vst3_host_core::HostError::simple(K::EventInputsNeedPreparation), "the VST3 event inputs need preparation"},
      {vst3_host_core::HostError::with_counts(K::EventInputBusSelectedTwice, 1),
       "VST3 event input bus 1 is selected more than once"},
      {vst3_host_core::HostError::simple(K::EventInputStorageExceeded),
       "VST3 event input exceeds its prepared storage"},
      {vst3_host_core::HostError::with_counts(K::InvalidInputEvent, 0, 17),
       "invalid VST3 event for input bus 0 at block offset 17"},
      {vst3_host_core::HostError::with_counts(K::MidiOutputUnrepresentable, 240),
       "VST3 MIDI output message 240 has no processor input representation"},
      {vst3_host_core::HostError::simple(K::SourceRejectedEventWrites),
       "the VST3 source processor rejected one or more event writes"},
      {vst3_host_core::HostError::routing_rates(44100.0, 48000.5),
       "VST3 event routing needs matching rates, but the source is 44100 Hz and the destination "
       "is 48000.5 Hz"},
      {vst3_host_core::HostError::with_counts(K::EventRoutingFrameMismatch, 64, 32),
       "VST3 event routing expected 64 frames for the destination block, found 32"},
      {vst3_host_core::HostError::simple(K::MidiMappingNotPrepared),
       "prepare the VST3 MIDI controller mapping before delivering controllers"},
      {vst3_host_core::HostError::simple(K::MidiMappingChanged),
       "the VST3 MIDI controller mapping changed and needs preparation"},
      {vst3_host_core::HostError::simple(K::MidiMappingInvalid),
       "the VST3 MIDI controller mapping configuration or assignment is invalid"},
      {vst3_host_core::HostError::with_counts(K::MidiMappingLimit, 512),
       "VST3 MIDI controller mappings exceed the configured limit of 512"},
      {vst3_host_core::HostError::with_counts(K::InvalidControllerEvent, 4),
       "VST3 controller event 4 has an invalid address, value or block offset"},
      {vst3_host_core::HostError::with_counts(K::MidiControllerBlockLimit, 1024),
       "the VST3 MIDI controller block exceeds its limit of 1024 mapped changes"},
      {vst3_host_core::HostError::simple(K::AudioLayoutNeedsPreparation),
       "the VST3 audio layout needs preparation after an I/O change"},
      {vst3_host_core::HostError::simple(K::StateNeedsReplacementInstance),
       "restore state for this VST3 layout through a replacement instance"},
      {vst3_host_core::HostError::audio_bus(K::AudioBusUnavailable, vst3_host_core::Direction::Input, 1),
       "VST3 Input bus 1 is unavailable for audio"},
      {vst3_host_core::HostError::audio_bus(K::AudioBusBoundTwice, vst3_host_core::Direction::Output, 0),
       "VST3 Output bus 0 is bound more than once"},
      {vst3_host_core::HostError::audio_bus(K::AudioBusChannelCount, vst3_host_core::Direction::Input, 0, 1, 2),
       "VST3 Input bus 0 has 1 channels, expected 2"},
      {vst3_host_core::HostError::audio_bus(K::AudioBusFrameCount, vst3_host_core::Direction::Output, 0, 1, 63, 64),
       "VST3 Output bus 0, channel 1 has 63 frames, expected 64"},
      {vst3_host_core::HostError::simple(K::NoMainStereoPair),
       "the plugin has no mono or stereo main input and output pair"},
      {vst3_host_core::HostError::with_counts(K::StereoInputLengthMismatch, 10, 9),
       "stereo insert input has 10 left frames and 9 right frames"},
      {vst3_host_core::HostError::with_counts(K::SidechainChannelCount, 1, 2), "sidechain has 1 channels, expected 2"},
      {vst3_host_core::HostError::with_counts(K::SidechainFrameCount, 1, 5, 6),
       "sidechain channel 1 has 5 frames, expected 6"},
      {vst3_host_core::HostError::with_counts(K::InvalidClockPosition, 8),
       "invalid VST3 process clock position at block offset 8"},
      {vst3_host_core::HostError::with_counts(K::ClockFrameOverrun, 70, 10, 64),
       "VST3 process clock supplied 70 frames at offset 10, maximum 64"},
      {vst3_host_core::HostError::automation(lane_limit), "129 parameter lanes exceed the prepared limit of 128"},
      {vst3_host_core::HostError::simple(K::SharedProcessorUnavailable), "the shared VST3 processor is unavailable"},
      {vst3_host_core::HostError::with_counts(K::NoteEventReserve, 256), "could not reserve 256 VST3 note events"},
      {vst3_host_core::HostError::with_text(K::EditorUnavailable, "no X11"), "plugin editor unavailable: no X11"},
      {vst3_host_core::HostError::with_text(K::StateEncoding, "bad padding"), "state encoding error: bad padding"},
      {vst3_host_core::HostError::state_class_mismatch("aa", "bb"), "VST3 state belongs to class aa, expected bb"},
      {vst3_host_core::HostError::simple(K::StateCapacity), "VST3 state exceeds the state stream capacity"},
      {vst3_host_core::HostError::simple(K::ReplacementSourceRetired), "the VST3 replacement source has been retired"},
      {vst3_host_core::HostError::io_error(std::make_error_code(std::errc::no_such_file_or_directory)),
       "I/O error: No such file or directory"},
  };
  // EXPECT_EQ does not end the loop, so one run reports each row that differs, and the two texts
  // it prints identify the row.
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

// Adds further lane kinds to the LaneLimit row of the table above. The expected texts are bare
// lane messages, so automation() must not put a prefix in front of them.
TEST(HostError, AutomationCarriesTheLaneErrorText) {
  using L = vst3_host_core::RenderLaneErrorKind;
  struct Case {
    // A kind reads only some of the fields: Allocation prints the count 16, while Offset prints
    // parameter 7, sample 70 and the 64-frame block. PointOrder has one text for a repeated and
    // for a backward sample, so the message does not tell the two apart.
    vst3_host_core::RenderLaneError lane;
    const char* text;
  } cases[] = {
      {{L::Allocation, 0, 16, 0, 0, 0}, "could not reserve 16 VST3 automation lanes"},
      {{L::LaneOrder, 7, 0, 0, 0, 0},
       "automation parameter 7 must follow the preceding parameter ID"},
      {{L::MissingStart, 7, 0, 0, 0, 0},
       "automation parameter 7 needs an initial point at sample zero"},
      {{L::PointSlice, 7, 0, 0, 0, 0},
       "automation parameter 7 has a point range outside the supplied buffer"},
      {{L::Offset, 7, 0, 0, 70, 64},
       "automation parameter 7 has a point at sample 70 outside its 64-frame block"},
      {{L::PointOrder, 7, 0, 0, 3, 0}, "automation parameter 7 repeats or reverses sample 3"},
      {{L::Value, 7, 0, 0, 3, 0},
       "automation parameter 7 needs a finite normalized value at sample 3"},
      {{L::QueueUnavailable, 0, 0, 0, 0, 0}, "the prepared VST3 parameter queue is unavailable"},
  };
  for (const auto& c : cases) EXPECT_EQ(vst3_host_core::HostError::automation(c.lane).display(), c.text);
}

// ScanError has no factories here: the kind selects the message, and the test must fill the fields
// which that message reads.
TEST(ScanError, EveryVariantRendersItsText) {
  // Sets the kind and leaves the other fields at their defaults, which is all that Cancelled and
  // ReplyTooLarge need below.
  auto make = [](vst3_host_core::ScanErrorKind kind) {
    vst3_host_core::ScanError e;
    e.kind = kind;
    return e;
  };
  vst3_host_core::ScanError host = make(vst3_host_core::ScanErrorKind::Host);
  // The nested host error's text is expected unchanged, with no scanner prefix.
  host.host = vst3_host_core::HostError::bundle_not_found("/b");
  vst3_host_core::ScanError launch = make(vst3_host_core::ScanErrorKind::Launch);
  // Launch needs two details: text holds the scanner's path and io the reason it did not start.
  launch.text = "/bin/x";
  launch.io = std::make_error_code(std::errc::permission_denied);
  vst3_host_core::ScanError io = make(vst3_host_core::ScanErrorKind::Io);
  io.io = std::make_error_code(std::errc::broken_pipe);
  vst3_host_core::ScanError exited = make(vst3_host_core::ScanErrorKind::Exited);
  // Holds the whole phrase, not a number; display() only puts "VST3 scanner exited with" before
  // it, so the wording is up to whoever fills the field.
  exited.exit_status = "exit status: 3";
  vst3_host_core::ScanError timed = make(vst3_host_core::ScanErrorKind::TimedOut);
  // Shown as a number with its unit attached, 8s.
  timed.timeout = std::chrono::seconds(8);
  vst3_host_core::ScanError invalid = make(vst3_host_core::ScanErrorKind::InvalidReply);
  // The text field changes its role with the kind: a path for Launch, the parse complaint here,
  // the failure message for InspectionFailed.
  invalid.text = "unsupported version 2";
  vst3_host_core::ScanError failed = make(vst3_host_core::ScanErrorKind::InspectionFailed);
  failed.text = "boom";
  EXPECT_EQ(host.display(), "VST3 bundle not found at /b");
  // The part after the last colon is the error code's own message, here for permission_denied.
  EXPECT_EQ(launch.display(), "could not launch VST3 scanner /bin/x: Permission denied");
  EXPECT_EQ(io.display(), "VST3 scanner I/O: Broken pipe");
  EXPECT_EQ(exited.display(), "VST3 scanner exited with exit status: 3");
  EXPECT_EQ(timed.display(), "VST3 scan timed out after 8s");
  EXPECT_EQ(make(vst3_host_core::ScanErrorKind::Cancelled).display(), "VST3 scan cancelled");
  // The error carries no size, so the number comes from display() itself: 4 * 1024 * 1024 =
  // 4194304. If that limit changes, this literal has to follow.
  EXPECT_EQ(make(vst3_host_core::ScanErrorKind::ReplyTooLarge).display(), "VST3 scanner reply exceeded 4194304 bytes");
  EXPECT_EQ(invalid.display(), "invalid VST3 scanner reply: unsupported version 2");
  EXPECT_EQ(failed.display(), "VST3 factory inspection failed: boom");
}

}  // namespace host_error_test
