// Our own declarations of the VST3 binary interface on Linux x86-64: interface ids as
// their 16 memory bytes, method tables as structs of plain function pointers in slot
// order, and the records with natural layout. Every record's size and field offsets are
// checked below, so a slip in a declaration fails the build instead of a host.
//
// An interface pointer points at a word holding its table; the first argument of every
// method is that interface pointer. No pack pragma: natural alignment is the layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tessarynth::vst3 {

using tresult = std::int32_t;
using TBool = std::uint8_t;
using char16 = char16_t;
using ParamID = std::uint32_t;
using ParamValue = double;
using TUID = std::array<std::uint8_t, 16>;

// Test results against kResultOk rather than by sign: the failures from 1 upward are positive, so
// a "negative means failed" check would take kInvalidArgument (2) for success.
inline constexpr tresult kNoInterface = -1;
inline constexpr tresult kResultOk = 0;
// Shares the value 0 with kResultOk, so a method answering yes returns zero. Using such an answer
// directly as a C++ condition turns it round: kResultFalse (1) would count as true.
inline constexpr tresult kResultTrue = 0;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNotInitialized = 5;
inline constexpr tresult kOutOfMemory = 6;

// Media types, directions and the bus type are plain int32 values that overlap (kAudio, kInput and
// kMain are all 0), so the compiler cannot catch swapped arguments in calls such as
// getBusCount(type, dir).
inline constexpr std::int32_t kAudio = 0;
inline constexpr std::int32_t kEvent = 1;
inline constexpr std::int32_t kInput = 0;
inline constexpr std::int32_t kOutput = 1;
inline constexpr std::int32_t kMain = 0;
inline constexpr std::uint32_t kDefaultActive = 1;
// A speaker arrangement has one bit per speaker, so the number of set bits is the channel count:
// 0x3 has bits 0 and 1 set and means two channels, 0x80000 has only bit 19 set and means one. The
// value itself is not a channel count.
inline constexpr std::uint64_t kStereo = 0x3;
inline constexpr std::uint64_t kMono = 0x80000;
inline constexpr std::int32_t kSample32 = 0;
inline constexpr std::int32_t kSample64 = 1;
// The largest uint32, returned from getTailSamples as a marker. Adding to it as if it were a
// sample count would wrap round.
inline constexpr std::uint32_t kInfiniteTail = 0xFFFFFFFFu;
inline constexpr std::int32_t kCanAutomate = 1;
// A bit for the flags of restartComponent; combine such bits with a bitwise or.
inline constexpr std::int32_t kLatencyChanged = 0x8;
inline constexpr std::int32_t kFactoryUnicode = 16;
// The largest int32, for the cardinality field of the class records: no limit on the number of
// instances.
inline constexpr std::int32_t kManyInstances = 0x7FFFFFFF;
inline constexpr std::int32_t kIBSeekSet = 0;

// Ids: the four words of the declaration written big-endian, one after another.
inline constexpr TUID kFUnknownIid = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
inline constexpr TUID kIPluginBaseIid = {0x22, 0x88, 0x8D, 0xDB, 0x15, 0x6E, 0x45, 0xAE,
                                         0x83, 0x58, 0xB3, 0x48, 0x08, 0x19, 0x06, 0x25};
inline constexpr TUID kIPluginFactoryIid = {0x7A, 0x4D, 0x81, 0x1C, 0x52, 0x11, 0x4A, 0x1F,
                                            0xAE, 0xD9, 0xD2, 0xEE, 0x0B, 0x43, 0xBF, 0x9F};
inline constexpr TUID kIPluginFactory2Iid = {0x00, 0x07, 0xB6, 0x50, 0xF2, 0x4B, 0x4C, 0x0B,
                                             0xA4, 0x64, 0xED, 0xB9, 0xF0, 0x0B, 0x2A, 0xBB};
// IPluginFactory3 adds methods from slot 8 on, while IPluginFactory2Vtbl ends at slot 7. A factory
// that answers this id needs a longer table, or the host would call past its end.
inline constexpr TUID kIPluginFactory3Iid = {0x45, 0x55, 0xA2, 0xAB, 0xC1, 0x23, 0x4E, 0x57,
                                             0x9B, 0x12, 0x29, 0x10, 0x36, 0x87, 0x89, 0x31};
inline constexpr TUID kIComponentIid = {0xE8, 0x31, 0xFF, 0x31, 0xF2, 0xD5, 0x43, 0x01,
                                        0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02};
