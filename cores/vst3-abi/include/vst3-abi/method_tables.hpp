// Method tables of the VST3 interfaces as structs of plain function pointers in slot
// order. An interface pointer points at a word holding its table; the first argument of
// every method is that interface pointer. Slot positions are checked below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vst3-abi/events.hpp"
#include "vst3-abi/records.hpp"

namespace vst3_abi {

// The first three slots of every table are FUnknown's.
#define VST3_ABI_FUNKNOWN_SLOTS                                                   \
  tresult (*queryInterface)(void* self, const std::uint8_t* iid, void** obj); \
  std::uint32_t (*addRef)(void* self);                                      \
  std::uint32_t (*release)(void* self)

// The common head of the tables here. Because these slots sit at the same place everywhere,
// query_interface and release_interface can work on an interface pointer without knowing which
// interface it is.
struct FUnknownVtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
};

// Slots 3 to 6 are those of the plain IPluginFactory, and getClassInfo2 is added behind them at 7.
// Call slot 7 only on a pointer obtained for this interface, because a plain factory's table ends
// before it.
struct IPluginFactory2Vtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  tresult (*getFactoryInfo)(void* self, PFactoryInfo* info);
  std::int32_t (*countClasses)(void* self);
  tresult (*getClassInfo)(void* self, std::int32_t index, PClassInfo* info);
  tresult (*createInstance)(void* self, const char* cid, const char* iid, void** obj);
  tresult (*getClassInfo2)(void* self, std::int32_t index, PClassInfo2* info);
};

// initialize and terminate take slots 3 and 4, exactly as in IComponentVtbl and
// IEditControllerVtbl, so a component or controller pointer can also be started and shut down
// through this table.
struct IPluginBaseVtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  tresult (*initialize)(void* self, void* context);
  tresult (*terminate)(void* self);
};

struct IComponentVtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  tresult (*initialize)(void* self, void* context);
  tresult (*terminate)(void* self);
  tresult (*getControllerClassId)(void* self, std::uint8_t* classId);
  tresult (*setIoMode)(void* self, std::int32_t mode);
  // Returns a count, not a result code. Under the default fallback of a guarded entry a failure's
  // error code would be read as a number of buses, so such slots need an explicit 0.
  std::int32_t (*getBusCount)(void* self, std::int32_t type, std::int32_t dir);
  tresult (*getBusInfo)(void* self, std::int32_t type, std::int32_t dir, std::int32_t index, BusInfo* bus);
  tresult (*getRoutingInfo)(void* self, RoutingInfo* in, RoutingInfo* out);
  tresult (*activateBus)(void* self, std::int32_t type, std::int32_t dir, std::int32_t index, TBool state);
  tresult (*setActive)(void* self, TBool state);
  tresult (*setState)(void* self, void* stream);
  tresult (*getState)(void* self, void* stream);
};

// A table of its own, not a continuation of IComponentVtbl: slot 9 is process here but
// getRoutingInfo there. A component pointer must go through queryInterface before these slots are
// used.
struct IAudioProcessorVtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  tresult (*setBusArrangements)(void* self, std::uint64_t* inputs, std::int32_t numIns, std::uint64_t* outputs,
                                std::int32_t numOuts);
  tresult (*getBusArrangement)(void* self, std::int32_t dir, std::int32_t index, std::uint64_t* arr);
  tresult (*canProcessSampleSize)(void* self, std::int32_t size);
  std::uint32_t (*getLatencySamples)(void* self);
  tresult (*setupProcessing)(void* self, ProcessSetup* setup);
  tresult (*setProcessing)(void* self, TBool state);
  tresult (*process)(void* self, ProcessData* data);
  std::uint32_t (*getTailSamples)(void* self);
};

