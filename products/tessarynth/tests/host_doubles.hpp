// Host-side objects for the in-process tests, built on the same declared tables a real
// host would use: a memory stream, parameter changes, a component handler that records,
// and a frame with a run loop.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "tessarynth/editor/editor_entry.hpp"
#include "tessarynth/plugin/plugin_instance.hpp"
#include "vst3-abi/vst3_abi.hpp"

namespace host_doubles {

namespace v = vst3_abi;

inline v::tresult no_interface(void*, const std::uint8_t*, void** obj) {
  if (obj != nullptr) *obj = nullptr;
  return v::kNoInterface;
}
inline std::uint32_t one(void*) { return 1; }

// A stream over a byte vector. `refuse_writes` and `chunk` shape how it answers.
struct MemoryStream {
  const v::IBStreamVtbl* table;
  std::vector<std::uint8_t> bytes;
  std::size_t position = 0;
  bool refuse_writes = false;
  std::int32_t read_limit = 0x7FFFFFFF;  // at most this many bytes per read

  static v::tresult read(void* self, void* buffer, std::int32_t n, std::int32_t* got) {
    auto* s = static_cast<MemoryStream*>(self);
    const auto count = static_cast<std::size_t>(std::min({n, s->read_limit, static_cast<std::int32_t>(s->bytes.size() - s->position)}));
    std::memcpy(buffer, s->bytes.data() + s->position, count);
    s->position += count;
    if (got != nullptr) *got = static_cast<std::int32_t>(count);
    return count == static_cast<std::size_t>(n) ? v::kResultOk : v::kResultFalse;
  }
  static v::tresult write(void* self, void* buffer, std::int32_t n, std::int32_t* put) {
    auto* s = static_cast<MemoryStream*>(self);
    if (s->refuse_writes) return v::kResultFalse;
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    s->bytes.insert(s->bytes.end(), p, p + n);
    if (put != nullptr) *put = n;
    return v::kResultOk;
  }
  static v::tresult seek(void*, std::int64_t, std::int32_t, std::int64_t*) { return v::kNotImplemented; }
  static v::tresult tell(void*, std::int64_t*) { return v::kNotImplemented; }
  static constexpr v::IBStreamVtbl kTable = {no_interface, one, one, read, write, seek, tell};

  MemoryStream() : table(&kTable) {}
  explicit MemoryStream(std::vector<std::uint8_t> b) : table(&kTable), bytes(std::move(b)) {}
  // The framed form: a 4-byte little-endian length, then the chunk.
  static MemoryStream framed(const std::vector<std::uint8_t>& chunk) {
    MemoryStream s;
    const auto n = static_cast<std::uint32_t>(chunk.size());
    for (int shift = 0; shift < 32; shift += 8) s.bytes.push_back(static_cast<std::uint8_t>(n >> shift));
    for (std::uint8_t byte : chunk) s.bytes.push_back(byte);
    return s;
  }
  std::vector<std::uint8_t> chunk() const { return {bytes.begin() + 4, bytes.end()}; }
};

struct ValueQueue {
  const v::IParamValueQueueVtbl* table;
  v::ParamID id = 0;
  std::vector<std::pair<std::int32_t, double>> points;

  static v::ParamID get_id(void* self) { return static_cast<ValueQueue*>(self)->id; }
  static std::int32_t count(void* self) { return static_cast<std::int32_t>(static_cast<ValueQueue*>(self)->points.size()); }
  static v::tresult get_point(void* self, std::int32_t i, std::int32_t* offset, double* value) {
    auto* q = static_cast<ValueQueue*>(self);
    if (i < 0 || static_cast<std::size_t>(i) >= q->points.size()) return v::kInvalidArgument;
    *offset = q->points[static_cast<std::size_t>(i)].first;
    *value = q->points[static_cast<std::size_t>(i)].second;
    return v::kResultOk;
  }
  static v::tresult add_point(void*, std::int32_t, double, std::int32_t*) { return v::kResultFalse; }
  static constexpr v::IParamValueQueueVtbl kTable = {no_interface, one, one, get_id, count, get_point, add_point};
  ValueQueue() : table(&kTable) {}
};

struct ParameterChanges {
  const v::IParameterChangesVtbl* table;
  std::vector<ValueQueue> queues;

