/*
 * Builds HostError values and turns them, and the nested RenderLaneError, into readable messages.
 * A HostError is one flat record whose kind decides which of its text, number, rate, lane or
 * error-code fields mean anything. The factory functions fill those fields and display() reads
 * them back, so both sides must agree on what each slot holds. Nothing here checks that a kind and
 * its fields belong together.
 */
#include "vst3-host-core/host_error.hpp"

#include <fmt/format.h>

namespace vst3_host_core {

// The kind picks the sentence and which fields go into it. LaneLimit with lanes 70 and maximum 64
// reads "70 parameter lanes exceed the prepared limit of 64". The switch has no default label, so
// a compiler with switch warnings on can point out a newly added kind that has no text.
std::string RenderLaneError::display() const {
  using K = RenderLaneErrorKind;
  switch (kind) {
    case K::LaneLimit:
      return fmt::format("{} parameter lanes exceed the prepared limit of {}", lanes, maximum);
    case K::Allocation: return fmt::format("could not reserve {} VST3 automation lanes", lanes);
    case K::LaneOrder:
      return fmt::format("automation parameter {} must follow the preceding parameter ID", id);
    case K::MissingStart:
      return fmt::format("automation parameter {} needs an initial point at sample zero", id);
    case K::PointSlice:
      return fmt::format("automation parameter {} has a point range outside the supplied buffer",
                         id);
    // Needs three fields: id 7, offset 512 and frames 512 give a point at sample 512 outside its
    // 512-frame block.
    case K::Offset:
      return fmt::format("automation parameter {} has a point at sample {} outside its {}-frame block",
                         id, offset, frames);
    // Only the later of the two clashing points is named through offset; the message does not give
    // the earlier one.
    case K::PointOrder:
      return fmt::format("automation parameter {} repeats or reverses sample {}", id, offset);
    case K::Value:
      return fmt::format("automation parameter {} needs a finite normalized value at sample {}",
                         id, offset);
    case K::QueueUnavailable: return "the prepared VST3 parameter queue is unavailable";
  }
  // Reached only when kind holds a value without a case; the caller then gets an empty string.
  return {};
}

// The meaning of n[0] to n[3] changes from case to case, so a new kind has to settle its slot
// order here and follow it wherever the error is made.
std::string HostError::display() const {
  using K = HostErrorKind;
  // Worked out for every kind but printed only by the four audio bus cases. The word keeps its
  // capital inside the sentence, as in "VST3 Input bus 0 is unavailable for audio".
  const char* dir = direction == Direction::Input ? "Input" : "Output";
  switch (kind) {
    case K::BundleNotFound: return fmt::format("VST3 bundle not found at {}", text);
    // text is the library path and text2 the reason, the order in which library_load stores them.
    case K::LibraryLoad: return fmt::format("failed to load VST3 library {}: {}", text, text2);
    case K::MissingFactory:
      return fmt::format("VST3 module does not export GetPluginFactory: {}", text);
    // status holds a count here and in ProgramCount, but a call's result code in AbiCall. It is
    // signed, so a negative count from a plug-in is shown as it came.
    case K::ClassCount:
      return fmt::format("VST3 factory reported an unsupported class count of {}", status);
    case K::ProgramCount:
      return fmt::format("VST3 controller reported an unsupported program count of {}", status);
    case K::ClassNotFound: return fmt::format("VST3 class {} was not found in module", text);
    case K::InvalidUid: return fmt::format("invalid VST3 UID string: {}", text);
    // A failed attach with status 1 reads "VST3 ABI call `IPlugView::attached` failed with status
    // 1".
    case K::AbiCall: return fmt::format("VST3 ABI call `{}` failed with status {}", call, status);
    case K::InvalidAudioConfiguration: return fmt::format("invalid audio configuration: {}", text);
    case K::PlanarEntryPointRequired:
      return "use the planar audio bus entry point for this VST3 instance";
    case K::PreparedForStereo: return "the VST3 instance was prepared for stereo audio";
    case K::OfflineModeRequired:
      return "prepare the VST3 processor in offline mode before bouncing audio";
    case K::BounceLayoutChanged:
      return "the VST3 processor changed its latency or audio layout during the bounce";
    case K::BounceCapacity: return "the requested VST3 bounce exceeds the audio buffer capacity";
    case K::OutputCaptureConfiguration: return "invalid VST3 output capture configuration";
    case K::OutputCaptureStorage: return "could not reserve VST3 output capture storage";
    case K::EventOutputBusUnavailable:
      return fmt::format("VST3 event output bus {} is unavailable", n[0]);
    case K::EventOutputsNeedPreparation:
      return "the VST3 event outputs need preparation after an I/O change";
    case K::NoCompletedEventOutputBlock: return "there is no completed VST3 event output block";
    case K::EventInputBusUnavailable:
      return fmt::format("VST3 event input bus {} is unavailable", n[0]);
    case K::EventInputsNeedPreparation: return "the VST3 event inputs need preparation";
    case K::EventInputBusSelectedTwice:
      return fmt::format("VST3 event input bus {} is selected more than once", n[0]);
    case K::EventInputStorageExceeded: return "VST3 event input exceeds its prepared storage";
    // n[0] is the bus and n[1] the offset within the block.
    case K::InvalidInputEvent:
      return fmt::format("invalid VST3 event for input bus {} at block offset {}", n[0], n[1]);
    case K::MidiOutputUnrepresentable:
      return fmt::format("VST3 MIDI output message {} has no processor input representation",
                         n[0]);
    case K::SourceRejectedEventWrites:
      return "the VST3 source processor rejected one or more event writes";
    // rate[0] is the source and rate[1] the destination, as routing_rates stores them.
    case K::EventRoutingRateMismatch:
      return fmt::format(
          "VST3 event routing needs matching rates, but the source is {} Hz and the destination "
          "is {} Hz",
          rate[0], rate[1]);
    // The expected count comes first here, in n[0], and the found one second; the bus and
    // sidechain cases below put the found count before the expected one.
    case K::EventRoutingFrameMismatch:
      return fmt::format("VST3 event routing expected {} frames for the destination block, found {}",
                         n[0], n[1]);
    case K::MidiMappingNotPrepared:
      return "prepare the VST3 MIDI controller mapping before delivering controllers";
    case K::MidiMappingChanged:
      return "the VST3 MIDI controller mapping changed and needs preparation";
    case K::MidiMappingInvalid:
      return "the VST3 MIDI controller mapping configuration or assignment is invalid";
    case K::MidiMappingLimit:
      return fmt::format("VST3 MIDI controller mappings exceed the configured limit of {}", n[0]);
    case K::InvalidControllerEvent:
      return fmt::format("VST3 controller event {} has an invalid address, value or block offset",
                         n[0]);
    case K::MidiControllerBlockLimit:
      return fmt::format("the VST3 MIDI controller block exceeds its limit of {} mapped changes",
                         n[0]);
    case K::AudioLayoutNeedsPreparation:
      return "the VST3 audio layout needs preparation after an I/O change";
    case K::StateNeedsReplacementInstance:
      return "restore state for this VST3 layout through a replacement instance";
    case K::AudioBusUnavailable:
      return fmt::format("VST3 {} bus {} is unavailable for audio", dir, n[0]);
    case K::AudioBusBoundTwice:
      return fmt::format("VST3 {} bus {} is bound more than once", dir, n[0]);
    // Slots are bus, found, expected: 1, 1 and 2 for an input give "VST3 Input bus 1 has 1
    // channels, expected 2".
    case K::AudioBusChannelCount:
      return fmt::format("VST3 {} bus {} has {} channels, expected {}", dir, n[0], n[1], n[2]);
    // The one case that uses all four slots: bus, channel, found frames and expected frames.
    case K::AudioBusFrameCount:
      return fmt::format("VST3 {} bus {}, channel {} has {} frames, expected {}", dir, n[0], n[1],
                         n[2], n[3]);
    case K::NoMainStereoPair: return "the plugin has no mono or stereo main input and output pair";
    case K::StereoInputLengthMismatch:
      return fmt::format("stereo insert input has {} left frames and {} right frames", n[0], n[1]);
    case K::SidechainChannelCount:
      return fmt::format("sidechain has {} channels, expected {}", n[0], n[1]);
    // There is no bus number here, so the channel sits in n[0] and the two frame counts move down
    // one slot.
    case K::SidechainFrameCount:
      return fmt::format("sidechain channel {} has {} frames, expected {}", n[0], n[1], n[2]);
    case K::InvalidClockPosition:
      return fmt::format("invalid VST3 process clock position at block offset {}", n[0]);
    // Slots are the frames supplied, the offset and the maximum, in that order.
    case K::ClockFrameOverrun:
      return fmt::format("VST3 process clock supplied {} frames at offset {}, maximum {}", n[0],
                         n[1], n[2]);
    // The lane error supplies the whole message, chosen by its own kind; no prefix is added.
    case K::Automation: return lane.display();
    case K::SharedProcessorUnavailable: return "the shared VST3 processor is unavailable";
    case K::NoteEventReserve: return fmt::format("could not reserve {} VST3 note events", n[0]);
    // The text is the detail after the colon; the editor window's own failures arrive through this
    // kind.
    case K::EditorUnavailable: return fmt::format("plugin editor unavailable: {}", text);
    case K::StateEncoding: return fmt::format("state encoding error: {}", text);
    case K::StateClassMismatch:
      return fmt::format("VST3 state belongs to class {}, expected {}", text, text2);
    case K::StateCapacity: return "VST3 state exceeds the state stream capacity";
    case K::ReplacementSourceRetired: return "the VST3 replacement source has been retired";
    // The wording comes from the error code's category, so it can differ between systems.
    case K::Io: return fmt::format("I/O error: {}", io.message());
  }
  return {};
}

// The other factories all end up here. Fields they do not set keep the defaults of a fresh
// HostError.
HostError HostError::simple(HostErrorKind kind) {
  HostError e;
  e.kind = kind;
  return e;
}
// Accepts any kind, but the text is shown only if that kind's case in display() prints it.
HostError HostError::with_text(HostErrorKind kind, std::string t) {
  HostError e = simple(kind);
  e.text = std::move(t);
  return e;
}
HostError HostError::bundle_not_found(std::string path) {
  return with_text(HostErrorKind::BundleNotFound, std::move(path));
}
// Both arguments are strings, so swapping path and reason would still compile and only garble the
// message.
HostError HostError::library_load(std::string path, std::string reason) {
  HostError e = with_text(HostErrorKind::LibraryLoad, std::move(path));
  e.text2 = std::move(reason);
  return e;
}
HostError HostError::missing_factory(std::string path) {
  return with_text(HostErrorKind::MissingFactory, std::move(path));
}
// The count travels in status, where display() looks for it; program_count does the same.
HostError HostError::class_count(std::int32_t count) {
  HostError e = simple(HostErrorKind::ClassCount);
  e.status = count;
  return e;
}
HostError HostError::program_count(std::int32_t count) {
  HostError e = simple(HostErrorKind::ProgramCount);
  e.status = count;
  return e;
}
HostError HostError::class_not_found(std::string id) {
  return with_text(HostErrorKind::ClassNotFound, std::move(id));
}
HostError HostError::invalid_uid(std::string t) {
  return with_text(HostErrorKind::InvalidUid, std::move(t));
}
HostError HostError::abi_call(const char* name, std::int32_t st) {
  HostError e = simple(HostErrorKind::AbiCall);
  e.call = name;
  e.status = st;
  return e;
}
// Stores a to d in n[0] to n[3] without interpreting them. For EventRoutingFrameMismatch, a = 512
// and b = 256 read as expected 512, found 256.
HostError HostError::with_counts(HostErrorKind kind, std::size_t a, std::size_t b, std::size_t c,
                                 std::size_t d) {
  HostError e = simple(kind);
  e.n[0] = a;
  e.n[1] = b;
  e.n[2] = c;
  e.n[3] = d;
  return e;
}
// The bus takes n[0], so a, b and c land in n[1] to n[3]. For AudioBusFrameCount on input bus 0, a
// = 1, b = 256 and c = 512 read "VST3 Input bus 0, channel 1 has 256 frames, expected 512".
HostError HostError::audio_bus(HostErrorKind kind, Direction dir, std::uint32_t bus,
                               std::size_t a, std::size_t b, std::size_t c) {
  HostError e = with_counts(kind, bus, a, b, c);
  e.direction = dir;
  return e;
}
// Sets the kind itself, because only the rate mismatch message reads the rate fields.
HostError HostError::routing_rates(double source, double destination) {
  HostError e = simple(HostErrorKind::EventRoutingRateMismatch);
  e.rate[0] = source;
  e.rate[1] = destination;
  return e;
}
// The outer kind becomes Automation, while the lane error keeps its own kind for display() to use.
HostError HostError::automation(RenderLaneError l) {
  HostError e = simple(HostErrorKind::Automation);
  e.lane = l;
  return e;
}
// The class found in the state comes first and the expected one second; display() relies on that
// order.
HostError HostError::state_class_mismatch(std::string found, std::string expected) {
  HostError e = with_text(HostErrorKind::StateClassMismatch, std::move(found));
  e.text2 = std::move(expected);
  return e;
}
// Keeps the error code itself and not its text, so callers can still compare it; the message is
// made when display() runs.
HostError HostError::io_error(std::error_code code) {
  HostError e = simple(HostErrorKind::Io);
  e.io = code;
  return e;
}

}  // namespace vst3_host_core