// The state methods are not where IComponentVtbl has them: setState is slot 6 here and slot 12
// there. setComponentState receives the component's state, while setState and getState deal with
// the controller's own.
struct IEditControllerVtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  tresult (*initialize)(void* self, void* context);
  tresult (*terminate)(void* self);
  tresult (*setComponentState)(void* self, void* stream);
  tresult (*setState)(void* self, void* stream);
  tresult (*getState)(void* self, void* stream);
  std::int32_t (*getParameterCount)(void* self);
  tresult (*getParameterInfo)(void* self, std::int32_t index, ParameterInfo* info);
  // No buffer length is passed. VST3 fixes these strings at 128 UTF-16 units including the
  // terminator, so the callee must cut longer text and the caller must provide the full array.
  tresult (*getParamStringByValue)(void* self, ParamID id, ParamValue value, char16* string);
  tresult (*getParamValueByString)(void* self, ParamID id, char16* string, ParamValue* value);
  // The value conversions return the number itself and leave no room for an error code; a guarded
  // entry with the default fallback gives 0 when its body throws.
  ParamValue (*normalizedParamToPlain)(void* self, ParamID id, ParamValue value);
  ParamValue (*plainParamToNormalized)(void* self, ParamID id, ParamValue plain);
  ParamValue (*getParamNormalized)(void* self, ParamID id);
  tresult (*setParamNormalized)(void* self, ParamID id, ParamValue value);
  tresult (*setComponentHandler)(void* self, void* handler);
  // The result is an interface pointer to be called through IPlugViewVtbl, or null when there is
  // no view of that name. The caller owns the returned reference and has to release it.
  void* (*createView)(void* self, const char* name);
};

// Units and program lists are each walked with a count slot followed by an info slot taking an
// index. The program methods then take the list's id, not its index, together with a program
// index.
struct IUnitInfoVtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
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
  VST3_ABI_FUNKNOWN_SLOTS;
  tresult (*programDataSupported)(void* self, std::int32_t listId);
  tresult (*getProgramData)(void* self, std::int32_t listId, std::int32_t index, void* stream);
  tresult (*setProgramData)(void* self, std::int32_t listId, std::int32_t index, void* stream);
};

// numBytes is a signed 32-bit value, so larger transfers have to be split. The count moved is
// reported apart from the result code, and VST3 callers may pass null for it or for the result of
// seek, so an implementation checks those pointers before storing.
struct IBStreamVtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  tresult (*read)(void* self, void* buffer, std::int32_t numBytes, std::int32_t* numBytesRead);
  tresult (*write)(void* self, void* buffer, std::int32_t numBytes, std::int32_t* numBytesWritten);
  tresult (*seek)(void* self, std::int64_t pos, std::int32_t mode, std::int64_t* result);
  tresult (*tell)(void* self, std::int64_t* pos);
};

// One user gesture is beginEdit, any number of performEdit calls, then endEdit with the same id,
// which lets the host treat the whole drag as a single edit.
struct IComponentHandlerVtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  tresult (*beginEdit)(void* self, ParamID id);
  tresult (*performEdit)(void* self, ParamID id, ParamValue value);
  tresult (*endEdit)(void* self, ParamID id);
  tresult (*restartComponent)(void* self, std::int32_t flags);
};

struct IParamValueQueueVtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  ParamID (*getParameterId)(void* self);
  std::int32_t (*getPointCount)(void* self);
  tresult (*getPoint)(void* self, std::int32_t index, std::int32_t* sampleOffset, ParamValue* value);
  tresult (*addPoint)(void* self, std::int32_t sampleOffset, ParamValue value, std::int32_t* index);
};

struct IParameterChangesVtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  std::int32_t (*getParameterCount)(void* self);
  // The returned pointer is an IParamValueQueue interface, to be called through
  // IParamValueQueueVtbl.
  void* (*getParameterData)(void* self, std::int32_t index);
  void* (*addParameterData)(void* self, const ParamID* id, std::int32_t* index);
};