inline constexpr TUID kIAudioProcessorIid = {0x42, 0x04, 0x3F, 0x99, 0xB7, 0xDA, 0x45, 0x3C,
                                             0xA5, 0x69, 0xE7, 0x9D, 0x9A, 0xAE, 0xC3, 0x3D};
inline constexpr TUID kIEditControllerIid = {0xDC, 0xD7, 0xBB, 0xE3, 0x77, 0x42, 0x44, 0x8D,
                                             0xA8, 0x74, 0xAA, 0xCC, 0x97, 0x9C, 0x75, 0x9E};
inline constexpr TUID kIEditController2Iid = {0x7F, 0x4E, 0xFE, 0x59, 0xF3, 0x20, 0x49, 0x67,
                                              0xAC, 0x27, 0xA3, 0xAE, 0xAF, 0xB6, 0x30, 0x38};
inline constexpr TUID kIUnitInfoIid = {0x3D, 0x4B, 0xD6, 0xB5, 0x91, 0x3A, 0x4F, 0xD2,
                                       0xA8, 0x86, 0xE7, 0x68, 0xA5, 0xEB, 0x92, 0xC1};
inline constexpr TUID kIProgramListDataIid = {0x86, 0x83, 0xB0, 0x1F, 0x7B, 0x35, 0x4F, 0x70,
                                              0xA2, 0x65, 0x1D, 0xEC, 0x35, 0x3A, 0xF4, 0xFF};
inline constexpr TUID kIConnectionPointIid = {0x70, 0xA4, 0x15, 0x6F, 0x6E, 0x6E, 0x40, 0x26,
                                              0x98, 0x91, 0x48, 0xBF, 0xAA, 0x60, 0xD8, 0xD1};
inline constexpr TUID kIMidiMappingIid = {0xDF, 0x0F, 0xF9, 0xF7, 0x49, 0xB7, 0x46, 0x69,
                                          0xB6, 0x3A, 0xB7, 0x32, 0x7A, 0xDB, 0xF5, 0xE5};
inline constexpr TUID kIProcessContextRequirementsIid = {0x2A, 0x65, 0x43, 0x03, 0xEF, 0x76, 0x4E, 0x3D,
                                                         0x95, 0xB5, 0xFE, 0x83, 0x73, 0x0E, 0xF6, 0xD0};
inline constexpr TUID kIComponentHandlerIid = {0x93, 0xA0, 0xBE, 0xA3, 0x0B, 0xD0, 0x45, 0xDB,
                                               0x8E, 0x89, 0x0B, 0x0C, 0xC1, 0xE4, 0x6A, 0xC6};
inline constexpr TUID kIBStreamIid = {0xC3, 0xBF, 0x6E, 0xA2, 0x30, 0x99, 0x47, 0x52,
                                      0x9B, 0x6B, 0xF9, 0x90, 0x1E, 0xE3, 0x3E, 0x9B};
inline constexpr TUID kIParameterChangesIid = {0xA4, 0x77, 0x96, 0x63, 0x0B, 0xB6, 0x4A, 0x56,
                                               0xB4, 0x43, 0x84, 0xA8, 0x46, 0x6F, 0xEB, 0x9D};
inline constexpr TUID kIParamValueQueueIid = {0x01, 0x26, 0x3A, 0x18, 0xED, 0x07, 0x4F, 0x6F,
                                              0x98, 0xC9, 0xD3, 0x56, 0x46, 0x86, 0xF9, 0xBA};
inline constexpr TUID kIPlugViewIid = {0x5B, 0xC3, 0x25, 0x07, 0xD0, 0x60, 0x49, 0xEA,
                                       0xA6, 0x15, 0x1B, 0x52, 0x2B, 0x75, 0x5B, 0x29};
inline constexpr TUID kIPlugFrameIid = {0x36, 0x7F, 0xAF, 0x01, 0xAF, 0xA9, 0x46, 0x93,
                                        0x8D, 0x4D, 0xA2, 0xA0, 0xED, 0x08, 0x82, 0xA3};
inline constexpr TUID kIPlugViewContentScaleSupportIid = {0x65, 0xED, 0x96, 0x90, 0x8A, 0xC4, 0x45, 0x25,
                                                          0x8A, 0xAD, 0xEF, 0x7A, 0x72, 0xEA, 0x70, 0x3F};
