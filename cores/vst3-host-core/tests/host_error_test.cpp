#include <gtest/gtest.h>

#include "vst3-host-core/host_error.hpp"
#include "vst3-host-core/probe.hpp"

namespace host_error_test {

using namespace vst3_host_core;
using K = HostErrorKind;

TEST(HostError, EveryVariantRendersItsText) {
  RenderLaneError lane_limit{RenderLaneErrorKind::LaneLimit, 0, 129, 128, 0, 0};
  struct Case {
    HostError error;
    const char* text;
  } cases[] = {
      {HostError::bundle_not_found("/p/B.vst3"), "VST3 bundle not found at /p/B.vst3"},
      {HostError::library_load("/m.so", "why"), "failed to load VST3 library /m.so: why"},
      {HostError::missing_factory("/m.so"), "VST3 module does not export GetPluginFactory: /m.so"},
      {HostError::class_count(-1), "VST3 factory reported an unsupported class count of -1"},
      {HostError::program_count(8193),
       "VST3 controller reported an unsupported program count of 8193"},
      {HostError::class_not_found("ab"), "VST3 class ab was not found in module"},
      {HostError::invalid_uid("xyz"), "invalid VST3 UID string: xyz"},
      {HostError::abi_call("setActive(1)", 5), "VST3 ABI call `setActive(1)` failed with status 5"},
      {HostError::abi_call("query IProgramListData", -1),
       "VST3 ABI call `query IProgramListData` failed with status -1"},
      {HostError::with_text(K::InvalidAudioConfiguration, "no buses"),
       "invalid audio configuration: no buses"},
      {HostError::simple(K::PlanarEntryPointRequired),
       "use the planar audio bus entry point for this VST3 instance"},
      {HostError::simple(K::PreparedForStereo), "the VST3 instance was prepared for stereo audio"},
      {HostError::simple(K::OfflineModeRequired),
       "prepare the VST3 processor in offline mode before bouncing audio"},
      {HostError::simple(K::BounceLayoutChanged),
       "the VST3 processor changed its latency or audio layout during the bounce"},
      {HostError::simple(K::BounceCapacity),
       "the requested VST3 bounce exceeds the audio buffer capacity"},
      {HostError::simple(K::OutputCaptureConfiguration), "invalid VST3 output capture configuration"},
      {HostError::simple(K::OutputCaptureStorage), "could not reserve VST3 output capture storage"},
      {HostError::with_counts(K::EventOutputBusUnavailable, 2),
       "VST3 event output bus 2 is unavailable"},
      {HostError::simple(K::EventOutputsNeedPreparation),
       "the VST3 event outputs need preparation after an I/O change"},
      {HostError::simple(K::NoCompletedEventOutputBlock),
       "there is no completed VST3 event output block"},
      {HostError::with_counts(K::EventInputBusUnavailable, 3), "VST3 event input bus 3 is unavailable"},
      {HostError::simple(K::EventInputsNeedPreparation), "the VST3 event inputs need preparation"},
      {HostError::with_counts(K::EventInputBusSelectedTwice, 1),
       "VST3 event input bus 1 is selected more than once"},
      {HostError::simple(K::EventInputStorageExceeded),
       "VST3 event input exceeds its prepared storage"},
      {HostError::with_counts(K::InvalidInputEvent, 0, 17),
       "invalid VST3 event for input bus 0 at block offset 17"},
      {HostError::with_counts(K::MidiOutputUnrepresentable, 240),
       "VST3 MIDI output message 240 has no processor input representation"},
      {HostError::simple(K::SourceRejectedEventWrites),
       "the VST3 source processor rejected one or more event writes"},
      {HostError::routing_rates(44100.0, 48000.5),
       "VST3 event routing needs matching rates, but the source is 44100 Hz and the destination "
       "is 48000.5 Hz"},
      {HostError::with_counts(K::EventRoutingFrameMismatch, 64, 32),
       "VST3 event routing expected 64 frames for the destination block, found 32"},
      {HostError::simple(K::MidiMappingNotPrepared),
       "prepare the VST3 MIDI controller mapping before delivering controllers"},
      {HostError::simple(K::MidiMappingChanged),
       "the VST3 MIDI controller mapping changed and needs preparation"},
      {HostError::simple(K::MidiMappingInvalid),
       "the VST3 MIDI controller mapping configuration or assignment is invalid"},
      {HostError::with_counts(K::MidiMappingLimit, 512),
       "VST3 MIDI controller mappings exceed the configured limit of 512"},
      {HostError::with_counts(K::InvalidControllerEvent, 4),
       "VST3 controller event 4 has an invalid address, value or block offset"},
      {HostError::with_counts(K::MidiControllerBlockLimit, 1024),
       "the VST3 MIDI controller block exceeds its limit of 1024 mapped changes"},
      {HostError::simple(K::AudioLayoutNeedsPreparation),
       "the VST3 audio layout needs preparation after an I/O change"},
      {HostError::simple(K::StateNeedsReplacementInstance),
       "restore state for this VST3 layout through a replacement instance"},
      {HostError::audio_bus(K::AudioBusUnavailable, Direction::Input, 1),
       "VST3 Input bus 1 is unavailable for audio"},
      {HostError::audio_bus(K::AudioBusBoundTwice, Direction::Output, 0),
       "VST3 Output bus 0 is bound more than once"},
      {HostError::audio_bus(K::AudioBusChannelCount, Direction::Input, 0, 1, 2),
       "VST3 Input bus 0 has 1 channels, expected 2"},
      {HostError::audio_bus(K::AudioBusFrameCount, Direction::Output, 0, 1, 63, 64),
       "VST3 Output bus 0, channel 1 has 63 frames, expected 64"},
      {HostError::simple(K::NoMainStereoPair),
       "the plugin has no mono or stereo main input and output pair"},
      {HostError::with_counts(K::StereoInputLengthMismatch, 10, 9),
       "stereo insert input has 10 left frames and 9 right frames"},
      {HostError::with_counts(K::SidechainChannelCount, 1, 2), "sidechain has 1 channels, expected 2"},
      {HostError::with_counts(K::SidechainFrameCount, 1, 5, 6),
       "sidechain channel 1 has 5 frames, expected 6"},
      {HostError::with_counts(K::InvalidClockPosition, 8),
       "invalid VST3 process clock position at block offset 8"},
      {HostError::with_counts(K::ClockFrameOverrun, 70, 10, 64),
       "VST3 process clock supplied 70 frames at offset 10, maximum 64"},
      {HostError::automation(lane_limit), "129 parameter lanes exceed the prepared limit of 128"},
      {HostError::simple(K::SharedProcessorUnavailable), "the shared VST3 processor is unavailable"},
      {HostError::with_counts(K::NoteEventReserve, 256), "could not reserve 256 VST3 note events"},
      {HostError::with_text(K::EditorUnavailable, "no X11"), "plugin editor unavailable: no X11"},
      {HostError::with_text(K::StateEncoding, "bad padding"), "state encoding error: bad padding"},
      {HostError::state_class_mismatch("aa", "bb"), "VST3 state belongs to class aa, expected bb"},
      {HostError::simple(K::StateCapacity), "VST3 state exceeds the state stream capacity"},
      {HostError::simple(K::ReplacementSourceRetired), "the VST3 replacement source has been retired"},
      {HostError::io_error(std::make_error_code(std::errc::no_such_file_or_directory)),
       "I/O error: No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

TEST(HostError, AutomationCarriesTheLaneErrorText) {
  using L = RenderLaneErrorKind;
  struct Case {
    RenderLaneError lane;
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
  for (const auto& c : cases) EXPECT_EQ(HostError::automation(c.lane).display(), c.text);
}

TEST(ScanError, EveryVariantRendersItsText) {
  auto make = [](ScanErrorKind kind) {
    ScanError e;
    e.kind = kind;
    return e;
  };
  ScanError host = make(ScanErrorKind::Host);
  host.host = HostError::bundle_not_found("/b");
  ScanError launch = make(ScanErrorKind::Launch);
  launch.text = "/bin/x";
  launch.io = std::make_error_code(std::errc::permission_denied);
  ScanError io = make(ScanErrorKind::Io);
  io.io = std::make_error_code(std::errc::broken_pipe);
  ScanError exited = make(ScanErrorKind::Exited);
  exited.exit_status = "exit status: 3";
  ScanError timed = make(ScanErrorKind::TimedOut);
  timed.timeout = std::chrono::seconds(8);
  ScanError invalid = make(ScanErrorKind::InvalidReply);
  invalid.text = "unsupported version 2";
  ScanError failed = make(ScanErrorKind::InspectionFailed);
  failed.text = "boom";
  EXPECT_EQ(host.display(), "VST3 bundle not found at /b");
  EXPECT_EQ(launch.display(), "could not launch VST3 scanner /bin/x: Permission denied");
  EXPECT_EQ(io.display(), "VST3 scanner I/O: Broken pipe");
  EXPECT_EQ(exited.display(), "VST3 scanner exited with exit status: 3");
  EXPECT_EQ(timed.display(), "VST3 scan timed out after 8s");
  EXPECT_EQ(make(ScanErrorKind::Cancelled).display(), "VST3 scan cancelled");
  EXPECT_EQ(make(ScanErrorKind::ReplyTooLarge).display(),
            "VST3 scanner reply exceeded 4194304 bytes");
  EXPECT_EQ(invalid.display(), "invalid VST3 scanner reply: unsupported version 2");
  EXPECT_EQ(failed.display(), "VST3 factory inspection failed: boom");
}

}  // namespace host_error_test