struct IPlugViewVtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  tresult (*isPlatformTypeSupported)(void* self, const char* type);
  // type decides how parent is read. For X11EmbedWindowID the pointer's bits are the window id
  // itself, not an address, so it must not be dereferenced.
  tresult (*attached)(void* self, void* parent, const char* type);
  tresult (*removed)(void* self);
  tresult (*onWheel)(void* self, float distance);
  tresult (*onKeyDown)(void* self, char16 key, std::int16_t keyCode, std::int16_t modifiers);
  tresult (*onKeyUp)(void* self, char16 key, std::int16_t keyCode, std::int16_t modifiers);
  tresult (*getSize)(void* self, ViewRect* size);
  tresult (*onSize)(void* self, ViewRect* newSize);
  tresult (*onFocus)(void* self, TBool state);
  tresult (*setFrame)(void* self, void* frame);
  // Answers with a result code, where kResultOk, which is zero, means yes. Returning 1 as a
  // boolean true would tell the host that the view cannot be resized.
  tresult (*canResize)(void* self);
  tresult (*checkSizeConstraint)(void* self, ViewRect* rect);
};

struct IPlugViewContentScaleSupportVtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  tresult (*setContentScaleFactor)(void* self, float factor);
};

struct IPlugFrameVtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  tresult (*resizeView)(void* self, void* view, ViewRect* newSize);
};

// Handlers are interface pointers called back through IEventHandlerVtbl and ITimerHandlerVtbl.
// Unregistering takes the handler pointer alone, so the caller must pass the same pointer it
// registered.
struct IRunLoopVtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  tresult (*registerEventHandler)(void* self, void* handler, int fd);
  tresult (*unregisterEventHandler)(void* self, void* handler);
  tresult (*registerTimer)(void* self, void* handler, std::uint64_t milliseconds);
  tresult (*unregisterTimer)(void* self, void* handler);
};

struct ITimerHandlerVtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  void (*onTimer)(void* self);
};

struct IEventListVtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  std::int32_t (*getEventCount)(void* self);
  tresult (*getEvent)(void* self, std::int32_t index, Event* e);
  tresult (*addEvent)(void* self, Event* e);
};

// Embedding the older table as first member keeps its 8 slots at the front, so the same table also
// serves an IPluginFactory2 pointer. The new methods follow at slots 8 and 9.
struct IPluginFactory3Vtbl {
  IPluginFactory2Vtbl base;
  tresult (*getClassInfoUnicode)(void* self, std::int32_t index, PClassInfoW* info);
  tresult (*setHostContext)(void* self, void* context);
};

struct IProcessContextRequirementsVtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  std::uint32_t (*getProcessContextRequirements)(void* self);
};

// Despite its name this does not extend IComponentHandlerVtbl: slot 3 is setDirty here and
// beginEdit there. A handler has to be queried for this interface separately.
struct IComponentHandler2Vtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  tresult (*setDirty)(void* self, TBool state);
  tresult (*requestOpenEditor)(void* self, const char* name);
  tresult (*startGroupEdit)(void* self);
  tresult (*finishGroupEdit)(void* self);
};

struct IConnectionPointVtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  tresult (*connect)(void* self, void* other);
  tresult (*disconnect)(void* self, void* other);
  // message is an IMessage interface pointer; its payload is reached through getAttributes, which
  // gives a pointer for IAttributeListVtbl.
  tresult (*notify)(void* self, void* message);
};

struct IMessageVtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  const char* (*getMessageID)(void* self);
  void (*setMessageID)(void* self, const char* id);
  void* (*getAttributes)(void* self);
};

struct IAttributeListVtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  tresult (*setInt)(void* self, const char* id, std::int64_t value);
  tresult (*getInt)(void* self, const char* id, std::int64_t* value);
  tresult (*setFloat)(void* self, const char* id, double value);
  tresult (*getFloat)(void* self, const char* id, double* value);
  tresult (*setString)(void* self, const char* id, const char16* string);
  // Size is in bytes, not characters: a buffer of 128 char16 units is passed as 256.
  tresult (*getString)(void* self, const char* id, char16* string, std::uint32_t sizeInBytes);
  tresult (*setBinary)(void* self, const char* id, const void* data, std::uint32_t sizeInBytes);
  // Unlike getString, this hands out a pointer to the list's own bytes instead of filling a
  // caller's buffer, so the caller must not free them.
  tresult (*getBinary)(void* self, const char* id, const void** data, std::uint32_t* sizeInBytes);
};

struct IMidiMappingVtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  tresult (*getMidiControllerAssignment)(void* self, std::int32_t busIndex, std::int16_t channel,
                                         std::int16_t midiControllerNumber, ParamID* id);
};

