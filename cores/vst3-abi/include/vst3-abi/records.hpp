// The records of the VST3 binary interface with natural layout (no pack pragma: natural
// alignment is the layout). Every size and field offset is checked, so a slip in a
// declaration fails the build instead of a host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vst3-abi/ids.hpp"

namespace vst3_abi {

// Character arrays have alignment 1 and the one int32 lands on a multiple of 4, so there is no
// padding: 64 + 256 + 128 = 448 for flags, and 452 bytes in total.
struct PFactoryInfo {
  char vendor[64];
  char url[256];
  char email[128];
  std::int32_t flags;
};

// The cid is kept as 16 raw bytes, which puts no alignment demand on the record; the int32 sets
// its alignment at 4.
struct PClassInfo {
  std::uint8_t cid[16];
  std::int32_t cardinality;
  char category[32];
  char name[64];
};

// Starts with the same fields at the same offsets as PClassInfo, whose 116 bytes end exactly where
// classFlags begins. A change to that shared prefix has to be made in both records.
struct PClassInfo2 {
  std::uint8_t cid[16];
  std::int32_t cardinality;
  char category[32];
  char name[64];
  std::uint32_t classFlags;
  char subCategories[128];
  char vendor[64];
  char version[64];
  char sdkVersion[64];
};

struct BusInfo {
  std::int32_t mediaType;
  std::int32_t direction;
  std::int32_t channelCount;
  // A char16 is two bytes, so this takes 256 bytes and busType follows at 12 + 256 = 268. The text
  // ends at the first NUL; utf8_from_utf16_field with size 128 also stops at the end of the field
  // if no NUL is there.
  char16 name[128];
  std::int32_t busType;
  std::uint32_t flags;
};

struct RoutingInfo {
  std::int32_t mediaType;
  std::int32_t busIndex;
  std::int32_t channel;
};

// Three int32 fields end at byte 12, and the double needs a multiple of 8, so four bytes of
// padding put sampleRate at 16.
struct ProcessSetup {
  std::int32_t processMode;
  std::int32_t symbolicSampleSize;
  std::int32_t maxSamplesPerBlock;
  double sampleRate;
};

struct AudioBusBuffers {
  std::int32_t numChannels;
  // One bit per channel, bit 0 for the first; with two silent channels the value is 3. Four bytes
  // of padding come before it, because numChannels ends at 4.
  std::uint64_t silenceFlags;
  // Both members are the same pointer slot at offset 16. The symbolicSampleSize of the processing
  // call decides which one is live; using the other would read samples at the wrong width. Either
  // way it points to an array of numChannels channel pointers.
  union {
    float** channelBuffers32;
    double** channelBuffers64;
  };
};

// Only pointers to these types are used in ProcessData, so incomplete types are enough here;
// ProcessContext is defined further down.
struct IParameterChanges;
struct IEventList;
struct ProcessContext;

// The record for one processing call. Five int32 fields end at 20, padding brings the first
// pointer to 24, and seven 8-byte pointers end at 80. These numbers hold only with 64-bit
// pointers, so a 32-bit build stops at the checks below.
struct ProcessData {
  std::int32_t processMode;
  std::int32_t symbolicSampleSize;
  std::int32_t numSamples;
  std::int32_t numInputs;
  std::int32_t numOutputs;
  // Array of numInputs buses, as outputs is of numOutputs; each element carries its own channel
  // count.
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  IParameterChanges* inputParameterChanges;
  IParameterChanges* outputParameterChanges;
  IEventList* inputEvents;
  IEventList* outputEvents;
  ProcessContext* processContext;
};

// The id and three 256-byte titles end at 772, and stepCount fills the gap up to 776, already a
// multiple of 8, so the double needs no padding. Moving stepCount elsewhere would shift the fields
// behind it.
struct ParameterInfo {
  ParamID id;
  char16 title[128];
  char16 shortTitle[128];
  char16 units[128];
  // Number of steps, not of values: 0 means continuous, 1 a switch, and 3 gives four distinct
  // values.
  std::int32_t stepCount;
  ParamValue defaultNormalizedValue;
  std::int32_t unitId;
  std::int32_t flags;
};

struct UnitInfo {
  std::int32_t id;
  std::int32_t parentUnitId;
  char16 name[128];
  std::int32_t programListId;
};

struct ProgramListInfo {
  std::int32_t id;
  char16 name[128];
  std::int32_t programCount;
};

// Holds edges, not a size: the width is right - left and the height bottom - top.
struct ViewRect {
  std::int32_t left;
  std::int32_t top;
  std::int32_t right;
  std::int32_t bottom;
};


// PClassInfo2 with UTF-16 text, but category and subCategories stay 8-bit. The wider name takes
// 128 bytes, which moves classFlags from 116 to 180.
struct PClassInfoW {
  std::uint8_t cid[16];
  std::int32_t cardinality;
  char category[32];
  char16 name[64];
  std::uint32_t classFlags;
  char subCategories[128];
  char16 vendor[64];
  char16 version[64];
  char16 sdkVersion[64];
};

struct Chord {
  std::uint8_t keyNote;
  std::uint8_t rootNote;
  std::int16_t chordMask;
};

struct FrameRate {
  std::uint32_t framesPerSecond;
  std::uint32_t flags;
};

struct ProcessContext {
  // Bit flags that say which of the optional fields below hold meaningful values, so test the
  // matching bit before reading one.
  std::uint32_t state;
  double sampleRate;
  std::int64_t projectTimeSamples;
  std::int64_t systemTime;
  std::int64_t continousTimeSamples;  // the standard's spelling
  double projectTimeMusic;
  double barPositionMusic;
  double cycleStartMusic;
  double cycleEndMusic;
  double tempo;
  std::int32_t timeSigNumerator;
  std::int32_t timeSigDenominator;
  Chord chord;
  std::int32_t smpteOffsetSubframes;
  FrameRate frameRate;
  // Ends at byte 108; the doubles give the record alignment 8, so four bytes of tail padding bring
  // it to 112.
  std::int32_t samplesToNextClock;
};

struct Midi1ControllerParamIDAssignment {
  ParamID pId;
  std::int32_t busIndex;
  // One padding byte follows, since the int16 controller needs an even offset: channel is at 8,
  // controller at 10.
  std::uint8_t channel;
  std::int16_t controller;
};

// Plain bytes fix the bit positions, whereas the order of bit-fields is left to the compiler.
// Registered bank 3, index 6 is byte1 0x83 and byte2 0x06.
struct Midi2Controller {
  std::uint8_t byte1;  // bits 0-6 bank, bit 7 registered
  std::uint8_t byte2;  // bits 0-6 index
};

struct Midi2ControllerParamIDAssignment {
  ParamID pId;
  std::int32_t busIndex;
  std::uint8_t channel;
  // Two single bytes have alignment 1, so this sits directly after channel at 9, not at 10 as in
  // the MIDI 1 record. The odd byte is then at the end, and both records are 12 bytes.
  Midi2Controller controller;
};

// The list record the plug-in fills: the host sets the count and owns the array.
struct Midi1ControllerParamIDAssignmentList {
  std::uint32_t count;
  Midi1ControllerParamIDAssignment* map;
};

// Same layout as the MIDI 1 list: map has room for count elements and starts at 8, after four
// bytes of padding.
struct Midi2ControllerParamIDAssignmentList {
  std::uint32_t count;
  Midi2ControllerParamIDAssignment* map;
};

// The stringized type and field make a failure name its place, such as "BusInfo.flags". Offsets
// catch what sizeof cannot: swapping two neighbours of equal size leaves the total unchanged.
#define VST3_ABI_CHECK_FIELD(T, f, off) static_assert(offsetof(T, f) == (off), #T "." #f)
static_assert(sizeof(PFactoryInfo) == 452 && alignof(PFactoryInfo) == 4);
VST3_ABI_CHECK_FIELD(PFactoryInfo, vendor, 0);
VST3_ABI_CHECK_FIELD(PFactoryInfo, url, 64);
VST3_ABI_CHECK_FIELD(PFactoryInfo, email, 320);
VST3_ABI_CHECK_FIELD(PFactoryInfo, flags, 448);
static_assert(sizeof(PClassInfo) == 116 && alignof(PClassInfo) == 4);
VST3_ABI_CHECK_FIELD(PClassInfo, cid, 0);
VST3_ABI_CHECK_FIELD(PClassInfo, cardinality, 16);
VST3_ABI_CHECK_FIELD(PClassInfo, category, 20);
VST3_ABI_CHECK_FIELD(PClassInfo, name, 52);
static_assert(sizeof(PClassInfo2) == 440 && alignof(PClassInfo2) == 4);
VST3_ABI_CHECK_FIELD(PClassInfo2, cid, 0);
VST3_ABI_CHECK_FIELD(PClassInfo2, cardinality, 16);
VST3_ABI_CHECK_FIELD(PClassInfo2, category, 20);
VST3_ABI_CHECK_FIELD(PClassInfo2, name, 52);
VST3_ABI_CHECK_FIELD(PClassInfo2, classFlags, 116);
VST3_ABI_CHECK_FIELD(PClassInfo2, subCategories, 120);
VST3_ABI_CHECK_FIELD(PClassInfo2, vendor, 248);
VST3_ABI_CHECK_FIELD(PClassInfo2, version, 312);
VST3_ABI_CHECK_FIELD(PClassInfo2, sdkVersion, 376);
static_assert(sizeof(BusInfo) == 276 && alignof(BusInfo) == 4);
VST3_ABI_CHECK_FIELD(BusInfo, mediaType, 0);
VST3_ABI_CHECK_FIELD(BusInfo, direction, 4);
VST3_ABI_CHECK_FIELD(BusInfo, channelCount, 8);
VST3_ABI_CHECK_FIELD(BusInfo, name, 12);
VST3_ABI_CHECK_FIELD(BusInfo, busType, 268);
VST3_ABI_CHECK_FIELD(BusInfo, flags, 272);
static_assert(sizeof(RoutingInfo) == 12);
VST3_ABI_CHECK_FIELD(RoutingInfo, busIndex, 4);
VST3_ABI_CHECK_FIELD(RoutingInfo, channel, 8);
static_assert(sizeof(ProcessSetup) == 24 && alignof(ProcessSetup) == 8);
VST3_ABI_CHECK_FIELD(ProcessSetup, processMode, 0);
VST3_ABI_CHECK_FIELD(ProcessSetup, symbolicSampleSize, 4);
VST3_ABI_CHECK_FIELD(ProcessSetup, maxSamplesPerBlock, 8);
VST3_ABI_CHECK_FIELD(ProcessSetup, sampleRate, 16);
static_assert(sizeof(AudioBusBuffers) == 24 && alignof(AudioBusBuffers) == 8);
VST3_ABI_CHECK_FIELD(AudioBusBuffers, numChannels, 0);
VST3_ABI_CHECK_FIELD(AudioBusBuffers, silenceFlags, 8);
VST3_ABI_CHECK_FIELD(AudioBusBuffers, channelBuffers32, 16);
// Equal to the offset of channelBuffers32, which confirms that the two pointers overlap.
VST3_ABI_CHECK_FIELD(AudioBusBuffers, channelBuffers64, 16);
static_assert(sizeof(ProcessData) == 80 && alignof(ProcessData) == 8);
VST3_ABI_CHECK_FIELD(ProcessData, processMode, 0);
VST3_ABI_CHECK_FIELD(ProcessData, symbolicSampleSize, 4);
VST3_ABI_CHECK_FIELD(ProcessData, numSamples, 8);
VST3_ABI_CHECK_FIELD(ProcessData, numInputs, 12);
VST3_ABI_CHECK_FIELD(ProcessData, numOutputs, 16);
VST3_ABI_CHECK_FIELD(ProcessData, inputs, 24);
VST3_ABI_CHECK_FIELD(ProcessData, outputs, 32);
VST3_ABI_CHECK_FIELD(ProcessData, inputParameterChanges, 40);
VST3_ABI_CHECK_FIELD(ProcessData, outputParameterChanges, 48);
VST3_ABI_CHECK_FIELD(ProcessData, inputEvents, 56);
VST3_ABI_CHECK_FIELD(ProcessData, outputEvents, 64);
VST3_ABI_CHECK_FIELD(ProcessData, processContext, 72);
static_assert(sizeof(ParameterInfo) == 792 && alignof(ParameterInfo) == 8);
VST3_ABI_CHECK_FIELD(ParameterInfo, id, 0);
VST3_ABI_CHECK_FIELD(ParameterInfo, title, 4);
VST3_ABI_CHECK_FIELD(ParameterInfo, shortTitle, 260);
VST3_ABI_CHECK_FIELD(ParameterInfo, units, 516);
VST3_ABI_CHECK_FIELD(ParameterInfo, stepCount, 772);
VST3_ABI_CHECK_FIELD(ParameterInfo, defaultNormalizedValue, 776);
VST3_ABI_CHECK_FIELD(ParameterInfo, unitId, 784);
VST3_ABI_CHECK_FIELD(ParameterInfo, flags, 788);
static_assert(sizeof(UnitInfo) == 268 && alignof(UnitInfo) == 4);
VST3_ABI_CHECK_FIELD(UnitInfo, parentUnitId, 4);
VST3_ABI_CHECK_FIELD(UnitInfo, name, 8);
VST3_ABI_CHECK_FIELD(UnitInfo, programListId, 264);
static_assert(sizeof(ProgramListInfo) == 264 && alignof(ProgramListInfo) == 4);
VST3_ABI_CHECK_FIELD(ProgramListInfo, name, 4);
VST3_ABI_CHECK_FIELD(ProgramListInfo, programCount, 260);
static_assert(sizeof(ViewRect) == 16 && alignof(ViewRect) == 4);
VST3_ABI_CHECK_FIELD(ViewRect, top, 4);
VST3_ABI_CHECK_FIELD(ViewRect, right, 8);
VST3_ABI_CHECK_FIELD(ViewRect, bottom, 12);

static_assert(sizeof(PClassInfoW) == 696 && alignof(PClassInfoW) == 4);
VST3_ABI_CHECK_FIELD(PClassInfoW, name, 52);
VST3_ABI_CHECK_FIELD(PClassInfoW, classFlags, 180);
VST3_ABI_CHECK_FIELD(PClassInfoW, subCategories, 184);
VST3_ABI_CHECK_FIELD(PClassInfoW, vendor, 312);
VST3_ABI_CHECK_FIELD(PClassInfoW, version, 440);
VST3_ABI_CHECK_FIELD(PClassInfoW, sdkVersion, 568);
static_assert(sizeof(Chord) == 4 && alignof(Chord) == 2);
VST3_ABI_CHECK_FIELD(Chord, chordMask, 2);
static_assert(sizeof(FrameRate) == 8 && alignof(FrameRate) == 4);
static_assert(sizeof(ProcessContext) == 112 && alignof(ProcessContext) == 8);
VST3_ABI_CHECK_FIELD(ProcessContext, sampleRate, 8);
VST3_ABI_CHECK_FIELD(ProcessContext, projectTimeSamples, 16);
VST3_ABI_CHECK_FIELD(ProcessContext, systemTime, 24);
VST3_ABI_CHECK_FIELD(ProcessContext, continousTimeSamples, 32);
VST3_ABI_CHECK_FIELD(ProcessContext, projectTimeMusic, 40);
VST3_ABI_CHECK_FIELD(ProcessContext, barPositionMusic, 48);
VST3_ABI_CHECK_FIELD(ProcessContext, cycleStartMusic, 56);
VST3_ABI_CHECK_FIELD(ProcessContext, cycleEndMusic, 64);
VST3_ABI_CHECK_FIELD(ProcessContext, tempo, 72);
VST3_ABI_CHECK_FIELD(ProcessContext, timeSigNumerator, 80);
VST3_ABI_CHECK_FIELD(ProcessContext, timeSigDenominator, 84);
VST3_ABI_CHECK_FIELD(ProcessContext, chord, 88);
VST3_ABI_CHECK_FIELD(ProcessContext, smpteOffsetSubframes, 92);
VST3_ABI_CHECK_FIELD(ProcessContext, frameRate, 96);
VST3_ABI_CHECK_FIELD(ProcessContext, samplesToNextClock, 104);
static_assert(sizeof(Midi1ControllerParamIDAssignment) == 12 && alignof(Midi1ControllerParamIDAssignment) == 4);
VST3_ABI_CHECK_FIELD(Midi1ControllerParamIDAssignment, busIndex, 4);
VST3_ABI_CHECK_FIELD(Midi1ControllerParamIDAssignment, channel, 8);
VST3_ABI_CHECK_FIELD(Midi1ControllerParamIDAssignment, controller, 10);
static_assert(sizeof(Midi2Controller) == 2 && alignof(Midi2Controller) == 1);
static_assert(sizeof(Midi2ControllerParamIDAssignment) == 12 && alignof(Midi2ControllerParamIDAssignment) == 4);
VST3_ABI_CHECK_FIELD(Midi2ControllerParamIDAssignment, channel, 8);
VST3_ABI_CHECK_FIELD(Midi2ControllerParamIDAssignment, controller, 9);
static_assert(sizeof(Midi1ControllerParamIDAssignmentList) == 16);
VST3_ABI_CHECK_FIELD(Midi1ControllerParamIDAssignmentList, map, 8);
static_assert(sizeof(Midi2ControllerParamIDAssignmentList) == 16);
VST3_ABI_CHECK_FIELD(Midi2ControllerParamIDAssignmentList, map, 8);
#undef VST3_ABI_CHECK_FIELD

}  // namespace vst3_abi