inline constexpr TUID kIRunLoopIid = {0x18, 0xC3, 0x53, 0x66, 0x97, 0x76, 0x4F, 0x1A,
                                      0x9C, 0x5B, 0x83, 0x85, 0x7A, 0x87, 0x13, 0x89};
inline constexpr TUID kITimerHandlerIid = {0x10, 0xBD, 0xD9, 0x4F, 0x41, 0x42, 0x47, 0x74,
                                           0x82, 0x1F, 0xAD, 0x8F, 0xEC, 0xA7, 0x2C, 0xA9};

// ---- records ----

struct PFactoryInfo {
  // The text sizes here include the terminating zero, so vendor holds at most 63 bytes of text.
  // The fields lie inline in the record, and the host reads them from its own copy of these bytes.
  char vendor[64];
  char url[256];
  char email[128];
  std::int32_t flags;
};

// Filled in by getClassInfo. With a widest member of 4 bytes there is no padding: 16 + 4 + 32 + 64
// = 116 bytes.
struct PClassInfo {
  // Sixteen raw bytes, not text: zeros may occur anywhere and nothing terminates them, so copy and
  // compare by length, not with string functions.
  std::uint8_t cid[16];
  std::int32_t cardinality;
  char category[32];
  char name[64];
};

// Its first four fields repeat PClassInfo at the same offsets, so the extra fields begin at 116,
// where the shorter record ends.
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
  // 128 UTF-16 units, 256 bytes, with the terminating zero unit counted in. This is why busType
  // lands at 12 + 256 = 268.
  char16 name[128];
  std::int32_t busType;
  std::uint32_t flags;
};

struct RoutingInfo {
  std::int32_t mediaType;
  std::int32_t busIndex;
  std::int32_t channel;
};

// The three int32 fields take 12 bytes, and 4 bytes of padding follow so that sampleRate starts on
// a multiple of 8, at 16. Packing the record would move it to 12.
struct ProcessSetup {
  std::int32_t processMode;
  std::int32_t symbolicSampleSize;
  // The upper limit for numSamples in later process calls, not the size of every block. Buffers
  // allocated during setup should be sized from it.
  std::int32_t maxSamplesPerBlock;
  double sampleRate;
};

// Describes one bus, not one channel: the pointer in the union leads to an array of numChannels
// channel pointers.
struct AudioBusBuffers {
  std::int32_t numChannels;
  // One bit per channel, bit 0 for the first. A set bit marks that channel as silent; for a stereo
  // bus with both channels silent the value is 0x3.
  std::uint64_t silenceFlags;
  // Both members occupy the same 8 bytes and nothing in this record tells which is valid.
  // symbolicSampleSize decides: kSample32 means the float pointers, kSample64 the double pointers.
  union {
    float** channelBuffers32;
    double** channelBuffers64;
  };
};

// Declared only so that ProcessData can hold typed pointers. Methods are reached by passing such a
// pointer to table_of with the matching table type, for example IParameterChangesVtbl for
// inputParameterChanges.
struct IParameterChanges;
struct IEventList;
struct ProcessContext;

struct ProcessData {
  std::int32_t processMode;
  std::int32_t symbolicSampleSize;
  // May be 0 when the host calls process only to deliver parameter changes, so the changes must be
  // handled even when there is no audio to render.
  std::int32_t numSamples;
  // Counts buses, the length of the inputs array, while the channels of each bus are counted in
  // its own numChannels. The five int32 fields end at byte 20, so 4 bytes of padding precede the
  // pointers at 24.
  std::int32_t numInputs;
  std::int32_t numOutputs;
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  IParameterChanges* inputParameterChanges;
  IParameterChanges* outputParameterChanges;
  IEventList* inputEvents;
  IEventList* outputEvents;
  ProcessContext* processContext;
};