// Also a separate table rather than a longer IMidiMappingVtbl: slot 3 returns a count here and a
// result code there. Each count slot comes directly before the slot that fills the matching list.
struct IMidiMapping2Vtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  std::uint32_t (*getNumMidi2ControllerAssignments)(void* self, std::int32_t direction);
  tresult (*getMidi2ControllerAssignments)(void* self, std::int32_t direction,
                                           const Midi2ControllerParamIDAssignmentList* list);
  std::uint32_t (*getNumMidi1ControllerAssignments)(void* self, std::int32_t direction);
  tresult (*getMidi1ControllerAssignments)(void* self, std::int32_t direction,
                                           const Midi1ControllerParamIDAssignmentList* list);
};

struct IHostApplicationVtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  tresult (*getName)(void* self, char16* name);
  tresult (*createInstance)(void* self, const std::uint8_t* cid, const std::uint8_t* iid, void** obj);
};

struct IPlugInterfaceSupportVtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  tresult (*isPlugInterfaceSupported)(void* self, const std::uint8_t* iid);
};

// Holds its own FUnknown slots and is not appended to IBStreamVtbl, where slot 3 is read. Query a
// stream for this interface before asking its size.
struct ISizeableStreamVtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  tresult (*getStreamSize)(void* self, std::int64_t* size);
  tresult (*setStreamSize)(void* self, std::int64_t size);
};

struct IEventHandlerVtbl {
  VST3_ABI_FUNKNOWN_SLOTS;
  // The descriptor is passed in, so one handler can serve several descriptors and tell them apart.
  void (*onFDIsSet)(void* self, int fd);
};

#undef VST3_ABI_FUNKNOWN_SLOTS