  static std::int32_t count(void* self) {
    return static_cast<std::int32_t>(static_cast<ParameterChanges*>(self)->queues.size());
  }
  static void* data(void* self, std::int32_t i) {
    auto* c = static_cast<ParameterChanges*>(self);
    return i >= 0 && static_cast<std::size_t>(i) < c->queues.size() ? &c->queues[static_cast<std::size_t>(i)] : nullptr;
  }
  static void* add(void*, const v::ParamID*, std::int32_t*) { return nullptr; }
  static constexpr v::IParameterChangesVtbl kTable = {no_interface, one, one, count, data, add};
  ParameterChanges() : table(&kTable) {}
  void set(v::ParamID id, std::vector<std::pair<std::int32_t, double>> points) {
    ValueQueue q;
    q.id = id;
    q.points = std::move(points);
    queues.push_back(std::move(q));
  }
  v::IParameterChanges* as_interface() { return reinterpret_cast<v::IParameterChanges*>(this); }
};

struct RecordingHandler {
  const v::IComponentHandlerVtbl* table;
  std::atomic<std::int64_t> references{1};
  std::vector<std::string> calls;

  static v::tresult qi(void* self, const std::uint8_t* iid, void** obj) {
    if (v::iid_equal(iid, v::kIComponentHandlerIid) || v::iid_equal(iid, v::kFUnknownIid)) {
      add(self);
      *obj = self;
      return v::kResultOk;
    }
    *obj = nullptr;
    return v::kNoInterface;
  }
  static std::uint32_t add(void* self) { return static_cast<std::uint32_t>(++static_cast<RecordingHandler*>(self)->references); }
  static std::uint32_t rel(void* self) { return static_cast<std::uint32_t>(--static_cast<RecordingHandler*>(self)->references); }
  static v::tresult begin(void* self, v::ParamID id) {
    static_cast<RecordingHandler*>(self)->calls.push_back("begin " + std::to_string(id));
    return v::kResultOk;
  }
  static v::tresult perform(void* self, v::ParamID id, double value) {
    static_cast<RecordingHandler*>(self)->calls.push_back("perform " + std::to_string(id) + " " + std::to_string(value));
    return v::kResultOk;
  }
  static v::tresult end(void* self, v::ParamID id) {
    static_cast<RecordingHandler*>(self)->calls.push_back("end " + std::to_string(id));
    return v::kResultOk;
  }
  static v::tresult restart(void* self, std::int32_t flags) {
    static_cast<RecordingHandler*>(self)->calls.push_back("restart " + std::to_string(flags));
    return v::kResultOk;
  }
  static constexpr v::IComponentHandlerVtbl kTable = {qi, add, rel, begin, perform, end, restart};
  RecordingHandler() : table(&kTable) {}
};

// A host that keeps its own copy of every parameter, as hosts do for their automation lanes
// and generic views: read once when it connects, then changed only by the plug-in's edits
// and by a request to re-read every value. A latency request reads the latency at once.
struct MirrorHandler {
  const v::IComponentHandlerVtbl* table;
  void* controller = nullptr;
  void* processor = nullptr;
  std::vector<double> copy;  // by parameter id, the program change last
  std::vector<std::int32_t> restarts;
  std::vector<std::uint32_t> latencies_read;

  static MirrorHandler& of(void* self) { return *static_cast<MirrorHandler*>(self); }
  static std::uint32_t one_ref(void*) { return 1; }
  static v::tresult begin(void*, v::ParamID) { return v::kResultOk; }
  static v::tresult perform(void* self, v::ParamID id, double value) {
    if (id < of(self).copy.size()) of(self).copy[id] = value;
    return v::kResultOk;
  }
  static v::tresult end(void*, v::ParamID) { return v::kResultOk; }
  static v::tresult restart(void* self, std::int32_t flags) {
    MirrorHandler& h = of(self);
    h.restarts.push_back(flags);
    if ((flags & v::kParamValuesChanged) != 0) h.read_all();
    if ((flags & v::kLatencyChanged) != 0) {
      h.latencies_read.push_back(v::table_of<v::IAudioProcessorVtbl>(h.processor).getLatencySamples(h.processor));
    }
    return v::kResultOk;
  }
  static constexpr v::IComponentHandlerVtbl kTable = {no_interface, one_ref, one_ref, begin, perform, end, restart};

  MirrorHandler(void* controller_in, void* processor_in) : table(&kTable), controller(controller_in), processor(processor_in) {
    read_all();
    v::table_of<v::IEditControllerVtbl>(controller).setComponentHandler(controller, this);
  }
  ~MirrorHandler() { v::table_of<v::IEditControllerVtbl>(controller).setComponentHandler(controller, nullptr); }
  MirrorHandler(const MirrorHandler&) = delete;
  MirrorHandler& operator=(const MirrorHandler&) = delete;