struct ParameterInfo {
  ParamID id;
  char16 title[128];
  char16 shortTitle[128];
  char16 units[128];
  // The number of steps between states, one less than the number of states. 0 means continuous, 1
  // a switch; 3 gives four states at the normalized values 0, 1/3, 2/3 and 1.
  std::int32_t stepCount;
  // On the normalized 0 to 1 scale, not in the plain units shown to the user. It needs no padding:
  // the three texts and two int32 fields before it end at 776, a multiple of 8.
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

// Edges rather than a size: the width is right - left and the height bottom - top.
struct ViewRect {
  std::int32_t left;
  std::int32_t top;
  std::int32_t right;
  std::int32_t bottom;
};

// The message names the field, for example "BusInfo.flags", so a failed build points at the
// declaration that slipped. Offsets are in bytes.
#define TY_CHECK_FIELD(T, f, off) static_assert(offsetof(T, f) == (off), #T "." #f)
static_assert(sizeof(PFactoryInfo) == 452 && alignof(PFactoryInfo) == 4);
TY_CHECK_FIELD(PFactoryInfo, vendor, 0);
TY_CHECK_FIELD(PFactoryInfo, url, 64);
TY_CHECK_FIELD(PFactoryInfo, email, 320);
TY_CHECK_FIELD(PFactoryInfo, flags, 448);
static_assert(sizeof(PClassInfo) == 116 && alignof(PClassInfo) == 4);
TY_CHECK_FIELD(PClassInfo, cid, 0);
TY_CHECK_FIELD(PClassInfo, cardinality, 16);
TY_CHECK_FIELD(PClassInfo, category, 20);
TY_CHECK_FIELD(PClassInfo, name, 52);
static_assert(sizeof(PClassInfo2) == 440 && alignof(PClassInfo2) == 4);
TY_CHECK_FIELD(PClassInfo2, cid, 0);
TY_CHECK_FIELD(PClassInfo2, cardinality, 16);
TY_CHECK_FIELD(PClassInfo2, category, 20);
TY_CHECK_FIELD(PClassInfo2, name, 52);
TY_CHECK_FIELD(PClassInfo2, classFlags, 116);
TY_CHECK_FIELD(PClassInfo2, subCategories, 120);
TY_CHECK_FIELD(PClassInfo2, vendor, 248);
TY_CHECK_FIELD(PClassInfo2, version, 312);
TY_CHECK_FIELD(PClassInfo2, sdkVersion, 376);
static_assert(sizeof(BusInfo) == 276 && alignof(BusInfo) == 4);
TY_CHECK_FIELD(BusInfo, mediaType, 0);
TY_CHECK_FIELD(BusInfo, direction, 4);
TY_CHECK_FIELD(BusInfo, channelCount, 8);
TY_CHECK_FIELD(BusInfo, name, 12);
TY_CHECK_FIELD(BusInfo, busType, 268);
TY_CHECK_FIELD(BusInfo, flags, 272);
static_assert(sizeof(RoutingInfo) == 12);
TY_CHECK_FIELD(RoutingInfo, busIndex, 4);
TY_CHECK_FIELD(RoutingInfo, channel, 8);
static_assert(sizeof(ProcessSetup) == 24 && alignof(ProcessSetup) == 8);
TY_CHECK_FIELD(ProcessSetup, processMode, 0);
TY_CHECK_FIELD(ProcessSetup, symbolicSampleSize, 4);
TY_CHECK_FIELD(ProcessSetup, maxSamplesPerBlock, 8);
TY_CHECK_FIELD(ProcessSetup, sampleRate, 16);
static_assert(sizeof(AudioBusBuffers) == 24 && alignof(AudioBusBuffers) == 8);
TY_CHECK_FIELD(AudioBusBuffers, numChannels, 0);
TY_CHECK_FIELD(AudioBusBuffers, silenceFlags, 8);
TY_CHECK_FIELD(AudioBusBuffers, channelBuffers32, 16);
// The same offset as channelBuffers32 on purpose: it proves that the two pointers still share
// storage instead of following each other.
TY_CHECK_FIELD(AudioBusBuffers, channelBuffers64, 16);
static_assert(sizeof(ProcessData) == 80 && alignof(ProcessData) == 8);
TY_CHECK_FIELD(ProcessData, processMode, 0);
TY_CHECK_FIELD(ProcessData, symbolicSampleSize, 4);
TY_CHECK_FIELD(ProcessData, numSamples, 8);
TY_CHECK_FIELD(ProcessData, numInputs, 12);
TY_CHECK_FIELD(ProcessData, numOutputs, 16);
TY_CHECK_FIELD(ProcessData, inputs, 24);
TY_CHECK_FIELD(ProcessData, outputs, 32);
TY_CHECK_FIELD(ProcessData, inputParameterChanges, 40);
TY_CHECK_FIELD(ProcessData, outputParameterChanges, 48);
TY_CHECK_FIELD(ProcessData, inputEvents, 56);
TY_CHECK_FIELD(ProcessData, outputEvents, 64);
TY_CHECK_FIELD(ProcessData, processContext, 72);
static_assert(sizeof(ParameterInfo) == 792 && alignof(ParameterInfo) == 8);
TY_CHECK_FIELD(ParameterInfo, id, 0);
TY_CHECK_FIELD(ParameterInfo, title, 4);
TY_CHECK_FIELD(ParameterInfo, shortTitle, 260);
TY_CHECK_FIELD(ParameterInfo, units, 516);
TY_CHECK_FIELD(ParameterInfo, stepCount, 772);
TY_CHECK_FIELD(ParameterInfo, defaultNormalizedValue, 776);
TY_CHECK_FIELD(ParameterInfo, unitId, 784);
TY_CHECK_FIELD(ParameterInfo, flags, 788);
static_assert(sizeof(UnitInfo) == 268 && alignof(UnitInfo) == 4);
TY_CHECK_FIELD(UnitInfo, parentUnitId, 4);
TY_CHECK_FIELD(UnitInfo, name, 8);
TY_CHECK_FIELD(UnitInfo, programListId, 264);
static_assert(sizeof(ProgramListInfo) == 264 && alignof(ProgramListInfo) == 4);
TY_CHECK_FIELD(ProgramListInfo, name, 4);
TY_CHECK_FIELD(ProgramListInfo, programCount, 260);
static_assert(sizeof(ViewRect) == 16 && alignof(ViewRect) == 4);
TY_CHECK_FIELD(ViewRect, top, 4);
TY_CHECK_FIELD(ViewRect, right, 8);
TY_CHECK_FIELD(ViewRect, bottom, 12);

// ---- method tables (slot order; the first three are FUnknown's) ----

#define TY_FUNKNOWN_SLOTS                                                   \
  tresult (*queryInterface)(void* self, const std::uint8_t* iid, void** obj); \
  std::uint32_t (*addRef)(void* self);                                      \
  std::uint32_t (*release)(void* self)

// Every table below starts with these three slots, so this type can be used to call
// queryInterface, addRef or release on an interface pointer of any kind. The slot macro leaves out
// its last semicolon, which each use supplies.
struct FUnknownVtbl {
  TY_FUNKNOWN_SLOTS;
};

// The first seven slots are exactly those of IPluginFactory, so one table can serve both ids;
// getClassInfo2 is appended after them. Slots must never be reordered or inserted in between,
// because callers find a method by position alone.
struct IPluginFactory2Vtbl {
  TY_FUNKNOWN_SLOTS;
  tresult (*getFactoryInfo)(void* self, PFactoryInfo* info);
  std::int32_t (*countClasses)(void* self);
  tresult (*getClassInfo)(void* self, std::int32_t index, PClassInfo* info);
  // Despite their char type, cid and iid each point at 16 raw id bytes, not at zero-terminated
  // strings. On success the new interface pointer, with a reference for the caller, is stored
  // through obj.
  tresult (*createInstance)(void* self, const char* cid, const char* iid, void** obj);
  tresult (*getClassInfo2)(void* self, std::int32_t index, PClassInfo2* info);
};

struct IPluginBaseVtbl {
  TY_FUNKNOWN_SLOTS;
  tresult (*initialize)(void* self, void* context);
  tresult (*terminate)(void* self);
};

// Starts with the five slots of IPluginBaseVtbl, written out again because the tables are flat
// structs without inheritance. A component pointer can therefore also be used as an IPluginBase
// pointer.
struct IComponentVtbl {
  TY_FUNKNOWN_SLOTS;
  tresult (*initialize)(void* self, void* context);
  tresult (*terminate)(void* self);
  tresult (*getControllerClassId)(void* self, std::uint8_t* classId);
  tresult (*setIoMode)(void* self, std::int32_t mode);
  std::int32_t (*getBusCount)(void* self, std::int32_t type, std::int32_t dir);
  tresult (*getBusInfo)(void* self, std::int32_t type, std::int32_t dir, std::int32_t index, BusInfo* bus);
  // Both records are references in the C++ interface, which this ABI passes as addresses; hence
  // the plain pointers here and in the other methods that fill in a record.
  tresult (*getRoutingInfo)(void* self, RoutingInfo* in, RoutingInfo* out);
  tresult (*activateBus)(void* self, std::int32_t type, std::int32_t dir, std::int32_t index, TBool state);
  tresult (*setActive)(void* self, TBool state);
  // The stream is an interface pointer, to be used through IBStreamVtbl.
  tresult (*setState)(void* self, void* stream);
  tresult (*getState)(void* self, void* stream);
};

struct IAudioProcessorVtbl {
  TY_FUNKNOWN_SLOTS;
  tresult (*setBusArrangements)(void* self, std::uint64_t* inputs, std::int32_t numIns, std::uint64_t* outputs,
                                std::int32_t numOuts);
  tresult (*getBusArrangement)(void* self, std::int32_t dir, std::int32_t index, std::uint64_t* arr);
  // Answers with kResultTrue or kResultFalse, so zero means that the sample size is supported.
  tresult (*canProcessSampleSize)(void* self, std::int32_t size);
  std::uint32_t (*getLatencySamples)(void* self);
  tresult (*setupProcessing)(void* self, ProcessSetup* setup);
  tresult (*setProcessing)(void* self, TBool state);
  tresult (*process)(void* self, ProcessData* data);
  std::uint32_t (*getTailSamples)(void* self);
};

// Begins with the IPluginBase slots as IComponentVtbl does, but the tables part at slot 5:
// setComponentState here, getControllerClassId there. Reading an object through the wrong one
// calls an unrelated method.
struct IEditControllerVtbl {
  TY_FUNKNOWN_SLOTS;
  tresult (*initialize)(void* self, void* context);
  tresult (*terminate)(void* self);
  // Receives the state of the component, whereas setState and getState below carry the
  // controller's own. Mixing them up would feed one stream format to the reader of the other.
  tresult (*setComponentState)(void* self, void* stream);
  tresult (*setState)(void* self, void* stream);
  tresult (*getState)(void* self, void* stream);
  std::int32_t (*getParameterCount)(void* self);
  tresult (*getParameterInfo)(void* self, std::int32_t index, ParameterInfo* info);
  // The caller supplies room for 128 UTF-16 units and no length is passed, so the writer must stop
  // at 127 units plus the terminating zero.
  tresult (*getParamStringByValue)(void* self, ParamID id, ParamValue value, char16* string);
  tresult (*getParamValueByString)(void* self, ParamID id, char16* string, ParamValue* value);
  ParamValue (*normalizedParamToPlain)(void* self, ParamID id, ParamValue value);
  ParamValue (*plainParamToNormalized)(void* self, ParamID id, ParamValue plain);
  ParamValue (*getParamNormalized)(void* self, ParamID id);
  tresult (*setParamNormalized)(void* self, ParamID id, ParamValue value);
  tresult (*setComponentHandler)(void* self, void* handler);
  // Returns the view's interface pointer itself, not a tresult, so null means that there is no
  // view. The caller owns one reference to a view it receives.
  void* (*createView)(void* self, const char* name);
};

struct IUnitInfoVtbl {
  TY_FUNKNOWN_SLOTS;
  std::int32_t (*getUnitCount)(void* self);
  tresult (*getUnitInfo)(void* self, std::int32_t index, UnitInfo* info);
  std::int32_t (*getProgramListCount)(void* self);
  tresult (*getProgramListInfo)(void* self, std::int32_t index, ProgramListInfo* info);
  tresult (*getProgramName)(void* self, std::int32_t listId, std::int32_t index, char16* name);
  tresult (*getProgramInfo)(void* self, std::int32_t listId, std::int32_t index, const char* attribute,
                            char16* value);
  tresult (*hasProgramPitchNames)(void* self, std::int32_t listId, std::int32_t index);
  tresult (*getProgramPitchName)(void* self, std::int32_t listId, std::int32_t index, std::int16_t pitch,
                                 char16* name);
  std::int32_t (*getSelectedUnit)(void* self);
  tresult (*selectUnit)(void* self, std::int32_t unitId);
  tresult (*getUnitByBus)(void* self, std::int32_t type, std::int32_t dir, std::int32_t bus, std::int32_t channel,
                          std::int32_t* unitId);
  tresult (*setUnitProgramData)(void* self, std::int32_t listOrUnit, std::int32_t index, void* data);
};

struct IProgramListDataVtbl {
  TY_FUNKNOWN_SLOTS;
  tresult (*programDataSupported)(void* self, std::int32_t listId);
  tresult (*getProgramData)(void* self, std::int32_t listId, std::int32_t index, void* stream);
  tresult (*setProgramData)(void* self, std::int32_t listId, std::int32_t index, void* stream);
};

struct IBStreamVtbl {
  TY_FUNKNOWN_SLOTS;
  // The count is a signed 32-bit value and the number of bytes actually transferred comes back
  // through numBytesRead. A read can be short, so the result code alone does not prove that the
  // buffer is full.
  tresult (*read)(void* self, void* buffer, std::int32_t numBytes, std::int32_t* numBytesRead);
  // The buffer parameter is not const although the bytes are only written out, so a caller with
  // const data has to cast.
  tresult (*write)(void* self, void* buffer, std::int32_t numBytes, std::int32_t* numBytesWritten);
  tresult (*seek)(void* self, std::int64_t pos, std::int32_t mode, std::int64_t* result);
  tresult (*tell)(void* self, std::int64_t* pos);
};

struct IComponentHandlerVtbl {
  TY_FUNKNOWN_SLOTS;
  // An edit gesture runs in a fixed order: beginEdit, any number of performEdit calls, then
  // endEdit for the same id. A missing endEdit leaves the host believing that the control is still
  // held.
  tresult (*beginEdit)(void* self, ParamID id);
  tresult (*performEdit)(void* self, ParamID id, ParamValue value);
  tresult (*endEdit)(void* self, ParamID id);
  tresult (*restartComponent)(void* self, std::int32_t flags);
};

struct IParamValueQueueVtbl {
  TY_FUNKNOWN_SLOTS;
  ParamID (*getParameterId)(void* self);
  std::int32_t (*getPointCount)(void* self);
  // sampleOffset counts from the start of the current block, and value is normalized. Valid
  // indexes run from 0 to getPointCount() - 1.
  tresult (*getPoint)(void* self, std::int32_t index, std::int32_t* sampleOffset, ParamValue* value);
  tresult (*addPoint)(void* self, std::int32_t sampleOffset, ParamValue value, std::int32_t* index);
};

struct IParameterChangesVtbl {
  TY_FUNKNOWN_SLOTS;
  std::int32_t (*getParameterCount)(void* self);
  // The index runs over the changed parameters of this block and is not a parameter id; the id
  // comes from getParameterId of the returned queue. The queue is lent by the list, so the caller
  // must not release it.
  void* (*getParameterData)(void* self, std::int32_t index);
  void* (*addParameterData)(void* self, const ParamID* id, std::int32_t* index);
};

struct IPlugViewVtbl {
  TY_FUNKNOWN_SLOTS;
  tresult (*isPlatformTypeSupported)(void* self, const char* type);
  // The meaning of parent depends on type. For an X11 embed window the pointer carries the window
  // id as a number and must not be dereferenced.
  tresult (*attached)(void* self, void* parent, const char* type);
  tresult (*removed)(void* self);
  // The float travels as a float. The exact parameter type matters, since a call through an
  // unprototyped or double signature would put different bits into the register.
  tresult (*onWheel)(void* self, float distance);
  tresult (*onKeyDown)(void* self, char16 key, std::int16_t keyCode, std::int16_t modifiers);
  tresult (*onKeyUp)(void* self, char16 key, std::int16_t keyCode, std::int16_t modifiers);
  tresult (*getSize)(void* self, ViewRect* size);
  tresult (*onSize)(void* self, ViewRect* newSize);
  tresult (*onFocus)(void* self, TBool state);
  tresult (*setFrame)(void* self, void* frame);
  tresult (*canResize)(void* self);
  tresult (*checkSizeConstraint)(void* self, ViewRect* rect);
};

struct IPlugViewContentScaleSupportVtbl {
  TY_FUNKNOWN_SLOTS;
  tresult (*setContentScaleFactor)(void* self, float factor);
};

struct IPlugFrameVtbl {
  TY_FUNKNOWN_SLOTS;
  tresult (*resizeView)(void* self, void* view, ViewRect* newSize);
};

// On Linux the host owns the event loop, and a plug-in gets its file descriptor and timer
// callbacks by registering handlers here. Each handler is itself an interface pointer, so it must
// begin with a table word and stay alive until it is unregistered.
struct IRunLoopVtbl {
  TY_FUNKNOWN_SLOTS;
  tresult (*registerEventHandler)(void* self, void* handler, int fd);
  tresult (*unregisterEventHandler)(void* self, void* handler);
  tresult (*registerTimer)(void* self, void* handler, std::uint64_t milliseconds);
  tresult (*unregisterTimer)(void* self, void* handler);
};

struct ITimerHandlerVtbl {
  TY_FUNKNOWN_SLOTS;
  void (*onTimer)(void* self);
};
#undef TY_FUNKNOWN_SLOTS

// Slot numbers as the fact sheet counts them.
#define TY_CHECK_SLOT(T, m, n) static_assert(offsetof(T, m) == 8 * (n), #T "::" #m)
// Slots are 8 bytes wide: release is slot 2, so it must sit at byte 16.
TY_CHECK_SLOT(FUnknownVtbl, release, 2);
static_assert(sizeof(FUnknownVtbl) == 3 * 8);
TY_CHECK_SLOT(IPluginFactory2Vtbl, getFactoryInfo, 3);
TY_CHECK_SLOT(IPluginFactory2Vtbl, createInstance, 6);
TY_CHECK_SLOT(IPluginFactory2Vtbl, getClassInfo2, 7);
static_assert(sizeof(IPluginFactory2Vtbl) == 8 * 8);
TY_CHECK_SLOT(IComponentVtbl, initialize, 3);
TY_CHECK_SLOT(IComponentVtbl, getControllerClassId, 5);
TY_CHECK_SLOT(IComponentVtbl, setActive, 11);
TY_CHECK_SLOT(IComponentVtbl, getState, 13);
// The size check complements the slot checks: a method added after the last slot moves no earlier
// offset, but it does change the size. Here 14 slots make 112 bytes.
static_assert(sizeof(IComponentVtbl) == 14 * 8);
TY_CHECK_SLOT(IAudioProcessorVtbl, setBusArrangements, 3);
TY_CHECK_SLOT(IAudioProcessorVtbl, setupProcessing, 7);
TY_CHECK_SLOT(IAudioProcessorVtbl, process, 9);
static_assert(sizeof(IAudioProcessorVtbl) == 11 * 8);
TY_CHECK_SLOT(IEditControllerVtbl, setComponentState, 5);
TY_CHECK_SLOT(IEditControllerVtbl, getParameterInfo, 9);
TY_CHECK_SLOT(IEditControllerVtbl, getParamNormalized, 14);
static_assert(sizeof(IEditControllerVtbl) == 18 * 8);
TY_CHECK_SLOT(IUnitInfoVtbl, getUnitCount, 3);
TY_CHECK_SLOT(IUnitInfoVtbl, getSelectedUnit, 11);
static_assert(sizeof(IUnitInfoVtbl) == 15 * 8);
TY_CHECK_SLOT(IProgramListDataVtbl, getProgramData, 4);
static_assert(sizeof(IProgramListDataVtbl) == 6 * 8);
TY_CHECK_SLOT(IBStreamVtbl, read, 3);
static_assert(sizeof(IBStreamVtbl) == 7 * 8);
TY_CHECK_SLOT(IComponentHandlerVtbl, restartComponent, 6);
static_assert(sizeof(IParamValueQueueVtbl) == 7 * 8);
TY_CHECK_SLOT(IParamValueQueueVtbl, getPoint, 5);
static_assert(sizeof(IParameterChangesVtbl) == 6 * 8);
TY_CHECK_SLOT(IPlugViewVtbl, isPlatformTypeSupported, 3);
TY_CHECK_SLOT(IPlugViewVtbl, getSize, 9);
TY_CHECK_SLOT(IPlugViewVtbl, checkSizeConstraint, 14);
static_assert(sizeof(IPlugViewVtbl) == 15 * 8);
static_assert(sizeof(IPlugViewContentScaleSupportVtbl) == 4 * 8);
TY_CHECK_SLOT(IRunLoopVtbl, registerTimer, 5);
TY_CHECK_SLOT(ITimerHandlerVtbl, onTimer, 3);
#undef TY_CHECK_SLOT
#undef TY_CHECK_FIELD

// An interface pointer: the address of a word holding the table.
template <class Vtbl>
struct Interface {
  // An object that offers several interfaces holds one such word for each, at different addresses.
  // The self a method receives is the address of its own word, from which the implementation has
  // to find the whole object.
  const Vtbl* vtbl;
};

// The table type is taken on trust: object must be non-null and really point at an interface with
// that table. The object is not bound to the result, so it is passed again in the call, as in
// table_of<IBStreamVtbl>(stream).tell(stream, &pos).
template <class Vtbl>
const Vtbl& table_of(void* object) noexcept {
  return *static_cast<Interface<Vtbl>*>(object)->vtbl;
}

// The caller must guarantee 16 readable bytes at a, as the pointer carries no length. The
// comparison stops at the first difference: kFUnknownIid and kIPluginFactory2Iid both start with
// 0x00 and part at the second byte, 0x00 against 0x07.
inline bool iid_equal(const std::uint8_t* a, const TUID& b) noexcept {
  for (std::size_t i = 0; i < 16; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace tessarynth::vst3