// Slot numbers as the fact sheet counts them.
#define VST3_ABI_CHECK_SLOT(T, m, n) static_assert(offsetof(T, m) == 8 * (n), #T "::" #m)
// Each slot is one 8-byte pointer, so release at slot 2 must lie at byte 16. The offset checks pin
// single methods and the size checks pin the slot count; a target with 4-byte pointers does not
// compile.
VST3_ABI_CHECK_SLOT(FUnknownVtbl, release, 2);
static_assert(sizeof(FUnknownVtbl) == 3 * 8);
VST3_ABI_CHECK_SLOT(IPluginFactory2Vtbl, getFactoryInfo, 3);
VST3_ABI_CHECK_SLOT(IPluginFactory2Vtbl, createInstance, 6);
VST3_ABI_CHECK_SLOT(IPluginFactory2Vtbl, getClassInfo2, 7);
static_assert(sizeof(IPluginFactory2Vtbl) == 8 * 8);
VST3_ABI_CHECK_SLOT(IComponentVtbl, initialize, 3);
VST3_ABI_CHECK_SLOT(IComponentVtbl, getControllerClassId, 5);
VST3_ABI_CHECK_SLOT(IComponentVtbl, setActive, 11);
VST3_ABI_CHECK_SLOT(IComponentVtbl, getState, 13);
static_assert(sizeof(IComponentVtbl) == 14 * 8);
VST3_ABI_CHECK_SLOT(IAudioProcessorVtbl, setBusArrangements, 3);
VST3_ABI_CHECK_SLOT(IAudioProcessorVtbl, setupProcessing, 7);
VST3_ABI_CHECK_SLOT(IAudioProcessorVtbl, process, 9);
static_assert(sizeof(IAudioProcessorVtbl) == 11 * 8);
VST3_ABI_CHECK_SLOT(IEditControllerVtbl, setComponentState, 5);
VST3_ABI_CHECK_SLOT(IEditControllerVtbl, getParameterInfo, 9);
VST3_ABI_CHECK_SLOT(IEditControllerVtbl, getParamNormalized, 14);
static_assert(sizeof(IEditControllerVtbl) == 18 * 8);
VST3_ABI_CHECK_SLOT(IUnitInfoVtbl, getUnitCount, 3);
VST3_ABI_CHECK_SLOT(IUnitInfoVtbl, getSelectedUnit, 11);
static_assert(sizeof(IUnitInfoVtbl) == 15 * 8);
VST3_ABI_CHECK_SLOT(IProgramListDataVtbl, getProgramData, 4);
static_assert(sizeof(IProgramListDataVtbl) == 6 * 8);
VST3_ABI_CHECK_SLOT(IBStreamVtbl, read, 3);
static_assert(sizeof(IBStreamVtbl) == 7 * 8);
VST3_ABI_CHECK_SLOT(IComponentHandlerVtbl, restartComponent, 6);
static_assert(sizeof(IParamValueQueueVtbl) == 7 * 8);
VST3_ABI_CHECK_SLOT(IParamValueQueueVtbl, getPoint, 5);
static_assert(sizeof(IParameterChangesVtbl) == 6 * 8);
VST3_ABI_CHECK_SLOT(IPlugViewVtbl, isPlatformTypeSupported, 3);
VST3_ABI_CHECK_SLOT(IPlugViewVtbl, getSize, 9);
VST3_ABI_CHECK_SLOT(IPlugViewVtbl, checkSizeConstraint, 14);
static_assert(sizeof(IPlugViewVtbl) == 15 * 8);
static_assert(sizeof(IPlugViewContentScaleSupportVtbl) == 4 * 8);
VST3_ABI_CHECK_SLOT(IRunLoopVtbl, registerTimer, 5);
VST3_ABI_CHECK_SLOT(ITimerHandlerVtbl, onTimer, 3);
// The embedded factory table fills slots 0 to 7, so the first added method starts at byte 64.
static_assert(offsetof(IPluginFactory3Vtbl, getClassInfoUnicode) == 8 * 8);
static_assert(sizeof(IPluginFactory3Vtbl) == 10 * 8);
VST3_ABI_CHECK_SLOT(IEventListVtbl, addEvent, 5);
VST3_ABI_CHECK_SLOT(IProcessContextRequirementsVtbl, getProcessContextRequirements, 3);
static_assert(sizeof(IComponentHandler2Vtbl) == 7 * 8);
VST3_ABI_CHECK_SLOT(IConnectionPointVtbl, notify, 5);
VST3_ABI_CHECK_SLOT(IMessageVtbl, getAttributes, 5);
VST3_ABI_CHECK_SLOT(IAttributeListVtbl, getBinary, 10);
static_assert(sizeof(IAttributeListVtbl) == 11 * 8);
VST3_ABI_CHECK_SLOT(IMidiMappingVtbl, getMidiControllerAssignment, 3);
VST3_ABI_CHECK_SLOT(IMidiMapping2Vtbl, getNumMidi2ControllerAssignments, 3);
VST3_ABI_CHECK_SLOT(IMidiMapping2Vtbl, getMidi1ControllerAssignments, 6);
VST3_ABI_CHECK_SLOT(IHostApplicationVtbl, createInstance, 4);
VST3_ABI_CHECK_SLOT(IPlugInterfaceSupportVtbl, isPlugInterfaceSupported, 3);
VST3_ABI_CHECK_SLOT(ISizeableStreamVtbl, setStreamSize, 4);
VST3_ABI_CHECK_SLOT(IEventHandlerVtbl, onFDIsSet, 3);
#undef VST3_ABI_CHECK_SLOT

// An interface pointer: the address of a word holding the table.
template <class Vtbl>
struct Interface {
  // An object with several interfaces holds one such word for each, at different addresses. The
  // self a method receives is the address of its own word, from which it has to find the object.
  const Vtbl* vtbl;
};

// The cast cannot be checked: object must be non-null and must have been obtained for the
// interface that Vtbl describes. With the wrong table type a call lands in whatever method
// occupies that slot.
template <class Vtbl>
const Vtbl& table_of(void* object) noexcept {
  return *static_cast<Interface<Vtbl>*>(object)->vtbl;
}

// Both ids are compared as 16 raw bytes, with no terminator, so zero bytes count like others. a
// must point at 16 readable bytes; answer_query rejects a null id before it gets here.
inline bool iid_equal(const std::uint8_t* a, const TUID& b) noexcept {
  for (std::size_t i = 0; i < 16; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace vst3_abi