  std::vector<double> plugin_values() const {
    const auto& c = v::table_of<v::IEditControllerVtbl>(controller);
    std::vector<double> values(static_cast<std::size_t>(c.getParameterCount(controller)));
    for (std::size_t id = 0; id < values.size(); ++id) values[id] = c.getParamNormalized(controller, static_cast<v::ParamID>(id));
    return values;
  }
  void read_all() { copy = plugin_values(); }
  // The host sets a value: its copy first, then the controller.
  v::tresult set(v::ParamID id, double value) {
    if (id < copy.size()) copy[id] = value;
    return v::table_of<v::IEditControllerVtbl>(controller).setParamNormalized(controller, id, value);
  }
  // Hands every value of the copy back to the controller, in id order, as a host flushing
  // what it holds does.
  void send_copy() const {
    const auto& c = v::table_of<v::IEditControllerVtbl>(controller);
    for (std::size_t id = 0; id < copy.size(); ++id) c.setParamNormalized(controller, static_cast<v::ParamID>(id), copy[id]);
  }
};

// How the host takes what the plug-in queues: from a timer of its UI thread, which the test
// runs (deliver()), or (a host without a run loop) at the end of its next call.
enum class Deliveries { HostTimer, HostCalls };

// Creates the plug-in through its factory and hands out typed interface pointers.
struct Plugin {
  void* factory = nullptr;
  void* component = nullptr;

  explicit Plugin(Deliveries deliveries = Deliveries::HostTimer) {
    factory = tessarynth::get_plugin_factory();
    const auto& f = v::table_of<v::IPluginFactory2Vtbl>(factory);
    f.createInstance(factory, reinterpret_cast<const char*>("TessarynthEffect"),
                     reinterpret_cast<const char*>(v::kIComponentIid.data()), &component);
    if (deliveries == Deliveries::HostTimer) tessarynth::instance_of(component)->host_link->attach_host_timer();
  }
  // One run of the host's UI timer.
  std::size_t deliver() const { return tessarynth::instance_of(component)->host_link->drain_editor_messages(); }
  ~Plugin() {
    if (component != nullptr) v::table_of<v::FUnknownVtbl>(component).release(component);
    v::table_of<v::FUnknownVtbl>(factory).release(factory);
  }
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // The interface `iid` of the instance; the test's reference is dropped at once (the
  // component keeps the object alive).
  void* query(const v::TUID& iid) const {
    void* obj = nullptr;
    v::table_of<v::FUnknownVtbl>(component).queryInterface(component, iid.data(), &obj);
    if (obj != nullptr) v::table_of<v::FUnknownVtbl>(obj).release(obj);
    return obj;
  }
  const v::IComponentVtbl& comp() const { return v::table_of<v::IComponentVtbl>(component); }
  void* processor() const { return query(v::kIAudioProcessorIid); }
  const v::IAudioProcessorVtbl& proc() const { return v::table_of<v::IAudioProcessorVtbl>(processor()); }
  void* controller() const { return query(v::kIEditControllerIid); }
  const v::IEditControllerVtbl& ctrl() const { return v::table_of<v::IEditControllerVtbl>(controller()); }
  void* units() const { return query(v::kIUnitInfoIid); }
  const v::IUnitInfoVtbl& unit() const { return v::table_of<v::IUnitInfoVtbl>(units()); }
  void* programs() const { return query(v::kIProgramListDataIid); }
  const v::IProgramListDataVtbl& prog() const { return v::table_of<v::IProgramListDataVtbl>(programs()); }

  std::vector<std::uint8_t> state_chunk() const {
    MemoryStream s;
    comp().getState(component, &s);
    return s.chunk();
  }
};

// The host's UI timer, every 16 ms, until nothing waits for it (a touch queued whole ends
// within a second, however the timer runs); `pass_done` after each pass that delivered.
template <class PassDone>
void run_host_timer(const Plugin& p, PassDone pass_done) {
  tessarynth::HostLink& link = *tessarynth::instance_of(p.component)->host_link;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (link.drain_editor_messages() > 0) pass_done();
    if (link.queued() == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
}

// What a recording handler received while the host's timer ran until idle, the passes
// separated by "/".
inline std::vector<std::string> timer_passes(const Plugin& p, RecordingHandler& handler) {
  run_host_timer(p, [&] { handler.calls.push_back("/"); });
  if (!handler.calls.empty() && handler.calls.back() == "/") handler.calls.pop_back();
  return handler.calls;
}

inline std::string utf8(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) out.push_back(static_cast<char>(*text));  // tests compare ASCII texts
  return out;
}

}  // namespace host_doubles
