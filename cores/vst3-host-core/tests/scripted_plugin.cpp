/*
 * Acts as the plug-in side of the VST3 ABI so that host code can be tested in process. A host
 * enters through the factory, gets an object made of seven interface pointers, and calls it
 * through static function tables; handlers that need state go from the interface pointer back to
 * the object and on to the test's Script. The Script supplies buses, answers and hooks, and
 * collects the call log and processed blocks, shared by the instances one factory creates. No call
 * order is enforced here, only recorded, except that restart and perform_edit need a handler set
 * beforehand.
 */
#include "scripted_plugin.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>

namespace scripted {

namespace {

// Used for three things that must agree: the id getClassInfo reports, the id createInstance
// accepts, and the uid text in scripted_class.
constexpr v::TUID kClassId = {0x5C, 0x21, 0x7A, 0x00, 0x11, 0x22, 0x33, 0x44,
                              0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};

// The seven table pointers must stay first and in this order, because object_of turns a table into
// a slot number and steps back that many pointers. An interface pointer held by a host is the
// address of one of these fields.
struct Object {
  const v::IComponentVtbl* component;
  const v::IAudioProcessorVtbl* processor;
  const v::IEditControllerVtbl* controller;
  const v::IMidiMappingVtbl* mapping1;
  const v::IMidiMapping2Vtbl* mapping2;
  const v::IUnitInfoVtbl* units;
  const v::IProgramListDataVtbl* program_data;
  // Starts at 1 for the reference createInstance hands out. One count covers all the interfaces,
  // so a reference taken through one keeps the others alive.
  std::atomic<int> refs{1};
  // Not owned: release deletes the Object and leaves the Script, so the test must keep the Script
  // alive longer than its instances.
  Script* s;
};

// Declared ahead because object_of compares table addresses, while the definitions further down
// need query, which itself calls object_of. Without extern, a const at namespace scope would be a
// definition and need its initialiser here.
extern const v::IComponentVtbl kComponent;
extern const v::IAudioProcessorVtbl kProcessor;
extern const v::IEditControllerVtbl kController;
extern const v::IMidiMappingVtbl kMapping1;
extern const v::IMidiMapping2Vtbl kMapping2;
extern const v::IUnitInfoVtbl kUnits;
extern const v::IProgramListDataVtbl kProgramData;

// Finds the Object from any of its interface pointers. The first word behind self is the table
// pointer, and its address tells which field self points at.
Object* object_of(void* self) {
  const void* table = *static_cast<const void* const*>(self);
  // The last slot is the fallback and is not compared, so a further interface needs its own case
  // here as well as a field in Object.
  std::size_t slot = table == &kComponent ? 0 : table == &kProcessor ? 1 : table == &kController ? 2
                     : table == &kMapping1 ? 3 : table == &kMapping2 ? 4 : table == &kUnits ? 5 : 6;
  // For self == &o->controller the slot is 2, so with 8-byte pointers this steps back 16 bytes to
  // the start of the Object.
  return reinterpret_cast<Object*>(static_cast<char*>(self) - slot * sizeof(void*));
}
Script& script_of(void* self) { return *object_of(self)->s; }

// Shared by all seven tables, so any interface can reach any other. The MIDI mapping, unit and
// program interfaces are offered according to the Script at the time of the query; set
// midi_mapping and programs before the host asks.
v::tresult query(void* self, const std::uint8_t* iid, void** obj) {
  if (iid == nullptr || obj == nullptr) return v::kInvalidArgument;
  Object* o = object_of(self);
  *obj = nullptr;
  // FUnknown gives the component pointer whichever interface is asked, which keeps COM identity:
  // two FUnknown pointers are equal exactly when they belong to the same object.
  if (v::iid_equal(iid, v::kFUnknownIid) || v::iid_equal(iid, v::kIPluginBaseIid) ||
      v::iid_equal(iid, v::kIComponentIid))
    *obj = &o->component;
  else if (v::iid_equal(iid, v::kIAudioProcessorIid))
    *obj = &o->processor;
  else if (v::iid_equal(iid, v::kIEditControllerIid))
    *obj = &o->controller;
  else if (v::iid_equal(iid, v::kIMidiMappingIid) && o->s->midi_mapping == 1)
    *obj = &o->mapping1;
  else if (v::iid_equal(iid, v::kIMidiMapping2Iid) && o->s->midi_mapping == 2)
    *obj = &o->mapping2;
  else if (v::iid_equal(iid, v::kIUnitInfoIid) && !o->s->programs.empty())
    *obj = &o->units;
  else if (v::iid_equal(iid, v::kIProgramListDataIid) && !o->s->programs.empty())
    *obj = &o->program_data;
  // A refusal leaves the count untouched and *obj null, so the caller has nothing to release.
  if (*obj == nullptr) return v::kNoInterface;
  ++o->refs;
  return v::kResultOk;
}
std::uint32_t add_ref(void* self) { return static_cast<std::uint32_t>(++object_of(self)->refs); }
std::uint32_t release(void* self) {
  Object* o = object_of(self);
  // The result is kept in a local because the Object may be gone by the return.
  int left = --o->refs;
  if (left == 0) delete o;
  return static_cast<std::uint32_t>(left);
}

// Returns a reference into the Script, so setBusArrangements and later bus queries work on the
// same list. Any direction other than kInput means outputs.
std::vector<AudioBus>& buses(Script& s, std::int32_t dir) { return dir == v::kInput ? s.inputs : s.outputs; }

const v::IComponentVtbl kComponent = [] {
  v::IComponentVtbl t{};
  t.queryInterface = query;
  t.addRef = add_ref;
  t.release = release;
  t.initialize = [](void* self, void*) {
    script_of(self).calls.push_back("initialize");
    return v::kResultOk;
  };
  t.terminate = [](void* self) {
    script_of(self).calls.push_back("terminate");
    return v::kResultOk;
  };
  // No separate controller class is named, so the host has to get the edit controller by querying
  // the component.
  t.getControllerClassId = [](void*, std::uint8_t*) { return v::kResultFalse; };
  t.setIoMode = [](void*, std::int32_t) { return v::kResultOk; };
  // Any media type other than kAudio is taken as events. Event buses are stored as bare channel
  // counts, so the length of the vector is the bus count.
  t.getBusCount = [](void* self, std::int32_t type, std::int32_t dir) -> std::int32_t {
    Script& s = script_of(self);
    if (type == v::kAudio) return static_cast<std::int32_t>(buses(s, dir).size());
    return static_cast<std::int32_t>((dir == v::kInput ? s.event_inputs : s.event_outputs).size());
  };
  // The struct is cleared before the index is checked, so a rejected index still leaves a zeroed
  // BusInfo with type and direction filled in.
  t.getBusInfo = [](void* self, std::int32_t type, std::int32_t dir, std::int32_t index, v::BusInfo* bus) {
    Script& s = script_of(self);
    *bus = {};
    bus->mediaType = type;
    bus->direction = dir;
    if (type == v::kAudio) {
      auto& list = buses(s, dir);
      if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return v::kInvalidArgument;
      bus->channelCount = list[static_cast<std::size_t>(index)].channels;
      bus->busType = list[static_cast<std::size_t>(index)].type;
    } else {
      auto& list = dir == v::kInput ? s.event_inputs : s.event_outputs;
      if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return v::kInvalidArgument;
      bus->channelCount = list[static_cast<std::size_t>(index)];
    }
    // The rest of the name was zeroed above, so this one character is already terminated.
    bus->name[0] = u'b';
    return v::kResultOk;
  };
  t.getRoutingInfo = [](void*, v::RoutingInfo*, v::RoutingInfo*) { return v::kNotImplemented; };
  // Logged as type, direction, index, state without spaces; tests compare the whole string, so a
  // change of format breaks their expectations.
  t.activateBus = [](void* self, std::int32_t type, std::int32_t dir, std::int32_t index, v::TBool state) {
    script_of(self).calls.push_back("activateBus(" + std::to_string(type) + "," + std::to_string(dir) + "," +
                                    std::to_string(index) + "," + std::to_string(state) + ")");
    return v::kResultOk;
  };
  t.setActive = [](void* self, v::TBool state) {
    script_of(self).calls.push_back("setActive(" + std::to_string(state) + ")");
    return v::kResultOk;
  };
  // Replaces the stored state with the stream's content before the hook runs, so on_set_state sees
  // the new bytes. They are kept even when set_state_answer is a failure, and the hook may still
  // change that answer because it is read last.
  t.setState = [](void* self, void* stream) {
    Script& s = script_of(self);
    s.calls.push_back("setState");
    std::uint8_t buffer[256];
    std::int32_t got = 0;
    s.state.clear();
    // Reads in pieces until the stream fails or gives nothing. If reads fill the buffer where they
    // can, 600 bytes arrive as 256, 256 and 88, and a read of 0 ends the loop.
    while (v::table_of<v::IBStreamVtbl>(stream).read(stream, buffer, sizeof buffer, &got) == v::kResultOk && got > 0)
      s.state.insert(s.state.end(), buffer, buffer + got);
    if (s.on_set_state) s.on_set_state(s);
    return s.set_state_answer;
  };
  t.getState = [](void* self, void* stream) {
    Script& s = script_of(self);
    std::int32_t wrote = 0;
    // The stream's own result becomes the answer, so a test stream that refuses the write makes
    // getState fail.
    return v::table_of<v::IBStreamVtbl>(stream).write(stream, s.state.data(),
                                                       static_cast<std::int32_t>(s.state.size()), &wrote);
  };
  return t;
}();

const v::IAudioProcessorVtbl kProcessor = [] {
  v::IAudioProcessorVtbl t{};
  t.queryInterface = query;
  t.addRef = add_ref;
  t.release = release;
  t.setBusArrangements = [](void* self, std::uint64_t* ins, std::int32_t n_in, std::uint64_t* outs,
                            std::int32_t n_out) {
    Script& s = script_of(self);
    s.calls.push_back("setBusArrangements");
    // The bus count must match before any element is compared, which also keeps arr[i] from
    // running past the list.
    auto same = [](const std::vector<AudioBus>& list, std::uint64_t* arr, std::int32_t n) {
      if (static_cast<std::size_t>(n) != list.size()) return false;
      for (std::int32_t i = 0; i < n; ++i)
        if (list[static_cast<std::size_t>(i)].arrangement != arr[i]) return false;
      return true;
    };
    // A request for the current layout succeeds whatever arrangement_answer says, so a scripted
    // refusal affects only real changes.
    if (same(s.inputs, ins, n_in) && same(s.outputs, outs, n_out)) return v::kResultOk;
    // Buses are rewritten only when the request is accepted and adoption is on. With adoption off,
    // the host is told yes yet still finds the old layout when it asks again.
    if (s.arrangement_answer == v::kResultOk && s.adopt_arrangements) {
      // An arrangement has one bit per speaker, so its bit count is the channel count: 0x3 gives 2
      // channels. The bus keeps its main or aux type, and requested buses beyond the scripted ones
      // are ignored.
      for (std::int32_t i = 0; i < n_in && static_cast<std::size_t>(i) < s.inputs.size(); ++i)
        s.inputs[static_cast<std::size_t>(i)] = {std::popcount(ins[i]), ins[i], s.inputs[static_cast<std::size_t>(i)].type};
      for (std::int32_t i = 0; i < n_out && static_cast<std::size_t>(i) < s.outputs.size(); ++i)
        s.outputs[static_cast<std::size_t>(i)] = {std::popcount(outs[i]), outs[i], s.outputs[static_cast<std::size_t>(i)].type};
    }
    return s.arrangement_answer;
  };
  t.getBusArrangement = [](void* self, std::int32_t dir, std::int32_t index, std::uint64_t* arr) {
    auto& list = buses(script_of(self), dir);
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return v::kInvalidArgument;
    // Arrangement 0 scripts a bus that cannot report its layout; *arr is left as the caller passed
    // it.
    if (list[static_cast<std::size_t>(index)].arrangement == 0) return v::kResultFalse;
    *arr = list[static_cast<std::size_t>(index)].arrangement;
    return v::kResultOk;
  };
  // Accepting only 32-bit samples is what lets process use channelBuffers32 without looking at the
  // sample size.
  t.canProcessSampleSize = [](void*, std::int32_t size) { return size == v::kSample32 ? v::kResultOk : v::kResultFalse; };
  // Read from the Script on each call, so a test can change latency and then call restart to have
  // the host ask again.
  t.getLatencySamples = [](void* self) -> std::uint32_t { return script_of(self).latency; };
  t.setupProcessing = [](void* self, v::ProcessSetup* setup) {
    script_of(self).calls.push_back("setupProcessing(" + std::to_string(setup->maxSamplesPerBlock) + ")");
    return v::kResultOk;
  };
  t.setProcessing = [](void* self, v::TBool state) {
    Script& s = script_of(self);
    s.calls.push_back("setProcessing(" + std::to_string(state) + ")");
    // The hook runs only when processing is switched on, after the call is logged.
    if (state && s.on_set_processing) s.on_set_processing(s);
    return v::kResultOk;
  };
  // Takes a full copy of what the host passed in, then writes the output, stores the copy and runs
  // the hook. Copying matters because the host's buffers and lists belong to the host and may be
  // reused after the call.
  t.process = [](void* self, v::ProcessData* data) {
    Script& s = script_of(self);
    Processed p;
    p.frames = data->numSamples;
    p.mode = data->processMode;
    if (data->processContext != nullptr) {
      p.context = *data->processContext;
      p.has_context = true;
    }
    for (std::int32_t b = 0; b < data->numInputs; ++b) {
      p.in_channels.push_back(data->inputs[b].numChannels);
      p.in_silence.push_back(data->inputs[b].silenceFlags);
    }
    for (std::int32_t b = 0; b < data->numOutputs; ++b) p.out_channels.push_back(data->outputs[b].numChannels);
    // Only input bus 1 has its samples kept, one vector per channel. This happens before the
    // output is written, so the record holds what arrived even if the host shares buffers.
    if (data->numInputs > 1)
      for (std::int32_t ch = 0; ch < data->inputs[1].numChannels; ++ch)
        p.sidechain.emplace_back(data->inputs[1].channelBuffers32[ch],
                                 data->inputs[1].channelBuffers32[ch] + data->numSamples);
    // A null list means no parameter changes and leaves p.queues empty. Otherwise each queue is
    // copied with its points in the host's order, neither sorted nor merged, so tests can check
    // offsets exactly.
    if (auto* changes = data->inputParameterChanges) {
      const auto& c = v::table_of<v::IParameterChangesVtbl>(changes);
      for (std::int32_t i = 0; i < c.getParameterCount(changes); ++i) {
        void* q = c.getParameterData(changes, i);
        const auto& qt = v::table_of<v::IParamValueQueueVtbl>(q);
        Processed::Queue queue{qt.getParameterId(q), {}};
        for (std::int32_t k = 0; k < qt.getPointCount(q); ++k) {
          std::int32_t offset = 0;
          double value = 0;
          qt.getPoint(q, k, &offset, &value);
          queue.points.emplace_back(offset, value);
        }
        p.queues.push_back(queue);
      }
    }
    if (auto* events = data->inputEvents) {
      const auto& e = v::table_of<v::IEventListVtbl>(events);
      for (std::int32_t i = 0; i < e.getEventCount(events); ++i) {
        v::Event ev{};
        e.getEvent(events, i, &ev);
        p.events.push_back(ev);
      }
    }
    // Only output bus 0 is written, and only when there is an input bus; otherwise the buffers
    // keep their content unless on_process fills them.
    if (data->numInputs > 0 && data->numOutputs > 0) {
      const auto& in = data->inputs[0];
      const auto& out = data->outputs[0];
      for (std::int32_t ch = 0; ch < out.numChannels; ++ch) {
        // Output channels beyond the input's last one repeat it: with mono in and stereo out,
        // channel 1 uses min(1, 0) = 0, so both sides carry the same signal.
        const float* src = in.channelBuffers32[std::min(ch, in.numChannels - 1)];
        for (std::int32_t i = 0; i < data->numSamples; ++i) out.channelBuffers32[ch][i] = src[i] * s.gain;
      }
    }
    // Stored before the hook, so on_process finds this block at s.processed.back(). Running after
    // the gain loop, the hook can also overwrite the output.
    s.processed.push_back(std::move(p));
    if (s.on_process) s.on_process(s, *data);
    return v::kResultOk;
  };
  t.getTailSamples = [](void* self) -> std::uint32_t { return script_of(self).tail; };
  return t;
}();

const v::IEditControllerVtbl kController = [] {
  v::IEditControllerVtbl t{};
  t.queryInterface = query;
  t.addRef = add_ref;
  t.release = release;
  // Not logged, unlike the component's version, so count("initialize") reflects component calls
  // alone.
  t.initialize = [](void*, void*) { return v::kResultOk; };
  t.terminate = [](void*) { return v::kResultOk; };
  t.setComponentState = [](void* self, void*) {
    script_of(self).calls.push_back("setComponentState");
    return v::kResultOk;
  };
  t.setState = [](void*, void*) { return v::kNotImplemented; };
  t.getState = [](void*, void*) { return v::kNotImplemented; };
  // With no parameters reported, getParameterInfo rejects every index and the conversions below
  // just pass the value through.
  t.getParameterCount = [](void*) -> std::int32_t { return 0; };
  t.getParameterInfo = [](void*, std::int32_t, v::ParameterInfo*) { return v::kInvalidArgument; };
  t.getParamStringByValue = [](void*, v::ParamID, v::ParamValue, v::char16*) { return v::kResultFalse; };
  t.getParamValueByString = [](void*, v::ParamID, v::char16*, v::ParamValue*) { return v::kResultFalse; };
  t.normalizedParamToPlain = [](void*, v::ParamID, v::ParamValue value) { return value; };
  t.plainParamToNormalized = [](void*, v::ParamID, v::ParamValue value) { return value; };
  t.getParamNormalized = [](void*, v::ParamID) { return 0.0; };
  t.setParamNormalized = [](void*, v::ParamID, v::ParamValue) { return v::kResultOk; };
  // Keeps the bare pointer without adding a reference, so it is usable only while the host keeps
  // its handler alive. A null from the host replaces the old one.
  t.setComponentHandler = [](void* self, void* handler) {
    script_of(self).handler = handler;
    return v::kResultOk;
  };
  t.createView = [](void*, const char*) -> void* { return nullptr; };
  return t;
}();

const v::IMidiMappingVtbl kMapping1 = [] {
  v::IMidiMappingVtbl t{};
  t.queryInterface = query;
  t.addRef = add_ref;
  t.release = release;
  t.getMidiControllerAssignment = [](void* self, std::int32_t bus, std::int16_t channel, std::int16_t number,
                                     v::ParamID* id) {
    Script& s = script_of(self);
    // With no lookup scripted, each controller counts as unassigned.
    return s.midi1_lookup ? s.midi1_lookup(bus, channel, number, id) : v::kResultFalse;
  };
  return t;
}();

const v::IMidiMapping2Vtbl kMapping2 = [] {
  v::IMidiMapping2Vtbl t{};
  t.queryInterface = query;
  t.addRef = add_ref;
  t.release = release;
  t.getNumMidi2ControllerAssignments = [](void* self, std::int32_t) {
    return static_cast<std::uint32_t>(script_of(self).midi2.size());
  };
  // The caller must ask for the number first and pass a list of exactly that size: with 3 scripted
  // entries, a count of 2 is refused and nothing is copied. The bus index is ignored.
  t.getMidi2ControllerAssignments = [](void* self, std::int32_t, const v::Midi2ControllerParamIDAssignmentList* list) {
    Script& s = script_of(self);
    if (list == nullptr || list->count != s.midi2.size()) return v::kInvalidArgument;
    std::copy(s.midi2.begin(), s.midi2.end(), list->map);
    return v::kResultOk;
  };
  t.getNumMidi1ControllerAssignments = [](void* self, std::int32_t) {
    return static_cast<std::uint32_t>(script_of(self).midi1.size());
  };
  // Follows the same exact-count rule as the MIDI 2 call, from the separate midi1 list. That list
  // serves only this interface; IMidiMapping goes through midi1_lookup.
  t.getMidi1ControllerAssignments = [](void* self, std::int32_t, const v::Midi1ControllerParamIDAssignmentList* list) {
    Script& s = script_of(self);
    if (list == nullptr || list->count != s.midi1.size()) return v::kInvalidArgument;
    std::copy(s.midi1.begin(), s.midi1.end(), list->map);
    return v::kResultOk;
  };
  return t;
}();

// ASCII and two-byte UTF-8 sequences are enough for the test names.
void put_text(v::char16* out, const std::string& text) {
  std::size_t n = 0;
  // Stopping at 127 units leaves room for the terminator, so out must hold 128. Longer text is cut
  // without an error.
  for (std::size_t i = 0; i < text.size() && n < 127; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0xC0 && i + 1 < text.size()) {
      // Joins the low 5 bits of the lead byte with the low 6 of the next: C3 A9 gives (0x03 << 6)
      // | 0x29 = 0xE9, which is é. The extra ++i skips the byte already used.
      out[n++] = static_cast<v::char16>(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
      ++i;
    } else {
      out[n++] = c;
    }
  }
  out[n] = 0;
}

const v::IUnitInfoVtbl kUnits = [] {
  v::IUnitInfoVtbl t{};
  t.queryInterface = query;
  t.addRef = add_ref;
  t.release = release;
  // One unit and one program list are reported regardless of the Script; query hides this
  // interface when there are no programs.
  t.getUnitCount = [](void*) -> std::int32_t { return 1; };
  t.getUnitInfo = [](void*, std::int32_t, v::UnitInfo*) { return v::kResultOk; };
  t.getProgramListCount = [](void*) -> std::int32_t { return 1; };
  t.getProgramListInfo = [](void* self, std::int32_t, v::ProgramListInfo* info) {
    // getProgramName accepts only this list id, so the two values must change together.
    info->id = 77;
    info->programCount = static_cast<std::int32_t>(script_of(self).programs.size());
    return v::kResultOk;
  };
  t.getProgramName = [](void* self, std::int32_t list, std::int32_t index, v::char16* name) {
    Script& s = script_of(self);
    // The default skip_program_name of -1 never matches, since negative indexes are already
    // refused. Setting it to 1 makes just the second program nameless while the count stays the
    // same.
    if (list != 77 || index < 0 || static_cast<std::size_t>(index) >= s.programs.size() ||
        index == s.skip_program_name)
      return v::kResultFalse;
    put_text(name, s.programs[static_cast<std::size_t>(index)].name);
    return v::kResultOk;
  };
  // Answers with the category whichever attribute is asked for, and does not check the list id.
  t.getProgramInfo = [](void* self, std::int32_t, std::int32_t index, const char*, v::char16* value) {
    Script& s = script_of(self);
    if (index < 0 || static_cast<std::size_t>(index) >= s.programs.size()) return v::kResultFalse;
    put_text(value, s.programs[static_cast<std::size_t>(index)].category);
    return v::kResultOk;
  };
  t.hasProgramPitchNames = [](void*, std::int32_t, std::int32_t) { return v::kResultFalse; };
  t.getProgramPitchName = [](void*, std::int32_t, std::int32_t, std::int16_t, v::char16*) { return v::kResultFalse; };
  t.getSelectedUnit = [](void*) -> std::int32_t { return 0; };
  t.selectUnit = [](void*, std::int32_t) { return v::kResultOk; };
  t.getUnitByBus = [](void*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t*) {
    return v::kResultFalse;
  };
  t.setUnitProgramData = [](void*, std::int32_t, std::int32_t, void*) { return v::kNotImplemented; };
  return t;
}();

const v::IProgramListDataVtbl kProgramData = [] {
  v::IProgramListDataVtbl t{};
  t.queryInterface = query;
  t.addRef = add_ref;
  t.release = release;
  t.programDataSupported = [](void*, std::int32_t) { return v::kResultOk; };
  t.getProgramData = [](void* self, std::int32_t, std::int32_t index, void* stream) {
    Script& s = script_of(self);
    if (index < 0 || static_cast<std::size_t>(index) >= s.programs.size()) return v::kInvalidArgument;
    auto& data = s.programs[static_cast<std::size_t>(index)].data;
    std::int32_t wrote = 0;
    return v::table_of<v::IBStreamVtbl>(stream).write(stream, data.data(), static_cast<std::int32_t>(data.size()),
                                                       &wrote);
  };
  // The index is logged but not checked; the bytes come from the stream, not from s.programs. A
  // later getState returns them, and on_set_state does not run here.
  t.setProgramData = [](void* self, std::int32_t, std::int32_t index, void* stream) {
    Script& s = script_of(self);
    s.calls.push_back("setProgramData(" + std::to_string(index) + ")");
    std::uint8_t buffer[256];
    std::int32_t got = 0;
    s.state.clear();  // loading a program replaces the current state
    while (v::table_of<v::IBStreamVtbl>(stream).read(stream, buffer, sizeof buffer, &got) == v::kResultOk && got > 0)
      s.state.insert(s.state.end(), buffer, buffer + got);
    return v::kResultOk;
  };
  return t;
}();

// ---- factory ----

struct Factory {
  const v::IPluginFactory2Vtbl* vtbl;
  std::atomic<int> refs{1};
  Script* s;
};
const v::IPluginFactory2Vtbl kFactory = [] {
  v::IPluginFactory2Vtbl t{};
  t.queryInterface = [](void* self, const std::uint8_t* iid, void** obj) {
    // Only the base factory interface is granted although the table has the IPluginFactory2 type,
    // so a host asking for the newer one gets kNoInterface and must use getClassInfo.
    if (v::iid_equal(iid, v::kFUnknownIid) || v::iid_equal(iid, v::kIPluginFactoryIid)) {
      ++static_cast<Factory*>(self)->refs;
      *obj = self;
      return v::kResultOk;
    }
    *obj = nullptr;
    return v::kNoInterface;
  };
  t.addRef = [](void* self) { return static_cast<std::uint32_t>(++static_cast<Factory*>(self)->refs); };
  t.release = [](void* self) {
    auto* f = static_cast<Factory*>(self);
    int left = --f->refs;
    if (left == 0) delete f;
    return static_cast<std::uint32_t>(left);
  };
  t.getFactoryInfo = [](void*, v::PFactoryInfo* info) {
    *info = {};
    return v::kResultOk;
  };
  t.countClasses = [](void*) -> std::int32_t { return 1; };
  t.getClassInfo = [](void*, std::int32_t, v::PClassInfo* info) {
    *info = {};
    std::memcpy(info->cid, kClassId.data(), 16);
    std::strcpy(info->category, "Audio Module Class");
    std::strcpy(info->name, "Scripted");
    return v::kResultOk;
  };
  // Ignores the requested interface and returns the component pointer, carrying the initial
  // reference. The instance counter only goes up, so it tells how many were created, not how many
  // are alive.
  t.createInstance = [](void* self, const char* cid, const char*, void** obj) {
    auto* f = static_cast<Factory*>(self);
    if (std::memcmp(cid, kClassId.data(), 16) != 0) return v::kInvalidArgument;
    ++f->s->instances;
    auto* o = new Object{&kComponent, &kProcessor, &kController, &kMapping1, &kMapping2, &kUnits, &kProgramData, {1}, f->s};
    *obj = &o->component;
    return v::kResultOk;
  };
  return t;
}();

}  // namespace

// Needs a handler from setComponentHandler first, because the table is read through the pointer
// without a null test.
void Script::restart(std::int32_t flags) const {
  v::table_of<v::IComponentHandlerVtbl>(handler).restartComponent(handler, flags);
}
// Sends the edit alone, with no begin or end of a gesture around it. The same need for a handler
// applies.
void Script::perform_edit(v::ParamID id, double value) const {
  v::table_of<v::IComponentHandlerVtbl>(handler).performEdit(handler, id, value);
}
// Matches the whole logged text, arguments included: after setActive(1), setActive(0),
// setActive(1), count("setActive(1)") is 2 and count("setActive") is 0.
std::size_t Script::count(const std::string& call) const {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

// Builds a new module and factory on each call, with no library loaded. The factory's first
// reference goes to module->factory, and the Script is kept by address, so it must outlive the
// handle and whatever is created from it.
vst3_host_core::LiveModuleHandle module_for(Script& script) {
  auto module = std::make_shared<vst3_host_core::LoadedModule>();
  module->path = "scripted";
  module->key = "scripted";
  auto* f = new Factory{&kFactory, {1}, &script};
  module->factory = f;
  return std::make_shared<const vst3_host_core::LiveModule>(vst3_host_core::LiveModule{std::move(module)});
}

// Gives by hand what discovery would read from the factory; name and category must stay in step
// with getClassInfo.
vst3_host_core::DiscoveredClass scripted_class() {
  vst3_host_core::DiscoveredClass c;
  c.uid = vst3_host_core::class_uid_text(kClassId);
  c.name = "Scripted";
  c.category = "Audio Module Class";
  return c;
}

std::expected<std::unique_ptr<vst3_host_core::HostedPlugin>, vst3_host_core::HostError> make(
    Script& script, vst3_host_core::InstanceConfig config) {
  return vst3_host_core::HostedPlugin::create(module_for(script), scripted_class(), config);
}

}  // namespace scripted
