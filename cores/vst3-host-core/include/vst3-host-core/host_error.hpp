// HostError: the one error type of the VST3 host. Its display() text is what the desktop
// program shows and what a probe child writes into its reply, so every text is fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

namespace vst3_host_core {

enum class HostErrorKind : std::uint8_t {
  BundleNotFound, LibraryLoad, MissingFactory, ClassCount, ProgramCount, ClassNotFound,
  InvalidUid, AbiCall, InvalidAudioConfiguration, PlanarEntryPointRequired,
  PreparedForStereo, OfflineModeRequired, BounceLayoutChanged, BounceCapacity,
  OutputCaptureConfiguration, OutputCaptureStorage, EventOutputBusUnavailable,
  EventOutputsNeedPreparation, NoCompletedEventOutputBlock, EventInputBusUnavailable,
  EventInputsNeedPreparation, EventInputBusSelectedTwice, EventInputStorageExceeded,
  InvalidInputEvent, MidiOutputUnrepresentable, SourceRejectedEventWrites,
  EventRoutingRateMismatch, EventRoutingFrameMismatch, MidiMappingNotPrepared,
  MidiMappingChanged, MidiMappingInvalid, MidiMappingLimit, InvalidControllerEvent,
  MidiControllerBlockLimit, AudioLayoutNeedsPreparation, StateNeedsReplacementInstance,
  AudioBusUnavailable, AudioBusBoundTwice, AudioBusChannelCount, AudioBusFrameCount,
  NoMainStereoPair, StereoInputLengthMismatch, SidechainChannelCount, SidechainFrameCount,
  InvalidClockPosition, ClockFrameOverrun, Automation, SharedProcessorUnavailable,
  NoteEventReserve, EditorUnavailable, StateEncoding, StateClassMismatch, StateCapacity,
  ReplacementSourceRetired, Io,
};

enum class Direction : std::uint8_t { Input, Output };

enum class RenderLaneErrorKind : std::uint8_t {
  LaneLimit, Allocation, LaneOrder, MissingStart, PointSlice, Offset, PointOrder, Value,
  QueueUnavailable,
};

// Automation error carried by HostErrorKind::Automation. Fields a kind does not use stay 0.
struct RenderLaneError {
  RenderLaneErrorKind kind = RenderLaneErrorKind::QueueUnavailable;
  std::uint32_t id = 0;
  std::size_t lanes = 0;    // LaneLimit, Allocation
  std::size_t maximum = 0;  // LaneLimit
  std::size_t offset = 0;   // Offset, PointOrder, Value
  std::size_t frames = 0;   // Offset

  std::string display() const;
};

// A tagged value; which payload fields a kind reads is listed at the factory functions
// below and in display(). Fields a kind does not use stay empty or zero.
struct HostError {
  HostErrorKind kind = HostErrorKind::Io;
  std::string text;    // path, class id, detail, reason, found class
  std::string text2;   // reason of LibraryLoad, expected class
  const char* call = "";  // AbiCall: one of the fixed call names
  std::int64_t status = 0;  // AbiCall status, ClassCount/ProgramCount count
  std::size_t n[4] = {0, 0, 0, 0};  // bus, offsets, counts in the order of the text
  double rate[2] = {0.0, 0.0};
  Direction direction = Direction::Input;
  RenderLaneError lane;
  std::error_code io;

  std::string display() const;

  static HostError simple(HostErrorKind kind);
  static HostError bundle_not_found(std::string path);
  static HostError library_load(std::string path, std::string reason);
  static HostError missing_factory(std::string path);
  static HostError class_count(std::int32_t count);
  static HostError program_count(std::int32_t count);
  static HostError class_not_found(std::string id);
  static HostError invalid_uid(std::string text);
  static HostError abi_call(const char* call, std::int32_t status);
  static HostError with_text(HostErrorKind kind, std::string text);
  static HostError with_counts(HostErrorKind kind, std::size_t a, std::size_t b = 0,
                               std::size_t c = 0, std::size_t d = 0);
  static HostError audio_bus(HostErrorKind kind, Direction dir, std::uint32_t bus,
                             std::size_t a = 0, std::size_t b = 0, std::size_t c = 0);
  static HostError routing_rates(double source, double destination);
  static HostError automation(RenderLaneError lane);
  static HostError state_class_mismatch(std::string found, std::string expected);
  static HostError io_error(std::error_code code);
};

}  // namespace vst3_host_core
